#include "ui/qt_dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>

#include "core/data_folders.h"
#include "core/language.h"
#include "core/logger.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "ui/ui_text.h"

namespace salvor {

QWidget* dialogParent(QWidget* parent) {
    if (parent) return parent;
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (QWidget* active = QApplication::activeWindow()) return active;
    // Nothing has the keyboard (no window manager gave it back): the program's main window.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && qobject_cast<QMainWindow*>(top)) return top;
    return nullptr;
}

std::unique_ptr<QMessageBox> makeQuestionBox(QWidget* parent, const std::string& caption,
                                             const std::string& text, QuestionKind kind,
                                             const std::vector<QuestionButton>& buttons,
                                             QMap<QAbstractButton*, int32_t>& results) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setWindowTitle(qs(caption));
    box->setText(qs(text));
    switch (kind) {
    case QuestionKind::Error: box->setIcon(QMessageBox::Critical); break;
    case QuestionKind::Information: box->setIcon(QMessageBox::Information); break;
    case QuestionKind::Warning: box->setIcon(QMessageBox::Warning); break;
    case QuestionKind::Confirmation: box->setIcon(QMessageBox::Question); break;
    }
    results.clear();
    QPushButton* first = nullptr;
    QPushButton* no = nullptr;
    QPushButton* cancel = nullptr;
    for (const QuestionButton& b : buttons) {
        QPushButton* button = box->addButton(qs(b.text), b.result == kResultCancel ? QMessageBox::RejectRole
                                                                                   : QMessageBox::AcceptRole);
        results.insert(button, b.result);
        if (!first) first = button;
        if (b.result == kResultCancel) cancel = button;
        if (b.result == kResultNo) no = button;
    }
    // Return gives the first answer, except in a warning, asked before something is overwritten or wiped:
    // there it gives the answer that writes nothing (No, else Cancel), so that a user walking the window
    // with Return never destroys data by it.
    QPushButton* byReturn = first;
    if (kind == QuestionKind::Warning && (no || cancel)) byReturn = no ? no : cancel;
    if (byReturn) box->setDefaultButton(byReturn);
    // Escape and closing the box give the answer that changes nothing: Cancel, else No; a box with one
    // button closes with it.
    if (QPushButton* safe = cancel ? cancel : no)
        box->setEscapeButton(safe);
    else if (results.size() == 1)
        box->setEscapeButton(first);
    return box;
}

int32_t QtAsker::ask(const std::string& caption, const std::string& text, QuestionKind kind,
                     const std::vector<QuestionButton>& buttons) {
    QMap<QAbstractButton*, int32_t> results;
    const std::unique_ptr<QMessageBox> box =
        makeQuestionBox(dialogParent(fParent), caption, text, kind, buttons, results);
    box->exec();
    return results.value(box->clickedButton(), kResultNone);
}

std::string QtFileDialogs::openFile(const FileDialogRequest& r) {
    return us(QFileDialog::getOpenFileName(dialogParent(fParent), qs(r.caption), qs(r.folder), qs(r.filter)));
}

std::string QtFileDialogs::saveFile(const FileDialogRequest& r) {
    // Without a folder the name alone: "/" + name would propose the root of the file system.
    QString start = qs(r.folder);
    if (!r.fileName.empty())
        start = r.folder.empty() ? qs(r.fileName) : start + QStringLiteral("/") + qs(r.fileName);
    return us(QFileDialog::getSaveFileName(dialogParent(fParent), qs(r.caption), start, qs(r.filter)));
}

std::string QtFileDialogs::chooseFolder(const FileDialogRequest& r) {
    return us(QFileDialog::getExistingDirectory(dialogParent(fParent), qs(r.caption), qs(r.folder)));
}

bool SystemDesktop::openPath(const std::string& path) {
    fLastFailure.clear();
    // A copy in our private temporary folder (an item opened) is handed over first: that folder is not
    // the desktop user's to read.
    const std::string target = isInsidePrivateTempDir(path) ? fileForDesktopUser(path) : path;
    if (target.empty()) {
        fLastFailure = tr("other_opennocopy");
        return false;
    }
    try {
        return OpenInExplorer(target, true);
    } catch (const EProcess& e) {
        Logger().LogFmt(TLogLevel::Error, "OpenInExplorer: %s", e.message());
        // The opener missing is the usual case (a desktop without xdg-utils): said in the user's words.
        fLastFailure =
            findProgram("xdg-open").empty() ? trFmt("other_openernotinstalled", "xdg-open") : e.message();
        return false;
    }
}

bool SystemDesktop::startProgram(const std::vector<std::string>& args) {
    return StartDesktopProgram(args);
}

}  // namespace salvor
