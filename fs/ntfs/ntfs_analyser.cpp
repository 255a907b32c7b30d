/*
 * Routes the engine's scan hooks to the work of the scan type in hand and searches the disk for
 * lost NTFS volumes. scanBegin must come first: when its setup fails it sets scanInternCanceled,
 * on which scan, scanBlocks and scanEnd return at once. In a lost-volume scan a sector that looks
 * like a boot sector passes from FindLostVolumesScan to lostVolumeAt, which has tryLostVolume
 * mount it as a volume's start and, failing that, as a volume's backup. fVolumeStarts and
 * fBackupOffsets carry what was handled over to later sectors, so that a volume is not mounted
 * again when the scan reaches its backup.
 */
#include "fs/ntfs/ntfs_analyser.h"

#include <algorithm>
#include <cstdint>
#include <exception>

#include "core/format.h"
#include "disk/disk.h"
#include "disk/partition.h"
#include "engine/mounter.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "fs/ntfs/ntfs_boot_sector.h"
#include "fs/ntfs/ntfs_item.h"
#include "fs/ntfs/ntfs_lost_files.h"
#include "fs/ntfs/ntfs_volume.h"

namespace salvor {

namespace {

std::unique_ptr<TAbstractAnalyser> makeNtfsAnalyser(TRecovery* recovery) {
    return makeObject<TNTFSAnalyser>(recovery);
}

const AnalyserClassRegistrar kNtfsAnalyserRegistrar(TFileSystemType::NTFS, makeNtfsAnalyser);

// File records and index blocks begin on sector starts; the boot sector opens a volume.
StartMark ntfsStartAt(ByteView p) {
    if (p.equals(0, "INDX") || p.equals(0, "FILE")) return StartMark::Record;
    // le16 reads the low byte first, so the mark lies on the disk as 55 followed by AA.
    if (p.u8(0) == 0xEB && p.u8(1) == 0x52 && p.equals(3, "NTFS") && p.le16(510) == 0xAA55)
        return StartMark::Volume;
    return StartMark::None;
}
const StartMatcherRegistrar kNtfsStartMatcher(TFileSystemType::NTFS, ntfsStartAt);

}  // namespace

TNTFSAnalyser::TNTFSAnalyser(TRecovery* recovery) : TAbstractAnalyser(recovery) {
    logMsg(TLogLevel::Debug, "Create");
    logMsg(TLogLevel::Debug, "Create: done");
}

TNTFSAnalyser::~TNTFSAnalyser() {
    // Items that never reached the tree go with the table; the lost-file scan frees what it kept.
    DeletedItemsTable.clear();
    fLostFiles.reset();
    logMsg(TLogLevel::Debug, "Destroy: done");
}

TNTFSVolume* TNTFSAnalyser::analysedNtfsVolume() const {
    return owner() ? dynamic_cast<TNTFSVolume*>(owner()->getVolume()) : nullptr;
}

// --- scan hooks ---

void TNTFSAnalyser::scanBegin() {
    logMsg(TLogLevel::Debug, "ScanBegin");
    try {
        switch (owner()->getScanType()) {
        case TScanType::scanDeletedFiles: FindDeletedBegin(); break;
        // With the flag clear canSkipBlock lets used blocks through too: a lost volume may lie
        // under blocks that count as used.
        case TScanType::scanLostVolumes: fSkipUsedMode = false; break;
        case TScanType::scanLostFiles:
            fLostFiles = std::make_unique<NtfsLostFileScan>(owner(), this);
            // When begin() refuses, the half-made scan is dropped and the whole scan canceled, so
            // the later hooks do not meet it.
            if (fLostFiles->begin()) {
                fSkipUsedMode = true;
            } else {
                fLostFiles.reset();
                scanInternCanceled = true;
            }
            break;
        default: break;
        }
    } catch (const std::exception& e) {
        logException(e,
                     "ScanBegin: EXCEPTION occured: %s at address: %p; NTFS internal canceling of the scan");
        scanInternCanceled = true;
    }
    // AnalyserHasFinished stops the analyser as well but leaves scanInternCanceled clear, so
    // scanEnd still does its closing step.
    setStopped(scanInternCanceled || AnalyserHasFinished);
    log(TLogLevel::Debug, "ScanBegin: done, scanInternCanceled=%d", scanInternCanceled ? 1 : 0);
}

void TNTFSAnalyser::scan() {
    if (scanInternCanceled) return;
    try {
        switch (owner()->getScanType()) {
        case TScanType::scanDeletedFiles: FindDeletedScan(); break;
        case TScanType::scanLostVolumes: {
            const ByteView window = owner()->getScanWindow();
            // The block is cut to the window, which is shorter near the disk's end; without the
            // min the search would step past the bytes at hand.
            FindLostVolumesScan(window, std::min<uint64_t>(owner()->getScanEngineBlockSize(), window.size()),
                                owner()->getScanDiskOfs());
            break;
        }
        case TScanType::scanLostFiles: {
            // Records and index blocks are taken whole from the window: it must hold the largest.
            const int64_t windowSize = static_cast<int64_t>(owner()->getScanWindow().size());
            const int32_t preferred = getPreferredAnalyseSize();
            // With 4096-byte clusters the preferred size is 8192, so a 4096-byte window is passed
            // over with a log line and nothing in it is examined.
            if (windowSize < preferred) {
                log(TLogLevel::Debug, "scan: blocksize must be at least %d; current blockSize=%d.", preferred,
                    windowSize);
                return;
            }
            if (fLostFiles) fLostFiles->scan();
            break;
        }
        default: break;
        }
    } catch (const std::exception& e) {
        // Unlike in scanBegin, an exception here is only logged: scanInternCanceled stays clear
        // and the next step runs as usual.
        logException(e, "scan: EXCEPTION occured: %s at address: %p");
    }
}

bool TNTFSAnalyser::takesBlockRuns() const {
    const TScanType type = owner()->getScanType();
    return type == TScanType::scanLostFiles || type == TScanType::scanLostVolumes;
}

void TNTFSAnalyser::scanBlocks(const ScanBlockRun& run) {
    if (scanInternCanceled) return;
    const TScanType type = owner()->getScanType();
    // Must name the same scan types as takesBlockRuns; a run in another type of scan goes to the
    // base class.
    if (type != TScanType::scanLostFiles && type != TScanType::scanLostVolumes) {
        TAbstractAnalyser::scanBlocks(run);
        return;
    }
    try {
        if (type == TScanType::scanLostFiles) {
            if (fLostFiles) fLostFiles->scanRun(run);
            return;
        }
        // Each block gets its own window and disk offset, so a run finds what the same blocks
        // would give one at a time through scan().
        for (uint32_t i = 0; i < run.count; ++i) {
            const ByteView window = run.blockWindow(i);
            FindLostVolumesScan(window, std::min<uint64_t>(run.blockBytes, window.size()), run.diskOfs(i));
        }
    } catch (const std::exception& e) {
        logException(e, "scan: EXCEPTION occured: %s at address: %p");
    }
}

void TNTFSAnalyser::scanEnd() {
    if (scanInternCanceled) return;
    logMsg(TLogLevel::Debug, "ScanEnd");
    try {
        switch (owner()->getScanType()) {
        case TScanType::scanDeletedFiles: FindDeletedEnd(); break;
        case TScanType::scanLostFiles:
            if (fLostFiles) fLostFiles->end();
            break;
        // A lost-volume scan has nothing to close: its partitions were added to the disk as they
        // were found.
        default: break;
        }
    } catch (const std::exception& e) {
        logException(e, "ScanEnd: EXCEPTION occured: %s at address: %p");
    }
    logMsg(TLogLevel::Debug, "ScanEnd: done");
}

int32_t TNTFSAnalyser::getPreferredAnalyseSize() {
    int64_t allocSize = 0;
    // Without a volume the size stays 0 and the clamp raises it to 4096, which gives 8192.
    // Clusters of 64 KiB give 128 KiB, and the upper bound keeps the doubled value well inside
    // int32_t.
    if (TVolume* volume = owner() ? owner()->getVolume() : nullptr) allocSize = volume->getAllocBlockSize();
    // No real cluster is above 2 MiB; a larger value would only inflate the engine's window.
    allocSize = std::clamp<int64_t>(allocSize, 4096, ntfs::kMaxBytesPerCluster);
    return static_cast<int32_t>(2 * allocSize);
}

bool TNTFSAnalyser::canSkipBlock(bool isUsed, int64_t) {
    if (AnalyserHasFinished) return true;
    // Used blocks are skipped only in a lost-file scan whose analysed volume is NTFS; without such
    // a volume isUsed is ignored and the block is looked at.
    if (fSkipUsedMode && analysedNtfsVolume()) return isUsed;
    return false;
}

// --- lost volumes ---

void TNTFSAnalyser::FindLostVolumesScan(ByteView window, uint64_t blockBytes, int64_t diskOfs) {
    // Only the scan block's own sectors: the window reaches into the next blocks, which come later.
    // Near the disk's end the window is shorter than the block, and its last sector is still looked at
    // (the backup boot sector of a volume that fills the disk lies there).
    for (uint64_t step = 0; step + ntfs::kBootSectorSize <= blockBytes; step += ntfs::kBootSectorSize) {
        const ByteView sector = window.sub(step, ntfs::kBootSectorSize);
        if (!ntfs::IsNTFSBootSector(sector)) continue;
        // The try sits inside the loop so that a sector whose handling throws does not cost the
        // remaining sectors of the block.
        try {
            lostVolumeAt(diskOfs + static_cast<int64_t>(step), sector.data());
        } catch (const std::exception& e) {
            logException(e, "FindLostVolumesScan: EXCEPTION occured: %s at address %p");
        }
    }
}

bool TNTFSAnalyser::isKnownVolumeStart(int64_t startOfs) {
    if (fVolumeStarts.count(startOfs)) return true;
    // Partitions the disk lists already (from its tables, or found earlier) are not lost.
    TDisk* disk = owner()->getDisk();
    const auto blockSize = static_cast<int64_t>(disk->getBlockSize());
    for (uint32_t i = 0; i < disk->getPartitionCount(); ++i) {
        const TDisk* part = disk->getPartition(i);
        // Partitions count in disk blocks, the scan in bytes: a partition at block 2048 of
        // 512-byte blocks matches the offset 1048576.
        if (part && static_cast<int64_t>(part->getParentBaseBlock()) * blockSize == startOfs) return true;
    }
    return false;
}

void TNTFSAnalyser::lostVolumeAt(int64_t diskOfs, const uint8_t* sector) {
    // The backup of a volume found before: that volume is the one it stands for.
    if (fBackupOffsets.count(diskOfs)) {
        log(TLogLevel::Debug, "FindLostVolumesScan: backup bootsector of a volume found before at %d",
            diskOfs);
        return;
    }
    const auto boot = ntfs::parseBootSector(ByteView(sector, ntfs::kBootSectorSize));
    if (!boot) return;
    const uint64_t volumeBytes = boot->totalSectors * boot->bytesPerSector;
    // The sizes come from the disk and may be nonsense. The zero test must precede the division; a
    // product that wrapped around 64 bits does not divide back to the sector count; the upper
    // bound leaves room for the signed offset sums below.
    if (boot->bytesPerSector == 0 || boot->totalSectors == 0 ||
        volumeBytes / boot->bytesPerSector != boot->totalSectors ||
        volumeBytes > static_cast<uint64_t>(INT64_MAX / 2))
        return;
    if (isKnownVolumeStart(diskOfs)) {
        // The backup lies just past the sectors the boot sector counts: a volume at 1048576 with
        // 1000 sectors of 512 bytes has it at 1560576. Noted here, it is passed over when the scan
        // gets there.
        fBackupOffsets.insert(diskOfs + static_cast<int64_t>(volumeBytes));
        return;
    }
    // Tried as a start first, because a primary and its backup hold the same fields and the sector
    // alone does not tell which it is.
    if (tryLostVolume(diskOfs, volumeBytes, nullptr)) return;
    // Not the start of a volume that mounts: the last sector of one whose own boot sector is gone
    // (or that is listed already, which this backup must not duplicate).
    if (volumeBytes > static_cast<uint64_t>(diskOfs)) return;
    // The reverse of the sum above: a backup at 1560576 that counts 512000 bytes puts the start at
    // 1048576. The check before it keeps the start from falling below 0.
    const int64_t start = diskOfs - static_cast<int64_t>(volumeBytes);
    if (isKnownVolumeStart(start)) {
        fBackupOffsets.insert(diskOfs);
        return;
    }
    tryLostVolume(start, volumeBytes, sector);
}

bool TNTFSAnalyser::tryLostVolume(int64_t startOfs, uint64_t volumeBytes, const uint8_t* backupSector) {
    TDisk* disk = owner()->getDisk();
    const auto blockSize = static_cast<int64_t>(disk->getBlockSize());
    // A partition starts on a whole disk block, so on 4096-byte blocks a boot sector at offset 512
    // is refused. The first test also guards the remainder against a zero divisor.
    if (blockSize <= 0 || startOfs % blockSize != 0) return false;
    if (fMountAttempts >= kMaxLostVolumeMounts) {
        // The increment moves the count past the limit, so the warning is logged at the first
        // refusal and not at those that follow.
        if (fMountAttempts++ == kMaxLostVolumeMounts)
            log(TLogLevel::Warning,
                "FindLostVolumesScan: %d mount attempts; further boot sectors are not tried",
                kMaxLostVolumeMounts);
        return false;
    }
    ++fMountAttempts;
    const int64_t startBlock = startOfs / blockSize;
    auto volume = makeObject<TNTFSVolume>(disk, &owner()->getScanParams());
    volume->setDiskOffset(startOfs);
    // The offset is read back, since a volume that did not take it would be mounted from another
    // place.
    if (volume->getDiskOffset() != startOfs) return false;
    if (backupSector) {
        // The primary is gone: mount with the geometry of its backup.
        volume->params().setBootSector(ByteView(backupSector, ntfs::kBootSectorSize));
        // The geometry has to be in place before mount() is called, as the sector at the volume's
        // start no longer gives it.
        if (!volume->params().CalcParamsFromBootB()) return false;
        volume->setFlag(TVolume::flag_bsrebuilt, true);
    }
    log(TLogLevel::Info,
        "FindLostVolumesScan: NTFS bootsector found. Trying to mount volume at startblock %d, endblock %d",
        startBlock, startBlock + static_cast<int64_t>(volumeBytes / static_cast<uint64_t>(blockSize)));
    if (!volume->mount(true)) {
        logMsg(TLogLevel::Info, "FindLostVolumesScan: mount error!");
        return false;
    }
    // The boot sector's sectors, and the backup just past them.
    const uint64_t totalBytes = volume->params().TotalBytes + volume->params().BytesPerSectorBPB;
    // Rounded up to whole blocks: 1000 sectors of 512 bytes and the backup make 512512 bytes,
    // which is 126 blocks of 4096. Starting at block 100, the last block is 225.
    const int64_t blocks = static_cast<int64_t>((totalBytes + static_cast<uint64_t>(blockSize) - 1) /
                                                static_cast<uint64_t>(blockSize));
    TDisk* inner = disk->getFilteredDisk();
    const int64_t lastDiskBlock = static_cast<int64_t>(inner->getBlockCount()) - 1;
    // A boot sector may claim more than the disk holds, as on a truncated image; the partition
    // then ends at the disk's last block.
    const int64_t endBlock = std::min(startBlock + blocks - 1, lastDiskBlock);
    if (TVolumeItem* root = volume->getRootItem()) root->setFlag(TVolumeItem::LOST, true);
    volume->setFlag(TVolume::flag_bsondisk, true);
    std::string name = volume->getName();
    if (name.empty() || name == "Unknown") name = Format("NTFS BS at block %d", startBlock);
    log(TLogLevel::Info, "FindLostVolumesScan: Mount successfull. Volume name=%s", name);
    // Both offsets are noted before the partition is added, so that even a volume the disk refuses
    // as listed is not mounted a second time.
    fVolumeStarts.insert(startOfs);
    fBackupOffsets.insert(volume->params().backupBootSectorOffsetFor(startOfs));

    // The partition takes the name and the block range, not the volume: the test mount is local
    // and ends with this call.
    auto partition = makeObject<TPartition>(name, inner, static_cast<uint64_t>(startBlock),
                                            static_cast<uint64_t>(endBlock));
    partition->setPartType(TPartitionType::NTFS);
    partition->setLost(true);
    // Taken before the move, because the listeners are told of the partition once the disk owns
    // it.
    TDisk* raw = partition.get();
    if (!disk->addPartition(std::move(partition))) {
        log(TLogLevel::Warning, "FindLostVolumesScan: partition %s at block %d is listed already", name,
            startBlock);
        // Still true, since the volume did mount: on false lostVolumeAt would go on to treat this
        // start as a backup.
        return true;
    }
    owner()->fireRecoveryDiskListChanged();
    fireFound(raw);
    return true;
}

}  // namespace salvor
