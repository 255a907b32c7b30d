#pragma once
// A read for the passes that read every block of a disk once (image, copy, refresh, surface scan).

#include <cstdint>
#include <span>

#include "disk/disk.h"

namespace salvor {

// readBlocks that does not leave blocks unread: where a read gives up after too many failures, the
// blocks it left unread (zeros, never proven bad) are read again from the first of them on, until every
// block of out was read or found unreadable (and listed on the disk's bad-block list). status lists the
// blocks that hold zeros; status.gaveUp only when the disk does not list the blocks that fail, so that
// reading again would try the same blocks again. False as readBlocks: when nothing could be asked, or
// with status.gaveUp.
bool readEveryBlock(TDisk& disk, std::span<uint8_t> out, uint64_t firstBlock, ReadStatus& status);

}  // namespace salvor
