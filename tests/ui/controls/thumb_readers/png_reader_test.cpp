/*
 * Checks PNG decoding against reference pictures and against files damaged on purpose. Good
 * samples are either split into chunks, given an extra one and joined again with fresh CRCs, so
 * that only the chunk itself can be objected to, or edited and cut at byte offsets found by
 * walking the chunks, which leaves the CRCs as they were. Each result goes through the reader,
 * which hands back an image and an error text; the tests compare both, and an image may be null
 * without any error. No state is shared between the tests.
 */
#include "ui/controls/thumb_readers/png_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

#include "ui/controls/thumb_readers/thumb_samples.h"

namespace salvor {
namespace {

using test::decodeWith;

struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
};

// PNG stores its numbers with the high byte first. The bytes are widened before the shift so that
// a high byte of 0x80 or more does not run into the sign of an int.
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void putBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// The chunks of a whole PNG file, after its signature.
std::vector<Chunk> chunksOf(const std::vector<uint8_t>& png) {
    std::vector<Chunk> chunks;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence 12 bytes besides
    // the data. The length is taken from the file as it is, so only well-formed files may be
    // passed in.
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = be32(&png[at]);
        chunks.push_back({std::string(png.begin() + at + 4, png.begin() + at + 8),
                          std::vector<uint8_t>(png.begin() + at + 8, png.begin() + at + 8 + length)});
        at += 12 + length;
    }
    return chunks;
}

// A PNG file of these chunks, each with its right CRC.
std::vector<uint8_t> pngOf(const std::vector<Chunk>& chunks) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    for (const Chunk& c : chunks) {
        putBe32(out, static_cast<uint32_t>(c.data.size()));
        // The CRC covers the type and the data but not the length, so its start is noted after the
        // length is written. A chunk without data still has a CRC over its 4 type bytes.
        const size_t typeAt = out.size();
        out.insert(out.end(), c.type.begin(), c.type.end());
        out.insert(out.end(), c.data.begin(), c.data.end());
        putBe32(out, static_cast<uint32_t>(crc32(0, &out[typeAt], static_cast<uInt>(4 + c.data.size()))));
    }
    return out;
}

// The file with `chunk` put before the first chunk of type `before`.
std::vector<uint8_t> withChunkBefore(const std::vector<uint8_t>& png, const std::string& before,
                                     Chunk chunk) {
    auto chunks = chunksOf(png);
    for (size_t i = 0; i < chunks.size(); ++i)
        if (chunks[i].type == before) {
            chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(i), std::move(chunk));
            // Leaving the loop here is essential: the insertion moves the chunk searched for to i
            // + 1, where the next round would find it again and insert without end. If no chunk
            // has that type, the file is rebuilt without an addition.
            break;
        }
    return pngOf(chunks);
}

// Gives the offset of the chunk's length field; the type is at + 4 and the data at + 8. 0 means
// not found, which cannot be mistaken for a chunk because the signature takes the first 8 bytes.
size_t firstChunkAt(const std::vector<uint8_t>& png, const std::string& type) {
    for (size_t at = 8; at + 12 <= png.size(); at += 12 + be32(&png[at]))
        if (std::string(png.begin() + at + 4, png.begin() + at + 8) == type) return at;
    return 0;
}

// 16-bit samples are rounded to 8 bits; ImageMagick cuts them (and rounds its inverted alpha up), so
// those lie one apart at most.
TEST(PngReader, DecodesLikeImageMagick) {
    // The second value is the difference allowed. Samples of 1, 2 and 4 bits can match exactly,
    // since 255 is a multiple of 1, 3 and 15.
    test::expectDecodesLikeImageMagick<TFPReaderPNG>({{"rgb8.png", 0},
                                                      {"rgba8.png", 0},
                                                      {"grey1.png", 0},
                                                      {"grey2.png", 0},
                                                      {"grey4.png", 0},
                                                      {"grey8.png", 0},
                                                      {"palette_trns.png", 0},
                                                      {"palette4_adam7.png", 0},
                                                      {"rgb16_adam7.png", 1},
                                                      {"rgba16_adam7.png", 1},
                                                      {"grey16.png", 1},
                                                      {"grey_alpha16.png", 1}});
}

// The palette picture keeps both its colours and its transparent entry.
TEST(PngReader, PaletteTransparencyGivesClearPixels) {
    SALVOR_THUMB_SAMPLE(sample, "palette_trns.png");
    const auto decoded = decodeWith<TFPReaderPNG>(sample.bytes);
    ASSERT_FALSE(decoded.image.isNull());
    // Byte 3 of a pixel is its alpha: the corner must be fully clear, the centre opaque.
    EXPECT_EQ(decoded.image.pixel(0, 0)[3], 0);
    const uint8_t* centre = decoded.image.pixel(16, 16);
    EXPECT_EQ(centre[2], 255);
    EXPECT_EQ(centre[3], 255);
}

TEST(PngReader, DamagedChunksAndLimits) {
    SALVOR_THUMB_SAMPLE(sample, "rgb8.png");
    SALVOR_THUMB_SAMPLE(wide2001, "wide2001.png");
    SALVOR_THUMB_SAMPLE(wide4000, "wide4000.png");
    SALVOR_THUMB_SAMPLE(palette, "palette_trns.png");
    const auto& good = sample.bytes;

    auto badIdatCrc = good;
    // The data starts 8 bytes into the chunk and the CRC follows it, so this inverts the first CRC
    // byte and leaves the pixel data intact.
    badIdatCrc[firstChunkAt(good, "IDAT") + 8 + be32(&good[firstChunkAt(good, "IDAT")])] ^= 0xFF;
    auto hugeChunk = good;
    const size_t idat = firstChunkAt(good, "IDAT");
    // This is the high byte of the length, so the chunk claims at least 0x10000000 bytes while the
    // file keeps its size. The claim alone must be refused.
    hugeChunk[idat] = 0x10;  // 268 million bytes and more
    auto notPng = good;
    notPng[1] = 'X';
    // Ends two bytes before IDAT, which cuts the CRC of the chunk in front of it in half.
    const std::vector<uint8_t> cutInHeaderChunks(good.begin(),
                                                 good.begin() + static_cast<std::ptrdiff_t>(idat) - 2);

    const size_t plte = firstChunkAt(palette.bytes, "PLTE");
    // A palette entry is three bytes, red, green and blue. One alpha value more than there are
    // entries is the smallest excess.
    const size_t paletteEntries = be32(&palette.bytes[plte]) / 3;

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* error;
        bool picture;
    };
    // The case of a type's first letter decides its fate: a capital marks a chunk the reader must
    // understand, so ABCD is an error, while abCD may be skipped. The 7-byte palette fails because
    // 7 is not a multiple of 3.
    const Case cases[] = {
        {"IDAT with a bad CRC still decodes", badIdatCrc, "", true},
        {"2001 pixels wide: no picture", wide2001.bytes, "", false},
        {"4000 pixels wide: refused by the check", wide4000.bytes, "Wrong image format", false},
        {"no signature", notPng, "Wrong image format", false},
        {"chunk longer than the cap", hugeChunk, "Invalid chunklength", false},
        {"ends inside the header chunks", cutInHeaderChunks, "Chunk length exceeds stream length", false},
        {"unknown critical chunk", withChunkBefore(good, "IDAT", {"ABCD", {1, 2, 3}}),
         "Critical chunk ABCD not recognized", false},
        {"unknown ancillary chunk is skipped", withChunkBefore(good, "IDAT", {"abCD", {1, 2, 3}}), "", true},
        {"second header", withChunkBefore(good, "IDAT", {"IHDR", chunksOf(good)[0].data}),
         "Second IHDR chunk found", false},
        {"palette of 7 bytes", withChunkBefore(good, "IDAT", {"PLTE", std::vector<uint8_t>(7)}),
         "Impossible length for PLTE-chunk", false},
        {"more alpha values than palette entries",
         withChunkBefore(palette.bytes, "IDAT", {"tRNS", std::vector<uint8_t>(paletteEntries + 1)}),
         "To much alpha values for palette", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto decoded = decodeWith<TFPReaderPNG>(c.bytes);
        EXPECT_EQ(decoded.error, c.error);
        // An error already settles the case; without one, the picture flag tells a decoded image
        // from a silent refusal such as the one at 2001 pixels.
        if (decoded.error.empty()) {
            EXPECT_EQ(!decoded.image.isNull(), c.picture);
        }
    }
    // A wrong CRC on the pixel data must not change a single pixel either.
    EXPECT_TRUE(decodeWith<TFPReaderPNG>(badIdatCrc).image.rgba == sample.expected.rgba);
}

// A picture cut short keeps the rows that arrived: the top rows equal the whole picture's, the rest is
// blank, and nothing is raised once pixel data was read.
TEST(PngReader, TruncatedPictureKeepsItsTopRows) {
    SALVOR_THUMB_SAMPLE(sample, "rgb8.png");
    const size_t dataAt = firstChunkAt(sample.bytes, "IDAT") + 8;
    const int width = sample.expected.width, height = sample.expected.height;
    int previousRows = 0;
    for (int percent : {25, 50, 75}) {
        SCOPED_TRACE(percent);
        const size_t cut = sample.bytes.size() * percent / 100;
        // Each cut must reach into the pixel data, because a file that ends in the chunks before
        // it is an error instead of a partial picture.
        ASSERT_GT(cut, dataAt);
        const std::vector<uint8_t> bytes(sample.bytes.begin(),
                                         sample.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        const auto decoded = decodeWith<TFPReaderPNG>(bytes);
        EXPECT_EQ(decoded.error, "");
        ASSERT_EQ(decoded.image.width, width);
        ASSERT_EQ(decoded.image.height, height);
        // The sample is opaque, so alpha 255 in the first column marks a row that arrived and 0
        // one left blank.
        int rows = 0;  // the rows drawn opaque
        while (rows < height && decoded.image.pixel(0, rows)[3] == 255) ++rows;
        // Starting from 0, this asks for at least one row at 25 percent and for more rows at each
        // larger cut.
        EXPECT_GT(rows, previousRows);
        EXPECT_LT(rows, height);
        EXPECT_EQ(test::pixelDifference(decoded.image, sample.expected, rows).max, 0);
        EXPECT_EQ(decoded.image.pixel(width - 1, height - 1)[3], 0);
        previousRows = rows;
    }
}

// Any one byte changed anywhere gives a picture of the header's size or one of the reader's errors.
TEST(PngReader, EveryFlippedByteIsSurvived) {
    for (const char* name : {"rgb16_adam7.png", "palette4_adam7.png"}) {
        SCOPED_TRACE(name);
        SALVOR_THUMB_SAMPLE(sample, name);
        for (size_t at = 0; at < sample.bytes.size(); ++at) {
            auto bytes = sample.bytes;
            // XOR with a value other than zero changes the byte whatever it was.
            bytes[at] ^= 0x5A;
            const auto decoded = decodeWith<TFPReaderPNG>(bytes);
            if (!decoded.image.isNull()) {
                ASSERT_LE(decoded.image.width, 2000);
                // The buffer must hold exactly four bytes a pixel, even when the changed byte
                // altered the size in the header. The cast comes first so that the product is not
                // worked out in int.
                ASSERT_EQ(decoded.image.rgba.size(), size_t(decoded.image.width) * decoded.image.height * 4);
            }
        }
    }
}

}  // namespace
}  // namespace salvor
