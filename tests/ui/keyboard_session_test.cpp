// The window without a mouse: a whole session from the welcome page to a saved file by keys alone (each
// key sent to the control that has the keyboard), the tool windows and question boxes closed by Escape
// with the answer that changes nothing.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/fixture_images.h"
#include "ui/controls/chooser.h"
#include "ui/dialogs.h"
#include "ui/disk_tree_view.h"
#include "ui/items_session.h"  // tests/ui
#include "ui/main_window.h"
#include "ui/qt_dialogs.h"
#include "ui/result_models.h"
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

}  // namespace

// Start to saved file with the keyboard alone: Return on Continue, the tiles and the disk tree by arrows,
// the image opened by Tab and Return on its button, the scenario by arrows, the results' folder by arrows,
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
    TChooser* scenarios = w.scenarioChooser();
    EXPECT_EQ(QApplication::focusWidget(), scenarios) << focusName();
    const auto deletedScan = static_cast<int32_t>(TScanType::scanDeletedFiles);
    auto chosen = [&] { return scenarios->selected() ? scenarios->selected()->Tag : -1; };
    for (int i = 0; i < 10 && chosen() != deletedScan; ++i) press(Qt::Key_Left);
    for (int i = 0; i < 10 && chosen() != deletedScan; ++i) press(Qt::Key_Right);
    ASSERT_EQ(chosen(), deletedScan);
    press(Qt::Key_Return);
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

// A question box answers Escape with the button that changes nothing: Cancel where it has one, else No;
// a box with one button closes with it. Return presses the button that has the keyboard.
TEST(KeyboardSession, QuestionBoxesAnswerEscapeWithTheSafeButton) {
    const QuestionButton yes{kResultYes, "Yes"}, no{kResultNo, "No"}, cancel{kResultCancel, "Cancel"},
        ok{kResultOK, "OK"}, yesAll{kResultYesToAll, "Yes to all"}, noAll{kResultNoToAll, "No to all"},
        ignore{kResultIgnore, "Ignore"};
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
