#include "fs/ntfs/lznt1.h"

#include <algorithm>
#include <cstring>

#include "core/logger.h"

namespace salvor {

namespace {

constexpr uint32_t kChunkOutputBytes = 4096;

bool decompressError(int code) {
    Logger().LogFmt(TLogLevel::Debug, "DecompressBufLZ77: Error %d", code);
    return false;
}

// Bits of a back-reference token that hold the length, by the token's position in the chunk: 12 at
// positions up to 16, one fewer for each doubling beyond.
uint32_t lengthBitsAt(uint32_t pos) {
    uint32_t bits = 12;
    for (uint32_t k = pos - 1; k >= 16; k >>= 1) --bits;
    return bits;
}

}  // namespace

bool DecompressBufLZ77(ByteView source, uint8_t* destination, uint32_t wanted, uint32_t& written,
                       uint32_t destinationSize) {
    written = 0;
    if (!destination) return false;
    // Nothing is ever written past the destination, whatever the caller wants.
    wanted = std::min(wanted, destinationSize);
    const uint64_t srcLimit = std::min<uint64_t>(source.size(), wanted);
    const uint8_t* src = source.data();
    uint64_t srcPos = 0;
    uint64_t outPos = 0;  // where the current chunk's output starts

    for (;;) {
        if (srcPos + 2 > srcLimit) return false;
        const uint16_t header = static_cast<uint16_t>(src[srcPos] | (src[srcPos + 1] << 8));
        const uint32_t lengthField = header & 0x0FFF;
        const uint64_t chunkLast = srcPos + 2 + lengthField;  // the chunk's last byte, inclusive
        if (chunkLast > wanted) return decompressError(6);
        if (lengthField == 0) return true;
        if (chunkLast >= srcLimit) return false;

        if ((header & 0x8000) == 0) {
            // Stored chunk: its bytes as they are (4096 in any stream NTFS writes).
            const uint32_t n = lengthField + 1;
            if (outPos + n > destinationSize) return false;
            const uint32_t take = std::min<uint32_t>(n, wanted - written);
            std::memcpy(destination + outPos, src + srcPos + 2, take);
            written += take;
            if (written >= wanted) return true;
            outPos += n;
            srcPos = chunkLast + 1;
            continue;
        }

        uint64_t p = srcPos + 2;
        uint32_t i = 0;  // output position in this chunk
        uint32_t pending = 0;
        uint8_t flags = 0;
        while (p <= chunkLast) {
            if (i >= kChunkOutputBytes) return decompressError(1);
            if (pending == 0) {
                flags = src[p++];
                pending = 8;
                if (p > chunkLast) break;
            }
            if (flags & 1) {
                if (p + 1 > chunkLast) return false;  // a token cut by the chunk's end
                const uint16_t token = static_cast<uint16_t>(src[p] | (src[p + 1] << 8));
                p += 2;
                if (i == 0) return decompressError(2);
                const uint32_t lengthBits = lengthBitsAt(i);
                const uint32_t offset = (token >> lengthBits) + 1u;
                const uint32_t length = (token & ((1u << lengthBits) - 1u)) + 3u;
                if (uint64_t{i} + length > destinationSize) return decompressError(3);
                if (offset > i) return false;
                // Byte by byte: a reference may overlap the bytes it produces, which repeats them.
                for (uint32_t k = 0; k < length; ++k) {
                    if (outPos + i >= destinationSize) return false;
                    destination[outPos + i] = destination[outPos + i - offset];
                    ++i;
                    if (++written >= wanted) return true;
                }
            } else {
                if (i >= destinationSize) return decompressError(4);
                if (outPos + i >= destinationSize) return false;
                destination[outPos + i] = src[p++];
                ++i;
                if (++written >= wanted) return true;
            }
            flags >>= 1;
            --pending;
        }
        outPos += i;
        if (outPos > destinationSize) return decompressError(5);
        srcPos = p;
    }
}

}  // namespace salvor
