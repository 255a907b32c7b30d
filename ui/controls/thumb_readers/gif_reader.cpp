#include "ui/controls/thumb_readers/gif_reader.h"

namespace salvor {

bool TFPReaderGif::checkContents(TStream&) {
    return false;
}

void TFPReaderGif::internalRead(TStream&, ThumbImage&) {}

}  // namespace salvor
