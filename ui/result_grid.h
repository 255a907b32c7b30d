#pragma once
// ResultGrid: the item table of the results page. Whole rows are selected, without grid lines, under the
// gradient header; the column widths are shares of the table's width, recomputed whenever it is
// resized; the check-box column is shown only when the table is made with one (the settings' choice).
// A click on a column's header is passed on as sortRequested; which columns sort is the caller's
// decision (sortKeyOfColumn). Tab into the table selects its current row when nothing is selected, so
// that the keyboard reaches the item actions.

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

private:
    void applyColumnWidths();

    bool fCheckBoxColumn;
};

}  // namespace salvor
