#include "ui/controls/thumb_readers/bmp_reader.h"

namespace salvor {

bool TFPReaderBMP::checkContents(TStream&) {
    return false;
}

void TFPReaderBMP::internalRead(TStream&, ThumbImage&) {}

}  // namespace salvor
