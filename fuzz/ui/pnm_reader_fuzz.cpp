// Reads the input as a Netpbm picture with the thumbnail reader (fuzz/ui/thumb_reader_fuzz_body.h):
// a picture of at most 2000 x 2000, one of the reader's errors or no picture.
//
// Seeds: fuzz/ui/make_seeds.sh OUTDIR (pictures made by ImageMagick), the folder OUTDIR/pnm.

#include "fuzz/ui/thumb_reader_fuzz_body.h"
#include "ui/controls/thumb_readers/pnm_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return salvor::fuzz::readThumbnail<salvor::TFPReaderPNM, salvor::EThumbReadError>(
        data, size, salvor::TFPReaderPNM::kMaxSide);
}
