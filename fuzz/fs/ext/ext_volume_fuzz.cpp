// Mounts an EXT2/3 volume on a disk made from the input and walks it as a user would: every folder listed,
// every file read (whole, up to a cap, as a save reads it), the block bitmaps asked. Bytes 0-2 give the
// disk's size in 512-byte blocks (little-endian; the input's own size when 0, at most 2^22 blocks) and byte 3
// the blocks that fail to read (volume_fuzz_disk.h); the rest is the disk's first bytes, and blocks past them
// read as zeros, so that a small input can describe a large volume. The superblock and the group descriptors
// are read from the primary place and from the copy of group 1.
//
// Seeds: fuzz/fs/ext/make_seeds.sh (the first 256 KiB of the fixture images behind the 4-byte head).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/byte_view.h"
#include "disk/memory_disk.h"
#include "fs/ext/ext_layout.h"
#include "fs/ext/ext_volume.h"
#include "fuzz/fs/volume_fuzz_disk.h"
#include "fuzz/support/walk_tree.h"

using namespace salvor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::runVolumeInput(data, size, 2048, uint64_t{1} << 22, [](TMemoryDisk& d, ByteView bytes) {
        std::vector<int64_t> offsets = {static_cast<int64_t>(ext::kSuperblockOffset)};
        if (const auto sb = ext::readSuperblock(bytes.sub(1024, 1024))) {
            if (const auto g = ext::derive(*sb, nullptr); g && g->groupCount > 1)
                offsets.push_back(static_cast<int64_t>(g->superblockOffset(1)));
        }
        for (int64_t at : offsets) {
            TEXT2Volume volume(&d, nullptr);
            volume.setSuperblockOffset(at);
            if (!volume.mount(true) || !volume.getRootItem()) continue;
            fuzz::walkTree(volume.getRootItem(), true, uint64_t{4} << 20);
            const uint64_t count = volume.geometry().blockCount;
            for (uint64_t b = 0; b < std::min<uint64_t>(count, 4096); b += 7)
                volume.isAllocationBlockUsed(static_cast<int64_t>(b));
        }
    });
}
