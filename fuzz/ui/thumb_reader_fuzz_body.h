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

// Error: the exceptions a read may end with (the JPEG, PNG and Netpbm readers raise only their own).
// maxPixels: the reader's cap on width x height, where it has one beside the cap on a side.
template <class Reader, class Error = Exception>
int readThumbnail(const uint8_t* data, size_t size, int64_t maxSide, int64_t maxPixels = INT64_MAX) {
    TCustomMemoryStream stream(data, static_cast<int64_t>(size));
    ThumbImage image;
    Reader reader;
    try {
        reader.imageRead(stream, image);
    } catch (const Error&) {
        return 0;
    }
    if (image.isNull()) return 0;
    if (image.width > maxSide || image.height > maxSide || int64_t{image.width} * image.height > maxPixels ||
        image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4)
        __builtin_trap();
    return 0;
}

}  // namespace salvor::fuzz
