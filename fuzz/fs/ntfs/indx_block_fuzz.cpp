// Feeds INDX blocks to the fixups and the index-entry parser, and the same bytes as the value of an
// $INDEX_ROOT to the root walk with its de-duplication. Byte 0 picks the block size (512 << (b & 7));
// the rest is the block.
//
// Seeds: the INDX blocks of the folder fixture (see make_seeds.sh).

#include <cstddef>
#include <cstdint>

#include "fuzz/fs/ntfs/ntfs_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return salvor::fuzz::fuzzIndxBlock(data, size);
}
