#pragma once
// The machine's block devices as sysfs lists them: whole disks from /sys/block with their partitions,
// the file systems mounted from each (from /proc/self/mountinfo) and the swap areas on them (from
// /proc/swaps). Empty loop devices, RAM disks and zram are left out; a loop device names its backing
// file. Device-mapper and md devices are disks of their own: the devices they lie on name them as
// holders.
//
// Everything is read below a root folder ("" for the machine), so tests run over a fake tree. sysfs
// contents are outside input: every value is bounded, a value that does not parse is taken as absent,
// and walks over holders carry a visited set and a depth cap. Plain functions, any thread.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace salvor {

enum class BlockDeviceKind { Disk, Partition, CdDvd, Loop, DeviceMapper, Md };
const char* BlockDeviceKindName(BlockDeviceKind kind) noexcept;

struct BlockDeviceInfo {
    std::string name;        // "sda", "sda1", "nvme0n1p2"
    std::string devicePath;  // "/dev/" + name
    dev_t dev = 0;
    BlockDeviceKind kind = BlockDeviceKind::Disk;
    std::string parent;        // a partition's disk
    uint64_t startSector = 0;  // a partition's start on its disk, in 512-byte units (sysfs "start")
    uint64_t sizeBytes = 0;    // sysfs "size" (always 512-byte units) times 512
    uint32_t logicalBlockSize = 512;
    uint32_t physicalBlockSize = 512;
    bool removable = false;
    bool readOnly = false;
    std::string bus;    // "usb", "nvme", "ata", "virtio", "scsi"; empty when it cannot be told
    std::string model;  // vendor and model for a disk, the map's name for device mapper, the level for md
    std::string backingFile;           // a loop device's
    std::vector<std::string> holders;  // devices built on this one (device mapper, md)
    std::vector<std::string> mountPoints;
    bool swap = false;            // a swap area lies on it
    bool rootFileSystem = false;  // "/" is mounted from it
    std::vector<BlockDeviceInfo> partitions;
};

// Where the tables are read: root + "/sys/block", "/sys/class/block", "/proc/self/mountinfo", "/proc/swaps".
struct SysRoot {
    std::string root;
    std::string sysBlock() const { return root + "/sys/block"; }
    std::string sysClassBlock() const { return root + "/sys/class/block"; }
    std::string mountInfo() const { return root + "/proc/self/mountinfo"; }
    std::string swaps() const { return root + "/proc/swaps"; }
};

// The whole disks, sorted by name, each with its partitions sorted by start. A device of size 0 (a card
// reader without a card, a CD drive without a disc) is left out.
std::vector<BlockDeviceInfo> listBlockDevices(const SysRoot& sys = {});

// Why the device (its name as in /sys/class/block) must not be opened for writing: it is mounted, holds
// a mounted partition or a device built on it that is mounted, or holds the running system (the root
// file system, swap). Empty when nothing stands in the way. A device sysfs does not know is refused.
std::string whyNotWritable(const std::string& name, const SysRoot& sys = {});

}  // namespace salvor
