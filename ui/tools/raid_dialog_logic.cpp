/*
 * Holds the decisions of the RAID dialog as free functions that keep nothing between calls: the
 * caller passes the disk list, a state snapshot, the field texts or the probe's results, and
 * applies what comes back. raidParametersFromInput is the gate between typed text and a
 * TRAIDParameters, and it stops at the first field it can't accept. Probe results pass through
 * raidCombinationRows into rows of text cells, which sortRaidRows orders. mergeProbedRows chains
 * those two for each batch that arrives while a probe runs.
 */
#include "ui/tools/raid_dialog_logic.h"

#include <algorithm>
#include <charconv>

#include "core/engine_utils.h"
#include "disk/disk.h"
#include "disk/disk_manager.h"
#include "disk/raid_disk.h"
#include "disk/raid_probe.h"

namespace salvor {

namespace {

// Decided by the object's class rather than its getDiskType, so a class derived from TRAIDDisk
// counts as a set too.
bool isRaidSet(const TDisk& disk) {
    return dynamic_cast<const TRAIDDisk*>(&disk) != nullptr;
}

// A whole decimal number without sign or blanks.
std::optional<uint64_t> parseWhole(const std::string& text) {
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // ptr stops at the first character that is no digit, so "64k" is refused at the k; a number
    // beyond 64 bits is refused through ec.
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// Reads cells back for sorting. from_chars ignores the locale just as to_chars does, so the
// decimal point written by scoreText is understood here.
std::optional<double> parseReal(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// Four decimals: the whole part counts the structures found, and the fraction's first places tell the
// combinations apart; more places are noise that widens the column.
std::string scoreText(double value) {
    char buffer[64];
    // A number too long for the buffer makes to_chars fail and shows as "0"; sorting by score
    // doesn't use this text.
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
    return ec == std::errc() ? std::string(buffer, ptr) : std::string("0");
}

}  // namespace

std::vector<RaidMemberChoice> raidMemberChoices(const TDiskManager& disks, bool showFixed) {
    std::vector<RaidMemberChoice> choices{{kMissingMemberText, nullptr}};
    for (int32_t i = 0; i < disks.getDiskCount(); ++i) {
        TDisk* disk = disks.getDisk(i);
        // Leaving here also skips the partitions below, so neither a RAID set nor a hidden fixed
        // disk offers its partitions.
        if (!disk || isRaidSet(*disk)) continue;
        if (disk->getDiskType() == TDiskType::Fixed && !showFixed) continue;
        choices.push_back({disk->getName() + ", " + FormatSize(disk->getSize()), disk});
        for (uint32_t p = 0; p < disk->getPartitionCount(); ++p)
            if (TDisk* part = disk->getPartition(p); part && !isRaidSet(*part))
                choices.push_back({"   " + part->getName() + ", " + FormatSize(part->getSize()), part});
    }
    return choices;
}

std::string identityOrderText(uint32_t count) {
    std::string text;
    for (uint32_t i = 1; i <= count; ++i) {
        if (i > 1) text += '-';
        text += std::to_string(i);
    }
    return text;
}

RaidControls raidControls(const RaidDialogState& s) {
    RaidControls c;
    const bool idle = !s.scanning;
    const bool jbod = s.type == TRAIDType::JBOD;
    // One chosen member is enough for OK, as in raidParametersFromInput; the other positions may
    // stay missing.
    const bool chosen = s.chosenMembers > 0;
    c.progressVisible = s.scanning;
    c.chooseCombinationVisible = s.hasResults;
    c.combinationsVisible = s.scanning || s.hasResults;
    c.settingsEnabled = idle;
    // With diskCount 3, boxes 0 to 2 follow idle and the rest stay disabled.
    for (uint32_t i = 0; i < kMaxRAIDDisks; ++i) c.memberEnabled[i] = idle && i < s.diskCount;
    c.okEnabled = idle && chosen;
    c.cancelEnabled = idle;
    c.startScanEnabled = idle && chosen && s.allowProbe && !jbod;
    c.cancelScanEnabled = s.scanning;
    c.diskOrderEnabled = idle;
    c.stripeAndParityVisible = !jbod;
    c.probeRangesEnabled = !jbod && idle;
    c.probeDiskOrderEnabled = !jbod;
    // "none" goes with RAID 0 and the parity rotations with RAID 5, so at most one of these two
    // flags is set.
    c.probeNoneEnabled = s.type == TRAIDType::RAID0 && idle;
    c.probeRotationsEnabled = s.type == TRAIDType::RAID5 && idle;
    return c;
}

std::optional<TRAIDParameters> raidParametersFromInput(const RaidDialogInput& in, RaidRefusal* why) {
    auto refuse = [why](const char* key, std::string value) -> std::optional<TRAIDParameters> {
        if (why) *why = {key, std::move(value)};
        return std::nullopt;
    };
    // Has to come first: the member test and the loops below index fixed arrays of kMaxRAIDDisks
    // by this count.
    if (in.diskCount < 2 || in.diskCount > kMaxRAIDDisks)
        return refuse("raid_error_diskcount", std::to_string(in.diskCount));
    if (std::none_of(in.members.begin(), in.members.begin() + in.diskCount, [](TDisk* d) { return d; }))
        return refuse("raid_error_nomember", {});
    const bool striped = in.type != TRAIDType::JBOD;
    // For JBOD the stripe text isn't read, so whatever stands in that field can't refuse the set,
    // and 128 is passed on.
    int32_t stripe = 128;
    if (striped) {
        const auto value = parseWhole(in.stripeSectors);
        // The upper bound keeps the cast to int32_t below exact.
        if (!value || *value < 1 || *value > INT32_MAX)
            return refuse("raid_error_stripesize", in.stripeSectors);
        stripe = static_cast<int32_t>(*value);
    }
    // The index is cast straight to TParityRotation, so it must lie within the table of names.
    if (in.parityIndex < 0 || static_cast<size_t>(in.parityIndex) >= kParityRotationNames.size())
        return refuse("raid_error_parity", std::to_string(in.parityIndex));
    const auto rotation = striped ? static_cast<TParityRotation>(in.parityIndex) : TParityRotation::none;
    TRAIDParameters params(in.type, in.diskCount, 0, stripe, rotation);
    // The order must be in place before the loop below, which asks diskAt where each member
    // stands.
    if (!params.diskOrderFromString(in.diskOrder)) return refuse("raid_error_diskorder", in.diskOrder);
    // First sectors belong to members; a position's sector is that of the member standing there.
    for (uint32_t m = 0; m < in.diskCount; ++m) {
        // The text must be a number even for a missing member; only the comparison with the disk's
        // size needs a disk. A member of 1000 blocks accepts 0 to 999.
        const auto first = parseWhole(in.firstSectors[m]);
        if (!first) return refuse("raid_error_startsector", std::to_string(m + 1));
        if (in.members[m] && *first >= in.members[m]->getBlockCount())
            return refuse("raid_error_startsector", std::to_string(m + 1));
        // If diskAt(0) is 1, position 0 receives the sector typed for member 1.
        for (uint32_t p = 0; p < in.diskCount; ++p)
            if (params.diskAt(p) == static_cast<int32_t>(m)) params.setFirstSector(p, *first);
    }
    return params;
}

bool raidMembersDifferInBlockSize(const RaidDialogInput& in) {
    uint64_t size = 0;
    for (uint32_t m = 0; m < in.diskCount && m < kMaxRAIDDisks; ++m) {
        if (!in.members[m]) continue;
        // 0 means that no member has been seen yet. Missing members are skipped, so 512, missing,
        // 4096 still reports a difference.
        if (size != 0 && in.members[m]->getBlockSize() != size) return true;
        size = in.members[m]->getBlockSize();
    }
    return false;
}

std::vector<RaidCombinationRow> raidCombinationRows(const std::vector<ProbeCombination>& combinations) {
    std::vector<RaidCombinationRow> rows;
    for (const ProbeCombination& c : combinations) {
        // Written as a negated test so that a NaN score is dropped as well; it would break the
        // ordering in the sorts.
        if (!(c.score > 0)) continue;
        RaidCombinationRow row;
        row.params = c.params;
        row.score = c.score;
        row.index = c.index;
        // The position in this array is the column number that compareRaidCells and kScoreColumn
        // refer to.
        row.cells = {std::to_string(c.index),
                     c.params.diskOrderToString(),
                     std::to_string(c.params.getFirstSector(0)),
                     std::to_string(c.params.stripeSectors()),
                     ParityRotationName(c.params.parityRotation()),
                     scoreText(c.score)};
        rows.push_back(std::move(row));
    }
    return rows;
}

int compareRaidCells(const std::string& a, const std::string& b, int column, bool reversed) {
    int result = 0;
    if (column == 1 || column == 4) {
        result = a < b ? -1 : a > b ? 1 : 0;
    } else {
        // Compared as numbers, "64" comes before "9"; a cell that doesn't parse counts as 0.
        const double x = parseReal(a).value_or(0);
        const double y = parseReal(b).value_or(0);
        result = x > y ? -1 : x < y ? 1 : 0;
    }
    return reversed ? -result : result;
}

void sortRaidRows(std::vector<RaidCombinationRow>& rows, const RaidSortState& sort) {
    // Column -1 leaves the rows as they came, and the bound protects the index into cells.
    if (sort.column < 0 || sort.column >= 6) return;
    const auto column = static_cast<size_t>(sort.column);
    // The score's cell is rounded: the score itself decides.
    std::stable_sort(rows.begin(), rows.end(), [&](const RaidCombinationRow& a, const RaidCombinationRow& b) {
        if (column == kScoreColumn) return sort.reversed ? a.score < b.score : a.score > b.score;
        return compareRaidCells(a.cells[column], b.cells[column], sort.column, sort.reversed) < 0;
    });
}

void mergeProbedRows(std::vector<RaidCombinationRow>& rows, const std::vector<ProbeCombination>& scored,
                     const RaidSortState& sort) {
    std::vector<RaidCombinationRow> fresh = raidCombinationRows(scored);
    rows.insert(rows.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
    // The index breaks ties between equal scores, so the result doesn't depend on how the batches
    // arrived. The stable sort that follows keeps this order within equal cells: sorted by
    // rotation, each rotation's rows still run best first.
    std::sort(rows.begin(), rows.end(), [](const RaidCombinationRow& a, const RaidCombinationRow& b) {
        return a.score != b.score ? a.score > b.score : a.index < b.index;
    });
    sortRaidRows(rows, sort);
}

}  // namespace salvor
