// One ISO 9660 directory from the input: the record parser over every sector, the "."/".." test the scan
// uses, names in each coding, and parseDir (sized, and unsized as the scan reads) on a volume whose
// extent 0 is the input, whose items are then read.
//
// Seeds: fuzz/fs/iso/make_seeds.sh (the directories of the fixture images, one file each).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/byte_view.h"
#include "disk/memory_disk.h"
#include "fs/iso/iso_layout.h"
#include "fs/iso/iso_volume.h"

using namespace salvor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    const ByteView input(data, size);
    for (uint64_t s = 0; s < size; s += iso::kSectorSize) {
        const ByteView sector = input.sub(s, std::min<uint64_t>(iso::kSectorSize, size - s));
        uint32_t parent = 0, self = 0, length = 0;
        iso::isDirectoryStart(sector, parent, self, &length);
        for (uint64_t at = 0; at < sector.size();) {
            std::string why;
            const auto r = iso::parseDirRecord(sector.from(at), &why);
            if (!r) break;
            for (auto code : {iso::NameCode::Narrow, iso::NameCode::Joliet, iso::NameCode::Guess})
                (void)iso::recordName(*r, code);
            at += r->length;
        }
    }
    const uint64_t blocks = (size + 511) / 512;
    TMemoryDisk d(std::vector<uint8_t>(data, data + size), blocks);
    {
        TISOVolume volume(&d, nullptr);
        for (uint32_t wanted : {static_cast<uint32_t>(size), 0u}) {
            std::vector<std::unique_ptr<TISOVolumeItem>> items;
            parseDir(volume, items, wanted, 0);
            for (auto& item : items) {
                item->setVolume(&volume);
                uint8_t buffer[4096];
                item->readFileAt(buffer, 0);
                item->readFileAt(buffer, item->getFileSize() > 10 ? item->getFileSize() - 10 : 0);
            }
        }
    }
    d.teardown();
    return 0;
}
