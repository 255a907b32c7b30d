/*
 * Keeps a destination directory open by descriptor and carries out each entry operation relative
 * to it with the *at system calls. A caller starts with open, descends with subfolder and then
 * creates, renames or dates entries by name; the name is sanitised first, and the stored path only
 * serves text. Creation relies on exclusive opens, so a name that is already taken shows up as
 * EEXIST instead of an overwritten file. The objects hold no state beyond the descriptor and path,
 * and failures leave their reason in errno, which callers must read before making further calls.
 */
#include "platform/target_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/file_access.h"

namespace salvor {

namespace {

constexpr mode_t kNewFilePerms = 0666;  // narrowed by the umask
constexpr mode_t kNewFolderPerms = 0777;
constexpr uint32_t kMaxUniqueTries = 1000000;
constexpr size_t kMaxNameBytes = 255;
// With O_NOFOLLOW a symlink makes the open fail even when it leads to a folder.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_CREAT with O_EXCL makes the check and the creation one atomic step, and it fails on a symlink
// too, even a dangling one.
constexpr int kNewFileFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// Repeats the open when a signal interrupts it; perms counts only when flags holds O_CREAT.
int openAtRetry(int dirFd, const char* name, int flags, mode_t perms = 0) {
    int fd;
    do {
        fd = ::openat(dirFd, name, flags, perms);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Makes room for a new file of that name: a file or symlink there is removed rather than truncated (an
// existing name may be a link to a file elsewhere); a folder is refused (EISDIR).
bool removeForReplace(int dirFd, const std::string& safeName) {
    struct stat st;
    // A failed look-up counts as nothing to remove: the exclusive open that follows reports the
    // real error.
    if (::fstatat(dirFd, safeName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    // ENOENT means the entry vanished after the look-up, which leaves the name free all the same.
    return ::unlinkat(dirFd, safeName.c_str(), 0) == 0 || errno == ENOENT;
}

}  // namespace

std::optional<TargetFolder> TargetFolder::open(const std::string& path, bool create) {
    if (path.empty()) {
        errno = ENOENT;
        return std::nullopt;
    }
    if (create && !ForceDirectoriesUNC(path)) return std::nullopt;
    UniqueFd fd(openAtRetry(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    return TargetFolder(std::move(fd), path);
}

std::string TargetFolder::pathOf(std::string_view name) const {
    // Adds the slash only when it is missing: "/" and "a.txt" give "/a.txt", not "//a.txt".
    std::string out = fPath;
    if (out.empty() || out.back() != '/') out.push_back('/');
    return out + SanitizeFileName(name);
}

std::optional<TargetFolder> TargetFolder::subfolder(std::string_view name, bool create) const {
    const std::string safe = SanitizeFileName(name);
    // EEXIST is no failure here, since the open below decides whether the existing entry is a
    // folder.
    if (create && ::mkdirat(fd(), safe.c_str(), kNewFolderPerms) != 0 && errno != EEXIST) return std::nullopt;
    UniqueFd sub(openAtRetry(fd(), safe.c_str(), kFolderFlags));
    if (!sub) return std::nullopt;
    return TargetFolder(std::move(sub), pathOf(safe));
}

UniqueFd TargetFolder::createFile(std::string_view name, Existing existing) const {
    const std::string safe = SanitizeFileName(name);
    // If another process takes the name after the removal, the exclusive open fails with EEXIST
    // and leaves that entry alone.
    if (existing == Existing::Replace && !removeForReplace(fd(), safe)) return UniqueFd();
    return UniqueFd(openAtRetry(fd(), safe.c_str(), kNewFileFlags, kNewFilePerms));
}

UniqueFd TargetFolder::createUniqueFile(std::string_view name, std::string& createdName) const {
    const std::string safe = SanitizeFileName(name);
    // Counts up from 0 until an exclusive open succeeds; createdName is set only then.
    for (uint32_t n = 0; n < kMaxUniqueTries; ++n) {
        std::string candidate = numberedFileName(safe, n);
        UniqueFd file(openAtRetry(fd(), candidate.c_str(), kNewFileFlags, kNewFilePerms));
        if (file) {
            createdName = std::move(candidate);
            return file;
        }
        // Only a taken name is worth another number; an error such as a full disk would come back
        // for each one.
        if (errno != EEXIST) return UniqueFd();
    }
    errno = EEXIST;
    return UniqueFd();
}

std::string TargetFolder::streamFileName(std::string_view fileName, std::string_view streamName) {
    return SanitizeFileName(fileName) + ":" + SanitizeFileName(streamName);
}

UniqueFd TargetFolder::createStreamFile(std::string_view fileName, std::string_view streamName,
                                        Existing existing) const {
    const std::string joined = streamFileName(fileName, streamName);
    // Two names that fit alone may not fit joined: 200 + 1 + 60 = 261 bytes. The check precedes
    // the removal, so a name that is too long costs no existing file.
    if (joined.size() > kMaxNameBytes) {
        errno = ENAMETOOLONG;
        return UniqueFd();
    }
    // The joined name is safe as it stands (SanitizeFileName would turn its colon into "_").
    if (existing == Existing::Replace && !removeForReplace(fd(), joined)) return UniqueFd();
    return UniqueFd(openAtRetry(fd(), joined.c_str(), kNewFileFlags, kNewFilePerms));
}

bool TargetFolder::fileExists(std::string_view name) const {
    struct stat st;
    // Any failed look-up gives false, a denied one included, so false does not prove that the name
    // is free.
    return ::fstatat(fd(), SanitizeFileName(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           !S_ISDIR(st.st_mode);
}

bool TargetFolder::folderExists(std::string_view name) const {
    struct stat st;
    return ::fstatat(fd(), SanitizeFileName(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(st.st_mode);
}

bool TargetFolder::entryExists(std::string_view name) const {
    struct stat st;
    return ::fstatat(fd(), SanitizeFileName(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool TargetFolder::deleteFile(std::string_view name) const {
    // Without AT_REMOVEDIR, unlinkat refuses folders, and it removes a symlink itself, not its
    // target.
    return ::unlinkat(fd(), SanitizeFileName(name).c_str(), 0) == 0;
}

bool TargetFolder::rename(std::string_view oldName, std::string_view newName) const {
    const std::string from = SanitizeFileName(oldName);
    const std::string to = SanitizeFileName(newName);
    if (::renameat2(fd(), from.c_str(), fd(), to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // EINVAL comes from a file system without this flag, ENOSYS from a kernel without the call;
    // other errors, EEXIST among them, are final.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system that cannot rename without replacing: look first (a narrow race is left).
    struct stat st;
    // Only ENOENT shows the name to be free; a look-up that fails otherwise is reported as taken.
    if (::fstatat(fd(), to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(fd(), from.c_str(), fd(), to.c_str()) == 0;
}

bool TargetFolder::setFileDateUnix(std::string_view name, uint32_t modification, uint32_t,
                                   uint32_t access) const {
    // The creation time is ignored, and the access time is passed before the modification time.
    return setFileTimesAt(fd(), SanitizeFileName(name), unixToFileTimeOrZero(access),
                          unixToFileTimeOrZero(modification)) == 0;
}

bool TargetFolder::setFileACLUnix(std::string_view name, uint32_t unixMode) const {
    // Only the owner's write bit counts: 0444 makes the entry read-only, 0644 makes it writable.
    return setReadOnlyAt(fd(), SanitizeFileName(name), (unixMode & 0200) == 0) == 0;
}

bool TargetFolder::setFileAttrWIN(std::string_view name, int32_t attributes) const {
    return setReadOnlyAt(fd(), SanitizeFileName(name), (attributes & faReadOnly) != 0) == 0;
}

bool TargetFolder::getDiskSpace(uint64_t& totalBytes, uint64_t& freeBytes) const {
    totalBytes = 0;
    freeBytes = 0;
    struct statvfs vfs;
    if (::fstatvfs(fd(), &vfs) != 0) return false;
    // Widening before the multiplication keeps the product from overflowing where the block counts
    // are 32 bits wide.
    totalBytes = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    // f_bavail leaves out the blocks reserved for privileged users, which f_bfree would include.
    freeBytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    return true;
}

}  // namespace salvor
