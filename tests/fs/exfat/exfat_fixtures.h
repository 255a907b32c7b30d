#pragma once
// Helpers of the exFAT reader tests: the images of tests/fixtures/make_exfat_images.sh (made once per
// build tree, filled through exfat-fuse). The Sleuth Kit listing and the in-memory disks come from the FAT
// tests' helpers.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fs/fat/fat_fixtures.h"
#include "support/fixture_images.h"

namespace salvor::test {

// The path of a fixture image, made on first use. Empty when it could not be made; *whyNot says why.
inline std::string exfatImage(const std::string& name, std::string* whyNot) {
    return fixtureImage("make_exfat_images.sh", fixtureFolder("exfat"), name, whyNot);
}

#define SALVOR_EXFAT_IMAGE(var, name) SALVOR_FIXTURE_IMAGE(var, ::salvor::test::exfatImage, name)

// The byte offset in the image of the file entry of the one entry set whose first name entry has the
// type nameType (0xC1 in use, 0x41 deleted) and begins with name (ASCII); 0 when there is none, or more
// than one. For tests that patch a set of a made image.
inline uint64_t exfatFileEntryOf(const std::vector<uint8_t>& image, uint8_t nameType,
                                 const std::string& name) {
    std::vector<uint8_t> pattern = {nameType, 0};
    for (char ch : name) pattern.insert(pattern.end(), {static_cast<uint8_t>(ch), 0});
    uint64_t found = 0;
    for (uint64_t at = 64; at + pattern.size() <= image.size(); at += 32) {
        if (!std::equal(pattern.begin(), pattern.end(), image.begin() + static_cast<std::ptrdiff_t>(at)))
            continue;
        if ((image[at - 64] & 0x7F) != 0x05 || (image[at - 32] & 0x7F) != 0x40) continue;
        if (found) return 0;
        found = at - 64;
    }
    return found;
}

}  // namespace salvor::test
