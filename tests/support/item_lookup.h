#pragma once
// Finds an item of the engine's tree by name, among what is listed already (no folder is read).

#include <string>
#include <vector>

#include "engine/volume_item.h"

namespace salvor::test {

// The first item named `name` below root (root included), depth first; null when there is none.
inline TVolumeItem* findListedItem(TVolumeItem* root, const std::string& name) {
    std::vector<TVolumeItem*> stack{root};
    while (!stack.empty()) {
        TVolumeItem* item = stack.back();
        stack.pop_back();
        if (item == nullptr) continue;
        if (item->getName() == name) return item;
        for (int32_t i = 0; i < item->getChildCount(true); ++i) stack.push_back(item->getChild(i, true));
    }
    return nullptr;
}

}  // namespace salvor::test
