#pragma once
// TMemoryDisk: a disk over bytes held in memory (a captured boot area, a test volume, a fuzzer's input).
// The disk may claim more blocks than it holds bytes for: the blocks past the bytes read as zeros, so a
// few bytes can stand for the start of a large device. Writes change the bytes (the disk reopens itself
// writable for them); a write reaching past the bytes fails (they never grow). Open (read-only) from its
// creation on, as an image file is.
//
// Reads and writes take the disk's own lock, so any number of threads may read at once.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "disk/disk.h"

namespace salvor {

class TMemoryDisk : public TDisk {
public:
    SALVOR_CLASS_NAME(TMemoryDisk)

    // blockCount 0: as many blocks as the bytes fill (the last one padded with zeros).
    explicit TMemoryDisk(std::vector<uint8_t> bytes, uint64_t blockCount = 0, uint32_t blockSize = 512,
                         const std::string& name = "memory");
    ~TMemoryDisk() override;

    std::string getID() const override { return "MemoryDisk_" + getName(); }
    const char* diskKindName() const noexcept override { return "TMemoryDisk"; }
    // A copy of the bytes held (the last block padded, without the zero blocks past them).
    std::vector<uint8_t> bytes() const;

protected:
    bool openImpl(bool writable) override;
    void closeImpl() override { fOpenWritable = false; }
    bool readBlocksImpl(std::span<uint8_t> out, uint64_t firstBlock) override;
    bool writeBlocksImpl(uint32_t count, const void* buffer, uint64_t firstBlock) override;

private:
    // False when the blocks are not all inside the disk; else their byte range.
    bool byteRange(uint32_t count, uint64_t firstBlock, uint64_t& offset, uint64_t& length) const;

    // As the device was last opened (the disk's own state is under its device lock, held around the calls).
    std::atomic<bool> fOpenWritable{false};
    mutable std::mutex fBytesLock;
    std::vector<uint8_t> fBytes;
};

}  // namespace salvor
