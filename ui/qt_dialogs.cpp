#include "ui/qt_dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "core/data_folders.h"
#include "core/logger.h"
#include "platform/shell.h"
#include "ui/ui_text.h"

namespace salvor {

namespace {

// A box or dialog asked while a modal dialog is open (a question of a running operation, over the
// progress dialog that stays on top) belongs to that dialog, so that it shows above it.
QWidget* parentFor(QWidget* parent) {
    return parent ? parent : QApplication::activeModalWidget();
}

}  // namespace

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
    QPushButton* no = nullptr;
    QPushButton* cancel = nullptr;
    for (const QuestionButton& b : buttons) {
        QPushButton* button = box->addButton(qs(b.text), b.result == kResultCancel ? QMessageBox::RejectRole
                                                                                   : QMessageBox::AcceptRole);
        results.insert(button, b.result);
        if (results.size() == 1) box->setDefaultButton(button);
        if (b.result == kResultCancel) cancel = button;
        if (b.result == kResultNo) no = button;
    }
    // Escape and closing the box give the answer that changes nothing: Cancel, else No; a box with one
    // button closes with it.
    if (QPushButton* safe = cancel ? cancel : no)
        box->setEscapeButton(safe);
    else if (results.size() == 1)
        box->setEscapeButton(results.firstKey());
    return box;
}

int32_t QtAsker::ask(const std::string& caption, const std::string& text, QuestionKind kind,
                     const std::vector<QuestionButton>& buttons) {
    QMap<QAbstractButton*, int32_t> results;
    const std::unique_ptr<QMessageBox> box =
        makeQuestionBox(parentFor(fParent), caption, text, kind, buttons, results);
    box->exec();
    return results.value(box->clickedButton(), kResultNone);
}

std::string QtFileDialogs::openFile(const FileDialogRequest& r) {
    return us(QFileDialog::getOpenFileName(parentFor(fParent), qs(r.caption), qs(r.folder), qs(r.filter)));
}

std::string QtFileDialogs::saveFile(const FileDialogRequest& r) {
    QString start = qs(r.folder);
    if (!r.fileName.empty()) start += QStringLiteral("/") + qs(r.fileName);
    return us(QFileDialog::getSaveFileName(parentFor(fParent), qs(r.caption), start, qs(r.filter)));
}

std::string QtFileDialogs::chooseFolder(const FileDialogRequest& r) {
    return us(QFileDialog::getExistingDirectory(parentFor(fParent), qs(r.caption), qs(r.folder)));
}

bool SystemDesktop::openPath(const std::string& path) {
    // A copy in our private temporary folder (an item opened) is handed over first: that folder is not
    // the desktop user's to read.
    const std::string target = isInsidePrivateTempDir(path) ? fileForDesktopUser(path) : path;
    if (target.empty()) return false;
    try {
        return OpenInExplorer(target, true);
    } catch (const EProcess& e) {
        Logger().LogFmt(TLogLevel::Error, "OpenInExplorer: %s", e.message());
        return false;
    }
}

bool SystemDesktop::startProgram(const std::vector<std::string>& args) {
    return StartDesktopProgram(args);
}

}  // namespace salvor
