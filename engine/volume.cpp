/*
 * Base behaviour for a mounted file system: it turns volume offsets into disk offsets, keeps the
 * state flags and manages the root item. A root is tracked twice: fRootItem is the link,
 * fOwnedRoots holds ownership, so a root can stay linked while somebody else owns it. Changes to
 * the link take the item tree's lock, and the destructor cuts it before freeing what the volume
 * still holds.
 */
#include "engine/volume.h"

#include "core/block_range.h"
#include "core/language.h"
#include "disk/disk.h"
#include "engine/recovery_params.h"
#include "engine/volume_item.h"

namespace salvor {

namespace {

std::string addressText(const void* p) {
    return Format("%.16X", reinterpret_cast<uintptr_t>(p));
}

}  // namespace

// Indexed by bit number, so the order must follow the flag constants: entry 3 names 1 << 3 = 0x8.
const char* const TVolume::kFlagNames[kFlagCount] = {
    "flag_bsrebuilt",       "flag_mountSuccess", "flag_bsondisk", "flag_notyetmounted",
    "flag_rootEmpty",       "flag_fsoriginal",   "flag_addToGUI", "flag_addedToGUI",
    "flag_fsreconstructed", "flag_bsvalid",      "flag_bsInvalid"};

TVolume::TVolume(TDisk* disk, TScanParams* scanParams) : fDisk(disk), fScanParams(scanParams) {
    if (disk) fAllocBlockSize = static_cast<int32_t>(disk->getBlockSize());
    log(TLogLevel::Debug, "Create %x", reinterpret_cast<uintptr_t>(this));
}

TVolume::~TVolume() {
    log(TLogLevel::Debug, "Destroy %s (%s)", fName, addressText(this));
    // Needed for a taken root too: it may outlive the volume, and its destructor would otherwise
    // call back into a freed object.
    unlinkRootItem();
    // Roots nobody took are freed here; their volume link is already cleared.
    fOwnedRoots.clear();
    if (fOwnsDiskOpening && fDisk) fDisk->close();
}

// --- virtual operations ---

void TVolume::setAllocBlockSize(int32_t size) {
    fAllocBlockSize = size;
}

int32_t TVolume::getAllocBlockSize() {
    return fAllocBlockSize;
}

bool TVolume::read(std::span<uint8_t> out, uint64_t offset) {
    if (!fDisk) {
        log(TLogLevel::Error, "read - error: no disk assigned!");
        return false;
    }
    const uint64_t absolute = static_cast<uint64_t>(fDiskOffset) + offset;
    // The second test below catches a sum that wraps: 1024 bytes at 2^64 - 512 end at 512, which
    // the size test alone would accept.
    const uint64_t end = absolute + out.size();
    // Unsigned: an offset that reaches before the disk's start wraps to a huge value and is refused too.
    if (end > fDisk->getSize() || end < absolute) return false;
    if (!fDisk->read(out, absolute)) return false;
    // Reached only after a successful read. With 512-byte blocks, a read at byte 5120 marks block
    // 10: byte 1, bit 2. Blocks past the bitmap's end are ignored, as it is never grown here.
    if (fUseMarkerBitmap && !fMarkerBitmap.empty()) {
        const uint64_t blockSize = fDisk->getBlockSize();
        if (blockSize != 0) {
            const uint64_t block = absolute / blockSize;
            if (block / 8 < fMarkerBitmap.size())
                fMarkerBitmap[block / 8] |= static_cast<uint8_t>(1u << (block % 8));
        }
    }
    return true;
}

bool TVolume::mount(bool addRootItem) {
    log(TLogLevel::Info, "TVolume::mount: addRootItem=%d", addRootItem ? 1 : 0);
    setFlag(flag_mountSuccess, false);
    return false;
}

std::unique_ptr<TVolumeItem> TVolume::makeRootItem() {
    return nullptr;
}

void TVolume::noteMountFault(std::string text) {
    // Logged before the move, which may leave text empty.
    log(TLogLevel::Warning, "%s", text);
    fMountFaults.push_back(std::move(text));
}

std::string TVolume::flagsToString() {
    std::string text = Format("(%d), ", fFlags);
    for (int bit = 0; bit < kFlagCount; ++bit) {
        if (fFlags & (1u << bit)) {
            text += tr(kFlagNames[bit]);
            text += ", ";
        }
    }
    // Drops the last separator; with no flags set, "(0), " becomes "(0)".
    if (text.size() > 2) text.resize(text.size() - 2);
    return text;
}

int64_t TVolume::getTotalAllocBlocks() {
    return 0;
}

bool TVolume::getMetadataRanges(TRangeCollection&) {
    return false;
}

// --- fields ---

void TVolume::setDiskOffset(int64_t offset) {
    // A negative offset needs its own test below, because this one is skipped without a disk.
    const bool beyond = fDisk && static_cast<uint64_t>(offset) >= fDisk->getSize();
    if (offset < 0 || beyond) {
        log(TLogLevel::Error, "setDiskOffset - offset out of disk range! (%lld)", offset);
        return;
    }
    fDiskOffset = offset;
}

void TVolume::setFlag(uint32_t mask, bool on) {
    if (on)
        fFlags |= mask;
    else
        fFlags &= ~mask;
}

std::string TVolume::getMountPoint() const {
    if (!fDisk) return {};
    const TDisk* inner = fDisk->getFilteredDisk();
    return inner ? inner->getMountPoint() : fDisk->getMountPoint();
}

// --- root item ---

void TVolume::linkRootItem(TVolumeItem* item) {
    std::scoped_lock lock(TVolumeItem::treeLock());
    fRootItem = item;
    if (item) item->fLinkedAsRoot = true;
}

bool TVolume::setRootItem(TVolumeItem* item) {
    if (fRootItem) {
        log(TLogLevel::Error, "rootitem is already assigned! (volume name: %s)", fName);
        return false;
    }
    if (!item) return false;
    linkRootItem(item);
    item->setFlag(TVolumeItem::IS_FS_ROOT, true);
    return true;
}

bool TVolume::setRootItem(std::unique_ptr<TVolumeItem>&& item) {
    // The link is tried first, so a refusal leaves the caller's pointer untouched.
    if (!setRootItem(item.get())) return false;
    fOwnedRoots.push_back(std::move(item));
    return true;
}

TVolumeItem* TVolume::createRootItem(const std::string& name) {
    // Without this, setRootItem would refuse the new root while an old one is linked.
    unlinkRootItem();
    auto root = makeObject<TDummyVolumeItem>(name, this, true);
    TVolumeItem* raw = root.get();
    setRootItem(std::move(root));
    log(TLogLevel::Info, "createRootItem: %s (%s, %s)", name, raw->className(), addressText(raw));
    return raw;
}

std::unique_ptr<TVolumeItem> TVolume::takeRootItem() {
    for (auto it = fOwnedRoots.begin(); it != fOwnedRoots.end(); ++it) {
        // Matching against the link passes over replaced roots, and gives nullptr when the linked
        // root is owned elsewhere or already taken.
        if (it->get() == fRootItem) {
            std::unique_ptr<TVolumeItem> root = std::move(*it);
            fOwnedRoots.erase(it);
            return root;
        }
    }
    return nullptr;
}

void TVolume::unlinkRootItem() {
    std::scoped_lock lock(TVolumeItem::treeLock());
    if (!fRootItem) return;
    fRootItem->fLinkedAsRoot = false;
    fRootItem->fVolume = nullptr;
    fRootItem = nullptr;
}

void TVolume::rootItemDestroyed(TVolumeItem* item) {
    std::scoped_lock lock(TVolumeItem::treeLock());
    // Compared first so that another root linked meanwhile keeps its link.
    if (fRootItem == item) fRootItem = nullptr;
}

void TVolume::adoptDiskOpening() {
    // A flag, not a count: repeated calls still lead to one close.
    fOwnsDiskOpening = true;
}

}  // namespace salvor
