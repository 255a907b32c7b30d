/*
 * Builds a raw EFS backup from one file record and puts it on disk. writeEfsBackup checks the
 * record and reads its whole $EFS value before the first sink call, then sends the file header,
 * the metadata stream and the data stream strictly in order. SaveEncryptedTo supplies a sink that
 * creates the destination on that first call, so a record refused by the checks leaves nothing
 * behind. Sink, write and close failures all meet in one result, and a partly written file stays
 * on disk. The raw export and import calls at the end are stubs that share a single log line.
 */
#include "fs/ntfs/ntfs_efs.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "core/byte_view.h"
#include "core/file_access.h"
#include "core/logger.h"
#include "fs/ntfs/ntfs_attribute.h"
#include "fs/ntfs/ntfs_record.h"
#include "platform/target_folder.h"

namespace salvor {

namespace {

// 4 bytes of tag, 8 of UTF-16 text and 8 that stay zero.
constexpr uint32_t kFileHeaderBytes = 20;
constexpr uint32_t kStreamHeaderBytes = 30;      // with the one-unit name of the metadata stream
constexpr uint32_t kDataStreamHeaderBytes = 42;  // with the name "::$DATA"
constexpr uint32_t kMetadataHeaderBytes = 16;
constexpr uint32_t kFileHeaderTag = 0x00000100;
constexpr uint16_t kMetadataStreamName = 0x1910;
// This value and the two flag words go unchanged into the header of each data segment.
constexpr uint32_t kDataSegmentValue = 454;
constexpr uint32_t kDataSegmentFlags1 = 0x10100000;
constexpr uint32_t kDataSegmentFlags2 = 0x00010109;

// ASCII text as UTF-16LE, without a terminator.
void putUtf16(uint8_t* p, std::string_view text) {
    // The cast keeps a char above 0x7F from being sign-extended into the high byte. The caller
    // provides 2 * text.size() bytes at p.
    for (size_t i = 0; i < text.size(); ++i) putLE16(p + 2 * i, static_cast<uint8_t>(text[i]));
}

// A stream header: its length, "NTFS", 12 zero bytes, the name's length in bytes, the name.
std::vector<uint8_t> streamHeader(const std::vector<uint8_t>& name) {
    // The fixed part is 4 + 8 + 12 + 4 = 28 bytes, so a 14-byte name gives a 42-byte header. The
    // zero fill supplies the 12 blank bytes at offset 12.
    std::vector<uint8_t> h(28 + name.size(), 0);
    putLE32(h.data(), static_cast<uint32_t>(h.size()));
    putUtf16(h.data() + 4, "NTFS");
    putLE32(h.data() + 24, static_cast<uint32_t>(name.size()));
    std::memcpy(h.data() + 28, name.data(), name.size());
    return h;
}

// Cuts a UTF-8 name to at most maxBytes without splitting a sequence.
std::string cutUtf8(const std::string& name, size_t maxBytes) {
    if (name.size() <= maxBytes) return name;
    // name[end] is the first byte dropped. While it is a continuation byte the cut would fall
    // inside a sequence, so it moves back to the lead byte. With a limit of 250 and a three-byte
    // character at 249 to 251, the result is 249 bytes long.
    size_t end = maxBytes;
    while (end > 0 && (static_cast<uint8_t>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

}  // namespace

bool writeEfsBackup(TFileRecord& rec, const EfsBackupSink& sink, const std::string& destination) {
    const TBaseObject& out = rec.logTarget();
    out.logMsg(TLogLevel::Debug, "SaveEncryptedTo: writing EFS file - FEK header...");
    TAttribute* data = rec.data();
    if (!data || !data->isValid()) {
        out.log(TLogLevel::Error,
                "SaveEncryptedTo: no data attribute found - file is invalid (MFTNo=%d, MFTofs=%d).",
                rec.MFTNo, rec.Ofs);
        return false;
    }
    TAttribute* efs = rec.FindAttribute(ntfs::kAttrLoggedUtilityStream, 0, 0, "$EFS", false);
    if (!efs || !efs->isValid()) {
        out.log(TLogLevel::Error,
                "SaveEncryptedTo: file has encryption flag, but AttributeLoggedUtilityStream not found "
                "(MFTNo=%d, MFTofs=%d)",
                rec.MFTNo, rec.Ofs);
        return false;
    }

    // The $EFS value: the file's encrypted key and who may decrypt it.
    // A value whose size was cut is not the whole key: a backup made of it could never be imported.
    const uint64_t efsSize = efs->dataClaim().claimed;
    // The upper bound also limits the allocation below, since the size comes from the disk.
    if (efsSize == 0 || efsSize > ntfs::kMaxEfsMetadataBytes || efs->isSizeCut()) {
        out.log(TLogLevel::Error, "SaveEncryptedTo: $EFS stream of %d bytes refused (MFTNo=%d, MFTofs=%d)",
                efsSize, rec.MFTNo, rec.Ofs);
        return false;
    }
    std::vector<uint8_t> metadata(efsSize, 0);
    if (efs->ReadNonResidentBody(metadata, 0, ReadLimit::DataSize, Decompress::No) != efsSize) {
        out.log(TLogLevel::Error, "SaveEncryptedTo: $EFS stream unreadable (MFTNo=%d, MFTofs=%d)", rec.MFTNo,
                rec.Ofs);
        return false;
    }
    // The value starts with its own length. A mismatch is only logged, and the bytes still go into
    // the backup as read.
    if (ByteView(metadata).le32(0) != efsSize)
        out.log(TLogLevel::Error,
                "SaveEncryptedTo: FEK/body of AttributeLoggedUtilityStream not valid. MFTNo=%d, ofs=%d",
                rec.MFTNo, rec.Ofs);

    std::array<uint8_t, kFileHeaderBytes> fileHeader{};
    putLE32(fileHeader.data(), kFileHeaderTag);
    putUtf16(fileHeader.data() + 4, "ROBS");
    std::vector<uint8_t> metaName(2);
    putLE16(metaName.data(), kMetadataStreamName);
    const std::vector<uint8_t> metaStream = streamHeader(metaName);
    std::array<uint8_t, kMetadataHeaderBytes> metaHeader{};
    // The length counts this header too: 0x200 bytes of metadata are announced as 0x210. The last
    // 4 bytes of the header stay zero.
    putLE32(metaHeader.data(), static_cast<uint32_t>(efsSize + kMetadataHeaderBytes));
    putUtf16(metaHeader.data() + 4, "GURE");
    std::vector<uint8_t> dataName(14);
    putUtf16(dataName.data(), "::$DATA");
    const std::vector<uint8_t> dataStream = streamHeader(dataName);
    static_assert(kStreamHeaderBytes == 28 + 2 && kDataStreamHeaderBytes == 28 + 14);

    // The order of these calls is the layout of the backup. The || chain stops at the first
    // failure, so nothing is sent after a piece that was not written.
    if (!sink(fileHeader.data(), fileHeader.size()) || !sink(metaStream.data(), metaStream.size()) ||
        !sink(metaHeader.data(), metaHeader.size()) || !sink(metadata.data(), metadata.size()) ||
        !sink(dataStream.data(), dataStream.size())) {
        out.logMsg(TLogLevel::Error, "SaveEncryptedTo: Error writing EFS data block header");
        return false;
    }

    // The encrypted data as stored: the raw clusters up to the allocated size (the cipher works on whole
    // blocks, so the bytes past the data size belong to the last one).
    const uint64_t realSize = data->getDataSize();
    const uint64_t encryptedSize = data->getAllocatedSize();
    // An empty file is a complete backup with a data stream header and no segments.
    if (realSize == 0 || encryptedSize == 0) return true;
    // One buffer serves all segments, with the header directly before the body, so each segment
    // goes to the sink in a single call.
    std::vector<uint8_t> segment(ntfs::kEfsDataSegmentHeaderBytes + ntfs::kEfsSegmentBytes);
    uint8_t* const body = segment.data() + ntfs::kEfsDataSegmentHeaderBytes;
    for (uint64_t pos = 0, number = 0; pos < encryptedSize; ++number) {
        const auto want =
            static_cast<uint32_t>(std::min<uint64_t>(ntfs::kEfsSegmentBytes, encryptedSize - pos));
        const uint64_t got =
            data->ReadNonResidentBody({body, want}, pos, ReadLimit::AllocatedSize, Decompress::No);
        if (got != want) {
            // A segment shorter than its place would shift every later one: the backup ends here.
            out.log(TLogLevel::Error,
                    "SaveEncryptedTo: Could not read source file (MFTNo=%d, MFTofs=%d, bytePos: %d, "
                    "realsize: %d, "
                    "encryptedSize: %d)",
                    rec.MFTNo, rec.Ofs, pos + got, realSize, encryptedSize);
            return false;
        }
        // The part of this segment that is real file data. With an allocated size of 0x11000 and a
        // data size of 0x10100, the second segment starts at 0x10000, stores 0x1000 bytes and
        // counts 0x100 of them here. The pos test keeps the unsigned subtraction from wrapping
        // once the segment lies wholly past the data size.
        const uint64_t belowDataSize = pos < realSize ? std::min<uint64_t>(want, realSize - pos) : 0;
        // Only the header is cleared, because the body already holds the data just read. Header
        // bytes from 48 on stay zero.
        std::memset(segment.data(), 0, ntfs::kEfsDataSegmentHeaderBytes);
        putLE32(segment.data(), want + ntfs::kEfsDataSegmentHeaderBytes);
        putUtf16(segment.data() + 4, "GURE");
        // Equal to pos, since every segment before the last one is full.
        putLE64(segment.data() + 16, number * ntfs::kEfsSegmentBytes);
        putLE32(segment.data() + 24, kDataSegmentValue);
        putLE32(segment.data() + 28, static_cast<uint32_t>(belowDataSize));
        putLE32(segment.data() + 32, static_cast<uint32_t>(belowDataSize));
        putLE32(segment.data() + 36, kDataSegmentFlags1);
        putLE32(segment.data() + 40, kDataSegmentFlags2);
        putLE32(segment.data() + 44, want);
        if (!sink(segment.data(), ntfs::kEfsDataSegmentHeaderBytes + want)) {
            out.log(TLogLevel::Error,
                    "SaveEncryptedTo: Could not write to destination file %s, bytesread=%d, bytescopied=%d "
                    "(Source: "
                    "MFTNo %d, MFTofs: %d, realsize: %d, encryptedSize: %d",
                    destination, got, pos, rec.MFTNo, rec.Ofs, realSize, encryptedSize);
            return false;
        }
        pos += want;
    }
    return true;
}

std::string efsBackupName(const std::string& fileName) {
    // The suffix takes 5 bytes, which leaves 250 for the name.
    const std::string suffix(ntfs::kEfsBackupSuffix);
    return cutUtf8(fileName, 255 - suffix.size()) + suffix;
}

bool SaveEncryptedTo(TFileRecord& rec, const TargetFolder& folder, const std::string& fileName) {
    const TBaseObject& out = rec.logTarget();
    const std::string name = efsBackupName(fileName);
    UniqueFd file;
    bool created = false;
    int writeError = 0;
    // The file is made with the first bytes: a record that has nothing to back up leaves no file.
    const EfsBackupSink sink = [&](const uint8_t* bytes, size_t count) {
        if (!created) {
            // Set before the attempt, so a failed creation is not tried again on a later call; the
            // check of file below then refuses the bytes.
            created = true;
            file = folder.createFile(name, TargetFolder::Existing::Replace);
            if (!file) {
                out.log(TLogLevel::Error, "SaveEncryptedTo: Createfile error %s", folder.pathOf(name));
                return false;
            }
        }
        if (!file) return false;
        // write may take fewer bytes than asked, so the loop goes on from where it stopped. An
        // interrupted call is repeated without moving the pointer.
        while (count > 0) {
            const ssize_t w = ::write(file.get(), bytes, count);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                // A result of 0 sets no errno, so it is reported as a full disk to stop the loop
                // with a usable message.
                writeError = w < 0 ? errno : ENOSPC;
                return false;
            }
            bytes += w;
            count -= static_cast<size_t>(w);
        }
        return true;
    };
    bool ok = false;
    try {
        ok = writeEfsBackup(rec, sink, folder.pathOf(name));
    } catch (const std::exception& e) {
        // The exception ends here with ok still false, so the code below closes the file and
        // reports it as incomplete.
        out.logException(e, "SaveEncryptedTo: EXCEPTION 4 occured: %s at address: %p");
    }
    // close can report a write error that was delayed until now, which turns a success into a
    // failure. After an earlier failure its result is ignored, so the first writeError is kept.
    // release() hands the descriptor over, so the destructor of file does not close it again.
    if (file && ::close(file.release()) != 0 && ok) {
        writeError = errno;
        ok = false;
    }
    if (writeError != 0)
        out.log(TLogLevel::Error, "SaveEncryptedTo: Could not write to destination file %s: %s",
                folder.pathOf(name), std::string(std::strerror(writeError)));
    // An incomplete backup is kept (its first segments may still be imported), but it is no saved file.
    if (!ok && created && folder.fileExists(name))
        out.log(TLogLevel::Error, "SaveEncryptedTo: %s is incomplete", folder.pathOf(name));
    return ok;
}

// --- the system's raw export and import ---

namespace {

void logNotAvailable() {
    // Both stubs share this flag, so whichever is called first logs the line, also when threads
    // call them at the same time.
    static std::once_flag once;
    std::call_once(once, [] {
        Logger().LogFmt(TLogLevel::Warning, "raw EFS import/export not available on this platform");
    });
}

}  // namespace

bool EfsRawAvailable() {
    return false;
}

int64_t EfsWriteRaw(const std::string&, const std::string&) {
    logNotAvailable();
    return 0;
}

int64_t EfsReadRaw(const std::string&, const std::string&) {
    logNotAvailable();
    return 0;
}

}  // namespace salvor
