/*
 * Turns Linux system calls into plain values, with a bool or a fallback in place of errno
 * handling. Memory figures come from /proc/meminfo, with sysinfo as the second source. Folder
 * listing and file reading each open a descriptor first and work through it, and a small owner
 * class closes it on early returns. Nothing is kept between calls.
 */
#include "core/engine_os.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace salvor {
namespace {

class UniqueFd {
public:
    explicit UniqueFd(int fd) : fFd(fd) {}
    ~UniqueFd() {
        if (fFd >= 0) close(fFd);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fFd; }
    int release() {
        const int fd = fFd;
        fFd = -1;
        return fd;
    }

private:
    int fFd;
};

}  // namespace

size_t systemPageSize() {
    const long size = sysconf(_SC_PAGESIZE);
    // Never zero, so callers can divide by it.
    return size > 0 ? static_cast<size_t>(size) : 4096;
}

bool readSystemMemory(SystemMemory& memory) {
    memory = SystemMemory{};
    if (FILE* f = std::fopen("/proc/meminfo", "re")) {
        char line[256];
        bool haveTotal = false, haveAvailable = false;
        uint64_t memFree = 0;
        while (std::fgets(line, sizeof line, f)) {
            unsigned long long kib = 0;
            char key[64];
            // Lines without a name, a colon and a number are skipped. Values are in KiB:
            // "MemTotal: 2048 kB" becomes 2097152 bytes.
            if (std::sscanf(line, "%63[^:]: %llu", key, &kib) != 2) continue;
            const uint64_t bytes = static_cast<uint64_t>(kib) * 1024;
            if (!std::strcmp(key, "MemTotal")) {
                memory.totalPhysical = bytes;
                haveTotal = true;
            } else if (!std::strcmp(key, "MemAvailable")) {
                memory.freePhysical = bytes;
                haveAvailable = true;
            } else if (!std::strcmp(key, "MemFree")) {
                memFree = bytes;
            } else if (!std::strcmp(key, "SwapTotal")) {
                memory.totalSwap = bytes;
            } else if (!std::strcmp(key, "SwapFree")) {
                memory.freeSwap = bytes;
            }
        }
        std::fclose(f);
        if (!haveAvailable) memory.freePhysical = memFree;  // kernels before 3.14
        if (haveTotal) return true;
    }
    // Reached when the file cannot be opened or has no MemTotal line; all four figures are
    // overwritten, so the two sources never mix.
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return false;
    // sysinfo counts in blocks of mem_unit bytes. The counts are widened to 64 bits before
    // multiplying, so a 32-bit long cannot overflow.
    const uint64_t unit = info.mem_unit ? info.mem_unit : 1;
    memory.totalPhysical = uint64_t{info.totalram} * unit;
    memory.freePhysical = (uint64_t{info.freeram} + info.bufferram) * unit;
    memory.totalSwap = uint64_t{info.totalswap} * unit;
    memory.freeSwap = uint64_t{info.freeswap} * unit;
    return true;
}

std::string errnoText(int code) {
    char buffer[256];
    // GNU strerror_r: the result may or may not be the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return text ? std::string(text) : std::string();
}

bool listFolder(const std::string& path, bool followLink, std::vector<FolderEntry>& entries) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    UniqueFd fd(open(path.c_str(), flags));
    if (fd.get() < 0) return false;
    DIR* dir = fdopendir(fd.get());
    if (!dir) return false;
    // The stream owns the descriptor only once fdopendir has succeeded; on the failure return
    // above, UniqueFd still closes it.
    fd.release();  // closedir closes it
    const int dirFd = dirfd(dir);
    // readdir returns null both at the end and on an error; clearing errno first lets the check
    // after the loop tell them apart.
    errno = 0;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        bool isFolder = e->d_type == DT_DIR;
        // Some file systems leave d_type unset, so the entry itself is examined, without following
        // a link.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            isFolder = fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        entries.push_back({name, isFolder});
    }
    const bool ok = errno == 0;
    closedir(dir);
    return ok;
}

bool readRegularFile(const std::string& path, std::string& data) {
    // O_NONBLOCK keeps the open from hanging on a FIFO; it is refused just below.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return false;
    struct stat st {};
    // Checked on the open descriptor, so the file tested is the one read even if the path is
    // replaced meanwhile.
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        data.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace salvor
