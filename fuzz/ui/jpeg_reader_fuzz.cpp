// Reads the input as a JPEG picture with the thumbnail reader (fuzz/ui/thumb_reader_fuzz_body.h):
// a picture under the pixel cap, "JPEG error" or no picture.
//
// Seeds: fuzz/ui/make_seeds.sh OUTDIR (pictures made by ImageMagick), the folder OUTDIR/jpeg.

#include "fuzz/ui/thumb_reader_fuzz_body.h"
#include "ui/controls/thumb_readers/jpeg_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return salvor::fuzz::readThumbnail<salvor::TFPReaderJPEG, salvor::EThumbReadError>(
        data, size, INT32_MAX, salvor::TFPReaderJPEG::kMaxOutputPixels);
}
