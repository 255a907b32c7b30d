#pragma once
// How the window tests reach a pop-up menu as a user does, and read what it offers.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <string>

#include "window_wait.h"

namespace salvor::test {

inline QMenu* shownMenu() {
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

// The shown menu's entries as a user sees them, and the menu closes (Escape): the shown ones in order by
// name ("Action" left off), "-" before one that cannot be used, "!" after the default one.
inline std::string shownEntries() {
    QMenu* menu = shownMenu();
    if (menu == nullptr) return "<no menu>";
    std::string text;
    for (QAction* a : menu->actions()) {
        if (!a->isVisible() || a->isSeparator()) continue;
        std::string name = a->objectName().toStdString();
        if (name.rfind("Action", 0) == 0) name = name.substr(6);
        if (!text.empty()) text += ' ';
        text += (a->isEnabled() ? "" : "-") + name + (a == menu->defaultAction() ? "!" : "");
    }
    QWidget* under = menu->parentWidget() ? menu->parentWidget()->window() : nullptr;
    QTest::keyClick(menu, Qt::Key_Escape);
    settle();
    // On a desktop the window under a menu stays the active one; the offscreen platform leaves the
    // closed menu active.
    if (under != nullptr && QApplication::activeWindow() != under) {
        under->activateWindow();
        settle();
    }
    return text;
}

// The right button at a point of the widget that takes the mouse (a scroll area's viewport).
inline void rightClick(QWidget* widget, QPoint at) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) widget = area->viewport();
    QTest::mouseClick(widget, Qt::RightButton, {}, at);
}

inline void rightClick(QAbstractItemView* view, const QModelIndex& index) {
    QTest::mouseClick(view->viewport(), Qt::RightButton, {}, view->visualRect(index).center());
}

// The Menu key: the window system sends the focus widget a context-menu request of reason Keyboard.
inline void menuKey(QWidget* widget) {
    QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(), widget->mapToGlobal(QPoint()));
    QApplication::sendEvent(widget, &request);
}

// The widget's window becomes the active one and the widget takes the keyboard, as after a click.
inline void focus(QWidget* widget) {
    widget->activateWindow();
    widget->setFocus(Qt::OtherFocusReason);
    settle();
    ASSERT_EQ(QApplication::focusWidget(), widget);
}

}  // namespace salvor::test
