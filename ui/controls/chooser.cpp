/*
 * Lays out, paints and drives a scrolling row of square picture tiles. Painting, hit testing and
 * scrolling all work from geometry(), a fresh snapshot of the widget's size, the tile count and
 * fFirstVisible, so what is drawn and what the mouse hits agree. fItems owns the tiles; fSelected
 * and fHot are plain pointers into it and go stale once the list is emptied. A change of size,
 * tile count or first tile has to be followed by updateButtons(), which decides whether the two
 * scroll buttons show. Input handlers change the state first and emit their signal afterwards, so
 * a slot reads the new state.
 */
#include "ui/controls/chooser.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

#include "core/logger.h"
#include "ui/pictures.h"

namespace salvor {

TChooser::TChooser(QWidget* parent) : QWidget(parent) {
    Logger().Log(TLogLevel::Info, "TChooser.create");
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    auto makeButton = [this](const char* picture, const char* themeName, const char* name) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoRaise(true);
        b->setIcon(loadIcon(picture, themeName));
        b->setIconSize({24, 24});
        b->setAccessibleName(QString::fromLatin1(name));
        return b;
    };
    // Both buttons must exist before recalc() below, which places them through these pointers; the
    // members have no initial value.
    fBack = makeButton("chooser_back", "go-previous", "ChooserBack");
    fForward = makeButton("chooser_forward", "go-next", "ChooserForward");
    connect(fBack, &QToolButton::clicked, this, &TChooser::scrollBack);
    connect(fForward, &QToolButton::clicked, this, &TChooser::scrollForward);
    recalc();
    Logger().Log(TLogLevel::Info, "TChooser.create done");
}

TChooser::~TChooser() {
    Logger().Log(TLogLevel::Info, "TChooser destroy");
}

// The returned pointer stays good while further tiles are added, because the vector holds pointers
// to separately allocated tiles; it ends with clear(). update() only schedules a repaint, so a
// caption set right after the call is still drawn in time.
TChooserItem* TChooser::addItem() {
    fItems.push_back(std::make_unique<TChooserItem>());
    updateButtons();
    update();
    return fItems.back().get();
}

TChooserItem* TChooser::getItem(int32_t index) const {
    if (index < 0 || index >= count()) return nullptr;
    return fItems[static_cast<size_t>(index)].get();
}

void TChooser::clear() {
    // Both pointers are dropped before the tiles they point at are destroyed. No signal is emitted
    // here, so listeners do not hear that the selection has gone.
    fSelected = nullptr;
    fHot = nullptr;
    fItems.clear();
    fFirstVisible = 0;
    updateButtons();
    update();
}

// A null item takes the selection away. The item is not looked up in the list, and a tile outside
// the visible part is not scrolled into view; keyPressEvent does that itself before it calls here.
void TChooser::setSelected(TChooserItem* item) {
    fSelected = item;
    update();
    emit selectedChanged();
}

int32_t TChooser::getSelectedIndex() const {
    return indexOf(fSelected);
}

// Compares addresses, not contents, so two tiles with the same caption stay distinct. Null matches
// no tile and gives -1, which is how getSelectedIndex() reports that nothing is selected.
int32_t TChooser::indexOf(const TChooserItem* item) const {
    for (size_t i = 0; i < fItems.size(); ++i)
        if (fItems[i].get() == item) return static_cast<int32_t>(i);
    return -1;
}

void TChooser::setImages(const QList<QPixmap>* images) {
    fImages = images;
    update();
}

ChooserGeometry TChooser::geometry() const {
    return {width(), height(), count(), fFirstVisible};
}

void TChooser::scrollBack() {
    fFirstVisible = geometry().scrolledBack();
    updateButtons();
    update();
}

void TChooser::scrollForward() {
    fFirstVisible = geometry().scrolledForward();
    updateButtons();
    update();
}

void TChooser::recalc() {
    Logger().Log(TLogLevel::Debug, "TChooser.recalc");
    // The back button covers x 0 to 29 and the forward button the last 30 pixels; the tiles start
    // at 60, which leaves a gap of one button width.
    fBack->setGeometry(0, 0, ChooserGeometry::kButtonWidth, height());
    fForward->setGeometry(width() - ChooserGeometry::kButtonWidth, 0, ChooserGeometry::kButtonWidth,
                          height());
    updateButtons();
}

void TChooser::updateButtons() {
    const ChooserGeometry g = geometry();
    fBack->setVisible(g.backVisible());
    fForward->setVisible(g.forwardVisible());
}

void TChooser::resizeEvent(QResizeEvent* event) {
    Logger().Log(TLogLevel::Debug, "TChooser.OnResize");
    QWidget::resizeEvent(event);
    recalc();
}

namespace {
// Shared by tileEdgeFor() and paintEvent(): the measured height fits the painted caption only
// while both use the same font.
QFont captionFont(QFont font) {
    font.setPixelSize(12);
    return font;
}
}  // namespace

int TChooser::tileEdgeFor(int pictureHeight) const {
    // With a 48 pixel picture and a line spacing of 15 this is 10 + 48 + 4 + 2 * 15 + 9 = 101.
    return kPictureTop + pictureHeight + 4 + 2 * QFontMetrics(captionFont(font())).lineSpacing() +
           kCaptionInset;
}

TChooserItem* TChooser::itemAt(int x) const {
    // hitTest gives -1 off the tiles, and getItem turns that into nullptr, so callers test just
    // the pointer.
    return getItem(geometry().hitTest(x));
}

void TChooser::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    p.fillRect(rect(), pal.window());
    const ChooserGeometry g = geometry();
    const int h = g.height;
    p.setFont(captionFont(p.font()));
    // One past the last drawn tile. visibleCount() is capped at the tiles left from firstVisible
    // on, which keeps the index into fItems in range.
    const int last = g.firstVisible + g.visibleCount();
    for (int i = g.firstVisible; i < last; ++i) {
        const TChooserItem& item = *fItems[static_cast<size_t>(i)];
        const int x = g.tileX(i);
        QColor textColor = pal.color(QPalette::WindowText);
        // Selection wins over the mouse: a tile that is both is painted as selected.
        if (&item == fSelected || &item == fHot) {
            if (&item == fSelected) {
                p.setPen(QPen(bgrToQColor(0x808080), 1));
                p.setBrush(pal.highlight());
                if (item.Enabled) textColor = pal.color(QPalette::HighlightedText);
            } else {
                // Each channel is 192, and 192 * 1.2 = 230.4 is rounded to 230, a lighter grey.
                const QColor hotColor = bgrToQColor(ScaleColorBrightness(0xC0C0C0, 1.2));
                p.setPen(QPen(hotColor, 1));
                p.setBrush(hotColor);
            }
            // The half pixel puts the one pixel wide outline on whole pixels, so it is not smeared
            // over two by the antialiasing.
            p.drawRoundedRect(QRectF(x + 0.5, 0.5, h - 1, h - 1), 15, 15);
        }
        // The list belongs to someone else and may be shorter than the tiles expect, so the index
        // is checked at each paint; a tile without a picture still gets its caption.
        if (fImages && item.ImageIndex >= 0 && item.ImageIndex < fImages->size()) {
            const QPixmap& picture = fImages->at(item.ImageIndex);
            p.setOpacity(item.Enabled ? 1.0 : 0.25);
            p.drawPixmap(x + (h - picture.width()) / 2, kPictureTop, picture);
            p.setOpacity(1.0);
        }
        // Comes after the selection's colour so that a disabled tile keeps grey text even while it
        // is selected.
        if (!item.Enabled) textColor = bgrToQColor(0xC0C0C0);
        p.setPen(textColor);
        // The caption stays inside the keyboard's ring (4.5 pixels in, 2 wide, round corners of 11).
        const int inset = kCaptionInset;
        // This box only measures the wrapped caption. The text is then placed from the bottom up:
        // in a 110 pixel tile a caption 30 high starts at 110 - 30 - 9 = 71.
        const QRect box(x + inset, 0, h - 2 * inset, h);
        const QRect textBounds =
            p.fontMetrics().boundingRect(box, Qt::AlignHCenter | Qt::TextWordWrap, item.Caption);
        const QRect textRect(x + inset, h - textBounds.height() - inset, h - 2 * inset, textBounds.height());
        p.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, item.Caption);
    }
    // The keyboard's place: a ring inside the selected tile, in the colour of the selection's text so
    // that it shows on the selection; around the row while no tile is selected.
    if (hasFocus()) {
        const int32_t selected = getSelectedIndex();
        // A selected tile that is scrolled out of view counts as not shown, so the ring then goes
        // around the whole row too.
        const bool tileShown = selected >= g.firstVisible && selected < last;
        const QRectF ring = tileShown ? QRectF(g.tileX(selected) + 4.5, 4.5, h - 9, h - 9)
                                      : QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        p.setPen(
            QPen(pal.color(tileShown ? QPalette::HighlightedText : QPalette::Highlight), 2, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(ring, 11, 11);
    }
}

void TChooser::mousePressEvent(QMouseEvent* event) {
    fLastMouse = event->position().toPoint();
    if (focusPolicy() != Qt::NoFocus) setFocus(Qt::MouseFocusReason);
    TChooserItem* item = itemAt(fLastMouse.x());
    // The button is not checked, so a right press selects as a left one does. A press on the tile
    // already selected emits nothing, unlike setSelected().
    if (item && item != fSelected && item->Enabled) {
        fSelected = item;
        update();
        emit selectedChanged();
    }
}

void TChooser::mouseMoveEvent(QMouseEvent* event) {
    fLastMouse = event->position().toPoint();
    TChooserItem* item = itemAt(fLastMouse.x());
    // Over a gap or a disabled tile the earlier hot tile is kept; leaveEvent() drops it.
    if (item && item != fHot && item->Enabled) {
        fHot = item;
        update();
        emit hotChanged();
    }
}

void TChooser::mouseDoubleClickEvent(QMouseEvent* event) {
    Logger().Log(TLogLevel::Info, "TChoose.OnDblClickEvent");
    fLastMouse = event->position().toPoint();
    TChooserItem* item = itemAt(fLastMouse.x());
    // The first press of the pair has already selected an enabled tile, so the two match here; on
    // a disabled, unselected tile they differ and nothing is emitted.
    if (fSelected && item == fSelected) emit itemDoubleClicked();
}

void TChooser::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Return is consumed even with nothing selected, so it is not passed on to the parent.
        if (fSelected) emit itemDoubleClicked();
        return;
    }
    if (key != Qt::Key_Left && key != Qt::Key_Right) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int32_t step = key == Qt::Key_Right ? 1 : -1;
    int32_t i = getSelectedIndex();
    // Without a selection the walk starts just outside the row, so that the first step lands on
    // tile 0 for Right and on the last tile for Left.
    if (i < 0) i = step > 0 ? -1 : count();
    // Disabled tiles are stepped over. When no enabled tile is left in that direction, the loop
    // runs out and selection and scroll position stay as they were.
    for (i += step; i >= 0 && i < count(); i += step) {
        TChooserItem* item = getItem(i);
        if (!item->Enabled) continue;
        ChooserGeometry g = geometry();
        // At least 1, so that a control too narrow for a whole tile still scrolls to the chosen
        // one. With 4 tiles visible from 0, going to tile 4 makes the first one 4 - 4 + 1 = 1.
        const int32_t visible = std::max(1, g.visibleCount());
        if (i < fFirstVisible) fFirstVisible = i;
        if (i >= fFirstVisible + visible) fFirstVisible = i - visible + 1;
        updateButtons();
        setSelected(item);
        return;
    }
}

void TChooser::leaveEvent(QEvent* event) {
    if (fHot) {
        fHot = nullptr;
        update();
        emit hotChanged();
    }
    QWidget::leaveEvent(event);
}

}  // namespace salvor
