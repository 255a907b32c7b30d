#pragma once
// The Netpbm formats P1 to P6.

#include "ui/controls/thumb_readers/thumb_image.h"

namespace salvor {

class TFPReaderPNM : public TThumbReader {
protected:
    bool checkContents(TStream& stream) override;
    void internalRead(TStream& stream, ThumbImage& image) override;
};

}  // namespace salvor
