#pragma once
// GIF87a and GIF89a: the first image, at most 2000 x 2000 and 1000 blocks before it.

#include "ui/controls/thumb_readers/thumb_image.h"

namespace salvor {

class TFPReaderGif : public TThumbReader {
protected:
    bool checkContents(TStream& stream) override;
    void internalRead(TStream& stream, ThumbImage& image) override;
};

}  // namespace salvor
