#pragma once
// Helpers of the exFAT reader tests: the images of tests/fixtures/make_exfat_images.sh (made once per
// build tree, filled through exfat-fuse). The Sleuth Kit listing and the in-memory disks come from the FAT
// tests' helpers.

#include <string>

#include "fs/fat/fat_fixtures.h"
#include "support/fixture_images.h"

namespace salvor::test {

// The path of a fixture image, made on first use. Empty when it could not be made; *whyNot says why.
inline std::string exfatImage(const std::string& name, std::string* whyNot) {
    return fixtureImage("make_exfat_images.sh", fixtureFolder("exfat"), name, whyNot);
}

#define SALVOR_EXFAT_IMAGE(var, name) SALVOR_FIXTURE_IMAGE(var, ::salvor::test::exfatImage, name)

}  // namespace salvor::test
