// Items and volumes rebuilt by the lost-file scan: their records come from the scan's pool (each record
// is placed into exactly one volume, whose geometry it reads its data with), not from an MFT.

#include <exception>
#include <unordered_set>

#include "core/format.h"
#include "fs/ntfs/ntfs_boot_sector.h"
#include "fs/ntfs/ntfs_item.h"
#include "fs/ntfs/ntfs_lost_pool.h"
#include "fs/ntfs/ntfs_volume.h"

namespace salvor {

// --- the volume ---

void TNTFSVolume::setRecordPool(std::shared_ptr<NtfsRecordPool> pool) {
    fRecordPool = std::move(pool);
}

TFileRecord* TNTFSVolume::pooledBaseRecord(uint64_t mftNo) {
    if (!fRecordPool || mftNo == 0) return nullptr;
    for (TFileRecord* r : fRecordPool->byOwn(mftNo))
        if (r->getVolume() == this && !r->isExtension()) return r;
    return nullptr;
}

std::vector<TFileRecord*> TNTFSVolume::pooledExtensionRecords(uint64_t baseMftNo) {
    std::vector<TFileRecord*> out;
    if (!fRecordPool || baseMftNo == 0) return out;
    for (TFileRecord* r : fRecordPool->extensions(baseMftNo))
        if (r->getVolume() == this || containsRecord(*r)) out.push_back(r);
    return out;
}

// --- the items ---

bool TNTFSVolumeItem::isPoolMode() const {
    return ntfsVolume() && ntfsVolume()->hasFlag(TNTFSVolume::flag_fromRecordPool) &&
           ntfsVolume()->recordPool();
}

std::unique_ptr<TNTFSVolumeItem> TNTFSVolumeItem::CreatePoolRoot(TNTFSVolume* volume, std::string name) {
    auto item = CreateVirtual(volume, ntfs::kMftNoRoot, 0, true, std::move(name));
    item->setFlag(IS_FS_ROOT | LOST, true);
    // The root record, when the scan found it, is in the pool; nothing else is looked at.
    item->fRecTried = false;
    return item;
}

std::unique_ptr<TNTFSVolumeItem> TNTFSVolumeItem::CreateFromRecord(TFileRecord* record, TNTFSVolume* volume) {
    const bool madeUp = (record->getFlags() & TFileRecord::kFlagPlaceholder) != 0;
    const bool folder = madeUp || (record->getFileAttributes() & ntfs::kFileAttrIndexPresent) != 0 ||
                        record->indexRoot() != nullptr;
    auto item = makeObject<TNTFSVolumeItem>(madeUp ? Format("MFT %d", record->MFTNo) : record->getFileName(),
                                            volume, folder);
    item->fMFTFileNo = record->MFTNo;
    item->fParentMFTNo = record->getParentMFTNo();
    item->fPoolRec = record;
    item->fRecTried = true;
    item->fMadeUp = madeUp;
    return item;
}

const NtfsFoundRecord* TNTFSVolumeItem::foundRecord() const {
    if (fFromCache || fPoolRec || !ntfsVolume() || !ntfsVolume()->recordPool() || isPoolMode())
        return nullptr;
    return ntfsVolume()->recordPool()->found(ntfsVolume(), fMFTFileNo);
}

// The record placed into this volume under the item's number (and parent), else by parent and name.
TFileRecord* TNTFSVolumeItem::loadPoolRecord() {
    NtfsRecordPool* pool = ntfsVolume()->recordPool();
    // A folder made up for records whose own folder is gone is never the record of a file of that number.
    auto isItsKind = [&](const TFileRecord& r) {
        return ((r.getFlags() & TFileRecord::kFlagPlaceholder) != 0) == fMadeUp;
    };
    if (fMFTFileNo != 0)
        for (TFileRecord* r : pool->byOwn(fMFTFileNo))
            if (r->getVolume() == ntfsVolume() && !r->isExtension() && isItsKind(*r) &&
                (r->getParentMFTNo() == fParentMFTNo || fMFTFileNo == ntfs::kMftNoRoot))
                return r;
    const std::string& name = getName();
    for (TFileRecord* r : pool->byParent(fParentMFTNo))
        if (r->getVolume() == ntfsVolume() && isItsKind(*r) && r->getFileName() == name) return r;
    return nullptr;
}

void TNTFSVolumeItem::addPoolChildren(int32_t depth, int32_t level) {
    if (fMFTFileNo == 0) return;
    std::unordered_set<uint64_t> onPath{fMFTFileNo};
    for (TVolumeItem* p = getParent(); p; p = p->getParent())
        if (auto* n = dynamic_cast<TNTFSVolumeItem*>(p)) onPath.insert(n->fMFTFileNo);
    // Records listed from the index already.
    std::unordered_set<const TFileRecord*> listed;
    for (int32_t k = 0, n = getChildCount(true); k < n; ++k)
        if (auto* c = dynamic_cast<TNTFSVolumeItem*>(getChild(k, true)); c && c->fPoolRec)
            listed.insert(c->fPoolRec);
    // Records placed below a made-up folder show there only; made-up folders sit below the root.
    const bool madeUpHere = fPoolRec && (fPoolRec->getFlags() & TFileRecord::kFlagPlaceholder);
    // A copy of the matching records: the children's own listings walk the same pool.
    for (TFileRecord* r : ntfsVolume()->recordPool()->byParent(fMFTFileNo)) {
        if (r->getVolume() != ntfsVolume() || r == fPoolRec || listed.count(r)) continue;
        const bool below = (r->getFlags() & ntfslost::kFlagBelowMadeUp) != 0;
        const bool madeUp = (r->getFlags() & TFileRecord::kFlagPlaceholder) != 0;
        if (madeUpHere ? !below : (below || (madeUp && fMFTFileNo != ntfs::kMftNoRoot))) continue;
        const uint64_t parent = r->getParentMFTNo();
        if (parent == 0) continue;
        if (parent == ntfs::kMftNoRoot && IsMetaFileName(r->getFileName())) continue;
        if (r->MFTNo != 0 && onPath.count(r->MFTNo)) continue;
        auto child = CreateFromRecord(r, ntfsVolume());
        if (hasFlag(LOST)) child->setFlag(LOST, true);
        if (hasFlag(DELETED)) child->setFlag(DELETED, true);
        TNTFSVolumeItem* raw = child.get();
        if (!addChild(std::move(child))) continue;
        if (depth > 0 && raw->isContainer() && level < kMaxListingDepth)
            raw->addChildrenAt(depth - 1, level + 1);
    }
}

}  // namespace salvor
