#include "disk/unreadable_reads.h"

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
