// The main window's thumbnail tab: the grid of the shown folder's rows (cell i is the table's row i), its
// size bar, and the grid's events: selection, double click, check marks through the table's rules,
// captions, type-ahead and the busy spinner. Pictures are made on the grid's collector thread through
// ResultThumbnails, which holds the engine's tree while it reads an item.

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QSlider>
#include <QTabWidget>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>

#include "core/logger.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "ui/controls/thumb_browser.h"
#include "ui/main_window.h"
#include "ui/pictures.h"
#include "ui/progress_dialog.h"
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
        // An icon that is not null can still yield an empty pixmap; the drawn square below then
        // takes over, so the grid has a picture either way.
        if (!picture.isNull()) return picture;
    }
    QImage picture(96, 96, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x60, 0x60, 0x60), 3));
    painter.setBrush(QColor(0xE8, 0xE8, 0xE8));
    // The square runs from 6 to 90 and its 3 wide outline reaches 1.5 further, from 4.5 to 91.5,
    // so the 96 pixel picture does not cut it off.
    painter.drawRoundedRect(QRectF(6, 6, 84, 84), 10, 10);
    QFont font = painter.font();
    font.setPixelSize(56);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, 96, 96), Qt::AlignCenter, QStringLiteral("?"));
    return picture;
}

}  // namespace

// The grid's parent is the page made in buildThumbnailsTab, so comparing it with the current page
// tells whether the grid is in front. Before the tab is built the pointers are null and the answer
// is false.
bool TForm1::thumbnailsShown() const {
    return fThumbBrowser != nullptr && fResultTabs != nullptr &&
           fResultTabs->currentWidget() == fThumbBrowser->parentWidget();
}

// Called for the collector thread through ResultThumbnails. A null image means no picture of the
// content: the item is a folder, the generator is switched off, or no maker is set. Each lock is
// held just for one read, and the two are not nested.
QImage TForm1::itemThumbnail(TVolumeItem* item) const {
    bool container = false;
    {
        std::scoped_lock lock(TVolumeItem::treeLock());
        container = item->isContainer();
    }
    if (container || !fThumbnailGeneratorEnabled) return {};
    std::function<QImage(TVolumeItem*)> maker;
    {
        std::scoped_lock lock(fThumbnailMakerLock);
        // The maker is copied under the lock and run outside it, so a slow picture does not block
        // setFileThumbnailMaker, and replacing the maker does not pull it away from a picture
        // being made.
        maker = fFileThumbnailMaker;
    }
    return maker ? maker(item) : QImage();
}

// Takes effect with the next picture; one under way keeps its copy of the old maker. A maker set
// before buildThumbnailsTab stays, because that method only fills an empty one.
void TForm1::setFileThumbnailMaker(std::function<QImage(TVolumeItem*)> maker) {
    std::scoped_lock lock(fThumbnailMakerLock);
    fFileThumbnailMaker = std::move(maker);
}

// Builds the page in an order that matters: the widgets first, then the picture source, then the
// grid's callbacks, and last the stored settings, which need the connections and the grid in
// place. The widgets belong to the returned page through their Qt parents.
QWidget* TForm1::buildThumbnailsTab(QWidget* parent) {
    auto* tab = new QWidget(parent);
    tab->setObjectName(QStringLiteral("TabSheetThumbnails"));
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(6, 4, 6, 4);
    fThumbSizeBar = new QSlider(Qt::Horizontal, tab);
    fThumbSizeBar->setObjectName(QStringLiteral("TrackBarThumbnails"));
    fThumbSizeBar->setAccessibleName(trq("other_thumbsize"));
    // The range has to be set before the value further down, since the slider forces a value into
    // the range it has at that moment.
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
        // The default calls the free function by its qualified name: a plain itemThumbnail here
        // would mean the member, which itself calls this maker.
        if (!fFileThumbnailMaker)
            fFileThumbnailMaker = [](TVolumeItem* item) { return salvor::itemThumbnail(item); };
    }
    // The pointer is taken once and kept in the callback, so this engine has to live as long as
    // fThumbnails may call it. Without an engine the callback does nothing.
    TRecovery* engine = fRecovery.get();
    fThumbnails = std::make_unique<ResultThumbnails>(
        [engine](bool inUse) {
            if (engine) engine->setRootItemInUse(inUse);
        },
        [this](TVolumeItem* item) { return itemThumbnail(item); });
    TThumbBrowser* browser = fThumbBrowser;
    ResultThumbnails* thumbnails = fThumbnails.get();
    // This runs on the grid's collector thread, unlike the callbacks that read the table model. It
    // holds a plain pointer, so fThumbnails must outlive the grid's requests.
    browser->setRequestBitmap([thumbnails](int32_t index) { return thumbnails->picture(index); });
    browser->setDefaultPicture(unknownPicture());
    browser->setShowCheckBoxes(settingBool("main", "useCheckBoxes", false));
    // In the table model column 1 carries the name and the icon, column 0 the check mark; the
    // callbacks below rely on these positions.
    browser->OnGetCaption = [this](int32_t index) {
        return fTableModel ? fTableModel->data(fTableModel->index(index, 1), Qt::DisplayRole).toString()
                           : QString();
    };
    // A folder shows its icon, a file without a picture of its content the icon of its type.
    browser->OnGetIcon = [this](int32_t index) {
        TVolumeItem* item = fTableModel ? fTableModel->itemAt(index) : nullptr;
        if (item == nullptr) return QIcon();
        bool container = false;
        {
            std::scoped_lock lock(TVolumeItem::treeLock());
            container = item->isContainer();
        }
        // Switching off the system icons affects files alone: they return an empty icon, while
        // folders go on to the table's icon.
        if (!container && !fSystemThumbsEnabled) return QIcon();
        return fTableModel->data(fTableModel->index(index, 1), Qt::DecorationRole).value<QIcon>();
    };
    // The check marks follow the table's rules: the item, its row and the tree's folders above it.
    browser->OnGetCheckState = [this](int32_t index) -> int32_t {
        if (!fTableModel) return 0;
        const QVariant state = fTableModel->data(fTableModel->index(index, 0), Qt::CheckStateRole);
        // The grid's numbers for a mark are 0 for none, 1 for checked and 2 for partly checked.
        return state == Qt::Checked ? 1 : state == Qt::PartiallyChecked ? 2 : 0;
    };
    // Only state 1 sets the mark, and 0 or 2 clears it. A partial mark can thus be read from the
    // table but not set from the grid.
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
    // setValue sends no signal when the slider already holds that value, so the size is handed to
    // the grid directly as well.
    browser->setThumbSize(fThumbSizeBar->value());
    connect(enlarge, &QCheckBox::toggled, browser, [browser](bool on) { browser->setAutoEnlarge(on); });
    enlarge->setChecked(settingBool("thumbnailbrowser", "autoenlarge", true));
    // The box starts unchecked, so a stored false changes nothing and toggled is not sent; this
    // call still brings the grid into line with the box.
    browser->setAutoEnlarge(enlarge->isChecked());
    return tab;
}

// Selection changes that arrive while another tab is in front are dropped, so they do not
// recompute the actions from a grid the user cannot see.
void TForm1::thumbSelected(int32_t index, bool selected) {
    if (!thumbnailsShown()) return;
    Logger().LogFmt(TLogLevel::Info, "TForm1.OnThumbSelectedEvent: idx=%d, selected=%d",
                    static_cast<int64_t>(index), static_cast<int64_t>(selected));
    updateResultActions();
}

// A file goes to the same action as opening it elsewhere in the window, a folder is entered. An
// index without an item is ignored.
void TForm1::thumbDoubleClicked(int32_t index) {
    if (!thumbnailsShown()) return;
    Logger().LogFmt(TLogLevel::Info, "TForm1.OnThumbDoubleClickedEvent: idx=%d", static_cast<int64_t>(index));
    TVolumeItem* item = fTableModel ? fTableModel->itemAt(index) : nullptr;
    if (item == nullptr) return;
    bool container = false;
    {
        // The tree lock covers this one read and is released before the action or the views run.
        std::scoped_lock lock(TVolumeItem::treeLock());
        container = item->isContainer();
    }
    if (!container) {
        if (QAction* open = action("ActionOpenItem")) open->trigger();
        return;
    }
    // A folder is opened as the tree opens it: its node becomes the current one when the tree has
    // reached it, else the views show it directly.
    const QModelIndex node = fTreeModel ? fTreeModel->indexOf(item) : QModelIndex();
    if (node.isValid() && fResultTree) {
        // The parent is expanded first so that the node has a visible row to scroll to; making it
        // current comes last and is what opens the folder.
        fResultTree->expand(node.parent());
        fResultTree->scrollTo(node);
        fResultTree->setCurrentIndex(node);
    } else {
        showFolder(item);
    }
}

// Selects the next row whose name starts with the text, ignoring case. Without a match the
// selection stays as it is.
void TForm1::thumbKeyText(const QString& text) {
    if (!fTableModel || !fThumbBrowser || text.isEmpty()) return;
    const int32_t rows = fTableModel->rowCount();
    const int32_t from = fThumbBrowser->focusIndex();
    for (int32_t step = 1; step <= rows; ++step) {
        // The search starts behind the focused cell and wraps, trying that cell last: with 5 rows
        // and focus 3 the order is 4, 0, 1, 2, 3. Without a focus, -1, it is 0 to 4. An empty
        // table never enters the loop, so there is no division by zero.
        const int32_t row = (std::max(from, -1) + step) % rows;
        const QString name = fTableModel->data(fTableModel->index(row, 1), Qt::DisplayRole).toString();
        if (!name.startsWith(text, Qt::CaseInsensitive)) continue;
        // The old selection is cleared only once a match is found, so that the match ends up as
        // the one selected cell.
        fThumbBrowser->selectAll(false);
        fThumbBrowser->setSelected(row, true);
        fThumbBrowser->showCell(row);
        updateResultActions();
        return;
    }
}

// Reached through the grid's OnBusy; the bar exists only after the tab is built, hence the check.
void TForm1::showSpinner(bool on) {
    Logger().LogFmt(TLogLevel::Debug, "TForm1.showSpinner flag=%d", static_cast<int64_t>(on));
    if (fSpinner) fSpinner->setVisible(on);
}

}  // namespace salvor
