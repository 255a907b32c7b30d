// The file systems and quick-scan switch a source gives a scenario: what the window's scenario page
// presets before its media type's list, and what the probe scans without --fs.

#include "engine/scan_defaults.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace salvor {
namespace {

// Joins section and key with "/" to look up the map, so ("quickscan", "default") finds
// "quickscan/default". A missing entry returns the caller's def, which lets an empty map stand for
// a source with no settings. The lambda holds its own copy of the map, so the reader stays valid
// after the argument is gone.
SettingReader readerOf(std::map<std::string, std::string> values) {
    return [values](std::string_view section, std::string_view key, const std::string& def) {
        const auto it = values.find(std::string(section) + "/" + std::string(key));
        return it == values.end() ? def : it->second;
    };
}

TEST(ScanDefaults, TheSourceAndTheSwitchesChooseTheFileSystems) {
    const uint32_t fat = fsBit(TFileSystemType::FAT), ntfs = fsBit(TFileSystemType::NTFS),
                   exfat = fsBit(TFileSystemType::ExFAT), raw = fsBit(TFileSystemType::Raw);
    // Section and key in the joined form readerOf looks up. The lost-file row sets this same entry
    // to show that it has no effect on that scan.
    const std::string deletedRaw = "deletedScanFS_activateRAW/WIN_activateRAW_NTFS";
    struct Case {
        const char* what;
        // Keys are written "section/key"; an entry left out falls back to the default the caller
        // passes.
        std::map<std::string, std::string> values;
        TScanType scenario;
        // None stands for a source on which no file system was found.
        TFileSystemType mounted;
        bool wholeDisk;
        // The complete mask, compared for equality, so a surplus bit fails the row just as a
        // missing one does. 0 means that no file system is proposed.
        uint32_t want;
        bool quickScan;
    };
    // A label starting with "..." continues the row before it. The rows also cover the spellings
    // of a switch: "On", "yes", "TRUE" and "1" turn it on, "0" turns it off, and "maybe" leaves
    // the default. For lost volumes, quickscan/default = 1 beside their own entry = 0 gives false,
    // so the general entry does not override theirs.
    const Case cases[] = {
        {"a volume's deleted files: its own file system, no carving",
         {},
         TScanType::scanDeletedFiles,
         TFileSystemType::NTFS,
         false,
         ntfs,
         false},
        {"its switch adds the carving",
         {{deletedRaw, "On"}},
         TScanType::scanDeletedFiles,
         TFileSystemType::NTFS,
         false,
         ntfs | raw,
         false},
        {"a switch that is no switch keeps the default",
         {{deletedRaw, "maybe"}},
         TScanType::scanDeletedFiles,
         TFileSystemType::NTFS,
         false,
         ntfs,
         false},
        {"the lost-file scan reads the other switch",
         {{deletedRaw, "1"}},
         TScanType::scanLostFiles,
         TFileSystemType::NTFS,
         false,
         ntfs,
         false},
        {"... which adds the carving there",
         {{"otherScanFS_activateRAW/WIN_activateRAW_ExFAT", "yes"}},
         TScanType::scanLostFiles,
         TFileSystemType::ExFAT,
         false,
         exfat | raw,
         false},
        {"a whole disk carves for deleted files",
         {},
         TScanType::scanDeletedFiles,
         TFileSystemType::None,
         true,
         raw,
         false},
        {"... also when a file system fills it",
         {},
         TScanType::scanDeletedFiles,
         TFileSystemType::FAT,
         true,
         fat | raw,
         false},
        {"... but not for lost files", {}, TScanType::scanLostFiles, TFileSystemType::None, true, 0, false},
        {"nothing found on a volume: nothing proposed",
         {},
         TScanType::scanDeletedFiles,
         TFileSystemType::None,
         false,
         0,
         false},
        {"browsing takes the volume's file system",
         {},
         TScanType::scanBrowse,
         TFileSystemType::FAT,
         false,
         fat,
         false},
        {"the quick-scan default",
         {{"quickscan/default", "TRUE"}},
         TScanType::scanDeletedFiles,
         TFileSystemType::NTFS,
         false,
         ntfs,
         true},
        {"lost volumes: no file system, their own quick-scan default",
         {{"quickscan/default", "1"}, {"quickscan/scanLostVolumes_QuickScanDefault", "0"}},
         TScanType::scanLostVolumes,
         TFileSystemType::NTFS,
         true,
         0,
         false},
        {"... which can be on alone",
         {{"quickscan/scanLostVolumes_QuickScanDefault", "1"}},
         TScanType::scanLostVolumes,
         TFileSystemType::None,
         true,
         0,
         true},
    };
    for (const Case& c : cases) {
        // Adds the row's label to a failure message, as the checks below are shared by all rows.
        SCOPED_TRACE(c.what);
        const FileSystemDefaults got =
            sourceScanDefaults(readerOf(c.values), c.scenario, c.mounted, c.wholeDisk);
        EXPECT_EQ(got.fileSystems, c.want);
        EXPECT_EQ(got.quickScan, c.quickScan);
    }
    // Without settings every switch keeps its default.
    const FileSystemDefaults bare =
        sourceScanDefaults(nullptr, TScanType::scanDeletedFiles, TFileSystemType::NTFS, false);
    // The null reader has to match the first row, whose map is empty: the NTFS bit alone, without
    // Raw.
    EXPECT_EQ(bare.fileSystems, ntfs);
    EXPECT_FALSE(bare.quickScan);
}

}  // namespace
}  // namespace salvor
