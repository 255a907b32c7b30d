#pragma once
// Helpers of the formats whose end is found by walking their units (chunks, pages, frames, packets):
// every walk stops at the disk's end and at the largest file the scan carves, and every position it
// reads at is checked against that bound before the stream is moved.

#include <algorithm>
#include <cstdint>
#include <span>

#include "carving/carve_io.h"
#include "carving/stream_analyser.h"

namespace salvor {

// The first byte a walk of a file starting at start may not read: the disk's end or start plus the
// analyser's largest stream size, whichever comes first.
inline uint64_t streamWalkBound(TComfortDataStream& stream, const TStreamAnalyser& analyser, uint64_t start) {
    const uint64_t disk = stream.getSize();
    const int64_t maxSize = analyser.getMaxStreamSize();
    if (maxSize <= 0 || start >= disk) return std::min(start, disk);
    const uint64_t room = disk - start;
    return start + std::min(room, static_cast<uint64_t>(maxSize));
}

// count bytes at pos when all of them lie below bound (the stream is left behind them); empty otherwise.
inline std::span<const uint8_t> streamBytesAt(TComfortDataStream& stream, uint64_t pos, uint32_t count,
                                              uint64_t bound) {
    if (count == 0 || pos >= bound || bound - pos < count) return {};
    if (!stream.seek(TDataStream::kFromStart, static_cast<int64_t>(pos))) return {};
    return stream.getData(count);
}

}  // namespace salvor
