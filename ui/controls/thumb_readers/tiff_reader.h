#pragma once
// Baseline TIFF: strips, uncompressed, LZW or PackBits, either byte order, at most 8000 px a side.

#include "ui/controls/thumb_readers/thumb_image.h"

namespace salvor {

class TFPReaderTiff : public TThumbReader {
protected:
    bool checkContents(TStream& stream) override;
    void internalRead(TStream& stream, ThumbImage& image) override;
};

}  // namespace salvor
