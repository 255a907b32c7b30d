#pragma once
// Small reading helpers the format analysers share: fixed-size reads at an absolute offset that either
// get every byte or report failure, integer decoding of what was read, and the bound of a walk.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "carving/data_stream.h"
#include "carving/stream_analyser.h"

namespace salvor::carve {

// count bytes (at most TDataStream::kMaxAccess) at offset into dest; false unless all could be read.
inline bool readAt(TComfortDataStream& stream, uint64_t offset, uint8_t* dest, uint32_t count) {
    if (count == 0) return true;
    if (offset >= stream.getSize() || stream.getSize() - offset < count) return false;
    if (!stream.seek(TDataStream::kFromStart, static_cast<int64_t>(offset))) return false;
    return stream.Read(count, dest) == count;
}

inline uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t le64(const uint8_t* p) {
    return static_cast<uint64_t>(le32(p + 4)) << 32 | le32(p);
}
inline uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}
inline uint64_t be64(const uint8_t* p) {
    return static_cast<uint64_t>(be32(p)) << 32 | be32(p + 4);
}

// The bytes of a text, for signatures and searches.
inline std::span<const uint8_t> asBytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Where a walk that starts at start must stop (exclusive): the disk's end or start + the analyser's
// largest stream size, whichever comes first.
inline uint64_t walkBound(const TStreamAnalyser& analyser, TComfortDataStream& stream, uint64_t start) {
    const uint64_t size = stream.getSize();
    const int64_t maxSize = analyser.getMaxStreamSize();
    if (maxSize <= 0 || start >= size) return start;
    const uint64_t room = size - start;
    return start + std::min<uint64_t>(room, static_cast<uint64_t>(maxSize));
}

// Fills a detection; end 0 means an open end.
inline void detect(TAnalyseResult& result, TStreamAnalyser* analyser, const char* mime, uint64_t start,
                   uint64_t end, bool openEnd) {
    result.mimeType = mime;
    result.start = start;
    result.end = end;
    result.openEnd = openEnd;
    result.analyser = analyser;
}

}  // namespace salvor::carve
