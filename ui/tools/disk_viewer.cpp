/*
 * Shows the bytes of one disk in a hex grid and ties position fields, an offsets list and a search
 * to it. ShowDisk opens a stream on the disk and lends it to the grid; the grid's cursor signal
 * fills the fields, and an edited field sends the grid to its place. A search runs on fWorker with
 * a stream of its own and posts hits, progress and its end to the GUI thread as queued calls. Each
 * call carries the generation of its search, so leftovers of a stopped one are dropped. stopSearch
 * must run before the disk is dropped or its block offset moves, because the worker uses the same
 * TDisk.
 */
#include "ui/tools/disk_viewer.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QToolButton>
#include <QVBoxLayout>
#include <charconv>

#include "core/engine_utils.h"
#include "core/logger.h"
#include "disk/disk.h"
#include "disk/disk_stream.h"
#include "ui/context_menu.h"
#include "ui/controls/hex_grid.h"
#include "ui/help_topics.h"
#include "ui/pictures.h"
#include "ui/ui_text.h"

namespace salvor {

namespace {

// A signed 64-bit number filling the whole text, else -1.
int64_t parseNumber(const QString& text) {
    const std::string s = text.trimmed().toStdString();
    int64_t value = -1;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars stops at the first character it cannot use, so "12a" fails the end test, and a
    // number too big for 64 bits sets ec. A minus sign parses but is refused by the last test.
    // Callers therefore only have to check for a result below 0.
    if (ec != std::errc() || end != s.data() + s.size() || s.empty() || value < 0) return -1;
    return value;
}

// The offsets list in numeric order; each entry keeps the length of what it marks.
class OffsetItem : public QListWidgetItem {
public:
    OffsetItem(int64_t offset, int64_t length) : QListWidgetItem(QString::number(offset)) {
        // The offset is kept as a number beside its text, and the length goes into the next role;
        // listSelectionChanged and the log dump read them from there.
        setData(Qt::UserRole, QVariant::fromValue<qint64>(offset));
        setData(Qt::UserRole + 1, QVariant::fromValue<qint64>(length));
    }
    // The list sorts with this operator. Compared as text, "1000" would come before "512";
    // compared as numbers it comes after.
    bool operator<(const QListWidgetItem& other) const override {
        return data(Qt::UserRole).toLongLong() < other.data(Qt::UserRole).toLongLong();
    }
};

QLineEdit* numberEdit(QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    // The largest signed 64-bit number has 19 digits, so any valid offset fits, with some room for
    // blanks, which parseNumber trims.
    edit->setMaxLength(24);
    edit->setAlignment(Qt::AlignRight);
    return edit;
}

}  // namespace

TFormDiskViewer::TFormDiskViewer(IAsker& asker, IFileDialogs& fileDialogs, QWidget* parent)
    : QWidget(parent, Qt::Window), fAsker(asker), fFileDialogs(fileDialogs) {
    Logger().Log(TLogLevel::Debug, "TFormDiskViewer.FormCreate");
    setObjectName(QStringLiteral("FormDiskViewer"));
    setHelpTopic(this, help::kDiskViewer);
    keepOnScreen(this);
    // The controls must exist before setTexts, which writes into them through their pointers.
    buildControls();
    setTexts();
    resize(1100, 700);
}

TFormDiskViewer::~TFormDiskViewer() {
    Logger().Log(TLogLevel::Debug, "TFormDiskViewer.FormDestroy");
    // The worker uses this object and fStop, and destroying a std::thread that is still joinable
    // ends the program, so the search is joined before the members go.
    stopSearch();
}

// Creates the controls as children of the window, so Qt deletes them with it, then lays them out
// and connects them. The places in fLabels and fButtons used here have to agree with the key
// tables in setTexts.
void TFormDiskViewer::buildControls() {
    fHex = new THexEditor(this);
    fPanel3 = new QLabel(this);
    fPanel3->setTextInteractionFlags(Qt::TextSelectableByMouse);
    for (QLabel*& label : fLabels) label = new QLabel(this);
    for (QPushButton*& button : fButtons) button = new QPushButton(this);
    fEditSearch = new QLineEdit(this);
    fEditSearch->setObjectName(QStringLiteral("EditSearch"));
    fRadioHex = new QRadioButton(this);
    fRadioString = new QRadioButton(this);
    fRadioString->setChecked(true);
    fEditAlign = numberEdit(this);
    fEditAlign->setObjectName(QStringLiteral("EditSearchAlignment"));
    fButtonSearch = new QPushButton(this);
    fButtonSearch->setObjectName(QStringLiteral("ButtonSearch"));
    fEditSearchPos = numberEdit(this);
    fEditSearchPos->setText(QStringLiteral("0"));
    fEditSearchPos->setObjectName(QStringLiteral("EditSearchPos"));
    fProgress = new QProgressBar(this);
    fProgress->setRange(0, 100);
    fEditOffset = numberEdit(this);
    fEditOffset->setObjectName(QStringLiteral("EditOffset"));
    fEditBlockOffset = numberEdit(this);
    fEditBlockOffset->setObjectName(QStringLiteral("EditBlockOffset"));
    fEditBlock = numberEdit(this);
    fEditBlock->setObjectName(QStringLiteral("EditBlock"));
    fListOffsets = new QListWidget(this);
    fListOffsets->setObjectName(QStringLiteral("ListBoxOffsets"));
    // A new entry is inserted at its sorted place, so offsets added by hand and hits of a search
    // end up in one ascending list.
    fListOffsets->setSortingEnabled(true);

    auto* side = new QVBoxLayout;
    auto* search = new QGridLayout;
    search->addWidget(fLabels[0], 0, 0);
    search->addWidget(fEditSearch, 0, 1);
    auto* type = new QHBoxLayout;
    type->addWidget(fRadioHex);
    type->addWidget(fRadioString);
    search->addLayout(type, 1, 1);
    search->addWidget(fLabels[1], 2, 0);
    search->addWidget(fEditAlign, 2, 1);
    search->addWidget(fLabels[2], 3, 0);
    search->addWidget(fEditSearchPos, 3, 1);
    search->addWidget(fProgress, 4, 0, 1, 2);
    search->addWidget(fButtonSearch, 5, 0, 1, 2);
    side->addLayout(search);
    auto* position = new QGridLayout;
    // Arrow buttons beside the byte and block fields step them by one.
    auto arrows = [this](const char* name, std::function<void(int)> step) {
        auto* box = new QVBoxLayout;
        box->setSpacing(0);
        for (const int delta : {1, -1}) {
            auto* b = new QToolButton(this);
            b->setObjectName(QString::fromLatin1(name) +
                             (delta > 0 ? QStringLiteral("Up") : QStringLiteral("Down")));
            b->setArrowType(delta > 0 ? Qt::UpArrow : Qt::DownArrow);
            // Holding an arrow down repeats clicked, so the value keeps running until the button
            // is released.
            b->setAutoRepeat(true);
            b->setFixedSize(18, 11);
            // The step function and the delta are captured by value, because the locals of this
            // lambda are gone by the time a click arrives.
            connect(b, &QToolButton::clicked, this, [step, delta] { step(delta); });
            box->addWidget(b);
        }
        return box;
    };
    position->addWidget(fLabels[3], 0, 0);
    position->addWidget(fEditOffset, 0, 1);
    position->addLayout(arrows("UpDownOfs", [this](int d) { UpDownOfsClick(d); }), 0, 2);
    position->addWidget(fLabels[4], 1, 0);
    position->addWidget(fEditBlock, 1, 1);
    position->addLayout(arrows("UpDownBlk", [this](int d) { UpDownBlkClick(d); }), 1, 2);
    position->addWidget(fLabels[5], 2, 0);
    position->addWidget(fEditBlockOffset, 2, 1);
    side->addSpacing(12);
    side->addLayout(position);
    side->addSpacing(12);
    side->addWidget(fLabels[6]);
    side->addWidget(fListOffsets, 1);
    for (QPushButton* button : fButtons) side->addWidget(button);
    // Without a window manager there is no title bar to close the window with.
    fButtonClose = new QPushButton(this);
    fButtonClose->setObjectName(QStringLiteral("ButtonClose"));
    side->addSpacing(fButtonClose->sizeHint().height() / 2);
    side->addWidget(fButtonClose);

    auto* body = new QHBoxLayout;
    body->addWidget(fHex, 1);
    body->addLayout(side);
    auto* top = new QVBoxLayout(this);
    top->addWidget(fPanel3);
    top->addLayout(body, 1);

    connect(fHex, &THexEditor::cursorOffsetChanged, this, [this](qint64 offset) { cursorMoved(offset); });
    // editingFinished comes on Return and also when the field loses focus, but not after setText.
    // That is why cursorMoved can write these fields without sending the grid on another move.
    connect(fEditOffset, &QLineEdit::editingFinished, this, [this] { editOffsetDone(); });
    connect(fEditBlock, &QLineEdit::editingFinished, this, [this] { editBlockDone(); });
    connect(fEditBlockOffset, &QLineEdit::editingFinished, this, [this] { editBlockOffsetDone(); });
    connect(fEditSearchPos, &QLineEdit::editingFinished, this, [this] { editSearchPosDone(); });
    connect(fEditSearch, &QLineEdit::returnPressed, this, [this] { ButtonSearchClick(); });
    connect(fButtonSearch, &QPushButton::clicked, this, [this] { ButtonSearchClick(); });
    connect(fListOffsets, &QListWidget::itemSelectionChanged, this, [this] { listSelectionChanged(); });
    connect(fButtons[0], &QPushButton::clicked, this, [this] { ButtonAddToListClick(); });
    // Deleting the item also takes it out of the list; with no current item this deletes a null
    // pointer, which does nothing.
    connect(fButtons[1], &QPushButton::clicked, this, [this] { delete fListOffsets->currentItem(); });
    connect(fButtons[2], &QPushButton::clicked, this, [this] { fListOffsets->clear(); });
    connect(fButtons[3], &QPushButton::clicked, this, [this] { ButtonDumpToLogClick(); });
    connect(fButtons[4], &QPushButton::clicked, this, [this] { saveVisiblePage(); });
    connect(fButtonClose, &QPushButton::clicked, this, &QWidget::close);

    // The grid's menu; a right press first puts the cursor on the byte under the mouse.
    auto* popup = new QMenu(this);
    popup->setObjectName(QStringLiteral("PopupMenuDiskViewer"));
    // Adds one entry whose object name does not depend on the language, and returns the action so
    // that its text can be changed later.
    const auto item = [this, popup](const char* name, const char* key, auto slot) {
        QAction* a = popup->addAction(trq(key));
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    item("MenuItemSetSearchStart", "diskviewer_popup_setsearchstart", [this] {
        Logger().Log(TLogLevel::Info, "TFormDiskViewer.MenuItemSetSearchStartClick");
        // A cursor offset below 0 becomes 0. fSearchPos is set directly because setText on the
        // field does not run editSearchPosDone.
        fSearchPos = std::max<int64_t>(0, fHex->CursorOffset());
        fEditSearchPos->setText(QString::number(fSearchPos));
        Logger().LogFmt(TLogLevel::Info, "TFormDiskViewer.MenuItemSetSearchStartClick: CursorOffset=%d",
                        fSearchPos);
    });
    QAction* searchEntry = item("MenuItemSearch", "diskviewer_popup_search", [this] { ButtonSearchClick(); });
    item("MenuItemAddOfs", "diskviewer_popup_addofs", [this] { ButtonAddToListClick(); });
    item("MenuItemDumpToLog", "diskviewer_popup_dumptolog", [this] { ButtonDumpToLogClick(); });
    popup->addSeparator();
    item("MenuItemSetDiskOfs", "diskviewer_popup_setdiskofs", [this] { setDiskOffset(); });
    item("MenuItemResetDiskOfs", "diskviewer_popup_resetdiskofs", [this] { resetDiskOffset(); });
    auto* menu = new ContextMenu(fHex, popup);
    // One entry both starts and stops the search, so its text is chosen each time the menu opens.
    menu->OnAboutToShow = [this, searchEntry] {
        searchEntry->setText(trq(searching() ? "diskviewer_popup_stopsearch" : "diskviewer_popup_search"));
    };
}

void TFormDiskViewer::setTexts() {
    setWindowTitle(trq("diskviewer_caption"));
    fEditSearch->setPlaceholderText(trq("diskviewer_editSearchHint"));
    fRadioHex->setText(trq("diskviewer_rbHex"));
    fRadioString->setText(trq("diskviewer_rbString"));
    fButtonSearch->setText(trq("diskviewer_btnSearch"));
    static constexpr const char* kLabels[] = {"diskviewer_labelsearchfor", "diskviewer_searchalign",
                                              "diskviewer_searchpos",      "diskviewer_byteoffset",
                                              "diskviewer_diskblock",      "diskviewer_blockoffset",
                                              "diskviewer_lblOffsets"};
    // The keys are matched to fLabels by position: buildControls puts label 0 beside the search
    // text, label 3 beside the byte offset and label 6 above the list. A new key has to go in at
    // the same index as its label.
    for (size_t i = 0; i < std::size(kLabels); ++i) fLabels[i]->setText(trq(kLabels[i]));
    static constexpr const char* kButtons[] = {"diskviewer_btnAddToList", "diskviewer_btnDeleteEntry",
                                               "diskviewer_btnDeleteList", "diskviewer_btnDumpToLog",
                                               "diskviewer_btnSavePage"};
    // The same holds for the buttons: index 0 adds to the list, 1 deletes an entry, 2 clears the
    // list, 3 dumps to the log and 4 saves the page, as connected in buildControls.
    for (size_t i = 0; i < std::size(kButtons); ++i) fButtons[i]->setText(trq(kButtons[i]));
    fButtonClose->setText(trq("diskviewer_btnClose"));
}

uint64_t TFormDiskViewer::blockSize() const {
    // The result is never 0, even without a disk or with one that reports no block size, because
    // callers divide by it.
    return fDisk && fDisk->getBlockSize() > 0 ? fDisk->getBlockSize() : 512;
}

std::string TFormDiskViewer::panelText() const {
    if (!fDisk) return {};
    return fDisk->getName() + " / " + FormatSize(fDisk->getSize()) + " / " +
           std::to_string(fDisk->getSize()) + " Bytes";
}

void TFormDiskViewer::ShowDisk(TDisk* disk) {
    if (!disk) return;
    Logger().LogFmt(TLogLevel::Info, "TFormDiskViewer.ShowDisk: %s", disk->getName());
    // Asking for the disk already shown only brings the window to the front; the cursor, the
    // search position and a running search stay as they are.
    if (disk != fDisk) {
        // Ends a search on the old disk and takes the old stream from the grid while fDisk still
        // points at that disk.
        forgetDisk();
        fDisk = disk;
        fPanel3->setText(qs(panelText()));
        try {
            fStream = std::make_unique<TDiskStream>(disk);
        } catch (const std::exception& e) {
            logException(e, "TFormDiskViewer.ShowDisk: %s at %p on %s", disk->getName());
            // A disk that cannot be opened still becomes the current one: its name shows in the
            // panel, the grid gets a null stream, and saveVisiblePage does nothing.
            fStream.reset();
        }
        fHex->setBlockSize(static_cast<int64_t>(blockSize()));
        // The grid only borrows the pointer. fStream stays the owner, so the grid must be given
        // nullptr before fStream is reset, as forgetDisk does.
        fHex->SetStream(fStream.get());
        fSearchPos = 0;
        fEditSearchPos->setText(QStringLiteral("0"));
        fProgress->setValue(0);
    }
    show();
    raise();
    activateWindow();
}

// Takes the new offset from the block-offset field, which cursorMoved keeps filled. With 512-byte
// blocks and the cursor on byte 1054 the field holds 30, so blocks would then start 30 bytes into
// their physical block.
bool TFormDiskViewer::setDiskOffset() {
    Logger().Log(TLogLevel::Info, "TFormDiskViewer.MenuItemSetDiskOfsClick");
    if (!fDisk) return false;
    bool ok = false;
    const int32_t offset = fEditBlockOffset->text().trimmed().toInt(&ok);
    if (!ok) {
        Logger().LogFmt(TLogLevel::Error,
                        "TFormDiskViewer.MenuItemSetDiskOfsClick: block offset=%s conversion error",
                        us(fEditBlockOffset->text()));
        return false;
    }
    // The offset has to lie inside one block: with 512-byte blocks 0 to 511 pass and 512 is
    // refused.
    if (offset < 0 || static_cast<uint64_t>(offset) >= blockSize()) {
        Logger().LogFmt(
            TLogLevel::Error,
            "TFormDiskViewer.MenuItemSetDiskOfsClick: fHex.OffsetAtCursor >= fdisk.BlockSize (%d>%d)",
            fHex->CursorOffset(), blockSize());
        return false;
    }
    return applyDiskOffset(static_cast<uint32_t>(offset));
}

bool TFormDiskViewer::resetDiskOffset() {
    Logger().Log(TLogLevel::Info, "TFormDiskViewer.MenuItemResetDiskOfsClick");
    // The disk is tested here because applyDiskOffset uses fDisk without a check of its own.
    return fDisk && applyDiskOffset(0);
}

bool TFormDiskViewer::applyDiskOffset(uint32_t offset) {
    // Nothing reads the disk while its blocks move: this window's search ends first, the others are asked.
    stopSearch();
    // With no callback set the change is allowed. After a refusal the disk keeps its offset, but
    // this window's search has already been stopped.
    if (MayChangeDiskOffset && !MayChangeDiskOffset(fDisk)) {
        Logger().Log(TLogLevel::Warning,
                     "TFormDiskViewer: the disk offset stays while the disk is being read");
        return false;
    }
    // If the disk refuses the offset, nobody is told and the grid keeps its page.
    if (!fDisk->setPhysicalBlockOfs(offset)) return false;
    Logger().LogFmt(TLogLevel::Info, "TFormDiskViewer: disk offset of %s is now %d", fDisk->getName(),
                    int64_t(offset));
    if (OnDiskOffsetChanged) OnDiskOffsetChanged(fDisk);
    // The stream pointer is the same as before although the bytes behind it have moved, so the
    // grid is detached and attached again to make it read afresh.
    fHex->SetStream(nullptr);
    fHex->SetStream(fStream.get());
    fHex->goTo(0);
    return true;
}

// The search is joined first because its worker reads the disk, then the grid lets go of the
// stream, and only then is the stream freed. Calling it with no disk set is fine; ShowDisk does so
// for the first disk.
void TFormDiskViewer::forgetDisk() {
    stopSearch();
    fHex->SetStream(nullptr);
    fStream.reset();
    fDisk = nullptr;
    fPanel3->clear();
    for (QLineEdit* edit : {fEditOffset, fEditBlock, fEditBlockOffset}) edit->clear();
}

void TFormDiskViewer::closeEvent(QCloseEvent* event) {
    Logger().Log(TLogLevel::Info, "TFormDiskViewer.FormClose");
    // Closing drops the disk, so the next ShowDisk sets everything up again, even for the same
    // disk. The event is ignored and the window hidden by hand, which keeps the object for reuse.
    forgetDisk();
    hide();
    event->ignore();
}

// --- positions ---

void TFormDiskViewer::cursorMoved(int64_t offset) {
    // Without a disk the fields stay empty, as forgetDisk left them.
    if (!fDisk) return;
    const auto bs = static_cast<int64_t>(blockSize());
    fEditOffset->setText(QString::number(offset));
    // With 512-byte blocks, offset 1300 is shown as block 2 and byte 276 within it, since 2 * 512
    // + 276 = 1300.
    fEditBlockOffset->setText(QString::number(offset % bs));
    fEditBlock->setText(QString::number(offset / bs));
}

void TFormDiskViewer::UpDownOfsClick(int delta) {
    if (!fDisk) return;
    const auto size = static_cast<int64_t>(fDisk->getSize());
    // An empty or unreadable field counts as 0, so the up arrow then gives 1 and the down arrow 0.
    const int64_t now = std::max<int64_t>(0, parseNumber(fEditOffset->text()));
    // The last valid offset is size - 1: on a disk of 1000 bytes the up arrow stays at 999. The
    // inner max keeps the upper bound at 0 when the size is 0, since clamp needs a range that is
    // not reversed.
    const int64_t offset = std::clamp<int64_t>(now + delta, 0, std::max<int64_t>(0, size - 1));
    fEditOffset->setText(QString::number(offset));
    fHex->goTo(offset);
}

void TFormDiskViewer::UpDownBlkClick(int delta) {
    if (!fDisk) return;
    const auto blocks = static_cast<int64_t>(fDisk->getBlockCount());
    const int64_t now = std::max<int64_t>(0, parseNumber(fEditBlock->text()));
    const int64_t block = std::clamp<int64_t>(now + delta, 0, std::max<int64_t>(0, blocks - 1));
    fEditBlock->setText(QString::number(block));
    // Goes the same way as a typed block number, so the cursor lands on the first byte of the
    // block.
    editBlockDone();
}

void TFormDiskViewer::editOffsetDone() {
    const int64_t offset = parseNumber(fEditOffset->text());
    // Unreadable text is ignored and the cursor stays. There is no upper limit here; the offset
    // goes to the grid as typed.
    if (offset >= 0) fHex->goTo(offset);
}

void TFormDiskViewer::editBlockDone() {
    const int64_t block = parseNumber(fEditBlock->text());
    const auto bs = static_cast<int64_t>(blockSize());
    // The limit is tested by division because block * bs itself could overflow. With 512-byte
    // blocks the highest block let through is 18014398509481983.
    if (block >= 0 && block <= INT64_MAX / bs) fHex->goTo(block * bs);
}

void TFormDiskViewer::editBlockOffsetDone() {
    const int64_t within = parseNumber(fEditBlockOffset->text());
    const auto bs = static_cast<int64_t>(blockSize());
    const int64_t cursor = std::max<int64_t>(0, fHex->CursorOffset());
    // Keeps the cursor's block and changes only the place within it: from byte 1300 with 512-byte
    // blocks, typing 10 goes to 1024 + 10 = 1034. A value of a whole block or more is ignored.
    if (within >= 0 && within < bs) fHex->goTo(cursor - cursor % bs + within);
}

void TFormDiskViewer::editSearchPosDone() {
    Logger().Log(TLogLevel::Info, "TFormDiskViewer.EditSearchPosEditingDone");
    const int64_t pos = parseNumber(fEditSearchPos->text());
    // During a search this field shows the worker's progress, so an edit made then does not change
    // the start position.
    if (pos < 0 || searching()) return;
    fSearchPos = pos;
    const int64_t size = fHex->page().streamSize();
    // The bar shows the start as a percentage, 300 of 1200 bytes being 25. A position past the end
    // is capped at 100, and an empty stream gives 0 instead of a division by zero.
    fProgress->setValue(size > 0 ? static_cast<int>(std::min<int64_t>(100, pos * 100 / size)) : 0);
    Logger().LogFmt(TLogLevel::Info, "TFormDiskViewer.EditSearchPosEditingDone: searchPos=%d", pos);
}

// --- offsets list ---

void TFormDiskViewer::addOffset(int64_t offset, int64_t length) {
    // The list takes ownership of the item.
    fListOffsets->addItem(new OffsetItem(offset, length));
}

void TFormDiskViewer::ButtonAddToListClick() {
    Logger().Log(TLogLevel::Info, "TFormDiskViewer.MenuItemAddOfsClick");
    const int64_t offset = parseNumber(fEditOffset->text());
    // An offset added by hand marks a single byte, while a search hit keeps the length of its
    // pattern.
    if (offset >= 0) addOffset(offset, 1);
}

void TFormDiskViewer::listSelectionChanged() {
    const QListWidgetItem* item = fListOffsets->currentItem();
    // The signal also comes when a selection is removed or the list is cleared, and then there is
    // nothing to mark in the grid.
    if (!item || !item->isSelected()) return;
    fHex->SelectRange(item->data(Qt::UserRole).toLongLong(), item->data(Qt::UserRole + 1).toLongLong());
}

void TFormDiskViewer::ButtonDumpToLogClick() {
    Logger().Log(TLogLevel::Info, "TFormDiskViewer.ButtonDumpToLogClick");
    Logger().Log(TLogLevel::Info, "Hexdump of: " + panelText());
    Logger().Log(TLogLevel::Info, fHex->DumpToText());
    Logger().LogFmt(TLogLevel::Info, "Offset list of search field: %s", us(fEditSearch->text()));
    Logger().LogFmt(TLogLevel::Info, "Count of offset list entries: %d", fListOffsets->count());
    for (int i = 0; i < fListOffsets->count(); ++i)
        Logger().LogFmt(TLogLevel::Info, "Offset=%s, len=%d", us(fListOffsets->item(i)->text()),
                        fListOffsets->item(i)->data(Qt::UserRole + 1).toLongLong());
}

void TFormDiskViewer::saveVisiblePage() {
    if (!fStream) return;
    const std::string path = fFileDialogs.saveFile(
        {us(trq("diskviewer_btnSavePage")), {}, "page.txt", "Text files (*.txt);;All files (*)"});
    // An empty path means that no file was chosen.
    if (path.empty()) return;
    QSaveFile file(qs(path));
    const std::string text = "Hexdump of: " + panelText() + "\n" + fHex->DumpToText();
    // QSaveFile replaces the target only on commit, and commit is reached only after the whole
    // text was written, so a failed write leaves an existing file as it was.
    const bool ok =
        file.open(QIODevice::WriteOnly) &&
        file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size()) &&
        file.commit();
    if (!ok) Logger().LogFmt(TLogLevel::Error, "cannot write the page to %s", path);
}

// --- search ---

void TFormDiskViewer::ButtonSearchClick() {
    if (searching()) {
        // Only asks the worker to stop and does not wait. searching() stays true until the
        // worker's last call reaches searchFinished, which joins it.
        fStop = true;
        return;
    }
    Logger().Log(TLogLevel::Info, "TFormDiskViewer.ButtonSearchClick");
    startSearch();
}

void TFormDiskViewer::startSearch() {
    if (!fDisk || fEditSearch->text().isEmpty()) return;
    SearchRequest request = parseSearchText(us(fEditSearch->text()), fRadioHex->isChecked());
    // A character that does not fit the chosen type is shown to the user and no search starts.
    if (request.wrongChar != 0) {
        fAsker.ask(salvor::tr("gui_Information"),
                   trFmt("diskviewer_msgwrongchar", std::string(1, request.wrongChar)),
                   QuestionKind::Information, {{kResultOK, salvor::tr("gui_OK")}});
        return;
    }
    if (request.pattern.empty()) return;
    // An empty field leaves the alignment that parseSearchText put into the request.
    if (!fEditAlign->text().trimmed().isEmpty()) request.alignment = parseNumber(fEditAlign->text());
    Logger().Log(TLogLevel::Info, "TFormDiskViewer.FindSearchStr");
    const int64_t size = fHex->page().streamSize();
    // A start at or past the end would find nothing, so the search begins at byte 0 again.
    if (fSearchPos >= size) fSearchPos = 0;
    fButtonSearch->setText(trq("diskviewer_btnStopSearch"));
    // Cleared before the thread starts, because the previous stop or finish left it set and the
    // worker would see it at once.
    fStop = false;
    // The worker and its calls carry a copy of this number. fGeneration itself is touched only on
    // the GUI thread and so needs no lock.
    const uint64_t generation = ++fGeneration;
    TDisk* disk = fDisk;
    const auto bs = static_cast<int64_t>(blockSize());
    const int64_t from = fSearchPos;
    // The worker reads through a stream of its own; the window joins it before the disk can go.
    fWorker = std::thread([this, disk, request, generation, bs, from] {
        SearchOutcome outcome;
        // If opening the stream or searching throws, outcome is not assigned and still reports the
        // place where the search began.
        outcome.position = from;
        try {
            TDiskStream stream(disk);
            const auto length = static_cast<int64_t>(request.pattern.size());
            outcome = searchStream(
                stream, request.pattern, from, bs, request.alignment, fStop,
                [this, generation, length](int64_t offset) {
                    // Widgets may only be touched on the GUI thread, so the hit is queued to it.
                    // The generation is compared when the call runs, because the search may have
                    // been stopped in the meantime.
                    QMetaObject::invokeMethod(
                        this,
                        [this, generation, offset, length] {
                            if (generation == fGeneration) addOffset(offset, length);
                        },
                        Qt::QueuedConnection);
                },
                [this, generation](int64_t position) {
                    QMetaObject::invokeMethod(
                        this, [this, generation, position] { searchProgress(generation, position); },
                        Qt::QueuedConnection);
                });
        } catch (const std::exception& e) {
            logException(e, "TFormDiskViewer.FindSearchStr: %s at %p");
        } catch (...) {
            Logger().Log(TLogLevel::Error, "TFormDiskViewer: the search failed");
        }
        // Placed after the catch blocks so that it is posted after a failure too; without it the
        // thread would stay joinable and the button would keep offering to stop. It is queued
        // after the hits, so they reach the list first.
        QMetaObject::invokeMethod(
            this,
            [this, generation, outcome] { searchFinished(generation, outcome.position, outcome.finished); },
            Qt::QueuedConnection);
    });
}

void TFormDiskViewer::searchProgress(uint64_t generation, int64_t position) {
    if (generation != fGeneration) return;
    const int64_t size = fHex->page().streamSize();
    fProgress->setValue(size > 0 ? static_cast<int>(std::min<int64_t>(100, position * 100 / size)) : 0);
    // Only the display follows the search; fSearchPos keeps the start until searchFinished sets
    // it.
    fEditSearchPos->setText(QString::number(position));
}

void TFormDiskViewer::searchFinished(uint64_t generation, int64_t position, bool finished) {
    if (generation != fGeneration) return;
    // This call was the worker's last act, so the join is short. From here on searching() is
    // false.
    if (fWorker.joinable()) fWorker.join();
    fStop = true;
    // A search that ran out of data starts from the beginning next time.
    fSearchPos = finished ? 0 : position;
    searchProgress(generation, position);
    fButtonSearch->setText(trq("diskviewer_btnSearch"));
}

// Waits on the GUI thread until the worker is gone. The worker's calls to the window are queued
// and never wait for it, so the join cannot lock up on them. fSearchPos keeps the value from which
// the search started.
void TFormDiskViewer::stopSearch() {
    fStop = true;
    if (fWorker.joinable()) fWorker.join();
    ++fGeneration;  // whatever the worker posted is stale now
    // searchFinished will ignore the stopped search because of the new generation, so the button's
    // text is put back here.
    if (fButtonSearch) fButtonSearch->setText(trq("diskviewer_btnSearch"));
}

}  // namespace salvor
