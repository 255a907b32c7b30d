#pragma once
// What the fuzz targets do with a tree they got from a parser: list every folder and read every file as
// a user browsing it would, with a bound on the items so that a huge made-up tree still ends. A read
// that claims more bytes than were asked for stops the run.

#include <cstdint>
#include <vector>

#include "engine/volume_item.h"

namespace salvor::fuzz {

// queries: also read from the middle of each file and ask the item queries the views ask.
inline void walkTree(TVolumeItem* root, bool queries) {
    std::vector<TVolumeItem*> todo = {root};
    std::vector<uint8_t> buf(4096);
    size_t visited = 0;
    while (!todo.empty() && visited < 20000) {
        TVolumeItem* folder = todo.back();
        todo.pop_back();
        folder->loadChildren();
        for (int32_t i = 0; i < folder->getChildCount(true) && visited < 20000; ++i, ++visited) {
            TVolumeItem* child = folder->getChild(i, true);
            if (!child) continue;
            if (child->isContainer()) {
                todo.push_back(child);
                continue;
            }
            const int32_t n = child->readFileAt(buf.data(), static_cast<int32_t>(buf.size()), 0);
            if (n < 0 || n > static_cast<int32_t>(buf.size())) __builtin_trap();
            if (!queries) continue;
            child->readFileAt(buf.data(), 1000, child->getFileSize() / 2);
            child->getFSRefOffset();
            child->getFSChainStart();
            child->getFirstDataBlock();
            child->getAttributesText();
        }
    }
}

}  // namespace salvor::fuzz
