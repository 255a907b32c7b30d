#pragma once
// The real question box and file dialogs behind IAsker and IFileDialogs: modal Qt dialogs on the GUI
// thread, parented to the window given.

#include <QMap>
#include <memory>

#include "ui/dialogs.h"

class QAbstractButton;
class QMessageBox;
class QWidget;

namespace salvor {

// The window a box or dialog asked without one belongs to: an open modal dialog (a question of a running
// operation, over the progress dialog that stays on top), else the active window, else the main window;
// it shows above that window and gives the keyboard back to it when it closes.
QWidget* dialogParent(QWidget* parent);

// The question box as the program shows it: caption, text, the kind's icon and the buttons in order;
// Return presses the first, in a warning the one that writes nothing (No, else Cancel); Escape the safe
// one (Cancel, else No). results maps each button to its answer.
std::unique_ptr<QMessageBox> makeQuestionBox(QWidget* parent, const std::string& caption,
                                             const std::string& text, QuestionKind kind,
                                             const std::vector<QuestionButton>& buttons,
                                             QMap<QAbstractButton*, int32_t>& results);

class QtAsker : public IAsker {
public:
    explicit QtAsker(QWidget* parent = nullptr) : fParent(parent) {}
    int32_t ask(const std::string& caption, const std::string& text, QuestionKind kind,
                const std::vector<QuestionButton>& buttons) override;

private:
    QWidget* fParent;
};

class QtFileDialogs : public IFileDialogs {
public:
    explicit QtFileDialogs(QWidget* parent = nullptr) : fParent(parent) {}
    std::string openFile(const FileDialogRequest& request) override;
    std::string saveFile(const FileDialogRequest& request) override;
    std::string chooseFolder(const FileDialogRequest& request) override;

private:
    QWidget* fParent;
};

// The desktop's own programs through the desktop launcher (platform/shell.h): a path opens with what the
// desktop opens its type with (xdg-open), as the desktop's user when the program runs as root for them.
class SystemDesktop : public IDesktop {
public:
    bool openPath(const std::string& path) override;
    bool startProgram(const std::vector<std::string>& args) override;
    std::string lastFailure() const override { return fLastFailure; }

private:
    std::string fLastFailure;
};

}  // namespace salvor
