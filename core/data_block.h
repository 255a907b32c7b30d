#pragma once
// TDataBlock: a block of memory that either owns its buffer or borrows a caller's (the read cache lends
// scan windows in it). Belongs to the thread that reads through the cache. Never raises: bad sizes and
// failed allocations are logged at ERROR and answered by result.

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/base_object.h"

namespace salvor {

class TDataBlock : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TDataBlock)

    // Sizes above this are logged as suspicious (they still go through).
    static constexpr int32_t kMaxPlausibleSize = 8388608;
    // A block never holds more bytes than a signed 32-bit size can count.
    static constexpr size_t kMaxBytes = INT32_MAX;

    TDataBlock() = default;
    ~TDataBlock() override;
    TDataBlock(const TDataBlock&) = delete;
    TDataBlock& operator=(const TDataBlock&) = delete;

    uint8_t* data() const { return fData; }
    // Element size x element count, in bytes.
    size_t getSize() const { return static_cast<size_t>(fElementSize) * static_cast<size_t>(fElementCount); }
    int32_t elementSize() const { return fElementSize; }
    int32_t elementCount() const { return fElementCount; }
    bool ownsData() const { return fOwns; }
    std::span<uint8_t> bytes() const { return {fData, fData ? getSize() : 0}; }

    // Releases the current buffer and gets a new, uncleared one of size x count bytes. True when the
    // block now has data; a size of 0 leaves it empty.
    bool alloc(int32_t elementSize, int32_t elementCount);
    // Resizes an owned buffer, keeping its contents up to the smaller size; otherwise as alloc. On a
    // failure an owned buffer stays as it was.
    bool realloc(int32_t elementSize, int32_t elementCount);
    // Borrows the caller's buffer (released first: an owned one). The buffer must outlive the block's
    // use of it. A null buffer with a size, or a negative size, leaves the block empty (false).
    bool setPtr(void* buffer, int32_t elementSize, int32_t elementCount);
    // Copies size x count bytes (0 for either: the block's own) from source to data + offset; copies
    // nothing (false) when that would pass the end of the block.
    bool initWithData(const void* source, int64_t offset, int32_t elementSize = 0, int32_t elementCount = 0);
    // Frees an owned buffer; the block is empty afterwards.
    void free();

private:
    // size x count in bytes, or false for a negative or too large product.
    static bool byteCount(int32_t elementSize, int32_t elementCount, size_t& bytes);

    uint8_t* fData = nullptr;
    int32_t fElementCount = 0;
    int32_t fElementSize = 0;
    bool fOwns = false;
};

// Sets the bit of a block in a volume's marker bitmap, least significant bit first; an index outside
// the bitmap changes nothing.
void SetBlockBit(std::span<uint8_t> bitmap, uint64_t index);

}  // namespace salvor
