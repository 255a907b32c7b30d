// The GIF, BMP and TIFF thumbnail readers against ImageMagick's pixels of pictures it made itself
// (tests/fixtures/make_gif_bmp_tiff_samples.sh), and on what found pictures suffer: files cut short,
// flipped bytes, sizes past the caps, directory loops, pictures inside larger files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/stream.h"
#include "support/fixture_images.h"
#include "ui/controls/thumb_readers/bmp_reader.h"
#include "ui/controls/thumb_readers/gif_reader.h"
#include "ui/controls/thumb_readers/sub_stream.h"
#include "ui/controls/thumb_readers/tiff_reader.h"

using namespace salvor;
using salvor::test::fixtureFolder;
using salvor::test::fixtureImage;

namespace {

using Bytes = std::vector<uint8_t>;

std::string samplePath(const std::string& name, std::string* whyNot) {
    return fixtureImage("make_gif_bmp_tiff_samples.sh", fixtureFolder("gif_bmp_tiff"), name, whyNot);
}

// A file that cannot be opened gives an empty vector, not an error.
Bytes fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A sample and ImageMagick's pixels of it; the test is skipped when the tools could not make it.
struct Sample {
    // The oracle bytes have no header: four per pixel, top row first, so the width must come from
    // the decoded picture or from the test itself.
    Bytes file;
    Bytes rgba;
};
// Expands to two declarations, the path and the sample, so it needs a block of its own. A loop
// body gives each round fresh ones, and two samples in one scope need different names.
#define SALVOR_SAMPLE(var, name)                                                                             \
    SALVOR_FIXTURE_IMAGE(var##Path_, samplePath, name);                                                      \
    const Sample var{fileBytes(var##Path_), fileBytes(var##Path_ + ".rgba")};

// Only the ending counts, so the tests may pass made-up names such as "x.gif". A name that ends in
// neither .gif nor .bmp goes to the TIFF reader.
std::unique_ptr<TThumbReader> readerFor(const std::string& name) {
    if (name.ends_with(".gif")) return std::make_unique<TFPReaderGif>();
    if (name.ends_with(".bmp")) return std::make_unique<TFPReaderBMP>();
    return std::make_unique<TFPReaderTiff>();
}

// Both parts can be filled at once: a reader that throws halfway leaves in the image whatever it
// had drawn by then.
struct Decoded {
    ThumbImage image;
    std::string error;  // the reader's exception, empty when it ended without one
};

// Runs a fresh reader from offset `at` of the bytes, so no state passes from one decode to the
// next. Only the project's Exception is turned into text; another exception type leaves this
// function and fails the test, which the damaged-file tests rely on.
Decoded decode(const std::string& name, const Bytes& bytes, int64_t at = 0) {
    TCustomMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.setPosition(at);
    Decoded d;
    try {
        readerFor(name)->imageRead(stream, d.image);
    } catch (const Exception& e) {
        d.error = e.message();
    }
    return d;
}

// Pixels equal within `tolerance` per channel; where both sides are fully transparent the colour does not
// count. `rows` limits the comparison to rows [first, first + count) of `want`, laid at row 0 of `got`.
::testing::AssertionResult samePixels(const ThumbImage& got, const Bytes& want, int32_t wantWidth,
                                      int tolerance = 0, int32_t firstRow = 0) {
    // A refused picture has no pixels to loop over and would otherwise count as equal.
    if (got.isNull()) return ::testing::AssertionFailure() << "no picture";
    for (int32_t y = 0; y < got.height; ++y)
        for (int32_t x = 0; x < got.width; ++x) {
            const uint8_t* g = got.pixel(x, y);
            // `wantWidth` is the row length of the oracle, which may exceed that of the picture
            // when the reader cut it. With a width of 50 and firstRow 1000, pixel 0,0 is compared
            // with byte 1000 * 50 * 4 = 200000.
            const size_t at = (static_cast<size_t>(y + firstRow) * wantWidth + x) * 4;
            // Only a picture that runs past the end of the oracle is caught here. One that is too
            // small passes, because the loops visit just its own pixels, so callers check the size
            // separately.
            if (at + 4 > want.size())
                return ::testing::AssertionFailure() << "picture larger than the oracle's";
            const uint8_t* w = &want[at];
            if (g[3] == 0 && w[3] == 0) continue;
            for (int c = 0; c < 4; ++c)
                if (std::abs(g[c] - w[c]) > tolerance)
                    return ::testing::AssertionFailure() << "pixel " << x << "," << y << " channel " << c
                                                         << ": " << int(g[c]) << " instead of " << int(w[c]);
        }
    return ::testing::AssertionSuccess();
}

// Looks at alpha alone: a row counts as blank when nothing was drawn into it, whatever its colour
// bytes hold.
bool blankRow(const ThumbImage& image, int32_t y) {
    for (int32_t x = 0; x < image.width; ++x)
        if (image.pixel(x, y)[3] != 0) return false;
    return true;
}

uint32_t le32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void putLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The first directory of a little-endian TIFF: where it is and where its entry for `tag` is (0: none).
struct TiffSpot {
    // Offsets from the start of the file. 0 can stand for "no entry" because the TIFF header lies
    // there. `next` is the place of the field that links to the following directory, not the
    // link's value.
    size_t directory = 0, entry = 0, next = 0;
};
TiffSpot tiffSpot(const Bytes& tiff, uint16_t tag) {
    TiffSpot s;
    s.directory = le32(tiff, 4);
    // A directory is a 2-byte count, then 12 bytes per entry (tag 2, type 2, count 4, value or
    // offset 4), then the 4-byte link. With a directory at 8 holding 10 entries, the second entry
    // is at 8 + 2 + 12 = 22 and the link at 8 + 2 + 120 = 130.
    const size_t count = tiff[s.directory] | tiff[s.directory + 1] << 8;
    for (size_t i = 0; i < count; ++i) {
        const size_t e = s.directory + 2 + i * 12;
        if ((tiff[e] | tiff[e + 1] << 8) == tag) s.entry = e;
    }
    s.next = s.directory + 2 + count * 12;
    return s;
}
// Sets the value of a one-value SHORT or LONG entry.
Bytes withTiffValue(Bytes tiff, uint16_t tag, uint32_t value) {
    // Works on its own copy, so the sample stays usable for the next case. When the tag is absent
    // the expectation fails and the bytes come back unchanged, rather than the header being
    // overwritten at offset 0.
    const TiffSpot s = tiffSpot(tiff, tag);
    EXPECT_NE(s.entry, 0u) << "no tag " << tag;
    if (s.entry == 0) return tiff;
    // Type 3 is SHORT: its value fills the first two of the four value bytes, and the mask leaves
    // the other two zero.
    if (tiff[s.entry + 2] == 3) value &= 0xFFFF;
    putLe32(tiff, s.entry + 8, value);
    return tiff;
}

// Each sample with the difference allowed per channel: ImageMagick cuts 16-bit and 5-bit values to 8 bits
// by truncating, the readers round.
struct SampleCase {
    const char* name;
    int tolerance;
};
// The TIFF palette sample gets a tolerance of 1 as well, since a TIFF colour map holds 16-bit
// values. The ending of each name also picks the reader and the size limit in the tests below.
const SampleCase kAllSamples[] = {
    {"plain.gif", 0},         {"interlaced.gif", 0},   {"transparent.gif", 0},
    {"bilevel.gif", 0},       {"stripes.gif", 0},      {"stripes-interlaced.gif", 0},
    {"rgb24.bmp", 0},         {"pal8.bmp", 0},         {"pal4.bmp", 0},
    {"mono.bmp", 0},          {"rle8.bmp", 0},         {"rgb565.bmp", 1},
    {"argb32.bmp", 0},        {"rgb8.tif", 0},         {"rgb8_lzw.tif", 0},
    {"rgb8_packbits.tif", 0}, {"rgb16_lzw_mm.tif", 1}, {"gray8.tif", 0},
    {"gray16_mm.tif", 1},     {"bilevel.tif", 0},      {"miniswhite.tif", 0},
    {"palette.tif", 1},       {"rgba.tif", 0},         {"preview_first.tif", 0},
    {"full_first.tif", 0},    {"described.tif", 0}};

}  // namespace

TEST(ThumbReadersGifBmpTiff, WholePicturesEqualImageMagicksPixels) {
    for (const auto& [name, tolerance] : kAllSamples) {
        SCOPED_TRACE(name);
        SALVOR_SAMPLE(sample, name);
        const Decoded d = decode(name, sample.file);
        ASSERT_EQ(d.error, "");
        ASSERT_FALSE(d.image.isNull());
        // samePixels does not notice missing rows or columns, so the area is compared with the
        // oracle's first.
        EXPECT_EQ(size_t(d.image.width) * d.image.height * 4, sample.rgba.size());
        EXPECT_TRUE(samePixels(d.image, sample.rgba, d.image.width, tolerance));
    }
}

TEST(ThumbReadersGifBmpTiff, CutFilesDrawOnlyWhatTheyHold) {
    for (const auto& [name, tolerance] : kAllSamples) {
        SALVOR_SAMPLE(sample, name);
        for (int percent : {25, 50, 75}) {
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(percent) + "%");
            // Multiplying before dividing keeps the cut exact for short files: 1000 bytes at 25
            // percent give 250.
            const Bytes cut(sample.file.begin(), sample.file.begin() + sample.file.size() * percent / 100);
            // The error is deliberately left unchecked: a cut file may end in an exception, in
            // silence or in a partial picture, and only what was drawn is judged.
            const Decoded d = decode(name, cut);
            if (d.image.isNull()) continue;  // refused, or given up quietly
            // Whatever it drew is the picture's own; the rest is blank.
            EXPECT_EQ(size_t(d.image.width) * d.image.height * 4, sample.rgba.size());
            // Pixels left transparent are filled from the oracle so that they compare equal. What
            // remains under test is each pixel the reader did draw, which must have the right
            // colour in the right place.
            ThumbImage drawn = d.image;
            for (size_t i = 0; i < drawn.rgba.size(); i += 4)
                if (drawn.rgba[i + 3] == 0) std::memcpy(&drawn.rgba[i], &sample.rgba[i], 4);
            EXPECT_TRUE(samePixels(drawn, sample.rgba, d.image.width, tolerance));
        }
    }
    // A bitmap is stored bottom row first: half the file is the lower half of the picture.
    SALVOR_SAMPLE(bmp, "rgb24.bmp");
    // 54 is the 14-byte file header plus the 40-byte info header, with no palette at 24 bits. The
    // 48 rows of 64 pixels take 192 bytes each, 9216 in all; half is 4608 bytes or 24 rows, which
    // are picture rows 47 up to 24. Rows 0 to 23 must stay blank.
    const Bytes half(bmp.file.begin(), bmp.file.begin() + 54 + (bmp.file.size() - 54) / 2);
    const Decoded d = decode("rgb24.bmp", half);
    ASSERT_EQ(d.image.height, 48);
    EXPECT_TRUE(blankRow(d.image, 0));
    EXPECT_TRUE(blankRow(d.image, 23));
    EXPECT_FALSE(blankRow(d.image, 24));
    EXPECT_FALSE(blankRow(d.image, 47));
}

TEST(ThumbReadersGifBmpTiff, FlippedBytesAreRefusedOrDrawnWithinTheirSize) {
    for (const SampleCase& c : kAllSamples) {
        const std::string name = c.name;
        SALVOR_SAMPLE(sample, name);
        // Spreads about 61 flips evenly over the file, so a run stays short whatever the sample's
        // size; the lower bound of 1 keeps the loop moving for files under 61 bytes.
        for (size_t at = 0; at < sample.file.size(); at += std::max<size_t>(1, sample.file.size() / 61)) {
            SCOPED_TRACE(std::string(name) + " flipped at " + std::to_string(at));
            Bytes bad = sample.file;
            bad[at] ^= 0xFF;
            const Decoded d = decode(name, bad);  // throws nothing but the readers' own errors
            // Checked even when the reader also reported an error, because a flipped size field
            // must not produce a picture beyond the reader's cap: 8000 per side for TIFF, 2000 for
            // GIF and BMP.
            if (!d.image.isNull()) {
                EXPECT_LE(d.image.width, std::string(name).ends_with(".tif") ? 8000 : 2000);
                EXPECT_LE(d.image.height, std::string(name).ends_with(".tif") ? 8000 : 2000);
            }
        }
    }
}

TEST(GifReader, LimitsAndDamagedFiles) {
    SALVOR_SAMPLE(plain, "plain.gif");
    const Bytes& gif = plain.file;
    // Offset of the first block after the colour table: 6 bytes of signature, 7 of screen
    // descriptor, then 2 << n entries of three bytes, n being the low three bits of byte 10. For n
    // = 7 that is 256 entries and an offset of 13 + 768 = 781.
    const size_t table = 13 + 3 * (2u << (gif[10] & 7));
    // Blocks the file already has before its image: the cap counts them too.
    size_t blocks = 0;
    for (size_t at = table; gif[at] == '!'; ++blocks) {
        // Steps over the '!' and the label byte. The data then follows as length-prefixed pieces
        // up to a zero length, which the line after the inner loop skips.
        at += 2;
        while (gif[at] != 0) at += gif[at] + 1;
        ++at;
    }
    // Puts the comment blocks between the colour table and the file's own blocks. Each is a
    // complete five-byte extension: introducer, label, a piece of length 1, its byte and the
    // terminator.
    auto withComments = [&](size_t count) {
        Bytes b(gif.begin(), gif.begin() + table);
        for (size_t i = 0; i < count; ++i) b.insert(b.end(), {'!', 0xFE, 1, 'x', 0});
        b.insert(b.end(), gif.begin() + table, gif.end());
        return b;
    };
    Bytes trailer(gif.begin(), gif.begin() + table);
    trailer.push_back(';');
    trailer.insert(trailer.end(), gif.begin() + table, gif.end());
    Bytes background = gif;
    background[11] = 7;  // the screen's background colour, which makes no pixel transparent

    struct Case {
        const char* what;
        Bytes file;
        bool picture;
    };
    // In the first case the added comments and the file's own blocks make 999, so the image is the
    // 1000th block and is still read. None of these cases raises an error: running into the cap or
    // meeting the trailer early ends quietly without a picture.
    const Case cases[] = {
        {"the last block the cap allows is the image", withComments(999 - blocks), true},
        {"1001 comment blocks before the image", withComments(1001), false},
        {"a trailer before the image", trailer, false},
        {"a background colour other than 0", background, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded d = decode("x.gif", c.file);
        EXPECT_EQ(d.error, "");
        if (c.picture)
            EXPECT_TRUE(samePixels(d.image, plain.rgba, 64));
        else
            EXPECT_TRUE(d.image.isNull());
    }

    // An oversized GIF yields nothing at all, unlike a BMP, which is cut to the cap.
    SALVOR_SAMPLE(wide, "wide.gif");
    const Decoded d = decode("wide.gif", wide.file);
    EXPECT_EQ(d.error, "");
    EXPECT_TRUE(d.image.isNull()) << "2500 x 10 is above the cap";
}

// The two row orders differ in what follows a missing colour: a straight picture leaves only those
// pixels blank and goes on, while an interlaced one stops there, and everything later in the data
// stays blank.
TEST(GifReader, IndexOutsideTheColourTable) {
    // Stripes of eight colours; the table is cut to its first four, so half the stripes have no colour.
    for (const char* name : {"stripes.gif", "stripes-interlaced.gif"}) {
        SCOPED_TRACE(name);
        SALVOR_SAMPLE(sample, name);
        ASSERT_EQ(sample.file[10] & 7, 2) << "a table of eight";
        Bytes cut = sample.file;
        // Size bits of 2 mean 2 << 2 = 8 entries, bits of 1 mean 4. The header and the table must
        // shrink together: the 12 bytes of entries 4 to 7 are erased, or the blocks after the
        // table would be looked for in the wrong place.
        cut[10] = static_cast<uint8_t>((cut[10] & ~7) | 1);
        cut.erase(cut.begin() + 13 + 12, cut.begin() + 13 + 24);
        // Tells by colour whether a pixel's index survived the cut. This works as long as the
        // eight stripe colours differ from each other.
        auto known = [&](const uint8_t* px) {
            for (size_t i = 0; i < 4; ++i)
                if (std::equal(px, px + 3, &cut[13 + i * 3])) return true;
            return false;
        };
        const Decoded d = decode(name, cut);
        ASSERT_EQ(d.error, "");
        // The oracle is addressed below with a row length of 32.
        ASSERT_EQ(d.image.width, 32);
        const bool interlaced = std::string(name).find("interlaced") != std::string::npos;
        // The data's row order: straight, or the four passes of an interlaced picture.
        std::vector<int32_t> order;
        // Start row and step of each pass: rows 0, 8, 16 and so on, then 4, 12, then 2, 6, 10,
        // then the odd rows. Following the data's order matters because `stopped` depends on what
        // was decoded earlier, not on what lies higher in the picture.
        for (auto [start, step] : interlaced
                                      ? std::vector<std::pair<int, int>>{{0, 8}, {4, 8}, {2, 4}, {1, 2}}
                                      : std::vector<std::pair<int, int>>{{0, 1}})
            for (int32_t y = start; y < d.image.height; y += step) order.push_back(y);
        bool stopped = false;
        size_t bad = 0;
        for (int32_t y : order)
            for (int32_t x = 0; x < d.image.width; ++x) {
                const uint8_t* want = &sample.rgba[(size_t(y) * 32 + x) * 4];
                const uint8_t* got = d.image.pixel(x, y);
                if (!known(want)) {
                    ++bad;
                    stopped = stopped || interlaced;
                }
                if (stopped || !known(want))
                    EXPECT_EQ(got[3], 0) << x << "," << y;
                else
                    EXPECT_TRUE(std::equal(got, got + 4, want)) << x << "," << y;
            }
        // Guards the test itself: without a single pixel of a lost colour it would prove nothing.
        EXPECT_GT(bad, 0u);
    }
}

TEST(BmpReader, SizesAboveTheCapAreCutNotSheared) {
    SALVOR_SAMPLE(wide, "wide.bmp");
    Decoded d = decode("wide.bmp", wide.file);
    ASSERT_EQ(d.error, "");
    ASSERT_EQ(d.image.width, 2000);
    ASSERT_EQ(d.image.height, 100);
    // The oracle's rows are 3000 pixels long, so the kept 2000 are the left part of each row. A
    // reader that advanced by the cut width instead of the stored one would go wrong from its
    // second row, which the comparison would show.
    EXPECT_TRUE(samePixels(d.image, wide.rgba, 3000));

    // Rows are stored bottom first: the 2000 kept are the lowest ones.
    SALVOR_SAMPLE(tall, "tall.bmp");
    d = decode("tall.bmp", tall.file);
    ASSERT_EQ(d.image.width, 50);
    ASSERT_EQ(d.image.height, 2000);
    EXPECT_TRUE(samePixels(d.image, tall.rgba, 50, 0, 1000));
}

TEST(BmpReader, TopDownAndRunLengthPictures) {
    SALVOR_SAMPLE(rgb, "rgb24.bmp");
    Bytes topDown = rgb.file;
    // Bytes 22 to 25 hold the height, and a negative one says that rows are stored top first. The
    // pixel data is untouched, so the same picture must come out upside down; `flipped` is the
    // oracle with its 48 rows reversed.
    putLe32(topDown, 22, static_cast<uint32_t>(-48));
    Decoded d = decode("x.bmp", topDown);
    ASSERT_EQ(d.error, "");
    Bytes flipped;
    for (int32_t y = 47; y >= 0; --y)
        flipped.insert(flipped.end(), rgb.rgba.begin() + y * 64 * 4, rgb.rgba.begin() + (y + 1) * 64 * 4);
    EXPECT_TRUE(samePixels(d.image, flipped, 64));

    // 4 x 3 in RLE4 (no tool here writes it): bottom row a run, the next a delta and a run, the top row
    // literal; palette entry i is (i, 2i, 3i).
    Bytes rle4 = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 118, 0, 0, 0};
    // Width 4, height 3, one plane, 4 bits per pixel and compression 2, which is RLE4. The bytes
    // not listed are zero.
    const uint8_t info[40] = {40, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0, 1, 0, 4, 0, 2};
    rle4.insert(rle4.end(), info, info + 40);
    // Palette entries are stored blue, green, red, then an unused byte, so the factors appear in
    // reverse.
    for (int i = 0; i < 16; ++i) rle4.insert(rle4.end(), {uint8_t(3 * i), uint8_t(2 * i), uint8_t(i), 0});
    // 4, 0x12 is a run of four pixels alternating 1 and 2; 0, 0 ends the row. 0, 2, 2, 0 moves two
    // to the right and none up, then 2, 0x55 draws two fives. After the next row end, 0, 4
    // announces four literal pixels, 3 4 5 6, and 0, 1 ends the bitmap.
    const Bytes data = {4, 0x12, 0, 0, 0, 2, 2, 0, 2, 0x55, 0, 0, 0, 4, 0x34, 0x56, 0, 1};
    rle4.insert(rle4.end(), data.begin(), data.end());
    d = decode("x.bmp", rle4);
    ASSERT_EQ(d.error, "");
    // Rows from the top, so in the reverse of the data's order. -1 marks the two pixels the delta
    // jumped over, which must stay fully transparent.
    const int want[3][4] = {{3, 4, 5, 6}, {-1, -1, 5, 5}, {1, 2, 1, 2}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const uint8_t* p = d.image.pixel(x, y);
            const int i = want[y][x];
            const uint8_t expected[4] = {uint8_t(i < 0 ? 0 : i), uint8_t(i < 0 ? 0 : 2 * i),
                                         uint8_t(i < 0 ? 0 : 3 * i), uint8_t(i < 0 ? 0 : 255)};
            EXPECT_TRUE(std::equal(p, p + 4, expected)) << x << "," << y;
        }

    SALVOR_SAMPLE(rle8, "rle8.bmp");
    Bytes runTooLong = rle4;
    // Byte 118 is the count of the first run, which is why the expected message gives file offset
    // $76, the same number in hexadecimal. Its row 0 is the first row stored, the bottom one.
    runTooLong[118] = 5;  // five pixels in a row of four
    Bytes rle8TopDown = rle8.file;
    putLe32(rle8TopDown, 22, static_cast<uint32_t>(-48));
    Bytes mode4 = rgb.file;
    // Byte 30 is the low byte of the compression field. Mode 4 is refused as such; mode 1, set
    // below, is RLE8, which fits 8 bits per pixel and not the 24 of this file.
    mode4[30] = 4;
    Bytes rle8Of24Bits = rgb.file;
    rle8Of24Bits[30] = 1;
    const std::pair<Bytes, std::string> refused[] = {
        {runTooLong, "Bad BMP RLE chunk at row 0, col 0, file offset $76"},
        {rle8TopDown, "Top-down bitmaps cannot be compressed"},
        {mode4, "Bad BMP compression mode"},
        {rle8Of24Bits, "Bad BMP compression mode"},
    };
    for (const auto& [file, message] : refused) EXPECT_EQ(decode("x.bmp", file).error, message);
}

TEST(TiffReader, DirectoriesLimitsAndErrors) {
    SALVOR_SAMPLE(rgb, "rgb8.tif");
    const Bytes& tiff = rgb.file;
    Bytes selfLoop = tiff;
    const TiffSpot spot = tiffSpot(tiff, 256);
    // The link after the last entry now points back to its own directory; following it without a
    // check would never end.
    putLe32(selfLoop, spot.next, static_cast<uint32_t>(spot.directory));

    struct Case {
        const char* what;
        Bytes file;
        std::string error;  // how the message begins; empty: no error and no picture
    };
    // Changes one field of the tag's entry: 2 is the type, 4 the count and 8 the value or offset.
    // For the type only the low byte is written, which is enough for the small type numbers used
    // here.
    auto withEntry = [&](uint16_t tag, size_t field, uint32_t value) {
        Bytes b = tiff;
        const size_t entry = tiffSpot(tiff, tag).entry;
        if (field == 2)
            b[entry + 2] = static_cast<uint8_t>(value);
        else
            putLe32(b, entry + field, value);
        return b;
    };
    Bytes swapped = tiff;
    // Exchanges the first two 12-byte entries whole, so each stays valid and only the order of the
    // tags is wrong.
    std::swap_ranges(swapped.begin() + spot.directory + 2, swapped.begin() + spot.directory + 14,
                     swapped.begin() + spot.directory + 14);
    SALVOR_SAMPLE(zip, "zip.tif");
    // Too large a picture is passed over quietly, while a broken or unsupported directory raises
    // an error. The two oversized counts meet different limits: 10,000,001 offsets take at most
    // 40,000,004 bytes as longs, so there the count itself is refused, whereas 50,000,001 shorts
    // are refused for their 100,000,002 bytes.
    const Case cases[] = {
        {"8001 px wide", withTiffValue(tiff, 256, 8001), ""},
        {"8001 px high", withTiffValue(tiff, 257, 8001), ""},
        {"Deflate", withTiffValue(tiff, 259, 32946), "compression 32946 not supported yet at position "},
        {"JPEG", withTiffValue(tiff, 259, 7), "compression 7 not supported yet at position "},
        {"CCITT", withTiffValue(tiff, 259, 2), "compression 2 not supported yet at position "},
        {"Adobe Deflate", zip.file, "expected Compression, but found 8 at position "},
        {"a directory that leads to itself", selfLoop, "endless loop in Image File Descriptors at position "},
        {"no rows per strip", withTiffValue(tiff, 278, 0), "expected RowsPerStrip, but found 0 at position "},
        {"strips that end early", withTiffValue(tiff, 279, 100), "TFPReaderTiff.ReadImage Strip too short"},
        {"tags out of order", swapped, "Tags must be in ascending order at position "},
        {"ten million and one strips", withEntry(273, 4, 10000001), "invalid count at position "},
        {"100,000,002 bytes of sample sizes", withEntry(258, 4, 50000001), "invalid bytecount at position "},
        {"no sample sizes", withEntry(258, 4, 0), "Samples=0 <> SamplesPerPixel=3 at position "},
        {"sample sizes as longs", withEntry(258, 2, 4), "only short allowed, but found 4 at position "},
        {"strip offsets as bytes", withEntry(273, 2, 1), "only short or long allowed at position "},
        {"a strip past the end", withTiffValue(tiff, 273, 1u << 30), "Offset outside of stream at position "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded d = decode("x.tif", c.file);
        // Only the beginning is compared, as many messages end in a file position. An empty
        // expectation would match anything here, so the branch below checks it separately.
        EXPECT_EQ(d.error.substr(0, c.error.size()), c.error) << d.error;
        if (c.error.empty()) {
            EXPECT_EQ(d.error, "");
            EXPECT_TRUE(d.image.isNull());
        }
        // These files start at offset 0, where the message must not mention a start; the embedded
        // JPEG case below expects one.
        EXPECT_EQ(d.error.find("TiffPosition"), std::string::npos);
    }

    // Inside another file at 1000: its offsets count from there, and its errors say where it starts.
    Bytes embedded(1000, 0x5A);
    embedded.insert(embedded.end(), tiff.begin(), tiff.end());
    Decoded d = decode("x.tif", embedded, 1000);
    ASSERT_EQ(d.error, "");
    EXPECT_TRUE(samePixels(d.image, rgb.rgba, 64));
    // The same through a window that starts at the picture.
    TCustomMemoryStream base(embedded.data(), static_cast<int64_t>(embedded.size()));
    base.setPosition(1000);
    // Position 0 of the window is byte 1000 of the base, so the reader takes the TIFF as starting
    // at 0, and its offsets must again lead to the right bytes.
    TSubStream window(base, 1000);
    ThumbImage throughWindow;
    // Called without decode, so an exception from the reader fails the test directly.
    TFPReaderTiff().imageRead(window, throughWindow);
    EXPECT_TRUE(samePixels(throughWindow, rgb.rgba, 64));
    Bytes embeddedJpeg(1000, 0x5A);
    const Bytes jpeg = withTiffValue(tiff, 259, 7);
    embeddedJpeg.insert(embeddedJpeg.end(), jpeg.begin(), jpeg.end());
    d = decode("x.tif", embeddedJpeg, 1000);
    EXPECT_TRUE(d.error.starts_with("compression 7 not supported yet at position ")) << d.error;
    EXPECT_TRUE(d.error.ends_with("(TiffPosition=1000)")) << d.error;
}

TEST(TiffReader, TextsOfTheDirectoryBecomeExtras) {
    SALVOR_SAMPLE(sample, "described.tif");
    ThumbImage image;
    // The picture arrives with extras already set: the reader has to replace the one whose key it
    // writes itself, not add a second, and leave the foreign key alone.
    image.extras = {{"TiffArtist", "someone before"}, {"Source", "kept"}};
    TCustomMemoryStream stream(sample.file.data(), static_cast<int64_t>(sample.file.size()));
    TFPReaderTiff().imageRead(stream, image);
    // Returns the last value under the key and fails on a duplicate. A missing key gives an empty
    // text, so the last check, on TiffAlphaBits, holds both for no entry and for an empty one.
    auto value = [&](const std::string& key) {
        std::string found;
        int times = 0;
        for (const auto& [k, v] : image.extras)
            if (k == key) found = v, ++times;
        EXPECT_LE(times, 1) << key;
        return found;
    };
    EXPECT_EQ(value("TiffImageDescription"), std::string(999, 'd'));
    EXPECT_EQ(value("TiffArtist"), "A. Photographer");
    EXPECT_EQ(value("Source"), "kept");
    EXPECT_EQ(value("TiffPhotoMetricInterpretation"), "2");
    EXPECT_EQ(value("TiffRedBits"), "8");
    EXPECT_EQ(value("TiffOrientation"), "1");
    EXPECT_EQ(value("TiffAlphaBits"), "");
}
