#pragma once
// TPartition: a block range of a parent disk, read and written as a disk of its own. Block 0 of the
// partition is block firstBlock of the parent; no read or write through it leaves the range. Opening a
// partition opens its parent through the parent's counted open, so the parent stays open as long as any
// of its partitions is.
//
// Owned by its parent's partition list; the parent outlives it (teardown closes the partitions first).
// Reads may come from several threads, as for any disk.

#include <cstdint>
#include <string>

#include "disk/disk.h"

namespace salvor {

class TPartition : public TDisk {
public:
    SALVOR_CLASS_NAME(TPartition)

    // firstBlock and lastBlock (inclusive) in the parent's blocks; a range with lastBlock below firstBlock
    // holds no block.
    TPartition(const std::string& name, TDisk* parentDisk, uint64_t firstBlock, uint64_t lastBlock);
    ~TPartition() override;

    // The parent's ID, "_Partition_", the name, "_" and "first_last_blocksize".
    std::string getID() const override;
    uint64_t getBlockSize() const override;
    uint64_t getBlockCount() const override;
    const char* diskKindName() const noexcept override { return "TPartition"; }
    bool isPartition() const override { return true; }
    TDisk* containingDisk(uint64_t& firstByte) const override;

    uint64_t firstBlock() const { return fFirstBlock; }
    uint64_t lastBlock() const { return fLastBlock; }
    TDisk* parentDisk() const { return fParentDisk; }

    // Where the table record that describes the partition lies; 0 unless a table parser set them.
    uint64_t tableBlock = 0;
    uint64_t tableOffset = 0;

    // The type as text: the partition type's name, or the on-disk type ("0xCD", a GUID) for a type the
    // program does not know. The partition type's name when never set.
    std::string getTypeText() const;
    void setTypeText(const std::string& text);

protected:
    // The parent's counted open and close.
    bool openImpl(bool writable) override;
    void closeImpl() override;
    // Nothing of a partition leads here (its reads and writes go to the parent's whole operation);
    // they move the blocks and check the range all the same.
    bool readBlocksImpl(std::span<uint8_t> out, uint64_t firstBlock) override;
    bool writeBlocksImpl(uint32_t count, const void* buffer, uint64_t firstBlock) override;

    bool doReadBlocks(std::span<uint8_t> out, uint64_t firstBlock, ReadStatus& status) override;
    bool doWriteBlocks(uint32_t count, const void* buffer, uint64_t firstBlock) override;

private:
    bool inRange(uint32_t count, uint64_t firstBlock) const;

    uint64_t fFirstBlock;
    uint64_t fLastBlock;
    TDisk* fParentDisk;
    mutable std::mutex fTypeTextLock;
    std::string fTypeText;
};

}  // namespace salvor
