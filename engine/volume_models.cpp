#include "engine/volume_models.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>

#include "core/byte_view.h"
#include "core/format.h"
#include "core/time_stamp.h"
#include "disk/disk.h"
#include "engine/item_faults.h"
#include "engine/volume.h"
#include "engine/volume_item.h"

namespace salvor {

namespace {

TVolumeItem* asItem(void* node) {
    return static_cast<TVolumeItem*>(node);
}

// Lists the item's children if it has none and was not listed yet (onDemand), then sorts them. A reader
// that fails is logged; the view shows what there is. Called before the model takes the tree lock: the
// listing reads the disk without it, and a lock held here would make every other view wait for it.
void load(TVolumeItem* item, Listing listing) {
    try {
        if (listing == Listing::onDemand) item->loadChildren(TVolumeItem::ListingUnderWay::Return);
        item->sortChildren();
    } catch (const std::exception& e) {
        item->logCaught(e);
    }
}

// The language's text of a class ("class_" and its name); empty when the language has none (the host
// answers the key itself).
std::string classKeyText(VolumeModelHost* host, const char* className) {
    const std::string key = std::string("class_") + className;
    std::string text = host ? host->tr(key) : key;
    return text == key ? std::string() : text;
}

// The file-system column: the text of the item's class. A class without one gets a neutral text, never
// its C++ name.
std::string classText(VolumeModelHost* host, const TVolumeItem& item) {
    std::string text = classKeyText(host, item.className());
    if (text.empty() && host) text = host->tr("class_unknown");
    return text;
}

// The folder of a volume found on the disk: a file system's root directly below the engine's root. The
// engine's root itself (the scan's "Deleted" or "Lost", or the browsed volume) keeps its name.
bool isVolumeFolder(VolumeModelHost* host, const TVolumeItem& item) {
    return host && item.getParent() != nullptr && item.getParent() == host->rootItem() &&
           item.hasFlag(TVolumeItem::IS_FS_ROOT) && item.getVolume() != nullptr;
}

// Where a volume lies: the name of the partition-table entry it fills (empty when none does: a volume
// found by a scan, a lost partition) and its first block on the whole disk (-1 when unknown).
struct VolumePlace {
    std::string partition;
    int64_t firstBlock = -1;
};

VolumePlace placeOf(const TVolume& volume) {
    VolumePlace place;
    TDisk* disk = volume.getDisk();
    if (!disk) return place;
    const TDisk* inner = disk->getFilteredDisk();
    const uint64_t blockSize = inner->getBlockSize();
    const int64_t offset = volume.getDiskOffset();
    if (blockSize == 0 || offset < 0) return place;
    uint64_t start = static_cast<uint64_t>(offset);
    if (inner->isPartition()) {
        uint64_t firstByte = 0;
        const TDisk* whole = inner->containingDisk(firstByte);
        if (offset == 0 && !inner->isLost()) place.partition = inner->getName();
        if (whole == nullptr || !checkedAdd(start, firstByte, start)) return place;
    } else {
        for (uint32_t i = 0; i < disk->getPartitionCount(); ++i) {
            const TDisk* part = disk->getPartition(i);
            uint64_t partStart = 0;
            if (part && part->isPartition() && !part->isLost() &&
                checkedMul<uint64_t>(part->getParentBaseBlock(), blockSize, partStart) &&
                partStart == start) {
                place.partition = part->getName();
                break;
            }
        }
    }
    place.firstBlock = static_cast<int64_t>(start / blockSize);
    return place;
}

// The kind of file system a volume's folder holds, as the file-system column names it; for a folder the
// engine made in the volume's place, the volume's kind; empty when neither is known.
std::string volumeKind(VolumeModelHost* host, const TVolumeItem& folder) {
    if (std::string_view(folder.className()) != "TDummyVolumeItem") return classText(host, folder);
    return classKeyText(host, folder.getVolume()->className());
}

}  // namespace

namespace {

// A volume folder's name by its label, else its partition entry and kind, else its kind and first block;
// `apart` (when not empty) is what tells it from a volume found at the same place, in the parenthesis of
// its kind or after the name.
std::string volumeFolderName(VolumeModelHost* host, const TVolumeItem& item, const std::string& apart) {
    auto after = [&](const std::string& name) { return apart.empty() ? name : name + " (" + apart + ")"; };
    const TVolume& volume = *item.getVolume();
    if (!volume.getLabel().empty()) return after(volume.getLabel());
    const std::string kind = volumeKind(host, item);
    if (kind.empty()) return after(item.getName());
    const VolumePlace place = placeOf(volume);
    if (!place.partition.empty()) {
        // The entry's number as the volume page shows it, without the table's own type guess.
        std::string entry = place.partition;
        if (!entry.empty() && entry.back() == ')') {
            const size_t open = entry.rfind(" (");
            if (open != std::string::npos && open > 0) entry.resize(open);
        }
        return entry + " (" + kind + (apart.empty() ? std::string() : ", " + apart) + ")";
    }
    if (place.firstBlock < 0) return after(kind);
    return after(kind + " " + host->tr("other_volumeatblock") + Format(" %d", place.firstBlock));
}

// Whether the volume was read through its own boot sector or superblock on the disk, not rebuilt from
// the structures a scan found.
bool readFromItsBootSector(const TVolumeItem& item) {
    return item.getVolume()->hasFlag(TVolume::flag_bsondisk);
}

}  // namespace

// The volumes of one disk read alike whichever reader found them. Two found at one place (an NTFS
// partition's files read through its boot sector, and the deleted files rebuilt from its records) are
// told apart: the rebuilt one says so, whatever the other is named (its label, which the rebuilt one
// may not have found), and where two of one name are read alike, each adds the name its reader gave it
// (as the probe lists them).
std::string shownItemName(VolumeModelHost* host, const TVolumeItem& item) {
    if (!isVolumeFolder(host, item)) return item.getName();
    const std::string name = volumeFolderName(host, item, {});
    const bool fromBootSector = readFromItsBootSector(item);
    const int64_t firstBlock = fromBootSector ? -1 : placeOf(*item.getVolume()).firstBlock;
    bool rebuiltBeside = false, alikeBeside = false;
    // The engine's root lists a few volumes beside what else a scan found: its folders are asked alone.
    TVolumeItem* top = item.getParent();
    std::scoped_lock lock(TVolumeItem::treeLock());
    const int32_t folders = top->getChildCount(false);
    for (int32_t i = 0; i < folders; ++i) {
        const TVolumeItem* other = top->getChild(i, false);
        if (!other || other == &item || !isVolumeFolder(host, *other)) continue;
        const bool sameName = volumeFolderName(host, *other, {}) == name;
        if (readFromItsBootSector(*other) == fromBootSector) {
            alikeBeside = alikeBeside || sameName;
        } else if (!fromBootSector) {
            rebuiltBeside = rebuiltBeside || sameName ||
                            (firstBlock >= 0 && placeOf(*other->getVolume()).firstBlock == firstBlock);
        }
    }
    if (alikeBeside) return volumeFolderName(host, item, item.getVolume()->getName());
    if (rebuiltBeside) return volumeFolderName(host, item, host->tr("other_volumerebuilt"));
    return name;
}

namespace {

std::string stateText(VolumeModelHost* host, TVolumeItem* item) {
    const ItemStates states = itemStatesOf(item);
    std::string text;
    auto add = [&](const std::string& word) { text += text.empty() ? word : ", " + word; };
    if (!host) return text;
    // First: every carved file is deleted, and the narrow column may show only the first word.
    if (states.sizeEstimated) add(host->tr("state_sizeestimated"));
    if (states.deleted) add(host->tr("state_deleted"));
    if (states.lost) add(host->tr("state_lost"));
    if (states.damaged) add(host->tr("state_damaged"));
    if (states.unreadable) add(host->tr("state_unreadable"));
    return text;
}

// The lines a tool tip adds to the name: the state, and for a found volume's folder its first block.
std::string hintOf(VolumeModelHost* host, TVolumeItem* item) {
    std::string hint = stateText(host, item);
    // Said in full where the user points: saving such a file may give much more than the file.
    if (host && item->isSizeEstimated()) hint += "\n" + host->tr("state_sizeestimated_hint");
    // A folder says why its listing is damaged and where the disk failed under it, as the probe does.
    if (host && item->isContainer()) {
        const ItemFaults faults = itemFaultsOf(*item);
        if (!faults.damagedWhy.empty())
            hint += "\n" + Format(host->tr("state_damaged_hint"), faults.damagedWhy);
        if (!faults.unreadableAt.empty())
            hint += "\n" + Format(host->tr("state_unreadable_hint"), faults.unreadableAt);
    }
    // A second entry of a folder says where the folder is listed.
    if (host && item->reachedBefore() && !item->foundInsideItself()) {
        const std::string from = item->alsoReachedFrom(item->getFullPath());
        if (!from.empty()) hint += "\n" + Format(host->tr("state_alsoreached_hint"), from);
    }
    if (isVolumeFolder(host, *item)) {
        const VolumePlace place = placeOf(*item->getVolume());
        if (place.firstBlock >= 0) {
            if (!hint.empty()) hint += "\n";
            hint += host->tr("other_volumefirstblock") + Format(" %d", place.firstBlock);
        }
    }
    return hint;
}

std::string sizeText(int64_t size) {
    // Rounded up to whole KB; a size near the top of the range must not overflow on the way.
    int64_t kb = 0;
    if (size > 0) kb = size / 1024 + (size % 1024 != 0 ? 1 : 0);
    return Format("%d KB", kb);
}

}  // namespace

ItemStates itemStatesOf(TVolumeItem* item) {
    ItemStates states;
    if (!item) return states;
    states.deleted = item->isDeleted();
    states.lost = item->isLost();
    try {
        // A folder counts by its listing too: one that listed nothing, kept only what it could read, or
        // points at one of its own parents, shows less than it held.
        const ItemFaults faults = itemFaultsOf(*item);
        states.damaged = faults.damaged();
        states.unreadable = faults.unreadable;
        states.sizeEstimated = item->isSizeEstimated();
    } catch (const std::exception& e) {
        // The reader could not tell (a read error on the way): the view shows the rest.
        item->logCaught(e);
    }
    return states;
}

// --- TVolumeTreeModel ---

TVolumeTreeModel::TVolumeTreeModel(VolumeModelHost* recovery, Listing listing)
    : fRecovery(recovery), fListing(listing) {}

void TVolumeTreeModel::load(TVolumeItem* item) const {
    salvor::load(item, fListing);
}

void* TVolumeTreeModel::getRoot() {
    return fRecovery ? fRecovery->rootItem() : nullptr;
}

bool TVolumeTreeModel::isLeaf(void* node) {
    if (!node) return true;
    TVolumeItem* item = asItem(node);
    load(item);
    std::scoped_lock lock(TVolumeItem::treeLock());
    return item->getChildCount(false) == 0;
}

std::string TVolumeTreeModel::getNodeText(void* node) {
    if (!node) return {};
    TVolumeItem* item = asItem(node);
    load(item);
    std::scoped_lock lock(TVolumeItem::treeLock());
    std::string count = item->hasFlag(TVolumeItem::SKIPFOREACH) && fRecovery
                            ? fRecovery->translate("skip")
                            : Format("%d", item->getChildCount(true));
    // Where the count stands, what makes it less than the folder held: the tree has no state column.
    if (fRecovery) {
        const ItemStates states = itemStatesOf(item);
        if (states.damaged) count += ", " + fRecovery->tr("state_damaged");
        if (states.unreadable) count += ", " + fRecovery->tr("state_unreadable");
    }
    return shownItemName(fRecovery, *item) + " (" + count + ")";
}

int32_t TVolumeTreeModel::getChildCount(void* node) {
    if (!node) return 0;
    TVolumeItem* item = asItem(node);
    load(item);
    return item->getChildCount(false);
}

void* TVolumeTreeModel::getChild(void* node, int32_t index) {
    if (!node) return nullptr;
    TVolumeItem* item = asItem(node);
    {
        std::scoped_lock lock(TVolumeItem::treeLock());
        if (item->getChildCount(true) == 0 && !item->childrenLoaded()) {
            TVolumeItem* parent = item->getParent();
            item->log(TLogLevel::Debug, "addchildren of %s", parent ? parent->getName() : std::string());
        }
    }
    load(item);
    return item->getChild(index, false);
}

std::string TVolumeTreeModel::getShownName(void* node) {
    if (!node) return {};
    std::scoped_lock lock(TVolumeItem::treeLock());
    return shownItemName(fRecovery, *asItem(node));
}

std::string TVolumeTreeModel::getNodeHint(void* node) {
    if (!node) return {};
    std::scoped_lock lock(TVolumeItem::treeLock());
    return hintOf(fRecovery, asItem(node));
}

int TVolumeTreeModel::getStateIndex(void*, bool) {
    return 0;
}

int TVolumeTreeModel::getImageIndex(void* node, bool selected) {
    if (!node) return 0;
    TVolumeItem* item = asItem(node);
    if (fRecovery && item == fRecovery->searchResultsFolder()) return kImageSearchResults;
    if (!item->isContainer()) return 0;
    if (item->isDeleted()) return selected ? 7 : 8;
    if (item->isLost()) return selected ? 17 : 18;
    return selected ? 2 : 1;
}

// --- TVolumeTableModel ---

TVolumeTableModel::TVolumeTableModel(VolumeModelHost* recovery, TVolumeItem* folder,
                                     IconIndexProvider* imageList, Listing listing)
    : fRecovery(recovery), fFolder(folder), fImageList(imageList) {
    if (fFolder) salvor::load(fFolder, listing);
}

int TVolumeTableModel::getRowCount() {
    return fFolder ? fFolder->getChildCount(true) : 0;
}

std::string TVolumeTableModel::getCellText(int row, int column) {
    if (!fFolder) return {};
    std::scoped_lock lock(TVolumeItem::treeLock());
    TVolumeItem* item = fFolder->getChild(row, true);
    if (!item) return {};
    auto translate = [this](const char* key) {
        return fRecovery ? fRecovery->translate(key) : std::string(key);
    };
    switch (column) {
    case 1: return shownItemName(fRecovery, *item);
    case 2:
        if (item->hasFlag(TVolumeItem::SKIPFOREACH)) return translate("skip");
        if (item->isContainer()) return translate("Folder");
        if (!item->getMimeType().empty()) return item->getMimeType();
        return translate("File");
    case 3: return item->isContainer() ? std::string() : sizeText(item->getSize());
    case 4: {
        const uint32_t date = item->getDateModified();
        return date == 0 ? translate("NotAvailable") : UnixTimeToText(date);
    }
    case 5: return Format("%d", item->getID());
    case 6: return classText(fRecovery, *item);
    default: return {};
    }
}

std::string TVolumeTableModel::getColumnCaption(int column) {
    static const char* const kCaptions[kColumnCount] = {"Marked",        "Name", "Type",      "Size",
                                                        "Date Modified", "ID",   "Filesystem"};
    return column >= 0 && column < kColumnCount ? kCaptions[column] : std::string();
}

int TVolumeTableModel::getRowImageIndex(int row) {
    if (!fFolder) return 0;
    std::scoped_lock lock(TVolumeItem::treeLock());
    TVolumeItem* item = fFolder->getChild(row, true);
    if (!item) return 0;
    const bool folder = item->isContainer();
    if (item->isDeleted()) return folder ? 8 : 5;
    if (item->isLost()) return folder ? 18 : 16;
    if (folder) return 1;
    if (fImageList && fImageList->loaded()) {
        const int32_t index = fImageList->GetIconIndex(item->getName());
        if (index >= 0) return index + kShellIconShift;
    }
    return 3;
}

void* TVolumeTableModel::getRowItem(int row) {
    return fFolder ? fFolder->getChild(row, true) : nullptr;
}

std::string TVolumeTableModel::getStateText(int row) {
    if (!fFolder) return {};
    std::scoped_lock lock(TVolumeItem::treeLock());
    TVolumeItem* item = fFolder->getChild(row, true);
    return item ? stateText(fRecovery, item) : std::string();
}

std::string TVolumeTableModel::getRowHint(int row) {
    if (!fFolder) return {};
    std::scoped_lock lock(TVolumeItem::treeLock());
    TVolumeItem* item = fFolder->getChild(row, true);
    return item ? hintOf(fRecovery, item) : std::string();
}

}  // namespace salvor
