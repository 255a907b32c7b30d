// Reads the input as a GIF picture with the thumbnail reader (see fuzz/ui/thumb_reader_fuzz_body.h).
//
// Seeds: fuzz/ui/make_seeds_gbt.sh OUTDIR makes OUTDIR/gif/ with ImageMagick and libtiff's tools.

#include "fuzz/ui/thumb_reader_fuzz_body.h"
#include "ui/controls/thumb_readers/gif_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return salvor::fuzz::readThumbnail<salvor::TFPReaderGif>(data, size, 2000);
}
