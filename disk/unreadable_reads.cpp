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

// --- the unreadable bytes of one buffer ---

UnreadableBytes UnreadableBytes::within(const UnreadableReadsScope& scope, uint64_t offset, size_t bytes) {
    std::vector<Span> spans;
    const uint64_t end = offset + bytes;
    for (const UnreadableReadsScope::Range& r : scope.ranges()) {
        const uint64_t from = std::max(r.offset, offset);
        const uint64_t to = std::min(r.offset + r.bytes, end);
        if (from < to) spans.push_back({static_cast<size_t>(from - offset), static_cast<size_t>(to - from)});
    }
    return of(std::move(spans));
}

UnreadableBytes UnreadableBytes::of(std::vector<Span> spans) {
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.offset < b.offset; });
    UnreadableBytes out;
    for (const Span& s : spans) {
        if (s.bytes == 0) continue;
        if (!out.fSpans.empty() && out.fSpans.back().offset + out.fSpans.back().bytes >= s.offset) {
            Span& last = out.fSpans.back();
            last.bytes = std::max(last.offset + last.bytes, s.offset + s.bytes) - last.offset;
            continue;
        }
        out.fSpans.push_back(s);
    }
    return out;
}

bool UnreadableBytes::touches(size_t from, size_t bytes) const {
    if (bytes == 0) return false;
    for (const Span& s : fSpans) {
        if (s.offset >= from + bytes) break;
        if (s.offset + s.bytes > from) return true;
    }
    return false;
}

size_t UnreadableBytes::readableFrom(size_t from) const {
    for (const Span& s : fSpans)
        if (s.offset <= from && from < s.offset + s.bytes) return s.offset + s.bytes;
    return from;
}

UnreadableBytes UnreadableBytes::slice(size_t from, size_t bytes) const {
    std::vector<Span> spans;
    for (const Span& s : fSpans) {
        const size_t a = std::max(s.offset, from);
        const size_t b = std::min(s.offset + s.bytes, from + bytes);
        if (a < b) spans.push_back({a - from, b - a});
    }
    UnreadableBytes out;
    out.fSpans = std::move(spans);
    return out;
}

void UnreadableBytes::append(const UnreadableBytes& next, size_t at) {
    std::vector<Span> spans = fSpans;
    for (const Span& s : next.fSpans) spans.push_back({s.offset + at, s.bytes});
    *this = of(std::move(spans));
}

}  // namespace salvor
