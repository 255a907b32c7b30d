#pragma once
// A stream for the byte viewers' tests: any size (2 TiB included), nothing stored.

#include <algorithm>
#include <cstdint>

#include "core/stream.h"

namespace salvor::test {

// A stream of any size whose byte at offset o is a function of o; reads inside `bad` fail as a device
// read does (nothing comes), and every read is counted. `salt` changes the bytes, as a disk changed below.
class PatternStream : public TStream {
public:
    explicit PatternStream(int64_t size) : fSize(size) {}
    static uint8_t byteAt(int64_t o, uint8_t salt = 0) {
        return static_cast<uint8_t>((o * 7 + (o >> 20) + salt) & 0xFF);
    }
    int64_t Read(void* buffer, int64_t count) override {
        ++reads;
        if (fPos < 0 || fPos >= fSize) return 0;
        const int64_t n = std::min(count, fSize - fPos);
        if (fPos < badEnd && fPos + n > badBegin) return 0;
        auto* out = static_cast<uint8_t*>(buffer);
        for (int64_t i = 0; i < n; ++i) out[i] = byteAt(fPos + i, salt);
        fPos += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, SeekOrigin origin) override {
        fPos = origin == SeekOrigin::Beginning ? offset
               : origin == SeekOrigin::Current ? fPos + offset
                                               : fSize + offset;
        return fPos;
    }
    int64_t getSize() override { return fSize; }

    int64_t badBegin = 0, badEnd = 0;
    uint8_t salt = 0;
    int reads = 0;

private:
    int64_t fSize;
    int64_t fPos = 0;
};

}  // namespace salvor::test
