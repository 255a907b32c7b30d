// The block-device listing over a fake sysfs and proc tree built in a temporary folder: the shapes a
// machine shows (SATA disk with partitions, NVMe namespace, USB stick, CD drive, loop devices with and
// without a backing file, device mapper and md devices, RAM disks) and the refusals of writable opens.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "platform/block_devices.h"
#include "platform/fake_sys.h"
#include "platform/temp_folder.h"

using namespace salvor;
using salvor::test::FakeSys;
using salvor::test::TempFolder;
using salvor::test::writeFile;

namespace {

// A machine with one of everything.
void buildMachine(FakeSys& s) {
    s.disk("sda", "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", "8:0", 1953525168,
           {{"device/vendor", "ATA     "},
            {"device/model", "WDC WD10EZEX-08W"},
            {"removable", "0"},
            {"queue/logical_block_size", "512"},
            {"queue/physical_block_size", "4096"}});
    s.partition("sda", "sda2", "8:2", 1050624, 1952474511);
    s.partition("sda", "sda1", "8:1", 2048, 1048576);
    // Sizes count 512-byte sectors whatever the logical block size: with 4096-byte blocks the
    // listing is still expected to give 1000215216 * 512 bytes. No physical block size is set
    // here, and 4096, the logical one, is expected in its place.
    s.disk("nvme0n1", "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", "259:0", 1000215216,
           {{"device/model", "Samsung SSD 970 EVO Plus 500GB"}, {"queue/logical_block_size", "4096"}});
    s.partition("nvme0n1", "nvme0n1p1", "259:1", 256, 125026646);
    s.disk("sdb", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", "8:16", 30031872,
           {{"device/vendor", "SanDisk "}, {"device/model", "Ultra Fit       "}, {"removable", "1"}});
    s.partition("sdb", "sdb1", "8:17", 32, 30031840);
    s.disk("sdc", "pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0", "8:32", 0,
           {{"device/model", "Card Reader"}, {"removable", "1"}});
    s.disk("sr0", "pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0", "11:0", 1401088,
           {{"device/model", "DVD-RW DRW-24D5MT"},
            {"device/type", "5"},
            {"removable", "1"},
            {"queue/logical_block_size", "2048"}});
    s.disk("loop0", "virtual", "7:0", 131072, {{"loop/backing_file", "/home/me/disk image.img"}});
    s.disk("loop1", "virtual", "7:1", 0);
    // This one has a size, unlike loop1, so its empty backing file has to be what keeps it off the
    // list.
    s.disk("loop2", "virtual", "7:2", 2048, {{"loop/backing_file", ""}});
    // The RAM disk and zram get non-zero sizes, so a check for empty devices would not leave them
    // out; they must go by what they are.
    s.disk("ram0", "virtual", "1:0", 8192);
    s.disk("zram0", "virtual", "252:0", 8388608);
    s.disk("dm-0", "virtual", "254:0", 1952470000, {{"dm/name", "vg-root"}});
    s.disk("md127", "virtual", "9:127", 2097152, {{"md/level", "raid1"}});
    // Needs sda2 to exist already: holds() would otherwise create a plain folder at
    // /sys/class/block/sda2, where partition() has to put its link. This holder is what ties sda
    // to the root file system, as the root line below carries the number of dm-0 and not that of
    // sda2.
    s.holds("sda2", "dm-0");
    // The lines reach their devices in different ways. Root carries dm-0's number 254:0 and its
    // mapper name; the USB stick's number 0:50 belongs to no disk here, so it has to be matched by
    // /dev/sdb1. The \040 in its mount point is the octal escape for a space. The sysfs line and
    // the garbage line must not disturb the others.
    s.mountinfo("1 0 254:0 / / rw,relatime shared:1 - ext4 /dev/mapper/vg-root rw\n"
                "2 1 8:1 / /boot/efi rw,relatime shared:2 - vfat /dev/sda1 rw\n"
                "3 1 0:50 / /media/me/USB\\040STICK rw,nosuid - fuseblk /dev/sdb1 rw,user_id=0\n"
                "4 1 0:21 / /sys rw - sysfs sysfs rw\n"
                "garbage line\n");
    s.swaps("/dev/nvme0n1p1                          partition\t8388604\t0\t-2\n");
}

}  // namespace

TEST(BlockDevices, ListsEachKindOfDevice) {
    FakeSys s;
    buildMachine(s);
    const std::vector<BlockDeviceInfo> disks = listBlockDevices(s.root());
    // Comparing whole vectors checks the order too: the names are expected sorted, though
    // buildMachine adds sda first and dm-0 near the end.
    std::vector<std::string> names;
    for (const auto& d : disks) names.push_back(d.name);
    // Empty card reader and loop devices without a file, RAM disks and zram are not listed.
    EXPECT_EQ(names, (std::vector<std::string>{"dm-0", "loop0", "md127", "nvme0n1", "sda", "sdb", "sr0"}));

    struct Case {
        const char* name;
        BlockDeviceKind kind;
        const char* bus;
        const char* model;
        uint64_t sizeBytes;
        uint32_t logical, physical;
        bool removable;
        size_t partitions;
    };
    const Case cases[] = {
        {"sda", BlockDeviceKind::Disk, "ata", "ATA WDC WD10EZEX-08W", 1953525168ull * 512, 512, 4096, false,
         2},
        {"nvme0n1", BlockDeviceKind::Disk, "nvme", "Samsung SSD 970 EVO Plus 500GB", 1000215216ull * 512,
         4096, 4096, false, 1},
        {"sdb", BlockDeviceKind::Disk, "usb", "SanDisk Ultra Fit", 30031872ull * 512, 512, 512, true, 1},
        {"sr0", BlockDeviceKind::CdDvd, "ata", "DVD-RW DRW-24D5MT", 1401088ull * 512, 2048, 2048, true, 0},
        {"loop0", BlockDeviceKind::Loop, "", "", 131072ull * 512, 512, 512, false, 0},
        {"dm-0", BlockDeviceKind::DeviceMapper, "", "vg-root", 1952470000ull * 512, 512, 512, false, 0},
        {"md127", BlockDeviceKind::Md, "", "raid1", 2097152ull * 512, 512, 512, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto it =
            std::find_if(disks.begin(), disks.end(), [&](const auto& d) { return d.name == c.name; });
        // Stops the test here if the device is missing, since the lines below go through the
        // iterator. The lookups after the loop rely on this as well: they dereference the result
        // of find_if without a check.
        ASSERT_NE(it, disks.end());
        EXPECT_EQ(it->kind, c.kind);
        EXPECT_EQ(it->devicePath, std::string("/dev/") + c.name);
        EXPECT_EQ(it->bus, c.bus);
        EXPECT_EQ(it->model, c.model);
        EXPECT_EQ(it->sizeBytes, c.sizeBytes);
        EXPECT_EQ(it->logicalBlockSize, c.logical);
        EXPECT_EQ(it->physicalBlockSize, c.physical);
        EXPECT_EQ(it->removable, c.removable);
        EXPECT_EQ(it->partitions.size(), c.partitions);
    }

    const BlockDeviceInfo& sda =
        *std::find_if(disks.begin(), disks.end(), [](auto& d) { return d.name == "sda"; });
    ASSERT_EQ(sda.partitions.size(), 2u);
    EXPECT_EQ(sda.partitions[0].name, "sda1");  // by start, not by name
    EXPECT_EQ(sda.partitions[0].startSector, 2048u);
    EXPECT_EQ(sda.partitions[0].sizeBytes, 1048576ull * 512);
    EXPECT_EQ(sda.partitions[0].mountPoints, std::vector<std::string>{"/boot/efi"});
    EXPECT_EQ(sda.partitions[1].holders, std::vector<std::string>{"dm-0"});
    EXPECT_EQ(sda.partitions[1].parent, "sda");

    const auto find = [&](const char* n) {
        return *std::find_if(disks.begin(), disks.end(), [&](auto& d) { return d.name == n; });
    };
    EXPECT_TRUE(find("dm-0").rootFileSystem);  // found by its /dev/mapper name and its number
    EXPECT_EQ(find("loop0").backingFile, "/home/me/disk image.img");
    EXPECT_EQ(find("sdb").partitions[0].mountPoints, std::vector<std::string>{"/media/me/USB STICK"});
    EXPECT_TRUE(find("nvme0n1").partitions[0].swap);
}

TEST(BlockDevices, WritableOpenIsRefusedForDevicesInUse) {
    FakeSys s;
    buildMachine(s);
    struct Case {
        const char* name;
        const char* why;  // a part of the refusal; empty when the open may go ahead
    };
    // A whole disk is refused for what its partitions are used for: sda through sda2 to dm-0,
    // nvme0n1 through its swap partition, sdb through sdb1. sda also has /boot/efi on sda1, yet
    // the root file system is the reason expected. "../sda" would lead out of the folder if joined
    // to a path, and gets the same answer as an unknown name.
    const Case cases[] = {
        {"sda", "holds the running system (dm-0 is mounted at /)"},  // through its partition's holder
        {"sda2", "holds the running system (dm-0"},
        {"dm-0", "holds the running system"},
        {"sda1", "sda1 is mounted at /boot/efi"},
        {"nvme0n1", "in use as swap"},
        {"sdb", "sdb holds sdb1, which is mounted at /media/me/USB STICK"},
        {"sdb1", "sdb1 is mounted at"},
        {"sr0", ""},
        {"loop0", ""},
        {"md127", ""},
        {"nosuch", "not a block device"},
        {"../sda", "not a block device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string why = whyNotWritable(c.name, s.root());
        // An empty text is found in any string, so the free devices need an exact comparison
        // instead of a search.
        if (*c.why == 0)
            EXPECT_EQ(why, "");
        else
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

TEST(BlockDevices, StrangeValuesAreTakenAsAbsent) {
    FakeSys s;
    // 513 is no power of two and -1 is no unsigned number; both block sizes are expected to come
    // back as 512.
    s.disk("sda", "pci0000:00/ata1", "8:0", 2048,
           {{"queue/logical_block_size", "513"}, {"queue/physical_block_size", "-1"}});
    s.partition("sda", "sda1", "8:1", 0, 0);  // empty partition: not listed
    s.disk("sdb", "pci0000:00/ata2", "8:16", 0);
    s.disk("sdc", "pci0000:00/ata3", "8:32", 0);
    std::filesystem::remove(std::filesystem::canonical(std::string(s.root().root) + "/sys/block/sdc") /
                            "size");
    s.disk("sdd", "pci0000:00/ata4", "8:48", 0);
    // Written over the size from disk(), whose uint64_t parameter could not hold this number: the
    // largest 64-bit value is 18446744073709551615.
    writeFile(std::filesystem::canonical(s.root().root + "/sys/block/sdd").string() + "/size",
              "99999999999999999999999\n");  // does not fit 64 bits
    s.holds("sda", "sda");                   // a holder loop ends at the visited set
    const auto disks = listBlockDevices(s.root());
    // sdb has size 0, sdc has no size file and sdd's does not fit, which leaves sda.
    ASSERT_EQ(disks.size(), 1u);
    EXPECT_EQ(disks[0].logicalBlockSize, 512u);
    EXPECT_EQ(disks[0].physicalBlockSize, 512u);
    EXPECT_TRUE(disks[0].partitions.empty());
    // Has to return although sda is its own holder. Nothing is mounted or used as swap in this
    // tree, so the answer is empty.
    EXPECT_EQ(whyNotWritable("sda", s.root()), "");
}
