/*
 * Serves block reads and writes from a byte vector that may be shorter than the disk it stands
 * for. Both directions turn blocks into a byte range through one check, then copy under the bytes'
 * lock. They differ past the held bytes: a read is filled with zeros, a write is refused whole.
 */
#include "disk/memory_disk.h"

#include <algorithm>
#include <cstring>

#include "core/byte_view.h"

namespace salvor {

TMemoryDisk::TMemoryDisk(std::vector<uint8_t> bytes, uint64_t blockCount, uint32_t blockSize,
                         const std::string& name)
    : fBytes(std::move(bytes)) {
    setDiskType(TDiskType::Unknown);
    setName(name);
    setBlockSize(blockSize);
    // The block size must already be set here. 700 bytes in 512-byte blocks fill 2 blocks, so the
    // vector is padded to 1024.
    const uint64_t filled = ceilDiv(fBytes.size(), getBlockSize());
    fBytes.resize(filled * getBlockSize(), 0);
    setBlockCount(blockCount ? blockCount : filled);
    setLockCountUnlocked(1);
}

TMemoryDisk::~TMemoryDisk() {
    // Runs here because teardown reaches the virtual closeImpl, whose override no longer exists in
    // the base destructor.
    teardown();
}

std::vector<uint8_t> TMemoryDisk::bytes() const {
    std::scoped_lock lock(fBytesLock);
    return fBytes;
}

bool TMemoryDisk::openImpl(bool writable) {
    setWritableMode(writable);
    fOpenWritable = writable;
    return true;
}

bool TMemoryDisk::byteRange(uint32_t count, uint64_t firstBlock, uint64_t& offset, uint64_t& length) const {
    uint64_t end = 0;
    if (!checkedAdd(firstBlock, uint64_t{count}, end) || end > getBlockCount()) return false;
    length = uint64_t{count} * getBlockSize();
    return checkedMul(firstBlock, uint64_t{getBlockSize()}, offset) && offset + length >= offset;
}

bool TMemoryDisk::readBlocksImpl(std::span<uint8_t> dest, uint64_t firstBlock) {
    uint64_t offset = 0, length = 0;
    const uint64_t count = dest.size() / deviceBlockBytes();
    if (count > UINT32_MAX || !byteRange(static_cast<uint32_t>(count), firstBlock, offset, length))
        return false;
    uint8_t* out = dest.data();
    std::scoped_lock lock(fBytesLock);
    // With 1024 bytes held, reading 4 blocks of 512 at block 1 copies 512 bytes and zeroes the
    // other 1536.
    const uint64_t held = offset < fBytes.size() ? std::min<uint64_t>(length, fBytes.size() - offset) : 0;
    if (held) std::memcpy(out, fBytes.data() + offset, held);
    std::memset(out + held, 0, length - held);
    return true;
}

bool TMemoryDisk::writeBlocksImpl(uint32_t count, const void* buffer, uint64_t firstBlock) {
    uint64_t offset = 0, length = 0;
    if (!fOpenWritable || !byteRange(count, firstBlock, offset, length)) return false;
    std::scoped_lock lock(fBytesLock);
    // The blocks past the bytes have nowhere to keep what is written.
    if (offset > fBytes.size() || length > fBytes.size() - offset) return false;
    std::memcpy(fBytes.data() + offset, buffer, length);
    return true;
}

}  // namespace salvor
