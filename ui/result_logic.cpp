/*
 * Works out the decisions behind the results and save pages as plain values: what a scenario
 * starts, which item actions are offered, how wide the columns are, where files are saved and what
 * opens an item. The functions keep no state between calls; callers pass in the selection, sort
 * state and widths. The save paths build on one another: formatSaveDateTime gives the dated part,
 * defaultSavePath the whole path with a closing slash, and proposeHomeSaveFolder relies on that
 * slash. Number text that can't be used gives nullopt rather than a default.
 */
#include "ui/result_logic.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/file_access.h"

namespace salvor {

namespace {

// An empty path becomes "/", and a path that already ends in a slash is left as it is.
std::string withSlash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

std::string scanTextKey(TScanType scenario) {
    // The enum value is the index, so kScanTypeNames must stay in the order of TScanType.
    return std::string("core_scantype_") + kScanTypeNames[static_cast<size_t>(scenario)];
}

}  // namespace

ScenarioPlan scenarioPlan(TScanType scenario) {
    ScenarioPlan plan;
    switch (scenario) {
    case TScanType::scanBrowse:
        plan.open = ScenarioOpen::Volume;
        plan.headerKey = "wiz_save";
        plan.hintKey = "wiz_save_hint";
        plan.buildsTreeModel = true;
        break;
    case TScanType::scanDeletedFiles:
    case TScanType::scanLostFiles:
    case TScanType::scanLostVolumes:
        plan.startsScan = true;
        plan.progressTextKey = scanTextKey(scenario);
        plan.progressPicture = scenario == TScanType::scanDeletedFiles ? "op_deletedscan"
                               : scenario == TScanType::scanLostFiles  ? "op_formattedscan"
                                                                       : "op_lostvolumescan";
        // Lost volumes appear as partitions in the disk tree, not as items.
        plan.buildsTreeModel = scenario != TScanType::scanLostVolumes;
        plan.headerKey = plan.buildsTreeModel ? "wiz_save" : "wiz_volume";
        // Must follow the header choice, as the key is built from it: "wiz_volume" gives
        // "wiz_volume_hint".
        plan.hintKey = plan.headerKey + "_hint";
        break;
    case TScanType::scanWipe:
        plan.open = ScenarioOpen::OSVolume;
        plan.headerKey = "wiz_wipe";
        plan.hintKey = "wiz_wipe_hint";
        plan.buildsTreeModel = true;
        break;
    case TScanType::scanDiskDiags:
        plan.headerKey = "wiz_diskdiags";
        plan.hintKey = "wiz_diskdiags_hint";
        plan.preparesDiagnostics = true;
        break;
    case TScanType::scanDiskTools:
    // Disk tools keep the plan's defaults: no scan text, header or model is set for them here.
    default: break;
    }
    return plan;
}

bool asksRescan(bool scanExists, TScanType scenario) {
    return scanExists && (scenario == TScanType::scanDeletedFiles || scenario == TScanType::scanLostFiles);
}

// Compares the last five characters without regard to case, so "key.$efs" matches and so does a
// name that is nothing but the suffix.
bool hasEfsBackupName(std::string_view name) {
    constexpr std::string_view kSuffix = ".$EFS";
    if (name.size() < kSuffix.size()) return false;
    const std::string_view end = name.substr(name.size() - kSuffix.size());
    for (size_t i = 0; i < kSuffix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(end[i])) != kSuffix[i]) return false;
    return true;
}

// Enabled flags are settled first, from the focused view, the selection and the check marks; the
// visible flags at the end are derived from them. An action that gets enabled after that last
// block would stay hidden.
ItemActionStates itemActionStates(const ItemActionInput& in) {
    ItemActionStates s;
    s.exportEfs.visible = s.importEfs.visible = s.resizeItem.visible = s.renameItem.visible = s.view.visible =
        false;
    // The last save folder is opened whatever is selected (nothing is opened before a save).
    s.openSavePath.enabled = true;
    if (in.hasCurrentItem) {
        if (in.focus == FocusedView::Tree) {
            s.saveFolderReport.enabled = s.save.enabled = s.openItem.enabled = true;
            s.wipeItem.enabled = in.isContainer;
            // The root of the tree has no parent and so can't be renamed, even in expert mode.
            s.renameItem.enabled = in.expertMode && in.hasParent;
        } else {
            const bool grid = in.focus == FocusedView::Table;
            // With the focus in neither list the selection counts as 0, so only checked items can
            // then enable the save and wipe actions.
            const int32_t n = (grid || in.focus == FocusedView::Thumbnails) ? in.selectionCount : 0;
            if (n == 1) {
                s.wipeItem.enabled = s.openItem.enabled = true;
                s.view.enabled = !in.isContainer;
                s.renameItem.enabled = grid && in.expertMode;
                s.resizeItem.enabled = grid && in.expertMode && !in.isContainer;
                s.save.enabled = s.saveFolderReport.enabled = s.saveOpen.enabled = true;
                if (!in.isContainer && in.isNtfsItem && in.expertMode) {
                    // The name is tested before the attribute, so a backup that is itself
                    // encrypted offers import only; the two actions are never enabled together.
                    if (hasEfsBackupName(in.name))
                        s.importEfs.enabled = true;
                    else if ((in.fileAttributes & kFileAttributeEncrypted) != 0)
                        s.exportEfs.enabled = true;
                }
            } else if (n > 1) {
                // Viewing, renaming, resizing and the EFS actions work on one item and stay
                // disabled for several.
                s.wipeItem.enabled = s.save.enabled = s.saveFolderReport.enabled = s.openItem.enabled = true;
            }
        }
    }
    // Check marks only add actions to what the selection allowed. openItem isn't among them, as
    // opening goes by the selection.
    if (in.anyChecked)
        s.save.enabled = s.saveOpen.enabled = s.saveFolderReport.enabled = s.wipeItem.enabled = true;
    // These five are hidden rather than greyed when they don't apply: each needs both its enabled
    // flag and the caller's permission to show it.
    s.exportEfs.visible = s.exportEfs.enabled && in.exportImportVisible;
    s.importEfs.visible = s.importEfs.enabled && in.exportImportVisible;
    s.resizeItem.visible = s.resizeItem.enabled && in.resizeVisible;
    s.renameItem.visible = s.renameItem.enabled && in.renameVisible;
    s.view.visible = s.view.enabled && in.viewVisible;
    return s;
}

// Columns and sort keys are numbered apart: column 3 sorts by key 2, for example. 0 means that the
// column doesn't sort, which sortAfterHeaderClick relies on.
int32_t sortKeyOfColumn(int32_t column) {
    switch (column) {
    case 1: return 1;
    case 3: return 2;
    case 4: return 3;
    case 5: return 4;
    default: return 0;
    }
}

std::optional<SortState> sortAfterHeaderClick(SortState current, int32_t column) {
    const int32_t key = sortKeyOfColumn(column);
    if (key == 0) return std::nullopt;
    // A second click on the same column flips the order, while another column keeps it: from key
    // 1, order 0, a click on column 1 gives order 1, and then a click on column 3 gives key 2,
    // still order 1.
    if (key == current.key) return SortState{key, current.order == 0 ? 1 : 0};
    return SortState{key, current.order};
}

// The widths add up to gridWidth, so the table is filled without a gap, unless the grid is
// narrower than the check-box column alone.
std::array<int32_t, kResultColumnCount>
resultColumnWidths(int32_t gridWidth, bool checkBoxColumn,
                   const std::array<int32_t, kResultColumnCount>& contentWidths) {
    std::array<int32_t, kResultColumnCount> widths{};
    widths[0] = checkBoxColumn ? kCheckBoxColumnWidth : 0;
    // Summed in 64 bits so that large content widths can't overflow; a grid narrower than the
    // check boxes leaves 0 to share.
    const int64_t available = std::max<int64_t>(int64_t{gridWidth} - widths[0], 0);
    std::array<int64_t, kResultColumnCount> content{};
    int64_t total = 0;
    for (size_t c = 1; c < content.size(); ++c) {
        content[c] = std::max(contentWidths[c], 0);
        total += content[c];
    }
    if (total <= available) {
        int64_t others = 0;
        for (size_t c = 2; c < widths.size(); ++c) {
            widths[c] = static_cast<int32_t>(content[c]);
            others += widths[c];
        }
        // Never less than the name's own content here, since all the contents together fit.
        widths[1] = static_cast<int32_t>(available - others);
        return widths;
    }
    // Too narrow for all: the columns that need least stay whole, and those that need most share what
    // is left alike, the name column taking the pixels the sharing leaves over.
    std::array<size_t, kResultColumnCount - 1> order{};
    for (size_t c = 1; c < content.size(); ++c) order[c - 1] = c;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return content[a] < content[b]; });
    int64_t left = available;
    size_t whole = 0;
    // Goes from the narrowest column up and keeps each one whole while an equal share of what is
    // left would cover it. With 300 pixels and contents of 50, 100, 200 and 250, the 50 stays (50
    // * 4 <= 300) and leaves 250; 100 * 3 exceeds that, so the last three get 250 / 3 = 83 each
    // and the name column takes the 1 pixel over.
    for (; whole < order.size(); ++whole) {
        const auto sharing = static_cast<int64_t>(order.size() - whole);
        if (content[order[whole]] * sharing > left) break;
        left -= content[order[whole]];
    }
    // The contents exceed the available width, so the loop above stops before the end; the test
    // only guards the division.
    const int64_t level = whole < order.size() ? left / static_cast<int64_t>(order.size() - whole) : 0;
    int64_t given = 0;
    for (size_t c = 1; c < content.size(); ++c) {
        // A column kept whole is never wider than level, so min gives it its content and cuts just
        // the others.
        widths[c] = static_cast<int32_t>(std::min(content[c], level));
        given += widths[c];
    }
    widths[1] += static_cast<int32_t>(available - given);
    return widths;
}

int32_t pictureKindToImageIndex(int32_t kind) {
    // From 50 on the kind carries the image index itself: 57 gives image 7. Lower kinds without a
    // case below are returned unchanged.
    if (kind >= 50) return kind - 50;
    switch (kind) {
    case 1:
    case 2: return 2;
    case 3: return 6;
    case 5:
    case 16: return 7;
    case 7:
    case 8:
    case 17:
    case 18: return 5;
    case 15: return 8;
    default: return kind;
    }
}

// Replaces runs of the letters y, m, d, h, n and s, in either case, and copies everything else. m
// is always the month and n the minute: "yyyy-mm-dd hh.nn" gives "2024-03-05 07.09". A single
// letter drops the leading zero, except for the year, which has two digits for a run of one or two
// and four for longer runs.
std::string formatSaveDateTime(std::string_view format, const std::tm& when) {
    std::string out;
    size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c == '\'' || c == '"') {
            const size_t end = format.find(c, i + 1);
            // A quote that isn't closed takes the rest of the format as literal text. The other
            // kind of quote inside is copied like any character.
            const size_t stop = end == std::string_view::npos ? format.size() : end;
            out.append(format.substr(i + 1, stop - i - 1));
            i = stop == format.size() ? stop : stop + 1;
            continue;
        }
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (std::string_view("ymdhns").find(lower) == std::string_view::npos) {
            out += c;
            ++i;
            continue;
        }
        size_t run = 1;
        while (i + run < format.size() &&
               std::tolower(static_cast<unsigned char>(format[i + run])) == static_cast<unsigned char>(lower))
            ++run;
        i += run;
        int value = 0;
        switch (lower) {
        case 'y': value = when.tm_year + 1900; break;
        case 'm': value = when.tm_mon + 1; break;
        case 'd': value = when.tm_mday; break;
        case 'h': value = when.tm_hour; break;
        case 'n': value = when.tm_min; break;
        default: value = when.tm_sec; break;
        }
        char buffer[16];
        if (lower == 'y')
            std::snprintf(buffer, sizeof buffer, run <= 2 ? "%02d" : "%04d", run <= 2 ? value % 100 : value);
        else
            std::snprintf(buffer, sizeof buffer, run >= 2 ? "%02d" : "%d", value);
        out += buffer;
    }
    return out;
}

std::string defaultSavePath(const std::string& base, const std::string& folderName, bool addDateTime,
                            std::string_view dateFormat, const std::tm& when) {
    // Only the folder name and the date part are sanitized; base is a path and must keep its
    // slashes.
    std::string path = withSlash(base) + SanitizeFileName(folderName);
    if (addDateTime) path = withSlash(path) + SanitizeFileName(" " + formatSaveDateTime(dateFormat, when));
    return withSlash(path);
}

std::string saveBaseOnVolume(const std::string& mountPoint, const std::string& homeDir, bool preferHome) {
    const std::string mount = withSlash(mountPoint);
    // Without a known mount point or home folder there is nothing to compare, and the volume's own
    // root is used.
    if (!preferHome || mountPoint.empty() || homeDir.empty()) return mount;
    const std::string home = withSlash(homeDir);
    // Paths are compared as they stand: on this system case matters, and "/mnt/data/" is no prefix
    // of "/mnt/data2/".
    return home.starts_with(mount) ? home : mount;
}

// Gives an empty string when there is no home folder or isSafe refuses the folder; with no isSafe
// set, the folder is returned unchecked.
std::string proposeHomeSaveFolder(const std::string& homeDir, const std::string& folderName, bool addDateTime,
                                  std::string_view dateFormat, const std::tm& when,
                                  const std::function<bool(const std::string&)>& isSafe) {
    if (homeDir.empty()) return {};
    std::string folder = defaultSavePath(homeDir, folderName, addDateTime, dateFormat, when);
    // Drops the slash that defaultSavePath always ends with, so the string can't be empty here and
    // isSafe sees the path without it.
    folder.pop_back();
    if (isSafe && !isSafe(folder)) return {};
    return folder;
}

// Reads a decimal or 0x number with an optional sign and blanks around it: "-0x10" gives -16. Sign
// and prefix are removed by hand because from_chars accepts neither "+" nor "0x".
std::optional<int64_t> parseByteCountSetting(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // A bare "0x" is too short for this test, is read as decimal and then fails at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Overflow is an error, and so is anything left after the digits, as in "10 MB".
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
    // The magnitude is held unsigned because a negative number may go one further than a positive
    // one.
    if (value > kMax + (negative ? 1 : 0)) return std::nullopt;
    if (!negative) return static_cast<int64_t>(value);
    // The magnitude of INT64_MIN doesn't fit in int64_t, so it can't be converted and then negated
    // like the others.
    return value == kMax + 1 ? INT64_MIN : -static_cast<int64_t>(value);
}

bool enoughFreeSpace(uint64_t freeBytes, int64_t minimum) {
    // A minimum of 0 or less switches the check off; testing it first also keeps a negative value
    // from turning into a huge unsigned one.
    return minimum <= 0 || freeBytes >= static_cast<uint64_t>(minimum);
}

// Decimal only, unlike parseByteCountSetting: "0x10" is refused because reading stops at the x.
// Negative sizes, overflow and empty text also give nullopt, while 0 is a valid size.
std::optional<int64_t> parseEditedSize(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

namespace {

std::string asciiUpper(std::string_view text) {
    std::string out(text);
    // The cast matters for bytes above 127, such as those of UTF-8 names: toupper is undefined for
    // negative values.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// An item of unknown type goes to the associated program, but a known type that is neither media
// nor picture gives Nothing: "text/plain" does, for example.
ItemOpener openerOfMimeType(std::string_view mimeType) {
    if (mimeType.empty()) return ItemOpener::Associated;
    const std::string upper = asciiUpper(mimeType);
    if (upper.find("AUDIO") != std::string::npos || upper.find("VIDEO") != std::string::npos)
        return ItemOpener::MediaPlayer;
    if (upper.find("IMAGE") != std::string::npos) return ItemOpener::PictureViewer;
    return ItemOpener::Nothing;
}

// Either the name or the type is enough. Only the last extension counts, so "report.pdf.exe"
// matches by name and "setup.exe.txt" doesn't.
bool isRunnableFile(std::string_view name, std::string_view mimeType) {
    static constexpr std::string_view kExtensions[] = {
        ".DESKTOP",  ".SH",  ".BASH", ".CSH", ".KSH", ".ZSH",        ".RUN", ".BIN",
        ".APPIMAGE", ".JAR", ".PY",   ".PL",  ".RB",  ".EXE",        ".COM", ".BAT",
        ".CMD",      ".MSI", ".VBS",  ".JS",  ".PS1", ".LNK",        ".DEB", ".RPM",
        ".SCR",      ".CPL", ".HTA",  ".WSF", ".REG", ".FLATPAKREF", ".SNAP"};
    const std::string upperName = asciiUpper(name);
    for (const std::string_view ext : kExtensions)
        if (upperName.size() > ext.size() && upperName.ends_with(ext)) return true;
    static constexpr std::string_view kTypes[] = {"EXECUTABLE",   "SCRIPT",    "DESKTOP",
                                                  "SHELL",        "MSDOS",     "MSDOWNLOAD",
                                                  "JAVA-ARCHIVE", "SHAREDLIB", "INSTALLER"};
    const std::string upperType = asciiUpper(mimeType);
    // The words are looked for anywhere in the type, so that variants match too:
    // "application/x-shellscript" contains SCRIPT.
    for (const std::string_view type : kTypes)
        if (upperType.find(type) != std::string::npos) return true;
    return false;
}

}  // namespace salvor
