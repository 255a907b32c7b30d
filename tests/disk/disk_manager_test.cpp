#include "disk/disk_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/engine_utils.h"
#include "disk/disk_stream.h"
#include "disk/disk_tree_model.h"
#include "disk/image_disk.h"
#include "disk/partition.h"
#include "disk/partition_fixtures.h"
#include "disk/partition_memory_disk.h"
#include "disk/raid_disk.h"
#include "platform/temp_folder.h"

using namespace salvor;
using salvor::test::TempFolder;
using salvor::test::ptable::CapturedLog;
using salvor::test::ptable::MemoryDisk;

namespace {

std::unique_ptr<TDisk> memoryDisk(const std::string& id, uint64_t blocks,
                                  std::vector<std::string>* journal = nullptr) {
    return std::make_unique<MemoryDisk>(id, blocks, journal);
}

// A copy of a fixture image in a folder of the test's own.
std::string copyImage(const std::string& fixture, const TempFolder& folder, const std::string& subFolder) {
    const std::string dir = folder / subFolder;
    ::mkdir(dir.c_str(), 0700);
    const std::string path = dir + "/" + ImageBaseName(fixture);
    EXPECT_EQ(salvor::test::ptable::runProgram({"cp", "--sparse=always", fixture, path}), 0);
    return path;
}

}  // namespace

// --- the manager ---

TEST(DiskManager, ListsDisksByIndexAndId) {
    TDiskManager manager;
    auto a = memoryDisk("A", 10), b = memoryDisk("B", 10), a2 = memoryDisk("A", 20);
    TDisk* rawA2 = a2.get();
    ASSERT_TRUE(manager.addDisk(a));
    ASSERT_TRUE(manager.addDisk(b));
    CapturedLog log;
    EXPECT_FALSE(manager.addDisk(a2));
    // A refused disk stays with its caller.
    EXPECT_EQ(a2.get(), rawA2);
    EXPECT_TRUE(log.has(TLogLevel::Warning, "addDisk - ID=A already exists with name A"));
    EXPECT_EQ(manager.getDiskCount(), 2);
    EXPECT_EQ(manager.getDisk(1)->getID(), "B");
    EXPECT_EQ(manager.getDisk(-1), nullptr);
    EXPECT_EQ(manager.getDisk(2), nullptr);
    EXPECT_EQ(manager.findDiskByID("B"), manager.getDisk(1));
    EXPECT_EQ(manager.findDiskByID("b"), nullptr);
    a2->teardown();
}

TEST(DiskManager, ClearTearsDownEachDiskBeforeFreeingIt) {
    std::vector<std::string> journal;
    {
        TDiskManager manager;
        for (const char* id : {"A", "B"}) {
            auto d = memoryDisk(id, 100, &journal);
            auto part = std::make_unique<TPartition>("p", d.get(), 10, 19);
            TPartition* p = part.get();
            ASSERT_TRUE(d->addPartition(std::move(part)));
            ASSERT_TRUE(p->open(false));  // left open on purpose
            ASSERT_TRUE(manager.addDisk(d));
        }
    }
    EXPECT_EQ(journal,
              (std::vector<std::string>{"A open", "B open", "B close", "B destroy", "A close", "A destroy"}));
}

// A refresh lists the disks anew but keeps the objects of those still there (so that the engine's source
// and results stay valid), keeps a disk's found lost volumes, and puts a disk that went or changed aside
// until nothing holds it.
TEST(DiskManager, RefreshKeepsTheDisksStillThereAndPutsTheOthersAside) {
    TDiskManager manager;
    struct Listed {
        std::string id;
        uint64_t blocks;
        std::string mountPoint;
    };
    auto list = [&manager](const std::vector<Listed>& disks) {
        for (const Listed& l : disks) {
            auto d = memoryDisk(l.id, l.blocks);
            d->setMountPoint(l.mountPoint);
            auto part = memoryDisk(l.id + "1", l.blocks / 2);
            d->addPartition(std::move(part));
            ASSERT_TRUE(manager.addDisk(d));
        }
    };
    list({{"sda", 100, ""}, {"sdb", 200, ""}, {"sdc", 300, ""}});
    TDisk* sda = manager.findDiskByID("sda");
    TDisk* sdb = manager.findDiskByID("sdb");
    TDisk* sdc = manager.findDiskByID("sdc");
    TDisk* sda1 = sda->getPartition(0);
    // A scan found a lost volume on sda.
    auto lost = memoryDisk("sda-lost", 10);
    lost->setLost(true);
    ASSERT_TRUE(sda->addPartition(std::move(lost)));

    // sda unchanged, sdb gone, sdc grown (another card in the reader), sdd new.
    manager.refreshDisks([&] { list({{"sda", 100, ""}, {"sdc", 400, ""}, {"sdd", 50, "/media/d"}}); });
    ASSERT_EQ(manager.getDiskCount(), 3);
    EXPECT_EQ(manager.findDiskByID("sda"), sda);
    EXPECT_EQ(sda->getPartition(0), sda1);
    EXPECT_EQ(sda->getPartitionCount(), 2U);  // the lost volume stays
    EXPECT_NE(manager.findDiskByID("sdc"), sdc);
    EXPECT_EQ(manager.findDiskByID("sdc")->getBlockCount(), 400U);
    EXPECT_EQ(manager.findDiskByID("sdb"), nullptr);
    ASSERT_EQ(manager.retiredCount(), 2U);
    // The disks put aside are whole until released: a source or its partition can still be read.
    EXPECT_EQ(sdb->getID(), "sdb");
    EXPECT_EQ(sdb->getPartition(0)->getID(), "sdb1");

    // The engine still reads a partition of sdb: sdb stays, sdc goes.
    const TDisk* held = sdb->getPartition(0);
    manager.releaseRetired(
        [held](const TDisk& d) { return &d == held || d.findPartitionByID(held->getID()); });
    EXPECT_EQ(manager.retiredCount(), 1U);
    manager.releaseRetired([](const TDisk&) { return false; });
    EXPECT_EQ(manager.retiredCount(), 0U);

    // A new mount point is a changed disk: listed anew, so that the save page sees where it is mounted.
    TDisk* sdd = manager.findDiskByID("sdd");
    manager.refreshDisks([&] { list({{"sda", 100, ""}, {"sdc", 400, ""}, {"sdd", 50, "/media/other"}}); });
    EXPECT_NE(manager.findDiskByID("sdd"), sdd);
    EXPECT_EQ(manager.findDiskByID("sdd")->getMountPoint(), "/media/other");
    EXPECT_EQ(manager.findDiskByID("sda"), sda);
}

// A RAID set put together from listed disks is no device a listing finds: a refresh keeps it while its
// members are still there, and puts it aside with them when one went.
TEST(DiskManager, RefreshKeepsARaidSetWhileItsMembersAreListed) {
    TDiskManager manager;
    auto list = [&manager](const std::vector<std::string>& ids) {
        for (const std::string& id : ids) {
            auto d = memoryDisk(id, 100);
            ASSERT_TRUE(manager.addDisk(d));
        }
    };
    list({"sda", "sdb", "sdc"});
    auto set = std::make_unique<TRAIDDisk>("raid");
    ASSERT_TRUE(set->setParameters(TRAIDParameters(TRAIDType::RAID0, 2, 0, 8, TParityRotation::none)));
    set->setMemberDisk(0, manager.findDiskByID("sda"));
    set->setMemberDisk(1, manager.findDiskByID("sdb"));
    TDisk* raid = manager.addRAIDDisk(std::move(set), false);
    ASSERT_NE(raid, nullptr);
    const std::string id = raid->getID();

    manager.refreshDisks([&] { list({"sda", "sdb", "sdc"}); });
    EXPECT_EQ(manager.findDiskByID(id), raid);
    EXPECT_EQ(manager.getDiskCount(), 4);

    manager.refreshDisks([&] { list({"sda", "sdc"}); });  // sdb went
    EXPECT_EQ(manager.findDiskByID(id), nullptr);
    EXPECT_EQ(manager.retiredCount(), 2U);
    manager.releaseRetired([](const TDisk&) { return false; });
}

TEST(DiskManager, ImageWithPartitionsIsAWholeDisk) {
    SALVOR_PARTITION_IMAGE(path, "mbr.img");
    TDiskManager manager;
    CapturedLog log;
    TDisk* disk = manager.addImageDisk(path, true);
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->getPartitionCount(), 5u);
    EXPECT_TRUE(disk->isWholePhysicalDisk());
    EXPECT_TRUE(log.has(TLogLevel::Info, "image has partitions"));
    // The same file again is the disk listed for it.
    EXPECT_EQ(manager.addImageDisk(path, true), disk);
    EXPECT_EQ(manager.getDiskCount(), 1);
    EXPECT_EQ(disk->getLockCount(), 1);
}

// Images of one file name in other folders are all listed, each with an ID of its own and named with as
// much of its folder as tells them apart; the same file again (also by another path) is the disk listed.
TEST(DiskManager, ImagesOfOneNameInOtherFoldersAreListedAndNamedApart) {
    SALVOR_PARTITION_IMAGE(fixture, "gpt200.img");
    TempFolder folder;
    const std::string a = copyImage(fixture, folder, "a"), b = copyImage(fixture, folder, "b");
    ::mkdir((folder / "c").c_str(), 0700);
    const std::string c = copyImage(fixture, folder, "c/a");
    TDiskManager manager;
    TDisk* first = manager.addImageDisk(a, false);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getName(), "Image file (gpt200.img)");
    TDisk* second = manager.addImageDisk(b, false);
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_NE(second->getID(), first->getID());
    EXPECT_EQ(first->getName(), "Image file (a/gpt200.img)");
    EXPECT_EQ(second->getName(), "Image file (b/gpt200.img)");
    EXPECT_EQ(manager.addImageDisk(folder / "b/../b/gpt200.img", false), second);
    // A third in a folder of the same name as the first's: one folder more tells all three apart.
    TDisk* third = manager.addImageDisk(c, false);
    ASSERT_TRUE(third);
    EXPECT_EQ(manager.getDiskCount(), 3);
    const std::string parent = ImageBaseName(folder.path());
    EXPECT_EQ(first->getName(), "Image file (" + parent + "/a/gpt200.img)");
    EXPECT_EQ(second->getName(), "Image file (" + parent + "/b/gpt200.img)");
    EXPECT_EQ(third->getName(), "Image file (c/a/gpt200.img)");
    for (TDisk* d : {first, second, third}) EXPECT_EQ(manager.findDiskByID(d->getID()), d);
}

TEST(DiskManager, MountProbeDecidesWhetherAnImageIsAVolume) {
    SALVOR_PARTITION_IMAGE(fixture, "gpt200.img");
    TempFolder folder;
    struct Case {
        const char* what;
        std::function<bool(TDisk&)> probe;
        bool whole;
    };
    const Case cases[] = {
        {"a file system mounts", [](TDisk&) { return true; }, false},
        {"nothing mounts", [](TDisk&) { return false; }, true},
        {"the mounter raises", [](TDisk&) -> bool { throw std::runtime_error("boom"); }, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = copyImage(fixture, folder, "c" + std::to_string(n++));
        TDiskManager manager;
        manager.setMountProbe(c.probe);
        TDisk* disk = manager.addImageDisk(path, false);  // no table read: the probe decides
        ASSERT_TRUE(disk);
        EXPECT_EQ(disk->isWholePhysicalDisk(), c.whole);
    }
}

TEST(DiskManager, RaidDiskIsWholeOnlyWithPartitions) {
    TDiskManager manager;
    TDisk* raid = manager.addRAIDDisk(memoryDisk("raid", 100), true);
    ASSERT_TRUE(raid);
    EXPECT_FALSE(raid->isWholePhysicalDisk());
    EXPECT_EQ(manager.addRAIDDisk(memoryDisk("raid", 100), false), nullptr);
}

// --- the tree model ---

TEST(DiskTreeModel, TextsAndImages) {
    TDiskManager manager;
    auto d = memoryDisk("disk", 2048);
    d->setDiskType(TDiskType::Fixed);
    TDisk* disk = d.get();
    auto part = std::make_unique<TPartition>("lost one", disk, 100, 199);
    part->setLost(true);
    ASSERT_TRUE(disk->addPartition(std::move(part)));
    ASSERT_TRUE(manager.addDisk(d));

    TDiskManagerTreeModel model(&manager, true, true);
    void* root = model.getRoot();
    EXPECT_EQ(model.getNodeText(root), "Disks");
    EXPECT_FALSE(model.isLeaf(root));
    ASSERT_EQ(model.getChildCount(root), 1);
    void* diskNode = model.getChild(root, 0);
    EXPECT_EQ(diskNode, disk);
    EXPECT_EQ(model.getNodeText(diskNode), "disk, " + FormatSize(2048 * 512) + " (Fixed), attr=wmnt=");
    EXPECT_EQ(model.getImageIndex(diskNode, false), 9);
    ASSERT_EQ(model.getChildCount(diskNode), 1);
    void* partNode = model.getChild(diskNode, 0);
    EXPECT_TRUE(model.isLeaf(partNode));
    EXPECT_EQ(model.getChildCount(partNode), 0);
    EXPECT_EQ(model.getChild(partNode, 0), nullptr);
    EXPECT_EQ(model.getChild(diskNode, 1), nullptr);
    EXPECT_EQ(model.getNodeText(partNode), "lost one, " + FormatSize(100 * 512) + " (Unknown), attr=lmnt=");
    EXPECT_EQ(model.getImageIndex(partNode, false), 14);
    EXPECT_EQ(model.getImageIndex(root, false), 11);

    TDiskManagerTreeModel plain(&manager, false, false);
    EXPECT_EQ(plain.getNodeText(partNode), "lost one, " + FormatSize(100 * 512));

    CapturedLog log;
    manager.dumpTree();
    EXPECT_TRUE(log.has(TLogLevel::Info, "+-[0.0.0]- lost one")) << log.all();
}

TEST(DiskTreeModel, EmptyManager) {
    TDiskManager manager;
    TDiskManagerTreeModel model(&manager, false, false);
    EXPECT_TRUE(model.isLeaf(model.getRoot()));
    EXPECT_EQ(model.getChild(model.getRoot(), 0), nullptr);
}

// --- the stream ---

TEST(DiskStream, ReadsWhatTheFileHolds) {
    TempFolder folder;
    const std::string path = folder / "random.img";
    std::vector<uint8_t> bytes(12 * 1024 * 1024 + 300);  // a partial last block is not part of the disk
    std::mt19937 rng(7);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    salvor::test::writeFile(path, std::string(bytes.begin(), bytes.end()));
    const uint64_t diskBytes = bytes.size() / 512 * 512;

    TImageDisk disk(path);
    TDiskStream stream(&disk);
    EXPECT_EQ(disk.getLockCount(), 2);
    EXPECT_EQ(stream.getSize(), int64_t(diskBytes));
    struct Case {
        int64_t position, count, expected;
    };
    const Case cases[] = {
        {10, 100, 100},
        {4096, 4096, 4096},
        {1, 9 * 1024 * 1024, 9 * 1024 * 1024},    // unaligned and above one byte read's limit
        {0, 10 * 1024 * 1024, 10 * 1024 * 1024},  // aligned and above one block read's limit
        {int64_t(diskBytes) - 10, 100, 10},       // cut at the end
        {int64_t(diskBytes), 1, 0},
        {-5, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.position) + "+" + std::to_string(c.count));
        std::vector<uint8_t> out(static_cast<size_t>(c.count));
        EXPECT_EQ(stream.Seek(c.position, SeekOrigin::Beginning), c.position);
        ASSERT_EQ(stream.Read(out.data(), c.count), c.expected);
        EXPECT_FALSE(stream.lastReadFailed());
        if (c.expected > 0) {
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + c.expected, bytes.begin() + c.position));
        }
        EXPECT_EQ(stream.getPosition(), c.position + c.expected);
    }
    EXPECT_EQ(stream.Seek(-512, SeekOrigin::End), int64_t(diskBytes) - 512);
    EXPECT_EQ(stream.Seek(INT64_MAX, SeekOrigin::Current), -1);
    EXPECT_EQ(stream.Write("x", 1), 0);
}

TEST(DiskStream, FailedReadIsNotTheEnd) {
    MemoryDisk disk("m", 100);
    auto part = std::make_unique<TPartition>("beyond", &disk, 90, 109);  // half of it lies past the disk
    TPartition* p = part.get();
    ASSERT_TRUE(disk.addPartition(std::move(part)));
    TDiskStream stream(p);
    std::vector<uint8_t> out(4096);
    EXPECT_EQ(stream.Read(out.data(), 512), 512);
    stream.Seek(15 * 512, SeekOrigin::Beginning);
    EXPECT_EQ(stream.Read(out.data(), 512), 0);
    EXPECT_TRUE(stream.lastReadFailed());
    EXPECT_EQ(stream.getPosition(), 15 * 512);
}
