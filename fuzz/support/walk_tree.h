#pragma once
// What the fuzz targets do with a tree they got from a parser: list every folder and read every file as
// a user browsing it would, with a bound on the items so that a huge made-up tree still ends. A read
// that claims more bytes than were asked for stops the run; so does, when items are read whole, a read
// that goes on past the size the item gives (a save or a digest of it would never end).

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/volume_item.h"

namespace salvor::fuzz {

// Reads the item from its start as a save does, at most cap bytes; traps when the data goes on past the
// item's size.
inline void readWhole(TVolumeItem& item, uint64_t cap, std::vector<uint8_t>& buf) {
    const int64_t size = item.getFileSize();
    if (size < 0) __builtin_trap();
    uint64_t done = 0;
    while (done < cap) {
        const size_t n = item.readFileAt(buf, done);
        if (n > buf.size()) __builtin_trap();
        if (n == 0) break;
        done += n;
        if (done > static_cast<uint64_t>(size)) __builtin_trap();
    }
}

// queries: also read from the middle of each file and ask the item queries the views ask. wholeCap: read
// each file whole as well, up to that many bytes of each and 16 times that in all (0: not at all).
inline void walkTree(TVolumeItem* root, bool queries, uint64_t wholeCap = 0) {
    std::vector<TVolumeItem*> todo = {root};
    std::vector<uint8_t> buf(4096);
    std::vector<uint8_t> big(wholeCap ? 65536 : 0);
    uint64_t wholeBudget = wholeCap * 16;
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
            if (child->readFileAt(buf, 0) > buf.size()) __builtin_trap();
            if (wholeBudget > 0) {
                const uint64_t cap = std::min(wholeCap, wholeBudget);
                readWhole(*child, cap, big);
                wholeBudget -= std::min<uint64_t>(
                    wholeBudget, std::min<uint64_t>(
                                     cap, static_cast<uint64_t>(std::max<int64_t>(child->getFileSize(), 0))));
            }
            if (!queries) continue;
            child->readFileAt({buf.data(), 1000}, static_cast<uint64_t>(child->getFileSize() / 2));
            child->getFSRefOffset();
            child->getFSChainStart();
            child->getFirstDataBlock();
            child->getAttributesText();
        }
    }
}

}  // namespace salvor::fuzz
