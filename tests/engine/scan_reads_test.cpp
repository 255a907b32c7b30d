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

}  // namespace
}  // namespace salvor::test
