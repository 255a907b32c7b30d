#pragma once
// Windows bitmaps, clamped to 2000 x 2000; RLE4, RLE8 and bit fields.

#include "ui/controls/thumb_readers/thumb_image.h"

namespace salvor {

class TFPReaderBMP : public TThumbReader {
protected:
    bool checkContents(TStream& stream) override;
    void internalRead(TStream& stream, ThumbImage& image) override;
};

}  // namespace salvor
