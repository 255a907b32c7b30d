#include "fs/ntfs/lznt1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "fs/ntfs/ntfs_fixtures.h"

using namespace salvor;
using namespace salvor::ntfstest;

namespace {

// Builds a compressed chunk from tokens: a literal byte, or a back-reference {offset, length} coded for
// the output position it stands at.
struct Token {
    bool ref;
    uint8_t literal;
    uint32_t offset, length;
};

std::vector<uint8_t> compressedChunk(const std::vector<Token>& tokens) {
    std::vector<uint8_t> data;
    uint32_t pos = 0;
    for (size_t g = 0; g < tokens.size(); g += 8) {
        const size_t flagAt = data.size();
        data.push_back(0);
        for (size_t k = g; k < std::min(tokens.size(), g + 8); ++k) {
            const Token& t = tokens[k];
            if (!t.ref) {
                data.push_back(t.literal);
                ++pos;
                continue;
            }
            data[flagAt] |= static_cast<uint8_t>(1u << (k - g));
            uint32_t lengthBits = 12;
            for (uint32_t v = pos ? pos - 1 : 0; v >= 16; v >>= 1) --lengthBits;
            const uint16_t token = static_cast<uint16_t>(((t.offset - 1) << lengthBits) | (t.length - 3));
            data.push_back(static_cast<uint8_t>(token));
            data.push_back(static_cast<uint8_t>(token >> 8));
            pos += t.length;
        }
    }
    const uint16_t header = static_cast<uint16_t>(0xB000 | (data.size() - 1));
    std::vector<uint8_t> chunk(2 + data.size());
    chunk[0] = static_cast<uint8_t>(header);
    chunk[1] = static_cast<uint8_t>(header >> 8);
    std::copy(data.begin(), data.end(), chunk.begin() + 2);
    return chunk;
}

std::vector<uint8_t> storedChunk(const std::vector<uint8_t>& bytes4096) {
    std::vector<uint8_t> chunk(2 + bytes4096.size());
    chunk[0] = 0xFF;
    chunk[1] = 0x3F;
    std::copy(bytes4096.begin(), bytes4096.end(), chunk.begin() + 2);
    return chunk;
}

Token lit(char c) {
    return {false, static_cast<uint8_t>(c), 0, 0};
}
Token ref(uint32_t offset, uint32_t length) {
    return {true, 0, offset, length};
}

struct Result {
    bool ok;
    uint32_t written;
    std::vector<uint8_t> out;
};

Result decompress(std::vector<uint8_t> unit, uint32_t wanted = 65536, uint32_t destinationSize = 65536) {
    unit.resize(std::max<size_t>(unit.size(), wanted), 0);
    Result r;
    r.out.assign(destinationSize, 0xEE);
    r.ok = DecompressBufLZ77(ByteView(unit.data(), wanted), r.out.data(), wanted, r.written, destinationSize);
    return r;
}

}  // namespace

TEST(Lznt1, DecodesLiteralsReferencesAndStoredChunks) {
    // Three literals, then offset 3 length 6: "abc" three times.
    auto r = decompress(compressedChunk({lit('a'), lit('b'), lit('c'), ref(3, 6)}));
    EXPECT_TRUE(r.ok);
    ASSERT_EQ(r.written, 9u);
    EXPECT_EQ(std::string(r.out.begin(), r.out.begin() + 9), "abcabcabc");

    // Offset 1, length 10 at position 1: the first byte eleven times.
    r = decompress(compressedChunk({lit('z'), ref(1, 10)}));
    ASSERT_EQ(r.written, 11u);
    EXPECT_EQ(std::string(r.out.begin(), r.out.begin() + 11), std::string(11, 'z'));

    // An empty unit.
    r = decompress({0, 0});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.written, 0u);

    // A stored chunk followed by the end.
    std::vector<uint8_t> page(4096);
    for (size_t k = 0; k < page.size(); ++k) page[k] = static_cast<uint8_t>(k * 7);
    r = decompress(storedChunk(page));
    EXPECT_TRUE(r.ok);
    ASSERT_EQ(r.written, 4096u);
    EXPECT_TRUE(std::equal(page.begin(), page.end(), r.out.begin()));

    // Three chunks of 4096 bytes each with 8192 wanted: done after two; the third is never read.
    std::vector<uint8_t> unit = compressedChunk({lit('a'), ref(1, 4095)});
    const auto second = compressedChunk({lit('b'), ref(1, 4095)});
    unit.insert(unit.end(), second.begin(), second.end());
    unit.insert(unit.end(), {0xFF, 0x3F});  // a stored chunk whose bytes are not there
    r = decompress(unit, 8192, 8192);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.written, 8192u);
    EXPECT_EQ(r.out[4095], 'a');
    EXPECT_EQ(r.out[4096], 'b');

    // A flag byte as a chunk's last byte ends that chunk; the next chunk goes on after it.
    auto chunk =
        compressedChunk({lit('q'), lit('r'), lit('s'), lit('t'), lit('u'), lit('v'), lit('w'), lit('x')});
    chunk.push_back(0);  // a trailing flag byte with no tokens
    chunk[0] = static_cast<uint8_t>(chunk.size() - 3);
    auto next = compressedChunk({lit('!')});
    chunk.insert(chunk.end(), next.begin(), next.end());
    r = decompress(chunk);
    EXPECT_TRUE(r.ok);
    ASSERT_EQ(r.written, 9u);
    EXPECT_EQ(std::string(r.out.begin(), r.out.begin() + 9), "qrstuvwx!");
}

TEST(Lznt1, OffsetBitsGrowWithThePosition) {
    // 17 literals, then a reference at position 17 (5 offset bits) back 17 bytes; then at position 40
    // (6 offset bits) back 33 bytes.
    std::vector<Token> tokens;
    std::string expect;
    for (int k = 0; k < 17; ++k) {
        tokens.push_back(lit(static_cast<char>('A' + k)));
        expect += static_cast<char>('A' + k);
    }
    tokens.push_back(ref(17, 23));
    for (int k = 0; k < 23; ++k) expect += expect[expect.size() - 17];
    tokens.push_back(ref(33, 5));
    for (int k = 0; k < 5; ++k) expect += expect[expect.size() - 33];
    auto r = decompress(compressedChunk(tokens));
    EXPECT_TRUE(r.ok);
    ASSERT_EQ(r.written, expect.size());
    EXPECT_EQ(std::string(r.out.begin(), r.out.begin() + static_cast<long>(expect.size())), expect);
}

TEST(Lznt1, RefusesHostileStreamsWithoutTouchingForeignMemory) {
    LogCapture log;
    struct Case {
        const char* what;
        std::vector<uint8_t> unit;
        uint32_t wanted, destinationSize;
        const char* logged;  // "" when no line is expected
    };
    const Case cases[] = {
        {"reference at position 0", compressedChunk({ref(1, 3)}), 4096, 4096, "Error 2"},
        {"offset before the chunk", compressedChunk({lit('a'), lit('b'), ref(3, 3)}), 4096, 4096, ""},
        {"chunk past what is wanted", {0x10, 0xB1, 0x00}, 64, 64, "Error 6"},
        {"reference past the destination", compressedChunk({lit('a'), ref(1, 100)}), 64, 64, "Error 3"},
        {"stored chunk without its bytes", {0xFF, 0x3F, 1, 2, 3}, 512, 512, "Error 6"},
        {"short stored chunk", {0x02, 0x30, 'x', 'y', 'z', 0, 0}, 64, 64, ""},
        {"truncated group", {0x02, 0xB0, 0x01, 0x05}, 64, 64, ""},
        {"unterminated stream", compressedChunk({lit('a'), ref(1, 63)}), 64, 64, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        // Exactly sized buffers, so that the sanitizer sees any step outside them.
        std::vector<uint8_t> src(c.unit.begin(), c.unit.end());
        src.resize(std::min<size_t>(src.size(), c.wanted));
        std::vector<uint8_t> dst(c.destinationSize);
        uint32_t written = 0;
        const bool ok = DecompressBufLZ77(ByteView(src), dst.data(), c.wanted, written, c.destinationSize);
        EXPECT_LE(written, c.destinationSize);
        if (std::string(c.what) == "short stored chunk") {
            // Three stored bytes, then the end: what the chunk holds, nothing more.
            EXPECT_TRUE(ok);
            EXPECT_EQ(written, 3u);
            continue;
        }
        if (std::string(c.what) == "unterminated stream") {
            EXPECT_TRUE(ok);  // what was wanted was produced
            EXPECT_EQ(written, 64u);
            continue;
        }
        EXPECT_FALSE(ok);
        if (*c.logged) {
            EXPECT_TRUE(log.has(TLogLevel::Debug, std::string("DecompressBufLZ77: ") + c.logged))
                << log.all();
        }
    }
}

TEST(Lznt1, RandomStreamsStayInsideTheirBuffers) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; ++round) {
        const size_t n = rng() % 300 + 1;
        std::vector<uint8_t> src(n);
        for (auto& b : src) b = static_cast<uint8_t>(rng());
        if (round % 2 && n > 1) src[1] = static_cast<uint8_t>(0xB0 | (src[1] & 0x0F));
        const uint32_t dstSize = rng() % 600 + 1;
        std::vector<uint8_t> dst(dstSize);
        uint32_t written = 0;
        DecompressBufLZ77(ByteView(src), dst.data(), static_cast<uint32_t>(rng() % 700), written, dstSize);
        ASSERT_LE(written, dstSize);
    }
}
