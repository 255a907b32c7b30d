#pragma once
// The pictures of the thumbnail reader tests: made by tests/fixtures/make_thumb_samples.sh with
// ImageMagick once per build tree, each with ImageMagick's own decoding beside it as the oracle.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "core/stream.h"
#include "support/fixture_images.h"
#include "ui/controls/thumb_readers/thumb_image.h"

namespace salvor::test {

inline std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ThumbSample {
    std::vector<uint8_t> bytes;
    ThumbImage expected;  // empty where the script keeps no oracle
};

// The sample `name`; its bytes are empty when it could not be made, and *whyNot says why.
inline ThumbSample thumbSample(const std::string& name, std::string* whyNot) {
    ThumbSample sample;
    const std::string path = fixtureImage("make_thumb_samples.sh", fixtureFolder("thumbs"), name, whyNot);
    if (path.empty()) {
        std::ifstream missing(fixtureFolder("thumbs") + "/convert.missing");
        std::string why;
        if (std::getline(missing, why)) *whyNot = name + " needs " + why;
        return sample;
    }
    sample.bytes = fileBytes(path);
    std::ifstream size(path + ".size");
    if (size >> sample.expected.width >> sample.expected.height)
        sample.expected.rgba = fileBytes(path + ".rgba");
    return sample;
}

// Declares ThumbSample var, or skips the test with the reason.
#define SALVOR_THUMB_SAMPLE(var, name)                                                                       \
    ::salvor::test::ThumbSample var;                                                                         \
    {                                                                                                        \
        std::string whyNot_;                                                                                 \
        var = ::salvor::test::thumbSample(name, &whyNot_);                                                   \
        if (var.bytes.empty()) GTEST_SKIP() << whyNot_;                                                      \
    }

// What a reader made of some bytes: the picture, and the message when it raised.
struct Decoded {
    ThumbImage image;
    std::string error;
};

template <class Reader>
Decoded decodeWith(const std::vector<uint8_t>& bytes, int32_t targetWidth = 0, int32_t targetHeight = 0) {
    Reader reader;
    reader.setTargetSize(targetWidth, targetHeight);
    TCustomMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
    Decoded decoded;
    try {
        reader.imageRead(stream, decoded.image);
    } catch (const EThumbReadError& e) {
        decoded.error = e.what();
    }
    return decoded;
}

// How far two pictures of one size lie apart, over the first `rows` rows (all when negative).
struct PixelDifference {
    int max = 0;
    double mean = 0;
};

inline PixelDifference pixelDifference(const ThumbImage& a, const ThumbImage& b, int rows = -1) {
    PixelDifference d;
    const size_t count = static_cast<size_t>(rows < 0 ? a.height : rows) * a.width * 4;
    if (a.rgba.size() < count || b.rgba.size() < count) return {256, 256};
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
        const int diff = std::abs(int(a.rgba[i]) - int(b.rgba[i]));
        d.max = std::max(d.max, diff);
        sum += diff;
    }
    d.mean = count ? sum / count : 0;
    return d;
}

// A sample of the fixtures and how far its decoded pixels may lie from ImageMagick's.
struct SampleTolerance {
    const char* name;
    int maxDifference;
    double meanDifference = 256;
};

// Each sample decodes without a message, to ImageMagick's size and within its tolerance.
template <class Reader> void expectDecodesLikeImageMagick(std::initializer_list<SampleTolerance> samples) {
    for (const SampleTolerance& c : samples) {
        SCOPED_TRACE(c.name);
        SALVOR_THUMB_SAMPLE(sample, c.name);
        const Decoded decoded = decodeWith<Reader>(sample.bytes);
        EXPECT_EQ(decoded.error, "");
        ASSERT_EQ(decoded.image.width, sample.expected.width);
        ASSERT_EQ(decoded.image.height, sample.expected.height);
        const PixelDifference d = pixelDifference(decoded.image, sample.expected);
        EXPECT_LE(d.max, c.maxDifference);
        EXPECT_LE(d.mean, c.meanDifference);
    }
}

}  // namespace salvor::test
