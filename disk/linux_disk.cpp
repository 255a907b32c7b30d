/*
 * Reads and writes Linux block devices as disks and builds the machine's list of them. The manager
 * turns a device listing into disk objects; the constructor copies the sysfs record, then opens
 * the node briefly to refine the size and sector size and, for a CD/DVD, to find its last session.
 * A later open leaves a descriptor and two flags, direct and writable, which decide how blocks are
 * moved and whether a flush is due. Reads and writes share one transfer routine that checks the
 * range and picks SCSI, direct or buffered I/O. Closing flushes first, while the descriptor still
 * exists.
 */
#include "disk/linux_disk.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/byte_view.h"
#include "core/format.h"
#include "disk/fd_transfer.h"
#include "disk/partition.h"
#include "platform/scsi_commands.h"
#include "platform/sg_io.h"

namespace salvor {

namespace {

TDiskType diskTypeOf(const BlockDeviceInfo& info) {
    // The kind is tested before the removable flag, so an optical drive that sysfs marks removable
    // is still typed CD_DVD.
    if (info.kind == BlockDeviceKind::CdDvd) return TDiskType::CD_DVD;
    return info.removable ? TDiskType::Removable : TDiskType::Fixed;
}

std::string displayName(const BlockDeviceInfo& info) {
    std::string name = info.name;
    // The model wins over the backing file. A loop device without a model shows its image instead,
    // as in "loop0 (/tmp/a.img)"; with neither, the bare name is left.
    if (!info.model.empty())
        name += " (" + info.model + ")";
    else if (!info.backingFile.empty())
        name += " (" + info.backingFile + ")";
    return name;
}

// Opens the device node and checks that it is the device sysfs listed: a node replaced by another
// device (or by anything that is no block device) is not used.
UniqueFd openNode(const BlockDeviceInfo& info, int flags, int& error) {
    // O_NONBLOCK lets the open succeed on a drive that has no medium in it, and O_CLOEXEC keeps
    // the descriptor out of programs started later.
    UniqueFd fd(::open(info.devicePath.c_str(), flags | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        error = errno;
        return fd;
    }
    struct stat st {};
    // A failed fstat is reported as ENODEV too. A record whose dev is 0 has no number to compare,
    // so there the check stops at the node being a block device.
    if (::fstat(fd.get(), &st) != 0 || !S_ISBLK(st.st_mode) || (info.dev != 0 && st.st_rdev != info.dev)) {
        error = ENODEV;
        return UniqueFd();
    }
    // Non-blocking mode was needed for the open alone. The flags are read first and written back
    // without that one bit, so that O_DIRECT, if requested, stays set.
    const int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

}  // namespace

TLinuxDisk::TLinuxDisk(const BlockDeviceInfo& info, SysRoot sys) : fInfo(info), fSys(std::move(sys)) {
    // The children are dropped from the copy; scanForPartitions takes them from a fresh listing,
    // which it matches to this disk by fInfo.name.
    fInfo.partitions.clear();
    setDevicePath(fInfo.devicePath);
    setMountPoint(fInfo.mountPoints.empty() ? std::string() : fInfo.mountPoints.front());
    setName(displayName(fInfo));
    setDiskType(diskTypeOf(fInfo));
    setWholePhysicalDisk(fInfo.kind != BlockDeviceKind::Partition);
    setInterface(fInfo.bus);
    // The byte offset of a partition on its disk (sysfs counts in 512-byte units whatever the sector size).
    setParentBaseBlock(fInfo.startSector * 512);
    // Comes last because it opens the node from fInfo and replaces the listing's sizes with what
    // the device itself reports.
    queryDevice();
}

TLinuxDisk::~TLinuxDisk() = default;

std::string TLinuxDisk::writeRefusal() const {
    // The string is copied under the lock, since openImpl may be replacing it in another thread.
    std::scoped_lock lock(fRefusalLock);
    return fWriteRefusal;
}

// The physical block size applies when one is set; zero means none, and the logical block size
// takes its place. Lengths and offsets in the read and write paths are computed from this value.
uint64_t TLinuxDisk::physicalBlockBytes() const {
    return getPhysicalBlockSize() ? getPhysicalBlockSize() : getBlockSize();
}

void TLinuxDisk::queryDevice() {
    // The sysfs values are the starting point, and an ioctl replaces its value only on success. A
    // device that cannot be opened, for lack of rights for example, therefore still gets a size.
    uint64_t sizeBytes = fInfo.sizeBytes;
    uint32_t sectorBytes = fInfo.logicalBlockSize;
    int error = 0;
    UniqueFd fd = openNode(fInfo, O_RDONLY, error);
    if (fd) {
        uint64_t size = 0;
        int sector = 0;
        if (::ioctl(fd.get(), BLKGETSIZE64, &size) == 0) sizeBytes = size;
        // The sector size must be a power of two from 512 to 65536. 4096 & 4095 is 0 and passes;
        // 520 & 519 is 512, so 520 is rejected and the sysfs value stays.
        if (::ioctl(fd.get(), BLKSSZGET, &sector) == 0 && sector >= 512 && sector <= 65536 &&
            (sector & (sector - 1)) == 0)
            sectorBytes = static_cast<uint32_t>(sector);
        if (fInfo.kind == BlockDeviceKind::CdDvd) readMultisession(fd.get());
    } else {
        log(TLogLevel::Debug, "%s cannot be opened for its size (%s); sysfs values are used",
            fInfo.devicePath, std::string(std::strerror(error)));
    }
    // The block size has to be set before the count, which divides by it. The division rounds
    // down: 10000 bytes in 4096-byte blocks give 2 blocks, and the last 1808 bytes are outside the
    // disk.
    setBlockSize(sectorBytes);
    setBlockCount(sizeBytes / getBlockSize());
    log(TLogLevel::Debug, "physicalBlockSize=%d, BlockSize=%d, BlockCount=%d, Size=%d",
        getPhysicalBlockSize(), getBlockSize(), getBlockCount(), sizeBytes);
}

// The file system of a multi-session disc starts in its last session.
void TLinuxDisk::readMultisession(int fd) {
    // The inquiry serves the log alone; when it fails, the session lookup below still runs.
    FdScsiDevice device(fd);
    std::vector<uint8_t> inquiry(36);
    const ScsiResult ir = runScsiCommand(device, scsi::inquiryCdb(36), inquiry);
    // A drive may send fewer than the 36 bytes asked for. That is accepted, and just the bytes
    // that arrived are parsed.
    if (ir.good() || ir.outcome == ScsiOutcome::ShortTransfer) {
        if (const auto d = scsi::parseInquiry(std::span(inquiry).first(ir.transferred)))
            log(TLogLevel::Debug, "SCSI inquiry: %s %s %s", d->vendor, d->product, d->revision);
    } else {
        log(TLogLevel::Error, "SCSI inquiry failed! (%s)", ir.describe());
    }
    std::vector<uint8_t> answer(12);
    const ScsiResult r = runScsiCommand(device, scsi::readTocCdb(1, 0, 12), answer);
    uint64_t lba = 0;
    bool found = false;
    // The kernel's CDROMMULTISESSION is the fallback for a failed command. An answer that arrives
    // but cannot be parsed does not lead there: found stays false and the offset is left alone.
    if (r.good()) {
        if (const auto s = scsi::parseSessionInfo(answer)) {
            lba = s->lastSessionStartLba;
            found = true;
        }
    } else {
        log(TLogLevel::Warning, "SCSI TOC failed! (%s)", r.describe());
        cdrom_multisession ms{};
        ms.addr_format = CDROM_LBA;
        // The address counts only with xa_flag set; without it the kernel has found no
        // multi-session disc.
        if (::ioctl(fd, CDROMMULTISESSION, &ms) == 0 && ms.xa_flag) {
            lba = static_cast<uint32_t>(ms.addr.lba);
            found = true;
        }
    }
    if (!found) return;
    log(TLogLevel::Debug, "lastSessionStartLBA=%d", lba);
    uint64_t offset = 0;
    // Disc sectors are 2048 bytes, so a session at LBA 1000 starts at byte 2048000. A product that
    // overflows or lies at or past the listed size is dropped, leaving the file system offset
    // unchanged.
    if (checkedMul<uint64_t>(lba, 2048, offset) && offset < fInfo.sizeBytes) setFileSystemOffset(offset);
}

bool TLinuxDisk::openImpl(bool writable) {
    if (writable) {
        // Asked before the node is opened for writing, so that the caller gets a readable reason.
        // A device taken after this check is still caught by O_EXCL below, as EBUSY.
        const std::string why = whyNotWritable(fInfo.name, fSys);
        {
            // Stored even when empty, which clears the reason left by an earlier attempt.
            std::scoped_lock lock(fRefusalLock);
            fWriteRefusal = why;
        }
        if (!why.empty()) {
            log(TLogLevel::Error, "%s is not opened for writing: %s", fInfo.devicePath, why);
            return false;
        }
    }
    // It must go before the new open: an exclusive descriptor still held here would make the next
    // O_EXCL open fail with EBUSY.
    fFd.reset();  // a reopening replaces the descriptor held before
    const int access = writable ? (O_RDWR | O_EXCL) : O_RDONLY;
    int error = 0;
    UniqueFd fd = openNode(fInfo, access | O_DIRECT, error);
    // Recorded before the retry, so a descriptor from the buffered fallback leaves fDirect false.
    // EINVAL is how Linux reports that O_DIRECT is not supported; other errors are not retried.
    fDirect = static_cast<bool>(fd);
    if (!fd && error == EINVAL) fd = openNode(fInfo, access, error);
    log(TLogLevel::Debug, "open path=%s, access=%s, direct=%d", fInfo.devicePath,
        writable ? "O_RDWR|O_EXCL" : "O_RDONLY", fDirect ? 1 : 0);
    if (!fd) {
        const std::string text = error == EBUSY ? "the device is in use (mounted, or held by another device)"
                                                : std::string(std::strerror(error));
        if (writable) {
            std::scoped_lock lock(fRefusalLock);
            fWriteRefusal = text;
        }
        log(TLogLevel::Error, "Error opening %s: %s", fInfo.devicePath, text);
        return false;
    }
    fFd = std::move(fd);
    fFdWritable = writable;
    setWritableMode(writable);
    log(TLogLevel::Info, "openImpl on %s (writable=%d)", getName(), writable ? 1 : 0);
    return true;
}

void TLinuxDisk::closeImpl() {
    // Must precede the reset, because flushing needs both the descriptor and the writable flag.
    finishWriteOperationImpl();
    fFd.reset();
    fFdWritable = false;
}

void TLinuxDisk::finishWriteOperationImpl() {
    // With no descriptor, or a read-only one, there is nothing to flush, so closing after plain
    // reads costs no sync.
    if (!fFd || !fFdWritable) return;
    log(TLogLevel::Info, "finishWriteOperationImpl on %s", getName());
    // The sync comes before the buffers are dropped, so that later reads fetch what reached the
    // device. A failed sync counts as a disk error and skips the drop; a failed drop is just a
    // warning.
    if (::fsync(fFd.get()) != 0) {
        log(TLogLevel::Error, "%s: flushing failed: %s", fInfo.devicePath, std::string(std::strerror(errno)));
        incErrorCounter(1);
    } else if (::ioctl(fFd.get(), BLKFLSBUF, 0) != 0) {
        log(TLogLevel::Warning, "%s: dropping the buffers failed: %s", fInfo.devicePath,
            std::string(std::strerror(errno)));
    }
    // A whole disk may have a new partition table now; the kernel reads it again (refused while a
    // partition is in use, which the open would have refused already).
    if (isWholePhysicalDisk() && fInfo.kind != BlockDeviceKind::CdDvd &&
        ::ioctl(fFd.get(), BLKRRPART, 0) != 0)
        log(TLogLevel::Debug, "%s: partition table not re-read: %s", fInfo.devicePath,
            std::string(std::strerror(errno)));
}

bool TLinuxDisk::transfer(bool write, uint32_t count, uint8_t* buffer, uint64_t firstBlock) {
    const uint64_t blockCount = getBlockCount();
    // firstBlock is compared first so that the subtraction cannot wrap. On a disk of 100 blocks, 2
    // blocks at 98 pass, while 3 are refused because 3 > 100 - 98.
    if (!fFd || (write && !fFdWritable) || firstBlock > blockCount || count > blockCount - firstBlock)
        return false;
    const uint64_t blockBytes = physicalBlockBytes();
    // The count is widened before multiplying; in 32 bits, 2^23 blocks of 512 bytes would already
    // wrap to 0.
    const uint64_t length = uint64_t{count} * blockBytes;
    const uint64_t offset = firstBlock * blockBytes;
    // SCSI takes precedence over the way the descriptor was opened, and a failed command is not
    // repeated with pread or pwrite.
    if (UseIOCTLscsi) {
        FdScsiDevice device(fFd.get());
        ScsiResult failure;
        const bool ok = write ? scsiWriteBlocks(device, static_cast<uint32_t>(blockBytes), firstBlock, count,
                                                buffer, &failure)
                              : scsiReadBlocks(device, static_cast<uint32_t>(blockBytes), firstBlock, count,
                                               buffer, &failure);
        if (!ok)
            log(TLogLevel::Debug, "SCSI %s at block %d failed: %s", write ? "write" : "read", firstBlock,
                failure.describe());
        return ok;
    }
    // A descriptor opened with O_DIRECT needs aligned memory, which a caller's buffer need not
    // have, so it must not reach the plain pread and pwrite calls below.
    if (fDirect) return directTransferAll(write, fFd.get(), buffer, length, offset);
    return write ? transferAll(::pwrite, fFd.get(), static_cast<const uint8_t*>(buffer), length, offset)
                 : transferAll(::pread, fFd.get(), buffer, length, offset);
}

bool TLinuxDisk::readBlocksImpl(std::span<uint8_t> out, uint64_t firstBlock) {
    const uint64_t count = out.size() / physicalBlockBytes();
    // Without the limit the cast would cut the count: 2^32 blocks would become 0, and a read that
    // moved nothing would report success.
    if (count <= UINT32_MAX && transfer(false, static_cast<uint32_t>(count), out.data(), firstBlock))
        return true;
    incErrorCounter(1);
    return false;
}

bool TLinuxDisk::writeBlocksImpl(uint32_t count, const void* buffer, uint64_t firstBlock) {
    // transfer has one pointer type for both directions, hence the cast; its pwrite branch makes
    // the data const again.
    if (transfer(true, count, static_cast<uint8_t*>(const_cast<void*>(buffer)), firstBlock)) return true;
    log(TLogLevel::Error, "writeFile error (writing %d bytes at ofs=%d)",
        uint64_t{count} * physicalBlockBytes(), firstBlock * physicalBlockBytes());
    incErrorCounter(1);
    return false;
}

const TLinuxDisk* systemDeviceOfTablePartition(const TDisk& disk, const TDisk& table) {
    if (!dynamic_cast<const TPartition*>(&table)) return nullptr;
    // A TPartition's base is in blocks of the disk, while a TLinuxDisk volume keeps its base in
    // bytes, so both sides are brought to bytes here. Block 256 on a 4096-byte disk is byte
    // 1048576, which matches a kernel startSector of 2048 (2048 * 512).
    const uint64_t start = table.getParentBaseBlock() * static_cast<uint64_t>(disk.getBlockSize());
    for (uint32_t p = 0; p < disk.getPartitionCount(); ++p) {
        const auto* device = dynamic_cast<const TLinuxDisk*>(disk.getPartition(p));
        if (device && device->info().kind == BlockDeviceKind::Partition &&
            device->info().startSector * 512 == start)
            return device;
    }
    return nullptr;
}

void TLinuxDiskManager::scanForDisks() {
    TDiskManager::scanForDisks();
    log(TLogLevel::Info, "TLinuxDiskManager.scanForDisks");
    for (const BlockDeviceInfo& info : listBlockDevices(fSys)) {
        std::unique_ptr<TDisk> disk = makeObject<TLinuxDisk>(info, fSys);
        // A drive without a medium can report no size. Such a disk is freed by its unique_ptr and
        // never reaches the list.
        if (disk->getBlockCount() == 0) {
            log(TLogLevel::Error, "%s has zero size. Freeing disk.", info.devicePath);
            continue;
        }
        if (scanPartitionTables) disk->scanPartitionTable();
        log(TLogLevel::Info, "adding %s (%s) as a physical disk to global list", disk->getName(),
            disk->getID());
        // A disk that addDisk turns down is still owned here, so it is torn down while it is a
        // complete TLinuxDisk; the defaulted destructor does not do that.
        if (!addDisk(disk)) disk->teardown();
    }
    scanForPartitions();
}

void TLinuxDiskManager::scanForPartitions() {
    log(TLogLevel::Info, "scanForPartitions - entered -------------");
    const std::vector<BlockDeviceInfo> infos = listBlockDevices(fSys);
    for (int32_t i = 0; i < getDiskCount(); ++i) {
        // Disks of other kinds, such as test disks in memory, have no kernel partitions and are
        // passed over.
        auto* disk = dynamic_cast<TLinuxDisk*>(getDisk(i));
        if (!disk) continue;
        for (const BlockDeviceInfo& info : infos) {
            // The device is found again by name. If it is gone from this newer listing, its disk
            // simply gets no volumes.
            if (info.name != disk->info().name) continue;
            for (const BlockDeviceInfo& part : info.partitions) {
                std::unique_ptr<TDisk> volume = makeObject<TLinuxDisk>(part, fSys);
                if (volume->getBlockCount() == 0) {
                    log(TLogLevel::Error, "%s has zero size. Freeing disk.", part.devicePath);
                    continue;
                }
                log(TLogLevel::Info, "adding %s (%s) as logical partition to physDisk %s", volume->getName(),
                    volume->getID(), disk->getName());
                disk->addPartition(std::move(volume));
            }
        }
    }
    log(TLogLevel::Info, "scanForPartitions - done ---------");
}

}  // namespace salvor
