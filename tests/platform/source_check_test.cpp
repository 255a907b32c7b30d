// The check that a save target lies on nothing that writes the source: mountinfo lines, the fallback
// without /sys and /proc, and loop devices found through their driver.

#include "platform/source_check.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "fs/ntfs/ntfs_fixtures.h"
#include "platform/temp_folder.h"
#include "support/captured_log.h"
#include "support/scratch_mounts.h"

namespace salvor {
namespace {

using test::TempFolder;

TEST(MountInfo, DecodesLinesAndRefusesBrokenOnes) {
    struct Case {
        const char* line;
        bool parses;
        unsigned major, minor;
        const char* mountPoint;
        const char* fsType;
        const char* source;
    };
    const Case cases[] = {
        {"36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue", true, 98, 0,
         "/mnt2", "ext3", "/dev/root"},
        {"45 27 0:40 / /tmp/a\\040b\\011c rw,relatime - fuse /tmp/x\\134y\\040z.img rw,user_id=0", true, 0,
         40, "/tmp/a b\tc", "fuse", "/tmp/x\\y z.img"},
        {"46 27 7:0 / /m rw shared:1 master:2 propagate_from:3 - fuseblk /dev/loop0 rw", true, 7, 0, "/m",
         "fuseblk", "/dev/loop0"},
        {"47 27 259:65536 / /m rw - ext4 /dev/nvme0n1p1 rw", true, 259, 65536, "/m", "ext4",
         "/dev/nvme0n1p1"},
        {"48 27 0:41 / /odd\\400\\12x\\ rw - tmpfs tmpfs rw", true, 0, 41, "/odd\\400\\12x\\", "tmpfs",
         "tmpfs"},
        {"", false},
        {"36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 ext3 /dev/root rw", false},  // no separator
        {"36 35 98:0 /mnt1 /mnt2 rw - ext3", false},                              // no source
        {"36 35 98x0 /mnt1 /mnt2 rw - ext3 /dev/root rw", false},
        {"36 35 98: /mnt1 /mnt2 rw - ext3 /dev/root rw", false},
        {"36 35 99999999999:1 / /m rw - ext3 /dev/root rw", false},
        {"36 35 8:1 / - ext3 /dev/root rw", false},  // a separator where the options belong
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<MountEntry> entry = parseMountInfoLine(c.line);
        ASSERT_EQ(entry.has_value(), c.parses);
        if (!entry) continue;
        EXPECT_EQ(major(entry->dev), c.major);
        EXPECT_EQ(minor(entry->dev), c.minor);
        EXPECT_EQ(entry->mountPoint, c.mountPoint);
        EXPECT_EQ(entry->fsType, c.fsType);
        EXPECT_EQ(entry->source, c.source);
    }
}

// Without /sys and /proc the check still knows the source file under every name; it warns that it
// cannot follow devices and mounts, and refuses nothing else.
TEST(SourceCheck, WithoutSystemTablesTheFileStillCounts) {
    TempFolder dir;
    const std::string image = dir / "disk.img";
    test::writeFile(image, std::string(4096, 'x'));
    ASSERT_EQ(::link(image.c_str(), (dir / "hard.img").c_str()), 0);
    ASSERT_EQ(::symlink(dir.path().c_str(), (dir / "folder-link").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);
    SystemTables none;
    none.sysBlock = none.sysDevBlock = dir / "no-sys";
    none.mountInfo = dir / "no-proc/mountinfo";
    none.devFolder = dir / "no-dev";

    struct Case {
        std::string target;
        bool refused;
    };
    const Case cases[] = {
        {image, true},
        {dir / "hard.img", true},
        {dir / "folder-link/disk.img/out", true},
        {dir / "src/../disk.img", true},  // "src" is made, and ".." leads back to the image
        {dir / "hard.img/../out", true},  // the way there leads through the image
        {dir / "dangling/out", true},
        {dir / "out", false},
        {dir / "folder-link/new/deeper", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        test::CapturedLog log(TLogLevel::Info);
        EXPECT_EQ(!whyTargetWritesSource(c.target, image, none).empty(), c.refused);
        EXPECT_TRUE(log.has(TLogLevel::Warning, "no-sys")) << log.all();
        EXPECT_TRUE(log.has(TLogLevel::Warning, "mounts of the source are not followed")) << log.all();
    }
    // A relative target is taken from the current folder.
    const std::string before = std::filesystem::current_path();
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    EXPECT_FALSE(whyTargetWritesSource("disk.img", image, none).empty());
    EXPECT_TRUE(whyTargetWritesSource("out", image, none).empty());
    ASSERT_EQ(::chdir(before.c_str()), 0);
    // A source that is gone, or neither a file nor a device, has nothing a target could write.
    EXPECT_TRUE(whyTargetWritesSource(image, dir / "missing.img", none).empty());
    EXPECT_TRUE(whyTargetWritesSource(dir / "out", dir.path(), none).empty());
}

// Whatever is stacked over a source device is followed, however deep: its partitions, the devices held
// over it (device mapper, RAID), loop devices over those, and their mounts. The system's tables here
// are a made-up sysfs and mountinfo; the devices are device nodes made for the test.
TEST(SourceCheck, FollowsPartitionsHoldersAndLoopsOverASourceDevice) {
    TempFolder dir;
    auto node = [&](const std::string& name, unsigned maj, unsigned min) {
        const std::string path = dir / ("nodes/" + name);
        std::filesystem::create_directories(dir / "nodes");
        return ::mknod(path.c_str(), S_IFBLK | 0600, makedev(maj, min)) == 0 ? path : std::string();
    };
    const std::string source = node("loop0", 7, 0);
    if (source.empty()) GTEST_SKIP() << "no device nodes can be made here (not root?)";
    auto put = [&](const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        test::writeFile(path, text);
    };
    SystemTables tables;
    tables.sysDevBlock = dir / "sys/dev/block";
    tables.sysBlock = dir / "sys/block";
    tables.devFolder = dir / "dev";
    tables.mountInfo = dir / "mountinfo";
    std::filesystem::create_directories(tables.devFolder);
    put(tables.sysDevBlock + "/7:0/loop0p1/partition", "1\n");
    put(tables.sysDevBlock + "/7:0/loop0p1/dev", "259:0\n");
    put(tables.sysDevBlock + "/7:0/holders/dm-0/dev", "253:0\n");
    put(tables.sysDevBlock + "/253:0/holders/md0/dev", "9:0\n");
    put(tables.sysDevBlock + "/9:0/holders/dm-0/dev", "253:0\n");  // a loop in the tables ends too
    put(tables.sysBlock + "/loop5/dev", "7:5\n");
    put(tables.sysBlock + "/loop5/loop/backing_file", node("md0", 9, 0) + "\n");
    put(tables.mountInfo, "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                          "21 20 7:5 / /fake/top\\040dir rw shared:5 - ext4 /dev/loop5 rw\n");

    struct Case {
        std::string target;
        bool refused;
    };
    const Case cases[] = {
        {node("loop0p1", 259, 0), true},
        {node("dm-0", 253, 0), true},
        {dir / "nodes/md0", true},
        {node("loop5", 7, 5), true},
        {source, true},
        {node("sda", 8, 0), false},
        {node("dm-1", 253, 1), false},
        {dir / "out", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        ASSERT_FALSE(c.target.empty());
        test::CapturedLog log(TLogLevel::Info);
        EXPECT_EQ(!whyTargetWritesSource(c.target, source, tables).empty(), c.refused);
        EXPECT_TRUE(log.has(TLogLevel::Info, "devices that write it: 7:0, 7:5, 9:0, 253:0, 259:0"))
            << log.all();
        EXPECT_TRUE(
            log.has(TLogLevel::Info, "the source is mounted at /fake/top dir (ext4 of /dev/loop5, 7:5)"))
            << log.all();
    }
}

// A loop device over the image is found by its driver's answer when sysfs cannot be read, and by
// sysfs otherwise; the FUSE mount of that loop device is then refused either way, as is the device.
TEST(SourceCheck, FollowsTheImageThroughALoopDeviceAndItsMount) {
    if (const std::string why = test::ScratchMounts::whyNotPossible(); !why.empty()) GTEST_SKIP() << why;
    if (const std::string why = test::ScratchMounts::whyNoFuse(); !why.empty()) GTEST_SKIP() << why;
    SALVOR_NTFS_IMAGE(fixture, "geom_c4096.img");
    TempFolder dir;
    const std::string image = dir / "disk.img";
    std::filesystem::copy_file(fixture, image);
    std::filesystem::create_directories(dir / "mnt");
    test::ScratchMounts mounts;
    const std::string loop = mounts.attachLoop(image);
    ASSERT_FALSE(loop.empty()) << mounts.lastError();
    ASSERT_TRUE(mounts.ntfs3g(loop, dir / "mnt")) << mounts.lastError();

    SystemTables noSysfs;
    noSysfs.sysBlock = noSysfs.sysDevBlock = dir / "no-sys";
    for (const SystemTables& tables : {SystemTables{}, noSysfs}) {
        SCOPED_TRACE(tables.sysBlock);
        test::CapturedLog log(TLogLevel::Info);
        const std::string why = whyTargetWritesSource(dir / "mnt/new/out", image, tables);
        EXPECT_NE(why.find(dir / "mnt"), std::string::npos) << why;
        EXPECT_TRUE(log.has(TLogLevel::Info, "the source is mounted at " + (dir / "mnt"))) << log.all();
        EXPECT_FALSE(whyTargetWritesSource(loop, image, tables).empty());
        EXPECT_TRUE(whyTargetWritesSource(dir / "out", image, tables).empty());
    }
    // An image inside the mount, mounted in turn: writing there writes the outer image.
    const std::string inner = dir / "mnt/inner.img";
    ASSERT_EQ(test::runProgram({"mke2fs", "-q", "-F", "-t", "ext2", inner, "4M"}), 0);
    std::filesystem::create_directories(dir / "inner");
    ASSERT_TRUE(mounts.loopMount(inner, dir / "inner")) << mounts.lastError();
    EXPECT_FALSE(whyTargetWritesSource(dir / "inner/out", image).empty());

    // The loop device as the source: its mount and its backing file are refused, a folder beside that
    // file is not (writing there does not write the file).
    EXPECT_FALSE(whyTargetWritesSource(dir / "mnt/out", loop).empty());
    EXPECT_FALSE(whyTargetWritesSource(image, loop).empty());
    EXPECT_TRUE(whyTargetWritesSource(dir / "out", loop).empty());
}

// A file or device that a mounted or held device lies on is in use, through however many loop devices
// and partitions; a loop device that is only attached is not. The tables are made up.
TEST(SourceCheck, ATargetUnderAMountedOrHeldDeviceIsInUse) {
    TempFolder dir;
    auto put = [&](const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        test::writeFile(path, text);
    };
    const std::string mounted = dir / "mounted.img";
    const std::string held = dir / "held.img";
    const std::string attached = dir / "attached.img";
    const std::string alone = dir / "alone.img";
    for (const std::string& file : {mounted, held, attached, alone})
        test::writeFile(file, std::string(4096, 'x'));
    SystemTables tables;
    tables.sysDevBlock = dir / "sys/dev/block";
    tables.sysBlock = dir / "sys/block";
    tables.devFolder = dir / "dev";
    tables.mountInfo = dir / "mountinfo";
    std::filesystem::create_directories(tables.devFolder);
    std::filesystem::create_directories(tables.sysDevBlock);
    // loop5 over mounted.img has a partition, and that partition is mounted; loop6 over held.img is held
    // by a device-mapper device; loop7 over attached.img is attached and nothing more.
    put(tables.sysBlock + "/loop5/dev", "7:5\n");
    put(tables.sysBlock + "/loop5/loop/backing_file", mounted + "\n");
    put(tables.sysDevBlock + "/7:5/loop5p1/partition", "1\n");
    put(tables.sysDevBlock + "/7:5/loop5p1/dev", "259:3\n");
    put(tables.sysBlock + "/loop6/dev", "7:6\n");
    put(tables.sysBlock + "/loop6/loop/backing_file", held + "\n");
    put(tables.sysDevBlock + "/7:6/holders/dm-2/dev", "253:2\n");
    put(tables.sysBlock + "/loop7/dev", "7:7\n");
    put(tables.sysBlock + "/loop7/loop/backing_file", attached + "\n");
    put(tables.mountInfo, "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                          "21 20 259:3 / /media/disk rw - ext4 /dev/loop5p1 rw\n");
    struct Case {
        std::string target;
        std::string why;  // a part of the reason; empty: not in use
    };
    const Case cases[] = {
        {mounted, "/dev/loop5p1 is mounted at /media/disk"},
        {held, "held by dm-2"},
        {attached, ""},
        {alone, ""},
        {dir / "missing.img", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string why = whyTargetInUse(c.target, tables);
        if (c.why.empty())
            EXPECT_EQ(why, "");
        else
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

}  // namespace
}  // namespace salvor
