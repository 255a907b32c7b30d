#pragma once
// ResultGrid: the item table of the results page. Whole rows are selected, without grid lines, under the
// gradient header; every column but the name's is as wide as its header and its cells (measured when the
// rows or the captions change), and the name column takes the rest of the width, whenever the table is
// resized; the check-box column is shown only when the table is made with one (the settings' choice).
// A click on a column's header is passed on as sortRequested; which columns sort is the caller's
// decision (sortKeyOfColumn). Tab into the table selects its current row when nothing is selected, so
// that the keyboard reaches the item actions; a table that gets other rows while it has the keyboard
// makes its first row the current and selected one. Space picks rows: without the check-box column it
// toggles the current row's selection (the first Space keeps a row the arrow selected), and from then on
// the arrow keys move without dropping the picks; with the column it toggles the row's check. Home and
// End go to the first and last row.

#include <QTableView>
#include <array>
#include <cstdint>
#include <vector>

#include "ui/result_logic.h"

namespace salvor {

class ResultGrid : public QTableView {
    Q_OBJECT
public:
    explicit ResultGrid(bool checkBoxColumn, QWidget* parent = nullptr);

    bool checkBoxColumn() const { return fCheckBoxColumn; }
    void setModel(QAbstractItemModel* model) override;

signals:
    void sortRequested(int column);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    // Home and End go to the first and last row, as in a list: the table shows whole rows.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;

private:
    // The widest of each column's header and cells: of the first kMeasuredRows rows, as the rows of one
    // folder are much alike and a folder may hold a hundred thousand.
    static constexpr int kMeasuredRows = 256;
    void measureColumns();
    void applyColumnWidths();
    // The current row, or the first row when there is none, current and (when nothing is) selected.
    void giveKeyboardARow();
    void togglePick();

    bool fCheckBoxColumn;
    bool fPicking = false;  // rows were picked with Space: the arrow keys leave the selection alone
    std::array<int32_t, kResultColumnCount> fContentWidths{};  // by column, from measureColumns
    std::vector<QMetaObject::Connection> fModelConnections;
};

}  // namespace salvor
