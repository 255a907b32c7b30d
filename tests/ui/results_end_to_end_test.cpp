// The program's main job in its real windows on Qt's offscreen platform, driven as a user drives it: open
// a whole-disk image, choose a partition (or the disk, for the lost-volume scan) on the volume page, pick
// the scenario, run it behind the progress dialog, find the files in the result tree by name, check them
// in the table, save them into a folder chosen in the file dialog. The Sleuth Kit reads the same files
// at the partitions' true offsets; every saved file must equal what it reads.

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "core/engine_utils.h"
#include "core/settings_sandbox.h"  // tests/core
#include "core/stop_watch.h"
#include "disk/cached_disk.h"
#include "disk/device_change.h"
#include "disk/disk_manager.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "platform/temp_folder.h"  // tests/platform
#include "support/captured_log.h"
#include "support/fixture_images.h"
#include "support/run_program.h"
#include "ui/controls/chooser.h"
#include "ui/dialogs.h"
#include "ui/disk_rows.h"
#include "ui/disk_tree_view.h"
#include "ui/main_window.h"
#include "ui/progress_dialog.h"
#include "ui/progress_state.h"
#include "ui/result_models.h"
#include "ui/window_doubles.h"  // tests/ui
#include "window_wait.h"

using namespace salvor;

namespace {

// The layout that make_results_images.sh writes, in 512-byte sectors.
constexpr uint64_t kNtfsStart = 2048;
constexpr uint64_t kFatStart = 34816;

std::string resultsImage(const std::string& name, std::string* whyNot) {
    return test::fixtureImage("make_results_images.sh", test::fixtureFolder("results"), name, whyNot);
}

using test::NoMachineDisks;

bool haveSleuthKit() {
    return test::runProgram({"sh", "-c", "command -v icat && command -v fls"}) == 0;
}

// What The Sleuth Kit reads for each named file of the volume at start (one listing per volume).
std::map<std::string, std::string> sleuthKitFiles(const std::string& image, uint64_t start,
                                                  const std::set<std::string>& names) {
    std::map<std::string, std::string> files;
    std::string listing;
    const std::string offset = std::to_string(start);
    if (test::runProgram({"fls", "-r", "-p", "-o", offset, image}, &listing) != 0) return files;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        const size_t colon = line.find(':');
        if (tab == std::string::npos || colon == std::string::npos || colon > tab) continue;
        const std::string path = line.substr(tab + 1);
        const std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
        if (!names.count(name)) continue;
        const size_t space = line.rfind(' ', colon);
        const std::string inode = line.substr(space + 1, colon - space - 1);
        test::runProgram({"icat", "-o", offset, image, inode}, &files[name]);
    }
    return files;
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

using test::LoopingAsker;

struct Session {
    test::CapturedLog log;
    test::SettingsSandbox sandbox{"salvor"};
    LoopingAsker asker;
    ScriptedFileDialogs files;
    ScriptedDesktop desktop;
    std::unique_ptr<TForm1> window;
    NoMachineDisks* disks = nullptr;

    Session() {
        InitConfig();
        Config()->WriteValue("main", "autoRefreshDevices", false);
        auto manager = std::make_unique<NoMachineDisks>();
        disks = manager.get();
        window = test::showMainWindow(asker, files, desktop, std::move(manager));
    }
    ~Session() { window.reset(); }

    // From the welcome page to the volume page; opens the image through the file dialog.
    void openImage(const std::string& image) {
        window->wizardContinue();
        window->wizardContinue();
        ASSERT_EQ(window->currentPage(), WizardPage::SelectVolume);
        files.queuePath(image);
        window->action("ActionLoadImageFile")->trigger();
    }

    // Opens the image through the file dialog and gives the IDs of the rows at depth (0 disks, 1 their
    // partitions).
    std::vector<std::string> openRows(const std::string& image, int32_t depth) {
        openImage(image);
        return rowIds(depth);
    }

    // The IDs of the listed rows at depth (0 disks, 1 their partitions), in the tree's order.
    std::vector<std::string> rowIds(int32_t depth) const {
        std::vector<std::string> ids;
        for (const DiskRow& row : window->sourceTree()->rows())
            if (row.depth == depth && row.kind != DiskRowKind::Note) ids.push_back(row.id);
        return ids;
    }

    // Picks the row, the scenario tile and walks over the check page, which starts the scan (browsing
    // needs no check page); the scan
    // ends on the page given (the results, or the volume page that lists what a lost-volume scan found).
    void runScenario(const std::string& rowId, TScanType scenario, WizardPage ending = WizardPage::Results) {
        ASSERT_TRUE(window->sourceTree()->selectId(rowId));
        window->wizardContinue();
        ASSERT_EQ(window->currentPage(), WizardPage::Scenario)
            << "continue enabled: " << window->action("ActionContinue")->isEnabled()
            << ", last question: " << (asker.asked().empty() ? "" : asker.asked().back().text);
        TChooser* tiles = window->scenarioChooser();
        bool found = false;
        for (int i = 0; i < tiles->count() && !found; ++i)
            if (tiles->getItem(i)->Tag == static_cast<int32_t>(scenario)) {
                tiles->setSelected(tiles->getItem(i));
                found = true;
            }
        ASSERT_TRUE(found) << "no tile for scenario " << static_cast<int>(scenario);
        window->wizardContinue();
        // Browsing starts at once; a scan is started from the check page.
        if (scenario != TScanType::scanBrowse) {
            ASSERT_EQ(window->currentPage(), WizardPage::Check);
            window->wizardContinue();
        }
        ASSERT_TRUE(test::waitForOperation(*window));
        ASSERT_EQ(window->currentPage(), ending);
        if (ending == WizardPage::Results) {
            ASSERT_NE(window->treeModel(), nullptr);
        }
    }

    std::string rowList() const {
        std::string text;
        for (const DiskRow& row : window->sourceTree()->rows())
            text += std::to_string(row.depth) + " " + row.id + " " + row.name + "\n";
        return text;
    }

    // Walks the folder tree as a user clicks through it, each folder shown in the table, and hands each
    // table to visit. On the way, every row's file-system column must name a file system in words: never
    // empty, never one of the program's class names ("TDummyVolumeItem").
    void forEachTable(const std::function<void(ResultTableModel&)>& visit) {
        ResultTreeModel* tree = window->treeModel();
        std::vector<QModelIndex> folders{tree->index(0, 0)};
        size_t visited = 0;
        while (!folders.empty() && visited < 10000) {
            const QModelIndex folder = folders.back();
            folders.pop_back();
            ++visited;
            window->resultTree()->setCurrentIndex(folder);
            // The folder is listed away from the GUI thread; the table follows.
            EXPECT_TRUE(test::waitForTable(*window, ResultTreeModel::itemOf(folder)));
            ResultTableModel* table = window->tableModel();
            if (table == nullptr) continue;
            EXPECT_EQ(table->folder(), ResultTreeModel::itemOf(folder));
            for (int r = 0; r < table->rowCount(); ++r) {
                const QString fileSystem = table->data(table->index(r, 6), Qt::DisplayRole).toString();
                EXPECT_FALSE(fileSystem.isEmpty()) << table->itemAt(r)->getName();
                EXPECT_FALSE(fileSystem.size() > 1 && fileSystem[0] == u'T' && fileSystem[1].isUpper())
                    << table->itemAt(r)->getName() << ": " << fileSystem.toStdString();
            }
            visit(*table);
            for (int c = 0; c < tree->rowCount(folder); ++c) folders.push_back(tree->index(c, 0, folder));
        }
    }

    // Walks the folder tree and checks the rows named in names in the table. The names found, with
    // whether their item is deleted.
    std::map<std::string, bool> checkInTable(const std::set<std::string>& names) {
        std::map<std::string, bool> found;
        forEachTable([&](ResultTableModel& table) {
            for (int r = 0; r < table.rowCount(); ++r) {
                TVolumeItem* item = table.itemAt(r);
                const std::string name =
                    table.data(table.index(r, 1), Qt::DisplayRole).toString().toStdString();
                if (item == nullptr || item->isContainer() || !names.count(name)) continue;
                EXPECT_TRUE(table.setData(table.index(r, 0), Qt::Checked, Qt::CheckStateRole));
                found[name] = item->isDeleted();
            }
        });
        return found;
    }

    // The rows of the results' top folder (the folders of the volumes found) by name, with their tool
    // tips.
    std::map<std::string, std::string> volumeFolders() {
        std::map<std::string, std::string> folders;
        window->resultTree()->setCurrentIndex(window->treeModel()->index(0, 0));
        ResultTableModel* table = window->tableModel();
        if (table == nullptr) return folders;
        for (int r = 0; r < table->rowCount(); ++r)
            folders[table->data(table->index(r, 1), Qt::DisplayRole).toString().toStdString()] =
                table->data(table->index(r, 1), Qt::ToolTipRole).toString().toStdString();
        return folders;
    }

    // Walks the folder tree to the named file and selects its row alone; false when it is not found.
    bool selectInTable(const std::string& name) {
        ResultTreeModel* tree = window->treeModel();
        std::vector<QModelIndex> folders{tree->index(0, 0)};
        for (size_t visited = 0; !folders.empty() && visited < 10000; ++visited) {
            const QModelIndex folder = folders.back();
            folders.pop_back();
            window->resultTree()->setCurrentIndex(folder);
            if (!test::waitForTable(*window, ResultTreeModel::itemOf(folder))) continue;
            ResultTableModel* table = window->tableModel();
            for (int r = 0; r < table->rowCount(); ++r)
                if (table->itemAt(r) && table->itemAt(r)->getName() == name) {
                    window->resultTable()->selectRow(r);
                    test::settle();
                    return true;
                }
            for (int c = 0; c < tree->rowCount(folder); ++c) folders.push_back(tree->index(c, 0, folder));
        }
        return false;
    }

    // Saves through the save action into a folder given in its file dialog; the saved files by name.
    std::map<std::string, std::string> saveInto(const std::string& folder) {
        std::map<std::string, std::string> saved;
        EXPECT_TRUE(window->action("ActionSave")->isEnabled());
        files.queuePath(folder);
        window->action("ActionSave")->trigger();
        EXPECT_TRUE(test::waitForOperation(*window));
        if (!std::filesystem::is_directory(folder)) return saved;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            if (entry.is_regular_file()) saved[entry.path().filename().string()] = fileText(entry.path());
        return saved;
    }
};

struct Volume {
    uint64_t start;
    std::set<std::string> deleted;  // the files deleted from it
    std::set<std::string> live;     // files still there
};

const Volume kNtfs{kNtfsStart, {"plan.bin", "ntfs gone.bin"}, {"report.txt", "kept.bin"}};
const Volume kFat{
    kFatStart, {"holiday photo.bin", "old notes.txt", "fat gone with a long name.bin"}, {"keep.txt"}};

// Each saved file equals The Sleuth Kit's reading of it on its volume.
void expectSleuthKitContent(const std::string& image, const std::map<std::string, std::string>& saved,
                            const std::vector<Volume>& volumes) {
    if (!haveSleuthKit()) return;
    for (const Volume& v : volumes) {
        std::set<std::string> names = v.deleted;
        names.insert(v.live.begin(), v.live.end());
        const std::map<std::string, std::string> oracle = sleuthKitFiles(image, v.start, names);
        for (const std::string& name : names) {
            const auto it = saved.find(name);
            if (it == saved.end()) continue;  // the caller checks which files were saved
            const auto read = oracle.find(name);
            ASSERT_NE(read, oracle.end()) << name << " is not in the listing of fls";
            EXPECT_EQ(it->second.size(), read->second.size()) << name;
            EXPECT_TRUE(it->second == read->second) << name << " differs from what icat reads";
        }
    }
}

}  // namespace

// Each partition of the disk in turn: its deleted files are found with their names, checked and saved
// as The Sleuth Kit reads them; "save" is offered only once something is checked, and the status bar
// counts the checks.
TEST(ResultsEndToEnd, DeletedFilesOfEachPartitionSaveAsTheSleuthKitReadsThem) {
    SALVOR_FIXTURE_IMAGE(image, resultsImage, "results.img");
    for (size_t p = 0; p < 2; ++p) {
        const Volume& volume = p == 0 ? kNtfs : kFat;
        SCOPED_TRACE(p == 0 ? "NTFS partition" : "FAT partition");
        Session s;
        const std::vector<std::string> partitions = s.openRows(image, 1);
        ASSERT_EQ(partitions.size(), 2U);
        s.runScenario(partitions[p], TScanType::scanDeletedFiles);
        // The list is the view worked in (the folder tree, which has the keyboard after the scan, saves its
        // folder).
        s.window->resultTable()->setFocus(Qt::MouseFocusReason);
        EXPECT_FALSE(s.window->action("ActionSave")->isEnabled());

        const std::map<std::string, bool> found = s.checkInTable(volume.deleted);
        ASSERT_EQ(found.size(), volume.deleted.size());
        for (const auto& [name, deleted] : found) EXPECT_TRUE(deleted) << name;
        QLabel* status = s.window->findChild<QLabel*>(QStringLiteral("StatusPanel1"));
        ASSERT_NE(status, nullptr);
        const std::string counts = status->text().toStdString();

        test::TempFolder out;
        const std::map<std::string, std::string> saved = s.saveInto(out / "saved");
        std::set<std::string> savedNames;
        uint64_t savedBytes = 0;
        for (const auto& entry : saved) {
            savedNames.insert(entry.first);
            savedBytes += entry.second.size();
        }
        EXPECT_EQ(savedNames, volume.deleted);
        EXPECT_NE(counts.find("Files checked: " + std::to_string(volume.deleted.size()) + " (" +
                              FormatSize(savedBytes) + ")"),
                  std::string::npos)
            << counts;
        expectSleuthKitContent(image, saved, {volume});
        // The dialog proposed a folder, never one on the image.
        ASSERT_FALSE(s.files.requests().empty());
        EXPECT_NE(s.files.requests().back().folder.rfind(test::fixtureFolder("results"), 0), 0U);
    }
}

// The disk whose partition table was zeroed: the lost-volume scan lists both volumes on the volume page;
// each, chosen there, gives its deleted files (deleted-file scan) and its live ones (browse), which save
// as The Sleuth Kit reads them at the volumes' true offsets.
TEST(ResultsEndToEnd, LostVolumesAreFoundAndTheirFilesSaveAsTheSleuthKitReadsThem) {
    SALVOR_FIXTURE_IMAGE(image, resultsImage, "results-lost.img");
    Session s;
    s.openImage(image);
    EXPECT_TRUE(s.rowIds(1).empty());
    const std::vector<std::string> disks = s.rowIds(0);
    ASSERT_EQ(disks.size(), 1U);
    s.runScenario(disks[0], TScanType::scanLostVolumes, WizardPage::SelectVolume);
    const std::vector<std::string> found = s.rowIds(1);
    ASSERT_EQ(found.size(), 2U) << s.rowList();

    std::map<std::string, std::string> saved;
    for (size_t v = 0; v < found.size(); ++v) {
        SCOPED_TRACE("found volume " + found[v]);
        // Back from the results to the volume page, where the found volumes stay listed.
        while (s.window->currentPage() != WizardPage::SelectVolume) s.window->wizardGoBack();
        s.runScenario(found[v], TScanType::scanDeletedFiles);
        const Volume& volume = v == 0 ? kNtfs : kFat;
        const std::map<std::string, bool> deleted = s.checkInTable(volume.deleted);
        ASSERT_EQ(deleted.size(), volume.deleted.size());
        test::TempFolder out;
        const std::map<std::string, std::string> files = s.saveInto(out / "saved");
        std::set<std::string> names;
        for (const auto& entry : files) names.insert(entry.first);
        EXPECT_EQ(names, volume.deleted);
        saved.insert(files.begin(), files.end());

        // Browsing the found volume gives its live files.
        while (s.window->currentPage() != WizardPage::SelectVolume) s.window->wizardGoBack();
        s.runScenario(found[v], TScanType::scanBrowse);
        ASSERT_EQ(s.checkInTable(volume.live).size(), volume.live.size());
        test::TempFolder liveOut;
        const std::map<std::string, std::string> live = s.saveInto(liveOut / "saved");
        names.clear();
        for (const auto& entry : live) names.insert(entry.first);
        EXPECT_EQ(names, volume.live);
        saved.insert(live.begin(), live.end());
    }
    EXPECT_EQ(saved.size(),
              kNtfs.deleted.size() + kNtfs.live.size() + kFat.deleted.size() + kFat.live.size());
    // The Sleuth Kit reads the volumes where the intact disk's table put them.
    expectSleuthKitContent(image, saved, {kNtfs, kFat});
}

// Ctrl+W on a deleted file of a volume the partition table lists asks the plain wipe question; on the
// same volume found by the lost-volume scan it warns of the lost volume and names it. No leaves the image
// as it was.
TEST(ResultsEndToEnd, TheWipeWarnsOfALostVolumeOnlyWhereTheVolumeIsLostAndNamesIt) {
    SALVOR_FIXTURE_IMAGE(image, resultsImage, "results.img");
    SALVOR_FIXTURE_IMAGE(lostImage, resultsImage, "results-lost.img");
    const std::string intact = fileText(image), lost = fileText(lostImage);
    auto wipeQuestion = [](Session& s) -> std::string {
        if (!s.selectInTable("ntfs gone.bin")) return "<no ntfs gone.bin>";
        QTableView* table = s.window->resultTable();
        s.window->activateWindow();
        table->setFocus(Qt::OtherFocusReason);
        test::settle();
        const size_t asked = s.asker.asked().size();
        s.asker.queueAnswer(kResultNo);
        QTest::keyClick(table, Qt::Key_W, Qt::ControlModifier);
        test::settle();
        if (s.window->operationRunning()) return "<a wipe started>";
        if (s.asker.asked().size() != asked + 1)
            return "<" + std::to_string(s.asker.asked().size() - asked) + " questions>";
        return s.asker.asked().back().text;
    };
    {
        SCOPED_TRACE("the listed NTFS partition");
        Session s;
        const std::vector<std::string> partitions = s.openRows(image, 1);
        ASSERT_EQ(partitions.size(), 2U);
        ASSERT_NO_FATAL_FAILURE(s.runScenario(partitions[0], TScanType::scanDeletedFiles));
        EXPECT_EQ(wipeQuestion(s), tr("other_wipeconfirmation"));
    }
    {
        SCOPED_TRACE("the NTFS volume the lost-volume scan found");
        Session s;
        s.openImage(lostImage);
        const std::vector<std::string> disks = s.rowIds(0);
        ASSERT_EQ(disks.size(), 1U);
        ASSERT_NO_FATAL_FAILURE(
            s.runScenario(disks[0], TScanType::scanLostVolumes, WizardPage::SelectVolume));
        const std::vector<std::string> found = s.rowIds(1);
        ASSERT_EQ(found.size(), 2U) << s.rowList();
        ASSERT_NO_FATAL_FAILURE(s.runScenario(found[0], TScanType::scanDeletedFiles));
        EXPECT_EQ(wipeQuestion(s), trFmt("other_wipedeletedLostwarning", "RESNTFS"));
    }
    EXPECT_TRUE(fileText(image) == intact);
    EXPECT_TRUE(fileText(lostImage) == lost);
}

// The save target: a folder on the source is refused with the message and the dialog asked again; save
// and open opens the saved file through the desktop.
TEST(ResultsEndToEnd, SaveRefusesTheSourceAndSaveAndOpenOpensTheFile) {
    SALVOR_FIXTURE_IMAGE(image, resultsImage, "results.img");
    Session s;
    const std::vector<std::string> partitions = s.openRows(image, 1);
    ASSERT_EQ(partitions.size(), 2U);
    s.runScenario(partitions[1], TScanType::scanDeletedFiles);
    // A selected row is enough to save; no selection and no check is not.
    QAction* save = s.window->action("ActionSave");
    ASSERT_GT(s.window->tableModel()->rowCount(), 0);
    s.window->resultTable()->setFocus(Qt::MouseFocusReason);
    s.window->resultTable()->selectRow(0);
    EXPECT_TRUE(save->isEnabled());
    s.window->resultTable()->clearSelection();
    EXPECT_FALSE(save->isEnabled());
    ASSERT_EQ(s.checkInTable({"fat gone with a long name.bin"}).size(), 1U);

    // The image file itself is a target that writes the source: refused, and the dialog comes again.
    test::TempFolder out;
    s.files.queuePath(image);
    s.files.queuePath(out / "opened");
    const size_t askedBefore = s.asker.asked().size();
    s.window->action("ActionSaveOpenFP")->trigger();
    ASSERT_TRUE(test::waitForOperation(*s.window));
    ASSERT_EQ(s.asker.asked().size(), askedBefore + 1);
    EXPECT_EQ(s.asker.asked().back().text, tr("other_cannotsavetovolume"));
    ASSERT_EQ(s.desktop.opened().size(), 1U);
    const std::filesystem::path opened = s.desktop.opened()[0];
    EXPECT_EQ(opened.filename(), "fat gone with a long name.bin");
    EXPECT_TRUE(std::filesystem::is_regular_file(opened));
    EXPECT_EQ(opened.string().rfind(out / "opened", 0), 0U);
}

// A user's whole session on one disk: the NTFS partition scanned, back to the volume page, the FAT
// partition scanned and saved from, back again, the NTFS partition browsed and saved from. The event
// loop turns between the steps as it does for a user (a view lays out its rows from a timer), so a
// result view that still reads a freed tree is caught. Every saved file equals what icat reads.
TEST(ResultsEndToEnd, AWholeSessionScansOneVolumeThenTheOtherAndSavesFromBoth) {
    SALVOR_FIXTURE_IMAGE(image, resultsImage, "results.img");
    Session s;
    using test::settle;
    auto backToVolumes = [&] {
        for (int i = 0; i < 8 && s.window->currentPage() != WizardPage::SelectVolume; ++i) {
            s.window->wizardGoBack();
            settle();
        }
        ASSERT_EQ(s.window->currentPage(), WizardPage::SelectVolume);
        EXPECT_TRUE(s.window->action("ActionGoBack")->isEnabled());
        // The results' counts stay with the results page (the panel tells the free memory here).
        const std::string counts = tr("other_resultcounts");
        EXPECT_EQ(s.window->findChild<QLabel*>(QStringLiteral("StatusPanel1"))
                      ->text()
                      .toStdString()
                      .find(counts.substr(0, counts.find('%'))),
                  std::string::npos);
    };
    const std::vector<std::string> partitions = s.openRows(image, 1);
    ASSERT_EQ(partitions.size(), 2U);

    s.runScenario(partitions[0], TScanType::scanDeletedFiles);
    settle();
    // The NTFS folder open in the table and the tree, as a user leaves them.
    ASSERT_EQ(s.checkInTable({"plan.bin"}).size(), 1U);
    settle();
    backToVolumes();

    std::map<std::string, std::string> saved;
    s.runScenario(partitions[1], TScanType::scanDeletedFiles);
    settle();
    ASSERT_EQ(s.checkInTable(kFat.deleted).size(), kFat.deleted.size());
    test::TempFolder out;
    const std::map<std::string, std::string> fromFat = s.saveInto(out / "fat");
    settle();
    std::set<std::string> names;
    for (const auto& entry : fromFat) names.insert(entry.first);
    EXPECT_EQ(names, kFat.deleted);
    saved.insert(fromFat.begin(), fromFat.end());
    backToVolumes();

    s.runScenario(partitions[0], TScanType::scanBrowse);
    settle();
    ASSERT_EQ(s.checkInTable(kNtfs.live).size(), kNtfs.live.size());
    const std::map<std::string, std::string> fromNtfs = s.saveInto(out / "ntfs");
    settle();
    names.clear();
    for (const auto& entry : fromNtfs) names.insert(entry.first);
    EXPECT_EQ(names, kNtfs.live);
    saved.insert(fromNtfs.begin(), fromNtfs.end());
    expectSleuthKitContent(image, saved, {kNtfs, kFat});
}

// Loop devices come and go while the user works (30 events at a time, as a burst of udev events): on the
// volume page and the scenario page the list is read once per burst, the chosen partition stays chosen
// (the same disk object) and the navigation comes back; while a scan runs nothing is read again and the
// scan's disk stays; the refresh that waited runs when the volume page shows again, keeping the results.
TEST(ResultsEndToEnd, DeviceChangesKeepTheChoiceTheScansDiskAndTheNavigation) {
    SALVOR_FIXTURE_IMAGE(image, resultsImage, "results.img");
    Session s;
    Config()->WriteValue("main", "autoRefreshDevices", true);
    s.window->watchDeviceChanges(false);
    s.window->setDeviceRefreshDelay(0);
    auto burst = [&] {
        for (int i = 0; i < 30; ++i)
            s.window->deviceChange()->post({i % 2 ? DeviceAction::Removal : DeviceAction::Arrival,
                                            "loop" + std::to_string(i % 3), false});
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
        EXPECT_FALSE(s.window->deviceRefreshPending());
    };
    const std::vector<std::string> partitions = s.openRows(image, 1);
    ASSERT_EQ(partitions.size(), 2U);
    ASSERT_TRUE(s.window->sourceTree()->selectId(partitions[1]));
    TDisk* chosen = s.window->currentDisk();
    ASSERT_NE(chosen, nullptr);

    for (const WizardPage page : {WizardPage::SelectVolume, WizardPage::Scenario}) {
        SCOPED_TRACE(page == WizardPage::SelectVolume ? "volume page" : "scenario page");
        if (page == WizardPage::Scenario) s.window->wizardContinue();
        ASSERT_EQ(s.window->currentPage(), page);
        const int scans = s.disks->scans;
        burst();
        EXPECT_EQ(s.disks->scans, scans + 1);
        EXPECT_EQ(s.window->sourceTree()->selectedId(), partitions[1]);
        EXPECT_EQ(s.window->currentDisk(), chosen);
        EXPECT_EQ(s.window->recovery()->getDisk()->filteredDisk(), chosen);
        EXPECT_TRUE(s.window->action("ActionContinue")->isEnabled());
        EXPECT_TRUE(s.window->action("ActionGoBack")->isEnabled());
    }

    // The deleted-file scan; a burst while it runs reads nothing and leaves its disk alone.
    TChooser* tiles = s.window->scenarioChooser();
    for (int i = 0; i < tiles->count(); ++i)
        if (tiles->getItem(i)->Tag == static_cast<int32_t>(TScanType::scanDeletedFiles))
            tiles->setSelected(tiles->getItem(i));
    s.window->wizardContinue();
    ASSERT_EQ(s.window->currentPage(), WizardPage::Check);
    s.window->wizardContinue();
    ASSERT_TRUE(s.window->operationRunning());
    const TCachedDisk* scanned = s.window->recovery()->getDisk();
    const int scans = s.disks->scans;
    burst();
    EXPECT_EQ(s.disks->scans, scans);
    EXPECT_EQ(s.window->recovery()->getDisk(), scanned);
    ASSERT_TRUE(test::waitForOperation(*s.window));
    ASSERT_EQ(s.window->currentPage(), WizardPage::Results);
    TVolumeItem* results = s.window->recovery()->getRootItem();
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(s.checkInTable(kFat.deleted).size(), kFat.deleted.size());

    // Back on the volume page the waiting refresh runs: the choice, the disk and the results stay.
    for (int i = 0; i < 8 && s.window->currentPage() != WizardPage::SelectVolume; ++i)
        s.window->wizardGoBack();
    ASSERT_EQ(s.window->currentPage(), WizardPage::SelectVolume);
    EXPECT_EQ(s.disks->scans, scans + 1);
    EXPECT_EQ(s.window->sourceTree()->selectedId(), partitions[1]);
    EXPECT_EQ(s.window->currentDisk(), chosen);
    EXPECT_EQ(s.window->recovery()->getRootItem(), results);
    EXPECT_TRUE(s.window->action("ActionContinue")->isEnabled());
    EXPECT_EQ(s.window->diskManager()->retiredCount(), 0U);
}

// What the table shows of each item, over a whole-disk deleted-file scan of the disk whose FAT partition
// holds a live and a deleted text file side by side: a deleted file looks different from a live one of the
// same type and says "Deleted" in the State column and its tool tip; the type column names the type as
// the file manager does; both volumes are named by their labels, their first blocks in the tool tips.
TEST(ResultsEndToEnd, TheTableShowsWhatEachItemIs) {
    SALVOR_FIXTURE_IMAGE(image, resultsImage, "results.img");
    Session s;
    const std::vector<std::string> disks = s.openRows(image, 0);
    ASSERT_EQ(disks.size(), 1U);
    s.runScenario(disks[0], TScanType::scanDeletedFiles);
    ASSERT_EQ(s.window->tableModel()->headerData(7, Qt::Horizontal, Qt::DisplayRole).toString(), "State");

    const std::map<std::string, std::string> volumes = s.volumeFolders();
    ASSERT_EQ(volumes.size(), 2U);
    ASSERT_EQ(volumes.count("RESNTFS"), 1U);
    ASSERT_EQ(volumes.count("RESFAT"), 1U);
    EXPECT_NE(volumes.at("RESNTFS").find("Starts at block " + std::to_string(kNtfsStart)), std::string::npos)
        << volumes.at("RESNTFS");
    EXPECT_NE(volumes.at("RESFAT").find("Starts at block " + std::to_string(kFatStart)), std::string::npos)
        << volumes.at("RESFAT");

    struct Row {
        QString type, state, tip;
        QImage picture;
    };
    std::map<std::string, Row> rows;
    s.forEachTable([&](ResultTableModel& table) {
        for (int r = 0; r < table.rowCount(); ++r) {
            const QModelIndex name = table.index(r, 1);
            const QIcon icon = table.data(name, Qt::DecorationRole).value<QIcon>();
            rows[table.data(name, Qt::DisplayRole).toString().toStdString()] = {
                table.data(table.index(r, 2), Qt::DisplayRole).toString(),
                table.data(table.index(r, ResultTableModel::kStateColumn), Qt::DisplayRole).toString(),
                table.data(name, Qt::ToolTipRole).toString(), icon.pixmap(QSize(32, 32)).toImage()};
        }
    });
    ASSERT_EQ(rows.count("keep.txt"), 1U);
    ASSERT_EQ(rows.count("old notes.txt"), 1U);
    ASSERT_EQ(rows.count("Pics"), 1U);
    const Row& live = rows.at("keep.txt");
    const Row& deleted = rows.at("old notes.txt");
    EXPECT_EQ(live.state, "");
    EXPECT_EQ(deleted.state, "Deleted");
    EXPECT_TRUE(deleted.tip.contains("Deleted")) << deleted.tip.toStdString();
    EXPECT_FALSE(live.tip.contains("Deleted")) << live.tip.toStdString();
    EXPECT_EQ(live.type, "plain text document");
    EXPECT_EQ(deleted.type, live.type);
    EXPECT_EQ(rows.at("Pics").type, "Folder");
    ASSERT_FALSE(live.picture.isNull());
    EXPECT_NE(live.picture, deleted.picture);
    for (const std::string& name : kFat.deleted) EXPECT_EQ(rows.at(name).state, "Deleted") << name;
    for (const std::string& name : kNtfs.deleted) EXPECT_EQ(rows.at(name).state, "Deleted") << name;
}

// Whatever reader found them and whatever scan: the folders of a disk's volumes are named alike, by
// label or by partition and kind ("Part00 (NTFS)"; one rebuilt from what the scan found where another is
// mounted says so), never by a block alone where the partition table names the place; the block is in the
// tool tip.
TEST(ResultsEndToEnd, VolumesOfAWholeDiskAreNamedAlike) {
    SALVOR_FIXTURE_IMAGE(image, resultsImage, "results.img");
    for (const TScanType scan : {TScanType::scanDeletedFiles, TScanType::scanLostFiles}) {
        SCOPED_TRACE(ScanTypeName(scan));
        Session s;
        const std::vector<std::string> disks = s.openRows(image, 0);
        ASSERT_EQ(disks.size(), 1U);
        s.runScenario(disks[0], scan);
        const std::map<std::string, std::string> volumes = s.volumeFolders();
        ASSERT_GE(volumes.size(), 2U);
        for (const auto& [name, tip] : volumes) {
            SCOPED_TRACE(name);
            const bool label = name == "RESNTFS" || name == "RESFAT";
            const std::string rebuilt = ", " + tr("other_volumerebuilt") + ")";
            EXPECT_TRUE(label || name == "Part00 (NTFS)" || name == "Part01 (FAT)" ||
                        name == "Part00 (NTFS" + rebuilt || name == "Part01 (FAT" + rebuilt);
            EXPECT_NE(tip.find("Starts at block "), std::string::npos) << tip;
        }
        // Every row of every folder names its file system in words (checked on the way).
        s.forEachTable([](ResultTableModel&) {});
    }
}

// A save of the deleted files behind the progress dialog: the bar shows the engine's percent between the
// files and the counts line the files and bytes; the save ends with its box saying how many files went where.
// A cancel at the first percent stops the save before the second file, and the box says so. With its
// switch off the save ends without a box.
TEST(ResultsEndToEnd, ASaveShowsItsPercentAndEndsWithItsFinishedMessage) {
    SALVOR_FIXTURE_IMAGE(image, resultsImage, "results.img");
    Session s;
    const std::vector<std::string> partitions = s.openRows(image, 1);
    ASSERT_EQ(partitions.size(), 2U);
    s.runScenario(partitions[1], TScanType::scanDeletedFiles);
    ASSERT_EQ(s.checkInTable(kFat.deleted).size(), kFat.deleted.size());
    ASSERT_FALSE(s.asker.asked().empty());
    EXPECT_EQ(s.asker.asked().back().caption, tr("gui_Information"));
    EXPECT_EQ(s.asker.asked().back().text.rfind(tr("other_scandeletedfiles_finishedmsg"), 0), 0U);

    // Each progress report passes the engine's two-second throttle, without any waiting.
    SteppingClock clock(3000000);
    ScopedDefaultClock useClock(clock);
    TProgressForm* progress = s.window->progressForm();
    QProgressBar* bar = progress->progressBar();
    std::vector<int> percents;
    std::function<void()> atPercent;
    QObject guard;  // goes before what the slot uses
    QObject::connect(bar, &QProgressBar::valueChanged, &guard, [&](int value) {
        if (bar->maximum() != 100 || value <= 0 || value >= 100) return;
        percents.push_back(value);
        if (atPercent) atPercent();
    });

    test::TempFolder out;
    size_t asked = s.asker.asked().size();
    const std::map<std::string, std::string> all = s.saveInto(out / "saved");
    const int64_t files = static_cast<int64_t>(kFat.deleted.size());
    EXPECT_EQ(all.size(), kFat.deleted.size());
    uint64_t bytes = 0;
    for (const auto& entry : all) bytes += entry.second.size();
    EXPECT_FALSE(percents.empty()) << "the bar showed no percent between the files";
    const std::string counts = progress->findChild<QLabel*>(QStringLiteral("Label5"))->text().toStdString();
    EXPECT_NE(counts.find(" of " + std::to_string(files)), std::string::npos) << counts;
    EXPECT_NE(counts.find(FormatSize(bytes)), std::string::npos) << counts;
    ASSERT_EQ(s.asker.asked().size(), asked + 1);
    const ScriptedAsker::Asked& box = s.asker.asked().back();
    EXPECT_EQ(box.caption, tr("gui_Information"));
    EXPECT_EQ(box.kind, QuestionKind::Information);
    EXPECT_EQ(box.text.rfind(trFmt("other_savethread_finishedmsg", files), 0), 0U) << box.text;
    EXPECT_NE(box.text.find(out / "saved"), std::string::npos) << box.text;

    // Cancelled at the first percent: the worker stops at its next progress point.
    percents.clear();
    atPercent = [progress] { progress->cancelClicked(); };
    asked = s.asker.asked().size();
    EXPECT_EQ(s.saveInto(out / "stopped").size(), 1U);
    atPercent = nullptr;
    EXPECT_EQ(percents.size(), 1U);
    ASSERT_EQ(s.asker.asked().size(), asked + 1);
    const std::string stopped = s.asker.asked().back().text;
    EXPECT_EQ(stopped.rfind(trFmt("other_savethread_finishedmsg", int64_t{1}), 0), 0U) << stopped;
    EXPECT_NE(stopped.find(tr("other_finishedmsg_cancelled")), std::string::npos) << stopped;

    Config()->WriteValue("main", "show_SaveThread_FinishedMsg", false);
    asked = s.asker.asked().size();
    EXPECT_EQ(s.saveInto(out / "quiet").size(), kFat.deleted.size());
    EXPECT_EQ(s.asker.asked().size(), asked);
}

// A folder that the volume leads to from two entries (an EXT2 volume where debugfs named docs again as
// copy): the tree lists the folder once, from docs; copy shows "Damaged" and says in its tool tip where the
// folder is, opens on nothing, and the save names it while it saves the folder's file once.
static std::string linkedTwiceImage(const std::string& name, std::string* whyNot) {
    return test::fixtureImage("make_linked_twice_images.sh", test::fixtureFolder("linked"), name, whyNot);
}

TEST(ResultsEndToEnd, AFolderLinkedTwiceIsListedOnceAndItsSecondEntryShowsDamaged) {
    SALVOR_FIXTURE_IMAGE(image, linkedTwiceImage, "ext2-twice.img");
    Session s;
    // The volume fills the image: its row is the disk's, or one below it.
    std::vector<std::string> rows = s.openRows(image, 1);
    if (rows.empty()) rows = s.rowIds(0);
    ASSERT_EQ(rows.size(), 1U) << s.rowList();
    s.runScenario(rows[0], TScanType::scanBrowse);

    struct Row {
        QString state, tip;
        TVolumeItem* item;
    };
    std::map<std::string, Row> shown;
    int files = 0;
    s.forEachTable([&](ResultTableModel& table) {
        for (int r = 0; r < table.rowCount(); ++r) {
            const QModelIndex name = table.index(r, 1);
            const std::string text = table.data(name, Qt::DisplayRole).toString().toStdString();
            if (text == "f.txt") ++files;
            shown[text] = {
                table.data(table.index(r, ResultTableModel::kStateColumn), Qt::DisplayRole).toString(),
                table.data(name, Qt::ToolTipRole).toString(), table.itemAt(r)};
        }
    });
    EXPECT_EQ(files, 1);
    ASSERT_EQ(shown.count("copy"), 1U);
    ASSERT_EQ(shown.count("docs"), 1U);
    EXPECT_EQ(shown.at("copy").state, "Damaged");
    EXPECT_TRUE(shown.at("copy").tip.contains("also reached from docs"))
        << shown.at("copy").tip.toStdString();
    EXPECT_EQ(shown.at("docs").state, "");
    EXPECT_EQ(shown.at("copy").item->getChildCount(true), 0);

    // Everything checked from the top folder, then saved.
    ResultTreeModel* tree = s.window->treeModel();
    ASSERT_TRUE(tree->setData(tree->index(0, 0), Qt::Checked, Qt::CheckStateRole));
    test::TempFolder out;
    const size_t asked = s.asker.asked().size();
    const std::map<std::string, std::string> saved = s.saveInto(out / "saved");
    EXPECT_EQ(saved.count("f.txt"), 1U);
    ASSERT_EQ(s.asker.asked().size(), asked + 1);
    const std::string box = s.asker.asked().back().text;
    EXPECT_NE(box.find("copy"), std::string::npos) << box;
    EXPECT_NE(box.find("also reached from"), std::string::npos) << box;
}
