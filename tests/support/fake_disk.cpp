/*
 * Serves block reads and writes from one byte vector laid out in physical blocks. A mutex guards
 * the bytes, the bad-block sets, the call logs and the uncached counters; the open state and the
 * failure switches lie outside it, so set those before other threads use the disk. Transfers are
 * logged before they are checked, so refused ones appear in reads() and writes() too.
 */
#include "support/fake_disk.h"

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "disk/fd_transfer.h"

namespace salvor::test {

FakeDisk::FakeDisk(uint64_t blockCount, uint32_t physicalBlockSize, const std::string& name) {
    setName(name);
    setDevicePath("/fake/" + name);
    setBlockSize(physicalBlockSize);
    setBlockCount(blockCount);
    fData.resize(blockCount * physicalBlockSize);
    for (uint64_t i = 0; i < fData.size(); ++i) fData[i] = patternByte(i);
}

// Multiplies the 512-byte block number by a large odd constant, wrapping modulo 2^64, and folds
// high bits into the low byte so that blocks differ. Offsets 0, 1 and 512 give 7, 38 and 185. The
// 512 is fixed, whatever the disk's block size.
uint8_t FakeDisk::patternByte(uint64_t offset) {
    const uint64_t x = offset / 512 * 0x9E3779B97F4A7C15ull + offset % 512 * 31 + 7;
    return static_cast<uint8_t>(x ^ (x >> 29) ^ (x >> 47));
}

uint64_t FakeDisk::physicalBytes() const {
    return getPhysicalBlockSize() ? getPhysicalBlockSize() : getBlockSize();
}

std::vector<uint8_t> FakeDisk::bytes() const {
    std::scoped_lock lock(fLock);
    return fData;
}

// The range must lie inside the device: the copy does not grow the vector.
void FakeDisk::setBytes(uint64_t offset, const std::vector<uint8_t>& data) {
    std::scoped_lock lock(fLock);
    std::memcpy(fData.data() + offset, data.data(), data.size());
}

void FakeDisk::setUnreadable(const std::set<uint64_t>& blocks) {
    std::scoped_lock lock(fLock);
    fUnreadable = blocks;
}

void FakeDisk::setUnwritable(const std::set<uint64_t>& blocks) {
    std::scoped_lock lock(fLock);
    fUnwritable = blocks;
}

std::vector<FakeDisk::Call> FakeDisk::reads() const {
    std::scoped_lock lock(fLock);
    return fReads;
}

std::vector<FakeDisk::Call> FakeDisk::writes() const {
    std::scoped_lock lock(fLock);
    return fWrites;
}

// Leaves the number of uncached users alone, as those requests are still in force.
void FakeDisk::clearCalls() {
    std::scoped_lock lock(fLock);
    fReads.clear();
    fWrites.clear();
    fUncachedBlocksRead = 0;
}

bool FakeDisk::openImpl(bool writable) {
    ++fOpenImplCalls;
    if (writable && fFailWritableOpen) return false;
    if (fFailEveryOpen) return false;
    fDeviceOpen = true;
    fDeviceWritable = writable;
    setWritableMode(writable);
    return true;
}

void FakeDisk::closeImpl() {
    ++fCloseImplCalls;
    fDeviceOpen = false;
    fDeviceWritable = false;
}

bool FakeDisk::readBlocksImpl(std::span<uint8_t> out, uint64_t firstBlock) {
    const auto count = static_cast<uint32_t>(out.size() / physicalBytes());
    std::scoped_lock lock(fLock);
    fReads.push_back({firstBlock, count});
    if (fUncachedUsers > 0) fUncachedBlocksRead += count;
    if (!fDeviceOpen || firstBlock + count > getBlockCount()) return false;
    // The set is ordered, so the first bad block at or after the start decides the whole range.
    // With block 5 bad, reading 4 blocks from 2 fails (5 < 6), while reading 3 succeeds.
    const auto bad = fUnreadable.lower_bound(firstBlock);
    if (fRequestBlocks > 0) {
        const uint64_t request = fRequestBlocks * physicalBytes();
        const uint64_t badAt = bad == fUnreadable.end() ? UINT64_MAX : *bad * physicalBytes();
        // Behaves like pread: it returns at most the bytes up to the next request boundary, or -1
        // with errno set. With 512-byte blocks, requests of 4 and block 5 bad, a read of blocks 2
        // to 5 first delivers bytes 1024 to 2047; the next piece holds byte 2560 and fails.
        auto serve = [&](int, uint8_t* into, size_t length, off_t offset) -> ssize_t {
            const auto at = static_cast<uint64_t>(offset);
            const uint64_t n = std::min<uint64_t>(length, request - at % request);
            if (at <= badAt && badAt < at + n) {
                errno = EIO;
                return -1;
            }
            std::memcpy(into, fData.data() + at, static_cast<size_t>(n));
            return static_cast<ssize_t>(n);
        };
        if (transferAll(serve, -1, out.data(), out.size(), firstBlock * physicalBytes())) return true;
        // Adds one per failed read, however many bad blocks it covers. Reads refused for a closed
        // disk or a range past the end are not counted.
        incErrorCounter(1);
        return false;
    }
    if (bad != fUnreadable.end() && *bad < firstBlock + count) {
        incErrorCounter(1);
        return false;
    }
    std::memcpy(out.data(), fData.data() + firstBlock * physicalBytes(), count * physicalBytes());
    return true;
}

uint64_t FakeDisk::uncachedBlocksRead() const {
    std::scoped_lock lock(fLock);
    return fUncachedBlocksRead;
}

int FakeDisk::uncachedUsers() const {
    std::scoped_lock lock(fLock);
    return fUncachedUsers;
}

// Counts askers instead of keeping a flag, so overlapping users work; each call with true needs
// one with false.
void FakeDisk::setUncachedReads(bool on) {
    std::scoped_lock lock(fLock);
    fUncachedUsers += on ? 1 : -1;
}

// Checks everything before copying, so a refused write changes no bytes.
bool FakeDisk::writeBlocksImpl(uint32_t count, const void* buffer, uint64_t firstBlock) {
    std::scoped_lock lock(fLock);
    fWrites.push_back({firstBlock, count});
    if (!fDeviceOpen || !fDeviceWritable || firstBlock + count > getBlockCount()) return false;
    const auto bad = fUnwritable.lower_bound(firstBlock);
    if (bad != fUnwritable.end() && *bad < firstBlock + count) return false;
    std::memcpy(fData.data() + firstBlock * physicalBytes(), buffer, count * physicalBytes());
    return true;
}

}  // namespace salvor::test
