/*
 * Splits byte-range reads into disk requests: whole blocks go through readBlocks, ragged stretches
 * through read. Seek only records a position; the next Read checks it against the disk's size and
 * advances it once every piece has succeeded. The destructor closes the disk only if the
 * constructor's open succeeded.
 */
#include "disk/disk_stream.h"

#include <algorithm>

#include "core/byte_view.h"

namespace salvor {

TDiskStream::TDiskStream(TDisk* disk) : fDisk(disk) {
    fOpened = fDisk && fDisk->open(false);
}

TDiskStream::~TDiskStream() {
    if (fOpened) fDisk->close();
}

int64_t TDiskStream::getSize() {
    return fDisk ? static_cast<int64_t>(fDisk->getSize()) : 0;
}

int64_t TDiskStream::Read(void* buffer, int64_t count) {
    fLastReadFailed = false;
    const int64_t size = getSize();
    if (!fDisk || !buffer || count <= 0 || fPosition < 0 || fPosition >= size) return 0;
    // The position lies inside the disk here, so the subtraction cannot overflow: size 1000,
    // position 900, count 500 leave 100 bytes.
    count = std::min(count, size - fPosition);
    const uint64_t blockSize = fDisk->getBlockSize();
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t pos = static_cast<uint64_t>(fPosition);
    uint64_t left = static_cast<uint64_t>(count);
    bool ok = true;
    while (ok && left > 0) {
        if (pos % blockSize == 0 && left >= blockSize) {
            // Whole blocks straight from the disk, at most what one request may ask for.
            const uint64_t blocks = std::min<uint64_t>(left / blockSize, kMaxReadBytes / blockSize);
            ok = fDisk->readBlocks({out, static_cast<size_t>(blocks * blockSize)}, pos / blockSize);
            const uint64_t n = blocks * blockSize;
            out += n, pos += n, left -= n;
        } else {
            // Taking off the offset within the block lets a full-length piece end on a block
            // boundary when kMaxReadBytes is a multiple of the block size, so whole-block reads
            // can follow.
            const uint64_t n = std::min<uint64_t>(left, kMaxReadBytes - pos % blockSize);
            ok = fDisk->read({out, static_cast<size_t>(n)}, pos);
            out += n, pos += n, left -= n;
        }
    }
    // Earlier pieces may already be in buffer, but the position has not moved, so a retry starts
    // at the same byte.
    if (!ok) {
        fLastReadFailed = true;
        return 0;
    }
    fPosition += count;
    return count;
}

int64_t TDiskStream::Write(const void*, int64_t) {
    return 0;
}

int64_t TDiskStream::Seek(int64_t offset, SeekOrigin origin) {
    int64_t base = 0;
    switch (origin) {
    case SeekOrigin::Beginning: base = 0; break;
    case SeekOrigin::Current: base = fPosition; break;
    case SeekOrigin::End: base = getSize(); break;
    }
    int64_t position = 0;
    if (!checkedAdd(base, offset, position)) return -1;
    fPosition = position;
    return fPosition;
}

bool TDiskStream::SetSize(int64_t) {
    return false;
}

}  // namespace salvor
