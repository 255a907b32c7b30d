#pragma once
// The main window after a deleted-file scan of a copy of the item actions' FAT image (made by mkfs.fat and
// mtools: Docs/live.txt, Docs/keep.bin, top.txt and notes.txt.$efs live; Docs/gone.bin and
// "wiped away.txt" deleted), with helpers that find, select and check an item of the results.

#include <gtest/gtest.h>

#include <QItemSelectionModel>
#include <QTableView>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/language.h"
#include "core/settings_sandbox.h"  // tests/core
#include "disk/disk_manager.h"
#include "engine/volume_item.h"
#include "platform/temp_folder.h"  // tests/platform
#include "support/captured_log.h"
#include "support/fixture_images.h"
#include "ui/dialogs.h"
#include "ui/disk_rows.h"
#include "ui/disk_tree_view.h"
#include "ui/main_window.h"
#include "ui/result_models.h"
#include "ui/window_doubles.h"  // tests/ui
#include "window_wait.h"

namespace salvor::test {

inline std::string itemsImage(const std::string& name, std::string* whyNot) {
    return fixtureImage("make_item_action_images.sh", fixtureFolder("item-actions"), name, whyNot);
}

inline std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct ItemsSession {
    CapturedLog log;
    SettingsSandbox sandbox{"salvor"};
    TempFolder temp;
    std::string image;
    LoopingAsker asker;
    ScriptedFileDialogs files;
    ScriptedDesktop desktop;
    std::unique_ptr<TForm1> window;

    // settings: ([section], key) and value of the settings the window starts with.
    explicit ItemsSession(
        const std::string& fixture,
        const std::vector<std::pair<std::pair<std::string, std::string>, ConfigValue>>& settings = {}) {
        image = temp / "items.img";
        std::filesystem::copy_file(fixture, image);
        InitConfig();
        Config()->WriteValue("main", "autoRefreshDevices", false);
        for (const auto& [where, value] : settings) Config()->WriteValue(where.first, where.second, value);
        window = showMainWindow(asker, files, desktop, std::make_unique<NoMachineDisks>());
    }
    ~ItemsSession() { window.reset(); }

    // Opens the image on the volume page and selects its row.
    void openImage() {
        window->wizardContinue();
        window->wizardContinue();
        ASSERT_EQ(window->currentPage(), WizardPage::SelectVolume);
        files.queuePath(image);
        window->action("ActionLoadImageFile")->trigger();
        std::string disk;
        for (const DiskRow& row : window->sourceTree()->rows())
            if (row.depth == 0 && row.kind != DiskRowKind::Note) disk = row.id;
        ASSERT_FALSE(disk.empty());
        ASSERT_TRUE(window->sourceTree()->selectId(disk));
    }

    void scanDeleted() {
        ASSERT_NO_FATAL_FAILURE(openImage());
        window->wizardContinue();
        ASSERT_TRUE(runScenario(*window, TScanType::scanDeletedFiles));
        ASSERT_NE(window->treeModel(), nullptr);
    }

    // Makes the folder holding the named item the tree's current one; the item's table row, or -1.
    int showRowOf(const std::string& name) {
        ResultTreeModel* tree = window->treeModel();
        std::vector<QModelIndex> folders{tree->index(0, 0)};
        std::string seen;
        for (size_t visited = 0; !folders.empty() && visited < 1000; ++visited) {
            const QModelIndex folder = folders.back();
            folders.pop_back();
            window->resultTree()->setCurrentIndex(folder);
            if (!waitForTable(*window, ResultTreeModel::itemOf(folder))) continue;
            ResultTableModel* table = window->tableModel();
            for (int r = 0; r < table->rowCount(); ++r) {
                if (table->itemAt(r) && table->itemAt(r)->getName() == name) return r;
                if (table->itemAt(r)) seen += " \"" + table->itemAt(r)->getName() + "\"";
            }
            for (int c = 0; c < tree->rowCount(folder); ++c) folders.push_back(tree->index(c, 0, folder));
        }
        ADD_FAILURE() << name << " is not among the results:" << seen;
        return -1;
    }

    // The tree's node of the named folder, made the current one; invalid when the tree has none.
    QModelIndex showFolderNode(const std::string& name) {
        ResultTreeModel* tree = window->treeModel();
        std::vector<QModelIndex> folders{tree->index(0, 0)};
        for (size_t visited = 0; !folders.empty() && visited < 1000; ++visited) {
            const QModelIndex folder = folders.back();
            folders.pop_back();
            window->resultTree()->expand(folder.parent());
            window->resultTree()->setCurrentIndex(folder);
            waitForTable(*window, ResultTreeModel::itemOf(folder));
            if (ResultTreeModel::itemOf(folder)->getName() == name) return folder;
            for (int c = 0; c < tree->rowCount(folder); ++c) folders.push_back(tree->index(c, 0, folder));
        }
        ADD_FAILURE() << "no folder " << name << " in the tree";
        return {};
    }

    // The named item, its row alone selected in the table, which has the keyboard as after a click on the
    // row (whatever modifier keys an earlier test's key events left pressed).
    TVolumeItem* select(const std::string& name) {
        const int row = showRowOf(name);
        if (row < 0) return nullptr;
        window->resultTable()->setFocus(Qt::MouseFocusReason);
        window->resultTable()->selectionModel()->setCurrentIndex(window->tableModel()->index(row, 1),
                                                                 QItemSelectionModel::ClearAndSelect |
                                                                     QItemSelectionModel::Rows);
        settle();
        return window->tableModel()->itemAt(row);
    }

    // The named item, checked in the table.
    TVolumeItem* check(const std::string& name) {
        const int row = showRowOf(name);
        if (row < 0) return nullptr;
        ResultTableModel* table = window->tableModel();
        EXPECT_TRUE(table->setData(table->index(row, 0), Qt::Checked, Qt::CheckStateRole));
        return table->itemAt(row);
    }

    std::string imageBytes() const { return fileText(image); }
};

}  // namespace salvor::test
