// Feeds the RAID probe's structure count a set of anything: the bytes are the assembled set from offset 0
// on, and nothing lies past them. However the file systems in it point, a count reads the set at most
// kMaxStructureReads times and inflates at most kMaxStructureInflatedBytes of the ZIP entries it looks at.
//
// Seeds: fuzz/disk/make_seeds.sh (FAT, NTFS and ext2 volumes made by their mkfs, a ZIP file on each).

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "disk/raid_probe.h"

using namespace salvor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint64_t reads = 0;
    const SetBytesReader read = [&](uint64_t offset, size_t length, uint8_t* dest) {
        ++reads;
        if (offset > size || length > size - offset) return false;
        if (length > 0) std::memcpy(dest, data + offset, length);
        return true;
    };
    uint64_t inflated = 0;
    countStructureHits(read, &inflated);
    if (inflated > kMaxStructureInflatedBytes) __builtin_trap();
    if (reads > kMaxStructureReads) __builtin_trap();
    return 0;
}
