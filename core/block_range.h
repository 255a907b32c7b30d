#pragma once
// TRangeCollection: a sorted set of disjoint, inclusive 64-bit block ranges, each with a data pointer
// the collection neither reads nor frees. Adding a range merges it with the ranges that hold its ends
// and drops the ranges it covers, so the collection always describes the union of what was added;
// ranges that only touch stay apart. Ranges are stored by value. Used by its owner's thread only.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace salvor {

struct TRange {
    void* data = nullptr;
    int64_t firstBlock = 0;
    int64_t lastBlock = 0;  // inclusive
};

class TRangeCollection {
public:
    TRangeCollection();

    // Merges [firstBlock, lastBlock] in. Returns the index of the range that now covers it, or -1 when
    // nothing changed (lastBlock below firstBlock, or the blocks already lie in one range). data is
    // kept only when a new range is made; a range that grows keeps its own.
    int64_t add(void* data, int64_t firstBlock, int64_t lastBlock);

    // Index of the range that holds the block, with distance := its last block - block; -1 when no range
    // holds it (distance is then left alone).
    int64_t findRange(int64_t block, uint64_t& distance) const;

    // Makes this collection a copy of other.
    void copyItemsFrom(const TRangeCollection& other);

    size_t count() const { return fRanges.size(); }
    // Raises EBadIndex for an index at or above the count.
    const TRange& item(size_t index) const;
    auto begin() const { return fRanges.cbegin(); }
    auto end() const { return fRanges.cend(); }

private:
    std::vector<TRange> fRanges;  // sorted by firstBlock, disjoint
};

// Gathers block ranges in any order and hands them to a collection sorted, neighbours joined: a file
// system's structures come group by group or run by run, and adding many of them out of order one by one
// would move the collection's tail each time.
class TRangeBatch {
public:
    // Ranges with lastBlock below firstBlock or a negative firstBlock are dropped.
    void add(int64_t firstBlock, int64_t lastBlock);
    // Adds the gathered ranges, each with data, and empties the batch.
    void addTo(TRangeCollection& ranges, void* data);

private:
    std::vector<TRange> fPending;
};

}  // namespace salvor
