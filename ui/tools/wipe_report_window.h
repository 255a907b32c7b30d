#pragma once
// The report an item wipe wrote: shown in a text box and saved as a file the user names, which is then
// shown in the file manager. Created once, hidden when closed.

#include <QDialog>
#include <memory>
#include <string>

class QPlainTextEdit;

namespace salvor {

class IAsker;
class IDesktop;
class IFileDialogs;
class TStream;

class TFormWipeReport : public QDialog {
    Q_OBJECT
public:
    TFormWipeReport(IFileDialogs& fileDialogs, IAsker& asker, QWidget* parent = nullptr);
    ~TFormWipeReport() override;
    // Where a saved report is shown (the desktop's file manager when none is set).
    void setDesktop(IDesktop* desktop) { fDesktop = desktop; }

    // Loads the report and shows the window modally; its result.
    int ShowModalReport(TStream* stream, const std::string& wipeDate);
    // Takes the report (the stream stays the caller's) into the text box, without showing the window.
    void loadReport(TStream* stream, const std::string& wipeDate);
    // Asks where to save the report, copies the stream there and shows the file; false when cancelled or
    // nothing could be written (said to the user, and no file is left behind).
    bool saveReport();
    // The folder the save dialog opens in, and the name it proposes.
    std::string proposedFileName() const;

    QPlainTextEdit* memo() const { return fMemo; }

private:
    IFileDialogs& fFileDialogs;
    IAsker& fAsker;
    IDesktop* fDesktop = nullptr;
    std::unique_ptr<IDesktop> fOwnDesktop;
    TStream* fStream = nullptr;
    std::string fWipeDate;
    QPlainTextEdit* fMemo = nullptr;
};

}  // namespace salvor
