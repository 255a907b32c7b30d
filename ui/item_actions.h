#pragma once
// ItemActions: what the results' item actions do. Folder reports (to an HTML file, or as text into the
// running log file where the scan report finds them), wiping the selected items, skip marks, opening an
// item (a folder in the views, a file through a temporary copy), the last save folder, the parent
// folder, renaming and resizing an item in memory through the views' editors, the file viewer and the
// item properties. Encrypted-file backups are a Windows matter: their actions say so.
//
// What they work on is the results page's: its selection (ResultsPage::itemsToSave) or its current item
// (ResultsPage::currentItem), and its engine. Each logs its name, checks what it needs and does nothing
// without it; the long ones run through the window's operation runner behind the progress dialog and
// return once started. The main window owns it and lends it what only a window has (Window below).
// GUI thread only.

#include <QObject>
#include <functional>
#include <memory>
#include <string>

class QAction;

namespace salvor {

class IAsker;
class IDesktop;
class IFileDialogs;
class ResultsPage;
class TFormProperties;
class TFormWipeReport;
class TMemoryStream;
class TRecoveryThread;
class TTextReaderWriter;
class TVolumeItem;

class ItemActions : public QObject {
public:
    // What the window lends.
    struct Window {
        // Starts one operation behind the progress dialog; done runs when it ended (false: none started).
        std::function<bool(const std::string& picture, const std::string& text,
                           const std::function<std::shared_ptr<TRecoveryThread>()>& start,
                           std::function<void(bool success)> done)>
            runWithProgress;
        std::function<bool()> operationRunning;
        std::function<IDesktop&()> desktop;
        // The finished boxes of the operation about to start are not shown (on: it starts; off: it did not).
        std::function<void(bool quiet)> quietFinish;
        // The windows, made on first use.
        std::function<TFormWipeReport*()> wipeReportWindow;
        std::function<TFormProperties*(bool make)> propertiesWindow;
        std::function<void(TVolumeItem*)> showFileViewer;
        // The items' marks or states changed: the counts of the results follow.
        std::function<void()> itemsChanged;
        std::function<std::string()> caption;
    };

    // The asker and the file dialogs must outlive it.
    ItemActions(ResultsPage& page, IAsker& asker, IFileDialogs& fileDialogs, Window window, QObject* parent);
    ~ItemActions() override;

    // Connects the actions of the window's registry (by name) to the handlers below.
    void connectActions(const std::function<QAction*(const char*)>& action);
    // [openfile] "OpenFileInTempNoQuestion": a file is opened without the question.
    void setOpenWithoutAsking(bool on) { fOpenWithoutAsking = on; }
    // The current item changed: a properties window that is shown follows it.
    void currentItemChanged(TVolumeItem* item);

    // Where the last folder report went: its file, or the log file when it went into the scan report.
    struct ReportTarget {
        std::string file;
        bool scanReport = false;
    };
    const ReportTarget& lastReport() const { return fLastReport; }

    void ActionSaveFolderReportExecute();
    void ActionAddToScanReportExecute();
    void ActionWipeItemExecute();
    void ActionSkipItemExecute();
    void ActionExportEFSExecute();
    void ActionImportEFSExecute();
    void ActionOpenItemExecute();
    void ActionOpenSavePathExecute();
    void ActionParentFolderExecute();
    void ActionRenameItemExecute();
    void ActionResizeItemExecute();
    void ActionViewExecute();
    void ActionPropertiesExecute();

private:
    // Writes the report of the selection through the writer on the worker (HTML or text); done runs when
    // it ended. False when nothing started (the writer is free again then).
    bool CreateFolderReport(TTextReaderWriter& writer, bool html, std::function<void(bool)> done);
    void showInformation(const char* key);
    // The rows of the views show the items' new marks and states.
    void repaintItems();

    ResultsPage& fPage;
    IAsker& fAsker;
    IFileDialogs& fFileDialogs;
    Window fWindow;
    bool fOpenWithoutAsking = false;
    // Alive while their report is written; the wipe report's stream until the next wipe (the report
    // window saves from it).
    std::unique_ptr<TTextReaderWriter> fFolderReportWriter;
    std::unique_ptr<TMemoryStream> fScanReportText;
    std::unique_ptr<TTextReaderWriter> fScanReportWriter;
    std::unique_ptr<TMemoryStream> fWipeReportStream;
    ReportTarget fLastReport;
};

}  // namespace salvor
