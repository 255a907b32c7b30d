// The deleted-file scan of TNTFSAnalyser: the MFT entries of the mounted volume whose bit in the $MFT
// bitmap is clear are read through the record layer (the scan's blocks only pace the walk), and every
// valid base record among them becomes a deleted item; at the end each one is hung below its parent
// (a deleted folder of the same walk, a copy of a live folder, or a made-up "MFT n" folder), all of it
// below "NTFS deleted". On a whole disk the volumes of its partitions are walked one after the other,
// each below its own "NTFS deleted at block n".

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <set>
#include <vector>

#include "core/byte_view.h"
#include "core/format.h"
#include "disk/disk.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "fs/ntfs/ntfs_analyser.h"
#include "fs/ntfs/ntfs_boot_sector.h"
#include "fs/ntfs/ntfs_item.h"
#include "fs/ntfs/ntfs_volume.h"

namespace salvor {

namespace {

// The first MFT entry that can hold a user's file; the ones before are the file system's own.
constexpr uint64_t kFirstCandidate = 16;
// Records are read quietly: a free entry is often never used, or half overwritten.
constexpr uint32_t kDeletedMode = TFileRecord::kModeAttributes | TFileRecord::kModeQuiet;

bool isParentCandidate(uint64_t m) {
    return m >= kFirstCandidate || m == ntfs::kMftNoRoot;
}

}  // namespace

void TNTFSAnalyser::FindDeletedBegin() {
    try {
        if (TNTFSVolume* volume = analysedNtfsVolume()) {
            switch (beginDeletedWalk(volume, nullptr, "NTFS deleted")) {
            case WalkStart::started: break;
            case WalkStart::nothingToWalk:
                // The engine need not show this analyser any block.
                AnalyserHasFinished = true;
                break;
            case WalkStart::failed: scanInternCanceled = true; break;
            }
            return;
        }
        // A whole disk: the volumes of the partitions it lists.
        const std::vector<int64_t> starts = listedNtfsVolumes();
        fNextDiskVolume = 0;
        fEntriesBefore = 0;
        if (starts.empty()) {
            logMsg(TLogLevel::Error,
                   "ScanBegin: Analysevolume must be TNTFSVolume.; NTFS deleted scan internally canceled.");
            scanInternCanceled = true;
            return;
        }
        log(TLogLevel::Info, "FindDeletedBegin: %d NTFS volume(s) in the partitions of the disk",
            static_cast<int64_t>(starts.size()));
        mountDiskVolumes(starts);
        if (!beginNextDiskVolume()) scanInternCanceled = true;
    } catch (const std::exception& e) {
        logException(e, "FindDeletedBegin: EXCEPTION occured: %s at address: %p");
        scanInternCanceled = true;
    }
}

TNTFSAnalyser::WalkStart TNTFSAnalyser::beginDeletedWalk(TNTFSVolume* volume,
                                                         std::unique_ptr<TNTFSVolume> owned,
                                                         const std::string& topName) {
    if (!volume->LoadMFTBitmap()) {
        if (owned)
            log(TLogLevel::Warning,
                "FindDeletedBegin: no MFT bitmap in the volume at %d; its entries are not walked",
                volume->getDiskOffset());
        else
            logMsg(TLogLevel::Error, "FindDeletedBegin: Error loading MFT bitmap. Scan internal canceled.");
        return WalkStart::failed;
    }
    if (volume->MFTEntriesCount <= 17) {
        log(TLogLevel::Error,
            "FindDeletedBegin: $MFT data attr. has less than 17 entries. MFTEntriesCount=%d",
            volume->MFTEntriesCount);
        volume->FreeMFTBitmap();
        return WalkStart::nothingToWalk;
    }
    int64_t clear = 0;
    for (int64_t n = 0; n < volume->MFTEntriesCount; ++n)
        if (!volume->isMFTEntryUsed(static_cast<uint64_t>(n))) ++clear;
    log(TLogLevel::Info, "FindDeletedBegin: MFT entries not used (=deleted files entries): %d", clear);

    TVolumeItem* engineRoot = owner()->getRootItem();
    auto root = TNTFSVolumeItem::CreateVirtual(volume, ntfs::kMftNoRoot, 0, true, topName);
    root->setFlag(TVolumeItem::IS_FS_ROOT | TVolumeItem::NOADDCHILDREN | TVolumeItem::PROCESSED |
                      TVolumeItem::ADDEDTOGUI | TVolumeItem::DELETED,
                  true);
    TNTFSVolumeItem* top = root.get();
    DeletedEntry& entry = insertDeleted(std::move(root), ntfs::kMftNoRoot);
    bool attached = false;
    if (engineRoot && owned) {
        // The engine keeps the volume as long as the tree, whose items read through it.
        if (owned->setRootItem(std::move(entry.owned))) {
            TVolume* kept = owner()->addVolume(TFileSystemType::NTFS, std::move(owned));
            attached = kept && kept->getRootItem() == top && top->getParent() == engineRoot;
            if (!kept) volume = nullptr;  // freed with its root
        }
    } else if (engineRoot) {
        attached = engineRoot->addChild(std::move(entry.owned));
    }
    if (!attached) {
        log(TLogLevel::Error, "FindDeletedBegin: no root item for \"%s\"", topName);
        DeletedItemsTable.clear();
        if (volume) volume->FreeMFTBitmap();
        return WalkStart::failed;
    }
    fDeletedVolume = volume;
    NTFSRootDeleted = top;
    fNextEntry = 0;
    fSkipUsedMode = false;
    return WalkStart::started;
}

std::vector<int64_t> TNTFSAnalyser::listedNtfsVolumes() {
    std::set<int64_t> starts;
    TDisk* disk = owner()->getDisk();
    if (!disk) return {};
    const uint64_t blockSize = disk->getBlockSize();
    const uint64_t diskSize = disk->getSize();
    uint8_t sector[ntfs::kBootSectorSize];
    for (uint32_t i = 0; i < disk->getPartitionCount(); ++i) {
        const TDisk* part = disk->getPartition(i);
        if (!part || !part->isPartition() || part->getBlockCount() == 0) continue;
        uint64_t start = 0;
        if (!checkedMul<uint64_t>(part->getParentBaseBlock(), blockSize, start) ||
            start > static_cast<uint64_t>(INT64_MAX) || start >= diskSize || diskSize - start < sizeof sector)
            continue;
        if (!disk->read(sector, start) || !ntfs::IsNTFSBootSector(ByteView(sector, sizeof sector))) continue;
        starts.insert(static_cast<int64_t>(start));
    }
    return {starts.begin(), starts.end()};
}

// Every volume is mounted before the walk starts, so that the scan knows all the blocks it will read.
void TNTFSAnalyser::mountDiskVolumes(const std::vector<int64_t>& starts) {
    TDisk* disk = owner()->getDisk();
    const auto blockSize = static_cast<int64_t>(std::max<uint64_t>(disk->getBlockSize(), 1));
    for (const int64_t start : starts) {
        if (owner()->stopRequestedHere()) break;
        auto volume = makeObject<TNTFSVolume>(disk, &owner()->getScanParams());
        volume->setDiskOffset(start);
        if (volume->getDiskOffset() != start || !volume->mount(false)) {
            log(TLogLevel::Warning, "FindDeletedBegin: the NTFS volume at block %d does not mount",
                start / blockSize);
            continue;
        }
        fDiskVolumes.push_back(std::move(volume));
    }
}

bool TNTFSAnalyser::beginNextDiskVolume() {
    const auto blockSize = static_cast<int64_t>(std::max<uint64_t>(owner()->getDisk()->getBlockSize(), 1));
    while (fNextDiskVolume < fDiskVolumes.size() && !owner()->stopRequestedHere()) {
        std::unique_ptr<TNTFSVolume> volume = std::move(fDiskVolumes[fNextDiskVolume++]);
        const int64_t start = volume->getDiskOffset();
        log(TLogLevel::Info, "FindDeletedBegin: walking the MFT of the volume at block %d",
            start / blockSize);
        TNTFSVolume* raw = volume.get();
        if (beginDeletedWalk(raw, std::move(volume), Format("NTFS deleted at block %d", start / blockSize)) ==
            WalkStart::started)
            return true;
    }
    return false;
}

std::optional<std::vector<TScanRange>> TNTFSAnalyser::getWantedRanges() {
    if (owner()->getScanType() != TScanType::scanDeletedFiles) return std::nullopt;
    // The walk reads the records itself; the scan need only pass over the blocks of the $MFTs, which
    // paces it and warms the read cache in disk order.
    std::vector<TScanRange> ranges;
    if (scanInternCanceled || AnalyserHasFinished || !fDeletedVolume) return ranges;
    addMftRanges(*fDeletedVolume, ranges);
    for (size_t i = fNextDiskVolume; i < fDiskVolumes.size(); ++i)
        if (fDiskVolumes[i]) addMftRanges(*fDiskVolumes[i], ranges);
    return ranges;
}

// The disk blocks of the clusters of $MFT's data (the records, not the space allocated past them).
void TNTFSAnalyser::addMftRanges(TNTFSVolume& volume, std::vector<TScanRange>& ranges) {
    TFileRecord* mft = volume.getMFT();
    TDisk* disk = owner()->getDisk();
    const uint64_t blockSize = disk ? disk->getBlockSize() : 0;
    const uint64_t clusterBytes = volume.params().BytesPerClus;
    if (!mft || !mft->data() || blockSize == 0 || clusterBytes == 0) return;
    const uint64_t dataSize = mft->data()->getDataSize();
    for (const TNTFSVolume::MftDiskRun& run : volume.mftDiskRuns()) {
        uint64_t from = 0;
        if (!checkedMul(run.vcn, clusterBytes, from) || from >= dataSize) continue;
        // Whole clusters, up to the one holding the last byte of the data.
        const uint64_t left = dataSize - from;
        const uint64_t bytes =
            std::min(run.bytes, (left / clusterBytes + (left % clusterBytes != 0)) * clusterBytes);
        if (run.diskOffset + bytes - 1 > static_cast<uint64_t>(INT64_MAX)) continue;
        ranges.push_back({static_cast<int64_t>(run.diskOffset / blockSize),
                          static_cast<int64_t>((run.diskOffset + bytes - 1) / blockSize)});
    }
}

void TNTFSAnalyser::FindDeletedScan() {
    if (scanInternCanceled || !fDeletedVolume || owner()->getScanWindow().empty()) return;
    const uint64_t recordSize = fDeletedVolume->params().BytesPerFileRecord;
    if (recordSize == 0) return;
    // The walk keeps pace with the scan: once the scan has passed n records' worth of bytes, the entries
    // below n are done (counted over the volumes walked one after the other). A cursor makes each entry
    // examined once, however the blocks and records compare.
    const uint64_t passed =
        static_cast<uint64_t>(owner()->getBytesScanned()) + owner()->getScanEngineBlockSize();
    int64_t end = static_cast<int64_t>(std::min<uint64_t>(passed / recordSize, INT64_MAX)) - fEntriesBefore;
    end = std::min(end, fNextEntry + kMaxEntriesPerStep);
    walkDeletedEntries(end);
}

void TNTFSAnalyser::walkDeletedEntries(int64_t end) {
    TNTFSVolume* volume = fDeletedVolume;
    if (!volume) return;
    const int64_t count = volume->MFTEntriesCount;
    for (; fNextEntry < end && !AnalyserHasFinished; ++fNextEntry) {
        const int64_t m = fNextEntry;
        if (m >= count) {
            // The volume is done. With another volume of the disk to walk, its items are linked now and
            // the next volume is walked from the next step on; the last one is linked at the scan's end.
            const auto valid = static_cast<int64_t>(DeletedItemsTable.size());
            fEntriesBefore = fEntriesBefore > INT64_MAX - count ? INT64_MAX : fEntriesBefore + count;
            if (fNextDiskVolume < fDiskVolumes.size()) {
                endDeletedWalk();
                if (beginNextDiskVolume()) break;
            }
            setStopped(true);
            AnalyserHasFinished = true;
            log(TLogLevel::Info,
                "FindDeletedScan: Analyzer has completed the MFT scan. %d items are valid. "
                "AnalyserHasFinished flag "
                "set.",
                valid);
            break;
        }
        if (static_cast<uint64_t>(m) < kFirstCandidate) continue;
        try {
            examineDeletedEntry(m);
        } catch (const std::exception& e) {
            logException(e, "FindDeletedScan: EXCEPTION occured: %s at address: %p (in main loop)");
        }
    }
}

void TNTFSAnalyser::examineDeletedEntry(int64_t m) {
    TNTFSVolume* volume = fDeletedVolume;
    const auto mftNo = static_cast<uint64_t>(m);
    if (volume->isMFTEntryUsed(mftNo)) return;
    if (DeletedItemsTable.count(mftNo)) return;
    if (fDeletedKept >= kMaxDeletedItems) {
        if (!fDeletedCapLogged)
            log(TLogLevel::Warning,
                "FindDeletedScan: %d deleted items kept; MFT entries from %d on are not examined",
                static_cast<int64_t>(fDeletedKept), m);
        fDeletedCapLogged = true;
        fNextEntry = volume->MFTEntriesCount - 1;
        return;
    }
    auto item = TNTFSVolumeItem::CreateFromMFTNo(volume, mftNo, kDeletedMode);
    const std::shared_ptr<TFileRecord> rec = item->record();
    if (!rec || !rec->isValid() || rec->isExtension() || !rec->fileName()) return;
    log(TLogLevel::Debug, "FindDeletedScan: MFTNo %d of %d is a valid, deleted file record.", m,
        volume->MFTEntriesCount - 1);
    item->setFlag(TVolumeItem::DELETED | TVolumeItem::NOADDCHILDREN, true);
    rec->classifyDataClusters();
    TNTFSVolumeItem* raw = item.get();
    insertDeleted(std::move(item), mftNo);
    ++fDeletedKept;
    fireFound(raw);
}

TNTFSAnalyser::DeletedEntry& TNTFSAnalyser::insertDeleted(std::unique_ptr<TNTFSVolumeItem> item, uint64_t m) {
    DeletedEntry entry;
    entry.item = item.get();
    entry.owned = std::move(item);
    return DeletedItemsTable.emplace(m, std::move(entry))->second;
}

TNTFSVolumeItem* TNTFSAnalyser::FindParentItem(uint64_t m, const TNTFSVolumeItem& child) {
    if (!isParentCandidate(m)) return nullptr;
    const auto [from, to] = DeletedItemsTable.equal_range(m);
    for (auto it = from; it != to; ++it) {
        TNTFSVolumeItem* item = it->second.item;
        if (!item || !item->isContainer() || item->getMFTFileNo() != m || item->isMadeUp()) continue;
        if (!item->hasRefusedRecord() && item->isParentOf(child)) return item;
    }
    return nullptr;
}

TNTFSVolumeItem* TNTFSAnalyser::madeUpFolder(uint64_t m) {
    const auto [from, to] = DeletedItemsTable.equal_range(m);
    for (auto it = from; it != to; ++it)
        if (TNTFSVolumeItem* item = it->second.item; item && item->isMadeUp()) return item;
    return nullptr;
}

bool TNTFSAnalyser::adopt(TNTFSVolumeItem* parent, TNTFSVolumeItem* child) {
    const auto [from, to] = DeletedItemsTable.equal_range(child->getMFTFileNo());
    for (auto it = from; it != to; ++it) {
        DeletedEntry& entry = it->second;
        if (entry.item != child) continue;
        // In the tree already (a folder has it): it keeps its place.
        if (!entry.owned) return false;
        // A refused item stays with its entry.
        return parent->addChild(std::move(entry.owned));
    }
    return false;
}

// chain: the numbers on the way up from the first call, so that records naming each other as parents
// end the walk instead of going round.
TNTFSVolumeItem* TNTFSAnalyser::CreateNewParent(int32_t depth, bool searchTableFirst, uint64_t m,
                                                std::set<uint64_t>& chain, const TNTFSVolumeItem& child) {
    if (!isParentCandidate(m) || depth >= kMaxParentDepth) return nullptr;
    if (m == ntfs::kMftNoRoot) return NTFSRootDeleted;
    try {
        TNTFSVolumeItem* p = searchTableFirst ? FindParentItem(m, child) : nullptr;
        if (!p && !chain.count(m)) {
            // A folder whose record another folder took since is not it: the child goes to "MFT m".
            auto made = TNTFSVolumeItem::CreateFromMFTNo(fDeletedVolume, m, kDeletedMode);
            const std::shared_ptr<TFileRecord> rec = made->record();
            if (rec && rec->isValid() && !rec->isExtension() && made->isContainer() &&
                made->isParentOf(child))
                p = insertDeleted(std::move(made), m).item;
        }
        // Linked already (its own turn came first): its ancestors are in place.
        if (p && p->getParent()) return p;
        if (p && p->getParentMFTNo() != 0) {
            chain.insert(m);
            const uint64_t up = p->getParentMFTNo();
            TNTFSVolumeItem* g = FindParentItem(up, *p);
            if (!g) g = CreateNewParent(depth + 1, true, up, chain, *p);
            if (g && adopt(g, p)) {
                p->setFlag(TVolumeItem::ADDEDTOGUI | TVolumeItem::PROCESSED, true);
                g->setFlag(TVolumeItem::ADDEDTOGUI, true);
            } else if (g) {
                hangAtTop(p);
            }
            return p;
        }
        if (p) return p;
        if (TNTFSVolumeItem* madeUp = madeUpFolder(m)) return madeUp;
        auto folder = TNTFSVolumeItem::CreateVirtual(fDeletedVolume, m, NTFSRootDeleted->getMFTFileNo(), true,
                                                     Format("MFT %d", m));
        folder->setMadeUp();
        folder->setFlag(TVolumeItem::DELETED | TVolumeItem::ADDEDTOGUI | TVolumeItem::PROCESSED |
                            TVolumeItem::NOADDCHILDREN,
                        true);
        TNTFSVolumeItem* raw = insertDeleted(std::move(folder), m).item;
        adopt(NTFSRootDeleted, raw);
        fireFound(raw);
        return raw;
    } catch (const std::exception& e) {
        logException(e, "FindDeletedEnd - CreateNewParent: EXCEPTION occured: %s at address: %p");
        return nullptr;
    }
}

void TNTFSAnalyser::FindDeletedEnd() {
    if (!fDeletedVolume || !NTFSRootDeleted) return;
    try {
        // A scan that ended early (a range of the disk, a short disk) has not paced the walk to its end;
        // the entries left are examined now (of every volume left), unless the scan was cancelled.
        if (!AnalyserHasFinished && !owner()->isCancelled() && !owner()->stopRequestedHere()) {
            log(TLogLevel::Info, "FindDeletedEnd: examining MFT entries %d to %d", fNextEntry,
                fDeletedVolume->MFTEntriesCount - 1);
            while (fDeletedVolume && !AnalyserHasFinished && !owner()->stopRequestedHere())
                walkDeletedEntries(fNextEntry + kMaxEntriesPerStep);
        }
    } catch (const std::exception& e) {
        logException(e, "FindDeletedEnd: EXCEPTION occured: %s at address: %p");
    }
    // The last volume walked, or the one a cancel stopped, with what its walk found so far.
    if (fDeletedVolume) endDeletedWalk();
    logMsg(TLogLevel::Debug, "FindDeletedEnd: done.");
}

void TNTFSAnalyser::endDeletedWalk() {
    try {
        log(TLogLevel::Info, "FindDeletedEnd: Connecting %d deleted items.",
            static_cast<int64_t>(DeletedItemsTable.size()));
        // The linking adds made-up and copied parents to the table: walk what was there before.
        std::vector<TNTFSVolumeItem*> items;
        items.reserve(DeletedItemsTable.size());
        for (auto& [m, entry] : DeletedItemsTable) items.push_back(entry.item);
        auto lastLog = std::chrono::steady_clock::now();
        for (size_t i = 0; i < items.size(); ++i) {
            if (i % 1024 == 0) {
                if (owner()->stopRequestedHere()) break;
                const auto now = std::chrono::steady_clock::now();
                if (now - lastLog >= std::chrono::seconds(10)) {
                    log(TLogLevel::Info,
                        "TNTFSVolume.FindDeletedEnd: DeletedItemsTable: processing item %d/%d",
                        static_cast<int64_t>(i), static_cast<int64_t>(items.size()));
                    lastLog = now;
                }
            }
            TNTFSVolumeItem* item = items[i];
            if (item->hasFlag(TVolumeItem::PROCESSED)) continue;
            item->setFlag(TVolumeItem::PROCESSED, true);
            const uint64_t up = item->getParentMFTNo();
            if (up == 0) continue;
            TNTFSVolumeItem* parent = FindParentItem(up, *item);
            if (!parent) {
                std::set<uint64_t> chain{item->getMFTFileNo()};
                parent = CreateNewParent(0, false, up, chain, *item);
            }
            if (parent && adopt(parent, item)) {
                parent->setFlag(TVolumeItem::ADDEDTOGUI, true);
                item->setFlag(TVolumeItem::ADDEDTOGUI, true);
            } else if (parent) {
                hangAtTop(item);
            }
        }
        flattenDeepItems();
        logMsg(TLogLevel::Info, "FindDeletedEnd: fireItemChangedEvent executed for NTFSRootDeleted.");
        owner()->fireRecoveryItemsFound(NTFSRootDeleted);
        logMsg(TLogLevel::Info, "FindDeletedEnd: done. ");
    } catch (const std::exception& e) {
        logException(e, "FindDeletedEnd: EXCEPTION occured: %s at address: %p");
    }
    fDeletedVolume->FreeMFTBitmap();
    // What is not in the tree now (parents below 16, chains too deep or going round) is let go.
    DeletedItemsTable.clear();
    fDeletedVolume = nullptr;
    NTFSRootDeleted = nullptr;
}

// Records that name each other as parents (a damaged or hostile MFT) cannot all be linked as they say:
// the one that would close the circle hangs below "NTFS deleted", with what hangs below it.
void TNTFSAnalyser::hangAtTop(TNTFSVolumeItem* item) {
    const auto [from, to] = DeletedItemsTable.equal_range(item->getMFTFileNo());
    for (auto it = from; it != to; ++it) {
        if (it->second.item != item || !it->second.owned) continue;
        log(TLogLevel::Warning,
            "FindDeletedEnd: the parents of MFT %d go round; it is listed below \"NTFS deleted\"",
            item->getMFTFileNo());
        if (adopt(NTFSRootDeleted, item))
            item->setFlag(TVolumeItem::ADDEDTOGUI | TVolumeItem::PROCESSED, true);
        return;
    }
}

void TNTFSAnalyser::flattenDeepItems() {
    struct Level {
        TVolumeItem* folder;
        int32_t depth;
    };
    std::vector<Level> stack{{NTFSRootDeleted, 0}};
    std::vector<TVolumeItem*> tooDeep;
    while (!stack.empty()) {
        const Level level = stack.back();
        stack.pop_back();
        for (int32_t i = 0; i < level.folder->getChildCount(true); ++i) {
            TVolumeItem* child = level.folder->getChild(i, true);
            if (!child || !child->isContainer()) continue;
            if (level.depth + 1 >= kMaxDeletedTreeDepth)
                tooDeep.push_back(child);
            else
                stack.push_back({child, level.depth + 1});
        }
    }
    for (TVolumeItem* item : tooDeep) {
        TVolumeItem* parent = item->getParent();
        if (!parent) continue;
        log(TLogLevel::Warning, "FindDeletedEnd: %s is %d folders deep; it is listed below \"NTFS deleted\"",
            item->getName(), kMaxDeletedTreeDepth);
        std::unique_ptr<TVolumeItem> moved = parent->releaseChild(item);
        if (moved) NTFSRootDeleted->addChild(std::move(moved));
    }
}

}  // namespace salvor
