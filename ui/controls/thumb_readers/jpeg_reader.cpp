#include "ui/controls/thumb_readers/jpeg_reader.h"

namespace salvor {

bool TFPReaderJPEG::checkContents(TStream&) {
    return false;
}

void TFPReaderJPEG::internalRead(TStream&, ThumbImage&) {}

}  // namespace salvor
