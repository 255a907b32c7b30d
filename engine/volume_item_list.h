#pragma once
// TVolumeItemList: a selection of items (the main window's marked items). It lists items it never
// owns; the engine sizes, saves and wipes through it while the items' tree is alive.

#include <cstdint>

#include "core/containers.h"

namespace salvor {

class TVolumeItem;
class TCalcOverAllSizeParams;

class TVolumeItemList : public TVector<TVolumeItem*> {
public:
    explicit TVolumeItemList(uint32_t capacity = containers::kDefaultCapacity)
        : TVector<TVolumeItem*>(capacity) {}

    // Walks up from the first listed item to the first item with IS_FS_ROOT, else the topmost
    // ancestor. An empty list raises EBadIndex.
    TVolumeItem* getFSRootItem() const;

    // Sums the listed items into the parameters' totals: with recursive parameters each item with its
    // subtree, otherwise each item as one file or folder of its own size. Stops before the next item
    // once cancelled; an exception of one item is logged and the next item follows.
    void calcOverallSize(TCalcOverAllSizeParams& params);
};

}  // namespace salvor
