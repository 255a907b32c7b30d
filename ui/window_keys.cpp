#include "ui/window_keys.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QToolButton>

namespace salvor {

namespace {

bool isReturn(const QKeyEvent& key) {
    const Qt::KeyboardModifiers mods = key.modifiers() & ~Qt::KeypadModifier;
    return mods == Qt::NoModifier && (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter);
}

// A window of the program's own that shows something beside the main window (a viewer, the SMART
// window): not a dialog (those close on Escape themselves), a menu or the main window.
bool isToolWindow(const QWidget& w, const QWidget& main) {
    if (&w == &main || !w.isWindow() || w.parentWidget() == nullptr) return false;
    if (qobject_cast<const QDialog*>(&w) != nullptr) return false;
    return w.windowType() == Qt::Window || w.windowType() == Qt::Tool;
}

}  // namespace

WindowKeys::WindowKeys(QWidget& window, QAbstractButton& continueButton, QStackedWidget& pages,
                       std::function<bool()> returnContinues)
    : QObject(&window), fWindow(window), fContinue(continueButton), fPages(pages),
      fReturnContinues(std::move(returnContinues)) {
    setObjectName(QStringLiteral("WindowKeys"));
    qApp->installEventFilter(this);
    // After the page's controls were set up for it (showPage enables Continue after the switch).
    connect(&pages, &QStackedWidget::currentChanged, this,
            [this] { QMetaObject::invokeMethod(this, &WindowKeys::pageShown, Qt::QueuedConnection); });
    // The pages are disabled while an operation runs, and the keyboard leaves them; it comes back to
    // where it was, or to the control of a page shown meanwhile.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        if (now && fPages.isEnabled() && fPages.isAncestorOf(now)) fLastFocus = now;
        // Disabled itself (not with the window around it, which an operation disables): Qt has just
        // moved the keyboard on to the next control.
        if (old && old->testAttribute(Qt::WA_ForceDisabled) && old->window() == &fWindow) {
            keyboardLeftDisabled(old);
            return;
        }
        // The user put the keyboard somewhere (or a page gave it to its control): that place stays.
        if (now) fDisabledFocus = nullptr;
    });
}

WindowKeys::~WindowKeys() {
    qApp->removeEventFilter(this);
}

void WindowKeys::setFirstControl(QWidget* page, QWidget* control) {
    fFirstControls[page] = control;
}

void WindowKeys::pageShown() {
    QWidget* page = fPages.currentWidget();
    const auto it = fFirstControls.find(page);
    QWidget* target = it != fFirstControls.end() ? it->second.data() : nullptr;
    if (target == nullptr || !target->isVisibleTo(&fWindow)) target = &fContinue;
    if (!target->isVisibleTo(&fWindow)) return;
    if (!target->isEnabled()) {
        fPendingFocus = target;
        return;
    }
    target->setFocus(Qt::OtherFocusReason);
}

void WindowKeys::pagesEnabled() {
    QWidget* target = fPendingFocus ? fPendingFocus.data() : fLastFocus.data();
    fPendingFocus = nullptr;
    if (target && fPages.isEnabled() && target->isVisibleTo(&fWindow) && target->isEnabled())
        target->setFocus(Qt::OtherFocusReason);
}

void WindowKeys::keyboardLeftDisabled(QWidget* control) {
    fDisabledFocus = control;
    QMetaObject::invokeMethod(this, &WindowKeys::restKeyboard, Qt::QueuedConnection);
}

void WindowKeys::restKeyboard() {
    // Where Qt put the keyboard, the window's own focus (also while the window is not the active one,
    // as without a window manager): it rests on the window itself, where a Return presses nothing while
    // Continue is disabled, instead of on a control the user never went to.
    QWidget* movedTo = fWindow.focusWidget();
    if (!fDisabledFocus || fDisabledFocus->isEnabled() || !movedTo || movedTo == fDisabledFocus) return;
    movedTo->clearFocus();
}

void WindowKeys::giveKeyboardBackToEnabled() {
    QWidget* control = fDisabledFocus;
    if (!control || !control->isEnabled() || !control->isVisibleTo(&fWindow)) return;
    fDisabledFocus = nullptr;
    // Unless the user put the keyboard somewhere meanwhile.
    if (fWindow.focusWidget() == nullptr) control->setFocus(Qt::OtherFocusReason);
}

bool WindowKeys::pressFocusedButton(QObject* watched) {
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (button == nullptr || button != QApplication::focusWidget() || !button->isEnabled()) return false;
    // A check box takes Return as the page's default, as in a dialog; a dialog's push buttons press
    // themselves.
    if (qobject_cast<QCheckBox*>(button) != nullptr || qobject_cast<QRadioButton*>(button) != nullptr)
        return false;
    if (auto* push = qobject_cast<QPushButton*>(button); push && (push->autoDefault() || push->isDefault()))
        return false;
    button->click();
    return true;
}

void WindowKeys::windowHidden(QWidget* window) {
    // Only the window that had the keyboard gives it back: another one that took it meanwhile keeps it.
    QWidget* active = QApplication::activeWindow();
    if (active != nullptr && active != window) return;
    QWidget* owner = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    if (owner == nullptr) return;
    // Once the window has gone (a modal one no longer blocks its owner) and unless what the closing led
    // to opened a window of its own, which takes the keyboard then.
    fGiveBackTo = owner;
    QMetaObject::invokeMethod(this, &WindowKeys::giveKeyboardBack, Qt::QueuedConnection);
}

void WindowKeys::giveKeyboardBack() {
    QWidget* owner = fGiveBackTo;
    fGiveBackTo = nullptr;
    if (owner == nullptr || !owner->isVisible() || owner->isMinimized()) return;
    if (QWidget* active = QApplication::activeWindow(); active && active->isVisible()) return;
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != owner) return;
    // Qt gives the keyboard back to the control that had it in that window.
    owner->activateWindow();
}

bool WindowKeys::eventFilter(QObject* watched, QEvent* event) {
    // The first page shown gives the keyboard to its control as every later one does.
    if (event->type() == QEvent::Show && watched == &fWindow && !fShown) {
        fShown = true;
        // The style draws where the keyboard is from the start: Return presses Continue at once.
        fWindow.setAttribute(Qt::WA_KeyboardFocusChange);
        pageShown();
        return false;
    }
    if ((event->type() == QEvent::Hide || event->type() == QEvent::Show) && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        const Qt::WindowType type = w->windowType();
        const bool ownWindow = w->isWindow() && (type == Qt::Dialog || type == Qt::Window ||
                                                 type == Qt::Tool || type == Qt::Sheet);
        if (ownWindow && event->type() == QEvent::Show && w != fGiveBackTo) fGiveBackTo = nullptr;
        if (ownWindow && event->type() == QEvent::Hide && w != &fWindow && w->parentWidget()) windowHidden(w);
        return false;
    }
    if (event->type() == QEvent::EnabledChange && watched == &fPages && fPages.isEnabled()) {
        // Its controls are enabled after it.
        QMetaObject::invokeMethod(this, &WindowKeys::pagesEnabled, Qt::QueuedConnection);
        return false;
    }
    // A tool button follows its action: it is about to disable itself, and Qt then moves the keyboard on
    // without a word where the window is not the active one.
    if (event->type() == QEvent::ActionChanged) {
        auto* button = qobject_cast<QToolButton*>(watched);
        if (button && button->defaultAction() && !button->defaultAction()->isEnabled() &&
            button->isEnabled() && fWindow.focusWidget() == button)
            keyboardLeftDisabled(button);
        return false;
    }
    if (event->type() == QEvent::EnabledChange && fDisabledFocus && watched == fDisabledFocus.data() &&
        fDisabledFocus->isEnabled()) {
        QMetaObject::invokeMethod(this, &WindowKeys::giveKeyboardBackToEnabled, Qt::QueuedConnection);
        return false;
    }
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    // The style draws where the keyboard is once the keyboard is used (Qt itself waits for Tab or an
    // arrow key); a user who only presses Return sees it too.
    if (auto* w = static_cast<QWidget*>(watched);
        w->window() == &fWindow && !fWindow.testAttribute(Qt::WA_KeyboardFocusChange)) {
        fWindow.setAttribute(Qt::WA_KeyboardFocusChange);
        if (QWidget* focus = fWindow.focusWidget()) focus->update();
    }
    const auto& key = static_cast<const QKeyEvent&>(*event);
    if (key.key() == Qt::Key_F1 && (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && OnHelp) {
        OnHelp();
        return true;
    }
    if (isReturn(key)) {
        if (pressFocusedButton(watched)) return true;
        // The event comes to the window only when none of its controls took it.
        if (watched == &fWindow && fReturnContinues() && fContinue.isVisible() && fContinue.isEnabled()) {
            fContinue.click();
            return true;
        }
        return false;
    }
    if (key.key() == Qt::Key_Escape && key.modifiers() == Qt::NoModifier) {
        auto* w = static_cast<QWidget*>(watched);
        if (isToolWindow(*w, fWindow)) {
            w->close();
            return true;
        }
    }
    return false;
}

}  // namespace salvor
