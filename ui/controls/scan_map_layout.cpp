/*
 * Turns a block count and a control width into one row of cells, then tallies block states into
 * them. setTotal() fixes the blocks per cell and empties the counts; addRun(), which single blocks
 * and whole scans both go through, cuts a run at the cell borders and adds the pieces. Until
 * setTotal() has been given at least one block, runs are dropped and lookups find nothing. The
 * lookups map indices, pixels and blocks onto that same row, while placeLegend() shares no state
 * with it.
 */
#include "ui/controls/scan_map_layout.h"

#include <algorithm>
#include <cmath>

namespace salvor {

namespace {
// Unknown, used, file system, free, bad, partition table.
constexpr std::array<uint32_t, 6> kStateColours = {0x800000, 0x008000, 0x0000FF,
                                                   0x000000, 0xFF0000, 0x000080};
constexpr uint32_t kBad = 4, kTable = 5, kFileSystem = 2;
}  // namespace

uint32_t ScanMapLayout::stateColour(uint32_t state) {
    return state < kStateColours.size() ? kStateColours[state] : kStateColours[0];
}

void ScanMapLayout::setTotal(uint64_t totalBlocks, int32_t controlWidth) {
    fCells.clear();
    fUsed.clear();
    fValid = false;
    fTotal = totalBlocks;
    fBlocksPerCell = 0;
    fDrawnWidth = 0;
    if (totalBlocks == 0) return;
    const uint64_t columns = static_cast<uint64_t>(std::max(kCellWidth, controlWidth - 2 * kMargin)) /
                             static_cast<uint64_t>(kCellWidth);
    // Both divisions round up, so the row never needs more cells than there are columns. For 1201
    // blocks in a 520-pixel control, 500 columns give 3 blocks per cell and 401 cells, the last
    // with one block.
    fBlocksPerCell = std::max<uint64_t>(1, totalBlocks / columns + (totalBlocks % columns ? 1 : 0));
    const uint64_t cells =
        std::max<uint64_t>(1, totalBlocks / fBlocksPerCell + (totalBlocks % fBlocksPerCell ? 1 : 0));
    fDrawnWidth = static_cast<int32_t>(cells) * kCellWidth;
    fCells.resize(cells);
    fUsed.assign(cells, false);
    fValid = true;
}

void ScanMapLayout::addBlockState(uint32_t state, uint64_t block) {
    addRun(state, block, 1);
}

void ScanMapLayout::addRun(uint32_t state, uint64_t first, uint64_t count) {
    if (!fValid || state >= kStateColours.size() || count == 0) return;
    // Capping count first keeps the sum from wrapping round. With 3 blocks per cell, first 2 and
    // count 5 give end 7, and the loop adds 1 block to cell 0, 3 to cell 1 and 1 to cell 2.
    const uint64_t end =
        std::min(first + std::min(count, UINT64_MAX - first), fCells.size() * fBlocksPerCell);
    for (uint64_t b = first; b < end;) {
        const uint64_t cell = b / fBlocksPerCell;
        const uint64_t cellEnd = std::min(end, (cell + 1) * fBlocksPerCell);
        fCells[cell].counts[state] += cellEnd - b;
        fUsed[cell] = true;
        b = cellEnd;
    }
}

void ScanMapLayout::clearCells() {
    std::fill(fCells.begin(), fCells.end(), TgraphmapItem{});
    std::fill(fUsed.begin(), fUsed.end(), false);
}

void ScanMapLayout::setRuns(const std::vector<DiagRun>& runs) {
    // addRun() adds to what is there, so without this a second call would count on top of the
    // first.
    clearCells();
    for (const DiagRun& r : runs) addRun(static_cast<uint32_t>(r.status), r.first, r.count);
}

std::optional<TgraphmapItem> ScanMapLayout::getCell(int64_t index) const {
    if (!fValid || index < 0 || static_cast<uint64_t>(index) >= fCells.size() || !fUsed[size_t(index)])
        return std::nullopt;
    return fCells[static_cast<size_t>(index)];
}

uint32_t ScanMapLayout::cellState(const TgraphmapItem& cell) {
    if (cell.counts[kBad] > 0) return kBad;
    if (cell.counts[kTable] > 0) return kTable;
    if (cell.counts[kFileSystem] > 0) return kFileSystem;
    uint32_t best = 0;
    // The strict comparison settles ties: counts of 0, 2, 0, 2 for states 0 to 3 give state 1.
    for (uint32_t s = 1; s < cell.counts.size(); ++s)
        if (cell.counts[s] > cell.counts[best]) best = s;
    return best;
}

int64_t ScanMapLayout::hitTest(int32_t x) const {
    if (!fValid || x < kMargin) return -1;
    const int64_t index = (x - kMargin) / kCellWidth;
    return static_cast<uint64_t>(index) < fCells.size() ? index : -1;
}

int32_t ScanMapLayout::blockX(uint64_t block) const {
    // The last block sits at the right end of the drawn row; one block has no span to divide.
    const double span = fTotal > 1 ? static_cast<double>(fTotal - 1) : 1.0;
    // For 1201 blocks drawn 401 wide, block 600 lies at 0.5; 200.5 rounds to 201, and the margin
    // makes it 211.
    const double at = static_cast<double>(std::min(block, fTotal)) / span;
    return kMargin + static_cast<int32_t>(std::lround(fDrawnWidth * at));
}

std::vector<std::optional<LegendPlace>> placeLegend(const std::vector<int32_t>& textWidths, int32_t h,
                                                    int32_t width, int32_t height) {
    constexpr int32_t kStart = 10, kGap = 5, kSpacing = 15, kLine = 10;
    std::vector<std::optional<LegendPlace>> places(textWidths.size());
    const int32_t w = textWidths.empty() ? 0 : *std::max_element(textWidths.begin(), textWidths.end());
    int32_t x = kStart, y = kStart;
    const bool horizontal = width > height;
    for (size_t i = 0; i < textWidths.size(); ++i) {
        if (horizontal) {
            if (i > 0) {
                // With h 10 and texts 40 and 60 wide, the second item moves from x 10 to 80 and
                // needs a width of 165; one pixel less puts it at x 10, y 30.
                x += h + kGap + textWidths[i - 1] + kSpacing;
                // The widest text must fit after the square: no text is cut at the right edge.
                if (width < x + h + kGap + w + kLine) {
                    x = kStart;
                    y += h + kLine;
                }
            }
            if (height < y + h) break;
        } else {
            if (i > 0) {
                y += h + kLine;
                if (height < y + h + kLine) {
                    y = kStart;
                    x += h + kGap + w + kSpacing;
                }
            }
            if (width < x + h + kGap + w) break;
        }
        places[i] = LegendPlace{x, y};
    }
    return places;
}

}  // namespace salvor
