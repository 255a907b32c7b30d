#pragma once
// THexEditor: the read-only hex view of a 64-bit stream: two offset columns, 16 hex cells, a spacer and
// 16 character cells a row, one page held (HexPage) and a scroll bar whose int range stands for the
// whole stream, so a 2 TB disk scrolls like a small file. A red line marks each block start. The stream
// is not owned and is read on the GUI thread, one page at a time. GUI thread.

#include <QAbstractScrollArea>
#include <QFont>
#include <cstdint>

#include "ui/controls/hex_page.h"

namespace salvor {

class THexEditor : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit THexEditor(QWidget* parent = nullptr);

    // Shows the stream from its start (nullptr: empty); the stream must outlive its showing.
    void SetStream(TStream* stream);
    TStream* stream() const { return fPage.stream(); }
    // Re-reads the page shown, as after a change below the stream.
    void reloadPage();

    // Moves the cursor to the offset, clamped into the stream, and shows its page.
    void goTo(int64_t offset);
    // Selects `length` bytes from the offset (cut at the stream's end) with the cursor on the first.
    void SelectRange(int64_t firstOffset, int64_t length);
    int64_t CursorOffset() const { return fCursor; }
    int64_t TopOffset() const { return fPage.topOffset(); }
    // A red line above each row whose offset is a multiple of it; below 1: none.
    void setBlockSize(int64_t blockSize);
    int64_t blockSize() const { return fBlockSize; }

    const HexPage& page() const { return fPage; }
    // The cursor's byte is typed at in the character column rather than the hex one; Tab switches.
    bool cursorOnCharacters() const { return fCharSide; }
    // The visible page as text.
    std::string DumpToText() const { return fPage.dumpText(); }

    static constexpr int32_t kScrollMaximum = 0xFFFF;

signals:
    void cursorOffsetChanged(qint64 offset);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    // Tab and Shift+Tab move between the hex cell and the character cell of the cursor's byte while a
    // stream is shown, instead of leaving the grid.
    bool focusNextPrevChild(bool next) override;

private:
    void relayout();
    void scrollTo(int64_t top);
    void syncScrollBar();
    void moveCursor(int64_t offset);
    int32_t lineHeight() const;
    int32_t charWidth() const;
    // x of column c in characters: 0 hex offset, 1 decimal offset, 2..17 hex cells, 18..33 characters.
    int32_t columnX(int32_t column) const;

    HexPage fPage;
    QFont fFont;
    int64_t fCursor = -1;
    int64_t fSelectionEnd = -1;  // last selected offset; -1 with the cursor alone
    int64_t fBlockSize = 512;
    bool fSyncing = false;
    bool fCharSide = false;
};

}  // namespace salvor
