// Mounts a FAT volume on a disk made from the input and walks it as a user would: every folder listed, every
// file read, deleted ones by the guess. Bytes 0-2 give the disk's size in 512-byte blocks (little-endian; the
// input's own size when 0, at most 2^22 blocks) and byte 3 the blocks that fail to read (volume_fuzz_disk.h);
// the rest is the disk's first bytes, and blocks past them read as zeros, so that a small input can describe
// a large volume.
//
// Seeds: the first 64 KiB of the images of tests/fixtures/make_fat_images.sh behind a 4-byte head.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/byte_view.h"
#include "disk/memory_disk.h"
#include "engine/volume_item.h"
#include "fs/fat/fat_item.h"
#include "fs/fat/fat_volume.h"
#include "fuzz/fs/volume_fuzz_disk.h"
#include "fuzz/support/walk_tree.h"

using namespace salvor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::runVolumeInput(data, size, 512, uint64_t{1} << 22, [](TMemoryDisk& d, ByteView) {
        for (fat::Repair repair : {fat::Repair::No, fat::Repair::Yes}) {
            TFATVolume volume(&d, nullptr);
            const bool mounted = volume.mountWith(true, repair, fat::MountFrom::BootSector);
            // A repair mount always reaches a volume.
            if (repair == fat::Repair::Yes && !mounted) __builtin_trap();
            if (!mounted || !volume.getRootItem()) continue;
            fuzz::walkTree(volume.getRootItem(), true);
            TRangeCollection ranges;
            volume.getMetadataRanges(ranges);
            for (int64_t c = 0; c < 64; ++c) volume.isAllocationBlockUsed(c);
            // The scan reads folder blocks found anywhere by offset.
            TFATDirParser scan(&volume, 512, 0, 0, true, true);
        }
    });
}
