// The window without a mouse: a whole session from the welcome page to a saved file by keys alone (each
// key sent to the control that has the keyboard), the tool windows and question boxes closed by Escape
// with the answer that changes nothing, Return in a question that would write over data answering No,
// the keyboard never left without a place (a dialog closed, a folder opened in the list, the disk list),
// and several items picked in the list with Space.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/settings_sandbox.h"  // tests/core
#include "disk/device_change.h"
#include "disk/disk_manager.h"
#include "support/fixture_images.h"
#include "ui/controls/chooser.h"
#include "ui/diagnostics_page.h"
#include "ui/dialogs.h"
#include "ui/disk_tree_view.h"
#include "ui/items_session.h"  // tests/ui
#include "ui/main_window.h"
#include "ui/options_dialog.h"
#include "ui/qt_dialogs.h"
#include "ui/result_models.h"
#include "ui/tools/disk_viewer.h"
#include "ui/tools/file_viewer.h"
#include "ui/ui_text.h"
#include "window_wait.h"

using namespace salvor;

namespace {

// Counts the mouse's presses and releases anywhere in the program while it lives.
class MouseWatch : public QObject {
public:
    MouseWatch() { qApp->installEventFilter(this); }
    ~MouseWatch() override { qApp->removeEventFilter(this); }
    int presses = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        const QEvent::Type t = event->type();
        if (t == QEvent::MouseButtonPress || t == QEvent::MouseButtonRelease ||
            t == QEvent::MouseButtonDblClick)
            ++presses;
        return false;
    }
};

std::string focusName() {
    QWidget* focus = QApplication::focusWidget();
    return focus ? (focus->objectName() + "/" + focus->metaObject()->className()).toStdString()
                 : std::string("<nothing>");
}

// The key sent where the keyboard is, as the user's keyboard sends it; the event loop turns after it.
void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << "nothing has the keyboard";
    QTest::keyClick(focus, static_cast<Qt::Key>(key), modifiers);
    test::settle();
}

// Presses the key until the keyboard is on target (Tab, Shift+Tab: the focus chain).
::testing::AssertionResult pressUntilFocused(int key, Qt::KeyboardModifiers modifiers,
                                             const QWidget* target) {
    for (int i = 0; i < 30; ++i) {
        if (QApplication::focusWidget() == target) return ::testing::AssertionSuccess();
        press(key, modifiers);
    }
    QWidget* focus = QApplication::focusWidget();
    return ::testing::AssertionFailure()
           << "the keyboard never reached " << target->objectName().toStdString() << "; it is on "
           << (focus ? focus->objectName().toStdString() : "nothing");
}

// What make_item_action_images.sh writes into a file of that size and tag.
std::string generated(size_t size, char tag) {
    std::string text;
    for (int line = 1; text.size() < size; ++line) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%09d %c \n", line, tag);
        text += buf;
    }
    text.resize(size);
    return text;
}

std::string savedFile(const std::filesystem::path& folder, const std::string& name) {
    if (!std::filesystem::is_directory(folder)) return {};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename() == name) return test::fileText(entry.path());
    return {};
}

// The file dialogs as windows of their own: each is shown over the active window and takes the keyboard,
// then closes with the queued path, as when the user picked it.
class ShownFileDialogs : public ScriptedFileDialogs {
public:
    std::string openFile(const FileDialogRequest& request) override {
        shown();
        return ScriptedFileDialogs::openFile(request);
    }
    std::string chooseFolder(const FileDialogRequest& request) override {
        shown();
        return ScriptedFileDialogs::chooseFolder(request);
    }

private:
    static void shown() {
        QDialog dialog(dialogParent(nullptr));
        dialog.setObjectName(QStringLiteral("FileDialog"));
        dialog.setModal(true);
        dialog.show();
        dialog.activateWindow();
        test::settle();
        EXPECT_EQ(QApplication::activeWindow(), &dialog);
        dialog.accept();
    }
};

TVolumeItem* currentTableItem(TForm1& window) {
    ResultTableModel* table = window.tableModel();
    const QModelIndex current = window.resultTable()->currentIndex();
    return table && current.isValid() ? table->itemAt(current.row()) : nullptr;
}

bool tableHolds(TForm1& window, const std::string& name) {
    ResultTableModel* table = window.tableModel();
    for (int r = 0; table && r < table->rowCount(); ++r)
        if (table->itemAt(r) && table->itemAt(r)->getName() == name) return true;
    return false;
}

std::vector<std::string> selectedNames(TForm1& window) {
    std::vector<std::string> names;
    for (const QModelIndex& row : window.resultTable()->selectionModel()->selectedRows())
        if (TVolumeItem* item = window.tableModel()->itemAt(row.row())) names.push_back(item->getName());
    std::sort(names.begin(), names.end());
    return names;
}

// The buttons the program's questions are made of.
struct QuestionButtons {
    QuestionButton yes{kResultYes, "Yes"}, no{kResultNo, "No"}, cancel{kResultCancel, "Cancel"},
        ok{kResultOK, "OK"}, yesAll{kResultYesToAll, "Yes to all"}, noAll{kResultNoToAll, "No to all"},
        ignore{kResultIgnore, "Ignore"};
};
QuestionButtons questionButtons() {
    return {};
}

// On the scenario page, the arrow keys move to the deleted-file scan's tile and Return goes on to the
// check page.
void chooseDeletedScanByKeys(TForm1& window) {
    TChooser* scenarios = window.scenarioChooser();
    const auto deletedScan = static_cast<int32_t>(TScanType::scanDeletedFiles);
    auto chosen = [&] { return scenarios->selected() ? scenarios->selected()->Tag : -1; };
    for (int i = 0; i < 10 && chosen() != deletedScan; ++i) press(Qt::Key_Left);
    for (int i = 0; i < 10 && chosen() != deletedScan; ++i) press(Qt::Key_Right);
    ASSERT_EQ(chosen(), deletedScan);
    press(Qt::Key_Return);
}

// The machine's disks as one image, listed before anything is chosen.
class OneListedDisk : public TDiskManager {
public:
    explicit OneListedDisk(std::string image) : fImage(std::move(image)) {}
    void scanForDisks() override {
        clearDisks();
        addImageDisk(fImage, true);
    }

private:
    std::string fImage;
};

}  // namespace

// Start to saved file with the keyboard alone: Return on Continue, the tiles and the disk tree by arrows,
// the image opened by Tab and Return on its button, the file systems opened by their switch, the scenario
// by arrows, the search field's menu by Shift+Tab and Space, the results' folder by arrows,
// Tab into the list (its current row selected), the file checked with Space, saved with Ctrl+S into the
// folder the file dialog gives, Shift+Tab back to the tree, the window closed with Ctrl+Q. The saved file
// holds the deleted file's bytes, and no mouse event was sent.
TEST(KeyboardSession, FromStartToASavedFileWithoutTheMouse) {
    SALVOR_FIXTURE_IMAGE(fixture, test::itemsImage, "items-fat.img");
    test::ItemsSession s(fixture, {{{"main", "useCheckBoxes"}, true}});
    MouseWatch mouse;
    TForm1& w = *s.window;
    w.activateWindow();
    test::settle();
    ASSERT_EQ(QApplication::activeWindow(), &w);
    auto* next = w.findChild<QToolButton*>(QStringLiteral("BitBtnWizardContinue"));
    ASSERT_NE(next, nullptr);

    // The welcome page: the keyboard is on Continue, and Return presses it.
    EXPECT_EQ(QApplication::focusWidget(), next) << focusName();
    press(Qt::Key_Return);
    ASSERT_EQ(w.currentPage(), WizardPage::MediaType);
    // From the first key on, the style draws where the keyboard is.
    EXPECT_TRUE(w.testAttribute(Qt::WA_KeyboardFocusChange));

    // The media tiles have the keyboard; Return goes on with the chosen one.
    EXPECT_EQ(QApplication::focusWidget(), w.mediaChooser()) << focusName();
    press(Qt::Key_Return);
    ASSERT_EQ(w.currentPage(), WizardPage::SelectVolume);

    // The disk tree has the keyboard; Tab leads to "Open image", Return opens the file dialog.
    EXPECT_EQ(QApplication::focusWidget(), w.sourceTree()) << focusName();
    auto* openImage = w.findChild<QPushButton*>(QStringLiteral("ButtonOpenImage"));
    ASSERT_NE(openImage, nullptr);
    ASSERT_TRUE(pressUntilFocused(Qt::Key_Tab, Qt::NoModifier, openImage));
    s.files.queuePath(s.image);
    press(Qt::Key_Return);
    ASSERT_EQ(s.files.requests().size(), 1U);
    ASSERT_EQ(w.currentPage(), WizardPage::SelectVolume);

    // Back in the tree, Up and Down choose the image's disk row, Return goes on.
    ASSERT_TRUE(pressUntilFocused(Qt::Key_Backtab, Qt::NoModifier, w.sourceTree()));
    std::string disk;
    for (const DiskRow& row : w.sourceTree()->rows())
        if (row.depth == 0 && row.kind != DiskRowKind::Note) disk = row.id;
    ASSERT_FALSE(disk.empty());
    for (int i = 0; i < 10 && test::highlightedRow(w.sourceTree()) != disk; ++i) press(Qt::Key_Up);
    ASSERT_EQ(test::highlightedRow(w.sourceTree()), disk);
    press(Qt::Key_Return);
    ASSERT_EQ(w.currentPage(), WizardPage::Scenario);

    // The scenario tiles: Left and Right pick the deleted-file scan, Return goes on to the check page,
    // where the keyboard is on Continue and Return starts the scan.
    EXPECT_EQ(QApplication::focusWidget(), w.scenarioChooser()) << focusName();
    // Tab reaches the file systems' switch, Space opens them, and Tab leads into them; Shift+Tab goes back
    // to the tiles.
    auto* details = w.findChild<QToolButton*>(QStringLiteral("ImageScenarioDetails"));
    auto* fsPanel = w.findChild<QWidget*>(QStringLiteral("PanelScenarioDetails"));
    ASSERT_TRUE(details && fsPanel);
    ASSERT_TRUE(pressUntilFocused(Qt::Key_Tab, Qt::NoModifier, details));
    EXPECT_FALSE(fsPanel->isVisible());
    press(Qt::Key_Space);
    EXPECT_TRUE(fsPanel->isVisible());
    press(Qt::Key_Tab);
    EXPECT_TRUE(fsPanel->isAncestorOf(QApplication::focusWidget())) << focusName();
    ASSERT_TRUE(pressUntilFocused(Qt::Key_Backtab, Qt::NoModifier, w.scenarioChooser()));
    ASSERT_NO_FATAL_FAILURE(chooseDeletedScanByKeys(w));
    ASSERT_EQ(w.currentPage(), WizardPage::Check);
    EXPECT_EQ(QApplication::focusWidget(), next) << focusName();
    press(Qt::Key_Return);
    ASSERT_TRUE(test::waitForOperation(w));
    ASSERT_EQ(w.currentPage(), WizardPage::Results);
    // The window is the user's again once the scan's dialog has gone.
    w.activateWindow();
    test::settle();

    // The folder tree has the keyboard; Down walks its folders until the list shows the deleted file.
    QTreeView* tree = w.resultTree();
    EXPECT_EQ(QApplication::focusWidget(), tree) << focusName();

    // Shift+Tab reaches the arrow beside the search field; Space opens the field's menu, Down and Return
    // turn its fuzzy search on (the Search menu's switch with it); Tab leads back to the tree.
    auto* searchMenu = w.findChild<QToolButton*>(QStringLiteral("ImageSearchPopup"));
    ASSERT_NE(searchMenu, nullptr);
    ASSERT_TRUE(pressUntilFocused(Qt::Key_Backtab, Qt::NoModifier, searchMenu));
    press(Qt::Key_Space);
    QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), QStringLiteral("PopupMenuSearch"));
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    test::settle();
    EXPECT_FALSE(menu->isVisible());
    EXPECT_TRUE(w.action("ActionFuzzySearch")->isChecked());
    w.activateWindow();
    test::settle();
    ASSERT_TRUE(pressUntilFocused(Qt::Key_Tab, Qt::NoModifier, tree));
    const std::string wanted = "wiped away.txt";
    for (int i = 0; i < 20 && !tableHolds(w, wanted); ++i) {
        press(Qt::Key_Down);
        ASSERT_TRUE(test::waitForTable(w, ResultTreeModel::itemOf(tree->currentIndex())));
    }
    ASSERT_TRUE(tableHolds(w, wanted));

    // Tab brings the keyboard into the list with a row selected; Down goes to the file, Space checks it.
    QTableView* table = w.resultTable();
    ASSERT_TRUE(pressUntilFocused(Qt::Key_Tab, Qt::NoModifier, table));
    EXPECT_EQ(table->selectionModel()->selectedRows().size(), 1);
    for (int i = 0; i < 20 && currentTableItem(w) && currentTableItem(w)->getName() != wanted; ++i)
        press(Qt::Key_Down);
    TVolumeItem* item = currentTableItem(w);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->getName(), wanted);
    press(Qt::Key_Space);
    const QModelIndex box = w.tableModel()->index(table->currentIndex().row(), 0);
    EXPECT_EQ(w.tableModel()->data(box, Qt::CheckStateRole).toInt(), Qt::Checked);
    ASSERT_TRUE(w.action("ActionSave")->isEnabled());

    // Ctrl+S saves the checked file into the folder the file dialog gives; the end is told in a box.
    const std::filesystem::path out = s.temp / "saved";
    s.files.queuePath(out.string());
    const size_t questions = s.asker.asked().size();
    press(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(test::waitForOperation(w));
    EXPECT_EQ(s.files.requests().size(), 2U);
    EXPECT_GT(s.asker.asked().size(), questions);
    EXPECT_EQ(savedFile(out, wanted), generated(2600, 'W'));

    // The keyboard is back in the list; Shift+Tab leaves it for the folder tree, where Space checks the
    // folder.
    w.activateWindow();
    test::settle();
    EXPECT_EQ(QApplication::focusWidget(), table) << focusName();
    press(Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), tree) << focusName();
    press(Qt::Key_Space);
    EXPECT_EQ(tree->model()->data(tree->currentIndex(), Qt::CheckStateRole).toInt(), Qt::Checked);

    // Ctrl+Q ends the program.
    press(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(mouse.presses, 0);
}

// Escape closes the file viewer, a tool window, and the main window keeps the keyboard's place.
TEST(KeyboardSession, EscapeClosesTheFileViewer) {
    SALVOR_FIXTURE_IMAGE(fixture, test::itemsImage, "items-fat.img");
    test::ItemsSession s(fixture);
    ASSERT_NO_FATAL_FAILURE(s.scanDeleted());
    TVolumeItem* item = s.select("top.txt");
    ASSERT_NE(item, nullptr);
    s.window->showFileViewer(item);
    TViewerForm* viewer = s.window->fileViewer();
    ASSERT_NE(viewer, nullptr);
    viewer->activateWindow();
    test::settle();
    ASSERT_TRUE(viewer->isVisible());
    ASSERT_EQ(QApplication::activeWindow(), viewer);
    press(Qt::Key_Escape);
    EXPECT_FALSE(viewer->isVisible());
    EXPECT_TRUE(s.window->isVisible());
}

// The hex view of a disk has a Close button, for a desktop without a window manager's title bar: the
// mouse closes the window with it, and so does the keyboard (Tab leads to it, Return presses it); the
// main window has the keyboard again.
TEST(KeyboardSession, TheDiskViewerClosesByItsButton) {
    SALVOR_FIXTURE_IMAGE(fixture, test::itemsImage, "items-fat.img");
    test::ItemsSession s(fixture);
    TForm1& w = *s.window;
    ASSERT_TRUE(w.openImageFile(s.image));
    for (const bool byKeys : {false, true}) {
        SCOPED_TRACE(byKeys ? "keys" : "mouse");
        w.showDiskViewer(w.currentDisk());
        TFormDiskViewer* viewer = w.diskViewer();
        ASSERT_NE(viewer, nullptr);
        viewer->activateWindow();
        test::settle();
        ASSERT_EQ(QApplication::activeWindow(), viewer);
        auto* close = viewer->findChild<QPushButton*>(QStringLiteral("ButtonClose"));
        ASSERT_NE(close, nullptr);
        ASSERT_TRUE(close->isVisible());
        if (byKeys) {
            ASSERT_TRUE(pressUntilFocused(Qt::Key_Tab, Qt::NoModifier, close));
            press(Qt::Key_Return);
        } else {
            QTest::mouseClick(close, Qt::LeftButton);
            test::settle();
        }
        EXPECT_FALSE(viewer->isVisible());
        EXPECT_EQ(viewer->disk(), nullptr);
        test::settle();
        EXPECT_EQ(QApplication::activeWindow(), &w);
    }
}

// A question box answers Escape with the button that changes nothing: Cancel where it has one, else No;
// a box with one button closes with it. Return presses the button that has the keyboard.
TEST(KeyboardSession, QuestionBoxesAnswerEscapeWithTheSafeButton) {
    const auto [yes, no, cancel, ok, yesAll, noAll, ignore] = questionButtons();
    struct Case {
        const char* what;
        std::vector<QuestionButton> buttons;
        int32_t escape;
    };
    const Case cases[] = {{"yes, no", {yes, no}, kResultNo},
                          {"yes, no, cancel", {yes, no, cancel}, kResultCancel},
                          {"overwrite", {yes, yesAll, no, noAll, cancel}, kResultCancel},
                          {"disk full", {yes, ignore, cancel}, kResultCancel},
                          {"ok", {ok}, kResultOK}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QMap<QAbstractButton*, int32_t> results;
        const std::unique_ptr<QMessageBox> box = makeQuestionBox(
            nullptr, "Question", "Drop the results?", QuestionKind::Confirmation, c.buttons, results);
        box->show();
        box->activateWindow();
        test::settle();
        QTest::keyClick(box.get(), Qt::Key_Escape);
        test::settle();
        EXPECT_FALSE(box->isVisible());
        EXPECT_EQ(results.value(box->clickedButton(), kResultNone), c.escape);
    }

    // Return on the button with the keyboard (here No, not the default Yes).
    QMap<QAbstractButton*, int32_t> results;
    const std::unique_ptr<QMessageBox> box = makeQuestionBox(nullptr, "Question", "Drop the results?",
                                                             QuestionKind::Confirmation, {yes, no}, results);
    box->show();
    box->activateWindow();
    test::settle();
    QAbstractButton* noButton = results.key(kResultNo);
    ASSERT_NE(noButton, nullptr);
    noButton->setFocus(Qt::TabFocusReason);
    QTest::keyClick(noButton, Qt::Key_Return);
    test::settle();
    EXPECT_EQ(results.value(box->clickedButton(), kResultNone), kResultNo);
}

// Return presses the default button: the first one, except in a warning (asked before data is overwritten
// or wiped), where it is the answer that writes nothing: No, else Cancel.
TEST(KeyboardSession, ReturnInAWarningGivesTheAnswerThatWritesNothing) {
    const auto [yes, no, cancel, ok, yesAll, noAll, ignore] = questionButtons();
    struct Case {
        const char* what;
        QuestionKind kind;
        std::vector<QuestionButton> buttons;
        int32_t byReturn;
    };
    const Case cases[] = {
        {"wipe the items", QuestionKind::Warning, {yes, no}, kResultNo},
        {"overwrite the file", QuestionKind::Warning, {yes, no, yesAll, noAll, cancel}, kResultNo},
        {"warning without No", QuestionKind::Warning, {yes, ignore, cancel}, kResultCancel},
        {"warning notice", QuestionKind::Warning, {ok}, kResultOK},
        {"confirmation", QuestionKind::Confirmation, {yes, no}, kResultYes},
        {"disk full", QuestionKind::Confirmation, {yes, ignore, cancel}, kResultYes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QMap<QAbstractButton*, int32_t> results;
        const std::unique_ptr<QMessageBox> box =
            makeQuestionBox(nullptr, "Question", "Go on?", c.kind, c.buttons, results);
        box->show();
        box->activateWindow();
        test::settle();
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        test::settle();
        EXPECT_FALSE(box->isVisible());
        EXPECT_EQ(results.value(box->clickedButton(), kResultNone), c.byReturn);
    }
}

// The row the disk list frames for the keyboard is the row it highlights: with none chosen, none is
// framed, after it is filled and filled again while it has the keyboard, and Space picks nothing; the
// first arrow key picks the first row that can be picked (past a note), as does End the last; a key that
// would move the frame onto the note leaves it on the row picked.
TEST(KeyboardSession, TheDiskListFramesOnlyTheRowItHighlights) {
    std::vector<DiskRow> rows(4);
    rows[0].name = "Run as administrator to see the disks";
    rows[0].kind = DiskRowKind::Note;
    rows[1].id = "disk-a";
    rows[1].typeKey = "vol_type";
    rows[1].name = "Disk A";
    rows[2].id = "disk-a/1";
    rows[2].typeKey = "vol_type";
    rows[2].name = "Part 1";
    rows[2].kind = DiskRowKind::Partition;
    rows[2].depth = 1;
    rows[3].id = "disk-b";
    rows[3].typeKey = "vol_type";
    rows[3].name = "Disk B";
    DiskTreeView tree;
    int picks = 0;
    QObject::connect(&tree, &DiskTreeView::selectedIdChanged, [&picks] { ++picks; });
    auto framed = [&tree] {
        const QTreeWidgetItem* row = tree.currentItem();
        return row ? row->toolTip(0).toStdString() : std::string("<none>");
    };
    tree.setRows(rows);
    tree.show();
    tree.activateWindow();
    tree.setFocus(Qt::OtherFocusReason);
    test::settle();
    ASSERT_EQ(QApplication::focusWidget(), &tree);
    for (int refill = 0; refill < 2; ++refill) {
        SCOPED_TRACE(refill);
        EXPECT_EQ(framed(), "<none>");
        EXPECT_TRUE(tree.selectedItems().isEmpty());
        EXPECT_EQ(tree.selectedId(), "");
        tree.setRows(rows);
    }
    // The keyboard leaves and comes back: Qt frames a row of a view that has none as it comes.
    tree.clearFocus();
    tree.setFocus(Qt::TabFocusReason);
    test::settle();
    EXPECT_EQ(framed(), "<none>");
    press(Qt::Key_Space);
    EXPECT_EQ(tree.selectedId(), "");
    EXPECT_EQ(picks, 0);

    press(Qt::Key_Down);
    EXPECT_EQ(tree.selectedId(), "disk-a");
    EXPECT_EQ(framed(), "disk-a");
    EXPECT_EQ(picks, 1);
    press(Qt::Key_Up);
    EXPECT_EQ(tree.selectedId(), "disk-a");
    EXPECT_EQ(framed(), "disk-a");
    press(Qt::Key_Down);
    EXPECT_EQ(tree.selectedId(), "disk-a/1");
    EXPECT_EQ(framed(), "disk-a/1");
    EXPECT_EQ(picks, 2);

    tree.setRows({});
    tree.setRows(rows);
    press(Qt::Key_End);
    EXPECT_EQ(tree.selectedId(), "disk-b");
    EXPECT_EQ(framed(), "disk-b");
}

// Each page takes the keyboard to its first control, and the row framed on the volume page is the row
// chosen. With a disk listed and none chosen, the disk list has the keyboard and frames no row; Return
// does nothing while Continue is disabled. Down picks the first row and Return goes on. On the diagnostics
// page Start scan has the keyboard: Tab goes on within the page, and Return starts the scan.
TEST(KeyboardSession, EachPageGivesTheKeyboardToItsFirstControlAndFramesOnlyTheChosenRow) {
    SALVOR_FIXTURE_IMAGE(fixture, test::itemsImage, "items-fat.img");
    test::SettingsSandbox sandbox{"salvor"};
    InitConfig();
    Config()->WriteValue("main", "autoRefreshDevices", false);
    Config()->WriteValue("main", "visibleScanDiskDiags", true);
    test::ReturnKeyAsker asker;
    ShownFileDialogs files;
    ScriptedDesktop desktop;
    std::unique_ptr<TForm1> window =
        test::showMainWindow(asker, files, desktop, std::make_unique<OneListedDisk>(fixture));
    TForm1& w = *window;
    w.activateWindow();
    test::settle();
    press(Qt::Key_Return);
    press(Qt::Key_Return);
    ASSERT_EQ(w.currentPage(), WizardPage::SelectVolume);

    DiskTreeView* tree = w.sourceTree();
    EXPECT_EQ(QApplication::focusWidget(), tree) << focusName();
    std::string disk;
    for (const DiskRow& row : tree->rows())
        if (row.depth == 0 && row.kind != DiskRowKind::Note) disk = row.id;
    ASSERT_FALSE(disk.empty());
    EXPECT_EQ(test::highlightedRow(tree), "");
    EXPECT_FALSE(tree->currentIndex().isValid())
        << "framed but not chosen: " << tree->currentItem()->toolTip(0).toStdString();
    EXPECT_FALSE(w.action("ActionContinue")->isEnabled());
    press(Qt::Key_Return);
    EXPECT_EQ(w.currentPage(), WizardPage::SelectVolume);

    press(Qt::Key_Down);
    EXPECT_EQ(test::highlightedRow(tree), disk);
    ASSERT_NE(tree->currentItem(), nullptr);
    EXPECT_EQ(tree->currentItem()->toolTip(0).toStdString(), disk);
    EXPECT_EQ(w.flow().source().id, disk);
    press(Qt::Key_Return);
    ASSERT_EQ(w.currentPage(), WizardPage::Scenario);

    TChooser* scenarios = w.scenarioChooser();
    const auto diagnostics = static_cast<int32_t>(TScanType::scanDiskDiags);
    auto chosen = [&] { return scenarios->selected() ? scenarios->selected()->Tag : -1; };
    for (int i = 0; i < 10 && chosen() != diagnostics; ++i) press(Qt::Key_Right);
    ASSERT_EQ(chosen(), diagnostics);
    press(Qt::Key_Return);
    if (w.currentPage() == WizardPage::Check) press(Qt::Key_Return);
    ASSERT_EQ(w.currentPage(), WizardPage::Diagnostics);
    DiagnosticsPage* page = w.diagnosticsPage();
    auto* start = page->findChild<QPushButton*>(QStringLiteral("ButtonStartStopScan"));
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), start) << focusName();
    press(Qt::Key_Tab);
    EXPECT_TRUE(page->isAncestorOf(QApplication::focusWidget())) << focusName();
    ASSERT_TRUE(pressUntilFocused(Qt::Key_Backtab, Qt::NoModifier, start));
    press(Qt::Key_Return);
    EXPECT_TRUE(page->busy() || page->diags().finished());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page->busy() && !page->workerActive(); }, 60000));
    EXPECT_TRUE(page->diags().finished());
    window.reset();
}

// Continue on the welcome page shows that the keyboard is on it before any key was pressed: the button
// drawn with the keyboard differs from the button drawn without it.
TEST(KeyboardSession, ContinueShowsTheKeyboardFromTheStart) {
    test::WindowSession s;
    s.window->activateWindow();
    test::settle();
    auto* next = s.window->findChild<QToolButton*>(QStringLiteral("BitBtnWizardContinue"));
    ASSERT_NE(next, nullptr);
    ASSERT_EQ(QApplication::focusWidget(), next);
    const QImage withKeyboard = next->grab().toImage();
    s.window->findChild<QToolButton*>(QStringLiteral("ToolButtonAbout"))->setFocus();
    next->clearFocus();
    test::settle();
    ASSERT_FALSE(next->hasFocus());
    EXPECT_NE(next->grab().toImage(), withKeyboard);
}

// A disk arriving while the welcome page shows locks Back and Continue until the disk list is read again.
// The keyboard does not fall into the tool bar meanwhile: Return presses nothing there (no options
// dialog opens), and once the list is read the keyboard is on Continue again, where Return goes on. The
// same where the window is not the active one (as without a window manager, whose keys still reach it).
TEST(KeyboardSession, ADeviceEventLeavesTheKeyboardWhereItWas) {
    test::WindowSession s({{"main", "autoRefreshDevices", true}});
    TForm1& w = *s.window;
    w.watchDeviceChanges(false);
    w.setDeviceRefreshDelay(60 * 60 * 1000);  // the refresh runs when the test lets it
    auto* next = w.findChild<QToolButton*>(QStringLiteral("BitBtnWizardContinue"));
    ASSERT_NE(next, nullptr);
    QToolBar* toolBar = w.findChild<QToolBar*>();
    ASSERT_NE(toolBar, nullptr);
    QWidget elsewhere;  // another window, active while the main window is not

    // Return goes where the window's keyboard is: the control that has it, else the window itself.
    auto pressReturn = [&w] {
        QWidget* focus = w.focusWidget();
        QTest::keyClick(focus ? focus : static_cast<QWidget*>(&w), Qt::Key_Return);
        test::settle();
    };
    for (const bool active : {true, false}) {
        SCOPED_TRACE(active ? "the active window" : "a window in the background");
        ASSERT_EQ(w.currentPage(), WizardPage::Welcome);
        w.activateWindow();
        test::settle();
        ASSERT_EQ(w.focusWidget(), next) << focusName();
        if (!active) {
            elsewhere.show();
            elsewhere.activateWindow();
            test::settle();
            ASSERT_NE(QApplication::activeWindow(), &w);
        }

        w.deviceChange()->post({DeviceAction::Arrival, "loop7", false});
        test::settle();
        ASSERT_TRUE(w.deviceRefreshPending());
        EXPECT_FALSE(w.action("ActionContinue")->isEnabled());
        EXPECT_FALSE(w.focusWidget() && toolBar->isAncestorOf(w.focusWidget()))
            << w.focusWidget()->objectName().toStdString();
        pressReturn();
        EXPECT_FALSE(w.optionsForm() && w.optionsForm()->isVisible());
        EXPECT_EQ(w.currentPage(), WizardPage::Welcome);

        // The refresh: the keyboard is back on Continue, and Return goes on.
        w.setDeviceRefreshDelay(0);
        for (int i = 0; i < 50 && w.deviceRefreshPending(); ++i) test::settle();
        ASSERT_FALSE(w.deviceRefreshPending());
        test::settle();
        w.setDeviceRefreshDelay(60 * 60 * 1000);
        EXPECT_TRUE(w.action("ActionContinue")->isEnabled());
        EXPECT_EQ(w.focusWidget(), next)
            << (w.focusWidget() ? w.focusWidget()->objectName().toStdString() : "");
        pressReturn();
        EXPECT_EQ(w.currentPage(), WizardPage::MediaType);
        EXPECT_FALSE(w.optionsForm() && w.optionsForm()->isVisible());
        elsewhere.hide();
        QTest::mouseClick(w.findChild<QToolButton*>(QStringLiteral("BitBtnWizardBack")), Qt::LeftButton);
        test::settle();
    }
}

// A session by keys alone with the settings as they are (no check boxes: the list's selection is what is
// saved), the file dialogs windows of their own and every question a box answered by Return: the image
// opened by its button leaves the keyboard in the disk list; after the scan the window has the keyboard
// again; Return opens a folder in the list, which keeps a current row; Space picks two files there; Ctrl+W
// asks whether to wipe them and Return answers No: nothing is written to the image. Ctrl+S saves the two
// picked files, Backspace goes back up with the folder left as the current row.
TEST(KeyboardSession, PicksTwoFilesWithSpaceAndReturnInTheWipeQuestionWipesNothing) {
    SALVOR_FIXTURE_IMAGE(fixture, test::itemsImage, "items-fat.img");
    test::CapturedLog log;
    test::SettingsSandbox sandbox{"salvor"};
    test::TempFolder temp;
    const std::string image = temp / "items.img";
    std::filesystem::copy_file(fixture, image);
    const std::string original = test::fileText(image);
    InitConfig();
    Config()->WriteValue("main", "autoRefreshDevices", false);
    test::ReturnKeyAsker asker;
    ShownFileDialogs files;
    ScriptedDesktop desktop;
    std::unique_ptr<TForm1> window =
        test::showMainWindow(asker, files, desktop, std::make_unique<test::NoMachineDisks>());
    TForm1& w = *window;
    MouseWatch mouse;
    w.activateWindow();
    test::settle();

    press(Qt::Key_Return);
    press(Qt::Key_Return);
    ASSERT_EQ(w.currentPage(), WizardPage::SelectVolume);
    auto* openImage = w.findChild<QPushButton*>(QStringLiteral("ButtonOpenImage"));
    ASSERT_NE(openImage, nullptr);
    ASSERT_TRUE(pressUntilFocused(Qt::Key_Tab, Qt::NoModifier, openImage));
    files.queuePath(image);
    press(Qt::Key_Return);
    ASSERT_EQ(files.requests().size(), 1U);
    // The dialog has gone: the window has the keyboard again, in the disk list, on the image's row.
    EXPECT_EQ(QApplication::activeWindow(), &w);
    EXPECT_EQ(QApplication::focusWidget(), w.sourceTree()) << focusName();
    EXPECT_TRUE(w.sourceTree()->currentIndex().isValid());
    std::string disk;
    for (const DiskRow& row : w.sourceTree()->rows())
        if (row.depth == 0 && row.kind != DiskRowKind::Note) disk = row.id;
    for (int i = 0; i < 10 && test::highlightedRow(w.sourceTree()) != disk; ++i) press(Qt::Key_Up);
    ASSERT_EQ(test::highlightedRow(w.sourceTree()), disk);
    press(Qt::Key_Return);
    ASSERT_EQ(w.currentPage(), WizardPage::Scenario);
    ASSERT_NO_FATAL_FAILURE(chooseDeletedScanByKeys(w));
    ASSERT_EQ(w.currentPage(), WizardPage::Check);
    press(Qt::Key_Return);
    ASSERT_TRUE(test::waitForOperation(w));
    ASSERT_EQ(w.currentPage(), WizardPage::Results);
    test::settle();
    // The progress dialog has gone: the window has the keyboard, in the folder tree.
    EXPECT_EQ(QApplication::activeWindow(), &w);
    ASSERT_EQ(QApplication::focusWidget(), w.resultTree()) << focusName();

    // Down in the tree to the folder that holds Docs, into the list, Down to Docs, Return opens it: the
    // list keeps the keyboard on a row.
    QTreeView* tree = w.resultTree();
    for (int i = 0; i < 20 && !tableHolds(w, "Docs"); ++i) {
        press(Qt::Key_Down);
        ASSERT_TRUE(test::waitForTable(w, ResultTreeModel::itemOf(tree->currentIndex())));
    }
    QTableView* table = w.resultTable();
    ASSERT_TRUE(pressUntilFocused(Qt::Key_Tab, Qt::NoModifier, table));
    auto onRow = [&](const std::string& name) {
        for (int i = 0; i < 20 && currentTableItem(w) && currentTableItem(w)->getName() != name; ++i)
            press(Qt::Key_Down);
        for (int i = 0; i < 20 && currentTableItem(w) && currentTableItem(w)->getName() != name; ++i)
            press(Qt::Key_Up);
        return currentTableItem(w) && currentTableItem(w)->getName() == name;
    };
    ASSERT_TRUE(onRow("Docs"));
    TVolumeItem* docs = currentTableItem(w);
    press(Qt::Key_Return);
    ASSERT_TRUE(test::waitForTable(w, docs));
    test::settle();
    ASSERT_EQ(QApplication::focusWidget(), table) << focusName();
    EXPECT_TRUE(table->currentIndex().isValid());
    EXPECT_EQ(table->selectionModel()->selectedRows().size(), 1);

    // Space picks live.txt and the deleted gone.bin (listed as _one.bin); keep.bin picked and dropped again.
    ASSERT_TRUE(onRow("live.txt"));
    press(Qt::Key_Space);
    ASSERT_TRUE(onRow("keep.bin"));
    press(Qt::Key_Space);
    EXPECT_EQ(selectedNames(w), (std::vector<std::string>{"keep.bin", "live.txt"}));
    press(Qt::Key_Space);
    ASSERT_TRUE(onRow("_one.bin"));
    press(Qt::Key_Space);
    EXPECT_EQ(selectedNames(w), (std::vector<std::string>{"_one.bin", "live.txt"}));

    // Ctrl+W asks; Return answers No: nothing ran, the image is as it was.
    const size_t questions = asker.asked.size();
    press(Qt::Key_W, Qt::ControlModifier);
    ASSERT_EQ(asker.asked.size(), questions + 1);
    EXPECT_EQ(asker.asked.back().kind, QuestionKind::Warning);
    EXPECT_EQ(asker.asked.back().answer, kResultNo);
    EXPECT_FALSE(w.operationRunning());
    ASSERT_TRUE(test::waitForOperation(w));
    EXPECT_TRUE(test::fileText(image) == original);

    // Ctrl+S saves the two picked files.
    const std::filesystem::path out = temp / "saved";
    files.queuePath(out.string());
    press(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(test::waitForOperation(w));
    test::settle();
    EXPECT_EQ(savedFile(out, "live.txt"), generated(3000, 'L'));
    EXPECT_EQ(savedFile(out, "_one.bin"), generated(6000, 'G'));
    EXPECT_EQ(savedFile(out, "keep.bin"), "");
    EXPECT_TRUE(test::fileText(image) == original);

    // Backspace goes back up; the folder left is the list's current row.
    ASSERT_EQ(QApplication::focusWidget(), table) << focusName();
    press(Qt::Key_Backspace);
    ASSERT_NE(currentTableItem(w), nullptr);
    EXPECT_EQ(currentTableItem(w)->getName(), "Docs");

    press(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(mouse.presses, 0);
    window.reset();
}
