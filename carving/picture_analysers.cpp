/*
 * Detects PNG, GIF, BMP, PSD and icon or cursor files and finds their last byte from their own
 * structure. Each analyseStream starts at the stream's position, checks the fixed header, takes an
 * exclusive bound from walkBound and reports through detect. PNG and GIF are walked block by
 * block, PSD by its section lengths and row table, while BMP and ICO ends are computed from header
 * fields. A false return means the bytes were refused; for PNG, GIF and PSD, a find whose end
 * could not be established is still reported, with end 0.
 */
#include "carving/picture_analysers.h"

#include <array>

#include "carving/carve_io.h"
#include "carving/sig_matcher.h"
#include "core/byte_view.h"

namespace salvor {

using carve::be16;
using carve::be32;
using carve::detect;
using carve::le16;
using carve::le32;
using carve::readAt;
using carve::walkBound;

namespace {

constexpr std::array<uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::array<uint8_t, 12> kPsdSignature = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};

bool isLetter(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Skips GIF data sub-blocks from the position; false when the chain runs past the bound or the disk.
bool skipSubBlocks(TComfortDataStream& stream, uint64_t bound) {
    for (;;) {
        const uint64_t at = stream.getPosition();
        if (at >= bound) return false;
        const uint8_t length = stream.readByte();
        // A read that did not move the position by exactly one byte got no length, so the chain
        // counts as cut off.
        if (stream.getPosition() != at + 1) return false;
        // A zero length closes the chain and leaves the stream right behind it, where the GIF walk
        // expects the next block.
        if (length == 0) return true;
        const uint64_t next = at + 1 + length;
        if (next >= bound || !stream.seek(TDataStream::kFromStart, static_cast<int64_t>(next))) return false;
    }
}

// Built during static initialisation; the code below never reads these constants, their
// construction is what counts.
const StreamAnalyserRegistrar kPng = analyserRegistrar<TPNGStreamAnalyser>("TPNGStreamAnalyser");
const StreamAnalyserRegistrar kGif = analyserRegistrar<TGIFStreamAnalyser>("TGIFStreamAnalyser");
const StreamAnalyserRegistrar kBmp = analyserRegistrar<TBMPStreamAnalyser>("TBMPStreamAnalyser");
const StreamAnalyserRegistrar kPsd = analyserRegistrar<TPSDStreamAnalyser>("TPSDStreamAnalyser");
const StreamAnalyserRegistrar kIco = analyserRegistrar<TICOStreamAnalyser>("TICOStreamAnalyser");

}  // namespace

// --- PNG ---

TPNGStreamAnalyser::TPNGStreamAnalyser() {
    addMimeEntry("image/png", "png", "ico_photoicon", "PNG image");
}

void TPNGStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    matcher.addSignature(analyserIndex, kPngSignature, 0);
}

bool TPNGStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    std::array<uint8_t, 8> head{};
    if (!readAt(stream, start, head.data(), 8) || head != kPngSignature) return false;
    const uint64_t bound = walkBound(*this, stream, start);
    // Stays 0 unless IEND is reached, so a picture with a cut or damaged chunk chain is reported
    // without an end.
    uint64_t end = 0;
    uint64_t at = start + 8;
    // Every chunk is length, type, data and CRC: at least 12 bytes, so the walk moves on at every step.
    for (uint32_t chunk = 0; chunk < kMaxChunks; ++chunk) {
        uint8_t header[8];
        // The first test guards the subtraction in the second, which would wrap once the walk
        // stood past the bound.
        if (at >= bound || bound - at < 12 || !readAt(stream, at, header, 8)) break;
        const uint32_t length = be32(header);
        // PNG allows lengths up to 2^31 - 1 and only letters in a chunk type; anything else means
        // the walk has left the picture's data.
        if (length > 0x7FFFFFFFu || !isLetter(header[4]) || !isLetter(header[5]) || !isLetter(header[6]) ||
            !isLetter(header[7])) {
            log(TLogLevel::Debug, "malformed chunk at %d", at);
            break;
        }
        // The 13 data bytes of an IHDR at offset 8 put the next chunk at 8 + 12 + 13 = 33.
        const uint64_t next = at + 12 + length;
        if (next > bound) break;
        if (std::memcmp(header + 4, "IEND", 4) == 0) {
            // Ends are inclusive: the last byte of the chunk's CRC.
            end = next - 1;
            break;
        }
        at = next;
    }
    detect(result, this, "image/png", start, end, false);
    return true;
}

// --- GIF ---

TGIFStreamAnalyser::TGIFStreamAnalyser() {
    addMimeEntry("image/gif", "gif", "ico_photoicon", "GIF image");
}

void TGIFStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    static constexpr std::array<uint8_t, 6> k87 = {'G', 'I', 'F', '8', '7', 'a'};
    static constexpr std::array<uint8_t, 6> k89 = {'G', 'I', 'F', '8', '9', 'a'};
    matcher.addSignature(analyserIndex, k87, 0);
    matcher.addSignature(analyserIndex, k89, 0);
}

bool TGIFStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    uint8_t head[13];
    if (!readAt(stream, start, head, 13) || std::memcmp(head, "GIF8", 4) != 0 ||
        (head[4] != '9' && head[4] != '7') || head[5] != 'a')
        return false;
    const uint64_t bound = walkBound(*this, stream, start);
    uint64_t at = start + 13;
    // The top bit announces a global colour table of 2^(n+1) colours, three bytes each, n being
    // the low three bits: n = 7 gives 3 << 8 = 768 bytes.
    if (head[10] & 0x80) at += 3u << ((head[10] & 7) + 1);
    if (at >= bound || !stream.seek(TDataStream::kFromStart, static_cast<int64_t>(at))) return false;
    uint64_t end = 0;
    // A break inside the switch leaves only the switch, so the cases stop the loop through this
    // flag.
    bool walking = true;
    while (walking) {
        const uint64_t blockAt = stream.getPosition();
        if (blockAt >= bound) break;
        const uint8_t introducer = stream.readByte();
        if (stream.getPosition() != blockAt + 1) break;
        switch (introducer) {
        case ',': {
            // Nine descriptor bytes and the one behind them; only the packed byte at index 8 is
            // used.
            uint8_t descriptor[10];
            if (!readAt(stream, blockAt + 1, descriptor, 10)) {
                walking = false;
                break;
            }
            // Left, top, width, height, packed byte; then the LZW code size behind a local colour table.
            uint64_t next = blockAt + 10;
            if (descriptor[8] & 0x80) next += 3u << ((descriptor[8] & 7) + 1);
            next += 1;
            // Without a local table the sub-blocks start at blockAt + 11: separator, nine
            // descriptor bytes, code size. The seek sets the position explicitly, since
            // skipSubBlocks starts from wherever the stream stands.
            walking = next < bound && stream.seek(TDataStream::kFromStart, static_cast<int64_t>(next)) &&
                      skipSubBlocks(stream, bound);
            break;
        }
        case '!':
            // Steps over the extension's label; its kind does not matter, as the data behind it is
            // skipped as sub-blocks.
            stream.readByte();
            walking = stream.getPosition() == blockAt + 2 && skipSubBlocks(stream, bound);
            break;
        case ';':
            // The trailer is the file's last byte. It lies at least 13 bytes behind the start, so
            // 0 can stand for "not found".
            end = blockAt;
            walking = false;
            break;
        default: walking = false;
        }
    }
    detect(result, this, "image/gif", start, end, end == 0);
    return true;
}

// --- BMP ---

TBMPStreamAnalyser::TBMPStreamAnalyser() {
    addMimeEntry("image/bitmap", "bmp", "ico_bmp", "Bitmap file");
}

void TBMPStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    static constexpr std::array<uint8_t, 2> kBm = {'B', 'M'};
    matcher.addSignature(analyserIndex, kBm, 0);
}

bool TBMPStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    uint8_t h[54];
    // Two letters turn up by chance in any data, so the header fields have to carry the decision,
    // and one implausible value refuses the find.
    if (!readAt(stream, start, h, sizeof h) || h[0] != 'B' || h[1] != 'M') return false;
    const uint32_t fileSize = le32(h + 2);
    const uint32_t pixelOffset = le32(h + 10);
    const uint32_t headerSize = le32(h + 14);
    const int32_t width = static_cast<int32_t>(le32(h + 18));
    const int32_t height = static_cast<int32_t>(le32(h + 22));
    const uint16_t planes = le16(h + 26);
    const uint16_t bits = le16(h + 28);
    const uint32_t compression = le32(h + 30);
    const uint32_t imageSize = le32(h + 34);
    const bool knownHeader =
        headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 108 || headerSize == 124;
    const bool knownBits = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    // Compression: none, RLE8, RLE4, bit fields.
    if (le32(h + 6) != 0 || !knownHeader || planes != 1 || !knownBits || compression > 3 || width <= 0 ||
        height == 0 || height == INT32_MIN || pixelOffset < 14 + headerSize || pixelOffset > kMaxPixelOffset)
        return false;
    // The bytes an uncompressed picture needs: rows padded to four bytes.
    const uint64_t rowBytes = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
    // A negative height marks rows stored from the top down; only its magnitude counts for the
    // size.
    const uint64_t rows = static_cast<uint64_t>(height < 0 ? -static_cast<int64_t>(height) : height);
    const uint64_t needed = rowBytes * rows;  // both below 2^37: no overflow
    const bool compressed = compression == 1 || compression == 2;
    // The size of RLE data cannot be worked out from the dimensions, so the header has to state
    // it.
    if (compressed && imageSize == 0) return false;
    // An uncompressed picture may leave its size at 0. At 10 by 5 pixels and 24 bits a row takes
    // 30 bytes, padded to 32, so 160 bytes are needed; from offset 54 the data ends at 214.
    const uint64_t pixelBytes = compressed ? imageSize : (imageSize != 0 ? imageSize : needed);
    if (!compressed && pixelBytes < needed) return false;
    const uint64_t dataEnd = static_cast<uint64_t>(pixelOffset) + pixelBytes;
    const uint64_t bound = walkBound(*this, stream, start);
    if (dataEnd > bound - start) {
        log(TLogLevel::Debug, "pixel data end %d lies beyond the disk or the largest size", dataEnd);
        return false;
    }
    // The stated file size is used only if it covers the pixel data and stays within the bound.
    // Otherwise the end comes from the pixel data, and detect's last argument is set.
    if (fileSize >= dataEnd && fileSize <= bound - start)
        detect(result, this, "image/bitmap", start, start + fileSize - 1, false);
    else
        detect(result, this, "image/bitmap", start, start + dataEnd - 1, true);
    return true;
}

// --- PSD ---

TPSDStreamAnalyser::TPSDStreamAnalyser() {
    addMimeEntry("image/psd", "psd", "ico_bmp", "Photoshop file");
}

void TPSDStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    matcher.addSignature(analyserIndex, kPsdSignature, 0);
}

bool TPSDStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    uint8_t h[26];
    if (!readAt(stream, start, h, sizeof h) || std::memcmp(h, kPsdSignature.data(), 12) != 0) return false;
    const uint16_t channels = be16(h + 12);
    const uint32_t height = be32(h + 14);
    const uint16_t depth = be16(h + 22);
    const uint16_t mode = be16(h + 24);
    // Plausibility limits; they also keep the row count below at 24 * 100000 at most.
    if (channels > 24 || height > 100000 || depth > 64 || mode > 32) return false;
    const uint64_t bound = walkBound(*this, stream, start);
    // Colour-mode data, image resources, layer and mask information: a u32 length and that many bytes each.
    uint64_t at = start + 26;
    for (int section = 0; section < 3; ++section) {
        uint8_t length[4];
        if (at >= bound || !readAt(stream, at, length, 4)) return false;
        // Added in 64 bits, so three lengths of up to 4 GiB cannot wrap; one that leads past the
        // bound is caught by the next check of at.
        at += 4 + static_cast<uint64_t>(be32(length));
    }
    uint8_t compression[2];
    if (at >= bound || !readAt(stream, at, compression, 2)) return false;
    at += 2;
    uint64_t end = 0;
    const uint64_t rowCount = static_cast<uint64_t>(channels) * height;
    // Only compression 1, run-length coding, has a row table to add up. Other pictures are
    // reported with end 0.
    if (be16(compression) == 1 && rowCount > 0 && rowCount * 2 <= bound - at) {
        // The row table: one u16 byte count per row of every channel, read in pieces.
        uint64_t size = at - start + rowCount * 2;
        // Three channels of 100 rows make 300 counts, a table of 600 bytes; size starts behind it
        // and grows by each row's count.
        uint64_t done = 0;
        std::array<uint8_t, 8192> table{};
        bool complete = true;
        while (done < rowCount && complete) {
            // A piece holds at most 4096 counts, so the buffer stays small however tall the
            // picture is.
            const uint32_t take =
                static_cast<uint32_t>(std::min<uint64_t>(rowCount - done, table.size() / 2));
            complete = readAt(stream, at + done * 2, table.data(), take * 2);
            for (uint32_t k = 0; complete && k < take; ++k) size += be16(table.data() + 2 * k);
            done += take;
        }
        // A table that could not be read in full, or a sum past the bound, leaves the end at 0.
        if (complete && size <= bound - start) end = start + size - 1;
    }
    detect(result, this, "image/psd", start, end, false);
    log(TLogLevel::Debug, "mimeType: %s", result.mimeType);
    return true;
}

// --- ICO and CUR ---

TICOStreamAnalyser::TICOStreamAnalyser() {
    addMimeEntry("image/ico", "ico", "ico_image", "ICO icon");
    addMimeEntry("image/cur", "cur", "ico_image", "ICO cursor");
}

void TICOStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    static constexpr std::array<uint8_t, 4> kIcon = {0, 0, 1, 0};
    static constexpr std::array<uint8_t, 4> kCursor = {0, 0, 2, 0};
    matcher.addSignature(analyserIndex, kIcon, 0);
    matcher.addSignature(analyserIndex, kCursor, 0);
}

bool TICOStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    uint8_t h[6];
    if (!readAt(stream, start, h, 6)) return false;
    const uint16_t reserved = le16(h);
    const uint16_t type = le16(h + 2);
    const uint16_t count = le16(h + 4);
    // Signatures this short, mostly zeros, are common in other data, so the directory is checked
    // entry by entry and one bad entry refuses the file.
    if ((reserved != 0 && reserved != 255) || (type != 1 && type != 2) || count == 0) return false;
    log(TLogLevel::Debug, "ICO found, ImgCount=%d", count);
    const uint64_t bound = walkBound(*this, stream, start);
    // Six header bytes and 16 per entry: with two pictures the directory ends at 38, and no
    // picture may start before that.
    const uint64_t directoryEnd = 6 + 16 * static_cast<uint64_t>(count);
    uint64_t largestEnd = 0;
    for (uint32_t k = 0; k < count; ++k) {
        uint8_t entry[16];
        if (!readAt(stream, start + 6 + 16 * static_cast<uint64_t>(k), entry, 16)) return false;
        const uint16_t planes = le16(entry + 4);
        const uint32_t size = le32(entry + 8);
        const uint32_t offset = le32(entry + 12);
        // Only icons are held to the plane count, as cursors keep the hotspot's x coordinate in
        // that field.
        if (entry[3] != 0 || (type == 1 && planes > 1)) return false;
        // An entry's picture lies behind the directory, is of a size an icon can have and begins like a
        // picture: otherwise the sizes are not trusted to make the scan skip.
        if (offset < directoryEnd || size < 8 || size > kMaxImageSize) return false;
        // Summed in 64 bits, since offset and size are both 32-bit values read from the disk.
        const uint64_t imageEnd = static_cast<uint64_t>(offset) + size;
        if (imageEnd > bound - start) return false;
        uint8_t picture[8];
        if (!readAt(stream, start + offset, picture, 8)) return false;
        // A picture is either a whole PNG or a bitmap without its file header, which then begins
        // with its header size of 40.
        if (std::memcmp(picture, kPngSignature.data(), 8) != 0 && le32(picture) != 40) return false;
        // Pictures need not be stored in directory order, so the file ends with the one reaching
        // furthest, not with the last entry. As count is at least 1, this is above 0 when detect
        // is called.
        largestEnd = std::max(largestEnd, imageEnd);
    }
    detect(result, this, type == 1 ? "image/ico" : "image/cur", start, start + largestEnd - 1, false);
    return true;
}

}  // namespace salvor
