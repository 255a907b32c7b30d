// The main window's results page: the folder tree and the table over the engine's item models, the
// search field, and the thumbnail tab: the grid of the shown folder's rows (cell i is the table's row i),
// its size bar, and the grid's events: selection, double click, check marks through the table's rules,
// captions, type-ahead and the busy spinner. Pictures are made on the grid's collector thread through
// ResultThumbnails, which holds the engine's tree while it reads an item.

#include "ui/results_page.h"

#include <QAbstractItemDelegate>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QSlider>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "core/logger.h"
#include "engine/recovery.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "engine/volume_models.h"
#include "fs/ntfs/ntfs_item.h"
#include "ui/context_menu.h"
#include "ui/controls/thumb_browser.h"
#include "ui/item_checks.h"
#include "ui/pictures.h"
#include "ui/result_grid.h"
#include "ui/result_logic.h"
#include "ui/result_models.h"
#include "ui/result_thumbnails.h"
#include "ui/search_field.h"
#include "ui/settings.h"
#include "ui/ui_text.h"

namespace salvor {

namespace {

// Drawn for a cell whose item gave no picture and has no icon: the theme's picture of a missing image,
// or a question mark on a plain square.
QImage unknownPicture() {
    const QIcon icon = loadIcon("unknown", "image-missing");
    if (!icon.isNull()) {
        const QImage picture = icon.pixmap(128, 128).toImage();
        if (!picture.isNull()) return picture;
    }
    QImage picture(96, 96, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x60, 0x60, 0x60), 3));
    painter.setBrush(QColor(0xE8, 0xE8, 0xE8));
    painter.drawRoundedRect(QRectF(6, 6, 84, 84), 10, 10);
    QFont font = painter.font();
    font.setPixelSize(56);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, 96, 96), Qt::AlignCenter, QStringLiteral("?"));
    return picture;
}

bool isContainer(TVolumeItem* item) {
    std::scoped_lock lock(TVolumeItem::treeLock());
    return item->isContainer();
}

}  // namespace

ResultsPage::ResultsPage(QWidget* parent) : QWidget(parent), fItemIcons(std::make_unique<ItemIcons>()) {
    setObjectName(QStringLiteral("TabSheetWizardResults"));
    fItemIcons->setTypeIcons(settingBool("main", "SystemIconsEnabled", true));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The search field: a keyword typed is searched a moment after the last key stroke.
    fSearchField = new SearchField(this);
    fEditSearch = fSearchField->edit();
    fSearchKeywordTimer = new QTimer(this);
    fSearchKeywordTimer->setObjectName(QStringLiteral("TimerSearchKeyword"));
    fSearchKeywordTimer->setInterval(1000);
    connect(fSearchKeywordTimer, &QTimer::timeout, this, &ResultsPage::keywordTimerTick);
    connect(fEditSearch, &QLineEdit::textEdited, this, &ResultsPage::editSearchChange);
    connect(fEditSearch, &QLineEdit::returnPressed, this, [this] {
        if (OnSearch) OnSearch();
    });
    layout->addWidget(fSearchField);
    auto* split = new QSplitter(Qt::Horizontal, this);
    fResultTree = new QTreeView(split);
    fResultTree->setObjectName(QStringLiteral("FolderTree"));
    fResultTree->setHeaderHidden(true);
    fResultTree->setUniformRowHeights(true);
    // The table, and the thumbnails beside it when they are switched on; a lone tab shows no tab bar.
    fResultTabs = new QTabWidget(split);
    fResultTabs->setObjectName(QStringLiteral("PageControlRecover"));
    fResultTabs->setTabBarAutoHide(true);
    // Tab passes on to the tab bar itself while it is shown, and to the table; the tab widget would hand
    // the keyboard to its hidden bar and keep it there.
    fResultTabs->setFocusPolicy(Qt::NoFocus);
    fResultTabs->setDocumentMode(true);
    if (settingBool("thumbnailbrowser", "enable", false))
        fResultTabs->addTab(buildThumbnailsTab(fResultTabs), trq("other_thumbs"));
    auto* grid = new ResultGrid(settingBool("main", "useCheckBoxes", false), fResultTabs);
    grid->setObjectName(QStringLiteral("TabSheetTable"));
    fResultTable = grid;
    fResultTabs->addTab(grid, trq("other_table"));
    fResultTabs->setCurrentWidget(grid);
    connect(grid, &ResultGrid::sortRequested, this, &ResultsPage::sortByColumn);
    connect(fResultTabs, &QTabWidget::currentChanged, this, &ResultsPage::selectionChanged);
    connect(grid, &QAbstractItemView::doubleClicked, this, [this] {
        if (OnOpenItem) OnOpenItem();
    });
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 3);
    layout->addWidget(split);

    // An edit ends with its editor, taken or not: the cells and nodes are not editable afterwards.
    connect(fResultTable->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this] {
        if (fTableModel) fTableModel->setEditColumn(-1);
    });
    connect(fResultTree->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this] {
        if (fTreeModel) fTreeModel->setRenaming(nullptr);
    });
    fResultTree->viewport()->installEventFilter(this);
    fResultTable->viewport()->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { focusChanged(now); });
}

QWidget* ResultsPage::makeLegend(QWidget* parent) {
    if (fLegend) return fLegend;
    auto* box = new QGroupBox(parent);
    box->setObjectName(QStringLiteral("GroupBoxLegend"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(6, 2, 6, 2);
    // The pictures are the tree's own, drawn at the screen's resolution.
    const int side = style()->pixelMetric(QStyle::PM_SmallIconSize);
    struct Entry {
        const char* picture;
        const char* label;
        const char* key;
        ItemIcons::Emblem emblem;
    };
    static const Entry kEntries[] = {
        {"ImageLegendNormal", "LabelNormalFolder", "wiz_legend_Normal", ItemIcons::Emblem::None},
        {"ImageLegendDeleted", "LabelDeletedFolder", "wiz_legend_deleted", ItemIcons::Emblem::Deleted},
        {"ImageLegendLost", "LabelLostFolder", "wiz_legend_lost", ItemIcons::Emblem::Lost}};
    for (const Entry& e : kEntries) {
        auto* picture = new QLabel(box);
        picture->setObjectName(QString::fromLatin1(e.picture));
        picture->setPixmap(fItemIcons->withEmblem(fItemIcons->folderIcon(), e.emblem)
                               .pixmap(QSize(side, side), box->devicePixelRatioF()));
        auto* label = new QLabel(trq(e.key), box);
        label->setObjectName(QString::fromLatin1(e.label));
        if (row->count() > 0) row->addSpacing(12);
        row->addWidget(picture);
        row->addWidget(label);
    }
    box->hide();
    fLegend = box;
    return box;
}

void ResultsPage::showLegend(bool pageShown) {
    if (fLegend) fLegend->setVisible(pageShown && settingBool("main", "wizardNavTabShowLegend", true));
}

ResultsPage::~ResultsPage() {
    // The window may be half gone: nothing is told any more. The controls go after this body, and one that
    // has the keyboard makes the application tell where it went: not to this page any more.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
    OnSelectionChanged = nullptr;
    OnStatus = nullptr;
    OnCurrentItemChanged = nullptr;
    stopThumbnails();
    clear();
}

void ResultsPage::selectionChanged() {
    updateActionStatus();
    if (OnSelectionChanged) OnSelectionChanged();
}

// --- the search field ---

void ResultsPage::editSearchChange() {
    if (!fEditSearch->isEnabled()) return;
    Logger().LogFmt(TLogLevel::Info, "TForm1.EditSearchChange keyword changed: %s", us(fEditSearch->text()));
    if (fKeywordDelay.changed()) fSearchKeywordTimer->start();
}

void ResultsPage::keywordTimerTick() {
    if (fKeywordDelay.tick() == KeywordDelay::Tick::wait) return;
    fSearchKeywordTimer->stop();
    if (OnSearch) OnSearch();
}

std::string ResultsPage::takeKeyword() {
    fKeywordDelay.stop();
    fSearchKeywordTimer->stop();
    return us(fEditSearch->text());
}

void ResultsPage::forgetKeyword() {
    takeKeyword();
    fEditSearch->clear();
}

// --- the tree and the table ---

// A header click sorts the shown folder by the column: the key and order are kept in the folder's volume,
// and a new table model reads the rows in the new order.
void ResultsPage::sortByColumn(int column) {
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
    // The folders are the tree's too: sorted with the tree's rows moved along, before the table reads
    // the new order.
    if (fTreeModel) fTreeModel->sortReached();
    showFolder(folder);
}

void ResultsPage::setTreeModel(std::unique_ptr<ResultTreeModel> model) {
    Logger().Log(TLogLevel::Info, "TForm1.setTreeModel");
    fResultTree->setModel(model.get());
    fTreeModel = std::move(model);
    if (fTreeModel) {
        connect(fResultTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
                [this](const QModelIndex& current) { showFolder(ResultTreeModel::itemOf(current)); });
        connect(fTreeModel.get(), &ResultTreeModel::checkChanged, this, [this] {
            if (fTableModel) fTableModel->checksChanged();
            if (fThumbBrowser) fThumbBrowser->viewport()->update();
            selectionChanged();
        });
        // The folder the table waits for is listed: its rows come now.
        connect(fTreeModel.get(), &ResultTreeModel::folderListed, this, [this](TVolumeItem* folder) {
            if (folder == fTableFolder && (!fTableModel || fTableModel->folder() != folder))
                showFolder(folder);
        });
    }
    selectionChanged();
}

void ResultsPage::setTableModel(std::unique_ptr<ResultTableModel> model) {
    Logger().Log(TLogLevel::Info, "TForm1.setTableModel");
    fResultTable->setModel(model.get());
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
        selectionChanged();
    });
    if (fResultTable->selectionModel())
        connect(fResultTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &ResultsPage::selectionChanged);
    selectionChanged();
}

void ResultsPage::showFolder(TVolumeItem* folder) {
    fTableFolder = folder;
    if (folder == nullptr || !fRecovery) {
        setTableModel(nullptr);
        return;
    }
    // A folder not listed yet is listed away from this thread; the table shows it when it is done.
    if (fTreeModel && !fTreeModel->isListed(folder)) {
        setTableModel(nullptr);
        if (OnStatus) OnStatus(trq("other_waitForTreeExpanding"));
        fTreeModel->requestListing(folder);
        return;
    }
    if (OnStatus && fTreeModel) OnStatus(QString());
    setTableModel(std::make_unique<ResultTableModel>(
        std::make_unique<TVolumeTableModel>(fRecovery, folder, nullptr, Listing::inMemory), fItemIcons.get(),
        [](const char* key) { return trq(key); }));
}

void ResultsPage::rebuildTreeModel() {
    TRecovery* engine = fRecovery;
    if (!engine || !engine->getRootItem()) return;
    // Folders are listed by the engine's folder lister, never on this thread.
    setTreeModel(std::make_unique<ResultTreeModel>(
        std::make_unique<TVolumeTreeModel>(engine, Listing::inMemory), fItemIcons.get(),
        [engine](TVolumeItem* folder, std::function<void(TVolumeItem*)> listed) {
            engine->listFolder(folder, std::move(listed));
        }));
    const QModelIndex root = fTreeModel->index(0, 0);
    if (root.isValid()) {
        fResultTree->expand(root);
        fResultTree->setCurrentIndex(root);
    }
}

bool ResultsPage::showSearchFolder(TVolumeItem* results) {
    rebuildTreeModel();
    const QModelIndex root = fTreeModel ? fTreeModel->index(0, 0) : QModelIndex();
    QModelIndex node;
    if (root.isValid() && results) {
        if (fTreeModel->canFetchMore(root)) fTreeModel->fetchMore(root);
        for (int r = 0; r < fTreeModel->rowCount(root) && !node.isValid(); ++r)
            if (ResultTreeModel::itemOf(fTreeModel->index(r, 0, root)) == results)
                node = fTreeModel->index(r, 0, root);
    }
    if (!node.isValid()) return false;
    fResultTree->setCurrentIndex(node);
    fResultTree->scrollTo(node);
    return true;
}

void ResultsPage::clear() {
    fTableFolder = nullptr;
    setTreeModel(nullptr);
    setTableModel(nullptr);
}

void ResultsPage::selectAll() {
    if (thumbnailsShown()) {
        fThumbBrowser->selectAll(true);
        fThumbBrowser->viewport()->update();
        selectionChanged();
    } else {
        fResultTable->selectAll();
    }
}

std::vector<TVolumeItem*> ResultsPage::itemsToSave() const {
    if (!fRecovery) return {};
    // The user's checks decide what is taken; without any, the active view's selection does.
    std::vector<TVolumeItem*> items = checkedItems(fRecovery->getRootItem());
    if (!items.empty()) return items;
    const FocusedView view = activeView();
    if (view == FocusedView::Thumbnails && fTableModel) {
        for (int32_t i = fThumbBrowser->getFirstSelected(); i >= 0; i = fThumbBrowser->getNextSelected(i))
            if (TVolumeItem* item = fTableModel->itemAt(i)) items.push_back(item);
    } else if (view == FocusedView::Table && fTableModel && fResultTable->selectionModel()) {
        QModelIndexList rows = fResultTable->selectionModel()->selectedRows();
        std::sort(rows.begin(), rows.end(),
                  [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
        for (const QModelIndex& row : rows)
            if (TVolumeItem* item = fTableModel->itemAt(row.row())) items.push_back(item);
    }
    if (items.empty() && fTreeModel)
        if (TVolumeItem* item = ResultTreeModel::itemOf(fResultTree->currentIndex())) items.push_back(item);
    return items;
}

// --- the item actions ---

void ResultsPage::setItemActions(const std::function<QAction*(const char*)>& action) {
    fActions.open = action("ActionOpenItem");
    fActions.save = action("ActionSave");
    fActions.saveOpen = action("ActionSaveOpenFP");
    fActions.openSavePath = action("ActionOpenSavePath");
    fActions.folderReport = action("ActionSaveFolderReport");
    fActions.wipe = action("ActionWipeItem");
    fActions.view = action("ActionView");
    fActions.rename = action("ActionRenameItem");
    fActions.resize = action("ActionResizeItem");
    fActions.exportEfs = action("ActionExportEFS");
    fActions.importEfs = action("ActionImportEFS");
    fSearchField->setActions(action("ActionSearch"), action("ActionFuzzySearch"));

    fItemMenu = new QMenu(this);
    fItemMenu->setObjectName(QStringLiteral("PopupMenuBrowse"));
    // Separators (nullptr) between the groups; QMenu leaves out one that hidden entries make pointless.
    static const char* const kEntries[] = {"ActionParentFolder",
                                           nullptr,
                                           "ActionOpenItem",
                                           "ActionSave",
                                           "ActionSaveOpenFP",
                                           "ActionView",
                                           nullptr,
                                           "ActionSkipItem",
                                           "ActionRenameItem",
                                           "ActionResizeItem",
                                           nullptr,
                                           "ActionExportEFS",
                                           "ActionImportEFS",
                                           nullptr,
                                           "ActionWipeItem",
                                           nullptr,
                                           "ActionAddToScanReport",
                                           "ActionProperties"};
    for (const char* name : kEntries) {
        if (name == nullptr)
            fItemMenu->addSeparator();
        else if (QAction* a = action(name))
            fItemMenu->addAction(a);
    }
    if (fActions.open) {
        fItemMenu->setDefaultAction(fActions.open);
        fActions.open->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    }

    // The short cuts that act on the views fire only where the focus is in one: Return in the search
    // field searches, Ctrl+V there pastes, Backspace deletes. Save keeps its window-wide short cut.
    QList<QWidget*> views = {fResultTree, fResultTable};
    if (fThumbBrowser) views.push_back(fThumbBrowser);
    for (const char* name :
         {"ActionOpenItem", "ActionSaveOpenFP", "ActionRenameItem", "ActionResizeItem", "ActionParentFolder",
          "ActionView", "ActionProperties", "ActionSkipItem", "ActionWipeItem"}) {
        QAction* a = action(name);
        if (a == nullptr) continue;
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        for (QWidget* view : views) view->addAction(a);
    }
    for (QWidget* view : views) {
        auto* menu = new ContextMenu(view, fItemMenu);
        menu->OnAboutToShow = [this] { updateActionStatus(); };
        if (view == fThumbBrowser) {
            menu->OnRightPress = [this](QPoint at) { thumbRightPress(at); };
            menu->KeyboardPoint = [this]() -> std::optional<QPoint> {
                int32_t cell = fThumbBrowser->focusIndex();
                if (cell < 0 || !fThumbBrowser->isSelected(cell)) cell = fThumbBrowser->getFirstSelected();
                if (cell < 0) return std::nullopt;
                const QRect shown =
                    fThumbBrowser->cellRect(cell).intersected(fThumbBrowser->viewport()->rect());
                if (shown.isEmpty()) return std::nullopt;
                return shown.center();
            };
        }
    }
    updateActionStatus();
}

void ResultsPage::setExpertMode(bool expert) {
    fExpertMode = expert;
    fSwitches.exportImportVisible = settingBool("main", "ActionExportImportEFSVisible", false);
    fSwitches.resizeVisible = settingBool("main", "ActionResizeItemVisible", true);
    fSwitches.renameVisible = settingBool("main", "ActionRenameItemVisible", true);
    fSwitches.viewVisible = settingBool("main", "ActionViewVisible", true);
    updateActionStatus();
}

FocusedView ResultsPage::activeView() const {
    const bool thumbs = thumbnailsShown();
    if (fFocused == FocusedView::Tree) return FocusedView::Tree;
    return thumbs ? FocusedView::Thumbnails : FocusedView::Table;
}

TVolumeItem* ResultsPage::currentItem() const {
    switch (activeView()) {
    case FocusedView::Tree:
        return fTreeModel ? ResultTreeModel::itemOf(fResultTree->currentIndex()) : nullptr;
    case FocusedView::Thumbnails: {
        const int32_t cell = fThumbBrowser->getFirstSelected();
        return fTableModel && cell >= 0 ? fTableModel->itemAt(cell) : nullptr;
    }
    default: {
        if (!fTableModel || !fResultTable->selectionModel()) return nullptr;
        int first = -1;
        for (const QModelIndex& row : fResultTable->selectionModel()->selectedRows())
            if (first < 0 || row.row() < first) first = row.row();
        return first >= 0 ? fTableModel->itemAt(first) : nullptr;
    }
    }
}

void ResultsPage::focusChanged(QWidget* now) {
    if (now == nullptr) return;
    FocusedView view = FocusedView::None;
    if (now == fResultTree || fResultTree->isAncestorOf(now))
        view = FocusedView::Tree;
    else if (now == fResultTable || fResultTable->isAncestorOf(now))
        view = FocusedView::Table;
    else if (fThumbBrowser && (now == fThumbBrowser || fThumbBrowser->isAncestorOf(now)))
        view = FocusedView::Thumbnails;
    // The search field, a button or another window: the view worked in last stays the active one.
    if (view == FocusedView::None || view == fFocused) return;
    fFocused = view;
    updateActionStatus();
}

void ResultsPage::updateActionStatus() {
    if (fActions.open == nullptr) return;  // before the window hands its actions over
    Logger().Log(TLogLevel::Debug, "TForm1.UpdateActionStatus");
    ItemActionInput in = fSwitches;
    in.expertMode = fExpertMode;
    TVolumeItem* root = fRecovery ? fRecovery->getRootItem() : nullptr;
    TVolumeItem* item = nullptr;
    if (root && fTreeModel) {
        in.focus = activeView();
        if (in.focus == FocusedView::Thumbnails)
            in.selectionCount = fThumbBrowser->getSelectedCount();
        else if (in.focus == FocusedView::Table && fResultTable->selectionModel())
            in.selectionCount = static_cast<int32_t>(fResultTable->selectionModel()->selectedRows().size());
        item = currentItem();
        in.anyChecked = checkStateOf(root) != CheckState::Unchecked;
    }
    if (item != nullptr) {
        in.hasCurrentItem = true;
        {
            std::scoped_lock lock(TVolumeItem::treeLock());
            in.isContainer = item->isContainer();
            in.hasParent = item->getParent() != nullptr;
            in.name = item->getName();
        }
        auto* ntfs = dynamic_cast<TNTFSVolumeItem*>(item);
        in.isNtfsItem = ntfs != nullptr;
        // The attributes may need the file's record from the disk: read only where the export can show.
        if (ntfs && !in.isContainer && fExpertMode && fSwitches.exportImportVisible &&
            in.selectionCount == 1 && !hasEfsBackupName(in.name))
            in.fileAttributes = ntfs->getFileAttributes();
    }
    const ItemActionStates s = itemActionStates(in);
    const std::pair<QAction*, bool> enabled[] = {{fActions.open, s.openItem.enabled},
                                                 {fActions.save, s.save.enabled},
                                                 {fActions.saveOpen, s.saveOpen.enabled},
                                                 {fActions.openSavePath, s.openSavePath.enabled},
                                                 {fActions.folderReport, s.saveFolderReport.enabled},
                                                 {fActions.wipe, s.wipeItem.enabled}};
    for (const auto& [a, on] : enabled)
        if (a) a->setEnabled(on);
    const std::pair<QAction*, ActionState> shown[] = {{fActions.view, s.view},
                                                      {fActions.rename, s.renameItem},
                                                      {fActions.resize, s.resizeItem},
                                                      {fActions.exportEfs, s.exportEfs},
                                                      {fActions.importEfs, s.importEfs}};
    for (const auto& [a, state] : shown) {
        if (a == nullptr) continue;
        a->setEnabled(state.enabled);
        a->setVisible(state.visible);
    }
    if (item != fToldItem) {
        fToldItem = item;
        if (item)
            Logger().LogFmt(TLogLevel::Info, "TForm1.setCurrItem=%s", in.name);
        else
            Logger().Log(TLogLevel::Info, "TForm1.setCurrItem=nil");
        if (OnCurrentItemChanged) OnCurrentItemChanged(item);
    }
}

void ResultsPage::openFolder(TVolumeItem* folder) {
    Logger().Log(TLogLevel::Info, "TForm1.FolderDblClick");
    if (folder == nullptr || !fTreeModel) return;
    const QModelIndex current = fResultTree->currentIndex();
    if (ResultTreeModel::itemOf(current) == folder) {
        fResultTree->expand(current);
        return;
    }
    // The folder's node becomes the current one, also below a node the tree has not expanded yet; a
    // folder the tree cannot reach is shown in the views directly.
    const QModelIndex node = treeNodeOf(folder);
    if (!node.isValid()) {
        showFolder(folder);
        return;
    }
    fResultTree->expand(node.parent());
    fResultTree->expand(node);
    fResultTree->scrollTo(node);
    fResultTree->setCurrentIndex(node);
}

QModelIndex ResultsPage::treeNodeOf(TVolumeItem* folder) const {
    if (!fTreeModel || folder == nullptr) return {};
    if (const QModelIndex known = fTreeModel->indexOf(folder); known.isValid()) return known;
    constexpr size_t kMaxDepth = 4096;  // a tree deeper than this is not walked down here
    std::vector<TVolumeItem*> path;     // the folder first, the top last
    {
        std::scoped_lock lock(TVolumeItem::treeLock());
        for (TVolumeItem* up = folder; up != nullptr && path.size() < kMaxDepth; up = up->getParent())
            path.push_back(up);
    }
    QModelIndex node = fTreeModel->index(0, 0);
    if (path.empty() || ResultTreeModel::itemOf(node) != path.back()) return {};
    for (auto step = path.rbegin() + 1; step != path.rend(); ++step) {
        QModelIndex next;
        const int rows = fTreeModel->rowCount(node);
        for (int r = 0; r < rows && !next.isValid(); ++r)
            if (const QModelIndex child = fTreeModel->index(r, 0, node);
                ResultTreeModel::itemOf(child) == *step)
                next = child;
        if (!next.isValid()) return {};
        node = next;
    }
    return node;
}

void ResultsPage::showParentFolder() {
    if (!fTreeModel) return;
    const QModelIndex current = fResultTree->currentIndex();
    // The folder the views show: the tree's current one, or a folder shown without its node.
    TVolumeItem* shown = fTableFolder ? fTableFolder : ResultTreeModel::itemOf(current);
    QModelIndex parent;
    TVolumeItem* up = nullptr;
    if (shown == ResultTreeModel::itemOf(current)) {
        parent = current.parent();
    } else if (shown != nullptr) {
        {
            std::scoped_lock lock(TVolumeItem::treeLock());
            up = shown->getParent();
        }
        parent = treeNodeOf(up);
    }
    if (!parent.isValid()) {
        if (up != nullptr) showFolder(up);
        return;
    }
    fResultTree->scrollTo(parent);
    fResultTree->setCurrentIndex(parent);
    // In the list, the keyboard goes on from the folder it came out of.
    if (!fResultTable->hasFocus() || !fTableModel || fTableModel->folder() != ResultTreeModel::itemOf(parent))
        return;
    for (int r = 0; r < fTableModel->rowCount(); ++r) {
        if (fTableModel->itemAt(r) != shown) continue;
        const QModelIndex cell = fTableModel->index(r, fResultTable->isColumnHidden(0) ? 1 : 0);
        fResultTable->selectionModel()->setCurrentIndex(cell, QItemSelectionModel::ClearAndSelect |
                                                                  QItemSelectionModel::Rows);
        fResultTable->scrollTo(cell);
        break;
    }
}

void ResultsPage::editName() {
    if (activeView() == FocusedView::Tree)
        editTreeName();
    else
        editTableCell(1);
}

void ResultsPage::editSize() {
    editTableCell(3);
}

void ResultsPage::editTableCell(int column) {
    if (!fTableModel || !fResultTable->selectionModel()) return;
    int row = -1;
    for (const QModelIndex& selected : fResultTable->selectionModel()->selectedRows())
        if (row < 0 || selected.row() < row) row = selected.row();
    TVolumeItem* item = row >= 0 ? fTableModel->itemAt(row) : nullptr;
    if (item == nullptr || (column == 3 && isContainer(item))) return;
    const QModelIndex cell = fTableModel->index(row, column);
    fTableModel->setEditColumn(column);
    fResultTable->setCurrentIndex(cell);
    fResultTable->edit(cell);
}

void ResultsPage::editTreeName() {
    const QModelIndex node = fResultTree->currentIndex();
    TVolumeItem* item = fTreeModel ? ResultTreeModel::itemOf(node) : nullptr;
    if (item == nullptr) return;
    fTreeModel->setRenaming(item);
    fResultTree->edit(node);
}

bool ResultsPage::eventFilter(QObject* watched, QEvent* event) {
    // An editor open in the tree or the table takes its keys (Return ends the edit, Backspace deletes a
    // letter) before the views' short cuts do.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* viewport = static_cast<QWidget*>(watched);
        QWidget* focus = QApplication::focusWidget();
        if (focus != nullptr && focus != viewport && viewport->isAncestorOf(focus)) {
            event->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// --- the thumbnails ---

bool ResultsPage::thumbnailsShown() const {
    return fThumbBrowser != nullptr && fResultTabs->currentWidget() == fThumbBrowser->parentWidget();
}

void ResultsPage::setThumbnailSwitches(bool contentPictures, bool typeIcons) {
    fThumbnailGeneratorEnabled = contentPictures;
    fSystemThumbsEnabled = typeIcons;
}

void ResultsPage::stopThumbnails() {
    if (fThumbBrowser) fThumbBrowser->terminateCollectorThread();
}

ThumbMade<QImage> ResultsPage::itemThumbnail(TVolumeItem* item) const {
    if (isContainer(item) || !fThumbnailGeneratorEnabled) return {};
    std::function<ThumbMade<QImage>(TVolumeItem*)> maker;
    {
        std::scoped_lock lock(fThumbnailMakerLock);
        maker = fFileThumbnailMaker;
    }
    return maker ? maker(item) : ThumbMade<QImage>();
}

void ResultsPage::setFileThumbnailMaker(std::function<ThumbMade<QImage>(TVolumeItem*)> maker) {
    std::scoped_lock lock(fThumbnailMakerLock);
    fFileThumbnailMaker = std::move(maker);
}

QWidget* ResultsPage::buildThumbnailsTab(QWidget* parent) {
    auto* tab = new QWidget(parent);
    tab->setObjectName(QStringLiteral("TabSheetThumbnails"));
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(6, 4, 6, 4);
    fThumbSizeBar = new QSlider(Qt::Horizontal, tab);
    fThumbSizeBar->setObjectName(QStringLiteral("TrackBarThumbnails"));
    fThumbSizeBar->setAccessibleName(trq("other_thumbsize"));
    fThumbSizeBar->setRange(kMinThumbSize, kMaxThumbSize);
    fThumbSizeBar->setPageStep(20);
    fThumbSizeBar->setMaximumWidth(240);
    auto* enlarge = new QCheckBox(trq("other_enableautoenlarge"), tab);
    enlarge->setObjectName(QStringLiteral("CheckBoxThumbnailsAutoEnlarge"));
    fSpinner = new QProgressBar(tab);
    fSpinner->setObjectName(QStringLiteral("ImageSpinner"));
    fSpinner->setRange(0, 0);  // runs without an end, as a spinner does
    fSpinner->setTextVisible(false);
    fSpinner->setMaximumWidth(80);
    fSpinner->setVisible(false);
    bar->addWidget(fThumbSizeBar);
    bar->addWidget(enlarge);
    bar->addStretch(1);
    bar->addWidget(fSpinner);
    layout->addLayout(bar);

    const int64_t cacheSize = settingInt64("thumbnailbrowser", "cacheSize", kDefaultThumbCacheSize);
    fThumbBrowser = new TThumbBrowser(tab, thumbCacheCapacity(cacheSize, 1));
    fThumbBrowser->setObjectName(QStringLiteral("PanelThumbnails"));
    fThumbBrowser->setAccessibleName(trq("other_thumbs"));
    layout->addWidget(fThumbBrowser, 1);

    {
        std::scoped_lock lock(fThumbnailMakerLock);
        if (!fFileThumbnailMaker)
            fFileThumbnailMaker = [](TVolumeItem* item) { return salvor::itemThumbnail(item); };
    }
    // The engine is set after the page is built, before the collector first runs.
    fThumbnails = std::make_unique<ResultThumbnails>(
        [this](bool inUse) {
            if (fRecovery) fRecovery->setRootItemInUse(inUse);
        },
        [this](TVolumeItem* item) { return itemThumbnail(item); },
        [this]() -> uint64_t { return fRecovery ? fRecovery->getTreeGeneration() : 0; });
    TThumbBrowser* browser = fThumbBrowser;
    ResultThumbnails* thumbnails = fThumbnails.get();
    browser->setRequestBitmap([thumbnails](int32_t index) { return thumbnails->picture(index); });
    browser->setDefaultPicture(unknownPicture());
    browser->setShowCheckBoxes(settingBool("main", "useCheckBoxes", false));
    browser->OnGetCaption = [this](int32_t index) {
        return fTableModel ? fTableModel->data(fTableModel->index(index, 1), Qt::DisplayRole).toString()
                           : QString();
    };
    // A folder shows its icon, a file without a picture of its content the icon of its type. Plain: the
    // table's deleted mark (a red cross) would make an intact deleted file look damaged, and the grid
    // crosses out only pictures that are.
    browser->OnGetIcon = [this](int32_t index) {
        TVolumeItem* item = fTableModel ? fTableModel->itemAt(index) : nullptr;
        if (item == nullptr) return QIcon();
        std::string name, mime;
        {
            std::scoped_lock lock(TVolumeItem::treeLock());
            if (item->isContainer()) return fItemIcons->folderIcon();
            name = item->getName();
            mime = item->getMimeType();
        }
        return fSystemThumbsEnabled ? fItemIcons->fileIcon(name, mime) : QIcon();
    };
    // The check marks follow the table's rules: the item, its row and the tree's folders above it.
    browser->OnGetCheckState = [this](int32_t index) -> int32_t {
        if (!fTableModel) return 0;
        const QVariant state = fTableModel->data(fTableModel->index(index, 0), Qt::CheckStateRole);
        return state == Qt::Checked ? 1 : state == Qt::PartiallyChecked ? 2 : 0;
    };
    browser->OnSetCheckState = [this](int32_t index, int32_t state) {
        if (fTableModel)
            fTableModel->setData(fTableModel->index(index, 0), state == 1 ? Qt::Checked : Qt::Unchecked,
                                 Qt::CheckStateRole);
    };
    browser->OnThumbSelected = [this](int32_t index, bool selected) { thumbSelected(index, selected); };
    browser->OnThumbDoubleClicked = [this](int32_t index) { thumbDoubleClicked(index); };
    browser->OnKeyText = [this](const QString& text) { thumbKeyText(text); };
    browser->OnBusy = [this](bool busy) { showSpinner(busy); };

    connect(fThumbSizeBar, &QSlider::valueChanged, browser,
            [browser](int value) { browser->setThumbSize(value); });
    fThumbSizeBar->setValue(static_cast<int>(
        clampThumbSize(static_cast<int32_t>(settingInt64("main", "trackbarThumbnailSizeDefaultPos", 120)))));
    browser->setThumbSize(fThumbSizeBar->value());
    connect(enlarge, &QCheckBox::toggled, browser, [browser](bool on) { browser->setAutoEnlarge(on); });
    enlarge->setChecked(settingBool("thumbnailbrowser", "autoenlarge", true));
    browser->setAutoEnlarge(enlarge->isChecked());
    return tab;
}

void ResultsPage::thumbSelected(int32_t index, bool selected) {
    if (!thumbnailsShown()) return;
    Logger().LogFmt(TLogLevel::Info, "TForm1.OnThumbSelectedEvent: idx=%d, selected=%d",
                    static_cast<int64_t>(index), static_cast<int64_t>(selected));
    selectionChanged();
}

void ResultsPage::thumbDoubleClicked(int32_t index) {
    if (!thumbnailsShown()) return;
    Logger().LogFmt(TLogLevel::Info, "TForm1.OnThumbDoubleClickedEvent: idx=%d", static_cast<int64_t>(index));
    TVolumeItem* item = fTableModel ? fTableModel->itemAt(index) : nullptr;
    if (item == nullptr) return;
    if (!isContainer(item)) {
        if (OnOpenItem) OnOpenItem();
        return;
    }
    openFolder(item);
}

void ResultsPage::thumbRightPress(QPoint at) {
    const int32_t cell = fThumbBrowser->indexAt(at);
    if (cell >= 0 && fThumbBrowser->isSelected(cell)) return;
    fThumbBrowser->selectAll(false);
    if (cell >= 0) fThumbBrowser->setSelected(cell, true);
    fThumbBrowser->viewport()->update();
    selectionChanged();
}

void ResultsPage::thumbKeyText(const QString& text) {
    if (!fTableModel || !fThumbBrowser || text.isEmpty()) return;
    const int32_t rows = fTableModel->rowCount();
    const int32_t from = fThumbBrowser->focusIndex();
    for (int32_t step = 1; step <= rows; ++step) {
        const int32_t row = (std::max(from, -1) + step) % rows;
        const QString name = fTableModel->data(fTableModel->index(row, 1), Qt::DisplayRole).toString();
        if (!name.startsWith(text, Qt::CaseInsensitive)) continue;
        fThumbBrowser->selectAll(false);
        fThumbBrowser->setSelected(row, true);
        fThumbBrowser->showCell(row);
        selectionChanged();
        return;
    }
}

void ResultsPage::showSpinner(bool on) {
    Logger().LogFmt(TLogLevel::Debug, "TForm1.showSpinner flag=%d", static_cast<int64_t>(on));
    if (fSpinner) fSpinner->setVisible(on);
}

}  // namespace salvor
