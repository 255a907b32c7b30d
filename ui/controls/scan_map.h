#pragma once
// Tgraphmap: the diagnostics scan map, a row of thin cells across the disk, each coloured by the states
// of its blocks, under a band that shows the disk's partitions (or the volume's name). It draws from the
// scan's runs, so a large disk costs what a small one does. TgraphmapLegend names the six colours.
// The disk is referenced, not owned: whoever sets it keeps it alive while it is shown. GUI thread.

#include <QWidget>
#include <functional>

#include "ui/controls/scan_map_layout.h"

namespace salvor {

class TDisk;

class Tgraphmap : public QWidget {
    Q_OBJECT
public:
    explicit Tgraphmap(QWidget* parent = nullptr);
    ~Tgraphmap() override;

    // Takes the disk's block count and lays the row out anew (every cell empty).
    void setDisk(TDisk* disk);
    TDisk* disk() const { return fDisk; }
    void setTotal(uint64_t totalBlocks);
    // Counts one block of the state in its cell.
    void addBlockState(uint32_t state, uint64_t block);
    // The cells again from the scan's runs (the latest state of each block), repainted.
    void setRuns(std::vector<DiagRun> runs);
    void clearCells();
    const ScanMapLayout& layout() const { return fLayout; }
    int64_t hotCell() const { return fHot; }
    int64_t clickedCell() const { return fClicked; }
    // The hot or the clicked cell changed.
    std::function<void()> OnCellChange;
    // The row was laid out anew (another disk or width): the blocks per cell may have changed.
    std::function<void()> OnLayoutChange;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void relayout();
    void paintHeader(QPainter& p, int top, int bottom);
    void setHot(int64_t cell);

    TDisk* fDisk = nullptr;
    ScanMapLayout fLayout;
    std::vector<DiagRun> fRuns;  // what the cells show, kept for a new layout
    int64_t fHot = -1;
    int64_t fClicked = -1;
};

class TgraphmapLegend : public QWidget {
    Q_OBJECT
public:
    explicit TgraphmapLegend(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace salvor
