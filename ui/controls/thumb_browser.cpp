/*
 * Shows a scrolling grid of thumbnails whose pictures are made on a collector thread and kept in
 * its cache. Painting drives the work: paintEvent() asks the cache for the cells on screen and the
 * page after them, the collector calls produce() for what is wanted, and its notice queues a
 * repaint that finds the picture. Mouse and key events go to fSelection, which holds focus,
 * selection and marks, and the owner hears of them through the On... handlers. relayout() must
 * follow a change of viewport size, cell size or count, since painting and hit testing both read
 * fLayout.
 */
#include "ui/controls/thumb_browser.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QTimer>
#include <QWheelEvent>
#include <cmath>

#include "core/logger.h"
#include "ui/pictures.h"

namespace salvor {

namespace {

constexpr TColor kGridPen = 0xC0C0C0;
constexpr TColor kGridBrush = 0x808080;
constexpr TColor kCellBrush = 0xC0C0C0;
constexpr TColor kCellPen = 0x808080;
// Red, not blue: a TColor has red in its low byte, as scaled() packs it, while the QColor below
// takes red first.
constexpr TColor kRubberPen = 0x0000FF;
const QColor kDamageRed(0xC0, 0x1C, 0x28);
// Rows of cells the mouse scrolls per wheel step; the edge band where a drag scrolls.
constexpr int32_t kWheelStep = 4;
constexpr int32_t kAutoScrollBand = 40;

QColor scaled(const QColor& c, double factor) {
    const TColor bgr = static_cast<TColor>(c.red()) | static_cast<TColor>(c.green()) << 8 |
                       static_cast<TColor>(c.blue()) << 16;
    return bgrToQColor(ScaleColorBrightness(bgr, factor));
}

// The picture fitted into the area, keeping its aspect, centred.
void drawFitted(QPainter& painter, const QImage& picture, const QRect& area) {
    const PixelSize fit =
        fitSizeKeepAspect({picture.width(), picture.height()}, {area.width(), area.height()});
    if (fit.width <= 0 || fit.height <= 0) return;
    const QRect target(area.x() + (area.width() - fit.width) / 2, area.y() + (area.height() - fit.height) / 2,
                       fit.width, fit.height);
    // Saved and restored so that the smooth scaling hint does not stay on for the cells drawn
    // after this one.
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture);
    painter.restore();
}

// A red disc with a white cross over the lower right of an icon: the picture is there and broken.
void drawDamageMark(QPainter& painter, const QRect& icon) {
    const qreal size = std::min(icon.width(), icon.height()) * 0.5;
    if (size <= 0) return;
    // QRect::right() and bottom() are the last pixels inside, hence the + 1 to reach the true
    // edge. A 60-pixel icon at 0, 0 gets a badge from 30 to 60 both ways, with a rim of 2.5 and
    // the cross 9 in from its corners.
    const QRectF badge(icon.right() + 1 - size, icon.bottom() + 1 - size, size, size);
    const qreal rim = std::max<qreal>(size / 12, 1);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, rim));
    painter.setBrush(kDamageRed);
    // A pen is centred on the outline, so the disc shrinks by half the rim to keep the white ring
    // inside the badge.
    painter.drawEllipse(badge.adjusted(rim / 2, rim / 2, -rim / 2, -rim / 2));
    const qreal in = size * 0.3;
    painter.setPen(QPen(Qt::white, size / 7, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(badge.topLeft() + QPointF(in, in), badge.bottomRight() - QPointF(in, in));
    painter.drawLine(badge.topRight() + QPointF(-in, in), badge.bottomLeft() + QPointF(in, -in));
    painter.restore();
}

// Keys without a meaning in the grid give none, which lets keyPressEvent() try them as text. A is
// mapped with or without Ctrl; the caller sorts that out.
std::optional<ThumbKey> thumbKeyOf(int key) {
    switch (key) {
    case Qt::Key_Up: return ThumbKey::Up;
    case Qt::Key_Down: return ThumbKey::Down;
    case Qt::Key_Left: return ThumbKey::Left;
    case Qt::Key_Right: return ThumbKey::Right;
    case Qt::Key_PageUp: return ThumbKey::PageUp;
    case Qt::Key_PageDown: return ThumbKey::PageDown;
    case Qt::Key_Home: return ThumbKey::Home;
    case Qt::Key_End: return ThumbKey::End;
    case Qt::Key_A: return ThumbKey::A;
    default: return std::nullopt;
    }
}

}  // namespace

TThumbBrowser::TThumbBrowser(QWidget* parent, int32_t cacheSize)
    : QAbstractScrollArea(parent), fCacheSetting(cacheSize) {
    Logger().Log(TLogLevel::Info, "TThumbBrowser.create");
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, moves arrive only while a button is held, and the hot cell would not
    // follow the mouse.
    viewport()->setMouseTracking(true);
    // Qt then leaves the old pixels in place, so paintEvent() has to cover the whole viewport
    // itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setSingleStep(1);
    // Every change of the scroll value repaints through here, so setScrollPosition() needs no
    // update of its own.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { viewport()->update(); });
    fSelection.OnSelected = [this](int32_t index, bool selected) {
        if (OnThumbSelected) OnThumbSelected(index, selected);
    };
    // The collector's notices come back to this thread as queued calls: the collector never waits for
    // the window, and a call still queued when the browser goes is dropped with it.
    fCollector = std::make_unique<ThumbCollector<QImage>>(
        [this](int32_t index, std::stop_token) { return produce(index); },
        [this](int32_t) {
            // Merges a burst of finished pictures into one repaint: while a call is queued,
            // further notices return at once. The flag falls when that call runs, so the next
            // picture can queue another.
            if (fRepaintPosted.exchange(true)) return;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    fRepaintPosted = false;
                    viewport()->update();
                },
                Qt::QueuedConnection);
        },
        [this](bool busy) {
            // Unlike the repaints these are not merged, because the handler is given the value of
            // each change.
            QMetaObject::invokeMethod(
                this,
                [this, busy] {
                    if (OnBusy) OnBusy(busy);
                },
                Qt::QueuedConnection);
        },
        cacheSize);
    fTimer = new QTimer(this);
    fTimer->setInterval(100);
    connect(fTimer, &QTimer::timeout, this, [this] { timerTick(); });
    fTimer->start();
    // Comes after the collector is made, because relayout() also sets the capacity of the
    // collector's cache and skips that when there is none.
    relayout();
}

TThumbBrowser::~TThumbBrowser() {
    Logger().Log(TLogLevel::Info, "TThumbBrowser.destroy");
    // Joined here, while the members still exist: produce() uses fRequestLock and fRequestBitmap
    // from the collector's thread.
    terminateCollectorThread();
}

void TThumbBrowser::terminateCollectorThread() {
    Logger().Log(TLogLevel::Info, "TThumbBrowser.terminateCollectorThread");
    // A second call, such as the destructor's after an explicit one, ends here. Once the collector
    // is gone cache() gives null, and the cells are painted with captions but no pictures.
    if (!fCollector) return;
    Logger().Log(TLogLevel::Info, "TThumbBrowser: terminating thread");
    Logger().Log(TLogLevel::Info, "TThumbBrowser: waiting for collector thread to finish");
    // The collector never waits for this thread, so joining it cannot deadlock; the request in the
    // making ends within the maker's own time limits.
    fCollector.reset();
    Logger().Log(TLogLevel::Info, "TThumbBrowser: collector thread finished");
}

void TThumbBrowser::setRequestBitmap(RequestBitmap request) {
    // produce() reads the handler on another thread. A request already under way finishes with the
    // old handler, of which it holds a copy.
    std::scoped_lock lock(fRequestLock);
    fRequestBitmap = std::move(request);
}

// Runs on the collector's thread, so it must not touch widgets or the selection; the handler it
// calls is bound by the same rule.
ThumbMade<QImage> TThumbBrowser::produce(int32_t index) {
    RequestBitmap request;
    {
        // The lock covers only the copy. Held during the request, it would make setRequestBitmap()
        // on the GUI thread wait for a slow picture.
        std::scoped_lock lock(fRequestLock);
        request = fRequestBitmap;
    }
    if (!request) return {};
    ThumbMade<QImage> made = request(index);
    // A null image counts as no picture, but the damaged flag is kept, so that the cell can still
    // be marked as broken.
    if (!made.picture || made.picture->isNull()) return {std::nullopt, made.damaged};
    QImage& picture = *made.picture;
    // Never more than the largest cell needs, whatever the owner hands over: the cache's memory stays
    // bounded by its cell count.
    if (picture.width() > kMaxThumbSize || picture.height() > kMaxThumbSize)
        picture = picture.scaled(kMaxThumbSize, kMaxThumbSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return made;
}

ThumbCache<QImage>* TThumbBrowser::cache() {
    return fCollector ? &fCollector->cache() : nullptr;
}

void TThumbBrowser::setThumbCount(int32_t count) {
    Logger().LogFmt(TLogLevel::Info, "TThumbBrowser.setThumbCount (%d)", static_cast<int64_t>(count));
    count = std::max(count, 0);
    if (fCollector) fCollector->cache().setCount(count);
    // Set before relayout(), which works out the scroll range from thumbCount().
    fSelection.setCount(count);
    // The hot cell and the rubber band belong to the old items and may point past the new count.
    fHotIndex = -1;
    fRubberActive = false;
    relayout();
    verticalScrollBar()->setValue(0);
    viewport()->update();
}

void TThumbBrowser::setThumbSize(int32_t size) {
    Logger().LogFmt(TLogLevel::Info, "TThumbBrowser.setThumbSize sz=%d", static_cast<int64_t>(size));
    fCellSize = clampThumbSize(size);
    relayout();
}

void TThumbBrowser::setSelected(int32_t index, bool value) {
    fSelection.setSelected(index, value);
    viewport()->update();
}

void TThumbBrowser::setDefaultPicture(const QImage& picture) {
    fDefaultPicture = picture;
    viewport()->update();
}

void TThumbBrowser::setShowCheckBoxes(bool show) {
    fShowCheckBoxes = show;
    viewport()->update();
}

void TThumbBrowser::setAutoEnlarge(bool on) {
    fAutoEnlarge = on;
    viewport()->update();
}

int32_t TThumbBrowser::scrollPosition() const {
    return verticalScrollBar()->value();
}

void TThumbBrowser::setScrollPosition(int32_t position) {
    verticalScrollBar()->setValue(position);
}

ThumbView TThumbBrowser::currentView() const {
    // Worked out anew on each call from the scroll bar and fLayout. paintEvent() uses the same
    // inputs, so a hit test agrees with what is drawn.
    return thumbView(fLayout, scrollPosition(), viewport()->height(), thumbCount());
}

int32_t TThumbBrowser::indexAt(QPoint point) const {
    return thumbHitTest(fLayout, currentView(), thumbCount(), point.x(), point.y());
}

QRect TThumbBrowser::cellRect(int32_t index) const {
    if (index < 0 || index >= thumbCount()) return {};
    const ThumbView v = currentView();
    const int32_t c = fLayout.cellSize;
    const int64_t row = (int64_t{index} - v.firstIndex) / fLayout.columns;
    const int32_t column = (index - v.firstIndex) % fLayout.columns;
    return {column * c, static_cast<int>(row * c + v.yOffset), c, c};
}

void TThumbBrowser::showCell(int32_t index) {
    if (index < 0 || index >= thumbCount()) return;
    setScrollPosition(thumbScrollToShow(fLayout, scrollPosition(), viewport()->height(), index));
    viewport()->update();
}

void TThumbBrowser::relayout() {
    const int checkBox = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this);
    fLayout = thumbLayout(viewport()->width(), viewport()->height(), fCellSize, thumbCount(), checkBox);
    QScrollBar* bar = verticalScrollBar();
    // setRange() also pulls the present scroll value into the new range, so a grid that got
    // shorter does not stay scrolled past its end.
    bar->setRange(0, fLayout.scrollMax);
    bar->setPageStep(fLayout.largeChange);
    const int32_t c = fLayout.cellSize;
    // The number of rows that can show at once, rounded up, plus one for a row cut at the top.
    // With a height of 450 and cells of 100 that is 6: 40 pixels of a cut row, four whole rows and
    // 10 pixels of a sixth.
    const int32_t rowsOnScreen = (viewport()->height() + c - 1) / c + 1;
    if (fCollector)
        fCollector->cache().setCapacity(thumbCacheCapacity(fCacheSetting, fLayout.columns * rowsOnScreen));
    viewport()->update();
}

void TThumbBrowser::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

// --- painting ---

void TThumbBrowser::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const int32_t width = viewport()->width();
    const int32_t height = viewport()->height();
    const int32_t count = thumbCount();
    const ThumbView view = thumbView(fLayout, scrollPosition(), height, count);
    painter.setPen(bgrToQColor(kGridPen));
    painter.setBrush(bgrToQColor(kGridBrush));
    // Fills every pixel of the viewport: with a one-pixel pen the outline takes the last column
    // and row, hence the - 1.
    painter.drawRect(0, 0, width - 1, height - 1);

    ThumbCache<QImage>* pictures = cache();
    const int32_t columns = fLayout.columns;
    const int32_t screen = columns * view.visibleRows;
    // The end of the page after the screen, held to the last item. With 4 columns, 3 visible rows
    // and first index 8, the screen is 8 to 19 and the prefetch runs to 31, or to 24 if there are
    // 25 items. The sum is 64-bit so that it cannot overflow near the top of the index range.
    const int32_t lastPrefetch = std::min<int64_t>(int64_t{view.firstIndex} + 2 * screen - 1, count - 1);
    if (pictures) {
        pictures->setShown(view.firstIndex, view.visibleCount, lastPrefetch);
        // The next page is asked for first, so that the cells on screen, asked for below, are served
        // before it (the newest request goes first).
        for (int32_t i = lastPrefetch; i >= view.firstIndex + screen; --i) pictures->get(i, true);
    }
    // The hot cell can have been scrolled out of view without a mouse move; then nothing is
    // enlarged.
    const bool enlargeHot =
        fAutoEnlarge && fHotIndex >= view.firstIndex && fHotIndex < view.firstIndex + view.visibleCount;
    const int32_t c = fLayout.cellSize;
    for (int32_t k = 0; k < view.visibleCount; ++k) {
        const int32_t index = view.firstIndex + k;
        const int32_t x = (k % columns) * c;
        const int32_t y = (k / columns) * c + view.yOffset;
        // Left for after the loop: the enlarged cell reaches over its neighbours, and those drawn
        // later would cover it.
        if (enlargeHot && index == fHotIndex) continue;
        drawCell(painter, index, x, y, false);
    }
    if (enlargeHot) {
        const int32_t k = fHotIndex - view.firstIndex;
        drawCell(painter, fHotIndex, (k % columns) * c, (k / columns) * c + view.yOffset, true);
    }
    if (fRubberActive) {
        QPen pen(bgrToQColor(kRubberPen));
        pen.setWidth(2);
        painter.setPen(pen);
        painter.setBrush(QBrush(scaled(palette().color(QPalette::Highlight), 1.1), Qt::DiagCrossPattern));
        painter.drawRect(fRubber.normalized());
    }
}

void TThumbBrowser::drawCell(QPainter& painter, int32_t index, int32_t x, int32_t y, bool enlarged) {
    int32_t w = fLayout.cellSize;
    int32_t h = w;
    if (fRubberActive) {
        // Marks follow the band as a side effect of painting, so only cells being drawn are
        // tested, and a moved band takes effect with the next repaint. The + 1 turns the band's
        // last pixels into edges one past the end, as the cell's x + w and y + h are.
        const QRect band = fRubber.normalized();
        fSelection.setMarked(index,
                             RectsOverlap({x, y, x + w, y + h},
                                          {band.left(), band.top(), band.right() + 1, band.bottom() + 1}));
    }
    // Marked cells look selected while the band is still being dragged, before mouseUp() ends the
    // drag.
    const bool highlighted = fSelection.isSelected(index) || fSelection.isMarked(index);
    QColor brush = highlighted ? palette().color(QPalette::Highlight) : bgrToQColor(kCellBrush);
    if (enlarged) {
        brush = scaled(brush, 1.1);
        const int32_t size = std::min(kMaxThumbSize, roundHalfEven(2.0 * w));
        // Grows the cell about its centre, then lets it stick out of the viewport by at most 10
        // pixels where there is room. With a 500-pixel viewport, a 100-pixel cell enlarged to 200
        // moves from x 400 to 350 and is held at 310. The inner max keeps the upper limit from
        // falling below the lower one in a narrow viewport, which std::clamp does not allow.
        x = std::clamp(x - (size - w) / 2, -10, std::max(-10, viewport()->width() - size + 10));
        y = std::clamp(y - (size - h) / 2, -10, std::max(-10, viewport()->height() - size + 10));
        w = h = size;
    }
    // The frame leaves its gap to the next cell on the right and below only: a cell of 100 has a
    // frame of 97.
    const int32_t frameW = w - w / 30;
    const int32_t frameH = h - w / 30;
    const double corner = (w / 10) / 2.0;
    painter.setPen(bgrToQColor(ScaleColorBrightness(kCellPen, 1.2)));
    painter.setBrush(brush);
    painter.drawRoundedRect(QRectF(x, y, frameW, frameH), corner, corner);

    const int32_t caption = fLayout.captionHeight;
    const int32_t m = caption / 6;
    if (ThumbCache<QImage>* pictures = cache()) {
        using Has = ThumbCache<QImage>::Has;
        // Asks for the picture if it is not there yet. Until the collector's notice brings a
        // repaint, none of the branches below applies and the cell shows just its frame and
        // caption.
        const ThumbCache<QImage>::Look look = pictures->get(index, true);
        const int32_t areaW = frameW - 2 * m;
        const int32_t areaH = frameH - caption - 2 * m;
        const QRect area(x + m, y + m, areaW, areaH);
        if (look.has == Has::Made) {
            drawFitted(painter, look.picture, area);
        } else if (look.has == Has::NoPicture || look.has == Has::Damaged) {
            // The item's icon, or the default picture where it has none; a damaged picture crossed out.
            const QIcon icon = OnGetIcon ? OnGetIcon(index) : QIcon();
            // Two thirds of the shorter side. A frame of 97 with a caption of 24 and margin 4
            // leaves 89 by 65, so the icon is 43; the 1 keeps tiny cells from a size of zero.
            const int32_t side = std::max(1, std::min(areaW, areaH) * 2 / 3);
            const QRect iconRect(area.x() + (areaW - side) / 2, area.y() + (areaH - side) / 2, side, side);
            if (!icon.isNull())
                icon.paint(&painter, iconRect);
            else if (!fDefaultPicture.isNull())
                drawFitted(painter, fDefaultPicture, area);
            if (look.has == Has::Damaged) drawDamageMark(painter, iconRect);
        }
    }
    if (OnGetCaption) {
        QFont font = painter.font();
        // Qt refuses a pixel size of zero or less, which a very low caption would give.
        font.setPixelSize(std::max(1, caption / 2));
        painter.setFont(font);
        painter.setPen(highlighted ? Qt::white : Qt::black);
        const QRect box(x + m, y + frameH - caption, frameW - 2 * m, caption);
        painter.drawText(box, Qt::AlignCenter,
                         TextRectEllipsis(painter.fontMetrics(), OnGetCaption(index), box.width()));
    }
    // The box's place in fLayout is that of a plain cell, and clicks are tested against it, so an
    // enlarged cell shows none.
    if (fShowCheckBoxes && !enlarged) {
        const int32_t state = OnGetCheckState ? OnGetCheckState(index) : 0;
        QStyleOptionButton option;
        option.initFrom(this);
        const PixelRect& b = fLayout.checkBox;
        option.rect = QRect(x + b.left, y + b.top, b.right - b.left, b.bottom - b.top);
        option.state |= QStyle::State_Enabled;
        option.state |= state == 0   ? QStyle::State_Off
                        : state == 1 ? QStyle::State_On
                                     : QStyle::State_NoChange;
        style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, this);
    }
}

// --- mouse and keys ---

void TThumbBrowser::toggleCheck(int32_t index) {
    // Without a getter the state counts as partly checked, so the item becomes checked. Only 1
    // turns into 0; both 0 and 2 turn into 1.
    int32_t state = 2;
    if (OnGetCheckState) state = OnGetCheckState(index);
    if (OnSetCheckState) OnSetCheckState(index, state == 1 ? 0 : 1);
}

void TThumbBrowser::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    const QPoint at = event->position().toPoint();
    fMouseDownLeft = true;
    fDragged = false;
    // A band of one point, not shown until a move sets fRubberActive; the press point stays its
    // fixed corner.
    fRubber = QRect(at, at);
    setFocus(Qt::MouseFocusReason);
    const ThumbView view = currentView();
    const int32_t hit = thumbHitTest(fLayout, view, thumbCount(), at.x(), at.y());
    const bool onCheckBox = hit >= 0 && thumbOnCheckBox(fLayout, view, at.x(), at.y());
    const Qt::KeyboardModifiers mods = event->modifiers();
    // The selection decides whether the press changes the selection or the check box; true means
    // that the box of the hit cell is to be toggled.
    if (fSelection.mouseDown(hit, onCheckBox, mods & Qt::ControlModifier, mods & Qt::ShiftModifier,
                             fShowCheckBoxes))
        toggleCheck(hit);
    viewport()->update();
}

void TThumbBrowser::mouseMoveEvent(QMouseEvent* event) {
    fMouse = event->position().toPoint();
    // Both are needed: the press must have begun in this grid and the button must still be down,
    // so a drag from elsewhere starts no band.
    if (fMouseDownLeft && (event->buttons() & Qt::LeftButton)) {
        // No hot cell during a drag, as its enlarged picture would hide the cells being marked.
        fHotIndex = -1;
        fRubberActive = true;
        fDragged = true;
        fRubber.setBottomRight(fMouse);
        viewport()->update();
        return;
    }
    const int32_t hit = indexAt(fMouse);
    if (hit != fHotIndex) {
        fHotIndex = hit;
        viewport()->update();
    }
}

void TThumbBrowser::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(event);
    // Read before the flags are reset below. Any move with the button down has set fDragged, so
    // the end of a rubber band is not reported as a click.
    const bool click = fMouseDownLeft && !fDragged;
    fSelection.mouseUp();
    fMouseDownLeft = false;
    fRubberActive = false;
    viewport()->update();
    if (click && OnThumbClicked) OnThumbClicked(fSelection.focusIndex());
}

void TThumbBrowser::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseDoubleClickEvent(event);
    // The second press of a double click is a press as well, then the cell it hit is opened.
    mousePressEvent(event);
    if (OnThumbDoubleClicked) OnThumbDoubleClicked(fSelection.focusIndex());
    // Ends any drag the first press began.
    fSelection.mouseUp();
    // With this cleared, the release that follows a double click does not count as a click in
    // mouseReleaseEvent().
    fMouseDownLeft = false;
    fRubberActive = false;
    viewport()->update();
}

void TThumbBrowser::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    // Only the direction counts, not the size of the delta. A purely sideways wheel has a y of 0
    // and scrolls nothing.
    if (delta < 0) setScrollPosition(std::min(scrollPosition() + kWheelStep, fLayout.scrollMax));
    if (delta > 0) setScrollPosition(std::max(scrollPosition() - kWheelStep, 0));
    event->accept();
}

bool TThumbBrowser::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Enter) fMouseInside = true;
    if (event->type() == QEvent::Leave) {
        fMouseInside = false;
        // No move event follows once the mouse is outside, so the enlarged cell has to be dropped
        // here.
        fHotIndex = -1;
        viewport()->update();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void TThumbBrowser::timerTick() {
    // A rubber band dragged to an edge scrolls the grid on. (The mouse merely resting near an edge does
    // not: the cells would move away under it.)
    if (!fMouseInside || !fRubberActive) return;
    const int32_t before = scrollPosition();
    // fMouse is the last reported place, so a mouse held still at the edge keeps scrolling, one
    // step per 100 ms tick. In a viewport 600 high the bands are y below 40 and y above 560.
    if (fMouse.y() < kAutoScrollBand) setScrollPosition(std::max(before - 1, 0));
    if (fMouse.y() > viewport()->height() - kAutoScrollBand)
        setScrollPosition(std::min(before + 1, fLayout.scrollMax));
    if (scrollPosition() != before) viewport()->update();
}

void TThumbBrowser::applyScroll(ThumbScroll scroll) {
    // fSelection has already handled the key when this runs, so focusIndex() is the new focus and
    // the scroll follows it.
    setScrollPosition(thumbScrollAfterKey(scroll, fLayout, scrollPosition(), viewport()->height(),
                                          fSelection.focusIndex()));
}

void TThumbBrowser::keyPressEvent(QKeyEvent* event) {
    const std::optional<ThumbKey> key = thumbKeyOf(event->key());
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    // A plain A is no command and falls through to the text branch.
    if (key && (*key != ThumbKey::A || ctrl)) {
        // A page is the rows shown whole.
        const int32_t rows = std::max(1, viewport()->height() / fLayout.cellSize);
        applyScroll(fSelection.key(*key, ctrl, shift, fLayout.columns, fLayout.columns * rows));
        viewport()->update();
        event->accept();
        return;
    }
    if (!event->text().isEmpty() && event->text()[0].isPrint() && !ctrl && OnKeyText) {
        OnKeyText(event->text());
        event->accept();
        return;
    }
    // An ignored key event goes on to the parent widget, which can then use it.
    event->ignore();
}

}  // namespace salvor
