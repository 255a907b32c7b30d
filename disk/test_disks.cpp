#include "disk/test_disks.h"

#include <algorithm>
#include <cstring>

namespace salvor {

namespace {

constexpr uint64_t kSimDiskBytes = uint64_t{1} << 36;
constexpr uint64_t kSparseDiskBytes = uint64_t{1} << 32;

}  // namespace

TFileSystemSimDisk::TFileSystemSimDisk() {
    setDiskType(TDiskType::Unknown);
    setWholePhysicalDisk(false);
    setName("FSSIM");
    setLockCountUnlocked(openImpl(false) ? 1 : 0);
}

TFileSystemSimDisk::~TFileSystemSimDisk() = default;

bool TFileSystemSimDisk::openImpl(bool writable) {
    if (writable) return false;
    setBlockSize(512);
    setBlockCount(kSimDiskBytes / getBlockSize());
    setWritableMode(false);
    return true;
}

bool TFileSystemSimDisk::readBlocksImpl(uint32_t count, void* buffer, uint64_t firstBlock) {
    const uint64_t blocks = getBlockCount();
    if (firstBlock > blocks || count > blocks - firstBlock) return false;
    std::memset(buffer, 0,
                size_t{count} * (getPhysicalBlockSize() ? getPhysicalBlockSize() : getBlockSize()));
    return true;
}

TSparseDisk::TSparseDisk(const std::string& fileName) : TImageDisk(fileName) {
    setName("Sparse image (" + ImageBaseName(fileName) + ")");
    setWholePhysicalDisk(true);
    fImageBytes = getSize();
    setBlockCount(kSparseDiskBytes / getBlockSize());
    if (!setImageStart(kSparseDiskBytes / 2 / getBlockSize())) setImageStart(0);
}

TSparseDisk::~TSparseDisk() = default;

bool TSparseDisk::setImageStart(uint64_t block) {
    const uint64_t blocks = fImageBytes / getBlockSize();
    if (block > getBlockCount() || blocks > getBlockCount() - block) return false;
    fImageStart = block;
    fImageBlocks = blocks;
    return true;
}

bool TSparseDisk::openImpl(bool writable) {
    if (writable) return false;
    return TImageDisk::openImpl(false);
}

bool TSparseDisk::readBlocksImpl(uint32_t count, void* buffer, uint64_t firstBlock) {
    const uint64_t blocks = getBlockCount();
    if (firstBlock > blocks || count > blocks - firstBlock) return false;
    const uint64_t blockBytes = physicalBlockBytes();
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, size_t{count} * blockBytes);
    // The part of the request that shows the image is read from it; the rest stays zeros.
    const uint64_t last = firstBlock + count - 1;
    if (fImageBlocks == 0 || count == 0 || last < fImageStart || firstBlock > imageEnd()) return true;
    const uint64_t from = std::max(firstBlock, fImageStart);
    const uint64_t to = std::min(last, imageEnd());
    return TImageDisk::readImageBlocks(static_cast<uint32_t>(to - from + 1),
                                       out + (from - firstBlock) * blockBytes, from - fImageStart);
}

}  // namespace salvor
