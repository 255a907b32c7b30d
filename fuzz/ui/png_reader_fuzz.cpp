// Feeds PNG files to the PNG reader: any bytes give a picture of at most 2000 x 2000, one of the reader's
// errors or no picture; never a crash, a sanitizer report or an allocation beyond the caps.
//
// Seeds: fuzz/ui/make_seeds.sh OUTDIR (pictures made by ImageMagick), the folder OUTDIR/png.

#include <cstddef>
#include <cstdint>

#include "core/stream.h"
#include "ui/controls/thumb_readers/png_reader.h"

using namespace salvor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TCustomMemoryStream stream(data, static_cast<int64_t>(size));
    ThumbImage image;
    try {
        TFPReaderPNG().imageRead(stream, image);
    } catch (const EThumbReadError&) {
    }
    if (image.width < 0 || image.height < 0) __builtin_trap();
    if (int64_t{image.width} * image.height >
        int64_t{TFPReaderPNG::kMaxReadSide} * TFPReaderPNG::kMaxReadSide)
        __builtin_trap();
    if (!image.rgba.empty() && image.rgba.size() != size_t(image.width) * size_t(image.height) * 4)
        __builtin_trap();
    return 0;
}
