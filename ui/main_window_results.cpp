// The main window's results: running a scenario and the result views (folder tree and table) over the
// engine's item models.

#include <QAction>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <filesystem>
#include <system_error>

#include "core/engine_utils.h"
#include "core/file_access.h"
#include "core/language.h"
#include "core/logger.h"
#include "disk/disk.h"
#include "disk/disk_manager.h"
#include "engine/item_faults.h"
#include "engine/recovery.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "engine/volume_item_list.h"
#include "ui/controls/thumb_browser.h"
#include "ui/dialogs.h"
#include "ui/disk_rows.h"
#include "ui/finished_messages.h"
#include "ui/item_actions.h"
#include "ui/item_checks.h"
#include "ui/main_window.h"
#include "ui/observer_questions.h"
#include "ui/progress_dialog.h"
#include "ui/result_grid.h"
#include "ui/result_logic.h"
#include "ui/result_models.h"
#include "ui/results_page.h"
#include "ui/settings.h"
#include "ui/status_panels.h"
#include "ui/tools/wipe_report_window.h"
#include "ui/ui_text.h"

namespace salvor {

void TForm1::buildResultsPage() {
    // The page must exist before the callbacks and connections below, and before
    // updateResultActions, which reads its models.
    fResults = new ResultsPage(fPages);
    fResults->OnSelectionChanged = [this] { updateResultActions(); };
    // A folder being read has no counts yet: its panel says so until they come (updateResultActions).
    fResults->OnStatus = [this](const QString& text) {
        // A text that is not empty takes the place of the counts in the panel; an empty one brings
        // them back.
        fResultsStatus = text;
        updateResultActions();
    };
    // The page triggers the named action instead of calling a handler, so opening from a view and
    // opening from the menu take the same path.
    fResults->OnOpenItem = [this] { action("ActionOpenItem")->trigger(); };
    fResults->OnSearch = [this] { ActionSearchExecute(); };
    connect(action("ActionSearch"), &QAction::triggered, this, &TForm1::ActionSearchExecute);
    connect(action("ActionSelectAll"), &QAction::triggered, this, [this] {
        fResults->selectAll();
        updateResultActions();
    });
    // The lambdas drop the signal's checked flag and the returned bool, neither of which means
    // anything to a menu entry.
    connect(action("ActionSave"), &QAction::triggered, this, [this] { saveAction(); });
    connect(action("ActionSaveOpenFP"), &QAction::triggered, this, [this] { saveAndOpenAction(); });

    // The item actions get only these functions of the window and not the window itself. Each one
    // looks up the state when it is called, so a desktop or tool window set later is still found.
    ItemActions::Window lent;
    lent.runWithProgress = [this](const std::string& picture, const std::string& text, const auto& start,
                                  std::function<void(bool)> done) {
        return runWithProgress(picture, text, start, std::move(done));
    };
    lent.operationRunning = [this] { return operationRunning(); };
    lent.desktop = [this]() -> IDesktop& { return desktop(); };
    lent.quietFinish = [this](bool quiet) { fSuppressFinishedMsg = quiet; };
    // Made at first use, then the same window is handed out each time.
    lent.wipeReportWindow = [this] {
        if (!fWipeReportForm) createToolWindow("TFormWipeReport");
        return fWipeReportForm;
    };
    // With make false the caller only learns whether the window exists and may get null; with true
    // it is created when needed.
    lent.propertiesWindow = [this](bool make) {
        if (!fPropertiesForm && make) createToolWindow("TFormProperties");
        return fPropertiesForm;
    };
    lent.showFileViewer = [this](TVolumeItem* item) { showFileViewer(item); };
    lent.itemsChanged = [this] { updateResultActions(); };
    lent.caption = [this] { return us(windowTitle()); };
    fItemActions = std::make_unique<ItemActions>(*fResults, fAsker, fFileDialogs, std::move(lent), nullptr);
    const auto byName = [this](const char* name) { return action(name); };
    fItemActions->connectActions(byName);
    // Set only after fItemActions exists, since the callback uses it without a test.
    fResults->OnCurrentItemChanged = [this](TVolumeItem* item) { fItemActions->currentItemChanged(item); };
    fResults->setItemActions(byName);
    // The page's own menu is also entered under this name, so code that asks for menus by name
    // finds it.
    fMenus["PopupMenuBrowse"] = fResults->itemMenu();
    // The menu bar's entries show the states the views' menu would.
    for (const char* name : {"MenuItemFile", "MenuItemExpert"})
        connect(menu(name), &QMenu::aboutToShow, fResults, &ResultsPage::updateActionStatus);
    updateResultActions();
}

QTreeView* TForm1::resultTree() const {
    // The views and models belong to the results page; these accessors only pass them on, and
    // callers in this class still test the results for null.
    return fResults->resultTree();
}

QTableView* TForm1::resultTable() const {
    return fResults->resultTable();
}

ResultTreeModel* TForm1::treeModel() const {
    return fResults->treeModel();
}

ResultTableModel* TForm1::tableModel() const {
    return fResults->tableModel();
}

QTabWidget* TForm1::resultTabs() const {
    return fResults->resultTabs();
}

TThumbBrowser* TForm1::thumbBrowser() const {
    return fResults->thumbBrowser();
}

bool TForm1::thumbnailsShown() const {
    return fResults->thumbnailsShown();
}

void TForm1::setFileThumbnailMaker(std::function<QImage(TVolumeItem*)> maker) {
    fResults->setFileThumbnailMaker(std::move(maker));
}

void TForm1::showFolder(TVolumeItem* folder) {
    fResults->showFolder(folder);
}

void TForm1::ClearResults() {
    Logger().Log(TLogLevel::Info, "TForm1.ClearResults");
    // The order matters: the item windows and then the views let go of their items before the
    // engine deletes the tree they point into.
    forgetItemWindows();
    fResults->clear();
    fResults->forgetKeyword();
    fResultsStatus.clear();
    // Nothing may use an item pointer taken earlier once this has run.
    if (fRecovery) fRecovery->deleteRootItem();
    // Comes last, when the item tree is gone.
    if (fDiskManager) releaseRetiredDisks();
}

// Writes only the second status panel, and only while the results page is shown. The tests run
// from left to right, so a missing engine or page is noticed before its models are asked for.
void TForm1::updateResultActions() {
    // Called while the page is built, too.
    const bool haveResults = fRecovery && fRecovery->getRootItem() != nullptr && fResults && treeModel();
    // Elsewhere the panel tells of the memory.
    if (!fStatus[1] || fPage != WizardPage::Results) return;
    if (!haveResults) {
        fStatusPanels->setText(1, {});
        return;
    }
    // A pending text wins over the counts, which also spares the walk over the tree below.
    if (!fResultsStatus.isEmpty()) {
        fStatusPanels->setText(1, fResultsStatus);
        return;
    }
    // The two figures have different scopes: the totals are the checked items counted from the
    // root, while the rows are those of the table alone. Showing another folder changes the rows
    // but not the files and bytes.
    const CheckedTotals totals = checkedTotals(fRecovery->getRootItem());
    const int64_t rows = tableModel() ? tableModel()->rowCount() : 0;
    fStatusPanels->setText(1, qs(trFmt("other_resultcounts", rows, totals.files,
                                       FormatSize(static_cast<uint64_t>(totals.bytes)))));
}

void TForm1::setDesktop(IDesktop* desktop) {
    // Only the pointer is kept. A wipe report window made later receives it in createToolWindow;
    // one that already exists is told here.
    fDesktop = desktop;
    if (fWipeReportForm) fWipeReportForm->setDesktop(desktop);
}

bool TForm1::saveAction(std::function<void(bool)> saved) {
    // The result says only whether a save was started. On false, saved has not been called, so a
    // caller undoes its own preparations.
    if (!fRecovery || fResults->itemsToSave().empty()) return false;
    std::string folder;
    // With the dialog switched off, the engine's current save path is used, which is the folder
    // that the last saveResults left there.
    if (settingBool("save", "disableSaveDialog", false))
        folder = fRecovery->getSavePath();
    else
        folder = fQuestions->chooseSaveTarget();
    // Empty when no folder was chosen, or when the dialog is off and no path has been set.
    if (folder.empty()) return false;
    return saveResults(folder, std::move(saved));
}

bool TForm1::saveAndOpenAction() {
    const std::vector<TVolumeItem*> items = fResults->itemsToSave();
    if (items.empty()) return false;
    // One file is shown as itself when it was saved under its name, anything else as the folder saved
    // into.
    std::string single;
    // The name is copied now, because the callback runs after the save and should not depend on
    // the item. It stays empty for a folder or for several items.
    if (items.size() == 1 && !items[0]->isContainer()) single = items[0]->getName();
    // Set before the save starts, so that the finished message cannot appear before the saved file
    // is opened.
    fSuppressFinishedMsg = true;
    const bool started = saveAction([this, single](bool) {
        std::string target = fRecovery->getSaveParams().destination;
        if (target.empty()) return;
        std::error_code error;
        if (!single.empty()) {
            // For "a.txt" saved into "/out" the target becomes "/out/a.txt" when that file exists.
            // If the save gave it another name, the target stays "/out" and the folder is opened.
            const std::filesystem::path file = std::filesystem::path(target) / single;
            if (std::filesystem::is_regular_file(file, error)) target = file.string();
        }
        if (!openOrSay(desktop(), fAsker, target))
            Logger().LogFmt(TLogLevel::Warning, "TForm1.ActionSaveOpenFPExecute: nothing opened %s", target);
    });
    // False also covers a dialog that was cancelled; the flag must not stay set, or it would
    // silence the next operation.
    if (!started) fSuppressFinishedMsg = false;
    return started;
}

bool TForm1::saveResults(const std::string& folder, std::function<void(bool)> saved) {
    Logger().Log(TLogLevel::Info, "TForm1.ActionSaveExecute");
    if (!fRecovery || folder.empty()) return false;
    const std::vector<TVolumeItem*> items = fResults->itemsToSave();
    Logger().LogFmt(TLogLevel::Info, "items selected: %d", static_cast<int64_t>(items.size()));
    if (items.empty()) return false;

    // Checked before the folder is created further down, so that a refused destination is not
    // touched at all.
    if (!fRecovery->isSavingPathSafe(folder)) {
        showInformation("other_cannotsavetovolume");
        return false;
    }
    uint64_t total = 0, freeBytes = 0;
    GetDiskSpaceUNC(folder, total, freeBytes);
    // A setting that cannot be read as a byte count is taken as 0, which asks for no minimum.
    const int64_t minimum =
        parseByteCountSetting(settingText("save", "minFreeSpaceInSavingPath", "0")).value_or(0);
    if (!enoughFreeSpace(freeBytes, minimum)) {
        Logger().LogFmt(TLogLevel::Info,
                        "TForm1.CheckFreeSpaceForSavingPath: %d bytes free < cfg.minFreeSpaceInSavingPath=%d",
                        static_cast<int64_t>(freeBytes), minimum);
        fAsker.ask(salvor::tr("gui_Error"),
                   trFmt("other_needminimumspace", FormatSize(static_cast<uint64_t>(minimum)),
                         ShortenPath(folder, 20), FormatSize(freeBytes)),
                   QuestionKind::Error, {{kResultOK, salvor::tr("gui_OK")}});
        return false;
    }
    std::error_code error;
    // The overloads with an error code are used, so a path that cannot be read gives false and no
    // exception leaves the action.
    if (!std::filesystem::is_directory(folder, error)) {
        Logger().LogFmt(TLogLevel::Info, "userSaveDir does not exist. Creating %s", folder);
        std::filesystem::create_directories(folder, error);
        if (!std::filesystem::is_directory(folder, error))
            Logger().Log(TLogLevel::Error, "userSaveDir could not be created.");
    }
    // The path stays set after the save: it is what saveAction uses when the dialog is switched
    // off, and what an item opened through a temporary copy puts back.
    fRecovery->setSavePath(folder);
    fRecovery->setOption(settingBool("save", "checkDiskFullOnSave", false), roCheckDiskFullOnSave);
    // Set to off explicitly, because the option stays in the engine between runs and opening an
    // item switches it on for its own save.
    fRecovery->setOption(false, roAutoOverwrite);
    fRecovery->setOption(settingBool("save", "useOverallSize", true), roUseOverallSize);
    TVolumeItemList list(static_cast<uint32_t>(items.size()) + 1);
    for (TVolumeItem* item : items) list.add(item);
    // The worker keeps its own copy of the list.
    return runWithProgress(
        "tb_save", salvor::tr("other_savingfiles"), [&] { return fRecovery->startSaveThread(list); },
        std::move(saved));
}

void TForm1::processScenario(const RecoveryStart& start) {
    Logger().Log(TLogLevel::Info, "TForm1.processScenario");
    const TScanType scenario = start.scenario;
    // Everything up to the question's answer leaves the old results untouched; they are dropped
    // only after this block.
    if (asksRescan(fScanExists, scenario)) {
        // While the question is open the page still shows the results found before, and the header says
        // so; it says that a search runs only once the user agreed to one.
        const QString searching = fHeaderTitle->text();
        // Both header texts are read before showHeader replaces them, so that they can be put back
        // once the user agrees.
        const QString searchingHint = fHeaderText->text();
        showHeader("wiz_save", "wiz_save_hint");
        const int32_t answer =
            fAsker.ask(salvor::tr("gui_confirmation"), salvor::tr("wiz_rescan"), QuestionKind::Confirmation,
                       {{kResultYes, salvor::tr("gui_Yes")}, {kResultNo, salvor::tr("gui_No")}});
        if (answer != kResultYes) {
            // Nothing runs: the results found before stay, and the header says what is shown.
            showHeader("wiz_save", "wiz_save_hint");
            updateWizardNavControls();
            return;
        }
        fHeaderTitle->setText(searching);
        fHeaderText->setText(searchingHint);
    }
    // From here on no scan counts as present until one ends: only the scan's completion callback
    // sets this again.
    fScanExists = false;
    // The old results go before any disk is opened, since opening gives the engine a new volume.
    ClearResults();
    if (!fRecovery) return;
    // The scan runs on the disk the user chose, found by its ID now: a refresh may have listed it anew.
    TDisk* source = currentDisk();
    // For a folder source the ID is the folder's path, so it is not looked up among the disks. An
    // empty ID leaves the current disk as the source.
    if (!start.sourceIsFolder && !start.sourceId.empty()) {
        source = findDiskOrPartition(*fDiskManager, start.sourceId);
        if (source == nullptr) {
            Logger().LogFmt(TLogLevel::Warning, "TForm1.processScenario: the source %s is no longer listed",
                            start.sourceId);
            return;
        }
        // Makes the freshly found object the engine's source before anything below opens or scans
        // it.
        useSourceDisk(source);
    }
    const ScenarioPlan plan = scenarioPlan(scenario);
    // Done before the volume is opened and the scan starts, so the diagnostics are ready for the
    // first reads.
    if (plan.preparesDiagnostics) prepareDiagnostics(source);
    // No scan's finished message follows a browse: what the mount passed over is said as the volume shows.
    VolumeFaults browsed;
    if (plan.open == ScenarioOpen::Volume) {
        if (start.sourceIsFolder) {
            fRecovery->openFolderAsVolume(start.sourceId);
        } else {
            fRecovery->openDiskAsVolume(true);
            const TVolume* volume = fRecovery->getVolume();
            // Faults are collected only for a disk that is browsed without a scan and was mounted
            // successfully. In the other cases browsed stays empty and no box follows from it.
            if (!plan.startsScan && volume && volume->hasFlag(TVolume::flag_mountSuccess))
                browsed.passedOver = volume->getMountFaults();
        }
    }
    if (plan.open == ScenarioOpen::OSVolume) fRecovery->openDiskAsOSVolume();
    if (plan.startsScan) {
        // The scan thread takes its type from the engine, so it must be set before the start.
        fRecovery->setScanType(scenario);
        // Even a cancelled scan leaves what it found so far.
        runWithProgress(
            plan.progressPicture, salvor::tr(plan.progressTextKey),
            [this] { return fRecovery->startScanThread(); },
            [this, scenario](bool) {
                // Set whatever the flag says, so a scan that was cut short also makes the next
                // scenario ask before dropping its results.
                fScanExists = true;
                showScenarioResults(scenario);
            });
        // The scan goes on in its worker, so the results are shown by the callback and not here.
        return;
    }
    showScenarioResults(scenario);
    // There is a box only when there is something to tell. It comes after the results are shown,
    // so the user sees the volume behind it; with no source disk the name is left empty.
    if (const auto box =
            browsedVolumeBox(volumeFaultLines(browsed, source ? source->getName() : std::string())))
        fAsker.ask(salvor::tr(box->captionKey), box->text, box->kind, {{kResultOK, salvor::tr("gui_OK")}});
}

void TForm1::showScenarioResults(TScanType scenario) {
    // The plan is looked up again from the scenario, so the scan's callback has to carry only that
    // one value.
    const ScenarioPlan plan = scenarioPlan(scenario);
    // The volumes a lost-volume scan found were added to the disk as partitions: the volume page lists
    // them now that no worker adds more.
    if (scenario == TScanType::scanLostVolumes && fPage == WizardPage::SelectVolume) {
        // The tree is refilled before the navigation controls are updated, since those depend on
        // what the page offers.
        updateDiskTreeSelVol();
        updateWizardNavControls();
    }
    // The header tells what the page now shows: the volumes to choose from, or what was found.
    if (!plan.headerKey.empty()) showHeader(plan.headerKey.c_str(), plan.hintKey.c_str());
    // A scenario that only adds volumes to choose from ends here, without building a folder tree.
    if (!plan.buildsTreeModel) return;
    fResults->rebuildTreeModel();
}

}  // namespace salvor
