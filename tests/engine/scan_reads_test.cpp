#include <gtest/gtest.h>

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

}  // namespace
}  // namespace salvor::test
