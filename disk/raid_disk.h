#pragma once
// TRAIDDisk: a RAID set assembled in software from up to 14 member disks (image files, devices,
// partitions) that the disk manager owns; the members must outlive the set. JBOD concatenates the
// members, RAID0 and RAID5 go through the stripe arithmetic of TRAIDParameters. A stripe that a member
// cannot give (missing, or its read failed) is rebuilt from the other members and the parity when the
// layout has parity; where that is not possible the read fails, and no zeros pass for data. It is never
// written. Reads may come from several threads: each read keeps its own parity scratch.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "disk/disk.h"
#include "disk/raid_layout.h"

namespace salvor {

// Parity checks made while a probe assembles its sample.
struct ParityCheckCounters {
    uint64_t checks = 0;
    uint64_t errors = 0;
};

// Reads count blocks of the member at a position (column), from its block memberBlock, into dest; false
// when they could not all be read (a missing member included).
using MemberBlockReader =
    std::function<bool(uint32_t position, uint64_t memberBlock, uint32_t count, uint8_t* dest)>;

// Assembles count blocks of a striped set from firstBlock on, chunk by chunk so that no chunk crosses a
// stripe. A chunk whose member cannot be read is rebuilt by XOR of the other members of its row when the
// layout has parity; false when a chunk could be neither read nor rebuilt (out then holds zeros there).
// With check (all members present), every chunk that starts below checkLimit is also compared with the
// parity of its row. scratch is resized as needed.
bool AssembleStripedBlocks(const TRAIDParameters& params, uint32_t blockSize, uint64_t firstBlock,
                           uint32_t count, uint8_t* out, const MemberBlockReader& read,
                           std::vector<uint8_t>& scratch, ParityCheckCounters* check = nullptr,
                           uint64_t checkLimit = 5000);

class TRAIDDisk : public TDisk {
public:
    SALVOR_CLASS_NAME(TRAIDDisk)

    explicit TRAIDDisk(const std::string& productID = {});
    ~TRAIDDisk() override;

    std::string getID() const override { return fId; }
    const char* diskKindName() const noexcept override { return "TRaidDisk"; }
    void dump() override;

    const std::string& productID() const { return fProductID; }
    void setProductID(const std::string& id) { fProductID = id; }
    const TRAIDParameters& parameters() const { return fParameters; }
    // Takes a copy. A striped layout with a stripe size below 1 block or a disk count outside 2..14 is
    // refused (false, logged); the set keeps its layout.
    bool setParameters(const TRAIDParameters& parameters);

    // The member at a member index (translated: at a position, through the disk order); nullptr for none.
    TDisk* getMemberDisk(uint32_t index, bool translated) const;
    // Sets (nullptr clears) the member at a member index 0..13; the set takes the member's block size.
    // Only while the set is closed: an open set keeps the members it opened (see setLayout).
    void setMemberDisk(uint32_t index, TDisk* disk);
    // Takes members (by member index) and a layout at once, refused as setParameters refuses. Also while
    // the set is open: with no read in between, the members opened for the old layout are closed and
    // those of the new one opened. True when taken.
    bool setLayout(const std::array<TDisk*, kMaxRAIDDisks>& members, const TRAIDParameters& parameters);
    // The layout is that one and the members in use (below its disk count) are those.
    bool hasLayout(const std::array<TDisk*, kMaxRAIDDisks>& members, const TRAIDParameters& parameters) const;
    // A disk is set for every member index below the disk count.
    bool allMembersPresent() const;
    // Bit 0: the members' block sizes differ.
    uint32_t validationFlags() const { return fValidationFlags; }
    // Blocks of each member that the set uses (from each member's first sector on; whole stripes for a
    // striped set).
    uint64_t memberBlocks() const { return fMemberBlocks; }

    // The reference image of a test set-up, and the log of the layout found by comparing the members with
    // it: one text per row 0..20 (see determineRefDiskLayout in the source).
    void setRefDisk(TDisk* disk) { fRefDisk = disk; }
    std::vector<std::string> determineRefDiskLayout();

protected:
    bool openImpl(bool writable) override;
    void closeImpl() override;
    bool readBlocksImpl(std::span<uint8_t> out, uint64_t firstBlock) override;
    bool writeBlocksImpl(uint32_t, const void*, uint64_t) override { return false; }

private:
    void validateAndUpdate();
    bool readJBODBlocks(uint32_t count, uint8_t* buffer, uint64_t firstBlock);
    // One member's blocks: false when the member is missing or its read failed or gave zeros.
    bool readMember(uint32_t position, uint64_t memberBlock, uint32_t count, uint8_t* dest);

    std::string fProductID;
    TRAIDParameters fParameters;
    std::string fId;
    std::array<TDisk*, kMaxRAIDDisks> fMembers{};
    std::array<bool, kMaxRAIDDisks> fOpenedMembers{};  // opened by this set's open, closed by its close
    uint64_t fMemberBlocks = 0;
    uint32_t fValidationFlags = 0;
    TDisk* fRefDisk = nullptr;
};

}  // namespace salvor
