#include "core/block_range.h"

#include <algorithm>
#include <cstdint>

#include "core/exception.h"

namespace salvor {

TRangeCollection::TRangeCollection() {
    fRanges.reserve(16);
}

int64_t TRangeCollection::add(void* data, int64_t firstBlock, int64_t lastBlock) {
    if (lastBlock < firstBlock) return -1;
    // The ranges that share a block with the new one: [lo, hi). Disjoint ranges sorted by their first
    // block are sorted by their last block too.
    const auto lo = std::lower_bound(fRanges.begin(), fRanges.end(), firstBlock,
                                     [](const TRange& r, int64_t block) { return r.lastBlock < block; });
    const auto hi = std::upper_bound(lo, fRanges.end(), lastBlock,
                                     [](int64_t block, const TRange& r) { return block < r.firstBlock; });
    const int64_t index = lo - fRanges.begin();
    if (lo == hi) {
        fRanges.insert(lo, TRange{data, firstBlock, lastBlock});
        return index;
    }
    const bool holdsFirst = lo->firstBlock <= firstBlock;
    const bool holdsLast = (hi - 1)->lastBlock >= lastBlock;
    if (holdsFirst && holdsLast && hi - lo == 1) return -1;  // already inside one range

    // The range holding the first block grows over the rest; else the one holding the last block
    // grows down; else the new range replaces the ranges it covers.
    TRange merged = holdsFirst ? *lo : holdsLast ? *(hi - 1) : TRange{data, firstBlock, lastBlock};
    merged.firstBlock = std::min(firstBlock, lo->firstBlock);
    merged.lastBlock = std::max(lastBlock, (hi - 1)->lastBlock);
    *lo = merged;
    fRanges.erase(lo + 1, hi);
    return index;
}

int64_t TRangeCollection::findRange(int64_t block, uint64_t& distance) const {
    auto it = std::upper_bound(fRanges.begin(), fRanges.end(), block,
                               [](int64_t b, const TRange& r) { return b < r.firstBlock; });
    if (it == fRanges.begin()) return -1;
    --it;
    if (block > it->lastBlock) return -1;
    // Unsigned: a range may span more than 2^63 blocks.
    distance = static_cast<uint64_t>(it->lastBlock) - static_cast<uint64_t>(block);
    return it - fRanges.begin();
}

void TRangeCollection::copyItemsFrom(const TRangeCollection& other) {
    if (this != &other) fRanges = other.fRanges;
}

const TRange& TRangeCollection::item(size_t index) const {
    if (index >= fRanges.size()) throw EBadIndex("Bad index passed to vector get!");
    return fRanges[index];
}

void TRangeBatch::add(int64_t firstBlock, int64_t lastBlock) {
    if (firstBlock < 0 || lastBlock < firstBlock) return;
    // Runs that continue the last one, as a walk of a file's blocks gives them, are joined at once.
    if (!fPending.empty() && fPending.back().lastBlock < INT64_MAX &&
        fPending.back().lastBlock + 1 == firstBlock) {
        fPending.back().lastBlock = lastBlock;
        return;
    }
    fPending.push_back(TRange{nullptr, firstBlock, lastBlock});
}

void TRangeBatch::addTo(TRangeCollection& ranges, void* data) {
    std::sort(fPending.begin(), fPending.end(),
              [](const TRange& a, const TRange& b) { return a.firstBlock < b.firstBlock; });
    TRange run{};
    bool open = false;
    for (const TRange& r : fPending) {
        const bool joins = open && (r.firstBlock <= run.lastBlock ||
                                    (run.lastBlock < INT64_MAX && r.firstBlock == run.lastBlock + 1));
        if (joins) {
            run.lastBlock = std::max(run.lastBlock, r.lastBlock);
            continue;
        }
        if (open) ranges.add(data, run.firstBlock, run.lastBlock);
        run = r;
        open = true;
    }
    if (open) ranges.add(data, run.firstBlock, run.lastBlock);
    fPending.clear();
}

}  // namespace salvor
