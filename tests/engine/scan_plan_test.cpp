/*
 * Checks the arithmetic and the choices that turn a scan's settings into a plan: which analysers
 * run and in what order, how large a scan block is, which blocks are walked, and how large a read
 * window gets. Most tests take the small disk from mountedDisk, overwrite the fields they are
 * about, and compare the result of planScan with figures worked out by hand. The window test calls
 * scanWindowSize directly, with no plan involved. Tables drive the larger tests, and SCOPED_TRACE
 * names the row that failed.
 */
#include "engine/scan_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace salvor {
namespace {

using FS = TFileSystemType;

// Each file system's enumerator value serves as its bit position, so a set fits the 32-bit mask
// only while the values stay below 32; a shift by 32 or more would be undefined. Naming a type
// twice changes nothing.
uint32_t bitsOf(std::initializer_list<FS> types) {
    uint32_t set = 0;
    for (FS t : types) set |= 1u << static_cast<uint32_t>(t);
    return set;
}

// 64 disk blocks of 512 bytes under a mounted volume of 2048-byte allocation blocks.
ScanPlanInput mountedDisk(TScanType type) {
    // The figures give 64 * 512 = 32768 bytes, which is 16 allocation blocks of 4 disk blocks
    // each. Tests that change one of the sizes have to work out their expected counts again.
    ScanPlanInput in;
    in.scanType = type;
    in.fileSystems = bitsOf({FS::FAT});
    in.volumeMounted = true;
    in.diskBlockSize = 512;
    in.diskBlockCount = 64;
    in.allocBlockSize = 2048;
    return in;
}

TEST(ScanPlan, AnalyserOrderFollowsTheScenario) {
    const uint32_t all = bitsOf(
        {FS::FAT, FS::HFS, FS::ISO, FS::UDF, FS::NTFS, FS::EXT2_3, FS::Raw, FS::Foo, FS::XFS, FS::ExFAT});
    // The order is compared as a vector, so a right set of analysers in a wrong sequence fails
    // too. Rows that leave out the last field get FS::None as the mounted type, although
    // volumeMounted stays true for them.
    struct Case {
        const char* what;
        TScanType type;
        uint32_t fileSystems;
        std::vector<FS> order;
        FS mounted = FS::None;
    };
    // Raw and XFS are in the full set yet appear in no expected order, and ISO, UDF and HFS drop
    // out of deleted-file scans. A mounted type narrows the list to one reader only if the scan is
    // for deleted files, that reader is chosen and it has a deleted scan; the NTFS, FAT and HFS
    // rows break these conditions one at a time.
    const Case cases[] = {
        {"deleted files",
         TScanType::scanDeletedFiles,
         all,
         {FS::NTFS, FS::EXT2_3, FS::FAT, FS::ExFAT, FS::Foo}},
        {"lost files",
         TScanType::scanLostFiles,
         all,
         {FS::ISO, FS::UDF, FS::NTFS, FS::EXT2_3, FS::FAT, FS::ExFAT, FS::HFS, FS::Foo}},
        {"lost volumes, two chosen",
         TScanType::scanLostVolumes,
         bitsOf({FS::HFS, FS::NTFS}),
         {FS::NTFS, FS::HFS}},
        {"deleted files, only readers without a deleted scan",
         TScanType::scanDeletedFiles,
         bitsOf({FS::ISO, FS::HFS}),
         {}},
        {"nothing chosen", TScanType::scanLostFiles, 0, {}},
        {"deleted files of a mounted NTFS volume: its reader alone",
         TScanType::scanDeletedFiles,
         all,
         {FS::NTFS},
         FS::NTFS},
        {"deleted files of a mounted FAT volume whose reader is not chosen",
         TScanType::scanDeletedFiles,
         bitsOf({FS::NTFS, FS::EXT2_3}),
         {FS::NTFS, FS::EXT2_3},
         FS::FAT},
        {"deleted files of a mounted volume without a deleted scan",
         TScanType::scanDeletedFiles,
         all,
         {FS::NTFS, FS::EXT2_3, FS::FAT, FS::ExFAT, FS::Foo},
         FS::HFS},
        {"lost files of a mounted NTFS volume: every reader",
         TScanType::scanLostFiles,
         all,
         {FS::ISO, FS::UDF, FS::NTFS, FS::EXT2_3, FS::FAT, FS::ExFAT, FS::HFS, FS::Foo},
         FS::NTFS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanPlanInput in = mountedDisk(c.type);
        in.fileSystems = c.fileSystems;
        in.volumeType = c.mounted;
        EXPECT_EQ(planScan(in).analyserOrder, c.order);
    }
}

// Deleted-file scans over a mounted volume walk whole allocation blocks; the carving, lost scans and an
// unmounted volume walk disk blocks.
TEST(ScanPlan, ScanBlockSizeAndStart) {
    struct Case {
        const char* what;
        TScanType type;
        bool carving, mounted;
        uint64_t diskBlockSize, diskBlockCount;
        int32_t allocSize;
        int64_t firstAllocOfs;
        uint32_t engineBlockSize;
        int64_t firstDiskBlock, engineBlockCount;
        // These two are whole quotients of the same pair of sizes, taken in opposite directions.
        // With 2048-byte allocation blocks and 512-byte scan blocks they are 512 / 2048 = 0 and
        // 2048 / 512 = 4; equal sizes give 1 and 1, and an allocation size of 0 gives 0 for both.
        uint32_t allocPerScanBlock;
        uint64_t scanBlocksPerAlloc;
    };
    // A first allocation block at byte 4096 starts the walk at disk block 4096 / 512 = 8, and the
    // 56 blocks left make 56 / 4 = 14 scan blocks. An allocation block of 3584 bytes over
    // 1024-byte disk blocks is rounded down to 3 of them, 3072 bytes, giving 30 / 3 = 10. A start
    // beyond the disk is held at its end, block 64, with nothing to walk. A disk block of 2^33
    // bytes does not fit the 32-bit scan block size, so the plan is empty.
    const Case cases[] = {
        {"deleted, mounted", TScanType::scanDeletedFiles, false, true, 512, 64, 2048, 0, 2048, 0, 16, 1, 1},
        {"deleted, mounted, from the first allocation block", TScanType::scanDeletedFiles, false, true, 512,
         64, 2048, 4096, 2048, 8, 14, 1, 1},
        {"deleted, allocation block not a disk-block multiple", TScanType::scanDeletedFiles, false, true,
         1024, 30, 3072 + 512, 0, 3072, 0, 10, 0, 1},
        {"deleted with carving", TScanType::scanDeletedFiles, true, true, 512, 64, 2048, 0, 512, 0, 64, 0, 4},
        {"deleted, not mounted", TScanType::scanDeletedFiles, false, false, 512, 64, 2048, 0, 512, 0, 64, 0,
         4},
        {"lost files ignore the first allocation block", TScanType::scanLostFiles, false, true, 512, 64, 2048,
         4096, 512, 0, 64, 0, 4},
        {"no allocation blocks", TScanType::scanLostFiles, false, false, 512, 10, 0, 0, 512, 0, 10, 0, 0},
        {"allocation smaller than the disk block", TScanType::scanLostFiles, false, true, 4096, 10, 1024, 0,
         4096, 0, 10, 4, 0},
        {"first allocation block past the end", TScanType::scanDeletedFiles, false, true, 512, 64, 2048,
         int64_t{1} << 40, 2048, 64, 0, 1, 1},
        {"block size 0 counts as 1", TScanType::scanLostFiles, false, false, 0, 100, 0, 0, 1, 0, 100, 0, 0},
        {"a disk block too large to scan", TScanType::scanLostFiles, false, false, uint64_t{1} << 33, 100, 0,
         0, 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanPlanInput in = mountedDisk(c.type);
        in.carving = c.carving;
        in.volumeMounted = c.mounted;
        in.diskBlockSize = c.diskBlockSize;
        in.diskBlockCount = c.diskBlockCount;
        in.allocBlockSize = c.allocSize;
        in.firstAllocBlockOfs = c.firstAllocOfs;
        const ScanPlan p = planScan(in);
        EXPECT_EQ(p.engineBlockSize, c.engineBlockSize);
        EXPECT_EQ(p.firstDiskBlock, c.firstDiskBlock);
        EXPECT_EQ(p.engineBlockCount, c.engineBlockCount);
        EXPECT_EQ(p.allocPerScanBlock, c.allocPerScanBlock);
        EXPECT_EQ(p.scanBlocksPerAlloc, c.scanBlocksPerAlloc);
        // Every scan block lies inside the disk.
        EXPECT_LE(static_cast<uint64_t>(p.firstDiskBlock) +
                      static_cast<uint64_t>(p.engineBlockCount) * p.diskBlocksPerEngineBlock,
                  c.diskBlockCount);
        // endBlock is inclusive. A plan with no scan blocks must therefore end at -1 or lower,
        // which is why the count is signed.
        EXPECT_LE(p.endBlock, p.engineBlockCount - 1);
    }
}

TEST(ScanPlan, SkipModeAndRange) {
    struct Case {
        const char* what;
        TScanType type;
        int32_t skipMode;
        uint64_t blocks;
        uint8_t start, stop;
        bool skipUsed;
        int64_t startBlock, endBlock;
    };
    // Percentages become blocks by whole division, and the stop is exclusive before 1 is taken
    // off: 10 to 20 percent of 1000 blocks is 100 to 200 - 1 = 199. For 50 blocks, 1 percent
    // rounds to 0 and the end would be -1, so it is held at 0. Start and stop both 0 select the
    // whole disk.
    const Case cases[] = {
        {"skip used", TScanType::scanLostFiles, 0, 1000, 0, 0, true, 0, 999},
        {"never skip", TScanType::scanDeletedFiles, 1, 1000, 0, 0, false, 0, 999},
        {"skip in deleted scans: deleted", TScanType::scanDeletedFiles, 2, 1000, 0, 0, true, 0, 999},
        {"skip in deleted scans: lost", TScanType::scanLostFiles, 2, 1000, 0, 0, false, 0, 999},
        {"10 to 20 percent", TScanType::scanLostFiles, 1, 1000, 10, 20, false, 100, 199},
        {"a range that ends at block 0 keeps it", TScanType::scanLostFiles, 1, 50, 0, 1, false, 0, 0},
        {"start past stop means the whole disk", TScanType::scanLostFiles, 1, 50, 30, 20, false, 0, 49},
        {"99 to 100 percent of 10 blocks", TScanType::scanLostFiles, 1, 10, 99, 100, false, 9, 9},
        {"an empty disk", TScanType::scanLostFiles, 1, 0, 10, 20, false, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanPlanInput in = mountedDisk(c.type);
        // Without a mounted volume a scan block is one disk block even in deleted-file scans, so
        // the expected ranges follow directly from the block count of the row.
        in.volumeMounted = false;
        in.skipUsedMode = c.skipMode;
        in.diskBlockCount = c.blocks;
        in.startPercent = c.start;
        in.stopPercent = c.stop;
        const ScanPlan p = planScan(in);
        EXPECT_EQ(p.skipUsed, c.skipUsed);
        EXPECT_EQ(p.startBlock, c.startBlock);
        EXPECT_EQ(p.endBlock, c.endBlock);
    }
}

TEST(ScanPlan, QuickListOnlyInQuickLostVolumeScans) {
    ScanPlanInput in = mountedDisk(TScanType::scanLostVolumes);
    in.volumeMounted = false;
    in.diskBlockCount = 200000;
    in.startPercent = 10;
    in.stopPercent = 20;
    // Both ranges are inclusive, and the second ends on the last block of the disk, 200000 - 1.
    in.quickList = {{4096, 8191}, {195904, 199999}};
    in.quickScan = true;
    ScanPlan p = planScan(in);
    EXPECT_EQ(p.quickList, in.quickList);
    // The quick list overrides the percentage range.
    EXPECT_EQ(p.startBlock, 4096);
    EXPECT_EQ(p.endBlock, 199999);

    // Only the scan type changes here; the input still holds the list and quickScan. The list is
    // dropped and the percentages count again: 10 percent of 200000 is 20000.
    in.scanType = TScanType::scanLostFiles;
    p = planScan(in);
    EXPECT_TRUE(p.quickList.empty());
    EXPECT_EQ(p.startBlock, 20000);
    in.scanType = TScanType::scanLostVolumes;
    in.quickScan = false;
    EXPECT_TRUE(planScan(in).quickList.empty());
}

TEST(ScanPlan, DiskBytesSaturateInsteadOfWrapping) {
    ScanPlanInput in = mountedDisk(TScanType::scanLostFiles);
    in.diskBlockSize = 4096;
    // The product is (2^54 - 1) * 4096 = 2^66 - 4096. Wrapped to 64 bits it would be 2^64 - 4096,
    // which also looks like a huge disk, so only the exact maximum tells saturation from wrapping.
    in.diskBlockCount = std::numeric_limits<uint64_t>::max() / 1024;
    EXPECT_EQ(planScan(in).diskBytes, std::numeric_limits<uint64_t>::max());
    in.diskBlockCount = 10;
    EXPECT_EQ(planScan(in).diskBytes, 40960u);
}

TEST(ScanPlan, WindowIsTheLargestWishUpToTheLimit) {
    struct Case {
        const char* what;
        uint32_t blockSize;
        std::vector<int32_t> preferred;
        uint64_t bytes;
        bool cut;
    };
    // The scan block is the lower bound and kMaxScanWindow the upper one. The wish of -1 guards
    // the signed comparison, since as an unsigned number it would beat every other wish. Reaching
    // the limit exactly does not count as cut; only a size that had to be reduced does, whether it
    // came from a wish or from the block itself.
    const Case cases[] = {
        {"no analyser", 2048, {}, 2048, false},
        {"wishes below the block", 2048, {512, 0, -1}, 2048, false},
        {"largest wish", 512, {4096, 65536, 1024}, 65536, false},
        {"at the limit",
         512,
         {static_cast<int32_t>(TRecovery::kMaxScanWindow)},
         TRecovery::kMaxScanWindow,
         false},
        {"above the limit", 512, {std::numeric_limits<int32_t>::max()}, TRecovery::kMaxScanWindow, true},
        {"a huge scan block",
         std::numeric_limits<uint32_t>::max() - 511,
         {},
         TRecovery::kMaxScanWindow,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScanWindowSize w = scanWindowSize(c.blockSize, c.preferred);
        EXPECT_EQ(w.bytes, c.bytes);
        EXPECT_EQ(w.cut, c.cut);
    }
}

}  // namespace
}  // namespace salvor
