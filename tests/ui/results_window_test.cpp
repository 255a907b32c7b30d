// The results in the real main window on Qt's offscreen platform: a deleted-file scan of a FAT image
// behind the progress dialog fills the folder tree and the table, the rescan question keeps or replaces
// the results, browsing clears the question.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "core/settings_sandbox.h"  // tests/core
#include "disk/disk_manager.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "platform/temp_folder.h"  // tests/platform
#include "support/captured_log.h"
#include "support/fixture_images.h"
#include "support/item_lookup.h"
#include "support/run_program.h"
#include "ui/dialogs.h"
#include "ui/item_checks.h"
#include "ui/main_window.h"
#include "ui/progress_dialog.h"
#include "ui/result_models.h"
#include "ui/window_doubles.h"  // tests/ui
#include "window_wait.h"

using namespace salvor;

namespace {

std::string fatImage(const std::string& name, std::string* whyNot) {
    return test::fixtureImage("make_fat_images.sh", test::fixtureFolder("fat"), name, whyNot);
}

// A disk manager that lists no disks of the machine: only the images the test opens.
using test::NoMachineDisks;

struct ResultsFixture {
    test::CapturedLog log;
    test::SettingsSandbox sandbox{"salvor"};
    ScriptedAsker asker;
    ScriptedFileDialogs files;
    std::unique_ptr<TForm1> window;

    ResultsFixture() {
        InitConfig();
        Config()->WriteValue("main", "autoRefreshDevices", false);
        Language().setliffoldername("lang");
        window = std::make_unique<TForm1>(asker, files, std::make_unique<NoMachineDisks>());
        window->setProgressForm(new TProgressForm(window.get()));
        window->show();
    }

    RecoveryStart start(TScanType scenario) const {
        RecoveryStart s;
        s.scenario = scenario;
        return s;
    }
};

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The saved files below folder by name.
std::map<std::string, std::filesystem::path> savedFiles(const std::string& folder) {
    std::map<std::string, std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files[entry.path().filename().string()] = entry.path();
    return files;
}

// What The Sleuth Kit reads for the deleted file of that name: fls finds its entry, icat its content.
std::string sleuthKitContent(const std::string& image, const std::string& name) {
    std::string listing;
    if (test::runProgram({"fls", "-r", "-d", "-p", image}, &listing) != 0) return {};
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || line.substr(tab + 1) != name) continue;
        const size_t star = line.find("* ");
        const size_t colon = line.find(':');
        if (star == std::string::npos || colon == std::string::npos || colon < star) continue;
        std::string content;
        test::runProgram({"icat", image, line.substr(star + 2, colon - star - 2)}, &content);
        return content;
    }
    return {};
}

}  // namespace

TEST(ResultsWindow, DeletedScanFillsTheViewsAndARescanAsksFirst) {
    SALVOR_FIXTURE_IMAGE(image, fatImage, "fat12.img");
    ResultsFixture f;
    // The questions counted here are the results' own; the boxes at the end of the scans and saves are
    // switched off (they have tests of their own).
    Config()->WriteValue("main", "show_scandeletedfiles_finishedmsg", false);
    Config()->WriteValue("main", "show_SaveThread_FinishedMsg", false);
    ASSERT_TRUE(f.window->openImageFile(image));
    ASSERT_NE(f.window->currentDisk(), nullptr);

    f.window->processScenario(f.start(TScanType::scanDeletedFiles));
    ASSERT_TRUE(test::waitForOperation(*f.window));
    EXPECT_TRUE(f.window->scanExists());
    ResultTreeModel* tree = f.window->treeModel();
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->rowCount(), 1);
    TVolumeItem* root = ResultTreeModel::itemOf(tree->index(0, 0));
    ASSERT_EQ(root, f.window->recovery()->getRootItem());
    TVolumeItem* gone = test::findListedItem(root, "gone with a long name.bin");
    ASSERT_NE(gone, nullptr);
    EXPECT_TRUE(gone->isDeleted());
    EXPECT_EQ(gone->getSize(), 3000);

    // The table shows the root's folder first; the folder holding the deleted file lists it.
    ASSERT_NE(f.window->tableModel(), nullptr);
    EXPECT_EQ(f.window->resultTable()->model(), f.window->tableModel());
    f.window->showFolder(gone->getParent());
    ASSERT_TRUE(test::waitForTable(*f.window, gone->getParent()));
    ResultTableModel* table = f.window->tableModel();
    bool listed = false;
    for (int r = 0; r < table->rowCount(); ++r)
        if (table->itemAt(r) == gone) {
            listed = true;
            EXPECT_EQ(table->data(table->index(r, 1), Qt::DisplayRole).toString(),
                      "gone with a long name.bin");
            ASSERT_TRUE(table->setData(table->index(r, 0), Qt::Checked, Qt::CheckStateRole));
        }
    EXPECT_TRUE(listed);
    EXPECT_EQ(checkedItems(root), std::vector<TVolumeItem*>{gone});

    // A folder whose volume has too little room is refused with a message; nothing is written.
    test::TempFolder out;
    const std::string target = out / "saved";
    Config()->WriteValue("save", "minFreeSpaceInSavingPath", std::string("0x7fffffffffffffff"));
    f.asker.queueAnswer(kResultOK);
    EXPECT_FALSE(f.window->saveResults(target));
    ASSERT_TRUE(test::waitForOperation(*f.window));
    ASSERT_EQ(f.asker.asked().size(), 1U);
    EXPECT_FALSE(std::filesystem::exists(target));
    Config()->WriteValue("save", "minFreeSpaceInSavingPath", std::string("0"));

    // The checked file is saved as The Sleuth Kit reads it.
    ASSERT_TRUE(f.window->saveResults(target));
    ASSERT_TRUE(test::waitForOperation(*f.window));
    const auto saved = savedFiles(target);
    ASSERT_EQ(saved.size(), 1U);
    ASSERT_EQ(saved.begin()->first, "gone with a long name.bin");
    const std::string content = fileText(saved.begin()->second);
    EXPECT_EQ(content.size(), 3000U);
    if (test::runProgram({"sh", "-c", "command -v icat && command -v fls"}) == 0) {
        EXPECT_EQ(content, sleuthKitContent(image, "gone with a long name.bin"));
    }

    // Saving into the same folder again writes a copy beside the file by default, asking nothing.
    const std::string copyFolder = out / "copies";
    ASSERT_TRUE(f.window->saveResults(copyFolder));
    ASSERT_TRUE(test::waitForOperation(*f.window));
    ASSERT_TRUE(f.window->saveResults(copyFolder));
    ASSERT_TRUE(test::waitForOperation(*f.window));
    EXPECT_EQ(f.asker.asked().size(), 1U);
    const auto copies = savedFiles(copyFolder);
    ASSERT_EQ(copies.size(), 2U);
    for (const auto& [name, path] : copies) EXPECT_EQ(fileText(path), content) << name;

    // Without renaming (the options' choice), the question interface is asked before a file is
    // overwritten: no keeps what is there, yes writes it anew.
    f.window->recovery()->setOption(false, roAutoRename);
    std::ofstream(saved.begin()->second, std::ios::binary | std::ios::trunc) << "kept";
    f.asker.queueAnswer(kResultNo);
    ASSERT_TRUE(f.window->saveResults(target));
    ASSERT_TRUE(test::waitForOperation(*f.window));
    ASSERT_EQ(f.asker.asked().size(), 2U);
    EXPECT_NE(f.asker.asked()[1].text.find("gone with a long name.bin"), std::string::npos)
        << f.asker.asked()[1].text;
    EXPECT_EQ(savedFiles(target).size(), 1U);
    EXPECT_EQ(fileText(saved.begin()->second), "kept");
    f.asker.queueAnswer(kResultYes);
    ASSERT_TRUE(f.window->saveResults(target));
    ASSERT_TRUE(test::waitForOperation(*f.window));
    ASSERT_EQ(f.asker.asked().size(), 3U);
    EXPECT_EQ(savedFiles(target).size(), 1U);
    EXPECT_EQ(fileText(saved.begin()->second), content);
    f.window->recovery()->setOption(true, roAutoRename);

    // A second deleted scan asks; no keeps the results as they are.
    f.asker.queueAnswer(kResultNo);
    f.window->processScenario(f.start(TScanType::scanDeletedFiles));
    ASSERT_TRUE(test::waitForOperation(*f.window));
    EXPECT_EQ(f.asker.asked().size(), 4U);
    EXPECT_EQ(f.window->treeModel(), tree);
    EXPECT_EQ(f.window->recovery()->getRootItem(), root);

    // Yes replaces them: a new tree without the old marks.
    f.asker.queueAnswer(kResultYes);
    f.window->processScenario(f.start(TScanType::scanDeletedFiles));
    ASSERT_TRUE(test::waitForOperation(*f.window));
    EXPECT_EQ(f.asker.asked().size(), 5U);
    ASSERT_NE(f.window->treeModel(), nullptr);
    TVolumeItem* again = f.window->recovery()->getRootItem();
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(checkedItems(again).empty());
    EXPECT_NE(test::findListedItem(again, "gone with a long name.bin"), nullptr);

    // Browsing asks nothing and forgets that a scan exists.
    f.window->processScenario(f.start(TScanType::scanBrowse));
    ASSERT_TRUE(test::waitForOperation(*f.window));
    EXPECT_FALSE(f.window->scanExists());
    ASSERT_NE(f.window->treeModel(), nullptr);
    // The volume's folders are read as they are opened.
    TVolumeItem* shown = ResultTreeModel::itemOf(f.window->treeModel()->index(0, 0));
    for (int depth = 0;
         depth < 3 && test::findListedItem(f.window->recovery()->getRootItem(), "readme.txt") == nullptr;
         ++depth) {
        ASSERT_TRUE(test::waitForTable(*f.window, shown));
        ASSERT_GT(f.window->tableModel()->rowCount(), 0);
        shown = f.window->tableModel()->itemAt(0);
        f.window->showFolder(shown);
    }
    EXPECT_NE(test::findListedItem(f.window->recovery()->getRootItem(), "readme.txt"), nullptr);
    f.window->processScenario(f.start(TScanType::scanDeletedFiles));
    ASSERT_TRUE(test::waitForOperation(*f.window));
    EXPECT_EQ(f.asker.asked().size(), 5U);

    // The disk tools clear the results and open nothing.
    f.window->processScenario(f.start(TScanType::scanDiskTools));
    ASSERT_TRUE(test::waitForOperation(*f.window));
    EXPECT_EQ(f.window->treeModel(), nullptr);
    EXPECT_EQ(f.window->tableModel(), nullptr);
    EXPECT_EQ(f.window->recovery()->getRootItem(), nullptr);
}

TEST(ResultsWindow, ACancelledScanLeavesAUsableWindowAndTheNextScanRunsWhole) {
    SALVOR_FIXTURE_IMAGE(image, fatImage, "fat16.img");
    ResultsFixture f;
    ASSERT_TRUE(f.window->openImageFile(image));
    TProgressForm* progress = f.window->progressForm();
    // Pressed as soon as the dialog's loop runs, while the worker may still be scanning.
    QTimer::singleShot(0, progress->cancelButton(), &QPushButton::click);
    f.window->processScenario(f.start(TScanType::scanDeletedFiles));
    ASSERT_TRUE(test::waitForOperation(*f.window));
    EXPECT_TRUE(f.window->isEnabled());
    ASSERT_NE(f.window->treeModel(), nullptr);
    // Whatever was found is a consistent tree the views can walk.
    if (TVolumeItem* root = f.window->recovery()->getRootItem()) {
        std::vector<TVolumeItem*> stack{root};
        while (!stack.empty()) {
            TVolumeItem* item = stack.back();
            stack.pop_back();
            for (int32_t i = 0; i < item->getChildCount(true); ++i) {
                TVolumeItem* child = item->getChild(i, true);
                ASSERT_NE(child, nullptr);
                EXPECT_EQ(child->getParent(), item);
                stack.push_back(child);
            }
        }
    }

    f.asker.queueAnswer(kResultYes);
    f.window->processScenario(f.start(TScanType::scanDeletedFiles));
    ASSERT_TRUE(test::waitForOperation(*f.window));
    TVolumeItem* gone =
        test::findListedItem(f.window->recovery()->getRootItem(), "gone with a long name.bin");
    ASSERT_NE(gone, nullptr);
    EXPECT_TRUE(gone->isDeleted());
}

TEST(ResultsWindow, BrowsingAFolderShowsItsFiles) {
    ResultsFixture f;
    test::TempFolder source;
    std::filesystem::create_directories(source / "inner");
    std::ofstream(source / "inner/note.txt") << "note";
    std::ofstream(source / "top.bin") << "top";
    ASSERT_TRUE(f.window->openFolder(source.path()));
    RecoveryStart browse = f.start(TScanType::scanBrowse);
    browse.sourceIsFolder = true;
    browse.sourceId = source.path();
    f.window->processScenario(browse);
    ASSERT_TRUE(test::waitForOperation(*f.window));
    ASSERT_NE(f.window->treeModel(), nullptr);
    TVolumeItem* root = f.window->recovery()->getRootItem();
    ASSERT_NE(root, nullptr);
    // A browsed folder is listed as it is opened: the table shows the top folder once it is listed,
    // a subfolder is read only when it is opened.
    ResultTreeModel* tree = f.window->treeModel();
    const QModelIndex top = tree->index(0, 0);
    ASSERT_TRUE(test::waitForTable(*f.window, ResultTreeModel::itemOf(top)));
    ASSERT_EQ(tree->rowCount(top), 1);
    const QModelIndex inner = tree->index(0, 0, top);
    EXPECT_EQ(ResultTreeModel::itemOf(inner)->getName(), "inner");
    EXPECT_NE(test::findListedItem(root, "top.bin"), nullptr);
    EXPECT_EQ(test::findListedItem(root, "note.txt"), nullptr);
    f.window->resultTree()->setCurrentIndex(inner);
    ASSERT_TRUE(test::waitForTable(*f.window, ResultTreeModel::itemOf(inner)));
    EXPECT_NE(test::findListedItem(root, "note.txt"), nullptr);
}
