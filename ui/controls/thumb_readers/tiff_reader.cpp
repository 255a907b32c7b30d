#include "ui/controls/thumb_readers/tiff_reader.h"

namespace salvor {

bool TFPReaderTiff::checkContents(TStream&) {
    return false;
}

void TFPReaderTiff::internalRead(TStream&, ThumbImage&) {}

}  // namespace salvor
