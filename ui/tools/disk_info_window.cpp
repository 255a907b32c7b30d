/*
 * Shows the rows of one disk in a table and fills it in two steps, so that slow mounts do not
 * block the desktop. SetDisk shows the disk's own rows at once and starts a thread that runs
 * diskInfoRows; the thread hands progress and the final rows back as queued calls, and the widgets
 * and fRows are touched in the GUI thread alone. Each reading has a number, and showProgress and
 * showRows drop calls that carry an old one. The thread uses the disk and fMounter, so stopReading
 * must join it before either goes away.
 */
#include "ui/tools/disk_info_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/language.h"
#include "core/logger.h"
#include "disk/disk.h"
#include "engine/mounter.h"
#include "ui/context_menu.h"
#include "ui/help_topics.h"
#include "ui/pictures.h"
#include "ui/ui_text.h"

namespace salvor {

TFormDiskInfo::TFormDiskInfo(QWidget* parent)
    : QDialog(parent), fMounter(std::make_unique<TRecoveryMounter>(nullptr)) {
    setObjectName(QStringLiteral("TFormDiskInfo"));
    setHelpTopic(this, help::kDiskInfo);
    keepOnScreen(this);
    Logger().Log(TLogLevel::Info, "TFormDiskInfo.FormCreate");
    setWindowTitle(trq("diskinfo_caption"));
    setModal(false);
    resize(640, 620);

    fLabel = new QLabel(trq("diskinfo_label"), this);
    fLabel->setObjectName(QStringLiteral("LabelDiskInfo"));
    fGrid = new QTableWidget(0, 3, this);
    fGrid->setObjectName(QStringLiteral("StringGrid1"));
    fGrid->setHorizontalHeaderLabels(
        {QString(), trq("diskinfo_columnproperty"), trq("diskinfo_columnvalue")});
    fGrid->verticalHeader()->setVisible(false);
    fGrid->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    fGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    fGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    fGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fGrid->horizontalHeader()->setMaximumSectionSize(800);
    fGrid->setColumnWidth(0, 12);
    fGrid->setColumnWidth(1, 250);
    fGrid->setColumnWidth(2, 300);
    fGrid->horizontalHeader()->setStretchLastSection(true);
    // Ctrl+C copies the row selected; the whole table has a shortcut of its own.
    fPopup = new QMenu(this);
    fPopup->setObjectName(QStringLiteral("PopupMenu1"));
    const auto item = [this](const char* name, const char* key, const QKeySequence& keys, auto slot) {
        QAction* a = fPopup->addAction(trq(key));
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcut(keys);
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        // The action is added to the dialog as well as to the menu: with the widget context, this
        // is what makes the shortcut work while the grid has the focus and the menu is closed.
        addAction(a);
        connect(a, &QAction::triggered, this, slot);
    };
    item("MenuItemCopyRow", "diskinfo_popup_copyrow", QKeySequence(Qt::CTRL | Qt::Key_C),
         [this] { copyRow(fGrid->currentRow()); });
    item("MenuItemCopy", "diskinfo_popup_copy", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C),
         [this] { copyAll(); });
    item("MenuItemDumpToLog", "diskinfo_popup_dumptolog", QKeySequence(Qt::CTRL | Qt::Key_L),
         [this] { dumpToLog(); });
    new ContextMenu(fGrid, fPopup);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fLabel);
    layout->addWidget(fGrid, 1);
    hide();
}

TFormDiskInfo::~TFormDiskInfo() {
    // Must come before the members are destroyed: the thread still uses fMounter and fStop, and
    // destroying a std::thread that was not joined ends the program.
    stopReading();
}

void TFormDiskInfo::SetDisk(TDisk* disk) {
    Logger().LogFmt(TLogLevel::Info, "TFormDiskInfo.SetDisk: %s", disk ? displayText(disk->getName()) : "");
    // Ends the earlier reading first, since assigning to a thread that was not joined would end
    // the program. With a null disk this leaves an empty table, which is still shown.
    forgetDisk();
    if (disk) {
        Logger().Log(TLogLevel::Info, "TFormDiskInfo.ShowDiskInfo");
        fDisk = disk;
        fDiskName = disk->getName();
        fRows = diskOwnRows(*disk);
        fillGrid();
        fReading = true;
        fLabel->setText(trq("diskinfo_reading"));
        const uint64_t id = ++fReadId;
        fStop = false;
        // The thread holds the bare disk pointer, so the disk has to live until the reading is
        // over or forgetDisk has returned. The stop flag is cleared before the start, or the new
        // reading would stop at once.
        fWorker = std::thread([this, disk, id] {
            std::vector<InfoRow> rows;
            try {
                rows = diskInfoRows(
                    *disk, *fMounter, [this] { return fStop.load(); },
                    [this, id](int done, int total) {
                        QMetaObject::invokeMethod(
                            this, [this, id, done, total] { showProgress(id, done, total); },
                            Qt::QueuedConnection);
                    });
            } catch (const std::exception& e) {
                logException(e, "TFormDiskInfo.ShowDiskInfo: %s at %p");
            }
            // Posted after an exception too, then with no rows, so that showRows still ends the
            // reading and resets the label.
            QMetaObject::invokeMethod(
                this, [this, id, rows = std::move(rows)]() mutable { showRows(id, std::move(rows)); },
                Qt::QueuedConnection);
        });
    }
    show();
    raise();
    activateWindow();
}

void TFormDiskInfo::stopReading() {
    fStop = true;
    ++fReadId;  // what the reading still posts is not shown
    // Waits for a mount in progress, since the flag is looked at just between mounts. The thread's
    // calls are queued and never wait for the GUI thread; blocking ones would deadlock here.
    if (fWorker.joinable()) fWorker.join();
    fReading = false;
}

// Has to be called before the disk is freed. Once it returns, no thread uses the disk and the
// pointer to it is gone.
void TFormDiskInfo::forgetDisk() {
    stopReading();
    fDisk = nullptr;
    fDiskName.clear();
    fRows.clear();
    fGrid->setRowCount(0);
    fLabel->setText(trq("diskinfo_label"));
}

void TFormDiskInfo::waitForRows() {
    if (fWorker.joinable()) fWorker.join();
    // The join alone is not enough: the rows are still in a queued call to this window. Delivering
    // the queue here makes showRows run before this returns.
    QApplication::sendPostedEvents(this);
}

void TFormDiskInfo::showProgress(uint64_t readId, int done, int total) {
    if (readId != fReadId || !fReading) return;
    fLabel->setText(qs(trFmt("diskinfo_readingof", done, total)));
}

void TFormDiskInfo::showRows(uint64_t readId, std::vector<InfoRow> rows) {
    if (readId != fReadId) return;
    // Posting the rows is the last thing the thread does, so this join is short.
    if (fWorker.joinable()) fWorker.join();
    fReading = false;
    fRows = std::move(rows);
    fillGrid();
    fLabel->setText(trq("diskinfo_label"));
}

void TFormDiskInfo::fillGrid() {
    fGrid->setRowCount(static_cast<int>(fRows.size()));
    for (int r = 0; r < static_cast<int>(fRows.size()); ++r) {
        const InfoRow& row = fRows[static_cast<size_t>(r)];
        // setItem hands the item to the table, which frees the one it replaces, so filling the
        // grid again leaks nothing.
        fGrid->setItem(r, 0, new QTableWidgetItem);
        fGrid->setItem(r, 1, new QTableWidgetItem(row.key.empty() ? QString() : trq(row.key)));
        fGrid->setItem(r, 2, new QTableWidgetItem(qs(row.value)));
    }
}

std::string TFormDiskInfo::tableText() const {
    // While a reading runs, the text holds just the disk's own rows, as the table does.
    if (!fDisk) return {};
    return diskInfoText(fDiskName, fRows);
}

void TFormDiskInfo::copyAll() {
    Logger().Log(TLogLevel::Info, "TFormDiskInfo.MenuItemCopyClick");
    if (!fDisk) return;
    QApplication::clipboard()->setText(qs(tableText()));
}

void TFormDiskInfo::copyRow(int row) {
    // Also catches the -1 that currentRow gives when no row is selected. Table rows and fRows
    // share their indexes, as fillGrid writes them one to one.
    if (row < 0 || row >= static_cast<int>(fRows.size())) return;
    const InfoRow& r = fRows[static_cast<size_t>(row)];
    QApplication::clipboard()->setText(
        qs((r.key.empty() ? std::string() : salvor::tr(r.key)) + ": " + r.value));
}

void TFormDiskInfo::dumpToLog() {
    Logger().Log(TLogLevel::Info, "TFormDiskInfo.MenuItemDumpToLogClick");
    if (!fDisk) return;
    Logger().Log(TLogLevel::Info, tableText());
}

void TFormDiskInfo::closeEvent(QCloseEvent* event) {
    // Closing just hides the window; the object, its rows and a running reading stay, and the next
    // SetDisk shows it again.
    hide();
    event->ignore();
}

void TFormDiskInfo::contextMenuEvent(QContextMenuEvent* event) {
    fPopup->popup(event->globalPos());
}

}  // namespace salvor
