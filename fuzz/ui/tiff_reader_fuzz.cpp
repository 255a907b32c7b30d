// Reads the input as a TIFF picture with the thumbnail reader (see fuzz/ui/thumb_reader_fuzz_body.h).
//
// Seeds: fuzz/ui/make_seeds_gbt.sh OUTDIR makes OUTDIR/tiff/ with ImageMagick and libtiff's tools.

#include "fuzz/ui/thumb_reader_fuzz_body.h"
#include "ui/controls/thumb_readers/tiff_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return salvor::fuzz::readThumbnail<salvor::TFPReaderTiff>(data, size, 8000);
}
