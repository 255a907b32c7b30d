// The disks of the test-image mode: the sparse disk's window over its image, the file-system simulation
// disk, and the manager's scan that lists them only while SALVORTESTROOT names a folder, with the RAID
// sets it simulates over one image and those it assembles from member images (make_test_root_images.sh).

#include "disk/test_disks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "core/settings_sandbox.h"  // tests/core
#include "disk/disk_manager.h"
#include "disk/raid_disk.h"
#include "platform/temp_folder.h"
#include "support/captured_log.h"
#include "support/fixture_images.h"

using namespace salvor;
using salvor::test::TempFolder;

namespace {

// A sparse image of the given size whose named blocks start with their own number (8 bytes, little-endian).
void makeImage(const std::string& path, uint64_t bytes, const std::vector<uint64_t>& markedBlocks) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0);
    for (const uint64_t b : markedBlocks) ASSERT_EQ(::pwrite(fd, &b, 8, static_cast<off_t>(b * 512)), 8);
    ::close(fd);
}

uint64_t blockMark(const std::vector<uint8_t>& buffer, size_t block) {
    uint64_t v = 0;
    std::memcpy(&v, buffer.data() + block * 512, 8);
    return v;
}

bool allZero(const std::vector<uint8_t>& buffer, size_t firstBlock, size_t blocks) {
    return std::all_of(buffer.begin() + firstBlock * 512, buffer.begin() + (firstBlock + blocks) * 512,
                       [](uint8_t b) { return b == 0; });
}

}  // namespace

TEST(TestDisks, SparseDiskShowsItsImageInAWindowOfZeros) {
    TempFolder temp;
    const uint64_t kImageBlocks = (1ull << 30) / 512;
    makeImage(temp / "one.img", 1ull << 30, {0, 1, 2, 3, 4, 5, kImageBlocks - 6, kImageBlocks - 1});
    auto disk = makeObject<TSparseDisk>(temp / "one.img");
    EXPECT_EQ(disk->getID(), "SparseDisk_one.img");
    EXPECT_EQ(disk->getName(), "Sparse image (one.img)");
    EXPECT_EQ(disk->getBlockCount(), (1ull << 32) / 512);
    EXPECT_EQ(disk->imageStart(), 4194304u);
    EXPECT_EQ(disk->imageEnd(), 6291455u);

    struct Case {
        const char* what;
        uint64_t first;
        size_t blocks;
        size_t imageFrom;    // the first block of the buffer that shows the image
        size_t imageBlocks;  // how many do
        uint64_t firstMark;  // the image block shown first
    };
    const Case cases[] = {
        {"across the end of the image", 6291450, 10, 0, 6, kImageBlocks - 6},
        {"across the start of the image", 4194300, 10, 4, 6, 0},
        {"before the image", 100, 4, 0, 0, 0},
        {"after the image", 8388600, 8, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> buffer(c.blocks * 512, 0xEE);  // what the caller had there never shows
        ASSERT_TRUE(disk->readBlocks(buffer, c.first));
        EXPECT_TRUE(allZero(buffer, 0, c.imageFrom));
        EXPECT_TRUE(allZero(buffer, c.imageFrom + c.imageBlocks, c.blocks - c.imageFrom - c.imageBlocks));
        if (c.imageBlocks) {
            EXPECT_EQ(blockMark(buffer, c.imageFrom), c.firstMark);
            EXPECT_EQ(blockMark(buffer, c.imageFrom + c.imageBlocks - 1),
                      c.firstMark == 0 ? 5 : kImageBlocks - 1);
        }
    }
    std::vector<uint8_t> block(512, 1);
    EXPECT_FALSE(disk->writeBlocks(1, block.data(), 4194304));
    EXPECT_FALSE(disk->open(true));
    disk->teardown();

    // An image that does not fit before the end starts at block 0.
    makeImage(temp / "three.img", 3ull << 30, {0});
    auto big = makeObject<TSparseDisk>(temp / "three.img");
    EXPECT_EQ(big->imageStart(), 0u);
    big->teardown();
}

TEST(TestDisks, FileSystemSimulationReadsZeros) {
    auto sim = makeObject<TFileSystemSimDisk>();
    EXPECT_EQ(sim->getID(), "FSSIM");
    EXPECT_EQ(sim->getBlockCount(), 134217728u);
    std::vector<uint8_t> buffer(8 * 512, 0xEE);
    ASSERT_TRUE(sim->readBlocks(buffer, 134217728u - 8));
    EXPECT_TRUE(allZero(buffer, 0, 8));
    EXPECT_FALSE(sim->readBlocks(buffer, 134217728u - 7));
    EXPECT_FALSE(sim->writeBlocks(1, buffer.data(), 0));
    sim->teardown();
}

TEST(TestDisks, TestModeListsTheTestImagesOnlyWhenAsked) {
    TempFolder temp;
    std::filesystem::create_directories(temp / "images/sub");
    makeImage(temp / "images/a.img", 1 << 20, {0});
    makeImage(temp / "images/sub/b.dmg", 1 << 20, {0});
    makeImage(temp / "images/fat_ok.img", 1 << 20, {0});
    makeImage(temp / "images/notes.txt", 512, {});
    std::filesystem::create_symlink(temp / "images/a.img", temp / "images/link.img");

    auto ids = [](TDiskManager& m) {
        std::vector<std::string> list;
        for (int32_t i = 0; i < m.getDiskCount(); ++i) list.push_back(m.getDisk(i)->getID());
        return list;
    };
    TDiskManager manager;
    {
        test::ScopedEnv unset;
        unset.set("SALVORTESTROOT", "");
        manager.scanForDisks();
        EXPECT_TRUE(ids(manager).empty());
    }
    test::ScopedEnv root;
    root.set("SALVORTESTROOT", temp.path());
    manager.scanForDisks();
    EXPECT_EQ(ids(manager), (std::vector<std::string>{"ImageDisk_a.img", "ImageDisk_fat_ok.img",
                                                      "ImageDisk_b.dmg", "SparseDisk_fat_ok.img", "FSSIM"}));
    // A second scan lists the same disks again.
    manager.scanForDisks();
    EXPECT_EQ(ids(manager).size(), 5u);
}

namespace {

std::vector<uint8_t> readBlocks(TDisk& disk, uint64_t count) {
    std::vector<uint8_t> bytes(count * disk.getBlockSize());
    EXPECT_TRUE(disk.open(false));
    ReadStatus status;
    EXPECT_TRUE(disk.readBlocks(std::span<uint8_t>(bytes), 0, status)) << disk.getName();
    EXPECT_FALSE(status.skipped());
    disk.close();
    return bytes;
}

// The test root of make_test_root_images.sh; empty (and *whyNot) when one of its images is missing.
std::string testRoot(std::string* whyNot) {
    const std::string folder = salvor::test::fixtureFolder("testroot");
    for (const char* name :
         {"images/hfs_2partitions.dmg", "images/win_raid5_3.img", "images/sil_raid5_3.img"})
        if (salvor::test::fixtureImage("make_test_root_images.sh", folder, name, whyNot).empty()) return {};
    return folder;
}

}  // namespace

// The test root's images give four RAID sets: RAID 0 and RAID 5 simulated over the partitioned image, whose
// members the scan finds by the simulators' IDs, and the two RAID 5 sets of member images, each compared
// with its reference image row by row in the log. Every set reads as the image it was made from, and a
// second scan and a refresh list the same sets again.
TEST(TestDisks, TestModeAssemblesTheRaidSetsOfTheTestRoot) {
    std::string whyNot;
    const std::string root = testRoot(&whyNot);
    if (root.empty()) GTEST_SKIP() << whyNot;
    test::ScopedEnv env;
    env.set("SALVORTESTROOT", root);
    salvor::test::CapturedLog log(TLogLevel::Info);
    TDiskManager manager;
    manager.scanForDisks();

    std::vector<std::string> ids;
    std::vector<TRAIDDisk*> sets;
    for (int32_t i = 0; i < manager.getDiskCount(); ++i) {
        TDisk* disk = manager.getDisk(i);
        auto* raid = dynamic_cast<TRAIDDisk*>(disk);
        ids.push_back(raid ? raid->productID() : disk->getID());
        if (raid) sets.push_back(raid);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"ImageDisk_hfs_2partitions.dmg", "ImageDisk_sil_raid5_1.img",
                                             "ImageDisk_sil_raid5_2.img", "ImageDisk_sil_raid5_3.img",
                                             "ImageDisk_sil_raid5_disk.img", "ImageDisk_win_raid5_1.img",
                                             "ImageDisk_win_raid5_2.img", "ImageDisk_win_raid5_3.img",
                                             "ImageDisk_win_raid5_disk.img", "RAIDSIM00_00", "RAIDSIM00_01",
                                             "winraid0", "RAIDSIM01_00", "RAIDSIM01_01", "RAIDSIM01_02",
                                             "winraid5", "FSSIM", "winraid5", "sil5"}));
    ASSERT_EQ(sets.size(), 4u);

    struct Expected {
        const char* source;
        const char* firstMember;
        TRAIDType type;
        TParityRotation rotation;
        uint32_t members;
        uint64_t firstSector;
        uint32_t partitions;
    };
    const Expected expected[] = {
        {"ImageDisk_hfs_2partitions.dmg", "RAIDSIM00_00", TRAIDType::RAID0, TParityRotation::none, 2, 63, 2},
        {"ImageDisk_hfs_2partitions.dmg", "RAIDSIM01_00", TRAIDType::RAID5, TParityRotation::backwarddyn, 3,
         63, 2},
        {"ImageDisk_win_raid5_disk.img", "ImageDisk_win_raid5_1.img", TRAIDType::RAID5,
         TParityRotation::backwarddyn, 3, 63, 1},
        {"ImageDisk_sil_raid5_disk.img", "ImageDisk_sil_raid5_1.img", TRAIDType::RAID5,
         TParityRotation::forward, 3, 0, 0},
    };
    for (size_t i = 0; i < sets.size(); ++i) {
        const Expected& e = expected[i];
        TRAIDDisk& raid = *sets[i];
        SCOPED_TRACE(raid.productID() + " over " + e.source);
        const TRAIDParameters& p = raid.parameters();
        EXPECT_EQ(p.type(), e.type);
        EXPECT_EQ(p.parityRotation(), e.rotation);
        EXPECT_EQ(p.diskCount(), e.members);
        EXPECT_EQ(p.stripeSectors(), 128);
        EXPECT_EQ(p.getFirstSector(e.members - 1), e.firstSector);
        ASSERT_TRUE(raid.allMembersPresent());
        EXPECT_EQ(raid.getMemberDisk(0, false)->getID(), e.firstMember);
        EXPECT_EQ(raid.getPartitionCount(), e.partitions);
        EXPECT_EQ(raid.isWholePhysicalDisk(), e.partitions > 0);
        // The set reads as its image, but for the end that does not fill a row of stripes.
        TDisk* image = manager.findDiskByID(e.source);
        ASSERT_NE(image, nullptr);
        const uint64_t rowBlocks = uint64_t(128) * p.dataColumns();
        EXPECT_GT(raid.getBlockCount() + rowBlocks, image->getBlockCount());
        ASSERT_LE(raid.getBlockCount(), image->getBlockCount());
        EXPECT_TRUE(readBlocks(raid, raid.getBlockCount()) == readBlocks(*image, raid.getBlockCount()));
    }

    // The sets of member images were compared with their reference images: parity last in row 0 and one
    // column back in row 1 (backwarddyn, data going on after it), first in row 0 and one column on (forward).
    for (const char* line :
         {"ImageDisk_win_raid5_1.img - winraid5 image found", "ImageDisk_sil_raid5_1.img - sil5 image found",
          "row 0000 (0000):  0     1     *     ", "row 0001 (0256):  3     *     2     ",
          "row 0000 (0000):  *     0     1     ", "row 0001 (0256):  2     *     3     "})
        EXPECT_EQ(log.count(TLogLevel::Info, line), 1) << line;
    EXPECT_EQ(log.count(TLogLevel::Info, "TRAIDDisk.determineRefDiskLayout - stripeSectors=128, cols=3"), 2);
    EXPECT_EQ(log.count("--not found--"), 0) << log.all();

    // Again: the simulators are numbered from 0 in every scan, and a refresh lists new sets over disks that
    // stay readable while the old ones are put aside.
    manager.scanForDisks();
    EXPECT_EQ(manager.getDiskCount(), static_cast<int32_t>(ids.size()));
    manager.refreshDisks([&manager] { manager.scanForDisks(); });
    std::vector<std::string> again;
    for (int32_t i = 0; i < manager.getDiskCount(); ++i) {
        TDisk* disk = manager.getDisk(i);
        auto* raid = dynamic_cast<TRAIDDisk*>(disk);
        again.push_back(raid ? raid->productID() : disk->getID());
        if (raid) {
            SCOPED_TRACE(raid->productID());
            ASSERT_TRUE(raid->allMembersPresent());
            const uint64_t n = std::min<uint64_t>(raid->getBlockCount(), 4096);
            TDisk* image =
                manager.findDiskByID(raid->productID() == "sil5" ? "ImageDisk_sil_raid5_disk.img"
                                     : raid->getMemberDisk(0, false)->getID().starts_with("RAIDSIM")
                                         ? "ImageDisk_hfs_2partitions.dmg"
                                         : "ImageDisk_win_raid5_disk.img");
            ASSERT_NE(image, nullptr);
            EXPECT_TRUE(readBlocks(*raid, n) == readBlocks(*image, n));
        }
    }
    EXPECT_EQ(again, ids);
    manager.releaseRetired([](const TDisk&) { return false; });
}

// The sets a refresh lists again over members that did not change are the sets listed before: the same
// objects under the same names with the same partitions, nothing put aside, and they read as their images.
// A set one of whose members changed is made anew under a new name; the old one goes aside with its
// members, and the other sets stay.
TEST(TestDisks, ARefreshKeepsTheSetsWhoseMembersDidNotChange) {
    std::string whyNot;
    const std::string root = testRoot(&whyNot);
    if (root.empty()) GTEST_SKIP() << whyNot;
    // A root of its own, where a member can change: links to the images, a copy of the one that changes.
    TempFolder temp;
    namespace fs = std::filesystem;
    fs::create_directories(temp / "images");
    for (const fs::directory_entry& e : fs::directory_iterator(root + "/images")) {
        if (!e.is_regular_file()) continue;
        const fs::path to = fs::path(temp / "images") / e.path().filename();
        std::error_code ec;
        if (e.path().filename() == "sil_raid5_3.img" || (fs::create_hard_link(e.path(), to, ec), ec))
            fs::copy_file(e.path(), to);
    }
    test::ScopedEnv env;
    env.set("SALVORTESTROOT", temp.path());
    TDiskManager manager;
    manager.scanForDisks();
    struct Listed {
        TRAIDDisk* set;
        std::string id;
        std::vector<const TDisk*> partitions;
    };
    auto listSets = [&manager] {
        std::map<std::string, Listed> sets;  // product ID and first member -> the set
        for (int32_t i = 0; i < manager.getDiskCount(); ++i)
            if (auto* raid = dynamic_cast<TRAIDDisk*>(manager.getDisk(i))) {
                Listed l{raid, raid->getID(), {}};
                for (uint32_t p = 0; p < raid->getPartitionCount(); ++p)
                    l.partitions.push_back(raid->getPartition(p));
                sets[raid->productID() + " " + raid->getMemberDisk(0, false)->getID()] = l;
            }
        return sets;
    };
    const std::map<std::string, Listed> first = listSets();
    ASSERT_EQ(first.size(), 4u);
    const std::string sil = "sil5 ImageDisk_sil_raid5_1.img";
    ASSERT_EQ(first.count(sil), 1u);

    {
        salvor::test::CapturedLog log(TLogLevel::Info);
        manager.refreshDisks([&manager] { manager.scanForDisks(); });
        const std::map<std::string, Listed> again = listSets();
        ASSERT_EQ(again.size(), 4u);
        for (const auto& [key, l] : first) {
            SCOPED_TRACE(key);
            ASSERT_EQ(again.count(key), 1u);
            EXPECT_EQ(again.at(key).set, l.set);
            EXPECT_EQ(again.at(key).id, l.id);
            EXPECT_EQ(again.at(key).partitions, l.partitions);
            EXPECT_EQ(manager.findDiskByID(l.id), l.set);
            ASSERT_TRUE(l.set->allMembersPresent());
            // The members it reads are listed, and it reads as before.
            for (uint32_t m = 0; m < l.set->parameters().diskCount(); ++m)
                EXPECT_EQ(manager.findDiskByID(l.set->getMemberDisk(m, false)->getID()),
                          l.set->getMemberDisk(m, false));
            const char* image = l.set->productID() == "sil5"               ? "ImageDisk_sil_raid5_disk.img"
                                : key.find("RAIDSIM") != std::string::npos ? "ImageDisk_hfs_2partitions.dmg"
                                                                           : "ImageDisk_win_raid5_disk.img";
            ASSERT_NE(manager.findDiskByID(image), nullptr);
            EXPECT_TRUE(readBlocks(*l.set, 64) == readBlocks(*manager.findDiskByID(image), 64));
        }
        EXPECT_EQ(log.count("went or changed"), 0) << log.all();
        EXPECT_EQ(manager.retiredCount(), 0u);
    }

    // A member of the sil set grows by a block: that set is new, the others stay.
    {
        std::ofstream grow(temp / "images/sil_raid5_3.img", std::ios::binary | std::ios::app);
        grow << std::string(512, 'g');
    }
    salvor::test::CapturedLog log(TLogLevel::Info);
    manager.refreshDisks([&manager] { manager.scanForDisks(); });
    const std::map<std::string, Listed> after = listSets();
    ASSERT_EQ(after.size(), 4u);
    for (const auto& [key, l] : first) {
        SCOPED_TRACE(key);
        ASSERT_EQ(after.count(key), 1u);
        EXPECT_EQ(after.at(key).set == l.set, key != sil);
        EXPECT_EQ(after.at(key).id == l.id, key != sil);
    }
    EXPECT_EQ(manager.findDiskByID(first.at(sil).id), nullptr);
    EXPECT_EQ(log.count("refreshDisks: " + first.at(sil).id + " went or changed; kept aside"), 1)
        << log.all();
    EXPECT_EQ(log.count("refreshDisks: Image file (sil_raid5_3.img) went or changed; kept aside"), 1);
    EXPECT_EQ(log.count("went or changed"), 4) << "the set and its three members";
    const std::vector<uint8_t> silBlocks = readBlocks(*after.at(sil).set, 64);
    EXPECT_EQ(silBlocks, readBlocks(*manager.findDiskByID("ImageDisk_sil_raid5_disk.img"), 64));
    manager.releaseRetired([](const TDisk&) { return false; });
}
