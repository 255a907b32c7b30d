// Pop-up menus shown the three ways a desktop user asks for one (the right button, the Menu key's
// context-menu request, Shift+F10): the helper on a plain list, then the menu of each tool window.

#include "ui/context_menu.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTest>
#include <functional>
#include <memory>

#include "ui/controls/hex_grid.h"
#include "ui/dialogs.h"
#include "ui/popup_menus.h"  // tests/ui
#include "ui/progress_dialog.h"
#include "ui/tools/disk_info_window.h"
#include "ui/tools/disk_viewer.h"
#include "ui/tools/properties_window.h"
#include "ui/tools/report_window.h"
#include "ui/tools/smart_window.h"

using namespace salvor;
using test::focus;
using test::menuKey;
using test::rightClick;
using test::shownEntries;
using test::shownMenu;

// The press reaches the list first (its row is selected when the menu's states are worked out); the
// window system's request that follows a press does not open the menu a second time, while one that
// comes alone does; a menu with nothing to show stays closed.
TEST(ContextMenu, ShowsOnceAfterTheWidgetTookThePress) {
    QListWidget list;
    list.addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    list.show();
    QMenu menu;
    menu.addAction(QStringLiteral("entry"))->setObjectName(QStringLiteral("Entry"));
    auto* popup = new ContextMenu(&list, &menu);
    std::vector<int> rowsSeen;
    popup->OnAboutToShow = [&] { rowsSeen.push_back(list.currentRow()); };

    const QPoint onB = list.visualItemRect(list.item(1)).center();
    rightClick(&list, onB);
    ASSERT_EQ(shownMenu(), &menu);
    EXPECT_EQ(menu.pos(), list.viewport()->mapToGlobal(onB));
    EXPECT_EQ(rowsSeen, std::vector<int>{1});
    QContextMenuEvent follows(QContextMenuEvent::Mouse, onB, list.viewport()->mapToGlobal(onB));
    QApplication::sendEvent(list.viewport(), &follows);
    EXPECT_EQ(rowsSeen.size(), 1U);
    EXPECT_EQ(shownEntries(), "Entry");

    QContextMenuEvent alone(QContextMenuEvent::Mouse, onB, list.viewport()->mapToGlobal(onB));
    QApplication::sendEvent(list.viewport(), &alone);
    EXPECT_EQ(rowsSeen.size(), 2U);
    EXPECT_EQ(shownEntries(), "Entry");

    // From the keyboard: at the current row.
    list.setCurrentRow(2);
    ASSERT_NO_FATAL_FAILURE(focus(&list));
    QTest::keyClick(&list, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_EQ(shownMenu(), &menu);
    EXPECT_EQ(menu.pos(), list.viewport()->mapToGlobal(list.visualItemRect(list.item(2)).center()));
    shownEntries();

    menu.actions().front()->setVisible(false);
    rightClick(&list, onB);
    EXPECT_EQ(shownMenu(), nullptr);
}

// Opened from the keyboard, Return runs the menu's default entry, or its first entry that can run where
// the default cannot; opened by the mouse, no entry is chosen until the mouse or a key moves there.
TEST(ContextMenu, ReturnRunsTheDefaultEntryOfAMenuOpenedFromTheKeyboard) {
    QListWidget list;
    list.addItems({QStringLiteral("a"), QStringLiteral("b")});
    list.show();
    QMenu menu;
    QAction* off = menu.addAction(QStringLiteral("off"));
    off->setEnabled(false);
    menu.addSeparator();
    menu.addAction(QStringLiteral("first"));
    QAction* chosen = menu.addAction(QStringLiteral("chosen"));
    menu.setDefaultAction(chosen);
    new ContextMenu(&list, &menu);
    QStringList ran;
    for (QAction* a : menu.actions())
        QObject::connect(a, &QAction::triggered, [&ran, a] { ran << a->text(); });
    ASSERT_NO_FATAL_FAILURE(focus(&list));

    struct Case {
        bool defaultRuns;
        const char* wanted;
    };
    for (const Case c : {Case{true, "chosen"}, Case{false, "first"}}) {
        SCOPED_TRACE(c.wanted);
        chosen->setEnabled(c.defaultRuns);
        ran.clear();
        QTest::keyClick(&list, Qt::Key_F10, Qt::ShiftModifier);
        ASSERT_EQ(shownMenu(), &menu);
        QTest::keyClick(&menu, Qt::Key_Return);
        EXPECT_EQ(ran, QStringList{QString::fromUtf8(c.wanted)});
        EXPECT_FALSE(menu.isVisible());
    }

    rightClick(&list, list.visualItemRect(list.item(0)).center());
    ASSERT_EQ(shownMenu(), &menu);
    EXPECT_EQ(menu.activeAction(), nullptr);
    menu.close();
}

// Each tool window's menu opens by the right button, the Menu key and Shift+F10 over the control it
// belongs to, with its entries.
TEST(ContextMenu, EveryToolWindowOpensItsMenuThreeWays) {
    ScriptedAsker asker;
    ScriptedFileDialogs files;
    struct Window {
        const char* name;
        std::function<std::unique_ptr<QWidget>()> make;
        std::function<QWidget*(QWidget*)> control;
        const char* entries;
    };
    const Window windows[] = {
        {"progress dialog's log list",
         [] {
             auto form = std::make_unique<TProgressForm>();
             form->logCheckBox()->setChecked(true);
             return form;
         },
         [](QWidget* w) -> QWidget* { return static_cast<TProgressForm*>(w)->logList(); },
         "MenuItemNextError MenuItemCopyToClipboard MenuItemScrolling MenuItemOpenLogPath -MenuItemMaillog"},
        {"disk viewer", [&] { return std::make_unique<TFormDiskViewer>(asker, files); },
         [](QWidget* w) -> QWidget* { return static_cast<TFormDiskViewer*>(w)->grid(); },
         "MenuItemSetSearchStart MenuItemSearch MenuItemAddOfs MenuItemDumpToLog MenuItemSetDiskOfs "
         "MenuItemResetDiskOfs"},
        {"disk information", [] { return std::make_unique<TFormDiskInfo>(); },
         [](QWidget* w) -> QWidget* { return static_cast<TFormDiskInfo*>(w)->grid(); },
         "MenuItemCopyRow MenuItemCopy MenuItemDumpToLog"},
        {"item properties", [&] { return std::make_unique<TFormProperties>(asker); },
         [](QWidget* w) -> QWidget* { return static_cast<TFormProperties*>(w)->grid(); },
         "MenuItemCopyAllToClipbrd MenuItemCopyRowToClipbrd MenuItemCopyToScanReport"},
        {"SMART", [] { return std::make_unique<TFormSMART>(); },
         [](QWidget* w) -> QWidget* { return static_cast<TFormSMART*>(w)->table(); }, "MenuItemCopy"},
        {"scan report", [&] { return std::make_unique<TFormReport>(files, asker); },
         [](QWidget* w) -> QWidget* { return static_cast<TFormReport*>(w)->memo(); },
         "MenuItemCopy MenuItemSave MenuItemOpen MenuItemChangeFont"},
    };
    for (const Window& w : windows) {
        SCOPED_TRACE(w.name);
        const std::unique_ptr<QWidget> window = w.make();
        window->show();
        test::settle();
        QWidget* control = w.control(window.get());
        ASSERT_TRUE(control->isVisible());
        QWidget* mouseArea = control;
        if (auto* area = qobject_cast<QAbstractScrollArea*>(control)) mouseArea = area->viewport();
        rightClick(control, mouseArea->rect().center());
        EXPECT_EQ(shownEntries(), w.entries);
        ASSERT_NO_FATAL_FAILURE(focus(control));
        menuKey(control);
        EXPECT_EQ(shownEntries(), w.entries);
        ASSERT_NO_FATAL_FAILURE(focus(control));
        QTest::keyClick(control, Qt::Key_F10, Qt::ShiftModifier);
        EXPECT_EQ(shownEntries(), w.entries);
        window->hide();
    }
}
