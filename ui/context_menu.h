#pragma once
// ContextMenu: shows a widget's pop-up menu the three ways a desktop user asks for one: the right mouse
// button (at the mouse, once the widget has taken the press, so that a view first selects the row under
// it), the Menu key (the QContextMenuEvent of reason Keyboard that the window system sends to the focus
// widget) and Shift+F10 (at the current item of an item view, else at the widget's centre). The entries'
// states are refreshed just before the menu shows. A child of the widget; the menu stays its owner's.
// GUI thread only.

#include <QObject>
#include <QPoint>
#include <functional>
#include <optional>

class QMenu;
class QWidget;

namespace salvor {

class ContextMenu : public QObject {
public:
    // Mouse events come to a scroll area's viewport: the viewport is watched for them.
    ContextMenu(QWidget* widget, QMenu* menu);

    // Runs just before the menu shows.
    std::function<void()> OnAboutToShow;
    // A right press at the point (in the coordinates of the widget that took it: a scroll area's
    // viewport) after the widget had it: a widget that does not select on a right press selects here.
    std::function<void(QPoint)> OnRightPress;
    // Where the keyboard's menu opens, in the coordinates of the mouse events' widget; none: the
    // current item of an item view, else the centre.
    std::function<std::optional<QPoint>()> KeyboardPoint;

    QWidget* widget() const { return fWidget; }
    QMenu* menu() const { return fMenu; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void popupAt(QPoint global);
    void popupFromKeyboard();
    // In the coordinates of fMouseArea.
    QPoint keyboardPoint() const;

    QWidget* fWidget;
    QWidget* fMouseArea;  // the viewport of a scroll area, else the widget
    QMenu* fMenu;
    bool fForwarding = false;
};

}  // namespace salvor
