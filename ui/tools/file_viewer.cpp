/*
 * Shows a stream either in a hex grid or in a text view, chosen by radio buttons. The text view
 * never holds the whole stream: its place is fTop, the byte offset of the first visible row, and
 * linesFrom reads just enough from there to lay out the rows wanted. Movements look for the start
 * of a row before they set fTop, and the scroll bar then follows it as a proportion of the size.
 * The window owns the stream and lends it to both views, so they have to release it first.
 * HeldStream wraps another stream and takes a hold around each access.
 */
#include "ui/tools/file_viewer.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QRadioButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "core/logger.h"
#include "ui/controls/hex_grid.h"
#include "ui/help_topics.h"
#include "ui/pictures.h"
#include "ui/ui_text.h"

namespace salvor {

namespace {

// A UTF-8 character takes up to 4 bytes, a UTF-16 one up to 4, plus a line break of 2 units.
constexpr int64_t kBytesPerChar = 4;
// How far back a line start is looked for; a longer line is shown from a wrap point.
constexpr int64_t kLineSearchBytes = 64 * 1024;

}  // namespace

// --- text view ---

TStreamTextView::TStreamTextView(QWidget* parent) : QAbstractScrollArea(parent) {
    fFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    setFont(fFont);
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The bar runs over a fixed scale, not over bytes, because its int value could not hold the
    // offsets of a very large stream.
    verticalScrollBar()->setRange(0, kScrollMaximum);
    verticalScrollBar()->setPageStep(kScrollMaximum / 100);
}

void TStreamTextView::setStream(TStream* stream) {
    fStream = stream;
    fSize = stream ? std::max<int64_t>(0, stream->getSize()) : 0;
    fBigEndian = false;
    // The bytes FE FF at the start mean big-endian UTF-16; anything else, including a failed read,
    // leaves little-endian.
    if (fStream && fSize >= 2 && fStream->Seek(0, SeekOrigin::Beginning) == 0) {
        uint8_t bom[2] = {};
        fBigEndian = fStream->Read(bom, 2) == 2 && bom[0] == 0xFE && bom[1] == 0xFF;
    }
    fTop = 0;
    syncScrollBar();
    viewport()->update();
}

void TStreamTextView::setMode(ViewMode mode) {
    fMode = mode;
    // A row start in one mode need not be one in another, for example an odd offset in UTF-16, so
    // the top is looked up again for the new mode.
    goTo(fTop);
}

int32_t TStreamTextView::columns() const {
    const int32_t cw = std::max(1, QFontMetrics(fFont).horizontalAdvance(QLatin1Char('W')));
    // The 8 pixels are the margins, 4 on each side, matching the x of 4 in paintEvent. At least 8
    // columns are assumed, so the width is never 0 when lineStartAtOrBefore divides by it.
    return std::max(8, (viewport()->width() - 8) / cw);
}

int32_t TStreamTextView::rows() const {
    return std::max(1, viewport()->height() / QFontMetrics(fFont).height());
}

std::vector<TextLine> TStreamTextView::linesFrom(int64_t offset, size_t maxLines) const {
    if (!fStream || offset >= fSize || offset < 0) return {};
    // Reads enough for the rows even if each character takes 4 bytes: 2 rows of 80 columns ask for
    // 2 * 81 * 4 + 4 = 652 bytes, or fewer near the end.
    const int64_t want = std::min<int64_t>(
        fSize - offset, static_cast<int64_t>(maxLines) * (columns() + 1) * kBytesPerChar + kBytesPerChar);
    std::vector<uint8_t> bytes(static_cast<size_t>(want));
    int64_t got = 0;
    // A failed seek or read leaves got at 0, so no bytes are laid out.
    if (fStream->Seek(offset, SeekOrigin::Beginning) == offset)
        got = std::max<int64_t>(0, fStream->Read(bytes.data(), want));
    return layoutLines(bytes.data(), static_cast<size_t>(got), offset, fMode, columns(), maxLines,
                       offset + got >= fSize, fBigEndian);
}

int64_t TStreamTextView::lineStartAtOrBefore(int64_t offset) const {
    // An offset past the end means the last byte, so callers may pass fSize itself.
    offset = std::clamp<int64_t>(offset, 0, std::max<int64_t>(0, fSize - 1));
    // These modes have rows of fixed length: with 80 columns offset 200 belongs to the row at 160.
    if (fMode == ViewMode::Binary || fMode == ViewMode::Hex) return offset - offset % columns();
    if (fMode == ViewMode::Unicode) offset -= offset % 2;
    if (!fStream || offset == 0) return offset;
    // The line holding the offset begins after the last line break before it.
    const int64_t from = std::max<int64_t>(0, offset - kLineSearchBytes);
    std::vector<uint8_t> bytes(static_cast<size_t>(offset - from));
    // If the bytes before the offset cannot be read, the offset itself serves as the row start.
    if (fStream->Seek(from, SeekOrigin::Beginning) != from ||
        fStream->Read(bytes.data(), static_cast<int64_t>(bytes.size())) != static_cast<int64_t>(bytes.size()))
        return offset;
    int64_t start = from;
    for (int64_t i = static_cast<int64_t>(bytes.size()) - 1; i >= 0; --i) {
        // In UTF-16 a line feed is 0A 00, or 00 0A when big-endian, and counts only at an even
        // position, so that halves of two neighbouring characters are not taken for one. Found at
        // byte 6, it makes the line start at 8.
        const bool lf = fMode == ViewMode::Unicode
                            ? (i % 2 == 0 && i + 1 < static_cast<int64_t>(bytes.size()) &&
                               bytes[static_cast<size_t>(i + (fBigEndian ? 1 : 0))] == 0x0A &&
                               bytes[static_cast<size_t>(i + (fBigEndian ? 0 : 1))] == 0)
                            : bytes[static_cast<size_t>(i)] == '\n';
        if (lf) {
            start = from + i + (fMode == ViewMode::Unicode ? 2 : 1);
            break;
        }
    }
    if (start == from && from > 0 && fMode == ViewMode::Unicode) start -= start % 2;
    // A long line is cut into rows: start at the row that holds the offset.
    int64_t top = start;
    // Lays out 64 rows at a time and returns the last row that begins at or before the offset:
    // with rows at 1000, 1080, 1160 and 1240, offset 1170 gives 1160. The last row of a batch
    // starts the next one, and a batch that gets no further than top ends the search.
    for (int guard = 0; guard < 100000; ++guard) {
        const std::vector<TextLine> lines = linesFrom(top, 64);
        if (lines.empty()) break;
        int64_t next = top;
        for (const TextLine& line : lines) {
            if (line.offset > offset) return next;
            next = line.offset;
        }
        if (next == top) return top;
        top = next;
    }
    return top;
}

void TStreamTextView::goTo(int64_t offset) {
    // An empty stream has no row to look for, so the top is 0 whatever offset is asked for.
    fTop = fSize > 0 ? lineStartAtOrBefore(offset) : 0;
    syncScrollBar();
    viewport()->update();
}

std::vector<TextLine> TStreamTextView::visibleLines() const {
    return linesFrom(fTop, static_cast<size_t>(rows()));
}

void TStreamTextView::lineDown() {
    const std::vector<TextLine> lines = linesFrom(fTop, 2);
    // The second row laid out is the new top. On the last row only one comes back and the view
    // stays put.
    if (lines.size() == 2) fTop = lines[1].offset;
    syncScrollBar();
    viewport()->update();
}

void TStreamTextView::lineUp() {
    // The byte before the top belongs to the row above, so the start of its row is the new top.
    if (fTop > 0) fTop = lineStartAtOrBefore(fTop - 1);
    syncScrollBar();
    viewport()->update();
}

void TStreamTextView::syncScrollBar() {
    // setValue calls scrollContentsBy at once; the flag keeps that call from moving fTop again.
    fSyncing = true;
    verticalScrollBar()->setValue(
        fSize > 0 ? static_cast<int>(static_cast<long double>(fTop) / fSize * kScrollMaximum) : 0);
    fSyncing = false;
}

void TStreamTextView::scrollContentsBy(int, int dy) {
    if (fSyncing || dy == 0) return;
    // dy is the old bar value minus the new one, so -1 is a single step down. It moves by one row,
    // whatever share of the stream a step of the bar stands for.
    if (dy == -1) return lineDown();
    if (dy == 1) return lineUp();
    const int value = verticalScrollBar()->value();
    // A larger jump turns the bar's value back into an offset, so half the scale leads to the row
    // at half the size. The bar is not set again here and stays where the user put it.
    fTop =
        lineStartAtOrBefore(static_cast<int64_t>(static_cast<long double>(fSize) * value / kScrollMaximum));
    viewport()->update();
}

void TStreamTextView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // With fixed-length rows a new width moves every row start, so the top is aligned again. In
    // the text modes the top stays and only the rows below it wrap differently.
    if (fMode != ViewMode::Text && fMode != ViewMode::Unicode) fTop = lineStartAtOrBefore(fTop);
}

void TStreamTextView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Down: lineDown(); break;
    case Qt::Key_Up: lineUp(); break;
    case Qt::Key_PageDown: {
        const std::vector<TextLine> lines = visibleLines();
        // The last visible row becomes the first, so one row of context remains; Page Up moves
        // rows() - 1 rows for the same reason.
        if (lines.size() > 1) goTo(lines.back().offset);
        break;
    }
    case Qt::Key_PageUp:
        for (int i = 0; i < rows() - 1 && fTop > 0; ++i) lineUp();
        break;
    case Qt::Key_Home:
        if (event->modifiers() & Qt::ControlModifier) goTo(0);
        break;
    case Qt::Key_End:
        if (event->modifiers() & Qt::ControlModifier) goTo(fSize - 1);
        break;
    default: return QAbstractScrollArea::keyPressEvent(event);
    }
    event->accept();
}

void TStreamTextView::wheelEvent(QWheelEvent* event) {
    // One notch of a usual wheel is 120 units, which makes 3 rows. Movements under 40 units do
    // nothing.
    const int steps = event->angleDelta().y() / 40;
    for (int i = 0; i < std::abs(steps); ++i) steps > 0 ? lineUp() : lineDown();
    event->accept();
}

void TStreamTextView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    p.setFont(fFont);
    p.fillRect(viewport()->rect(), palette().base());
    p.setPen(palette().text().color());
    const QFontMetrics metrics(fFont);
    // drawText takes the baseline, so the first row starts one ascent below the top edge.
    int y = metrics.ascent();
    for (const TextLine& line : visibleLines()) {
        p.drawText(4, y, QString::fromStdString(line.text));
        y += metrics.height();
    }
}

// --- window ---

TViewerForm::TViewerForm(QWidget* parent) : QWidget(parent, Qt::Window) {
    Logger().Log(TLogLevel::Debug, "TViewerForm.FormCreate");
    setObjectName(QStringLiteral("ViewerForm"));
    setHelpTopic(this, help::kFileViewer);
    keepOnScreen(this);
    setWindowTitle(trq("viewer_formcaption"));
    fStack = new QStackedWidget(this);
    fHex = new THexEditor(fStack);
    fHex->setBlockSize(-1);
    fText = new TStreamTextView(fStack);
    fStack->addWidget(fHex);
    fStack->addWidget(fText);
    fRadioGroup = new QGroupBox(trq("viewer_radiogroupcaption"), this);
    fButtons = new QButtonGroup(this);
    auto* radios = new QHBoxLayout(fRadioGroup);
    static constexpr const char* kKeys[] = {"viewer_radiobuttontext", "viewer_radiobuttonBinary",
                                            "viewer_radiobuttonHex", "viewer_radiobuttonUnicode"};
    for (int i = 0; i < 4; ++i) {
        auto* radio = new QRadioButton(trq(kKeys[i]), fRadioGroup);
        // The index becomes the button's id, which is cast straight to ViewMode when clicked, so
        // kKeys has to keep the order of that enum.
        fButtons->addButton(radio, i);
        radios->addWidget(radio);
    }
    radios->addStretch(1);
    fButtons->button(static_cast<int>(ViewMode::Hex))->setChecked(true);
    connect(fButtons, &QButtonGroup::idClicked, this, [this](int id) { setMode(static_cast<ViewMode>(id)); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fStack, 1);
    layout->addWidget(fRadioGroup);
    resize(900, 600);
    setMode(ViewMode::Hex);
}

TViewerForm::~TViewerForm() {
    forgetStream();
}

void TViewerForm::SetStream(std::unique_ptr<TStream> stream) {
    // The old stream is released before the new one takes its place. The chosen mode stays, and
    // both views get the stream, so switching needs no reload.
    forgetStream();
    fStream = std::move(stream);
    fHex->SetStream(fStream.get());
    fText->setStream(fStream.get());
}

void TViewerForm::forgetStream() {
    // The views let go first: they must never read a freed stream.
    fHex->SetStream(nullptr);
    fText->setStream(nullptr);
    fStream.reset();
}

void TViewerForm::setMode(ViewMode mode) {
    fMode = mode;
    // Checking a button from code does not emit idClicked, so this does not call setMode again.
    if (QAbstractButton* button = fButtons->button(static_cast<int>(mode))) button->setChecked(true);
    if (mode == ViewMode::Hex) {
        fStack->setCurrentWidget(fHex);
    } else {
        fText->setMode(mode);
        fStack->setCurrentWidget(fText);
    }
}

void TViewerForm::closeEvent(QCloseEvent* event) {
    Logger().Log(TLogLevel::Info, "TViewerForm.FormClose");
    // The stream is freed on closing, not only with the window, which is merely hidden and can be
    // given another stream later.
    forgetStream();
    hide();
    event->ignore();
}

int64_t HeldStream::Read(void* buffer, int64_t count) {
    // A refused hold reads as 0 bytes, and the inner stream is not touched.
    if (!fHold(true)) return 0;
    int64_t got = 0;
    try {
        got = fInner->Read(buffer, count);
    } catch (...) {
        // The hold is given back before the exception goes on; otherwise it would stay taken after
        // a failed read.
        fHold(false);
        throw;
    }
    fHold(false);
    return got;
}

int64_t HeldStream::getSize() {
    // Without the hold the size is reported as 0, which TStreamTextView::setStream takes for an
    // empty stream.
    if (!fHold(true)) return 0;
    const int64_t size = fInner->getSize();
    fHold(false);
    return size;
}

}  // namespace salvor
