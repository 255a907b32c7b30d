#pragma once
// JPEG through libjpeg, read in chunks with a byte cap and scaled down under a pixel cap.

#include "ui/controls/thumb_readers/thumb_image.h"

namespace salvor {

class TFPReaderJPEG : public TThumbReader {
protected:
    bool checkContents(TStream& stream) override;
    void internalRead(TStream& stream, ThumbImage& image) override;
};

}  // namespace salvor
