#pragma once
// Whole transfers through pread/pwrite for the disks that read a file or a device node.

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace salvor {

// Reads or writes all bytes, going on after short transfers and interrupted calls; false at the end of
// the file or on an error.
template <class Op, class Ptr> bool transferAll(Op op, int fd, Ptr data, uint64_t length, uint64_t offset) {
    while (length > 0) {
        const ssize_t n = op(fd, data, static_cast<size_t>(length), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<uint64_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace salvor
