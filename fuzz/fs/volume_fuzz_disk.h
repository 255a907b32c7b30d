#pragma once
// The disk of the volume fuzz targets. Bytes 0-3 give the disk's size in 512-byte blocks (little-endian;
// the input's own size when 0, at most a cap the target sets); the rest is the disk's first bytes, and
// blocks past them read as zeros, so that a small input can describe a large volume.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/byte_view.h"
#include "disk/memory_disk.h"

namespace salvor::fuzz {

// Makes the disk from one input and hands it to use together with its first bytes (the input behind the
// 4-byte head); the disk is torn down after. Inputs of fewer than minBytes behind the head are passed over.
template <typename Use>
int runVolumeInput(const uint8_t* data, size_t size, size_t minBytes, uint64_t maxBlocks, Use use) {
    if (size < 4 + minBytes) return 0;
    const ByteView bytes(data + 4, size - 4);
    uint64_t blocks = ByteView(data, 4).le32(0);
    if (blocks == 0) blocks = (bytes.size() + 511) / 512;
    blocks = std::min<uint64_t>(blocks, maxBlocks);

    TMemoryDisk disk(std::vector<uint8_t>(data + 4, data + size), blocks);
    use(disk, bytes);
    disk.teardown();
    return 0;
}

}  // namespace salvor::fuzz
