// Feeds the boot region anything: the boot sector's geometry (whose every offset must then lie inside the
// volume), and a volume mounted on a disk made from the input, walked as a user would (every folder listed,
// every file read, deleted ones too). Bytes 0-2 give the disk's size in 512-byte blocks (little-endian; the
// input's own size when 0, at most 2^22 blocks) and byte 3 the blocks that fail to read (volume_fuzz_disk.h);
// the rest is the disk's first bytes, and blocks past them read as zeros, so that a small input can describe
// a large volume.
//
// Seeds: fuzz/fs/exfat/make_seeds.sh (the first 256 KiB of the fixture images behind the 4-byte head).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/block_range.h"
#include "core/byte_view.h"
#include "disk/memory_disk.h"
#include "engine/volume_item.h"
#include "fs/exfat/exfat_item.h"
#include "fs/exfat/exfat_volume.h"
#include "fuzz/fs/volume_fuzz_disk.h"
#include "fuzz/support/walk_tree.h"

using namespace salvor;

namespace {

void checkGeometry(ByteView v) {
    const auto boot = exfat::readBootSector(v);
    if (!boot) return;
    const auto g = exfat::derive(*boot);
    if (!g) return;
    const uint64_t heapEnd = g->heapOfs + uint64_t{g->clusterCount} * g->clusterSize;
    if (g->clusterSize < 512 || g->clusterSize > (32u << 20) ||
        (g->clusterSize & (g->clusterSize - 1)) != 0 || g->fatOfs + g->fatBytes > g->heapOfs ||
        heapEnd > g->volumeBytes || !g->isValidCluster(g->rootCluster) ||
        *g->clusterOffset(g->lastCluster()) + g->clusterSize != heapEnd || g->clusterOffset(1))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::runVolumeInput(data, size, 512, uint64_t{1} << 22, [](TMemoryDisk& d, ByteView bytes) {
        checkGeometry(bytes);
        TExFATVolume volume(&d, nullptr);
        if (volume.mount(true) && volume.getRootItem()) {
            fuzz::walkTree(volume.getRootItem(), true);
            TRangeCollection ranges;
            volume.getMetadataRanges(ranges);
            for (int64_t c = 0; c < 64; ++c) volume.isAllocationBlockUsed(c);
        }
    });
}
