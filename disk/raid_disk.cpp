/*
 * Presents several member disks as one read-only block device. A read enters at readBlocksImpl,
 * which serves a concatenated layout itself and hands a striped one to AssembleStripedBlocks; both
 * fetch through readMember, which turns a position into a member by the disk order. The assembler
 * reaches the members through a callback and knows no disk object. The block count and the
 * mismatch flag come from validateAndUpdate, so a change of members or parameters has to end with
 * it before the next read.
 */
#include "disk/raid_disk.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <span>

#include "core/byte_view.h"
#include "core/engine_utils.h"
#include "core/format.h"

namespace salvor {

namespace {

std::atomic<uint32_t> gRaidDiskCounter{0};

// The member block of a chunk: the stripe row's start on the member, its first sector and the offset
// inside the stripe. False when the sum leaves 64 bits (a first sector from a corrupt set-up).
bool memberBlockOf(const TRAIDParameters& params, uint32_t position, uint64_t row, uint64_t offset,
                   uint64_t& block) {
    // With row 3, a stripe of 128, a first sector of 63 and offset 5 the block is 384 + 63 + 5 =
    // 452. A sum that wrapped could name a low block that exists and pass its data off as the
    // right one; a false result is instead handled like a failed read.
    uint64_t start = 0;
    return checkedMul<uint64_t>(row, static_cast<uint64_t>(params.stripeSectors()), start) &&
           checkedAdd<uint64_t>(start, params.getFirstSector(position), start) &&
           checkedAdd<uint64_t>(start, offset, block);
}

}  // namespace

// Walks the range one stripe piece at a time: locate the piece, read it, and turn to the rest of
// its row only if that read failed or a parity comparison is due. With a stripe of 128, a request
// for 100 blocks from 200 becomes 56 blocks at offset 72 of stripe 1, then 44 blocks at offset 0
// of stripe 2.
bool AssembleStripedBlocks(const TRAIDParameters& params, uint32_t blockSize, uint64_t firstBlock,
                           uint32_t count, uint8_t* out, const MemberBlockReader& read,
                           std::vector<uint8_t>& scratch, ParityCheckCounters* check, uint64_t checkLimit) {
    const uint32_t n = params.diskCount();
    if (params.stripeSectors() < 1 || n < 2 || blockSize == 0) return false;
    const auto stripe = static_cast<uint64_t>(params.stripeSectors());
    bool ok = true;
    while (count > 0) {
        const uint64_t stripeBlock = firstBlock / stripe;
        const uint64_t offset = firstBlock % stripe;
        const auto chunk = static_cast<uint32_t>(std::min<uint64_t>(count, stripe - offset));
        const size_t bytes = size_t{chunk} * blockSize;
        uint64_t row = 0;
        uint32_t col = 0, parityCol = 0;
        params.computeRowCol(stripeBlock, row, col, parityCol);
        uint64_t memberBlock = 0;
        const bool got =
            memberBlockOf(params, col, row, offset, memberBlock) && read(col, memberBlock, chunk, out);
        // The comparison needs the chunk as the member gave it, so a chunk that had to be rebuilt
        // is not counted as a check.
        const bool checking = check && got && params.hasParity() && firstBlock <= checkLimit;
        if (!got || checking) {
            bool rebuilt = params.hasParity();
            if (rebuilt) {
                // One allocation holds the member just read and the running XOR. The pointers are
                // taken after the resize, which may move the buffer.
                if (scratch.size() < 2 * bytes) scratch.resize(2 * bytes);
                uint8_t* member = scratch.data();
                uint8_t* sum = member + bytes;
                std::memset(sum, 0, bytes);
                // The parity is the XOR of the row's data, so the XOR of all columns but one gives
                // that one, and the parity column needs no special case. With data bytes 5A and 3C
                // the parity is 66; if 3C is lost, 5A ^ 66 brings it back. A second unreadable
                // column ends the loop, as two gaps in a row cannot be solved.
                for (uint32_t p = 0; p < n && rebuilt; ++p) {
                    if (p == col) continue;
                    uint64_t block = 0;
                    rebuilt = memberBlockOf(params, p, row, offset, block) && read(p, block, chunk, member);
                    if (rebuilt) XorBuffers(sum, member, bytes);
                }
                if (checking) {
                    // out keeps the member's own bytes here: a difference is counted, not
                    // repaired. If another member could not be read, neither counter moves.
                    if (rebuilt) {
                        ++check->checks;
                        if (std::memcmp(out, sum, bytes) != 0) ++check->errors;
                    }
                } else if (rebuilt) {
                    std::memcpy(out, sum, bytes);
                }
            }
            // The loop goes on after a lost chunk, so later chunks are still filled in although
            // the result is false.
            if (!got && !rebuilt) {
                std::memset(out, 0, bytes);
                ok = false;
            }
        }
        out += bytes;
        firstBlock += chunk;
        count -= chunk;
    }
    return ok;
}

// --- the set ---

TRAIDDisk::TRAIDDisk(const std::string& productID)
    : fProductID(productID), fId(Format("RAID%.2d", gRaidDiskCounter.fetch_add(1))) {
    // No members yet: the count stays 0 until parameters are set (the counting constructor would log
    // that as an error).
    fParameters.setParityRotation(TParityRotation::forward);
    setName(fId);
    setWholePhysicalDisk(true);
    setBlockCount(0);
}

TRAIDDisk::~TRAIDDisk() {
    log(TLogLevel::Debug, "TRAIDDisk.destroy");
}

bool TRAIDDisk::setParameters(const TRAIDParameters& parameters) {
    const bool striped = parameters.type() != TRAIDType::JBOD;
    if (parameters.diskCount() < 2 || (striped && parameters.stripeSectors() < 1)) {
        log(TLogLevel::Warning, "TRAIDDisk.setParameters: refused (%d members, stripe of %d blocks)",
            parameters.diskCount(), parameters.stripeSectors());
        return false;
    }
    fParameters.assign(parameters);
    validateAndUpdate();
    return true;
}

TDisk* TRAIDDisk::getMemberDisk(uint32_t index, bool translated) const {
    if (index >= kMaxRAIDDisks) return nullptr;
    // Position and member index differ as soon as the order is not the plain one: with the order
    // 2-1-3, position 0 is member index 1.
    if (translated) {
        const int32_t member = fParameters.diskAt(index);
        if (member < 0 || static_cast<uint32_t>(member) >= kMaxRAIDDisks) return nullptr;
        index = static_cast<uint32_t>(member);
    }
    return fMembers[index];
}

void TRAIDDisk::setMemberDisk(uint32_t index, TDisk* disk) {
    if (index >= kMaxRAIDDisks) return;
    fMembers[index] = disk;
    if (disk) setBlockSize(static_cast<uint32_t>(disk->getBlockSize()));
    validateAndUpdate();
}

bool TRAIDDisk::setLayout(const std::array<TDisk*, kMaxRAIDDisks>& members,
                          const TRAIDParameters& parameters) {
    const bool striped = parameters.type() != TRAIDType::JBOD;
    if (parameters.diskCount() < 2 || (striped && parameters.stripeSectors() < 1)) {
        log(TLogLevel::Warning, "TRAIDDisk.setLayout: refused (%d members, stripe of %d blocks)",
            parameters.diskCount(), parameters.stripeSectors());
        return false;
    }
    // Reads take the device lock shared: none runs while the members change under it.
    const auto lock = lockDevice();
    const bool open = lockCountUnlocked() > 0;
    // closeImpl finds the disks to close through fMembers, so it has to run before the new members
    // replace the old ones.
    if (open) closeImpl();
    fMembers = members;
    for (TDisk* member : fMembers)
        if (member) {
            setBlockSize(static_cast<uint32_t>(member->getBlockSize()));
            break;
        }
    fParameters.assign(parameters);
    validateAndUpdate();
    if (open) openImpl(false);
    log(TLogLevel::Info, "TRAIDDisk.setLayout: %d blocks%s", getBlockCount(), open ? " (reopened)" : "");
    return true;
}

bool TRAIDDisk::hasLayout(const std::array<TDisk*, kMaxRAIDDisks>& members,
                          const TRAIDParameters& parameters) const {
    if (!fParameters.sameLayout(parameters)) return false;
    for (uint32_t i = 0; i < parameters.diskCount() && i < kMaxRAIDDisks; ++i)
        if (fMembers[i] != members[i]) return false;
    return true;
}

bool TRAIDDisk::allMembersPresent() const {
    for (uint32_t i = 0; i < fParameters.diskCount(); ++i)
        if (!fMembers[i]) return false;
    // A set without parameters has a count of 0 and falls straight through the loop; it must not
    // pass as complete.
    return fParameters.diskCount() > 0;
}

// Sizes are taken by position: the first sector of a position belongs to the member that stands there.
void TRAIDDisk::validateAndUpdate() {
    // Missing members are left out of the sizes. A RAID5 of three members with 1000, 1010 and 900
    // usable blocks and a stripe of 128 uses 896 blocks of each (900 % 128 = 4 are dropped), which
    // gives 2 * 896 = 1792 blocks.
    fValidationFlags = 0;
    uint64_t smallest = 0;
    uint64_t jbodBlocks = 0;
    bool any = false;
    for (uint32_t p = 0; p < fParameters.diskCount(); ++p) {
        const TDisk* member = getMemberDisk(p, true);
        if (!member) continue;
        const uint64_t count = member->getBlockCount();
        const uint64_t first = fParameters.getFirstSector(p);
        // A first sector beyond the member's end gives 0 usable blocks, where a plain subtraction
        // would wrap to a huge count.
        const uint64_t usable = count > first ? count - first : 0;
        smallest = any ? std::min(smallest, usable) : usable;
        any = true;
        jbodBlocks += usable;
        if (member->getBlockSize() != getBlockSize()) fValidationFlags |= 1;
    }
    if (fParameters.type() != TRAIDType::JBOD && fParameters.stripeSectors() > 0)
        smallest -= smallest % static_cast<uint64_t>(fParameters.stripeSectors());  // whole stripes only
    fMemberBlocks = smallest;
    if (fParameters.type() == TRAIDType::JBOD)
        setBlockCount(jbodBlocks);
    else if (fParameters.stripeSectors() > 0)
        setBlockCount(uint64_t{fParameters.dataColumns()} * smallest);
    else
        setBlockCount(0);
    if (fValidationFlags != 0) log(TLogLevel::Error, "TRAIDDisk.validateAndUpdate: validation failed!");
}

bool TRAIDDisk::openImpl(bool writable) {
    log(TLogLevel::Info, "TRAIDDisk.openImpl");
    if (writable) return false;
    // A member that cannot be opened does not fail the set, since its stripes may still be rebuilt
    // from parity. The outcome is kept per member index so that closeImpl closes what was opened
    // here and nothing else.
    for (uint32_t i = 0; i < kMaxRAIDDisks; ++i) {
        fOpenedMembers[i] = fMembers[i] && i < fParameters.diskCount() && fMembers[i]->open(false);
        if (fMembers[i] && !fOpenedMembers[i])
            log(TLogLevel::Warning, "TRAIDDisk.openImpl: member %d (%s) is not used", i,
                fMembers[i]->getName());
    }
    setWritableMode(false);
    return true;
}

void TRAIDDisk::closeImpl() {
    log(TLogLevel::Info, "TRAIDDisk.closeImpl");
    for (uint32_t i = 0; i < kMaxRAIDDisks; ++i) {
        if (fOpenedMembers[i] && fMembers[i]) fMembers[i]->close();
        fOpenedMembers[i] = false;
    }
}

bool TRAIDDisk::readMember(uint32_t position, uint64_t memberBlock, uint32_t count, uint8_t* dest) {
    TDisk* member = getMemberDisk(position, true);
    if (!member) return false;
    ReadStatus status;
    const bool ok =
        member->readBlocks(std::span<uint8_t>(dest, size_t{count} * getBlockSize()), memberBlock, status);
    // A read that succeeded but skipped blocks counts as failed, so that a striped layout with
    // parity rebuilds the chunk rather than take the filler as data.
    return ok && !status.skipped();
}

bool TRAIDDisk::readJBODBlocks(uint32_t count, uint8_t* buffer, uint64_t firstBlock) {
    // spanStart is where the current member's usable blocks begin in the set. Spans are measured
    // as in validateAndUpdate, so that addresses and the block count agree. With spans of 100 and
    // 50 blocks, 20 blocks from 90 are taken as 10 from the end of the first and 10 from the start
    // of the second.
    uint64_t spanStart = 0;
    for (uint32_t p = 0; p < fParameters.diskCount() && count > 0; ++p) {
        TDisk* member = getMemberDisk(p, true);
        if (!member) continue;
        const uint64_t first = fParameters.getFirstSector(p);
        const uint64_t total = member->getBlockCount();
        const uint64_t span = total > first ? total - first : 0;
        if (firstBlock < spanStart + span) {
            const uint64_t inSpan = firstBlock - spanStart;
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(count, span - inSpan));
            if (!readMember(p, first + inSpan, n, buffer)) return false;
            buffer += size_t{n} * getBlockSize();
            firstBlock += n;
            count -= n;
        }
        spanStart += span;
    }
    return count == 0;
}

bool TRAIDDisk::readBlocksImpl(std::span<uint8_t> dest, uint64_t firstBlock) {
    if (fValidationFlags != 0) return false;  // members of differing block sizes cannot be put together
    if (dest.size() / deviceBlockBytes() > UINT32_MAX) return false;
    const auto count = static_cast<uint32_t>(dest.size() / deviceBlockBytes());
    uint8_t* out = dest.data();
    if (fParameters.type() == TRAIDType::JBOD) return readJBODBlocks(count, out, firstBlock);
    std::vector<uint8_t> scratch;
    // No counters are passed, so a normal read compares no parity and turns to the other members
    // just for a chunk that failed.
    const bool ok = AssembleStripedBlocks(
        fParameters, static_cast<uint32_t>(getBlockSize()), firstBlock, count, out,
        [this](uint32_t position, uint64_t block, uint32_t n, uint8_t* dest) {
            return readMember(position, block, n, dest);
        },
        scratch);
    if (!ok) {
        log(TLogLevel::Debug, "Error: not enough disks to compute data by parity");
        incErrorCounter(1);
    }
    return ok;
}

void TRAIDDisk::dump() {
    TDisk::dump();
    log(TLogLevel::Info, "-------------RAIDDisk dump-----------");
    log(TLogLevel::Info, "productID: %s", fProductID);
    log(TLogLevel::Info, "blockCount: %d (%d)", getBlockCount(), getSize());
    log(TLogLevel::Info, "blockSize:  %d", getBlockSize());
    for (uint32_t i = 0; i < fParameters.diskCount(); ++i) {
        if (fMembers[i])
            log(TLogLevel::Info, "  idx%02d: %s (%p)", i, fMembers[i]->getName(),
                static_cast<const void*>(fMembers[i]));
        else
            log(TLogLevel::Info, "  idx%02d - missing", i);
    }
    fParameters.dump();
}

// A test aid: for each row 0..20, the member order under which the members' stripes equal the reference
// image's, the last position taken as the parity.
std::vector<std::string> TRAIDDisk::determineRefDiskLayout() {
    std::vector<std::string> lines;
    const uint32_t n = fParameters.diskCount();
    const int32_t stripe = fParameters.stripeSectors();
    if (!fRefDisk || fRefDisk->getBlockSize() != getBlockSize() || !allMembersPresent() || n < 3 ||
        stripe < 1)
        return lines;
    log(TLogLevel::Info, "TRAIDDisk.determineRefDiskLayout - stripeSectors=%d, cols=%d", stripe, n);
    const size_t bytes = size_t(stripe) * getBlockSize();
    std::vector<uint8_t> member(bytes), reference(bytes), paritySum(bytes);
    for (uint32_t i = 0; i < n; ++i) fMembers[i]->open(false);
    fRefDisk->open(false);
    const uint64_t s = static_cast<uint64_t>(stripe);
    for (uint64_t r = 0; r <= 20; ++r) {
        std::vector<int> order(n);
        for (uint32_t i = 0; i < n; ++i) order[i] = static_cast<int>(i);
        std::string text = "--not found--";
        const uint64_t orders = Factorial(n);
        bool done = false;
        for (uint64_t o = 0; o < orders && !done; ++o, NextDiskOrder(order)) {
            std::fill(paritySum.begin(), paritySum.end(), 0);
            bool mismatch = false, parityGood = false;
            // Position p below n - 1 must match reference stripe (n - 1) * r + p: with three
            // members, row 2 holds stripes 4 and 5. The data stripes are summed on the way, so at
            // the last position paritySum is what the parity should be.
            for (uint32_t p = 0; p < n && !mismatch && !done; ++p) {
                TDisk* m = fMembers[static_cast<size_t>(order[p])];
                const bool got =
                    m->readBlocks(std::span<uint8_t>(member), fParameters.getFirstSector(p) + r * s);
                // A wrong parity does not reject the order; the row is then shown with '?' in
                // place of '*'.
                if (p == n - 1) {
                    parityGood = got && member == paritySum;
                    continue;
                }
                XorBuffers(paritySum.data(), member.data(), bytes);
                if (!fRefDisk->readBlocks(std::span<uint8_t>(reference), ((n - 1) * r + p) * s)) {
                    mismatch = true;
                } else if (!IsFilledWith(reference.data(), bytes, 0) || bytes == 0) {
                    mismatch = !got || member != reference;
                } else {
                    // A reference stripe of zeros would match any empty member, so it proves no
                    // order and the row is given up.
                    text = "--ref empty--";
                    done = true;
                }
            }
            if (done || mismatch) continue;
            // cells is indexed by member, not by position, so a printed column stands for one
            // disk. With three members, the order 1, 0, 2 in row 2 prints as 5, 4 and '*'.
            std::vector<std::string> cells(n);
            for (uint32_t p = 0; p < n; ++p)
                cells[static_cast<size_t>(order[p])] =
                    p < n - 1 ? std::to_string((n - 1) * r + p) : (parityGood ? "*" : "?");
            text.clear();
            for (const std::string& c : cells) text += Format("%-6s", c);
            done = true;
        }
        lines.push_back(Format("row %04d (%04d):  %s", r, (n - 1) * r * s, text));
        log(TLogLevel::Info, "%s", lines.back());
    }
    for (uint32_t i = 0; i < n; ++i) fMembers[i]->close();
    fRefDisk->close();
    return lines;
}

}  // namespace salvor
