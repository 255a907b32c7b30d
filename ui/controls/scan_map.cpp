/*
 * Paints the block states of a disk scan as a band of coloured cells over the disk's partitions,
 * and the colour legend in a second widget. fRuns records the states by block, while fLayout holds
 * the cells for the present width, so a resize rebuilds the cells from the runs. Mouse events turn
 * x into a cell index kept in fHot or fClicked, where -1 means none, and OnCellChange announces
 * the change. The disk is read again while painting, so it must outlive its showing.
 */
#include "ui/controls/scan_map.h"

#include <QMouseEvent>
#include <QPainter>

#include "core/logger.h"
#include "disk/disk.h"
#include "disk/partition.h"
#include "engine/diagnostics_scan.h"
#include "ui/ui_text.h"

namespace salvor {

namespace {
// QColor::fromRgb ignores the alpha bits, so a plain RRGGBB value gives an opaque colour.
QColor rgb(uint32_t value) {
    return QColor::fromRgb(value);
}
QColor stateColour(uint32_t state) {
    return rgb(ScanMapLayout::stateColour(state));
}
}  // namespace

Tgraphmap::Tgraphmap(QWidget* parent) : QWidget(parent) {
    Logger().Log(TLogLevel::Info, "Tgraphmap.create");
    setObjectName(QStringLiteral("Tgraphmap"));
    // Without tracking, Qt sends move events only while a button is held, and the hot cell would
    // not follow the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    Logger().Log(TLogLevel::Info, "Tgraphmap.create done");
}

Tgraphmap::~Tgraphmap() {
    Logger().Log(TLogLevel::Info, "Tgraphmap destroy");
}

QSize Tgraphmap::sizeHint() const {
    // The band with its frame, and the caption above it.
    return {600, ScanMapLayout::kBandHeight + 2 * ScanMapLayout::kMargin + 2 * QFontMetrics(font()).height()};
}

QSize Tgraphmap::minimumSizeHint() const {
    return {4 * ScanMapLayout::kMargin, ScanMapLayout::kBandHeight + 40};
}

void Tgraphmap::setDisk(TDisk* disk) {
    fDisk = disk;
    setTotal(disk ? diagnosticsBlockCount(*disk) : 0);
}

void Tgraphmap::setTotal(uint64_t totalBlocks) {
    // The old runs and marks belong to the old total, so they go. Lost marks are not announced
    // through OnCellChange; OnLayoutChange is the only notice.
    fRuns.clear();
    fLayout.setTotal(totalBlocks, width());
    fHot = fClicked = -1;
    update();
    if (OnLayoutChange) OnLayoutChange();
}

void Tgraphmap::relayout() {
    fLayout.setTotal(fLayout.totalBlocks(), width());
    fLayout.setRuns(fRuns);
    // The new width may give fewer cells, and a clicked mark past the last one would be outlined
    // beyond the map.
    if (fHot >= fLayout.cellCount()) fHot = -1;
    if (fClicked >= fLayout.cellCount()) fClicked = -1;
    if (OnLayoutChange) OnLayoutChange();
}

void Tgraphmap::addBlockState(uint32_t state, uint64_t block) {
    // Only states 0 to 5 become runs that survive a new layout. Unlike setRuns this does not call
    // update(), so the change shows at the next repaint.
    if (state <= 5) fRuns.push_back({static_cast<TDiagBlockStatus>(state), block, 1});
    fLayout.addBlockState(state, block);
}

void Tgraphmap::setRuns(std::vector<DiagRun> runs) {
    fRuns = std::move(runs);
    fLayout.setRuns(fRuns);
    update();
}

void Tgraphmap::clearCells() {
    fRuns.clear();
    fLayout.clearCells();
    update();
}

void Tgraphmap::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The cells are the runs drawn at this width: a new width lays them out again.
    relayout();
}

void Tgraphmap::paintHeader(QPainter& p, int top, int bottom) {
    const int x0 = ScanMapLayout::kMargin;
    const int x1 = ScanMapLayout::kMargin + fLayout.drawnWidth() - 1;
    const QRect band(QPoint(x0, top), QPoint(x1, bottom));
    const QRect frame = band.adjusted(-4, -4, 4, 4);
    const int textY = top - 20;
    const QFontMetrics fm(font());
    auto caption = [&](const std::string& text) {
        p.setPen(Qt::black);
        p.drawText(QPoint(x0 + 4, textY + fm.ascent()), qs(text));
    };
    if (!fDisk) return;
    if (!fDisk->isWholePhysicalDisk()) {
        p.fillRect(band, stateColour(0));
        caption(trFmt("diskdiag_logicalvolume", fDisk->getName()));
        p.setPen(Qt::black);
        p.drawRect(frame);
        return;
    }
    p.fillRect(band, rgb(ScanMapLayout::kBackground));
    p.setPen(Qt::black);
    p.drawRect(frame);
    caption(trFmt("diskdiag_physicalDisk", fDisk->getName()));
    bool tableMarked = false;
    for (uint32_t i = 0; i < fDisk->getPartitionCount(); ++i) {
        const auto* part = dynamic_cast<const TPartition*>(fDisk->getPartition(i));
        if (!part || part->lastBlock() < part->firstBlock()) continue;
        const int p0 = fLayout.blockX(part->firstBlock());
        const int p1 = fLayout.blockX(part->lastBlock()) + 1;
        const QRect span(QPoint(p0, top), QPoint(p1, bottom));
        p.fillRect(span, stateColour(0));
        QString label = QStringLiteral("%1: %2").arg(i).arg(qs(part->getName()));
        // The label shrinks in two steps: number and name, number alone, nothing. With p0 = 100
        // and p1 = 130 a text wider than 34 pixels is refused.
        if (fm.horizontalAdvance(label) > p1 - p0 + 4) label = QString::number(i);
        if (fm.horizontalAdvance(label) > p1 - p0 + 4) label.clear();
        p.setPen(Qt::white);
        p.drawText(QPoint(p0 + 4, top + 4 + fm.ascent()), label);
        p.setPen(Qt::black);
        p.drawRect(span);
        // Only the first partition with a valid range gets its tableBlock marked. The stripe is at
        // least 5 pixels wide, so it stays visible on a large disk: t0 = 20 with the next block
        // also at 20 paints 20 to 24.
        if (!tableMarked) {
            tableMarked = true;
            const int t0 = fLayout.blockX(part->tableBlock);
            const int t1 = std::max(t0 + 3, fLayout.blockX(part->tableBlock + 1)) + 1;
            p.fillRect(QRect(QPoint(t0, top), QPoint(t1, bottom)), stateColour(5));
        }
    }
}

void Tgraphmap::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), rgb(ScanMapLayout::kBackground));
    if (!fLayout.valid()) return;
    const int h = height();
    const int top = std::max(0, h / 2 + ScanMapLayout::kYOffset - ScanMapLayout::kBandHeight / 2);
    const int bottom = std::min(h - 1, h / 2 + ScanMapLayout::kBandHeight / 2 + ScanMapLayout::kYOffset - 1);
    // The header goes first and the cells over it, so the partitions stay visible where getCell
    // gives nothing.
    paintHeader(p, top, bottom);
    const int y = std::max(0, h / 2 + ScanMapLayout::kYOffset - ScanMapLayout::kCellHeight / 2);
    const int w = ScanMapLayout::kCellWidth;
    for (uint32_t i = 0; i < fLayout.cellCount(); ++i) {
        const auto cell = fLayout.getCell(i);
        if (!cell) continue;
        p.fillRect(ScanMapLayout::kMargin + int(i) * w, y, w, ScanMapLayout::kCellHeight,
                   stateColour(ScanMapLayout::cellState(*cell)));
    }
    // Drawn after the cells because a one-pixel outline covers w + 1 columns, and the next cell
    // would paint over its right side. The height less 1 keeps the bottom line within the cell.
    if (fClicked >= 0) {
        p.setPen(rgb(fClicked == fHot ? ScanMapLayout::kHotClickedPen : ScanMapLayout::kClickedPen));
        p.drawRect(ScanMapLayout::kMargin + int(fClicked) * w, y, w, ScanMapLayout::kCellHeight - 1);
    }
}

void Tgraphmap::setHot(int64_t cell) {
    // Moves within one cell end here, so they cost no repaint and no callback.
    if (cell == fHot) return;
    fHot = cell;
    update();
    if (OnCellChange) OnCellChange();
}

void Tgraphmap::mouseMoveEvent(QMouseEvent* event) {
    setHot(fLayout.hitTest(event->position().toPoint().x()));
}

void Tgraphmap::mousePressEvent(QMouseEvent* event) {
    // Only x counts and the button is not checked, so a press at any height selects the cell.
    const int64_t cell = fLayout.hitTest(event->position().toPoint().x());
    if (cell == fClicked) return;
    fClicked = cell;
    update();
    if (OnCellChange) OnCellChange();
}

void Tgraphmap::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (fHot >= 0) setHot(-1);
}

// --- the legend ---

TgraphmapLegend::TgraphmapLegend(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TgraphmapLegend"));
}

QSize TgraphmapLegend::sizeHint() const {
    const QFontMetrics fm(font());
    int w = 0;
    // The widest label sets the width of all items: with a text height of 16 and a label of 80 the
    // hint is 3 * 116 + 20 = 368 by 2 * 26 + 20 = 72.
    for (const char* key : kDiagBlockStatusKeys) w = std::max(w, fm.horizontalAdvance(trq(key)));
    // Three items a row.
    return {3 * (fm.height() + 5 + w + 15) + 20, 2 * (fm.height() + 10) + 20};
}

void TgraphmapLegend::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QFontMetrics fm(font());
    std::vector<int32_t> widths;
    for (const char* key : kDiagBlockStatusKeys) widths.push_back(fm.horizontalAdvance(trq(key)));
    const int h = fm.height();
    const auto places = placeLegend(widths, h, width(), height());
    p.setPen(palette().color(QPalette::WindowText));
    for (size_t i = 0; i < places.size(); ++i) {
        if (!places[i]) continue;
        const auto [x, y] = *places[i];
        // The index is label, place and state number at once, so kDiagBlockStatusKeys must stay in
        // the order of the states.
        p.fillRect(x, y, h, h, stateColour(static_cast<uint32_t>(i)));
        p.drawText(QRect(x + h + 5, y, widths[i] + 2, h), Qt::AlignLeft | Qt::AlignVCenter,
                   trq(kDiagBlockStatusKeys[i]));
    }
}

}  // namespace salvor
