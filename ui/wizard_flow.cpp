/*
 * Decides which page the wizard shows next, which tiles it offers and when Continue and Back work,
 * without touching a widget or a disk. The setters record the user's choices, and next() and
 * back() derive a move from them and return it with an effect that the caller has to carry out.
 * The tile tables are indexed by tag, and the same tags are kept as the chosen media, scenario and
 * tool. After a new source, rebuildScenarioTiles() has to run before the scenario page can be
 * trusted to match it. The free functions work out tiles and file system sets from settings passed
 * in.
 */
#include "ui/wizard_flow.h"

#include <algorithm>

#include "ui/settings.h"

namespace salvor {

namespace {

constexpr uint32_t typeBit(TDiskType type) {
    return uint32_t{1} << static_cast<uint32_t>(type);
}
constexpr uint32_t kFixedRemovable = typeBit(TDiskType::Fixed) | typeBit(TDiskType::Removable);

// The tag must lie in 0 to 31, as a shift by a negative count is undefined; callers check or loop
// over the range first.
constexpr uint32_t scanBit(int32_t tag) {
    return uint32_t{1} << tag;
}

// Changes ASCII letters alone, so the result does not depend on the locale.
std::string upperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace

// A row's position is its tag: selectMedia's value indexes this table directly, so a row may not
// move without its tag. The caption key also forms the name of the setting that overrides the file
// system list (see defaultFileSystems).
const MediaTileSpec kMediaTiles[kMediaTileCount] = {
    {0, "media_harddrive", "media_harddrive_hint", "media_harddisk", "drive-harddisk", "FAT,EXFAT,NTFS,RAW",
     kFixedRemovable},
    {1, "media_memorycard", "media_memorycard_hint", "media_memorycard", "media-flash", "FAT,EXFAT,RAW",
     typeBit(TDiskType::Removable)},
    {2, "media_optical", "media_optical_hint", "media_optical", "media-optical", "ISO,UDF",
     typeBit(TDiskType::CD_DVD)},
    {3, "media_multimedia", "media_multimedia_hint", "media_player", "multimedia-player", "FAT,EXFAT,HFS,RAW",
     kFixedRemovable},
    {4, "media_raid", "media_raid_hint", "media_raid", "drive-multidisk", "HFS,NTFS, EXT2/3",
     kFixedRemovable},
};

// The row number serves as the tag, as the bit in the offered scans and, cast, as the TScanType,
// so the rows must stand in the order of the enum's values. The flag before the last key is the
// visibility used when the configuration says nothing: the last two tiles stay hidden then.
const ScenarioTileSpec kScenarioTiles[kScenarioTileCount] = {
    {TScanType::scanBrowse, "op_explore", "op_explore_hint", "op_explore", "folder-open", "visibleScanBrowse",
     true, "enableScanBrowse"},
    {TScanType::scanDeletedFiles, "op_deleted", "op_deleted_hint", "op_deletedscan", "user-trash",
     "visibleScanDeletedFiles", true, "enableScanDeletedFiles"},
    {TScanType::scanLostFiles, "op_formatted", "op_formatted_hint", "op_formattedscan", "edit-find",
     "visibleScanLostFiles", true, "enableScanLostFiles"},
    {TScanType::scanLostVolumes, "op_volumes", "op_volumes_hint", "op_lostvolumescan", "drive-harddisk",
     "visibleScanLostVolumes", true, "enableScanLostVolumes"},
    {TScanType::scanWipe, "op_wipe", "op_wipe_hint", "op_wipe", "edit-delete", "visibleScanWipe", true,
     "enableScanWipe"},
    {TScanType::scanDiskDiags, "op_diskdiags", "op_diskdiags_hint", "op_diskdiags",
     "utilities-system-monitor", "visibleScanDiskDiags", false, "enableScanDiskDiags"},
    {TScanType::scanDiskTools, "op_disktools", "op_disktools_hint", "op_disktools", "applications-utilities",
     "visibleScanDiskTools", false, "enableScanDiskTools"},
};

// The row number is compared with the kTool constants, so the order must follow them. A null
// switch key marks a tool that no setting can remove.
const DiskToolTileSpec kDiskToolTiles[kDiskToolTileCount] = {
    {kToolCreateImage, "op_diskTools_CreateImg", "op_disktools_createimage_hint", "op_diskstore",
     "document-save", nullptr},
    {kToolRestoreImage, "op_diskTools_RestoreImg", "op_disktools_restoreimage_hint", "op_diskrestore",
     "document-revert", nullptr},
    {kToolCopyDisk, "op_diskTools_CopyDisk", "op_disktools_copydisk_hint", "op_diskcopy", "edit-copy",
     "actionCopyDiskVisible"},
    {kToolCleanUp, "op_diskTools_CleanUpDisk", "op_disktools_cleanupdisk_hint", "op_diskcleanup",
     "edit-clear", "actionCleanUpDiskVisible"},
    {kToolWipeDisk, "op_diskTools_WipeDisk", "op_disktools_wipedisk_hint", "op_diskwipe", "edit-delete",
     "actionWipeDiskVisible"},
    {kToolViewDisk, "op_diskTools_ViewDisk", "op_disktools_viewdisk_hint", "op_diskview", "edit-find",
     "actionViewDiskVisible"},
    {kToolRefreshDisk, "op_diskTools_RefreshDisk", "op_disktools_refreshdisk_hint", "op_diskrefresh",
     "view-refresh", "actionRefreshDiskVisible"},
};

WizardSettings readWizardSettings() {
    WizardSettings s;
    s.disableSaveDialog = settingBool("save", "disableSaveDialog", false);
    s.raidEnabled = settingBool("raid", "enable", false);
    s.ext2Enabled = settingBool("ext2", "enable", false);
    s.showFixed = settingBool("media", "showFixed", true);
    for (int32_t i = 0; i < kScenarioTileCount; ++i) {
        s.scenarioVisible[i] =
            settingBool("main", kScenarioTiles[i].visibleKey, kScenarioTiles[i].visibleDefault);
        s.scenarioEnabled[i] = settingBool("main", kScenarioTiles[i].enableKey, true);
    }
    // The null test comes first, so settingBool is not asked for a tool without a switch.
    for (int32_t i = 0; i < kDiskToolTileCount; ++i)
        s.toolPresent[i] =
            !kDiskToolTiles[i].switchKey || settingBool("main", kDiskToolTiles[i].switchKey, true);
    s.reader = configSettingReader();
    return s;
}

// A tile needs both its visibility setting and its bit in offeredScans to be listed. A tile
// disabled by its setting is still listed, with enabled false; continueEnabled() then holds the
// user on the scenario page.
std::vector<TileState> scenarioTiles(const WizardSettings& settings, uint32_t offeredScans) {
    std::vector<TileState> tiles;
    for (int32_t tag = 0; tag < kScenarioTileCount; ++tag)
        if (settings.scenarioVisible[tag] && (offeredScans & scanBit(tag)))
            tiles.push_back({tag, settings.scenarioEnabled[tag]});
    return tiles;
}

std::vector<TileState> diskToolTiles(const WizardSettings& settings) {
    std::vector<TileState> tiles;
    for (int32_t tag = 0; tag < kDiskToolTileCount; ++tag)
        if (settings.toolPresent[tag]) tiles.push_back({tag, true});
    return tiles;
}

// Picks the tile to highlight after a rebuild: the previous one if it is still listed, else the
// deleted-file scan, else the first enabled tile, else -1. The first two are taken even when
// disabled, so a result other than -1 does not mean that Continue works.
int32_t keptScenario(int32_t previous, const std::vector<TileState>& tiles, uint32_t offeredScans) {
    auto shown = [&](int32_t tag) {
        return std::any_of(tiles.begin(), tiles.end(), [tag](const TileState& t) { return t.tag == tag; });
    };
    // The range test has to stay in front of scanBit, which may not be given -1.
    if (previous >= 0 && previous < kScenarioTileCount && (offeredScans & scanBit(previous)) &&
        shown(previous))
        return previous;
    const int32_t deleted = static_cast<int32_t>(TScanType::scanDeletedFiles);
    if (shown(deleted)) return deleted;
    // Where the deleted-file scan is not offered (a folder), the first tile that can be chosen.
    for (const TileState& t : tiles)
        if (t.enabled) return t.tag;
    return -1;
}

// An unknown type passes before the tag is looked at, so such a disk is listed under each medium
// and even without one. Otherwise the tile's mask decides: tag 1 admits Removable but not Fixed.
bool mediaAdmitsDiskType(int32_t mediaTag, TDiskType type) {
    if (type == TDiskType::Unknown) return true;
    if (mediaTag < 0 || mediaTag >= kMediaTileCount) return false;
    return (kMediaTiles[mediaTag].admittedTypes & typeBit(type)) != 0;
}

// Turns a comma-separated list into a set with one bit per index in kFileSystemTypeNames. Case and
// blanks do not matter, so the " EXT2/3" of the RAID tile is compared as "EXT2/3". Names that
// match nothing and empty entries add no bit; an empty list gives 0.
uint32_t parseFileSystemList(std::string_view list) {
    uint32_t set = 0;
    size_t start = 0;
    // The bound includes size(): after a trailing comma, start equals it and substr yields an
    // empty entry. The last entry sets start to size() + 1, which ends the loop.
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string_view::npos) end = list.size();
        std::string entry;
        for (char c : list.substr(start, end - start))
            if (c != ' ' && c != '\t') entry += c;
        entry = upperAscii(entry);
        for (int32_t t = 0; t < kFileSystemTypeCount; ++t)
            if (!entry.empty() && entry == upperAscii(kFileSystemTypeNames[t])) set |= uint32_t{1} << t;
        start = end + 1;
    }
    return set;
}

// Joins two sources: what the scenario and the mounted file system suggest, and the list of the
// media tile. The tile can add file systems but not remove any. A media tag out of range leaves
// the first part as it is.
FileSystemDefaults defaultFileSystems(const WizardSettings& settings, int32_t mediaTag, TScanType scenario,
                                      TFileSystemType mounted, bool wholeDisk) {
    FileSystemDefaults out = sourceScanDefaults(settings.reader, scenario, mounted, wholeDisk);
    const bool deletedScan = scenario == TScanType::scanDeletedFiles;
    if (mediaTag >= 0 && mediaTag < kMediaTileCount) {
        const MediaTileSpec& tile = kMediaTiles[mediaTag];
        const std::string def = tile.defaultFileSystems;
        // The tile's built-in list is the fallback of the lookup, and is used directly when there
        // is no reader. Tag 1, for example, is looked up under WIN_media_memorycard, in a section
        // that depends on the kind of scan.
        const std::string list = settings.reader ? settings.reader(deletedScan ? "defaultScanFS_DeletedScan"
                                                                               : "defaultScanFS_OtherScan",
                                                                   std::string("WIN_") + tile.captionKey, def)
                                                 : def;
        out.fileSystems |= parseFileSystemList(list);
    }
    return out;
}

// Reduces a set to the boxes that can be ticked; types not named here are dropped.
uint32_t checkBoxesForSet(uint32_t set, bool ext2Enabled) {
    uint32_t boxes = 0;
    for (TFileSystemType t :
         {TFileSystemType::FAT, TFileSystemType::ExFAT, TFileSystemType::HFS, TFileSystemType::ISO,
          TFileSystemType::UDF, TFileSystemType::NTFS, TFileSystemType::Raw})
        if (set & fsBit(t)) boxes |= fsBit(t);
    // With ext2 switched off its box cannot be ticked. A set of HFS, NTFS and EXT2_3 then keeps
    // HFS and NTFS, while EXT2_3 alone would leave nothing ticked and becomes FAT and Raw instead.
    if (set & fsBit(TFileSystemType::EXT2_3)) {
        if (ext2Enabled)
            boxes |= fsBit(TFileSystemType::EXT2_3);
        else if (set == fsBit(TFileSystemType::EXT2_3))
            boxes |= fsBit(TFileSystemType::FAT) | fsBit(TFileSystemType::Raw);
    }
    return boxes;
}

// The names follow the order of the type numbers, not that of the user's choices. The quick scan
// text is added only behind at least one name, so an empty set gives an empty line.
std::string fileSystemLine(uint32_t set, bool quickScan, const std::string& quickScanText) {
    std::string line;
    for (int32_t t = 0; t < kFileSystemTypeCount; ++t) {
        if (!(set & (uint32_t{1} << t))) continue;
        if (!line.empty()) line += ", ";
        line += kFileSystemTypeNames[t];
    }
    if (!line.empty() && quickScan) line += " (" + quickScanText + ")";
    return line;
}

bool scenarioUsesFileSystems(TScanType scenario) {
    return scenario != TScanType::scanWipe && scenario != TScanType::scanDiskDiags &&
           scenario != TScanType::scanDiskTools;
}

bool checkPageShowsSaveFolder(TScanType scenario, bool disableSaveDialog) {
    return disableSaveDialog &&
           (scenario == TScanType::scanDeletedFiles || scenario == TScanType::scanLostFiles);
}

// --- the flow ---

WizardFlow::WizardFlow(WizardSettings settings) : fSettings(std::move(settings)) {}

// A refused tag, out of range or RAID while it is switched off, leaves the earlier medium chosen.
bool WizardFlow::selectMedia(int32_t tag) {
    if (tag < 0 || tag >= kMediaTileCount) return false;
    if (tag == kRaidMediaIndex && !fSettings.raidEnabled) return false;
    fMedia = tag;
    return true;
}

// An empty source offers no scans whatever the caller passes, so the next rebuild lists no tiles
// and sets the scenario to -1. The tile list itself is not rebuilt here.
void WizardFlow::setSource(const SourceChoice& source, uint32_t offeredScans) {
    fSource = source;
    fOfferedScans = source.empty() ? 0 : offeredScans;
}

// The destination goes too, since its overlap flag was worked out against this source. Scenario,
// tool and tile list stay; continueEnabled() tests the source for itself on the pages that need
// one.
void WizardFlow::clearSource() {
    fSource = {};
    fDestination = {};
    fDestinationOverlaps = false;
    fOfferedScans = 0;
}

void WizardFlow::setDestination(const SourceChoice& destination, bool overlapsSource) {
    fDestination = destination;
    fDestinationOverlaps = !destination.empty() && overlapsSource;
}

// Without a choice (-1) the deleted-file scan counts as the previous one. The returned reference
// is to the member, so its contents change with the next rebuild.
const std::vector<TileState>& WizardFlow::rebuildScenarioTiles() {
    fScenarioTiles = scenarioTiles(fSettings, fOfferedScans);
    fScenario = keptScenario(fScenario < 0 ? static_cast<int32_t>(TScanType::scanDeletedFiles) : fScenario,
                             fScenarioTiles, fOfferedScans);
    return fScenarioTiles;
}

// Checks the range only; whether the tile is listed and enabled is tested by continueEnabled() on
// the scenario page.
void WizardFlow::selectScenario(int32_t tag) {
    fScenario = (tag >= 0 && tag < kScenarioTileCount) ? tag : -1;
}

void WizardFlow::selectTool(int32_t tag) {
    fTool = (tag >= 0 && tag < kDiskToolTileCount && fSettings.toolPresent[tag]) ? tag : -1;
}

// Tells which role the volume page plays: true means it chooses the copy's destination, false the
// source. Both parts are needed, because the tool can stay set after another scenario is chosen.
bool WizardFlow::copyDiskSelected() const {
    return fScenario == static_cast<int32_t>(TScanType::scanDiskTools) && fTool == kToolCopyDisk;
}

// Returns the key of the message to show, or an empty string when the copy may go ahead. The order
// decides which message wins: a missing choice, then the same disk, then the size.
std::string WizardFlow::destinationProblem() const {
    if (fSource.empty() || fDestination.empty()) return "wiz_volume_important";
    // Compares both ways: the destination is the source itself, the disk that holds it, or a
    // volume on it. Two volumes of one disk have different IDs and are caught only by the overlap
    // flag.
    const bool related = fDestination.id == fSource.id || fDestination.id == fSource.parentId ||
                         (!fDestination.parentId.empty() && fDestination.parentId == fSource.id);
    if (related || fDestinationOverlaps) return "wiz_destdisk_sameDiskError";
    // Equal sizes pass: 500 fits into 500, but not into 499.
    if (fSource.size > fDestination.size) return "wiz_destdisk_tosmall";
    return {};
}

bool WizardFlow::tileEnabled(const std::vector<TileState>& tiles, int32_t tag) const {
    return std::any_of(tiles.begin(), tiles.end(),
                       [tag](const TileState& t) { return t.tag == tag && t.enabled; });
}

bool WizardFlow::continueVisible() const {
    return fPage != WizardPage::Results && fPage != WizardPage::Diagnostics;
}

// A device lock blocks each page. Beyond that a page asks only for what its next step uses, such
// as a destination without a problem while a disk copy is being set up.
bool WizardFlow::continueEnabled() const {
    if (!continueVisible() || fDeviceLock != 0) return false;
    switch (fPage) {
    case WizardPage::Welcome: return true;
    case WizardPage::MediaType: return mediaEnabled();
    case WizardPage::SelectVolume:
        return copyDiskSelected() ? destinationProblem().empty() : !fSource.empty();
    case WizardPage::SelectSaveVolume: return !fSaveFolder.empty();
    case WizardPage::Scenario: return !fSource.empty() && tileEnabled(fScenarioTiles, fScenario);
    case WizardPage::Check: return !fSource.empty() && fScenario >= 0;
    case WizardPage::DiskTools: return fTool >= 0;
    case WizardPage::Results:
    case WizardPage::Diagnostics: return false;
    }
    return false;
}

bool WizardFlow::backVisible() const {
    return fPage != WizardPage::Welcome;
}

bool WizardFlow::backEnabled() const {
    return backVisible() && fDeviceLock == 0;
}

// The step number is worked out last because it depends on the new page, and on the scenario and
// tool as well, so a caller that changes those must do so before the move.
FlowMove WizardFlow::moveTo(WizardPage page, FlowEffect effect) {
    fPrevious = fPage;
    fPage = page;
    updateStep();
    return {true, page, effect};
}

// Asks continueEnabled() again, so a call that did not come from the button cannot pass a lock or
// a missing choice. On success the flow already stands on the new page when the caller gets the
// effect to run.
FlowMove WizardFlow::next() {
    if (!continueEnabled()) return {false, fPage, FlowEffect::None};
    const auto scan = static_cast<TScanType>(fScenario);
    switch (fPage) {
    case WizardPage::Welcome: return moveTo(WizardPage::MediaType, FlowEffect::None);
    case WizardPage::MediaType: return moveTo(WizardPage::SelectVolume, FlowEffect::None);
    case WizardPage::SelectVolume:
        if (copyDiskSelected()) return moveTo(WizardPage::Check, FlowEffect::None);
        if (fSettings.disableSaveDialog) return moveTo(WizardPage::SelectSaveVolume, FlowEffect::None);
        return moveTo(WizardPage::Scenario, FlowEffect::ApplySavePath);
    case WizardPage::SelectSaveVolume: return moveTo(WizardPage::Scenario, FlowEffect::UseSaveFolder);
    case WizardPage::Scenario:
        // These two go straight to the results without the check page, which is why updateStep()
        // numbers their results one lower.
        if (scan == TScanType::scanBrowse || scan == TScanType::scanWipe)
            return moveTo(WizardPage::Results, FlowEffect::RunScenario);
        if (scan == TScanType::scanDiskTools) return moveTo(WizardPage::DiskTools, FlowEffect::ClearResults);
        return moveTo(WizardPage::Check, FlowEffect::None);
    case WizardPage::Check:
        // Reported as a success although the page stays: the tool runs from the check page, and
        // previous page and step are left alone.
        if (scan == TScanType::scanDiskTools) return {true, fPage, FlowEffect::RunDiskTool};
        // The scan ends where a volume is chosen, so the user can pick from the list again with
        // what it found.
        if (scan == TScanType::scanLostVolumes)
            return moveTo(WizardPage::SelectVolume, FlowEffect::RunScenario);
        if (scan == TScanType::scanDiskDiags) return moveTo(WizardPage::Diagnostics, FlowEffect::RunScenario);
        return moveTo(WizardPage::Results, FlowEffect::RunScenario);
    case WizardPage::DiskTools:
        if (fTool == kToolCopyDisk) return moveTo(WizardPage::SelectVolume, FlowEffect::None);
        return moveTo(WizardPage::Check, FlowEffect::None);
    case WizardPage::Results:
    case WizardPage::Diagnostics: break;
    }
    return {false, fPage, FlowEffect::None};
}

FlowMove WizardFlow::back() {
    if (!backEnabled()) return {false, fPage, FlowEffect::None};
    switch (fPage) {
    case WizardPage::Welcome: break;
    case WizardPage::MediaType: return moveTo(WizardPage::Welcome, FlowEffect::None);
    case WizardPage::SelectVolume:
        if (copyDiskSelected()) return moveTo(WizardPage::DiskTools, FlowEffect::None);
        return moveTo(WizardPage::MediaType, FlowEffect::None);
    // The tool is cleared before the move; with copy disk still set, the volume page would ask for
    // a destination and count as step 5 + o instead of 2.
    case WizardPage::SelectSaveVolume: fTool = -1; return moveTo(WizardPage::SelectVolume, FlowEffect::None);
    case WizardPage::Scenario:
        if (fSettings.disableSaveDialog) return moveTo(WizardPage::SelectSaveVolume, FlowEffect::None);
        // Cleared for the same reason as on the save folder page: the volume page has to choose
        // the source again.
        fTool = -1;
        return moveTo(WizardPage::SelectVolume, FlowEffect::None);
    case WizardPage::Check:
        // A disk copy reached the check page through its destination, the other tools directly
        // from the tool page, so each goes back the way it came.
        if (fScenario == static_cast<int32_t>(TScanType::scanDiskTools))
            return moveTo(copyDiskSelected() ? WizardPage::SelectVolume : WizardPage::DiskTools,
                          FlowEffect::None);
        return moveTo(WizardPage::Scenario, FlowEffect::None);
    case WizardPage::Results: return moveTo(WizardPage::Check, FlowEffect::None);
    case WizardPage::Diagnostics: return moveTo(WizardPage::Check, FlowEffect::PauseDiagnostics);
    case WizardPage::DiskTools: return moveTo(WizardPage::Scenario, FlowEffect::None);
    }
    return {false, fPage, FlowEffect::None};
}

// Numbers the pages along the path taken; o makes room for the save folder page. With o = 1 a disk
// copy counts media 1, source 2, save folder 3, scenario 4, tools 5, destination 6, check 7. The
// welcome page leaves the number as it was.
void WizardFlow::updateStep() {
    const int32_t o = fSettings.disableSaveDialog ? 1 : 0;
    const auto scan = static_cast<TScanType>(fScenario);
    switch (fPage) {
    case WizardPage::Welcome: break;
    case WizardPage::MediaType: fStep = 1; break;
    case WizardPage::SelectVolume: fStep = copyDiskSelected() ? 5 + o : 2; break;
    case WizardPage::SelectSaveVolume: fStep = 3; break;
    case WizardPage::Scenario: fStep = 3 + o; break;
    case WizardPage::Check:
        if (copyDiskSelected())
            fStep = 6 + o;
        else if (scan == TScanType::scanDiskTools)
            fStep = 5 + o;
        else
            fStep = 4 + o;
        break;
    case WizardPage::Results:
        fStep = (scan == TScanType::scanBrowse || scan == TScanType::scanWipe) ? 4 + o : 5 + o;
        break;
    case WizardPage::Diagnostics: fStep = 5 + o; break;
    case WizardPage::DiskTools: fStep = 4 + o; break;
    }
}

// Blocks Continue and Back until tick() has counted the lock down or unlockNavigation() ends it.
// With 5 left, a call with 3 changes nothing.
void WizardFlow::lockNavigation(int32_t seconds) {
    // A burst of events locks as long as one: the lock only covers the wait for the disk list.
    fDeviceLock = std::max(fDeviceLock, seconds);
}

void WizardFlow::unlockNavigation() {
    fDeviceLock = 0;
}

// Each call takes one off the seconds given to lockNavigation(). It stops at 0, since any other
// value counts as locked.
void WizardFlow::tick() {
    if (fDeviceLock > 0) --fDeviceLock;
}

}  // namespace salvor
