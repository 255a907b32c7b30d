// One inode with its block map on a volume: bytes 0-127 are the inode, the rest is the disk (its first
// bytes; blocks past them read as zeros up to 2^16 blocks of 512 bytes). The volume mounts from the
// disk; the inode is read at the offsets where the map changes level (direct, single, double and triple
// indirect), past 4 GiB and at its end, and listed as a folder.
//
// Seeds: fuzz/fs/ext/make_seeds.sh (inodes of the fixture images, with the image's first 256 KiB).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/byte_view.h"
#include "disk/memory_disk.h"
#include "fs/ext/ext_item.h"
#include "fs/ext/ext_layout.h"
#include "fs/ext/ext_volume.h"

using namespace salvor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < ext::kInodeBytes + 2048) return 0;
    const ByteView raw(data, ext::kInodeBytes);
    const uint8_t* bytes = data + ext::kInodeBytes;
    const size_t diskSize = size - ext::kInodeBytes;
    TMemoryDisk d(std::vector<uint8_t>(bytes, bytes + diskSize), uint64_t{1} << 16);
    {
        TEXT2Volume volume(&d, nullptr);
        if (volume.mount(false)) {
            TEXT2Inode inode(&volume, 12, *ext::readInode(raw, volume.geometry().largeFiles), raw);
            const uint64_t perBlock = volume.geometry().blockSize / 4;
            const uint64_t levels[] = {0,
                                       11,
                                       12,
                                       12 + perBlock,
                                       12 + perBlock + perBlock * perBlock,
                                       12 + perBlock + perBlock * perBlock + perBlock * perBlock * perBlock};
            std::vector<uint8_t> buf(3 * volume.geometry().blockSize);
            for (uint64_t index : levels) {
                for (uint64_t delta : {uint64_t{0}, uint64_t{1}}) {
                    const uint64_t at = (index + delta) * volume.geometry().blockSize - (delta ? 7 : 0);
                    if (inode.readData(buf, at) > buf.size()) __builtin_trap();
                }
            }
            for (uint64_t at : {uint64_t{1} << 32, inode.inode().size - 1, inode.inode().size})
                if (inode.readData(buf, at) > buf.size()) __builtin_trap();
            const auto entries = TEXT2VolumeItem::readDirEntries(inode);
            for (const auto& e : entries)
                if (e->getName().empty()) __builtin_trap();
        }
    }
    d.teardown();
    return 0;
}
