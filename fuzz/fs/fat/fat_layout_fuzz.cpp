// Feeds the pure FAT layout functions anything: the boot sector and the geometry derived from it (strict,
// and repaired, which must always give a usable geometry), the table-start and table-type tests, and
// every directory-entry test on each 32-byte entry, on the whole input as a folder block and on its two
// halves as clusters side by side.
//
// Seeds: the first 64 KiB of the images of tests/fixtures/make_fat_images.sh.

#include <cstddef>
#include <cstdint>

#include "core/byte_view.h"
#include "fs/fat/fat_layout.h"

using namespace salvor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView v(data, size);
    if (const auto boot = fat::readBootSector(v)) {
        fat::GeometryInput in = fat::geometryInput(*boot);
        in.diskBlockCount = boot->totalSectors32;
        std::string why;
        const auto strict = fat::derive(in, &why);
        // The repair always gives a geometry the volume can use, and leaves a sound one as it is.
        const auto g = fat::derive(fat::withDefaults(in), &why);
        if (strict && g && (strict->dataOfs != g->dataOfs || strict->countOfClusters != g->countOfClusters))
            __builtin_trap();
        if (!g || g->clusterSize == 0 || g->clusterSize != g->bytesPerSector * g->sectorsPerCluster ||
            g->type == TFatType::None || g->countOfClusters == 0 || g->blockCount == 0 ||
            g->countOfClusters > g->blockCount / g->sectorsPerCluster || g->dataOfs > fat::kMaxDataOfs)
            __builtin_trap();
        fat::looksLikeBootSector(v);
    }
    fat::looksLikeFATStart(v);
    if (const auto d = fat::detectFATType(v))
        if (d->type == TFatType::None) __builtin_trap();
    for (TFatType t : {TFatType::FAT12, TFatType::FAT16, TFatType::FAT32})
        for (uint64_t n = 0; n < 8; ++n) fat::getFATEntryFromBuffer(v, t, size / 2 + n);

    fat::checkDirectoryBlock(v, size);
    fat::continuesFolder(v.sub(0, size / 2), v.sub(size / 2, size - size / 2));
    uint32_t dot = 0, dotDot = 0;
    fat::getDotClusters(v, dot, dotDot);
    for (size_t ofs = 0; ofs + fat::kDirEntrySize <= size; ofs += fat::kDirEntrySize) {
        const ByteView e = v.sub(ofs, fat::kDirEntrySize);
        fat::isValidShortName(e);
        fat::checkDosTimes(e);
        fat::isClusterBelow(e, 0x0FFFFFF6);
        fat::shortNameToText(e, true);
        fat::shortNameToText(e, false);
        fat::lfnPartToText(e);
        fat::isValidLFNEntry(e);
        fat::lfnChecksum(e);
    }
    return 0;
}
