#pragma once
// Helpers of the NTFS tests: the images of tests/fixtures/make_ntfs_images.sh (made once per build
// tree), running the oracle programs (The Sleuth Kit, ntfs-3g tools) with an argument vector, a capture
// of the global logger's lines, and small byte helpers.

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
#include <sstream>
#include <string>
#include <vector>

#include "core/logger.h"
#include "support/captured_log.h"

extern char** environ;

#include "support/fixture_images.h"
#include "support/run_program.h"

namespace salvor::ntfstest {

using salvor::test::findProgram;
using salvor::test::runProgram;

inline std::string ntfsImageFolder() {
    return salvor::test::fixtureFolder("ntfs");
}

// The path of a fixture image, made on first use. Empty when it could not be made; *whyNot says why.
inline std::string ntfsImage(const std::string& name, std::string* whyNot) {
    return salvor::test::fixtureImage("make_ntfs_images.sh", ntfsImageFolder(), name, whyNot);
}

// A file the script wrote beside the images (the sources of the copied files).
inline std::string workFile(const std::string& name) {
    return ntfsImageFolder() + "/work/" + name;
}

#define SALVOR_NTFS_IMAGE(var, name) SALVOR_FIXTURE_IMAGE(var, ::salvor::ntfstest::ntfsImage, name)

// Output of an oracle program; skips the test when the program is missing.
#define SALVOR_ORACLE(var, ...)                                                                              \
    std::string var;                                                                                         \
    {                                                                                                        \
        const std::vector<std::string> argv_{__VA_ARGS__};                                                   \
        if (::salvor::ntfstest::findProgram(argv_[0]).empty())                                               \
            GTEST_SKIP() << argv_[0] << " is not installed (scripts/install-deps.sh)";                       \
        ASSERT_EQ(::salvor::ntfstest::runProgram(argv_, &var), 0) << argv_[0] << " failed";                  \
    }

inline std::vector<uint8_t> readFile(const std::string& path, uint64_t ofs = 0, uint64_t count = UINT64_MAX) {
    std::vector<uint8_t> v;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return v;
    struct stat st {};
    ::fstat(fd, &st);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (ofs < size) {
        v.resize(static_cast<size_t>(std::min(count, size - ofs)));
        if (::pread(fd, v.data(), v.size(), static_cast<off_t>(ofs)) != static_cast<ssize_t>(v.size()))
            v.clear();
    }
    ::close(fd);
    return v;
}

inline std::vector<uint8_t> asBytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// The value after "key" on the first line that holds it (fsstat, istat), trimmed; "" when none.
inline std::string valueAfter(const std::string& text, const std::string& key) {
    const size_t p = text.find(key);
    if (p == std::string::npos) return {};
    size_t b = p + key.size();
    const size_t e = text.find('\n', b);
    std::string v = text.substr(b, e == std::string::npos ? std::string::npos : e - b);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(v.begin());
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.pop_back();
    return v;
}

inline void pokeLE(std::vector<uint8_t>& b, size_t ofs, uint64_t v, int width) {
    for (int k = 0; k < width; ++k) b.at(ofs + k) = static_cast<uint8_t>(v >> (8 * k));
}

// Keeps the lines logged (Debug and up) while it lives.
using LogCapture = ::salvor::test::CapturedLog;

}  // namespace salvor::ntfstest
