#pragma once
// Helpers of the partition-table tests: the images made by tests/fixtures/make_partition_images.sh (once
// per build tree), running a program with an argument vector, a patchable view of an image file, and a
// capture of the global logger's lines.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/logger.h"

extern char** environ;

#include "support/captured_log.h"

#include "support/fixture_images.h"
#include "support/run_program.h"

namespace salvor::test::ptable {

using salvor::test::findProgram;
using salvor::test::runProgram;

inline std::string partitionImageFolder() {
    return salvor::test::fixtureFolder("partitions");
}

// The path of a fixture image, made on first use. Empty when it could not be made; *whyNot says why.
inline std::string partitionImage(const std::string& name, std::string* whyNot) {
    return fixtureImage("make_partition_images.sh", partitionImageFolder(), name, whyNot);
}

#define SALVOR_PARTITION_IMAGE(var, name)                                                                    \
    SALVOR_FIXTURE_IMAGE(var, ::salvor::test::ptable::partitionImage, name)

// An image file read through pread, with single bytes patched over it in memory.
class PatchedImage {
public:
    explicit PatchedImage(const std::string& path) : fFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat st {};
        if (fFd >= 0 && ::fstat(fFd, &st) == 0) fSize = static_cast<uint64_t>(st.st_size);
    }
    ~PatchedImage() {
        if (fFd >= 0) ::close(fFd);
    }
    PatchedImage(const PatchedImage&) = delete;
    PatchedImage& operator=(const PatchedImage&) = delete;

    uint64_t size() const { return fSize; }

    bool read(uint64_t ofs, uint32_t count, uint8_t* out) const {
        if (ofs > fSize || count > fSize - ofs) return false;
        if (::pread(fFd, out, count, static_cast<off_t>(ofs)) != static_cast<ssize_t>(count)) return false;
        for (auto it = fPatches.lower_bound(ofs); it != fPatches.end() && it->first < ofs + count; ++it)
            out[it->first - ofs] = it->second;
        return true;
    }
    std::vector<uint8_t> bytes(uint64_t ofs, uint32_t count) const {
        std::vector<uint8_t> v(count);
        if (!read(ofs, count, v.data())) v.clear();
        return v;
    }

    void poke8(uint64_t ofs, uint8_t v) { fPatches[ofs] = v; }
    void pokeLE(uint64_t ofs, uint64_t v, int width) {
        for (int k = 0; k < width; ++k) poke8(ofs + k, static_cast<uint8_t>(v >> (8 * k)));
    }
    void pokeBE(uint64_t ofs, uint64_t v, int width) {
        for (int k = 0; k < width; ++k) poke8(ofs + k, static_cast<uint8_t>(v >> (8 * (width - 1 - k))));
    }
    void pokeBytes(uint64_t ofs, const std::vector<uint8_t>& bytes) {
        for (size_t k = 0; k < bytes.size(); ++k) poke8(ofs + k, bytes[k]);
    }

private:
    int fFd;
    uint64_t fSize = 0;
    std::map<uint64_t, uint8_t> fPatches;
};

using salvor::test::CapturedLog;

}  // namespace salvor::test::ptable
