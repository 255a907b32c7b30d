// Feeds the entry-set parser a folder of anything, with and without deleted sets: every set it gives
// lies inside the folder at an entry's start, with a name of at most 255 characters, and a live-only
// parse gives no deleted set. What the root's bitmap and up-case checks accept, of the entries it gives,
// is read inside the volume's heap.
//
// Seeds: fuzz/fs/exfat/make_seeds.sh (the root and other folder clusters of the fixture images).

#include <cstddef>
#include <cstdint>
#include <optional>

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
    // The root's checks on whatever bitmap and up-case entries the bytes give, on a volume whose cluster
    // size and count the last bytes choose. What they accept must hold for what the volume then reads: a
    // bitmap has a bit for every cluster and its first cluster has a place in the heap; an up-case table,
    // read on from its first cluster, ends inside the heap.
    exfat::Geometry g;
    g.sectorSize = 512;
    // A cluster of 512 bytes to 64 KiB, 1 to 2^24 clusters.
    const uint8_t* tail = size >= 4 ? data + size - 4 : nullptr;
    g.clusterSize = tail ? 512u << (tail[3] % 8) : 4096;
    g.clusterCount = tail ? (tail[0] | uint32_t{tail[1]} << 8 | uint32_t{tail[2]} << 16) + 1 : 1000;
    g.heapOfs = 1 << 20;
    g.volumeBytes = g.heapOfs + uint64_t{g.clusterCount} * g.clusterSize;
    const exfat::FolderEntries root = exfat::parseFolder(v, false);
    for (const exfat::DataEntry& b : root.bitmaps) {
        if (!exfat::bitmapEntryFits(b, g)) continue;
        const std::optional<uint64_t> at = g.clusterOffset(b.firstCluster);
        if (!at || *at < g.heapOfs || *at + g.clusterSize > g.volumeBytes) __builtin_trap();
        if (b.length * 8 < g.clusterCount) __builtin_trap();
    }
    if (root.upcase && exfat::upcaseEntryFits(*root.upcase, g)) {
        const std::optional<uint64_t> at = g.clusterOffset(root.upcase->firstCluster);
        if (!at || *at + root.upcase->length > g.volumeBytes) __builtin_trap();
        // Its last cluster is one of the heap's as well.
        const uint64_t last = root.upcase->firstCluster + (root.upcase->length - 1) / g.clusterSize;
        if (!g.clusterOffset(last)) __builtin_trap();
    }
    return 0;
}
