// TExFATVolume and its items on images filled through exfat-fuse, loaded into memory and damaged: the
// boot sector's copy, the allocation blocks the scan driver asks about, chains that loop or leave the
// heap, an oversized bitmap, and a run of random damage under the sanitizers.

#include <gtest/gtest.h>

#include <random>

#include "engine/volume_item.h"
#include "engine/volume_models.h"
#include "fs/exfat/exfat_fixtures.h"
#include "fs/exfat/exfat_item.h"
#include "fs/exfat/exfat_volume.h"

namespace salvor {
namespace {

std::unique_ptr<TExFATVolume> mounted(TDisk* disk) {
    auto volume = makeObject<TExFATVolume>(disk, nullptr);
    if (!volume->mount(true)) return nullptr;
    return volume;
}

// path -> item of the whole tree, deleted items included.
std::map<std::string, TExFATVolumeItem*> tree(TVolumeItem* root) {
    std::map<std::string, TExFATVolumeItem*> items;
    std::vector<std::pair<TVolumeItem*, std::string>> todo = {{root, ""}};
    while (!todo.empty()) {
        auto [folder, prefix] = todo.back();
        todo.pop_back();
        folder->loadChildren();
        for (int32_t i = 0; i < folder->getChildCount(true); ++i) {
            auto* item = dynamic_cast<TExFATVolumeItem*>(folder->getChild(i, true));
            if (!item) continue;
            items[prefix + item->getName()] = item;
            if (item->isContainer() && prefix.size() < 4096)
                todo.emplace_back(item, prefix + item->getName() + "/");
        }
    }
    return items;
}

TEST(ExfatVolume, AllocationBlocksAreClusters) {
    SALVOR_EXFAT_IMAGE(image, "c4k.img");
    auto disk = test::imageInMemory(image);
    auto volume = mounted(disk.get());
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->getName(), "SALVOR4K");
    const exfat::Geometry& g = volume->geometry();
    // Allocation block n lies where cluster n does.
    EXPECT_EQ(volume->getFirstAllocBlockOfs() + int64_t{5} * g.clusterSize,
              static_cast<int64_t>(*g.clusterOffset(5)));
    const auto items = tree(volume->getRootItem());
    ASSERT_TRUE(items.count("big contiguous.bin"));
    TExFATVolumeItem* big = items.at("big contiguous.bin");
    const uint64_t first = big->getFirstCluster();
    const uint64_t clusters = ceilDiv(big->getDataLength(), g.clusterSize);
    for (uint64_t c = first; c < first + clusters; ++c)
        EXPECT_TRUE(volume->isAllocationBlockUsed(static_cast<int64_t>(c))) << c;
    // The last cluster is free on a volume this empty.
    EXPECT_FALSE(volume->isAllocationBlockUsed(g.lastCluster()));
    EXPECT_FALSE(volume->isAllocationBlockUsed(-1));
    EXPECT_FALSE(volume->isAllocationBlockUsed(int64_t{g.lastCluster()} + 1));
    ASSERT_TRUE(items.count("GONE.BIN"));
    EXPECT_TRUE(items.at("GONE.BIN")->isDeleted());
}

TEST(ExfatVolume, BootSectorCopyStandsForADamagedOne) {
    SALVOR_EXFAT_IMAGE(image, "s4k.img");
    auto disk = test::imageInMemory(image);
    const size_t fileCount = tree(mounted(disk.get())->getRootItem()).size();
    disk->setBytes(0, std::vector<uint8_t>(512, 0));
    auto volume = mounted(disk.get());
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->bootSectorOffset(), 12 * 4096);
    EXPECT_EQ(tree(volume->getRootItem()).size(), fileCount);
    // Another file system's boot sector in front: the copy is what was there before, not this volume.
    std::vector<uint8_t> foreign(512, 0);
    std::copy_n("\xEB\x3C\x90MSDOS5.0", 11, foreign.begin());
    foreign[510] = 0x55;
    foreign[511] = 0xAA;
    disk->setBytes(0, foreign);
    EXPECT_FALSE(mounted(disk.get()));
    // Without the copy nothing mounts.
    disk->setBytes(12 * 4096, std::vector<uint8_t>(512, 0));
    EXPECT_FALSE(mounted(disk.get()));
}

// The table entries of a file's clusters are changed; the file is listed, its size is kept within what
// its chain holds, and reading ends.
TEST(ExfatVolume, DamagedChainsEndTheData) {
    SALVOR_EXFAT_IMAGE(image, "c512.img");
    auto disk = test::imageInMemory(image);
    auto volume = mounted(disk.get());
    ASSERT_TRUE(volume);
    const auto items = tree(volume->getRootItem());
    ASSERT_TRUE(items.count("FRAG.BIN"));
    const uint32_t first = items.at("FRAG.BIN")->getFirstCluster();
    const uint64_t fatOfs = volume->fatEntryOffset(first);
    const uint32_t second = volume->getFATEntry(first);
    ASSERT_TRUE(volume->isValidCluster(second));
    struct Case {
        const char* what;
        uint64_t entryOfs;
        uint32_t value;
        uint64_t keptClusters;  // 0: the whole file
    };
    const Case cases[] = {{"loop back to the first cluster", volume->fatEntryOffset(second), first, 2},
                          {"link to itself", fatOfs, first, 1},
                          {"link past the heap", fatOfs, volume->geometry().lastCluster() + 1, 1},
                          {"end after one cluster", fatOfs, exfat::kEndOfChain, 1}};
    const uint64_t cs = volume->clusterSize();
    volume.reset();
    const std::vector<uint8_t> original = disk->bytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::pokeLE(*disk, c.entryOfs, c.value, 4);
        auto v = mounted(disk.get());
        ASSERT_TRUE(v);
        TExFATVolumeItem* frag = tree(v->getRootItem()).at("FRAG.BIN");
        EXPECT_EQ(frag->getFileSize(), static_cast<int64_t>(c.keptClusters * cs));
        EXPECT_TRUE(frag->isDataCut());
        EXPECT_EQ(test::readAll(frag).size(), c.keptClusters * cs);
        disk->setBytes(c.entryOfs,
                       std::vector<uint8_t>(original.begin() + static_cast<std::ptrdiff_t>(c.entryOfs),
                                            original.begin() + static_cast<std::ptrdiff_t>(c.entryOfs + 4)));
    }
}

TEST(ExfatVolume, OversizedBitmapLeavesEveryClusterFree) {
    SALVOR_EXFAT_IMAGE(image, "c4k.img");
    auto disk = test::imageInMemory(image);
    auto volume = mounted(disk.get());
    ASSERT_TRUE(volume && volume->hasBitmap());
    // The bitmap entry is the root's second entry (mkfs.exfat puts the label first).
    const int64_t root =
        static_cast<int64_t>(*volume->geometry().clusterOffset(volume->geometry().rootCluster));
    std::vector<uint8_t> rootBytes(64);
    ASSERT_TRUE(disk->read(rootBytes, static_cast<uint64_t>(root)));
    const int64_t entry = rootBytes[0] == exfat::kTypeBitmap ? root : root + 32;
    ASSERT_EQ(rootBytes[static_cast<size_t>(entry - root)], exfat::kTypeBitmap);
    test::pokeLE(*disk, static_cast<uint64_t>(entry + 24), 300000000, 8);
    volume = mounted(disk.get());
    ASSERT_TRUE(volume);
    EXPECT_FALSE(volume->hasBitmap());
    EXPECT_FALSE(volume->isAllocationBlockUsed(volume->geometry().rootCluster));
}

// Random bytes written over the boot region, the table and the root folder: mounting, listing and reading
// everything ends without a fault the sanitizers see.
// A set whose checksum no longer matches (here its stored sum is changed) lists with its name and data,
// damaged for the window and the probe; the rest of the folder stays as it was.
TEST(ExfatVolume, SetWithAFailedChecksumIsListedDamaged) {
    SALVOR_EXFAT_IMAGE(image, "c512.img");
    std::vector<uint8_t> bytes = test::readFileBytes(image);
    const uint64_t entry = test::exfatFileEntryOf(bytes, 0xC1, "readme.txt");
    ASSERT_GT(entry, 0u);
    auto disk = test::imageInMemory(image);
    disk->setBytes(entry + 2, {static_cast<uint8_t>(bytes[entry + 2] ^ 0x20)});
    auto volume = mounted(disk.get());
    ASSERT_TRUE(volume);
    const auto items = tree(volume->getRootItem());
    ASSERT_TRUE(items.count("readme.txt"));
    TExFATVolumeItem* readme = items.at("readme.txt");
    EXPECT_TRUE(readme->isDamaged());
    EXPECT_TRUE(itemStatesOf(readme).damaged);
    EXPECT_NE(readme->flagsToString().find("Damaged"), std::string::npos);
    EXPECT_EQ(test::readAll(readme), "hello\n");
    ASSERT_TRUE(items.count("A.BIN"));
    EXPECT_FALSE(items.at("A.BIN")->isDamaged());
    EXPECT_EQ(items.at("A.BIN")->flagsToString().find("Damaged"), std::string::npos);
}

// The root's allocation-bitmap and up-case-table entries are what every exFAT root holds: one of them
// missing, pointing outside the heap, too short or far too long for the clusters, and the root cannot be
// read (the volume still mounts, for the scans). The up-case table itself is not needed to list or read
// the files: a changed byte in it or its checksum leaves the root as it is.
TEST(ExfatVolume, RootNeedsItsBitmapAndUpcaseTable) {
    SALVOR_EXFAT_IMAGE(image, "c512.img");
    auto disk = test::imageInMemory(image);
    auto volume = mounted(disk.get());
    ASSERT_TRUE(volume);
    const exfat::Geometry g = volume->geometry();
    volume->getRootItem()->loadChildren();
    ASSERT_FALSE(volume->getRootItem()->listingFailed());
    // mkfs.exfat puts the label, the bitmap and the up-case table first in the root.
    const uint64_t root = *g.clusterOffset(g.rootCluster);
    uint64_t bitmap = 0, upcase = 0;
    for (uint64_t at = root; at < root + 3 * 32; at += 32) {
        if (disk->bytes()[at] == exfat::kTypeBitmap) bitmap = at;
        if (disk->bytes()[at] == exfat::kTypeUpcase) upcase = at;
    }
    ASSERT_TRUE(bitmap && upcase);
    const uint32_t upcaseCluster = volume->upcaseCluster();
    const size_t listed = tree(volume->getRootItem()).size();
    volume.reset();
    const uint64_t needed = ceilDiv(g.clusterCount, 8);
    const uint64_t bitsEnd = ceilDiv(needed, g.clusterSize) * g.clusterSize;
    const test::BytePatch cases[] = {
        {"no bitmap entry", bitmap, 0x01, 1},
        {"bitmap at cluster 0", bitmap + 20, 0, 4},
        {"bitmap at cluster 1", bitmap + 20, 1, 4},
        {"bitmap past the heap", bitmap + 20, g.lastCluster() + 1, 4},
        {"bitmap running past the heap", bitmap + 20, g.lastCluster(), 4},
        {"bitmap too short for the clusters", bitmap + 24, needed - 1, 8},
        {"no up-case entry", upcase, 0x02, 1},
        {"up-case table past the heap", upcase + 20, g.lastCluster() + 1, 4},
        {"up-case table of no bytes", upcase + 24, 0, 8},
        {"up-case table larger than any", upcase + 24, exfat::kMaxUpcaseBytes + 2, 8},
        {"up-case table running past the heap", upcase + 20, g.lastCluster(), 4},
        {"bitmap of 2^40 bytes", bitmap + 24, uint64_t{1} << 40, 8},
        {"bitmap a cluster past its bits", bitmap + 24, bitsEnd + g.clusterSize, 8},
    };
    const test::BytePatch sound[] = {
        {"up-case checksum changed", upcase + 4, disk->bytes()[upcase + 4] ^ 1u, 1},
        {"up-case table changed", *g.clusterOffset(upcaseCluster) + 100, 0x5A, 1},
        {"bitmap to the end of its last cluster", bitmap + 24, bitsEnd, 8},
    };
    const std::vector<uint8_t> original = disk->bytes();
    for (const test::BytePatch& c : cases) {
        SCOPED_TRACE(c.what);
        disk->setBytes(0, original);
        test::pokeLE(*disk, c.ofs, c.value, c.width);
        auto v = mounted(disk.get());
        ASSERT_TRUE(v);
        v->getRootItem()->loadChildren();
        EXPECT_TRUE(v->getRootItem()->listingFailed());
        EXPECT_EQ(v->getRootItem()->getChildCount(true), 0);
    }
    for (const test::BytePatch& c : sound) {
        SCOPED_TRACE(c.what);
        disk->setBytes(0, original);
        test::pokeLE(*disk, c.ofs, c.value, c.width);
        auto v = mounted(disk.get());
        ASSERT_TRUE(v);
        EXPECT_TRUE(v->rootIsSound()) << v->rootFault();
        EXPECT_EQ(tree(v->getRootItem()).size(), listed);
        EXPECT_FALSE(v->getRootItem()->listingFailed());
    }
}

// A root cluster of random bytes (what a wrong RAID layout or a wiped root leaves) is no root, whatever
// entry types the bytes happen to give.
TEST(ExfatVolume, RootClusterOfRandomBytesIsNoRoot) {
    SALVOR_EXFAT_IMAGE(image, "c4k.img");
    auto disk = test::imageInMemory(image);
    auto volume = mounted(disk.get());
    ASSERT_TRUE(volume);
    const uint64_t root = *volume->geometry().clusterOffset(volume->geometry().rootCluster);
    const uint32_t cs = volume->clusterSize();
    volume.reset();
    std::mt19937 random(66);
    std::vector<uint8_t> bytes(cs);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        disk->setBytes(root, bytes);
        auto v = mounted(disk.get());
        ASSERT_TRUE(v);
        v->getRootItem()->loadChildren();
        EXPECT_TRUE(v->getRootItem()->listingFailed());
    }
}

// A folder's cluster chain that loops back (the root's to itself, a large folder's from its third cluster
// to its first): what was read before the loop is listed, and the folder is damaged.
TEST(ExfatVolume, FolderChainThatLoopsIsDamaged) {
    SALVOR_EXFAT_IMAGE(image, "c4k.img");
    auto disk = test::imageInMemory(image);
    auto volume = mounted(disk.get());
    ASSERT_TRUE(volume);
    const auto items = tree(volume->getRootItem());
    const size_t rootCount = static_cast<size_t>(volume->getRootItem()->getChildCount(true));
    ASSERT_FALSE(volume->getRootItem()->listingDamaged());
    ASSERT_TRUE(items.count("Many"));
    TExFATVolumeItem* many = items.at("Many");
    ASSERT_FALSE(many->listingDamaged());
    ASSERT_FALSE(many->hasFlag(TVolumeItem::EXFAT_CONTIGUOUS));
    const uint32_t rootCluster = volume->geometry().rootCluster;
    const uint32_t manyFirst = many->getFirstCluster();
    const uint32_t manyThird = volume->getFATEntry(volume->getFATEntry(manyFirst));
    ASSERT_TRUE(volume->isValidCluster(manyThird));
    const uint64_t rootEntry = volume->fatEntryOffset(rootCluster);
    const uint64_t manyEntry = volume->fatEntryOffset(manyThird);
    volume.reset();
    const std::vector<uint8_t> original = disk->bytes();
    {
        SCOPED_TRACE("root to itself");
        test::pokeLE(*disk, rootEntry, rootCluster, 4);
        auto v = mounted(disk.get());
        ASSERT_TRUE(v);
        TVolumeItem* root = v->getRootItem();
        root->loadChildren();
        EXPECT_FALSE(root->listingFailed());
        EXPECT_TRUE(root->listingDamaged());
        EXPECT_EQ(static_cast<size_t>(root->getChildCount(true)), rootCount);
    }
    {
        SCOPED_TRACE("large folder back to its first cluster");
        disk->setBytes(0, original);
        test::pokeLE(*disk, manyEntry, manyFirst, 4);
        auto v = mounted(disk.get());
        ASSERT_TRUE(v);
        const auto all = tree(v->getRootItem());
        EXPECT_FALSE(v->getRootItem()->listingDamaged());
        TExFATVolumeItem* looped = all.at("Many");
        EXPECT_TRUE(looped->listingDamaged());
        const int32_t listed = looped->getChildCount(true);
        EXPECT_GT(listed, 0);
        EXPECT_LT(listed, 1000);
    }
}

TEST(ExfatVolume, SurvivesRandomDamage) {
    SALVOR_EXFAT_IMAGE(image, "c512.img");
    auto disk = test::imageInMemory(image);
    auto volume = mounted(disk.get());
    ASSERT_TRUE(volume);
    const exfat::Geometry g = volume->geometry();
    volume.reset();
    const std::vector<uint8_t> original = disk->bytes();
    // Where the damage goes: the boot sector, the table's first sector, the root folder's clusters.
    const uint64_t rootOfs = *g.clusterOffset(g.rootCluster);
    const std::pair<uint64_t, uint64_t> areas[] = {{0, 512}, {g.fatOfs, 512}, {rootOfs, 4 * g.clusterSize}};
    std::mt19937 random(24);
    auto restore = [&] {
        for (const auto& [start, length] : areas)
            disk->setBytes(
                start, std::vector<uint8_t>(original.begin() + static_cast<std::ptrdiff_t>(start),
                                            original.begin() + static_cast<std::ptrdiff_t>(start + length)));
    };
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        restore();
        for (int k = 0; k < 8; ++k) {
            const auto& [start, length] = areas[random() % 3];
            disk->setBytes(start + random() % length, {static_cast<uint8_t>(random())});
        }
        auto v = makeObject<TExFATVolume>(disk.get(), nullptr);
        if (!v->mount(true)) continue;
        for (const auto& [path, item] : tree(v->getRootItem()))
            if (!item->isContainer()) test::readAll(item);
    }
}

}  // namespace
}  // namespace salvor
