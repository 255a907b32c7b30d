/*
 * Paints each header section itself and asks for a width that suits that painting. paintSection()
 * and sectionSizeFromContents() read the same text from the model and share the two margins, so a
 * change to the frame or the margins in one has to be matched in the other.
 */
#include "ui/controls/gradient_header.h"

#include <QLinearGradient>
#include <QPainter>

#include "ui/pictures.h"

namespace salvor {

TGradientHeaderControl::TGradientHeaderControl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(true);
    setHighlightSections(false);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void TGradientHeaderControl::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (!rect.isValid()) return;
    painter->save();
    const int middle = rect.top() + rect.height() / 2;
    // Fills from top up to, but not including, bottom, so the two halves meet at the middle
    // without overlapping.
    auto half = [&](int top, int bottom, double from, double to) {
        QLinearGradient g(0, top, 0, bottom);
        g.setColorAt(0, bgrToQColor(ScaleColorBrightness(kBaseColor, from)));
        g.setColorAt(1, bgrToQColor(ScaleColorBrightness(kBaseColor, to)));
        painter->fillRect(QRect(rect.left(), top, rect.width(), bottom - top), g);
    };
    half(rect.top(), middle, 1.25, 1.2);
    // QRect::bottom() is the last row inside the rectangle, hence the + 1 for an exclusive end.
    half(middle, rect.bottom() + 1, 1.15, 1.1);
    // Neighbouring sections share one border line.
    painter->setPen(bgrToQColor(0x808080));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(rect.adjusted(0, 0, -1, -1));
    const QString text = model() ? model()->headerData(logicalIndex, orientation()).toString() : QString();
    painter->setPen(QColor(Qt::black));
    // Keeps the text off the frame; restore() at the end lifts the clip again for the next
    // section.
    painter->setClipRect(rect.adjusted(1, 1, -1, -1));
    const QRect textRect = rect.adjusted(kTextLeft, 0, -kTextRight, 0);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                      TextRectEllipsis(painter->fontMetrics(), text, textRect.width()));
    painter->restore();
}

QSize TGradientHeaderControl::sectionSizeFromContents(int logicalIndex) const {
    QSize size = QHeaderView::sectionSizeFromContents(logicalIndex);
    const QString text = model() ? model()->headerData(logicalIndex, orientation()).toString() : QString();
    // The frame's line on either side, the margins and the text.
    size.setWidth(fontMetrics().horizontalAdvance(text) + kTextLeft + kTextRight + 2);
    return size;
}

}  // namespace salvor
