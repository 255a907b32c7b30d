#pragma once
// PNG: chunk CRCs are not checked, so a damaged chunk still decodes; 2000 x 2000 at most.

#include "ui/controls/thumb_readers/thumb_image.h"

namespace salvor {

class TFPReaderPNG : public TThumbReader {
protected:
    bool checkContents(TStream& stream) override;
    void internalRead(TStream& stream, ThumbImage& image) override;
};

}  // namespace salvor
