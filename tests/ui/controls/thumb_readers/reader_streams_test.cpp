/*
 * Decodes one PNG, one JPEG and one PNM sample twice, from a stream that gives a few bytes at a
 * time and from a plain memory stream, and expects equal pixels. A reader that took a short read
 * for the end of the data would differ or raise an error.
 */
#include <gtest/gtest.h>

#include "ui/controls/thumb_readers/jpeg_reader.h"
#include "ui/controls/thumb_readers/png_reader.h"
#include "ui/controls/thumb_readers/pnm_reader.h"
#include "ui/controls/thumb_readers/thumb_samples.h"

namespace salvor {
namespace {

// A stream that hands out at most three bytes per read, as a slow or fragmented source may.
class TrickleStream : public TCustomMemoryStream {
public:
    using TCustomMemoryStream::TCustomMemoryStream;
    // A request for 8 bytes returns at most 3, so the caller must read again for the rest.
    int64_t Read(void* buffer, int64_t count) override {
        return TCustomMemoryStream::Read(buffer, std::min<int64_t>(count, 3));
    }
};

// Unlike decodeWith, this lets a reader's error escape, which fails the test.
template <class Reader> ThumbImage decodeTrickled(const std::vector<uint8_t>& bytes) {
    TrickleStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
    ThumbImage image;
    Reader().imageRead(stream, image);
    return image;
}

TEST(ThumbReaders, ShortReadsGiveTheSamePicture) {
    SALVOR_THUMB_SAMPLE(png, "rgb16_adam7.png");
    SALVOR_THUMB_SAMPLE(jpeg, "progressive.jpg");
    SALVOR_THUMB_SAMPLE(pnm, "p6.ppm");
    EXPECT_TRUE(decodeTrickled<TFPReaderPNG>(png.bytes).rgba ==
                test::decodeWith<TFPReaderPNG>(png.bytes).image.rgba);
    EXPECT_TRUE(decodeTrickled<TFPReaderJPEG>(jpeg.bytes).rgba ==
                test::decodeWith<TFPReaderJPEG>(jpeg.bytes).image.rgba);
    EXPECT_TRUE(decodeTrickled<TFPReaderPNM>(pnm.bytes).rgba ==
                test::decodeWith<TFPReaderPNM>(pnm.bytes).image.rgba);
}

}  // namespace
}  // namespace salvor
