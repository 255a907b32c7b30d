#include "engine/diagnostics_scan.h"

#include <algorithm>
#include <span>

#include "core/block_range.h"
#include "core/engine_utils.h"
#include "core/format.h"
#include "disk/bad_block_man.h"
#include "disk/block_pass.h"
#include "disk/cached_disk.h"
#include "disk/disk.h"
#include "disk/partition.h"
#include "engine/mounter.h"
#include "engine/recovery.h"
#include "engine/recovery_thread.h"
#include "engine/volume.h"
#include "platform/power_inhibit.h"

namespace salvor {

// --- the map ---

void DiagnosticsMap::add(TDiagBlockStatus status, uint64_t first, uint64_t count) {
    if (count == 0) return;
    const uint64_t end = first + std::min(count, UINT64_MAX - first);
    std::scoped_lock lock(fLock);
    // Only the runs the new one touches change: a scan reports at its front, so this costs about the
    // same for the millionth run of a fragmented volume as for the first.
    auto endOf = [](const DiagRun& r) { return r.first + r.count; };
    auto from =
        std::partition_point(fRuns.begin(), fRuns.end(), [&](const DiagRun& r) { return endOf(r) < first; });
    auto to = std::partition_point(from, fRuns.end(), [&](const DiagRun& r) { return r.first <= end; });
    // [from, to) overlap or touch the new run: their parts outside it stay, neighbours of its status merge.
    DiagRun merged{status, first, end - first};
    std::vector<DiagRun> pieces;
    pieces.reserve(3);
    for (auto it = from; it != to; ++it) {
        const uint64_t rEnd = endOf(*it);
        if (it->first < first) {
            if (it->status == status)
                merged = {status, it->first, end - it->first};
            else
                pieces.push_back({it->status, it->first, first - it->first});
        }
        if (rEnd > end) {
            if (it->status == status)
                merged.count = rEnd - merged.first;
            else
                pieces.push_back({it->status, end, rEnd - end});
        }
    }
    // A run that only touches the new one and differs in status stays whole: pieces holds it as it was.
    pieces.push_back(merged);
    std::sort(pieces.begin(), pieces.end(),
              [](const DiagRun& a, const DiagRun& b) { return a.first < b.first; });
    const auto at = fRuns.erase(from, to);
    fRuns.insert(at, pieces.begin(), pieces.end());
}

void DiagnosticsMap::clear() {
    std::scoped_lock lock(fLock);
    fRuns.clear();
}

std::vector<DiagRun> DiagnosticsMap::runs() const {
    std::scoped_lock lock(fLock);
    return fRuns;
}

std::array<uint64_t, 6> DiagnosticsMap::counts() const {
    std::array<uint64_t, 6> c{};
    std::scoped_lock lock(fLock);
    for (const DiagRun& r : fRuns) c[static_cast<size_t>(r.status)] += r.count;
    return c;
}

// --- the scan ---

namespace {
constexpr int64_t kMessageIntervalMs = 500;
constexpr int64_t kProgressIntervalMs = 1000;
constexpr uint32_t kProgressLogEvery = 120;
constexpr uint32_t kBurstSizeSteps = 16;
}  // namespace

TRecoveryDiags::TRecoveryDiags(const SteadyClock* clock) : fClock(clock) {}

TRecoveryDiags::~TRecoveryDiags() {
    dropVolume();
}

void TRecoveryDiags::SetDisk(TDisk* disk) {
    if (disk != fDisk) dropVolume();
    fDisk = disk;
}

void TRecoveryDiags::SetScanBurstSize(uint32_t bytes) {
    fScanBurstSize = bytes;
    log(TLogLevel::Info, "Setting scanBurstSize to %d bytes", bytes);
}

void TRecoveryDiags::FillScanBurstSizeList(std::vector<std::string>& list, int32_t& index) {
    list.clear();
    fBurstSizes.clear();
    if (!fDisk) {
        list.push_back(fScanBurstSize >= 1024
                           ? Format("%d kB/ %d block(s)", fScanBurstSize / 1024, fScanBurstSize / 512)
                           : Format("%d bytes/ %d block(s)", fScanBurstSize, fScanBurstSize / 512));
        index = 0;
        return;
    }
    const uint64_t blockSize = fDisk->getBlockSize();
    for (uint32_t i = 0; i < kBurstSizeSteps; ++i) {
        const uint64_t size = blockSize << i;
        if (size > UINT32_MAX) break;
        list.push_back(size >= 1024 ? Format("%d kB/ %d block(s)", size / 1024, size / blockSize)
                                    : Format("%d bytes/ %d block(s)", size, size / blockSize));
        fBurstSizes.push_back(static_cast<uint32_t>(size));
        if (size == fScanBurstSize) index = static_cast<int32_t>(i);
    }
}

void TRecoveryDiags::SetSelectedIdxScanBurstSize(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= fBurstSizes.size()) {
        log(TLogLevel::Error, "TRecoveryDiags.SetSelectedIdxScanBurstSize: wrong idx=%d", index);
        return;
    }
    SetScanBurstSize(fBurstSizes[static_cast<size_t>(index)]);
}

void TRecoveryDiags::dropVolume() {
    fVolume.reset();
    fMetadata = TRangeCollection();
    fMountedDisk = nullptr;
}

void TRecoveryDiags::Reset() {
    if (!fDisk) return;
    log(TLogLevel::Info, "Resetting diagnostics scan");
    fCurrentBlock = 0;
    fPartitionIndex = 0;
    dropVolume();
    fMountFailed = false;
    fPauseRequested = false;
    fFinished = false;
    fBlocksPerAllocBlock = 1;
    fLastSpeedBlock = -1;
    fPartitionBase = 0;
}

void TRecoveryDiags::report(TDiagBlockStatus status, uint64_t first, uint64_t count) {
    if (OnBlockStatus && count > 0) OnBlockStatus(status, first, count);
}

void TRecoveryDiags::ReportBadBlocks() {
    if (!fDisk) return;
    for (const TBadBlockEntry& e : fDisk->badBlockMan().entries())
        if (e.fromBlock >= 0 && e.toBlock >= e.fromBlock)
            report(TDiagBlockStatus::bad, static_cast<uint64_t>(e.fromBlock),
                   static_cast<uint64_t>(e.toBlock - e.fromBlock) + 1);
}

void TRecoveryDiags::AutomountLogicalDisk() {
    if (!fDisk) return;
    ReportBadBlocks();
    for (const TRange& r : fDisk->getPartitionTableRanges())
        if (r.firstBlock >= 0 && r.lastBlock >= r.firstBlock)
            report(TDiagBlockStatus::pttable, static_cast<uint64_t>(r.firstBlock),
                   static_cast<uint64_t>(r.lastBlock - r.firstBlock) + 1);
    if (!fDisk->isWholePhysicalDisk()) {
        log(TLogLevel::Info, "automounting logical disk %s", fDisk->getName());
        mountStep();
    }
}

// A partition holds the block when it lies within it; one the system has mounted is left alone.
bool TRecoveryDiags::partitionHolds(TDisk* partition, uint64_t block, uint64_t& base) const {
    if (!partition->getMountPoint().empty()) return false;
    uint64_t firstByte = 0;
    if (partition->containingDisk(firstByte) != fDisk) return false;
    const uint64_t first = firstByte / fDisk->getBlockSize();
    if (block < first || block - first >= partition->getBlockCount()) return false;
    base = first;
    return true;
}

void TRecoveryDiags::mountTarget(TDisk* target, bool ownDisk) {
    log(TLogLevel::Info, "Trying to mount disk \"%s\" (partition nr. %d) at physical block %d",
        target->getName(), fPartitionIndex, fCurrentBlock);
    TRecoveryMounter mounter(nullptr);
    TFileSystemType type{};
    std::unique_ptr<TVolume> volume;
    bool mounted = false;
    try {
        mounted = mounter.automount(target, false, type, volume) && volume;
    } catch (const std::exception& e) {
        logException(e, "mount of the diagnostics volume failed: %s (%p)");
    }
    if (!mounted) {
        dropVolume();
        fMountFailed = true;
        fPartitionBase = 0;
        fBlocksPerAllocBlock = 1;
        log(TLogLevel::Error, "Mount error on %s", target->getName());
        return;
    }
    fVolume = std::move(volume);
    fMountedDisk = target;
    fMountedOwnDisk = ownDisk;
    fMountFailed = false;
    fLastAllocBlockUsed = false;
    const uint64_t blockSize = std::max<uint64_t>(1, target->getBlockSize());
    const int32_t allocSize = fVolume->getAllocBlockSize();
    fBlocksPerAllocBlock =
        allocSize > 0 ? std::max<uint32_t>(1, static_cast<uint32_t>(allocSize / blockSize)) : 1;
    fAllocBase = std::max<int64_t>(0, fVolume->getFirstAllocBlockOfs()) / static_cast<int64_t>(blockSize);
    try {
        fVolume->getMetadataRanges(fMetadata);
    } catch (const std::exception& e) {
        logException(e, "metadata ranges of the diagnostics volume: %s (%p)");
    }
    for (const TRange& r : fMetadata)
        if (r.firstBlock >= 0 && r.lastBlock >= r.firstBlock)
            report(TDiagBlockStatus::fsblock, fPartitionBase + static_cast<uint64_t>(r.firstBlock),
                   static_cast<uint64_t>(r.lastBlock - r.firstBlock) + 1);
    log(TLogLevel::Info, "Mount success: disk blocks per allocation block=%d; BlockCount=%d",
        fBlocksPerAllocBlock, target->getBlockCount());
}

void TRecoveryDiags::mountStep() {
    if (fMountedDisk) {
        if (fCurrentBlock >= fPartitionBase && fCurrentBlock - fPartitionBase < fMountedDisk->getBlockCount())
            return;
        if (fVolume)
            log(TLogLevel::Info, "Unmounting diagnostics volume \"%s\", partition nr. %d", fVolume->getName(),
                fPartitionIndex);
        dropVolume();
        fPartitionBase = 0;
    }
    if (!fDisk->isWholePhysicalDisk()) {
        if (fMountedDisk || fMountFailed) return;
        fPartitionBase = 0;
        mountTarget(fDisk, true);
        return;
    }
    const uint32_t count = fDisk->getPartitionCount();
    for (uint32_t i = fPartitionIndex; i < count; ++i) {
        TDisk* partition = fDisk->getPartition(i);
        uint64_t base = 0;
        if (!partition || !partitionHolds(partition, fCurrentBlock, base)) {
            fMountFailed = false;
            continue;
        }
        if (partition == fMountedDisk || fMountFailed) return;
        fPartitionIndex = i;
        fPartitionBase = base;
        mountTarget(partition, false);
        return;
    }
}

// The status of a block that is not listed bad, by the file system over it.
TDiagBlockStatus TRecoveryDiags::statusOf(uint64_t block, bool readOk) {
    if (!readOk) return TDiagBlockStatus::unknown;
    if (!fVolume || !fMountedDisk || block < fPartitionBase) return TDiagBlockStatus::unknown;
    const uint64_t rel = block - fPartitionBase;
    if (rel >= fMountedDisk->getBlockCount()) return TDiagBlockStatus::unknown;
    const int64_t a = static_cast<int64_t>(rel) - fAllocBase;
    uint64_t distance = 0;
    // Structures stay structures even where they share the numbering of allocation blocks (the end of a
    // FAT root folder before cluster 2).
    if (a < 0 || fMetadata.findRange(static_cast<int64_t>(rel), distance) >= 0)
        return TDiagBlockStatus::fsblock;
    // Allocation blocks are numbered from the first allocation block on, as the volume numbers them; the
    // blocks of one allocation block share its answer.
    if (a % fBlocksPerAllocBlock == 0 || block == fCurrentBlock) {
        try {
            fLastAllocBlockUsed = fVolume->isAllocationBlockUsed(a / fBlocksPerAllocBlock);
        } catch (const std::exception& e) {
            logException(e, "isAllocationBlockUsed: %s (%p)");
            fLastAllocBlockUsed = false;
        }
    }
    return fLastAllocBlockUsed ? TDiagBlockStatus::used : TDiagBlockStatus::free;
}

// The listed bad ranges of the burst are reported whole; the blocks between them are asked of the file
// system over them one by one, and are unknown in one piece where none answers.
void TRecoveryDiags::classifyBurst(uint64_t first, uint64_t count, bool readOk) {
    if (!OnBlockStatus || count == 0) return;
    const uint64_t last = first + count - 1;
    const bool asked = readOk && fVolume && fMountedDisk;
    for (uint64_t from = first; from <= last;) {
        int64_t planned = static_cast<int64_t>(last);
        const bool clean =
            fDisk->badBlockMan().clipRun(static_cast<int64_t>(from), planned, static_cast<int64_t>(last));
        const uint64_t to =
            std::clamp<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(planned, 0)), from, last);
        if (!clean || !asked) {
            report(clean ? TDiagBlockStatus::unknown : TDiagBlockStatus::bad, from, to - from + 1);
            from = to + 1;
            continue;
        }
        TDiagBlockStatus runStatus = statusOf(from, readOk);
        uint64_t runFirst = from;
        for (uint64_t b = from + 1; b <= to; ++b) {
            const TDiagBlockStatus s = statusOf(b, readOk);
            if (s == runStatus) continue;
            report(runStatus, runFirst, b - runFirst);
            runStatus = s;
            runFirst = b;
        }
        report(runStatus, runFirst, to + 1 - runFirst);
        from = to + 1;
    }
}

void TRecoveryDiags::progress(TStopWatch& speedWatch, uint32_t& counter) {
    speedWatch.stop();
    const int64_t ms = speedWatch.elapsedMilliseconds();
    if (ms < kProgressIntervalMs) return;
    const uint64_t count = fDisk->getBlockCount();
    uint32_t speed = 0;
    if (fLastSpeedBlock >= 0) {
        const uint64_t blocks = fCurrentBlock > uint64_t(fLastSpeedBlock)
                                    ? fCurrentBlock - uint64_t(fLastSpeedBlock)
                                    : uint64_t(fLastSpeedBlock) - fCurrentBlock;
        // MiB per second, whatever the length of the interval.
        speed = static_cast<uint32_t>((blocks * fDisk->getBlockSize() * 1000 / uint64_t(ms)) >> 20);
    }
    fLastSpeedBlock = static_cast<int64_t>(fCurrentBlock);
    if (++counter >= kProgressLogEvery) {
        log(TLogLevel::Info, "Scan progress %d/%d (%d percent)", fCurrentBlock, count,
            count ? 100 * fCurrentBlock / count : 0);
        counter = 0;
    }
    if (OnProgress && !fStopRequested) OnProgress(speed, fCurrentBlock, count);
    speedWatch.start();
}

void TRecoveryDiags::Run() {
    if (fRunning || !fDisk) return;
    log(TLogLevel::Info, "Stopping powerManagement shutdown, stopping OS update services");
    SleepInhibitor awake("Disk diagnostics scan");
    stopOSUpdater();
    fRunning = true;
    fPauseRequested = false;
    fStopRequested = false;
    const uint64_t blockSize = std::max<uint64_t>(1, fDisk->getBlockSize());
    const uint64_t burstBlocks = std::max<uint64_t>(1, fScanBurstSize / blockSize);
    log(TLogLevel::Debug, "Allocating scan buffer (%d bytes)", burstBlocks * blockSize);
    // Each block is read once, straight from the device into an aligned buffer: around the read cache and
    // the system's cache, whose read-ahead would fail a whole window around one bad block.
    auto buffer = std::make_unique<PageBuffer>(static_cast<size_t>(burstBlocks * blockSize));
    if (!buffer->data()) {
        log(TLogLevel::Error, "no memory for a scan buffer of %d bytes", burstBlocks * blockSize);
        fRunning = false;
        return;
    }
    const bool autoAdd = fDisk->AutoAddBadBlocks();
    fDisk->setAutoAddBadBlocks(true);
    log(TLogLevel::Info,
        fDisk->isWholePhysicalDisk() ? "starting diagnostics scan on physical disk %s"
                                     : "Starting diagnostics scan on logical disk %s",
        fDisk->getName());
    if (OnScanStarted) OnScanStarted();
    const uint64_t count = fDisk->getBlockCount();
    log(TLogLevel::Info, "Disk size=%s", FormatSize(fDisk->getSize()));
    log(TLogLevel::Info, "Current scanblock is %d of %d", fCurrentBlock, count);
    TStopWatch speedWatch(fClock);
    speedWatch.start();
    uint32_t counter = 0;
    while (fCurrentBlock < count && !fStopRequested) {
        if (fDisk->isWholePhysicalDisk()) mountStep();
        const uint64_t n = std::min(burstBlocks, count - fCurrentBlock);
        ReadStatus status;
        bool ok = false;
        {
            // Only the scan's own reads: the file system over the blocks keeps its caches.
            const UncachedReadsScope uncached(fDisk);
            const ReadOnceScope once;
            ok = readEveryBlock(*fDisk, buffer->first(static_cast<size_t>(n * blockSize)), fCurrentBlock,
                                status);
        }
        classifyBurst(fCurrentBlock, n, ok);
        fCurrentBlock += n;
        progress(speedWatch, counter);
        if (OnBurstDone && !OnBurstDone(fCurrentBlock, count)) fStopRequested = true;
    }
    speedWatch.stop();
    awake.release();
    fDisk->setAutoAddBadBlocks(autoAdd);
    log(TLogLevel::Debug, "Freeing scan buffer");
    buffer.reset();
    if (OnStopped) OnStopped();
    log(TLogLevel::Info, "Scan engine stopped at block %d/%d (%d percent)", fCurrentBlock, count,
        count ? 100 * fCurrentBlock / count : 0);
    fFinished = fCurrentBlock >= count;
    if (fFinished) fPauseRequested = false;
    if (fPauseRequested) {
        log(TLogLevel::Info, "Status: pause");
        if (OnPaused) OnPaused();
    }
    if (fFinished) {
        log(TLogLevel::Info, "Status: scan finished");
        if (OnFinished) OnFinished();
    }
    fRunning = false;
}

void TRecoveryDiags::Pause() {
    if (!fRunning) return;
    log(TLogLevel::Info, "Pausing scan...");
    fStopRequested = true;
    fPauseRequested = true;
}

void TRecoveryDiags::Stop() {
    if (!fRunning) return;
    log(TLogLevel::Info, "Stopping scan...");
    fStopRequested = true;
}

std::shared_ptr<TRecoveryThread> startDiagnosticsThread(TRecovery& engine, TRecoveryDiags& diags) {
    diags.OnBurstDone = [&engine](uint64_t current, uint64_t count) {
        return engine.fireProgressEvent(count ? 100.0 * double(current) / double(count) : 100.0);
    };
    return engine.startOperationThread([&diags] {
        diags.Run();
        return diags.finished();
    });
}

}  // namespace salvor
