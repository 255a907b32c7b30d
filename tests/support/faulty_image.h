#pragma once
// A failing disk for the tests: an image file served through faulty_file_fs (tests/fixtures) as
// MOUNTPOINT/disk.img, read-only, with chosen 512-byte sectors whose reads fail with EIO as a failing
// drive's do. Unmounted when the object goes; declare it after the TempFolder that holds the mount point.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/scratch_mounts.h"

namespace salvor::test {

class FaultyDiskImage {
public:
    // Unreadable sectors: the first and how many.
    struct BadRange {
        uint64_t first = 0;
        uint64_t count = 0;
    };

    // Why the fixture cannot serve a disk here; empty when it can.
    static std::string whyNotPossible() {
#ifndef SALVOR_FAULTY_FILE_FS
        return "faulty_file_fs is not built (libfuse3-dev, scripts/install-deps.sh)";
#else
        if (std::string why = ScratchMounts::whyNotPossible(); !why.empty()) return why;
        if (::access("/dev/fuse", R_OK | W_OK) != 0) return "there is no usable /dev/fuse";
        return {};
#endif
    }

    FaultyDiskImage(const std::string& image, const std::string& folder, uint64_t firstBad, uint64_t badCount)
        : FaultyDiskImage(image, folder, std::vector<BadRange>{{firstBad, badCount}}) {}
    FaultyDiskImage(const std::string& image, const std::string& folder, const std::vector<BadRange>& bad)
        : fFolder(folder) {
#ifdef SALVOR_FAULTY_FILE_FS
        std::filesystem::create_directories(folder);
        std::vector<std::string> argv{SALVOR_FAULTY_FILE_FS, "--size",
                                      std::to_string(std::filesystem::file_size(image)), "--source", image};
        for (const BadRange& r : bad)
            argv.insert(argv.end(), {"--bad", std::to_string(r.first) + ":" + std::to_string(r.count)});
        argv.push_back(folder);
        fMounted = runProgram(argv, nullptr, &fWhyNot) == 0;
#else
        (void)image;
        (void)bad;
        fWhyNot = whyNotPossible();
#endif
    }
    ~FaultyDiskImage() {
        if (fMounted) runProgram({"umount", fFolder});
    }
    FaultyDiskImage(const FaultyDiskImage&) = delete;
    FaultyDiskImage& operator=(const FaultyDiskImage&) = delete;

    bool mounted() const {
        return fMounted;
    }
    const std::string& whyNot() const {
        return fWhyNot;
    }
    std::string disk() const {
        return fFolder + "/disk.img";
    }

private:
    std::string fFolder;
    bool fMounted = false;
    std::string fWhyNot;
};

}  // namespace salvor::test
