#pragma once
// Whole transfers through pread/pwrite for the disks that read a file or a device node, and the same
// through a descriptor opened with O_DIRECT.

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

// Memory and lengths of an O_DIRECT transfer are aligned to this (a page: more than any device asks).
inline constexpr size_t kDirectAlignment = 4096;

// transferAll through a descriptor opened with O_DIRECT: straight from or into the caller's buffer when
// it is aligned, else through an aligned buffer of the calling thread (kept for its next call, so that a
// run of single-block reads allocates nothing). Offset and length must be multiples of the device's
// sector size.
bool directTransferAll(bool write, int fd, uint8_t* data, uint64_t length, uint64_t offset);

}  // namespace salvor
