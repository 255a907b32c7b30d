// The machine's disks through a real loop device over a copy of a partitioned fixture image (made by
// sfdisk): the listing, reads through the device, and the guard on writable opens. Skipped where loop
// devices cannot be made (not root, no loop driver).

#include "disk/linux_disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "disk/loop_device.h"
#include "disk/partition_fixtures.h"
#include "platform/block_devices.h"
#include "platform/temp_folder.h"

using namespace salvor;
using salvor::test::LoopDevice;
using salvor::test::TempFolder;

namespace {

// The partitions sfdisk wrote into mbr.img: start and size in sectors (the extended partition's kernel
// entry is 2 sectors long).
struct TablePartition {
    const char* suffix;
    uint64_t start, sectors;
};
constexpr TablePartition kMbrPartitions[] = {{"p1", 2048, 8192},  {"p2", 10240, 8192}, {"p3", 18432, 2},
                                             {"p5", 20480, 4096}, {"p6", 26624, 4096}, {"p7", 32768, 4096}};

std::string copyOf(const std::string& image, const TempFolder& temp) {
    const std::string copy = temp / "disk.img";
    if (salvor::test::runProgram({"cp", "--sparse=always", image, copy}) != 0) return {};
    return copy;
}

std::string fileBytes(const std::string& path, uint64_t offset, size_t length) {
    std::string bytes(length, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd >= 0 ? ::pread(fd, bytes.data(), length, static_cast<off_t>(offset)) : -1;
    if (fd >= 0) ::close(fd);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
}

const BlockDeviceInfo* findDevice(const std::vector<BlockDeviceInfo>& disks, const std::string& name) {
    for (const BlockDeviceInfo& d : disks)
        if (d.name == name) return &d;
    return nullptr;
}

}  // namespace

TEST(LinuxDisk, LoopDeviceIsListedAndReadsTheImage) {
    SALVOR_PARTITION_IMAGE(image, "mbr.img");
    TempFolder temp;
    const std::string copy = copyOf(image, temp);
    ASSERT_FALSE(copy.empty());
    LoopDevice loop(copy, true);
    if (loop.path().empty()) GTEST_SKIP() << loop.whyNot();

    const std::vector<BlockDeviceInfo> disks = listBlockDevices();
    const BlockDeviceInfo* info = findDevice(disks, loop.name());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->kind, BlockDeviceKind::Loop);
    EXPECT_EQ(info->backingFile, copy);
    EXPECT_EQ(info->sizeBytes, 64u << 20);
    ASSERT_EQ(info->partitions.size(), std::size(kMbrPartitions));
    for (size_t i = 0; i < std::size(kMbrPartitions); ++i) {
        SCOPED_TRACE(kMbrPartitions[i].suffix);
        EXPECT_EQ(info->partitions[i].name, loop.name() + kMbrPartitions[i].suffix);
        EXPECT_EQ(info->partitions[i].startSector, kMbrPartitions[i].start);
        EXPECT_EQ(info->partitions[i].sizeBytes, kMbrPartitions[i].sectors * 512);
    }

    TLinuxDiskManager manager;
    manager.scanPartitionTables = false;
    manager.scanForDisks();
    TDisk* disk = nullptr;
    for (int32_t i = 0; i < manager.getDiskCount(); ++i)
        if (manager.getDisk(i)->getDevicePath() == loop.path()) disk = manager.getDisk(i);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->getBlockSize(), 512u);
    EXPECT_EQ(disk->getBlockCount(), (64u << 20) / 512);
    EXPECT_EQ(disk->getDiskType(), TDiskType::Fixed);
    EXPECT_TRUE(disk->isWholePhysicalDisk());
    ASSERT_EQ(disk->getPartitionCount(), std::size(kMbrPartitions));
    TDisk* p1 = disk->getPartition(0);
    EXPECT_EQ(p1->getDevicePath(), loop.path() + "p1");
    EXPECT_EQ(p1->getParentBaseBlock(), 2048u * 512);
    EXPECT_FALSE(p1->isWholePhysicalDisk());

    // Reads through the device give the image's bytes: the table sector, a stretch across the first
    // partition's start into a buffer that is not page-aligned, and the partition's own block 0.
    ASSERT_TRUE(disk->open(false));
    std::vector<uint8_t> buffer(4096 * 3 + 512);
    std::span<uint8_t> unaligned(buffer.data() + 512, 4096 * 3);
    ASSERT_TRUE(disk->readBlocks(unaligned, 2040));
    EXPECT_EQ(std::string(unaligned.begin(), unaligned.end()), fileBytes(copy, 2040 * 512, unaligned.size()));
    std::vector<uint8_t> sector(512);
    ASSERT_TRUE(disk->readBlocks(sector, 0));
    EXPECT_EQ(std::string(sector.begin(), sector.end()), fileBytes(copy, 0, 512));
    ASSERT_TRUE(p1->open(false));
    ASSERT_TRUE(p1->readBlocks(sector, 0));
    EXPECT_EQ(std::string(sector.begin(), sector.end()), fileBytes(copy, 2048 * 512, 512));
    p1->close();
    disk->close();
    manager.clearDisks();
}

TEST(LinuxDisk, WritableOpenOfAMountedPartitionIsRefused) {
    SALVOR_PARTITION_IMAGE(image, "mbr.img");
    // A file system the kernel mounts and one a FUSE driver mounts (found by the source it names).
    struct Case {
        const char* what;
        std::vector<std::string> mkfs;
        std::vector<std::string> mount;
    };
    const Case cases[] = {
        {"ext2", {"mke2fs", "-q", "-F", "-t", "ext2"}, {"mount", "-o", "ro"}},
        {"ntfs-3g", {"mkntfs", "-q", "-Q", "-F"}, {"ntfs-3g", "-o", "ro"}},
    };
    int mounted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string mkfs = salvor::test::findProgram(c.mkfs[0]);
        const std::string mountTool = salvor::test::findProgram(c.mount[0]);
        if (mkfs.empty() || mountTool.empty()) continue;
        TempFolder temp;
        const std::string copy = copyOf(image, temp);
        ASSERT_FALSE(copy.empty());
        LoopDevice loop(copy, true);
        if (loop.path().empty()) GTEST_SKIP() << loop.whyNot();
        const std::string part = loop.path() + "p1";
        std::vector<std::string> mkfsArgs = c.mkfs;
        mkfsArgs[0] = mkfs;
        mkfsArgs.push_back(part);
        ASSERT_EQ(salvor::test::runProgram(mkfsArgs), 0);  // writes the copy, through the loop device
        const std::string folder = temp / "mnt";
        std::filesystem::create_directory(folder);
        std::vector<std::string> mountArgs = c.mount;
        mountArgs[0] = mountTool;
        mountArgs.push_back(part);
        mountArgs.push_back(folder);
        if (!loop.mount(mountArgs, folder)) continue;
        ++mounted;

        const std::vector<BlockDeviceInfo> disks = listBlockDevices();
        const BlockDeviceInfo* info = findDevice(disks, loop.name());
        ASSERT_NE(info, nullptr);
        ASSERT_FALSE(info->partitions.empty());
        EXPECT_EQ(info->partitions[0].mountPoints, std::vector<std::string>{folder});

        auto wholeDisk = makeObject<TLinuxDisk>(*info);
        auto volumeDisk = makeObject<TLinuxDisk>(info->partitions[0]);
        TLinuxDisk& whole = *wholeDisk;
        TLinuxDisk& volume = *volumeDisk;
        EXPECT_EQ(volume.getMountPoint(), folder);
        EXPECT_FALSE(volume.open(true));
        EXPECT_NE(volume.writeRefusal().find("is mounted at " + folder), std::string::npos)
            << volume.writeRefusal();
        EXPECT_FALSE(whole.open(true));
        EXPECT_NE(whole.writeRefusal().find("which is mounted at"), std::string::npos)
            << whole.writeRefusal();
        // Reading needs no unmount.
        ASSERT_TRUE(volume.open(false));
        std::vector<uint8_t> boot(4096);
        EXPECT_TRUE(volume.readBlocks(boot, 0));
        EXPECT_EQ(std::string(boot.begin(), boot.end()), fileBytes(copy, 2048 * 512, boot.size()));
        volume.close();

        ASSERT_TRUE(loop.unmount());
        ASSERT_TRUE(volume.open(true)) << volume.writeRefusal();
        // The open is exclusive: nobody else gets the device for writing, or mounts it, meanwhile.
        const int other = ::open(part.c_str(), O_RDWR | O_EXCL | O_CLOEXEC);
        EXPECT_EQ(other, -1);
        EXPECT_EQ(errno, EBUSY);
        if (other >= 0) ::close(other);
        // A written block lands at the partition's place in the image.
        std::vector<uint8_t> block(512, 0xA7);
        ASSERT_TRUE(volume.writeBlocks(1, block.data(), 3));
        volume.finishWriteOperation();
        volume.close();
        EXPECT_EQ(fileBytes(copy, (2048 + 3) * 512, 512), std::string(512, '\xA7'));
        volume.teardown();
        whole.teardown();
    }
    if (mounted == 0) GTEST_SKIP() << "no file system could be mounted here";
}
