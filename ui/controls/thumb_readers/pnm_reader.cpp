#include "ui/controls/thumb_readers/pnm_reader.h"

namespace salvor {

bool TFPReaderPNM::checkContents(TStream&) {
    return false;
}

void TFPReaderPNM::internalRead(TStream&, ThumbImage&) {}

}  // namespace salvor
