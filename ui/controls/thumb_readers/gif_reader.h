#pragma once
// GIF87a and GIF89a: the first image, at most 2000 x 2000 and 1000 blocks before it. The pixels of an
// image whose data ends early stay blank; LZW codes that do not fit the table end the decoding, and what
// was decoded until then is drawn.

#include <array>
#include <cstdint>
#include <vector>

#include "ui/controls/thumb_readers/thumb_image.h"

namespace salvor {

class TFPReaderGif : public TThumbReader {
protected:
    bool checkContents(TStream& stream) override;
    void internalRead(TStream& stream, ThumbImage& image) override;

private:
    struct Colour {
        uint8_t r = 0, g = 0, b = 0, a = 255;
    };

    // Reads blocks up to the first image descriptor; false when the file ends or the block cap is reached.
    bool readUpToImage(TStream& stream);
    void readPalette(TStream& stream, int entries);
    // The LZW data of the image into fPixels; returns quietly when the sub-block chain is cut.
    void readImageData(TStream& stream);
    void decodeLzw(const std::vector<uint8_t>& data, int minCodeSize);
    void writePixels(ThumbImage& image) const;

    std::array<uint8_t, 13> fHeader{};
    std::array<uint8_t, 9> fDescriptor{};
    std::array<uint8_t, 6> fGraphicControl{};
    bool fGraphicControlSeen = false;
    std::vector<Colour> fPalette;
    int32_t fWidth = 0;
    int32_t fHeight = 0;
    bool fInterlace = false;
    int fTransparentIndex = -1;
    // One index per pixel, row after row in the order the data holds them.
    std::vector<uint8_t> fPixels;
    // How many of fPixels the data gave.
    size_t fDecoded = 0;
};

}  // namespace salvor
