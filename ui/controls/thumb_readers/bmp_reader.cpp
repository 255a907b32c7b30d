/*
 * Decodes a Windows bitmap into RGBA pixels, cutting it to at most 2000 columns and 2000 rows.
 * checkContents takes the 14-byte file header and leaves the stream just behind it; internalRead
 * relies on that position and on the kept header bytes. It then reads the info header, channel
 * masks and palette into members, moves to the pixel data, and passes control to readRows for
 * plain rows or readRle for run-length data. Both write into an image that starts fully
 * transparent, so pixels the data never reaches stay blank.
 */
#include "ui/controls/thumb_readers/bmp_reader.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <string>

#include "core/stream.h"

namespace salvor {

namespace {

constexpr int64_t kMaxSide = 2000;
constexpr uint32_t kMaxPaletteEntries = 1000000;
constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3;

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Bytes of a run-length picture through a buffer, with the file offset of each for the messages.
class RleSource {
public:
    explicit RleSource(TStream& stream) : fStream(stream), fBase(stream.getPosition()) {}
    // False at the end of the stream.
    bool next(uint8_t& b) {
        if (fAt == fFill) {
            // The base moves past the chunk just used up before the buffer is refilled, so that
            // offset() keeps counting bytes handed out, although the stream itself has already
            // been read further ahead.
            fBase += static_cast<int64_t>(fFill);
            const int64_t got = fStream.Read(fBuffer.data(), static_cast<int64_t>(fBuffer.size()));
            fFill = got > 0 ? static_cast<size_t>(got) : 0;
            fAt = 0;
            if (fFill == 0) return false;
        }
        b = fBuffer[fAt++];
        return true;
    }
    int64_t offset() const { return fBase + static_cast<int64_t>(fAt); }

private:
    TStream& fStream;
    std::array<uint8_t, 65536> fBuffer{};
    int64_t fBase;
    size_t fFill = 0;
    size_t fAt = 0;
};

}  // namespace

// The shift drops the zero bits below the mask, and max is the largest value the channel can hold:
// 0x7C00 gives shift 10 and max 31. A zero mask skips countr_zero, which would return 32, an
// invalid shift for a 32-bit value.
void TFPReaderBMP::Mask::set(uint32_t mask) {
    bits = mask;
    shift = mask ? std::countr_zero(mask) : 0;
    max = mask >> shift;
}

// Scales the channel to 0..255, rounding to nearest: with max 31, a value of 16 gives (4080 + 15)
// / 31 = 132, and 31 gives 255. The product needs 64 bits because a mask may cover the whole
// pixel.
uint8_t TFPReaderBMP::Mask::take(uint32_t pixel) const {
    if (max == 0) return 0;
    const uint64_t v = (pixel & bits) >> shift;
    return static_cast<uint8_t>((v * 255 + max / 2) / max);
}

bool TFPReaderBMP::checkContents(TStream& stream) {
    try {
        stream.ReadBuffer(fFileHeader.data(), fFileHeader.size());
    } catch (const Exception&) {
        return false;
    }
    return fFileHeader[0] == 'B' && fFileHeader[1] == 'M';
}

void TFPReaderBMP::internalRead(TStream& stream, ThumbImage& image) {
    const int64_t fileStart = stream.getPosition() - static_cast<int64_t>(fFileHeader.size());
    const int64_t headerStart = stream.getPosition();
    uint8_t info[40];
    stream.ReadBuffer(info, sizeof info);
    const uint32_t headerSize = le32(info);
    fWidth = static_cast<int32_t>(le32(info + 4));
    fHeight = static_cast<int32_t>(le32(info + 8));
    fBitsPerPixel = le16(info + 14);
    fCompression = le32(info + 16);
    const uint32_t coloursUsed = le32(info + 32);

    // Run lengths and bit fields are accepted only with the pixel sizes they are defined for; the
    // decoders below count on this.
    const bool modeFits = fCompression == kRgb || (fCompression == kRle8 && fBitsPerPixel == 8) ||
                          (fCompression == kRle4 && fBitsPerPixel == 4) ||
                          (fCompression == kBitFields && (fBitsPerPixel == 16 || fBitsPerPixel == 32));
    if (!modeFits) throw EThumbReadError("Bad BMP compression mode");
    switch (fBitsPerPixel) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: break;
    default: throw EThumbReadError("Bad BMP bit count " + std::to_string(fBitsPerPixel));
    }
    // A negative height marks rows stored from the top down. The field is 64 bits wide, so even
    // the lowest 32-bit height can be negated.
    fTopDown = fHeight < 0;
    if (fTopDown) fHeight = -fHeight;

    fAlpha.set(0);
    if (fCompression == kBitFields) {
        // The masks follow a 40-byte header and are the next fields of the longer ones.
        uint8_t masks[16] = {};
        // When only 12 bytes are read, the alpha mask stays zero from the initialisation, and
        // decodeRow then makes the pixels opaque.
        stream.ReadBuffer(masks, headerSize >= 56 ? 16 : 12);
        fRed.set(le32(masks));
        fGreen.set(le32(masks + 4));
        fBlue.set(le32(masks + 8));
        fAlpha.set(le32(masks + 12));
    } else if (fBitsPerPixel == 16) {
        fRed.set(0x7C00);
        fGreen.set(0x03E0);
        fBlue.set(0x001F);
    } else {
        fRed.set(0x00FF0000);
        fGreen.set(0x0000FF00);
        fBlue.set(0x000000FF);
    }
    // Skips what is left of a longer header but never goes back: with a 40-byte header and three
    // masks the stream is already at 52, and stays there.
    stream.Seek(std::max<int64_t>(headerStart + headerSize, stream.getPosition()), SeekOrigin::Beginning);

    fPalette.clear();
    if (fBitsPerPixel <= 8) {
        // A colour count of zero means the full table, such as 256 entries for 8 bits. The cap
        // bounds the buffer at 4,000,000 bytes whatever the header claims.
        const uint32_t entries =
            std::min(coloursUsed ? coloursUsed : 1u << fBitsPerPixel, kMaxPaletteEntries);
        std::vector<uint8_t> raw(static_cast<size_t>(entries) * 4);
        stream.ReadBuffer(raw.data(), static_cast<int64_t>(raw.size()));
        fPalette.resize(entries);
        for (uint32_t i = 0; i < entries; ++i)
            fPalette[i] = {raw[i * 4 + 2], raw[i * 4 + 1], raw[i * 4], 255};
    }
    // The pixels start where the file header says, when that is past what was read and inside the file.
    const int64_t dataStart = fileStart + le32(&fFileHeader[10]);
    if (dataStart > stream.getPosition() && dataStart < stream.getSize())
        stream.Seek(dataStart, SeekOrigin::Beginning);

    if (fWidth <= 0 || fHeight <= 0) return;
    fOutWidth = static_cast<int32_t>(std::min(fWidth, kMaxSide));
    fOutHeight = static_cast<int32_t>(std::min(fHeight, kMaxSide));
    image.width = fOutWidth;
    image.height = fOutHeight;
    // At the size limit this is 16,000,000 bytes; the sides were cut beforehand, so the header
    // cannot ask for more.
    image.rgba.assign(static_cast<size_t>(fOutWidth) * fOutHeight * 4, 0);
    if (fCompression == kRle8 || fCompression == kRle4) {
        if (fTopDown) throw EThumbReadError("Top-down bitmaps cannot be compressed");
        readRle(stream, image);
    } else {
        readRows(stream, image);
    }
}

void TFPReaderBMP::readRows(TStream& stream, ThumbImage& image) {
    // Stored rows are padded to a multiple of 4 bytes, while only the bytes of the kept columns
    // are read. At 24 bits and 3000 columns the stride is 9000 and 6000 are used, so the seek
    // below skips 3000.
    const int64_t stride = (fWidth * fBitsPerPixel + 31) / 32 * 4;
    const int64_t used = (int64_t{fOutWidth} * fBitsPerPixel + 7) / 8;
    std::vector<uint8_t> row(static_cast<size_t>(used));
    for (int32_t r = 0; r < fOutHeight; ++r) {
        const int64_t got = stream.Read(row.data(), used);
        const int32_t y = fTopDown ? r : fOutHeight - 1 - r;
        // A partly read row is still decoded, as far as its bytes go, before the loop ends.
        decodeRow(row.data(), got > 0 ? static_cast<size_t>(got) : 0, y, image);
        if (got < used) return;  // the file ends here
        stream.Seek(stride - used, SeekOrigin::Current);
    }
}

void TFPReaderBMP::decodeRow(const uint8_t* row, size_t bytes, int32_t y, ThumbImage& image) const {
    const int bpp = fBitsPerPixel;
    // Only pixels whose bytes are all there.
    const int32_t count = static_cast<int32_t>(std::min<uint64_t>(fOutWidth, bytes * 8 / bpp));
    for (int32_t x = 0; x < count; ++x) {
        uint8_t* p = image.pixel(x, y);
        if (bpp <= 8) {
            const size_t bit = static_cast<size_t>(x) * bpp;
            // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1
            // by 0.
            const uint32_t index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
            if (index >= fPalette.size()) continue;
            const Colour& c = fPalette[index];
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
            continue;
        }
        uint32_t value = 0;
        if (bpp == 16)
            value = le16(row + x * 2);
        else if (bpp == 24)
            value = uint32_t(row[x * 3]) | uint32_t(row[x * 3 + 1]) << 8 | uint32_t(row[x * 3 + 2]) << 16;
        else
            value = le32(row + x * 4);
        p[0] = fRed.take(value);
        p[1] = fGreen.take(value);
        p[2] = fBlue.take(value);
        p[3] = fAlpha.bits ? fAlpha.take(value) : 255;
    }
}

void TFPReaderBMP::putIndex(ThumbImage& image, int64_t x, int64_t rowFromBottom, uint32_t index) const {
    // readRle checks positions against the file's full size, so pixels beyond the cut picture
    // arrive here and are dropped, as are indexes without a palette entry.
    if (x >= fOutWidth || rowFromBottom >= fOutHeight || index >= fPalette.size()) return;
    uint8_t* p = image.pixel(static_cast<int32_t>(x), static_cast<int32_t>(fOutHeight - 1 - rowFromBottom));
    const Colour& c = fPalette[index];
    p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
}

void TFPReaderBMP::readRle(TStream& stream, ThumbImage& image) {
    RleSource in(stream);
    const bool four = fCompression == kRle4;
    int64_t x = 0, row = 0;
    auto bad = [&](int64_t offset) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(offset));
        throw EThumbReadError("Bad BMP RLE chunk at row " + std::to_string(row) + ", col " +
                              std::to_string(x) + ", file offset $" + hex);
    };
    // Rows past the last one drawn (the picture is cut at 2000 rows) are not read.
    while (row < fOutHeight) {
        // Kept before the pair is read, so an error names the start of the chunk.
        const int64_t at = in.offset();
        uint8_t count = 0, value = 0;
        if (!in.next(count) || !in.next(value)) return;  // the file ends: what was drawn stays
        if (count > 0) {
            // A run may fill the row exactly but not cross its end; x moves to the next row only
            // through the codes below.
            if (x + count > fWidth) bad(at);
            for (int i = 0; i < count; ++i, ++x)
                putIndex(image, x, row, four ? (i & 1 ? value & 15 : value >> 4) : value);
            continue;
        }
        switch (value) {
        case 0:  // end of the row
            x = 0;
            ++row;
            break;
        case 1:  // end of the picture
            return;
        case 2: {
            uint8_t dx = 0, dy = 0;
            if (!in.next(dx) || !in.next(dy)) return;
            // A jump moves right and up without drawing, so the skipped pixels stay transparent.
            if (x + dx > fWidth || row + dy > fHeight) bad(at);
            x += dx;
            row += dy;
            break;
        }
        default: {  // `value` pixels as they stand, padded to an even number of bytes
            if (x + value > fWidth) bad(at);
            // Two pixels share a byte in RLE4: 5 pixels take 3 bytes, the last low half is
            // ignored, and one padding byte follows.
            const int bytes = four ? (value + 1) / 2 : value;
            uint8_t b = 0;
            for (int i = 0; i < bytes; ++i) {
                if (!in.next(b)) return;
                if (four) {
                    putIndex(image, x++, row, b >> 4);
                    if (2 * i + 1 < value) putIndex(image, x++, row, b & 15);
                } else {
                    putIndex(image, x++, row, b);
                }
            }
            // The result can be ignored: if the file ends here, the next pair read notices it.
            if (bytes & 1) in.next(b);
            break;
        }
        }
    }
}

}  // namespace salvor
