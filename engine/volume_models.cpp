#include "engine/volume_models.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>

#include "core/format.h"
#include "core/time_stamp.h"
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
        if (listing == Listing::onDemand) item->loadChildren();
        item->sortChildren();
    } catch (const std::exception& e) {
        item->logCaught(e);
    }
}

std::string sizeText(int64_t size) {
    // Rounded up to whole KB; a size near the top of the range must not overflow on the way.
    int64_t kb = 0;
    if (size > 0) kb = size / 1024 + (size % 1024 != 0 ? 1 : 0);
    return Format("%d KB", kb);
}

}  // namespace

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
    const std::string count = item->hasFlag(TVolumeItem::SKIPFOREACH) && fRecovery
                                  ? fRecovery->translate("skip")
                                  : Format("%d", item->getChildCount(true));
    return item->getName() + " (" + count + ")";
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
    case 1: return item->getName();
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
    case 6: {
        const std::string name = item->className();
        const std::string key = "class_" + name;
        const std::string text = fRecovery ? fRecovery->tr(key) : key;
        return text.rfind("class_", 0) == 0 ? name : text;
    }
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

}  // namespace salvor
