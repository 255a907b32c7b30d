#pragma once
// TForm1: the main window. It owns the engine and the disk manager, is the engine's observer and runs
// every long operation in the engine's worker with the progress dialog shown modally. Engine events
// reach it through the engine's event queue, woken by a queued call; log lines of any thread are posted
// to it, never waited for. The wizard's order and choices are a WizardFlow; its pages here only show
// them. Device changes refill the disk trees (never while a scan may use the disk) and lock the
// navigation for a few seconds. GUI thread only (the observer calls arrive there too, except
// RecoveryTranslate).

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/recovery_observer.h"
#include "ui/recovery_start.h"
#include "ui/toolbar_state.h"
#include "ui/tools/smart_window.h"
#include "ui/wizard_flow.h"

class QAction;
class QImage;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class QMenu;
class QModelIndex;
class QTableView;
class QTreeView;
class QVBoxLayout;
class QStackedWidget;
class QToolBar;

namespace salvor {

class IAsker;
class ObserverQuestions;
class DiagnosticsPage;
class TBadBlksFrm;
class IFileDialogs;
class WindowKeys;
class StatusPanels;
class IDesktop;
class TChooser;
class TDeviceChange;
class DiskTreeView;
class TDisk;
class TDiskManager;
class TLogSink;
class TProgressForm;
class TRecovery;
class TRecoveryThread;
class TVolumeItem;
class ItemActions;
class ItemIcons;
class ResultTreeModel;
class ResultTableModel;
class ResultsPage;
class TilePage;
class WelcomePage;
class ScenarioPage;
class VolumePage;
class SaveVolumePage;
class CheckPage;
class TThumbBrowser;
class VolumeChoice;
struct ImageProblem;

class TFormDiskViewer;
class TFormDiskInfo;
class TViewerForm;
class TFormProperties;
class TFormReport;
class TFormWipeReport;
class TremoteRecFrm;
class TOptionsForm;
class RaidSets;
class CompletionSound;

class TForm1 : public QMainWindow, public IRecoveryObserver {
    Q_OBJECT
public:
    // The asker and the file dialogs must outlive the window.
    TForm1(IAsker& asker, IFileDialogs& fileDialogs, QWidget* parent = nullptr);
    // With a disk manager of the caller's (tests); nullptr: the program's own.
    TForm1(IAsker& asker, IFileDialogs& fileDialogs, std::unique_ptr<TDiskManager> diskManager,
           QWidget* parent = nullptr);
    ~TForm1() override;

    TRecovery* recovery() const { return fRecovery.get(); }
    TDiskManager* diskManager() const { return fDiskManager.get(); }
    // The progress dialog made at start-up; the window uses it for every operation.
    void setProgressForm(TProgressForm* form);
    TProgressForm* progressForm() const { return fProgressForm; }
    // Makes the tool window of that start-up name (main_window_reports.cpp); false for a name it does
    // not make.
    bool createToolWindow(const std::string& name);
    TFormReport* reportForm() const { return fReportForm; }
    TFormWipeReport* wipeReportForm() const { return fWipeReportForm; }
    void viewScanReportAction();
    TFormProperties* propertiesForm() const { return fPropertiesForm; }
    // The options dialog (main_window_options.cpp): made and applied once at the first activation; the
    // options action gives it the engine and shows it.
    TOptionsForm* optionsForm() const { return fOptionsForm; }
    void ActionOptionsExecute();
    // The windows that show an item let it go: its tree is about to be freed.
    void forgetItemWindows();

    // nullptr for an unknown name.
    QAction* action(const std::string& name) const;
    // A tool button's place in the tool bar (hidden with the button).
    QAction* toolButton(const std::string& name) const;
    QMenu* menu(const std::string& name) const;
    WizardPage currentPage() const { return fPage; }
    void showPage(WizardPage page);

    void updateCaption();
    void LoadViewSettings();
    void initWizardPageContents();
    void updateToolbar();
    ToolbarInputs toolbarInputs() const;

    // Starts one long operation and returns at once: the window is disabled, the worker started and the
    // progress dialog shown (modal to the window, no nested event loop). The worker's finished event
    // closes the dialog, enables the window and then calls done with the worker's success. False (and
    // done not called) when no worker started or one is running.
    bool runWithProgress(const std::string& imageName, const std::string& text,
                         const std::function<std::shared_ptr<TRecoveryThread>()>& start,
                         std::function<void(bool success)> done = {});
    // An operation started by runWithProgress has not finished yet.
    bool operationRunning() const { return fRunningWorker != nullptr; }

    // --- IRecoveryObserver ---
    bool RecoveryProgress(double percent) override;
    void RecoveryLogMsg(TLogLevel level, const std::string& text) override;
    void RecoveryThreadFinished(TRecoveryThread* thread) override;
    void RecoveryStatusMsg(const std::string& text) override;
    TConfirmAnswer RecoveryConfirmOverwrite(const std::string& fileName) override;
    void diskListChanged() override;
    void RecoverySearchItemsFound(TVolumeItem* folder) override;
    void RecoveryTranslate(const std::string& key, std::string& text) override;
    void RecoveryInfoMsg(const std::string& text, int32_t value) override;
    int32_t RecoveryDiskFull(const std::string& path, int64_t requiredBytes) override;
    void RecoveryCounters(const TRecoveryStatistic& statistic) override;

    bool expertMode() const { return fExpertMode; }

    // --- the end of an operation (main_window_finished.cpp) ---
    // The worker's finished boxes through the question interface, then what follows them (the volume
    // page with the disk list read again after a disk tool, the header after a scan). GUI thread, with
    // the worker waiting for the finished call.
    void showFinishedMessages(TRecoveryThread& thread);

    // --- the wizard ---
    const WizardFlow& flow() const { return *fFlow; }
    DiskTreeView* sourceTree() const;
    DiskTreeView* saveTree() const;
    TChooser* mediaChooser() const;
    TChooser* scenarioChooser() const;
    TChooser* diskToolsChooser() const;
    TDisk* currentDisk() const;
    // Opens an image file as a disk, lists it and selects it; false when it cannot be listed.
    bool openImageFile(const std::string& path);
    // Lists a folder as a volume and selects it.
    bool openFolder(const std::string& path);
    // Frees the disks (the engine lets go of its source first), lists them again with the images and
    // folders opened, and selects the chosen source again when it is still there.
    void refreshDiskList();
    // The hex viewer on a disk, and the file viewer on an item of the current results.
    void showDiskViewer(TDisk* disk);
    void showFileViewer(TVolumeItem* item);
    TFormDiskViewer* diskViewer() const { return fDiskViewer.get(); }
    TViewerForm* fileViewer() const { return fFileViewer.get(); }
    // The disk information window on a disk (made on first use and kept).
    void showDiskInfo(TDisk* disk);
    TFormDiskInfo* diskInfo() const { return fDiskInfo.get(); }
    // A disk arrived or went: the navigation is locked and the trees are refilled once the events
    // stop coming for the refresh delay (a burst gives one refresh), or when the volume page is next
    // shown while a scan may be using the disk.
    void devicesChanged();
    // The refresh delay after the last device event is over: the disk list is read again (or marked
    // stale) and the navigation lock ends.
    void deviceRefreshDue();
    // Milliseconds between the last device event and the refresh (2000 by default).
    void setDeviceRefreshDelay(int milliseconds);
    // Device events came and their refresh is still to run.
    bool deviceRefreshPending() const;
    // One second of the navigation lock has passed.
    void deviceLockTick();
    TDeviceChange* deviceChange() const { return fDeviceChange.get(); }
    // Device changes from the kernel (the program), or only those posted to deviceChange() (tests).
    void watchDeviceChanges(bool kernel);
    // The save folder of the save page; refused with a warning when it lies on the source.
    bool setSaveFolder(const std::string& folder);
    // Called when the check page starts a scenario or disk tool.
    std::function<void(const RecoveryStart&)> OnStartRecovery;

    // --- the results ---
    // Runs a scenario: asks before replacing earlier scan results, clears them, opens the source or
    // scans it behind the progress dialog, then shows the folder tree of what was found.
    void processScenario(const RecoveryStart& start);
    // Forgets the results: the views' models first (and the keyword that searched them), then the engine's
    // item tree.
    void ClearResults();
    ResultsPage* resultsPage() const { return fResults; }
    QTreeView* resultTree() const;
    QTableView* resultTable() const;
    ResultTreeModel* treeModel() const;
    // The tabs of the table and the thumbnails; the thumbnails are there only when [thumbnailbrowser]
    // "enable" is set (nullptr otherwise).
    QTabWidget* resultTabs() const;
    TThumbBrowser* thumbBrowser() const;
    // The thumbnails are the view shown on the right.
    bool thumbnailsShown() const;
    // What makes the picture of a file's content, fitted into 260 x 260 (a null picture: none); it runs
    // on the thumbnail collector's thread. The program's own maker unless another is given. Any thread.
    void setFileThumbnailMaker(std::function<QImage(TVolumeItem*)> maker);
    ResultTableModel* tableModel() const;
    bool scanExists() const { return fScanExists; }
    // Saves the checked items (when none is checked, the items selected in the table, else the folder
    // of the tree) into folder: refused with a message when the folder lies on the source or its
    // volume has less free space than [save] "minFreeSpaceInSavingPath"; the folder is created when
    // missing. True when a save started; saved runs when it ended, with its success.
    bool saveResults(const std::string& folder, std::function<void(bool)> saved = {});
    // The table shows the folder's entries (none: an empty table); a folder not listed yet is listed
    // first, off this thread, and the table follows when it is done.
    void showFolder(TVolumeItem* folder);
    // The desktop that opens saved folders and files; nullptr: the system's.
    void setDesktop(IDesktop* desktop);
    // The save action: the target dialog (unless [save] "disableSaveDialog"), then saveResults.
    bool saveAction(std::function<void(bool)> saved = {});
    // Saves, then opens what was saved with the desktop: the file when one file was saved, else the folder.
    bool saveAndOpenAction();
    // The results' counts in the status bar follow the checks and the selection.
    void updateResultActions();

    // --- keyword search, SMART window, the source going away (main_window_search.cpp) ---
    // The results page's search field: typing starts the search a moment after the last key stroke.
    QLineEdit* searchEdit() const;
    // Searches the results for the field's keyword (at least three characters) on the worker; the hits
    // are shown in the search-results folder, and a search without hits says so.
    void ActionSearchExecute();
    // One interval of the keyword timer has passed.
    void keywordTimerTick();
    bool keywordSearchPending() const;
    // Reads the SMART data of the drive behind disk into the SMART window and shows it, not modally.
    void showSmartWindow(TDisk* disk);
    TFormSMART* smartForm() const { return fSmartForm; }
    // The SMART window's reader (tests); the system's by default.
    void setSmartReaderFactory(TFormSMART::ReaderFactory factory) {
        fSmartReaderFactory = std::move(factory);
    }
    // The remote recovery window (main_window_remote.cpp): made at start-up, opened modally by its action.
    bool createRemoteRecoveryWindow();
    TremoteRecFrm* remoteRecForm() const { return fRemoteRecForm; }
    void remoteRecoveryAction();

private:
    void showSearchResults(const std::string& keyword);
    // After device changes that left the disk list as it was (the results are shown): tells once that
    // the disk the results were found on is gone.
    void checkSourcePresent();

    TFormSMART* fSmartForm = nullptr;  // a child window of this one, made on first use
    TFormSMART::ReaderFactory fSmartReaderFactory;
    std::string fSourceGoneSaid;  // the ID of the source whose going was told

    TremoteRecFrm* fRemoteRecForm = nullptr;  // a child window of this one

signals:
    void startRecoveryRequested(const salvor::RecoveryStart& start);

public slots:
    void drainEngineEvents();
    void wizardContinue();
    void wizardGoBack();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormCreate();
    void FormActivate();
    void buildActions();
    void buildMenus();
    void buildToolBar();
    void buildPages();
    void buildStatusBar();
    void applyCacheSettings();
    void applyActionSwitches();
    void setControlsEnabled(bool enabled);
    std::shared_ptr<TRecoveryThread> activeWorker() const;
    // The end of the operation runWithProgress started, from the event loop after its finished event.
    void finishOperation();

    // The wizard's pages (main_window_wizard.cpp).
    // The page objects of the wizard and the results, told what their controls' events mean.
    void buildWizardPages();
    void buildResultsPage();
    // After a scenario (its scan ended, or it needed none): the volume page's list or the result views.
    void showScenarioResults(TScanType scenario);
    void initWizardTiles();
    void updateWizardNavControls();
    void updateWizardPageContents();
    // The header's title and text, by language key.
    void showHeader(const char* title, const char* text);
    void applyFlowEffect(FlowEffect effect);
    void updateDiskTreeSelVol();
    void updateDiskTreeSaveVol();
    void buildVolumeChoice();
    void saveTreeSelected();
    void mediaChanged();
    void scenarioChanged();
    void diskToolChanged();
    void applyScenarioDefaults();
    void applyScenarioOptionsToRecovery();
    void fillCheckPage();
    void startRecovery();
    void loadImageFileAction();
    void openFolderAction();
    void refreshDiskTreeAction();
    void chooseSaveFolderAction();
    void showInformation(const std::string& key);
    // Why an image could not be opened, in a box.
    void refuseImage(const std::string& path, const ImageProblem& problem);
    // A running save's or wipe's files and bytes in the progress dialog's counts line
    // (main_window_finished.cpp).
    void showItemCounts();
    bool diskListMayChange() const;
    // The engine holds an item tree (scan or browse results) that the views may show.
    bool resultsHeld() const;
    // The engine's source becomes disk: the results, which belong to the disk they were found on, go
    // first (the views let go of them before the engine frees them).
    void useSourceDisk(TDisk* disk);
    // Frees the disks a refresh put aside that neither the engine nor the wizard holds any more.
    void releaseRetiredDisks();

    IAsker& fAsker;
    IFileDialogs& fFileDialogs;
    std::unique_ptr<TDiskManager> fDiskManager;
    std::unique_ptr<TRecovery> fRecovery;
    // The questions of a running save and the save-target dialog (over fRecovery).
    std::unique_ptr<ObserverQuestions> fQuestions;
    // Target of the queued calls that wake the GUI thread for engine events and log lines; the engine
    // goes before it.
    QObject* fPump = nullptr;
    WindowKeys* fKeys = nullptr;   // a child of the window
    TLogSink* fLogSink = nullptr;  // owned by the logger; switched off when the window goes
    QPointer<TProgressForm> fProgressForm;

    std::unique_ptr<VolumeChoice> fChoice;  // the source and its highlight
    std::unique_ptr<WizardFlow> fFlow;
    // Pages of the stack.
    WelcomePage* fWelcomePage = nullptr;
    TilePage* fMediaPage = nullptr;
    VolumePage* fVolumePage = nullptr;
    ScenarioPage* fScenarioPage = nullptr;
    CheckPage* fCheckPage = nullptr;
    SaveVolumePage* fSaveVolumePage = nullptr;
    TilePage* fDiskToolsPage = nullptr;
    QLabel* fHeaderStep = nullptr;
    std::vector<std::string> fOpenedImages;
    std::vector<std::string> fFolders;
    // The file system found on the source when the scenario page was last entered, by source ID.
    std::string fMountedSourceId;
    TFileSystemType fMountedFs = TFileSystemType::None;
    std::unique_ptr<TDeviceChange> fDeviceChange;
    QTimer* fDeviceLockTimer = nullptr;
    QTimer* fDeviceRefreshTimer = nullptr;
    bool fDiskListStale = false;
    bool fDiskListFilled = false;
    bool fMachineDisksReadable = true;  // asked at each listing of the machine's disks
    std::map<std::string, QAction*> fActions;
    std::map<std::string, QAction*> fToolButtons;
    std::map<std::string, QMenu*> fMenus;
    QToolBar* fToolBar = nullptr;
    QStackedWidget* fPages = nullptr;
    std::map<WizardPage, QWidget*> fPageWidgets;
    QWidget* fHeader = nullptr;
    QLabel* fHeaderTitle = nullptr;
    QLabel* fHeaderText = nullptr;
    // The status bar's panels: failed reads; free memory, or on the results page what the table shows;
    // swap; errors of the last search; log lines. Their texts are set through fStatusPanels.
    QLabel* fStatus[5] = {};
    StatusPanels* fStatusPanels = nullptr;
    // What the results page says of the folder it shows, in place of the table's counts ("" when those).
    QString fResultsStatus;
    WizardPage fPage = WizardPage::Welcome;
    ResultsPage* fResults = nullptr;  // a page of the stack
    std::unique_ptr<IDesktop> fOwnDesktop;
    IDesktop* fDesktop = nullptr;
    TFormReport* fReportForm = nullptr;
    TFormProperties* fPropertiesForm = nullptr;
    TOptionsForm* fOptionsForm = nullptr;
    void initOptions();
    TFormWipeReport* fWipeReportForm = nullptr;

    bool fWizardBuilt = false;
    bool fFirstActivation = true;
    bool fExpertMode = false;
    bool fBadBlksPopupEnabled = false;
    bool fSuppressFinishedMsg = false;
    bool fScanExists = false;
    // The operation runWithProgress started, and what follows it.
    std::shared_ptr<TRecoveryThread> fRunningWorker;
    std::function<void(bool success)> fOperationDone;

    // --- the diagnostics page, the status timer and the bad-block notice (main_window_diagnostics.cpp) ---
public:
    DiagnosticsPage* diagnosticsPage() const { return fDiagnosticsPage; }
    // The diagnostics page scans this disk from now on (unless a scan of its disk runs or is paused).
    void prepareDiagnostics(TDisk* disk);
    // A diagnostics scan runs or is paused: its disk stays, the wizard's back stays disabled.
    bool diagnosticsBusy() const;
    TDisk* diagnosticsDisk() const;
    TBadBlksFrm* badBlockNotice() const { return fBadBlksFrm; }
    // Every 5 seconds: the source's read errors (and the notice, once per disk), memory, log counters.
    void TimerStatusTimer();

private:
    void buildDiagnostics();
    DiagnosticsPage* fDiagnosticsPage = nullptr;
    TBadBlksFrm* fBadBlksFrm = nullptr;
    QTimer* fStatusTimer = nullptr;

    // --- help, About, the log file, outside tools and the debug menu (main_window_general.cpp) ---
public:
    void helpAction();
    void aboutAction();
    void openLogFileAction();
    void osDiskAdminAction();
    void emailRecAction();
    // The desktop the window opens files and starts programs with (the desktop's own when none was set).
    IDesktop& desktop();

private:
    void buildGeneralActions();

    // --- the disk tools (main_window_tools.cpp) ---
public:
    // The disk-tool tile chosen in the wizard, run from its check page.
    void runWizardDiskTool();
    void createImageFileAction();
    void restoreImageFileAction();
    void copyDiskAction();
    void wipeDiskAction();
    void cleanupDiskAction();
    void refreshDiskAction();

private:
    void buildDiskToolActions();
    // A confirmation question (yes/no); true for yes.
    bool confirmDiskTool(const std::string& text);
    void refuseDiskTool(const std::string& text);
    // Whether the tool may write target (copying source onto it, or restoring sourceFile): not in use,
    // not what is read, and the test write succeeded. Says why not in a box; failLog goes to the log.
    bool mayWriteDisk(TDisk* target, TDisk* source, const std::string& sourceFile, const char* failLog);
    // The engine stops reading target (or a disk target lies on, or one lying on target) unless it is
    // the source of the operation; its results go with it.
    void releaseWrittenDisk(TDisk* target, const TDisk* source);

    void makeDiskViewer();
    // The viewers, made on first use and kept; declared last so that they go before the disks and the
    // tree they read.
    std::unique_ptr<TFormDiskViewer> fDiskViewer;
    std::unique_ptr<TViewerForm> fFileViewer;
    std::unique_ptr<TFormDiskInfo> fDiskInfo;

    // --- the item actions: ItemActions (ui/item_actions.h) does them with what the window lends it ---
public:
    ItemActions* itemActions() const { return fItemActions.get(); }

private:
    std::unique_ptr<ItemActions> fItemActions;

    // --- the RAID sets and the completion sound (main_window_raid.cpp) ---
public:
    // The RAID dialog's sets, made on first use (and the action of a new set connected then).
    RaidSets& raidSets();
    // The dialog over a new RAID set; on OK the set is listed with the disks and becomes the source.
    void ActionReconstructRAIDExecute();
    // The volume page's details button: the dialog over the RAID set chosen as source, without Cancel; a
    // set that OK changed is read again, the results found on it dropped first when the user agrees.
    void WizardSelectVolumeDetailsClick();
    // The sound at the end of an operation and of the RAID dialog's probe.
    CompletionSound& completionSound();

private:
    // Shared only so that this header needs neither's.
    std::shared_ptr<CompletionSound> fCompletionSound;
    std::shared_ptr<RaidSets> fRaidSets;
};

}  // namespace salvor
