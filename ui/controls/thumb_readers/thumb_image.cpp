/*
 * Puts the format check in front of the decoding as one call.
 */
#include "ui/controls/thumb_readers/thumb_image.h"

namespace salvor {

void TThumbReader::imageRead(TStream& stream, ThumbImage& image) {
    if (!checkContents(stream)) throw EThumbReadError("Wrong image format");
    internalRead(stream, image);
}

}  // namespace salvor
