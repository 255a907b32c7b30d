// The free-space clean-up: fills the free space of a mounted volume with files of zeros through the
// operating system, flushes them, and deletes them again, so that what deleted files left in the free
// space is overwritten.
//
// The files live in a folder of their own, made for the run with a random name below the volume's root,
// created and written relative to that folder's descriptor (no name is followed as a link). Only files
// this run made are deleted, on every way out. The writing stops at "no space" (and a new file is begun
// where one file reached the largest size the file system allows); any other error ends the clean-up
// with false. The volume is flushed whole before the files are deleted.

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/engine_utils.h"
#include "core/unique_fd.h"
#include "disk/disk.h"
#include "engine/cleanup.h"
#include "platform/source_check.h"

namespace salvor {

namespace {

constexpr size_t kFillChunk = 0x400000;
constexpr size_t kSmallFileBytes = 512;
// The small files take what the large ones could not (room in the volume's own structures); a volume
// that keeps accepting them stops getting more here.
constexpr uint64_t kMaxSmallFiles = 100000;
constexpr uint64_t kMaxFillFiles = 100000;
#ifndef MSDOS_SUPER_MAGIC
constexpr long kMsdosMagic = 0x4d44;
#else
constexpr long kMsdosMagic = MSDOS_SUPER_MAGIC;
#endif

bool noSpace(int error) {
    return error == ENOSPC || error == EDQUOT;
}

// The private folder and the files made in it; everything is deleted when it goes.
class FillFolder {
public:
    FillFolder(const TBaseObject& logger) : fLogger(logger) {}
    ~FillFolder() { removeAll(); }
    FillFolder(const FillFolder&) = delete;
    FillFolder& operator=(const FillFolder&) = delete;

    // Makes the folder below the root; false when it cannot, or when it does not lie on rootDev.
    bool make(int rootFd, dev_t rootDev) {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            char name[40];
            std::snprintf(name, sizeof name, ".salvor-cleanup-%08x", static_cast<unsigned>(random()));
            if (::mkdirat(rootFd, name, 0700) != 0) {
                if (errno == EEXIST) continue;
                fLogger.log(TLogLevel::Error, "Error creating folder %s: %s", std::string(name),
                            std::string(std::strerror(errno)));
                return false;
            }
            fRootFd = rootFd;
            fName = name;
            fFd.reset(::openat(rootFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat st {};
            if (!fFd || ::fstat(fFd.get(), &st) != 0 || st.st_dev != rootDev) {
                fLogger.log(TLogLevel::Error, "The work folder %s is not on the volume to clean up", fName);
                return false;
            }
            return true;
        }
        return false;
    }
    const std::string& name() const { return fName; }

    // Creates the next file; -1 with errno when it cannot.
    UniqueFd create(std::string& name, bool direct) {
        name = "fill." + std::to_string(fFiles.size());
        const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        UniqueFd fd(::openat(fFd.get(), name.c_str(), flags | (direct ? O_DIRECT : 0), 0600));
        if (!fd && direct && errno == EINVAL) fd.reset(::openat(fFd.get(), name.c_str(), flags, 0600));
        if (fd) fFiles.push_back(name);
        return fd;
    }
    size_t fileCount() const { return fFiles.size(); }

    // Deletes the files and the folder; the number of deletions that failed.
    uint64_t removeAll() {
        uint64_t failed = 0;
        if (!fFd) return 0;
        for (const std::string& name : fFiles) {
            if (::unlinkat(fFd.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
                fLogger.log(TLogLevel::Error, "Error deleting %s", name);
                ++failed;
            }
        }
        fFiles.clear();
        fFd.reset();
        if (::unlinkat(fRootFd, fName.c_str(), AT_REMOVEDIR) != 0) {
            fLogger.log(TLogLevel::Error, "Error deleting %s", fName);
            ++failed;
        }
        return failed;
    }

private:
    const TBaseObject& fLogger;
    int fRootFd = -1;
    std::string fName;
    UniqueFd fFd;
    std::vector<std::string> fFiles;
};

// A page-aligned buffer of zeros (O_DIRECT wants it aligned).
struct AlignedZeros {
    explicit AlignedZeros(size_t size) {
        if (::posix_memalign(&data, 4096, size) == 0)
            std::memset(data, 0, size);
        else
            data = nullptr;
    }
    ~AlignedZeros() { std::free(data); }
    AlignedZeros(const AlignedZeros&) = delete;
    AlignedZeros& operator=(const AlignedZeros&) = delete;
    void* data = nullptr;
};

}  // namespace

CleanupOperation::CleanupOperation(const TDisk* disk, std::string recoverySourcePath)
    : fRecoverySourcePath(std::move(recoverySourcePath)) {
    if (!disk)
        fRefusal = "Cannot cleanup without a disk!";
    else if (disk->isWholePhysicalDisk())
        fRefusal = "Cannot cleanup a physical disk!";
    else if (disk->getMountPoint().empty())
        fRefusal = "Cannot cleanup an unmounted volume!";
    else
        fMountPoint = disk->getMountPoint();
}

bool CleanupOperation::run(OperationContext& context) {
    if (!fRefusal.empty()) {
        log(TLogLevel::Error, "%s", fRefusal);
        return false;
    }
    const std::string& mountPoint = fMountPoint;
    std::atomic<bool>& cancelled = context.counters().cancelled;
    cancelled = false;
    context.counters().bytesDone = 0;
    UniqueFd root(::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat rootStat {};
    struct stat parentStat {};
    if (!root || ::fstat(root.get(), &rootStat) != 0 || ::fstatat(root.get(), "..", &parentStat, 0) != 0) {
        log(TLogLevel::Error, "Cannot cleanup %s: %s", mountPoint, std::string(std::strerror(errno)));
        return false;
    }
    // Only the volume asked for is filled: the folder must be the root of a mounted file system.
    const bool isRoot = rootStat.st_dev == parentStat.st_dev && rootStat.st_ino == parentStat.st_ino;
    if (rootStat.st_dev == parentStat.st_dev && !isRoot) {
        log(TLogLevel::Error, "Cannot cleanup %s: it is not the root of a mounted volume", mountPoint);
        return false;
    }
    if (!fRecoverySourcePath.empty()) {
        if (const std::string why = whyTargetWritesSource(mountPoint, fRecoverySourcePath); !why.empty()) {
            log(TLogLevel::Error, "Cannot cleanup %s: %s", mountPoint, why);
            return false;
        }
    }
    struct statvfs vfs {};
    struct statfs fs {};
    if (::fstatvfs(root.get(), &vfs) != 0 || ::fstatfs(root.get(), &fs) != 0) {
        log(TLogLevel::Error, "Cannot cleanup %s: %s", mountPoint, std::string(std::strerror(errno)));
        return false;
    }
    const uint64_t freeBytes = uint64_t{vfs.f_bavail} * vfs.f_frsize;
    // FAT keeps file sizes in 32 bits.
    const uint64_t maxFileBytes =
        fs.f_type == kMsdosMagic ? 0xFFFFFFFFull : std::numeric_limits<uint64_t>::max();
    const size_t unit = vfs.f_bsize >= 512 && vfs.f_bsize <= kFillChunk ? vfs.f_bsize : 4096;
    AlignedZeros zeros(kFillChunk);
    if (!zeros.data) {
        log(TLogLevel::Error, "Could not allocate %d bytes page aligned mem. Exiting", kFillChunk);
        return false;
    }
    FillFolder folder(*this);
    if (!folder.make(root.get(), rootStat.st_dev)) return false;
    log(TLogLevel::Info, "freeSpace=%d (%s); mountpoint=%s; storePath=%s", freeBytes, FormatSize(freeBytes),
        mountPoint, folder.name());

    bool error = false;
    bool full = false;
    uint64_t total = 0;
    auto progress = [&] {
        if (context.progress(
                false, freeBytes ? static_cast<double>(total) * 80.0 / static_cast<double>(freeBytes) : 0.0))
            return true;
        log(TLogLevel::Info, "User canceled cleanup operation");
        cancelled = true;
        return false;
    };
    // Large files, 4 MiB per write, then one block per write once 4 MiB no longer fit.
    size_t step = kFillChunk;
    while (!full && !error && !cancelled && folder.fileCount() < kMaxFillFiles) {
        std::string name;
        UniqueFd fd = folder.create(name, true);
        if (!fd) {
            if (noSpace(errno)) break;
            log(TLogLevel::Error, "Error creating file %s: %s", name, std::string(std::strerror(errno)));
            error = true;
            break;
        }
        uint64_t fileBytes = 0;
        bool nextFile = false;
        while (!full && !error && !nextFile) {
            size_t want = step;
            if (maxFileBytes - fileBytes < want)
                want = static_cast<size_t>((maxFileBytes - fileBytes) / unit * unit);
            if (want == 0) break;
            const ssize_t n = ::write(fd.get(), zeros.data, want);
            if (n < 0) {
                const int err = errno;
                if (err == EINTR) continue;
                if (noSpace(err)) {
                    if (step > unit) {
                        step = unit;
                    } else {
                        full = true;
                    }
                } else if (err == EFBIG) {
                    nextFile = true;
                } else if (err == EINVAL && (::fcntl(fd.get(), F_GETFL) & O_DIRECT)) {
                    // The file system took O_DIRECT at the open but not for this write.
                    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_DIRECT);
                } else {
                    log(TLogLevel::Error, "Error writing %s at byte %d: %s", name, fileBytes,
                        std::string(std::strerror(err)));
                    error = true;
                }
                continue;
            }
            if (n == 0) {
                full = true;
                break;
            }
            fileBytes += static_cast<uint64_t>(n);
            total += static_cast<uint64_t>(n);
            if (static_cast<size_t>(n) < want) step = unit;
            if (!progress()) break;
        }
        // The zeros must reach the disk before the file goes, or the deletion could drop them unwritten.
        if (::fdatasync(fd.get()) != 0 && !noSpace(errno)) {
            log(TLogLevel::Error, "Error flushing %s: %s", name, std::string(std::strerror(errno)));
            error = true;
        }
    }
    log(TLogLevel::Info, "Big file write operation finished. %d bytes (%s) written.", total,
        FormatSize(total));
    // Small files take the room left in the volume's own structures.
    uint64_t smallFiles = 0;
    while (!error && !cancelled && smallFiles < kMaxSmallFiles) {
        std::string name;
        UniqueFd fd = folder.create(name, false);
        if (!fd) break;
        ++smallFiles;
        const ssize_t n = ::write(fd.get(), zeros.data, kSmallFileBytes);
        if (n > 0) total += static_cast<uint64_t>(n);
        const bool synced = ::fdatasync(fd.get()) == 0;
        if (n != static_cast<ssize_t>(kSmallFileBytes) || !synced) break;
        if (!progress()) break;
    }
    context.counters().bytesDone = static_cast<int64_t>(total);
    context.progress(true, 90);
    log(TLogLevel::Info,
        "All write operations finished. %d bytes (%s) written. SmallFileCount=%d. Deleting created files "
        "now.",
        total, FormatSize(total), smallFiles);
    // The whole volume reaches the disk before anything is deleted: a journalling file system keeps the
    // fill files' block maps in its journal until a commit, and blocks whose map is freed uncommitted are
    // never written in place, so the deleted data under them would stay.
    if (::syncfs(root.get()) != 0) {
        log(TLogLevel::Error, "Error flushing %s: %s", mountPoint, std::string(std::strerror(errno)));
        error = true;
    }
    const uint64_t notDeleted = folder.removeAll();
    ::syncfs(root.get());
    const bool result = !error && !cancelled && notDeleted == 0;
    if (result) context.progressDone();
    log(TLogLevel::Info, "All created files deleted. Cleanup finished.");
    log(TLogLevel::Info, "Result=%d; userCancel=%d", result ? 1 : 0, cancelled ? 1 : 0);
    return result;
}

}  // namespace salvor
