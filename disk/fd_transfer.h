#pragma once
// Whole transfers through pread/pwrite for the disks that read a file or a device node, and the same
// through a descriptor opened with O_DIRECT.

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace salvor {

// The transferAll calls of a thread since it was last cleared: how many, and of the last one where its
// bytes went, how many it asked for and moved, and whether it failed. A device that fails part-way
// through a request delivers the bytes before the failure first; a reader that made one transfer
// straight into its output knows from this how much of that output holds the data.
struct TransferTrace {
    uint32_t calls = 0;
    const void* data = nullptr;
    uint64_t length = 0;
    uint64_t done = 0;
    bool failed = false;
};
inline thread_local TransferTrace tTransferTrace;

// Reads or writes all bytes, going on after short transfers and interrupted calls; false at the end of
// the file or on an error.
template <class Op, class Ptr> bool transferAll(Op op, int fd, Ptr data, uint64_t length, uint64_t offset) {
    TransferTrace& trace = tTransferTrace;
    trace = {trace.calls + 1, data, length, 0, false};
    while (length > 0) {
        const ssize_t n = op(fd, data, static_cast<size_t>(length), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            trace.failed = true;
            return false;
        }
        data += n;
        length -= static_cast<uint64_t>(n);
        offset += static_cast<uint64_t>(n);
        trace.done += static_cast<uint64_t>(n);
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
