#pragma once
// A disk of zeros held in memory, read through a cache as the scan reads it, for the format analysers'
// tests; and the committed sample files of the carving formats.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "carving/data_stream.h"
#include "carving/stream_analyser.h"
#include "disk/memory_disk.h"

namespace salvor::test {

using Bytes = std::vector<uint8_t>;

struct CarveDisk {
    explicit CarveDisk(Bytes bytes, uint64_t diskBytes = 0)
        : disk(std::move(bytes), diskBytes / 512), cache(&disk, 4 * 65536, 65536) {}

    // analyseStream at the offset; the result when detected.
    bool analyse(TStreamAnalyser& analyser, uint64_t at, TAnalyseResult& result) {
        EXPECT_TRUE(stream.seek(TDataStream::kFromStart, static_cast<int64_t>(at)));
        const bool found = analyser.analyseStream(stream, result);
        EXPECT_TRUE(stream.isLittleEndian());
        return found;
    }

    TMemoryDisk disk;
    TCachedDisk cache;
    TDiskDataStream raw{&cache};
    TComfortDataStream stream{&raw};
};

// bytes placed at the offset of a zero-filled disk of the given size (rounded up to whole blocks).
inline Bytes placed(const Bytes& bytes, size_t at, size_t size) {
    Bytes disk((std::max(size, at + bytes.size()) + 511) / 512 * 512);
    std::copy(bytes.begin(), bytes.end(), disk.begin() + static_cast<ptrdiff_t>(at));
    return disk;
}

// A committed sample of tests/data/carving/SET/; empty when missing.
inline Bytes carvingSample(const std::string& set, const std::string& name) {
    std::ifstream in(std::string(SALVOR_SOURCE_DIR) + "/tests/data/carving/" + set + "/" + name,
                     std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The analyser registered under the class name; nullptr when there is none.
inline std::unique_ptr<TStreamAnalyser> registeredAnalyser(const std::string& className) {
    const StreamAnalyserMaker maker = findStreamAnalyserMaker(className);
    return maker ? maker("") : nullptr;
}

inline void putLE16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void putLE32(Bytes& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}
inline void putBE32(Bytes& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * (3 - k)));
}

}  // namespace salvor::test
