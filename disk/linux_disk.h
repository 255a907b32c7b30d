#pragma once
// TLinuxDisk: a block device of this machine (a whole disk, a partition, a loop, device-mapper or md
// device, a CD/DVD drive) read as a disk. Its name, type, size and sector size come from sysfs and the
// device's ioctls when it is created; it reads with pread (O_DIRECT where the device allows it, through
// an aligned buffer), or with SCSI READ(10) through SG_IO when UseIOCTLscsi is set.
//
// Writing is guarded: a writable open of a device that is mounted, holds a mounted partition or holds
// the running system is refused with the reason (writeRefusal), and every writable open is exclusive
// (O_EXCL), so the kernel refuses it too while anything else holds the device. Reading never needs the
// device to be unmounted.
//
// TLinuxDiskManager lists the machine's disks with their partitions as volumes below them. Owned by the
// disk manager; reads from any thread (pread), open and close under the disk's lock.

#include <string>

#include "core/unique_fd.h"
#include "disk/disk.h"
#include "disk/disk_manager.h"
#include "platform/block_devices.h"

namespace salvor {

class TLinuxDisk : public TDisk {
public:
    SALVOR_CLASS_NAME(TLinuxDisk)

    // A disk of the listing (a partition's info for a volume). The device is opened briefly, read-only,
    // for its size and sector size; the disk is closed afterwards.
    TLinuxDisk(const BlockDeviceInfo& info, SysRoot sys = {});
    ~TLinuxDisk() override;

    const char* diskKindName() const noexcept override { return "TLinuxDisk"; }
    const BlockDeviceInfo& info() const { return fInfo; }
    // Why the last writable open was refused; empty when it was not.
    std::string writeRefusal() const;

    // Reads and writes go through SCSI READ(10)/WRITE(10) (CD/DVD drives).
    bool UseIOCTLscsi = false;

protected:
    bool openImpl(bool writable) override;
    void closeImpl() override;
    bool readBlocksImpl(std::span<uint8_t> out, uint64_t firstBlock) override;
    bool writeBlocksImpl(uint32_t count, const void* buffer, uint64_t firstBlock) override;
    void finishWriteOperationImpl() override;

private:
    void queryDevice();
    void readMultisession(int fd);
    bool transfer(bool write, uint32_t count, uint8_t* buffer, uint64_t firstBlock);
    uint64_t physicalBlockBytes() const;

    BlockDeviceInfo fInfo;
    SysRoot fSys;
    UniqueFd fFd;
    bool fDirect = false;  // fFd is open with O_DIRECT
    bool fFdWritable = false;
    mutable std::mutex fRefusalLock;
    std::string fWriteRefusal;
};

class TLinuxDiskManager : public TDiskManager {
public:
    SALVOR_CLASS_NAME(TLinuxDiskManager)

    explicit TLinuxDiskManager(SysRoot sys = {}) : fSys(std::move(sys)) {}

    // The test disks (when the test variable is set), then the machine's disks.
    void scanForDisks() override;
    // Lists the kernel's partitions of every listed machine disk as volumes below it.
    void scanForPartitions();

private:
    SysRoot fSys;
};

// The system's device (loop0p1, sda2) of a partition that the disk's own table lists: the kernel's
// partition of the disk that begins where the table's begins, the same bytes under a second name;
// nullptr when table is no partition of a table or the system has no device for it.
const TLinuxDisk* systemDeviceOfTablePartition(const TDisk& disk, const TDisk& table);

}  // namespace salvor
