#pragma once
// Checks that the image a test hands the probe is not changed by it: its MD5 is taken when the guard is
// made and compared when the guard goes, so that a test states it with one line at its top:
//   test::ImageGuard guard(image);

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/md5.h"

namespace salvor::test {

// The MD5 of the file's content; "unreadable" when it cannot be read.
inline std::string fileMd5(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return "unreadable";
    Md5 md5;
    std::vector<char> buffer(1 << 20);
    ssize_t n;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
        md5.update(buffer.data(), static_cast<size_t>(n));
    ::close(fd);
    return n < 0 ? "unreadable" : Md5::toHex(md5.finish());
}

class ImageGuard {
public:
    explicit ImageGuard(std::string path) : fPath(std::move(path)), fMd5(fileMd5(fPath)) {}
    ~ImageGuard() { EXPECT_EQ(fileMd5(fPath), fMd5) << fPath << " was changed"; }
    ImageGuard(const ImageGuard&) = delete;
    ImageGuard& operator=(const ImageGuard&) = delete;

private:
    std::string fPath;
    std::string fMd5;
};

}  // namespace salvor::test
