#pragma once
// NtfsChunks<T>: what the lost-file scan keeps of each structure it finds, in chunks of many at a time.
// One allocation per chunk instead of one per structure, so that the scan's heap does not grow a page
// at a time while it collects, and nothing moves once kept (the scan hands out pointers to what it keeps).
//
// Private to the lost-file scan; one thread at a time.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

namespace salvor::ntfslost {

template <class T> class NtfsChunks {
public:
    // perChunk: the items a chunk has room for (a run added whole may need a larger one).
    explicit NtfsChunks(size_t perChunk) : fPerChunk(std::max<size_t>(perChunk, 1)) {}

    // Kept at the end; it stays where it is until the store is cleared.
    template <class... Args> T& add(Args&&... args) {
        std::vector<T>& chunk = room(1);
        chunk.emplace_back(std::forward<Args>(args)...);
        ++fSize;
        return chunk.back();
    }
    // The items moved to the end, next to each other (in a chunk of their own when the last one has
    // no room for all of them); the span shows them where they are kept.
    template <class Range> std::span<T> addRun(Range&& items) {
        const size_t n = std::size(items);
        if (n == 0) return {};
        std::vector<T>& chunk = n > fPerChunk / 8 ? ownChunk(n) : room(n);
        const size_t first = chunk.size();
        chunk.insert(chunk.end(), std::make_move_iterator(std::begin(items)),
                     std::make_move_iterator(std::end(items)));
        fSize += n;
        return std::span<T>(chunk.data() + first, n);
    }
    size_t size() const { return fSize; }
    // The k-th item added (k < size()); constant time while only add was used.
    T& at(size_t k) {
        if (!fRuns) return fChunks[k / fPerChunk][k % fPerChunk];
        for (auto& chunk : fChunks) {
            if (k < chunk.size()) return chunk[k];
            k -= chunk.size();
        }
        return fChunks.back().back();
    }
    bool empty() const { return fSize == 0; }
    // Bytes of the chunks (their room, used or not).
    size_t capacityBytes() const {
        size_t n = 0;
        for (const auto& c : fChunks) n += c.capacity() * sizeof(T);
        return n;
    }
    template <class F> void forEach(F&& f) {
        for (auto& chunk : fChunks)
            for (T& item : chunk) f(item);
    }
    template <class F> void forEach(F&& f) const {
        for (const auto& chunk : fChunks)
            for (const T& item : chunk) f(item);
    }
    // Frees every chunk.
    void clear() {
        std::vector<std::vector<T>>().swap(fChunks);
        fSize = 0;
        fRuns = false;
    }

private:
    // The chunk with room for n more; a chunk's room is reserved once and never outgrown, so its items
    // never move.
    std::vector<T>& room(size_t n) {
        fRuns = fRuns || n > 1;
        if (fChunks.empty() || fChunks.back().capacity() - fChunks.back().size() < n) {
            fChunks.emplace_back();
            fChunks.back().reserve(std::max(fPerChunk, n));
        }
        return fChunks.back();
    }

    // A large run gets a chunk of exactly its size, put before the last chunk, which stays the one
    // being filled: no chunk is left much emptier than its room.
    std::vector<T>& ownChunk(size_t n) {
        fRuns = true;
        const auto at = fChunks.empty() ? fChunks.end() : fChunks.end() - 1;
        auto made = fChunks.emplace(at);
        made->reserve(n);
        return *made;
    }

    size_t fPerChunk;
    bool fRuns = false;  // items were added in runs: chunks are not all perChunk long
    size_t fSize = 0;
    std::vector<std::vector<T>> fChunks;
};

}  // namespace salvor::ntfslost
