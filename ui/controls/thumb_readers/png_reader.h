#pragma once
// PNG: chunk CRCs are not checked, so a damaged chunk still decodes; 2000 x 2000 at most. The pixel data
// is inflated and drawn as it is read, so a truncated picture keeps the rows it has. Used by the
// thumbnail collector's thread, one reader per picture.

#include <array>
#include <cstdint>
#include <vector>

#include "ui/controls/thumb_readers/thumb_image.h"

namespace salvor {

class TFPReaderPNG : public TThumbReader {
public:
    // The check accepts sides up to this; the read draws sides up to kMaxReadSide only.
    static constexpr uint32_t kMaxCheckedSide = 3999;
    static constexpr uint32_t kMaxReadSide = 2000;
    static constexpr uint32_t kMaxChunkBytes = 100'000'000;
    // A pass whose scan line is longer ends the decoding; the rest of the picture stays blank.
    static constexpr uint64_t kMaxScanLineBytes = 10'000'000;

    // The IHDR fields.
    struct Header {
        uint32_t width = 0;
        uint32_t height = 0;
        uint8_t bitDepth = 0;
        uint8_t colorType = 0;
        uint8_t compression = 0;
        uint8_t filter = 0;
        uint8_t interlace = 0;
    };

protected:
    bool checkContents(TStream& stream) override;
    void internalRead(TStream& stream, ThumbImage& image) override;

private:
    // The chunk being read: its length and type, and its data when the reader keeps it.
    struct Chunk {
        uint32_t length = 0;
        std::array<char, 4> type{};
        std::vector<uint8_t> data;  // only grows
    };
    // How a chunk's data ended: all read, or the stream ended first.
    enum class ChunkEnd { Complete, Truncated };

    bool readChunkHead(TStream& stream);
    ChunkEnd readChunkData(TStream& stream, bool keep);
    bool readCrc(TStream& stream);
    void takePalette();
    void takeTransparency();

    Chunk fChunk;
    Header fHeader;
    // RGBA per palette entry.
    std::vector<std::array<uint8_t, 4>> fPalette;
    // The transparent sample values of grey (one) and RGB (three) pictures, at the picture's bit depth.
    std::vector<uint16_t> fTransparent;
};

}  // namespace salvor
