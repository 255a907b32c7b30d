#include "engine/scan_operation.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

#include "core/engine_utils.h"
#include "core/model_interfaces.h"
#include "core/recovery_statistic.h"
#include "core/speedo_meter.h"
#include "disk/bad_block_man.h"
#include "disk/unreadable_reads.h"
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
constexpr int64_t kProgressSeconds = 2;
// The scan's tree is logged this deep.
constexpr int kTreeDumpDepth = 2;
// Ranges of unreadable blocks named in the log line that counts them.
constexpr size_t kUnreadableRangesLogged = 32;

}  // namespace

// --- the engine's forwards ---

bool TRecovery::doScan() {
    return fScan->run();
}
void TRecovery::skipScanToOfs(int64_t diskOfs) {
    fScan->skipScanToOfs(diskOfs);
}
std::vector<TScanRange> TRecovery::buildQuickScanList(TDisk* disk) {
    return fScan->buildQuickScanList(disk);
}
void TRecovery::blockOffsetDetection(TCachedDisk* disk) {
    fScan->blockOffsetDetection(disk);
}
void TRecovery::onAnalyserFound(TAbstractAnalyser* analyser, TBaseObject* found) {
    fScan->onAnalyserFound(analyser, found);
}
bool TRecovery::showScanBlock(const ScanBlockRun& run, uint32_t i) {
    return fScan->showScanBlock(run, i);
}
int64_t TRecovery::getScanDiskOfs() const {
    return fScan->getScanDiskOfs();
}
int64_t TRecovery::getScanDiskBlock() const {
    return fScan->getScanDiskBlock();
}
int64_t TRecovery::getBytesScanned() const {
    return fScan->getBytesScanned();
}
uint32_t TRecovery::getDiskBlocksPerScanEngineBlock() const {
    return fScan->getDiskBlocksPerScanEngineBlock();
}
bool TRecovery::isScanBlockUsed() const {
    return fScan->isScanBlockUsed();
}
uint32_t TRecovery::getScanEngineBlockSize() const {
    return fScan->getScanEngineBlockSize();
}
int64_t TRecovery::getScanEngineBlockCount() const {
    return fScan->getScanEngineBlockCount();
}
int64_t TRecovery::getScanEngineBlock() const {
    return fScan->getScanEngineBlock();
}
int64_t TRecovery::getScanEngineFirstDiskBlock() const {
    return fScan->getScanEngineFirstDiskBlock();
}
ByteView TRecovery::getScanWindow() const {
    return fScan->getScanWindow();
}
bool TRecovery::scanWindowSkipped() const {
    return fScan->scanWindowSkipped();
}
std::vector<TBadBlockEntry> TRecovery::getScanUnreadableBlocks() const {
    return fScan->unreadableBlocks();
}

const VolumeFaults& TRecovery::getScanVolumeFaults() const {
    return fScan->volumeFaults();
}

// --- the operation ---

TScanOperation::TScanOperation(TRecovery& engine) : fEngine(engine) {}

bool TScanOperation::readScanWindow(uint32_t size) {
    const ByteView w =
        readWindow(fScanWindow, fScanBuffer, static_cast<uint64_t>(scanDiskOfs), size, fScanWindowSkipped);
    fScanData = w.data();
    fScanDataSize = static_cast<uint32_t>(w.size());
    return w.data() != nullptr;
}

ByteView TScanOperation::readWindow(CacheWindow& window, std::vector<uint8_t>& buffer, uint64_t diskOfs,
                                    uint64_t size, bool& skipped) {
    skipped = false;
    if (size == 0) return {};
    if (size <= kMaxReadBytes) {
        if (!fEngine.FDisk->getOfsData(static_cast<uint32_t>(size), window, diskOfs)) return {};
        skipped = window.skipped();
        for (const BlockSpan& s : fEngine.FDisk->zeroFilledBlocks(window)) noteUnreadable(s);
        return ByteView(window.data(), size);
    }
    // More than the cache hands out at once: put the window together piece by piece.
    buffer.resize(size);
    for (uint64_t done = 0; done < size;) {
        const auto piece = static_cast<uint32_t>(std::min<uint64_t>(kMaxReadBytes, size - done));
        if (!fEngine.FDisk->getOfsData(piece, window, diskOfs + done)) return {};
        std::memcpy(buffer.data() + done, window.data(), piece);
        skipped = skipped || window.skipped();
        for (const BlockSpan& s : fEngine.FDisk->zeroFilledBlocks(window)) noteUnreadable(s);
        done += piece;
    }
    return ByteView(buffer.data(), size);
}

bool TScanOperation::run() {
    fEngine.log(TLogLevel::Report, "-------------- doScan: scanType=%s ----------------",
                ScanTypeName(fEngine.FScanType));
    fVolumeFaults = {};
    if (!fEngine.FDisk) {
        fEngine.log(TLogLevel::Error, "error: no disk selected");
        return false;
    }
    // A source that could not be opened when it was chosen is tried once more; one that still cannot be
    // has nothing to read, and its scan fails here instead of walking a disk of zeros and finding nothing.
    if (!fEngine.fDiskOpened) fEngine.fDiskOpened = fEngine.FDisk->open(false);
    if (!fEngine.fDiskOpened) {
        fEngine.log(TLogLevel::Error, "the disk %s cannot be opened: nothing of it was searched",
                    fEngine.FDisk->getName());
        return false;
    }
    fEngine.resetFatalErrorCounter();
    fEngine.FCancelled = false;
    fEngine.FDisk->invalidate();
    fEngine.openDiskAsVolume(false);
    TDisk* scanDisk = fEngine.FDisk->getFilteredDisk();
    fEngine.scanParams->options = fEngine.getOptions();
    fEngine.scanParams->Reset();
    const ScanPlan plan = planScan(scanPlanInput(scanDisk));
    setScanPosition(plan);
    logScanPlan(plan, scanDisk);
    createScanRoot(plan.deletedScan);
    ScanAnalysers analysers = makeAnalysers(plan);
    const uint64_t windowBytes = prepareAnalysers(analysers, plan);
    bool cancelled = !prepareScanStart();
    fUnreadable.clear();
    if (!analysers.list.empty() && !cancelled) {
        // Blocks the analysers' own reads of the source could not read count as the windows' do; reads of
        // other disks (a partition a lost volume is mounted on) are theirs to tell.
        std::optional<UnreadableReadsScope> unreadable(
            std::in_place, UnreadableReadsScope::Nesting::Shared,
            [this](const TDisk* disk, uint64_t offset, uint64_t bytes) {
                if (disk == fEngine.FDisk.get()) noteUnreadable(offset, bytes);
            });
        fEngine.log(TLogLevel::Info, "start scan: calling analysers.scanbegin");
        fEngine.fireRecoveryInfoMsg(fEngine.translate("analyserScanBegin"), 1);
        forEachAnalyser(analysers, &TAbstractAnalyser::scanBegin);
        const std::optional<std::vector<TScanRange>> wanted = wantedScanBlocks(plan, analysers);
        fEngine.fireRecoveryInfoMsg(fEngine.translate("scanning"), 1);
        fEngine.log(TLogLevel::Report, "------------ scan started ------------");
        cancelled = !scanBlocks(plan, analysers, windowBytes, wanted);
        // Also after a cancel, so that what was found so far is built.
        fEngine.log(TLogLevel::Info, "stopping %d analysers", analysers.list.size());
        fEngine.fireRecoveryInfoMsg(fEngine.translate("analyserScanEnd"), 1);
        {
            // The end reads what the walk found (index blocks, records) as the walk read it: an image
            // file straight into the cache's lines, not copied through the system's cache.
            const UncachedReadsScope uncached(fEngine.FDisk.get());
            forEachAnalyser(analysers, &TAbstractAnalyser::scanEnd);
        }
        unreadable.reset();
        countUnreadable();
        analysers.owned.clear();
        if (fEngine.FScanType != TScanType::scanLostVolumes) {
            countTree(!cancelled && !fEngine.isCancelled() && !fEngine.stopRequestedHere());
            fEngine.fireRecoveryCounters(*fEngine.FStatistic);
        }
        fEngine.fireRecoveryInfoMsg(fEngine.translate("done"), 1);
        // After the counting, so that the last figure stands beside the last counts; a scan that went
        // over every block ends on 100 % however its figures were thinned out.
        if (!cancelled && !fEngine.FCancelled && !fEngine.stopRequestedHere())
            fEngine.fireProgressEvent(true, 100);
        fEngine.log(TLogLevel::Info, "all analysers stopped");
    }
    // Also where no analyser looks for deleted files on the volume (an ISO 9660 disc): its tree is shown.
    if (plan.deletedScan) noteVolumeFaults();
    fEngine.log(TLogLevel::Report, "--------------- scan finished -----------------");
    analysers.owned.clear();
    if (fEngine.FRawAnalyser.analyser) fEngine.FRawAnalyser.analyser->OnFound = nullptr;
    fEngine.FStatistic->logCounters();
    if (Logger().wouldLog(TLogLevel::Debug))
        fEngine.log(TLogLevel::Debug, "%s", scanDisk->badBlockMan().exportToText());
    TVolumeTreeModel model(&fEngine);
    DumpTreeModel(model, kTreeDumpDepth, TLogLevel::Report);
    return !cancelled && !fEngine.FCancelled;
}

// A deleted-file scan goes down from the root of the volume it started from, which its tree does not
// hold: what that volume lacks is said as the probe says it, in the log the progress dialog shows, and kept
// for the scan's finished message.
void TScanOperation::noteVolumeFaults() {
    fVolumeFaults = mountedVolumeFaults(fEngine.FVolume.get());
    for (const std::string& line : volumeFaultLines(fVolumeFaults, fEngine.FDisk->getName()))
        fEngine.log(TLogLevel::Warning, "%s", line);
}

// --- the plan ---

ScanPlanInput TScanOperation::scanPlanInput(TDisk* scanDisk) {
    TVolume& volume = *fEngine.FVolume;
    ScanPlanInput in;
    in.scanType = fEngine.FScanType;
    in.fileSystems = fEngine.FFileSystems;
    in.carving = fEngine.hasFileSystem(TFileSystemType::Raw) && fEngine.FRawAnalyser.analyser != nullptr;
    in.volumeMounted = volume.hasFlag(TVolume::flag_mountSuccess);
    in.volumeType = fEngine.FVolumeType;
    in.diskBlockSize = fEngine.FDisk->getBlockSize();
    in.diskBlockCount = fEngine.FDisk->getBlockCount();
    in.allocBlockSize = volume.getAllocBlockSize();
    in.firstAllocBlockOfs = volume.getFirstAllocBlockOfs();
    in.skipUsedMode = fEngine.scanParams->skipUsedMode;
    in.startPercent = fEngine.scanParams->startPercent;
    in.stopPercent = fEngine.scanParams->stopPercent;
    if (scanDisk->getPartitionCount() > 0)
        fEngine.log(TLogLevel::Info, "scanDisk.PartitionList.Size = %d", scanDisk->getPartitionCount());
    in.quickScan = fEngine.isOptionSet(roQuickScan) && fEngine.FScanType == TScanType::scanLostVolumes &&
                   scanDisk->getPartitionCount() > 0;
    if (in.quickScan) in.quickList = buildQuickScanList(scanDisk);
    return in;
}

void TScanOperation::setScanPosition(const ScanPlan& plan) {
    fDiskBlockSize = plan.diskBlockSize;
    scanEngineBlockSize = plan.engineBlockSize;
    diskBlocksPerScanEngineBlock = plan.diskBlocksPerEngineBlock;
    ScanEngineFirstDiskBlock = plan.firstDiskBlock;
    FScanEngineBlockCount = plan.engineBlockCount;
    fBytesScanned = 0;
    FScanEngineBlock = plan.startBlock;
    scanDiskBlock = FScanEngineBlock * diskBlocksPerScanEngineBlock + ScanEngineFirstDiskBlock;
    scanDiskOfs = scanDiskBlock * static_cast<int64_t>(fDiskBlockSize);
}

void TScanOperation::logScanPlan(const ScanPlan& plan, TDisk* scanDisk) {
    const TVolume& volume = *fEngine.FVolume;
    fEngine.log(TLogLevel::Report, "analysevolume: name=%s, class=%s, diskOffset=%d", volume.getName(),
                volume.className(), volume.getDiskOffset());
    fEngine.log(TLogLevel::Report, "allocBlocksize=%d, mskipUsedScanBlocks=%d", plan.volumeAllocSize,
                plan.skipUsed ? 1 : 0);
    fEngine.log(TLogLevel::Report, "analyservolume.disk: name=%s, mountPoint=%s, devicePath=%s",
                fEngine.FDisk->getName(), fEngine.FDisk->getMountPoint(), fEngine.FDisk->getDevicePath());
    fEngine.log(TLogLevel::Report, "analyservolume.disk: size=%d bytes / %s ", fEngine.FDisk->getSize(),
                FormatSize(fEngine.FDisk->getSize()));
    fEngine.log(TLogLevel::Report, "analyservolume.disk: physicalBlockOfs=%d, blockSize=%d",
                scanDisk->getPhysicalBlockOfs(), plan.diskBlockSize);
    if (scanDisk->badBlockMan().getCount() > 0)
        fEngine.log(TLogLevel::Report,
                    "analyservolume.disk: autoAddBadBlocks=%d, autoSkipBadBlocks=%d, badBlockTable.Count=%d",
                    scanDisk->AutoAddBadBlocks() ? 1 : 0, scanDisk->AutoSkipBadBlocks() ? 1 : 0,
                    scanDisk->badBlockMan().getCount());
    fEngine.log(TLogLevel::Report, "skipUsedScanBlocks: %d", plan.skipUsed ? 1 : 0);
    fEngine.log(TLogLevel::Report, "disk.BlockSize (bytes): %d", plan.diskBlockSize);
    fEngine.log(TLogLevel::Report, "diskBlocksPerScanEngineBlock (blocks): %d",
                plan.diskBlocksPerEngineBlock);
    fEngine.log(TLogLevel::Report, "scanEngineBlockSize (bytes): %d", plan.engineBlockSize);
    fEngine.log(TLogLevel::Report, "scanEngineBlockCount (allocblocks): %d", plan.engineBlockCount);
    fEngine.log(TLogLevel::Report, "scanEngineBlock (allocblocks): %d", FScanEngineBlock);
    fEngine.log(TLogLevel::Report, "scanDiskOfs (bytes): %d", scanDiskOfs);
    fEngine.log(TLogLevel::Report, "scanDiskBlock (blocks): %d", scanDiskBlock);
    fEngine.log(TLogLevel::Report, "ScanEngineFirstDiskBlock (blocks): %d", plan.firstDiskBlock);
    fEngine.log(TLogLevel::Report, "scanEngineStartBlock (allocblocks): %d", plan.startBlock);
    fEngine.log(TLogLevel::Report, "scanEngineEndBlock (allocblocks): %d", plan.endBlock);
    fEngine.log(TLogLevel::Report, "scanRange in %%: %d-%d", fEngine.scanParams->startPercent,
                fEngine.scanParams->stopPercent);
    fEngine.log(TLogLevel::Report, "AllocBlocksPerScanEngineBlock: %d", plan.allocPerScanBlock);
    fEngine.log(TLogLevel::Report, "ScanEngineBlocksPerAllocBlock: %d", plan.scanBlocksPerAlloc);
}

void TScanOperation::createScanRoot(bool deletedScan) {
    fEngine.FVolume->createRootItem(fEngine.translate(deletedScan ? "Deleted" : "Lost"));
    fEngine.setRootItem(fEngine.FVolume->takeRootItem());
    if (TVolumeItem* root = fEngine.getRootItem())
        root->setFlag(deletedScan ? TVolumeItem::DELETED : TVolumeItem::LOST, true);
}

// What a scan that builds a tree found is what the tree holds, as the views list it: the volumes below
// the scan's root, the folders below them and every file. The found events cannot say it: readers build
// folders in scanEnd that no event told of (the live folders that hold deleted files, the folders a
// rebuilt tree needs), tell of some structures twice (a folder's block and its entry in the parent), and
// a volume found whole lists its folders only when they are opened. Those are listed here, as a view
// would list them, so that the counts are what the user finds. The readers refuse a folder listed inside
// itself; a folder deeper than kMaxCountDepth is not gone into all the same, and past kMaxCountListings
// folders (or after a cancel) only what is there is counted.
void TScanOperation::countTree(bool listOnDemand) {
    constexpr size_t kMaxCountDepth = 256;
    constexpr uint64_t kMaxCountListings = 1000000;
    TVolumeItem* root = fEngine.getRootItem();
    if (!root) return;
    fEngine.fireRecoveryInfoMsg(fEngine.translate("countingResults"), 1);
    uint64_t volumes = 0, folders = 0, files = 0, listings = 0;
    struct Level {
        TVolumeItem* folder;
        int32_t next;
    };
    std::vector<Level> stack{{root, 0}};
    while (!stack.empty()) {
        Level& top = stack.back();
        if (top.next >= top.folder->getChildCount(true)) {
            stack.pop_back();
            continue;
        }
        TVolumeItem* child = top.folder->getChild(top.next++, true);
        if (!child) continue;
        if (!child->isContainer()) {
            ++files;
            continue;
        }
        ++(stack.size() == 1 ? volumes : folders);
        if (stack.size() >= kMaxCountDepth) continue;
        if (listOnDemand && child->loadChildren()) {
            if (!fEngine.fireProgressEvent(false, -1)) {
                fEngine.log(TLogLevel::Info, "counting the results: cancelled; what is listed is counted");
                listOnDemand = false;
            } else if (++listings >= kMaxCountListings) {
                fEngine.log(TLogLevel::Warning,
                            "counting the results: %d folders listed; the rest is not listed", listings);
                listOnDemand = false;
            }
        }
        stack.push_back({child, 0});
    }
    TRecoveryStatistic& s = *fEngine.FStatistic;
    fEngine.log(TLogLevel::Info,
                "the results hold %d volume(s), %d folder(s), %d file(s) (found events: %d, %d, %d)", volumes,
                folders, files, s.TotalVolumesFound.load(), s.TotalFoldersFound.load(),
                s.TotalFilesFound.load());
    s.TotalVolumesFound = volumes;
    s.TotalFoldersFound = folders;
    s.TotalFilesFound = files;
}

// --- the analysers ---

ScanAnalysers TScanOperation::makeAnalysers(const ScanPlan& plan) {
    ScanAnalysers analysers;
    if (plan.carving) {
        analysers.list.push_back(fEngine.FRawAnalyser.analyser.get());
        if (!fEngine.FMimeFilter.empty() && fEngine.FRawAnalyser.setMimeFilter)
            fEngine.FRawAnalyser.setMimeFilter(fEngine.FMimeFilter);
        if (fEngine.FRawAnalyser.setUseSigMatcher)
            fEngine.FRawAnalyser.setUseSigMatcher(fEngine.isOptionSet(roUseSigMatcherInRawAnalyser));
    }
    for (TFileSystemType type : plan.analyserOrder) {
        std::unique_ptr<TAbstractAnalyser> analyser = createAnalyserInstance(type, &fEngine);
        if (!analyser) continue;
        analysers.list.push_back(analyser.get());
        analysers.owned.push_back(std::move(analyser));
    }
    return analysers;
}

// Connects the analysers' found events and gives the size of the window each scan call sees.
uint64_t TScanOperation::prepareAnalysers(const ScanAnalysers& analysers, const ScanPlan& plan) {
    std::vector<int32_t> preferred;
    for (TAbstractAnalyser* analyser : analysers.list) {
        preferred.push_back(analyser->getPreferredAnalyseSize());
        fEngine.log(TLogLevel::Report, "Analyser %s: preferred analyse size: %d", analyser->className(),
                    preferred.back());
        analyser->OnFound = [this](TAbstractAnalyser* sender, TBaseObject* found) {
            onAnalyserFound(sender, found);
        };
    }
    const ScanWindowSize window = scanWindowSize(plan.engineBlockSize, preferred);
    if (window.cut) {
        uint64_t wanted = plan.engineBlockSize;
        for (int32_t p : preferred) wanted = std::max<uint64_t>(wanted, p > 0 ? static_cast<uint64_t>(p) : 0);
        fEngine.log(TLogLevel::Warning, "analyseSize %d cut to %d", wanted, window.bytes);
    }
    fEngine.log(TLogLevel::Report, "analyseSize: %d", window.bytes);
    return window.bytes;
}

// The first progress event, the block offset detection when asked for, and the clocks. False on a cancel.
bool TScanOperation::prepareScanStart() {
    bool cancelled = !fEngine.fireProgressEvent(true, -1);
    if (!cancelled && fEngine.isOptionSet(roAutoBlockOffsetDetection)) {
        fEngine.fireRecoveryInfoMsg(fEngine.translate("blockOffsetDetection"), 1);
        blockOffsetDetection(fEngine.FDisk.get());
        cancelled = fEngine.FCancelled || fEngine.stopRequestedHere();
    }
    fEngine.FStopWatch.start();
    fEngine.FStatistic->clear();
    fEngine.fireRecoveryCounters(*fEngine.FStatistic);
    return !cancelled;
}

// The one place an analyser's scan step is called: its failure is logged and counted, and the analyser
// stays in the scan (one bad structure must not end what it finds elsewhere).
void TScanOperation::callAnalyser(TAbstractAnalyser& analyser, void (TAbstractAnalyser::*step)()) {
    try {
        (analyser.*step)();
    } catch (const std::exception& e) {
        fEngine.incFatalErrorCounter();
        if (step == &TAbstractAnalyser::scanBegin)
            fEngine.log(TLogLevel::Error, "Exception in scanBegin (%s)", analyser.className());
        else if (step == &TAbstractAnalyser::scanEnd)
            fEngine.log(TLogLevel::Error, "Exception in scanEnd (%s)", analyser.className());
        else
            fEngine.log(TLogLevel::Error, "Scan Exception in analyser: %s", analyser.className());
        fEngine.logCaught(e);
    }
}

void TScanOperation::forEachAnalyser(const ScanAnalysers& analysers, void (TAbstractAnalyser::*step)()) {
    for (TAbstractAnalyser* analyser : analysers.list) callAnalyser(*analyser, step);
}

// The scan blocks the running analysers asked for (ascending, merged, inside the scan's range), or nothing
// when one of them wants every block. An analyser that fails to answer wants every block.
std::optional<std::vector<TScanRange>> TScanOperation::wantedScanBlocks(const ScanPlan& plan,
                                                                        const ScanAnalysers& analysers) {
    std::vector<TScanRange> diskRanges;
    for (TAbstractAnalyser* analyser : analysers.list) {
        if (analyser->stopped()) continue;
        std::optional<std::vector<TScanRange>> ranges;
        try {
            ranges = analyser->getWantedRanges();
        } catch (const std::exception& e) {
            fEngine.incFatalErrorCounter();
            fEngine.log(TLogLevel::Error, "Exception in getWantedRanges (%s)", analyser->className());
            fEngine.logCaught(e);
        }
        if (!ranges) return std::nullopt;
        diskRanges.insert(diskRanges.end(), ranges->begin(), ranges->end());
    }
    const auto per = static_cast<int64_t>(std::max<uint32_t>(plan.diskBlocksPerEngineBlock, 1));
    std::vector<TScanRange> blocks;
    for (const TScanRange& r : diskRanges) {
        if (r.lastBlock < r.firstBlock || r.lastBlock < plan.firstDiskBlock) continue;
        const int64_t first = std::max<int64_t>(r.firstBlock - plan.firstDiskBlock, 0) / per;
        const int64_t last = (r.lastBlock - plan.firstDiskBlock) / per;
        const int64_t from = std::max(first, plan.startBlock), to = std::min(last, plan.endBlock);
        if (from <= to) blocks.push_back({from, to});
    }
    std::sort(blocks.begin(), blocks.end(),
              [](const TScanRange& a, const TScanRange& b) { return a.firstBlock < b.firstBlock; });
    std::vector<TScanRange> merged;
    int64_t total = 0;
    for (const TScanRange& r : blocks) {
        if (!merged.empty() && r.firstBlock <= merged.back().lastBlock + 1)
            merged.back().lastBlock = std::max(merged.back().lastBlock, r.lastBlock);
        else
            merged.push_back(r);
    }
    for (const TScanRange& r : merged) total += r.lastBlock - r.firstBlock + 1;
    fEngine.log(TLogLevel::Report, "the analysers want %d scan blocks in %d ranges; the others are not read",
                total, static_cast<int64_t>(merged.size()));
    return merged;
}

// --- the loop ---

// What the block loop carries from one scan block to the next.
struct TScanOperation::ScanLoop {
    const ScanPlan& plan;
    const ScanAnalysers& analysers;
    uint64_t windowBytes;
    // The used state of the allocation blocks of the current scan block: -1 not asked yet, 0 free, 1 used.
    std::vector<int8_t> usedCache;
    TSpeedoMeter speedo{nullptr};
    // The ranges the scan walks (scan blocks, inclusive, ascending): the quick-scan list, or the blocks the
    // analysers asked for; empty with neither. In the second case the progress counts the blocks walked.
    std::vector<TScanRange> walk;
    size_t rangeIndex = 0;
    bool countWork = false;
    int64_t workBlocks = 0;
    int64_t workDone = 0;
    bool terminate = false;
    // The analysers called block by block (in step with the position, which they may move) and those
    // that take runs of the blocks walked. Runs are made when no block may be skipped for being used.
    std::vector<TAbstractAnalyser*> stepped;
    std::vector<TAbstractAnalyser*> runners;
    bool runs = false;
    // Bytes of one cache line: a run ends at a line's end, so that its window borrows the cache's bytes.
    uint64_t lineBytes = 0;
    // The blocks walked that the runners have not seen yet (first < 0: none), and where the run ends.
    int64_t runFirst = -1;
    int64_t runLast = -1;
    int64_t runEnd = -1;
};

// False when the scan was cancelled or stopped.
bool TScanOperation::scanBlocks(const ScanPlan& plan, const ScanAnalysers& analysers, uint64_t windowBytes,
                                const std::optional<std::vector<TScanRange>>& wanted) {
    // A scan block smaller than an allocation block is judged by the allocation block holding it.
    ScanLoop loop{plan, analysers, windowBytes,
                  std::vector<int8_t>(std::max<uint32_t>(plan.allocPerScanBlock, 1))};
    const auto per = static_cast<int64_t>(std::max<uint32_t>(plan.diskBlocksPerEngineBlock, 1));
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
    const bool alone = analysers.list.size() == 1;
    for (TAbstractAnalyser* analyser : analysers.list) {
        const bool runs = analyser->takesBlockRuns() || (alone && analyser->takesBlockRunsAlone());
        (runs && !plan.skipUsed ? loop.runners : loop.stepped).push_back(analyser);
    }
    loop.runs = !loop.runners.empty();
    loop.lineBytes = uint64_t{fEngine.FDisk->blocksPerRead()} * std::max<uint64_t>(fDiskBlockSize, 1);
    fScanWindow.setReadAhead(true);
    fRunWindow.setReadAhead(true);
    // The walk reads every block once: an image file is read as a device is, straight into the cache's
    // lines, not copied through the system's cache (where the file system allows it).
    const UncachedReadsScope uncached(fEngine.FDisk.get());
    loop.speedo.start();
    // A stop request (a new operation, the engine's end) is looked at before every block.
    std::shared_ptr<TRecoveryThread> self = fEngine.getActiveRecoveryThread();
    if (self && !self->isWorkerThread()) self.reset();
    bool cancelled = false;
    while (FScanEngineBlock < FScanEngineBlockCount && !loop.terminate) {
        if (self && self->stopRequested()) {
            fEngine.log(TLogLevel::Info, "scan stopped at ScanDiskBlock=%d", scanDiskBlock);
            cancelled = true;
            break;
        }
        if (FScanEngineBlock > plan.endBlock) {
            fEngine.log(TLogLevel::Report, "end reason: FScanEngineBlock > ScanEngineEndBlock (%d > %d).",
                        FScanEngineBlock, plan.endBlock);
            break;
        }
        try {
            if (loop.runs && !anyRunning(loop.stepped)) {
                // Nobody steps block by block: the run to the line's end is walked at once.
                if (loop.runFirst >= 0) scanRun(loop, loop.runFirst, loop.runLast);
                const int64_t last = runEndBlock(loop);
                const int64_t count = last - FScanEngineBlock + 1;
                const int64_t resume = scanRun(loop, FScanEngineBlock, last);
                loop.terminate = !anyRunning(loop.runners);
                loop.workDone += count;
                loop.speedo.addBytes(uint64_t{scanEngineBlockSize} * static_cast<uint64_t>(count));
                FScanEngineBlock = last;
                fBytesScanned += static_cast<int64_t>(scanEngineBlockSize) * (count - 1);
                // The run's analyser passed over a file that ends further on: the scan goes on there, as
                // after a skip of a stepping analyser (the block before it is the last one walked).
                if (resume > engineBlockOfs(last + 1)) FScanEngineBlock = engineBlockAt(resume) - 1;
                if (!reportScanProgress(loop, true)) {
                    cancelled = true;
                    break;
                }
            } else {
                scanOneBlock(loop);
                ++loop.workDone;
                loop.speedo.addBytes(scanEngineBlockSize);
                if (!reportScanProgress(loop, false)) {
                    cancelled = true;
                    break;
                }
            }
        } catch (const std::exception& e) {
            fEngine.incFatalErrorCounter();
            fEngine.log(TLogLevel::Error, "Exception in recovery loop at ScanDiskBlock=%d, ScanDiskOfs=%d",
                        scanDiskBlock, scanDiskOfs);
            fEngine.logCaught(e);
        }
        nextScanBlock(loop);
    }
    // The blocks walked are seen by every analyser, also when the scan ends early.
    if (loop.runFirst >= 0) scanRun(loop, loop.runFirst, loop.runLast);
    fScanWindow.release();
    fRunWindow.release();
    fScanWindow.setReadAhead(false);
    fRunWindow.setReadAhead(false);
    logScanEnd(loop);
    return !cancelled;
}

bool TScanOperation::anyRunning(const std::vector<TAbstractAnalyser*>& analysers) {
    return std::any_of(analysers.begin(), analysers.end(),
                       [](TAbstractAnalyser* a) { return !a->stopped(); });
}

int64_t TScanOperation::runEndBlock(const ScanLoop& loop) const {
    const uint64_t ofs = static_cast<uint64_t>(scanDiskOfs);
    const uint64_t blockBytes = std::max<uint32_t>(scanEngineBlockSize, 1);
    const uint64_t lineEnd = loop.lineBytes > 0 ? (ofs / loop.lineBytes + 1) * loop.lineBytes : ofs + 1;
    const auto blocks =
        static_cast<int64_t>(std::max<uint64_t>((lineEnd - ofs + blockBytes - 1) / blockBytes, 1));
    int64_t last = std::min({FScanEngineBlock + blocks - 1, loop.plan.endBlock, FScanEngineBlockCount - 1});
    if (loop.rangeIndex < loop.walk.size()) last = std::min(last, loop.walk[loop.rangeIndex].lastBlock);
    return std::max(last, FScanEngineBlock);
}

int64_t TScanOperation::scanRun(ScanLoop& loop, int64_t first, int64_t last) {
    loop.runFirst = loop.runLast = loop.runEnd = -1;
    if (last < first || !anyRunning(loop.runners)) return -1;
    const uint64_t firstOfs = static_cast<uint64_t>(engineBlockOfs(first));
    const uint64_t windowEnd =
        std::min(static_cast<uint64_t>(engineBlockOfs(last)) + loop.windowBytes, loop.plan.diskBytes);
    if (windowEnd <= firstOfs) return -1;
    bool skipped = false;
    const ByteView window = readWindow(fRunWindow, fRunBuffer, firstOfs, windowEnd - firstOfs, skipped);
    if (!window.data()) {
        fEngine.incFatalErrorCounter();
        Logger().LogFmtThrottled(TLogLevel::Error, 2,
                                 "TRecovery > no data for the scan window at %d (%d bytes)", firstOfs,
                                 windowEnd - firstOfs);
        return -1;
    }
    ScanBlockRun run;
    run.window = window;
    run.firstDiskOfs = static_cast<int64_t>(firstOfs);
    run.firstDiskBlock = first * diskBlocksPerScanEngineBlock + ScanEngineFirstDiskBlock;
    run.firstScanBlock = first;
    run.count = static_cast<uint32_t>(last - first + 1);
    run.blockBytes = scanEngineBlockSize;
    run.diskBlocksPerBlock = diskBlocksPerScanEngineBlock;
    run.windowBytes = loop.windowBytes;
    // An analyser that looks at the run block by block moves the position: it is the loop's again after.
    const int64_t block = FScanEngineBlock, diskBlock = scanDiskBlock, diskOfs = scanDiskOfs;
    fScanWindowSkipped = skipped;
    for (TAbstractAnalyser* analyser : loop.runners) {
        if (analyser->stopped()) continue;
        try {
            analyser->scanBlocks(run);
        } catch (const std::exception& e) {
            fEngine.incFatalErrorCounter();
            fEngine.log(TLogLevel::Error, "Scan Exception in analyser: %s", analyser->className());
            fEngine.logCaught(e);
        }
    }
    // The lines go back to the cache at once, so that its read-ahead may take the oldest.
    fRunWindow.release();
    FScanEngineBlock = block;
    scanDiskBlock = diskBlock;
    scanDiskOfs = diskOfs;
    fScanData = nullptr;
    fScanDataSize = 0;
    fScanWindowSkipped = false;
    return run.resumeDiskOfs;
}

bool TScanOperation::showScanBlock(const ScanBlockRun& run, uint32_t i) {
    if (i >= run.count) return false;
    const ByteView w = run.blockWindow(i);
    FScanEngineBlock = run.firstScanBlock + i;
    scanDiskBlock = run.diskBlock(i);
    scanDiskOfs = run.diskOfs(i);
    fScanData = w.data();
    fScanDataSize = static_cast<uint32_t>(w.size());
    return true;
}

// An unknown answer counts as free, so that a failing used check never hides data.
bool TScanOperation::allocationBlockUsed(int64_t allocBlock) {
    try {
        return fEngine.FVolume->isAllocationBlockUsed(allocBlock);
    } catch (const std::exception& e) {
        fEngine.incFatalErrorCounter();
        fEngine.log(TLogLevel::Error, "Exception in analyseVolume.isAllocationBlockUsed: %s",
                    fEngine.FVolume->className());
        fEngine.logCaught(e);
        return false;
    }
}

// Asks the analysers whether they want the current scan block and hands them its window when one does;
// the runners see it with the run it joins.
void TScanOperation::scanOneBlock(ScanLoop& loop) {
    const ScanPlan& plan = loop.plan;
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
    for (uint32_t k = 0; k < allocChecks && !fScanBlockUsed; ++k) fScanBlockUsed = isUsed(k);
    loop.terminate = true;
    bool needData = !plan.skipUsed;
    for (TAbstractAnalyser* analyser : loop.analysers.list) {
        if (analyser->stopped()) continue;
        loop.terminate = false;
        if (needData) break;
        for (uint32_t k = 0; k < allocChecks && !needData; ++k)
            needData = !analyser->canSkipBlock(isUsed(k), allocBlock + static_cast<int64_t>(k));
    }
    if (!needData || loop.terminate) return;
    if (loop.runs) {
        // The block joins the run, which goes to the runners when it is whole or the walk jumped.
        if (loop.runFirst >= 0 && FScanEngineBlock != loop.runLast + 1)
            scanRun(loop, loop.runFirst, loop.runLast);
        if (loop.runFirst < 0) {
            loop.runFirst = FScanEngineBlock;
            loop.runEnd = runEndBlock(loop);
        }
        loop.runLast = FScanEngineBlock;
    }
    if (anyRunning(loop.stepped)) {
        const uint64_t window =
            std::min(loop.windowBytes, plan.diskBytes - static_cast<uint64_t>(scanDiskOfs));
        if (readScanWindow(static_cast<uint32_t>(window))) {
            for (TAbstractAnalyser* analyser : loop.stepped)
                if (!analyser->stopped()) callAnalyser(*analyser, &TAbstractAnalyser::scan);
        } else {
            fEngine.incFatalErrorCounter();
            Logger().LogFmtThrottled(TLogLevel::Error, 2,
                                     "TRecovery > no data for the scan window at %d (%d bytes)", scanDiskOfs,
                                     window);
        }
        fScanData = nullptr;
        fScanDataSize = 0;
    }
    if (loop.runs && loop.runLast >= loop.runEnd) scanRun(loop, loop.runFirst, loop.runLast);
}

// Counters and progress every kProgressSeconds; false when the observer cancels.
bool TScanOperation::reportScanProgress(ScanLoop& loop, bool everyCall) {
    if (!everyCall && fBytesScanned % kProgressStepBytes != 0) return true;
    fEngine.FStopWatch.stop();
    if (fEngine.FStopWatch.elapsedSeconds() < kProgressSeconds) return true;
    fEngine.fireRecoveryCounters(*fEngine.FStatistic);
    loop.speedo.measure();
    // A walk of the blocks the analysers asked for counts those; any other walk goes by its position.
    const int64_t span = loop.countWork ? loop.workBlocks : loop.plan.endBlock - loop.plan.startBlock;
    const int64_t done = loop.countWork ? loop.workDone : FScanEngineBlock - loop.plan.startBlock;
    const double percent =
        span > 0 ? std::clamp(100.0 * static_cast<double>(done) / static_cast<double>(span), 0.0, 100.0)
                 : 100.0;
    if (!fEngine.fireProgressEvent(true, percent)) {
        fEngine.log(TLogLevel::Info, "fireProgressEvent: cancel");
        fEngine.FCancelled = true;
        return false;
    }
    fEngine.FStopWatch.start();
    loop.speedo.start();
    return true;
}

void TScanOperation::nextScanBlock(ScanLoop& loop) {
    FScanEngineBlock += 1;
    fBytesScanned += scanEngineBlockSize;
    scanDiskBlock = FScanEngineBlock * diskBlocksPerScanEngineBlock + ScanEngineFirstDiskBlock;
    scanDiskOfs = scanDiskBlock * static_cast<int64_t>(fDiskBlockSize);
    // A walk of ranges only moves forward; ranges that end before the position (an analyser skipped past
    // them) are passed over.
    const std::vector<TScanRange>& ranges = loop.walk;
    if (ranges.empty()) return;
    while (loop.rangeIndex < ranges.size() && FScanEngineBlock > ranges[loop.rangeIndex].lastBlock)
        ++loop.rangeIndex;
    if (loop.rangeIndex >= ranges.size())
        loop.terminate = true;
    else if (FScanEngineBlock < ranges[loop.rangeIndex].firstBlock)
        skipScanToOfs(engineBlockOfs(ranges[loop.rangeIndex].firstBlock));
}

int64_t TScanOperation::engineBlockAt(int64_t diskOfs) const {
    const auto blockBytes = static_cast<int64_t>(std::max<uint32_t>(fDiskBlockSize, 1));
    const auto per = static_cast<int64_t>(std::max<uint32_t>(diskBlocksPerScanEngineBlock, 1));
    return (diskOfs / blockBytes - ScanEngineFirstDiskBlock) / per;
}

int64_t TScanOperation::engineBlockOfs(int64_t engineBlock) const {
    return (engineBlock * diskBlocksPerScanEngineBlock + ScanEngineFirstDiskBlock) *
           static_cast<int64_t>(fDiskBlockSize);
}

void TScanOperation::logScanEnd(ScanLoop& loop) {
    if (FScanEngineBlock >= FScanEngineBlockCount)
        fEngine.log(TLogLevel::Report, "end reason: FScanEngineBlock >= FScanEngineBlockCount (%d >= %d)",
                    FScanEngineBlock, FScanEngineBlockCount);
    fEngine.log(TLogLevel::Report,
                "end of scan; ScanCanTerminate=%d, ScanEngineBlock=%d, scanDiskBlock=%d, scanDiskOfs=%d",
                loop.terminate ? 1 : 0, FScanEngineBlock, scanDiskBlock, scanDiskOfs);
    fEngine.log(TLogLevel::Report, "DiskErrorCounter: %d", fEngine.FDisk->getErrorCounter());
    loop.speedo.measure();
    loop.speedo.logResults();
    fEngine.fireRecoveryCounters(*fEngine.FStatistic);
}

void TScanOperation::noteUnreadable(uint64_t offset, uint64_t bytes) {
    const uint64_t blockBytes = std::max<uint64_t>(fDiskBlockSize, 1);
    // The user knows the disk, not the partition a scan of one reads: its blocks are named by the disk's
    // numbers.
    if (fEngine.FDisk) offset = fEngine.FDisk->outermostByte(offset);
    if (bytes == 0 || offset / blockBytes > static_cast<uint64_t>(INT64_MAX)) return;
    const uint64_t last = std::min<uint64_t>((offset + (bytes - 1)) / blockBytes, INT64_MAX);
    fUnreadable.add(static_cast<int64_t>(offset / blockBytes), static_cast<int64_t>(last));
}

void TScanOperation::noteUnreadable(const BlockSpan& blocks) {
    const uint64_t blockBytes = std::max<uint64_t>(fDiskBlockSize, 1);
    uint64_t offset = 0, bytes = 0;
    if (checkedMul(blocks.first, blockBytes, offset) && checkedMul(blocks.count(), blockBytes, bytes))
        noteUnreadable(offset, bytes);
}

void TScanOperation::countUnreadable() {
    const std::vector<TBadBlockEntry> ranges = fUnreadable.entries();
    uint64_t blocks = 0;
    std::string where;
    for (size_t i = 0; i < ranges.size(); ++i) {
        blocks += static_cast<uint64_t>(ranges[i].toBlock - ranges[i].fromBlock) + 1;
        if (i == kUnreadableRangesLogged) where += ", ...";
        if (i >= kUnreadableRangesLogged) continue;
        where += (i == 0 ? "" : ", ") + std::to_string(ranges[i].fromBlock);
        if (ranges[i].toBlock != ranges[i].fromBlock) where += "-" + std::to_string(ranges[i].toBlock);
    }
    fEngine.FStatistic->UnreadableBlocks = blocks;
    if (blocks > 0)
        fEngine.log(TLogLevel::Error,
                    "the scan could not read %d block(s) of the disk, zeros stood in for them and what they "
                    "hold was not searched: blocks %s",
                    blocks, where);
}

void TScanOperation::onAnalyserFound(TAbstractAnalyser*, TBaseObject* found) {
    if (!found) return;
    TRecoveryStatistic& s = *fEngine.FStatistic;
    if (auto* item = dynamic_cast<TVolumeItem*>(found)) {
        if (item->isContainer())
            ++s.TotalFoldersFound;
        else
            ++s.TotalFilesFound;
    } else if (auto* disk = dynamic_cast<TDisk*>(found)) {
        // A lost volume is found as the partition that holds it.
        if (disk->isPartition())
            ++s.TotalVolumesFound;
        else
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

void TScanOperation::skipScanToOfs(int64_t diskOfs) {
    const int64_t from = scanDiskOfs;
    if (diskOfs < scanDiskOfs) {
        fEngine.log(TLogLevel::Debug, "skipScanToOfs from=%d to=%d refused: the scan never goes back", from,
                    diskOfs);
        return;
    }
    const int64_t step =
        static_cast<int64_t>(diskBlocksPerScanEngineBlock) * static_cast<int64_t>(fDiskBlockSize);
    FScanEngineBlock += (diskOfs - scanDiskOfs) / step;
    scanDiskBlock = FScanEngineBlock * diskBlocksPerScanEngineBlock + ScanEngineFirstDiskBlock;
    scanDiskOfs = scanDiskBlock * static_cast<int64_t>(fDiskBlockSize);
    fEngine.log(TLogLevel::Debug, "skipScanToOfs from=%d to=%d", from, scanDiskOfs);
}

std::vector<TScanRange> TScanOperation::buildQuickScanList(TDisk* disk) {
    std::vector<TScanRange> list;
    if (!disk) return list;
    fEngine.log(TLogLevel::Info, "creating quickscan list");
    disk->sortPartitionList();
    const uint32_t count = disk->getPartitionCount();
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
            fEngine.log(TLogLevel::Info, "partition no %2d- block %12d to %12d", i, first, last);
        else
            fEngine.log(TLogLevel::Info, "partition no %2d- is not of TPartition type!", i);
    }
    const int64_t gap = static_cast<int64_t>(0x200000 / std::max<uint64_t>(disk->getBlockSize(), 1));
    int64_t prevLast = -1;
    auto add = [&](int64_t first, int64_t last) {
        list.push_back({first, last});
        fEngine.log(TLogLevel::Info, "=> scanning block %d to %d", first, last);
    };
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
        if (first - p - 1 <= 2 * gap) {
            fEngine.log(TLogLevel::Info, "Small empty area exists from block %d to %d", p + 1, first - 1);
            add(p + 1, first - 1);
        } else {
            fEngine.log(TLogLevel::Info, "Wide empty area exists from block %d to %d", p + 1, first - 1);
            add(p + 1, p + gap);
            add(first - gap, first - 1);
        }
    }
    fEngine.log(TLogLevel::Info, "creating quickscan list- done");
    return list;
}

void TScanOperation::blockOffsetDetection(TCachedDisk* disk) {
    if (!disk) return;
    TDisk* filtered = disk->filteredDisk();
    const uint32_t keptOfs = filtered ? filtered->getPhysicalBlockOfs() : disk->getPhysicalBlockOfs();
    fEngine.log(TLogLevel::Info, "aDisk.physicalBlockOfs=%d", keptOfs);
    auto setOfs = [&](uint32_t ofs) {
        // Lines read with the other offset hold other bytes: none may be served again, and the cache's
        // read-ahead reads nothing while the offset changes.
        disk->changeDiskBelow([&] {
            disk->setPhysicalBlockOfs(ofs);
            if (filtered) filtered->setPhysicalBlockOfs(ofs);
            return true;
        });
    };
    setOfs(0);

    const uint64_t blkSize = std::max<uint64_t>(disk->getBlockSize(), 1);
    const uint64_t blockCount = disk->getBlockCount();
    const int64_t detectBlkCnt =
        static_cast<int64_t>(std::min<uint64_t>(std::max<uint64_t>(100000, blockCount / 1000), blockCount));
    fEngine.log(TLogLevel::Info, "ofs detection: detectBlkCnt=%d.", detectBlkCnt);
    const uint64_t blocksPerBuf = std::max<uint64_t>(0x200000 / blkSize, 2);
    const uint64_t bufSize = blocksPerBuf * blkSize;
    fEngine.log(TLogLevel::Info, "ofs detection: blkSize=%d, BufSize=%d", blkSize, bufSize);
    std::vector<uint8_t> buffer(bufSize);
    std::vector<uint32_t> hits(blkSize, 0);
    int64_t blk = 0;
    uint64_t left = 0;
    uint64_t index = 0;
    int64_t found = -1;
    // The chosen readers' start matchers: a record says where structures begin inside a block, a
    // volume start decides at once.
    std::vector<std::pair<TFileSystemType, StartMatcher>> matchers;
    for (int32_t t = 0; t < kFileSystemTypeCount; ++t) {
        const auto type = static_cast<TFileSystemType>(t);
        if (!fEngine.hasFileSystem(type)) continue;
        if (const StartMatcher matcher = startMatcherOf(type)) matchers.emplace_back(type, matcher);
    }
    try {
        while (blk < detectBlkCnt - 1 && found == -1) {
            if (left <= 1) {
                // The block before a buffer boundary is read again, so that every block examined has its
                // follower in the buffer.
                if (blk > 0) blk -= 1;
                const uint64_t n =
                    std::min<uint64_t>(blocksPerBuf, static_cast<uint64_t>(detectBlkCnt - blk));
                if (n == 0) break;
                std::fill(buffer.begin(), buffer.end(), uint8_t{0});
                const auto piece = std::span(buffer).first(static_cast<size_t>(n * blkSize));
                disk->readBlocks(piece, static_cast<uint64_t>(blk));
                left = n;
                index = 0;
            }
            const ByteView loaded(buffer.data() + index * blkSize, left * blkSize);
            try {
                for (uint64_t pos = 0; pos < blkSize && found == -1; ++pos) {
                    const ByteView p = loaded.sub(pos, loaded.size() - pos);
                    bool item = false;
                    for (const auto& [type, matcher] : matchers) {
                        const StartMark mark = matcher(p);
                        if (mark == StartMark::Record) item = true;
                        if (mark != StartMark::Volume) continue;
                        fEngine.log(TLogLevel::Info,
                                    "%s volume start at scanBlk=%d, ofs=%d found. Stopping detection.",
                                    FileSystemTypeName(type), blk, pos);
                        found = static_cast<int64_t>(pos);
                        break;
                    }
                    if (!item && found == -1 && p.u8(0) == 0xFF && p.u8(1) == 0xD8 && p.u8(2) == 0xFF)
                        item = true;
                    if (!item || found != -1) continue;
                    fEngine.log(TLogLevel::Info, "item found at scanBlk=%d. ofs=%d", blk, pos);
                    hits[pos] += 1;
                    if (blk > detectBlkCnt / 3) {
                        uint64_t sum = 0, others = 0;
                        for (uint64_t k = 0; k < blkSize; ++k) {
                            if (k == pos || hits[k] == 0) continue;
                            sum += hits[k];
                            ++others;
                        }
                        // With no hits anywhere else, two hits at one offset decide.
                        const uint64_t average = others ? sum / others : 1;
                        if (average > 0 && hits[pos] >= 2 * average) {
                            found = static_cast<int64_t>(pos);
                            fEngine.log(TLogLevel::Info,
                                        "Bestofs=%d. HitsAtBlockOfs[Bestofs]=%d, AverageHits=%d. Breaking.",
                                        found, hits[pos], average);
                        }
                    }
                }
            } catch (const std::exception& e) {
                // A block that cannot be examined is passed over, and said.
                fEngine.log(TLogLevel::Warning, "Block offset detection: block %d passed over: %s", blk,
                            std::string(e.what()));
            }
            if (found == -1) {
                fEngine.FCancelled = !fEngine.fireProgressEvent(false, -1);
                if (fEngine.FCancelled) break;
                ++blk;
                ++index;
                --left;
            }
        }
    } catch (const std::exception& e) {
        fEngine.logCaught(e);
    }
    fEngine.log(
        TLogLevel::Report,
        "Block offset detection result: stopped at scanBlk=%d. Bestofs=%d will be used for the main scan.",
        blk, found);
    if (found >= 0) {
        setOfs(static_cast<uint32_t>(found));
    } else {
        fEngine.log(TLogLevel::Info, "using old physicalofs=%d for the main scan.", keptOfs);
        setOfs(keptOfs);
    }
    fEngine.log(TLogLevel::Info, "ofs hits statistics:");
    for (uint64_t k = 0; k < blkSize; ++k)
        if (hits[k] > 0) fEngine.log(TLogLevel::Info, "Offset=%d, hits=%d", k, hits[k]);
}

}  // namespace salvor
