#pragma once
// The real question box and file dialogs behind IAsker and IFileDialogs: modal Qt dialogs on the GUI
// thread, parented to the window given.

#include "ui/dialogs.h"

class QWidget;

namespace salvor {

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

// QDesktopServices: the desktop's program for the path's type (xdg-open on Linux desktops).
class QtDesktop : public IDesktop {
public:
    bool openPath(const std::string& path) override;
};

}  // namespace salvor
