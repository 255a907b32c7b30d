/*
 * Presents the engine's folder tree and file table to Qt's item views, and supplies the icons and
 * type descriptions they show. Tree indexes carry the TVolumeItem pointer itself; the tree model
 * remembers the row given for an item in fRows and the row count given for a folder in fShown, so
 * that a view gets consistent answers until a listing, a sort or a reset changes them. A folder
 * not yet in memory is listed on demand: fetchMore leads to requestListing, and the lister's
 * answer arrives in listed, which inserts the rows and emits folderListed. A changed check box
 * goes through setItemCheck, then checksChanged repaints, then checkChanged tells the listeners.
 */
#include "ui/result_models.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyle>
#include <algorithm>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "core/logger.h"
#include "engine/volume_item.h"
#include "ui/item_checks.h"
#include "ui/result_logic.h"
#include "ui/ui_text.h"

namespace salvor {

// With 8 columns this holds kStateColumn at 7, the place of core_State in headerData's keys and
// the column for which data() asks the state text.
static_assert(ResultTableModel::kStateColumn + 1 == kResultColumnCount,
              "the state column is the table's last");

namespace {

Qt::CheckState qtCheck(const TVolumeItem* item) {
    switch (checkStateOf(item)) {
    case CheckState::Checked: return Qt::Checked;
    case CheckState::Mixed: return Qt::PartiallyChecked;
    default: return Qt::Unchecked;
    }
}

// Without a style the answer is an empty icon, so a caller must be able to live with a null one.
QIcon standardIcon(QStyle::StandardPixmap which) {
    return QApplication::style() ? QApplication::style()->standardIcon(which) : QIcon();
}

// Draws the emblem into the lower right part of rect with paths only, so that it is as sharp as the
// device the painter draws on.
void drawEmblem(QPainter& p, const QRectF& rect, ItemIcons::Emblem emblem) {
    // The badge takes 60% of the shorter side: in a 16 by 16 rect it is 9.6 wide and starts at
    // (6.4, 6.4), with a rim of 0.8. The rim does not go below 0.5, so tiny icons keep a visible
    // edge.
    const qreal size = std::min(rect.width(), rect.height()) * 0.6;
    if (size <= 0) return;
    const QRectF badge(rect.right() - size, rect.bottom() - size, size, size);
    const qreal rim = std::max<qreal>(size / 12, 0.5);
    // The pen, brush and render hint set below are undone by restore(), as the painter belongs to
    // the caller, who may go on drawing with it.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // A white rim keeps the badge apart from any icon and any background, dark themes included.
    p.setPen(QPen(Qt::white, rim));
    p.setBrush(emblem == ItemIcons::Emblem::Deleted ? QColor(0xc0, 0x1c, 0x28) : QColor(0xe5, 0xa5, 0x0a));
    // A pen draws centred on the outline, so the ellipse is inset by half the rim; otherwise the
    // rim's outer half would stick out of the badge and be cut off at the icon's edge.
    p.drawEllipse(badge.adjusted(rim / 2, rim / 2, -rim / 2, -rim / 2));
    if (emblem == ItemIcons::Emblem::Deleted) {
        // The cross keeps 30% away from each side of the badge, so its strokes span the middle
        // 40%: from 2.88 to 6.72 in a badge of 9.6.
        const qreal in = size * 0.3;
        p.setPen(QPen(Qt::white, size / 7, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(badge.topLeft() + QPointF(in, in), badge.bottomRight() - QPointF(in, in));
        p.drawLine(badge.topRight() + QPointF(-in, in), badge.bottomLeft() + QPointF(in, -in));
    } else {
        // The glyph's outline, fitted into the badge: the same at every size and font.
        QFont font;
        font.setBold(true);
        font.setPixelSize(100);
        QPainterPath mark;
        mark.addText(0, 0, font, QStringLiteral("?"));
        const QRectF from = mark.boundingRect();
        // A glyph without an outline leaves the badge bare, and the division below never meets a
        // zero size.
        if (!from.isEmpty()) {
            // The glyph's longer side becomes 55% of the badge: an outline 50 by 70 in a badge of
            // 9.6 is scaled by 5.28 / 70, about 0.075.
            const qreal scale = size * 0.55 / std::max(from.width(), from.height());
            QTransform fit;
            // The steps apply to a point in reverse order of the calls: the glyph's centre goes to
            // the origin, is scaled there, and is then moved to the badge's centre. Another order
            // would scale the offset too.
            fit.translate(badge.center().x(), badge.center().y());
            fit.scale(scale, scale);
            fit.translate(-from.center().x(), -from.center().y());
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x24, 0x1f, 0x31));
            p.drawPath(fit.map(mark));
        }
    }
    p.restore();
}

// An icon with an emblem over it; the icon itself is drawn as the icon draws itself.
class EmblemIconEngine : public QIconEngine {
public:
    EmblemIconEngine(QIcon base, ItemIcons::Emblem emblem) : fBase(std::move(base)), fEmblem(emblem) {}

    // The base icon goes first, so that the emblem lies on top of it; mode and state change the
    // base icon but not the emblem.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        fBase.paint(painter, rect, Qt::AlignCenter, mode, state);
        drawEmblem(*painter, rect, fEmblem);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        // A new pixmap's contents are undefined, so it is cleared to transparent before paint()
        // draws on it.
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }
    // The caller owns the copy; QIcon asks for one when it needs an engine of its own.
    QIconEngine* clone() const override { return new EmblemIconEngine(fBase, fEmblem); }

private:
    QIcon fBase;
    ItemIcons::Emblem fEmblem;
};

// Deleted wins over lost when an item is both. The item must not be null.
ItemIcons::Emblem emblemOf(const TVolumeItem* item) {
    if (item->isDeleted()) return ItemIcons::Emblem::Deleted;
    if (item->isLost()) return ItemIcons::Emblem::Lost;
    return ItemIcons::Emblem::None;
}

}  // namespace

// --- ItemIcons ---

ItemIcons::ItemIcons()
    : fFolder(QIcon::fromTheme(QStringLiteral("folder"), standardIcon(QStyle::SP_DirIcon))),
      fFile(QIcon::fromTheme(QStringLiteral("text-x-generic"), standardIcon(QStyle::SP_FileIcon))) {}

// The remembered looks hold icons chosen under the old setting, so they are dropped. fByMime can
// stay: it is filled only while type icons are on, and its entries do not depend on the switch.
void ItemIcons::setTypeIcons(bool on) {
    if (on == fTypeIcons) return;
    fTypeIcons = on;
    fByKey.clear();
}

QIcon ItemIcons::fileIcon(const std::string& name, const std::string& mimeType) {
    return look(name, mimeType).icon;
}

QString ItemIcons::typeName(const std::string& name, const std::string& mimeType) {
    return look(name, mimeType).typeName;
}

// Icons are told apart by their cache key, so copies of one QIcon share one emblemed icon. Once
// kMaxRemembered are stored, further ones are still made but built anew on each call.
QIcon ItemIcons::withEmblem(const QIcon& icon, Emblem emblem) {
    if (emblem == Emblem::None) return icon;
    const QPair<qint64, int> key(icon.cacheKey(), static_cast<int>(emblem));
    auto found = fEmblemed.constFind(key);
    if (found != fEmblemed.constEnd()) return *found;
    // The engine is the icon's: QIcon frees it.
    QIcon made(new EmblemIconEngine(icon, emblem));
    if (fEmblemed.size() < kMaxRemembered) fEmblemed.insert(key, made);
    return made;
}

// Answers are remembered per MIME type, or per lower-cased extension when there is none. The
// leading letter keeps the two sorts of key apart: "Report.PDF" without a type gives "e.pdf", and
// a name without a dot, such as "Makefile", gives "emakefile".
ItemIcons::Look ItemIcons::look(const std::string& name, const std::string& mimeType) {
    QString key;
    if (!mimeType.empty()) {
        key = QLatin1Char('m') + qs(mimeType);
    } else {
        const size_t dot = name.rfind('.');
        key = QLatin1Char('e') + qs(dot == std::string::npos ? name : name.substr(dot)).toLower();
    }
    auto found = fByKey.constFind(key);
    if (found != fByKey.constEnd()) return *found;
    Look answer = lookUp(name, mimeType);
    if (fByKey.size() < kMaxRemembered) fByKey.insert(key, answer);
    return answer;
}

// The given type is tried first, then the name. MatchExtension judges by the name alone, so the
// file's content is not read.
ItemIcons::Look ItemIcons::lookUp(const std::string& name, const std::string& mimeType) {
    QMimeType mime = mimeType.empty() ? QMimeType() : fMimes.mimeTypeForName(qs(mimeType));
    if (!mime.isValid()) mime = fMimes.mimeTypeForFile(qs(name), QMimeDatabase::MatchExtension);
    // An unknown type returns an empty description, which makes ResultTableModel::typeText fall
    // back to the engine's words.
    if (!mime.isValid() || mime.isDefault()) return {fFile, {}};
    // Switching type icons off affects the picture; the description is still the type's own.
    if (!fTypeIcons) return {fFile, mime.comment()};
    // One icon object per type, so that the emblemed icons made from it are shared too.
    auto found = fByMime.constFind(mime.name());
    if (found != fByMime.constEnd()) return {*found, mime.comment()};
    // The search goes from the type's own theme icon to its generic one and ends at the plain file
    // icon, which also gets stored, so a theme lacking both is not searched again for this type.
    QIcon icon = QIcon::fromTheme(mime.iconName());
    if (icon.isNull()) icon = QIcon::fromTheme(mime.genericIconName());
    if (icon.isNull()) icon = fFile;
    fByMime.insert(mime.name(), icon);
    return {icon, mime.comment()};
}

// --- ResultTreeModel ---

ResultTreeModel::ResultTreeModel(std::unique_ptr<TVolumeTreeModel> model, ItemIcons* icons,
                                 FolderLister lister, QObject* parent)
    : QAbstractItemModel(parent), fModel(std::move(model)), fIcons(icons), fLister(std::move(lister)) {}

ResultTreeModel::~ResultTreeModel() = default;

// Relies on createIndex having been given the item pointer, as index(), parent() and indexOf() do.
// An invalid index, the invisible parent of the root, gives null.
TVolumeItem* ResultTreeModel::itemOf(const QModelIndex& index) {
    return index.isValid() ? static_cast<TVolumeItem*>(index.internalPointer()) : nullptr;
}

// The order of the tests matters: a folder being listed counts as not listed whatever it already
// holds, and a fetched one counts as listed even when it turned out empty.
bool ResultTreeModel::isListed(TVolumeItem* folder) const {
    if (folder == nullptr || fListing.contains(folder)) return false;
    if (fFetched.contains(folder)) return true;
    std::scoped_lock lock(TVolumeItem::treeLock());
    // A folder with children holds all of them: a reader attaches its listing in one step.
    return folder->getChildCount(true) > 0;
}

// Returns -1 for a folder not listed, which callers must keep apart from 0, a listed folder
// without subfolders.
int ResultTreeModel::folderCount(TVolumeItem* folder) const {
    if (!fModel || !isListed(folder)) return -1;
    // Sorts in memory (the model lists nothing) and counts the folder children.
    return fModel->getChildCount(folder);
}

// The tree has one top row, the root, at row 0 below the invalid index; deeper rows are checked
// against the count given to the view.
QModelIndex ResultTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (!fModel || column != 0 || row < 0) return {};
    void* node = nullptr;
    if (!parent.isValid()) {
        if (row != 0) return {};
        node = fModel->getRoot();
    } else {
        if (row >= rowCount(parent)) return {};
        node = fModel->getChild(itemOf(parent), row);
    }
    if (node == nullptr) return {};
    // parent() and indexOf() find an item's row here and cannot build an index for an item missing
    // from it.
    fRows.insert(static_cast<TVolumeItem*>(node), row);
    return createIndex(row, 0, node);
}

QModelIndex ResultTreeModel::parent(const QModelIndex& child) const {
    TVolumeItem* item = itemOf(child);
    if (!fModel || item == nullptr || item == fModel->getRoot()) return {};
    TVolumeItem* up = nullptr;
    {
        std::scoped_lock lock(TVolumeItem::treeLock());
        up = item->getParent();
    }
    if (up == nullptr) return {};
    // The parent's index was made before the child's, so its row is known.
    auto row = fRows.constFind(up);
    if (row == fRows.constEnd()) return {};
    return createIndex(*row, 0, up);
}

// The count first given for a folder is repeated until listed() or reset() changes it: Qt requires
// new rows to be announced, so a count that grew silently would put the view out of step.
int ResultTreeModel::rowCount(const QModelIndex& parent) const {
    if (!fModel) return 0;
    if (!parent.isValid()) return fModel->getRoot() != nullptr ? 1 : 0;
    if (parent.column() != 0) return 0;
    TVolumeItem* item = itemOf(parent);
    auto shown = fShown.constFind(item);
    if (shown != fShown.constEnd()) return *shown;
    // What is in memory is given once and kept; a folder not listed yet has no rows until its fetch.
    const int count = folderCount(item);
    // This 0 is not remembered; a stored one would be returned from then on, even after the
    // folder's children had come into memory.
    if (count < 0) return 0;
    fShown.insert(item, count);
    return count;
}

int ResultTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

bool ResultTreeModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) return rowCount(parent) > 0;
    TVolumeItem* item = itemOf(parent);
    // The expander stays while the listing runs, so the folder does not look empty in the
    // meantime.
    if (fListing.contains(item)) return true;
    auto shown = fShown.constFind(item);
    // A remembered 0 is final only for a fetched folder. For others the tests below decide, so a
    // folder still to be listed keeps its expander.
    if (shown != fShown.constEnd() && (*shown > 0 || fFetched.contains(item))) return *shown > 0;
    if (!isListed(item)) {
        // A folder not listed yet shows its expander until listing finds it has no subfolders: a
        // closed folder is not read from the disk.
        std::scoped_lock lock(TVolumeItem::treeLock());
        return item->isContainer();
    }
    return rowCount(parent) > 0;
}

// True for a container with nothing in memory that is neither being listed nor already fetched.
// The fFetched test stops the view from asking for an empty folder again and again.
bool ResultTreeModel::canFetchMore(const QModelIndex& parent) const {
    TVolumeItem* item = itemOf(parent);
    if (!fModel || item == nullptr || fListing.contains(item) || fFetched.contains(item)) return false;
    if (fShown.value(item, 0) > 0) return false;
    std::scoped_lock lock(TVolumeItem::treeLock());
    return item->isContainer() && item->getChildCount(true) == 0;
}

// This merely starts the listing; with a lister the rows may arrive after it returns, through
// listed().
void ResultTreeModel::fetchMore(const QModelIndex& parent) {
    if (canFetchMore(parent)) requestListing(itemOf(parent));
}

// A folder already being listed needs no second request, as the first one's end emits
// folderListed; one already listed is answered at once with the same signal.
void ResultTreeModel::requestListing(TVolumeItem* folder) {
    if (folder == nullptr || fListing.contains(folder)) return;
    if (isListed(folder)) {
        emit folderListed(folder);
        return;
    }
    // Marked before the listing starts, because the lister may report back at once and listed()
    // ignores a folder that is not marked.
    fListing.insert(folder);
    Logger().LogFmt(TLogLevel::Debug, "listing folder %s", folder->getName());
    if (!fLister) {
        // Without a lister the folder is loaded here, and the caller waits. A failure is logged
        // and listed() still runs, so the folder does not stay marked as being listed.
        try {
            folder->loadChildren(TVolumeItem::ListingUnderWay::Return);
        } catch (const std::exception& e) {
            folder->logCaught(e);
        }
        listed(folder);
        return;
    }
    // The lister may finish after the model is gone; the guarded pointer is then null and the
    // report is dropped.
    QPointer<ResultTreeModel> self(this);
    fLister(folder, [self](TVolumeItem* done) {
        if (self) self->listed(done);
    });
}

void ResultTreeModel::listed(TVolumeItem* folder) {
    // Drops a second report and one for a folder that was not requested.
    if (!fListing.remove(folder)) return;
    // The folder must be out of fListing and in fFetched before it is counted, or isListed would
    // refuse it: an empty folder would then give -1 instead of 0.
    fFetched.insert(folder);
    const int count = folderCount(folder);
    const int before = fShown.value(folder, 0);
    const QModelIndex shown = indexOf(folder);
    if (shown.isValid() && count > before) {
        // The views were given `before` rows (none, as a rule); the new ones follow them.
        fShown.insert(folder, before);
        // Rows count from 0 and the last is included: with 0 rows before and 3 subfolders found,
        // rows 0 to 2 are inserted. fShown keeps the old count until beginInsertRows has returned,
        // since views may ask rowCount during that call.
        beginInsertRows(shown, before, count - 1);
        fShown.insert(folder, count);
        endInsertRows();
    } else if (shown.isValid()) {
        // Nothing to insert. A folder found to have no subfolders stores 0, and as it is fetched,
        // hasChildren now denies it an expander.
        fShown.insert(folder, std::max(count, 0));
    } else {
        // Not reached by the view: it asks when it gets there.
        fShown.remove(folder);
    }
    // The text counts the entries now.
    if (shown.isValid()) emit dataChanged(shown, shown, {Qt::DisplayRole, Qt::DecorationRole});
    // Emitted for folders the view has not reached too, so that whoever called requestListing gets
    // an answer.
    emit folderListed(folder);
}

QVariant ResultTreeModel::data(const QModelIndex& index, int role) const {
    TVolumeItem* item = itemOf(index);
    if (!fModel || item == nullptr) return {};
    switch (role) {
    case Qt::DisplayRole:
        // The count of a folder's entries needs its listing: a folder not listed yet shows its name
        // only, so that showing it reads nothing from the disk.
        return qs(isListed(item) ? fModel->getNodeText(item) : fModel->getShownName(item));
    case Qt::ToolTipRole: {
        const std::string hint = fModel->getNodeHint(item);
        const std::string name = fModel->getShownName(item);
        return qs(hint.empty() ? name : name + "\n" + hint);
    }
    // The editor gets the item's own name, not the display text, which may carry a count.
    case Qt::EditRole: {
        std::scoped_lock lock(TVolumeItem::treeLock());
        return qs(item->getName());
    }
    case Qt::CheckStateRole: return qtCheck(item);
    case Qt::DecorationRole:
        return fIcons ? QVariant(fIcons->withEmblem(fIcons->folderIcon(), emblemOf(item))) : QVariant();
    default: return {};
    }
}

// A rename is accepted for the one item in fRenaming. The mark is cleared before the name is
// looked at, so one attempt uses it up, even when an empty name is refused.
bool ResultTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    TVolumeItem* item = itemOf(index);
    if (role == Qt::EditRole && item != nullptr && item == fRenaming) {
        fRenaming = nullptr;
        const std::string name = us(value.toString());
        if (name.empty()) return false;
        item->setName(name);
        emit dataChanged(index, index, {Qt::DisplayRole, Qt::ToolTipRole, Qt::EditRole});
        return true;
    }
    if (role != Qt::CheckStateRole || item == nullptr) return false;
    // Any value but Unchecked checks the item, so a partial state coming from a view counts as
    // checked.
    setItemCheck(item, value.toInt() != Qt::Unchecked);
    checksChanged(item);
    emit checkChanged(item);
    return true;
}

Qt::ItemFlags ResultTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    // An item is editable just while it is the one being renamed, so a view cannot open an editor
    // on any other.
    if (fRenaming != nullptr && itemOf(index) == fRenaming) f |= Qt::ItemIsEditable;
    return f;
}

// Gives an invalid index for an item the view has not reached, and callers use that as the test
// for it; no new row is recorded here.
QModelIndex ResultTreeModel::indexOf(TVolumeItem* item) const {
    auto row = fRows.constFind(item);
    return row == fRows.constEnd() ? QModelIndex() : createIndex(*row, 0, item);
}

// fListing and fFetched are kept: a listing under way still ends properly in listed(), and fetched
// folders are not requested again.
void ResultTreeModel::reset() {
    beginResetModel();
    fRows.clear();
    fShown.clear();
    fRenaming = nullptr;
    endResetModel();
}

// Sorts the folders whose children the view has reached and carries the persistent indexes along,
// so that selection and expanded folders stay with their items instead of their old rows.
void ResultTreeModel::sortReached() {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Taken after the signal above, because views may create persistent indexes in answer to it,
    // and these must be moved too.
    const QModelIndexList before = persistentIndexList();
    // A set, so that a folder with many reached children is sorted once.
    std::unordered_set<TVolumeItem*> folders;
    {
        std::scoped_lock lock(TVolumeItem::treeLock());
        for (auto it = fRows.constBegin(); it != fRows.constEnd(); ++it)
            if (TVolumeItem* up = it.key()->getParent()) folders.insert(up);
    }
    for (TVolumeItem* folder : folders) folder->sortChildren();
    {
        std::scoped_lock lock(TVolumeItem::treeLock());
        for (TVolumeItem* folder : folders) {
            const int32_t count = folder->getChildCount(false);
            for (int32_t i = 0; i < count; ++i) {
                // Writes the new place of children already known: one that was at row 2 and is now
                // first gets 0. Children not reached have no entry and get none.
                auto row = fRows.find(folder->getChild(i, false));
                if (row != fRows.end()) *row = i;
            }
        }
    }
    // The two lists are matched by position, so an item without a known row gets an invalid index
    // in its place rather than being left out.
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& old : before) {
        TVolumeItem* item = itemOf(old);
        auto row = fRows.constFind(item);
        after.push_back(row == fRows.constEnd() ? QModelIndex() : createIndex(*row, old.column(), item));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// A check can alter the state shown by the folders above an item and by the items below it, so
// both directions are repainted.
void ResultTreeModel::checksChanged(TVolumeItem* item) {
    if (item == nullptr) return;
    const QList<int> roles{Qt::CheckStateRole};
    std::vector<TVolumeItem*> above;
    {
        std::scoped_lock lock(TVolumeItem::treeLock());
        // The chain starts with the item itself and is collected first, so that the signals go out
        // after the lock is released.
        for (TVolumeItem* up = item; up != nullptr; up = up->getParent()) above.push_back(up);
    }
    for (TVolumeItem* up : above) {
        const QModelIndex shown = indexOf(up);
        if (shown.isValid()) emit dataChanged(shown, shown, roles);
    }
    // Below: only folders the view has reached; one range per folder.
    std::vector<TVolumeItem*> stack{item};
    while (!stack.empty()) {
        const QModelIndex folder = indexOf(stack.back());
        stack.pop_back();
        // Skipping an unreached folder skips all below it as well, since its children are never
        // pushed.
        if (!folder.isValid()) continue;
        TVolumeItem* node = itemOf(folder);
        int32_t count = 0;
        {
            std::scoped_lock lock(TVolumeItem::treeLock());
            // With nothing loaded there are no rows below to repaint.
            if (!node->childrenLoaded() && node->getChildCount(true) == 0) continue;
            count = node->getChildCount(false);
            for (int32_t i = 0; i < count; ++i)
                if (TVolumeItem* child = node->getChild(i, false); child != nullptr && fRows.contains(child))
                    stack.push_back(child);
        }
        // Four children give the range of rows 0 to 3; with none there is no first or last row to
        // name.
        if (count > 0)
            emit dataChanged(createIndex(0, 0, node->getChild(0, false)),
                             createIndex(count - 1, 0, node->getChild(count - 1, false)), roles);
    }
}

// --- ResultTableModel ---

ResultTableModel::ResultTableModel(std::unique_ptr<TVolumeTableModel> model, ItemIcons* icons,
                                   std::function<QString(const char*)> captions, QObject* parent)
    : QAbstractTableModel(parent), fModel(std::move(model)), fIcons(icons), fCaptions(std::move(captions)) {
    // The row count is taken once and changes in reset(), so views do not meet a count that moved
    // without notice.
    fRowCount = fModel ? fModel->getRowCount() : 0;
}

ResultTableModel::~ResultTableModel() = default;

int ResultTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !fModel ? 0 : fRowCount;
}

int ResultTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kResultColumnCount;
}

// Null for a row outside the count given to the views; callers have to test for it.
TVolumeItem* ResultTableModel::itemAt(int row) const {
    if (row < 0 || row >= fRowCount) return nullptr;
    return fModel ? static_cast<TVolumeItem*>(fModel->getRowItem(row)) : nullptr;
}

// Columns run in headerData's order: 0 check box, 1 name, 2 type, 3 size, 4 date, 5 id, 6 file
// system, 7 state.
QVariant ResultTableModel::data(const QModelIndex& index, int role) const {
    if (!fModel || !index.isValid()) return {};
    const int row = index.row();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        if (column == 0) return {};
        if (column == kStateColumn) return qs(fModel->getStateText(row));
        if (column == 2) return typeText(row);
        return qs(fModel->getCellText(row, column));
    case Qt::ToolTipRole: {
        // A type's description may be longer than its column.
        if (column == 2) return typeText(row);
        if (column != 1) return {};
        const std::string hint = fModel->getRowHint(row);
        const std::string name = fModel->getCellText(row, 1);
        return qs(hint.empty() ? name : name + "\n" + hint);
    }
    case Qt::CheckStateRole: return column == 0 ? QVariant(qtCheck(itemAt(row))) : QVariant();
    case Qt::EditRole: {
        // The editor starts from the item's own name and its size in bytes.
        TVolumeItem* item = itemAt(row);
        // Name and size are the editable columns. The size is given as a bare number, which
        // parseEditedSize can read back in setData.
        if (item == nullptr || (column != 1 && column != 3)) return {};
        std::scoped_lock lock(TVolumeItem::treeLock());
        return column == 1 ? QVariant(qs(item->getName())) : QVariant(QString::number(item->getSize()));
    }
    case Qt::TextAlignmentRole:
        return column == 3 || column == 5 ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    case Qt::DecorationRole: {
        if (column != 1 || fIcons == nullptr) return {};
        TVolumeItem* item = itemAt(row);
        if (item == nullptr) return {};
        std::string name, mime;
        bool folder = false;
        {
            // The lock covers copying the fields; the MIME and theme lookups run after it is
            // released, so they do not hold up other users of the tree.
            std::scoped_lock lock(TVolumeItem::treeLock());
            folder = item->isContainer();
            name = item->getName();
            mime = item->getMimeType();
        }
        return fIcons->withEmblem(folder ? fIcons->folderIcon() : fIcons->fileIcon(name, mime),
                                  emblemOf(item));
    }
    default: return {};
    }
}

QVariant ResultTableModel::typeText(int row) const {
    TVolumeItem* item = itemAt(row);
    if (item != nullptr && fIcons != nullptr) {
        std::string name, mime;
        bool ownText = false;
        {
            std::scoped_lock lock(TVolumeItem::treeLock());
            ownText = item->isContainer() || item->hasFlag(TVolumeItem::SKIPFOREACH);
            name = item->getName();
            mime = item->getMimeType();
        }
        // Folders and skipped items keep the engine's words; a file the MIME database knows gets its
        // description, as the file manager shows it.
        if (!ownText) {
            const QString described = fIcons->typeName(name, mime);
            if (!described.isEmpty()) return described;
        }
    }
    return qs(fModel->getCellText(row, 2));
}

QVariant ResultTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Indexed by column number, so the order must match the columns data() serves. Without a
    // caption function the key itself is shown.
    static const char* const kKeys[kResultColumnCount] = {"core_checked",    "core_Name",         "core_Type",
                                                          "core_Size",       "core_Datemodified", "core_ID",
                                                          "core_Filesystem", "core_State"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= kResultColumnCount)
        return {};
    return fCaptions ? fCaptions(kKeys[section]) : QString::fromLatin1(kKeys[section]);
}

bool ResultTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    TVolumeItem* item = index.isValid() ? itemAt(index.row()) : nullptr;
    // An edit is accepted in the column opened for it, and clearing fEditColumn first makes that
    // good for one attempt, successful or not.
    if (role == Qt::EditRole && item != nullptr && index.column() == fEditColumn) {
        fEditColumn = -1;
        const std::string text = us(value.toString());
        if (text.empty()) return false;
        if (index.column() == 1) {
            item->setName(text);
        } else {
            // " 1024 " is taken as 1024, while "12 KB" and "-5" give no value: the edit is refused
            // and the item keeps its size.
            const std::optional<int64_t> size = parseEditedSize(text);
            if (!size) return false;
            std::scoped_lock lock(TVolumeItem::treeLock());
            item->setCachedSize(*size);
        }
        emit dataChanged(index, index);
        return true;
    }
    if (role != Qt::CheckStateRole || index.column() != 0 || item == nullptr) return false;
    setItemCheck(item, value.toInt() != Qt::Unchecked);
    checksChanged();
    emit checkChanged(item);
    return true;
}

Qt::ItemFlags ResultTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
    // fEditColumn is -1 when no edit is open, so no cell is editable then; any value other than 1
    // or 3 opens nothing either.
    if (index.column() == fEditColumn && (fEditColumn == 1 || fEditColumn == 3)) f |= Qt::ItemIsEditable;
    return f;
}

void ResultTableModel::reset() {
    beginResetModel();
    // Read between the begin and end calls, so that views ask again with the new count in place.
    fRowCount = fModel ? fModel->getRowCount() : 0;
    endResetModel();
}

// Repaints the check-box column from the first row to the last instead of working out which items
// a check reached. An empty table has no last row, hence the test.
void ResultTableModel::checksChanged() {
    const int rows = rowCount();
    if (rows > 0) emit dataChanged(index(0, 0), index(rows - 1, 0), {Qt::CheckStateRole});
}

}  // namespace salvor
