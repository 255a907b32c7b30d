// Where a user finds each command of the main window: every action of the window's table sits in a menu
// of the menu bar, on a button, in a pop-up menu that a view opens, or behind a key; and "Open save folder"
// is on the tool bar and in the File menu while the save page chooses the folder.

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <set>
#include <string>

#include "core/config.h"
#include "engine/recovery.h"
#include "ui/action_table.h"
#include "ui/context_menu.h"
#include "ui/items_session.h"  // tests/ui
#include "ui/main_window.h"
#include "ui/window_doubles.h"  // tests/ui
#include "window_wait.h"

using namespace salvor;

namespace {

// The actions of a menu and of the menus below it.
void collectMenu(QMenu* menu, std::set<QAction*>& into) {
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        if (a->menu())
            collectMenu(a->menu(), into);
        else
            into.insert(a);
    }
}

// Where each action of the window can be reached: the menu bar's menus, the tool buttons (tool bar and
// wizard navigation), the pop-up menus some widget of the window opens, and the short cuts of actions that
// a widget of the window (not a menu) carries.
struct Places {
    std::set<QAction*> menuBar, buttons, popups, keys;

    explicit Places(TForm1& window) {
        for (QAction* a : window.menuBar()->actions())
            if (a->menu()) collectMenu(a->menu(), menuBar);
        for (QToolButton* b : window.findChildren<QToolButton*>())
            if (b->defaultAction()) buttons.insert(b->defaultAction());
        for (QObject* o : window.findChildren<QObject*>())
            if (auto* popup = dynamic_cast<ContextMenu*>(o); popup && popup->menu())
                collectMenu(popup->menu(), popups);
        for (QAction* a : window.findChildren<QAction*>()) {
            if (a->shortcut().isEmpty()) continue;
            for (QObject* o : a->associatedObjects()) {
                auto* w = qobject_cast<QWidget*>(o);
                if (w && !qobject_cast<QMenu*>(w) && (w == &window || window.isAncestorOf(w))) keys.insert(a);
            }
        }
    }

    std::string of(QAction* a) const {
        std::string where;
        if (menuBar.count(a)) where += " menu";
        if (buttons.count(a)) where += " button";
        if (popups.count(a)) where += " pop-up";
        if (keys.count(a) || (!a->shortcut().isEmpty() && (menuBar.count(a) || buttons.count(a))))
            where += " key";
        return where;
    }
};

// The one command of the table that has no place of its own: it is a second name of the remote recovery
// command (which has its menu entry and key) and opens the same window.
const std::set<std::string> kSecondNames = {"ActionRemoteRecView"};

TEST(ActionPlaces, EveryCommandSitsInAMenuOnAButtonInAPopUpOrBehindAKey) {
    test::WindowSession s;
    const Places places(*s.window);
    for (const ActionSpec& spec : kMainActions) {
        SCOPED_TRACE(spec.name);
        QAction* a = s.window->action(spec.name);
        ASSERT_NE(a, nullptr);
        const std::string where = places.of(a);
        if (kSecondNames.count(spec.name)) {
            EXPECT_EQ(where, "");
            continue;
        }
        EXPECT_NE(where, "") << spec.name << " sits in no menu, on no button, in no pop-up and behind no key";
    }
    // The second name's command is reachable.
    EXPECT_NE(places.of(s.window->action("ActionRemoteRecovery")), "");
}

// With the folder chosen on the save page ([save] disableSaveDialog), "Open save folder" stands beside Save
// on the tool bar and below it in the File menu, and opens the folder the last save wrote into; it is not
// offered while the save dialog chooses the folder or while [main] actionOpenSavePath is off.
TEST(ActionPlaces, OpenSaveFolderIsOnTheToolBarAndInTheFileMenuWhileTheSavePageChoosesTheFolder) {
    SALVOR_FIXTURE_IMAGE(fixture, test::itemsImage, "items-fat.img");
    test::ItemsSession s(fixture, {{{"save", "disableSaveDialog"}, true}});
    ASSERT_NO_FATAL_FAILURE(s.openImage());
    s.window->wizardContinue();
    ASSERT_EQ(s.window->currentPage(), WizardPage::SelectSaveVolume);
    const std::string folder = s.temp / "recovered";
    s.files.queuePath(folder + "/sample_file.txt");
    QTest::mouseClick(s.window->findChild<QAbstractButton*>(QStringLiteral("ButtonUserDefinedSavePath")),
                      Qt::LeftButton);
    s.window->wizardContinue();
    ASSERT_TRUE(test::runScenario(*s.window, TScanType::scanDeletedFiles));

    auto* button = s.window->findChild<QToolButton*>(QStringLiteral("ToolButtonOpenSavePath"));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());
    ASSERT_NE(s.select("live.txt"), nullptr);
    // Nothing saved yet: the command opens nothing.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(s.desktop.opened().empty());

    auto* save = s.window->findChild<QToolButton*>(QStringLiteral("ToolButtonSave"));
    ASSERT_NE(save, nullptr);
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(test::waitForOperation(*s.window));
    const std::string destination = s.window->recovery()->getSaveParams().destination;
    ASSERT_FALSE(destination.empty());
    EXPECT_EQ(destination.rfind(folder, 0), 0u) << destination;
    ASSERT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(s.desktop.opened().size(), 1u);
    EXPECT_EQ(s.desktop.opened()[0], destination);

    // The list holding the focus with no row selected (a click below its rows): the command does not
    // depend on the selection, and opens the folder.
    QTableView* table = s.window->resultTable();
    s.window->activateWindow();
    test::settle();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, QPoint(5, table->viewport()->height() - 3));
    test::settle();
    ASSERT_TRUE(table->hasFocus());
    ASSERT_TRUE(table->selectionModel()->selectedRows().isEmpty());
    ASSERT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(s.desktop.opened().size(), 2u);

    // The File menu's entry, by the mouse.
    QMenu* file = s.window->menu("MenuItemFile");
    QAction* entry = s.window->action("ActionOpenSavePath");
    ASSERT_TRUE(file->actions().contains(entry));
    file->popup(s.window->mapToGlobal(QPoint(10, 10)));
    test::settle();
    ASSERT_TRUE(file->isVisible());
    ASSERT_TRUE(file->actionGeometry(entry).isValid());
    QTest::mouseClick(file, Qt::LeftButton, {}, file->actionGeometry(entry).center());
    test::settle();
    ASSERT_EQ(s.desktop.opened().size(), 3u);
    EXPECT_EQ(s.desktop.opened()[2], destination);

    // The switches, as the page is shown again (Back, then Continue and No to a new search).
    struct Case {
        bool disableSaveDialog, openSavePath, shown;
    };
    for (const Case c : {Case{false, true, false}, Case{true, false, false}, Case{true, true, true}}) {
        SCOPED_TRACE(std::to_string(c.disableSaveDialog) + "/" + std::to_string(c.openSavePath));
        Config()->WriteValue("save", "disableSaveDialog", c.disableSaveDialog);
        Config()->WriteValue("main", "actionOpenSavePath", c.openSavePath);
        QTest::mouseClick(s.window->findChild<QToolButton*>(QStringLiteral("BitBtnWizardBack")),
                          Qt::LeftButton);
        ASSERT_EQ(s.window->currentPage(), WizardPage::Check);
        s.asker.queueAnswer(kResultNo);
        QTest::mouseClick(s.window->findChild<QToolButton*>(QStringLiteral("BitBtnWizardContinue")),
                          Qt::LeftButton);
        ASSERT_EQ(s.window->currentPage(), WizardPage::Results);
        EXPECT_EQ(button->isVisible(), c.shown);
        EXPECT_EQ(entry->isVisible(), c.shown);
    }
}

}  // namespace
