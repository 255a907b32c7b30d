#pragma once
// DiskTreeView: one of the wizard's disk trees (source or save destination): three columns (name, type,
// size) under the gradient header, a picture per row, rows from a list of DiskRow. Each row keeps the ID
// of its disk or folder, never the disk; a refill keeps the highlighted ID highlighted when it is still
// listed. Notes (rows without an ID) cannot be selected. The owner hears of the user's picks only, and
// may put the highlight elsewhere (showChosen) when it refuses one. The keyboard's row (the one the style
// frames) is the highlighted row: with none highlighted there is none (the style frames the list itself
// while it has the keyboard), and the first arrow key picks the first row that can be picked. GUI thread
// only.

#include <QTreeWidget>
#include <string>
#include <vector>

#include "ui/disk_rows.h"

namespace salvor {

class DiskTreeView : public QTreeWidget {
    Q_OBJECT
public:
    explicit DiskTreeView(QWidget* parent = nullptr);

    // Replaces the rows, quietly; true when the row highlighted before is highlighted again.
    bool setRows(const std::vector<DiskRow>& rows);
    const std::vector<DiskRow>& rows() const { return fRows; }
    // The highlighted row's ID; "" when none.
    std::string selectedId() const;
    // The highlighted row; nullptr when none.
    const DiskRow* selectedRow() const;
    // Highlights the row with the ID as the user's pick would (nothing when it is not listed); false when
    // not found.
    bool selectId(const std::string& id);
    // Highlights the row with the ID, or none when it is not listed, quietly: what the owner chose, not a
    // pick of the user's.
    void showChosen(const std::string& id);

signals:
    // The user (or selectId) highlighted another row; never fired by setRows or showChosen. One key
    // press is one pick at most.
    void selectedIdChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

private:
    void onSelectionChanged();
    QTreeWidgetItem* itemOf(const std::string& id);
    // Whether the keyboard's row is the highlighted row (or neither is).
    bool currentIsChosen() const;

    std::vector<DiskRow> fRows;
    std::string fSelected;
    bool fFilling = false;
    bool fInKey = false;        // a key press is being handled
    bool fPickedInKey = false;  // and it made a pick
};

}  // namespace salvor
