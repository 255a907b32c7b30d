// The lost-file scan, collecting part: per scan block it looks for INDX blocks, FILE records and boot
// sectors, keeps what it finds in its pools, and mounts the volumes that boot sectors and the
// system-file sequence ($MFT ... ".") lead to. The end of the scan is in ntfs_lost_rebuild.cpp.

#include "fs/ntfs/ntfs_lost_files.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "core/format.h"
#include "disk/disk.h"
#include "engine/analyser.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "fs/ntfs/ntfs_boot_sector.h"
#include "fs/ntfs/ntfs_index.h"
#include "fs/ntfs/ntfs_item.h"
#include "fs/ntfs/ntfs_lost_state.h"

namespace salvor {

namespace ntfslost {

bool isValidClusterSize(uint64_t size) {
    return size >= kMinClusterSize && size <= ntfs::kMaxBytesPerCluster && (size & (size - 1)) == 0;
}

namespace {

// True when the disk holds the record of $MFT (a valid record of that name) at ofs.
bool isMftRecordAt(TDisk& disk, uint64_t diskSize, int64_t ofs, uint32_t recordBytes) {
    uint64_t end = 0;
    if (ofs < 0 || recordBytes < 512 || recordBytes > ntfs::kMaxFileRecordBytes ||
        !checkedAdd<uint64_t>(static_cast<uint64_t>(ofs), recordBytes, end) || end > diskSize)
        return false;
    std::vector<uint8_t> bytes(recordBytes);
    if (!disk.read(bytes, static_cast<uint64_t>(ofs))) return false;
    auto rec = TFileRecord::CreateFromMem(ByteView(bytes), nullptr, ofs, TFileRecord::kModeAttributes);
    return rec->isValid() && rec->getFileName() == "$MFT";
}

}  // namespace

bool numberInMft(TNTFSVolume& volume, int64_t diskOffset, uint64_t& mftNo) {
    const uint64_t c = volume.params().BytesPerClus;
    const uint64_t recSize = volume.params().BytesPerFileRecord;
    if (c == 0 || recSize == 0 || diskOffset < 0) return false;
    const auto ofs = static_cast<uint64_t>(diskOffset);
    for (const TNTFSVolume::MftDiskRun& run : volume.mftDiskRuns()) {
        if (ofs < run.diskOffset || ofs - run.diskOffset >= run.bytes) continue;
        uint64_t vcnBytes = 0, inMft = 0;
        if (!checkedMul<uint64_t>(run.vcn, c, vcnBytes) ||
            !checkedAdd<uint64_t>(vcnBytes, ofs - run.diskOffset, inMft) || inMft % recSize != 0)
            return false;
        mftNo = inMft / recSize;
        return true;
    }
    return false;
}

NtfsFoundRecord compactForm(TFileRecord& record) {
    NtfsFoundRecord f;
    f.ofs = record.Ofs;
    f.dataSize = record.getDataSize();
    f.creationTime = record.getCreationTime();
    f.modificationTime = record.getModificationTime();
    f.mftChangeTime = record.getMFTChangeTime();
    f.accessTime = record.getAccessTime();
    f.fileAttributes = record.getFileAttributes();
    f.damaged = record.isDamaged();
    if (const TAttribute* data = record.data(); data && data->isSizeCut()) {
        f.dataCut = true;
        f.claimedDataSize = data->dataClaim().claimed;
    }
    return f;
}

uint32_t recordClusterSize(TFileRecord& record) {
    // Only a record that holds its attributes whole: an extent in another record spans fewer clusters.
    if (record.attributeList() || record.isExtension()) return 0;
    uint32_t found = 0;
    for (const auto& a : record.attributes()) {
        if (a->isResident() || a->getLowVCN() != 0 || a->getAllocatedSize() == 0) continue;
        const uint64_t clusters = a->getHighVCN() + 1;
        if (clusters == 0 || a->getAllocatedSize() % clusters != 0) continue;
        const uint64_t size = a->getAllocatedSize() / clusters;
        if (!isValidClusterSize(size)) continue;
        if (found != 0 && found != size) return 0;
        found = static_cast<uint32_t>(size);
    }
    return found;
}

}  // namespace ntfslost

using namespace ntfslost;

namespace {

constexpr uint32_t kStep = 512;
// The part of the disk's end that the scan looks at itself when the engine's windows did not reach it.
constexpr uint64_t kTailBytes = 0x40000;
constexpr uint32_t kDefaultRecordSize = 1024;
constexpr uint32_t kScanRecordMode =
    TFileRecord::kModeAttributes | TFileRecord::kModeParseIndexRoot | TFileRecord::kModeQuiet;

bool hasSignature(ByteView w, uint64_t p, const char (&sig)[5]) {
    return w.has(p, 4) && std::memcmp(w.data() + p, sig, 4) == 0;
}

uint64_t roundUp(uint64_t v, uint64_t to) {
    return (v + to - 1) / to * to;
}

}  // namespace

NtfsLostFileScan::NtfsLostFileScan(TRecovery* recovery, TAbstractAnalyser* analyser)
    : fRecovery(recovery), fAnalyser(analyser) {}

NtfsLostFileScan::~NtfsLostFileScan() = default;

bool NtfsLostFileScan::begin() {
    Logger().LogFmt(TLogLevel::Info, "FindLostFilesBegin");
    try {
        TDisk* disk = fRecovery ? fRecovery->getDisk() : nullptr;
        if (!disk || disk->getSize() == 0) {
            Logger().LogFmt(
                TLogLevel::Error,
                "FindLostFilesBegin: FRecovery.Disk.getFirstFilteredDisk.size=0! NTFS scan internal "
                "cancelled.");
            return false;
        }
        Logger().LogFmt(TLogLevel::Info, "FindLostFilesBegin: FRecovery.ScanDiskBlock=%d",
                        fRecovery->getScanDiskBlock());
        auto s = std::make_unique<State>();
        s->disk = disk;
        s->scanParams = &fRecovery->getScanParams();
        s->diskSize = disk->getSize();
        s->blockSize = std::max<uint64_t>(disk->getBlockSize(), 1);
        s->quickScan = fRecovery->isOptionSet(roQuickScan);
        s->onlyRootItems = fRecovery->isOptionSet(roOnlyRootItemsLostFileScan);
        s->pool = std::make_shared<NtfsRecordPool>();
        s->templateVolume = makeObject<TNTFSVolume>(disk, s->scanParams);
        // The smallest clusters give the largest cluster count, so that no run of a found record is
        // cut; records of up to the largest size are taken whole.
        s->templateVolume->params().PrepareParams(ntfs::kMaxFileRecordBytes, 4096, kMinClusterSize,
                                                  s->diskSize);
        s->templateVolume->setRecordPool(s->pool);
        s->scratch.resize(ntfs::kMaxIndexBlockBytes);
        fState = std::move(s);
    } catch (const std::exception& e) {
        salvor::logException(e, "FindLostFilesBegin: EXCEPTION occured: %s at address %p");
        fState.reset();
        return false;
    }
    Logger().LogFmt(TLogLevel::Info, "FindLostFilesBegin: done");
    return true;
}

void NtfsLostFileScan::scan() {
    if (!fState) return;
    const ByteView window = fRecovery->getScanWindow();
    const uint64_t blockBytes = std::min<uint64_t>(fRecovery->getScanEngineBlockSize(), window.size());
    const int64_t base = fRecovery->getScanDiskOfs();
    if (blockBytes == 0 || base < 0) return;
    scanBlock(window, blockBytes, base, fRecovery->getScanDiskBlock());
}

void NtfsLostFileScan::scanRun(const ScanBlockRun& run) {
    if (!fState || run.blockBytes == 0 || run.firstDiskOfs < 0) return;
    // Records and index blocks are taken whole from a block's window: it must hold the largest.
    const auto preferred = static_cast<uint64_t>(std::max<int32_t>(fAnalyser->getPreferredAnalyseSize(), 0));
    for (uint32_t i = 0; i < run.count; ++i) {
        const ByteView window = run.blockWindow(i);
        if (window.size() < preferred) break;  // only the disk's last blocks; scanTail looks at them
        scanBlock(window, std::min<uint64_t>(run.blockBytes, window.size()), run.diskOfs(i),
                  run.diskBlock(i));
    }
}

void NtfsLostFileScan::scanBlock(ByteView window, uint64_t blockBytes, int64_t base, int64_t diskBlock) {
    State& s = *fState;
    s.scannedTo = std::max<uint64_t>(s.scannedTo, static_cast<uint64_t>(base) + blockBytes);
    bool onlyBootSectors = false;
    if (s.quickScan && s.knownMftRanges.count() > 0) {
        uint64_t distance = 0;
        onlyBootSectors = s.knownMftRanges.findRange(diskBlock, distance) >= 0;
    }
    // One look at each sector start tells which structures the block may hold; every finder below looks
    // at sector starts only, so one that would find nothing is not run.
    bool indexBlocks = false, fileRecords = false, bootSectors = false;
    for (uint64_t p = 0; p < blockBytes && window.has(p, 4); p += kStep) {
        const uint8_t* at = window.data() + p;
        indexBlocks = indexBlocks || std::memcmp(at, "INDX", 4) == 0;
        fileRecords = fileRecords || std::memcmp(at, "FILE", 4) == 0;
        bootSectors = bootSectors || (window.has(p, 11) && std::memcmp(at + 3, "NTFS    ", 8) == 0);
    }
    bool met = false;
    if (!onlyBootSectors) {
        if (!s.quickScan && indexBlocks) met = detectIndexBlocks(window, blockBytes, base);
        if (!met && fileRecords) met = detectFileRecords(window, blockBytes, base);
    }
    if (!met && bootSectors) detectBootSectors(window, blockBytes, base);
}

// The engine hands out no window shorter than the analyser asks for, so the disk's last sectors, where a
// volume filling the disk keeps its backup boot sector, are never shown. When the scan came that far,
// they are looked at here, in windows that end at the disk's end.
void NtfsLostFileScan::scanTail() {
    State& s = *fState;
    if (s.diskSize < kStep || s.scannedTo >= s.diskSize || s.diskSize - s.scannedTo > kTailBytes) return;
    const uint64_t start = s.scannedTo / kStep * kStep;
    std::vector<uint8_t> tail(static_cast<size_t>(s.diskSize - start));
    if (!s.disk->read(tail, start)) return;
    for (uint64_t p = 0; p + kStep <= tail.size(); p += kStep)
        scanBlock(ByteView(tail).from(p), kStep, static_cast<int64_t>(start + p),
                  static_cast<int64_t>((start + p) / s.blockSize));
}

bool NtfsLostFileScan::detectIndexBlocks(ByteView window, uint64_t blockBytes, int64_t base) {
    bool met = false;
    try {
        for (uint64_t p = 0; p < blockBytes;) {
            uint64_t step = kStep;
            if (hasSignature(window, p, "INDX")) {
                met = true;
                // The node's allocated size counts from the node header at 0x18.
                const uint64_t size =
                    roundUp(uint64_t{window.le32(p + 0x20)} + ntfs::kIndexBlockNodeOffset, kStep);
                if (size < kStep || size > ntfs::kMaxIndexBlockBytes) {
                    Logger().LogFmtThrottled(
                        TLogLevel::Debug, 2,
                        "DetectAndSaveIndexBlocks: idxblockSize=%d is wrong. currOfs=%d. Skipping "
                        "index block.",
                        size, base + static_cast<int64_t>(p));
                } else if (!window.has(p, size)) {
                    Logger().LogFmtThrottled(
                        TLogLevel::Debug, 2,
                        "DetectAndSaveIndexBlocks: PCheck error: idxBlock+idxBlockSize exceeds "
                        "buf+bufsize by %d bytes; IdxBlockSize=%d",
                        p + size - window.size(), size);
                } else {
                    step = size;
                    keepIndexBlock(window.sub(p, size), base + static_cast<int64_t>(p));
                }
            }
            p += step;
        }
    } catch (const std::exception& e) {
        salvor::logException(e, "DetectAndSaveIndexBlocks: EXCEPTION occured: %s at address: %p; currOfs=%d",
                             base);
        return false;
    }
    return met;
}

void NtfsLostFileScan::keepIndexBlock(ByteView block, int64_t diskOfs) {
    State& s = *fState;
    if (s.indexBlocks.size() >= kMaxIndexBlocks) {
        if (!s.blockCapLogged)
            Logger().LogFmt(TLogLevel::Warning,
                            "DetectAndSaveIndexBlocks: %d index blocks kept; the rest is not",
                            s.indexBlocks.size());
        s.blockCapLogged = true;
        return;
    }
    // The window is the read cache's memory, which other analysers read too: fixups go into a copy.
    std::memcpy(s.scratch.data(), block.data(), block.size());
    const std::span<uint8_t> copy(s.scratch.data(), block.size());
    if (ntfs::applyFixups(copy) == ntfs::FixupResult::BadArray) return;
    // Read into the scratch entries; only a valid block's entries are kept, next to each other.
    TRcvdIndxBlk candidate;
    if (!candidate.read(ByteView(copy.data(), copy.size()), diskOfs, s.entryScratch)) return;
    candidate.setEntries(s.indexEntries.addRun(s.entryScratch));
    s.entryScratch.clear();
    TRcvdIndxBlk* raw = &s.indexBlocks.add(candidate);
    s.indexByFolder[raw->getParentMFTNo()].push_back(raw);
    if (s.rawIndexBytes + block.size() <= kMaxRawIndexBytes)
        for (State::Found& f : s.volumes)
            if (f.volume && f.volume->hasFlag(TVolume::flag_fsoriginal) &&
                diskOfs >= f.volume->getDiskOffset() &&
                static_cast<uint64_t>(diskOfs - f.volume->getDiskOffset()) < f.volume->params().TotalBytes) {
                if (!s.rawIndexBlocks.count(diskOfs)) {
                    s.rawIndexBlocks.emplace(diskOfs, s.rawIndexChunks.addRun(std::span<const uint8_t>(
                                                          block.data(), block.size())));
                    s.rawIndexBytes += block.size();
                }
                break;
            }
    if (s.indexBlocks.size() % 4096 == 0)
        Logger().LogFmt(TLogLevel::Info, "DetectAndSaveIndexBlocks: indexPoolMFTNo.count=%d; currOfs=%d",
                        s.indexBlocks.size(), diskOfs);
    if (fAnalyser) fAnalyser->fireFound(raw);
}

bool NtfsLostFileScan::detectFileRecords(ByteView window, uint64_t blockBytes, int64_t base) {
    bool met = false;
    try {
        for (uint64_t p = 0; p < blockBytes;) {
            uint64_t step = kStep;
            if (hasSignature(window, p, "FILE")) {
                met = true;
                uint64_t size = roundUp(window.le32(p + 0x1C), kDefaultRecordSize);
                if (size < kDefaultRecordSize || size > ntfs::kMaxFileRecordBytes) size = kDefaultRecordSize;
                step = size;
                if (!window.has(p, size)) {
                    Logger().LogFmtThrottled(
                        TLogLevel::Debug, 2,
                        "DetectAndSaveFileRecords: PCheck error: afile+recordSize exceeds "
                        "buf+bufsize by %d bytes; recordSize=%d",
                        p + size - window.size(), size);
                } else {
                    try {
                        handleFileRecord(window.sub(p, size), base + static_cast<int64_t>(p));
                    } catch (const std::exception& e) {
                        salvor::logException(
                            e, "DetectAndSaveFileRecords: EXCEPTION occured: %s at address: %p; currOfs=%d",
                            base + static_cast<int64_t>(p));
                    }
                }
            }
            p += step;
        }
    } catch (const std::exception& e) {
        salvor::logException(
            e, "DetectAndSaveFileRecords: EXCEPTION 2 occured: %s at address: %p; currOfs=%d", base);
        return false;
    }
    return met;
}

void NtfsLostFileScan::handleFileRecord(ByteView bytes, int64_t diskOfs) {
    State& s = *fState;
    // The record copies the bytes and applies the fixups to its copy.
    std::unique_ptr<TRcvdRecord> rec =
        TRcvdRecord::CreateFromMem(bytes, s.templateVolume.get(), diskOfs, kScanRecordMode);
    bool resetSequence = true;
    bool keep = false;
    if (rec && rec->isValid()) {
        keep = true;
        static const std::string kRootName = ".";
        const std::string own = rec->getFileName();
        // The root folder of a large volume may keep its name and index root in an extension record,
        // reached through an attribute list that cannot be read before the geometry is known: in the
        // sequence, the folder record numbered 5 stands for it.
        const bool rootByNumber = own.empty() && s.sysIndex == 5 && rec->header() &&
                                  rec->header()->mftNumber == ntfs::kMftNoRoot &&
                                  (rec->header()->flags & ntfs::kRecordIsFolder) && rec->attributeList();
        const std::string& name = rootByNumber ? kRootName : own;
        if (!rec->isExtension() && IsMetaFileName(name)) {
            resetSequence = false;
            keep = systemFileSequence(*rec, name);
            ++s.sysIndex;
        }
    }
    if (keep && s.onlyRootItems && !rec->isExtension() && rec->getParentMFTNo() != ntfs::kMftNoRoot)
        keep = false;
    if (keep && !s.quickScan) poolRecord(std::move(rec));
    if (resetSequence) s.resetSequence();
}

void NtfsLostFileScan::poolRecord(std::unique_ptr<TRcvdRecord> rec) {
    State& s = *fState;
    if (s.pool->isFull()) {
        if (!s.recordCapLogged)
            Logger().LogFmt(TLogLevel::Warning, "DetectAndSaveFileRecords: %d records kept; the rest is not",
                            s.pool->size());
        s.recordCapLogged = true;
        return;
    }
    // NTFS 3.1 records carry their own number; older ones get theirs from an index at the end.
    if (rec->header() && rec->header()->mftNumber) rec->MFTNo = *rec->header()->mftNumber;
    if (rec->isExtension()) {
        const uint64_t baseNo = rec->header()->baseReference & ntfs::kMftNoMask;
        TFileRecord* kept = s.pool->adopt(std::move(rec));
        s.pool->addExtension(kept, baseNo);
        return;
    }
    if (!rec->fileName() && rec->attributeList() && rec->MFTNo != 0) {
        // A folder whose index outgrew its record keeps its name in an extension record behind a list
        // that only the volume's geometry reads: kept, and filed by its folder at the end.
        TFileRecord* kept = s.pool->adopt(std::move(rec));
        if (!kept) return;
        s.pool->addByOwn(kept, kept->MFTNo);
        s.namedBehindList.push_back(kept);
        if (fAnalyser) fAnalyser->fireFound(kept);
        return;
    }
    const std::string name = rec->getFileName();
    if (!rec->fileName() || (rec->fileName()->getParentReference() & ntfs::kMftNoMask) == 0) return;
    if (name == ".") rec->MFTNo = ntfs::kMftNoRoot;
    if (keepCompact(*rec)) {
        if (fAnalyser) fAnalyser->fireFound(rec.get());
        return;
    }
    const uint64_t parent = rec->getParentMFTNo();
    const int64_t ofs = rec->Ofs;
    TFileRecord* kept = s.pool->adopt(std::move(rec));
    if (!kept) return;
    if (kept->MFTNo != 0) s.pool->addByOwn(kept, kept->MFTNo);
    if (kept->MFTNo != ntfs::kMftNoRoot) s.pool->addByParent(kept, parent);
    Logger().LogFmt(TLogLevel::Debug,
                    "DetectAndSaveFileRecords: Added to pool %s, MFTNo=%d, ParentMFTNo=%d, MFTofs=%d,", name,
                    kept->MFTNo, parent, ofs);
    if (s.pool->countByParent() % 4096 == 0 && s.pool->countByParent() != 0)
        Logger().LogFmt(
            TLogLevel::Info,
            "DetectAndSaveFileRecords: recordPoolPMFTNo.count=%d, recordPoolSMFTNo.count=%d, currOfs=%d",
            s.pool->countByParent(), s.pool->countByOwn(), ofs);
    if (fAnalyser) fAnalyser->fireFound(kept);
}

// A file whose record lies where the MFT of exactly one mounted volume keeps it, under its own number and
// in use, is most likely listed by that volume's tree: only its compact form is kept. Folders, records
// with an attribute list and anything else stay whole for the end.
bool NtfsLostFileScan::keepCompact(TRcvdRecord& rec) {
    State& s = *fState;
    if (rec.MFTNo < ntfs::kFirstUserMftNo || rec.isExtension() || rec.indexRoot() || rec.attributeList() ||
        !rec.header() || !(rec.header()->flags & ntfs::kRecordInUse) || rec.Ofs < 0 || !rec.fileName())
        return false;
    if (s.compacts.size() >= NtfsRecordPool::kMaxRecords) return false;
    TNTFSVolume* holder = nullptr;
    for (State::Found& f : s.volumes) {
        if (!f.volume || !f.volume->hasFlag(TVolume::flag_fsoriginal)) continue;
        uint64_t number = 0;
        if (!numberInMft(*f.volume, rec.Ofs, number)) continue;
        if (holder || number != rec.MFTNo) return false;
        holder = f.volume;
    }
    if (!holder) return false;
    State::Compact c;
    c.volume = holder;
    c.mftNo = rec.MFTNo;
    c.parentMftNo = rec.fileName()->getParentReference() & ntfs::kMftNoMask;
    c.recordBytes = rec.header()->bytesAllocated;
    c.found = compactForm(rec);
    s.compacts.add(c);
    return true;
}

// --- volumes found during the scan ---

TNTFSVolume* NtfsLostFileScan::findVolumeAt(int64_t diskOffset, uint32_t bytesPerClus, uint64_t* serial) {
    for (State::Found& f : fState->volumes)
        if (f.volume && f.volume->getDiskOffset() == diskOffset &&
            (bytesPerClus == 0 || f.volume->params().BytesPerClus == bytesPerClus)) {
            if (serial) *serial = f.serialNumber;
            return f.volume;
        }
    return nullptr;
}

bool NtfsLostFileScan::canAddVolume() {
    if (fState->volumes.size() < kMaxVolumes) return true;
    Logger().LogFmtThrottled(TLogLevel::Warning, 10, "NTFS lost-file scan: %d volumes kept; no more are made",
                             fState->volumes.size());
    return false;
}

// A mounted volume whose root lists something reaches the engine now; one with an empty root waits for
// the end, where found records may fill it.
void NtfsLostFileScan::keepMountedVolume(std::unique_ptr<TNTFSVolume> vol, uint64_t serial) {
    State& s = *fState;
    vol->MapMFTToCollection(&s.knownMftRanges);
    TVolumeItem* root = vol->getRootItem();
    if (root) {
        root->setName(vol->getName());
        root->setFlag(TVolumeItem::LOST, true);
        root->addChildren(0);
    }
    State::Found found;
    found.serialNumber = serial;
    found.volume = vol.get();
    if (fAnalyser) fAnalyser->fireFound(vol.get());
    if (root && root->getChildCount(true) > 0) {
        vol->setFlag(TVolume::flag_fsoriginal | TVolume::flag_addedToGUI | TNTFSVolume::flag_keepVolume,
                     true);
        vol->setFlag(TVolume::flag_rootEmpty, false);
        s.volumes.push_back(std::move(found));
        fRecovery->addVolume(TFileSystemType::NTFS, std::move(vol));
        fRecovery->fireRecoveryItemsFound(fRecovery->getRootItem());
    } else {
        vol->setFlag(TVolume::flag_rootEmpty, true);
        found.owned = std::move(vol);
        s.volumes.push_back(std::move(found));
    }
}

void NtfsLostFileScan::detectBootSectors(ByteView window, uint64_t blockBytes, int64_t base) {
    State& s = *fState;
    for (uint64_t p = 0; p + ntfs::kBootSectorSize <= blockBytes; p += kStep) {
        const ByteView sector = window.sub(p, ntfs::kBootSectorSize);
        // The OEM id and the end mark first: almost no sector has them, and the full test parses.
        if (std::memcmp(sector.data() + 3, "NTFS    ", 8) != 0 || sector.le16(0x1FE) != 0xAA55 ||
            !ntfs::IsNTFSBootSector(sector))
            continue;
        try {
            const auto bs = ntfs::parseBootSector(sector);
            if (!bs || bs->bytesPerSector == 0) continue;
            const int64_t here = base + static_cast<int64_t>(p);
            uint64_t volumeBytes = 0;
            if (!checkedMul<uint64_t>(bs->totalSectors, bs->bytesPerSector, volumeBytes) ||
                volumeBytes > s.diskSize)
                volumeBytes = 0;
            const int64_t backupOf = volumeBytes != 0 && static_cast<uint64_t>(here) >= volumeBytes
                                         ? here - static_cast<int64_t>(volumeBytes)
                                         : -1;
            Logger().LogFmt(
                TLogLevel::Info,
                "DetectAndSaveBootSectors: NTFS bootsector found. Adding volume SN=0x%x , startOfs=%d, "
                "endOfs=%d to internal analyser list. bytesPerClus=%d, bs_totalSec=%d, bs_bytesPerSec=%d",
                bs->serialNumber, here, here + static_cast<int64_t>(volumeBytes) - 1,
                uint64_t{bs->bytesPerSector} * ntfs::sectorsPerClusterFrom(bs->sectorsPerCluster),
                bs->totalSectors, bs->bytesPerSector);
            // The copy in a volume's last sector belongs to the volume it backs up.
            if (backupOf >= 0) {
                uint64_t serial = 0;
                // A volume rebuilt from its system files has no serial number to compare.
                if (findVolumeAt(backupOf, 0, &serial) && (serial == bs->serialNumber || serial == 0)) {
                    Logger().LogFmt(TLogLevel::Info,
                                    "DetectAndSaveBootSectors: backup boot sector of the volume at %d",
                                    backupOf);
                    continue;
                }
            }
            if (findVolumeAt(here, 0)) {
                Logger().LogFmt(TLogLevel::Info,
                                "DetectAndSaveBootSectors: volume at %d already exists in list", here);
                return;
            }
            if (!canAddVolume()) return;
            auto mountAt = [&](int64_t ofs) -> std::unique_ptr<TNTFSVolume> {
                auto vol = makeObject<TNTFSVolume>(s.disk, s.scanParams);
                vol->setName(Format("NTFS BS at block %d", ofs / static_cast<int64_t>(s.blockSize)));
                vol->setDiskOffset(ofs);
                if (vol->getDiskOffset() != ofs) return nullptr;
                vol->params().setBootSector(sector);
                vol->params().CalcParamsFromBootB();
                vol->params().volumeOffset = ofs;
                vol->setFlag(TVolume::flag_bsrebuilt, true);
                const std::string name = vol->getName();
                vol->setName("");
                const bool mounted = vol->mountFS(true);
                if (vol->getName().empty()) vol->setName(name);
                if (!mounted) {
                    vol->unmount();
                    vol->setName(name);
                }
                vol->setFlag(TVolume::flag_bsondisk, true);
                return vol;
            };
            std::unique_ptr<TNTFSVolume> vol = mountAt(here);
            if (vol && vol->hasFlag(TVolume::flag_mountSuccess)) {
                keepMountedVolume(std::move(vol), bs->serialNumber);
                continue;
            }
            // Not a volume's start: the backup of a volume whose first sector is gone.
            if (backupOf >= 0 && !findVolumeAt(backupOf, 0)) {
                std::unique_ptr<TNTFSVolume> backup = mountAt(backupOf);
                if (backup && backup->hasFlag(TVolume::flag_mountSuccess)) {
                    Logger().LogFmt(
                        TLogLevel::Info,
                        "DetectAndSaveBootSectors: volume at %d mounted from its backup boot sector at %d",
                        backupOf, here);
                    keepMountedVolume(std::move(backup), bs->serialNumber);
                    continue;
                }
            }
            Logger().LogFmt(TLogLevel::Error, "DetectAndSaveBootSectors: volume at %d could not be mounted",
                            here);
            // Its geometry may still serve the records found later, but only where a whole volume fits: a
            // sector too near the disk's end to start one is the backup of one that begins earlier.
            int64_t start = here;
            if (volumeBytes != 0 && static_cast<uint64_t>(here) + volumeBytes > s.diskSize) start = backupOf;
            if (start < 0 || findVolumeAt(start, 0)) continue;
            if (start != here) vol = mountAt(start);
            if (!vol) continue;
            vol->setFlag(TVolume::flag_rootEmpty, true);
            State::Found found;
            found.serialNumber = bs->serialNumber;
            found.volume = vol.get();
            found.owned = std::move(vol);
            s.volumes.push_back(std::move(found));
        } catch (const std::exception& e) {
            salvor::logException(e, "DetectAndSaveBootSectors: EXCEPTION occured: %s at address: %p");
        }
    }
}

// A record with a metafile name. $MFT and $MFTMirr give where the volume's MFT lies; the root folder
// "." that follows them is the point where the volume can be rebuilt. True when the record is to be
// pooled (the root).
bool NtfsLostFileScan::systemFileSequence(TRcvdRecord& rec, const std::string& name) {
    State& s = *fState;
    auto firstLcn = [](TFileRecord& r, int64_t& lcn) {
        TAttribute* data = r.data();
        if (!data || data->isResident() || data->runs().empty() || data->runs().front().lcn < 0) return false;
        lcn = data->runs().front().lcn;
        return true;
    };
    if (name == "$MFT") {
        // Record 0 starts a sequence wherever it is met: its copy in $MFTMirr (records 0 to 3, before the
        // table on volumes formatted by Windows) is followed by other data, not by record 4.
        s.resetSequence();
        int64_t lcn = 0;
        if (firstLcn(rec, lcn)) {
            s.mftRecordOfs = rec.Ofs;
            s.mftStartLcn = lcn;
            s.mftClusterSize = recordClusterSize(rec);
        }
        return false;
    }
    if (s.sysIndex < 2 && name == "$MFTMirr") {
        int64_t lcn = 0;
        if (firstLcn(rec, lcn)) {
            s.mirrRecordOfs = rec.Ofs;
            s.mirrStartLcn = lcn;
            if (s.mftRecordOfs != 0) {
                if (s.mftSightings.size() >= kMaxMftSightings) s.mftSightings.erase(s.mftSightings.begin());
                s.mftSightings.push_back({s.mftRecordOfs, s.mftStartLcn, s.mirrStartLcn});
            }
        }
        return false;
    }
    if (name == ".") {
        // A root folder of many entries keeps part of its index through an attribute list, which can only
        // be followed once the volume's geometry is known.
        if (s.sysIndex < 6 && (rec.indexRoot() || rec.attributeList())) rebuildFromSystemFiles(rec);
        s.resetSequence();
        // Met outside a sequence, it is still the folder of the records found.
        return true;
    }
    return false;
}

void NtfsLostFileScan::rebuildFromSystemFiles(TRcvdRecord& root) {
    State& s = *fState;
    if (s.mftRecordOfs == 0 || s.mftStartLcn == 0) return;  // nothing tells where the volume starts
    const TAttributeIndexRoot* ir = root.indexRoot();
    const uint32_t indexBytes =
        ir && ir->header().bytesPerIndexBlock ? ir->header().bytesPerIndexBlock : 4096;
    const uint32_t recordBytes = root.header() ? root.header()->bytesAllocated : kDefaultRecordSize;
    // The size the two records of $MFT give first, then the one its own data was allocated in, then what
    // the root's index says, then all.
    std::vector<uint32_t> sizes;
    // An earlier record of $MFT that names the same clusters is the copy in a mirror that lies before the
    // table: the two lie (mft - mirror) clusters apart.
    for (const State::MftSighting& m : s.mftSightings) {
        if (m.mftLcn != s.mftStartLcn || m.mirrLcn != s.mirrStartLcn || s.mirrStartLcn <= 0 ||
            s.mftStartLcn <= s.mirrStartLcn || m.recordOfs >= s.mftRecordOfs)
            continue;
        const auto apart = static_cast<uint64_t>(s.mftRecordOfs - m.recordOfs);
        const auto clusters = static_cast<uint64_t>(s.mftStartLcn - s.mirrStartLcn);
        if (apart % clusters == 0 && isValidClusterSize(apart / clusters))
            sizes.push_back(static_cast<uint32_t>(apart / clusters));
    }
    if (isValidClusterSize(s.mftClusterSize)) sizes.push_back(s.mftClusterSize);
    const uint32_t perBlock = ir ? ir->header().clustersPerIndexBlock : 0;
    if (perBlock > 0 && perBlock < 128 && isValidClusterSize(indexBytes / perBlock))
        sizes.push_back(indexBytes / perBlock);
    for (uint32_t c = kMaxClusterSize; c >= kMinClusterSize; c /= 2) sizes.push_back(c);
    std::vector<uint32_t> tried;
    for (uint32_t c : sizes) {
        if (std::find(tried.begin(), tried.end(), c) != tried.end()) continue;
        tried.push_back(c);
        uint64_t mftBytes = 0;
        if (!checkedMul<uint64_t>(static_cast<uint64_t>(s.mftStartLcn), c, mftBytes) ||
            mftBytes > static_cast<uint64_t>(s.mftRecordOfs))
            continue;
        const int64_t ofs = s.mftRecordOfs - static_cast<int64_t>(mftBytes);
        if (static_cast<uint64_t>(ofs) >= s.diskSize || ofs % 512 != 0) continue;
        // The copy in $MFTMirr reads like the table itself (with large clusters the mirror holds every
        // record). When this one is that copy, the table lies (mft - mirror) clusters away from it.
        if (s.mirrStartLcn > 0 && s.mirrStartLcn != s.mftStartLcn) {
            int64_t tableOfs = 0, shift = 0;
            if (checkedMul<int64_t>(s.mftStartLcn - s.mirrStartLcn, static_cast<int64_t>(c), shift) &&
                checkedAdd<int64_t>(s.mftRecordOfs, shift, tableOfs) &&
                isMftRecordAt(*s.disk, s.diskSize, tableOfs, recordBytes)) {
                Logger().LogFmt(
                    TLogLevel::Info,
                    "DetectAndSaveFileRecords: $MFT record at %d is the $MFTMirr copy of the one at %d",
                    s.mftRecordOfs, tableOfs);
                return;
            }
        }
        if (findVolumeAt(ofs, c)) {
            Logger().LogFmt(TLogLevel::Info,
                            "DetectAndSaveFileRecords: same volume at diskOfs=%d already exists in list.",
                            ofs);
            return;
        }
        if (!canAddVolume()) return;
        auto vol = makeObject<TNTFSVolume>(s.disk, s.scanParams);
        vol->params().PrepareParams(recordBytes, indexBytes, c, s.diskSize - static_cast<uint64_t>(ofs));
        vol->setAllocBlockSize(static_cast<int32_t>(c));
        vol->params().MetaMftStartLcn = static_cast<uint64_t>(s.mftStartLcn);
        vol->params().MetaMftMirrorStartLcn = static_cast<uint64_t>(s.mirrStartLcn);
        vol->params().volumeOffset = ofs;
        vol->setDiskOffset(ofs);
        vol->setFlag(TVolume::flag_bsrebuilt, true);
        vol->setName("");
        bool mounted = vol->mountFS(true);
        // Every cluster size finds $MFT (its place was worked out from it); the root read through
        // $MFT's runs tells whether the size is right.
        if (mounted) {
            auto check =
                TFileRecord::CreateFromMFTNo(vol.get(), ntfs::kMftNoRoot, TFileRecord::kModeAttributes);
            mounted = check->isValid() && check->getFileName() == ".";
        }
        Logger().LogFmt(
            TLogLevel::Info,
            "DetectAndSaveFileRecords: volname=%s, diskOfs=%d, MFTClus=%d, calcBytesPerClus=%d, mount "
            "result=%d (1=success)",
            vol->getName(), ofs, s.mftStartLcn, c, mounted ? 1 : 0);
        if (!mounted) continue;
        if (vol->getName().empty())
            vol->setName(Format("NTFS BS rebuilt at block %d", ofs / static_cast<int64_t>(s.blockSize)));
        if (vol->getClusBitmapSize() > 0) {
            uint64_t total = 0;
            if (checkedMul<uint64_t>(uint64_t{c} * 8, static_cast<uint64_t>(vol->getClusBitmapSize()), total))
                vol->params().TotalBytes = std::min<uint64_t>(total, s.diskSize - static_cast<uint64_t>(ofs));
            Logger().LogFmt(TLogLevel::Info, "DetectAndSaveFileRecords: reconstructed volume size=%d bytes",
                            vol->params().TotalBytes);
        }
        vol->FreeClusBitmapAndBadClusRecord();
        keepMountedVolume(std::move(vol), 0);
        return;
    }
    Logger().LogFmt(TLogLevel::Error,
                    "DetectAndSaveFileRecords: no valid mount parameter combination detected");
}

}  // namespace salvor
