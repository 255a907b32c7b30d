/*
 * Works out from plain input figures what a scan walks: the readers and their order, the scan
 * block size, and the first and last block. Each step of the plan builds on earlier ones: the
 * block size needs the scan kind and the carving flag, the block count needs the block size, and
 * the range needs the count. The window size is worked out separately, from the block size and the
 * sizes preferred. No state is kept between calls.
 */
#include "engine/scan_plan.h"

#include <algorithm>
#include <limits>

namespace salvor {

namespace {

// The analysers of each scenario, in the order they see every block (the carving goes before them).
constexpr TFileSystemType kDeletedFileOrder[] = {TFileSystemType::NTFS, TFileSystemType::EXT2_3,
                                                 TFileSystemType::FAT, TFileSystemType::ExFAT,
                                                 TFileSystemType::Foo};
constexpr TFileSystemType kOtherScanOrder[] = {
    TFileSystemType::ISO, TFileSystemType::UDF,   TFileSystemType::NTFS, TFileSystemType::EXT2_3,
    TFileSystemType::FAT, TFileSystemType::ExFAT, TFileSystemType::HFS,  TFileSystemType::Foo};

// A disk block this large is no device's; a scan block must hold at least one.
constexpr uint64_t kMaxDiskBlockSize = uint64_t{1} << 31;

bool chosen(uint32_t fileSystems, TFileSystemType type) {
    const auto bit = static_cast<uint32_t>(type);
    // The bound comes first because shifting a 32-bit value by 32 or more is undefined.
    return bit < 32 && (fileSystems >> bit & 1u) != 0;
}

// A deleted-file scan over a mounted volume walks whole allocation blocks (cut to whole disk blocks)
// unless the carving, which looks at every disk block, takes part.
uint32_t engineBlockSizeOf(const ScanPlanInput& in, const ScanPlan& plan) {
    uint64_t bytes = plan.diskBlockSize;
    if (plan.deletedScan && !plan.carving && in.volumeMounted && plan.allocSize > plan.diskBlockSize)
        bytes = plan.allocSize / plan.diskBlockSize * plan.diskBlockSize;
    // Largest multiple of the disk block that fits 32 bits; kMaxDiskBlockSize keeps it at one
    // block or more.
    const uint64_t most = std::numeric_limits<uint32_t>::max() / plan.diskBlockSize * plan.diskBlockSize;
    return static_cast<uint32_t>(std::min(bytes, most));
}

// A range of percentages always keeps at least its first block; a quick scan starts at its first range.
void setRange(const ScanPlanInput& in, ScanPlan& plan) {
    const int64_t count = plan.engineBlockCount;
    plan.startBlock = 0;
    // With no blocks the end is -1, before the start, so the range is empty.
    plan.endBlock = count - 1;
    if (in.startPercent < in.stopPercent && count > 0) {
        plan.startBlock = std::min<int64_t>(in.startPercent * count / 100, plan.endBlock);
        // The stop is exclusive: of 1000 blocks, 20 to 50 percent gives 200..499. Of 3 blocks, 10
        // to 20 percent gives an end of -1, which the clamp lifts to block 0.
        plan.endBlock = std::clamp<int64_t>(in.stopPercent * count / 100 - 1, plan.startBlock, count - 1);
    }
    if (in.quickScan && in.scanType == TScanType::scanLostVolumes && !in.quickList.empty()) {
        plan.quickList = in.quickList;
        plan.endBlock = count - 1;
        // The list counts disk blocks, the plan scan blocks, hence the division. The list replaces
        // any percentages set above.
        plan.startBlock =
            std::max<int64_t>(plan.quickList.front().firstBlock, 0) / plan.diskBlocksPerEngineBlock;
    }
}

}  // namespace

ScanPlan planScan(const ScanPlanInput& in) {
    ScanPlan plan;
    plan.deletedScan = in.scanType == TScanType::scanDeletedFiles;
    // Mode 2 skips used blocks in deleted-file scans alone, mode 0 in every scan, other modes in
    // none.
    plan.skipUsed = in.skipUsedMode == 2 ? plan.deletedScan : in.skipUsedMode == 0;
    plan.carving = in.carving;
    const auto order = plan.deletedScan ? std::span<const TFileSystemType>(kDeletedFileOrder)
                                        : std::span<const TFileSystemType>(kOtherScanOrder);
    // If the mounted volume's own type is not chosen or not in the order, all chosen readers run
    // instead.
    const bool ownReaderOnly = plan.deletedScan && in.volumeMounted &&
                               chosen(in.fileSystems, in.volumeType) &&
                               std::find(order.begin(), order.end(), in.volumeType) != order.end();
    for (TFileSystemType type : order)
        if (chosen(in.fileSystems, type) && (!ownReaderOnly || type == in.volumeType))
            plan.analyserOrder.push_back(type);

    plan.diskBlockSize = std::max<uint64_t>(in.diskBlockSize, 1);
    plan.volumeAllocSize = in.allocBlockSize;
    plan.allocSize = in.allocBlockSize > 0 ? static_cast<uint64_t>(in.allocBlockSize) : 0;
    if (plan.diskBlockSize > kMaxDiskBlockSize) return plan;  // nothing to scan
    plan.diskBlockCount = in.diskBlockCount;
    if (__builtin_mul_overflow(plan.diskBlockSize, plan.diskBlockCount, &plan.diskBytes))
        plan.diskBytes = std::numeric_limits<uint64_t>::max();

    plan.engineBlockSize = engineBlockSizeOf(in, plan);
    plan.diskBlocksPerEngineBlock = static_cast<uint32_t>(plan.engineBlockSize / plan.diskBlockSize);
    // Capped at the disk's block count so that the unsigned subtraction below cannot wrap.
    if (plan.deletedScan && in.firstAllocBlockOfs > 0)
        plan.firstDiskBlock = static_cast<int64_t>(std::min<uint64_t>(
            static_cast<uint64_t>(in.firstAllocBlockOfs) / plan.diskBlockSize, plan.diskBlockCount));
    // Rounds down, so a tail shorter than a scan block is not counted: 1005 disk blocks from block
    // 3, at 8 each, give 125.
    plan.engineBlockCount = static_cast<int64_t>(
        (plan.diskBlockCount - static_cast<uint64_t>(plan.firstDiskBlock)) / plan.diskBlocksPerEngineBlock);
    if (plan.allocSize != 0 && plan.allocSize <= plan.engineBlockSize)
        plan.allocPerScanBlock = static_cast<uint32_t>(plan.engineBlockSize / plan.allocSize);
    // Zero when the scan block is the larger: 512-byte allocation blocks on 4096-byte disk blocks
    // give 0 here and 8 above.
    plan.scanBlocksPerAlloc = plan.allocSize / plan.engineBlockSize;
    setRange(in, plan);
    return plan;
}

ScanWindowSize scanWindowSize(uint32_t engineBlockSize, std::span<const int32_t> preferredSizes) {
    ScanWindowSize size{engineBlockSize, false};
    for (int32_t preferred : preferredSizes)
        if (preferred > 0) size.bytes = std::max<uint64_t>(size.bytes, static_cast<uint64_t>(preferred));
    // The cap wins even over the scan block size; cut records that the window is smaller than
    // asked for.
    if (size.bytes > TRecovery::kMaxScanWindow) {
        size.bytes = TRecovery::kMaxScanWindow;
        size.cut = true;
    }
    return size;
}

}  // namespace salvor
