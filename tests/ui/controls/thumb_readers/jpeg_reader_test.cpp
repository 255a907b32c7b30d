#include "ui/controls/thumb_readers/jpeg_reader.h"

#include <gtest/gtest.h>

#include "ui/controls/thumb_readers/thumb_samples.h"

namespace salvor {
namespace {

using test::decodeWith;
using test::pixelDifference;

// The offset of the first scan's header; 0 when there is none.
size_t scanAt(const std::vector<uint8_t>& jpeg) {
    for (size_t at = 2; at + 1 < jpeg.size(); ++at)
        if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA) return at;
    return 0;
}

// The offset of the frame header (SOF0 or SOF2) of a JPEG file; 0 when there is none.
size_t frameHeaderAt(const std::vector<uint8_t>& jpeg) {
    for (size_t at = 2; at + 9 < jpeg.size(); ++at)
        if (jpeg[at] == 0xFF && (jpeg[at + 1] == 0xC0 || jpeg[at + 1] == 0xC2)) return at;
    return 0;
}

// The file with the size its frame header claims changed.
std::vector<uint8_t> claimingSize(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height) {
    const size_t at = frameHeaderAt(jpeg);
    jpeg[at + 5] = uint8_t(height >> 8);
    jpeg[at + 6] = uint8_t(height);
    jpeg[at + 7] = uint8_t(width >> 8);
    jpeg[at + 8] = uint8_t(width);
    return jpeg;
}

// The fast transform without smoothing lies a little apart from ImageMagick's careful one.
TEST(JpegReader, DecodesCloseToImageMagick) {
    test::expectDecodesLikeImageMagick<TFPReaderJPEG>({{"baseline.jpg", 64, 3.0},
                                                       {"progressive.jpg", 64, 3.0},
                                                       {"grey.jpg", 64, 3.0},
                                                       {"cmyk.jpg", 64, 3.0}});
}

// A picture cut short in its data shows its top rows and raises nothing; a picture cut before its frame
// raises.
TEST(JpegReader, TruncatedPictureShowsItsTopRows) {
    SALVOR_THUMB_SAMPLE(sample, "baseline.jpg");
    const size_t dataAt = scanAt(sample.bytes) + 14;  // after the scan header of three components
    ASSERT_GT(dataAt, 14u);
    for (int percent : {25, 50, 75}) {
        SCOPED_TRACE(percent);
        const size_t cut = dataAt + (sample.bytes.size() - dataAt) * percent / 100;
        const std::vector<uint8_t> bytes(sample.bytes.begin(),
                                         sample.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        const auto decoded = decodeWith<TFPReaderJPEG>(bytes);
        EXPECT_EQ(decoded.error, "");
        ASSERT_EQ(decoded.image.width, sample.expected.width);
        ASSERT_EQ(decoded.image.height, sample.expected.height);
        // The first row of blocks is in every cut; the last is in none.
        EXPECT_LE(pixelDifference(decoded.image, sample.expected, 8).mean, 3.0);
        EXPECT_GT(pixelDifference(decoded.image, sample.expected).mean, 3.0);
    }
    const std::vector<uint8_t> header(sample.bytes.begin(), sample.bytes.begin() + 20);
    EXPECT_EQ(decodeWith<TFPReaderJPEG>(header).error, "JPEG error");
}

// Large pictures are decoded scaled down under the pixel cap; a size no scale brings under it gives no
// picture and allocates nothing of that size.
TEST(JpegReader, SizeCapsAndRefusals) {
    SALVOR_THUMB_SAMPLE(sample, "baseline.jpg");
    SALVOR_THUMB_SAMPLE(large, "large.jpg");
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int width, height;
        const char* error;
    };
    const Case cases[] = {
        {"2100 x 2100 at half size", large.bytes, 1050, 1050, ""},
        {"claims 8000 x 8000: a quarter", claimingSize(sample.bytes, 8000, 8000), 2000, 2000, ""},
        {"claims 65000 x 65000: none", claimingSize(sample.bytes, 65000, 65000), 0, 0, ""},
        {"claims 0 x 0", claimingSize(sample.bytes, 0, 0), 0, 0, "JPEG error"},
        {"empty stream", {}, 0, 0, ""},
        {"no JPEG at all", std::vector<uint8_t>(5000, 0x42), 0, 0, "JPEG error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto decoded = decodeWith<TFPReaderJPEG>(c.bytes);
        EXPECT_EQ(decoded.error, c.error);
        EXPECT_EQ(decoded.image.width, c.width);
        EXPECT_EQ(decoded.image.height, c.height);
    }
    // The scaled gradient still runs from red at the top to blue at the bottom.
    const auto scaled = decodeWith<TFPReaderJPEG>(large.bytes).image;
    ASSERT_FALSE(scaled.isNull());
    EXPECT_GT(scaled.pixel(500, 0)[0], 240);
    EXPECT_GT(scaled.pixel(500, 1049)[2], 240);
}

// For a box, the picture is decoded at the smallest scale that still covers it fitted into the box.
TEST(JpegReader, TargetBoxDecodesAtTheSmallestCoveringScale) {
    SALVOR_THUMB_SAMPLE(large, "large.jpg");
    const struct {
        int boxWidth, boxHeight, width;
    } cases[] = {
        {260, 260, 263},     // 1/8: 263 still covers 260
        {300, 300, 525},     // 1/8 would give 263 < 300: 1/4
        {600, 200, 263},     // the square fits as 200 x 200: the low box decides
        {2100, 2100, 1050},  // full size is above the pixel cap: half
        {0, 0, 1050},        // no box: the pixel cap alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.boxWidth << " x " << c.boxHeight);
        const auto decoded = decodeWith<TFPReaderJPEG>(large.bytes, c.boxWidth, c.boxHeight);
        EXPECT_EQ(decoded.error, "");
        EXPECT_EQ(decoded.image.width, c.width);
    }
}

// Any one byte changed anywhere gives a picture under the cap or "JPEG error".
TEST(JpegReader, EveryFlippedByteIsSurvived) {
    for (const char* name : {"baseline.jpg", "progressive.jpg"}) {
        SCOPED_TRACE(name);
        SALVOR_THUMB_SAMPLE(sample, name);
        for (size_t at = 0; at < sample.bytes.size(); ++at) {
            auto bytes = sample.bytes;
            bytes[at] ^= 0x5A;
            const auto decoded = decodeWith<TFPReaderJPEG>(bytes);
            ASSERT_TRUE(decoded.error.empty() || decoded.error == "JPEG error") << decoded.error;
            ASSERT_LE(int64_t{decoded.image.width} * decoded.image.height, TFPReaderJPEG::kMaxOutputPixels);
        }
    }
}

}  // namespace
}  // namespace salvor
