#pragma once
// WindowKeys: the keys a user without a mouse needs that Qt leaves to the program, for the main window
// and the windows it owns. Return presses the focused button (Qt does so only for the push buttons of
// dialogs); a Return no control took goes on in the wizard, as a wizard's default button does; Escape
// closes a tool window (dialogs close on it already); F1 in a window where the main window's help key does
// not reach asks for help; a wizard page shown gives the keyboard to its first control, and the keyboard
// comes back to the pages when an operation that disabled them ends. A control of the window that is
// disabled while it has the keyboard (Back and Continue while a device refresh locks the wizard) does not
// leave it to whatever Qt finds next (a tool bar button that Return would press): the keyboard rests on
// the window meanwhile and comes back to the control when it is enabled again, unless the user moved it.
// A dialog or tool window that goes gives the keyboard back to the window it belongs to (without a window
// manager nothing else would). A child of the main window that filters the application's events while it
// lives. GUI thread only.

#include <QObject>
#include <QPointer>
#include <functional>
#include <map>

class QAbstractButton;
class QStackedWidget;
class QWidget;

namespace salvor {

class WindowKeys : public QObject {
    Q_OBJECT
public:
    // continueButton: the wizard's Continue; returnContinues: whether the page shown takes a Return no
    // control took as Continue.
    WindowKeys(QWidget& window, QAbstractButton& continueButton, QStackedWidget& pages,
               std::function<bool()> returnContinues);
    ~WindowKeys() override;
    // The control that takes the keyboard when page is shown; a page without one gives it to Continue.
    void setFirstControl(QWidget* page, QWidget* control);
    // F1 was pressed in a window where no help short cut took it (the key goes to QApplication's focus
    // widget, where the help looks for its section).
    std::function<void()> OnHelp;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void pageShown();
    void pagesEnabled();
    // The control that has or had the keyboard is disabled: Qt moves the keyboard on to the next control.
    void keyboardLeftDisabled(QWidget* control);
    void restKeyboard();
    void giveKeyboardBackToEnabled();
    bool pressFocusedButton(QObject* watched);
    // A window of the program goes: when it had the keyboard, the window it belongs to takes it
    // (giveKeyboardBack, from the event loop) unless another window shows first.
    void windowHidden(QWidget* window);
    void giveKeyboardBack();

    QWidget& fWindow;
    QAbstractButton& fContinue;
    QStackedWidget& fPages;
    std::function<bool()> fReturnContinues;
    std::map<QWidget*, QPointer<QWidget>> fFirstControls;
    bool fShown = false;
    QPointer<QWidget> fLastFocus;      // the keyboard's last place on the pages while they were enabled
    QPointer<QWidget> fPendingFocus;   // the control of a page shown while the pages were disabled
    QPointer<QWidget> fGiveBackTo;     // the window that takes the keyboard back from one that went
    QPointer<QWidget> fDisabledFocus;  // a control disabled while it had the keyboard, which takes it back
};

}  // namespace salvor
