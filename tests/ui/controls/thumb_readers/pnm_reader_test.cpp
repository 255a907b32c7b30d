/*
 * Checks the PNM reader against ImageMagick's pictures, hand-written headers, files cut short and
 * files with one byte altered. Each input goes through decodeWith, which runs a new reader over a
 * memory stream and turns an EThumbReadError into text, so an empty error means the reader raised
 * none. An exception of another type is not caught there and fails the test.
 */
#include "ui/controls/thumb_readers/pnm_reader.h"

#include <gtest/gtest.h>

#include "ui/controls/thumb_readers/thumb_samples.h"

namespace salvor {
namespace {

using test::decodeWith;

// No terminating zero is added, so the data ends right after the last character written.
std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// Samples above 8 bits are rounded; ImageMagick cuts them, so those lie one apart at most.
TEST(PnmReader, DecodesLikeImageMagick) {
    // The number is the largest difference allowed in a channel byte; the mean keeps its default
    // limit of 256, which 8-bit channels cannot exceed.
    test::expectDecodesLikeImageMagick<TFPReaderPNM>({{"p1.pbm", 0},
                                                      {"p4.pbm", 0},
                                                      {"p3.ppm", 0},
                                                      {"p5.pgm", 0},
                                                      {"p6.ppm", 0},
                                                      {"p2.pgm", 1},
                                                      {"p5_16.pgm", 1},
                                                      {"p6_16.ppm", 1}});
}

TEST(PnmReader, HeadersAndLimits) {
    struct Case {
        const char* what;
        std::string text;
        const char* error;
        int width, height;
    };
    // A 0 by 0 result has two causes: a bad header, which raises an error, and sides that are too
    // large, which leave the error empty. The huge sides exceed 32 bits, and their product, about
    // 1e22, exceeds 64.
    const Case cases[] = {
        {"comments and odd spacing", "P2\n# made by hand\n 2\t1 # size\n255\n0 255", "", 2, 1},
        {"bits packed without spaces", "P1 3 2 010\n101", "", 3, 2},
        {"no P", "X5 2 2 255\n", "Not a valid PNM image.", 0, 0},
        {"subtype 7", "P7 2 2 255\n", "Unknown PNM subtype : 7", 0, 0},
        {"zero width", "P5 0 2 255\n", "Invalid PNM header data", 0, 0},
        {"zero maximum", "P6 2 2 0\n", "Invalid PNM header data", 0, 0},
        {"maximum above 16 bits", "P5 2 2 70000\n", "Invalid PNM header data", 0, 0},
        {"no number", "P3 two 2 255\n", "Invalid PNM header data", 0, 0},
        {"2001 wide: no picture", "P5 2001 1 255\n", "", 0, 0},
        {"huge sides allocate nothing", "P6 99999999999 99999999999 255\n", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto decoded = decodeWith<TFPReaderPNM>(bytesOf(c.text));
        EXPECT_EQ(decoded.error, c.error);
        EXPECT_EQ(decoded.image.width, c.width);
        EXPECT_EQ(decoded.image.height, c.height);
    }
    // The digits fill rows of three: 010 is the top row and 101 the second, so pixel (0, 1) is the
    // fourth digit, a 1.
    const auto bits = decodeWith<TFPReaderPNM>(bytesOf("P1 3 2 010\n101")).image;
    ASSERT_FALSE(bits.isNull());
    EXPECT_EQ(bits.pixel(0, 0)[0], 255);  // 0 is white
    EXPECT_EQ(bits.pixel(1, 0)[0], 0);
    EXPECT_EQ(bits.pixel(0, 1)[0], 0);
}

// Text and binary pictures cut short keep the rows that arrived; the rest stays blank.
TEST(PnmReader, TruncatedPictureKeepsItsTopRows) {
    for (const char* name : {"p3.ppm", "p6.ppm", "p4.pbm"}) {
        SALVOR_THUMB_SAMPLE(sample, name);
        for (int percent : {25, 50, 75}) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(percent) + "%");
            const std::vector<uint8_t> bytes(
                sample.bytes.begin(),
                sample.bytes.begin() + static_cast<std::ptrdiff_t>(sample.bytes.size() * percent / 100));
            const auto decoded = decodeWith<TFPReaderPNM>(bytes);
            EXPECT_EQ(decoded.error, "");
            ASSERT_EQ(decoded.image.width, sample.expected.width);
            ASSERT_EQ(decoded.image.height, sample.expected.height);
            // Half the share of rows is compared, as the header and numbers of varying length keep
            // bytes and rows from matching exactly: 64 rows at 50% give 16.
            const int rows = sample.expected.height * percent / 100 / 2;
            EXPECT_EQ(test::pixelDifference(decoded.image, sample.expected, rows).max, 0);
            EXPECT_EQ(decoded.image.pixel(sample.expected.width - 1, sample.expected.height - 1)[3], 0);
        }
    }
}

// Any one byte changed anywhere gives a picture under the cap or one of the reader's errors.
TEST(PnmReader, EveryFlippedByteIsSurvived) {
    for (const char* name : {"p3.ppm", "p6_16.ppm"}) {
        SCOPED_TRACE(name);
        SALVOR_THUMB_SAMPLE(sample, name);
        for (size_t at = 0; at < sample.bytes.size(); ++at) {
            auto bytes = sample.bytes;
            // A nonzero mask changes the byte whatever its value, and the fresh copy keeps it the
            // only change.
            bytes[at] ^= 0x5A;
            const auto decoded = decodeWith<TFPReaderPNM>(bytes);
            // The subtype message ends with what was read, so only its start is compared; rfind
            // from position 0 matches nowhere else.
            ASSERT_TRUE(decoded.error.empty() || decoded.error == "Not a valid PNM image." ||
                        decoded.error == "Invalid PNM header data" ||
                        decoded.error.rfind("Unknown PNM subtype : ", 0) == 0)
                << decoded.error;
            ASSERT_LE(decoded.image.width, TFPReaderPNM::kMaxSide);
            ASSERT_LE(decoded.image.height, TFPReaderPNM::kMaxSide);
        }
    }
}

}  // namespace
}  // namespace salvor
