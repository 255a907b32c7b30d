#pragma once
// A disk in memory for the partition and disk-manager tests: blocks in a vector, a journal of the device
// operations (open, close, destruction) in a list the test owns, and a counted opening from its creation
// on, as an image disk has.

#include <cstring>
#include <string>
#include <vector>

#include "disk/disk.h"

// g++ 12 takes TBaseObject's destroying operator delete for a mismatch with the plain new of
// std::make_unique; the pair is correct.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace salvor::test::ptable {

class MemoryDisk : public TDisk {
public:
    MemoryDisk(std::string id, uint64_t blockCount, std::vector<std::string>* journal = nullptr,
               uint32_t blockSize = 512)
        : fId(std::move(id)), fJournal(journal) {
        setBlockSize(blockSize);
        setBlockCount(blockCount);
        setName(fId);
        fBytes.resize(blockCount * blockSize);
        for (size_t i = 0; i < fBytes.size(); ++i) fBytes[i] = static_cast<uint8_t>(i / blockSize * 7 + i);
        note("open");
        fOpen = true;
        setLockCountUnlocked(1);
    }
    ~MemoryDisk() override { note("destroy"); }

    std::string getID() const override { return fId; }
    const uint8_t* block(uint64_t n) const { return fBytes.data() + n * getBlockSize(); }
    bool deviceOpen() const { return fOpen; }

protected:
    bool openImpl(bool writable) override {
        note(writable ? "open writable" : "open");
        fOpen = true;
        return true;
    }
    void closeImpl() override {
        note("close");
        fOpen = false;
    }
    bool readBlocksImpl(std::span<uint8_t> out, uint64_t firstBlock) override {
        if (!fOpen) return false;
        std::memcpy(out.data(), block(firstBlock), out.size());
        return true;
    }
    bool writeBlocksImpl(uint32_t count, const void* buffer, uint64_t firstBlock) override {
        if (!fOpen) return false;
        std::memcpy(fBytes.data() + firstBlock * getBlockSize(), buffer, count * getBlockSize());
        return true;
    }

private:
    void note(const std::string& what) {
        if (fJournal) fJournal->push_back(fId + " " + what);
    }

    std::string fId;
    std::vector<std::string>* fJournal;
    std::vector<uint8_t> fBytes;
    bool fOpen = false;
};

}  // namespace salvor::test::ptable

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
