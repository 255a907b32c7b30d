#pragma once
// The body of the thumbnail readers' fuzz targets: the input is the picture file; the reader checks it and
// reads it as the thumbnail maker does. A read ends with a picture within the reader's caps, no picture,
// or one of the program's exceptions; anything else (a crash, a sanitizer report, another exception, an
// allocation past libFuzzer's limit, a slow input) is a finding.

#include <cstddef>
#include <cstdint>

#include "core/stream.h"
#include "ui/controls/thumb_readers/thumb_image.h"

namespace salvor::fuzz {

template <class Reader> int readThumbnail(const uint8_t* data, size_t size, int32_t maxSide) {
    TCustomMemoryStream stream(data, static_cast<int64_t>(size));
    ThumbImage image;
    Reader reader;
    try {
        reader.imageRead(stream, image);
    } catch (const Exception&) {
        return 0;
    }
    if (image.isNull()) return 0;
    if (image.width > maxSide || image.height > maxSide ||
        image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4)
        __builtin_trap();
    return 0;
}

}  // namespace salvor::fuzz
