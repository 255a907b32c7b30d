// The main window's results page: the folder tree and the table over the engine's item models, the
// search field, and the thumbnail tab: the grid of the shown folder's rows (cell i is the table's row i),
// its size bar, and the grid's events: selection, double click, check marks through the table's rules,
// captions, type-ahead and the busy spinner. Pictures are made on the grid's collector thread through
// ResultThumbnails, which holds the engine's tree while it reads an item.

#include "ui/results_page.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLineEdit>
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
#include "ui/controls/thumb_browser.h"
#include "ui/item_checks.h"
#include "ui/pictures.h"
#include "ui/result_grid.h"
#include "ui/result_logic.h"
#include "ui/result_models.h"
#include "ui/result_thumbnails.h"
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
    fEditSearch = new QLineEdit(this);
    fEditSearch->setObjectName(QStringLiteral("EditSearch"));
    fEditSearch->setPlaceholderText(trq("other_searchkeyword"));
    fEditSearch->setAccessibleName(trq("action_search"));
    fEditSearch->setClearButtonEnabled(true);
    fSearchKeywordTimer = new QTimer(this);
    fSearchKeywordTimer->setObjectName(QStringLiteral("TimerSearchKeyword"));
    fSearchKeywordTimer->setInterval(1000);
    connect(fSearchKeywordTimer, &QTimer::timeout, this, &ResultsPage::keywordTimerTick);
    connect(fEditSearch, &QLineEdit::textEdited, this, &ResultsPage::editSearchChange);
    connect(fEditSearch, &QLineEdit::returnPressed, this, [this] {
        if (OnSearch) OnSearch();
    });
    layout->addWidget(fEditSearch);
    auto* split = new QSplitter(Qt::Horizontal, this);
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
    connect(grid, &ResultGrid::sortRequested, this, &ResultsPage::sortByColumn);
    connect(fResultTabs, &QTabWidget::currentChanged, this, &ResultsPage::selectionChanged);
    connect(grid, &QAbstractItemView::doubleClicked, this, [this] {
        if (OnOpenItem) OnOpenItem();
    });
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 3);
    layout->addWidget(split);
}

ResultsPage::~ResultsPage() {
    // The window may be half gone: nothing is told any more.
    OnSelectionChanged = nullptr;
    OnStatus = nullptr;
    stopThumbnails();
    clear();
}

void ResultsPage::selectionChanged() {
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
    if (thumbnailsShown())
        fThumbBrowser->selectAll(true);
    else
        fResultTable->selectAll();
}

std::vector<TVolumeItem*> ResultsPage::itemsToSave() const {
    if (!fRecovery) return {};
    // The user's checks decide what is saved; without any, the selection does.
    std::vector<TVolumeItem*> items = checkedItems(fRecovery->getRootItem());
    if (items.empty() && fTableModel && thumbnailsShown())
        for (int32_t i = fThumbBrowser->getFirstSelected(); i >= 0; i = fThumbBrowser->getNextSelected(i))
            if (TVolumeItem* item = fTableModel->itemAt(i)) items.push_back(item);
    if (items.empty() && fTableModel && fResultTable->selectionModel()) {
        for (const QModelIndex& row : fResultTable->selectionModel()->selectedRows())
            if (TVolumeItem* item = fTableModel->itemAt(row.row())) items.push_back(item);
    }
    if (items.empty() && fTreeModel)
        if (TVolumeItem* item = ResultTreeModel::itemOf(fResultTree->currentIndex())) items.push_back(item);
    return items;
}

bool ResultsPage::hasSelection() const {
    if (thumbnailsShown() && fThumbBrowser->getSelectedCount() > 0) return true;
    return fResultTable->selectionModel() && fResultTable->selectionModel()->hasSelection();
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

QImage ResultsPage::itemThumbnail(TVolumeItem* item) const {
    if (isContainer(item) || !fThumbnailGeneratorEnabled) return {};
    std::function<QImage(TVolumeItem*)> maker;
    {
        std::scoped_lock lock(fThumbnailMakerLock);
        maker = fFileThumbnailMaker;
    }
    return maker ? maker(item) : QImage();
}

void ResultsPage::setFileThumbnailMaker(std::function<QImage(TVolumeItem*)> maker) {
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
        [this](TVolumeItem* item) { return itemThumbnail(item); });
    TThumbBrowser* browser = fThumbBrowser;
    ResultThumbnails* thumbnails = fThumbnails.get();
    browser->setRequestBitmap([thumbnails](int32_t index) { return thumbnails->picture(index); });
    browser->setDefaultPicture(unknownPicture());
    browser->setShowCheckBoxes(settingBool("main", "useCheckBoxes", false));
    browser->OnGetCaption = [this](int32_t index) {
        return fTableModel ? fTableModel->data(fTableModel->index(index, 1), Qt::DisplayRole).toString()
                           : QString();
    };
    // A folder shows its icon, a file without a picture of its content the icon of its type.
    browser->OnGetIcon = [this](int32_t index) {
        TVolumeItem* item = fTableModel ? fTableModel->itemAt(index) : nullptr;
        if (item == nullptr) return QIcon();
        if (!isContainer(item) && !fSystemThumbsEnabled) return QIcon();
        return fTableModel->data(fTableModel->index(index, 1), Qt::DecorationRole).value<QIcon>();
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
    // A folder is opened as the tree opens it: its node becomes the current one when the tree has
    // reached it, else the views show it directly.
    const QModelIndex node = fTreeModel ? fTreeModel->indexOf(item) : QModelIndex();
    if (node.isValid()) {
        fResultTree->expand(node.parent());
        fResultTree->scrollTo(node);
        fResultTree->setCurrentIndex(node);
    } else {
        showFolder(item);
    }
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
