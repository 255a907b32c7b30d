#pragma once
// TRecoveryDiags: the disk diagnostics scan. It reads a disk from the current block to its end in bursts
// and classifies every block: bad (in the disk's bad-block list, which failing reads fill while the scan
// runs), partition table, file-system structure, used or free (by asking the file system mounted
// read-only over the block), or unknown. It can be paused, resumed where it stopped, and stopped.
//
// Threads: Run blocks the thread that calls it, which is meant to be a worker; the events are raised on
// that thread. Pause and Stop may be called from any thread (they only set flags that the loop reads
// between bursts). Classified blocks are reported as runs (status, first block, count), one call per run
// of a burst, never once per block; DiagnosticsMap keeps them for whoever draws the map.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base_object.h"
#include "core/block_range.h"
#include "core/stop_watch.h"

namespace salvor {

class TDisk;
class TVolume;
class TRecovery;
class TRecoveryThread;

enum class TDiagBlockStatus : uint32_t { unknown = 0, used = 1, fsblock = 2, free = 3, bad = 4, pttable = 5 };
// Translation keys of the legend texts, by status.
inline constexpr std::array<const char*, 6> kDiagBlockStatusKeys = {
    "diskdiag_unknownblocktype", "diskdiag_useddiskblock", "diskdiag_fsblock",
    "diskdiag_freediskblock",    "diskdiag_badblock",      "diskdiag_pttable"};

struct DiagRun {
    TDiagBlockStatus status = TDiagBlockStatus::unknown;
    uint64_t first = 0;
    uint64_t count = 0;
    bool operator==(const DiagRun&) const = default;
};

// The classification of a disk as runs of one status, the latest report of a block winning. Thread-safe:
// the scan adds from its worker while the window reads.
class DiagnosticsMap {
public:
    void add(TDiagBlockStatus status, uint64_t first, uint64_t count);
    void clear();
    // Runs sorted by first block, neighbours of one status merged.
    std::vector<DiagRun> runs() const;
    // Blocks per status.
    std::array<uint64_t, 6> counts() const;

private:
    mutable std::mutex fLock;
    std::vector<DiagRun> fRuns;  // sorted, disjoint
};

class TRecoveryDiags : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TRecoveryDiags)

    using BlockStatusEvent = std::function<void(TDiagBlockStatus status, uint64_t first, uint64_t count)>;
    // The read rate in bytes per second over the bursts since the last report (the time the scan read and
    // classified, never the time it was held between bursts nor the time a mount took), the current block,
    // the disk's block count.
    using ProgressEvent =
        std::function<void(double bytesPerSecond, uint64_t currentBlock, uint64_t blockCount)>;
    using Event = std::function<void()>;

    // clock: the clock of the progress intervals (the default steady clock when none).
    explicit TRecoveryDiags(const SteadyClock* clock = nullptr);
    ~TRecoveryDiags() override;

    BlockStatusEvent OnBlockStatus;
    ProgressEvent OnProgress;
    // Asked after every burst with the current block and the block count; false stops the scan. The
    // engine's worker answers through its progress event, which also holds the scan while it is paused.
    std::function<bool(uint64_t currentBlock, uint64_t blockCount)> OnBurstDone;
    Event OnScanStarted, OnPaused, OnStopped, OnFinished;

    // The disk must stay listed while the scan holds it (until SetDisk of another disk, or of none, which
    // drops the file system mounted on it); Reset before the first Run.
    void SetDisk(TDisk* disk);
    void SetScanBurstSize(uint32_t bytes);
    uint32_t scanBurstSize() const { return fScanBurstSize; }
    // The offered burst sizes as texts ("8192 kB/ 16384 block(s)") and the index of the current one; when
    // the current size is not offered, the largest offered size below it (the smallest when none is).
    void FillScanBurstSizeList(std::vector<std::string>& list, int32_t& index);
    void SetSelectedIdxScanBurstSize(int32_t index);
    // Back to block 0; the mounted file system is dropped.
    void Reset();
    void ReportBadBlocks();
    // Reports the blocks that hold the disk's partition tables.
    void ReportPartitionTables();
    // Reports the bad blocks and the partition-table blocks; a disk that is no whole physical disk, or a
    // whole disk without partitions, is mounted as a volume.
    void AutomountLogicalDisk();
    // Scans from the current block until the end, a pause or a stop.
    void Run();
    void Pause();
    void Stop();

    uint64_t currentBlock() const { return fCurrentBlock; }
    bool finished() const { return fFinished; }
    bool pauseRequested() const { return fPauseRequested; }
    bool running() const { return fRunning; }

    // The default burst size, 8 MiB.
    static constexpr uint32_t kDefaultScanBurstSize = 0x800000;

private:
    // Whether the file system to classify by is the disk's own, not its partitions'.
    bool mountsWholeDisk() const;
    // Mounts the file system under the block (the partition that holds it, or the volume itself).
    void mountStep(uint64_t block);
    bool partitionHolds(TDisk* partition, uint64_t block, uint64_t& base) const;
    // The first block after `block` where the partition that holds it ends or another partition begins.
    uint64_t nextPartitionEdge(uint64_t block) const;
    void mountTarget(TDisk* target, uint64_t atBlock);
    void dropVolume();
    void classifyBurst(uint64_t first, uint64_t count, bool readOk);
    void classifyRange(uint64_t first, uint64_t last, bool readOk);
    TDiagBlockStatus statusOf(uint64_t block);
    bool allocationBlockUsed(uint64_t allocBlock);
    void report(TDiagBlockStatus status, uint64_t first, uint64_t count);
    // Counts a burst of blocks that took `micros` to read and classify; reports progress about once a
    // second of such time.
    void progress(uint64_t blocks, int64_t micros, uint32_t& counter);

    const SteadyClock* fClock;
    TDisk* fDisk = nullptr;
    TDisk* fMountedDisk = nullptr;
    std::unique_ptr<TVolume> fVolume;
    // Where the mounted file system lies on the mounted disk, in bytes: it begins at fVolumeStart, its
    // allocation block n at fAllocStart + n * fAllocSize, the last whole one ends at fAllocEnd, and the
    // file system ends at fVolumeEnd.
    uint64_t fVolumeStart = 0;
    uint64_t fAllocStart = 0;
    uint64_t fAllocSize = 1;
    uint64_t fAllocEnd = 0;
    uint64_t fVolumeEnd = 0;
    uint64_t fMountedBlockSize = 1;
    TRangeCollection fMetadata;  // file-system structures, in blocks of the mounted disk
    TRangeCollection fTables;    // the disk's partition-table blocks, taken as a scan starts
    uint32_t fPartitionIndex = 0;
    bool fMountFailed = false;
    const TDisk* fFailedTarget = nullptr;  // the disk that did not mount, while fMountFailed
    std::atomic<bool> fRunning{false};
    std::atomic<bool> fPauseRequested{false};
    std::atomic<bool> fStopRequested{false};
    bool fFinished = false;
    // The last allocation block asked about and its answer: the disk blocks of one allocation block
    // share it.
    int64_t fLastAllocBlock = -1;
    bool fLastAllocBlockUsed = false;
    uint64_t fCurrentBlock = 0;
    // Blocks and microseconds of scanning since the last progress report; microseconds of the burst
    // under way spent mounting a file system.
    uint64_t fSpeedBlocks = 0;
    int64_t fSpeedMicros = 0;
    int64_t fMountMicros = 0;
    uint32_t fScanBurstSize = kDefaultScanBurstSize;
    std::vector<uint32_t> fBurstSizes;
    uint64_t fPartitionBase = 0;
};

// Runs the scan in a worker of the engine: its progress events carry the scan's progress, its pause holds
// the scan between bursts and its stop ends it. The scan must outlive the worker.
// The blocks a diagnostics scan reads and maps: the disk's whole blocks, and one more for the partial
// block at the end of an image file whose length is no multiple of the block size.
uint64_t diagnosticsBlockCount(const TDisk& disk);

std::shared_ptr<TRecoveryThread> startDiagnosticsThread(TRecovery& engine, TRecoveryDiags& diags);

}  // namespace salvor
