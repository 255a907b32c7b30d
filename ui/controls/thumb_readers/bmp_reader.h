#pragma once
// Windows bitmaps, cut to their first 2000 columns and 2000 rows; RLE4, RLE8 and bit fields. Rows are
// read with the file's own stride, so a wider picture is cut, never sheared; a file that ends early
// leaves the rows it did not reach blank.

#include <array>
#include <cstdint>
#include <vector>

#include "ui/controls/thumb_readers/thumb_image.h"

namespace salvor {

class TFPReaderBMP : public TThumbReader {
protected:
    bool checkContents(TStream& stream) override;
    void internalRead(TStream& stream, ThumbImage& image) override;

private:
    struct Colour {
        uint8_t r = 0, g = 0, b = 0, a = 255;
    };
    // One colour channel of a 16- or 32-bit pixel.
    struct Mask {
        uint32_t bits = 0;
        int shift = 0;
        uint32_t max = 0;
        void set(uint32_t mask);
        uint8_t take(uint32_t pixel) const;
    };

    void readRows(TStream& stream, ThumbImage& image);
    void decodeRow(const uint8_t* row, size_t bytes, int32_t y, ThumbImage& image) const;
    void readRle(TStream& stream, ThumbImage& image);
    void putIndex(ThumbImage& image, int64_t x, int64_t rowFromBottom, uint32_t index) const;

    std::array<uint8_t, 14> fFileHeader{};
    int64_t fWidth = 0;   // as the file says
    int64_t fHeight = 0;  // as the file says, made positive
    int32_t fOutWidth = 0;
    int32_t fOutHeight = 0;
    bool fTopDown = false;
    int fBitsPerPixel = 0;
    uint32_t fCompression = 0;
    Mask fRed, fGreen, fBlue, fAlpha;
    std::vector<Colour> fPalette;
};

}  // namespace salvor
