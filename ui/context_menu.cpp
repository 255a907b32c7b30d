#include "ui/context_menu.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QShortcut>
#include <algorithm>

namespace salvor {

ContextMenu::ContextMenu(QWidget* widget, QMenu* menu)
    : QObject(widget), fWidget(widget), fMouseArea(widget), fMenu(menu) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) fMouseArea = area->viewport();
    widget->installEventFilter(this);
    if (fMouseArea != widget) fMouseArea->installEventFilter(this);
    // Shift+F10 asks for the menu where the Menu key is missing; wherever the focus is inside the widget.
    new QShortcut(
        QKeySequence(Qt::SHIFT | Qt::Key_F10), widget, this, [this] { popupFromKeyboard(); },
        Qt::WidgetWithChildrenShortcut);
}

bool ContextMenu::eventFilter(QObject* watched, QEvent* event) {
    if (fForwarding) return false;
    if (event->type() == QEvent::MouseButtonPress && watched == fMouseArea) {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() != Qt::RightButton) return false;
        // As a left press does: the widget takes the focus, then the press (a view selects the row under
        // the mouse, keeping a selection the row belongs to); the menu follows at the mouse.
        if (fWidget->focusPolicy() & Qt::ClickFocus) fWidget->setFocus(Qt::MouseFocusReason);
        fForwarding = true;
        QCoreApplication::sendEvent(fMouseArea, press);
        fForwarding = false;
        if (OnRightPress) OnRightPress(press->position().toPoint());
        popupAt(press->globalPosition().toPoint());
        return true;
    }
    if (event->type() == QEvent::ContextMenu) {
        auto* request = static_cast<QContextMenuEvent*>(event);
        // The window system follows a right press with this request: the press showed the menu already.
        // Where it comes alone (a long touch), it shows the menu.
        if (request->reason() == QContextMenuEvent::Mouse) {
            if (!fMenu->isVisible()) popupAt(request->globalPos());
        } else {
            popupFromKeyboard();
        }
        return true;
    }
    return false;
}

void ContextMenu::popupAt(QPoint global) {
    if (OnAboutToShow) OnAboutToShow();
    const QList<QAction*> entries = fMenu->actions();
    if (std::none_of(entries.begin(), entries.end(),
                     [](const QAction* a) { return a->isVisible() && !a->isSeparator(); }))
        return;
    fMenu->popup(global);
}

void ContextMenu::popupFromKeyboard() {
    popupAt(fMouseArea->mapToGlobal(keyboardPoint()));
    if (!fMenu->isVisible()) return;
    // Opened from the keyboard, the menu stands on its default entry (else its first one that runs), so
    // that Return runs it as a double click would.
    auto runs = [](const QAction* a) { return a && a->isVisible() && a->isEnabled() && !a->isSeparator(); };
    QAction* entry = fMenu->defaultAction();
    if (!runs(entry)) {
        const QList<QAction*> entries = fMenu->actions();
        const auto first = std::find_if(entries.begin(), entries.end(), runs);
        entry = first != entries.end() ? *first : nullptr;
    }
    if (entry) fMenu->setActiveAction(entry);
}

QPoint ContextMenu::keyboardPoint() const {
    if (KeyboardPoint)
        if (const std::optional<QPoint> point = KeyboardPoint()) return *point;
    const QRect area = fMouseArea->rect();
    if (auto* view = qobject_cast<QAbstractItemView*>(fWidget)) {
        const QRect item = view->visualRect(view->currentIndex()).intersected(area);
        if (!item.isEmpty()) return item.center();
    }
    return area.center();
}

}  // namespace salvor
