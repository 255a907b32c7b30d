// The scan map's arithmetic without a window: the layout of blocks in cells, the cell colours and the
// legend's placement.

#include <gtest/gtest.h>

#include "ui/controls/scan_map_layout.h"

namespace salvor {
namespace {

// A margin of 10 pixels on either side leaves 1000 columns of 1020, and blocks per cell are
// rounded up so that the columns hold every block. 1001 blocks thus take 2 a cell, which fills 500
// cells and leaves one block for the 501st.
TEST(ScanMapLayout, LaysBlocksOutAcrossTheWidth) {
    struct Case {
        const char* what;
        uint64_t blocks;
        int32_t width;
        uint64_t perCell;
        uint32_t cells;
        int32_t drawn;
    };
    // In the last row 4294967296 / 1000 is 4294967.296, rounded up to 4294968. That block count is
    // 2^32, one more than 32 bits hold, so it would become 0 if it were narrowed on the way.
    const Case cases[] = {
        {"a million blocks in 1020 px", 1000000, 1020, 1000, 1000, 1000},
        {"fewer blocks than columns", 300, 1020, 1, 300, 300},
        {"one block", 1, 1020, 1, 1, 1},
        {"a last cell only partly used", 1001, 1020, 2, 501, 501},
        {"no room at all: one column", 50, 5, 50, 1, 1},
        {"a 2 TiB disk of 512-byte blocks", 4294967296ull, 1020, 4294968, 1000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanMapLayout l;
        l.setTotal(c.blocks, c.width);
        ASSERT_TRUE(l.valid());
        EXPECT_EQ(l.blocksPerCell(), c.perCell);
        EXPECT_EQ(l.cellCount(), c.cells);
        EXPECT_EQ(l.drawnWidth(), c.drawn);
        // Every block falls into a cell, the last one into the last cell.
        EXPECT_EQ((c.blocks - 1) / l.blocksPerCell(), c.cells - 1);
    }
    ScanMapLayout empty;
    empty.setTotal(0, 1020);
    EXPECT_FALSE(empty.valid());
    // With no blocks there is no cell to count in, so this must be a harmless no-op.
    empty.addBlockState(4, 0);
    EXPECT_EQ(empty.hitTest(10), -1);
}

// At 1000 blocks a cell, block 1500 lands in cell 1. A state outside 0 to 5 or a block past the
// last cell must leave the counts untouched.
TEST(ScanMapLayout, CountsBlocksAndIgnoresWhatLiesOutside) {
    ScanMapLayout l;
    l.setTotal(1000000, 1020);
    l.addBlockState(4, 1500);
    l.addBlockState(6, 1500);        // no such state
    l.addBlockState(1, 1000000);     // past the last cell
    l.addBlockState(1, UINT64_MAX);  // far past it
    // getCell gives nothing both for a cell without counted blocks (0 and 999) and for an index
    // outside the map (1000 and -1).
    EXPECT_FALSE(l.getCell(0));
    ASSERT_TRUE(l.getCell(1));
    TgraphmapItem want;
    want.counts[4] = 1;
    EXPECT_EQ(*l.getCell(1), want);
    EXPECT_FALSE(l.getCell(999));
    EXPECT_FALSE(l.getCell(1000));
    EXPECT_FALSE(l.getCell(-1));

    // A run counts what the blocks one by one count, cell by cell.
    ScanMapLayout byRun, byBlock;
    // 120 px leave 100 columns of 100 blocks. The run 950 to 3294 then puts 50 blocks in cell 9,
    // 100 in each of cells 10 to 31 and 95 in cell 32, so partial cells at both ends are covered.
    byRun.setTotal(10000, 120);
    byBlock.setTotal(10000, 120);
    byRun.addRun(3, 950, 2345);
    byRun.addRun(2, 9990, 50);  // runs off the end: cut there
    for (uint64_t b = 950; b < 950 + 2345; ++b) byBlock.addBlockState(3, b);
    for (uint64_t b = 9990; b < 10000; ++b) byBlock.addBlockState(2, b);
    for (int64_t i = 0; i < byRun.cellCount(); ++i) EXPECT_EQ(byRun.getCell(i), byBlock.getCell(i)) << i;

    // The cells follow the scan's runs and forget what came before.
    byRun.setRuns({{TDiagBlockStatus::bad, 0, 1}});
    EXPECT_EQ(byRun.getCell(0)->counts[4], 1u);
    EXPECT_EQ(byRun.getCell(0)->counts[3], 0u);
    // Cell 10 was full of state 3 before setRuns, so an empty one shows that the old counts are
    // gone.
    EXPECT_FALSE(byRun.getCell(10));
}

// One block of state 4 decides the cell, then one of state 5, then one of state 2, whatever the
// other counts. Only without these does the largest count among 0, 1 and 3 win, and 1 beats 3 when
// they are equal.
TEST(ScanMapLayout, ACellTakesItsColourByPrecedence) {
    struct Case {
        const char* what;
        std::array<uint64_t, 6> counts;
        uint32_t state;
    };
    const Case cases[] = {
        {"999 free and one bad", {0, 0, 0, 999, 1, 0}, 4},
        {"used and free alike", {0, 5, 0, 5, 0, 0}, 1},
        {"a partition table among used blocks", {0, 900, 0, 0, 0, 1}, 5},
        {"a bad block beside a partition table", {0, 0, 0, 0, 1, 1}, 4},
        {"one structure block", {0, 10, 1, 10, 0, 0}, 2},
        {"mostly unknown", {7, 3, 0, 0, 0, 0}, 0},
        {"mostly free", {2, 3, 0, 4, 0, 0}, 3},
        {"nothing counted", {0, 0, 0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ScanMapLayout::cellState(TgraphmapItem{c.counts}), c.state);
    }
    // The bad colour is pure red, the background silver.
    EXPECT_EQ(ScanMapLayout::stateColour(4), 0xFF0000u);
    // A state outside the table falls back to the colour of state 0.
    EXPECT_EQ(ScanMapLayout::stateColour(9), ScanMapLayout::stateColour(0));
}

// 1000 blocks at one a pixel cover x from 10 to 1009; both neighbours of that range hit nothing.
TEST(ScanMapLayout, HitsCellsAndPlacesBlocksOnTheBand) {
    ScanMapLayout l;
    l.setTotal(1000, 1020);
    EXPECT_EQ(l.hitTest(9), -1);
    EXPECT_EQ(l.hitTest(10), 0);
    EXPECT_EQ(l.hitTest(1009), 999);
    EXPECT_EQ(l.hitTest(1010), -1);
    EXPECT_EQ(l.blockX(0), 10);
    // Positions are spread over the number of blocks less one, so the last block lies on the
    // band's right edge, 10 + 1000, one pixel beyond what hitTest accepts.
    EXPECT_EQ(l.blockX(999), 1010);
    // One block: no span to divide by.
    ScanMapLayout one;
    one.setTotal(1, 1020);
    EXPECT_EQ(one.blockX(0), 10);
    EXPECT_EQ(one.blockX(1), 11);
}

// The result runs parallel to the widths: an item without room keeps its index but has no place.
TEST(ScanMapLayout, LegendItemsNeverOverlap) {
    const std::vector<int32_t> widths = {120, 90, 150, 70, 110, 100};
    struct Case {
        const char* what;
        int32_t width, height;
        size_t placed;
    };
    const Case cases[] = {{"one wide row", 1400, 40, 6},
                          {"rows that wrap", 500, 200, 6},
                          {"too low for a second row", 500, 40, 3},
                          {"one column", 220, 400, 6},
                          {"two columns", 450, 100, 6},
                          {"too narrow for a second column", 220, 100, 3}};
    const int32_t h = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto places = placeLegend(widths, h, c.width, c.height);
        size_t placed = 0;
        for (size_t i = 0; i < places.size(); ++i) {
            if (!places[i]) continue;
            ++placed;
            // An item takes h + 5 pixels besides its own width, so the first one is 16 + 5 + 120 =
            // 141 wide.
            const int32_t right = places[i]->x + h + 5 + widths[i];
            EXPECT_LE(right, c.width) << i;
            EXPECT_LE(places[i]->y + h, c.height) << i;
            for (size_t j = 0; j < i; ++j) {
                if (!places[j]) continue;
                // Two items are apart when one ends at or before the start of the other, across or
                // down; touching edges are allowed.
                const bool apart = places[j]->x + h + 5 + widths[j] <= places[i]->x ||
                                   right <= places[j]->x || places[j]->y + h <= places[i]->y ||
                                   places[i]->y + h <= places[j]->y;
                EXPECT_TRUE(apart) << j << " and " << i;
            }
        }
        EXPECT_EQ(placed, c.placed);
    }
}

}  // namespace
}  // namespace salvor
