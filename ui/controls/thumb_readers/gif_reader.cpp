#include "ui/controls/thumb_readers/gif_reader.h"

#include <algorithm>
#include <cstring>

#include "core/stream.h"

namespace salvor {

namespace {

constexpr int32_t kMaxSide = 2000;
constexpr int kMaxBlocks = 1000;
constexpr int kMaxSubBlocks = 1000;
constexpr int kLzwTableSize = 4096;

uint8_t readByte(TStream& stream) {
    uint8_t b = 0;
    stream.ReadBuffer(&b, 1);
    return b;
}

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

bool knownSignature(const std::array<uint8_t, 13>& header) {
    return std::memcmp(header.data(), "GIF87a", 6) == 0 || std::memcmp(header.data(), "GIF89a", 6) == 0;
}

// Skips a chain of data sub-blocks up to its zero-length terminator, or after `limit` of them; a longer
// chain leaves the stream inside it.
void skipSubBlocks(TStream& stream, int limit) {
    for (int n = 0; n < limit; ++n) {
        const uint8_t size = readByte(stream);
        if (size == 0) return;
        stream.Seek(size, SeekOrigin::Current);
    }
}

}  // namespace

bool TFPReaderGif::checkContents(TStream& stream) {
    const int64_t start = stream.getPosition();
    bool ok = false;
    try {
        std::array<uint8_t, 13> header{};
        stream.ReadBuffer(header.data(), header.size());
        ok = knownSignature(header);
    } catch (const Exception&) {
        ok = false;
    }
    stream.Seek(start, SeekOrigin::Beginning);
    return ok;
}

void TFPReaderGif::readPalette(TStream& stream, int entries) {
    std::vector<uint8_t> raw(static_cast<size_t>(entries) * 3);
    stream.ReadBuffer(raw.data(), static_cast<int64_t>(raw.size()));
    fPalette.assign(static_cast<size_t>(entries), Colour{});
    for (int i = 0; i < entries; ++i) {
        fPalette[i].r = raw[i * 3];
        fPalette[i].g = raw[i * 3 + 1];
        fPalette[i].b = raw[i * 3 + 2];
    }
}

bool TFPReaderGif::readUpToImage(TStream& stream) {
    for (int blocks = 0; blocks < kMaxBlocks; ++blocks) {
        const uint8_t introducer = readByte(stream);
        if (introducer == ',') {
            stream.ReadBuffer(fDescriptor.data(), fDescriptor.size());
            if (fDescriptor[8] & 0x80) readPalette(stream, 2 << (fDescriptor[8] & 7));
            return true;
        }
        // The trailer: the file holds no image.
        if (introducer == ';') return false;
        if (introducer != '!') continue;  // not a block: one more block read, nothing else
        switch (readByte(stream)) {
        case 0x01:  // plain text: its header is one sub-block, its text the ones after it
            skipSubBlocks(stream, 1);
            skipSubBlocks(stream, kMaxSubBlocks);
            break;
        case 0xF9:
            stream.ReadBuffer(fGraphicControl.data(), fGraphicControl.size());
            fGraphicControlSeen = true;
            break;
        case 0xFE:
        case 0xFF: skipSubBlocks(stream, kMaxSubBlocks); break;
        default: break;
        }
    }
    return false;
}

void TFPReaderGif::internalRead(TStream& stream, ThumbImage& image) {
    fPalette.clear();
    fGraphicControlSeen = false;
    fTransparentIndex = -1;
    stream.ReadBuffer(fHeader.data(), fHeader.size());
    if (fHeader[10] & 0x80) readPalette(stream, 2 << (fHeader[10] & 7));
    if (!readUpToImage(stream)) return;

    if (!knownSignature(fHeader)) throw EThumbReadError("Unknown/Unsupported GIF image type");
    fWidth = le16(&fDescriptor[4]);
    fHeight = le16(&fDescriptor[6]);
    if (fWidth > kMaxSide || fHeight > kMaxSide || fWidth == 0 || fHeight == 0) return;
    fInterlace = (fDescriptor[8] & 0x40) != 0;
    // Only the graphic control extension makes a colour transparent; the background colour is the
    // screen's, not a hole in the image.
    if (fGraphicControlSeen && (fGraphicControl[1] & 1)) fTransparentIndex = fGraphicControl[4];
    if (fTransparentIndex >= 0 && static_cast<size_t>(fTransparentIndex) < fPalette.size())
        fPalette[fTransparentIndex].a = 0;
    fPixels.assign(static_cast<size_t>(fWidth) * fHeight, 0);
    fDecoded = 0;

    image.width = fWidth;
    image.height = fHeight;
    image.rgba.assign(static_cast<size_t>(fWidth) * fHeight * 4, 0);
    readImageData(stream);
    writePixels(image);
}

void TFPReaderGif::readImageData(TStream& stream) {
    uint8_t minCodeSize = 0;
    if (stream.Read(&minCodeSize, 1) != 1) return;
    // Twelve-bit codes give at least one pixel each, clear codes aside: more data than this is never
    // needed, and the rest of a longer chain is only walked to its end.
    const size_t maxData = fPixels.size() * 2 + 65536;
    std::vector<uint8_t> data;
    uint8_t block[255];
    for (;;) {
        uint8_t size = 0;
        if (stream.Read(&size, 1) != 1) return;  // the chain is cut: nothing is drawn
        if (size == 0) break;
        if (data.size() < maxData) {
            if (stream.Read(block, size) != size) return;
            data.insert(data.end(), block, block + size);
        } else {
            stream.Seek(size, SeekOrigin::Current);
        }
    }
    decodeLzw(data, minCodeSize);
}

void TFPReaderGif::decodeLzw(const std::vector<uint8_t>& data, int minCodeSize) {
    if (minCodeSize > 12) return;  // its clear code would not fit the table
    const int clearCode = 1 << minCodeSize;
    const int endCode = clearCode + 1;
    std::vector<uint16_t> prefix(kLzwTableSize), length(kLzwTableSize);
    std::vector<uint8_t> suffix(kLzwTableSize), first(kLzwTableSize);
    for (int i = 0; i < clearCode && i < kLzwTableSize; ++i) {
        suffix[i] = first[i] = static_cast<uint8_t>(i);
        length[i] = 1;
    }
    int codeSize = minCodeSize + 1;
    int nextFree = clearCode + 2;
    int previous = -1;
    uint32_t bits = 0;
    int bitCount = 0;
    size_t in = 0;
    const size_t total = fPixels.size();

    // Writes the string of `code`, cut at the end of the picture.
    auto emit = [&](int code) {
        const size_t len = length[code];
        const size_t start = fDecoded;
        const size_t end = std::min(total, start + len);
        int c = code;
        for (size_t pos = start + len; pos-- > start; c = prefix[c])
            if (pos < end) fPixels[pos] = suffix[c];
        fDecoded = end;
    };

    while (fDecoded < total) {
        while (bitCount < codeSize && in < data.size()) {
            bits |= static_cast<uint32_t>(data[in++]) << bitCount;
            bitCount += 8;
        }
        if (bitCount < codeSize) return;
        const int code = static_cast<int>(bits & ((1u << codeSize) - 1));
        bits >>= codeSize;
        bitCount -= codeSize;

        if (code == clearCode) {
            codeSize = minCodeSize + 1;
            nextFree = clearCode + 2;
            previous = -1;
            continue;
        }
        if (code == endCode) return;
        if (code >= kLzwTableSize) return;
        if (code > nextFree) continue;  // no such entry yet: dropped
        if (previous < 0) {
            if (code >= clearCode) continue;  // only a literal can start a table
            emit(code);
            previous = code;
            continue;
        }
        // The entry being made is the previous string and its own first byte.
        const uint8_t head = code == nextFree ? first[previous] : first[code];
        if (nextFree < kLzwTableSize) {
            prefix[nextFree] = static_cast<uint16_t>(previous);
            suffix[nextFree] = head;
            first[nextFree] = first[previous];
            length[nextFree] = static_cast<uint16_t>(length[previous] + 1);
            ++nextFree;
            if (nextFree >= (1 << codeSize) && codeSize < 12) ++codeSize;
        }
        emit(code);
        previous = code;
    }
}

void TFPReaderGif::writePixels(ThumbImage& image) const {
    auto put = [&](int32_t x, int32_t y, const Colour& c) {
        uint8_t* p = image.pixel(x, y);
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
        p[3] = c.a;
    };
    const size_t width = static_cast<size_t>(fWidth);
    if (!fInterlace) {
        for (size_t i = 0; i < fDecoded; ++i) {
            const uint8_t index = fPixels[i];
            if (index < fPalette.size())
                put(static_cast<int32_t>(i % width), static_cast<int32_t>(i / width), fPalette[index]);
        }
        return;
    }
    // Rows 0, 8, 16 ...; 4, 12 ...; 2, 6 ...; 1, 3 ...: the data holds them in this order. An index
    // outside the colour table ends the drawing there.
    static constexpr int32_t kStart[4] = {0, 4, 2, 1};
    static constexpr int32_t kStep[4] = {8, 8, 4, 2};
    size_t i = 0;
    for (int pass = 0; pass < 4; ++pass)
        for (int32_t y = kStart[pass]; y < fHeight; y += kStep[pass])
            for (int32_t x = 0; x < fWidth; ++x, ++i) {
                if (i >= fDecoded) return;
                const uint8_t index = fPixels[i];
                if (index >= fPalette.size()) return;
                put(x, y, fPalette[index]);
            }
}

}  // namespace salvor
