#pragma once
// TViewerForm: one found item's data as text (UTF-8), binary, hex or Unicode (UTF-16) text, read page by
// page from a seekable stream, never loaded whole. Created once, hidden on close; it owns the stream it
// was given and drops it when closed or told that the item went (forgetStream). GUI thread.

#include <QAbstractScrollArea>
#include <QFont>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "ui/controls/hex_page.h"

class QButtonGroup;
class QGroupBox;
class QRadioButton;
class QStackedWidget;

namespace salvor {

class THexEditor;

// The text, binary and UTF-16 views: the lines from a top offset, as many as the window holds. The
// stream is not owned.
class TStreamTextView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TStreamTextView(QWidget* parent = nullptr);

    void setStream(TStream* stream);
    void setMode(ViewMode mode);
    ViewMode mode() const { return fMode; }
    // Shows the line holding the offset (clamped into the stream) at the top.
    void goTo(int64_t offset);
    int64_t topOffset() const { return fTop; }
    // The lines the window shows now.
    std::vector<TextLine> visibleLines() const;
    void lineDown();
    void lineUp();

    static constexpr int32_t kScrollMaximum = 0xFFFF;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    std::vector<TextLine> linesFrom(int64_t offset, size_t maxLines) const;
    int64_t lineStartAtOrBefore(int64_t offset) const;
    int32_t columns() const;
    int32_t rows() const;
    void syncScrollBar();

    TStream* fStream = nullptr;
    int64_t fSize = 0;
    ViewMode fMode = ViewMode::Text;
    bool fBigEndian = false;
    int64_t fTop = 0;
    QFont fFont;
    bool fSyncing = false;
};

class TViewerForm : public QWidget {
    Q_OBJECT
public:
    explicit TViewerForm(QWidget* parent = nullptr);
    ~TViewerForm() override;

    // Shows the stream (owned from now on) in the current mode; the previous one is freed.
    void SetStream(std::unique_ptr<TStream> stream);
    // Drops the stream: the item it reads is going away.
    void forgetStream();
    TStream* stream() const { return fStream.get(); }

    void setMode(ViewMode mode);
    ViewMode mode() const { return fMode; }
    THexEditor* hexView() const { return fHex; }
    TStreamTextView* textView() const { return fText; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<TStream> fStream;
    ViewMode fMode = ViewMode::Hex;
    QStackedWidget* fStack = nullptr;
    THexEditor* fHex = nullptr;
    TStreamTextView* fText = nullptr;
    QGroupBox* fRadioGroup = nullptr;
    QButtonGroup* fButtons = nullptr;
};

// A stream that holds something (the result tree) alive around each read and refuses to read once it
// went: `hold(true)` answers false when the data is gone, `hold(false)` lets go.
class HeldStream : public TStream {
public:
    HeldStream(std::unique_ptr<TStream> inner, std::function<bool(bool)> hold)
        : fInner(std::move(inner)), fHold(std::move(hold)) {}
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, SeekOrigin origin) override { return fInner->Seek(offset, origin); }
    int64_t getSize() override;

private:
    std::unique_ptr<TStream> fInner;
    std::function<bool(bool)> fHold;
};

}  // namespace salvor
