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
constexpr int64_t kProgressIntervalMicros = 1000000;
constexpr uint32_t kProgressLogEvery = 120;
constexpr uint32_t kBurstSizeSteps = 16;

// The blocks of the tables the disk's partitions were read from. A volume without partitions has none:
// the boot sector of a FAT or NTFS volume passes for a table without entries.
TRangeCollection tablesOf(const TDisk& disk) {
    return disk.getPartitionCount() > 0 ? disk.getPartitionTableRanges() : TRangeCollection();
}

std::string burstSizeText(uint64_t size, uint64_t blockSize) {
    return size >= 1024 ? Format("%d kB/ %d block(s)", size / 1024, size / blockSize)
                        : Format("%d bytes/ %d block(s)", size, size / blockSize);
}
}  // namespace

TRecoveryDiags::TRecoveryDiags(const SteadyClock* clock) : fClock(clock) {}

TRecoveryDiags::~TRecoveryDiags() {
    dropVolume();
}

void TRecoveryDiags::SetDisk(TDisk* disk) {
    if (disk != fDisk) {
        dropVolume();
        fTables = TRangeCollection();
    }
    fDisk = disk;
}

void TRecoveryDiags::SetScanBurstSize(uint32_t bytes) {
    fScanBurstSize = bytes;
    log(TLogLevel::Info, "Setting scanBurstSize to %d bytes", bytes);
}

void TRecoveryDiags::FillScanBurstSizeList(std::vector<std::string>& list, int32_t& index) {
    list.clear();
    fBurstSizes.clear();
    index = 0;
    if (!fDisk || fDisk->getBlockSize() == 0) {
        list.push_back(burstSizeText(fScanBurstSize, 512));
        return;
    }
    const uint64_t blockSize = fDisk->getBlockSize();
    for (uint32_t i = 0; i < kBurstSizeSteps; ++i) {
        const uint64_t size = blockSize << i;
        if (size > UINT32_MAX) break;
        list.push_back(burstSizeText(size, blockSize));
        fBurstSizes.push_back(static_cast<uint32_t>(size));
        // The sizes grow: the last one not above the current size is its own or the nearest below it.
        if (size <= fScanBurstSize) index = static_cast<int32_t>(i);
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
    fLastAllocBlock = -1;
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

void TRecoveryDiags::ReportPartitionTables() {
    if (!fDisk) return;
    const uint64_t count = fDisk->getBlockCount();
    fTables = tablesOf(*fDisk);
    for (const TRange& r : fTables)
        if (r.firstBlock >= 0 && r.lastBlock >= r.firstBlock && static_cast<uint64_t>(r.firstBlock) < count)
            report(TDiagBlockStatus::pttable, static_cast<uint64_t>(r.firstBlock),
                   std::min<uint64_t>(static_cast<uint64_t>(r.lastBlock), count - 1) -
                       static_cast<uint64_t>(r.firstBlock) + 1);
}

void TRecoveryDiags::AutomountLogicalDisk() {
    if (!fDisk) return;
    ReportBadBlocks();
    ReportPartitionTables();
    if (mountsWholeDisk()) {
        log(TLogLevel::Info, "automounting logical disk %s", fDisk->getName());
        mountStep(fCurrentBlock);
    }
}

// A disk that is no whole physical disk is a volume; so is a whole disk without partitions, whose file
// system begins at its first block (a stick formatted whole, as an image file of one volume).
bool TRecoveryDiags::mountsWholeDisk() const {
    return !fDisk->isWholePhysicalDisk() || fDisk->getPartitionCount() == 0;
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

uint64_t TRecoveryDiags::nextPartitionEdge(uint64_t block) const {
    uint64_t edge = UINT64_MAX;
    const uint32_t count = fDisk->getPartitionCount();
    for (uint32_t i = 0; i < count; ++i) {
        TDisk* partition = fDisk->getPartition(i);
        uint64_t firstByte = 0;
        if (!partition || partition->containingDisk(firstByte) != fDisk) continue;
        const uint64_t first = firstByte / fDisk->getBlockSize();
        const uint64_t blocks = partition->getBlockCount();
        if (first > block)
            edge = std::min(edge, first);
        else if (block - first < blocks)
            edge = std::min(edge, first + blocks);
    }
    return edge;
}

void TRecoveryDiags::mountTarget(TDisk* target, uint64_t atBlock) {
    // Mounting reads the file system's structures: time the read rate leaves out.
    TStopWatch watch(fClock);
    watch.start();
    struct Timed {
        TStopWatch& watch;
        int64_t& total;
        ~Timed() {
            watch.stop();
            total += watch.elapsedMicroseconds();
        }
    } timed{watch, fMountMicros};
    log(TLogLevel::Info, "Trying to mount disk \"%s\" (partition nr. %d) at physical block %d",
        target->getName(), fPartitionIndex, atBlock);
    TRecoveryMounter mounter(nullptr);
    TFileSystemType type{};
    std::unique_ptr<TVolume> volume;
    bool mounted = false;
    try {
        mounted = mounter.automount(target, false, type, volume) && volume;
    } catch (const std::exception& e) {
        logException(e, "mount of the diagnostics volume failed: %s (%p)");
    }
    const uint64_t blockSize = target->getBlockSize();
    const int32_t allocSize = mounted ? volume->getAllocBlockSize() : 0;
    if (mounted && (blockSize == 0 || allocSize <= 0)) {
        log(TLogLevel::Warning, "the %s volume on %s gives no allocation block size",
            FileSystemTypeName(type), target->getName());
        mounted = false;
    }
    if (!mounted) {
        dropVolume();
        fMountFailed = true;
        fFailedTarget = target;
        fPartitionBase = 0;
        log(TLogLevel::Error, "Mount error on %s", target->getName());
        return;
    }
    fVolume = std::move(volume);
    fMountedDisk = target;
    fMountFailed = false;
    fLastAllocBlock = -1;
    // The geometry in bytes of the mounted disk, each figure kept inside the disk.
    const uint64_t diskBytes = target->getBlockCount() * blockSize;
    fMountedBlockSize = blockSize;
    fAllocSize = static_cast<uint64_t>(allocSize);
    fVolumeStart =
        std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(0, fVolume->getDiskOffset())), diskBytes);
    fAllocStart = std::min<uint64_t>(
        fVolumeStart + static_cast<uint64_t>(std::max<int64_t>(0, fVolume->getFirstAllocBlockOfs())),
        diskBytes);
    const uint64_t volumeBytes = fVolume->getVolumeBytes();
    fVolumeEnd =
        volumeBytes == 0 || volumeBytes > diskBytes - fVolumeStart ? diskBytes : fVolumeStart + volumeBytes;
    // An allocation block cut by the volume's end is none of its blocks (the sectors after an NTFS
    // volume's last whole cluster).
    fAllocEnd = fVolumeEnd <= fAllocStart
                    ? fAllocStart
                    : fAllocStart + (fVolumeEnd - fAllocStart) / fAllocSize * fAllocSize;
    try {
        fVolume->getMetadataRanges(fMetadata);
    } catch (const std::exception& e) {
        logException(e, "metadata ranges of the diagnostics volume: %s (%p)");
    }
    // What lies before the first allocation block belongs to the file system (boot sectors, reserved
    // areas, the tables in front of the data).
    if (fAllocStart >= blockSize)
        fMetadata.add(fVolume.get(), 0, static_cast<int64_t>(fAllocStart / blockSize) - 1);
    const uint64_t blockCount = target->getBlockCount();
    for (const TRange& r : fMetadata)
        if (r.firstBlock >= 0 && r.lastBlock >= r.firstBlock &&
            static_cast<uint64_t>(r.firstBlock) < blockCount)
            report(TDiagBlockStatus::fsblock, fPartitionBase + static_cast<uint64_t>(r.firstBlock),
                   std::min<uint64_t>(static_cast<uint64_t>(r.lastBlock), blockCount - 1) -
                       static_cast<uint64_t>(r.firstBlock) + 1);
    log(TLogLevel::Info, "Mount success: disk blocks per allocation block=%d; BlockCount=%d",
        std::max<uint64_t>(1, fAllocSize / blockSize), blockCount);
}

void TRecoveryDiags::mountStep(uint64_t block) {
    if (fMountedDisk) {
        if (block >= fPartitionBase && block - fPartitionBase < fMountedDisk->getBlockCount()) return;
        if (fVolume)
            log(TLogLevel::Info, "Unmounting diagnostics volume \"%s\", partition nr. %d", fVolume->getName(),
                fPartitionIndex);
        dropVolume();
        fPartitionBase = 0;
    }
    if (mountsWholeDisk()) {
        if (fMountedDisk || fMountFailed) return;
        fPartitionBase = 0;
        mountTarget(fDisk, block);
        return;
    }
    // The list is in the order of the tables, not of the disk: every partition is asked.
    const uint32_t count = fDisk->getPartitionCount();
    for (uint32_t i = 0; i < count; ++i) {
        TDisk* partition = fDisk->getPartition(i);
        uint64_t base = 0;
        if (!partition || !partitionHolds(partition, block, base)) continue;
        // A partition that did not mount is not tried again while the scan stays in it.
        if (fMountFailed && partition == fFailedTarget) return;
        fPartitionIndex = i;
        fPartitionBase = base;
        mountTarget(partition, block);
        return;
    }
    fMountFailed = false;
}

bool TRecoveryDiags::allocationBlockUsed(uint64_t allocBlock) {
    const auto n = static_cast<int64_t>(std::min<uint64_t>(allocBlock, INT64_MAX));
    if (n == fLastAllocBlock) return fLastAllocBlockUsed;
    try {
        fLastAllocBlockUsed = fVolume->isAllocationBlockUsed(n);
    } catch (const std::exception& e) {
        logException(e, "isAllocationBlockUsed: %s (%p)");
        fLastAllocBlockUsed = false;
    }
    fLastAllocBlock = n;
    return fLastAllocBlockUsed;
}

// The status of a readable block that is not listed bad, by the file system over it.
TDiagBlockStatus TRecoveryDiags::statusOf(uint64_t block) {
    if (!fVolume || !fMountedDisk || block < fPartitionBase) return TDiagBlockStatus::unknown;
    const uint64_t rel = block - fPartitionBase;
    if (rel >= fMountedDisk->getBlockCount()) return TDiagBlockStatus::unknown;
    uint64_t distance = 0;
    // Structures stay structures even where they lie among allocation blocks (the end of a FAT root folder
    // before cluster 2, the NTFS boot sector copy past the last cluster).
    if (fMetadata.findRange(static_cast<int64_t>(rel), distance) >= 0) return TDiagBlockStatus::fsblock;
    // rel < the block count: the bytes fit 64 bits.
    const uint64_t from = rel * fMountedBlockSize;
    const uint64_t to = from + fMountedBlockSize;
    if (to <= fAllocStart) return TDiagBlockStatus::fsblock;
    // Past the file system's last allocation block the partition holds nothing it knows of.
    if (from >= fAllocEnd) return TDiagBlockStatus::unknown;
    // The allocation blocks the disk block overlaps: one, or several where they are smaller than a disk
    // block (HFS+ in 512 bytes on a 2048-byte disc). Used when any of them is.
    const uint64_t first = (std::max(from, fAllocStart) - fAllocStart) / fAllocSize;
    const uint64_t last = (std::min(to, fAllocEnd) - 1 - fAllocStart) / fAllocSize;
    for (uint64_t a = first; a <= last; ++a)
        if (allocationBlockUsed(a)) return TDiagBlockStatus::used;
    return TDiagBlockStatus::free;
}

// The blocks of one partition (or of none) in a read burst: listed bad ranges whole, then the partition
// tables, the blocks between them as the file system over them answers, unknown in one piece where none
// does.
void TRecoveryDiags::classifyRange(uint64_t first, uint64_t last, bool readOk) {
    // Blocks of a failed read that the disk did not list as bad are not known to be anything.
    const bool asked = readOk && fVolume && fMountedDisk;
    for (uint64_t from = first; from <= last;) {
        int64_t planned = static_cast<int64_t>(last);
        const bool clean =
            fDisk->badBlockMan().clipRun(static_cast<int64_t>(from), planned, static_cast<int64_t>(last));
        uint64_t to = std::clamp<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(planned, 0)), from, last);
        if (!clean) {
            report(TDiagBlockStatus::bad, from, to - from + 1);
            from = to + 1;
            continue;
        }
        // A partition table, or the blocks up to the next one.
        uint64_t distance = 0;
        if (fTables.findRange(static_cast<int64_t>(from), distance) >= 0) {
            to = from + std::min<uint64_t>(distance, to - from);
            report(TDiagBlockStatus::pttable, from, to - from + 1);
            from = to + 1;
            continue;
        }
        for (const TRange& r : fTables)
            if (r.firstBlock > static_cast<int64_t>(from) && static_cast<uint64_t>(r.firstBlock) <= to)
                to = static_cast<uint64_t>(r.firstBlock) - 1;
        if (!asked) {
            report(TDiagBlockStatus::unknown, from, to - from + 1);
            from = to + 1;
            continue;
        }
        TDiagBlockStatus runStatus = statusOf(from);
        uint64_t runFirst = from;
        for (uint64_t b = from + 1; b <= to; ++b) {
            const TDiagBlockStatus s = statusOf(b);
            if (s == runStatus) continue;
            report(runStatus, runFirst, b - runFirst);
            runStatus = s;
            runFirst = b;
        }
        report(runStatus, runFirst, to + 1 - runFirst);
        from = to + 1;
    }
}

// A burst of a whole disk may end one partition and begin the next: each piece is classified by the file
// system of its own partition, mounted as the piece begins.
void TRecoveryDiags::classifyBurst(uint64_t first, uint64_t count, bool readOk) {
    if (count == 0) return;
    const uint64_t last = first + count - 1;
    const bool whole = fDisk->isWholePhysicalDisk();
    for (uint64_t from = first; from <= last;) {
        if (whole) mountStep(from);
        const uint64_t edge = whole ? nextPartitionEdge(from) : UINT64_MAX;
        const uint64_t to = edge > last ? last : edge - 1;
        if (OnBlockStatus) classifyRange(from, to, readOk);
        from = to + 1;
    }
}

void TRecoveryDiags::progress(uint64_t blocks, int64_t micros, uint32_t& counter) {
    fSpeedBlocks += blocks;
    fSpeedMicros += std::max<int64_t>(0, micros);
    if (fSpeedMicros < kProgressIntervalMicros) return;
    const uint64_t count = diagnosticsBlockCount(*fDisk);
    const double bytesPerSecond = static_cast<double>(fSpeedBlocks) *
                                  static_cast<double>(fDisk->getBlockSize()) * 1e6 /
                                  static_cast<double>(fSpeedMicros);
    fSpeedBlocks = 0;
    fSpeedMicros = 0;
    if (++counter >= kProgressLogEvery) {
        log(TLogLevel::Info, "Scan progress %d/%d (%d percent)", fCurrentBlock, count,
            count ? 100 * fCurrentBlock / count : 0);
        counter = 0;
    }
    if (OnProgress && !fStopRequested) OnProgress(bytesPerSecond, fCurrentBlock, count);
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
    const uint64_t count = diagnosticsBlockCount(*fDisk);
    const uint64_t wholeBlocks = fDisk->getBlockCount();
    fTables = tablesOf(*fDisk);
    log(TLogLevel::Info, "Disk size=%s", FormatSize(fDisk->getTotalBytes()));
    log(TLogLevel::Info, "Current scanblock is %d of %d", fCurrentBlock, count);
    // The rate is measured anew by each run, over its own bursts: a pause is no time spent reading.
    fSpeedBlocks = 0;
    fSpeedMicros = 0;
    uint32_t counter = 0;
    TStopWatch burstWatch(fClock);
    while (fCurrentBlock < count && !fStopRequested) {
        burstWatch.start();
        fMountMicros = 0;
        const uint64_t n =
            fCurrentBlock < wholeBlocks ? std::min(burstBlocks, wholeBlocks - fCurrentBlock) : 1;
        ReadStatus status;
        bool ok = false;
        if (fCurrentBlock >= wholeBlocks) {
            // The partial last block, read on its own; listed bad as a whole block would be.
            ok = fDisk->readTail(buffer->first(static_cast<size_t>(fDisk->getTailBytes())));
            if (!ok)
                fDisk->badBlockMan().add(static_cast<int64_t>(fCurrentBlock),
                                         static_cast<int64_t>(fCurrentBlock));
        } else {
            // Only the scan's own reads: the file system over the blocks keeps its caches.
            const UncachedReadsScope uncached(fDisk);
            const ReadOnceScope once;
            ok = readEveryBlock(*fDisk, buffer->first(static_cast<size_t>(n * blockSize)), fCurrentBlock,
                                status);
        }
        classifyBurst(fCurrentBlock, n, ok);
        fCurrentBlock += n;
        burstWatch.stop();
        progress(n, burstWatch.elapsedMicroseconds() - fMountMicros, counter);
        if (OnBurstDone && !OnBurstDone(fCurrentBlock, count)) fStopRequested = true;
    }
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

uint64_t diagnosticsBlockCount(const TDisk& disk) {
    return disk.getBlockCount() + (disk.getTailBytes() > 0 ? 1 : 0);
}

std::shared_ptr<TRecoveryThread> startDiagnosticsThread(TRecovery& engine, TRecoveryDiags& diags) {
    diags.OnBurstDone = [&engine](uint64_t current, uint64_t count) {
        return engine.fireProgressEvent(count ? 100.0 * double(current) / double(count) : 100.0);
    };
    return engine.startOperationThread([&engine, &diags] {
        diags.Run();
        // Every block was read: the last figure is 100 % whatever the thinning let through.
        if (diags.finished()) engine.fireProgressEvent(true, 100);
        return diags.finished();
    });
}

}  // namespace salvor
