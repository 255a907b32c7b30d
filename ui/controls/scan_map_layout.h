#pragma once
// ScanMapLayout: the arithmetic of the diagnostics scan map, without a window. The disk's blocks are
// laid out as one row of equal cells across the map's width; each cell counts the states of the blocks
// reported in it and takes one colour by a fixed precedence. Also the placement of the header's
// partition spans and of the legend's items. Owned by the map widget; GUI thread.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/diagnostics_scan.h"

namespace salvor {

// Block counts of one cell, by state.
struct TgraphmapItem {
    std::array<uint64_t, 6> counts{};
    bool operator==(const TgraphmapItem&) const = default;
};

class ScanMapLayout {
public:
    static constexpr int32_t kMargin = 10;
    static constexpr int32_t kCellWidth = 1;
    static constexpr int32_t kCellHeight = 40;
    static constexpr int32_t kYOffset = 6;
    static constexpr int32_t kBandHeight = 80;
    static constexpr uint32_t kBackground = 0xC0C0C0;  // RGB
    static constexpr uint32_t kClickedPen = 0xFFFFFF;
    static constexpr uint32_t kHotClickedPen = 0xFFFF00;

    // The colour of a state as 0xRRGGBB (the map's six colours; state 0 for anything out of range).
    static uint32_t stateColour(uint32_t state);

    // Lays the blocks out across a control width in pixels; every cell empty again. Nothing is laid
    // out (valid() false) for no blocks.
    void setTotal(uint64_t totalBlocks, int32_t controlWidth);
    bool valid() const { return fValid; }
    uint64_t totalBlocks() const { return fTotal; }
    uint64_t blocksPerCell() const { return fBlocksPerCell; }
    uint32_t cellCount() const { return fValid ? static_cast<uint32_t>(fCells.size()) : 0; }
    int32_t drawnWidth() const { return fDrawnWidth; }

    // Counts one block; a block past the last cell and a state above 5 are ignored.
    void addBlockState(uint32_t state, uint64_t block);
    // Counts count blocks from first on, cell by cell (cost by the cells touched, not the blocks).
    void addRun(uint32_t state, uint64_t first, uint64_t count);
    // Every cell empty; the layout stays.
    void clearCells();
    // The cells again from a scan's runs.
    void setRuns(const std::vector<DiagRun>& runs);
    // The cell's counts; none for a cell nothing was reported in, or outside the row.
    std::optional<TgraphmapItem> getCell(int64_t index) const;
    // The state whose colour the cell takes: bad, then partition table, then file system, then the state
    // with the highest count (the lower state on a tie).
    static uint32_t cellState(const TgraphmapItem& cell);
    // The cell under a mouse x; -1 for none.
    int64_t hitTest(int32_t x) const;
    // The x of a block on the header's band; a one-block disk has its block at the left edge.
    int32_t blockX(uint64_t block) const;

private:
    bool fValid = false;
    uint64_t fTotal = 0;
    uint64_t fBlocksPerCell = 0;
    int32_t fDrawnWidth = 0;
    std::vector<TgraphmapItem> fCells;
    std::vector<bool> fUsed;  // a block was reported in the cell
};

// Where the legend draws its items: each item's square (edge h) and text (width by item) start at the
// point given; none for items that do not fit. Horizontal when the control is wider than high (rows that
// wrap), else vertical (columns that wrap).
struct LegendPlace {
    int32_t x = 0;
    int32_t y = 0;
};
std::vector<std::optional<LegendPlace>> placeLegend(const std::vector<int32_t>& textWidths, int32_t h,
                                                    int32_t width, int32_t height);

}  // namespace salvor
