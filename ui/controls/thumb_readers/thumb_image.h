#pragma once
// The pictures of the thumbnail readers: 8-bit RGBA, rows from the top, no toolkit type. The readers
// decode pictures found on damaged disks and cut out by carving: they draw what they can, never read
// without bound and never allocate more than their caps allow. The window wraps a ThumbImage into its
// toolkit's picture.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/exception.h"

namespace salvor {

struct ThumbImage {
    int32_t width = 0;
    int32_t height = 0;
    // width * height * 4 bytes: red, green, blue, alpha per pixel, row after row.
    std::vector<uint8_t> rgba;
    // Texts a reader found beside the pixels ("TiffArtist" ...), in the order found.
    std::vector<std::pair<std::string, std::string>> extras;

    bool isNull() const { return width <= 0 || height <= 0 || rgba.empty(); }
    uint8_t* pixel(int32_t x, int32_t y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
    const uint8_t* pixel(int32_t x, int32_t y) const {
        return &rgba[(static_cast<size_t>(y) * width + x) * 4];
    }
};

// A picture a reader refuses; the message is the reader's own text ("Wrong image format", "JPEG error",
// "This is not PNG-data" ...).
SALVOR_DECLARE_EXCEPTION(EThumbReadError, Exception);

class TStream;

// A picture reader: the check tells whether the stream holds the format, the read decodes from where the
// check left the stream. A read that gives up quietly (a size above its caps) leaves the image null.
class TThumbReader {
public:
    virtual ~TThumbReader() = default;
    // Checks, then reads; a failed check raises "Wrong image format".
    void imageRead(TStream& stream, ThumbImage& image);
    // The box the picture will be shown in (0 x 0: full size). A reader that can decode at a reduced
    // size for less work may do so, never below the size the picture takes when fitted into the box.
    void setTargetSize(int32_t width, int32_t height) {
        fTargetWidth = width;
        fTargetHeight = height;
    }

protected:
    int32_t fTargetWidth = 0;
    int32_t fTargetHeight = 0;

    virtual bool checkContents(TStream& stream) = 0;
    virtual void internalRead(TStream& stream, ThumbImage& image) = 0;
};

}  // namespace salvor
