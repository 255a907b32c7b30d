/*
 * Shows a stream as rows of offsets, hex bytes and characters, one page at a time. fPage holds the
 * loaded page and does the offset arithmetic; this class turns keys, mouse and scroll bar into a
 * new cursor or top offset and repaints from fPage. fCursor is the current byte, negative when
 * there is none, and is also the start of the selection; fSelectionEnd is its last byte, negative
 * without a selection. The vertical bar has a fixed range whatever the stream's size, so after the
 * page moves by other means syncScrollBar() has to bring it back in step.
 */
#include "ui/controls/hex_grid.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

namespace salvor {

namespace {

// Character positions within a row: "        1000h" "           4096d" then 16 x "AB " and 16 chars.
constexpr int32_t kHexOffsetChars = 13;
constexpr int32_t kDecOffsetChars = 16;
// In characters: the hex bytes start at 13 + 1 + 16 + 2 = 32, the characters at 32 + 48 + 1 = 81,
// and a row is 98 wide.
constexpr int32_t kHexStart = kHexOffsetChars + 1 + kDecOffsetChars + 2;
constexpr int32_t kCharStart = kHexStart + 16 * 3 + 1;
constexpr int32_t kRowChars = kCharStart + 16 + 1;

}  // namespace

THexEditor::THexEditor(QWidget* parent) : QAbstractScrollArea(parent) {
    fFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    setFont(fFont);
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setRange(0, kScrollMaximum);
    verticalScrollBar()->setSingleStep(1);
    setAccessibleName(QStringLiteral("hex view"));
    relayout();
}

int32_t THexEditor::lineHeight() const {
    return QFontMetrics(fFont).height() + 2;
}

int32_t THexEditor::charWidth() const {
    // At least 1, because mousePressEvent divides by it.
    return std::max(1, QFontMetrics(fFont).horizontalAdvance(QLatin1Char('W')));
}

// Column 0 is the hex offset, 1 the decimal offset, 2 to 17 the hex bytes and 18 to 33 the
// characters. With characters 8 wide, column 3 starts at 4 + (32 + 3) * 8 = 284. Painting and
// mouse hits both use this, before horizontal scrolling.
int32_t THexEditor::columnX(int32_t column) const {
    const int32_t cw = charWidth();
    if (column == 0) return 4;
    if (column == 1) return 4 + (kHexOffsetChars + 1) * cw;
    if (column < 18) return 4 + (kHexStart + (column - 2) * 3) * cw;
    return 4 + (kCharStart + (column - 18)) * cw;
}

void THexEditor::SetStream(TStream* stream) {
    fPage.setStream(stream);
    // An empty stream has no byte to stand on: the cursor is -1, and the signal below reports 0 in
    // its place.
    fCursor = fPage.streamSize() > 0 ? 0 : -1;
    fSelectionEnd = -1;
    syncScrollBar();
    viewport()->update();
    emit cursorOffsetChanged(std::max<int64_t>(fCursor, 0));
}

void THexEditor::reloadPage() {
    fPage.reload();
    viewport()->update();
}

void THexEditor::setBlockSize(int64_t blockSize) {
    fBlockSize = blockSize;
    viewport()->update();
}

void THexEditor::relayout() {
    // One line goes to the header with the byte numbers: a viewport 400 high with lines of 18
    // holds 22 lines and so 21 rows. At least one row is kept however small the window.
    const int32_t rows = std::max(1, viewport()->height() / lineHeight() - 1);
    if (rows != fPage.rowCount()) fPage.setRowCount(rows);
    horizontalScrollBar()->setRange(0, std::max(0, kRowChars * charWidth() + 8 - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    verticalScrollBar()->setPageStep(std::max(1, kScrollMaximum / 100));
    syncScrollBar();
}

void THexEditor::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void THexEditor::syncScrollBar() {
    // setValue() calls scrollContentsBy() at once. Without the flag that would load the page again
    // from the bar's coarse value and lose the exact top offset.
    fSyncing = true;
    verticalScrollBar()->setValue(fPage.scrollValueFor(fPage.topOffset(), kScrollMaximum));
    fSyncing = false;
}

void THexEditor::scrollContentsBy(int dx, int dy) {
    if (dx != 0) viewport()->update();
    // dy is the old value less the new one, so it is negative when scrolling down; that is why it
    // is subtracted from the top offset below. The contents are painted anew, not shifted by
    // pixels.
    if (dy == 0 || fSyncing) return;
    // On a stream of more rows than the scroll bar has values, a step of one value (the arrows) moves one
    // line instead of a 65535th of the stream.
    if (std::abs(dy) == 1 && fPage.maxTopOffset() > int64_t{kScrollMaximum} * kHexRowBytes)
        fPage.loadPage(fPage.topOffset() - dy * kHexRowBytes);
    else
        fPage.loadPage(fPage.topForScrollValue(verticalScrollBar()->value(), kScrollMaximum));
    viewport()->update();
}

void THexEditor::scrollTo(int64_t top) {
    // The page is loaded first, since the bar is set from the top offset the page ends up with.
    // The cursor stays where it is and may leave the view.
    fPage.loadPage(top);
    syncScrollBar();
    viewport()->update();
}

void THexEditor::moveCursor(int64_t offset) {
    // The callers pass offsets before the start or past the end and leave the limits to this; a
    // negative result means there is no byte to go to.
    const int64_t at = fPage.clampOffset(offset);
    if (at < 0) return;
    fCursor = at;
    fSelectionEnd = -1;
    // Scrolls only when the cursor leaves the page, and then just far enough. Moving down puts its
    // row last: with rows of 16 and a page of 320 bytes from 0, offset 325 asks for top 325 - 320
    // + 16 = 21.
    if (at < fPage.topOffset())
        scrollTo(at);
    else if (at >= fPage.topOffset() + fPage.pageBytes())
        scrollTo(at - fPage.pageBytes() + kHexRowBytes);
    viewport()->update();
    emit cursorOffsetChanged(fCursor);
}

void THexEditor::goTo(int64_t offset) {
    const int64_t at = fPage.clampOffset(offset);
    if (at < 0) return;
    fCursor = at;
    fSelectionEnd = -1;
    // Where moveCursor() scrolls by the least amount, the page itself chooses here which part to
    // show around the offset.
    fPage.showOffset(at);
    syncScrollBar();
    viewport()->update();
    emit cursorOffsetChanged(fCursor);
}

void THexEditor::SelectRange(int64_t firstOffset, int64_t length) {
    if (firstOffset < 0 || firstOffset >= fPage.streamSize() || length < 1) return;
    // goTo() clears the selection, so the end has to be set after it. The end is inclusive: 16
    // bytes from 100 end at 115, or at the stream's last byte if that comes first.
    goTo(firstOffset);
    fSelectionEnd = std::min(fPage.streamSize() - 1, firstOffset + length - 1);
    viewport()->update();
}

void THexEditor::keyPressEvent(QKeyEvent* event) {
    if (fCursor < 0) return QAbstractScrollArea::keyPressEvent(event);
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const int64_t page = fPage.pageBytes();
    switch (event->key()) {
    case Qt::Key_Left: moveCursor(fCursor - 1); break;
    case Qt::Key_Right: moveCursor(fCursor + 1); break;
    case Qt::Key_Up: moveCursor(fCursor - kHexRowBytes); break;
    case Qt::Key_Down: moveCursor(fCursor + kHexRowBytes); break;
    case Qt::Key_PageUp:
        // With Ctrl the step is a hundredth of the stream, but no less than a page, so that it is
        // not the smaller step on a short stream.
        moveCursor(fCursor - (ctrl ? std::max<int64_t>(page, fPage.streamSize() / 100) : page));
        break;
    case Qt::Key_PageDown:
        moveCursor(fCursor + (ctrl ? std::max<int64_t>(page, fPage.streamSize() / 100) : page));
        break;
    // From offset 37 in rows of 16, Home goes to 37 - 5 = 32 and End to 32 + 15 = 47; with Ctrl
    // they go to the ends of the stream.
    case Qt::Key_Home: moveCursor(ctrl ? 0 : fCursor - fCursor % kHexRowBytes); break;
    case Qt::Key_End:
        moveCursor(ctrl ? fPage.streamSize() - 1 : fCursor - fCursor % kHexRowBytes + kHexRowBytes - 1);
        break;
    default: return QAbstractScrollArea::keyPressEvent(event);
    }
    event->accept();
}

bool THexEditor::focusNextPrevChild(bool next) {
    if (fCursor < 0) return QAbstractScrollArea::focusNextPrevChild(next);
    // Tab and Shift+Tab both switch between the hex and the character column. Returning true tells
    // Qt the key is dealt with, so the focus stays here; without a cursor Tab moves on as usual.
    fCharSide = !fCharSide;
    viewport()->update();
    return true;
}

void THexEditor::mousePressEvent(QMouseEvent* event) {
    // The header line gives -1 and is turned away below. With lines of 18, y = 40 is 2 - 1 = row
    // 1.
    const int32_t row = static_cast<int32_t>(event->position().y()) / lineHeight() - 1;
    // paintEvent shifts the drawing left by the bar's value, so the same amount is added back
    // before comparing with columnX().
    const int32_t x = static_cast<int32_t>(event->position().x()) + horizontalScrollBar()->value();
    if (row < 0 || row >= fPage.rowCount()) return;
    const int32_t cw = charWidth();
    int32_t k = -1;
    bool charSide = fCharSide;
    if (x >= columnX(2) && x < columnX(2) + 16 * 3 * cw) {
        // Each byte owns three character widths, so a click on the gap after its digits still hits
        // it.
        k = (x - columnX(2)) / (3 * cw);
        charSide = false;
    } else if (x >= columnX(18) && x < columnX(18) + 16 * cw) {
        k = (x - columnX(18)) / cw;
        charSide = true;
    }
    // Outside both columns k is still -1. A cell past the end of a short last row is turned away
    // as well, before the chosen column changes.
    if (k < 0 || k >= fPage.rowBytes(row)) return;
    fCharSide = charSide;
    moveCursor(fPage.rowOffset(row) + k);
}

void THexEditor::wheelEvent(QWheelEvent* event) {
    // A usual wheel notch of 120 moves three rows; a turn of less than 40 moves none. Turning up
    // is positive and goes toward the start.
    const int32_t steps = event->angleDelta().y() / 40;
    if (steps != 0) scrollTo(fPage.topOffset() - steps * kHexRowBytes);
    event->accept();
}

void THexEditor::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    p.setFont(fFont);
    const QPalette& pal = palette();
    const int32_t lh = lineHeight();
    const int32_t cw = charWidth();
    const int32_t ascent = QFontMetrics(fFont).ascent() + 1;
    p.fillRect(viewport()->rect(), pal.base());
    p.translate(-horizontalScrollBar()->value(), 0);
    const int32_t width = kRowChars * cw + 8;

    // Header: byte numbers.
    p.fillRect(QRect(0, 0, width, lh), pal.button());
    p.setPen(pal.buttonText().color());
    for (int32_t k = 0; k < 16; ++k) {
        p.drawText(columnX(2 + k), ascent, QString::number(k).rightJustified(2, QLatin1Char(' ')));
        p.drawText(columnX(18 + k), ascent, QString::number(k % 10));
    }
    p.fillRect(QRect(0, lh, columnX(2) - cw, viewport()->height()), pal.alternateBase());
    const int64_t first = fCursor;
    // Without a selection the range is the cursor's byte alone, so the same test highlights both
    // cases.
    const int64_t last = fSelectionEnd >= 0 ? fSelectionEnd : fCursor;
    for (int32_t row = 0; row < fPage.rowCount(); ++row) {
        const int32_t y = (row + 1) * lh;
        const int64_t rowAt = fPage.rowOffset(row);
        // Rows past the end are not drawn, except that an empty stream still shows its first row.
        if (rowAt >= fPage.streamSize() && !(fPage.streamSize() == 0 && row == 0)) break;
        p.setPen(pal.text().color());
        p.drawText(columnX(0), y + ascent, QString::fromStdString(fPage.hexOffsetText(row)));
        p.drawText(columnX(1), y + ascent, QString::fromStdString(fPage.decOffsetText(row)));
        for (int32_t k = 0; k < 16; ++k) {
            const int64_t at = rowAt + k;
            const HexCell cell = fPage.cell(row, k);
            // The highlight is tested first, so an unreadable byte loses its red while selected.
            if (first >= 0 && at >= first && at <= last && cell != HexCell::PastEnd) {
                p.fillRect(QRect(columnX(2 + k) - 1, y, 2 * cw + 2, lh), pal.highlight());
                p.fillRect(QRect(columnX(18 + k), y, cw, lh), pal.highlight());
                p.setPen(pal.highlightedText().color());
            } else if (cell == HexCell::Unreadable) {
                p.setPen(QColor(0xC0, 0, 0));
            } else if (cell == HexCell::PastEnd) {
                p.setPen(pal.color(QPalette::Disabled, QPalette::Text));
            } else {
                p.setPen(pal.text().color());
            }
            p.drawText(columnX(2 + k), y + ascent, QString::fromStdString(fPage.hexText(row, k)));
            p.drawText(columnX(18 + k), y + ascent, QString::fromStdString(fPage.charText(row, k)));
            if (at == fCursor && cell != HexCell::PastEnd) {
                // The cell typed at: framed in the column Tab chose.
                const QPen pen = p.pen();
                p.setPen(pal.text().color());
                p.drawRect(fCharSide ? QRect(columnX(18 + k), y, cw - 1, lh - 1)
                                     : QRect(columnX(2 + k) - 1, y, 2 * cw + 1, lh - 1));
                p.setPen(pen);
            }
        }
        // Marks rows where a block starts: blocks of 512 bytes in rows of 16 get a line every 32
        // rows. A block size of 0 turns the lines off and must not reach the remainder.
        if (fBlockSize > 0 && rowAt % fBlockSize == 0 && rowAt < fPage.streamSize()) {
            p.setPen(QColor(0xFF, 0, 0));
            p.drawLine(0, y, width, y);
        }
    }
}

}  // namespace salvor
