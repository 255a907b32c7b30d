#pragma once
// What the RAID dialog decides apart from its widgets: the member candidates of the disk list, which
// controls are usable in which state, the dialog's texts turned into a RAID layout (or refused with the
// reason), and the rows of the probed combinations with their order when a column header is clicked.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disk/raid_layout.h"

namespace salvor {

class TDisk;
class TDiskManager;
struct ProbeCombination;

inline constexpr const char* kMissingMemberText = "<missing>";

struct RaidMemberChoice {
    std::string text;
    TDisk* disk = nullptr;  // nullptr: "<missing>"
};

// "<missing>", then every listed disk ("name, size") followed by its partitions ("   name, size"); fixed
// disks only with showFixed. RAID sets are never offered: a set that is a member of itself, directly or
// through another set, would read itself without end.
std::vector<RaidMemberChoice> raidMemberChoices(const TDiskManager& disks, bool showFixed);

// "1-2-...-n".
std::string identityOrderText(uint32_t count);

// The state the dialog's controls follow.
struct RaidDialogState {
    bool scanning = false;    // the probe runs
    bool hasResults = false;  // the combination list is shown
    bool haveProduct = false;
    TRAIDType type = TRAIDType::RAID0;
    bool allowProbe = true;
    uint32_t diskCount = 2;
    uint32_t chosenMembers = 0;  // members below diskCount that hold a disk
};

struct RaidControls {
    bool progressVisible = false;
    bool chooseCombinationVisible = false;
    bool combinationsVisible = false;
    bool settingsEnabled = false;  // type, disk count, stripe size, parity rotation
    std::array<bool, kMaxRAIDDisks> memberEnabled{};
    bool okEnabled = false;
    bool cancelEnabled = false;
    bool startScanEnabled = false;
    bool cancelScanEnabled = false;
    bool diskOrderEnabled = false;
    bool stripeAndParityVisible = false;
    bool probeRangesEnabled = false;
    bool probeDiskOrderEnabled = false;
    bool probeNoneEnabled = false;       // the "none" rotation (RAID 0)
    bool probeRotationsEnabled = false;  // the six rotations with parity (RAID 5)
};
RaidControls raidControls(const RaidDialogState& s);

// The dialog's fields as the user left them.
struct RaidDialogInput {
    TRAIDType type = TRAIDType::RAID0;
    uint32_t diskCount = 2;
    std::array<TDisk*, kMaxRAIDDisks> members{};
    std::array<std::string, kMaxRAIDDisks> firstSectors;
    std::string stripeSectors;
    int32_t parityIndex = 0;
    std::string diskOrder;
};

// Why the fields make no RAID set: a language key whose {0} is the text it names (or a member number).
struct RaidRefusal {
    std::string key;
    std::string value;
};

// The layout the fields describe; nothing is half taken: any field that is not valid refuses the whole.
std::optional<TRAIDParameters> raidParametersFromInput(const RaidDialogInput& in, RaidRefusal* why);

// Members below the count whose block sizes differ from the first member's.
bool raidMembersDifferInBlockSize(const RaidDialogInput& in);

// One row of the probed combinations: "#", order, start sector, stripe size, parity rotation, score (four
// decimals).
struct RaidCombinationRow {
    std::array<std::string, 6> cells;
    TRAIDParameters params;
    double score = 0;
    int32_t index = 0;  // the combination's place in the order of generation
};
// The combinations with a score above 0, in the order given (the probe's: best first).
std::vector<RaidCombinationRow> raidCombinationRows(const std::vector<ProbeCombination>& combinations);

// The order of two cells of a column: order (1) and rotation (4) as text ascending, the numeric columns
// largest first; reversed negates. -1, 0 or 1.
int compareRaidCells(const std::string& a, const std::string& b, int column, bool reversed);

// The column the list is sorted by (-1: the probe's order) and whether it is reversed: a click on that
// column's header flips the direction, a click on another one sorts by it.
struct RaidSortState {
    int column = -1;
    bool reversed = false;
    void click(int c) {
        if (c == column) {
            reversed = !reversed;
        } else {
            column = c;
            reversed = false;
        }
    }
};
inline constexpr size_t kScoreColumn = 5;
// The Score column sorts by the rows' scores, the others by their cells.
void sortRaidRows(std::vector<RaidCombinationRow>& rows, const RaidSortState& sort);

// While the probe runs: the rows of the combinations scored since its last report (those above 0) join
// the rows, which are put in the order the finished probe's list has: best first, the one generated
// first among equal scores, then by the column clicked.
void mergeProbedRows(std::vector<RaidCombinationRow>& rows, const std::vector<ProbeCombination>& scored,
                     const RaidSortState& sort);
// The rows listed while the probe runs (the best ones); its end lists all.
inline constexpr size_t kRowsListedWhileProbing = 1000;

}  // namespace salvor
