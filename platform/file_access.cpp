#include "platform/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace salvor {

namespace {

constexpr mode_t kNewFilePerms = 0666;  // narrowed by the umask

int errnoForNonRegular(mode_t mode) {
    if (S_ISLNK(mode)) return ELOOP;
    if (S_ISDIR(mode)) return EISDIR;
    return EINVAL;
}

// Opens a regular file and nothing else: a symlink in the last component is not followed, and a FIFO,
// device or socket is refused before the open where it can be seen and again after it (the open itself
// runs with O_NONBLOCK, so that a FIFO put there meanwhile cannot block it).
int openRegular(const std::string& path, int flags, mode_t perms = kNewFilePerms) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = errnoForNonRegular(st.st_mode);
        return -1;
    }
    const bool pathOnly = (flags & O_PATH) != 0;
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | (pathOnly ? 0 : O_NONBLOCK), perms);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    const int statRc = ::fstat(fd, &st);
    if (statRc != 0 || !S_ISREG(st.st_mode)) {
        const int err = statRc != 0 ? errno : errnoForNonRegular(st.st_mode);
        ::close(fd);
        errno = err;
        return -1;
    }
    if (!pathOnly) {
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0) {
            const int err = errno;
            ::close(fd);
            errno = err;
            return -1;
        }
    }
    return fd;
}

int accessFlags(uint16_t mode) {
    switch (mode & 0x0F) {
    case fmOpenRead: return O_RDONLY;
    case fmOpenWrite: return O_WRONLY;
    case fmOpenReadWrite: return O_RDWR;
    default: return O_PATH;
    }
}

}  // namespace

std::string MakeLongPath(const std::string& path) { return path; }

bool FileExistsUNC(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExistsUNC(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

THandle FileOpenUNC(const std::string& path, uint16_t mode) {
    return openRegular(path, accessFlags(mode));
}

THandle FileCreateUNC(const std::string& path) { return openRegular(path, O_RDWR | O_CREAT | O_TRUNC); }

THandle FileCreateUNC(const std::string& path, uint16_t) { return FileCreateUNC(path); }

THandle FileCreateWriteThroughUNC(const std::string& path) {
    return openRegular(path, O_RDWR | O_CREAT | O_TRUNC | O_DSYNC);
}

void FileCloseUNC(THandle handle) {
    if (handle >= 0) ::close(handle);
}

}  // namespace salvor
