// Feeds the input to the boot-sector test and the geometry computation. Whatever the sector says, the
// geometry that comes out must stay within the limits the readers size their buffers by.
//
// Seeds: the boot sectors of the images of tests/fixtures/make_ntfs_images.sh (see make_seeds.sh).

#include <cstddef>
#include <cstdint>

#include "fuzz/fs/ntfs/ntfs_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return salvor::fuzz::fuzzBootSector(data, size);
}
