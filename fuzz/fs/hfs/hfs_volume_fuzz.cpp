// Mounts an HFS+ volume on a disk made from the input and walks it as a user would: every folder listed,
// every file read, the allocation bitmap asked. The volume header with its special files (allocation, extents
// overflow and catalog), an HFS wrapper in front and every B-tree node read see the input. Bytes 0-2 give the
// disk's size in 512-byte blocks (little-endian; the input's own size when 0, at most 2^22 blocks) and byte 3
// the blocks that fail to read (volume_fuzz_disk.h); the rest is the disk's first bytes, and blocks past them
// read as zeros.
//
// Seeds: fuzz/fs/hfs/make_seeds.sh (the HFS+ volumes of the fixture images behind the 4-byte head).

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "disk/memory_disk.h"
#include "fs/hfs/hfs_item.h"
#include "fs/hfs/hfs_volume.h"
#include "fuzz/fs/volume_fuzz_disk.h"
#include "fuzz/support/walk_tree.h"

using namespace salvor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::runVolumeInput(data, size, 1536, uint64_t{1} << 22, [](TMemoryDisk& d, ByteView) {
        THFSVolume volume(&d, nullptr);
        if (!volume.mount(true) || !volume.getRootItem()) return;
        fuzz::walkTree(volume.getRootItem(), true);
        const int64_t count = volume.getTotalAllocBlocks();
        for (int64_t b = 0; b < std::min<int64_t>(count, 4096); b += 7) volume.isAllocationBlockUsed(b);
    });
}
