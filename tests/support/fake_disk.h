#pragma once
// FakeDisk: an in-memory disk for tests. Its bytes follow a fixed pattern unless a test writes them; any
// block can be made unreadable or unwritable; every device read and write is recorded. Starts closed.
// Thread-safe like a real device: reads may come from several threads at once.

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "disk/disk.h"

namespace salvor::test {

class FakeDisk : public TDisk {
public:
    struct Call {
        uint64_t firstBlock;
        uint32_t count;
        bool operator==(const Call&) const = default;
    };

    // physicalBlockSize goes through setBlockSize (2352 gives 2048-byte logical blocks).
    FakeDisk(uint64_t blockCount, uint32_t physicalBlockSize = 512, const std::string& name = "fake");

    // The pattern byte at a device byte offset: differs between neighbouring blocks and within a block.
    static uint8_t patternByte(uint64_t offset);

    // The device's bytes (block count x physical block size).
    std::vector<uint8_t> bytes() const;
    void setBytes(uint64_t offset, const std::vector<uint8_t>& data);

    void setUnreadable(const std::set<uint64_t>& blocks);
    void setUnwritable(const std::set<uint64_t>& blocks);
    void setFailOpen(bool writableOnly) { fFailWritableOpen = writableOnly; }
    // Every open fails, as a device the system keeps closed to the program does.
    void setFailEveryOpen(bool on) { fFailEveryOpen = on; }
    // Reads then go through transferAll in requests of requestBlocks, as a device that serves a large
    // read in pieces and delivers those before the one that fails; 0 fails a read as a whole.
    void setPartialReads(uint32_t requestBlocks) { fRequestBlocks = requestBlocks; }

    std::vector<Call> reads() const;
    // Blocks read while someone asked for uncached reads (setUncachedReads), and the askers now.
    uint64_t uncachedBlocksRead() const;
    int uncachedUsers() const;
    void setUncachedReads(bool on) override;
    std::vector<Call> writes() const;
    void clearCalls();
    int openImplCalls() const { return fOpenImplCalls; }
    int closeImplCalls() const { return fCloseImplCalls; }
    bool deviceOpen() const { return fDeviceOpen; }
    bool deviceWritable() const { return fDeviceWritable; }

protected:
    bool openImpl(bool writable) override;
    void closeImpl() override;
    bool readBlocksImpl(std::span<uint8_t> out, uint64_t firstBlock) override;
    bool writeBlocksImpl(uint32_t count, const void* buffer, uint64_t firstBlock) override;

private:
    uint64_t physicalBytes() const;

    mutable std::mutex fLock;
    std::vector<uint8_t> fData;
    std::set<uint64_t> fUnreadable;
    std::set<uint64_t> fUnwritable;
    std::vector<Call> fReads;
    std::vector<Call> fWrites;
    int fUncachedUsers = 0;
    uint64_t fUncachedBlocksRead = 0;
    bool fFailWritableOpen = false;
    bool fFailEveryOpen = false;
    uint32_t fRequestBlocks = 0;
    int fOpenImplCalls = 0;
    int fCloseImplCalls = 0;
    bool fDeviceOpen = false;
    bool fDeviceWritable = false;
};

}  // namespace salvor::test
