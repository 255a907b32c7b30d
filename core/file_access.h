#pragma once
// Access to the files and folders of the machine the program runs on: saved files, images, settings,
// logs, lists and reports. Paths are UTF-8 and joined with "/". The wrappers report failure by their
// result (false, 0, kInvalidHandle or an errno value) and keep no state; they are safe from any thread.
//
// Files are opened without following a symlink in the last path component (O_NOFOLLOW), only regular
// files are opened, and no descriptor is inherited by child processes (O_CLOEXEC).

#include <dirent.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace salvor {

using THandle = int;
constexpr THandle kInvalidHandle = -1;

// File modes: the low four bits select the access, the next four the sharing; fmCreate creates.
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
// Access part 3: create or truncate, read-write (with the share bits of the mode).
constexpr uint16_t fmCreateAccess = 0x0003;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;
constexpr uint16_t fmCreate = 0xFFFF;

// Attribute bits of TSearchRecUNC and the attribute setters. Only read-only and directory have a
// meaning here; hidden, system and volume label never occur.
constexpr int32_t faReadOnly = 0x01;
constexpr int32_t faHidden = 0x02;
constexpr int32_t faSysFile = 0x04;
constexpr int32_t faVolumeId = 0x08;
constexpr int32_t faDirectory = 0x10;
constexpr int32_t faArchive = 0x20;
constexpr int32_t faNormal = 0x80;
constexpr int32_t faSymLink = 0x400;
constexpr int32_t faAnyFile = 0x7F;

// --- paths and names ---

// Paths here are used as they are: there is no long-path prefix to add.
std::string MakeLongPath(const std::string& path);
// The roots of the mounted file systems worth reporting: "/" (there are no drive letters).
std::vector<std::string> GetLogicalDriveList();
// Size and space free to the caller of the file system holding the path; a path that does not exist
// yet is measured at its nearest existing parent. Both 0 and false on failure.
bool GetDiskSpaceUNC(const std::string& path, uint64_t& totalBytes, uint64_t& freeBytes);

// The one way a name from a disk, a user or a setting becomes a file name: "/", ":", "?", "\", "*",
// "<", ">", "|", the double quote, NUL and the other control characters (C0, DEL and the C1 controls
// U+0080-U+009F) become "_"; the name is cut to 255
// bytes without splitting a UTF-8 sequence; "" and "." become "_", ".." becomes "__". The result is
// never a path: it names one entry inside the folder it is created in.
std::string SanitizeFileName(std::string_view name);
// Display form of a long path: middle folders become "..." until it fits maxLength characters (it
// may stay longer when no folder is left to take out). A path that fits is returned as it is.
std::string ShortenPath(const std::string& path, size_t maxLength);
// The name with the number n put before its extension ("a/photo.jpg", 3 -> "a/photo3.jpg"; "readme"
// -> "readme3"; a leading dot does not start an extension). The file name part is cut so that it
// stays within 255 bytes.
std::string numberedFileName(const std::string& name, uint32_t n);
// Replaces name by its first numbered form (from 0) that names no entry at all; false when none of
// the first million is free. Creating the file later may still race: inside a target folder use
// TargetFolder::createUniqueFile.
bool MakeUniqueFileName(std::string& name);
// Code page 850 text (FAT short names) as UTF-8; bytes below 0x80 stay.
std::string ConvertOEMToAnsi(std::string_view oemText);
// The text between two double quotes.
std::string QuoteString(const std::string& text);

// --- files and folders ---

// True for an existing entry that is not a folder (a symlink counts as an entry and is not followed).
bool FileExistsUNC(const std::string& path);
// True for an existing folder (symlinks in the path are followed: the path is the user's choice).
bool DirectoryExistsUNC(const std::string& path);
// Last-write time as Unix seconds (0 when there is no such entry or it predates 1970).
uint32_t FileAgeUnixUNC(const std::string& path);
// True for any existing entry, whatever its time.
bool FileExistsByFindUNC(const std::string& path);
// Size of a regular file; 0 for anything else or nothing.
uint64_t GetFileSizeUNC(const std::string& path);
// Removes a file or symlink (never a folder).
bool DeleteFileUNC(const std::string& path);
// Renames; fails when the new name exists (never replaces it).
bool RenameFileUNC(const std::string& oldPath, const std::string& newPath);
bool CreateDirUNC(const std::string& path);
bool RemoveDirUNC(const std::string& path);
// Deletes a folder and everything in it. Symlinks are removed, never followed; every entry is
// listed. False when anything stayed (the walk goes on past failures; trees deeper than 256 levels
// are not entered).
bool DeleteDirTreeUNC(const std::string& path);
// Creates the folder and its missing parents. An empty path raises EInOutError.
bool ForceDirectoriesUNC(const std::string& path);

// Opens an existing regular file with the access of the mode (access part 3 opens for nothing but
// metadata). The share bits have no equivalent here. kInvalidHandle on failure, errno set.
THandle FileOpenUNC(const std::string& path, uint16_t mode);
// Creates a regular file, or truncates an existing one, for reading and writing.
THandle FileCreateUNC(const std::string& path);
THandle FileCreateUNC(const std::string& path, uint16_t shareBits);
// As FileCreateUNC, and every write reaches the medium before it returns (O_DSYNC).
THandle FileCreateWriteThroughUNC(const std::string& path);
void FileCloseUNC(THandle handle);
// Applies the read-only bit of the attributes (the others have no equivalent): read-only clears every
// write bit, else the owner may write. 0 or the errno value.
int FileSetAttrUNC(const std::string& path, int32_t attributes);

// --- listing a folder ---

struct DirCloser {
    void operator()(DIR* dir) const noexcept;
};

// One entry found by FindFirstUNC/FindNextUNC. "." and ".." are never listed; a symlink is listed as
// itself (faSymLink) and never as a folder. The order is the file system's.
struct TSearchRecUNC {
    int32_t time = 0;  // last write, local time: DOS date in the high 16 bits, DOS time in the low ones
    uint64_t size = 0;
    int32_t attr = 0;
    std::string name;
    int32_t excludeAttr = 0;
    std::unique_ptr<DIR, DirCloser> findHandle;
    std::string findMask;
};

// Lists the entries of the pattern's folder whose names match its last component ("*" and "?",
// letters compared without regard to ASCII case, "*.*" is "*"). Entries whose attributes share a bit
// with (NOT attributeMask) AND 0x1E are left out. 0, or an errno value (ENOENT: no entry).
int FindFirstUNC(const std::string& pattern, int32_t attributeMask, TSearchRecUNC& rec);
int FindNextUNC(TSearchRecUNC& rec);
void FindCloseUNC(TSearchRecUNC& rec);

// --- metadata of saved files ---
// Creation time cannot be set here, and only the read-only attribute has an equivalent. Symlinks are
// never followed. Internal failures raise Exception ("SetFileDateWIN - Exception" ...).

// FILETIME values (100 ns units since 1601); 0 leaves that time as it is.
bool SetFileDateWIN(const std::string& path, int64_t creation, int64_t lastAccess, int64_t lastWrite);
// Unix seconds; 0 (not known) leaves that time as it is.
bool SetFileDateUnix(const std::string& path, uint32_t modification, uint32_t creation, uint32_t access);
bool SetFileAttrWIN(const std::string& path, int32_t attributes);
// Read-only when the owner-write bit (0200) of the Unix mode is clear. The mode bits themselves are
// never applied: setuid, setgid and sticky bits from a scanned disk must not reach saved files.
bool SetFileACLUnix(const std::string& path, uint32_t unixMode);

// The setters' work relative to a folder descriptor (AT_FDCWD for a plain path); 0 or an errno value.
int setFileTimesAt(int dirFd, const std::string& name, int64_t lastAccess, int64_t lastWrite);
int setReadOnlyAt(int dirFd, const std::string& name, bool readOnly);
// FILETIME of Unix seconds; 0 stays 0 (not known).
int64_t unixToFileTimeOrZero(uint32_t unixSeconds);

}  // namespace salvor
