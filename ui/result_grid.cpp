#include "ui/result_grid.h"

#include <QFocusEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <algorithm>

#include "ui/controls/gradient_header.h"
#include "ui/result_logic.h"
#include "ui/ui_text.h"

namespace salvor {

ResultGrid::ResultGrid(bool checkBoxColumn, QWidget* parent)
    : QTableView(parent), fCheckBoxColumn(checkBoxColumn) {
    setObjectName(QStringLiteral("NewFileListGrid"));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Whole rows are selected: Tab leaves the table, as it leaves the folder tree, instead of walking cells.
    setTabKeyNavigation(false);
    setShowGrid(false);
    setWordWrap(false);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    auto* header = new TGradientHeaderControl(this);
    setHorizontalHeader(header);
    header->setMinimumSectionSize(0);
    connect(header, &QHeaderView::sectionClicked, this, &ResultGrid::sortRequested);
}

void ResultGrid::setModel(QAbstractItemModel* model) {
    for (const QMetaObject::Connection& c : fModelConnections) disconnect(c);
    fModelConnections.clear();
    QTableView::setModel(model);
    fPicking = false;
    if (model) {
        const auto remeasure = [this] {
            measureColumns();
            applyColumnWidths();
        };
        fModelConnections = {
            connect(model, &QAbstractItemModel::modelReset, this, remeasure),
            connect(model, &QAbstractItemModel::rowsInserted, this, remeasure),
            connect(model, &QAbstractItemModel::headerDataChanged, this, remeasure),
            // A cell edited (a size typed in); the check marks of the first column change no width.
            connect(model, &QAbstractItemModel::dataChanged, this,
                    [remeasure](const QModelIndex&, const QModelIndex& bottomRight) {
                        if (bottomRight.column() >= 1) remeasure();
                    })};
    }
    measureColumns();
    applyColumnWidths();
    // Another folder's rows while the keyboard is here (Return opened a folder, Backspace went up): the
    // keyboard gets a row, as Tab into the table gives it one.
    if (hasFocus()) giveKeyboardARow();
}

void ResultGrid::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    applyColumnWidths();
}

void ResultGrid::focusInEvent(QFocusEvent* event) {
    // The view makes its first row the current one when it has none (not on a click).
    QTableView::focusInEvent(event);
    const Qt::FocusReason why = event->reason();
    if (why != Qt::TabFocusReason && why != Qt::BacktabFocusReason && why != Qt::ShortcutFocusReason) return;
    giveKeyboardARow();
}

void ResultGrid::giveKeyboardARow() {
    QItemSelectionModel* selection = selectionModel();
    if (!model() || !selection || model()->rowCount() == 0) return;
    if (!currentIndex().isValid()) {
        // The first column shown: the check boxes' when there are any.
        const QModelIndex first = model()->index(0, fCheckBoxColumn ? 0 : 1);
        selection->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
        scrollTo(first);
    }
    if (!selection->hasSelection())
        selection->select(currentIndex(), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void ResultGrid::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
        model() && currentIndex().isValid() && state() != EditingState) {
        togglePick();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void ResultGrid::togglePick() {
    const int row = currentIndex().row();
    if (fCheckBoxColumn) {
        const QModelIndex box = model()->index(row, 0);
        const bool checked = box.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        model()->setData(box, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
        return;
    }
    QItemSelectionModel* selection = selectionModel();
    if (!selection) return;
    // A row the arrow key selected is picked by the first Space, not dropped.
    const bool drop = fPicking && selection->isRowSelected(row, QModelIndex());
    selection->select(currentIndex(), (drop ? QItemSelectionModel::Deselect : QItemSelectionModel::Select) |
                                          QItemSelectionModel::Rows);
    // Nothing picked any more: the arrow keys select where they go again.
    fPicking = selection->hasSelection();
}

void ResultGrid::mousePressEvent(QMouseEvent* event) {
    fPicking = false;
    QTableView::mousePressEvent(event);
}

QModelIndex ResultGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    // A table's Home and End move along the row; here they go to the first and last row, in the column
    // the keyboard is in.
    if ((action != MoveHome && action != MoveEnd) || !model() || model()->rowCount() == 0)
        return QTableView::moveCursor(action, modifiers);
    const int column = currentIndex().isValid() ? currentIndex().column() : (fCheckBoxColumn ? 0 : 1);
    return model()->index(action == MoveHome ? 0 : model()->rowCount() - 1, column);
}

QItemSelectionModel::SelectionFlags ResultGrid::selectionCommand(const QModelIndex& index,
                                                                 const QEvent* event) const {
    if (fPicking && event && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            // Shift still extends from where the keyboard is, adding to the picks.
            if (!(key->modifiers() & Qt::ShiftModifier)) return QItemSelectionModel::NoUpdate;
            break;
        default: break;
        }
    }
    return QTableView::selectionCommand(index, event);
}

void ResultGrid::measureColumns() {
    fContentWidths.fill(0);
    if (!model()) return;
    const int columns = std::min<int>(model()->columnCount(), kResultColumnCount);
    const int rows = std::min(model()->rowCount(), kMeasuredRows);
    // The cells' text stands between the cell's margins, as sizeHintForColumn measures it.
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    for (int c = 1; c < columns; ++c) {
        int widest = horizontalHeader()->sectionSizeHint(c);
        for (int r = 0; r < rows; ++r)
            widest = std::max(widest, sizeHintForIndex(model()->index(r, c)).width());
        fContentWidths[static_cast<size_t>(c)] = widest + 2 * margin;
    }
}

void ResultGrid::applyColumnWidths() {
    if (!model()) return;
    const auto widths = resultColumnWidths(viewport()->width(), fCheckBoxColumn, fContentWidths);
    const int columns = std::min<int>(model()->columnCount(), kResultColumnCount);
    setColumnHidden(0, !fCheckBoxColumn);
    for (int c = fCheckBoxColumn ? 0 : 1; c < columns; ++c) setColumnWidth(c, widths[static_cast<size_t>(c)]);
}

}  // namespace salvor
