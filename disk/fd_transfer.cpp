/*
 * Carries out a whole read or write on an O_DIRECT descriptor, directly when the caller's memory
 * is aligned and otherwise piece by piece through an aligned per-thread buffer. Both paths rely on
 * transferAll to continue after short transfers.
 */
#include "disk/fd_transfer.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/engine_utils.h"
#include "core/thread_page_buffer.h"

namespace salvor {

namespace {

// Bigger transfers go through the bounce buffer in pieces of this size.
constexpr size_t kMaxBounceBytes = size_t{1} << 20;

// Tag of the calling thread's bounce buffer (threadPageBuffer).
struct BounceBuffer;

}  // namespace

bool directTransferAll(bool write, int fd, uint8_t* data, uint64_t length, uint64_t offset) {
    auto io = [&](uint8_t* p, uint64_t len, uint64_t ofs) {
        return write ? transferAll(::pwrite, fd, static_cast<const uint8_t*>(p), len, ofs)
                     : transferAll(::pread, fd, p, len, ofs);
    };
    if (reinterpret_cast<uintptr_t>(data) % kDirectAlignment == 0) return io(data, length, offset);
    // A 2.5 MiB transfer goes as pieces of 1, 1 and 0.5 MiB.
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(length, kMaxBounceBytes));
    uint8_t* bounce = threadPageBuffer<BounceBuffer>(chunk);
    if (!bounce) return false;
    for (uint64_t done = 0; done < length;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk, length - done));
        if (write) std::memcpy(bounce, data + done, n);
        // When a read fails here, data holds only the earlier pieces, and tTransferTrace describes
        // the bounce buffer, not data.
        if (!io(bounce, n, offset + done)) return false;
        if (!write) std::memcpy(data + done, bounce, n);
        done += n;
    }
    return true;
}

}  // namespace salvor
