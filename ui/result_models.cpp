#include "ui/result_models.h"

#include <QApplication>
#include <QPointer>
#include <QStyle>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "core/logger.h"
#include "engine/volume_item.h"
#include "ui/item_checks.h"
#include "ui/ui_text.h"

namespace salvor {

namespace {

Qt::CheckState qtCheck(const TVolumeItem* item) {
    switch (checkStateOf(item)) {
    case CheckState::Checked: return Qt::Checked;
    case CheckState::Mixed: return Qt::PartiallyChecked;
    default: return Qt::Unchecked;
    }
}

QIcon standardIcon(QStyle::StandardPixmap which) {
    return QApplication::style() ? QApplication::style()->standardIcon(which) : QIcon();
}

}  // namespace

// --- ItemIcons ---

ItemIcons::ItemIcons()
    : fFolder(QIcon::fromTheme(QStringLiteral("folder"), standardIcon(QStyle::SP_DirIcon))),
      fFile(QIcon::fromTheme(QStringLiteral("text-x-generic"), standardIcon(QStyle::SP_FileIcon))) {}

QIcon ItemIcons::fileIcon(const std::string& name, const std::string& mimeType) {
    QString key;
    if (!mimeType.empty()) {
        key = QLatin1Char('m') + qs(mimeType);
    } else {
        const size_t dot = name.rfind('.');
        key = QLatin1Char('e') + qs(dot == std::string::npos ? name : name.substr(dot)).toLower();
    }
    auto found = fByKey.constFind(key);
    if (found != fByKey.constEnd()) return *found;
    QIcon icon = lookUp(name, mimeType);
    if (fByKey.size() < kMaxRemembered) fByKey.insert(key, icon);
    return icon;
}

QIcon ItemIcons::lookUp(const std::string& name, const std::string& mimeType) {
    QMimeType mime = mimeType.empty() ? QMimeType() : fMimes.mimeTypeForName(qs(mimeType));
    if (!mime.isValid()) mime = fMimes.mimeTypeForFile(qs(name), QMimeDatabase::MatchExtension);
    if (!mime.isValid() || mime.isDefault()) return fFile;
    auto found = fByMime.constFind(mime.name());
    if (found != fByMime.constEnd()) return *found;
    QIcon icon = QIcon::fromTheme(mime.iconName());
    if (icon.isNull()) icon = QIcon::fromTheme(mime.genericIconName());
    if (icon.isNull()) icon = fFile;
    fByMime.insert(mime.name(), icon);
    return icon;
}

// --- ResultTreeModel ---

ResultTreeModel::ResultTreeModel(std::unique_ptr<TVolumeTreeModel> model, ItemIcons* icons,
                                 FolderLister lister, QObject* parent)
    : QAbstractItemModel(parent), fModel(std::move(model)), fIcons(icons), fLister(std::move(lister)) {}

ResultTreeModel::~ResultTreeModel() = default;

TVolumeItem* ResultTreeModel::itemOf(const QModelIndex& index) {
    return index.isValid() ? static_cast<TVolumeItem*>(index.internalPointer()) : nullptr;
}

bool ResultTreeModel::isListed(TVolumeItem* folder) const {
    if (folder == nullptr || fListing.contains(folder)) return false;
    if (fFetched.contains(folder)) return true;
    std::scoped_lock lock(TVolumeItem::treeLock());
    // A folder with children holds all of them: a reader attaches its listing in one step.
    return folder->getChildCount(true) > 0;
}

int ResultTreeModel::folderCount(TVolumeItem* folder) const {
    if (!fModel || !isListed(folder)) return -1;
    // Sorts in memory (the model lists nothing) and counts the folder children.
    return fModel->getChildCount(folder);
}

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

int ResultTreeModel::rowCount(const QModelIndex& parent) const {
    if (!fModel) return 0;
    if (!parent.isValid()) return fModel->getRoot() != nullptr ? 1 : 0;
    if (parent.column() != 0) return 0;
    TVolumeItem* item = itemOf(parent);
    auto shown = fShown.constFind(item);
    if (shown != fShown.constEnd()) return *shown;
    // What is in memory is given once and kept; a folder not listed yet has no rows until its fetch.
    const int count = folderCount(item);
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
    if (fListing.contains(item)) return true;
    auto shown = fShown.constFind(item);
    if (shown != fShown.constEnd() && (*shown > 0 || fFetched.contains(item))) return *shown > 0;
    if (!isListed(item)) {
        // A folder not listed yet shows its expander until listing finds it has no subfolders: a
        // closed folder is not read from the disk.
        std::scoped_lock lock(TVolumeItem::treeLock());
        return item->isContainer();
    }
    return rowCount(parent) > 0;
}

bool ResultTreeModel::canFetchMore(const QModelIndex& parent) const {
    TVolumeItem* item = itemOf(parent);
    if (!fModel || item == nullptr || fListing.contains(item) || fFetched.contains(item)) return false;
    if (fShown.value(item, 0) > 0) return false;
    std::scoped_lock lock(TVolumeItem::treeLock());
    return item->isContainer() && item->getChildCount(true) == 0;
}

void ResultTreeModel::fetchMore(const QModelIndex& parent) {
    if (canFetchMore(parent)) requestListing(itemOf(parent));
}

void ResultTreeModel::requestListing(TVolumeItem* folder) {
    if (folder == nullptr || fListing.contains(folder)) return;
    if (isListed(folder)) {
        emit folderListed(folder);
        return;
    }
    fListing.insert(folder);
    Logger().LogFmt(TLogLevel::Debug, "listing folder %s", folder->getName());
    if (!fLister) {
        try {
            folder->loadChildren();
        } catch (const std::exception& e) {
            folder->logCaught(e);
        }
        listed(folder);
        return;
    }
    QPointer<ResultTreeModel> self(this);
    fLister(folder, [self](TVolumeItem* done) {
        if (self) self->listed(done);
    });
}

void ResultTreeModel::listed(TVolumeItem* folder) {
    if (!fListing.remove(folder)) return;
    fFetched.insert(folder);
    const int count = folderCount(folder);
    const int before = fShown.value(folder, 0);
    const QModelIndex shown = indexOf(folder);
    if (shown.isValid() && count > before) {
        // The views were given `before` rows (none, as a rule); the new ones follow them.
        fShown.insert(folder, before);
        beginInsertRows(shown, before, count - 1);
        fShown.insert(folder, count);
        endInsertRows();
    } else if (shown.isValid()) {
        fShown.insert(folder, std::max(count, 0));
    } else {
        // Not reached by the view: it asks when it gets there.
        fShown.remove(folder);
    }
    // The text counts the entries now.
    if (shown.isValid()) emit dataChanged(shown, shown, {Qt::DisplayRole, Qt::DecorationRole});
    emit folderListed(folder);
}

QVariant ResultTreeModel::data(const QModelIndex& index, int role) const {
    TVolumeItem* item = itemOf(index);
    if (!fModel || item == nullptr) return {};
    switch (role) {
    case Qt::DisplayRole:
        // The count of a folder's entries needs its listing: a folder not listed yet shows its name
        // only, so that showing it reads nothing from the disk.
        if (isListed(item)) return qs(fModel->getNodeText(item));
        {
            std::scoped_lock lock(TVolumeItem::treeLock());
            return qs(item->getName());
        }
    case Qt::CheckStateRole: return qtCheck(item);
    case Qt::DecorationRole: return fIcons ? QVariant(fIcons->folderIcon()) : QVariant();
    default: return {};
    }
}

bool ResultTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    TVolumeItem* item = itemOf(index);
    if (role != Qt::CheckStateRole || item == nullptr) return false;
    setItemCheck(item, value.toInt() != Qt::Unchecked);
    checksChanged(item);
    emit checkChanged(item);
    return true;
}

Qt::ItemFlags ResultTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

QModelIndex ResultTreeModel::indexOf(TVolumeItem* item) const {
    auto row = fRows.constFind(item);
    return row == fRows.constEnd() ? QModelIndex() : createIndex(*row, 0, item);
}

void ResultTreeModel::reset() {
    beginResetModel();
    fRows.clear();
    fShown.clear();
    endResetModel();
}

void ResultTreeModel::sortReached() {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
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
                auto row = fRows.find(folder->getChild(i, false));
                if (row != fRows.end()) *row = i;
            }
        }
    }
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

void ResultTreeModel::checksChanged(TVolumeItem* item) {
    if (item == nullptr) return;
    const QList<int> roles{Qt::CheckStateRole};
    std::vector<TVolumeItem*> above;
    {
        std::scoped_lock lock(TVolumeItem::treeLock());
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
        if (!folder.isValid()) continue;
        TVolumeItem* node = itemOf(folder);
        int32_t count = 0;
        {
            std::scoped_lock lock(TVolumeItem::treeLock());
            if (!node->childrenLoaded() && node->getChildCount(true) == 0) continue;
            count = node->getChildCount(false);
            for (int32_t i = 0; i < count; ++i)
                if (TVolumeItem* child = node->getChild(i, false); child != nullptr && fRows.contains(child))
                    stack.push_back(child);
        }
        if (count > 0)
            emit dataChanged(createIndex(0, 0, node->getChild(0, false)),
                             createIndex(count - 1, 0, node->getChild(count - 1, false)), roles);
    }
}

// --- ResultTableModel ---

ResultTableModel::ResultTableModel(std::unique_ptr<TVolumeTableModel> model, ItemIcons* icons,
                                   std::function<QString(const char*)> captions, QObject* parent)
    : QAbstractTableModel(parent), fModel(std::move(model)), fIcons(icons), fCaptions(std::move(captions)) {
    fRowCount = fModel ? fModel->getRowCount() : 0;
}

ResultTableModel::~ResultTableModel() = default;

int ResultTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !fModel ? 0 : fRowCount;
}

int ResultTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : TVolumeTableModel::kColumnCount;
}

TVolumeItem* ResultTableModel::itemAt(int row) const {
    if (row < 0 || row >= fRowCount) return nullptr;
    return fModel ? static_cast<TVolumeItem*>(fModel->getRowItem(row)) : nullptr;
}

QVariant ResultTableModel::data(const QModelIndex& index, int role) const {
    if (!fModel || !index.isValid()) return {};
    const int row = index.row();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole: return column == 0 ? QVariant() : QVariant(qs(fModel->getCellText(row, column)));
    case Qt::CheckStateRole: return column == 0 ? QVariant(qtCheck(itemAt(row))) : QVariant();
    case Qt::TextAlignmentRole:
        return column == 3 || column == 5 ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    case Qt::DecorationRole: {
        if (column != 1 || fIcons == nullptr) return {};
        TVolumeItem* item = itemAt(row);
        if (item == nullptr) return {};
        std::string name, mime;
        bool folder = false;
        {
            std::scoped_lock lock(TVolumeItem::treeLock());
            folder = item->isContainer();
            name = item->getName();
            mime = item->getMimeType();
        }
        return folder ? fIcons->folderIcon() : fIcons->fileIcon(name, mime);
    }
    default: return {};
    }
}

QVariant ResultTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    static const char* const kKeys[TVolumeTableModel::kColumnCount] = {
        "core_checked",      "core_Name", "core_Type",      "core_Size",
        "core_Datemodified", "core_ID",   "core_Filesystem"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= TVolumeTableModel::kColumnCount)
        return {};
    return fCaptions ? fCaptions(kKeys[section]) : QString::fromLatin1(kKeys[section]);
}

bool ResultTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    TVolumeItem* item = index.isValid() ? itemAt(index.row()) : nullptr;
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
    return f;
}

void ResultTableModel::reset() {
    beginResetModel();
    fRowCount = fModel ? fModel->getRowCount() : 0;
    endResetModel();
}

void ResultTableModel::checksChanged() {
    const int rows = rowCount();
    if (rows > 0) emit dataChanged(index(0, 0), index(rows - 1, 0), {Qt::CheckStateRole});
}

}  // namespace salvor
