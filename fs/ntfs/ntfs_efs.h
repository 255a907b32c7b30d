#pragma once
// Files encrypted by the Windows Encrypting File System cannot be restored by copying their clusters:
// they are saved as a raw EFS backup, the stream that the raw EFS import of Windows turns back into the
// encrypted file. writeEfsBackup builds that stream straight from the file's record ($EFS metadata and
// the encrypted $DATA as stored); SaveEncryptedTo writes it beside a saved file as "<name>.$efs".
//
// EfsWriteRaw and EfsReadRaw stand for the system's raw export and import, which exist only on
// Windows: here they answer 0 without touching a file, and say so once in the log.
//
// Everything here runs on the thread that saves the record's item.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace salvor {

class TFileRecord;
class TargetFolder;

namespace ntfs {

constexpr std::string_view kEfsBackupSuffix = ".$efs";
// Data segments carry at most this many bytes of the encrypted data each.
constexpr uint32_t kEfsSegmentBytes = 0x10000;
constexpr uint32_t kEfsDataSegmentHeaderBytes = 470;
// $AttrDef gives $LOGGED_UTILITY_STREAM this maximum size: a larger $EFS value is damage.
constexpr uint64_t kMaxEfsMetadataBytes = 0x10000;

}  // namespace ntfs

// Receives the backup's bytes in order; false when they could not be written (the backup stops).
using EfsBackupSink = std::function<bool(const uint8_t* bytes, size_t count)>;

// Writes the raw EFS backup of an encrypted file's record to sink: the file header, the $EFS metadata
// stream and the data stream in segments of up to 64 KiB of the encrypted data (raw clusters up to the
// allocated size). False, with the reason logged, when the record has no data or no $EFS stream, the
// $EFS value is unreadable or too large, a read of the data fails or the sink fails. destination names
// the backup in log lines.
bool writeEfsBackup(TFileRecord& rec, const EfsBackupSink& sink, const std::string& destination);

// The backup's name beside a saved file named fileName (a sanitized name): fileName + ".$efs", the
// name shortened first when the whole would be over 255 bytes.
std::string efsBackupName(const std::string& fileName);

// Writes the record's raw EFS backup into folder as efsBackupName(fileName), replacing an existing file
// (never writing through a symlink). False when it could not be written whole (an incomplete backup is
// kept and logged as such); no file is made when the record has nothing to back up.
bool SaveEncryptedTo(TFileRecord& rec, const TargetFolder& folder, const std::string& fileName);

// True where the system's raw EFS export and import can be called; never on this platform.
bool EfsRawAvailable();
// Exports an encrypted file of the running system into a backup file: the bytes written, 0 on failure.
int64_t EfsWriteRaw(const std::string& source, const std::string& destination);
// Imports a backup file into a new decrypted file: the backup bytes read, 0 on failure.
int64_t EfsReadRaw(const std::string& source, const std::string& destination);

}  // namespace salvor
