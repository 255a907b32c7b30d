// The results page's plain logic: scenario plans, item action states, picture kinds, save-folder
// planning, and the check marks over a lazily listed item tree.

#include "ui/result_logic.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/recovery_params.h"
#include "engine/volume_item.h"
#include "engine/volume_models.h"
#include "support/fake_volume.h"
#include "ui/item_checks.h"

using namespace salvor;
using salvor::test::fakeFile;
using salvor::test::fakeFolder;
using salvor::test::FakeVolumeItem;

namespace {

std::tm at(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

}  // namespace

TEST(ScenarioPlan, EachScenarioMakesItsEngineCalls) {
    struct Case {
        TScanType scenario;
        ScenarioOpen open;
        bool scan;
        const char* textKey;
        const char* picture;
        const char* header;
        bool model;
        bool diags;
    };
    const Case cases[] = {
        {TScanType::scanBrowse, ScenarioOpen::Volume, false, "", "", "wiz_save", true, false},
        {TScanType::scanDeletedFiles, ScenarioOpen::None, true, "core_scantype_scanDeletedFiles",
         "op_deletedscan", "wiz_save", true, false},
        {TScanType::scanLostFiles, ScenarioOpen::None, true, "core_scantype_scanLostFiles",
         "op_formattedscan", "wiz_save", true, false},
        {TScanType::scanLostVolumes, ScenarioOpen::None, true, "core_scantype_scanLostVolumes",
         "op_lostvolumescan", "wiz_volume", false, false},
        {TScanType::scanWipe, ScenarioOpen::OSVolume, false, "", "", "wiz_wipe", true, false},
        {TScanType::scanDiskDiags, ScenarioOpen::None, false, "", "", "wiz_diskdiags", false, true},
        {TScanType::scanDiskTools, ScenarioOpen::None, false, "", "", "", false, false},
        {static_cast<TScanType>(99), ScenarioOpen::None, false, "", "", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.scenario));
        const ScenarioPlan plan = scenarioPlan(c.scenario);
        EXPECT_EQ(plan.open, c.open);
        EXPECT_EQ(plan.startsScan, c.scan);
        EXPECT_EQ(plan.progressTextKey, c.textKey);
        EXPECT_EQ(plan.progressPicture, c.picture);
        EXPECT_EQ(plan.headerKey, c.header);
        EXPECT_EQ(plan.hintKey, plan.headerKey.empty() ? "" : plan.headerKey + "_hint");
        EXPECT_EQ(plan.buildsTreeModel, c.model);
        EXPECT_EQ(plan.preparesDiagnostics, c.diags);
    }
    // Only a file scan over earlier results asks first.
    for (int s = 0; s <= 6; ++s) {
        const auto scenario = static_cast<TScanType>(s);
        EXPECT_FALSE(asksRescan(false, scenario));
        EXPECT_EQ(asksRescan(true, scenario), s == 1 || s == 2) << s;
    }
}

TEST(ItemActionStates, FollowFocusSelectionAndItemKind) {
    // Letters: o open, s save, r folder report, S save-and-open, w wipe, v view, n rename, z resize,
    // e export, i import. Upper-case E/I/N/Z/V: enabled but hidden by a setting. Opening the last save
    // folder does not depend on the selection: always enabled.
    struct Case {
        const char* what;
        ItemActionInput in;
        const char* enabled;
    };
    auto input = [](FocusedView focus, int32_t n, bool container) {
        ItemActionInput in;
        in.hasCurrentItem = true;
        in.focus = focus;
        in.selectionCount = n;
        in.isContainer = container;
        return in;
    };
    auto ntfs = [&](const char* name, uint32_t attributes, bool expert, FocusedView focus) {
        ItemActionInput in = input(focus, 1, false);
        in.isNtfsItem = true;
        in.name = name;
        in.fileAttributes = attributes;
        in.expertMode = expert;
        return in;
    };
    ItemActionInput noItem = input(FocusedView::Table, 1, false);
    noItem.hasCurrentItem = false;
    ItemActionInput expertGrid = input(FocusedView::Table, 1, false);
    expertGrid.expertMode = true;
    ItemActionInput expertFolder = input(FocusedView::Table, 1, true);
    expertFolder.expertMode = true;
    ItemActionInput expertTree = input(FocusedView::Tree, 0, true);
    expertTree.expertMode = expertTree.hasParent = true;
    ItemActionInput expertTop = expertTree;
    expertTop.hasParent = false;
    ItemActionInput checkedOnly = input(FocusedView::Table, 0, false);
    checkedOnly.hasCurrentItem = false;
    checkedOnly.anyChecked = true;
    ItemActionInput hidden = ntfs("secret.doc", kFileAttributeEncrypted, true, FocusedView::Table);
    hidden.exportImportVisible = hidden.renameVisible = hidden.resizeVisible = hidden.viewVisible = false;
    const Case cases[] = {
        {"no current item", noItem, ""},
        {"tree, file", input(FocusedView::Tree, 0, false), "os r"},
        {"tree, folder", input(FocusedView::Tree, 0, true), "os rw"},
        {"tree, folder, expert: renamed in place", expertTree, "os rwn"},
        {"tree, the top folder, expert", expertTop, "os rw"},
        {"checked items, nothing selected", checkedOnly, "s rSw"},
        {"grid, one file", input(FocusedView::Table, 1, false), "os rSwv"},
        {"grid, one folder", input(FocusedView::Table, 1, true), "os rSw"},
        {"thumbnails, one file, expert", input(FocusedView::Thumbnails, 1, false), "os rSwv"},
        {"grid, one file, expert", expertGrid, "os rSwvnz"},
        {"grid, one folder, expert", expertFolder, "os rSwn"},
        {"grid, three", input(FocusedView::Table, 3, false), "os rw"},
        {"grid, none", input(FocusedView::Table, 0, false), ""},
        {"nothing focused", input(FocusedView::None, 2, false), ""},
        {"encrypted, expert", ntfs("secret.doc", kFileAttributeEncrypted, true, FocusedView::Table),
         "os rSwvnze"},
        {"encrypted, not expert", ntfs("secret.doc", kFileAttributeEncrypted, false, FocusedView::Table),
         "os rSwv"},
        {"backup in other case", ntfs("key.$EfS", 0, true, FocusedView::Thumbnails), "os rSwvi"},
        {"backup wins over encrypted", ntfs("k.$efs", kFileAttributeEncrypted, true, FocusedView::Table),
         "os rSwvnzi"},
        {"name only the suffix's tail", ntfs("efs", 0, true, FocusedView::Table), "os rSwvnz"},
        {"hidden by settings", hidden, "os rSwVNZE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ItemActionStates s = itemActionStates(c.in);
        const std::string want = c.enabled;
        auto on = [&](char letter) { return want.find(letter) != std::string::npos; };
        auto onAny = [&](char letter) { return on(letter) || on(static_cast<char>(std::toupper(letter))); };
        EXPECT_EQ(s.openItem.enabled, on('o'));
        EXPECT_EQ(s.save.enabled, on('s'));
        EXPECT_TRUE(s.openSavePath.enabled);
        EXPECT_EQ(s.saveFolderReport.enabled, on('r'));
        EXPECT_EQ(s.saveOpen.enabled, on('S'));
        EXPECT_EQ(s.wipeItem.enabled, on('w'));
        const std::pair<const ActionState*, char> hideable[] = {{&s.view, 'v'},
                                                                {&s.renameItem, 'n'},
                                                                {&s.resizeItem, 'z'},
                                                                {&s.exportEfs, 'e'},
                                                                {&s.importEfs, 'i'}};
        for (const auto& [state, letter] : hideable) {
            EXPECT_EQ(state->enabled, onAny(letter)) << letter;
            EXPECT_EQ(state->visible, on(letter)) << letter;
        }
        EXPECT_TRUE(s.save.visible && s.wipeItem.visible && s.openItem.visible);
    }
}

TEST(ItemActionStates, KnowBackupNamesInAnyCase) {
    for (const char* name : {"notes.txt.$efs", "NOTES.TXT.$EFS", "a.$Efs", ".$efs"})
        EXPECT_TRUE(hasEfsBackupName(name)) << name;
    for (const char* name : {"notes.efs", "a.$ef", "$efs", "a.$efs.txt", ""})
        EXPECT_FALSE(hasEfsBackupName(name)) << name;
}

TEST(TableSorting, HeaderClicksSetTheVolumesKeyAndOrder) {
    struct Case {
        SortState before;
        int32_t column;
        std::optional<SortState> after;
    };
    const Case cases[] = {
        {{1, 0}, 0, std::nullopt},    {{1, 0}, 2, std::nullopt},    {{1, 0}, 6, std::nullopt},
        {{1, 0}, -1, std::nullopt},   {{1, 0}, 1, SortState{1, 1}}, {{1, 1}, 1, SortState{1, 0}},
        {{1, 0}, 3, SortState{2, 0}}, {{2, 0}, 3, SortState{2, 1}}, {{2, 1}, 1, SortState{1, 1}},
        {{2, 1}, 4, SortState{3, 1}}, {{3, 0}, 5, SortState{4, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sortAfterHeaderClick(c.before, c.column), c.after) << c.before.key << " " << c.column;

    // The rows of a new table model follow each header click; folders stay first in both orders.
    TScanParams params;
    test::FakeVolume volume(nullptr, &params);
    auto folder = std::make_unique<FakeVolumeItem>("root", &volume, true);
    folder->listing = {fakeFile("b", "12345", 30, 2), fakeFolder("m"), fakeFile("a", "1", 20, 3),
                       fakeFile("c", "123", 10, 1), fakeFolder("k")};
    auto rows = [&] {
        TVolumeTableModel model(nullptr, folder.get(), nullptr);
        std::string names;
        for (int r = 0; r < model.getRowCount(); ++r) names += model.getCellText(r, 1);
        return names;
    };
    const std::pair<int32_t, const char*> clicks[] = {{1, "mkcba"}, {1, "kmabc"}, {3, "kmacb"}, {3, "mkbca"},
                                                      {4, "mkbac"}, {5, "mkabc"}, {5, "kmcba"}, {4, "kmcab"}};
    SortState state{volume.getSortKey(), volume.getSortOrder()};
    for (const auto& [column, want] : clicks) {
        state = sortAfterHeaderClick(state, column).value();
        volume.setSortKey(state.key);
        volume.setSortOrder(state.order);
        EXPECT_EQ(rows(), want) << "column " << column;
    }
}

// The columns but the name's are as wide as their content, and the name column takes the rest; in a table
// too narrow for every column's content, the narrow columns stay whole and the widest ones (the name's
// among them) are cut to one width, and no column reaches past the table.
TEST(ResultColumns, TheNameColumnTakesWhatTheOthersContentLeaves) {
    using Widths = std::array<int32_t, kResultColumnCount>;
    const Widths content = {0, 200, 80, 50, 120, 40, 60, 70};  // the others: 420
    Widths shortNames = content;
    shortNames[1] = 60;
    Widths longNames = content;
    longNames[1] = 400;
    const std::tuple<const char*, int32_t, bool, Widths, Widths> cases[] = {
        {"room to spare", 1000, false, content, {0, 580, 80, 50, 120, 40, 60, 70}},
        {"with check boxes", 1000, true, content, {24, 556, 80, 50, 120, 40, 60, 70}},
        {"short names, narrow", 500, false, shortNames, {0, 80, 80, 50, 120, 40, 60, 70}},
        {"long names, narrow: the name is cut", 600, false, longNames, {0, 180, 80, 50, 120, 40, 60, 70}},
        {"narrower: the widest four are cut alike", 400, false, longNames, {0, 64, 62, 50, 62, 40, 60, 62}},
        {"nothing", 0, true, content, {24, 0, 0, 0, 0, 0, 0, 0}},
        {"less than nothing", -50, false, content, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"no content measured", 300, false, Widths{}, {0, 300, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& [what, width, checkBoxes, measured, want] : cases) {
        SCOPED_TRACE(what);
        const Widths got = resultColumnWidths(width, checkBoxes, measured);
        EXPECT_EQ(got, want);
        int64_t total = 0;
        for (const int32_t w : got) total += w;
        EXPECT_LE(total, std::max(width, 0) +
                             (checkBoxes && width < kCheckBoxColumnWidth ? kCheckBoxColumnWidth : 0));
    }
}

TEST(PictureKinds, MapToTheFolderTreePictures) {
    const std::pair<int32_t, int32_t> cases[] = {{0, 0},  {1, 2},  {2, 2},  {3, 6},  {4, 4},   {5, 7},
                                                 {6, 6},  {7, 5},  {8, 5},  {9, 9},  {15, 8},  {16, 7},
                                                 {17, 5}, {18, 5}, {50, 0}, {58, 8}, {73, 23}, {-1, -1}};
    for (const auto& [kind, index] : cases) EXPECT_EQ(pictureKindToImageIndex(kind), index) << kind;
}

TEST(SaveFolder, DateTimeFormatAndDefaultFolder) {
    const std::tm when = at(2010, 12, 24, 10, 5, 7);
    const std::pair<const char*, const char*> formats[] = {
        {"MM-DD-YYYY hh-nn-ss", "12-24-2010 10-05-07"},
        {"d.m.yy h:n:s", "24.12.10 10:5:7"},
        {"'month' mm \"at\" hh", "month 12 at 10"},
        {"yyyy 'open", "2010 open"},
        {"", ""},
    };
    for (const auto& [format, want] : formats) EXPECT_EQ(formatSaveDateTime(format, when), want) << format;

    EXPECT_EQ(defaultSavePath("/media/d", "recovered", false, "", when), "/media/d/recovered/");
    EXPECT_EQ(defaultSavePath("/media/d/", "recovered", true, "MM-DD-YYYY hh-nn-ss", when),
              "/media/d/recovered/ 12-24-2010 10-05-07/");
    // A setting or a format never leaves the base folder.
    EXPECT_EQ(defaultSavePath("/h/", "../../etc", true, "hh:nn/ss", when), "/h/.._.._etc/ 10_05_07/");
    EXPECT_EQ(defaultSavePath("/h", "..", false, "", when), "/h/__/");
    EXPECT_EQ(defaultSavePath("/h", "", false, "", when), "/h/_/");
}

TEST(SaveFolder, BaseOnAVolumeAndTheHomeProposal) {
    struct Case {
        const char* mount;
        const char* home;
        bool preferHome;
        const char* want;
    };
    const Case cases[] = {
        {"/", "/home/ann", true, "/home/ann/"},      {"/", "/home/ann", false, "/"},
        {"/home", "/home/ann/", true, "/home/ann/"}, {"/mnt/data", "/mnt/data2/ann", true, "/mnt/data/"},
        {"/Home", "/home/ann", true, "/Home/"},      {"/mnt/usb", "/home/ann", true, "/mnt/usb/"},
        {"/mnt/usb", "", true, "/mnt/usb/"},
    };
    for (const Case& c : cases) EXPECT_EQ(saveBaseOnVolume(c.mount, c.home, c.preferHome), c.want) << c.mount;

    const std::tm when = at(2026, 1, 2, 3, 4, 5);
    std::vector<std::string> asked;
    auto safe = [&](const std::string& path) {
        asked.push_back(path);
        return true;
    };
    EXPECT_EQ(proposeHomeSaveFolder("/home/ann/", "recovered", false, "", when, safe), "/home/ann/recovered");
    EXPECT_EQ(asked, std::vector<std::string>{"/home/ann/recovered"});
    EXPECT_EQ(proposeHomeSaveFolder("/home/ann", "recovered", false, "", when,
                                    [](const std::string&) { return false; }),
              "");
    EXPECT_EQ(proposeHomeSaveFolder("", "recovered", false, "", when, safe), "");
}

TEST(SaveFolder, FreeSpaceMinimum) {
    const std::pair<const char*, std::optional<int64_t>> settings[] = {
        {"0", 0},
        {"1048576", 1048576},
        {"0x40000000", int64_t{1} << 30},
        {" 0X10 ", 16},
        {"-5", -5},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"0xffffffffffffffffff", std::nullopt},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"12MB", std::nullopt},
        {"0x-5", std::nullopt},
    };
    for (const auto& [text, want] : settings) EXPECT_EQ(parseByteCountSetting(text), want) << text;

    EXPECT_TRUE(enoughFreeSpace(0, 0));
    EXPECT_TRUE(enoughFreeSpace(0, -1));
    EXPECT_TRUE(enoughFreeSpace(uint64_t{1} << 30, int64_t{1} << 30));
    EXPECT_FALSE(enoughFreeSpace((uint64_t{1} << 30) - 1, int64_t{1} << 30));
    EXPECT_TRUE(enoughFreeSpace(std::numeric_limits<uint64_t>::max(), std::numeric_limits<int64_t>::max()));
}

TEST(ItemChecks, PropagateDownAndUpAndFeedTheSave) {
    auto root = std::make_unique<FakeVolumeItem>("root", nullptr, true);
    root->listing = {fakeFolder("docs", {fakeFile("a"), fakeFile("b"), fakeFolder("deep", {fakeFile("c")})}),
                     fakeFile("top")};
    root->loadChildren();
    TVolumeItem* docs = root->getChild(0, true);
    TVolumeItem* top = root->getChild(1, true);
    ASSERT_EQ(docs->getName(), "docs");
    docs->loadChildren();
    TVolumeItem* a = docs->getChild(0, true);
    TVolumeItem* b = docs->getChild(1, true);
    TVolumeItem* deep = docs->getChild(2, true);
    ASSERT_EQ(deep->getName(), "deep");
    ASSERT_FALSE(deep->childrenLoaded());

    EXPECT_TRUE(checkedItems(root.get()).empty());

    // Checking a folder marks what is listed below it; the folders above become mixed.
    setItemCheck(docs, true);
    EXPECT_EQ(checkStateOf(a), CheckState::Checked);
    EXPECT_EQ(checkStateOf(deep), CheckState::Checked);
    EXPECT_EQ(checkStateOf(root.get()), CheckState::Mixed);
    EXPECT_EQ(checkedItems(root.get()), std::vector<TVolumeItem*>{docs});

    // Children listed later take their folder's mark.
    deep->loadChildren();
    inheritCheck(deep);
    ASSERT_EQ(deep->getChildCount(true), 1);
    EXPECT_EQ(checkStateOf(deep->getChild(0, true)), CheckState::Checked);

    // Unchecking one file makes its folders mixed (root only through its mixed child); the save takes
    // the rest one by one.
    setItemCheck(b, false);
    EXPECT_EQ(checkStateOf(docs), CheckState::Mixed);
    EXPECT_EQ(checkStateOf(root.get()), CheckState::Mixed);
    EXPECT_EQ(checkedItems(root.get()), (std::vector<TVolumeItem*>{a, deep}));
    EXPECT_EQ(checkedTotals(root.get()).files, 2);  // a and deep's c: folders are not counted

    // Unchecking the rest leaves every folder unchecked.
    setItemCheck(a, false);
    setItemCheck(deep->getChild(0, true), false);
    EXPECT_EQ(checkStateOf(deep), CheckState::Unchecked);
    EXPECT_EQ(checkStateOf(root.get()), CheckState::Unchecked);

    // Everything checked by its leaves makes every folder checked.
    setItemCheck(docs, true);
    setItemCheck(top, true);
    EXPECT_EQ(checkStateOf(root.get()), CheckState::Checked);
    EXPECT_EQ(checkedItems(root.get()), std::vector<TVolumeItem*>{root.get()});
    EXPECT_EQ(checkedTotals(root.get()).files, 4);
    setItemCheck(root.get(), false);
    EXPECT_EQ(checkStateOf(deep->getChild(0, true)), CheckState::Unchecked);
    EXPECT_TRUE(checkedItems(root.get()).empty());
}

TEST(ItemChecks, AVeryDeepChainIsWalkedWithoutRecursion) {
    auto root = std::make_unique<FakeVolumeItem>("root", nullptr, true);
    TVolumeItem* folder = root.get();
    for (int i = 0; i < 50000; ++i) folder = folder->addNewChild<TDummyVolumeItem>("d", nullptr, true);
    setItemCheck(folder, true);
    EXPECT_EQ(checkStateOf(root.get()), CheckState::Checked);
    EXPECT_EQ(checkedItems(root.get()), std::vector<TVolumeItem*>{root.get()});
    EXPECT_EQ(checkedTotals(root.get()).files, 0);  // folders only, walked without recursion too
    setItemCheck(root.get(), false);
    EXPECT_EQ(checkStateOf(folder), CheckState::Unchecked);
}

TEST(ItemEdits, SizeTextIsACountOfZeroOrMore) {
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {"123", 123}, {" 42 ", 42}, {"+7", 7},   {"0", 0}, {"9223372036854775807", INT64_MAX},
        {"-5", {}},   {"abc", {}},  {"12x", {}}, {"", {}}, {"9223372036854775808", {}},
        {"0x10", {}}, {"1 2", {}},  {"--1", {}}};
    for (const auto& [text, size] : cases) EXPECT_EQ(parseEditedSize(text), size) << '"' << text << '"';
}

TEST(ItemOpening, TheTypeChoosesTheOpenerAndRunnableFilesAreAlwaysAsked) {
    const std::pair<const char*, ItemOpener> openers[] = {{"", ItemOpener::Associated},
                                                          {"audio/mpeg", ItemOpener::MediaPlayer},
                                                          {"Video/MP4", ItemOpener::MediaPlayer},
                                                          {"image/jpeg", ItemOpener::PictureViewer},
                                                          {"application/pdf", ItemOpener::Nothing}};
    for (const auto& [mime, opener] : openers) EXPECT_EQ(openerOfMimeType(mime), opener) << mime;

    struct Case {
        const char* name;
        const char* mime;
        bool runnable;
    };
    const Case cases[] = {{"photo.jpg", "", false},
                          {"notes.txt", "text/plain", false},
                          {"start.desktop", "", true},
                          {"INSTALL.SH", "", true},
                          {"setup.exe", "", true},
                          {"tool", "application/x-executable", true},
                          {"run", "text/x-shellscript", true},
                          {".sh", "", false},
                          {"archive.tar.gz", "", false}};
    for (const Case& c : cases) EXPECT_EQ(isRunnableFile(c.name, c.mime), c.runnable) << c.name;
}
