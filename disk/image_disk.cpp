#include "disk/image_disk.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "disk/fd_transfer.h"
#include "platform/file_access.h"

namespace salvor {

namespace {

// The ISO 9660 primary volume descriptor sits at byte 32768 and carries "CD001" at its byte 1.
constexpr uint64_t kIsoDescriptorOfs = 32768;
constexpr size_t kIsoDescriptorBytes = 2048;

}  // namespace

std::string ImageBaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

TImageDisk::TImageDisk(const std::string& fileName) : fImageFileName(fileName) {
    setDiskType(TDiskType::Unknown);
    setWholePhysicalDisk(true);
    setName("Image file (" + ImageBaseName(fileName) + ")");
    if (openFile(false)) setLockCountUnlocked(1);
}

TImageDisk::~TImageDisk() = default;

std::string TImageDisk::getID() const {
    return "ImageDisk_" + ImageBaseName(fImageFileName);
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
    if (!FileExistsUNC(fImageFileName)) {
        log(TLogLevel::Error, "image file not found: %s", fImageFileName);
        return false;
    }
    // O_NONBLOCK: a FIFO (or a device that waits for a peer) given as the image must not hang the open;
    // anything but a regular file or a block device is refused right after it, before a byte is read.
    const int access = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    struct stat st {};
    auto openAndStat = [&](int flags) {
        UniqueFd opened(::open(fImageFileName.c_str(), flags));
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
        log(TLogLevel::Error, "error opening file %s: %s", fImageFileName, std::string(std::strerror(errno)));
        return false;
    }
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        log(TLogLevel::Error, "%s is neither a regular file nor a block device; it is not opened as a disk",
            fImageFileName);
        return false;
    }
    const int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) < 0) {
        log(TLogLevel::Error, "error opening file %s: %s", fImageFileName, std::string(std::strerror(errno)));
        return false;
    }
    uint64_t sizeBytes = static_cast<uint64_t>(st.st_size);
    if (S_ISBLK(st.st_mode) && ::ioctl(fd.get(), BLKGETSIZE64, &sizeBytes) != 0) {
        log(TLogLevel::Error, "error opening file %s", fImageFileName);
        return false;
    }

    // The geometry is found at the first opening; a reopening for writing keeps what was set since.
    if (getBlockCount() == 0) {
        setBlockSize(512);
        uint8_t descriptor[kIsoDescriptorBytes];
        if (transferAll(::pread, fd.get(), descriptor, sizeof descriptor, kIsoDescriptorOfs) &&
            std::memcmp(descriptor + 1, "CD001", 5) == 0) {
            log(TLogLevel::Debug, "ImageDisk::openImpl - identified as ISO image");
            setDiskType(TDiskType::CD_DVD);
            setBlockSize(2048);
            setWholePhysicalDisk(true);
        }
        // A partial last block is not reachable.
        setBlockCount(sizeBytes / getBlockSize());
    }
    fFd = std::move(fd);
    fFdWritable = writable;
    setWritableMode(writable);
    return true;
}

void TImageDisk::closeImpl() {
    if (!fFd.valid()) return;
    log(TLogLevel::Info, "TImageDisk.closeImpl (%s)", fImageFileName);
    finishWriteOperationImpl();
    fFd.reset();
    fFdWritable = false;
}

bool TImageDisk::readBlocksImpl(uint32_t count, void* buffer, uint64_t firstBlock) {
    const uint64_t blockCount = getBlockCount();
    if (firstBlock > blockCount || count > blockCount - firstBlock) return false;
    return readImageBlocks(count, buffer, firstBlock);
}

bool TImageDisk::readImageBlocks(uint32_t count, void* buffer, uint64_t firstBlock) {
    if (!fFd.valid()) return false;
    const uint64_t bytes = physicalBlockBytes();
    if (!transferAll(::pread, fFd.get(), static_cast<uint8_t*>(buffer), uint64_t{count} * bytes,
                     firstBlock * bytes)) {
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

void TImageDisk::finishWriteOperationImpl() {
    if (!fFd.valid() || !fFdWritable) return;
    if (::fdatasync(fFd.get()) != 0) {
        log(TLogLevel::Error, "flushing %s failed: %s", fImageFileName, std::string(std::strerror(errno)));
        incErrorCounter(1);
    }
}

}  // namespace salvor
