/*
 * Finds the file-system root above a selection, judged by its first item alone, and adds the
 * selection's sizes and counts to totals the caller passes in.
 */
#include "engine/volume_item_list.h"

#include <exception>

#include "engine/recovery_params.h"
#include "engine/volume_item.h"

namespace salvor {

TVolumeItem* TVolumeItemList::getFSRootItem() const {
    if (isEmpty()) containers::throwBadIndex(containers::kBadIndexGet);
    // Held for the whole climb, so the parent links are followed under one lock; a null first item
    // returns null.
    std::scoped_lock lock(TVolumeItem::treeLock());
    TVolumeItem* item = get(0);
    while (item && !item->hasFlag(TVolumeItem::IS_FS_ROOT) && item->getParent()) item = item->getParent();
    return item;
}

void TVolumeItemList::calcOverallSize(TCalcOverAllSizeParams& params) {
    for (TVolumeItem* item : *this) {
        if (params.cancelled) break;
        if (!item) continue;
        try {
            if (params.recursive) {
                item->calcOverallSize(params);
            } else {
                // Adds to what the totals already hold; if getSize throws, this item changes
                // neither size nor counts.
                params.overallSize += item->getSize();
                if (item->isContainer())
                    params.folderCount += 1;
                else
                    params.fileCount += 1;
            }
        } catch (const std::exception& e) {
            params.logCaught(e);
        }
    }
}

}  // namespace salvor
