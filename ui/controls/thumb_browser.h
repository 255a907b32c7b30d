#pragma once
// TThumbBrowser: the results page's grid of square thumbnail cells (80 to 260 pixels) with a caption,
// an optional check box and a selection by click, Ctrl, Shift, rubber band and keys. It knows only a
// count of cells: captions and check states come from its owner through the callbacks below, pictures
// from its own collector thread, which asks the owner's bitmap request for them and keeps them in its
// cache. Painting never waits for a picture: a cell without one is drawn empty and requested, and is
// repainted when its picture arrives. GUI thread, except the bitmap request (collector thread).

#include <QAbstractScrollArea>
#include <QIcon>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "ui/controls/thumb_collector.h"
#include "ui/controls/thumb_grid.h"

class QTimer;

namespace salvor {

class TThumbBrowser : public QAbstractScrollArea {
    Q_OBJECT
public:
    // The picture of a cell, fitted into 260 x 260; none (or a null picture) when there is none, marked
    // damaged when the cell's item is a picture that could not be decoded. Runs on the collector thread.
    using RequestBitmap = std::function<ThumbMade<QImage>(int32_t index)>;

    explicit TThumbBrowser(QWidget* parent = nullptr, int32_t cacheSize = kDefaultThumbCacheSize);
    // Stops the collector first: the bitmap request is never called after it.
    ~TThumbBrowser() override;

    void setRequestBitmap(RequestBitmap request);
    // The cell's caption (drawn cut with an ellipsis).
    std::function<QString(int32_t index)> OnGetCaption;
    // A cell's selection changed through the mouse or the keys (index -1: every cell).
    std::function<void(int32_t index, bool selected)> OnThumbSelected;
    std::function<void(int32_t index)> OnThumbClicked;
    std::function<void(int32_t index)> OnThumbDoubleClicked;
    // The collector started (true) or ended (false) a run of pictures.
    std::function<void(bool busy)> OnBusy;
    // Check states 0 unchecked, 1 checked, 2 grayed.
    std::function<int32_t(int32_t index)> OnGetCheckState;
    std::function<void(int32_t index, int32_t state)> OnSetCheckState;
    // The icon drawn for a cell that gave no picture (its type's icon); a null icon: the default picture.
    // A damaged picture's icon is drawn crossed out.
    std::function<QIcon(int32_t index)> OnGetIcon;
    // A key with text that the grid does not use itself (type-ahead).
    std::function<void(const QString& text)> OnKeyText;

    // A new set of cells, none selected, scrolled to the top; the pictures of the old ones are dropped.
    void setThumbCount(int32_t count);
    int32_t thumbCount() const { return fSelection.count(); }
    void setThumbSize(int32_t size);
    int32_t thumbSize() const { return fCellSize; }

    void selectAll(bool value) { setSelected(-1, value); }
    // Without an event; index -1: every cell.
    void setSelected(int32_t index, bool value);
    bool isSelected(int32_t index) const { return fSelection.isSelected(index); }
    int32_t getSelectedCount() const { return fSelection.selectedCount(); }
    int32_t getFirstSelected() const { return fSelection.firstSelected(); }
    int32_t getNextSelected(int32_t index) const { return fSelection.nextSelected(index); }
    int32_t focusIndex() const { return fSelection.focusIndex(); }
    // Scrolls the least that brings the cell's row into view.
    void showCell(int32_t index);

    // Drawn for a cell that gave no picture.
    void setDefaultPicture(const QImage& picture);
    void setShowCheckBoxes(bool show);
    bool showCheckBoxes() const { return fShowCheckBoxes; }
    void setAutoEnlarge(bool on);
    bool autoEnlarge() const { return fAutoEnlarge; }

    // Stops the collector thread and waits for it (the request in the making ends first).
    void terminateCollectorThread();

    // What the grid shows now: for the owner and for tests.
    const ThumbLayout& gridLayout() const { return fLayout; }
    ThumbView currentView() const;
    int32_t indexAt(QPoint point) const;
    // The cell's place in the viewport (it may lie outside it).
    QRect cellRect(int32_t index) const;
    ThumbCache<QImage>* cache();
    int32_t scrollPosition() const;
    void setScrollPosition(int32_t position);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void relayout();
    void timerTick();
    void drawCell(QPainter& painter, int32_t index, int32_t x, int32_t y, bool enlarged);
    void toggleCheck(int32_t index);
    ThumbMade<QImage> produce(int32_t index);
    void applyScroll(ThumbScroll scroll);

    ThumbSelection fSelection;
    ThumbLayout fLayout;
    int32_t fCellSize = kDefaultThumbSize;
    int32_t fCacheSetting;
    int32_t fHotIndex = -1;
    QRect fRubber;  // drag start corner to the mouse, not normalised
    bool fRubberActive = false;
    bool fMouseDownLeft = false;
    bool fMouseInside = false;
    bool fDragged = false;
    QPoint fMouse;
    bool fShowCheckBoxes = false;
    bool fAutoEnlarge = false;
    QImage fDefaultPicture;
    QTimer* fTimer = nullptr;
    std::mutex fRequestLock;
    RequestBitmap fRequestBitmap;
    std::atomic<bool> fRepaintPosted{false};
    std::unique_ptr<ThumbCollector<QImage>> fCollector;
};

}  // namespace salvor
