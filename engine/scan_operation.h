#pragma once
// TScanOperation: the deleted-file, lost-file and lost-volume scans. It walks the source disk one scan
// block at a time, or in runs of blocks for the analysers that take them, and hands every analyser a
// window of data where some analyser wants one. It holds the scan's position and window; the engine's
// settings, source disk, volume, tree and events it reaches through its engine.
//
// Owned by its TRecovery (one for the engine's life, so that the position of the last scan can still be
// read); run by the scan's worker, whose analysers read the position and window during their calls.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/byte_view.h"
#include "disk/bad_block_man.h"
#include "disk/cached_disk.h"
#include "engine/item_faults.h"
#include "engine/recovery_types.h"

namespace salvor {

class TAbstractAnalyser;
class TBaseObject;
class TDisk;
class TRecovery;
struct ScanAnalysers;
struct ScanBlockRun;
struct ScanPlan;
struct ScanPlanInput;

class TScanOperation {
public:
    explicit TScanOperation(TRecovery& engine);
    TScanOperation(const TScanOperation&) = delete;
    TScanOperation& operator=(const TScanOperation&) = delete;

    // The scan of the engine's scan type over its source disk. False when cancelled, without a source
    // disk, or when the scan could not run.
    bool run();

    // Moves the scan position forward to the scan block that holds diskOfs; the loop's own step then
    // hands out the block after it. A target before the position is refused.
    void skipScanToOfs(int64_t diskOfs);
    // The gaps between the disk's partitions (and before the first and after the last); wide gaps only
    // in their first and last 2 MiB.
    std::vector<TScanRange> buildQuickScanList(TDisk* disk);
    // Finds the byte offset inside each disk block at which file-system structures begin, asking the
    // chosen readers' start matchers, and sets it on the disk and the disk it filters; the cache is
    // dropped afterwards.
    void blockOffsetDetection(TCachedDisk* disk);
    // Counts what an analyser found into the engine's statistic.
    void onAnalyserFound(TAbstractAnalyser* analyser, TBaseObject* found);
    // Makes block i of the run the scan position and its window the current one, for an analyser that
    // looks at a run one block at a time. False when the position has moved past the block.
    bool showScanBlock(const ScanBlockRun& run, uint32_t i);
    // Lets go of the cache line the window holds.
    void releaseWindow() {
        fScanWindow.release();
        fRunWindow.release();
    }

    int64_t getScanDiskOfs() const { return scanDiskOfs; }
    int64_t getScanDiskBlock() const { return scanDiskBlock; }
    int64_t getBytesScanned() const { return fBytesScanned; }
    uint32_t getDiskBlocksPerScanEngineBlock() const { return diskBlocksPerScanEngineBlock; }
    bool isScanBlockUsed() const { return fScanBlockUsed; }
    uint32_t getScanEngineBlockSize() const { return scanEngineBlockSize; }
    int64_t getScanEngineBlockCount() const { return FScanEngineBlockCount; }
    int64_t getScanEngineBlock() const { return FScanEngineBlock; }
    int64_t getScanEngineFirstDiskBlock() const { return ScanEngineFirstDiskBlock; }
    // The window of disk data from the scan position; valid during an analyser's call only.
    ByteView getScanWindow() const { return ByteView(fScanData, fScanDataSize); }
    bool scanWindowSkipped() const { return fScanWindowSkipped; }
    // The blocks that the last scan of the source could not read, numbered on the image or device the
    // source lies on (a partition's on its disk): of its windows and of the analysers' own reads, from
    // their scanBegin to their scanEnd. Ascending, merged.
    std::vector<TBadBlockEntry> unreadableBlocks() const { return fUnreadable.entries(); }
    // What the volume the last deleted-file scan went down from lacks (none for other scans).
    const VolumeFaults& volumeFaults() const { return fVolumeFaults; }

private:
    struct ScanLoop;
    bool readScanWindow(uint32_t size);
    // size bytes at diskOfs through the window (put together in buffer above what the cache hands out at
    // once); empty when they could not be had.
    ByteView readWindow(CacheWindow& window, std::vector<uint8_t>& buffer, uint64_t diskOfs, uint64_t size,
                        bool& skipped);
    static bool anyRunning(const std::vector<TAbstractAnalyser*>& analysers);
    ScanPlanInput scanPlanInput(TDisk* scanDisk);
    void setScanPosition(const ScanPlan& plan);
    void logScanPlan(const ScanPlan& plan, TDisk* scanDisk);
    void createScanRoot(bool deletedScan);
    // Sets the statistic's volumes, folders and files to what the scan's tree holds; with listOnDemand
    // the folders listed only when opened are listed first.
    void countTree(bool listOnDemand);
    ScanAnalysers makeAnalysers(const ScanPlan& plan);
    uint64_t prepareAnalysers(const ScanAnalysers& analysers, const ScanPlan& plan);
    bool prepareScanStart();
    void callAnalyser(TAbstractAnalyser& analyser, void (TAbstractAnalyser::*step)());
    void forEachAnalyser(const ScanAnalysers& analysers, void (TAbstractAnalyser::*step)());
    std::optional<std::vector<TScanRange>> wantedScanBlocks(const ScanPlan& plan,
                                                            const ScanAnalysers& analysers);
    bool scanBlocks(const ScanPlan& plan, const ScanAnalysers& analysers, uint64_t windowBytes,
                    const std::optional<std::vector<TScanRange>>& wanted);
    // The disk offset of a scan block.
    int64_t engineBlockOfs(int64_t engineBlock) const;
    // The scan block holding a byte of the disk.
    int64_t engineBlockAt(int64_t diskOfs) const;
    bool allocationBlockUsed(int64_t allocBlock);
    void scanOneBlock(ScanLoop& loop);
    // The last scan block of the run that starts at the position: inside the cache line and the walk's
    // range, before the plan's end.
    int64_t runEndBlock(const ScanLoop& loop) const;
    // Hands the blocks first..last, which the loop walked, to the analysers that take runs.
    // Where the scan goes on after the run when an analyser running alone passed over a file past its
    // end (its resumeDiskOfs); -1 otherwise.
    int64_t scanRun(ScanLoop& loop, int64_t first, int64_t last);
    // Also between steps of kProgressStepBytes with everyCall.
    bool reportScanProgress(ScanLoop& loop, bool everyCall);
    void nextScanBlock(ScanLoop& loop);
    void logScanEnd(ScanLoop& loop);
    // Notes the blocks of the bytes of the source disk (offset: of the source) that a read of the scan
    // handed back as zeros, as blocks of the image or device the source lies on.
    void noteUnreadable(uint64_t offset, uint64_t bytes);
    // The same for blocks of the source.
    void noteUnreadable(const BlockSpan& blocks);
    // Puts the count of the blocks the scan could not read into the statistic, and the blocks into the
    // log.
    void countUnreadable();
    // Finds and logs what the volume a deleted-file scan went down from lacks, as the probe says it.
    void noteVolumeFaults();

    TRecovery& fEngine;
    VolumeFaults fVolumeFaults;

    // --- the scan position ---
    int64_t scanDiskOfs = 0;
    int64_t fBytesScanned = 0;
    int64_t scanDiskBlock = 0;
    uint32_t diskBlocksPerScanEngineBlock = 1;
    bool fScanBlockUsed = false;
    uint32_t scanEngineBlockSize = 512;
    int64_t FScanEngineBlockCount = 0;
    int64_t FScanEngineBlock = 0;
    int64_t ScanEngineFirstDiskBlock = 0;
    uint64_t fDiskBlockSize = 512;
    CacheWindow fScanWindow;
    // Windows larger than the cache hands out at once are put together here.
    std::vector<uint8_t> fScanBuffer;
    const uint8_t* fScanData = nullptr;
    uint32_t fScanDataSize = 0;
    bool fScanWindowSkipped = false;
    // The window of the runs, beside the block's own.
    CacheWindow fRunWindow;
    std::vector<uint8_t> fRunBuffer;
    // The blocks the scan could not read (noted on the scan's thread, read after it).
    TBadBlockMan fUnreadable{nullptr};
};

}  // namespace salvor
