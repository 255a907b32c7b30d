#include "ui/controls/thumb_readers/png_reader.h"

namespace salvor {

bool TFPReaderPNG::checkContents(TStream&) {
    return false;
}

void TFPReaderPNG::internalRead(TStream&, ThumbImage&) {}

}  // namespace salvor
