#include "ui/controls/thumb_readers/sub_stream.h"

#include <gtest/gtest.h>

#include "ui/controls/thumb_readers/png_reader.h"
#include "ui/controls/thumb_readers/thumb_samples.h"

namespace salvor {
namespace {

// A window at 4096 stands at 0 where the base stands at 4096; its positions, seeks and size are the
// base's less the start, and reads take the base's bytes.
TEST(SubStream, PositionsAreRelativeToItsStart) {
    std::vector<uint8_t> bytes(8192);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
    TCustomMemoryStream base(bytes.data(), static_cast<int64_t>(bytes.size()));
    base.Seek(4096, SeekOrigin::Beginning);
    TSubStream sub(base, 4096);
    EXPECT_EQ(sub.getPosition(), 0);
    EXPECT_EQ(sub.Seek(10, SeekOrigin::Beginning), 10);
    EXPECT_EQ(base.getPosition(), 4106);
    uint8_t b = 0;
    ASSERT_EQ(sub.Read(&b, 1), 1);
    EXPECT_EQ(b, bytes[4106]);
    EXPECT_EQ(sub.Seek(5, SeekOrigin::Current), 16);
    EXPECT_EQ(sub.Seek(-1, SeekOrigin::End), 4095);
    EXPECT_EQ(base.getPosition(), 8191);
    EXPECT_EQ(sub.getSize(), 4096);
    EXPECT_EQ(sub.getPosition(), 4095);
}

// A picture inside a larger item decodes through a window at its offset as it does on its own.
TEST(SubStream, EmbeddedPictureDecodes) {
    SALVOR_THUMB_SAMPLE(sample, "palette_trns.png");
    std::vector<uint8_t> item(1000, 0xEE);
    item.insert(item.end(), sample.bytes.begin(), sample.bytes.end());
    item.resize(item.size() + 500, 0xEE);
    TCustomMemoryStream base(item.data(), static_cast<int64_t>(item.size()));
    TSubStream sub(base, 1000);
    sub.Seek(0, SeekOrigin::Beginning);
    ThumbImage image;
    TFPReaderPNG().imageRead(sub, image);
    EXPECT_TRUE(image.rgba == sample.expected.rgba);
}

}  // namespace
}  // namespace salvor
