/*
 * Mounts an NTFS volume and answers questions about its clusters and records. Mounting takes the
 * geometry from a boot sector into fParams, opens the $MFT record with it, then loads the cluster
 * bitmap, the bad-cluster stream and, on request, the root item; a non-null fMFT marks the volume
 * as opened. The mapping methods turn cluster runs into inclusive ranges of disk blocks. The $MFT
 * bitmap stands apart: it must be loaded by its own call before record numbers are asked about.
 * Unmounting drops whatever reads through fMFT before fMFT itself.
 */
#include "fs/ntfs/ntfs_volume.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <set>

#include "core/block_range.h"
#include "core/exception.h"
#include "core/format.h"
#include "disk/disk.h"
#include "engine/mounter.h"
#include "fs/ntfs/ntfs_index.h"
#include "fs/ntfs/ntfs_item.h"

namespace salvor {

namespace {

constexpr uint32_t kSystemMode = TFileRecord::kModeSystemRecord;

std::unique_ptr<TVolume> makeNtfsVolume(TDisk* disk, TScanParams* scanParams) {
    return makeObject<TNTFSVolume>(disk, scanParams);
}

// Built during static initialisation, so the factory is handed over before main runs and no other
// code here has to call it.
const VolumeClassRegistrar kNtfsRegistrar(TFileSystemType::NTFS, makeNtfsVolume);

}  // namespace

TNTFSVolume::TNTFSVolume(TDisk* disk, TScanParams* scanParams)
    : TVolume(disk, scanParams), fParams(std::make_unique<TNTFSParams>(disk)) {
    setKindCode(kKindNTFS);
    // The base version is named on purpose in the sense that the size comes from fParams itself,
    // so there is nothing to hand back to it as the override would.
    TVolume::setAllocBlockSize(static_cast<int32_t>(fParams->BytesPerClus));
}

TNTFSVolume::~TNTFSVolume() {
    try {
        // Destructors are noexcept by default, so an exception leaving unmount would end the
        // program; it is logged instead.
        unmount();
    } catch (const std::exception& e) {
        logException(e, "Destroy: EXCEPTION occured: %s");
    }
}

// Keeps the base class and the geometry in step. A new positive size makes fParams work out its
// values again with the record size, index block size and total bytes unchanged; zero, a negative
// size or the present size leaves fParams as it is.
void TNTFSVolume::setAllocBlockSize(int32_t size) {
    TVolume::setAllocBlockSize(size);
    if (size > 0 && static_cast<uint32_t>(size) != fParams->BytesPerClus)
        fParams->PrepareParams(fParams->BytesPerFileRecord, fParams->BytesPerIndexBlock,
                               static_cast<uint32_t>(size), fParams->TotalBytes);
}

int64_t TNTFSVolume::getTotalAllocBlocks() {
    // A cluster size of 0 means the geometry is not known yet, so CountOfClusters is not used.
    if (!fParams || fParams->BytesPerClus == 0) return 0;
    return static_cast<int64_t>(fParams->CountOfClusters);
}

uint64_t TNTFSVolume::getVolumeBytes() {
    return fParams ? fParams->TotalBytes : 0;
}

// Looks up one bit, lowest bit first: cluster 19 is bit 3 of byte 2. False also stands for "not
// known": no bitmap in memory, a negative or too large cluster number, or a mount that has not
// finished, since mountFS sets flag_mountSuccess only at its end.
bool TNTFSVolume::isAllocationBlockUsed(int64_t cluster) {
    if (fClusBitmap.empty() || !hasFlag(flag_mountSuccess) || cluster < 0) return false;
    const int64_t byte = cluster / 8;
    if (byte < fClusBitmapSize && static_cast<uint64_t>(byte) < fClusBitmap.size())
        return (fClusBitmap[static_cast<size_t>(byte)] >> (cluster & 7)) & 1;
    log(TLogLevel::Error, "isAllocationBlockUsed: cluster=%d (div 8=%d) exceeds binary clusbitmapsize=%d",
        cluster, byte, fClusBitmapSize);
    return false;
}

// Reads one whole disk block and looks at its first 512 bytes, hence the demands on block size and
// alignment. fParams is overwritten once the sector is recognised as NTFS, before its values are
// checked, so callers must go by the return value and not by what fParams holds.
bool TNTFSVolume::readBootSectorAt(int64_t diskOffset) {
    TDisk* disk = getDisk();
    const uint64_t blockSize = disk->getBlockSize();
    if (blockSize < 512 || diskOffset < 0 || static_cast<uint64_t>(diskOffset) % blockSize != 0) return false;
    std::vector<uint8_t> buffer(blockSize);
    if (!disk->read(buffer, static_cast<uint64_t>(diskOffset))) {
        logMsg(TLogLevel::Error, "mountFS: error reading bootsector");
        return false;
    }
    if (!ntfs::IsNTFSBootSector(ByteView(buffer.data(), 512))) return false;
    fParams->setBootSector(ByteView(buffer.data(), 512));
    if (!fParams->CalcParamsFromBootB()) {
        logMsg(TLogLevel::Error, "mountFS: bootsec is invalid");
        return false;
    }
    return true;
}

// Can be called again: with fMFT present it succeeds at once and reads nothing. Otherwise the
// geometry comes first, since finding $MFT depends on it, and the bitmap, bad clusters and root
// item follow only when $MFT is valid. Exceptions derived from std::exception are logged and
// turned into a false result.
bool TNTFSVolume::mountFS(bool addRootItem) {
    TVolume::mount(addRootItem);
    log(TLogLevel::Info, "mountFS: volname=%s, diskofs=%d, bytesPerClus=%d, addRootItem=%d", getName(),
        getDiskOffset(), fParams->BytesPerClus, addRootItem ? 1 : 0);
    bool result = false;
    if (fMFT) {
        result = true;
    } else {
        bool bootGood = false;
        try {
            // The geometry was already rebuilt without a boot sector, so reading one from the disk
            // would overwrite it.
            if (hasFlag(flag_bsrebuilt)) {
                bootGood = true;
            } else {
                bootGood = readBootSectorAt(getDiskOffset());
                if (!bootGood) {
                    // The backup copy lies in the volume's last sector; without the primary the only
                    // guess for it is the disk's last block (a partition, or a volume filling its image).
                    const int64_t last = static_cast<int64_t>(getDisk()->getSize()) -
                                         static_cast<int64_t>(getDisk()->getBlockSize());
                    // When the last block is the one just tried, or lies before the volume, there
                    // is nothing more to read.
                    if (last > getDiskOffset() && readBootSectorAt(last)) {
                        // A sound boot sector at the end of the disk may belong to another volume.
                        // It is accepted only if its own geometry, counted from this volume's
                        // start, puts the backup exactly where it was found.
                        bootGood = fParams->backupBootSectorOffsetFor(getDiskOffset()) == last;
                        if (bootGood) logMsg(TLogLevel::Warning, "mountFS: using the backup boot sector");
                    }
                }
                // Set before any record is read, because ntfsClusterSizeKnown() answers from this
                // flag while flag_mountSuccess is still unset.
                if (bootGood) setFlag(flag_bsondisk, true);
            }
            if (bootGood) {
                // getMetadataRanges maps both boot sectors from these two offsets.
                fParams->volumeOffset = getDiskOffset();
                fParams->backupBootSectorOffset = fParams->backupBootSectorOffsetFor(getDiskOffset());
                TVolume::setAllocBlockSize(static_cast<int32_t>(fParams->BytesPerClus));
                const bool mftValid = CreateMFTandVolumeInfo();
                log(TLogLevel::Info, "mountFS: $MFT ofs=%d, MFTValid=%d", fMFT ? fMFT->Ofs : int64_t{-1},
                    mftValid ? 1 : 0);
                if (mftValid) {
                    // Neither call decides the mount: both log their own errors and return, so a
                    // volume with a damaged $Bitmap or $BadClus still mounts.
                    ReadClusBitmap();
                    ReadBadClus();
                    if (addRootItem && !getRootItem()) setRootItem(makeRootItem());
                }
                result = mftValid;
            }
        } catch (const std::exception& e) {
            logException(e, "mountFS: EXCEPTION occured: %s");
            result = false;
        }
    }
    log(TLogLevel::Info, "mountFS: done, allocBlockSize/ClusterSize=%d, result=%d (1=success)",
        getAllocBlockSize(), result ? 1 : 0);
    setFlag(flag_mountSuccess, result);
    // A failed mount leaves flag_notyetmounted as it was.
    if (result) setFlag(flag_notyetmounted, false);
    return result;
}

std::unique_ptr<TVolumeItem> TNTFSVolume::makeRootItem() {
    if (!fMFT) return nullptr;
    std::unique_ptr<TVolumeItem> root = TNTFSVolumeItem::CreateFromMFTNo(this, ntfs::kMftNoRoot, kSystemMode);
    // NTFS calls its root directory ".", so the volume's name is shown instead.
    // CreateMFTandVolumeInfo must have run before, as it takes that name from $Volume.
    root->setName(getName());
    root->setFlag(TVolumeItem::IS_FS_ROOT, true);
    return root;
}

// The result depends on $MFT alone. A $Volume record that is invalid or lacks its name or
// information attribute is logged, and the volume keeps the name it had.
bool TNTFSVolume::CreateMFTandVolumeInfo() {
    logMsg(TLogLevel::Info, "CreateMFTandVolumeInfo - entered");
    bool result = false;
    if (!fMFT) {
        // A new $MFT record may take the place of a freed one: its runs are worked out anew.
        {
            std::scoped_lock lock(fMftDiskRunsLock);
            fMftDiskRunsOf = nullptr;
            fMftDiskRuns.reset();
        }
        // The summaries were taken from records read through the earlier $MFT and must not answer
        // for the new one.
        fRecordSummaries.clear();
        try {
            fMFT = TFileRecord::CreateFromMFTNo(this, ntfs::kMftNoMft, kSystemMode);
        } catch (const std::exception& e) {
            logException(e, "CreateMFTandVolumeInfo: EXCEPTION occured: %s at address: %p ");
            fMFT.reset();
        }
    }
    if (fMFT && fMFT->isValid()) {
        result = true;
        auto volumeRecord = TFileRecord::CreateFromMFTNo(this, ntfs::kMftNoVolume, kSystemMode);
        if (!volumeRecord->isValid()) {
            logMsg(TLogLevel::Error, "CreateMFTandVolumeInfo: $Volume file is invalid!");
        } else {
            const TAttributeVolumeName* name = nullptr;
            const TAttributeVOLUMEINFORMATION* info = nullptr;
            for (const auto& a : volumeRecord->attributes()) {
                // The null tests make the first attribute of each type win; later ones of the same
                // type are ignored.
                if (!name) name = dynamic_cast<const TAttributeVolumeName*>(a.get());
                if (!info) info = dynamic_cast<const TAttributeVOLUMEINFORMATION*>(a.get());
            }
            if (name) {
                setName(name->getVolumeName());
                setLabel(name->getVolumeName());
                log(TLogLevel::Info, "CreateMFTandVolumeInfo: VolumeName is: %s", name->getVolumeName());
            } else {
                logMsg(TLogLevel::Error, "CreateMFTandVolumeInfo: $Volume file attributeVolumeName is NIL!");
            }
            if (info) {
                log(TLogLevel::Info,
                    "CreateMFTandVolumeInfo: Volume MajorVersion: %d, MinorVersion: %d, flags: %d",
                    info->getMajorVersion(), info->getMinorVersion(), info->getVolumeFlags());
                if (info->getVolumeFlags() & 1)
                    logMsg(TLogLevel::Info, "CreateMFTandVolumeInfo: volume dirty flag is set. Run chkdsk /f "
                                            "or restart Windows to fix "
                                            "this problem.");
            } else {
                logMsg(TLogLevel::Error,
                       "CreateMFTandVolumeInfo: $Volume file attributeVolumeInformation is NIL!");
            }
        }
    } else if (fMFT) {
        log(TLogLevel::Error, "CreateMFTandVolumeInfo: MFT.isValid=%d, MFT.AttributeError=%d",
            fMFT->isValid() ? 1 : 0, fMFT->AttributeError);
    }
    // Other methods take a non-null fMFT as a usable one, so an invalid record must not stay.
    // Dropping it also lets a later mountFS try again instead of returning early.
    if (!result) fMFT.reset();
    log(TLogLevel::Info, "CreateMFTandVolumeInfo: result=%d", result ? 1 : 0);
    return result;
}

// Loads $Bitmap whole into fClusBitmap. A bitmap already in memory is kept, so a fresh read needs
// FreeClusBitmapAndBadClusRecord or unmount first.
void TNTFSVolume::ReadClusBitmap() {
    logMsg(TLogLevel::Debug, "ReadClusBitmap: entered, reading $Bitmap into memory...");
    if (!fClusBitmap.empty()) {
        log(TLogLevel::Error, "ReadClusBitmap: bitmap has been already read (clusbitmapsize=%d). Exiting.",
            fClusBitmapSize);
        return;
    }
    try {
        fClusBitmapSize = 0;
        auto record = TFileRecord::CreateFromMFTNo(this, ntfs::kMftNoBitmap, kSystemMode);
        if (record->isValid()) {
            const uint64_t size = record->getDataSize();
            // A refused size leaves fClusBitmapSize at 0 and nothing is allocated. The limit of
            // 2^29 bytes also makes the later cast to uint32_t lossless.
            if (size > kMaxClusterBitmapBytes)
                log(TLogLevel::Error, "ReadClusBitmap: $Bitmap size %d is implausible", size);
            else
                fClusBitmapSize = static_cast<int64_t>(size);
        }
        // A bitmap that is too short is still used. With 1000 clusters 125 bytes are needed; 124
        // bytes cover 992, and isAllocationBlockUsed logs and returns false for the last 8.
        if (static_cast<uint64_t>(fClusBitmapSize) * 8 < fParams->CountOfClusters)
            log(TLogLevel::Warning, "ReadClusBitmap: clusbitmapsize*8 < countofclusters (%d<%d)",
                fClusBitmapSize * 8, fParams->CountOfClusters);
        if (fClusBitmapSize != 0) {
            fClusBitmap.assign(static_cast<size_t>(fClusBitmapSize), 0);
            uint64_t offset = 0;
            uint32_t got = 0;
            const auto size = static_cast<uint32_t>(fClusBitmapSize);
            record->readData(offset, std::span(fClusBitmap).first(size), got, Decompress::No);
            if (got != size)
                log(TLogLevel::Error, "ReadClusBitmap: clusbitmapsize<>bytesRead (%d<>%d)", fClusBitmapSize,
                    got);
            log(TLogLevel::Debug, "ReadClusBitmap: clusbitmapsize=%d", fClusBitmapSize);
        }
    } catch (const std::exception& e) {
        logException(e, "ReadClusBitmap: Error reading bitmap, EXCEPTION occured: %s at address: %p");
    }
    logMsg(TLogLevel::Debug, "ReadClusBitmap: done");
}

// Finds the $Bad stream of $BadClus. fBadClusAttr points into fBadClusRecord, so the two are kept
// or dropped together, with the pointer cleared whenever the record goes.
void TNTFSVolume::ReadBadClus() {
    logMsg(TLogLevel::Debug, "ReadBadClus: entered, trying to read $BadClus");
    if (fBadClusAttr) {
        logMsg(TLogLevel::Error, "ReadBadClus: Fbadclusattr has been already assigned. Exiting.");
        return;
    }
    try {
        fBadClusRecord = TFileRecord::CreateFromMFTNo(this, ntfs::kMftNoBadClus, kSystemMode);
        if (fBadClusRecord->isValid()) {
            logMsg(TLogLevel::Debug, "ReadBadClus: valid $BadClus record found");
            const auto it = fBadClusRecord->namedStreams().find("$Bad");
            fBadClusAttr = it == fBadClusRecord->namedStreams().end() ? nullptr : it->second;
            // A resident or empty stream has no cluster runs to offer, so the record is not kept
            // for it.
            if (!fBadClusAttr || fBadClusAttr->isResident() || fBadClusAttr->getDataSize() == 0) {
                logMsg(TLogLevel::Debug, "ReadBadClus: $BadClus data attribute is empty!");
                fBadClusAttr = nullptr;
                fBadClusRecord.reset();
            } else {
                log(TLogLevel::Debug, "ReadBadClus: $BadClus data attribute size=%d",
                    fBadClusAttr->getDataSize());
            }
        } else {
            fBadClusRecord.reset();
        }
    } catch (const std::exception& e) {
        fBadClusAttr = nullptr;
        fBadClusRecord.reset();
        logException(e, "ReadBadClus: Error reading badclus, EXCEPTION occured: %s at address: %p");
    }
    logMsg(TLogLevel::Debug, "ReadBadClus: done");
}

// Gives back memory while the volume stays mounted. fClusBitmapSize keeps its value, so whether a
// bitmap is present must be judged by the vector; until it is read again, isAllocationBlockUsed
// returns false.
void TNTFSVolume::FreeClusBitmapAndBadClusRecord() {
    fBadClusAttr = nullptr;
    fBadClusRecord.reset();
    fClusBitmap.clear();
    fClusBitmap.shrink_to_fit();
    logMsg(TLogLevel::Debug, "FreeClusBitmapAndBadClusRecord: done");
}

// Also runs from the destructor, whether or not a mount succeeded, so each step has to cope with
// having nothing to release. The geometry in fParams stays.
void TNTFSVolume::unmount() {
    log(TLogLevel::Debug, "unmount: volume %s", getName());
    // The root item reads through fMFT; it goes first.
    if (getRootItem()) {
        std::unique_ptr<TVolumeItem> root = takeRootItem();
        unlinkRootItem();
        root.reset();
    }
    // Cached records read through fMFT as well.
    log(TLogLevel::Debug, "unmount: %d records read through the record cache", fRecordCache.reads());
    fRecordCache.clear();
    fRecordSummaries.clear();
    // The cached run list may stay behind: mftDiskRuns sees that it was made for another record,
    // and CreateMFTandVolumeInfo drops it before a new $MFT is read.
    fMFT.reset();
    fBadClusAttr = nullptr;
    fBadClusRecord.reset();
    fClusBitmap.clear();
    fClusBitmapSize = 0;
    FreeMFTBitmap();
    logMsg(TLogLevel::Debug, "unmount: done");
}

// Ranges are in disk blocks with the last block included. A 4096-byte sector at offset 1048576 on
// a disk of 512-byte blocks gives blocks 2048 to 2055. The return value says nothing about whether
// ranges were added.
bool TNTFSVolume::getMetadataRanges(TRangeCollection& ranges) {
    if (!fMFT) return false;
    const auto blockSize = static_cast<int64_t>(getDisk()->getBlockSize());
    if (blockSize <= 0) return false;
    // Each boot sector is one sector of the volume, which may span several disk blocks.
    const int64_t sector = std::max<int64_t>(1, fParams->BytesPerSectorBPB);
    // An offset of -1 means the place of that boot sector is not known.
    if (fParams->volumeOffset != -1)
        ranges.add(this, fParams->volumeOffset / blockSize, (fParams->volumeOffset + sector - 1) / blockSize);
    if (fParams->backupBootSectorOffset != -1)
        ranges.add(this, fParams->backupBootSectorOffset / blockSize,
                   (fParams->backupBootSectorOffset + sector - 1) / blockSize);
    MapMFTToCollection(&ranges);
    MapSystemFilesToCollection(ranges);
    return false;
}

// The data of the system files that keep the volume itself: the copy of $MFT's first records, the log,
// the attribute definitions, the cluster bitmap, the boot file and the up-case table. ($BadClus is left
// out: its $Bad stream spans the whole volume, mostly sparse.)
void TNTFSVolume::MapSystemFilesToCollection(TRangeCollection& ranges) {
    static constexpr uint64_t kSystemFiles[] = {1, 2, 4, ntfs::kMftNoBitmap, ntfs::kMftNoBoot, 10};
    const auto blockSize = static_cast<uint64_t>(getDisk()->getBlockSize());
    const uint64_t c = fParams->BytesPerClus;
    if (blockSize == 0 || c == 0 || getDiskOffset() < 0) return;
    const auto base = static_cast<uint64_t>(getDiskOffset());
    const uint64_t clusters = fParams->CountOfClusters;
    TRangeBatch batch;
    for (const uint64_t mftNo : kSystemFiles) {
        // The try block is inside the loop, so a damaged record costs only its own file; the
        // others are still mapped.
        try {
            const auto record = TFileRecord::CreateFromMFTNo(this, mftNo, kSystemMode);
            TAttribute* first = record->isValid() ? record->data() : nullptr;
            std::set<const TAttribute*> seen;
            // A file's data may be split over several attributes, each holding a span of VCNs. The
            // set of visited ones ends the walk if a lookup leads back to one already mapped.
            for (TAttribute* extent = first; extent && !extent->isResident() && seen.insert(extent).second;) {
                for (const ntfs::Run& run : extent->runs()) {
                    const auto lcn = static_cast<uint64_t>(run.lcn);
                    // A run outside the volume's clusters belongs to no structure of this volume.
                    if (run.sparse() || run.length == 0 || lcn >= clusters || run.length > clusters - lcn)
                        continue;
                    // With the volume at 1048576, clusters of 4096 and blocks of 512, a run of 2
                    // clusters at LCN 4 covers bytes 1064960 to 1073151, which are blocks 2080 to
                    // 2095.
                    batch.add(static_cast<int64_t>((base + lcn * c) / blockSize),
                              static_cast<int64_t>((base + (lcn + run.length) * c - 1) / blockSize));
                }
                const uint64_t next = extent->getHighVCN() + 1;
                // The first test catches a wrap past the largest number, the second an extent
                // whose last VCN lies before its first: low 100 and high 40 would send the walk
                // back to 41.
                if (next <= extent->getHighVCN() || next <= extent->getLowVCN()) break;
                extent = record->FindAttribute(ntfs::kAttrData, 0, next, "", false);
            }
        } catch (const std::exception& e) {
            logException(e, "MapSystemFilesToCollection: %s at address: %p (record %d)", mftNo);
        }
    }
    // Comes after the loop, so runs gathered from a file before its record failed are added too.
    batch.addTo(ranges, this);
}

// Adds the place of $MFT itself, one range for each run mftDiskRuns gives. A missing $MFT or a
// null collection is logged and adds nothing, and ranges added before an exception remain.
void TNTFSVolume::MapMFTToCollection(TRangeCollection* ranges) {
    logMsg(TLogLevel::Info, "MapMFTToCollection: mapping $MFT to TRangeCollection...");
    if (!fMFT) {
        log(TLogLevel::Error, "MapMFTToCollection: $MFT for volume \"%s\" not assigned.", getName());
        return;
    }
    if (!ranges) {
        logMsg(TLogLevel::Error, "MapMFTToCollection: blocks param=nil");
        return;
    }
    int64_t added = 0;
    try {
        TAttribute* data = fMFT->data();
        // Without data or a known record size the count is 0, which avoids a division by zero and
        // skips the mapping.
        const uint64_t records =
            data && fParams->BytesPerFileRecord ? data->getDataSize() / fParams->BytesPerFileRecord : 0;
        log(TLogLevel::Info, "MapMFTToCollection: MFT of volume \"%s\", diskOffset=%d has %d records",
            getName(), getDiskOffset(), records);
        if (records != 0) {
            // Every extent of $MFT's data, also those its attribute list leads to.
            const auto blockSize = getDisk()->getBlockSize();
            // The loop holds the returned list, and with it a share of the runs, until it ends, so
            // a list replaced meanwhile does not disturb it.
            for (const MftDiskRun& run : mftDiskRuns()) {
                if (blockSize == 0 || run.bytes == 0) continue;
                ranges->add(this, static_cast<int64_t>(run.diskOffset / blockSize),
                            static_cast<int64_t>((run.diskOffset + run.bytes - 1) / blockSize));
                ++added;
            }
        }
    } catch (const std::exception& e) {
        logException(e, "MapMFTToCollection: EXCEPTION occured: %s at address: %p");
    }
    log(TLogLevel::Info,
        "MapMFTToCollection: mapping $MFT to blocks - done: %d ranges/MFT runs added. Total number of range "
        "entries: %d",
        added, static_cast<int64_t>(ranges->count()));
}

TNTFSVolume::MftDiskRunList TNTFSVolume::mftDiskRuns() {
    // Held while they are worked out: the extents of an attribute list are read into $MFT's record, which
    // two threads must not do at once.
    std::scoped_lock lock(fMftDiskRunsLock);
    TFileRecord* mft = fMFT.get();
    // An empty list counts as worked out as well, so the walk is not repeated when it found
    // nothing.
    if (fMftDiskRuns && fMftDiskRunsOf == mft) return MftDiskRunList(fMftDiskRuns);
    auto runs = std::make_shared<std::vector<MftDiskRun>>();
    // Filled as a local list and published only when complete: if the walk throws, the cached list
    // and its record pointer remain a matching pair. Once published it is not changed again.
    fillMftDiskRuns(mft, *runs);
    fMftDiskRuns = runs;
    fMftDiskRunsOf = mft;
    return MftDiskRunList(std::move(runs));
}

// Follows $MFT's data from extent to extent and turns clusters into byte positions. At a cluster
// size of 4096 and a volume offset of 1048576, 16 clusters at LCN 4 become 65536 bytes at 1064960.
// Without usable data, cluster size or offset the list stays empty.
void TNTFSVolume::fillMftDiskRuns(TFileRecord* mft, std::vector<MftDiskRun>& out) {
    const uint64_t c = fParams ? fParams->BytesPerClus : 0;
    TAttribute* first = mft ? mft->data() : nullptr;
    if (!first || first->isResident() || c == 0 || getDiskOffset() < 0) return;
    const auto base = static_cast<uint64_t>(getDiskOffset());
    std::set<const TAttribute*> seen;
    for (TAttribute* extent = first; extent && seen.insert(extent).second;) {
        for (const ntfs::Run& run : extent->runs()) {
            uint64_t at = 0, diskOffset = 0, bytes = 0, end = 0;
            // The sparse test must come first, as a sparse run's LCN of -1 would turn into a huge
            // number in the cast. Skipped runs leave gaps, so a position in $MFT has to be found
            // by an entry's vcn and not by adding up bytes.
            if (run.sparse() || run.length == 0 ||
                !checkedMul<uint64_t>(static_cast<uint64_t>(run.lcn), c, at) ||
                !checkedAdd(at, base, diskOffset) || !checkedMul<uint64_t>(run.length, c, bytes) ||
                !checkedAdd(diskOffset, bytes, end))
                continue;
            out.push_back({run.vcn, diskOffset, bytes});
        }
        // The next extent holds the VCN after this one's last.
        const uint64_t next = extent->getHighVCN() + 1;
        // Goes on only if the next VCN is larger than both ends of this extent, so neither a
        // wrapped number nor a reversed extent can turn the walk back.
        if (next <= extent->getHighVCN() || next <= extent->getLowVCN()) break;
        extent = mft->FindAttribute(ntfs::kAttrData, 0, next, "", false);
    }
}

// The comparison leaves out the volume's very first byte, where the boot sector lies and no record
// can start.
bool TNTFSVolume::containsRecord(const TFileRecord& record) const {
    if (record.Ofs == -1) return true;
    const int64_t start = getDiskOffset();
    return record.Ofs > start && record.Ofs <= start + static_cast<int64_t>(fParams->TotalBytes);
}

// --- $MFT bitmap ---

bool TNTFSVolume::LoadMFTBitmap() {
    if (hasMFTBitmap()) return true;
    if (!fMFT) {
        logMsg(TLogLevel::Error, "LoadMFTBitmap: fatal error: $MFT not found!");
        return false;
    }
    try {
        TAttribute* bitmap = fMFT->FindAttribute(ntfs::kAttrBitmap, 0, 0, std::string(), false);
        if (!bitmap || !bitmap->isValid()) {
            logMsg(TLogLevel::Error, "LoadMFTBitmap: fatal error: $MFT record AttributeBitmap not found.");
            return false;
        }
        const uint64_t dataSize = bitmap->getDataSize();
        const uint64_t allocSize = bitmap->getAllocatedSize();
        // The sizes come from the disk as unsigned numbers and are capped to fit the signed
        // members.
        MFTBitmapSz = static_cast<int64_t>(std::min<uint64_t>(dataSize, INT64_MAX));
        MFTbitmapszAlloc = static_cast<int64_t>(std::min<uint64_t>(allocSize, INT64_MAX));
        if (allocSize < dataSize) {
            log(TLogLevel::Error, "LoadMFTBitmap: MFTbitmapszAlloc=%d < MFTbitmapsz=%d.", MFTbitmapszAlloc,
                MFTBitmapSz);
            return false;
        }
        // One bit per record: a bitmap larger than the format's record limit, or than the volume could
        // hold records for, comes from a damaged record and would only cost memory.
        const uint64_t recordSize = fParams->BytesPerFileRecord;
        const uint64_t volumeRecords = recordSize ? fParams->TotalBytes / recordSize : 0;
        // For a 1 GiB volume with 1024-byte records this allows 1048576 / 8 + 4096 = 135168 bytes.
        // The fixed limit also keeps the size within uint32_t for the read and its bit count
        // within int64_t.
        if (dataSize == 0 || dataSize > kMaxMFTBitmapBytes || dataSize > volumeRecords / 8 + 4096) {
            log(TLogLevel::Error, "LoadMFTBitmap: MFTBitmapSz=%d is implausible for this volume",
                MFTBitmapSz);
            return false;
        }
        // Bytes past the data size (up to the allocated size) read as 0: they are never looked at, so
        // only the data size is held.
        std::vector<uint8_t> bits(static_cast<size_t>(dataSize), 0);
        const auto size = static_cast<uint32_t>(dataSize);
        const uint64_t got =
            bitmap->ReadNonResidentBody(std::span(bits).first(size), 0, ReadLimit::DataSize, Decompress::No);
        // A partial read is refused, because the bytes left at 0 would make records in use look
        // free.
        if (got != dataSize) {
            logMsg(TLogLevel::Error, "LoadMFTBitmap: BlockReadBody for AttributeBitmap failed");
            return false;
        }
        TAttribute* data = fMFT->data();
        MFTEntriesCount = data && recordSize ? static_cast<int64_t>(data->getDataSize() / recordSize) : 0;
        const int64_t bitsInMap = MFTBitmapSz * 8;
        // Each record needs a bit of its own: 32 bytes serve 256 records, and a 257th makes the
        // bitmap unfit for this $MFT.
        if (MFTEntriesCount > bitsInMap) {
            log(TLogLevel::Error,
                "LoadMFTBitmap: MFTEntriesCount=%d > MFTBitmapSz*8=%d. MFT data attribute does not "
                "correspond with "
                "bitmap attribute size. Setting MFTBitmap=nil.",
                MFTEntriesCount, bitsInMap);
            return false;
        }
        // The allocated size is never read, so any value is let through; its bit count is logged
        // without overflow.
        const uint64_t allocBits = allocSize > UINT64_MAX / 8 ? UINT64_MAX : allocSize * 8;
        log(TLogLevel::Info,
            "LoadMFTBitmap: MFTEntriesCount=%d <= MFTBitmapSz*8=%d <= MFTbitmapszAlloc*8=%d ; Bitmap looks "
            "good!",
            MFTEntriesCount, bitsInMap, allocBits);
        MFTBitmap = std::move(bits);
        return true;
    } catch (const std::exception& e) {
        logException(e, "LoadMFTBitmap: EXCEPTION occured: %s at address: %p");
        FreeMFTBitmap();
        return false;
    }
}

// clear() alone would keep the memory. An empty vector is what makes hasMFTBitmap() false, so the
// next LoadMFTBitmap reads the attribute again.
void TNTFSVolume::FreeMFTBitmap() {
    MFTBitmap.clear();
    MFTBitmap.shrink_to_fit();
}

// Record 35 is bit 3 of byte 4. The limit is the bitmap's bytes and not MFTEntriesCount, so spare
// bits in the last bytes are answered without an exception, while with no bitmap loaded every
// number raises one.
bool TNTFSVolume::isMFTEntryUsed(uint64_t mftNo) const {
    const uint64_t byteNo = mftNo / 8;
    if (byteNo >= MFTBitmap.size())
        throw EBadIndex(Format("NTFS: bitmapGetBit: byteNo>=pointerSize (%d>=%d) ", byteNo,
                               static_cast<uint64_t>(MFTBitmap.size())));
    return (MFTBitmap[static_cast<size_t>(byteNo)] >> (mftNo & 7)) & 1;
}

}  // namespace salvor
