#pragma once
// Access to the files and folders of the machine the program runs on: saved files, images, settings,
// logs, lists and reports. Paths are UTF-8 and joined with "/". The wrappers report failure by their
// result (false, 0, kInvalidHandle or an errno value) and keep no state; they are safe from any thread.
//
// Files are opened without following a symlink in the last path component (O_NOFOLLOW), only regular
// files are opened, and no descriptor is inherited by child processes (O_CLOEXEC).

#include <cstdint>
#include <string>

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

// Paths here are used as they are: there is no long-path prefix to add.
std::string MakeLongPath(const std::string& path);

// True for an existing entry that is not a folder (a symlink counts as an entry and is not followed).
bool FileExistsUNC(const std::string& path);
// True for an existing folder (symlinks in the path are followed: the path is the user's choice).
bool DirectoryExistsUNC(const std::string& path);

// Opens an existing regular file with the access of the mode (access part 3 opens for nothing but
// metadata). The share bits have no equivalent here. kInvalidHandle on failure, errno set.
THandle FileOpenUNC(const std::string& path, uint16_t mode);
// Creates a regular file, or truncates an existing one, for reading and writing.
THandle FileCreateUNC(const std::string& path);
THandle FileCreateUNC(const std::string& path, uint16_t shareBits);
// As FileCreateUNC, and every write reaches the medium before it returns (O_DSYNC).
THandle FileCreateWriteThroughUNC(const std::string& path);
void FileCloseUNC(THandle handle);

}  // namespace salvor
