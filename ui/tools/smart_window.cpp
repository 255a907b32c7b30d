/*
 * Shows the SMART attributes of the drive behind a disk and runs the read that fetches them.
 * SetDisk ends any earlier read, switches the log sink on and lets StartSMARTAnalysis find the
 * device path; a worker thread asks the reader, and a queued call brings the answer to smartRead
 * on the GUI thread, which shows either data or a reason. fReadId ties an answer to its request,
 * so a late one is dropped. The upper pane is fed mainly through the log: the sink pushes lines
 * into fLogQueue, which hands them to showLines. fRows and the table are filled and emptied
 * together, so a table row number is also an index into fRows.
 */
#include "ui/tools/smart_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/format.h"
#include "core/logger.h"
#include "disk/disk.h"
#include "disk/image_disk.h"
#include "disk/partition.h"
#include "disk/smart_reader.h"
#include "ui/context_menu.h"
#include "ui/help_topics.h"
#include "ui/pictures.h"
#include "ui/ui_text.h"

namespace salvor {

namespace {

// Rows of attributes that foretell a failure; bad values in red. Both as designed for the window.
const QColor kFailureIndicatorBackground(0xFF, 0x80, 0x80);
const QColor kBadText(0xA0, 0x00, 0x00);
const QColor kAlternateRow(0xFB, 0xF5, 0xEC);

// Appending and filling leave the view wherever the text ended. Moving the cursor brings back the
// top; the horizontal bar is reset as well, since unwrapped lines can leave the pane shifted
// sideways.
void scrollToStart(QPlainTextEdit* edit) {
    QTextCursor cursor = edit->textCursor();
    cursor.movePosition(QTextCursor::Start);
    edit->setTextCursor(cursor);
    edit->ensureCursorVisible();
    edit->horizontalScrollBar()->setValue(0);
}

}  // namespace

// The panes are built before the sink is registered, because a line taken by the sink ends up in
// fDiskInfo by way of showLines. The names are loaded once here and serve every report of this
// window.
TFormSMART::TFormSMART(QWidget* parent, ReaderFactory factory, std::string namesFile)
    : QWidget(parent, Qt::Window), fFactory(std::move(factory)) {
    Logger().Log(TLogLevel::Info, "TFormSMART.FormCreate");
    setObjectName(QStringLiteral("FormSMART"));
    setHelpTopic(this, help::kSmart);
    keepOnScreen(this);
    setWindowTitle(trq("smart_formcaption"));
    if (!fFactory) fFactory = [] { return std::make_unique<TLinuxSMART>(); };

    auto* layout = new QVBoxLayout(this);
    auto* split = new QSplitter(Qt::Vertical, this);
    split->setObjectName(QStringLiteral("Splitter1"));
    auto* infoBox = new QGroupBox(trq("smart_diskinfo"), split);
    infoBox->setObjectName(QStringLiteral("GroupBoxDiskInfo"));
    auto* infoLayout = new QVBoxLayout(infoBox);
    fDiskInfo = new QPlainTextEdit(infoBox);
    fDiskInfo->setObjectName(QStringLiteral("MemoDiskInfo"));
    fDiskInfo->setReadOnly(true);
    fDiskInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Beyond this number of lines Qt drops the oldest ones, so a window left open does not grow
    // with the log.
    fDiskInfo->setMaximumBlockCount(kMaxPaneLines);
    fDiskInfo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    fDiskInfo->setAccessibleName(trq("smart_diskinfo"));
    infoLayout->addWidget(fDiskInfo);

    auto* listBox = new QGroupBox(trq("smart_attrlist"), split);
    listBox->setObjectName(QStringLiteral("GroupBoxSMARTList"));
    auto* listLayout = new QVBoxLayout(listBox);
    fAttrPane = new QStackedWidget(listBox);
    fTable = new QTableWidget(0, kSmartColumns, fAttrPane);
    fTable->setObjectName(QStringLiteral("StringGrid1"));
    fTable->setAccessibleName(trq("smart_attrlist"));
    fTable->verticalHeader()->hide();
    fTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    fTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    fTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fTable->setAlternatingRowColors(true);
    // The designed alternate colour is a light one: kept where the rows are light too.
    if (palette().color(QPalette::Base).lightness() > 160) {
        QPalette p = fTable->palette();
        p.setColor(QPalette::AlternateBase, kAlternateRow);
        fTable->setPalette(p);
    }
    QStringList captions;
    for (const char* caption : kSmartColumnCaptions) captions << QString::fromLatin1(caption);
    fTable->setHorizontalHeaderLabels(captions);
    fTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Column 1, the attribute name, takes the width left over; the other columns fit their
    // contents.
    fTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    auto* popup = new QMenu(this);
    popup->setObjectName(QStringLiteral("PopupMenuSMART"));
    auto* copy = new QAction(trq("smart_popup_copy"), popup);
    copy->setObjectName(QStringLiteral("MenuItemCopy"));
    copy->setShortcut(QKeySequence::Copy);
    // Limits the shortcut to the table having the focus, so that Ctrl+C in the two text panes
    // still copies their own text.
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &TFormSMART::copySelection);
    popup->addAction(copy);
    fTable->addAction(copy);  // Ctrl+C without the menu
    new ContextMenu(fTable, popup);
    connect(fTable, &QTableWidget::itemSelectionChanged, this, &TFormSMART::selectionChanged);
    fAttrPane->addWidget(fTable);
    fNoData = new QLabel(fAttrPane);
    fNoData->setObjectName(QStringLiteral("LabelNoSMART"));
    fNoData->setWordWrap(true);
    fNoData->setAlignment(Qt::AlignCenter);
    fNoData->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fAttrPane->addWidget(fNoData);
    listLayout->addWidget(fAttrPane, 3);
    fDescription = new QPlainTextEdit(listBox);
    fDescription->setObjectName(QStringLiteral("MemoDescr"));
    fDescription->setReadOnly(true);
    fDescription->setAccessibleName(trq("smart_description"));
    fDescription->setMaximumHeight(fontMetrics().lineSpacing() * 5);
    listLayout->addWidget(fDescription, 1);
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    layout->addWidget(split);
    resize(fontMetrics().averageCharWidth() * 130, fontMetrics().lineSpacing() * 52);

    // Lines of any thread, handed over to this thread; on only while a drive is shown.
    auto sink = std::make_unique<TCallbackLogSink>(
        Logger().level(), [this](TLogLevel, std::string_view text) { fLogQueue.push(std::string(text)); });
    // Switched off before the logger gets it, so that no line reaches the pane until SetDisk
    // switches it on. The raw pointer below has to be taken before the move, which empties the
    // unique_ptr.
    sink->setEnabled(false);
    fLogSink = sink.get();
    Logger().AddSink(std::move(sink));

    Logger().Log(TLogLevel::Info, "Reading smart.db...");
    fNames = namesFile.empty() ? ReadsmartAttrsListFromFile() : ReadsmartAttrsListFromFile(namesFile);
    Logger().Log(TLogLevel::Info, "..done!");
}

// The worker captures this, so it must have ended before the members go; destroying a std::thread
// that is still joinable would also end the program.
TFormSMART::~TFormSMART() {
    stopReading();
    // The logger keeps the sink: it must not call into a window that is gone.
    if (fLogSink) fLogSink->setEnabled(false);
}

// The id is raised before the join, so a worker that finishes meanwhile finds itself outdated and
// posts nothing. The join lasts until the reader returns. It also leaves fWorker free for the next
// read: assigning to a thread that is still joinable would terminate the program. Calling this
// with no read under way is harmless, apart from using up an id.
void TFormSMART::stopReading() {
    ++fReadId;  // what the read still posts is not shown
    if (fWorker.joinable()) fWorker.join();
    fReading = false;
}

// After the join the worker's queued call has been posted, and sendPostedEvents delivers it at
// once, without an event loop. Unlike stopReading this leaves fReadId alone, so the answer still
// counts.
void TFormSMART::waitForData() {
    if (fWorker.joinable()) fWorker.join();
    QApplication::sendPostedEvents(this);
}

// With nullptr a running read is dropped and the data flags are reset, but the texts and the table
// stay as they were. For a real disk the panes are cleared before the sink goes on, so the lines
// logged from here on open the new text.
void TFormSMART::SetDisk(TDisk* disk) {
    stopReading();
    fHasData = false;
    fNoDataReason.clear();
    if (!disk) return;
    fDiskInfo->clear();
    fDescription->clear();
    fLogSink->setEnabled(true);
    Logger().LogFmt(TLogLevel::Info,
                    "TFormSMART.SetDisk: disk.name=%s ; devicePath=%s; disk.ParentBaseBlock=%d",
                    disk->getName(), disk->getDevicePath(), disk->getParentBaseBlock());
    if (const auto* part = dynamic_cast<const TPartition*>(disk->getFilteredDisk()))
        Logger().LogFmt(TLogLevel::Info,
                        "TFormSMART.SetDisk: disk is TPartition; firstBlock=%d, lastBlock=%d",
                        part->firstBlock(), part->lastBlock());
    StartSMARTAnalysis(disk);
}

// Works out which device to ask, then either gives the reason why there is none or starts the
// worker. Expects SetDisk to have called stopReading, as fWorker is assigned here.
void TFormSMART::StartSMARTAnalysis(TDisk* disk) {
    // A filter (the read cache) stands for the disk it reads; a partition for the drive it lies on.
    TDisk* drive = disk->getFilteredDisk();
    if (const auto* part = dynamic_cast<const TPartition*>(drive); part && part->parentDisk()) {
        Logger().Log(TLogLevel::Info,
                     "TFormSMART.StartSMARTAnalysis: disk has a parentDisk - using physical parentDisk");
        // The parent may be wrapped in a filter too, so it is unwrapped in the same way.
        drive = part->parentDisk()->getFilteredDisk();
    }
    // Copied as text, because the worker must not touch the disk object, which the window does not
    // keep.
    const std::string path = drive->getDevicePath();
    // rfind with position 0 only tests the beginning. An image at "/home/u/d.img" gives npos and
    // has no SMART data; one opened from "/dev/sda" gives 0 and is asked like a drive.
    if (dynamic_cast<const TImageDisk*>(drive) && path.rfind("/dev/", 0) != 0) {
        showNoData("an image file has no SMART data");
    } else if (path.empty()) {
        showNoData("the disk is no drive of this machine");
    } else {
        fReading = true;
        fRows.clear();
        fTable->setRowCount(0);
        fNoData->setText(trq("smart_reading"));
        fAttrPane->setCurrentWidget(fNoData);
        // On a fresh window stopReading makes the id 1 and this makes it 2; the next SetDisk makes
        // it 3 and then 4, so an answer still carrying 2 no longer matches.
        const uint64_t id = ++fReadId;
        // Shared, because both the thread and the queued call hold the reader: its sectors must
        // live until smartRead has shown them.
        std::shared_ptr<TLinuxSMART> reader = fFactory();
        fWorker = std::thread([this, id, path, reader] {
            bool ok = false;
            // An exception leaving the thread function would terminate the program, so it becomes
            // the reason shown in place of the table.
            try {
                ok = reader->GetSMARTDataForDevicePath(path);
            } catch (const std::exception& e) {
                logException(e, "TFormSMART: %s at %p, reading the SMART data of %s", path);
                reader->noDataReason = e.what();
            }
            // Spares a useless call when the read was dropped meanwhile. A drop after this point
            // is caught by the same test in smartRead.
            if (id != fReadId.load()) return;
            QMetaObject::invokeMethod(
                this, [this, id, path, ok, reader] { smartRead(id, path, ok, *reader); },
                Qt::QueuedConnection);
        });
    }
    scrollToStart(fDiskInfo);
}

// The id is tested again because a new SetDisk may have come while this call waited in the event
// queue. A drive without a model number is named by its path.
void TFormSMART::smartRead(uint64_t id, const std::string& path, bool ok, const TLinuxSMART& reader) {
    if (id != fReadId.load()) return;
    fReading = false;
    if (ok)
        showSmartData(reader.modelNumber.empty() ? path : reader.modelNumber, reader.smartAttributes,
                      reader.smartAttributesLength, reader.smartThresholds, reader.smartThresholdsLength);
    else
        showNoData(reader.noDataReason.empty() ? "the drive gave no SMART data" : reader.noDataReason);
    scrollToStart(fDiskInfo);
}

// Can also be called directly, without a read before it; it sets the data flags itself.
void TFormSMART::showSmartData(const std::string& driveName, std::span<const uint8_t> attributes,
                               int32_t attributesLength, std::span<const uint8_t> thresholds,
                               int32_t thresholdsLength) {
    const SmartReport report =
        buildSmartReport(attributes, attributesLength, thresholds, thresholdsLength, driveName, fNames);
    fHasData = true;
    fNoDataReason.clear();
    // The report goes to the log and, through the sink, to the pane; at a log level that leaves INFO
    // lines out the pane gets it directly.
    const bool logged = fLogSink->enabled() && Logger().wouldLog(TLogLevel::Info) &&
                        static_cast<uint32_t>(fLogSink->level()) >= static_cast<uint32_t>(TLogLevel::Info);
    // The sink is off while the window is hidden, so a report that arrives then is also written to
    // the pane directly. The test is made once for the whole report, which keeps it from appearing
    // twice.
    for (const std::string& line : report.lines) {
        Logger().Log(TLogLevel::Info, line);
        if (!logged) fDiskInfo->appendPlainText(qs(line));
    }
    fillTable(report);
    fAttrPane->setCurrentWidget(fTable);
    scrollToStart(fDiskInfo);
}

// Does not touch fHasData: SetDisk has already cleared it on the way here.
void TFormSMART::showNoData(const std::string& reason) {
    fNoDataReason = reason;
    fRows.clear();
    fTable->setRowCount(0);
    fNoData->setText(qs(trFmt("smart_nodata", reason)));
    fAttrPane->setCurrentWidget(fNoData);
}

bool TFormSMART::tableShown() const {
    return fAttrPane->currentWidget() == fTable;
}

// fRows is replaced before the table changes, since selectionChanged looks up descriptions in it
// by row number.
void TFormSMART::fillTable(const SmartReport& report) {
    fRows = report.rows;
    fTable->clearContents();
    fTable->setRowCount(static_cast<int>(fRows.size()));
    for (int r = 0; r < static_cast<int>(fRows.size()); ++r) {
        const SmartRow& row = fRows[static_cast<size_t>(r)];
        for (int c = 0; c < kSmartColumns; ++c) {
            auto* item = new QTableWidgetItem(qs(row.cells[static_cast<size_t>(c)]));
            if (c != 1) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // A failure indicator with a bad value gets dark red bold text on light red, one with
            // a good value black on light red. Another attribute with a bad value gets dark red
            // bold on the usual background, and the rest keep the theme's colours.
            if (row.failureIndicator) {
                item->setBackground(kFailureIndicatorBackground);
                // The light red stays readable under a dark theme's light text.
                item->setForeground(row.bad ? kBadText : QColor(Qt::black));
            } else if (row.bad) {
                item->setForeground(kBadText);
            }
            if (row.bad) {
                QFont bold = item->font();
                bold.setBold(true);
                item->setFont(bold);
            }
            if (c == 0) item->setData(kIdRole, row.id);
            if (c == 5) item->setData(kBadRole, row.bad);
            fTable->setItem(r, c, item);
        }
    }
}

// Follows the current row, so with several rows selected one description is shown. Clearing first
// leaves the pane empty for an attribute without a description, and the range test covers a table
// being emptied.
void TFormSMART::selectionChanged() {
    fDescription->clear();
    const int r = fTable->currentRow();
    if (r < 0 || r >= static_cast<int>(fRows.size())) return;
    const std::string& text = fRows[static_cast<size_t>(r)].description;
    if (text.empty()) return;
    fDescription->setPlainText(qs(text));
    scrollToStart(fDescription);
}

// Walks the grid instead of the selection list, so the text comes out in table order whatever the
// order of clicking. Rows 2 and 5 selected give two lines of seven cells each. With nothing
// selected the clipboard keeps its content.
void TFormSMART::copySelection() {
    QStringList lines;
    for (int r = 0; r < fTable->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < fTable->columnCount(); ++c)
            if (QTableWidgetItem* item = fTable->item(r, c); item && item->isSelected())
                cells << item->text();
        if (!cells.isEmpty()) lines << cells.join(QLatin1Char('\t'));
    }
    if (!lines.isEmpty()) QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}

// A hidden window stops collecting the program's log until the next SetDisk. A read under way goes
// on, and its answer is still filled in.
void TFormSMART::hideEvent(QHideEvent* event) {
    fLogSink->setEnabled(false);
    QWidget::hideEvent(event);
}

// The note about lost lines comes first, ahead of those that were kept: 1 gives "(1 line left
// out)", 5 gives "(5 lines left out)".
void TFormSMART::showLines(const std::deque<std::string>& lines, size_t leftOut) {
    if (leftOut)
        fDiskInfo->appendPlainText(qs(Format("(%d %s left out)", leftOut, leftOut == 1 ? "line" : "lines")));
    for (const std::string& line : lines) fDiskInfo->appendPlainText(qs(line));
}

}  // namespace salvor
