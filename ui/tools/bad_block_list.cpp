/*
 * Lists bad-block ranges in a window that stays open beside the others. The constructor ties a
 * string list model to the view; showList then turns the ranges into rows, replaces the model's
 * content, updates the count line and brings the window forward. The rows are a copy, so later
 * changes to the ranges appear after another showList.
 */
#include "ui/tools/bad_block_list.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListView>
#include <QStringListModel>
#include <QVBoxLayout>

#include "disk/bad_block_man.h"
#include "ui/ui_text.h"

namespace salvor {

BadBlockListWindow::BadBlockListWindow(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("BadBlockListWindow"));
    setWindowTitle(trq("diskdiag_badblockslist"));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    fCount = new QLabel(this);
    layout->addWidget(fCount);
    fModel = new QStringListModel(this);
    fView = new QListView(this);
    fView->setObjectName(QStringLiteral("ListBadBlocks"));
    fView->setAccessibleName(trq("diskdiag_badblockslist"));
    fView->setModel(fModel);
    // Lets the view measure one row and reuse its size, which matters with many ranges.
    fView->setUniformItemSizes(true);
    fView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(fView, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(320, 360);
}

void BadBlockListWindow::showList(const TBadBlockMan& list) {
    QStringList rows;
    uint64_t blocks = 0;
    for (const TBadBlockEntry& e : list.entries()) {
        rows << (e.fromBlock == e.toBlock ? QString::number(e.fromBlock)
                                          : QStringLiteral("%1 - %2").arg(e.fromBlock).arg(e.toBlock));
        // Both ends belong to the range, hence the 1: ranges 5 to 5 and 10 to 12 give the rows "5"
        // and "10 - 12" and count 1 + 3 = 4 blocks in 2 ranges.
        blocks += static_cast<uint64_t>(e.toBlock - e.fromBlock) + 1;
    }
    fModel->setStringList(rows);
    fCount->setText(qs(trFmt("diskdiag_badblockscount", blocks, static_cast<uint64_t>(rows.size()))));
    show();
    raise();
}

QStringList BadBlockListWindow::rows() const {
    return fModel->stringList();
}

}  // namespace salvor
