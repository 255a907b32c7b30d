#include "ui/controls/thumb_readers/pnm_reader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/stream.h"

namespace salvor {
namespace {

// The stream read ahead in pieces; the reader is the only one to read it until it ends.
class PnmInput {
public:
    explicit PnmInput(TStream& stream) : fStream(stream) {}

    // The next byte, -1 at the end.
    int get() {
        if (fAt == fHave) {
            const int64_t n = fStream.Read(fBuffer, sizeof fBuffer);
            if (n <= 0) return -1;
            fHave = static_cast<size_t>(n);
            fAt = 0;
        }
        return fBuffer[fAt++];
    }

    // The next character that is neither white space nor in a comment; -1 at the end.
    int nextToken() {
        for (;;) {
            int c = get();
            if (c == '#') {
                while (c != '\n' && c != '\r' && c != -1) c = get();
            }
            if (c == -1) return -1;
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return c;
        }
    }

    // A decimal number in text; -1 when none is there. Values too large for any picture stay at a bound
    // above every cap. The character after the number is consumed: it separates.
    int64_t number() {
        int c = nextToken();
        if (c < '0' || c > '9') return -1;
        int64_t value = 0;
        for (; c >= '0' && c <= '9'; c = get()) value = std::min<int64_t>(value * 10 + (c - '0'), kHuge);
        return value;
    }

private:
    static constexpr int64_t kHuge = int64_t{1} << 40;
    TStream& fStream;
    uint8_t fBuffer[16 * 1024];
    size_t fHave = 0;
    size_t fAt = 0;
};

uint8_t scaled(int64_t value, int64_t maxValue) {
    if (value >= maxValue) return 255;
    return static_cast<uint8_t>((value * 255 + maxValue / 2) / maxValue);
}

void put(uint8_t* out, uint8_t r, uint8_t g, uint8_t b) {
    out[0] = r;
    out[1] = g;
    out[2] = b;
    out[3] = 255;
}

// One sample of a binary grey map or pixmap: one byte below 256, else two (most significant first).
int64_t binarySample(PnmInput& in, bool wide) {
    const int high = in.get();
    if (high < 0 || !wide) return high;
    const int low = in.get();
    return low < 0 ? -1 : (high << 8 | low);
}

// Draws the rows; returns when the data ends, keeping what was drawn.
void readRows(PnmInput& in, int subtype, int64_t maxValue, ThumbImage& image) {
    const bool wide = maxValue > 255;
    for (int32_t y = 0; y < image.height; ++y) {
        if (subtype == 4) {
            int bits = 0, left = 0;
            for (int32_t x = 0; x < image.width; ++x, --left) {
                if (left == 0) {
                    bits = in.get();
                    if (bits < 0) return;
                    left = 8;
                }
                const uint8_t v = (bits >> (left - 1)) & 1 ? 0 : 255;  // 1 is black
                put(image.pixel(x, y), v, v, v);
            }
            continue;
        }
        for (int32_t x = 0; x < image.width; ++x) {
            int64_t s[3] = {0, 0, 0};
            const int count = (subtype == 3 || subtype == 6) ? 3 : 1;
            for (int c = 0; c < count; ++c) {
                if (subtype == 1) {
                    const int t = in.nextToken();
                    if (t != '0' && t != '1') return;
                    s[c] = t == '1' ? 0 : 1;  // 1 is black
                } else {
                    s[c] = subtype <= 3 ? in.number() : binarySample(in, wide);
                }
                if (s[c] < 0) return;
            }
            uint8_t* out = image.pixel(x, y);
            if (count == 1) {
                const uint8_t v = scaled(s[0], maxValue);
                put(out, v, v, v);
            } else {
                put(out, scaled(s[0], maxValue), scaled(s[1], maxValue), scaled(s[2], maxValue));
            }
        }
    }
}

}  // namespace

bool TFPReaderPNM::checkContents(TStream&) {
    return true;
}

void TFPReaderPNM::internalRead(TStream& stream, ThumbImage& image) {
    PnmInput in(stream);
    if (in.get() != 'P') throw EThumbReadError("Not a valid PNM image.");
    const int subtype = in.get();
    if (subtype < '1' || subtype > '6') {
        const char shown = (subtype >= 0x20 && subtype < 0x7F) ? static_cast<char>(subtype) : '?';
        throw EThumbReadError("Unknown PNM subtype : " + std::string(1, shown));
    }
    const int kind = subtype - '0';
    const int64_t width = in.number();
    const int64_t height = in.number();
    const int64_t maxValue = (kind == 1 || kind == 4) ? 1 : in.number();
    if (width <= 0 || height <= 0 || maxValue <= 0 || maxValue > kMaxSampleValue)
        throw EThumbReadError("Invalid PNM header data");
    if (width > kMaxSide || height > kMaxSide) return;

    image.width = static_cast<int32_t>(width);
    image.height = static_cast<int32_t>(height);
    image.rgba.assign(static_cast<size_t>(width * height * 4), 0);
    readRows(in, kind, maxValue, image);
}

}  // namespace salvor
