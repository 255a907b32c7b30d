// Wiping deleted FAT items on a copy of a real image in memory: the data goes with the entries, live
// files are never touched, and an item whose data cannot be wiped is not reported as wiped.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine/recovery_params.h"
#include "fs/fat/fat_fixtures.h"
#include "support/captured_log.h"

namespace salvor {
namespace {

using test::FakeDisk;

// Each test, and each round of a loop, builds its own setup, so a wipe never shows in the next
// one. Member order matters: the volume is given a raw pointer to the disk, so the disk is
// declared first and destroyed last, and params takes its pointer and length from fill, which must
// exist by then.
struct WipeSetup {
    std::unique_ptr<FakeDisk> disk;
    std::unique_ptr<TFATVolume> volume;
    std::vector<uint8_t> fill = std::vector<uint8_t>(262140);
    TWipeParams params{fill.data(), static_cast<int32_t>(fill.size())};

    explicit WipeSetup(const std::string& image) : disk(test::imageInMemory(image)) {
        volume = std::make_unique<TFATVolume>(disk.get(), nullptr);
        EXPECT_TRUE(volume->mount(true));
        // The method is chosen before the buffer is filled; the data checks below then expect 0xAA
        // in every wiped byte.
        params.method = TWipeParams::kMethodToggleBits;
        params.fillBuffer();
    }
    // Walks the whole listing and returns the first item whose full path matches exactly, or null,
    // so callers assert the result before using it.
    TFATVolumeItem* find(const std::string& path) {
        for (const test::Listed& l : test::ourListing(volume->getRootItem()))
            if (l.path == path) return l.item;
        return nullptr;
    }
    // The live files' content by path.
    std::vector<std::pair<std::string, std::string>> liveContent() {
        // Pairs stay in listing order, so comparing two results also catches a live file that was
        // lost, renamed or moved.
        std::vector<std::pair<std::string, std::string>> all;
        for (const test::Listed& l : test::ourListing(volume->getRootItem()))
            if (!l.folder && !l.deleted) all.emplace_back(l.path, test::readAll(l.item));
        return all;
    }
    // There is no range check: at + n must lie within the disk.
    std::vector<uint8_t> bytes(int64_t at, size_t n) {
        const std::vector<uint8_t> all = disk->bytes();
        return std::vector<uint8_t>(all.begin() + at, all.begin() + at + static_cast<int64_t>(n));
    }
};

TEST(FatWipe, DeletedFileLosesDataAndEntries) {
    SALVOR_FAT_IMAGE(path, "fat12.img");
    for (const char* name : {"_ONE.BIN", "gone with a long name.bin"}) {
        SCOPED_TRACE(name);
        WipeSetup s(path);
        const auto before = s.liveContent();
        TFATVolumeItem* item = s.find(name);
        ASSERT_TRUE(item);
        const int64_t entry = item->getFSRefOffset();
        // The cluster list is taken before the wipe, because the wipe clears the entry that the
        // first cluster and size come from.
        const std::vector<uint32_t> clusters = s.volume->dataClusters(
            item->getFirstCluster(), item->getFileSize(), item->getDateCreated(), item->getFlags());
        // One cluster per started 512 bytes: a size of 1000 gives (1000 + 511) / 512 = 2.
        ASSERT_EQ(clusters.size(), static_cast<size_t>((item->getFileSize() + 511) / 512));

        EXPECT_EQ(item->wipe(s.params), 0);
        EXPECT_TRUE(item->hasFlag(TVolumeItem::WIPED));
        EXPECT_EQ(s.params.itemsDone, 1);
        for (uint32_t c : clusters) {
            int64_t at = 0;
            ASSERT_TRUE(s.volume->clusterOffset(c, at));
            const std::vector<uint8_t> data = s.bytes(at, 512);
            EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0xAA; })) << c;
        }
        const std::vector<uint8_t> e = s.bytes(entry, 32);
        EXPECT_EQ(e[0], 0xE5);
        // Only the deletion mark survives. A first byte of 0 would mean the end of the directory
        // in FAT and hide the entries behind it.
        EXPECT_TRUE(std::all_of(e.begin() + 1, e.end(), [](uint8_t b) { return b == 0; }));

        // A fresh mount reads the directory from the disk again, so the check does not rest on
        // items kept in memory. The old item pointer is not used after this.
        s.volume = std::make_unique<TFATVolume>(s.disk.get(), nullptr);
        ASSERT_TRUE(s.volume->mount(true));
        EXPECT_FALSE(s.find(name)) << "the name is gone";
        EXPECT_EQ(s.liveContent(), before) << "live files untouched";
    }
}

TEST(FatWipe, DeletedFolderGoesWithItsChildren) {
    SALVOR_FAT_IMAGE(path, "fat12.img");
    WipeSetup s(path);
    const auto before = s.liveContent();
    TFATVolumeItem* trash = s.find("Trash");
    ASSERT_TRUE(trash && trash->isDeleted());
    // One call on the folder wipes its children too, takes them out of its child list and counts
    // each of them in itemsDone.
    EXPECT_EQ(trash->wipe(s.params), 0);
    EXPECT_TRUE(trash->hasFlag(TVolumeItem::WIPED));
    EXPECT_EQ(trash->getChildCount(true), 0);
    EXPECT_EQ(s.params.itemsDone, 4);  // two files, Inner, Trash
    EXPECT_EQ(s.liveContent(), before);
}

TEST(FatWipe, ClustersNowInUseAreLeftToTheirFile) {
    // SPLIT's guess runs through OLDER's clusters (both made in the same second): OLDER must survive.
    SALVOR_FAT_IMAGE(path, "split12.img");
    WipeSetup s(path);
    TFATVolumeItem* older = s.find("OLDER.BIN");
    TFATVolumeItem* split = s.find("_PLIT.BIN");
    ASSERT_TRUE(older && split);
    const std::string olderData = test::readAll(older);
    EXPECT_EQ(split->wipe(s.params), 0);
    // Leaving out clusters that a live file owns is not a failure: the result is still 0 and the
    // item is marked as wiped.
    EXPECT_TRUE(split->hasFlag(TVolumeItem::WIPED));
    EXPECT_EQ(test::readAll(older), olderData);
}

TEST(FatWipe, NotReportedWipedWhenTheDataCannotBeWiped) {
    SALVOR_FAT_IMAGE(path, "fat12.img");
    struct Case {
        const char* what;
        int32_t result;
    };
    for (const Case& c : {Case{"no table to tell free clusters", 20}, Case{"write refused", 3}}) {
        SCOPED_TRACE(c.what);
        WipeSetup s(path);
        TFATVolumeItem* item = s.find("_ONE.BIN");
        ASSERT_TRUE(item);
        const int64_t entry = item->getFSRefOffset();
        const std::vector<uint8_t> entryBefore = s.bytes(entry, 32);
        // The expected result also selects the failure to set up: 20 removes the table, 3 makes
        // every block refuse writes.
        if (c.result == 20) {
            s.volume->setFAT(nullptr);
        } else {
            std::set<uint64_t> all;
            for (uint64_t b = 0; b < s.disk->getBlockCount(); ++b) all.insert(b);
            s.disk->setUnwritable(all);
        }
        test::CapturedLog log;
        EXPECT_EQ(item->wipe(s.params), c.result);
        EXPECT_FALSE(item->hasFlag(TVolumeItem::WIPED));
        EXPECT_EQ(s.params.itemsDone, 0);
        EXPECT_EQ(s.bytes(entry, 32), entryBefore) << "the entry stays while its data does";
        EXPECT_GT(log.count("ERROR: TFATVolumeItem > Wipe error"), 0);
    }
}

TEST(FatWipe, LiveItemsAreNotWipedHere) {
    SALVOR_FAT_IMAGE(path, "fat12.img");
    WipeSetup s(path);
    TFATVolumeItem* live = s.find("A.BIN");
    ASSERT_TRUE(live);
    const auto before = s.disk->bytes();
    // The refusal comes before any write, which the comparison of the whole disk proves.
    EXPECT_EQ(live->wipe(s.params), 20);
    EXPECT_FALSE(live->hasFlag(TVolumeItem::WIPED));
    EXPECT_TRUE(s.disk->bytes() == before);
}

TEST(FatWipe, EntriesOfAnotherNameAreNotCleared) {
    TFATVolumeItem item("OTHER.TXT", nullptr, false);
    std::vector<uint8_t> buf(3 * 512, 0);
    // The 11 bytes of a short name: eight for the name, padded with spaces, and three for the
    // extension. The copy leaves out the terminating zero, and the attribute byte follows at
    // offset 11.
    const char name[] = "\xE5ILE    TXT";
    std::copy(name, name + 11, buf.begin() + 512);
    buf[512 + 11] = fat::kAttrArchive;
    // The result is the number of entries cleared. This call must leave the entry alone, or the
    // next one would find nothing to match.
    EXPECT_EQ(item.wipeEntries(buf.data(), buf.size(), 512), 0);
    // The character lost to the 0xE5 mark is shown as an underscore, so _ILE.TXT is the name that
    // fits the entry.
    TFATVolumeItem same("_ILE.TXT", nullptr, false);
    EXPECT_EQ(same.wipeEntries(buf.data(), buf.size(), 512), 1);
    EXPECT_EQ(buf[512], 0xE5);
    EXPECT_EQ(buf[513], 0);
    // Offset 1536 - 16 = 1520 leaves 16 bytes, half of a 32-byte entry.
    EXPECT_EQ(same.wipeEntries(buf.data(), buf.size(), buf.size() - 16), 0)
        << "entry cut by the buffer's end";
}

}  // namespace
}  // namespace salvor
