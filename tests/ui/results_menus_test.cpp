// The results' item menu and the volume page's menu in the real window on Qt's offscreen platform, reached
// as a user reaches them: the right button on a row or a node, the Menu key (its context-menu event of
// reason Keyboard), Shift+F10, and the item actions' short cuts pressed in the focused view. On the FAT
// image of the item-action tests (made by mkfs.fat and mtools).

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <string_view>

#include "core/config.h"
#include "engine/volume_item.h"
#include "ui/controls/thumb_browser.h"
#include "ui/disk_tree_view.h"
#include "ui/items_session.h"  // tests/ui
#include "ui/main_window.h"
#include "ui/popup_menus.h"  // tests/ui
#include "ui/result_models.h"
#include "ui/tools/disk_info_window.h"
#include "ui/tools/file_viewer.h"
#include "ui/tools/properties_window.h"
#include "window_wait.h"

using namespace salvor;
using test::focus;
using test::itemsImage;
using test::ItemsSession;
using test::menuKey;
using test::rightClick;
using test::shownEntries;
using test::shownMenu;

namespace {

QModelIndex rowOf(TForm1& window, const std::string& name) {
    ResultTableModel* table = window.tableModel();
    for (int r = 0; table && r < table->rowCount(); ++r)
        if (table->itemAt(r) && table->itemAt(r)->getName() == name) return table->index(r, 1);
    ADD_FAILURE() << name << " is not in the table";
    return {};
}

// The menu opens at the point: its corner there, or moved up as far as the screen's bottom asks.
::testing::AssertionResult opensAt(QMenu* menu, QPoint point) {
    if (menu == nullptr) return ::testing::AssertionFailure() << "no menu";
    const QRect shown = menu->geometry();
    if (shown.left() == point.x() && shown.top() <= point.y() && shown.bottom() >= point.y())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the menu is at " << shown.x() << "," << shown.y() << ", not at "
                                         << point.x() << "," << point.y();
}

struct Results : ItemsSession {
    explicit Results(const std::string& fixture, bool thumbnails = false)
        : ItemsSession(fixture, {{{"thumbnailbrowser", "enable"}, thumbnails}}) {}

    void scan() {
        ASSERT_NO_FATAL_FAILURE(scanDeleted());
        // The user works in the window again once the scan's dialog has gone.
        window->activateWindow();
        test::settle();
        ASSERT_EQ(QApplication::activeWindow(), window.get());
    }

    void setExpertMode(bool on) {
        Config()->WriteValue("optionsform", "expertMode", on);
        Config()->WriteValue("main", "ActionExportImportEFSVisible", on);
        window->LoadViewSettings();
    }
};

const char* const kFileMenu =
    "ParentFolder OpenItem! Save SaveOpenFP View SkipItem WipeItem AddToScanReport Properties";

}  // namespace

// The item menu on the table's rows, its empty space and the tree's nodes: the entries that can be used
// are those the selection allows, worked out as the menu opens; expert mode adds rename and resize.
TEST(ResultsMenus, TheItemMenuFollowsWhatTheRightButtonSelects) {
    SALVOR_FIXTURE_IMAGE(fixture, itemsImage, "items-fat.img");
    Results s(fixture);
    ASSERT_NO_FATAL_FAILURE(s.scan());
    QTableView* table = s.window->resultTable();
    QTreeView* tree = s.window->resultTree();
    ASSERT_GE(s.showRowOf("top.txt"), 0);

    // A file's row: selected by the press, the menu offers what works on one file.
    rightClick(table, rowOf(*s.window, "top.txt"));
    EXPECT_EQ(QApplication::focusWidget(), table);
    ASSERT_EQ(table->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(shownEntries(), kFileMenu);

    // Below the rows: nothing selected, nothing to act on.
    QTest::mouseClick(table->viewport(), Qt::RightButton, {}, QPoint(10, table->viewport()->height() - 3));
    EXPECT_FALSE(table->selectionModel()->hasSelection());
    EXPECT_EQ(shownEntries(),
              "ParentFolder -OpenItem! -Save -SaveOpenFP SkipItem -WipeItem AddToScanReport Properties");

    // Two rows, and the right button on one of them keeps both.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualRect(rowOf(*s.window, "top.txt")).center());
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      table->visualRect(rowOf(*s.window, "Docs")).center());
    rightClick(table, rowOf(*s.window, "top.txt"));
    EXPECT_EQ(table->selectionModel()->selectedRows().size(), 2);
    EXPECT_EQ(shownEntries(),
              "ParentFolder OpenItem! Save -SaveOpenFP SkipItem WipeItem AddToScanReport Properties");

    // A folder's row alone: no viewer for a folder.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualRect(rowOf(*s.window, "Docs")).center());
    rightClick(table, rowOf(*s.window, "Docs"));
    EXPECT_EQ(shownEntries(),
              "ParentFolder OpenItem! Save SaveOpenFP SkipItem WipeItem AddToScanReport Properties");

    // A node of the tree: its folder.
    const QModelIndex docs = s.showFolderNode("Docs");
    ASSERT_TRUE(docs.isValid());
    rightClick(tree, docs);
    EXPECT_EQ(QApplication::focusWidget(), tree);
    EXPECT_EQ(shownEntries(),
              "ParentFolder OpenItem! Save -SaveOpenFP SkipItem WipeItem AddToScanReport Properties");

    // Expert mode: rename in the tree, rename and resize of a file in the table. A backup-named file of a
    // FAT volume offers no import.
    s.setExpertMode(true);
    rightClick(tree, docs);
    EXPECT_EQ(
        shownEntries(),
        "ParentFolder OpenItem! Save -SaveOpenFP SkipItem RenameItem WipeItem AddToScanReport Properties");
    ASSERT_GE(s.showRowOf("notes.txt.$efs"), 0);
    rightClick(table, rowOf(*s.window, "notes.txt.$efs"));
    EXPECT_EQ(shownEntries(),
              "ParentFolder OpenItem! Save SaveOpenFP View SkipItem RenameItem ResizeItem WipeItem "
              "AddToScanReport Properties");
    EXPECT_FALSE(s.window->action("ActionImportEFS")->isEnabled());
    s.setExpertMode(false);
    rightClick(table, rowOf(*s.window, "notes.txt.$efs"));
    EXPECT_EQ(shownEntries(), kFileMenu);
    // The menu bar's entries are the same actions, in the same states.
    EXPECT_FALSE(s.window->action("ActionRenameItem")->isVisible());
}

// The Menu key and Shift+F10 open the menu at the focused view's current row or node; the states are
// those of that view.
TEST(ResultsMenus, TheKeyboardOpensTheItemMenuAtTheCurrentRow) {
    SALVOR_FIXTURE_IMAGE(fixture, itemsImage, "items-fat.img");
    Results s(fixture);
    ASSERT_NO_FATAL_FAILURE(s.scan());
    QTableView* table = s.window->resultTable();
    QTreeView* tree = s.window->resultTree();
    ASSERT_NE(s.select("top.txt"), nullptr);
    ASSERT_NO_FATAL_FAILURE(focus(table));

    menuKey(table);
    const QRect row = table->visualRect(rowOf(*s.window, "top.txt"));
    EXPECT_TRUE(opensAt(shownMenu(), table->viewport()->mapToGlobal(row.center())));
    EXPECT_EQ(shownEntries(), kFileMenu);

    ASSERT_NO_FATAL_FAILURE(focus(table));
    QTest::keyClick(table, Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(shownEntries(), kFileMenu);

    ASSERT_NO_FATAL_FAILURE(focus(tree));
    QTest::keyClick(tree, Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(shownEntries(),
              "ParentFolder OpenItem! Save -SaveOpenFP SkipItem WipeItem AddToScanReport Properties");
    ASSERT_NO_FATAL_FAILURE(focus(tree));
    menuKey(tree);
    EXPECT_NE(shownMenu(), nullptr);
    shownEntries();

    // The search field keeps its own menu.
    QLineEdit* search = s.window->searchEdit();
    ASSERT_NO_FATAL_FAILURE(focus(search));
    QTest::keyClick(search, Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(shownMenu(), nullptr);
}

// Each item short cut pressed in the focused view runs its action once; pressed in the search field, the
// field keeps its keys, while Ctrl+S (save) works from anywhere in the window.
TEST(ResultsMenus, ShortCutsFireOnceWhereTheFocusIs) {
    SALVOR_FIXTURE_IMAGE(fixture, itemsImage, "items-fat.img");
    Results s(fixture);
    ASSERT_NO_FATAL_FAILURE(s.scan());
    s.setExpertMode(true);
    QTableView* table = s.window->resultTable();
    QTreeView* tree = s.window->resultTree();
    TVolumeItem* top = s.select("top.txt");
    ASSERT_NE(top, nullptr);
    const QModelIndex folder = tree->currentIndex();
    ASSERT_NO_FATAL_FAILURE(focus(table));

    struct Case {
        const char* action;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool asks;  // a question comes first: answered no
    };
    const Case cases[] = {
        {"ActionOpenItem", Qt::Key_Return, {}, true},
        {"ActionOpenItem", Qt::Key_Enter, Qt::KeypadModifier, true},
        {"ActionSaveOpenFP", Qt::Key_O, Qt::ControlModifier, false},
        {"ActionSkipItem", Qt::Key_T, Qt::ControlModifier, false},
        {"ActionWipeItem", Qt::Key_W, Qt::ControlModifier, true},
        {"ActionView", Qt::Key_V, Qt::ControlModifier, false},
        {"ActionProperties", Qt::Key_Return, Qt::AltModifier, false},
        {"ActionRenameItem", Qt::Key_F2, {}, false},
        {"ActionResizeItem", Qt::Key_F4, {}, false},
        {"ActionSave", Qt::Key_S, Qt::ControlModifier, false},
        {"ActionParentFolder", Qt::Key_Backspace, {}, false},
    };
    TVolumeItem* shownProperties = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        QSignalSpy fired(s.window->action(c.action), &QAction::triggered);
        const size_t asked = s.asker.asked().size();
        if (c.asks) s.asker.queueAnswer(kResultNo);
        if (QApplication::focusWidget() != table) {
            ASSERT_NO_FATAL_FAILURE(focus(table));
        }
        QTest::keyClick(table, c.key, c.modifiers);
        test::settle();
        EXPECT_EQ(fired.count(), 1);
        EXPECT_EQ(s.asker.asked().size(), asked + (c.asks ? 1 : 0));
        if (std::string_view(c.action) == "ActionProperties" && s.window->propertiesForm())
            shownProperties = s.window->propertiesForm()->item();
        // An editor opened by F2 or F4 goes with Escape.
        if (QWidget* editor = QApplication::focusWidget();
            editor && editor != table && table->isAncestorOf(editor))
            QTest::keyClick(editor, Qt::Key_Escape);
    }
    // What they did: the skip mark, the properties and the viewer of the file, the parent folder (where
    // the folder left is the list's row, whose properties the window shows now).
    EXPECT_TRUE(top->hasFlag(TVolumeItem::SKIPFOREACH));
    EXPECT_EQ(shownProperties, top);
    ASSERT_NE(s.window->fileViewer(), nullptr);
    EXPECT_TRUE(s.window->fileViewer()->isVisible());
    EXPECT_EQ(tree->currentIndex(), folder.parent());
    EXPECT_TRUE(s.desktop.opened().empty());
    EXPECT_FALSE(s.window->operationRunning());

    // In the search field: Return searches (too short here), Ctrl+V pastes, Backspace deletes a letter;
    // none of them reaches the results. Ctrl+S still saves what the table has selected (its dialog is
    // cancelled).
    ASSERT_NE(s.select("top.txt"), nullptr);
    ASSERT_NO_FATAL_FAILURE(focus(table));
    QLineEdit* search = s.window->searchEdit();
    ASSERT_NO_FATAL_FAILURE(focus(search));
    QTest::keyClicks(search, QStringLiteral("ab"));
    const char* const foreign[] = {"ActionOpenItem", "ActionView", "ActionParentFolder", "ActionSkipItem"};
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (const char* name : foreign)
        spies.push_back(std::make_unique<QSignalSpy>(s.window->action(name), &QAction::triggered));
    QSignalSpy saved(s.window->action("ActionSave"), &QAction::triggered);
    QTest::keyClick(search, Qt::Key_Return);
    QTest::keyClick(search, Qt::Key_Backspace);
    QTest::keyClick(search, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(search, Qt::Key_T, Qt::ControlModifier);
    QTest::keyClick(search, Qt::Key_S, Qt::ControlModifier);
    for (size_t i = 0; i < spies.size(); ++i) EXPECT_EQ(spies[i]->count(), 0) << foreign[i];
    EXPECT_EQ(saved.count(), 1);
    EXPECT_EQ(search->text().left(1), QStringLiteral("a"));

    // Ctrl+A from the table selects every row.
    ASSERT_NO_FATAL_FAILURE(focus(table));
    QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(table->selectionModel()->selectedRows().size(), s.window->tableModel()->rowCount());
}

// A folder opened from the table becomes the tree's current node although the tree never expanded its
// parent; Backspace and the menu's Folder above then go up one level, to the folder the user came from.
TEST(ResultsMenus, FolderAboveGoesUpOneLevelFromAFolderOpenedInTheTable) {
    SALVOR_FIXTURE_IMAGE(fixture, itemsImage, "items-fat.img");
    Results s(fixture);
    ASSERT_NO_FATAL_FAILURE(s.scan());
    QTreeView* tree = s.window->resultTree();
    QTableView* table = s.window->resultTable();
    ResultTreeModel* model = s.window->treeModel();
    // The volume's node below the top, closed: a click on it shows its files.
    const QModelIndex top = model->index(0, 0);
    ASSERT_EQ(model->rowCount(top), 1);
    const QModelIndex volume = model->index(0, 0, top);
    ASSERT_FALSE(tree->isExpanded(volume));
    TVolumeItem* volumeFolder = ResultTreeModel::itemOf(volume);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(volume).center());
    ASSERT_TRUE(test::waitForTable(*s.window, volumeFolder));

    auto openDocs = [&] {
        const QModelIndex docs = rowOf(*s.window, "Docs");
        ASSERT_TRUE(docs.isValid());
        TVolumeItem* folder = s.window->tableModel()->itemAt(docs.row());
        // A double click as the window system gives it: a click, then a press that is a double click.
        const QPoint at = table->visualRect(docs).center();
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
        QTest::mousePress(table->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, at);
        ASSERT_TRUE(test::waitForTable(*s.window, folder));
        EXPECT_EQ(ResultTreeModel::itemOf(tree->currentIndex()), folder);
        EXPECT_EQ(tree->currentIndex().parent(), volume);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          table->visualRect(rowOf(*s.window, "live.txt")).center());
        test::settle();
    };
    ASSERT_NO_FATAL_FAILURE(openDocs());
    ASSERT_NO_FATAL_FAILURE(focus(table));
    QTest::keyClick(table, Qt::Key_Backspace);
    test::settle();
    EXPECT_EQ(tree->currentIndex(), volume);
    EXPECT_TRUE(test::waitForTable(*s.window, volumeFolder));

    ASSERT_NO_FATAL_FAILURE(openDocs());
    rightClick(table, rowOf(*s.window, "live.txt"));
    QMenu* menu = shownMenu();
    ASSERT_NE(menu, nullptr);
    QAction* up = s.window->action("ActionParentFolder");
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(up).center());
    test::settle();
    EXPECT_EQ(tree->currentIndex(), volume);
    EXPECT_TRUE(test::waitForTable(*s.window, volumeFolder));
}

// Alt+Return and the menu's Properties show the selected item in the properties window; it follows the
// selection while it is open.
TEST(ResultsMenus, PropertiesOpenOnTheSelectedItem) {
    SALVOR_FIXTURE_IMAGE(fixture, itemsImage, "items-fat.img");
    Results s(fixture);
    ASSERT_NO_FATAL_FAILURE(s.scan());
    QTableView* table = s.window->resultTable();
    ASSERT_GE(s.showRowOf("top.txt"), 0);
    rightClick(table, rowOf(*s.window, "top.txt"));
    QMenu* menu = shownMenu();
    ASSERT_NE(menu, nullptr);
    QAction* properties = s.window->action("ActionProperties");
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(properties).center());
    test::settle();
    ASSERT_NE(s.window->propertiesForm(), nullptr);
    TFormProperties* form = s.window->propertiesForm();
    ASSERT_TRUE(form->isVisible());
    ASSERT_NE(form->item(), nullptr);
    EXPECT_EQ(form->item()->getName(), "top.txt");
    form->waitForCount();

    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualRect(rowOf(*s.window, "Docs")).center());
    test::settle();
    EXPECT_EQ(form->item()->getName(), "Docs");
    form->waitForCount();
    form->hide();

    ASSERT_NO_FATAL_FAILURE(focus(table));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualRect(rowOf(*s.window, "top.txt")).center());
    QTest::keyClick(table, Qt::Key_Return, Qt::AltModifier);
    test::settle();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->item()->getName(), "top.txt");
    form->waitForCount();
}

// F2 on a folder of the tree edits its name in the node (expert mode only): Return takes the name (it is
// the item's in memory, the image stays as it was) and opens nothing; an empty name is refused.
TEST(ResultsMenus, ATreeFolderIsRenamedInPlace) {
    SALVOR_FIXTURE_IMAGE(fixture, itemsImage, "items-fat.img");
    Results s(fixture);
    ASSERT_NO_FATAL_FAILURE(s.scan());
    const std::string before = s.imageBytes();
    QTreeView* tree = s.window->resultTree();
    const QModelIndex docs = s.showFolderNode("Docs");
    ASSERT_TRUE(docs.isValid());
    TVolumeItem* folder = ResultTreeModel::itemOf(docs);
    ASSERT_NO_FATAL_FAILURE(focus(tree));

    auto editor = [&]() -> QLineEdit* {
        QWidget* focused = QApplication::focusWidget();
        return focused && tree->isAncestorOf(focused) ? qobject_cast<QLineEdit*>(focused) : nullptr;
    };
    QTest::keyClick(tree, Qt::Key_F2);
    EXPECT_EQ(editor(), nullptr) << "renamed outside expert mode";

    s.setExpertMode(true);
    ASSERT_NO_FATAL_FAILURE(focus(tree));
    QSignalSpy opened(s.window->action("ActionOpenItem"), &QAction::triggered);
    QTest::keyClick(tree, Qt::Key_F2);
    QLineEdit* edit = editor();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), QStringLiteral("Docs"));
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("Papers"));
    QTest::keyClick(edit, Qt::Key_Return);
    test::settle();
    EXPECT_EQ(opened.count(), 0);
    EXPECT_EQ(editor(), nullptr);
    EXPECT_EQ(folder->getName(), "Papers");
    EXPECT_TRUE(tree->model()->data(docs, Qt::DisplayRole).toString().startsWith(QStringLiteral("Papers")));
    EXPECT_FALSE(tree->model()->flags(docs) & Qt::ItemIsEditable);

    // Backspace in the editor deletes letters; an empty name keeps the old one.
    QTest::keyClick(tree, Qt::Key_F2);
    edit = editor();
    ASSERT_NE(edit, nullptr);
    edit->end(false);
    QSignalSpy up(s.window->action("ActionParentFolder"), &QAction::triggered);
    for (int i = 0; i < 6; ++i) QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(up.count(), 0);
    EXPECT_TRUE(edit->text().isEmpty());
    QTest::keyClick(edit, Qt::Key_Return);
    test::settle();
    EXPECT_EQ(folder->getName(), "Papers");
    EXPECT_EQ(s.imageBytes(), before);
}

// The thumbnails: the right button on a cell selects it alone and opens the item menu; so do the Menu key
// and Shift+F10 at the selected cell.
TEST(ResultsMenus, TheThumbnailsOpenTheItemMenu) {
    SALVOR_FIXTURE_IMAGE(fixture, itemsImage, "items-fat.img");
    Results s(fixture, true);
    ASSERT_NO_FATAL_FAILURE(s.scan());
    const int row = s.showRowOf("top.txt");
    ASSERT_GE(row, 0);
    TThumbBrowser* thumbs = s.window->thumbBrowser();
    ASSERT_NE(thumbs, nullptr);
    s.window->resultTabs()->setCurrentWidget(thumbs->parentWidget());
    test::settle();
    ASSERT_TRUE(s.window->thumbnailsShown());

    QTest::mouseClick(thumbs->viewport(), Qt::RightButton, {}, thumbs->cellRect(row).center());
    EXPECT_EQ(thumbs->getSelectedCount(), 1);
    EXPECT_TRUE(thumbs->isSelected(row));
    EXPECT_EQ(shownEntries(), kFileMenu);

    ASSERT_NO_FATAL_FAILURE(focus(thumbs));
    menuKey(thumbs);
    EXPECT_TRUE(opensAt(shownMenu(), thumbs->viewport()->mapToGlobal(thumbs->cellRect(row).center())));
    EXPECT_EQ(shownEntries(), kFileMenu);
    ASSERT_NO_FATAL_FAILURE(focus(thumbs));
    QTest::keyClick(thumbs, Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(shownEntries(), kFileMenu);
}

// The volume page's menu on the source tree: continue (the default), back, the disk's information and its
// bytes, by each of the three ways; continue from the menu goes on as the button does.
TEST(ResultsMenus, TheVolumePageMenuContinuesAndShowsTheDisk) {
    SALVOR_FIXTURE_IMAGE(fixture, itemsImage, "items-fat.img");
    Results s(fixture);
    ASSERT_NO_FATAL_FAILURE(s.openImage());
    DiskTreeView* sources = s.window->sourceTree();
    QTreeWidgetItem* row = sources->currentItem();
    ASSERT_NE(row, nullptr);
    const QModelIndex index = sources->indexFromItem(row);
    const char* const kEntries = "Continue! GoBack DiskInfo ViewDisk";

    rightClick(sources, index);
    EXPECT_EQ(shownEntries(), kEntries);
    ASSERT_NO_FATAL_FAILURE(focus(sources));
    menuKey(sources);
    EXPECT_EQ(shownEntries(), kEntries);
    ASSERT_NO_FATAL_FAILURE(focus(sources));
    QTest::keyClick(sources, Qt::Key_F10, Qt::ShiftModifier);
    QMenu* menu = shownMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), QStringLiteral("PopupMenuDiskSel"));

    // The disk's information, on the disk of the row.
    QTest::mouseClick(menu, Qt::LeftButton, {},
                      menu->actionGeometry(s.window->action("ActionDiskInfo")).center());
    test::settle();
    ASSERT_NE(s.window->diskInfo(), nullptr);
    EXPECT_TRUE(s.window->diskInfo()->isVisible());
    s.window->diskInfo()->hide();

    rightClick(sources, index);
    menu = shownMenu();
    ASSERT_NE(menu, nullptr);
    QTest::mouseClick(menu, Qt::LeftButton, {},
                      menu->actionGeometry(s.window->action("ActionContinue")).center());
    test::settle();
    EXPECT_EQ(shownMenu(), nullptr);
    EXPECT_NE(s.window->currentPage(), WizardPage::SelectVolume);
}
