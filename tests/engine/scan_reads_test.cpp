#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "disk/bad_block_man.h"
#include "engine/recovery_test_fixture.h"

namespace salvor::test {
namespace {

using ScanReads = EngineFixture;

// The walk reads every block once: it asks the disk for uncached reads (an image file is then read
// straight into the cache's lines) while it walks and while the analysers end (they read what the walk
// found), and for no longer.
TEST_F(ScanReads, TheWalkReadsTheDiskUncached) {
    for (TScanType type : {TScanType::scanLostFiles, TScanType::scanDeletedFiles}) {
        SCOPED_TRACE(ScanTypeName(type));
        record = std::make_shared<ScanRecord>();
        makeDisk(64);
        ScanVolumeShape unmounted;
        unmounted.mounts = false;
        mountAs(unmounted);
        int uncachedAtEnd = -1;
        record->onEnd = [&] { uncachedAtEnd = disk->uncachedUsers(); };
        ScopedAnalyserClass fat(TFileSystemType::FAT, AnalyserScript{}, record);
        TRecovery& e = makeEngine(fsBit(TFileSystemType::FAT));
        e.setScanType(type);
        disk->clearCalls();
        ASSERT_TRUE(e.doScan());
        EXPECT_EQ(record->blocksOf("FAT").size(), 64u);
        EXPECT_GE(disk->uncachedBlocksRead(), 64u);
        EXPECT_EQ(uncachedAtEnd, 1);
        EXPECT_EQ(disk->uncachedUsers(), 0);
        TearDown();
    }
}

// A source the system keeps closed is not walked: each scenario's scan fails at once, reads nothing and
// says why in the log. Once the disk opens, the next scan searches it.
TEST_F(ScanReads, ASourceThatCannotBeOpenedIsNotSearched) {
    mountAs({});
    ScopedAnalyserClass fat(TFileSystemType::FAT, AnalyserScript{}, record);
    TRecovery& e = makeEngine(0);
    makeDisk(64);
    disk->setFailEveryOpen(true);
    EXPECT_FALSE(e.setDisk(disk.get()));
    e.setFileSystems(fsBit(TFileSystemType::FAT));
    for (const TScanType type :
         {TScanType::scanDeletedFiles, TScanType::scanLostFiles, TScanType::scanLostVolumes}) {
        SCOPED_TRACE(ScanTypeName(type));
        CapturedLog log;
        disk->clearCalls();
        e.setScanType(type);
        EXPECT_FALSE(e.doScan());
        EXPECT_TRUE(log.has(TLogLevel::Error, "cannot be opened: nothing of it was searched"));
        EXPECT_TRUE(disk->reads().empty());
        EXPECT_TRUE(record->blocksOf("FAT").empty());
    }
    disk->setFailEveryOpen(false);
    e.setScanType(TScanType::scanLostFiles);
    EXPECT_TRUE(e.doScan());
    EXPECT_FALSE(record->blocksOf("FAT").empty());
}

// Blocks the disk cannot read: the scan counts each once however many windows held it (a window reaches
// 16 blocks past its own), only those it walked, and those an analyser's own reads of the source met; the
// statistic holds the count and the ranges are listed. A read of another disk is not the scan's to count.
// The next scan counts afresh: the blocks, known bad by then, are still not read.
TEST_F(ScanReads, TheBlocksTheScanCouldNotReadAreCountedOnce) {
    AnalyserScript wide;
    wide.preferredSize = 8192;
    AnalyserScript runs = wide;
    runs.runs = true;
    AnalyserScript part = wide;
    part.wanted = std::vector<TScanRange>{{0, 50}};
    const std::set<uint64_t> bad = {10, 11, 12, 100, 200, 201};
    struct Case {
        const char* what;
        std::set<uint64_t> bad;
        AnalyserScript script;
        std::vector<uint64_t> endReads;  // blocks the analyser reads of the source in its scanEnd
        uint64_t blocks;
        std::vector<TBadBlockEntry> ranges;
    };
    const Case cases[] = {
        {"a sound disk", {}, wide, {5}, 0, {}},
        {"windows of 16 blocks", bad, wide, {}, 6, {{10, 12}, {100, 100}, {200, 201}}},
        {"runs of blocks", bad, runs, {}, 6, {{10, 12}, {100, 100}, {200, 201}}},
        {"the blocks asked for, and a read at the end", bad, part, {201, 40}, 4, {{10, 12}, {201, 201}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record = std::make_shared<ScanRecord>();
        makeDisk(256);
        disk->setUnreadable(c.bad);
        ScanVolumeShape unmounted;
        unmounted.mounts = false;
        mountAs(unmounted);
        ScopedAnalyserClass fat(TFileSystemType::FAT, c.script, record);
        TRecovery& e = makeEngine(fsBit(TFileSystemType::FAT));
        FakeDisk other(16);
        ASSERT_TRUE(other.open(false));
        other.setUnreadable({3});
        record->onEnd = [&] {
            std::vector<uint8_t> block(512);
            for (uint64_t b : c.endReads) e.getDisk()->read(block, b * 512);
            other.read(block, 3 * 512);
        };
        for (TScanType type : {TScanType::scanLostFiles, TScanType::scanDeletedFiles}) {
            SCOPED_TRACE(ScanTypeName(type));
            e.setScanType(type);
            ASSERT_TRUE(e.doScan());
            EXPECT_EQ(e.getStatistic().UnreadableBlocks.load(), c.blocks);
            EXPECT_EQ(e.getScanUnreadableBlocks(), c.ranges);
        }
        other.close();
        TearDown();
    }
}

}  // namespace
}  // namespace salvor::test
