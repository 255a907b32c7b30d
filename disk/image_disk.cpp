#include "disk/image_disk.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "disk/fd_transfer.h"

namespace salvor {

namespace {

// The ISO 9660 primary volume descriptor sits at byte 32768 and carries "CD001" at its byte 1.
constexpr uint64_t kIsoDescriptorOfs = 32768;
constexpr size_t kIsoDescriptorBytes = 2048;

// Opens path for use as an image: a regular file or a block device, never through a link, never a
// descriptor that waits (a FIFO without a writer). An invalid descriptor and why when refused.
UniqueFd openImage(const std::string& path, bool writable, struct stat& st, ImageProblem& problem) {
    problem = {};
    if (::lstat(path.c_str(), &st) != 0) {
        const int err = errno;
        problem = {err == ENOENT || err == ENOTDIR ? ImageRefusal::Missing : ImageRefusal::Unreadable, err};
        return {};
    }
    if (S_ISDIR(st.st_mode)) problem.refusal = ImageRefusal::Folder;
    if (S_ISLNK(st.st_mode)) problem.refusal = ImageRefusal::SymbolicLink;
    if (problem) return {};
    // Anything but a regular file or a block device is refused before it is opened; the check is made
    // again on what was opened, in case the name changed meanwhile.
    auto refusedKind = [&] { return !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode); };
    if (refusedKind()) {
        problem.refusal = ImageRefusal::NotFileOrDevice;
        return {};
    }
    const int access = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    auto openAndStat = [&](int flags) {
        UniqueFd opened(::open(path.c_str(), flags));
        if (opened && ::fstat(opened.get(), &st) != 0) {
            const int err = errno;
            opened.reset();
            errno = err;
        }
        return opened;
    };
    UniqueFd fd = openAndStat(access);
    // A device is written only while nothing else holds it (a mounted file system, a RAID member).
    if (fd && S_ISBLK(st.st_mode) && writable) {
        fd.reset();
        fd = openAndStat(access | O_EXCL);
    }
    if (!fd) {
        const int err = errno;
        problem = {err == ELOOP ? ImageRefusal::SymbolicLink : ImageRefusal::Unreadable, err};
        return {};
    }
    if (refusedKind()) {
        problem.refusal = S_ISDIR(st.st_mode) ? ImageRefusal::Folder : ImageRefusal::NotFileOrDevice;
        return {};
    }
    const int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) < 0) {
        problem = {ImageRefusal::Unreadable, errno};
        return {};
    }
    return fd;
}

// The size of the opened image in bytes: a file's length, or what the kernel says of a device.
bool imageBytes(int fd, const struct stat& st, uint64_t& bytes, ImageProblem& problem) {
    bytes = static_cast<uint64_t>(st.st_size);
    if (S_ISBLK(st.st_mode) && ::ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
        problem = {ImageRefusal::Unreadable, errno};
        return false;
    }
    if (bytes < kMinImageBytes) {
        problem = {ImageRefusal::TooSmall, 0, bytes};
        return false;
    }
    return true;
}

// The opened image once more, with O_DIRECT, for reading; invalid where the file system refuses it or
// the name no longer leads to the file opened.
UniqueFd openDirect(const std::string& path, const struct stat& opened) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_dev != opened.st_dev || st.st_ino != opened.st_ino ||
        st.st_rdev != opened.st_rdev)
        return {};
    const int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) < 0) return {};
    return fd;
}

}  // namespace

ImageProblem checkImageFile(const std::string& path) {
    struct stat st {};
    ImageProblem problem;
    const UniqueFd fd = openImage(path, false, st, problem);
    uint64_t bytes = 0;
    if (fd) imageBytes(fd.get(), st, bytes, problem);
    return problem;
}

std::string describeImageProblem(const ImageProblem& problem) {
    switch (problem.refusal) {
    case ImageRefusal::None: return {};
    case ImageRefusal::Missing:
    case ImageRefusal::Unreadable: return std::strerror(problem.error);
    case ImageRefusal::Folder: return "a folder, not an image file";
    case ImageRefusal::SymbolicLink: return "a symbolic link; name the image itself";
    case ImageRefusal::NotFileOrDevice: return "neither a regular file nor a block device";
    case ImageRefusal::TooSmall:
        return "size " + std::to_string(problem.bytes) + ", less than one " + std::to_string(kMinImageBytes) +
               "-byte block";
    case ImageRefusal::NameTaken: return "another image has the same name";
    }
    return {};
}

std::string ImageBaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ImagePathTail(const std::string& path, size_t components) {
    size_t start = path.size();
    for (size_t i = 0; i < components && start > 0; ++i) {
        const size_t slash = path.find_last_of('/', start - 1);
        if (slash == std::string::npos) return path;
        start = slash;
        if (i + 1 < components) continue;
        return path.substr(slash + 1);
    }
    return path;
}

TImageDisk::TImageDisk(const std::string& fileName) : fImageFileName(fileName) {
    setDiskType(TDiskType::Unknown);
    setWholePhysicalDisk(true);
    nameWithFolders(1);
    if (openFile(false)) setLockCountUnlocked(1);
}

TImageDisk::~TImageDisk() = default;

std::string TImageDisk::getID() const {
    return "ImageDisk_" + (fIdentifiedByPath ? fImageFileName : ImageBaseName(fImageFileName));
}

void TImageDisk::nameWithFolders(size_t components) {
    setName("Image file (" + ImagePathTail(fImageFileName, components) + ")");
}

uint64_t TImageDisk::physicalBlockBytes() const {
    return getPhysicalBlockSize() ? getPhysicalBlockSize() : getBlockSize();
}

bool TImageDisk::openImpl(bool writable) {
    return openFile(writable);
}

bool TImageDisk::openFile(bool writable) {
    log(TLogLevel::Info, "TImageDisk.openImpl %s", fImageFileName);
    if (fFd.valid()) {
        if (!writable || fFdWritable) {
            log(TLogLevel::Error, "handle already opened: %s, lockCount=%d", fImageFileName,
                lockCountUnlocked());
            return true;
        }
        fFd.reset();
    }
    struct stat st {};
    UniqueFd fd = openImage(fImageFileName, writable, st, fProblem);
    uint64_t sizeBytes = 0;
    if (fd && !imageBytes(fd.get(), st, sizeBytes, fProblem)) fd.reset();
    // The geometry is found at the first opening; a reopening for writing keeps what was set since.
    if (fd && getBlockCount() == 0) {
        setBlockSize(512);
        uint8_t descriptor[kIsoDescriptorBytes];
        if (transferAll(::pread, fd.get(), descriptor, sizeof descriptor, kIsoDescriptorOfs) &&
            std::memcmp(descriptor + 1, "CD001", 5) == 0) {
            log(TLogLevel::Debug, "ImageDisk::openImpl - identified as ISO image");
            setDiskType(TDiskType::CD_DVD);
            setBlockSize(2048);
            setWholePhysicalDisk(true);
        }
        // A partial last block is reached by no block number: it is the disk's tail.
        setBlockCount(sizeBytes / getBlockSize());
        setTailBytes(sizeBytes % getBlockSize());
    }
    if (!fd) {
        // Not a program failure: the file is no disk image (the user is told so).
        log(TLogLevel::Warning, "%s is not opened as a disk: %s", fImageFileName,
            describeImageProblem(fProblem));
        return false;
    }
    fProblem = {};
    fIsDevice = S_ISBLK(st.st_mode);
    int sector = 0;
    fSectorBytes = fIsDevice && ::ioctl(fd.get(), BLKSSZGET, &sector) == 0 && sector >= 512 ? sector : 512;
    fDirectFd = openDirect(fImageFileName, st);
    fFd = std::move(fd);
    fFdWritable = writable;
    setWritableMode(writable);
    return true;
}

void TImageDisk::closeImpl() {
    if (!fFd.valid()) return;
    log(TLogLevel::Info, "TImageDisk.closeImpl (%s)", fImageFileName);
    finishWriteOperationImpl();
    fDirectFd.reset();
    fFd.reset();
    fFdWritable = false;
}

bool TImageDisk::readBlocksImpl(std::span<uint8_t> out, uint64_t firstBlock) {
    const uint64_t blockCount = getBlockCount();
    const uint64_t count = out.size() / physicalBlockBytes();
    if (firstBlock > blockCount || count > blockCount - firstBlock || count > UINT32_MAX) return false;
    return readImageBlocks(static_cast<uint32_t>(count), out.data(), firstBlock);
}

void TImageDisk::setUncachedReads(bool on) {
    fUncachedUsers.fetch_add(on ? 1 : -1, std::memory_order_relaxed);
}

bool TImageDisk::readsDirect() const {
    return fDirectFd.valid() && (fIsDevice || fUncachedUsers.load(std::memory_order_relaxed) > 0);
}

bool TImageDisk::readImageBlocks(uint32_t count, void* buffer, uint64_t firstBlock) {
    if (!fFd.valid()) return false;
    const uint64_t bytes = physicalBlockBytes();
    auto* out = static_cast<uint8_t*>(buffer);
    const uint64_t length = uint64_t{count} * bytes;
    const uint64_t offset = firstBlock * bytes;
    if (readsDirect()) {
        errno = 0;
        if (directTransferAll(false, fDirectFd.get(), out, length, offset)) return true;
        // EINVAL: this file system wants other alignments than the block size; the cached read can do.
        if (errno != EINVAL) {
            incErrorCounter(1);
            return false;
        }
    }
    if (!transferAll(::pread, fFd.get(), out, length, offset)) {
        incErrorCounter(1);
        return false;
    }
    return true;
}

bool TImageDisk::readSectorsImpl(std::span<uint8_t> out, uint64_t offset) {
    if (!fFd.valid()) return false;
    // Straight from the device where the file allows it: the system's cache reads whole pages, and one
    // bad sector fails the page around it.
    if (fDirectFd.valid()) {
        errno = 0;
        if (directTransferAll(false, fDirectFd.get(), out.data(), out.size(), offset)) return true;
        if (errno != EINVAL) {
            incErrorCounter(1);
            return false;
        }
    }
    if (!transferAll(::pread, fFd.get(), out.data(), out.size(), offset)) {
        incErrorCounter(1);
        return false;
    }
    return true;
}

bool TImageDisk::writeBlocksImpl(uint32_t count, const void* buffer, uint64_t firstBlock) {
    const uint64_t blockCount = getBlockCount();
    if (!fFd.valid() || !fFdWritable || firstBlock > blockCount || count > blockCount - firstBlock)
        return false;
    const uint64_t bytes = physicalBlockBytes();
    if (!transferAll(::pwrite, fFd.get(), static_cast<const uint8_t*>(buffer), uint64_t{count} * bytes,
                     firstBlock * bytes)) {
        incErrorCounter(1);
        return false;
    }
    return true;
}

bool TImageDisk::readTailImpl(std::span<uint8_t> out) {
    if (!fFd.valid()) return false;
    if (!transferAll(::pread, fFd.get(), out.data(), out.size(), getSize())) {
        incErrorCounter(1);
        return false;
    }
    return true;
}

bool TImageDisk::writeTailImpl(std::span<const uint8_t> in) {
    if (!fFd.valid() || !fFdWritable) return false;
    if (!transferAll(::pwrite, fFd.get(), in.data(), in.size(), getSize())) {
        incErrorCounter(1);
        return false;
    }
    return true;
}

void TImageDisk::finishWriteOperationImpl() {
    if (!fFd.valid() || !fFdWritable) return;
    if (::fdatasync(fFd.get()) != 0) {
        log(TLogLevel::Error, "flushing %s failed: %s", fImageFileName, std::string(std::strerror(errno)));
        incErrorCounter(1);
    }
}

}  // namespace salvor
