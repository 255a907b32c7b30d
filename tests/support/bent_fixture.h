#pragma once
// A fixture image with one structure changed in memory: the tests of hostile trees start from an image a
// real tool made and bend the one link they are about, so that nothing else is wrong.

#include <cstdint>
#include <string>
#include <vector>

#include "fs/fat/fat_fixtures.h"
#include "fs/hfs/hfs_fixtures.h"
#include "platform/temp_folder.h"
#include "support/probe_run.h"

namespace salvor::test {

// The HFS+ volume of an image with a partition map (hfs.iso), as an image of its own.
inline std::vector<uint8_t> hfsVolumeBytes(const std::string& image) {
    const std::vector<uint8_t> all = readFileBytes(image);
    const uint64_t start = hfsPartitionStart(image) * 512;
    if (start == 0 || start >= all.size()) return {};
    return {all.begin() + static_cast<std::ptrdiff_t>(start), all.end()};
}

// The fixture made by `make`, bent by `bend` (nothing when null: the fixture is bent already) and written
// into the folder as `name`; hfs.iso is cut to its HFS+ volume first. "" with the reason in *whyNot when
// the fixture cannot be made or read, or `bend` finds nothing to bend.
inline std::string bentFixture(std::string (*make)(const std::string&, std::string*),
                               const std::string& fixture, bool (*bend)(std::vector<uint8_t>&),
                               const TempFolder& folder, const std::string& name, std::string* whyNot) {
    const std::string path = make(fixture, whyNot);
    if (path.empty()) return {};
    std::vector<uint8_t> bytes = fixture == "hfs.iso" ? hfsVolumeBytes(path) : readFileBytes(path);
    if (bytes.empty()) {
        *whyNot = "nothing could be read of " + path;
        return {};
    }
    if (bend && !bend(bytes)) {
        *whyNot = "the structure to bend is not where it was looked for";
        return {};
    }
    return writeImage(folder, name, bytes);
}

}  // namespace salvor::test
