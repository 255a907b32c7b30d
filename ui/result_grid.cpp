#include "ui/result_grid.h"

#include <QFocusEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <algorithm>

#include "ui/controls/gradient_header.h"
#include "ui/result_logic.h"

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
    QTableView::setModel(model);
    applyColumnWidths();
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
    if (selectionModel() && !selectionModel()->hasSelection() && currentIndex().isValid())
        selectionModel()->select(currentIndex(), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void ResultGrid::applyColumnWidths() {
    if (!model()) return;
    const auto widths = resultColumnWidths(viewport()->width(), fCheckBoxColumn);
    const int columns = std::min<int>(model()->columnCount(), kResultColumnCount);
    setColumnHidden(0, !fCheckBoxColumn);
    for (int c = fCheckBoxColumn ? 0 : 1; c < columns; ++c) setColumnWidth(c, widths[static_cast<size_t>(c)]);
}

}  // namespace salvor
