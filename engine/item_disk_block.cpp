/*
 * Turns a block index within an item into a block number on the bottom disk, adding each layer's
 * start on the way down.
 */
#include "engine/item_disk_block.h"

#include "disk/cached_disk.h"
#include "disk/disk.h"
#include "engine/volume.h"
#include "engine/volume_item.h"

namespace salvor {

TDisk* itemDataBlockOnBottomDisk(TVolumeItem* item, uint64_t index, uint64_t& block) {
    TVolume* volume = item ? item->getVolume() : nullptr;
    TDisk* disk = volume ? volume->getDisk() : nullptr;
    if (!disk || disk->getBlockSize() == 0 || item->getFirstDataBlock() <= 0) return nullptr;
    // The volume's offset is in bytes, so it becomes blocks before it joins the sum.
    block = static_cast<uint64_t>(item->getFirstDataBlock()) +
            static_cast<uint64_t>(volume->getDiskOffset()) / disk->getBlockSize() + index;
    for (;;) {
        // Passing a cache leaves the block number as it is.
        if (auto* cache = dynamic_cast<TCachedDisk*>(disk)) {
            cache->invalidate();
            disk = cache->filteredDisk();
            continue;
        }
        uint64_t firstByte = 0;
        TDisk* parent = disk->containingDisk(firstByte);
        if (!parent) return disk;
        // With 512-byte blocks, a disk starting at byte 1048576 of its parent adds 2048.
        block += firstByte / disk->getBlockSize();
        disk = parent;
    }
}

}  // namespace salvor
