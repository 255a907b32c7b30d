/*
 * Manages one run of elements whose memory the block either got from malloc or merely borrows;
 * fOwns records which, and decides whether free() releases the memory or only forgets it. alloc
 * and setPtr drop the old buffer before taking a new one, so the old contents are gone even when
 * they then fail. Sizes go through byteCount before memory is obtained or copied, which keeps them
 * within INT32_MAX. SetBlockBit stands apart and marks one bit in a caller's bitmap.
 */
#include "core/data_block.h"

#include <cstdlib>
#include <cstring>

namespace salvor {

TDataBlock::~TDataBlock() {
    free();
}

bool TDataBlock::byteCount(int32_t elementSize, int32_t elementCount, size_t& bytes) {
    if (elementSize < 0 || elementCount < 0) return false;
    // Widened to 64 bits first, because the product of two 32-bit factors can overflow: 65536 x
    // 32768 gives 2147483648, one over kMaxBytes, and is refused.
    const uint64_t product = uint64_t(uint32_t(elementSize)) * uint64_t(uint32_t(elementCount));
    if (product > kMaxBytes) return false;
    bytes = static_cast<size_t>(product);
    return true;
}

void TDataBlock::free() {
    if (fOwns) std::free(fData);
    fData = nullptr;
    fElementCount = 0;
    fElementSize = 0;
    fOwns = false;
}

bool TDataBlock::alloc(int32_t elementSize, int32_t elementCount) {
    free();
    size_t bytes = 0;
    if (!byteCount(elementSize, elementCount, bytes)) {
        log(TLogLevel::Error, "alloc failed");
        return false;
    }
    if (bytes == 0) return false;
    fData = static_cast<uint8_t*>(std::malloc(bytes));
    if (!fData) {
        log(TLogLevel::Error, "alloc failed");
        return false;
    }
    fOwns = true;
    fElementSize = elementSize;
    fElementCount = elementCount;
    return true;
}

bool TDataBlock::realloc(int32_t elementSize, int32_t elementCount) {
    if (elementSize < 0 || elementCount < 0 || elementSize > kMaxPlausibleSize ||
        elementCount > kMaxPlausibleSize)
        log(TLogLevel::Error, "realloc: incorrect parameters! (memsize=%d, memcount=%d)", elementSize,
            elementCount);
    // Only memory the block owns may go to std::realloc; a borrowed buffer is dropped instead and
    // its contents are not carried over.
    if (!fOwns || !fData) return alloc(elementSize, elementCount);
    size_t bytes = 0;
    if (!byteCount(elementSize, elementCount, bytes)) {
        log(TLogLevel::Error, "realloc failed");
        return false;
    }
    if (bytes == 0) {
        free();
        return false;
    }
    // Kept in a local until checked: on failure the old buffer stays valid, and overwriting fData
    // would leak it.
    auto* p = static_cast<uint8_t*>(std::realloc(fData, bytes));
    if (!p) {
        log(TLogLevel::Error, "realloc failed");
        return false;
    }
    fData = p;
    fElementSize = elementSize;
    fElementCount = elementCount;
    return true;
}

bool TDataBlock::setPtr(void* buffer, int32_t elementSize, int32_t elementCount) {
    if (!buffer || elementSize < 0 || elementCount < 0 || elementSize > kMaxPlausibleSize ||
        elementCount > kMaxPlausibleSize)
        log(TLogLevel::Error, "setPtr: incorrect parameters! (memsize=%d, memcount=%d, ptr=%p)", elementSize,
            elementCount, buffer);
    free();
    size_t bytes = 0;
    // A borrowed block must describe memory that exists: no size without a buffer, no negative size.
    if (!byteCount(elementSize, elementCount, bytes) || (!buffer && bytes != 0)) return false;
    fData = static_cast<uint8_t*>(buffer);
    fElementSize = elementSize;
    fElementCount = elementCount;
    return true;
}

bool TDataBlock::initWithData(const void* source, int64_t offset, int32_t elementSize, int32_t elementCount) {
    if (elementSize == 0) elementSize = fElementSize;
    if (elementCount == 0) elementCount = fElementCount;
    const size_t size = getSize();
    size_t bytes = 0;
    // The offset is checked before it is subtracted, so the unsigned difference cannot wrap. In a
    // block of 512 bytes, offset 500 leaves room for 12 bytes; 13 are refused.
    const bool fits = byteCount(elementSize, elementCount, bytes) && offset >= 0 &&
                      static_cast<uint64_t>(offset) <= size && bytes <= size - static_cast<size_t>(offset);
    if (!fits) {
        log(TLogLevel::Error,
            "initWithData: incorrect data size! (memsize=%d, memcount=%d, offset=%d, size=%d)", elementSize,
            elementCount, offset, size);
        return false;
    }
    if (bytes == 0) return true;
    if (!source || !fData) return false;
    std::memcpy(fData + offset, source, bytes);
    return true;
}

void SetBlockBit(std::span<uint8_t> bitmap, uint64_t index) {
    const uint64_t byte = index / 8;
    if (byte >= bitmap.size()) return;
    // Index 10 is bit 2 of byte 1, mask 0x04.
    bitmap[static_cast<size_t>(byte)] |= static_cast<uint8_t>(1u << (index % 8));
}

}  // namespace salvor
