// The scan driver of TRecovery: the deleted-file, lost-file and lost-volume scans walk the disk one
// scan block at a time and hand every analyser a window of data where some analyser wants one.

#include <algorithm>
#include <cstring>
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
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "engine/volume_models.h"

namespace salvor {

namespace {

// The analysers of each scenario, in the order they see every block (the carving goes before them).
constexpr TFileSystemType kDeletedFileOrder[] = {TFileSystemType::NTFS, TFileSystemType::EXT2_3,
                                                 TFileSystemType::FAT, TFileSystemType::ExFAT,
                                                 TFileSystemType::Foo};
constexpr TFileSystemType kOtherScanOrder[] = {TFileSystemType::ISO,   TFileSystemType::UDF,
                                               TFileSystemType::NTFS,  TFileSystemType::EXT2_3,
                                               TFileSystemType::FAT,   TFileSystemType::ExFAT,
                                               TFileSystemType::HFS,   TFileSystemType::Foo};

// Progress is looked at each time this many bytes were passed.
constexpr int64_t kProgressStepBytes = 4096;
constexpr int64_t kProgressSeconds = 2;
// The scan's tree is logged this deep.
constexpr int kTreeDumpDepth = 2;

}  // namespace

bool TRecovery::readScanWindow(uint32_t size) {
    fScanData = nullptr;
    fScanDataSize = 0;
    fScanWindowSkipped = false;
    if (size == 0) return false;
    if (size <= kMaxReadBytes) {
        if (!FDisk->getOfsData(size, fScanWindow, static_cast<uint64_t>(scanDiskOfs))) return false;
        fScanData = fScanWindow.data();
        fScanWindowSkipped = fScanWindow.skipped();
    } else {
        // More than the cache hands out at once: put the window together piece by piece.
        fScanBuffer.resize(size);
        for (uint32_t done = 0; done < size;) {
            const uint32_t piece = std::min<uint32_t>(kMaxReadBytes, size - done);
            if (!FDisk->getOfsData(piece, fScanWindow, static_cast<uint64_t>(scanDiskOfs) + done)) return false;
            std::memcpy(fScanBuffer.data() + done, fScanWindow.data(), piece);
            fScanWindowSkipped = fScanWindowSkipped || fScanWindow.skipped();
            done += piece;
        }
        fScanData = fScanBuffer.data();
    }
    fScanDataSize = size;
    return true;
}

bool TRecovery::doScan() {
    log(TLogLevel::Report, "-------------- doScan: scanType=%s ----------------", ScanTypeName(FScanType));
    if (!FDisk) {
        log(TLogLevel::Error, "error: no disk selected");
        return false;
    }
    resetFatalErrorCounter();
    FCancelled = false;
    FDisk->invalidate();
    openDiskAsVolume(false);
    TDisk* scanDisk = FDisk->getFilteredDisk();
    TVolume& volume = *FVolume;
    const bool deletedScan = FScanType == TScanType::scanDeletedFiles;
    bool skipUsed = scanParams->skipUsedMode == 0;
    scanParams->options = getOptions();
    scanParams->Reset();
    const bool useRaw = hasFileSystem(TFileSystemType::Raw) && FRawAnalyser.analyser != nullptr;
    fDiskBlockSize = std::max<uint64_t>(FDisk->getBlockSize(), 1);
    const uint64_t blockSize = fDiskBlockSize;
    const uint64_t blockCount = FDisk->getBlockCount();
    const int32_t volumeAllocSize = volume.getAllocBlockSize();
    const uint64_t allocSize = volumeAllocSize > 0 ? static_cast<uint64_t>(volumeAllocSize) : 0;
    uint64_t engineBlockSize = blockSize;
    if (deletedScan && !useRaw && volume.hasFlag(TVolume::flag_mountSuccess) && allocSize > blockSize)
        engineBlockSize = allocSize / blockSize * blockSize;  // whole disk blocks
    scanEngineBlockSize = static_cast<uint32_t>(std::min<uint64_t>(engineBlockSize, UINT32_MAX / blockSize * blockSize));
    log(TLogLevel::Report, "analysevolume: name=%s, class=%s, diskOffset=%d", volume.getName(), volume.className(),
        volume.getDiskOffset());
    log(TLogLevel::Report, "allocBlocksize=%d, mskipUsedScanBlocks=%d", volumeAllocSize, skipUsed ? 1 : 0);
    log(TLogLevel::Report, "analyservolume.disk: name=%s, mountPoint=%s, devicePath=%s", FDisk->getName(),
        FDisk->getMountPoint(), FDisk->getDevicePath());
    log(TLogLevel::Report, "analyservolume.disk: size=%d bytes / %s ", FDisk->getSize(), FormatSize(FDisk->getSize()));
    log(TLogLevel::Report, "analyservolume.disk: physicalBlockOfs=%d, blockSize=%d", scanDisk->getPhysicalBlockOfs(),
        blockSize);
    if (scanDisk->badBlockMan().getCount() > 0)
        log(TLogLevel::Report, "analyservolume.disk: autoAddBadBlocks=%d, autoSkipBadBlocks=%d, badBlockTable.Count=%d",
            scanDisk->AutoAddBadBlocks() ? 1 : 0, scanDisk->AutoSkipBadBlocks() ? 1 : 0, scanDisk->badBlockMan().getCount());
    ScanEngineFirstDiskBlock = 0;
    if (deletedScan && volume.getFirstAllocBlockOfs() > 0)
        ScanEngineFirstDiskBlock = static_cast<int64_t>(
            std::min<uint64_t>(static_cast<uint64_t>(volume.getFirstAllocBlockOfs()) / blockSize, blockCount));
    diskBlocksPerScanEngineBlock = static_cast<uint32_t>(scanEngineBlockSize / blockSize);
    FScanEngineBlockCount =
        static_cast<int64_t>((blockCount - static_cast<uint64_t>(ScanEngineFirstDiskBlock)) / diskBlocksPerScanEngineBlock);
    const uint32_t allocPerScanBlock =
        allocSize != 0 && allocSize <= scanEngineBlockSize ? static_cast<uint32_t>(scanEngineBlockSize / allocSize) : 0;
    const uint64_t scanBlocksPerAlloc = allocSize / scanEngineBlockSize;
    const std::string rootName = translate(deletedScan ? "Deleted" : "Lost");
    volume.createRootItem(rootName);
    setRootItem(volume.takeRootItem());
    if (TVolumeItem* root = getRootItem()) root->setFlag(deletedScan ? TVolumeItem::DELETED : TVolumeItem::LOST, true);
    if (scanParams->skipUsedMode == 2) skipUsed = deletedScan;
    const uint64_t diskBytes = blockSize * blockCount;
    TSpeedoMeter speedo;
    std::vector<TAbstractAnalyser*> analysers;
    std::vector<std::unique_ptr<TAbstractAnalyser>> ownAnalysers;
    if (useRaw) {
        analysers.push_back(FRawAnalyser.analyser.get());
        if (!FMimeFilter.empty() && FRawAnalyser.setMimeFilter) FRawAnalyser.setMimeFilter(FMimeFilter);
        if (FRawAnalyser.setUseSigMatcher) FRawAnalyser.setUseSigMatcher(isOptionSet(roUseSigMatcherInRawAnalyser));
    }
    auto addAnalysers = [&](auto& order) {
        for (TFileSystemType type : order) {
            if (!hasFileSystem(type)) continue;
            std::unique_ptr<TAbstractAnalyser> analyser = createAnalyserInstance(type, this);
            if (!analyser) continue;
            analysers.push_back(analyser.get());
            ownAnalysers.push_back(std::move(analyser));
        }
    };
    if (deletedScan)
        addAnalysers(kDeletedFileOrder);
    else
        addAnalysers(kOtherScanOrder);
    // A range of percentages always keeps at least its first block.
    int64_t startBlock = 0;
    int64_t endBlock = FScanEngineBlockCount - 1;
    if (scanParams->startPercent < scanParams->stopPercent && FScanEngineBlockCount > 0) {
        startBlock = std::min<int64_t>(scanParams->startPercent * FScanEngineBlockCount / 100, endBlock);
        endBlock = std::clamp<int64_t>(scanParams->stopPercent * FScanEngineBlockCount / 100 - 1, startBlock,
                                       FScanEngineBlockCount - 1);
    }
    if (scanDisk->getPartitionCount() > 0)
        log(TLogLevel::Info, "scanDisk.PartitionList.Size = %d", scanDisk->getPartitionCount());
    std::vector<TScanRange> quickList;
    size_t rangeIndex = 0;
    if (isOptionSet(roQuickScan) && FScanType == TScanType::scanLostVolumes && scanDisk->getPartitionCount() > 0) {
        quickList = buildQuickScanList(scanDisk);
        if (!quickList.empty()) {
            endBlock = FScanEngineBlockCount - 1;
            startBlock = quickList.front().firstBlock / diskBlocksPerScanEngineBlock;
        }
    }
    fBytesScanned = 0;
    FScanEngineBlock = startBlock;
    scanDiskBlock = FScanEngineBlock * diskBlocksPerScanEngineBlock + ScanEngineFirstDiskBlock;
    scanDiskOfs = scanDiskBlock * static_cast<int64_t>(blockSize);
    log(TLogLevel::Report, "skipUsedScanBlocks: %d", skipUsed ? 1 : 0);
    log(TLogLevel::Report, "disk.BlockSize (bytes): %d", blockSize);
    log(TLogLevel::Report, "diskBlocksPerScanEngineBlock (blocks): %d", diskBlocksPerScanEngineBlock);
    log(TLogLevel::Report, "scanEngineBlockSize (bytes): %d", scanEngineBlockSize);
    log(TLogLevel::Report, "scanEngineBlockCount (allocblocks): %d", FScanEngineBlockCount);
    log(TLogLevel::Report, "scanEngineBlock (allocblocks): %d", FScanEngineBlock);
    log(TLogLevel::Report, "scanDiskOfs (bytes): %d", scanDiskOfs);
    log(TLogLevel::Report, "scanDiskBlock (blocks): %d", scanDiskBlock);
    log(TLogLevel::Report, "ScanEngineFirstDiskBlock (blocks): %d", ScanEngineFirstDiskBlock);
    log(TLogLevel::Report, "scanEngineStartBlock (allocblocks): %d", startBlock);
    log(TLogLevel::Report, "scanEngineEndBlock (allocblocks): %d", endBlock);
    log(TLogLevel::Report, "scanRange in %%: %d-%d", scanParams->startPercent, scanParams->stopPercent);
    log(TLogLevel::Report, "AllocBlocksPerScanEngineBlock: %d", allocPerScanBlock);
    log(TLogLevel::Report, "ScanEngineBlocksPerAllocBlock: %d", scanBlocksPerAlloc);
    uint64_t analyseSize = scanEngineBlockSize;
    for (TAbstractAnalyser* analyser : analysers) {
        const int32_t preferred = analyser->getPreferredAnalyseSize();
        log(TLogLevel::Report, "Analyser %s: preferred analyse size: %d", analyser->className(), preferred);
        if (preferred > 0) analyseSize = std::max<uint64_t>(analyseSize, static_cast<uint64_t>(preferred));
        analyser->OnFound = [this](TAbstractAnalyser* sender, TBaseObject* found) { onAnalyserFound(sender, found); };
    }
    if (analyseSize > kMaxScanWindow) {
        log(TLogLevel::Warning, "analyseSize %d cut to %d", analyseSize, kMaxScanWindow);
        analyseSize = kMaxScanWindow;
    }
    log(TLogLevel::Report, "analyseSize: %d", analyseSize);
    bool cancelled = !fireProgressEvent(true, -1);
    if (!cancelled && isOptionSet(roAutoBlockOffsetDetection)) {
        fireRecoveryInfoMsg(translate("blockOffsetDetection"), 1);
        blockOffsetDetection(FDisk.get());
        cancelled = FCancelled || stopRequestedHere();
    }
    FStopWatch.start();
    FStatistic->clear();
    fireRecoveryCounters(*FStatistic);
    speedo.start();

    bool scanCanTerminate = false;
    if (!analysers.empty() && !cancelled) {
        log(TLogLevel::Info, "start scan: calling analysers.scanbegin");
        fireRecoveryInfoMsg(translate("analyserScanBegin"), 1);
        for (TAbstractAnalyser* analyser : analysers) {
            try {
                analyser->scanBegin();
            } catch (const std::exception& e) {
                incFatalErrorCounter();
                log(TLogLevel::Error, "Exception in scanBegin (%s)", analyser->className());
                logCaught(e);
            }
        }
        fireRecoveryInfoMsg(translate("scanning"), 1);
        log(TLogLevel::Report, "------------ scan started ------------");

        // A scan block smaller than an allocation block is judged by the allocation block holding it.
        const uint32_t allocChecks = std::max<uint32_t>(allocPerScanBlock, 1);
        std::vector<int8_t> usedCache(allocChecks);
        // A stop request (a new operation, the engine's end) is looked at before every block.
        std::shared_ptr<TRecoveryThread> self = getActiveRecoveryThread();
        if (self && !self->isWorkerThread()) self.reset();
        while (FScanEngineBlock < FScanEngineBlockCount && !scanCanTerminate) {
            if (self && self->stopRequested()) {
                log(TLogLevel::Info, "scan stopped at ScanDiskBlock=%d", scanDiskBlock);
                cancelled = true;
                break;
            }
            if (FScanEngineBlock > endBlock) {
                log(TLogLevel::Report, "end reason: FScanEngineBlock > ScanEngineEndBlock (%d > %d).", FScanEngineBlock,
                    endBlock);
                break;
            }
            try {
                const int64_t allocBlock =
                    allocSize != 0 ? static_cast<int64_t>(static_cast<uint64_t>(scanEngineBlockSize) *
                                                          static_cast<uint64_t>(FScanEngineBlock) / allocSize)
                                   : FScanEngineBlock;
                // Each allocation block is asked once per scan block; an unknown answer counts as free,
                // so that a failing used check never hides data.
                std::fill(usedCache.begin(), usedCache.end(), int8_t{-1});
                auto isUsed = [&](uint32_t k) {
                    if (usedCache[k] < 0) {
                        try {
                            usedCache[k] = volume.isAllocationBlockUsed(allocBlock + k) ? 1 : 0;
                        } catch (const std::exception& e) {
                            usedCache[k] = 0;
                            incFatalErrorCounter();
                            log(TLogLevel::Error, "Exception in analyseVolume.isAllocationBlockUsed: %s",
                                volume.className());
                            logCaught(e);
                        }
                    }
                    return usedCache[k] == 1;
                };
                fScanBlockUsed = false;
                for (uint32_t k = 0; k < allocChecks && !fScanBlockUsed; ++k) fScanBlockUsed = isUsed(k);
                scanCanTerminate = true;
                bool needData = !skipUsed;
                for (TAbstractAnalyser* analyser : analysers) {
                    if (analyser->stopped()) continue;
                    scanCanTerminate = false;
                    if (needData) break;
                    for (uint32_t k = 0; k < allocChecks; ++k) {
                        if (!analyser->canSkipBlock(isUsed(k), allocBlock + static_cast<int64_t>(k))) {
                            needData = true;
                            break;
                        }
                    }
                }
                if (needData && !scanCanTerminate) {
                    if (static_cast<uint64_t>(scanDiskOfs) + analyseSize > diskBytes)
                        analyseSize = diskBytes - static_cast<uint64_t>(scanDiskOfs);
                    if (readScanWindow(static_cast<uint32_t>(analyseSize))) {
                        for (TAbstractAnalyser* analyser : analysers) {
                            if (analyser->stopped()) continue;
                            try {
                                analyser->scan();
                            } catch (const std::exception& e) {
                                incFatalErrorCounter();
                                log(TLogLevel::Error, "Scan Exception in analyser: %s", analyser->className());
                                logCaught(e);
                            }
                        }
                    } else {
                        incFatalErrorCounter();
                        Logger().LogFmtThrottled(TLogLevel::Error, 2,
                                                 "TRecovery > no data for the scan window at %d (%d bytes)",
                                                 scanDiskOfs, analyseSize);
                    }
                    fScanData = nullptr;
                    fScanDataSize = 0;
                }
                speedo.addBytes(scanEngineBlockSize);
                if (fBytesScanned % kProgressStepBytes == 0) {
                    FStopWatch.stop();
                    if (FStopWatch.elapsedSeconds() >= kProgressSeconds) {
                        fireRecoveryCounters(*FStatistic);
                        speedo.measure();
                        const int64_t span = endBlock - startBlock;
                        const double percent =
                            span > 0 ? std::clamp(100.0 * static_cast<double>(FScanEngineBlock - startBlock) /
                                                      static_cast<double>(span),
                                                  0.0, 100.0)
                                     : 100.0;
                        if (!fireProgressEvent(true, percent)) {
                            log(TLogLevel::Info, "fireProgressEvent: cancel");
                            FCancelled = true;
                            cancelled = true;
                            break;
                        }
                        FStopWatch.start();
                        speedo.start();
                    }
                }
            } catch (const std::exception& e) {
                incFatalErrorCounter();
                log(TLogLevel::Error, "Exception in recovery loop at ScanDiskBlock=%d, ScanDiskOfs=%d", scanDiskBlock,
                    scanDiskOfs);
                logCaught(e);
            }
            FScanEngineBlock += 1;
            fBytesScanned += scanEngineBlockSize;
            scanDiskBlock = FScanEngineBlock * diskBlocksPerScanEngineBlock + ScanEngineFirstDiskBlock;
            scanDiskOfs = scanDiskBlock * static_cast<int64_t>(blockSize);
            // The quick-scan walk only moves forward; ranges that end before the position (an analyser skipped past them) are
            // passed over.
            if (!quickList.empty()) {
                const int64_t per = diskBlocksPerScanEngineBlock;
                while (rangeIndex < quickList.size() && FScanEngineBlock > quickList[rangeIndex].lastBlock / per)
                    ++rangeIndex;
                if (rangeIndex >= quickList.size())
                    scanCanTerminate = true;
                else if (FScanEngineBlock < quickList[rangeIndex].firstBlock / per)
                    skipScanToOfs(quickList[rangeIndex].firstBlock * static_cast<int64_t>(blockSize));
            }
        }
        fScanWindow.release();
        if (FScanEngineBlock >= FScanEngineBlockCount)
            log(TLogLevel::Report, "end reason: FScanEngineBlock >= FScanEngineBlockCount (%d >= %d)", FScanEngineBlock,
                FScanEngineBlockCount);
        log(TLogLevel::Report, "end of scan; ScanCanTerminate=%d, ScanEngineBlock=%d, scanDiskBlock=%d, scanDiskOfs=%d",
            scanCanTerminate ? 1 : 0, FScanEngineBlock, scanDiskBlock, scanDiskOfs);
        log(TLogLevel::Report, "DiskErrorCounter: %d", FDisk->getErrorCounter());
        speedo.measure();
        speedo.logResults();
        fireRecoveryCounters(*FStatistic);
        // Also after a cancel, so that what was found so far is built.
        log(TLogLevel::Info, "stopping %d analysers", analysers.size());
        fireRecoveryInfoMsg(translate("analyserScanEnd"), 1);
        for (TAbstractAnalyser* analyser : analysers) {
            try {
                analyser->scanEnd();
            } catch (const std::exception& e) {
                incFatalErrorCounter();
                log(TLogLevel::Error, "Exception in scanEnd (%s)", analyser->className());
                logCaught(e);
            }
        }
        ownAnalysers.clear();
        fireRecoveryInfoMsg(translate("done"), 1);
        log(TLogLevel::Info, "all analysers stopped");
    }
    log(TLogLevel::Report, "--------------- scan finished -----------------");
    ownAnalysers.clear();
    if (FRawAnalyser.analyser) FRawAnalyser.analyser->OnFound = nullptr;
    FStatistic->logCounters();
    if (Logger().wouldLog(TLogLevel::Debug)) log(TLogLevel::Debug, "%s", scanDisk->badBlockMan().exportToText());
    TVolumeTreeModel model(this);
    DumpTreeModel(model, kTreeDumpDepth, TLogLevel::Report);
    return !cancelled && !FCancelled;
}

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

void TRecovery::skipScanToOfs(int64_t diskOfs) {
    const int64_t from = scanDiskOfs;
    if (diskOfs < scanDiskOfs) {
        log(TLogLevel::Debug, "skipScanToOfs from=%d to=%d refused: the scan never goes back", from, diskOfs);
        return;
    }
    const int64_t step = static_cast<int64_t>(diskBlocksPerScanEngineBlock) * static_cast<int64_t>(fDiskBlockSize);
    FScanEngineBlock += (diskOfs - scanDiskOfs) / step;
    scanDiskBlock = FScanEngineBlock * diskBlocksPerScanEngineBlock + ScanEngineFirstDiskBlock;
    scanDiskOfs = scanDiskBlock * static_cast<int64_t>(fDiskBlockSize);
    log(TLogLevel::Debug, "skipScanToOfs from=%d to=%d", from, scanDiskOfs);
}

std::vector<TScanRange> TRecovery::buildQuickScanList(TDisk* disk) {
    std::vector<TScanRange> list;
    if (!disk) return list;
    log(TLogLevel::Info, "creating quickscan list");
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
            log(TLogLevel::Info, "partition no %2d- block %12d to %12d", i, first, last);
        else
            log(TLogLevel::Info, "partition no %2d- is not of TPartition type!", i);
    }
    const int64_t gap = static_cast<int64_t>(0x200000 / std::max<uint64_t>(disk->getBlockSize(), 1));
    int64_t prevLast = -1;
    auto add = [&](int64_t first, int64_t last) {
        list.push_back({first, last});
        log(TLogLevel::Info, "=> scanning block %d to %d", first, last);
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

void TRecovery::blockOffsetDetection(TCachedDisk* disk) {
    if (!disk) return;
    TDisk* filtered = disk->filteredDisk();
    const uint32_t keptOfs = filtered ? filtered->getPhysicalBlockOfs() : disk->getPhysicalBlockOfs();
    log(TLogLevel::Info, "aDisk.physicalBlockOfs=%d", keptOfs);
    auto setOfs = [&](uint32_t ofs) {
        disk->setPhysicalBlockOfs(ofs);
        if (filtered) filtered->setPhysicalBlockOfs(ofs);
        // Lines read with the other offset hold other bytes: none may be served again.
        disk->invalidate();
    };
    setOfs(0);

    const uint64_t blkSize = std::max<uint64_t>(disk->getBlockSize(), 1);
    const uint64_t blockCount = disk->getBlockCount();
    const int64_t detectBlkCnt =
        static_cast<int64_t>(std::min<uint64_t>(std::max<uint64_t>(100000, blockCount / 1000), blockCount));
    log(TLogLevel::Info, "ofs detection: detectBlkCnt=%d.", detectBlkCnt);
    const uint64_t blocksPerBuf = std::max<uint64_t>(0x200000 / blkSize, 2);
    const uint64_t bufSize = blocksPerBuf * blkSize;
    log(TLogLevel::Info, "ofs detection: blkSize=%d, BufSize=%d", blkSize, bufSize);
    std::vector<uint8_t> buffer(bufSize);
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
        while (blk < detectBlkCnt - 1 && found == -1) {
            if (left <= 1) {
                // The block before a buffer boundary is read again, so that every block examined has its
                // follower in the buffer.
                if (blk > 0) blk -= 1;
                const uint64_t n = std::min<uint64_t>(blocksPerBuf, static_cast<uint64_t>(detectBlkCnt - blk));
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
                    auto text = [&](uint64_t ofs, std::string_view s) { return p.equals(ofs, s); };
                    if (ntfs) {
                        if (text(0, "INDX") || text(0, "FILE")) {
                            item = true;
                        } else if (p.u8(0) == 0xEB && p.u8(1) == 0x52 && text(3, "NTFS") && p.le16(510) == 0xAA55) {
                            log(TLogLevel::Info, "NTFS bootsector at scanBlk=%d, ofs=%d found. Stopping detection.", blk, pos);
                            found = static_cast<int64_t>(pos);
                        }
                    }
                    if (fat && found == -1 && p.u8(0) == 0xEB && p.u8(1) == 0x58 &&
                        (text(3, "MSDOS") || text(3, "MSWIN")) && p.le16(510) == 0xAA55) {
                        log(TLogLevel::Info, "FAT bootsector at scanBlk=%d, ofs=%d found. Stopping detection.", blk, pos);
                        found = static_cast<int64_t>(pos);
                    }
                    if (hfs && found == -1 && p.u8(0) == 0x48 && (p.u8(1) == 0x2B || p.u8(1) == 0x58) &&
                        p.has(40, 4) && p.be32(40) % 512 == 0) {
                        log(TLogLevel::Info, "HFS Volume header at scanBlk=%d, ofs=%d found. Stopping detection.", blk, pos);
                        found = static_cast<int64_t>(pos);
                    }
                    if (ext && found == -1 && p.has(76, 4) && p.le16(56) == 0xEF53 && p.le32(76) == 1) {
                        log(TLogLevel::Info, "EXT2/3 superblock found at scanBlk=%d, ofs=%d found. Stopping detection.",
                            blk, pos);
                        found = static_cast<int64_t>(pos);
                    }
                    if (!item && found == -1 && p.u8(0) == 0xFF && p.u8(1) == 0xD8 && p.u8(2) == 0xFF) item = true;
                    if (!item || found != -1) continue;
                    log(TLogLevel::Info, "item found at scanBlk=%d. ofs=%d", blk, pos);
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
                            log(TLogLevel::Info, "Bestofs=%d. HitsAtBlockOfs[Bestofs]=%d, AverageHits=%d. Breaking.", found,
                                hits[pos], average);
                        }
                    }
                }
            } catch (const std::exception&) {
                // A block that cannot be examined is passed over.
            }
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
    log(TLogLevel::Report, "Block offset detection result: stopped at scanBlk=%d. Bestofs=%d will be used for the main scan.",
        blk, found);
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
