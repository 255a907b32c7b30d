#pragma once
// Helpers of the ISO reader tests: the images of tests/fixtures/make_iso_images.sh (made once per build
// tree). The Sleuth Kit's listing and the in-memory disks come from the FAT tests' helpers.

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <string>

#include "fs/fat/fat_fixtures.h"
#include "support/run_program.h"

namespace salvor::test {

// The path of a fixture image, made on first use. Empty when it could not be made; *whyNot says why.
inline std::string isoImage(const std::string& name, std::string* whyNot) {
    static std::once_flag once;
    static int scriptResult = 0;
    const std::string folder = std::string(SALVOR_BINARY_DIR) + "/fixtures/iso";
    std::call_once(once, [&] {
        scriptResult = runProgram(
            {"bash", std::string(SALVOR_SOURCE_DIR) + "/tests/fixtures/make_iso_images.sh", folder});
    });
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return path;
    std::ifstream missing(path + ".missing");
    std::string why;
    if (std::getline(missing, why))
        *whyNot = name + " needs " + why;
    else
        *whyNot =
            name + " could not be made (make_iso_images.sh exited with " + std::to_string(scriptResult) + ")";
    return {};
}

#define SALVOR_ISO_IMAGE(var, name)                                                                          \
    std::string var;                                                                                         \
    {                                                                                                        \
        std::string whyNot_;                                                                                 \
        var = ::salvor::test::isoImage(name, &whyNot_);                                                      \
        if (var.empty()) GTEST_SKIP() << whyNot_;                                                            \
    }

}  // namespace salvor::test
