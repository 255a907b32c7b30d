#pragma once
// The disk of the volume fuzz targets. Bytes 0-2 give the disk's size in 512-byte blocks (little-endian;
// the input's own size when 0, at most a cap the target sets); the rest is the disk's first bytes, and
// blocks past them read as zeros, so that a small input can describe a large volume. Byte 3, when not 0,
// makes blocks of the disk unreadable, as a failing drive's are (about byte 3 / 2048 of them, spread by a
// hash of the block number): the readers then parse blocks whose failed sectors are zeros.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/byte_view.h"
#include "disk/memory_disk.h"

namespace salvor::fuzz {

// A memory disk whose chosen blocks fail to read.
class FailingMemoryDisk : public TMemoryDisk {
public:
    FailingMemoryDisk(std::vector<uint8_t> bytes, uint64_t blockCount, uint8_t failing)
        : TMemoryDisk(std::move(bytes), blockCount), fFailing(failing) {}

protected:
    bool readBlocksImpl(std::span<uint8_t> out, uint64_t firstBlock) override {
        for (uint64_t b = firstBlock; b < firstBlock + out.size() / 512; ++b)
            if (fails(b)) return false;
        return TMemoryDisk::readBlocksImpl(out, firstBlock);
    }

private:
    bool fails(uint64_t block) const {
        return fFailing != 0 && ((block * 2654435761u) & 0xFFFFFFFFu) >> 24 < fFailing / 8u;
    }
    uint8_t fFailing;
};

// Makes the disk from one input and hands it to use together with its first bytes (the input behind the
// 4-byte head); the disk is torn down after. Inputs of fewer than minBytes behind the head are passed over.
template <typename Use>
int runVolumeInput(const uint8_t* data, size_t size, size_t minBytes, uint64_t maxBlocks, Use use) {
    if (size < 4 + minBytes) return 0;
    const ByteView bytes(data + 4, size - 4);
    const uint32_t head = ByteView(data, 4).le32(0);
    uint64_t blocks = head & 0xFFFFFFu;
    if (blocks == 0) blocks = (bytes.size() + 511) / 512;
    blocks = std::min<uint64_t>(blocks, maxBlocks);

    FailingMemoryDisk disk(std::vector<uint8_t>(data + 4, data + size), blocks,
                           static_cast<uint8_t>(head >> 24));
    use(disk, bytes);
    disk.teardown();
    return 0;
}

}  // namespace salvor::fuzz
