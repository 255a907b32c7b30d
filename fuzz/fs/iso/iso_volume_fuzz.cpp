// Mounts an ISO 9660 volume on a disk made from the input and walks it as a user would: every folder listed,
// every file read (whole, up to a cap, as a save reads it). Bytes 0-2 give the disk's size in 512-byte blocks
// (little-endian; the input's own size when 0, at most 2^23 blocks) and byte 3 the blocks that fail to read
// (volume_fuzz_disk.h); the rest is the disk's first bytes, and blocks past them read as zeros, so that a
// small input can describe a large volume.
//
// Seeds: fuzz/fs/iso/make_seeds.sh (the first 128 KiB of the fixture images behind a 4-byte head).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/block_range.h"
#include "core/byte_view.h"
#include "disk/memory_disk.h"
#include "fs/iso/iso_volume.h"
#include "fuzz/fs/volume_fuzz_disk.h"
#include "fuzz/support/walk_tree.h"

using namespace salvor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::runVolumeInput(data, size, 512, uint64_t{1} << 23, [](TMemoryDisk& d, ByteView) {
        TISOVolume volume(&d, nullptr);
        if (volume.mount(true) && volume.getRootItem()) {
            fuzz::walkTree(volume.getRootItem(), true, uint64_t{4} << 20);
            TRangeCollection ranges;
            volume.getMetadataRanges(ranges);
        }
    });
}
