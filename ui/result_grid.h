#pragma once
// ResultGrid: the item table of the results page. Whole rows are selected, without grid lines, under the
// gradient header; the column widths are shares of the table's width, recomputed whenever it is
// resized; the check-box column is shown only when the table is made with one (the settings' choice).
// A click on a column's header is passed on as sortRequested; which columns sort is the caller's
// decision (sortKeyOfColumn). Tab into the table selects its current row when nothing is selected, so
// that the keyboard reaches the item actions; a table that gets other rows while it has the keyboard
// makes its first row the current and selected one. Space picks rows: without the check-box column it
// toggles the current row's selection (the first Space keeps a row the arrow selected), and from then on
// the arrow keys move without dropping the picks; with the column it toggles the row's check. Home and
// End go to the first and last row.

#include <QTableView>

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
    void applyColumnWidths();
    // The current row, or the first row when there is none, current and (when nothing is) selected.
    void giveKeyboardARow();
    void togglePick();

    bool fCheckBoxColumn;
    bool fPicking = false;  // rows were picked with Space: the arrow keys leave the selection alone
};

}  // namespace salvor
