#pragma once
// DiskTreeView: one of the wizard's disk trees (source or save destination): three columns (name, type,
// size) under the gradient header, a picture per row, rows from a list of DiskRow. Each row keeps the ID
// of its disk or folder, never the disk; a refill keeps the selected ID selected when it is still
// listed. Notes (rows without an ID) cannot be selected. GUI thread only.

#include <QTreeWidget>
#include <string>
#include <vector>

#include "ui/disk_rows.h"

namespace salvor {

class DiskTreeView : public QTreeWidget {
    Q_OBJECT
public:
    explicit DiskTreeView(QWidget* parent = nullptr);

    // Replaces the rows; true when the row selected before is selected again.
    bool setRows(const std::vector<DiskRow>& rows);
    const std::vector<DiskRow>& rows() const { return fRows; }
    // "" when none.
    std::string selectedId() const;
    // The selected row; nullptr when none.
    const DiskRow* selectedRow() const;
    // Selects the row with the ID (nothing when it is not listed); false when not found.
    bool selectId(const std::string& id);

signals:
    // The user or selectId chose another row (not fired by a refill that keeps the selection).
    void selectedIdChanged();

private:
    void onSelectionChanged();

    std::vector<DiskRow> fRows;
    std::string fSelected;
    bool fFilling = false;
};

}  // namespace salvor
