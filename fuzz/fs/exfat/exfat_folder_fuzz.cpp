// Feeds the entry-set parser a folder of anything, with and without deleted sets: every set it gives
// lies inside the folder at an entry's start, with a name of at most 255 characters, and a live-only
// parse gives no deleted set. The root's bitmap and up-case checks take what entries it gives.
//
// Seeds: fuzz/fs/exfat/make_seeds.sh (the root and other folder clusters of the fixture images).

#include <cstddef>
#include <cstdint>

#include "core/byte_view.h"
#include "fs/exfat/exfat_layout.h"

using namespace salvor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView v(data, size);
    for (bool withDeleted : {false, true}) {
        const exfat::FolderEntries e = exfat::parseFolder(v, withDeleted);
        for (const exfat::EntrySet& s : e.sets) {
            if (s.offset % exfat::kEntrySize != 0 || s.offset + exfat::kEntrySize > size ||
                (s.deleted && !withDeleted) || s.name.size() > 255 * 3)
                __builtin_trap();
        }
        if (e.sets.size() > size / (2 * exfat::kEntrySize) + 1) __builtin_trap();
    }
    exfat::holdsEndMark(v);
    exfat::entrySetChecksum(v);
    exfat::tableChecksum(v);
    // The root's checks on whatever bitmap and up-case entries the bytes give, on a volume of 4 KiB
    // clusters: an entry that fits lies in the heap.
    exfat::Geometry g;
    g.sectorSize = 512;
    g.clusterSize = 4096;
    g.clusterCount = 1000;
    g.heapOfs = 1 << 20;
    g.volumeBytes = g.heapOfs + uint64_t{g.clusterCount} * g.clusterSize;
    const exfat::FolderEntries root = exfat::parseFolder(v, false);
    for (const exfat::DataEntry& b : root.bitmaps)
        if (exfat::bitmapEntryFits(b, g) && !g.isValidCluster(b.firstCluster)) __builtin_trap();
    if (root.upcase && exfat::upcaseEntryFits(*root.upcase, g) &&
        (!g.isValidCluster(root.upcase->firstCluster) || root.upcase->length > exfat::kMaxUpcaseBytes))
        __builtin_trap();
    return 0;
}
