// The wizard's flow without widgets: every path through its pages with the back steps, the tiles the
// settings switch off or disable, the navigation lock and the file systems proposed per scenario.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ui/wizard_flow.h"

using namespace salvor;

namespace {

// Tables of actions and expected states are replayed against a WizardFlow, while the free
// functions for tiles, disk types and file systems are called directly. A walk sets the source
// first, then sends next(), back() and choices one after another. After each action it compares
// page, step number, effect and button visibility, so a row depends on the rows before it in the
// same walk. Scan types travel in two forms: as the enum's number for tile tags and choices, and
// as a bit mask for what a source offers.
constexpr int32_t scan(TScanType t) {
    return static_cast<int32_t>(t);
}

// Bit n stands for the scan type whose enum value is n, so the mask holds only for values below
// 32. Naming a type twice changes nothing, because the bits are ORed.
uint32_t scanBits(std::initializer_list<TScanType> types) {
    uint32_t bits = 0;
    for (TScanType t : types) bits |= uint32_t{1} << scan(t);
    return bits;
}

// What the tests let a whole disk offer: neither browse nor wipe is in it. The fallback tests rely
// on that gap to make a kept browse choice invalid.
const uint32_t kWholeDiskScans =
    scanBits({TScanType::scanDeletedFiles, TScanType::scanLostFiles, TScanType::scanLostVolumes,
              TScanType::scanDiskDiags, TScanType::scanDiskTools});
// The low seven bits, scan values 0 to 6. The walks use it so that the source does not hold back a
// scenario they choose.
const uint32_t kAllScans = 0x7f;

// Settings read from a table of "section/key" -> value.
SettingReader readerOf(std::map<std::string, std::string> values) {
    // The map is captured by value, so the reader stays valid after the caller's table is gone. A
    // key that is not in the table yields the caller's default, which lets a case list only the
    // settings it changes.
    return [values](std::string_view section, std::string_view key, const std::string& def) {
        const auto it = values.find(std::string(section) + "/" + std::string(key));
        return it == values.end() ? def : it->second;
    };
}

// One row of a walk: the action to send, then the state expected after it. A refused Continue is
// written as an 'n' row that repeats the page and step of the row before.
struct Step {
    char action;  // 'n' continue, 'b' back, 's' choose scenario (arg), 't' choose tool (arg),
                  // 'd' copy destination of size arg (-1: the source itself, -3: a partition of it, -4: a
                  // device the window found overlapping), 'f' save folder
    int64_t arg;
    WizardPage page;
    // The number shown for the page in this walk, not a fixed property of the page: in the disk
    // copy walk SelectVolume is step 2 as the source page and step 6 as the destination page.
    int32_t step;
    // Only next() and back() return a move. Rows with another action must say kNone, because they
    // are compared with a default FlowMove.
    FlowEffect effect;
};

struct Walk {
    const char* what;
    // True puts SelectSaveVolume between the volume and scenario pages, so Scenario is step 4
    // instead of 3 and is entered with UseSaveFolder instead of ApplySavePath.
    bool disableSaveDialog;
    std::vector<Step> steps;
};

constexpr auto W = WizardPage::Welcome;
constexpr auto M = WizardPage::MediaType;
constexpr auto V = WizardPage::SelectVolume;
constexpr auto S = WizardPage::Scenario;
constexpr auto C = WizardPage::Check;
constexpr auto R = WizardPage::Results;
constexpr auto F = WizardPage::SelectSaveVolume;
constexpr auto T = WizardPage::DiskTools;
constexpr auto D = WizardPage::Diagnostics;
constexpr auto kNone = FlowEffect::None;
constexpr auto kRun = FlowEffect::RunScenario;

}  // namespace

TEST(WizardFlow, EveryPathThroughThePagesWithItsBackSteps) {
    const int32_t deleted = scan(TScanType::scanDeletedFiles);
    // Going back is not always the forward path reversed. Browse jumps from Scenario to Results at
    // step 4, yet back leads to Check, also step 4, and then to Scenario. In the disk copy, Check
    // is step 7 and back passes the destination page (6), the tools (5), Scenario (4) and the save
    // page (3) before SelectVolume is the source page again at step 2.
    const Walk walks[] = {
        {"deleted files, forward and all the way back",
         false,
         {{'n', 0, M, 1, kNone},
          {'n', 0, V, 2, kNone},
          {'n', 0, S, 3, FlowEffect::ApplySavePath},
          {'s', deleted, S, 3, kNone},
          {'n', 0, C, 4, kNone},
          {'n', 0, R, 5, kRun},
          {'b', 0, C, 4, kNone},
          {'b', 0, S, 3, kNone},
          {'b', 0, V, 2, kNone},
          {'b', 0, M, 1, kNone},
          {'b', 0, W, 1, kNone},
          {'b', 0, W, 1, kNone}}},
        {"the save page adds a step after the volume page",
         true,
         {{'n', 0, M, 1, kNone},
          {'n', 0, V, 2, kNone},
          {'n', 0, F, 3, kNone},
          {'n', 0, F, 3, kNone},  // no folder yet: Continue is refused
          {'f', 0, F, 3, kNone},
          {'n', 0, S, 4, FlowEffect::UseSaveFolder},
          {'s', scan(TScanType::scanLostFiles), S, 4, kNone},
          {'n', 0, C, 5, kNone},
          {'n', 0, R, 6, kRun},
          {'b', 0, C, 5, kNone},
          {'b', 0, S, 4, kNone},
          {'b', 0, F, 3, kNone},
          {'b', 0, V, 2, kNone}}},
        {"browse and wipe go straight to the results",
         false,
         {{'n', 0, M, 1, kNone},
          {'n', 0, V, 2, kNone},
          {'n', 0, S, 3, FlowEffect::ApplySavePath},
          {'s', scan(TScanType::scanBrowse), S, 3, kNone},
          {'n', 0, R, 4, kRun},
          {'b', 0, C, 4, kNone},
          {'b', 0, S, 3, kNone},
          {'s', scan(TScanType::scanWipe), S, 3, kNone},
          {'n', 0, R, 4, kRun}}},
        {"the lost-volume scan runs on the volume page, again on each pass",
         false,
         {{'n', 0, M, 1, kNone},
          {'n', 0, V, 2, kNone},
          {'n', 0, S, 3, FlowEffect::ApplySavePath},
          {'s', scan(TScanType::scanLostVolumes), S, 3, kNone},
          {'n', 0, C, 4, kNone},
          {'n', 0, V, 2, kRun},
          {'n', 0, S, 3, FlowEffect::ApplySavePath},
          {'n', 0, C, 4, kNone},
          {'n', 0, V, 2, kRun}}},
        {"diagnostics pause when left",
         true,
         {{'n', 0, M, 1, kNone},
          {'n', 0, V, 2, kNone},
          {'f', 0, V, 2, kNone},
          {'n', 0, F, 3, kNone},
          {'n', 0, S, 4, FlowEffect::UseSaveFolder},
          {'s', scan(TScanType::scanDiskDiags), S, 4, kNone},
          {'n', 0, C, 5, kNone},
          {'n', 0, D, 6, kRun},
          {'b', 0, C, 5, FlowEffect::PauseDiagnostics}}},
        {"a disk tool runs from the check page, which stays",
         false,
         {{'n', 0, M, 1, kNone},
          {'n', 0, V, 2, kNone},
          {'n', 0, S, 3, FlowEffect::ApplySavePath},
          {'s', scan(TScanType::scanDiskTools), S, 3, kNone},
          {'n', 0, T, 4, FlowEffect::ClearResults},
          {'n', 0, T, 4, kNone},  // no tool chosen
          {'t', kToolCreateImage, T, 4, kNone},
          {'n', 0, C, 5, kNone},
          {'n', 0, C, 5, FlowEffect::RunDiskTool},
          {'b', 0, T, 4, kNone},
          {'b', 0, S, 3, kNone}}},
        {"the disk copy chooses its destination on the volume page",
         true,
         {{'n', 0, M, 1, kNone},
          {'n', 0, V, 2, kNone},
          {'f', 0, V, 2, kNone},
          {'n', 0, F, 3, kNone},
          {'n', 0, S, 4, FlowEffect::UseSaveFolder},
          {'s', scan(TScanType::scanDiskTools), S, 4, kNone},
          {'n', 0, T, 5, FlowEffect::ClearResults},
          {'t', kToolCopyDisk, T, 5, kNone},
          {'n', 0, V, 6, kNone},
          {'n', 0, V, 6, kNone},  // no destination
          {'d', -1, V, 6, kNone},
          {'n', 0, V, 6, kNone},  // the source itself
          {'d', -3, V, 6, kNone},
          {'n', 0, V, 6, kNone},  // a partition of the source
          {'d', -4, V, 6, kNone},
          {'n', 0, V, 6, kNone},  // stacked on the source
          {'d', 999, V, 6, kNone},
          {'n', 0, V, 6, kNone},  // one byte too small
          {'d', 1000, V, 6, kNone},
          {'n', 0, C, 7, kNone},
          {'n', 0, C, 7, FlowEffect::RunDiskTool},
          {'b', 0, V, 6, kNone},
          {'b', 0, T, 5, kNone},
          {'b', 0, S, 4, kNone},
          {'b', 0, F, 3, kNone},
          {'b', 0, V, 2, kNone}}},
    };
    for (const Walk& walk : walks) {
        // The walk's text and, further in, the row's index appear in a failure message; without
        // them a failed comparison in this shared loop would not tell which row it came from.
        SCOPED_TRACE(walk.what);
        WizardSettings settings;
        settings.disableSaveDialog = walk.disableSaveDialog;
        // Diagnostics and disk tools are hidden by default, so the walks that choose them need
        // both switched on.
        settings.scenarioVisible[scan(TScanType::scanDiskDiags)] = true;
        settings.scenarioVisible[scan(TScanType::scanDiskTools)] = true;
        WizardFlow flow(settings);
        // Checked before any action, since the rows only show the state after one: a new flow has
        // no way back.
        EXPECT_FALSE(flow.backVisible());
        // The source is set before the first row; without one, Continue is disabled on the volume
        // page. Its size of 1000 is the limit the copy rows test with 999 and 1000.
        flow.setSource({"Disk_sdb", false, true, 1000}, kAllScans);
        int index = 0;
        for (const Step& s : walk.steps) {
            SCOPED_TRACE(index++);
            // Made anew for each row, so the effect of an earlier move cannot satisfy a later row.
            FlowMove move;
            switch (s.action) {
            case 'n': move = flow.next(); break;
            case 'b': move = flow.back(); break;
            case 's':
                // Tiles depend on the settings and on what the source offers, so they are rebuilt
                // before the choice is made. A later 'n' without a new 's' row, as in the second
                // pass of the lost-volume walk, uses the scenario kept in the flow.
                flow.rebuildScenarioTiles();
                flow.selectScenario(static_cast<int32_t>(s.arg));
                break;
            case 't': flow.selectTool(static_cast<int32_t>(s.arg)); break;
            case 'd':
                // Any negative arg hands the flow its own source as the destination. Other values
                // become the size of a separate whole disk, so only the size check can refuse it.
                flow.setDestination(s.arg < 0 ? flow.source()
                                              : SourceChoice{"Disk_sdc", false, true, uint64_t(s.arg)});
                break;
            case 'f': flow.setSaveFolder("/media/usb/recovered"); break;
            }
            EXPECT_EQ(flow.page(), s.page);
            EXPECT_EQ(flow.step(), s.step);
            EXPECT_EQ(move.effect, s.effect);
            // For a refused move the row names the page the flow stays on, so the returned page
            // must be filled in then too. The other actions leave move at its defaults, and its
            // page is not compared.
            if (s.action == 'n' || s.action == 'b') {
                // A refused move reports no move; a move reports the page it went to.
                EXPECT_EQ(move.page, s.page);
            }
            // Continue is hidden, not just disabled, on Results and Diagnostics, the two pages
            // where a walk can only go back.
            EXPECT_EQ(flow.continueVisible(), s.page != R && s.page != D);
            EXPECT_EQ(flow.backVisible(), s.page != W);
        }
    }
}

TEST(WizardFlow, CopyDestinationsThatWouldOverwriteTheSourceAreRefused) {
    struct Case {
        const char* what;
        SourceChoice source;
        SourceChoice destination;
        // Handed in by the caller: in the stacked case neither the ID nor the holding disk's ID
        // links the destination to the source, so the flow has to be told.
        bool overlaps;
        std::string problem;
    };
    // The last field is the ID of the disk that holds a partition. It is what ties Disk_sdb1 to
    // Disk_sdb in both directions: the holder as destination of its partition, and a partition as
    // destination of its holder.
    const SourceChoice sdb1{"Disk_sdb1", false, false, 1000, "Disk_sdb"};
    const SourceChoice sdb{"Disk_sdb", false, true, 4000};
    // Refused destinations on the source's own disk are large enough, for example 5000 against
    // 4000, so that a size check cannot hide a missing overlap check. The last case sets overlaps
    // with nothing chosen and still expects the request to choose, so an empty destination must be
    // tested before the overlap.
    const Case cases[] = {
        {"the source itself", sdb1, sdb1, false, "wiz_destdisk_sameDiskError"},
        {"the disk holding the source", sdb1, sdb, false, "wiz_destdisk_sameDiskError"},
        {"a partition of the source",
         sdb,
         {"Disk_sdb2", false, false, 5000, "Disk_sdb"},
         false,
         "wiz_destdisk_sameDiskError"},
        {"a device stacked on the source",
         sdb1,
         {"Disk_dm-0", false, true, 5000},
         true,
         "wiz_destdisk_sameDiskError"},
        {"one byte too small", sdb1, {"Disk_sdc", false, true, 999}, false, "wiz_destdisk_tosmall"},
        {"exactly as large", sdb1, {"Disk_sdc", false, true, 1000}, false, ""},
        {"a partition of another disk", sdb1, {"Disk_sdc1", false, false, 1000, "Disk_sdc"}, false, ""},
        {"none chosen", sdb1, {}, true, "wiz_volume_important"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh flow per case keeps the destination of the previous one from counting.
        WizardFlow flow(WizardSettings{});
        flow.setSource(c.source, kAllScans);
        flow.setDestination(c.destination, c.overlaps);
        EXPECT_EQ(flow.destinationProblem(), c.problem);
    }
}

// Going back to the media page and forward again leaves the chosen disk usable; a navigation lock
// that ends after the disk went away does not bring Continue back.
TEST(WizardFlow, ContinueFollowsTheChoicesAndTheDeviceLock) {
    // No source is set yet, so the flow reaches the volume page and Continue is disabled there
    // until one is chosen.
    WizardFlow flow(WizardSettings{});
    flow.next();
    flow.next();
    ASSERT_EQ(flow.page(), V);
    EXPECT_FALSE(flow.continueEnabled());
    flow.setSource({"Disk_sdb", false, true, 1000}, kWholeDiskScans);
    EXPECT_TRUE(flow.continueEnabled());
    flow.back();
    flow.next();
    EXPECT_EQ(flow.page(), V);
    EXPECT_TRUE(flow.continueEnabled());

    // A burst of device changes: five seconds without Continue and Back, not five per event.
    for (int i = 0; i < 30; ++i) flow.lockNavigation(5);
    // Thirty locks of 5 must not add up to 150. The state is checked before each tick, so the lock
    // has to hold through five checks and be over after the fifth tick. next() is tried as well,
    // because a disabled button alone would not stop a direct call.
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(flow.continueEnabled());
        EXPECT_FALSE(flow.backEnabled());
        EXPECT_FALSE(flow.next().moved);
        flow.tick();
    }
    EXPECT_TRUE(flow.continueEnabled());
    EXPECT_TRUE(flow.backEnabled());
    // The refresh ends the lock at once.
    flow.lockNavigation(5);
    flow.unlockNavigation();
    EXPECT_TRUE(flow.continueEnabled());
    flow.lockNavigation(5);
    flow.clearSource();  // the refresh found the disk gone
    // Six ticks for a lock of 5: the extra one must leave the count at 0, not below it. Back
    // returns with the end of the lock, while Continue also needs a source and stays off.
    for (int i = 0; i < 6; ++i) flow.tick();
    EXPECT_EQ(flow.deviceLockCount(), 0);
    EXPECT_FALSE(flow.continueEnabled());
    EXPECT_TRUE(flow.backEnabled());
}

TEST(WizardFlow, MediaTilesAndTheDiskTypesTheyAdmit) {
    WizardFlow flow(WizardSettings{});
    EXPECT_TRUE(flow.selectMedia(2));
    // Without RAID sets the RAID tile is refused and the last accepted tile stays.
    EXPECT_FALSE(flow.selectMedia(kRaidMediaIndex));
    EXPECT_EQ(flow.media(), 2);
    // The setting is given at construction, so a second flow is needed to see the RAID tile
    // accepted.
    WizardSettings withRaid;
    withRaid.raidEnabled = true;
    WizardFlow raidFlow(withRaid);
    EXPECT_TRUE(raidFlow.selectMedia(kRaidMediaIndex));
    // Indexes past the tiles or below zero are refused even with RAID sets on.
    EXPECT_FALSE(raidFlow.selectMedia(5));
    EXPECT_FALSE(raidFlow.selectMedia(-1));

    struct Case {
        int32_t media;
        TDiskType type;
        bool admitted;
    };
    // The unknown type is admitted whatever the tile, even for index 7, which is no tile and
    // refuses a fixed disk. Disks without a type, such as a RAID set, therefore stay listed under
    // every tile.
    const Case cases[] = {
        {0, TDiskType::Fixed, true},      {0, TDiskType::Removable, true}, {0, TDiskType::CD_DVD, false},
        {1, TDiskType::Fixed, false},     {1, TDiskType::Removable, true}, {2, TDiskType::CD_DVD, true},
        {2, TDiskType::Removable, false}, {3, TDiskType::Fixed, true},     {4, TDiskType::CD_DVD, false},
        {2, TDiskType::Unknown, true},    {7, TDiskType::Unknown, true},   {7, TDiskType::Fixed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.media) + " " + DiskTypeName(c.type));
        EXPECT_EQ(mediaAdmitsDiskType(c.media, c.type), c.admitted);
    }
}

TEST(WizardFlow, ScenarioAndToolTilesFollowSettingsAndTheSource) {
    WizardSettings settings;
    // Diagnostics and disk tools are hidden unless switched on; a disabled tile is shown, not chosen.
    settings.scenarioEnabled[scan(TScanType::scanLostFiles)] = false;
    // The mask offers five scans, but diagnostics and disk tools are hidden by default, which
    // leaves three tiles. The disabled lost-file scan keeps its place among them.
    const std::vector<TileState> wholeDisk = scenarioTiles(settings, kWholeDiskScans);
    // An assertion that ends the test, because the lines below index into the list.
    ASSERT_EQ(wholeDisk.size(), 3u);
    EXPECT_EQ(wholeDisk[0].tag, scan(TScanType::scanDeletedFiles));
    EXPECT_EQ(wholeDisk[1].tag, scan(TScanType::scanLostFiles));
    EXPECT_FALSE(wholeDisk[1].enabled);
    EXPECT_EQ(wholeDisk[2].tag, scan(TScanType::scanLostVolumes));

    WizardFlow flow(settings);
    // Two moves reach the volume page and a third, once the source is set, the scenario page. Only
    // there does continueEnabled() answer for the chosen scenario.
    flow.next();
    flow.next();
    // A partition that offers browse and wipe, unlike the whole disk used later, so a browse
    // choice made here becomes invalid when the source changes.
    flow.setSource({"Disk_sdb1", false, false, 1000},
                   scanBits({TScanType::scanBrowse, TScanType::scanDeletedFiles, TScanType::scanLostFiles,
                             TScanType::scanWipe}));
    flow.next();
    flow.rebuildScenarioTiles();
    flow.selectScenario(scan(TScanType::scanBrowse));
    EXPECT_TRUE(flow.continueEnabled());
    // The tile is shown but disabled, so choosing it must not open the way on.
    flow.selectScenario(scan(TScanType::scanLostFiles));
    EXPECT_FALSE(flow.continueEnabled());
    // A whole disk offers no browse: the kept scenario falls back to the deleted-file scan.
    flow.selectScenario(scan(TScanType::scanBrowse));
    flow.back();
    flow.setSource({"Disk_sdb", false, true, 1000}, kWholeDiskScans);
    flow.next();
    // Changing the source alone does not show the new choice; it is read after the tiles are
    // rebuilt for what the new source offers.
    flow.rebuildScenarioTiles();
    EXPECT_EQ(flow.scenario(), scan(TScanType::scanDeletedFiles));
    // With the deleted-file scan hidden, the first tile that can be chosen; none when none can.
    WizardSettings noDeleted;
    noDeleted.scenarioVisible[scan(TScanType::scanDeletedFiles)] = false;
    noDeleted.scenarioEnabled[scan(TScanType::scanLostFiles)] = false;
    // Browse is not offered by a whole disk, the deleted-file scan is hidden and the lost-file
    // scan disabled, so the search for a usable tile ends at the lost-volume scan.
    EXPECT_EQ(
        keptScenario(scan(TScanType::scanBrowse), scenarioTiles(noDeleted, kWholeDiskScans), kWholeDiskScans),
        scan(TScanType::scanLostVolumes));
    noDeleted.scenarioEnabled[scan(TScanType::scanLostVolumes)] = false;
    // With the lost-volume scan disabled too, two tiles are still shown but neither can be chosen,
    // hence -1 for no scenario.
    EXPECT_EQ(keptScenario(-1, scenarioTiles(noDeleted, kWholeDiskScans), kWholeDiskScans), -1);

    // Switched-off tools leave gaps in the positions, never in the tags; the check page runs by tag.
    WizardSettings tools;
    tools.toolPresent[kToolCopyDisk] = false;
    tools.toolPresent[kToolCleanUp] = false;
    // Tags 2 and 3 are missing, so position 2 holds tag 4. Code that took a position for a tag
    // would run the wrong tool.
    const std::vector<TileState> present = diskToolTiles(tools);
    std::vector<int32_t> tags;
    for (const TileState& t : present) tags.push_back(t.tag);
    EXPECT_EQ(tags, (std::vector<int32_t>{0, 1, 4, 5, 6}));
    WizardFlow toolFlow(tools);
    // A tool that is switched off cannot be chosen by its tag either; the flow keeps -1, no tool.
    toolFlow.selectTool(kToolCopyDisk);
    EXPECT_EQ(toolFlow.tool(), -1);
    toolFlow.selectTool(kToolWipeDisk);
    EXPECT_EQ(toolFlow.tool(), kToolWipeDisk);
}

TEST(WizardFlow, FileSystemsProposedPerMediaAndScenario) {
    const uint32_t fat = fsBit(TFileSystemType::FAT), exfat = fsBit(TFileSystemType::ExFAT),
                   ntfs = fsBit(TFileSystemType::NTFS), raw = fsBit(TFileSystemType::Raw),
                   hfs = fsBit(TFileSystemType::HFS), ext = fsBit(TFileSystemType::EXT2_3),
                   iso = fsBit(TFileSystemType::ISO), udf = fsBit(TFileSystemType::UDF);
    // The slash in EXT2/3 belongs to the name; only commas separate entries.
    EXPECT_EQ(parseFileSystemList("HFS,NTFS, EXT2/3"), hfs | ntfs | ext);
    // Case and surrounding blanks do not matter, and empty or unknown entries are skipped without
    // spoiling the rest of the list.
    EXPECT_EQ(parseFileSystemList(" fat , exfat,,bogus,RAW "), fat | exfat | raw);
    EXPECT_EQ(parseFileSystemList(""), 0u);

    struct Case {
        const char* what;
        // Settings for this case as "section/key"; whatever is left out falls back to the default
        // the code asks with.
        std::map<std::string, std::string> values;
        int32_t media;
        TScanType scenario;
        TFileSystemType mounted;
        bool wholeDisk;
        uint32_t want;
        bool quickScan;
    };
    // The tile's list comes first, then the scenario adds to it. With an optical tile, ISO and UDF
    // gain HFS when HFS is mounted, and Raw only when the deleted-file switch is "1" and that scan
    // runs. A lost-volume scan leaves out both the mounted NTFS and the whole-disk Raw, and its
    // own quick-scan key, "0", wins over the general "1".
    const Case cases[] = {
        {"memory card, nothing mounts",
         {},
         1,
         TScanType::scanLostFiles,
         TFileSystemType::None,
         false,
         fat | exfat | raw,
         false},
        {"optical disc", {}, 2, TScanType::scanLostFiles, TFileSystemType::None, false, iso | udf, false},
        {"the mounted file system is added",
         {},
         2,
         TScanType::scanLostFiles,
         TFileSystemType::NTFS,
         false,
         iso | udf | ntfs,
         false},
        {"its Raw switch adds Raw for the deleted-file scan only",
         {{"deletedScanFS_activateRAW/WIN_activateRAW_HFS", "1"}},
         2,
         TScanType::scanDeletedFiles,
         TFileSystemType::HFS,
         false,
         iso | udf | hfs | raw,
         false},
        {"the other scans read their own switch",
         {{"deletedScanFS_activateRAW/WIN_activateRAW_HFS", "1"}},
         2,
         TScanType::scanLostFiles,
         TFileSystemType::HFS,
         false,
         iso | udf | hfs,
         false},
        {"a whole disk adds Raw to the deleted-file scan",
         {},
         2,
         TScanType::scanDeletedFiles,
         TFileSystemType::None,
         true,
         iso | udf | raw,
         false},
        {"lost volumes neither mount nor add Raw; their own quick-scan default",
         {{"quickscan/default", "1"}, {"quickscan/scanLostVolumes_QuickScanDefault", "0"}},
         2,
         TScanType::scanLostVolumes,
         TFileSystemType::NTFS,
         true,
         iso | udf,
         false},
        {"the quick-scan default",
         {{"quickscan/default", "true"}},
         1,
         TScanType::scanDeletedFiles,
         TFileSystemType::None,
         false,
         fat | exfat | raw,
         true},
        {"a list of the settings replaces the tile's",
         {{"defaultScanFS_DeletedScan/WIN_media_harddrive", "ntfs, EXT2/3"}},
         0,
         TScanType::scanDeletedFiles,
         TFileSystemType::None,
         false,
         ntfs | ext,
         false},
        {"RAID tile", {}, 4, TScanType::scanLostFiles, TFileSystemType::None, false, hfs | ntfs | ext, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WizardSettings settings;
        // The table takes the place of the settings store, so each case sees its own values and
        // none of an earlier case.
        settings.reader = readerOf(c.values);
        const FileSystemDefaults got =
            defaultFileSystems(settings, c.media, c.scenario, c.mounted, c.wholeDisk);
        EXPECT_EQ(got.fileSystems, c.want);
        EXPECT_EQ(got.quickScan, c.quickScan);
    }

    // The check boxes: EXT2/3 only while enabled; EXT2/3 alone without it becomes FAT and Raw.
    EXPECT_EQ(checkBoxesForSet(ext, false), fat | raw);
    // With EXT2/3 enabled the set passes unchanged; the replacement by FAT and Raw is for a set
    // that would otherwise end up empty.
    EXPECT_EQ(checkBoxesForSet(ext, true), ext);
    // HFS and NTFS remain once EXT2/3 is dropped, so FAT and Raw are not added.
    EXPECT_EQ(checkBoxesForSet(hfs | ntfs | ext, false), hfs | ntfs);
    // XFS is dropped from the result while ISO and UDF stay.
    EXPECT_EQ(checkBoxesForSet(iso | udf | fsBit(TFileSystemType::XFS), false), iso | udf);

    EXPECT_EQ(fileSystemLine(fat | ntfs | raw, true, "quick scan"), "FAT, NTFS, Raw (quick scan)");
    // Names come in the function's own order, with HFS before ExFAT, and the quick-scan text is
    // left out when the flag is false.
    EXPECT_EQ(fileSystemLine(exfat | hfs, false, "quick scan"), "HFS, ExFAT");
    // With no file systems the line stays empty, without a lone "(quick scan)" even though the
    // flag is set.
    EXPECT_EQ(fileSystemLine(0, true, "quick scan"), "");
}
