#pragma once
// ScanPlan: what a deleted-file, lost-file or lost-volume scan will do, worked out from plain values
// before the scan touches the disk: the scan block size, the range of scan blocks, the skip rule, the
// analysers in the order they see every block and the quick-scan ranges. Pure; built and read by the
// scan's worker, tested without a disk.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/recovery.h"
#include "engine/recovery_types.h"

namespace salvor {

// What the engine knows when a scan starts.
struct ScanPlanInput {
    TScanType scanType = TScanType::scanDeletedFiles;
    // Bit n for TFileSystemType n: the readers the user chose.
    uint32_t fileSystems = 0;
    // The carving is chosen and has an analyser.
    bool carving = false;
    bool volumeMounted = false;
    // The file system of the mounted volume (None when none mounted).
    TFileSystemType volumeType = TFileSystemType::None;
    uint64_t diskBlockSize = 0;
    uint64_t diskBlockCount = 0;
    // Of the volume over the disk; 0 or less when it has none.
    int32_t allocBlockSize = 0;
    // Byte offset of the volume's first allocation block (deleted-file scans start there).
    int64_t firstAllocBlockOfs = 0;
    // 0 skip used blocks, 1 never, 2 only in deleted-file scans.
    int32_t skipUsedMode = 1;
    uint8_t startPercent = 0;
    uint8_t stopPercent = 0;
    // The gaps between partitions, in disk blocks; used by quick lost-volume scans only.
    std::vector<TScanRange> quickList;
    bool quickScan = false;
};

struct ScanPlan {
    bool deletedScan = false;
    bool skipUsed = false;
    bool carving = false;
    // The readers' analysers in the order they see every block (the carving, when on, goes first). A
    // deleted-file scan of a mounted volume whose reader is chosen runs that reader alone: the others
    // would only walk the volume's blocks for remains of other file systems, which is the lost-file
    // scan's work.
    std::vector<TFileSystemType> analyserOrder;
    uint64_t diskBlockSize = 1;
    uint64_t diskBlockCount = 0;
    uint64_t diskBytes = 0;
    int32_t volumeAllocSize = 0;
    // 0 without allocation blocks.
    uint64_t allocSize = 0;
    uint32_t engineBlockSize = 1;
    uint32_t diskBlocksPerEngineBlock = 1;
    int64_t firstDiskBlock = 0;
    int64_t engineBlockCount = 0;
    // The scan blocks to scan, inclusive.
    int64_t startBlock = 0;
    int64_t endBlock = -1;
    // Allocation blocks in one scan block (0 when a scan block is smaller), scan blocks in one allocation
    // block.
    uint32_t allocPerScanBlock = 0;
    uint64_t scanBlocksPerAlloc = 0;
    // Empty unless the scan walks only these ranges (disk blocks, inclusive, ascending).
    std::vector<TScanRange> quickList;
};

ScanPlan planScan(const ScanPlanInput& in);

// The analysers of one scan in plan order: the carving's (owned by the engine) and the readers' (owned
// here, freed when the scan ends).
struct ScanAnalysers {
    std::vector<TAbstractAnalyser*> list;
    std::vector<std::unique_ptr<TAbstractAnalyser>> owned;
};

// The bytes each analyser call sees from the scan position: the scan block or the largest preferred size,
// at most TRecovery::kMaxScanWindow (cut is then set).
struct ScanWindowSize {
    uint64_t bytes = 0;
    bool cut = false;
};
ScanWindowSize scanWindowSize(uint32_t engineBlockSize, std::span<const int32_t> preferredSizes);

}  // namespace salvor
