// The main window's results: running a scenario and the result views (folder tree and table) over the
// engine's item models.

#include <QAction>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSplitter>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "core/engine_utils.h"
#include "core/file_access.h"
#include "core/language.h"
#include "core/logger.h"
#include "disk/disk_manager.h"
#include "engine/recovery.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "engine/volume_item_list.h"
#include "ui/controls/thumb_browser.h"
#include "ui/dialogs.h"
#include "ui/disk_rows.h"
#include "ui/item_checks.h"
#include "ui/main_window.h"
#include "ui/progress_dialog.h"
#include "ui/qt_dialogs.h"
#include "ui/result_grid.h"
#include "ui/result_logic.h"
#include "ui/result_models.h"
#include "ui/result_thumbnails.h"
#include "ui/settings.h"
#include "ui/tools/wipe_report_window.h"
#include "ui/ui_text.h"

namespace salvor {

QWidget* TForm1::buildResultsPage(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("TabSheetWizardResults"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    // The search field: a keyword typed is searched a moment after the last key stroke.
    fEditSearch = new QLineEdit(page);
    fEditSearch->setObjectName(QStringLiteral("EditSearch"));
    fEditSearch->setPlaceholderText(trq("other_searchkeyword"));
    fEditSearch->setAccessibleName(trq("action_search"));
    fEditSearch->setClearButtonEnabled(true);
    fSearchKeywordTimer = new QTimer(this);
    fSearchKeywordTimer->setObjectName(QStringLiteral("TimerSearchKeyword"));
    fSearchKeywordTimer->setInterval(1000);
    connect(fSearchKeywordTimer, &QTimer::timeout, this, &TForm1::keywordTimerTick);
    connect(fEditSearch, &QLineEdit::textEdited, this, &TForm1::EditSearchChange);
    connect(fEditSearch, &QLineEdit::returnPressed, this, &TForm1::ActionSearchExecute);
    connect(action("ActionSearch"), &QAction::triggered, this, &TForm1::ActionSearchExecute);
    layout->addWidget(fEditSearch);
    auto* split = new QSplitter(Qt::Horizontal, page);
    fResultTree = new QTreeView(split);
    fResultTree->setObjectName(QStringLiteral("FolderTree"));
    fResultTree->setHeaderHidden(true);
    fResultTree->setUniformRowHeights(true);
    // The table, and the thumbnails beside it when they are switched on; a lone tab shows no tab bar.
    fResultTabs = new QTabWidget(split);
    fResultTabs->setObjectName(QStringLiteral("PageControlRecover"));
    fResultTabs->setTabBarAutoHide(true);
    fResultTabs->setDocumentMode(true);
    if (settingBool("thumbnailbrowser", "enable", false))
        fResultTabs->addTab(buildThumbnailsTab(fResultTabs), trq("other_thumbs"));
    auto* grid = new ResultGrid(settingBool("main", "useCheckBoxes", false), fResultTabs);
    grid->setObjectName(QStringLiteral("TabSheetTable"));
    fResultTable = grid;
    fResultTabs->addTab(grid, trq("other_table"));
    fResultTabs->setCurrentWidget(grid);
    // A header click sorts the shown folder by the column: the key and order are kept in the folder's
    // volume, and a new table model reads the rows in the new order.
    connect(grid, &ResultGrid::sortRequested, this, [this](int column) {
        Logger().LogFmt(TLogLevel::Debug,
                        "TForm1.NewfileListGridHeaderClick Header column %d for sorting clicked",
                        static_cast<int64_t>(column));
        TVolumeItem* folder = fTableModel ? fTableModel->folder() : nullptr;
        TVolume* volume = folder ? folder->getVolume() : nullptr;
        if (volume == nullptr) return;
        const std::optional<SortState> sort =
            sortAfterHeaderClick({volume->getSortKey(), volume->getSortOrder()}, column);
        if (!sort) return;
        volume->setSortKey(sort->key);
        volume->setSortOrder(sort->order);
        // The folders are the tree's too: sorted with the tree's rows moved along, before the table
        // reads the new order.
        if (fTreeModel) fTreeModel->sortReached();
        showFolder(folder);
    });
    connect(fResultTabs, &QTabWidget::currentChanged, this, [this] { updateResultActions(); });
    connect(action("ActionSelectAll"), &QAction::triggered, this, [this] {
        if (thumbnailsShown())
            fThumbBrowser->selectAll(true);
        else if (fResultTable)
            fResultTable->selectAll();
        updateResultActions();
    });
    connect(grid, &QAbstractItemView::doubleClicked, this, [this] { action("ActionOpenItem")->trigger(); });
    connect(action("ActionSave"), &QAction::triggered, this, [this] { saveAction(); });
    connect(action("ActionSaveOpenFP"), &QAction::triggered, this, [this] { saveAndOpenAction(); });
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 3);
    layout->addWidget(split);
    fItemIcons = std::make_unique<ItemIcons>();
    updateResultActions();
    return page;
}

void TForm1::setTreeModel(std::unique_ptr<ResultTreeModel> model) {
    Logger().Log(TLogLevel::Info, "TForm1.setTreeModel");
    if (fResultTree) fResultTree->setModel(model.get());
    fTreeModel = std::move(model);
    if (fTreeModel && fResultTree) {
        connect(fResultTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
                [this](const QModelIndex& current) { resultTreeCurrentChanged(current); });
        connect(fTreeModel.get(), &ResultTreeModel::checkChanged, this, [this] {
            if (fTableModel) fTableModel->checksChanged();
            if (fThumbBrowser) fThumbBrowser->viewport()->update();
            updateResultActions();
        });
        // The folder the table waits for is listed: its rows come now.
        connect(fTreeModel.get(), &ResultTreeModel::folderListed, this, [this](TVolumeItem* folder) {
            if (folder == fTableFolder && (!fTableModel || fTableModel->folder() != folder))
                showFolder(folder);
        });
    }
    updateResultActions();
}

void TForm1::setTableModel(std::unique_ptr<ResultTableModel> model) {
    Logger().Log(TLogLevel::Info, "TForm1.setTableModel");
    if (fResultTable) fResultTable->setModel(model.get());
    fTableModel = std::move(model);
    // The thumbnails show the same rows: cell i is row i. The requests read the new folder from now on;
    // a picture of the old one that is still being made is dropped when it arrives.
    if (fThumbnails) fThumbnails->setFolder(fTableModel ? fTableModel->folder() : nullptr);
    if (fThumbBrowser) fThumbBrowser->setThumbCount(fTableModel ? fTableModel->rowCount() : 0);
    if (!fTableModel) return;
    Logger().LogFmt(TLogLevel::Info, "TForm1.setTableModel table model row count: %d",
                    static_cast<int64_t>(fTableModel->rowCount()));
    connect(fTableModel.get(), &ResultTableModel::checkChanged, this, [this](TVolumeItem* item) {
        if (fTreeModel) fTreeModel->checksChanged(item);
        updateResultActions();
    });
    if (fResultTable && fResultTable->selectionModel())
        connect(fResultTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this] { updateResultActions(); });
    updateResultActions();
}

void TForm1::showFolder(TVolumeItem* folder) {
    fTableFolder = folder;
    if (folder == nullptr || !fRecovery) {
        setTableModel(nullptr);
        return;
    }
    // A folder not listed yet is listed away from this thread; the table shows it when it is done.
    if (fTreeModel && !fTreeModel->isListed(folder)) {
        setTableModel(nullptr);
        if (fStatus[0]) fStatus[0]->setText(trq("other_waitForTreeExpanding"));
        fTreeModel->requestListing(folder);
        return;
    }
    if (fStatus[0] && fTreeModel) fStatus[0]->clear();
    setTableModel(std::make_unique<ResultTableModel>(
        std::make_unique<TVolumeTableModel>(fRecovery.get(), folder, nullptr, Listing::inMemory),
        fItemIcons.get(), [](const char* key) { return trq(key); }));
}

void TForm1::resultTreeCurrentChanged(const QModelIndex& current) {
    showFolder(ResultTreeModel::itemOf(current));
}

void TForm1::ClearResults() {
    Logger().Log(TLogLevel::Info, "TForm1.ClearResults");
    forgetItemWindows();
    fTableFolder = nullptr;
    setTreeModel(nullptr);
    setTableModel(nullptr);
    if (fRecovery) fRecovery->deleteRootItem();
    if (fDiskManager) releaseRetiredDisks();
}

std::vector<TVolumeItem*> TForm1::itemsToSave() const {
    if (!fRecovery) return {};
    // The user's checks decide what is saved; without any, the selection does.
    std::vector<TVolumeItem*> items = checkedItems(fRecovery->getRootItem());
    if (items.empty() && fTableModel && thumbnailsShown())
        for (int32_t i = fThumbBrowser->getFirstSelected(); i >= 0; i = fThumbBrowser->getNextSelected(i))
            if (TVolumeItem* item = fTableModel->itemAt(i)) items.push_back(item);
    if (items.empty() && fTableModel && fResultTable && fResultTable->selectionModel()) {
        for (const QModelIndex& row : fResultTable->selectionModel()->selectedRows())
            if (TVolumeItem* item = fTableModel->itemAt(row.row())) items.push_back(item);
    }
    if (items.empty() && fResultTree && fTreeModel)
        if (TVolumeItem* item = ResultTreeModel::itemOf(fResultTree->currentIndex())) items.push_back(item);
    return items;
}

void TForm1::updateResultActions() {
    const bool haveResults = fRecovery && fRecovery->getRootItem() != nullptr && fTreeModel;
    std::vector<TVolumeItem*> checked;
    if (haveResults) checked = checkedItems(fRecovery->getRootItem());
    bool selected = !checked.empty();
    if (!selected && haveResults && thumbnailsShown()) selected = fThumbBrowser->getSelectedCount() > 0;
    if (!selected && haveResults && fResultTable && fResultTable->selectionModel())
        selected = fResultTable->selectionModel()->hasSelection();
    for (const char* name : {"ActionSave", "ActionSaveOpenFP"})
        if (QAction* a = action(name)) a->setEnabled(selected);
    if (!fStatus[1]) return;
    if (!haveResults) {
        fStatus[1]->clear();
        return;
    }
    const CheckedTotals totals = checkedTotals(fRecovery->getRootItem());
    const int64_t rows = fTableModel ? fTableModel->rowCount() : 0;
    fStatus[1]->setText(
        qs(trFmt("other_resultcounts", rows, totals.files, FormatSize(static_cast<uint64_t>(totals.bytes)))));
}

void TForm1::setDesktop(IDesktop* desktop) {
    fDesktop = desktop;
    if (fWipeReportForm) fWipeReportForm->setDesktop(desktop);
}

std::string TForm1::chooseSaveTarget() {
    if (!fRecovery) return {};
    FileDialogRequest request;
    request.caption = salvor::tr("other_choosedestfolder");
    std::error_code error;
    const std::string last = fRecovery->getSavePath();
    if (!last.empty() && std::filesystem::is_directory(last, error)) {
        request.folder = last;
    } else {
        // Never a folder on the source: the home is proposed only when it lies elsewhere.
        const std::time_t now = std::time(nullptr);
        std::tm when{};
        localtime_r(&now, &when);
        request.folder = proposeHomeSaveFolder(
            us(QStandardPaths::writableLocation(QStandardPaths::HomeLocation)),
            settingText("save", "defaultSavePath", "recovered"),
            settingBool("save", "addDateTimeToSavePath", false),
            settingText("save", "dateTimeStringFormat", "MM-DD-YYYY hh-nn-ss"), when,
            [this](const std::string& folder) { return fRecovery->isSavingPathSafe(folder); });
    }
    for (;;) {
        const std::string folder = fFileDialogs.chooseFolder(request);
        if (folder.empty()) return {};
        if (fRecovery->isSavingPathSafe(folder)) return folder;
        showInformation("other_cannotsavetovolume");
        request.folder.clear();
    }
}

bool TForm1::saveAction(std::function<void(bool)> saved) {
    if (!fRecovery || itemsToSave().empty()) return false;
    std::string folder;
    if (settingBool("save", "disableSaveDialog", false))
        folder = fRecovery->getSavePath();
    else
        folder = chooseSaveTarget();
    if (folder.empty()) return false;
    return saveResults(folder, std::move(saved));
}

bool TForm1::saveAndOpenAction() {
    const std::vector<TVolumeItem*> items = itemsToSave();
    if (items.empty()) return false;
    // One file is shown as itself when it was saved under its name, anything else as the folder saved
    // into.
    std::string single;
    if (items.size() == 1 && !items[0]->isContainer()) single = items[0]->getName();
    fSuppressFinishedMsg = true;
    const bool started = saveAction([this, single](bool) {
        std::string target = fRecovery->getSaveParams().destination;
        if (target.empty()) return;
        std::error_code error;
        if (!single.empty()) {
            const std::filesystem::path file = std::filesystem::path(target) / single;
            if (std::filesystem::is_regular_file(file, error)) target = file.string();
        }
        IDesktop* desktop = fDesktop;
        if (!desktop) {
            if (!fOwnDesktop) fOwnDesktop = std::make_unique<QtDesktop>();
            desktop = fOwnDesktop.get();
        }
        if (!desktop->openPath(target))
            Logger().LogFmt(TLogLevel::Warning, "TForm1.ActionSaveOpenFPExecute: nothing opened %s", target);
    });
    if (!started) fSuppressFinishedMsg = false;
    return started;
}

bool TForm1::saveResults(const std::string& folder, std::function<void(bool)> saved) {
    Logger().Log(TLogLevel::Info, "TForm1.ActionSaveExecute");
    if (!fRecovery || folder.empty()) return false;
    const std::vector<TVolumeItem*> items = itemsToSave();
    Logger().LogFmt(TLogLevel::Info, "items selected: %d", static_cast<int64_t>(items.size()));
    if (items.empty()) return false;

    if (!fRecovery->isSavingPathSafe(folder)) {
        showInformation("other_cannotsavetovolume");
        return false;
    }
    uint64_t total = 0, freeBytes = 0;
    GetDiskSpaceUNC(folder, total, freeBytes);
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
    if (!std::filesystem::is_directory(folder, error)) {
        Logger().LogFmt(TLogLevel::Info, "userSaveDir does not exist. Creating %s", folder);
        std::filesystem::create_directories(folder, error);
        if (!std::filesystem::is_directory(folder, error))
            Logger().Log(TLogLevel::Error, "userSaveDir could not be created.");
    }
    fRecovery->setSavePath(folder);
    fRecovery->setOption(settingBool("save", "checkDiskFullOnSave", false), roCheckDiskFullOnSave);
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
    if (asksRescan(fScanExists, scenario)) {
        const int32_t answer =
            fAsker.ask(salvor::tr("gui_confirmation"), salvor::tr("wiz_rescan"), QuestionKind::Confirmation,
                       {{kResultYes, salvor::tr("gui_Yes")}, {kResultNo, salvor::tr("gui_No")}});
        if (answer != kResultYes) return;
    }
    fScanExists = false;
    ClearResults();
    if (!fRecovery) return;
    // The scan runs on the disk the user chose, found by its ID now: a refresh may have listed it anew.
    if (!start.sourceIsFolder && !start.sourceId.empty()) {
        TDisk* disk = findDiskOrPartition(*fDiskManager, start.sourceId);
        if (disk == nullptr) {
            Logger().LogFmt(TLogLevel::Warning, "TForm1.processScenario: the source %s is no longer listed",
                            start.sourceId);
            return;
        }
        fCurrDisk = disk;
        useSourceDisk(disk);
    }
    const ScenarioPlan plan = scenarioPlan(scenario);
    if (plan.preparesDiagnostics) prepareDiagnostics(fCurrDisk);
    if (plan.open == ScenarioOpen::Volume) {
        if (start.sourceIsFolder)
            fRecovery->openFolderAsVolume(start.sourceId);
        else
            fRecovery->openDiskAsVolume(true);
    }
    if (plan.open == ScenarioOpen::OSVolume) fRecovery->openDiskAsOSVolume();
    if (plan.startsScan) {
        fRecovery->setScanType(scenario);
        // Even a cancelled scan leaves what it found so far.
        runWithProgress(
            plan.progressPicture, salvor::tr(plan.progressTextKey),
            [this] { return fRecovery->startScanThread(); },
            [this, scenario](bool) {
                fScanExists = true;
                showScenarioResults(scenario);
            });
        return;
    }
    showScenarioResults(scenario);
}

void TForm1::showScenarioResults(TScanType scenario) {
    const ScenarioPlan plan = scenarioPlan(scenario);
    // The volumes a lost-volume scan found were added to the disk as partitions: the volume page lists
    // them now that no worker adds more.
    if (scenario == TScanType::scanLostVolumes && fPage == WizardPage::SelectVolume) {
        updateDiskTreeSelVol();
        updateWizardNavControls();
    }
    // The header tells what the page now shows: the volumes to choose from, or what was found.
    if (plan.startsScan || scenario == TScanType::scanBrowse) {
        const bool volumes = scenario == TScanType::scanLostVolumes;
        if (fHeaderTitle) fHeaderTitle->setText(trq(volumes ? "wiz_volume" : "wiz_save"));
        if (fHeaderText) fHeaderText->setText(trq(volumes ? "wiz_volume_hint" : "wiz_save_hint"));
    }
    if (!plan.buildsTreeModel) return;
    rebuildTreeModel();
}

}  // namespace salvor
