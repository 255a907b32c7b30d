#include "ui/disk_tree_view.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QStyleOptionFocusRect>

#include "core/engine_utils.h"
#include "core/format.h"
#include "core/logger.h"
#include "ui/controls/gradient_header.h"
#include "ui/pictures.h"
#include "ui/ui_text.h"

namespace salvor {

namespace {

constexpr int kIdRole = Qt::UserRole + 1;
constexpr int kIndexRole = Qt::UserRole + 2;

QIcon rowIcon(int32_t picture) {
    // The program's own pictures, else the desktop's icons of the same meaning.
    static const std::pair<const char*, const char*> kPictures[] = {
        {"disk_volume", "drive-harddisk"},           {"disk_harddisk", "drive-harddisk"},
        {"disk_volume_lost", "dialog-warning"},      {"disk_cd", "media-optical"},
        {"disk_removable", "drive-removable-media"}, {"disk_folder", "folder"},
        {"disk_note", "dialog-information"}};
    if (picture < 0 || picture >= static_cast<int32_t>(std::size(kPictures))) return {};
    return loadIcon(kPictures[picture].first, kPictures[picture].second);
}

}  // namespace

DiskTreeView::DiskTreeView(QWidget* parent) : QTreeWidget(parent) {
    setHeader(new TGradientHeaderControl(this));
    setColumnCount(3);
    setHeaderLabels({trq("vol_volumes"), trq("vol_type"), trq("vol_size")});
    header()->resizeSection(0, 300);
    header()->resizeSection(1, 120);
    header()->resizeSection(2, 100);
    header()->setStretchLastSection(true);
    setRootIsDecorated(true);
    setUniformRowHeights(true);
    setAlternatingRowColors(true);
    setIconSize({24, 24});
    setSelectionMode(QAbstractItemView::SingleSelection);
    setStyleSheet(QStringLiteral("QTreeView::item { min-height: 32px; }"));
    connect(this, &QTreeWidget::itemSelectionChanged, this, &DiskTreeView::onSelectionChanged);
}

bool DiskTreeView::setRows(const std::vector<DiskRow>& rows) {
    fFilling = true;
    const std::string keep = fSelected;
    clear();
    fRows = rows;
    QTreeWidgetItem* parentItem = nullptr;
    for (size_t i = 0; i < fRows.size(); ++i) {
        const DiskRow& r = fRows[i];
        auto* item =
            (r.depth > 0 && parentItem) ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(this);
        if (r.depth == 0) parentItem = item;
        item->setText(0, qs(r.name));
        item->setIcon(0, rowIcon(r.picture));
        item->setData(0, kIdRole, qs(r.id));
        item->setData(0, kIndexRole, static_cast<qulonglong>(i));
        if (r.kind == DiskRowKind::Note) {
            item->setFlags(Qt::ItemIsEnabled);
            item->setFirstColumnSpanned(true);
            item->setToolTip(0, qs(r.name));
            continue;
        }
        item->setText(1, trq(r.typeKey));
        if (r.kind != DiskRowKind::Folder) item->setText(2, qs(FormatSize(r.size)));
        item->setToolTip(0, qs(r.id));
    }
    expandAll();
    fFilling = false;
    showChosen(keep);
    return !keep.empty() && fSelected == keep;
}

std::string DiskTreeView::selectedId() const {
    return fSelected;
}

const DiskRow* DiskTreeView::selectedRow() const {
    const QList<QTreeWidgetItem*> items = selectedItems();
    if (items.isEmpty()) return nullptr;
    const qulonglong index = items.front()->data(0, kIndexRole).toULongLong();
    return index < fRows.size() ? &fRows[index] : nullptr;
}

QTreeWidgetItem* DiskTreeView::itemOf(const std::string& id) {
    if (id.empty()) return nullptr;
    for (QTreeWidgetItemIterator it(this); *it; ++it)
        if (us((*it)->data(0, kIdRole).toString()) == id) return *it;
    return nullptr;
}

bool DiskTreeView::selectId(const std::string& id) {
    QTreeWidgetItem* item = itemOf(id);
    if (!item) return false;
    setCurrentItem(item);
    return true;
}

void DiskTreeView::showChosen(const std::string& id) {
    // Called while the user's pick is handled, too: the selection changes below are no picks.
    const bool filling = fFilling;
    fFilling = true;
    QTreeWidgetItem* item = itemOf(id);
    if (item) {
        setCurrentItem(item);
        scrollToItem(item);
    } else {
        // No row is framed either: a frame on a row that is not chosen looks chosen, while Continue stays
        // disabled. The first arrow key picks the first row (moveCursor).
        clearSelection();
        selectionModel()->clearCurrentIndex();
    }
    fSelected = item ? id : std::string();
    fFilling = filling;
}

void DiskTreeView::keyPressEvent(QKeyEvent* event) {
    // An arrow key makes Qt set the current row and then select it once more. The first selection is
    // the pick; the owner may refuse it and put the highlight back (asking first), and the second must
    // not pick the row again: the highlight ends where the owner left it.
    const bool outer = !fInKey;
    if (outer) {
        fInKey = true;
        fPickedInKey = false;
    }
    QTreeWidget::keyPressEvent(event);
    if (!outer) return;
    fInKey = false;
    // Also where the key moved the keyboard onto a row that cannot be picked (a note).
    if (fPickedInKey || !currentIsChosen()) showChosen(fSelected);
}

void DiskTreeView::focusInEvent(QFocusEvent* event) {
    // Qt gives a view without a current row one as the keyboard comes (the first), framed but not
    // selected: here the keyboard's row is the chosen one or none.
    QTreeWidget::focusInEvent(event);
    if (!currentIsChosen()) showChosen(fSelected);
}

void DiskTreeView::paintEvent(QPaintEvent* event) {
    QTreeWidget::paintEvent(event);
    // The keyboard is here, on no row: the list shows it, as a control does.
    if (!hasFocus() || currentIndex().isValid()) return;
    QPainter painter(viewport());
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = viewport()->rect().adjusted(1, 1, -1, -1);
    option.backgroundColor = palette().color(QPalette::Base);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

void DiskTreeView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTreeWidget::currentChanged(current, previous);
    // The list's frame goes or comes with the keyboard's row.
    if (current.isValid() != previous.isValid()) viewport()->update();
}

QModelIndex DiskTreeView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    // Rows that cannot be picked (notes) are passed over, the way the key goes; a key that finds none
    // leaves the keyboard where it is. With nothing chosen a move starts at the first row that can be
    // picked (End at the last).
    const bool back = action == MoveUp || action == MovePrevious || action == MovePageUp || action == MoveEnd;
    auto pickable = [](const QTreeWidgetItem* item) { return (item->flags() & Qt::ItemIsSelectable) != 0; };
    if (!currentIndex().isValid()) {
        QTreeWidgetItem* found = nullptr;
        for (QTreeWidgetItemIterator it(this); *it; ++it) {
            if (!pickable(*it)) continue;
            found = *it;
            if (action != MoveEnd) break;
        }
        return found ? indexFromItem(found) : QModelIndex();
    }
    QTreeWidgetItem* item = itemFromIndex(QTreeWidget::moveCursor(action, modifiers));
    while (item && !pickable(item)) item = back ? itemAbove(item) : itemBelow(item);
    return item ? indexFromItem(item) : currentIndex();
}

bool DiskTreeView::currentIsChosen() const {
    const QTreeWidgetItem* current = currentItem();
    if (current == nullptr) return fSelected.empty();
    return !fSelected.empty() && us(current->data(0, kIdRole).toString()) == fSelected;
}

void DiskTreeView::onSelectionChanged() {
    if (fFilling || (fInKey && fPickedInKey)) return;
    const DiskRow* row = selectedRow();
    const std::string id = row ? row->id : std::string();
    if (id == fSelected) return;  // the same row again: nothing to do
    fSelected = id;
    fPickedInKey = fInKey;
    Logger().LogFmt(TLogLevel::Info, "TTreeListView.SetSelected=%s", row ? row->name : std::string());
    emit selectedIdChanged();
}

}  // namespace salvor
