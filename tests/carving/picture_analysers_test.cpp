// The picture analysers on damaged and hostile headers: what is refused, what keeps an open end, and
// that a header size no real file has never becomes an end the scan would skip to.

#include "carving/picture_analysers.h"

#include <gtest/gtest.h>

#include "carve_rig.h"

namespace salvor::test {
namespace {

const Bytes kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

void addChunk(Bytes& b, const char* type, uint32_t length) {
    const size_t at = b.size();
    b.resize(at + 12 + length, 0x5A);
    putBE32(b, at, length);
    std::copy(type, type + 4, b.begin() + static_cast<ptrdiff_t>(at + 4));
}

TEST(PictureAnalysers, PngChunksAreWalkedToIendOrLeaveTheEndOpen) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, uint32_t>> chunks;
        bool closed;
    };
    const Case cases[] = {
        // Far beyond the first 4 KiB: the walk goes on as long as the chunks are well formed.
        {"IEND after 200 KiB of data", {{"IHDR", 13}, {"IDAT", 100000}, {"IDAT", 100000}, {"IEND", 0}}, true},
        {"a type that is no letters", {{"IHDR", 13}, {"ID\x01T", 10}, {"IEND", 0}}, false},
        {"a length with the top bit set", {{"IHDR", 13}, {"IDAT", 0x80000000u}}, false},
        {"a chunk past the disk's end", {{"IHDR", 13}, {"IDAT", 0x7FFFFFF0u}}, false},
        {"no IEND before the zeros", {{"IHDR", 13}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes png = kPngSignature;
        for (const auto& [type, length] : c.chunks)
            if (length < 1000000)
                addChunk(png, type, length);
            else {
                addChunk(png, type, 0);
                putBE32(png, png.size() - 12, length);
            }
        CarveDisk disk(placed(png, 1024, png.size() + 8192));
        TPNGStreamAnalyser analyser;
        TAnalyseResult result;
        ASSERT_TRUE(disk.analyse(analyser, 1024, result));
        EXPECT_EQ(result.end, c.closed ? 1024 + png.size() - 1 : 0u);
    }
}

TEST(PictureAnalysers, GifCutBeforeTheTrailerKeepsAnOpenEnd) {
    // A 2-colour table, an image descriptor, code size and one sub-block; no trailer.
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, 0x80, 0, 0, 1, 2, 3, 4, 5, 6};
    gif.insert(gif.end(), {',', 0, 0, 0, 0, 4, 0, 4, 0, 0, 2, 3, 9, 9, 9});
    CarveDisk disk(placed(gif, 512, 4096));
    TGIFStreamAnalyser analyser;
    TAnalyseResult result;
    ASSERT_TRUE(disk.analyse(analyser, 512, result));
    EXPECT_EQ(result.end, 0u);
    // The sub-block ends and the trailer follows: a closed end.
    gif.insert(gif.end(), {0, ';'});
    CarveDisk closed(placed(gif, 512, 4096));
    ASSERT_TRUE(closed.analyse(analyser, 512, result));
    EXPECT_EQ(result.end, 512 + gif.size() - 1);
    EXPECT_FALSE(result.openEnd);
}

// A 40-byte-header BMP of 4 x 2 pixels at 24 bits (rows of 12 bytes).
Bytes bmp() {
    Bytes b(54 + 24, 0x33);
    b[0] = 'B';
    b[1] = 'M';
    putLE32(b, 2, 78);
    putLE32(b, 6, 0);
    putLE32(b, 10, 54);
    putLE32(b, 14, 40);
    putLE32(b, 18, 4);
    putLE32(b, 22, 2);
    putLE16(b, 26, 1);
    putLE16(b, 28, 24);
    putLE32(b, 30, 0);
    putLE32(b, 34, 24);
    return b;
}

TEST(PictureAnalysers, BmpHeadersThatNoPictureHasAreRefused) {
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        int64_t end;  // -1: refused; else the end's distance from the start
        bool openEnd;
    };
    const Case cases[] = {
        {"as written", 0, 0, 77, false},
        {"file size 0: the pixel data's end is a minimum end", 2, 0, 77, true},
        {"file size beyond the disk: the same", 2, 0x7FFFFFFF, 77, true},
        {"reserved not 0", 6, 1, -1, false},
        {"header size 12", 14, 12, -1, false},
        {"header size 108", 14, 108, -1, false},  // the pixel offset is then inside the header
        {"pixel data past the disk", 10, 0x00100000, -1, false},
        {"image size past the disk", 34, 0x7FFFFF00, -1, false},
        {"image size smaller than the pixels", 34, 10, -1, false},
        {"compression 4", 30, 4, -1, false},
        {"width 0", 18, 0, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = bmp();
        if (c.at) putLE32(b, c.at, c.value);
        CarveDisk disk(placed(b, 2048, 8192));
        TBMPStreamAnalyser analyser;
        TAnalyseResult result;
        const bool found = disk.analyse(analyser, 2048, result);
        EXPECT_EQ(found, c.end >= 0);
        if (found) {
            EXPECT_EQ(result.end, 2048u + static_cast<uint64_t>(c.end));
            EXPECT_EQ(result.openEnd, c.openEnd);
        }
    }
}

TEST(PictureAnalysers, PsdHeaderLimits) {
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        bool found;
    };
    // Channels at 12 (u16), height at 14 (u32), depth at 22, mode at 24.
    const Case cases[] = {{"as written", 0, 0, true},
                          {"25 channels", 12, 25, false},
                          {"height 100,001", 14, 100001, false},
                          {"height 100,000", 14, 100000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 10, 0, 0, 0, 10, 0, 8, 0, 3};
        psd.resize(26 + 12 + 2, 0);
        if (c.at == 12)
            psd[13] = static_cast<uint8_t>(c.value);
        else if (c.at)
            putBE32(psd, c.at, c.value);
        CarveDisk disk(placed(psd, 512, 4096));
        TPSDStreamAnalyser analyser;
        TAnalyseResult result;
        EXPECT_EQ(disk.analyse(analyser, 512, result), c.found);
        if (c.found) {
            EXPECT_EQ(result.end, 0u);  // raw data: the end stays open
        }
    }
    // Run-length rows of a 1-channel, 3-row picture: 6 table bytes and 2 + 3 + 4 row bytes.
    Bytes rle = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 3, 0, 8, 0, 3};
    rle.resize(26 + 12, 0);
    rle.insert(rle.end(), {0, 1, 0, 2, 0, 3, 0, 4});
    CarveDisk disk(placed(rle, 512, 4096));
    TPSDStreamAnalyser analyser;
    TAnalyseResult result;
    ASSERT_TRUE(disk.analyse(analyser, 512, result));
    EXPECT_EQ(result.end, 512u + rle.size() + 9 - 1);
}

// An icon of one 40-byte-header bitmap of 64 bytes at offset 22.
Bytes icon() {
    Bytes b(22 + 64, 0);
    putLE16(b, 2, 1);
    putLE16(b, 4, 1);
    b[6] = 8;
    b[7] = 8;
    putLE16(b, 10, 1);
    putLE16(b, 12, 32);
    putLE32(b, 14, 64);
    putLE32(b, 18, 22);
    putLE32(b, 22, 40);
    return b;
}

TEST(PictureAnalysers, IconDirectoriesMustPointAtPictures) {
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        bool found;
    };
    const Case cases[] = {
        {"as written", 0, 0, true},
        {"reserved byte 1", 9, 1, false},
        {"planes 2", 10, 2, false},
        {"huge image size (the decoy of 2 GiB)", 14, 0x7FFFFFFF, false},
        {"image inside the directory", 18, 6, false},
        {"image past the disk", 18, 0x00F00000, false},
        {"image that is no picture", 22, 41, false},
        {"no image", 4, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = icon();
        if (c.at == 9)
            b[9] = 1;
        else if (c.at == 4 || c.at == 10)
            putLE16(b, c.at, static_cast<uint16_t>(c.value));
        else if (c.at)
            putLE32(b, c.at, c.value);
        CarveDisk disk(placed(b, 4096, 16384));
        TICOStreamAnalyser analyser;
        TAnalyseResult result;
        EXPECT_EQ(disk.analyse(analyser, 4096, result), c.found);
        if (c.found) {
            EXPECT_EQ(result.end, 4096 + b.size() - 1);
        }
    }
    // A cursor's planes field holds the hot spot: it is not checked.
    Bytes cursor = icon();
    putLE16(cursor, 2, 2);
    putLE16(cursor, 10, 7);
    CarveDisk disk(placed(cursor, 0, 4096));
    TICOStreamAnalyser analyser;
    TAnalyseResult result;
    ASSERT_TRUE(disk.analyse(analyser, 0, result));
    EXPECT_EQ(result.mimeType, "image/cur");
}

}  // namespace
}  // namespace salvor::test
