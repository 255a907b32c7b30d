/*
 * Finds HFS+ volumes and stray catalog records while the engine walks a disk. For each window,
 * scan() hands its 512-byte steps to scanAt(), which first tries the bytes as a volume header and,
 * in a lost-file scan, as a catalog leaf node. Headers pass through a test mount in
 * checkVolumeHeader() and become a lost partition or open and close volumes. Leaf records wait in
 * fPending until mergeItems() hangs them into the tree of fCurrent, a borrowed pointer to a volume
 * the engine owns. scanBegin() has to run first, because it sets the scan type and empties this
 * shared state; scanEnd() files what is still waiting.
 */
#include "fs/hfs/hfs_analyser.h"

#include <algorithm>

#include "core/format.h"
#include "disk/disk.h"
#include "disk/partition.h"
#include "engine/mounter.h"
#include "engine/recovery.h"
#include "fs/hfs/hfs_item.h"
#include "fs/hfs/hfs_volume.h"
#include "fs/lost_partition.h"

namespace salvor {

namespace {

const AnalyserClassRegistrar kRegistrar(TFileSystemType::HFS, analyserFactoryOf<THFSAnalyser>());

// A volume header: "H+" or "HX", and a block size of whole sectors.
StartMark hfsStartAt(ByteView p) {
    return p.u8(0) == 0x48 && (p.u8(1) == 0x2B || p.u8(1) == 0x58) && p.has(40, 4) && p.be32(40) % 512 == 0
               ? StartMark::Volume
               : StartMark::None;
}
const StartMatcherRegistrar kStartMatcher(TFileSystemType::HFS, hfsStartAt);

// Signed, so that subtracting it from the offset of a header near the start of the disk gives a
// negative start, which tryAt rejects, and not a huge unsigned one.
constexpr int64_t kPrimaryOfs = static_cast<int64_t>(hfs::kHeaderOffset);

// A cheap filter ahead of the test mounts. The length test covers the reads below it, and zero
// needs its own test because 0 % 512 is 0 as well.
bool looksLikeHeader(ByteView w) {
    if (!w.has(0, 48)) return false;
    const uint16_t sig = w.be16(0);
    const uint32_t blockSize = w.be32(40);
    return hfs::isHfsPlusSignature(sig) && blockSize != 0 && blockSize % 512 == 0;
}

}  // namespace

THFSAnalyser::THFSAnalyser(TRecovery* recovery) : TAbstractAnalyser(recovery) {}

THFSAnalyser::~THFSAnalyser() = default;

int32_t THFSAnalyser::getPreferredAnalyseSize() {
    // Depends on fScanType, which scanBegin() sets; asked before that, the field's default,
    // scanLostFiles, gives the larger size.
    return fScanType == TScanType::scanLostFiles ? static_cast<int32_t>(hfs::kMaxNodeSize) : 4096;
}

// --- scan hooks ---

void THFSAnalyser::scanBegin() {
    // Taken once per scan; the other hooks compare against this copy. The clearing below keeps
    // headers, items and ids of an earlier scan out of this one.
    fScanType = owner()->getScanType();
    fHeaders.clear();
    fCurrent = nullptr;
    fVolumes = 0;
    fPending.clear();
    fFolderIds.clear();
    fFileKeys.clear();
    fFolders.clear();
}

void THFSAnalyser::scan() {
    TRecovery& r = *owner();
    try {
        if (fScanType != TScanType::scanLostFiles && fScanType != TScanType::scanLostVolumes) return;
        const ByteView window = r.getScanWindow();
        if (window.size() < 512) {
            log(TLogLevel::Debug, "HFSAnalyser: dunno, we need at least some data...");
            return;
        }
        // A volume starts on a disk block, its headers and nodes on 512-byte steps of it: on disks of larger
        // blocks every step of the block is looked at.
        const uint32_t diskBlock = r.getDisk() ? std::max<uint32_t>(r.getDisk()->getBlockSize(), 512) : 512;
        // Fixed before the loop, because scanAt() may move the engine's scan offset while p still
        // counts from the old one.
        const int64_t diskOfs = r.getScanDiskOfs();
        for (uint32_t p = 0; p < diskBlock && p + 512 <= window.size(); p += 512) {
            const int64_t before = r.getScanDiskOfs();
            scanAt(window.from(p), diskOfs + p);
            // The remaining steps of this block lie inside the node just taken, so looking at them
            // would test its contents again.
            if (r.getScanDiskOfs() != before) break;  // moved on behind a node
        }
    } catch (const std::exception& e) {
        logCaught(e);
    }
}

void THFSAnalyser::scanEnd() {
    try {
        // Has to come before the clearing below: items found since the last header still need
        // fCurrent and fFolders. The clearing itself also runs when the merge throws.
        if (fScanType == TScanType::scanLostFiles) mergeItems();
    } catch (const std::exception& e) {
        logCaught(e);
    }
    fPending.clear();
    fHeaders.clear();
    fFolders.clear();
    fCurrent = nullptr;
}

// A header ends the look at this position even if its test mount fails; the bytes are then not
// tried as a node.
void THFSAnalyser::scanAt(ByteView window, int64_t diskOfs) {
    if (looksLikeHeader(window)) {
        const auto found = checkVolumeHeader(window, diskOfs);
        if (!found) return;
        if (fScanType == TScanType::scanLostVolumes)
            addLostPartition(*found);
        else
            headerInLostFileScan(*found);
        return;
    }
    if (fScanType != TScanType::scanLostFiles) return;
    const auto leaf = hfs::findCatalogLeaf(window);
    if (!leaf) return;
    // Zero also means that the records were duplicates or were refused. The scan then goes on at
    // its normal pace instead of jumping.
    if (processLeafRecords(leaf->records) == 0) return;
    // The node's records are taken: the scan goes on behind it.
    TRecovery& r = *owner();
    const int64_t step = r.getDisk() ? r.getDisk()->getBlockSize() : 512;
    // Stops one disk block before the node's end, so that the scan's own step of one block lands
    // behind it. An 8192-byte node at 1048576 on 512-byte blocks gives 1056256, and the next block
    // starts at 1056768, the node's end. Offsets not ahead of the present one are ignored, so the
    // scan never goes backwards here.
    const int64_t next = diskOfs + leaf->nodeSize - step;
    if (next > r.getScanDiskOfs()) r.skipScanToOfs(next);
}

// --- volume headers ---

std::optional<THFSAnalyser::Found> THFSAnalyser::checkVolumeHeader(ByteView header, int64_t headerDiskOfs) {
    // Failures are remembered too, which saves repeating up to 129 test mounts for the same
    // offset.
    if (const auto it = fHeaders.find(headerDiskOfs); it != fHeaders.end()) return it->second;
    // Creates the entry as "no volume" at once, so each early return below, or an exception,
    // leaves that answer in the map. The reference stays valid because std::map does not move its
    // entries.
    std::optional<Found>& result = fHeaders[headerDiskOfs];
    TRecovery& r = *owner();
    TDisk* disk = r.getDisk();
    if (!disk) return std::nullopt;
    const hfs::VolumeHeader h = hfs::readVolumeHeader(header);
    const uint32_t diskBlock = std::max<uint32_t>(disk->getBlockSize(), 512);
    if (!hfs::checkVolumeHeader(h, nullptr)) return std::nullopt;
    log(TLogLevel::Debug, "potential hfs volume header at ofs %d (block %d)", headerDiskOfs,
        headerDiskOfs / diskBlock);
    // Mounts a temporary volume at the assumed start and copies out what is needed before it is
    // destroyed. Reading the offset back rejects a start the volume did not take over. On failure
    // result stays empty, which the loop below relies on.
    auto tryAt = [&](int64_t start) -> bool {
        if (start < 0) return false;
        auto volume = makeObject<THFSVolume>(disk, &r.getScanParams());
        volume->setDiskOffset(start);
        volume->setHeaderOffset(headerDiskOfs - start);
        if (volume->getDiskOffset() != start || !volume->mount(false) || !volume->hasCatalog() ||
            !volume->volumeNameFound())
            return false;
        result = Found{start, headerDiskOfs - start, volume->getVolumeBytes(), volume->getName()};
        return true;
    };
    // The primary header lies 1024 bytes into its volume; the alternate 1024 bytes before its end, which
    // lies at most one allocation block behind the last block the header counts.
    if (!tryAt(headerDiskOfs - kPrimaryOfs)) {
        log(TLogLevel::Debug, "checking for an alternate volume header at %d", headerDiskOfs);
        const uint64_t blocksBytes = uint64_t{h.totalBlocks} * h.blockSize;
        // One try per disk block that fits into an allocation block. With 1000 blocks of 4096
        // bytes on 512-byte sectors, there are 8 tries. An alternate header at 5144576 gives the
        // starts 1049600, 1049088 and 1048576 for k = 0, 1 and 2; the last is right if the volume
        // ends 1024 bytes behind its counted blocks.
        const uint32_t tries = std::min<uint32_t>(h.blockSize / diskBlock, kMaxAlternateTries);
        for (uint32_t k = 0; k < tries && !result; ++k) {
            const uint64_t volumeBytes = blocksBytes + uint64_t{k} * diskBlock;
            // The volume would start before the disk does. A larger k only makes it longer, so the
            // search ends here.
            if (volumeBytes > static_cast<uint64_t>(headerDiskOfs + kPrimaryOfs)) break;
            tryAt(headerDiskOfs + kPrimaryOfs - static_cast<int64_t>(volumeBytes));
        }
    }
    if (!result) return std::nullopt;
    log(TLogLevel::Info, "HFS+ volume %s at disk byte %d (%s header at %d)", result->name,
        result->volumeStart, result->primary() ? "primary" : "alternate", headerDiskOfs);
    return result;
}

// --- lost volumes ---

void THFSAnalyser::addLostPartition(const Found& f) {
    TRecovery& r = *owner();
    TDisk* disk = r.getDisk();
    const uint64_t blockSize = disk ? disk->getBlockSize() : 0;
    // A partition is described in whole disk blocks, so a start between two blocks cannot be
    // listed.
    if (blockSize == 0 || static_cast<uint64_t>(f.volumeStart) % blockSize != 0) return;
    const uint64_t first = static_cast<uint64_t>(f.volumeStart) / blockSize;
    if (first >= disk->getBlockCount()) return;
    // The volume the disk itself holds, or one a listed partition holds, is not lost.
    TVolume* analysed = r.getVolume();
    if (first == 0 && analysed && analysed->hasFlag(TVolume::flag_mountSuccess) &&
        dynamic_cast<THFSVolume*>(analysed) && analysed->getDiskOffset() == 0)
        return;
    if (listsPartitionAt(*disk, first, true)) {
        log(TLogLevel::Debug, "HFS+ volume at %d starts a listed partition", f.volumeStart);
        return;
    }
    // The partition spans the volume's blocks and ends inside the disk.
    const uint64_t blocks = std::min(ceilDiv(f.volumeBytes, blockSize), disk->getBlockCount() - first);
    auto partition = makeObject<TPartition>(f.name, disk->getFilteredDisk(), first, first + blocks - 1);
    // A volume found at its alternate header mounts from there.
    if (!f.primary()) partition->setFileSystemOffset(static_cast<uint64_t>(f.headerOfs));
    partition->setPartType(TPartitionType::Apple_HFS);
    listLostPartition(*this, *disk, std::move(partition), first);
}

// --- lost files ---

void THFSAnalyser::headerInLostFileScan(const Found& f) {
    log(TLogLevel::Info, "volume header found - volOfs=%d, volHdrOfs=%d", f.volumeStart, f.headerOfs);
    const bool sameVolume = fCurrent && fCurrent->getDiskOffset() == f.volumeStart;
    if (!f.primary()) {
        // The alternate header closes its volume: what was found before it belongs there.
        log(TLogLevel::Info, "it is an alternate volume header");
        // With items waiting and no matching volume open, the alternate header itself supplies the
        // volume they are filed into. With nothing waiting, no volume is made for it.
        if (!fPending.empty() && !sameVolume) openVolume(f);
        mergeItems();
        fCurrent = nullptr;
        fFolders.clear();
        fFileKeys.clear();
        fFolderIds.clear();
        return;
    }
    if (sameVolume) return;
    // The merge has to come first: openVolume() replaces fCurrent and forgets the folders that the
    // waiting items may belong to.
    mergeItems();
    openVolume(f);
}

// Replaces the current volume and its lookup tables but leaves fPending alone, since items met
// before an alternate header are to be filed into the volume opened here. If the limit is reached
// or the engine refuses the volume, fCurrent stays null and the next merge discards its items.
void THFSAnalyser::openVolume(const Found& f) {
    fCurrent = nullptr;
    fFolders.clear();
    fFileKeys.clear();
    fFolderIds.clear();
    if (fVolumes >= kMaxVolumes) return;
    TRecovery& r = *owner();
    auto volume = makeObject<THFSVolume>(r.getDisk(), &r.getScanParams());
    volume->setDiskOffset(f.volumeStart);
    volume->setHeaderOffset(f.headerOfs);
    // Without a root item: the engine gives the volume its own, which holds only what the scan finds.
    volume->mount(false);
    // Kept before the move, because the engine takes over ownership; fCurrent is set once it has
    // accepted the volume.
    THFSVolume* v = volume.get();
    if (!r.addVolume(TFileSystemType::HFS, std::move(volume))) return;
    ++fVolumes;
    fCurrent = v;
    log(TLogLevel::Info, "currVolume allocBlockSize = %d, diskOfs = %d", v->getAllocBlockSize(),
        v->getDiskOffset());
    fireFound(v);
    if (r.getRootItem()) r.fireRecoveryItemsFound(r.getRootItem());
}

size_t THFSAnalyser::processLeafRecords(const std::vector<hfs::Record>& records) {
    size_t made = 0;
    for (const hfs::Record& rec : records) {
        if (fPending.size() >= kMaxPendingItems) break;
        const auto key = hfs::readCatalogKey(rec.key);
        const auto record = hfs::readCatalogRecord(rec.data);
        // Leaves out records that cannot be read, have no name, or carry an id below kFirstUserId.
        if (!key || !record || key->name.empty() || record->id < hfs::kFirstUserId) continue;
        if (record->isFolder()) {
            // The first record of a folder id wins, whether it was filed by an earlier merge
            // (fFolders) or still waits (fFolderIds). Files are compared by id, parent and name
            // together, so the same id under another name is kept.
            if (fFolders.count(record->id) || !fFolderIds.insert(record->id).second) continue;
        } else if (!fFileKeys.insert({record->id, key->parentId, key->name}).second) {
            continue;
        }
        auto item = THFSVolumeItem::fromRecord(key->name, *record, fCurrent);
        // NOADDCHILDREN stops THFSVolumeItem::addChildren() from listing the folder through a
        // catalog; its children come from the parent ids in mergeItems().
        item->setFlag(TVolumeItem::LOST | TVolumeItem::NOADDCHILDREN, true);
        fireFound(item.get());
        fPending.push_back({key->parentId, std::move(item)});
        ++made;
    }
    return made;
}

// Works in two passes, because a leaf may give a child before its parent folder: the first pass
// registers the folders by id, the second links the items. Folders stay registered for later
// batches of the same volume.
void THFSAnalyser::mergeItems() {
    if (fPending.empty()) return;
    TRecovery& r = *owner();
    TVolumeItem* root = fCurrent ? fCurrent->getRootItem() : nullptr;
    if (!root) {
        log(TLogLevel::Warning, "cannot assign %d items (no volume header found!)", fPending.size());
        fPending.clear();
        fFolderIds.clear();
        return;
    }
    log(TLogLevel::Info, "sorting %d items...", fPending.size());
    r.fireProgressEvent(false, -1);
    for (Pending& p : fPending) {
        p.item->setVolume(fCurrent);
        if (p.item->isContainer()) fFolders[p.item->getCatalogId()] = p.item.get();
    }
    TVolumeItem* orphans = nullptr;
    std::map<uint32_t, TVolumeItem*> placeholders;
    size_t linked = 0, orphaned = 0;
    for (Pending& p : fPending) {
        TVolumeItem* parent = root;
        bool inOrphans = false;
        if (p.parentId != hfs::kRootFolderId) {
            if (const auto it = fFolders.find(p.parentId); it != fFolders.end()) {
                parent = it->second;
            } else if (const auto ph = placeholders.find(p.parentId); ph != placeholders.end()) {
                parent = ph->second;
                inOrphans = true;
            } else {
                if (!orphans) orphans = root->findOrAddFolder(r.translate("OrphanedFolders"));
                auto folder = makeObject<THFSVolumeItem>(Format("CNID %d", p.parentId), true, 0, fCurrent);
                folder->setVolume(fCurrent);
                folder->setFlag(TVolumeItem::LOST | TVolumeItem::NOADDCHILDREN, true);
                TVolumeItem* raw = folder.get();
                if (orphans && orphans->addChild(std::move(folder))) {
                    placeholders[p.parentId] = raw;
                    parent = raw;
                    inOrphans = true;
                }
            }
        }
        // A folder found inside itself (a damaged catalog) goes to the root.
        if (!parent->addChild(std::move(p.item))) {
            inOrphans = false;
            if (!root->addChild(std::move(p.item))) {
                // The item is destroyed with fPending below, so its id must not lead later items
                // to it.
                if (p.item->isContainer()) fFolders.erase(p.item->getCatalogId());
                continue;
            }
        }
        ++(inOrphans ? orphaned : linked);
    }
    fPending.clear();
    fFolderIds.clear();
    log(TLogLevel::Info, "renaming duplicate names");
    root->renameDuplicateChildren(Recursive::Yes, LoadChildren::No);
    log(TLogLevel::Info, "nonOrphanedItemCount: %d", linked);
    log(TLogLevel::Info, "orphanedItemCount:    %d", orphaned);
    if (r.getRootItem()) r.fireRecoveryItemsFound(r.getRootItem());
    log(TLogLevel::Info, "done!");
}

}  // namespace salvor
