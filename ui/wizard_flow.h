#pragma once
// The recovery wizard as plain data: its tiles (media type, scenario, disk tool) with their keys and
// switches, which page follows which, when Continue and Back are offered, the step numbers, and the
// file systems a media type and scenario propose. The wizard's widgets only render this; it has no Qt
// and is tested as tables.
//
// Continue and Back are worked out from the choices made, not remembered from earlier events: a disk
// chosen before stays usable after going back and forth, and a navigation lock that ends never brings
// back a Continue whose disk went away meanwhile.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "disk/disk.h"
#include "engine/recovery_types.h"
#include "engine/scan_defaults.h"
#include "ui/toolbar_state.h"

namespace salvor {

inline constexpr int32_t kMediaTileCount = 5;
inline constexpr int32_t kScenarioTileCount = 7;
inline constexpr int32_t kDiskToolTileCount = 7;

// Disk tools by tag.
enum DiskTool : int32_t {
    kToolCreateImage = 0,
    kToolRestoreImage = 1,
    kToolCopyDisk = 2,
    kToolCleanUp = 3,
    kToolWipeDisk = 4,
    kToolViewDisk = 5,
    kToolRefreshDisk = 6,
};

struct MediaTileSpec {
    int32_t tag;
    const char* captionKey;
    const char* hintKey;
    const char* picture;
    const char* themeIcon;           // the desktop's icon when the program has no picture of that name
    const char* defaultFileSystems;  // a list as the settings hold it
    uint32_t admittedTypes;          // bit n for TDiskType n; Unknown is always admitted
};
extern const MediaTileSpec kMediaTiles[kMediaTileCount];

struct ScenarioTileSpec {
    TScanType tag;
    const char* captionKey;
    const char* hintKey;
    const char* picture;
    const char* themeIcon;
    const char* visibleKey;  // [main]
    bool visibleDefault;
    const char* enableKey;  // [main], default true
};
extern const ScenarioTileSpec kScenarioTiles[kScenarioTileCount];

struct DiskToolTileSpec {
    int32_t tag;
    const char* captionKey;
    const char* hintKey;
    const char* picture;
    const char* themeIcon;
    const char* switchKey;  // [main], default true; nullptr: always present
};
extern const DiskToolTileSpec kDiskToolTiles[kDiskToolTileCount];

// The settings the wizard's flow depends on.
struct WizardSettings {
    bool disableSaveDialog = false;  // [save] disableSaveDialog: the save page follows the volume page
    bool raidEnabled = false;        // [raid] enable
    bool ext2Enabled = false;        // [ext2] enable
    bool showFixed = true;           // [media] showFixed
    bool scenarioVisible[kScenarioTileCount] = {true, true, true, true, true, false, false};
    bool scenarioEnabled[kScenarioTileCount] = {true, true, true, true, true, true, true};
    bool toolPresent[kDiskToolTileCount] = {true, true, true, true, true, true, true};
    // For the file-system defaults and the quick-scan defaults (lists, "activate Raw" switches).
    SettingReader reader;
};

// From the settings store.
WizardSettings readWizardSettings();

// One tile as a chooser shows it.
struct TileState {
    int32_t tag;
    bool enabled;
};

// The scenario tiles shown for the settings and the scan types the source allows (bit n = TScanType n).
std::vector<TileState> scenarioTiles(const WizardSettings& settings, uint32_t offeredScans);
// The disk-tool tiles present: switched-off tools are left out, the others keep their tags.
std::vector<TileState> diskToolTiles(const WizardSettings& settings);
// The scenario selected after a rebuild: the previous one while it is shown and offered, else the
// deleted-file scan when that is shown, else the first enabled tile, else none (-1).
int32_t keptScenario(int32_t previous, const std::vector<TileState>& tiles, uint32_t offeredScans);

bool mediaAdmitsDiskType(int32_t mediaTag, TDiskType type);

// The types named in a list such as "HFS,NTFS, EXT2/3" (blanks ignored, any case); unknown names are
// skipped.
uint32_t parseFileSystemList(std::string_view list);

// What the scenario page proposes for the media tile and scenario: what the source gives
// (sourceScanDefaults) and the tile's list. mounted is the file system found on the source (None when
// nothing mounts or when it was not tried); wholeDisk tells a whole physical disk.
FileSystemDefaults defaultFileSystems(const WizardSettings& settings, int32_t mediaTag, TScanType scenario,
                                      TFileSystemType mounted, bool wholeDisk);
// The file systems whose boxes are checked for a set: EXT2/3 only while it is enabled; a set of EXT2/3
// alone without it checks FAT and Raw instead.
uint32_t checkBoxesForSet(uint32_t set, bool ext2Enabled);
// "FAT, NTFS, Raw", then " (<quickScanText>)" with quick scan; empty for an empty set.
std::string fileSystemLine(uint32_t set, bool quickScan, const std::string& quickScanText);
// Whether the check page names the save folder chosen on the save page: only for the scans whose results
// are saved from the page that follows (not the lost-volume scan, whose volumes are chosen and given a
// save folder anew, nor the diagnostics and disk tools, which save nothing there).
bool checkPageShowsSaveFolder(TScanType scenario, bool disableSaveDialog);
// Whether the scenario searches or opens file systems, so that the scenario page offers the choice of them
// and the check page names them: not the wipe, the diagnostics and the disk tools.
bool scenarioUsesFileSystems(TScanType scenario);

// The disk or folder chosen on the volume page.
struct SourceChoice {
    std::string id;  // the disk's ID, or the folder's path for a folder
    bool folder = false;
    bool wholeDisk = false;
    uint64_t size = 0;
    std::string parentId;  // for a partition: the disk that holds it
    bool empty() const { return id.empty(); }
};

// What a move asks of the window besides showing the new page.
enum class FlowEffect {
    None,
    ApplySavePath,    // hand the proposed save folder to the engine (leaving the volume page)
    UseSaveFolder,    // check and hand over the folder of the save page
    RunScenario,      // the results, diagnostics or lost-volume scan begins
    RunDiskTool,      // the selected disk tool runs; the page stays
    ClearResults,     // entering the disk-tool page
    PauseDiagnostics  // leaving the diagnostics page
};

struct FlowMove {
    bool moved = false;
    WizardPage page = WizardPage::Welcome;
    FlowEffect effect = FlowEffect::None;
};

class WizardFlow {
public:
    explicit WizardFlow(WizardSettings settings);

    const WizardSettings& settings() const { return fSettings; }
    WizardPage page() const { return fPage; }
    WizardPage previousPage() const { return fPrevious; }

    // --- the choices ---
    // Selecting the RAID tile while RAID sets are off keeps the last accepted tile: false then.
    bool selectMedia(int32_t tag);
    int32_t media() const { return fMedia; }
    bool mediaEnabled() const { return fMedia >= 0 && fMedia < kMediaTileCount; }

    // The scan types the engine offers for the chosen source (bit n = TScanType n).
    void setSource(const SourceChoice& source, uint32_t offeredScans);
    void clearSource();
    const SourceChoice& source() const { return fSource; }
    uint32_t offeredScans() const { return fOfferedScans; }
    // The copy destination (volume page in copy mode). overlapsSource: the window found that writing
    // the destination writes the source (a device stacked on it, or one it lies on).
    void setDestination(const SourceChoice& destination, bool overlapsSource = false);
    const SourceChoice& destination() const { return fDestination; }
    void setSaveFolder(std::string folder) { fSaveFolder = std::move(folder); }
    const std::string& saveFolder() const { return fSaveFolder; }
    // The folder of the last image file chosen in one of the image dialogs (opened, made or written
    // back); empty until one was. The next image dialog opens there.
    void setImageFolder(std::string folder) { fImageFolder = std::move(folder); }
    const std::string& imageFolder() const { return fImageFolder; }

    // Rebuilds the scenario tiles (on entering the scenario page); keeps the selection while offered.
    const std::vector<TileState>& rebuildScenarioTiles();
    const std::vector<TileState>& currentScenarioTiles() const { return fScenarioTiles; }
    // -1 for none.
    void selectScenario(int32_t tag);
    int32_t scenario() const { return fScenario; }
    void selectTool(int32_t tag);
    int32_t tool() const { return fTool; }

    void setShowFixed(bool show) { fSettings.showFixed = show; }
    // The disk-copy flow: the disk-tools scenario with the copy tool.
    bool copyDiskSelected() const;
    // Why the copy destination cannot be used: "" when it can, else a language key. The source itself,
    // the disk holding the source, a partition of the source and anything that overlaps it are refused.
    std::string destinationProblem() const;

    // --- navigation ---
    FlowMove next();
    FlowMove back();
    // An operation changed the disks (a disk tool): the volume page lists them again.
    FlowMove returnToVolumePage() { return moveTo(WizardPage::SelectVolume, FlowEffect::None); }
    bool continueVisible() const;
    bool continueEnabled() const;
    bool backVisible() const;
    bool backEnabled() const;
    // The step shown in the header; kept on the welcome page.
    int32_t step() const { return fStep; }

    // Device changes lock the navigation for some seconds (a burst no longer than one event); each
    // tick takes one away; the refresh of the disk list ends the lock.
    void lockNavigation(int32_t seconds);
    void unlockNavigation();
    void tick();
    int32_t deviceLockCount() const { return fDeviceLock; }

private:
    FlowMove moveTo(WizardPage page, FlowEffect effect);
    void updateStep();
    bool tileEnabled(const std::vector<TileState>& tiles, int32_t tag) const;

    WizardSettings fSettings;
    WizardPage fPage = WizardPage::Welcome;
    WizardPage fPrevious = WizardPage::Welcome;
    int32_t fMedia = 0;
    SourceChoice fSource;
    SourceChoice fDestination;
    bool fDestinationOverlaps = false;
    uint32_t fOfferedScans = 0;
    std::string fSaveFolder;
    std::string fImageFolder;
    std::vector<TileState> fScenarioTiles;
    int32_t fScenario = -1;
    int32_t fTool = -1;
    int32_t fStep = 1;
    int32_t fDeviceLock = 0;
};

}  // namespace salvor
