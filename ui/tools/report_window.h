#pragma once
// The scan report: the REPORT lines of a log file (the running one, or one the user opens), framed by a
// heading and a closing line; saved as text, printed with page numbers, copied. Created once, hidden
// when closed; each show or open reads the file anew.

#include <QDialog>
#include <string>

class QPlainTextEdit;
class QPrinter;
class QPushButton;
class QMenu;

namespace salvor {

class IAsker;
class IFileDialogs;

class TFormReport : public QDialog {
    Q_OBJECT
public:
    TFormReport(IFileDialogs& fileDialogs, IAsker& asker, QWidget* parent = nullptr);

    // Shows the report of the log file; a file that does not exist is logged and nothing is shown.
    void ShowReport(const std::string& fileName);
    // Reads the report of the file shown into the text.
    void ExtractReport();
    // Asks where to save the report and writes it there; false when cancelled or the writing failed
    // (said to the user).
    bool SaveReport();
    // Asks for a log file and shows its report.
    void Openreport();
    // Asks for a printer and prints the report.
    void PrintReport();
    // Prints the report on a printer that is set up already (a PDF file in tests); the pages printed.
    int32_t printTo(QPrinter& printer);
    // The selected text, or all of it, to the clipboard.
    void copyToClipboard();

    const std::string& fileName() const { return fFileName; }
    QPlainTextEdit* memo() const { return fMemo; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void changeFont();

    IFileDialogs& fFileDialogs;
    IAsker& fAsker;
    std::string fFileName;
    QPlainTextEdit* fMemo = nullptr;
    QMenu* fPopup = nullptr;
};

}  // namespace salvor
