#pragma once
// Helpers of the ISO reader tests: the images of tests/fixtures/make_iso_images.sh (made once per build
// tree). The Sleuth Kit's listing and the in-memory disks come from the FAT tests' helpers.

#include <string>

#include "fs/fat/fat_fixtures.h"
#include "support/fixture_images.h"
#include "support/run_program.h"

namespace salvor::test {

// The path of a fixture image, made on first use. Empty when it could not be made; *whyNot says why.
inline std::string isoImage(const std::string& name, std::string* whyNot) {
    return fixtureImage("make_iso_images.sh", fixtureFolder("iso"), name, whyNot);
}

#define SALVOR_ISO_IMAGE(var, name) SALVOR_FIXTURE_IMAGE(var, ::salvor::test::isoImage, name)

}  // namespace salvor::test
