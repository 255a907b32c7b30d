/*
 * Decodes a PNG stream chunk by chunk into the RGBA buffer of a thumbnail. The check must run
 * first: it reads the signature and the first chunk, fills fHeader and leaves the stream at the
 * second chunk, where the read goes on. Palette and transparency chunks fill member vectors that
 * the row drawer holds by reference, so they take effect for rows drawn after them. IDAT bytes go
 * straight from the stream to zlib, and the inflated bytes to the row drawer, which collects one
 * scan line, undoes its filter and draws it. Either the last row, the end of the compressed data
 * or the IEND chunk stops the read.
 */
#include "ui/controls/thumb_readers/png_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/byte_view.h"
#include "core/stream.h"

namespace salvor {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// The size both of a read from an IDAT chunk and of the inflater's output buffer.
constexpr size_t kPieceBytes = 64 * 1024;
// Kept chunk data grows by at most this much per read, so a length that lies costs no more memory than
// the stream holds.
constexpr size_t kGrowBytes = 1024 * 1024;

// The chunks this reader knows; the others are skipped when ancillary and refused when critical.
constexpr std::string_view kKnownChunks[] = {"IHDR", "cHRM", "gAMA", "sBIT", "PLTE", "bKGD", "hIST",
                                             "tRNS", "oFFs", "pHYs", "IDAT", "tIME", "sCAL", "tEXt",
                                             "zTXt", "IEND", "sRGB", "iCCP", "iTXt", "sPLT"};

// Colour types: 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGB + alpha.
int channelsOf(uint8_t colorType) {
    // The 0 for an unknown type would give a pixel of no bits; internalRead keeps it out by asking
    // validDepth before it builds the rows.
    switch (colorType) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
    }
}

// Depths below 8 pass for the single-channel types only, and sample() relies on that when it finds
// a pixel by its bit offset.
bool validDepth(uint8_t colorType, uint8_t depth) {
    switch (colorType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

// The interlace passes: first column and row, column and row steps. A picture without interlace is one
// pass over every pixel.
struct Pass {
    uint32_t x0, y0, dx, dy;
};
// Pixel i of row r in a pass lands at x0 + i * dx, y0 + r * dy. In the second pass, pixel 1 of row
// 0 goes to column 4 + 8 = 12. Together the seven passes touch each pixel once.
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr Pass kWholePicture = {0, 0, 1, 1};

// Picks the neighbour nearest to a + b - c, where a is left, b above and c the upper left corner.
// With 10, 20 and 15 the estimate is 15, the distances are 5, 5 and 0, and the corner wins. Ties
// go to left, then above; another order would decode wrong bytes.
uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
    const int p = int(a) + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Takes the inflated scan lines, pass after pass, undoes their filters and draws them into the picture.
class PngRows {
public:
    // The initialisers build on each other, channels before bits before filter step, and run in
    // the order the members are declared, so those declarations must keep their order. The header
    // must have passed validDepth.
    PngRows(const TFPReaderPNG::Header& header, const std::vector<std::array<uint8_t, 4>>& palette,
            const std::vector<uint16_t>& transparent, ThumbImage& image)
        : fHeader(header), fPalette(palette), fTransparent(transparent), fImage(image),
          fChannels(channelsOf(header.colorType)), fBitsPerPixel(fChannels * header.bitDepth),
          fFilterStep(std::max(1, fBitsPerPixel / 8)), fPassCount(header.interlace ? 7 : 1) {
        // nextPass steps forward before it looks, so it has to start one before the first pass.
        fPass = -1;
        nextPass();
    }

    bool done() const { return fDone; }

    // Takes inflated bytes; stops taking once the last row is drawn.
    void take(const uint8_t* data, size_t count) {
        // The input may be cut anywhere, in the middle of a row or with several rows in one call.
        // fFill carries the partial line over to the next call.
        while (count > 0 && !fDone) {
            const size_t n = std::min(count, fLine.size() - fFill);
            std::memcpy(fLine.data() + fFill, data, n);
            fFill += n;
            data += n;
            count -= n;
            if (fFill == fLine.size()) finishRow();
        }
    }

private:
    const Pass& pass() const { return fHeader.interlace ? kAdam7[fPass] : kWholePicture; }

    // Moves to the next pass that has pixels; done after the last.
    void nextPass() {
        while (++fPass < fPassCount) {
            const Pass& p = pass();
            // Rounds up, so a step that is only partly inside the picture still counts its first
            // pixel. At width 5 the second pass has (5 - 4 + 7) / 8 = 1 column; at width 4 it has
            // none.
            fPassWidth = fHeader.width > p.x0 ? (fHeader.width - p.x0 + p.dx - 1) / p.dx : 0;
            fPassHeight = fHeader.height > p.y0 ? (fHeader.height - p.y0 + p.dy - 1) / p.dy : 0;
            // An empty pass has no bytes in the data, not even filter bytes, so waiting for its
            // rows would shift everything after it.
            if (fPassWidth == 0 || fPassHeight == 0) continue;
            // Rows are padded to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes. The
            // filter byte comes on top of that.
            const uint64_t lineBytes = (uint64_t{fPassWidth} * fBitsPerPixel + 7) / 8;
            if (lineBytes > TFPReaderPNG::kMaxScanLineBytes) break;
            fLine.assign(1 + lineBytes, 0);
            // Filters don't reach back across passes: each pass starts with a blank row above it,
            // of its own width.
            fPrevious.assign(1 + lineBytes, 0);
            fFill = 0;
            fRow = 0;
            return;
        }
        fDone = true;
    }

    void finishRow() {
        unfilter();
        drawRow();
        // The row just decoded becomes the row above for the next one. It has to be unfiltered by
        // now, because the filters refer to decoded bytes, not to the filtered ones.
        std::swap(fLine, fPrevious);
        fFill = 0;
        if (++fRow == fPassHeight) nextPass();
    }

    // Byte 0 is the filter type; an unknown type draws the bytes as they stand.
    void unfilter() {
        uint8_t* line = fLine.data() + 1;
        const uint8_t* up = fPrevious.data() + 1;
        const bool firstRow = fRow == 0;
        const size_t n = fLine.size() - 1;
        // Filters work on bytes, not samples: left means the same byte of the previous pixel, or
        // the previous byte when a pixel is smaller than one. RGB at 16 bits steps by 6, grey at 1
        // bit by 1.
        const size_t step = static_cast<size_t>(fFilterStep);
        switch (fLine[0]) {
        case 1:
            // Starts at step because the first pixel has nothing to its left and stands as it is.
            // Going upwards matters, since line[i - step] must already be decoded.
            for (size_t i = step; i < n; ++i) line[i] = uint8_t(line[i] + line[i - step]);
            break;
        case 2:
            if (!firstRow)
                for (size_t i = 0; i < n; ++i) line[i] = uint8_t(line[i] + up[i]);
            break;
        case 3:
            for (size_t i = 0; i < n; ++i) {
                const unsigned left = i >= step ? line[i - step] : 0;
                const unsigned above = firstRow ? 0 : up[i];
                // The average is taken at full width, so left + above may pass 255 before it is
                // halved; only the final sum wraps to a byte.
                line[i] = uint8_t(line[i] + (left + above) / 2);
            }
            break;
        case 4:
            for (size_t i = 0; i < n; ++i) {
                const uint8_t left = i >= step ? line[i - step] : 0;
                const uint8_t above = firstRow ? 0 : up[i];
                const uint8_t corner = (i >= step && !firstRow) ? up[i - step] : 0;
                line[i] = uint8_t(line[i] + paeth(left, above, corner));
            }
            break;
        default: break;
        }
    }

    // Sample c of pixel x of the current line, at the picture's bit depth.
    uint16_t sample(uint32_t x, int c) const {
        const uint8_t* line = fLine.data() + 1;
        const unsigned depth = fHeader.bitDepth;
        if (depth == 16) {
            const size_t at = (size_t{x} * fChannels + c) * 2;
            return uint16_t(line[at] << 8 | line[at + 1]);
        }
        if (depth == 8) return line[size_t{x} * fChannels + c];
        const size_t bit = size_t{x} * depth;  // below 8 bits there is one channel
        // Pixels are packed from the high bit down. At depth 2, pixel 5 starts at bit 10, which is
        // byte 1, shifted right by 8 - 2 - 2 = 4 and masked with 3.
        return uint16_t((line[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1));
    }

    // Stretches the full range of the depth to 0..255: at 4 bits, 5 becomes 5 * 255 / 15 = 85.
    // 16-bit values are rounded, so 32768 becomes 128.
    uint8_t to8(uint16_t value) const {
        switch (fHeader.bitDepth) {
        case 16: return uint8_t((value * 255u + 32767u) / 65535u);
        case 8: return uint8_t(value);
        default: return uint8_t(value * 255u / ((1u << fHeader.bitDepth) - 1));
        }
    }

    void drawRow() {
        const Pass& p = pass();
        const uint32_t y = p.y0 + fRow * p.dy;
        for (uint32_t i = 0; i < fPassWidth; ++i) {
            // The rounding in nextPass keeps both coordinates inside the picture, so no bounds are
            // tested here.
            uint8_t* out = fImage.pixel(static_cast<int32_t>(p.x0 + i * p.dx), static_cast<int32_t>(y));
            drawPixel(i, out);
        }
    }

    void drawPixel(uint32_t x, uint8_t* out) const {
        switch (fHeader.colorType) {
        case 0: {
            const uint16_t v = sample(x, 0);
            out[0] = out[1] = out[2] = to8(v);
            // Compares the raw sample, not the 8-bit one: at 16 bits, neighbouring values share
            // one 8-bit result and would turn transparent too.
            out[3] = (fTransparent.size() == 1 && fTransparent[0] == v) ? 0 : 255;
            break;
        }
        case 2: {
            const uint16_t r = sample(x, 0), g = sample(x, 1), b = sample(x, 2);
            out[0] = to8(r);
            out[1] = to8(g);
            out[2] = to8(b);
            const bool clear = fTransparent.size() == 3 && fTransparent[0] == r && fTransparent[1] == g &&
                               fTransparent[2] == b;
            out[3] = clear ? 0 : 255;
            break;
        }
        case 3: {
            // An index past the palette draws black.
            const uint16_t index = sample(x, 0);
            static constexpr std::array<uint8_t, 4> kBlack = {0, 0, 0, 255};
            const auto& colour = index < fPalette.size() ? fPalette[index] : kBlack;
            std::memcpy(out, colour.data(), 4);
            break;
        }
        case 4:
            out[0] = out[1] = out[2] = to8(sample(x, 0));
            out[3] = to8(sample(x, 1));
            break;
        case 6:
            for (int c = 0; c < 4; ++c) out[c] = to8(sample(x, c));
            break;
        default: break;
        }
    }

    const TFPReaderPNG::Header& fHeader;
    const std::vector<std::array<uint8_t, 4>>& fPalette;
    const std::vector<uint16_t>& fTransparent;
    ThumbImage& fImage;
    const int fChannels;
    const int fBitsPerPixel;
    const int fFilterStep;
    const int fPassCount;
    // Index into kAdam7 when interlaced; a picture without interlace stays at 0 until it is done.
    int fPass = 0;
    uint32_t fPassWidth = 0;
    uint32_t fPassHeight = 0;
    uint32_t fRow = 0;
    std::vector<uint8_t> fLine;  // filter byte, then the scan line
    std::vector<uint8_t> fPrevious;
    // Bytes of fLine filled so far, the filter byte included.
    size_t fFill = 0;
    bool fDone = false;
};

// zlib's inflate over the IDAT data as it arrives; the output goes to the rows.
class Inflater {
public:
    // fZ is zeroed beforehand, which makes zlib use its own allocator. fStarted keeps the result
    // for the destructor, since fOk is cleared later when the data ends.
    Inflater() { fOk = fStarted = inflateInit(&fZ) == Z_OK; }
    ~Inflater() {
        if (fStarted) inflateEnd(&fZ);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // False once the compressed data ended or broke: nothing more comes out.
    bool feed(const uint8_t* data, size_t count, PngRows& rows) {
        if (!fOk) return false;
        // The cast is for zlib's non-const pointer type; inflate doesn't write to its input.
        fZ.next_in = const_cast<Bytef*>(data);
        fZ.avail_in = static_cast<uInt>(count);
        while (!rows.done()) {
            fZ.next_out = fOut;
            fZ.avail_out = sizeof fOut;
            const int result = inflate(&fZ, Z_NO_FLUSH);
            // Output is passed on before the result is judged, so the bytes inflated ahead of an
            // error or the end are still drawn.
            rows.take(fOut, sizeof fOut - fZ.avail_out);
            if (result == Z_STREAM_END || (result != Z_OK && result != Z_BUF_ERROR)) {
                fOk = false;
                return false;
            }
            // Room left in the output with no input left means zlib holds nothing back. A full
            // output buffer may hide more, so the loop asks again; Z_BUF_ERROR then says that
            // there was nothing, and it isn't a failure.
            if (fZ.avail_in == 0 && fZ.avail_out != 0) break;
            if (result == Z_BUF_ERROR) break;
        }
        return !rows.done();
    }

private:
    z_stream fZ{};
    bool fStarted = false;
    bool fOk = false;
    uint8_t fOut[kPieceBytes];
};

// Reads count bytes unless the stream ends first; a stream may hand them over in several pieces.
bool readAll(TStream& stream, uint8_t* buffer, int64_t count) {
    // On failure the buffer may be partly filled, and those bytes are gone from the stream.
    while (count > 0) {
        const int64_t n = stream.Read(buffer, count);
        if (n <= 0) return false;
        buffer += n;
        count -= n;
    }
    return true;
}

// The type comes straight from the stream, so bytes outside printable ASCII are replaced before
// they go into an error message.
std::string printableType(const std::array<char, 4>& type) {
    std::string text(type.data(), 4);
    for (char& c : text)
        if (c < 0x20 || c > 0x7E) c = '?';
    return text;
}

}  // namespace

// --- chunks ---

bool TFPReaderPNG::readChunkHead(TStream& stream) {
    uint8_t head[8];
    if (!readAll(stream, head, 8)) return false;
    fChunk.length = ByteView(head, 8).be32(0);
    std::memcpy(fChunk.type.data(), head + 4, 4);
    // The cap comes before any data is read or the type is looked at, so it holds for skipped
    // chunks as well.
    if (fChunk.length > kMaxChunkBytes) throw EThumbReadError("Invalid chunklength");
    return true;
}

// Reads the chunk's data in pieces, into fChunk.data when kept; what the stream held is kept either way.
TFPReaderPNG::ChunkEnd TFPReaderPNG::readChunkData(TStream& stream, bool keep) {
    fChunk.data.clear();
    uint8_t scratch[4096];
    uint32_t done = 0;
    while (done < fChunk.length) {
        // Skipped data passes through the small scratch buffer, piece over piece, so a long chunk
        // that isn't kept takes no memory of its own.
        const size_t want = std::min<size_t>(fChunk.length - done, keep ? kGrowBytes : sizeof scratch);
        uint8_t* into = scratch;
        if (keep) {
            fChunk.data.resize(done + want);
            into = fChunk.data.data() + done;
        }
        const int64_t n = stream.Read(into, static_cast<int64_t>(want));
        if (n <= 0) {
            if (keep) fChunk.data.resize(done);
            return ChunkEnd::Truncated;
        }
        done += static_cast<uint32_t>(n);
        // A read may return less than asked for; trimming keeps the vector's size equal to the
        // bytes really read.
        if (keep) fChunk.data.resize(done);
    }
    return ChunkEnd::Complete;
}

// The CRC is read and not checked: a damaged chunk still decodes.
bool TFPReaderPNG::readCrc(TStream& stream) {
    uint8_t crc[4];
    return readAll(stream, crc, 4);
}

void TFPReaderPNG::takePalette() {
    // A later palette replaces the earlier one, and its entries are opaque again until another
    // tRNS chunk follows.
    fPalette.clear();
    for (size_t i = 0; i + 3 <= fChunk.data.size(); i += 3)
        fPalette.push_back({fChunk.data[i], fChunk.data[i + 1], fChunk.data[i + 2], 255});
}

void TFPReaderPNG::takeTransparency() {
    const ByteView v(fChunk.data);
    fTransparent.clear();
    if (fHeader.colorType == 3) {
        // The index stays in range because internalRead refuses a tRNS chunk longer than the
        // palette. A shorter one is fine: with 2 alpha bytes for 4 colours, the last two keep 255.
        for (size_t i = 0; i < v.size(); ++i) fPalette[i][3] = v.u8(i);
    } else if (fHeader.colorType == 0 && v.size() >= 2) {
        fTransparent = {v.be16(0)};
    } else if (fHeader.colorType == 2 && v.size() >= 6) {
        fTransparent = {v.be16(0), v.be16(2), v.be16(4)};
    }
}

// --- check ---

bool TFPReaderPNG::checkContents(TStream& stream) {
    try {
        uint8_t signature[8];
        if (!readAll(stream, signature, 8) || std::memcmp(signature, kSignature, 8) != 0)
            throw EThumbReadError("This is not PNG-data");
        // The first chunk is taken as the header whatever its type says.
        if (!readChunkHead(stream) || readChunkData(stream, true) != ChunkEnd::Complete)
            throw EThumbReadError("Chunk length exceeds stream length");
        readCrc(stream);
        const ByteView v(fChunk.data);
        // The header fields take 13 bytes; further bytes in the chunk are ignored.
        if (v.size() < 13) return false;
        fHeader.width = v.be32(0);
        fHeader.height = v.be32(4);
        fHeader.bitDepth = v.u8(8);
        fHeader.colorType = v.u8(9);
        fHeader.compression = v.u8(10);
        fHeader.filter = v.u8(11);
        fHeader.interlace = v.u8(12);
        const auto sideOk = [](uint32_t side) { return side >= 1 && side <= kMaxCheckedSide; };
        // Colour type and bit depth aren't judged here; internalRead tests them before it draws.
        return sideOk(fHeader.width) && sideOk(fHeader.height) && fHeader.compression == 0 &&
               fHeader.filter == 0 && fHeader.interlace <= 1;
    } catch (const EThumbReadError&) {
        return false;
    }
}

// --- read ---

void TFPReaderPNG::internalRead(TStream& stream, ThumbImage& image) {
    // This return and the next leave the image as it came, without raising an error.
    if (fHeader.width > kMaxReadSide || fHeader.height > kMaxReadSide) return;
    if (!validDepth(fHeader.colorType, fHeader.bitDepth)) return;
    image.width = static_cast<int32_t>(fHeader.width);
    image.height = static_cast<int32_t>(fHeader.height);
    // Zero alpha everywhere: pixels whose rows never arrive stay transparent.
    image.rgba.assign(size_t{fHeader.width} * fHeader.height * 4, 0);
    fPalette.clear();
    fTransparent.clear();

    PngRows rows(fHeader, fPalette, fTransparent, image);
    // One inflater serves all IDAT chunks, because together they form a single zlib stream. On the
    // heap, its 64 KB output buffer stays off the thread's stack.
    auto inflater = std::make_unique<Inflater>();
    bool pixelData = false;  // once drawing began, a stream that ends keeps the rows drawn
    const auto ended = [&] {
        if (!pixelData) throw EThumbReadError("Chunk length exceeds stream length");
    };
    std::vector<uint8_t> piece(kPieceBytes);

    for (;;) {
        if (!readChunkHead(stream)) return ended();
        const std::string_view type(fChunk.type.data(), 4);
        if (type == "IDAT") {
            pixelData = true;
            for (uint32_t done = 0; done < fChunk.length;) {
                const int64_t n =
                    stream.Read(piece.data(), std::min<int64_t>(fChunk.length - done, kPieceBytes));
                if (n <= 0) return;
                done += static_cast<uint32_t>(n);
                // The picture is as complete as it gets once the data ends or breaks.
                if (!inflater->feed(piece.data(), static_cast<size_t>(n), rows)) return;
            }
            if (!readCrc(stream)) return;
            continue;
        }
        // IDAT never gets here. An upper-case first letter marks a chunk as critical: the picture
        // can't be decoded rightly without it. Others fall through and are read past.
        if (std::find(std::begin(kKnownChunks), std::end(kKnownChunks), type) == std::end(kKnownChunks)) {
            if (type[0] >= 'A' && type[0] <= 'Z')
                throw EThumbReadError("Critical chunk " + printableType(fChunk.type) + " not recognized");
        }
        if (type == "PLTE" && (fChunk.length == 0 || fChunk.length % 3 != 0 || fChunk.length > 256 * 3))
            throw EThumbReadError("Impossible length for PLTE-chunk");
        // A tRNS chunk ahead of the palette fails here too unless it is empty, as the palette then
        // has no entries.
        if (type == "tRNS" && fHeader.colorType == 3 && fChunk.length > fPalette.size())
            throw EThumbReadError("To much alpha values for palette");
        // This must be settled before the data is read, since skipped data can't be fetched again.
        // An overlong tRNS chunk of a picture without a palette is passed over, not refused.
        const bool keep = type == "IHDR" || type == "PLTE" || (type == "tRNS" && fChunk.length <= 6 * 256);
        if (readChunkData(stream, keep) == ChunkEnd::Truncated) return ended();
        if (!readCrc(stream)) return ended();
        // Raised only after the chunk was read in full; one that is cut short ends the read as any
        // truncated chunk does.
        if (type == "IHDR") throw EThumbReadError("Second IHDR chunk found");
        if (type == "PLTE") takePalette();
        if (type == "tRNS" && keep) takeTransparency();
        if (type == "IEND") return;
    }
}

}  // namespace salvor
