// Feeds the partition-table walker a disk made from the input: byte 0 picks the block size (bit 0: 2048,
// else 512), bytes 1-4 the disk's size in blocks (little-endian; the input's own size when 0), the rest
// is the disk's first bytes; blocks past them read as zeros, so that tables can point far into a large
// disk without a large input. The pure parsers also get the raw bytes.
//
// Seeds: the first 64 KiB of the images of tests/fixtures/make_partition_images.sh behind a 5-byte head.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/byte_view.h"
#include "disk/partition_table.h"
#include "disk/partition_table_layout.h"

using namespace salvor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const uint32_t blockSize = (data[0] & 1) ? 2048 : 512;
    const ByteView disk(data + 5, size - 5);
    uint64_t blockCount = ByteView(data + 1, 4).le32(0);
    if (blockCount == 0) blockCount = disk.size() / blockSize;

    TPartitionTableParser parser("fuzz", blockSize, blockCount, [&](uint64_t ofs, uint32_t n, uint8_t* out) {
        std::memset(out, 0, n);
        if (ofs < disk.size()) {
            const uint64_t have = std::min<uint64_t>(n, disk.size() - ofs);
            std::memcpy(out, disk.data() + ofs, static_cast<size_t>(have));
        }
        return true;
    });
    parser.parsePartitionTable();
    for (const PartitionRecord& r : parser.partitions()) {
        if (r.firstBlock > r.lastBlock || r.lastBlock >= blockCount) __builtin_trap();
    }

    std::string why;
    if (auto mbr = ptable::parseMbrSector(disk, &why)) ptable::checkMbrEntries(*mbr, 0, 0, &why);
    if (auto h = ptable::parseGptHeader(disk.from(512), &why)) ptable::gptEntryArrayCrcMatches(disk, *h);
    ptable::parseAppleDriverDescriptor(disk, &why);
    ptable::parseAppleMapEntry(disk, &why);
    ISODirRecordDateToUnixTime(disk);
    ISOVolumeDateToUnixTime(disk);
    return 0;
}
