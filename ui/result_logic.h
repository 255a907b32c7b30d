#pragma once
// The results page's decisions that are plain values: which engine calls a scenario makes, which item
// actions a selection allows, the folder-tree picture of a model's picture kind, and the planning of a
// save folder (proposed folder, date folder, free-space minimum). Tested headless; the window applies
// them.

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/recovery_types.h"

namespace salvor {

// --- scenarios ---

enum class ScenarioOpen { None, Volume, OSVolume };

struct ScenarioPlan {
    ScenarioOpen open = ScenarioOpen::None;
    bool startsScan = false;       // a scan thread behind the modal progress dialog
    std::string progressTextKey;   // "core_scantype_<name>" for a scan
    std::string progressPicture;   // the progress dialog's picture for a scan
    std::string headerKey;         // header of the page shown afterwards (what it shows); empty: unchanged
    std::string hintKey;           // its hint
    bool buildsTreeModel = false;  // the result views get a new folder-tree model afterwards
    bool preparesDiagnostics = false;
    bool operator==(const ScenarioPlan&) const = default;
};

// What running the scenario does; a value outside the known scenarios does nothing beyond clearing.
ScenarioPlan scenarioPlan(TScanType scenario);

// Whether running the scenario first asks to replace the results of an earlier scan.
bool asksRescan(bool scanExists, TScanType scenario);

// --- item actions ---

enum class FocusedView { None, Tree, Table, Thumbnails };

struct ItemActionInput {
    bool hasCurrentItem = false;
    FocusedView focus = FocusedView::None;
    int32_t selectionCount = 0;  // of the focused table or thumbnail view
    bool isContainer = false;
    bool hasParent = false;   // the current item is not the top of the tree
    bool anyChecked = false;  // items are checked: what a save, a report and a wipe take first
    bool isNtfsItem = false;
    bool expertMode = false;
    std::string name;
    uint32_t fileAttributes = 0;  // Windows attributes of an NTFS item
    // The settings that may hide an enabled action.
    bool exportImportVisible = true;
    bool resizeVisible = true;
    bool renameVisible = true;
    bool viewVisible = true;
};

struct ActionState {
    bool enabled = false;
    bool visible = true;
    bool operator==(const ActionState&) const = default;
};

struct ItemActionStates {
    ActionState exportEfs, importEfs, resizeItem, renameItem, view;
    ActionState openItem, save, openSavePath, saveFolderReport, saveOpen, wipeItem;
    bool operator==(const ItemActionStates&) const = default;
};

// The Windows attribute of an encrypted file.
inline constexpr uint32_t kFileAttributeEncrypted = 0x4000;

// Which item actions may be used and are shown: from the view worked in and its selection; a folder of
// the tree is renamed in place by an expert; checked items are what a save, a report and a wipe take.
ItemActionStates itemActionStates(const ItemActionInput& in);

// The name of a raw encrypted-file backup: ends in ".$efs", in any case.
bool hasEfsBackupName(std::string_view name);

// A size typed into the table's size cell: a decimal 64-bit count, blanks around allowed. nullopt for
// anything else and for a negative count (the item keeps its size then).
std::optional<int64_t> parseEditedSize(std::string_view text);

// What opens the temporary copy of an opened file: its MIME type upper-cased holding "AUDIO" or "VIDEO"
// plays it, "IMAGE" shows it; any other type opens nothing; a file without a type opens with the
// desktop's program for its name.
enum class ItemOpener { Nothing, MediaPlayer, PictureViewer, Associated };
ItemOpener openerOfMimeType(std::string_view mimeType);

// A file that runs when the desktop opens it (programs, scripts, launchers, installers), by its name or
// MIME type: it is opened only after the user said yes to it, never through yes-to-all.
bool isRunnableFile(std::string_view name, std::string_view mimeType);

// --- table sorting ---

// The sort key of a table column (1 name, 2 size, 3 date, 4 id, as the volume keeps it); 0 for a
// column that does not sort.
int32_t sortKeyOfColumn(int32_t column);

struct SortState {
    int32_t key = 1;
    int32_t order = 0;  // 0 ascending, 1 descending
    bool operator==(const SortState&) const = default;
};

// The sort after a click on a column's header: the column of the current key turns the order round,
// another column takes its key and keeps the order. nullopt for a column that does not sort.
std::optional<SortState> sortAfterHeaderClick(SortState current, int32_t column);

// --- result table columns ---

inline constexpr int32_t kResultColumnCount = 8;
// The width of the check-box column when the table has one.
inline constexpr int32_t kCheckBoxColumnWidth = 24;

// The table's column widths for a table gridWidth pixels wide: the check-box column (kCheckBoxColumnWidth
// with check boxes, else 0); type, size, date, id, file system and state as wide as their content
// (contentWidths: the widest of each column's header and cells), and the name column the rest of the
// width. Where the width cannot hold every column's content (the name's included), the columns that need
// least stay whole and those that need most are cut to one width, the name column getting what that
// leaves over: no column reaches past the table. A width below 0 counts as 0.
std::array<int32_t, kResultColumnCount>
resultColumnWidths(int32_t gridWidth, bool checkBoxColumn,
                   const std::array<int32_t, kResultColumnCount>& contentWidths);

// The folder tree's picture index of a model's picture kind.
int32_t pictureKindToImageIndex(int32_t kind);

// --- save folder planning ---

// The local date and time in the settings' date format: y year, m month, d day, h hour, n minute,
// s second (a doubled letter pads to two digits, "yyyy" gives four, "yy" two), text in single or double
// quotes as it stands, any other character as it stands. Letters are read without regard to case.
std::string formatSaveDateTime(std::string_view format, const std::tm& when);

// The default save folder below base, with a trailing "/": the setting's folder name made safe for a
// file name, then, with addDateTime, a folder named by a blank and the formatted date and time, made
// safe the same way (SanitizeFileName: each is one folder name, never a path).
std::string defaultSavePath(const std::string& base, const std::string& folderName, bool addDateTime,
                            std::string_view dateFormat, const std::tm& when);

// The base below which a save folder is proposed on a volume: the user's home when preferHome is set and
// the home lies on that volume (a whole path component below its mount point), else the mount point;
// both with a trailing "/".
std::string saveBaseOnVolume(const std::string& mountPoint, const std::string& homeDir, bool preferHome);

// The folder proposed before the user chose any volume: the default save folder in the user's home,
// without trailing "/"; empty when isSafe refuses it (the home lies on the disk being recovered).
std::string proposeHomeSaveFolder(const std::string& homeDir, const std::string& folderName, bool addDateTime,
                                  std::string_view dateFormat, const std::tm& when,
                                  const std::function<bool(const std::string&)>& isSafe);

// A byte count as the settings give it: decimal or "0x" hexadecimal, optionally signed, blanks around
// allowed. nullopt for anything else or a value beyond 64 bits.
std::optional<int64_t> parseByteCountSetting(std::string_view text);

// Whether a folder with freeBytes free meets the minimum (a minimum of 0 or below always does).
bool enoughFreeSpace(uint64_t freeBytes, int64_t minimum);

}  // namespace salvor
