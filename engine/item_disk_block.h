#pragma once
// Where a block of an item's data lies on the disk at the bottom of the chain (the image file or the
// device), below the partitions and caches the volume reads through. Used to mark that block unreadable
// (the disk's bad-block list), as a failing disk would have it: the caches on the way forget what they
// read, so that the next read of the item meets the mark.

#include <cstdint>

namespace salvor {

class TDisk;
class TVolumeItem;

// The bottom disk, and in block its block under the index'th block of the item's data; the caches met on
// the way are emptied. nullptr when the item's data have no place on a disk.
TDisk* itemDataBlockOnBottomDisk(TVolumeItem* item, uint64_t index, uint64_t& block);

}  // namespace salvor
