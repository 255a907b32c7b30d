#include "disk/unreadable_reads.h"

#include <algorithm>
#include <utility>

namespace salvor {

namespace {
thread_local UnreadableReadsScope* tInnermost = nullptr;
}  // namespace

UnreadableReadsScope::UnreadableReadsScope(Nesting nesting, Sink sink)
    : fOuter(tInnermost), fIsolated(nesting == Nesting::Isolated), fSink(std::move(sink)) {
    tInnermost = this;
}

UnreadableReadsScope::~UnreadableReadsScope() {
    tInnermost = fOuter;
}

void UnreadableReadsScope::clear() {
    fRanges.clear();
    fBytes = 0;
}

void UnreadableReadsScope::forget(const UnreadableReadsScope& nested) {
    // Only what the nested scope noted and handed on to this one: none where an isolated scope between
    // them kept it.
    const UnreadableReadsScope* s = &nested;
    while (s && s != this && !s->fIsolated) s = s->fOuter;
    if (s != this) return;
    fBytes -= std::min(fBytes, nested.fBytes);
    for (const Range& n : nested.fRanges) {
        // The nested range's bytes are in this scope's ranges (merged with their neighbours, where the reads
        // touched): cut them out, as many bytes as the nested range holds.
        uint64_t left = n.bytes;
        for (size_t i = 0; i < fRanges.size() && left > 0;) {
            const Range r = fRanges[i];
            const uint64_t from = std::max(r.offset, n.offset);
            const uint64_t to = std::min(r.offset + r.bytes, n.offset + n.bytes);
            if (from >= to) {
                ++i;
                continue;
            }
            left -= std::min(left, to - from);
            fRanges.erase(fRanges.begin() + static_cast<std::ptrdiff_t>(i));
            if (r.offset + r.bytes > to)
                fRanges.insert(fRanges.begin() + static_cast<std::ptrdiff_t>(i),
                               {to, r.offset + r.bytes - to});
            if (from > r.offset)
                fRanges.insert(fRanges.begin() + static_cast<std::ptrdiff_t>(i), {r.offset, from - r.offset});
            i += (from > r.offset ? 1 : 0) + (r.offset + r.bytes > to ? 1 : 0);
        }
    }
}

void UnreadableReadsScope::add(uint64_t offset, uint64_t bytes) {
    fBytes += bytes;
    if (!fRanges.empty() && fRanges.back().offset + fRanges.back().bytes == offset) {
        fRanges.back().bytes += bytes;
        return;
    }
    if (fRanges.size() < kMaxRanges) fRanges.push_back({offset, bytes});
}

void UnreadableReadsScope::note(uint64_t offset, uint64_t bytes, const TDisk* disk) {
    if (bytes == 0) return;
    for (UnreadableReadsScope* s = tInnermost; s; s = s->fOuter) {
        s->add(offset, bytes);
        if (s->fSink) s->fSink(disk, offset, bytes);
        if (s->fIsolated) break;
    }
}

bool UnreadableReadsScope::active() {
    return tInnermost != nullptr;
}

}  // namespace salvor
