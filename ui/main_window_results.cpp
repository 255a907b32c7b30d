// The main window's results: running a scenario and the result views (folder tree and table) over the
// engine's item models.

#include <QHeaderView>
#include <QSplitter>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>
#include <filesystem>
#include <system_error>

#include "core/engine_utils.h"
#include "core/language.h"
#include "core/logger.h"
#include "engine/recovery.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "engine/volume_item_list.h"
#include "platform/file_access.h"
#include "ui/dialogs.h"
#include "ui/item_checks.h"
#include "ui/main_window.h"
#include "ui/progress_dialog.h"
#include "ui/result_grid.h"
#include "ui/result_logic.h"
#include "ui/result_models.h"
#include "ui/settings.h"
#include "ui/ui_text.h"

namespace salvor {

QWidget* TForm1::buildResultsPage(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("TabSheetWizardResults"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, page);
    fResultTree = new QTreeView(split);
    fResultTree->setObjectName(QStringLiteral("FolderTree"));
    fResultTree->setHeaderHidden(true);
    fResultTree->setUniformRowHeights(true);
    auto* grid = new ResultGrid(settingBool("main", "useCheckBoxes", false), split);
    fResultTable = grid;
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
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 3);
    layout->addWidget(split);
    fItemIcons = std::make_unique<ItemIcons>();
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
        });
    }
}

void TForm1::setTableModel(std::unique_ptr<ResultTableModel> model) {
    Logger().Log(TLogLevel::Info, "TForm1.setTableModel");
    if (fResultTable) fResultTable->setModel(model.get());
    fTableModel = std::move(model);
    if (!fTableModel) return;
    Logger().LogFmt(TLogLevel::Info, "TForm1.setTableModel table model row count: %d",
                    static_cast<int64_t>(fTableModel->rowCount()));
    connect(fTableModel.get(), &ResultTableModel::checkChanged, this, [this](TVolumeItem* item) {
        if (fTreeModel) fTreeModel->checksChanged(item);
    });
}

void TForm1::showFolder(TVolumeItem* folder) {
    if (folder == nullptr || !fRecovery) {
        setTableModel(nullptr);
        return;
    }
    setTableModel(std::make_unique<ResultTableModel>(
        std::make_unique<TVolumeTableModel>(fRecovery.get(), folder, nullptr), fItemIcons.get(),
        [](const char* key) { return trq(key); }));
}

void TForm1::resultTreeCurrentChanged(const QModelIndex& current) {
    showFolder(ResultTreeModel::itemOf(current));
}

void TForm1::ClearResults() {
    Logger().Log(TLogLevel::Info, "TForm1.ClearResults");
    setTreeModel(nullptr);
    setTableModel(nullptr);
    if (fRecovery) fRecovery->deleteRootItem();
}

bool TForm1::saveResults(const std::string& folder) {
    Logger().Log(TLogLevel::Info, "TForm1.ActionSaveExecute");
    if (!fRecovery || folder.empty()) return false;
    // The user's checks decide what is saved; without any, the selection does.
    std::vector<TVolumeItem*> items = checkedItems(fRecovery->getRootItem());
    if (items.empty() && fTableModel && fResultTable && fResultTable->selectionModel()) {
        for (const QModelIndex& row : fResultTable->selectionModel()->selectedRows())
            if (TVolumeItem* item = fTableModel->itemAt(row.row())) items.push_back(item);
    }
    if (items.empty() && fResultTree)
        if (TVolumeItem* item = ResultTreeModel::itemOf(fResultTree->currentIndex())) items.push_back(item);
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
    runWithProgress("tb_save", salvor::tr("other_savingfiles"),
                    [&] { return fRecovery->startSaveThread(list); });
    return true;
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
    const ScenarioPlan plan = scenarioPlan(scenario);
    if (plan.open == ScenarioOpen::Volume) {
        if (start.sourceIsFolder)
            fRecovery->openFolderAsVolume(start.sourceId);
        else
            fRecovery->openDiskAsVolume(true);
    }
    if (plan.open == ScenarioOpen::OSVolume) fRecovery->openDiskAsOSVolume();
    if (plan.startsScan) {
        fRecovery->setScanType(scenario);
        runWithProgress(plan.progressPicture, salvor::tr(plan.progressTextKey),
                        [this] { return fRecovery->startScanThread(); });
        // Even a cancelled scan leaves what it found so far.
        fScanExists = true;
    }
    if (!plan.buildsTreeModel) return;
    setTreeModel(std::make_unique<ResultTreeModel>(std::make_unique<TVolumeTreeModel>(fRecovery.get()),
                                                   fItemIcons.get()));
    const QModelIndex root = fTreeModel->index(0, 0);
    if (root.isValid()) {
        fResultTree->expand(root);
        fResultTree->setCurrentIndex(root);
    }
}

}  // namespace salvor
