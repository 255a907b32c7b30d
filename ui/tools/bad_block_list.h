#pragma once
// BadBlockListWindow: a non-modal window that lists a disk's bad-block ranges, one "first - last" row a
// range, through a list model (a failing disk can have many ranges). GUI thread.

#include <QDialog>

class QListView;
class QStringListModel;
class QLabel;

namespace salvor {

class TBadBlockMan;

class BadBlockListWindow : public QDialog {
    Q_OBJECT
public:
    explicit BadBlockListWindow(QWidget* parent = nullptr);
    // Lists the ranges as they are now and shows the window.
    void showList(const TBadBlockMan& list);
    QStringList rows() const;

private:
    QListView* fView = nullptr;
    QStringListModel* fModel = nullptr;
    QLabel* fCount = nullptr;
};

}  // namespace salvor
