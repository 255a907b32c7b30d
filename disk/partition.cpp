/*
 * Presents a range of a parent disk's blocks as a disk by adding fFirstBlock to block numbers and
 * passing the work on. Whole reads and writes go to the parent's readBlocks and writeBlocks after
 * a range check, and the parent's errors are tallied here as well. Opening and closing are
 * forwarded too, so they must stay paired for the parent's count to come out right. Without a
 * parent, the partition has no blocks, and its opens, reads and writes fail.
 */
#include "disk/partition.h"

#include "core/byte_view.h"
#include "core/format.h"

namespace salvor {

TPartition::TPartition(const std::string& name, TDisk* parentDisk, uint64_t firstBlock, uint64_t lastBlock)
    : fFirstBlock(firstBlock), fLastBlock(lastBlock), fParentDisk(parentDisk) {
    log(TLogLevel::Debug, "Create firstBlock=%d, lastBlock=%d; parentDisk.name: %s", firstBlock, lastBlock,
        parentDisk ? parentDisk->getName() : std::string());
    setName(name);
    // Kept in the parent's blocks, not bytes; systemDeviceOfTablePartition multiplies it by the
    // disk's block size.
    setParentBaseBlock(firstBlock);
    setWholePhysicalDisk(false);
    // The base's block geometry (used by byte reads and streams) follows the parent's logical blocks.
    if (parentDisk) setBlockSize(static_cast<uint32_t>(parentDisk->getBlockSize()));
}

// The parent's opening was given back by teardown (through closeImpl): nothing to do here.
TPartition::~TPartition() = default;

std::string TPartition::getID() const {
    return Format("%s_Partition_%s_%d_%d_%d", fParentDisk ? fParentDisk->getID() : std::string(), getName(),
                  fFirstBlock, fLastBlock, getBlockSize());
}

uint64_t TPartition::getBlockSize() const {
    // Asked from the parent at each call, so it follows a later change there; 512 merely keeps
    // divisions valid without a parent.
    return fParentDisk ? fParentDisk->getBlockSize() : 512;
}

uint64_t TPartition::getBlockCount() const {
    if (!fParentDisk || fLastBlock < fFirstBlock) return 0;
    // Both ends belong to the range: blocks 63 to 162 are 100 blocks. The test above keeps a
    // reversed range from wrapping to a huge count.
    return fLastBlock - fFirstBlock + 1;
}

std::string TPartition::getTypeText() const {
    {
        std::scoped_lock lock(fTypeTextLock);
        if (!fTypeText.empty()) return fTypeText;
    }
    return PartitionTypeName(getPartType());
}

void TPartition::setTypeText(const std::string& text) {
    std::scoped_lock lock(fTypeTextLock);
    fTypeText = text;
}

TDisk* TPartition::containingDisk(uint64_t& firstByte) const {
    firstByte = 0;
    // Block 2048 of a 512-byte disk gives byte 1048576. A start that does not fit in 64 bits is
    // answered like a missing parent.
    if (!fParentDisk || !checkedMul<uint64_t>(fFirstBlock, fParentDisk->getBlockSize(), firstByte))
        return nullptr;
    return fParentDisk;
}

bool TPartition::inRange(uint32_t count, uint64_t firstBlock) const {
    const uint64_t blockCount = getBlockCount();
    // Subtracting after the first test avoids the overflow that firstBlock + count could have. An
    // empty range exactly at the end passes.
    return firstBlock <= blockCount && count <= blockCount - firstBlock;
}

bool TPartition::openImpl(bool writable) {
    if (!fParentDisk) return false;
    return fParentDisk->open(writable);
}

void TPartition::closeImpl() {
    if (fParentDisk) fParentDisk->close();
}

bool TPartition::readBlocksImpl(std::span<uint8_t> out, uint64_t firstBlock) {
    const uint64_t count = out.size() / deviceBlockBytes();
    if (!fParentDisk || count > UINT32_MAX || !inRange(static_cast<uint32_t>(count), firstBlock))
        return false;
    const ErrorTallyScope tally(*this);
    return fParentDisk->readBlocksImplCaller(out, firstBlock + fFirstBlock);
}

bool TPartition::writeBlocksImpl(uint32_t count, const void* buffer, uint64_t firstBlock) {
    if (!fParentDisk || !inRange(count, firstBlock)) return false;
    const ErrorTallyScope tally(*this);
    return fParentDisk->writeBlocksImplCaller(count, buffer, firstBlock + fFirstBlock);
}

bool TPartition::doReadBlocks(std::span<uint8_t> out, uint64_t firstBlock, ReadStatus& status) {
    if (!fParentDisk) return false;
    const uint64_t blockCount = getBlockCount();
    const uint64_t count = out.size() / getBlockSize();
    // A read of no blocks succeeds inside the range, as on any disk.
    if (count == 0) return firstBlock > 0 && firstBlock <= blockCount;
    // The count is at least 1 here, so a start equal to blockCount is already outside.
    if (!out.data() || firstBlock >= blockCount || count > blockCount - firstBlock) return false;
    ReadStatus parentStatus;
    // The reads fail on the parent; they are this partition's failures too.
    const ErrorTallyScope tally(*this);
    const bool ok = fParentDisk->readBlocks(out, firstBlock + fFirstBlock, parentStatus);
    // The parent reports zero-filled spans in its own numbering. With fFirstBlock 2048, its block
    // 2050 becomes block 2 here. Spans and flags are handed on even when the read failed, so the
    // caller learns which blocks hold no real data.
    for (const BlockSpan& s : parentStatus.zeroFilled) status.addZeroFilled(s.first - fFirstBlock, s.count());
    status.gaveUp = status.gaveUp || parentStatus.gaveUp;
    status.runFailed = status.runFailed || parentStatus.runFailed;
    return ok;
}

// The parent opens itself writable for the write; the partition only keeps it inside its range.
bool TPartition::doWriteBlocks(uint32_t count, const void* buffer, uint64_t firstBlock) {
    // The range is checked before the parent is involved, because the parent would accept blocks
    // that belong to a neighbouring partition.
    if (!fParentDisk || !buffer || !inRange(count, firstBlock)) {
        log(TLogLevel::Error,
            "writeBlocks refused: blocks %d (count %d) are not inside the partition (%d blocks)", firstBlock,
            count, getBlockCount());
        return false;
    }
    const ErrorTallyScope tally(*this);
    return fParentDisk->writeBlocks(count, buffer, firstBlock + fFirstBlock);
}

}  // namespace salvor
