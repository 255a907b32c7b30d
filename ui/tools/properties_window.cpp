/*
 * Shows an item's properties in a table, takes corrections typed into it and counts a folder's
 * contents on a second thread. SetItem ends the previous count, fills the table, shows the window
 * and starts the new count, whose figures come back to the GUI thread as queued calls to
 * showCount. The two threads share the atomics fStop, which ends a count, and fCountId, which
 * tells its figures from those of an earlier one. The item is not owned: forgetItem has to be
 * called before it is freed. The tree holder may be changed only while no count runs, because the
 * count's thread calls it too.
 */
#include "ui/tools/properties_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <chrono>

#include "core/engine_utils.h"
#include "core/logger.h"
#include "engine/recovery_params.h"
#include "engine/volume_item.h"
#include "ui/context_menu.h"
#include "ui/dialogs.h"
#include "ui/help_topics.h"
#include "ui/pictures.h"
#include "ui/tools/item_properties.h"
#include "ui/ui_text.h"

namespace salvor {

namespace {

// The language key is kept in the value cell under this role, since the name cell holds translated
// text that can't lead back to the key.
constexpr int kKeyRole = Qt::UserRole + 1;

}  // namespace

TFormProperties::TFormProperties(IAsker& asker, QWidget* parent) : QDialog(parent), fAsker(asker) {
    setObjectName(QStringLiteral("TFormProperties"));
    setHelpTopic(this, help::kProperties);
    keepOnScreen(this);
    Logger().Log(TLogLevel::Info, "TFormProperties.FormCreate");
    setWindowTitle(trq("prop_formcaption"));
    setModal(false);
    resize(720, 620);
    fGrid = new QTableWidget(0, 3, this);
    fGrid->setObjectName(QStringLiteral("StringGrid1"));
    fGrid->setHorizontalHeaderLabels(
        {QString(), trq("diskinfo_columnproperty"), trq("diskinfo_columnvalue")});
    fGrid->verticalHeader()->setVisible(false);
    fGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    fGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    fGrid->setColumnWidth(0, 12);
    fGrid->setColumnWidth(1, 250);
    fGrid->horizontalHeader()->setStretchLastSection(true);
    // These triggers only offer editing; the flags set in appendRow decide which cells accept it.
    fGrid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    connect(fGrid, &QTableWidget::itemChanged, this, &TFormProperties::cellEdited);

    auto* add = new QPushButton(trq("prop_addtoscanreport"), this);
    add->setObjectName(QStringLiteral("ButtonAdd"));
    auto* ok = new QPushButton(trq("gui_OK"), this);
    ok->setObjectName(QStringLiteral("ButtonOk"));
    connect(add, &QPushButton::clicked, this, &TFormProperties::addToScanReport);
    // Hiding is enough to end a count, through hideEvent.
    connect(ok, &QPushButton::clicked, this, &QWidget::hide);

    fPopup = new QMenu(this);
    fPopup->setObjectName(QStringLiteral("PopupMenu1"));
    const auto item = [this](const char* name, const char* key, auto slot) {
        QAction* a = fPopup->addAction(trq(key));
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, slot);
    };
    item("MenuItemCopyAllToClipbrd", "diskinfo_popup_copy", [this] { copyAll(); });
    // The current row is read when the entry is chosen, not here; it is -1 when there is none,
    // which copyRow turns away.
    item("MenuItemCopyRowToClipbrd", "diskinfo_popup_copyrow", [this] { copyRow(fGrid->currentRow()); });
    item("MenuItemCopyToScanReport", "prop_addtoscanreport", [this] { copyToScanReport(); });
    new ContextMenu(fGrid, fPopup);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(add);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fGrid, 1);
    layout->addLayout(buttons);
    hide();
}

// The count's thread uses this object, and destroying a std::thread that was not joined ends the
// program, so the count is joined first.
TFormProperties::~TFormProperties() {
    stopCount();
}

void TFormProperties::appendRow(const std::string& key, const std::string& value) {
    const int row = fGrid->rowCount();
    fGrid->insertRow(row);
    auto* marker = new QTableWidgetItem;
    marker->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    auto* name = new QTableWidgetItem(key.empty() ? QString() : trq(key));
    name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    auto* text = new QTableWidgetItem(qs(value));
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (isEditableProperty(key)) flags |= Qt::ItemIsEditable;
    text->setFlags(flags);
    // The empty row stores an empty key, so looking up an empty key finds that row.
    text->setData(kKeyRole, qs(key));
    fGrid->setItem(row, 0, marker);
    fGrid->setItem(row, 1, name);
    fGrid->setItem(row, 2, text);
}

void TFormProperties::SetItem(TVolumeItem* item) {
    if (!item) return;
    // The old count has to end before the item changes and the rows it reports into are removed.
    stopCount();
    fItem = item;
    // Filling the table can raise itemChanged like a user's edit does; the flag makes cellEdited
    // ignore it.
    fFilling = true;
    fGrid->setRowCount(0);
    for (const PropertyRow& row : itemPropertyRows(*item)) appendRow(row.key, row.value);
    fFilling = false;
    show();
    raise();
    // Started last, when the rows for the figures exist. Without a volume no count runs and the
    // three size rows stay empty.
    if (item->getVolume()) startCount();
}

// The item is let go only after the count's thread has ended. The window may stay open with an
// empty table, where edits and copies do nothing until the next SetItem.
void TFormProperties::forgetItem() {
    stopCount();
    fItem = nullptr;
    fFilling = true;
    fGrid->setRowCount(0);
    fFilling = false;
}

int TFormProperties::rowOf(const std::string& key) const {
    for (int row = 0; row < fGrid->rowCount(); ++row)
        if (const QTableWidgetItem* cell = fGrid->item(row, 2);
            cell && cell->data(kKeyRole).toString() == qs(key))
            return row;
    return -1;
}

// --- the count ---

void TFormProperties::startCount() {
    // The thread gets its own copies of the item and the count's number, so it reads neither from
    // members that the GUI thread changes.
    TVolumeItem* item = fItem;
    const uint64_t id = ++fCountId;
    fStop = false;
    // Held before the thread exists, so there is no moment in which the count could read a tree
    // already let go. The matching release comes from the count's thread, so the holder has to
    // bear calls from both.
    if (fHoldTree) fHoldTree(true);
    // Assigning to a std::thread that is still joinable ends the program, so stopCount has to come
    // before this, as in SetItem.
    fCount = std::thread([this, item, id] {
        TCalcOverAllSizeParams params;
        params.recursive = true;
        params.OnCheckCancel = [this](TVolumeItem*, TGeneralParams&) { return fStop.load(); };
        auto last = std::chrono::steady_clock::now();
        const auto post = [this, id, &params] {
            // The numbers are copied because params lives on the thread's stack and may be gone
            // when the GUI thread runs the call.
            const int64_t bytes = params.overallSize, files = params.fileCount, folders = params.folderCount;
            QMetaObject::invokeMethod(
                this, [this, id, bytes, files, folders] { showCount(id, bytes, files, folders); },
                Qt::QueuedConnection);
        };
        // A folder of many thousands of items reports a few times a second, not once per item.
        params.OnProgress = [&](TVolumeItem*, TGeneralParams&) {
            const auto now = std::chrono::steady_clock::now();
            // With reports after 40, 90, 130 and 200 ms only the one at 130 is posted; the next
            // can go out from 230 on.
            if (now - last < std::chrono::milliseconds(100)) return;
            last = now;
            post();
        };
        // An exception leaving the thread's function would end the program and skip the release of
        // the tree. After a failure the figures reached so far are still posted.
        try {
            item->calcOverallSize(params);
        } catch (const std::exception& e) {
            logException(e, "TFormProperties: counting failed: %s at %p");
        }
        // Brings the final figures, which the time limit may have held back: a folder counted in
        // 40 ms is shown by this call alone.
        if (!fStop) post();
        if (fHoldTree) fHoldTree(false);
    });
}

// Blocks until the count notices the flag at its next cancel check and has let go of the tree.
// Harmless when no count runs. The flag stays set until startCount clears it.
void TFormProperties::stopCount() {
    fStop = true;
    ++fCountId;  // what the count still posts is not shown
    if (fCount.joinable()) fCount.join();
}

// Lets the count run to its end instead of stopping it. Its figures are still queued then, so they
// are delivered here and the table is complete on return. Belongs on the GUI thread.
void TFormProperties::waitForCount() {
    if (fCount.joinable()) fCount.join();
    QApplication::sendPostedEvents(this);
}

void TFormProperties::showCount(uint64_t countId, int64_t bytes, int64_t files, int64_t folders) {
    // A call queued by count 1 arrives after stopCount has raised the number to 2, so it is
    // dropped and can't write into another item's rows.
    if (countId != fCountId) return;
    fFilling = true;
    const auto set = [this](const char* key, const std::string& text) {
        if (const int row = rowOf(key); row >= 0) fGrid->item(row, 2)->setText(qs(text));
    };
    set("prop_overallsize", FormatSize(static_cast<uint64_t>(std::max<int64_t>(bytes, 0))));
    set("prop_file_count", std::to_string(files));
    set("prop_folder_count", std::to_string(folders));
    fFilling = false;
}

// --- editing ---

void TFormProperties::cellEdited(QTableWidgetItem* cell) {
    // Reacts only to the user's edits in the value column; changes made by the code itself come
    // with fFilling set.
    if (fFilling || !fItem || !cell || cell->column() != 2) return;
    const std::string key = us(cell->data(kKeyRole).toString());
    if (!isEditableProperty(key)) return;
    const PropertyEdit edit = applyPropertyEdit(*fItem, key, us(cell->text()));
    if (!edit.applied) {
        Logger().LogFmt(TLogLevel::Warning, "TFormProperties: %s not taken: %s", key, edit.refusal);
        fAsker.ask(salvor::tr("gui_Warning"), edit.refusal, QuestionKind::Warning,
                   {{kResultOK, salvor::tr("gui_OK")}});
    }
    // The table shows what the item and its volume hold now (a refused value goes back too); the counts
    // stay as counted.
    fFilling = true;
    // All rows are read again because one correction shows in several: a new disk offset also
    // changes the volume's block offset, and a new high half the whole cluster number.
    for (const PropertyRow& row : itemPropertyRows(*fItem)) {
        // The empty row is skipped, as it has nothing to refresh.
        const int r = row.key.empty() ? -1 : rowOf(row.key);
        // itemPropertyRows gives these three without a value, so writing them back would wipe the
        // figures.
        const bool counted =
            row.key == "prop_overallsize" || row.key == "prop_file_count" || row.key == "prop_folder_count";
        if (r >= 0 && !counted) fGrid->item(r, 2)->setText(qs(row.value));
    }
    fFilling = false;
}

// --- copies ---

std::string TFormProperties::tableText() const {
    std::string text;
    const auto cell = [this](int row, int column) {
        const QTableWidgetItem* c = fGrid->item(row, column);
        return c ? us(c->text()) : std::string();
    };
    // Starts with a tab because the narrow first column has no title; this keeps the titles above
    // their columns when pasted into a spreadsheet.
    text += "\t" + us(trq("diskinfo_columnproperty")) + "\t" + us(trq("diskinfo_columnvalue")) + "\r\n";
    for (int row = 0; row < fGrid->rowCount(); ++row)
        text += cell(row, 0) + "\t" + cell(row, 1) + "\t" + cell(row, 2) + "\r\n";
    return text;
}

void TFormProperties::copyAll() {
    if (!fItem) return;
    QApplication::clipboard()->setText(qs(trFmt("prop_ofitem", fItem->getName()) + "\r\n" + tableText()));
}

void TFormProperties::copyRow(int row) {
    if (!fItem || row < 0 || row >= fGrid->rowCount()) return;
    const auto cell = [this, row](int column) {
        const QTableWidgetItem* c = fGrid->item(row, column);
        return c ? us(c->text()) : std::string();
    };
    QApplication::clipboard()->setText(qs(trFmt("prop_ofitem", fItem->getName()) + "\r\n" + cell(0) + "\t" +
                                          cell(1) + "\t" + cell(2) + "\r\n"));
}

void TFormProperties::copyToScanReport() {
    if (!fItem) return;
    Logger().Log(TLogLevel::Report, trFmt("prop_ofitem", fItem->getName()));
    Logger().Log(TLogLevel::Report, tableText());
}

// Builds the report from the item itself, so unlike copyToScanReport it does not contain the
// counted figures.
void TFormProperties::addToScanReport() {
    if (!fItem) return;
    try {
        Logger().Log(TLogLevel::Report, itemPropertyReport(*fItem));
    } catch (const std::exception& e) {
        logException(e, "TFormProperties.ButtonAddClick: %s at %p");
    }
}

void TFormProperties::closeEvent(QCloseEvent* event) {
    hide();
    // The event is refused so that closing only hides the window, which is used again for the next
    // item.
    event->ignore();
}

// Only sets the flag and does not wait, so hiding stays quick. The thread ends by itself and is
// joined by the next stopCount; the table keeps the figures shown last.
void TFormProperties::hideEvent(QHideEvent* event) {
    // The count stops as soon as the window is not shown.
    fStop = true;
    QDialog::hideEvent(event);
}

void TFormProperties::contextMenuEvent(QContextMenuEvent* event) {
    fPopup->popup(event->globalPos());
}

}  // namespace salvor
