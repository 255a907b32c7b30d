// The scan driver of TRecovery: the deleted-file, lost-file and lost-volume scans walk the disk one
// scan block at a time and hand every analyser a window of data where some analyser wants one.

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>

#include "core/engine_utils.h"
#include "core/model_interfaces.h"
#include "core/recovery_statistic.h"
#include "core/speedo_meter.h"
#include "disk/bad_block_man.h"
#include "engine/analyser.h"
#include "engine/mounter.h"
#include "engine/recovery.h"
#include "engine/recovery_thread.h"
#include "engine/scan_plan.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "engine/volume_models.h"

namespace salvor {

namespace {

// Progress is looked at each time this many bytes were passed.
constexpr int64_t kProgressStepBytes = 4096;
// The least time in seconds between two progress reports. reportScanProgress compares it with the
// stopwatch, so a fast scan does not flood the observer with events.
constexpr int64_t kProgressSeconds = 2;
// The scan's tree is logged this deep.
constexpr int kTreeDumpDepth = 2;

}  // namespace

// Loads size bytes at scanDiskOfs and publishes them through fScanData and fScanDataSize. Both are
// cleared first and set only after the whole read succeeded, so a false return leaves no window,
// not a partial one. A size of zero counts as a failure.
bool TRecovery::readScanWindow(uint32_t size) {
    fScanData = nullptr;
    fScanDataSize = 0;
    fScanWindowSkipped = false;
    if (size == 0) return false;
    if (size <= kMaxReadBytes) {
        if (!FDisk->getOfsData(size, fScanWindow, static_cast<uint64_t>(scanDiskOfs))) return false;
        // No copy is made here: the pointer goes into the data fScanWindow holds, so it is good
        // only until fScanWindow is read into again or released.
        fScanData = fScanWindow.data();
        fScanWindowSkipped = fScanWindow.skipped();
    } else {
        // More than the cache hands out at once: put the window together piece by piece.
        fScanBuffer.resize(size);
        // The pieces land back to back in fScanBuffer, the last one shorter if need be: a size of
        // two and a half times kMaxReadBytes takes three reads, the third of half a piece. One
        // failing piece fails the whole window.
        for (uint32_t done = 0; done < size;) {
            const uint32_t piece = std::min<uint32_t>(kMaxReadBytes, size - done);
            if (!FDisk->getOfsData(piece, fScanWindow, static_cast<uint64_t>(scanDiskOfs) + done))
                return false;
            std::memcpy(fScanBuffer.data() + done, fScanWindow.data(), piece);
            // The mark is sticky: one skipped piece marks the whole window, and a later good piece
            // does not clear it.
            fScanWindowSkipped = fScanWindowSkipped || fScanWindow.skipped();
            done += piece;
        }
        fScanData = fScanBuffer.data();
    }
    fScanDataSize = size;
    return true;
}

// Runs one scan from opening the disk to dumping the tree. The order matters: the disk is opened
// as a volume before the plan, because the plan is made from FVolume; the position is set before
// it is logged; the root item is there before the analysers are created. Returns true only for a
// scan that ran without a cancel; an empty analyser list does not count as a failure.
bool TRecovery::doScan() {
    log(TLogLevel::Report, "-------------- doScan: scanType=%s ----------------", ScanTypeName(FScanType));
    if (!FDisk) {
        log(TLogLevel::Error, "error: no disk selected");
        return false;
    }
    resetFatalErrorCounter();
    FCancelled = false;
    // Drops what the disk has cached, so that this scan reads the disk and not lines left from
    // earlier work.
    FDisk->invalidate();
    openDiskAsVolume(false);
    TDisk* scanDisk = FDisk->getFilteredDisk();
    scanParams->options = getOptions();
    scanParams->Reset();
    const ScanPlan plan = planScan(scanPlanInput(scanDisk));
    setScanPosition(plan);
    logScanPlan(plan, scanDisk);
    createScanRoot(plan.deletedScan);
    ScanAnalysers analysers = makeAnalysers(plan);
    const uint64_t windowBytes = prepareAnalysers(analysers, plan);
    bool cancelled = !prepareScanStart();
    if (!analysers.list.empty() && !cancelled) {
        log(TLogLevel::Info, "start scan: calling analysers.scanbegin");
        fireRecoveryInfoMsg(translate("analyserScanBegin"), 1);
        // Begins the analysers before asking for their ranges. wantedScanBlocks does not ask those
        // that have stopped by then, so an analyser that stops in scanBegin no longer decides what
        // is read.
        forEachAnalyser(analysers, &TAbstractAnalyser::scanBegin);
        const std::optional<std::vector<TScanRange>> wanted = wantedScanBlocks(plan, analysers);
        fireRecoveryInfoMsg(translate("scanning"), 1);
        log(TLogLevel::Report, "------------ scan started ------------");
        cancelled = !scanBlocks(plan, analysers, windowBytes, wanted);
        // Also after a cancel, so that what was found so far is built.
        log(TLogLevel::Info, "stopping %d analysers", analysers.list.size());
        fireRecoveryInfoMsg(translate("analyserScanEnd"), 1);
        forEachAnalyser(analysers, &TAbstractAnalyser::scanEnd);
        // The list still holds plain pointers to the analysers destroyed here, so nothing may walk
        // it after this line. The same clear below serves the path on which the scan never began.
        analysers.owned.clear();
        fireRecoveryInfoMsg(translate("done"), 1);
        log(TLogLevel::Info, "all analysers stopped");
    }
    log(TLogLevel::Report, "--------------- scan finished -----------------");
    analysers.owned.clear();
    // The raw analyser belongs to FRawAnalyser and outlives this scan, unlike the analysers in
    // owned. Its handler captures this object, so it is taken off once the scan is over.
    if (FRawAnalyser.analyser) FRawAnalyser.analyser->OnFound = nullptr;
    FStatistic->logCounters();
    // The level is asked first so that the text of the bad block table is not built when it would
    // not be logged.
    if (Logger().wouldLog(TLogLevel::Debug))
        log(TLogLevel::Debug, "%s", scanDisk->badBlockMan().exportToText());
    TVolumeTreeModel model(this);
    DumpTreeModel(model, kTreeDumpDepth, TLogLevel::Report);
    // FCancelled is looked at as well as the local result, since it is a member that is also set
    // outside this function, for instance by the block offset detection.
    return !cancelled && !FCancelled;
}

// --- the plan ---

ScanPlanInput TRecovery::scanPlanInput(TDisk* scanDisk) {
    // Collects what planScan needs from the volume, the disk and the scan parameters. FVolume is
    // dereferenced without a check, so the disk must have been opened as a volume before.
    TVolume& volume = *FVolume;
    ScanPlanInput in;
    in.scanType = FScanType;
    in.fileSystems = FFileSystems;
    // Carving takes both the Raw bit in the chosen set and an existing raw analyser; makeAnalysers
    // uses that analyser without another check when the plan says carving.
    in.carving = hasFileSystem(TFileSystemType::Raw) && FRawAnalyser.analyser != nullptr;
    in.volumeMounted = volume.hasFlag(TVolume::flag_mountSuccess);
    in.volumeType = FVolumeType;
    in.diskBlockSize = FDisk->getBlockSize();
    in.diskBlockCount = FDisk->getBlockCount();
    in.allocBlockSize = volume.getAllocBlockSize();
    in.firstAllocBlockOfs = volume.getFirstAllocBlockOfs();
    in.skipUsedMode = scanParams->skipUsedMode;
    in.startPercent = scanParams->startPercent;
    in.stopPercent = scanParams->stopPercent;
    if (scanDisk->getPartitionCount() > 0)
        log(TLogLevel::Info, "scanDisk.PartitionList.Size = %d", scanDisk->getPartitionCount());
    // The quick scan works on the gaps between partitions, so the option counts only for a
    // lost-volume scan of a disk with at least one partition. Otherwise the quick list stays
    // empty.
    in.quickScan = isOptionSet(roQuickScan) && FScanType == TScanType::scanLostVolumes &&
                   scanDisk->getPartitionCount() > 0;
    if (in.quickScan) in.quickList = buildQuickScanList(scanDisk);
    return in;
}

// Copies the plan's geometry into the members that the loop and the analysers work with, then
// derives the position from the start block. With 512-byte disk blocks, 8 of them per scan block,
// first disk block 63 and start block 10, scanDiskBlock is 10 * 8 + 63 = 143 and scanDiskOfs is
// 143 * 512 = 73216.
void TRecovery::setScanPosition(const ScanPlan& plan) {
    fDiskBlockSize = plan.diskBlockSize;
    scanEngineBlockSize = plan.engineBlockSize;
    diskBlocksPerScanEngineBlock = plan.diskBlocksPerEngineBlock;
    ScanEngineFirstDiskBlock = plan.firstDiskBlock;
    FScanEngineBlockCount = plan.engineBlockCount;
    // Counts the bytes passed in this scan, not the position, so it starts at zero even when the
    // start block does not.
    fBytesScanned = 0;
    FScanEngineBlock = plan.startBlock;
    scanDiskBlock = FScanEngineBlock * diskBlocksPerScanEngineBlock + ScanEngineFirstDiskBlock;
    scanDiskOfs = scanDiskBlock * static_cast<int64_t>(fDiskBlockSize);
}

void TRecovery::logScanPlan(const ScanPlan& plan, TDisk* scanDisk) {
    const TVolume& volume = *FVolume;
    log(TLogLevel::Report, "analysevolume: name=%s, class=%s, diskOffset=%d", volume.getName(),
        volume.className(), volume.getDiskOffset());
    log(TLogLevel::Report, "allocBlocksize=%d, mskipUsedScanBlocks=%d", plan.volumeAllocSize,
        plan.skipUsed ? 1 : 0);
    log(TLogLevel::Report, "analyservolume.disk: name=%s, mountPoint=%s, devicePath=%s", FDisk->getName(),
        FDisk->getMountPoint(), FDisk->getDevicePath());
    log(TLogLevel::Report, "analyservolume.disk: size=%d bytes / %s ", FDisk->getSize(),
        FormatSize(FDisk->getSize()));
    log(TLogLevel::Report, "analyservolume.disk: physicalBlockOfs=%d, blockSize=%d",
        scanDisk->getPhysicalBlockOfs(), plan.diskBlockSize);
    if (scanDisk->badBlockMan().getCount() > 0)
        log(TLogLevel::Report,
            "analyservolume.disk: autoAddBadBlocks=%d, autoSkipBadBlocks=%d, badBlockTable.Count=%d",
            scanDisk->AutoAddBadBlocks() ? 1 : 0, scanDisk->AutoSkipBadBlocks() ? 1 : 0,
            scanDisk->badBlockMan().getCount());
    log(TLogLevel::Report, "skipUsedScanBlocks: %d", plan.skipUsed ? 1 : 0);
    log(TLogLevel::Report, "disk.BlockSize (bytes): %d", plan.diskBlockSize);
    log(TLogLevel::Report, "diskBlocksPerScanEngineBlock (blocks): %d", plan.diskBlocksPerEngineBlock);
    log(TLogLevel::Report, "scanEngineBlockSize (bytes): %d", plan.engineBlockSize);
    log(TLogLevel::Report, "scanEngineBlockCount (allocblocks): %d", plan.engineBlockCount);
    log(TLogLevel::Report, "scanEngineBlock (allocblocks): %d", FScanEngineBlock);
    log(TLogLevel::Report, "scanDiskOfs (bytes): %d", scanDiskOfs);
    log(TLogLevel::Report, "scanDiskBlock (blocks): %d", scanDiskBlock);
    log(TLogLevel::Report, "ScanEngineFirstDiskBlock (blocks): %d", plan.firstDiskBlock);
    log(TLogLevel::Report, "scanEngineStartBlock (allocblocks): %d", plan.startBlock);
    log(TLogLevel::Report, "scanEngineEndBlock (allocblocks): %d", plan.endBlock);
    log(TLogLevel::Report, "scanRange in %%: %d-%d", scanParams->startPercent, scanParams->stopPercent);
    log(TLogLevel::Report, "AllocBlocksPerScanEngineBlock: %d", plan.allocPerScanBlock);
    log(TLogLevel::Report, "ScanEngineBlocksPerAllocBlock: %d", plan.scanBlocksPerAlloc);
}

// Lets the volume create the root item and then takes it over, so that the tree hangs on this
// object from here on. The flag on the root tells a deleted-file tree from a lost-file tree;
// without a root it is left out.
void TRecovery::createScanRoot(bool deletedScan) {
    FVolume->createRootItem(translate(deletedScan ? "Deleted" : "Lost"));
    setRootItem(FVolume->takeRootItem());
    if (TVolumeItem* root = getRootItem())
        root->setFlag(deletedScan ? TVolumeItem::DELETED : TVolumeItem::LOST, true);
}

// --- the analysers ---

ScanAnalysers TRecovery::makeAnalysers(const ScanPlan& plan) {
    ScanAnalysers analysers;
    if (plan.carving) {
        // The raw analyser goes in first and only as a plain pointer: it is not added to owned, so
        // clearing owned does not destroy it.
        analysers.list.push_back(FRawAnalyser.analyser.get());
        if (!FMimeFilter.empty() && FRawAnalyser.setMimeFilter) FRawAnalyser.setMimeFilter(FMimeFilter);
        if (FRawAnalyser.setUseSigMatcher)
            FRawAnalyser.setUseSigMatcher(isOptionSet(roUseSigMatcherInRawAnalyser));
    }
    for (TFileSystemType type : plan.analyserOrder) {
        std::unique_ptr<TAbstractAnalyser> analyser = createAnalyserInstance(type, this);
        // A type for which no analyser is created is passed over, and the scan goes on with the
        // others.
        if (!analyser) continue;
        // The plain pointer is taken before the move, which leaves the unique_ptr empty. The
        // object itself does not move, so the pointer in the list stays good while owned keeps it.
        analysers.list.push_back(analyser.get());
        analysers.owned.push_back(std::move(analyser));
    }
    return analysers;
}

// Connects the analysers' found events and gives the size of the window each scan call sees.
uint64_t TRecovery::prepareAnalysers(const ScanAnalysers& analysers, const ScanPlan& plan) {
    std::vector<int32_t> preferred;
    for (TAbstractAnalyser* analyser : analysers.list) {
        preferred.push_back(analyser->getPreferredAnalyseSize());
        log(TLogLevel::Report, "Analyser %s: preferred analyse size: %d", analyser->className(),
            preferred.back());
        // The same handler goes on each analyser of the list, the raw one included, and replaces
        // whatever was set before. It captures this, so it must not be called after this object is
        // gone.
        analyser->OnFound = [this](TAbstractAnalyser* sender, TBaseObject* found) {
            onAnalyserFound(sender, found);
        };
    }
    const ScanWindowSize window = scanWindowSize(plan.engineBlockSize, preferred);
    if (window.cut) {
        // Works out the uncut size again for the warning alone. Sizes of zero or less express no
        // wish: with a scan block of 4096 bytes and preferences of 65536 and -1, the wanted size
        // is 65536.
        uint64_t wanted = plan.engineBlockSize;
        for (int32_t p : preferred) wanted = std::max<uint64_t>(wanted, p > 0 ? static_cast<uint64_t>(p) : 0);
        log(TLogLevel::Warning, "analyseSize %d cut to %d", wanted, window.bytes);
    }
    log(TLogLevel::Report, "analyseSize: %d", window.bytes);
    return window.bytes;
}

// The first progress event, the block offset detection when asked for, and the clocks. False on a cancel.
bool TRecovery::prepareScanStart() {
    // The percentage -1 goes out before any block was walked. A cancel here skips the offset
    // detection, but the clock and the counters are still reset below, so they hold no values of
    // an earlier scan.
    bool cancelled = !fireProgressEvent(true, -1);
    if (!cancelled && isOptionSet(roAutoBlockOffsetDetection)) {
        fireRecoveryInfoMsg(translate("blockOffsetDetection"), 1);
        blockOffsetDetection(FDisk.get());
        cancelled = FCancelled || stopRequestedHere();
    }
    // The clock starts after the detection, which may take long, so that its time is not counted
    // towards the first progress interval.
    FStopWatch.start();
    FStatistic->clear();
    fireRecoveryCounters(*FStatistic);
    return !cancelled;
}

// The one place an analyser's scan step is called: its failure is logged and counted, and the analyser
// stays in the scan (one bad structure must not end what it finds elsewhere).
void TRecovery::callAnalyser(TAbstractAnalyser& analyser, void (TAbstractAnalyser::*step)()) {
    try {
        (analyser.*step)();
    } catch (const std::exception& e) {
        incFatalErrorCounter();
        if (step == &TAbstractAnalyser::scanBegin)
            log(TLogLevel::Error, "Exception in scanBegin (%s)", analyser.className());
        else if (step == &TAbstractAnalyser::scanEnd)
            log(TLogLevel::Error, "Exception in scanEnd (%s)", analyser.className());
        else
            log(TLogLevel::Error, "Scan Exception in analyser: %s", analyser.className());
        logCaught(e);
    }
}

// Calls the step on stopped analysers too, unlike the block loop. That way an analyser that
// stopped early still gets its scanEnd.
void TRecovery::forEachAnalyser(const ScanAnalysers& analysers, void (TAbstractAnalyser::*step)()) {
    for (TAbstractAnalyser* analyser : analysers.list) callAnalyser(*analyser, step);
}

// The scan blocks the running analysers asked for (ascending, merged, inside the scan's range), or nothing
// when one of them wants every block. An analyser that fails to answer wants every block.
std::optional<std::vector<TScanRange>> TRecovery::wantedScanBlocks(const ScanPlan& plan,
                                                                   const ScanAnalysers& analysers) {
    // Gathers the wishes in disk blocks first, then turns them into scan blocks, sorts them and
    // merges them. The result may be an empty list, which is not the same as nothing: empty means
    // no block is to be read, nothing means every block is.
    std::vector<TScanRange> diskRanges;
    for (TAbstractAnalyser* analyser : analysers.list) {
        if (analyser->stopped()) continue;
        std::optional<std::vector<TScanRange>> ranges;
        try {
            ranges = analyser->getWantedRanges();
        } catch (const std::exception& e) {
            incFatalErrorCounter();
            log(TLogLevel::Error, "Exception in getWantedRanges (%s)", analyser->className());
            logCaught(e);
        }
        // Reached with no value both when the analyser wants everything and when the call threw,
        // since the assignment did not take place then.
        if (!ranges) return std::nullopt;
        diskRanges.insert(diskRanges.end(), ranges->begin(), ranges->end());
    }
    const auto per = static_cast<int64_t>(std::max<uint32_t>(plan.diskBlocksPerEngineBlock, 1));
    std::vector<TScanRange> blocks;
    for (const TScanRange& r : diskRanges) {
        // Passes over a range whose ends are reversed and one that ends before the first disk
        // block of the scan. The second test also keeps the subtraction for last from going
        // negative.
        if (r.lastBlock < r.firstBlock || r.lastBlock < plan.firstDiskBlock) continue;
        // A range that begins before the scan is cut at its start. Both ends round down, so a scan
        // block touched in part is taken whole: with first disk block 63 and 8 disk blocks per
        // scan block, the range 60 to 80 gives max(-3, 0) / 8 = 0 and 17 / 8 = 2, so scan blocks 0
        // to 2.
        const int64_t first = std::max<int64_t>(r.firstBlock - plan.firstDiskBlock, 0) / per;
        const int64_t last = (r.lastBlock - plan.firstDiskBlock) / per;
        const int64_t from = std::max(first, plan.startBlock), to = std::min(last, plan.endBlock);
        if (from <= to) blocks.push_back({from, to});
    }
    // The merge below compares each range with the last merged one alone, which works only in
    // ascending order of the first block.
    std::sort(blocks.begin(), blocks.end(),
              [](const TScanRange& a, const TScanRange& b) { return a.firstBlock < b.firstBlock; });
    std::vector<TScanRange> merged;
    int64_t total = 0;
    // The + 1 joins neighbours as well as overlaps: 0 to 2 and 3 to 5 become 0 to 5. The larger
    // end is kept because the order says nothing about the ends: 10 to 20 followed by 12 to 15
    // must stay 10 to 20.
    for (const TScanRange& r : blocks) {
        if (!merged.empty() && r.firstBlock <= merged.back().lastBlock + 1)
            merged.back().lastBlock = std::max(merged.back().lastBlock, r.lastBlock);
        else
            merged.push_back(r);
    }
    for (const TScanRange& r : merged) total += r.lastBlock - r.firstBlock + 1;
    log(TLogLevel::Report, "the analysers want %d scan blocks in %d ranges; the others are not read", total,
        static_cast<int64_t>(merged.size()));
    return merged;
}

// --- the loop ---

// What the block loop carries from one scan block to the next.
struct TRecovery::ScanLoop {
    // The plan and the analysers are held by reference, so both must outlive the loop object; it
    // lives inside scanBlocks, whose caller holds them.
    const ScanPlan& plan;
    const ScanAnalysers& analysers;
    uint64_t windowBytes;
    // The used state of the allocation blocks of the current scan block: -1 not asked yet, 0 free, 1 used.
    std::vector<int8_t> usedCache;
    TSpeedoMeter speedo{nullptr};
    // The ranges the scan walks (scan blocks, inclusive, ascending): the quick-scan list, or the blocks the
    // analysers asked for; empty with neither. In the second case the progress counts the blocks walked.
    std::vector<TScanRange> walk;
    // The range the walk is in or heading for. It moves forward only, in step with the position.
    size_t rangeIndex = 0;
    bool countWork = false;
    int64_t workBlocks = 0;
    int64_t workDone = 0;
    // Ends the loop before the next block. Set when no analyser is still running, when the ranges
    // are used up, or when there was nothing wanted to begin with.
    bool terminate = false;
};

// False when the scan was cancelled or stopped.
bool TRecovery::scanBlocks(const ScanPlan& plan, const ScanAnalysers& analysers, uint64_t windowBytes,
                           const std::optional<std::vector<TScanRange>>& wanted) {
    // A scan block smaller than an allocation block is judged by the allocation block holding it.
    ScanLoop loop{plan, analysers, windowBytes,
                  std::vector<int8_t>(std::max<uint32_t>(plan.allocPerScanBlock, 1))};
    const auto per = static_cast<int64_t>(std::max<uint32_t>(plan.diskBlocksPerEngineBlock, 1));
    // An answer from the analysers takes precedence, and the quick list is then not used. The walk
    // starts at the first wanted block by a skip, because nextScanBlock looks at the ranges only
    // after a block was done.
    if (wanted) {
        loop.walk = *wanted;
        loop.countWork = true;
        for (const TScanRange& r : loop.walk) loop.workBlocks += r.lastBlock - r.firstBlock + 1;
        if (loop.walk.empty())
            loop.terminate = true;
        else if (FScanEngineBlock < loop.walk.front().firstBlock)
            skipScanToOfs(engineBlockOfs(loop.walk.front().firstBlock));
    } else {
        for (const TScanRange& r : plan.quickList)
            loop.walk.push_back({r.firstBlock / per, r.lastBlock / per});
    }
    loop.speedo.start();
    // A stop request (a new operation, the engine's end) is looked at before every block.
    std::shared_ptr<TRecoveryThread> self = getActiveRecoveryThread();
    // A stop request is meant for the worker thread. When the scan runs on another thread the
    // pointer is dropped, and the loop then ends only by its own conditions or by a cancel from
    // the observer.
    if (self && !self->isWorkerThread()) self.reset();
    bool cancelled = false;
    while (FScanEngineBlock < FScanEngineBlockCount && !loop.terminate) {
        if (self && self->stopRequested()) {
            log(TLogLevel::Info, "scan stopped at ScanDiskBlock=%d", scanDiskBlock);
            cancelled = true;
            break;
        }
        // The end block is inclusive: it is still scanned, and the loop ends on the one after it.
        if (FScanEngineBlock > plan.endBlock) {
            log(TLogLevel::Report, "end reason: FScanEngineBlock > ScanEngineEndBlock (%d > %d).",
                FScanEngineBlock, plan.endBlock);
            break;
        }
        try {
            // An exception here or in the progress report costs this block only. It is counted and
            // logged below, and the walk goes on.
            scanOneBlock(loop);
            ++loop.workDone;
            loop.speedo.addBytes(scanEngineBlockSize);
            if (!reportScanProgress(loop)) {
                cancelled = true;
                break;
            }
        } catch (const std::exception& e) {
            incFatalErrorCounter();
            log(TLogLevel::Error, "Exception in recovery loop at ScanDiskBlock=%d, ScanDiskOfs=%d",
                scanDiskBlock, scanDiskOfs);
            logCaught(e);
        }
        // Stands outside the try block so that the position moves on after a failure too;
        // otherwise a block that throws would be tried forever.
        nextScanBlock(loop);
    }
    // The window is kept from block to block during the walk, so it is given back once here, after
    // the last one.
    fScanWindow.release();
    logScanEnd(loop);
    return !cancelled;
}

// An unknown answer counts as free, so that a failing used check never hides data.
bool TRecovery::allocationBlockUsed(int64_t allocBlock) {
    try {
        return FVolume->isAllocationBlockUsed(allocBlock);
    } catch (const std::exception& e) {
        incFatalErrorCounter();
        log(TLogLevel::Error, "Exception in analyseVolume.isAllocationBlockUsed: %s", FVolume->className());
        logCaught(e);
        return false;
    }
}

// Asks the analysers whether they want the current scan block and hands them its window when one does.
void TRecovery::scanOneBlock(ScanLoop& loop) {
    const ScanPlan& plan = loop.plan;
    // Turns the scan block into the first allocation block it touches. With scan blocks of 512
    // bytes, allocation blocks of 4096 and scan block 19, it is 9728 / 4096 = 2; with scan blocks
    // of 4096, allocation blocks of 1024 and scan block 3, it is 12288 / 1024 = 12. Without an
    // allocation size the scan block number is used as it is.
    const int64_t allocBlock =
        plan.allocSize != 0 ? static_cast<int64_t>(static_cast<uint64_t>(plan.engineBlockSize) *
                                                   static_cast<uint64_t>(FScanEngineBlock) / plan.allocSize)
                            : FScanEngineBlock;
    // Each allocation block is asked once per scan block.
    std::fill(loop.usedCache.begin(), loop.usedCache.end(), int8_t{-1});
    auto isUsed = [&](uint32_t k) {
        if (loop.usedCache[k] < 0) loop.usedCache[k] = allocationBlockUsed(allocBlock + k) ? 1 : 0;
        return loop.usedCache[k] == 1;
    };
    const auto allocChecks = static_cast<uint32_t>(loop.usedCache.size());
    fScanBlockUsed = false;
    // One used allocation block makes the whole scan block count as used. The search ends at the
    // first one, and those behind it stay at -1 until an analyser's question needs them.
    for (uint32_t k = 0; k < allocChecks && !fScanBlockUsed; ++k) fScanBlockUsed = isUsed(k);
    // Assumed until a running analyser turns up in the loop below. If all of them have stopped, it
    // stays true and scanBlocks ends.
    loop.terminate = true;
    // Without the skipping of used blocks no analyser is asked, and the first running one is
    // enough to have the data read. With it, a single allocation block that a single analyser
    // cannot skip brings in the window for all running analysers.
    bool needData = !plan.skipUsed;
    for (TAbstractAnalyser* analyser : loop.analysers.list) {
        if (analyser->stopped()) continue;
        loop.terminate = false;
        if (needData) break;
        for (uint32_t k = 0; k < allocChecks && !needData; ++k)
            needData = !analyser->canSkipBlock(isUsed(k), allocBlock + static_cast<int64_t>(k));
    }
    if (!needData || loop.terminate) return;
    // Near the end of the disk the window shrinks to what is left: on a disk of 1048576 bytes at
    // offset 1015808, a window of 65536 becomes 32768. Analysers must therefore go by
    // fScanDataSize and not by their preferred size.
    const uint64_t window = std::min(loop.windowBytes, plan.diskBytes - static_cast<uint64_t>(scanDiskOfs));
    if (readScanWindow(static_cast<uint32_t>(window))) {
        for (TAbstractAnalyser* analyser : loop.analysers.list)
            if (!analyser->stopped()) callAnalyser(*analyser, &TAbstractAnalyser::scan);
    } else {
        incFatalErrorCounter();
        Logger().LogFmtThrottled(TLogLevel::Error, 2,
                                 "TRecovery > no data for the scan window at %d (%d bytes)", scanDiskOfs,
                                 window);
    }
    // The window belongs to this block alone. Clearing it keeps later code from reading the bytes
    // of a block that was already passed.
    fScanData = nullptr;
    fScanDataSize = 0;
}

// Counters and progress every kProgressSeconds; false when the observer cancels.
bool TRecovery::reportScanProgress(ScanLoop& loop) {
    // A cheap filter before the clock is read. With scan blocks of 512 bytes it lets one block in
    // eight through; with blocks of 4096 bytes or a multiple of that it lets all of them through.
    if (fBytesScanned % kProgressStepBytes != 0) return true;
    FStopWatch.stop();
    if (FStopWatch.elapsedSeconds() < kProgressSeconds) return true;
    fireRecoveryCounters(*FStatistic);
    loop.speedo.measure();
    // A walk of the blocks the analysers asked for counts those; any other walk goes by its position.
    const int64_t span = loop.countWork ? loop.workBlocks : loop.plan.endBlock - loop.plan.startBlock;
    // With a start block of 1000, an end block of 5000 and the position at 2000, this gives 1000
    // of 4000, so 25 percent. The result is clamped to 0 to 100, and a span of zero reports 100
    // and avoids the division.
    const int64_t done = loop.countWork ? loop.workDone : FScanEngineBlock - loop.plan.startBlock;
    const double percent =
        span > 0 ? std::clamp(100.0 * static_cast<double>(done) / static_cast<double>(span), 0.0, 100.0)
                 : 100.0;
    if (!fireProgressEvent(true, percent)) {
        log(TLogLevel::Info, "fireProgressEvent: cancel");
        // Makes doScan report a cancelled scan.
        FCancelled = true;
        return false;
    }
    // Both clocks start again only after the observer was called, so the time it took is kept out
    // of the next interval.
    FStopWatch.start();
    loop.speedo.start();
    return true;
}

// Moves on by one scan block and, in a walk of ranges, on to the next range. The disk block and
// the offset are worked out from the block number and not added up, so the three always agree.
void TRecovery::nextScanBlock(ScanLoop& loop) {
    FScanEngineBlock += 1;
    fBytesScanned += scanEngineBlockSize;
    scanDiskBlock = FScanEngineBlock * diskBlocksPerScanEngineBlock + ScanEngineFirstDiskBlock;
    scanDiskOfs = scanDiskBlock * static_cast<int64_t>(fDiskBlockSize);
    // A walk of ranges only moves forward; ranges that end before the position (an analyser skipped past
    // them) are passed over.
    const std::vector<TScanRange>& ranges = loop.walk;
    if (ranges.empty()) return;
    // With the ranges 0 to 2 and 10 to 12, the step from block 2 to 3 passes the first range; 3
    // lies before 10, so the scan skips to block 10. After block 12 no range is left and the walk
    // ends.
    while (loop.rangeIndex < ranges.size() && FScanEngineBlock > ranges[loop.rangeIndex].lastBlock)
        ++loop.rangeIndex;
    if (loop.rangeIndex >= ranges.size())
        loop.terminate = true;
    else if (FScanEngineBlock < ranges[loop.rangeIndex].firstBlock)
        skipScanToOfs(engineBlockOfs(ranges[loop.rangeIndex].firstBlock));
}

// The byte offset on the disk at which a scan block begins, by the same formula that sets
// scanDiskOfs. The two must stay alike, or a skip would land on another block than the one asked
// for.
int64_t TRecovery::engineBlockOfs(int64_t engineBlock) const {
    return (engineBlock * diskBlocksPerScanEngineBlock + ScanEngineFirstDiskBlock) *
           static_cast<int64_t>(fDiskBlockSize);
}

void TRecovery::logScanEnd(ScanLoop& loop) {
    if (FScanEngineBlock >= FScanEngineBlockCount)
        log(TLogLevel::Report, "end reason: FScanEngineBlock >= FScanEngineBlockCount (%d >= %d)",
            FScanEngineBlock, FScanEngineBlockCount);
    log(TLogLevel::Report,
        "end of scan; ScanCanTerminate=%d, ScanEngineBlock=%d, scanDiskBlock=%d, scanDiskOfs=%d",
        loop.terminate ? 1 : 0, FScanEngineBlock, scanDiskBlock, scanDiskOfs);
    log(TLogLevel::Report, "DiskErrorCounter: %d", FDisk->getErrorCounter());
    loop.speedo.measure();
    loop.speedo.logResults();
    // Sends the final counts, as the last progress report may be older than the latest finds.
    fireRecoveryCounters(*FStatistic);
}

// Only counts what was found; the object is neither kept nor changed. A null object is ignored.
void TRecovery::onAnalyserFound(TAbstractAnalyser*, TBaseObject* found) {
    if (!found) return;
    TRecoveryStatistic& s = *FStatistic;
    if (auto* item = dynamic_cast<TVolumeItem*>(found)) {
        if (item->isContainer())
            ++s.TotalFoldersFound;
        else
            ++s.TotalFilesFound;
    } else if (dynamic_cast<TDisk*>(found)) {
        ++s.TotalDisksFound;
    } else if (dynamic_cast<TVolume*>(found)) {
        ++s.TotalVolumesFound;
    }
    // Structures of the readers that stand for a folder or a file before any item is made.
    const std::string_view name = found->className();
    if (name == "TFATDir" || name == "TRcvdIndxBlk" || name == "TEXT2Inode")
        ++s.TotalFoldersFound;
    else if (name == "TRcvdRecord")
        ++s.TotalFilesFound;
}

// Moves the position forward to the scan block that holds diskOfs, rounding down. With steps of
// 4096 from offset 8192, a target of 21000 gives 12808 / 4096 = 3 steps and lands on 20480. A
// target behind the position leaves everything as it was.
void TRecovery::skipScanToOfs(int64_t diskOfs) {
    const int64_t from = scanDiskOfs;
    if (diskOfs < scanDiskOfs) {
        log(TLogLevel::Debug, "skipScanToOfs from=%d to=%d refused: the scan never goes back", from, diskOfs);
        return;
    }
    const int64_t step =
        static_cast<int64_t>(diskBlocksPerScanEngineBlock) * static_cast<int64_t>(fDiskBlockSize);
    FScanEngineBlock += (diskOfs - scanDiskOfs) / step;
    scanDiskBlock = FScanEngineBlock * diskBlocksPerScanEngineBlock + ScanEngineFirstDiskBlock;
    scanDiskOfs = scanDiskBlock * static_cast<int64_t>(fDiskBlockSize);
    log(TLogLevel::Debug, "skipScanToOfs from=%d to=%d", from, scanDiskOfs);
}

// Lists the areas that no partition covers, in disk blocks with inclusive ends. The partitions are
// sorted first, since each gap is measured from the end of the partition before it. A null disk
// gives an empty list.
std::vector<TScanRange> TRecovery::buildQuickScanList(TDisk* disk) {
    std::vector<TScanRange> list;
    if (!disk) return list;
    log(TLogLevel::Info, "creating quickscan list");
    disk->sortPartitionList();
    const uint32_t count = disk->getPartitionCount();
    // False for an entry that is missing, not a partition or empty; its first and last are then
    // not set and must not be used. The last block is inclusive, so a partition of 100 blocks at
    // 50 ends at 149.
    auto blocksOf = [disk](uint32_t i, int64_t& first, int64_t& last) {
        TDisk* p = disk->getPartition(i);
        if (!p || !p->isPartition() || p->getBlockCount() == 0) return false;
        first = static_cast<int64_t>(p->getParentBaseBlock());
        last = first + static_cast<int64_t>(p->getBlockCount()) - 1;
        return true;
    };
    for (uint32_t i = 0; i < count; ++i) {
        int64_t first, last;
        if (blocksOf(i, first, last))
            log(TLogLevel::Info, "partition no %2d- block %12d to %12d", i, first, last);
        else
            log(TLogLevel::Info, "partition no %2d- is not of TPartition type!", i);
    }
    // The number of disk blocks in 2 MiB, for example 4096 with blocks of 512 bytes. The lower
    // bound of 1 avoids a division by zero.
    const int64_t gap = static_cast<int64_t>(0x200000 / std::max<uint64_t>(disk->getBlockSize(), 1));
    int64_t prevLast = -1;
    auto add = [&](int64_t first, int64_t last) {
        list.push_back({first, last});
        log(TLogLevel::Info, "=> scanning block %d to %d", first, last);
    };
    // One turn more than there are partitions: the last one stands for a partition beginning just
    // past the end of the disk, so that the free area behind the real ones is handled like any
    // other gap. Its length of 50 only has to pass the test of first against last.
    for (uint32_t i = 0; i <= count; ++i) {
        int64_t first, last;
        if (i == count) {
            first = static_cast<int64_t>(disk->getBlockCount());
            last = first + 50;
        } else if (!blocksOf(i, first, last)) {
            continue;
        }
        const int64_t p = prevLast;
        prevLast = last;
        if (first >= last || first <= p || first - p - 1 <= 0) continue;
        // With a gap of 4096 blocks and the previous partition ending at 99999, a next one at
        // 106000 leaves 6000 blocks, which are scanned whole. With the next one at 200000, only
        // 100000 to 104095 and 195904 to 199999 are scanned. The limit of twice the gap keeps the
        // two pieces from overlapping.
        if (first - p - 1 <= 2 * gap) {
            log(TLogLevel::Info, "Small empty area exists from block %d to %d", p + 1, first - 1);
            add(p + 1, first - 1);
        } else {
            log(TLogLevel::Info, "Wide empty area exists from block %d to %d", p + 1, first - 1);
            add(p + 1, p + gap);
            add(first - gap, first - 1);
        }
    }
    log(TLogLevel::Info, "creating quickscan list- done");
    return list;
}

// Looks for the byte offset at which the disk's blocks really begin, by searching for known
// structures at each byte position of the leading blocks. A boot sector, volume header or
// superblock decides at once; weaker items are counted per offset until one offset stands out.
// Without a result the offset found on entry is put back.
void TRecovery::blockOffsetDetection(TCachedDisk* disk) {
    if (!disk) return;
    TDisk* filtered = disk->filteredDisk();
    const uint32_t keptOfs = filtered ? filtered->getPhysicalBlockOfs() : disk->getPhysicalBlockOfs();
    log(TLogLevel::Info, "aDisk.physicalBlockOfs=%d", keptOfs);
    // The cached disk and its filtered disk must carry the same offset, so the two are changed
    // together.
    auto setOfs = [&](uint32_t ofs) {
        disk->setPhysicalBlockOfs(ofs);
        if (filtered) filtered->setPhysicalBlockOfs(ofs);
        // Lines read with the other offset hold other bytes: none may be served again.
        disk->invalidate();
    };
    // The search runs with offset zero, so a position found in a block is itself the new offset
    // and need not be added to the old one.
    setOfs(0);

    const uint64_t blkSize = std::max<uint64_t>(disk->getBlockSize(), 1);
    const uint64_t blockCount = disk->getBlockCount();
    // At least 100000 blocks or a thousandth of the disk, whichever is more, but no more than
    // there are: a disk of 1000000000 blocks gives 1000000, one of 10000000 gives 100000 and one
    // of 50000 gives 50000.
    const int64_t detectBlkCnt =
        static_cast<int64_t>(std::min<uint64_t>(std::max<uint64_t>(100000, blockCount / 1000), blockCount));
    log(TLogLevel::Info, "ofs detection: detectBlkCnt=%d.", detectBlkCnt);
    const uint64_t blocksPerBuf = std::max<uint64_t>(0x200000 / blkSize, 2);
    const uint64_t bufSize = blocksPerBuf * blkSize;
    log(TLogLevel::Info, "ofs detection: blkSize=%d, BufSize=%d", blkSize, bufSize);
    std::vector<uint8_t> buffer(bufSize);
    // One counter per byte position inside a block; the index is the candidate offset.
    std::vector<uint32_t> hits(blkSize, 0);
    int64_t blk = 0;
    uint64_t left = 0;
    uint64_t index = 0;
    int64_t found = -1;
    const bool ntfs = hasFileSystem(TFileSystemType::NTFS);
    const bool fat = hasFileSystem(TFileSystemType::FAT);
    const bool hfs = hasFileSystem(TFileSystemType::HFS);
    const bool ext = hasFileSystem(TFileSystemType::EXT2_3);
    try {
        // Stops one short of the count, because the last block serves only as the follower of the
        // one before it.
        while (blk < detectBlkCnt - 1 && found == -1) {
            if (left <= 1) {
                // The block before a buffer boundary is read again, so that every block examined has its
                // follower in the buffer.
                if (blk > 0) blk -= 1;
                const uint64_t n =
                    std::min<uint64_t>(blocksPerBuf, static_cast<uint64_t>(detectBlkCnt - blk));
                if (n == 0) break;
                // Cleared so that whatever a read does not fill is zero and does not show
                // structures of the previous buffer.
                std::fill(buffer.begin(), buffer.end(), uint8_t{0});
                const auto piece = std::span(buffer).first(static_cast<size_t>(n * blkSize));
                disk->readBlocks(piece, static_cast<uint64_t>(blk));
                left = n;
                index = 0;
            }
            // Reaches from the current block to the end of the buffer, so that a structure that
            // begins late in the block can be checked across its end.
            const ByteView loaded(buffer.data() + index * blkSize, left * blkSize);
            try {
                for (uint64_t pos = 0; pos < blkSize && found == -1; ++pos) {
                    const ByteView p = loaded.sub(pos, loaded.size() - pos);
                    bool item = false;
                    auto text = [&](uint64_t ofs, std::string_view s) { return p.equals(ofs, s); };
                    if (ntfs) {
                        // These two signatures are short and may turn up by chance, so they only
                        // count as an item. The boot sector below needs several fields to match
                        // and settles the offset alone.
                        if (text(0, "INDX") || text(0, "FILE")) {
                            item = true;
                        } else if (p.u8(0) == 0xEB && p.u8(1) == 0x52 && text(3, "NTFS") &&
                                   p.le16(510) == 0xAA55) {
                            log(TLogLevel::Info,
                                "NTFS bootsector at scanBlk=%d, ofs=%d found. Stopping detection.", blk, pos);
                            found = static_cast<int64_t>(pos);
                        }
                    }
                    if (fat && found == -1 && p.u8(0) == 0xEB && p.u8(1) == 0x58 &&
                        (text(3, "MSDOS") || text(3, "MSWIN")) && p.le16(510) == 0xAA55) {
                        log(TLogLevel::Info,
                            "FAT bootsector at scanBlk=%d, ofs=%d found. Stopping detection.", blk, pos);
                        found = static_cast<int64_t>(pos);
                    }
                    if (hfs && found == -1 && p.u8(0) == 0x48 && (p.u8(1) == 0x2B || p.u8(1) == 0x58) &&
                        p.has(40, 4) && p.be32(40) % 512 == 0) {
                        log(TLogLevel::Info,
                            "HFS Volume header at scanBlk=%d, ofs=%d found. Stopping detection.", blk, pos);
                        found = static_cast<int64_t>(pos);
                    }
                    if (ext && found == -1 && p.has(76, 4) && p.le16(56) == 0xEF53 && p.le32(76) == 1) {
                        log(TLogLevel::Info,
                            "EXT2/3 superblock found at scanBlk=%d, ofs=%d found. Stopping detection.", blk,
                            pos);
                        found = static_cast<int64_t>(pos);
                    }
                    // These bytes count as an item whichever file systems were chosen, so hits can
                    // be gathered even when none of the four above is in the set.
                    if (!item && found == -1 && p.u8(0) == 0xFF && p.u8(1) == 0xD8 && p.u8(2) == 0xFF)
                        item = true;
                    if (!item || found != -1) continue;
                    log(TLogLevel::Info, "item found at scanBlk=%d. ofs=%d", blk, pos);
                    hits[pos] += 1;
                    // The counts decide only after the first third of the range, when there is
                    // enough to compare; a full structure may end the search earlier.
                    if (blk > detectBlkCnt / 3) {
                        uint64_t sum = 0, others = 0;
                        for (uint64_t k = 0; k < blkSize; ++k) {
                            if (k == pos || hits[k] == 0) continue;
                            sum += hits[k];
                            ++others;
                        }
                        // With no hits anywhere else, two hits at one offset decide.
                        const uint64_t average = others ? sum / others : 1;
                        // The offset must have at least twice the average of the other offsets
                        // that were hit. With 12 hits here and 4, 5 and 6 elsewhere, the average
                        // is 15 / 3 = 5 and 12 >= 10 decides. Offsets without hits are left out,
                        // as they would pull the average towards zero.
                        if (average > 0 && hits[pos] >= 2 * average) {
                            found = static_cast<int64_t>(pos);
                            log(TLogLevel::Info,
                                "Bestofs=%d. HitsAtBlockOfs[Bestofs]=%d, AverageHits=%d. Breaking.", found,
                                hits[pos], average);
                        }
                    }
                }
            } catch (const std::exception& e) {
                // A block that cannot be examined is passed over, and said.
                log(TLogLevel::Warning, "Block offset detection: block %d passed over: %s", blk,
                    std::string(e.what()));
            }
            // Also reached after a block that threw, so the search moves on past it. The observer
            // is asked after each block, and a cancel leaves found at -1.
            if (found == -1) {
                FCancelled = !fireProgressEvent(false, -1);
                if (FCancelled) break;
                ++blk;
                ++index;
                --left;
            }
        }
    } catch (const std::exception& e) {
        logCaught(e);
    }
    log(TLogLevel::Report,
        "Block offset detection result: stopped at scanBlk=%d. Bestofs=%d will be used for the main scan.",
        blk, found);
    // Both ways go through setOfs, which also drops the lines cached during the detection. The old
    // offset comes back after a cancel or a read failure too, so the disk is not left at the trial
    // offset of zero.
    if (found >= 0) {
        setOfs(static_cast<uint32_t>(found));
    } else {
        log(TLogLevel::Info, "using old physicalofs=%d for the main scan.", keptOfs);
        setOfs(keptOfs);
    }
    log(TLogLevel::Info, "ofs hits statistics:");
    for (uint64_t k = 0; k < blkSize; ++k)
        if (hits[k] > 0) log(TLogLevel::Info, "Offset=%d, hits=%d", k, hits[k]);
}

}  // namespace salvor
