// The thumbnail grid's plain parts: layout, what a scroll position shows, hit tests, and the selection
// as clicks and keys change it.

#include "ui/controls/thumb_grid.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

using namespace salvor;

TEST(ThumbGrid, LayoutOfSizesAndClients) {
    struct Case {
        int32_t width, height, size, count;
        int32_t cell, columns, caption;
        PixelRect checkBox;
    };
    const Case cases[] = {
        {600, 400, 130, 10, 130, 4, 21, {2, 89, 14, 101}},   // 4.6 columns: only whole ones
        {1000, 400, 130, 10, 130, 7, 21, {2, 89, 14, 101}},  // 7.7
        {910, 400, 130, 10, 130, 7, 21, {2, 89, 14, 101}},   // exactly 7
        {909, 400, 130, 10, 130, 6, 21, {2, 89, 14, 101}},   // a pixel short of the seventh
        {600, 400, 300, 10, 260, 2, 30, {2, 210, 14, 222}},  // too large: 260, caption lowered to 30
        {600, 400, 10, 10, 80, 7, 16, {2, 44, 14, 56}},      // too small: 80, caption raised to 16
        {50, 400, 130, 10, 130, 1, 21, {2, 89, 14, 101}},    // never fewer than one column
        {0, 0, 130, 0, 130, 1, 21, {2, 89, 14, 101}},        // not laid out yet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " size " << c.size);
        const ThumbLayout l = thumbLayout(c.width, c.height, c.size, c.count);
        EXPECT_EQ(l.cellSize, c.cell);
        EXPECT_EQ(l.columns, c.columns);
        EXPECT_EQ(l.captionHeight, c.caption);
        EXPECT_EQ(l.checkBox, c.checkBox);
    }
    // The style's larger check box grows the hit rectangle.
    EXPECT_EQ(thumbLayout(600, 400, 130, 1, 16).checkBox, (PixelRect{2, 89, 18, 105}));
}

// At the end of the scroll range the last row lies whole at the bottom of the client, whatever the count
// (a row that is only begun counts as a whole one), with no empty band below it.
TEST(ThumbGrid, ScrollRangeReachesTheLastCell) {
    for (int32_t height : {300, 400, 560, 600, 1000})
        for (int32_t size : {80, 130, 200, 260})
            for (int32_t count : {0, 1, 7, 40, 101, 997, 5000}) {
                SCOPED_TRACE(testing::Message() << height << " " << size << " " << count);
                const ThumbLayout l = thumbLayout(600, height, size, count);
                const ThumbView end = thumbView(l, l.scrollMax, height, count);
                EXPECT_EQ(end.firstIndex + end.visibleCount, count);
                EXPECT_GE(l.scrollMax, 0);
                if (l.scrollMax == 0) continue;
                const int64_t rows = (count + l.columns - 1) / l.columns;
                const int64_t below = rows * size - (int64_t{l.scrollMax} * kThumbScrollStep + height);
                EXPECT_LE(below, 0) << "the last row is cut";
                EXPECT_GT(below, -kThumbScrollStep) << "empty space below the last row";
                EXPECT_TRUE(thumbCellShown(l, l.scrollMax, height, count - 1) || size > height);
            }
    // 101 cells in 5 columns are 21 rows: 130 * 21 - 600 pixels, in units of 10 rounded up.
    EXPECT_EQ(thumbLayout(650, 600, 130, 101).scrollMax, 213);
    EXPECT_EQ(thumbLayout(650, 600, 130, 100).scrollMax, 200);
    EXPECT_EQ(thumbLayout(650, 600, 130, 100).largeChange, 13);
}

TEST(ThumbGrid, ViewAndHitTest) {
    const ThumbLayout l = thumbLayout(650, 400, 130, 23);  // 5 columns
    // 150 pixels down: the second row cut by 20 pixels is the first shown.
    const ThumbView v = thumbView(l, 15, 400, 23);
    EXPECT_EQ(v, (ThumbView{-20, 5, 4, 18}));
    struct Case {
        int32_t x, y, index;
        bool onCheckBox;
    };
    const Case cases[] = {
        {0, 0, 5, false},    {135, 5, 6, false},    {5, 75, 5, true},     // 75 + 20 lies in 89..100
        {5, 115, 10, false}, {649, 5, 9, false},    {650, 5, -1, false},  // beside the columns
        {5, 370, 20, false}, {400, 370, -1, false},                       // the last row holds 20, 21 and 22
        {-1, 5, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(thumbHitTest(l, v, 23, c.x, c.y), c.index);
        EXPECT_EQ(thumbOnCheckBox(l, v, c.x, c.y), c.onCheckBox);
    }
}

namespace {

using Events = std::vector<std::pair<int32_t, bool>>;

struct Selection {
    ThumbSelection s;
    Events events;
    explicit Selection(int32_t count) {
        s.setCount(count);
        s.OnSelected = [this](int32_t i, bool v) { events.emplace_back(i, v); };
    }
    std::set<int32_t> selected() const {
        std::set<int32_t> cells;
        for (int32_t i = 0; i < s.count(); ++i)
            if (s.isSelected(i)) cells.insert(i);
        return cells;
    }
    void click(int32_t hit, bool ctrl = false, bool shift = false) {
        s.mouseDown(hit, false, ctrl, shift, false);
    }
};

}  // namespace

TEST(ThumbSelection, Clicks) {
    Selection t(20);
    t.click(3);
    EXPECT_EQ(t.selected(), (std::set<int32_t>{3}));
    EXPECT_EQ(t.events, (Events{{-1, false}, {3, true}}));
    t.click(7, false, true);  // Shift: from the focus on
    EXPECT_EQ(t.selected(), (std::set<int32_t>{3, 4, 5, 6, 7}));
    t.click(5, false, true);  // back: the cells after it go
    EXPECT_EQ(t.selected(), (std::set<int32_t>{3, 4, 5}));
    t.click(10, true);  // Ctrl toggles one
    t.click(4, true);
    EXPECT_EQ(t.selected(), (std::set<int32_t>{3, 5, 10}));
    EXPECT_EQ(t.s.firstSelected(), 3);
    EXPECT_EQ(t.s.nextSelected(5), 10);
    EXPECT_EQ(t.s.nextSelected(10), -1);
    EXPECT_EQ(t.s.nextSelected(-1), -1);

    // On no cell: Ctrl and Shift change nothing, a plain click deselects and selects nothing.
    t.events.clear();
    t.click(-1, true);
    t.click(-1, false, true);
    EXPECT_EQ(t.selected(), (std::set<int32_t>{3, 5, 10}));
    t.click(-1);
    EXPECT_TRUE(t.selected().empty());
    EXPECT_EQ(t.events, (Events{{-1, false}}));

    // With check boxes, a click on one asks for the check and leaves the selection; Ctrl selects one.
    t.click(2);
    EXPECT_TRUE(t.s.mouseDown(6, true, false, false, true));
    EXPECT_FALSE(t.s.mouseDown(-1, true, false, false, true));
    t.s.mouseDown(8, false, true, false, true);
    EXPECT_EQ(t.selected(), (std::set<int32_t>{8}));

    // The rubber band: marked cells join the selection when the button goes up, and the marks go.
    t.events.clear();
    t.s.setMarked(8, true);
    t.s.setMarked(9, true);
    t.s.setMarked(11, true);
    t.s.setMarked(11, false);
    t.s.mouseUp();
    EXPECT_EQ(t.selected(), (std::set<int32_t>{8, 9}));
    EXPECT_EQ(t.events, (Events{{9, true}}));
    EXPECT_FALSE(t.s.isMarked(9));
}

TEST(ThumbSelection, Keys) {
    struct Case {
        const char* what;
        int32_t start;  // the one selected cell and focus before; -1: none
        ThumbKey key;
        bool ctrl, shift;
        std::set<int32_t> after;
        int32_t focus;
        ThumbScroll scroll;
    };
    // 20 cells, 4 columns, 8 a page.
    const Case cases[] = {
        {"down", 1, ThumbKey::Down, false, false, {5}, 5, ThumbScroll::IntoView},
        {"down at the end", 18, ThumbKey::Down, false, false, {19}, 19, ThumbScroll::IntoView},
        {"up at the top", 2, ThumbKey::Up, false, false, {0}, 0, ThumbScroll::IntoView},
        {"left at 0", 0, ThumbKey::Left, false, false, {0}, 0, ThumbScroll::IntoView},
        {"end", 3, ThumbKey::End, false, false, {19}, 19, ThumbScroll::Bottom},
        {"home", 13, ThumbKey::Home, false, false, {0}, 0, ThumbScroll::Top},
        {"down without a focus", -1, ThumbKey::Down, false, false, {0}, 0, ThumbScroll::IntoView},
        {"shift down", 1, ThumbKey::Down, false, true, {1, 2, 3, 4, 5}, 5, ThumbScroll::IntoView},
        {"shift page down",
         14,
         ThumbKey::PageDown,
         false,
         true,
         {14, 15, 16, 17, 18, 19},
         19,
         ThumbScroll::IntoView},
        {"shift right", 4, ThumbKey::Right, false, true, {4, 5}, 5, ThumbScroll::IntoView},
        {"shift left", 4, ThumbKey::Left, false, true, {3, 4}, 3, ThumbScroll::IntoView},
        {"shift home selects back to 0", 3, ThumbKey::Home, false, true, {0, 1, 2, 3}, 0, ThumbScroll::Top},
        {"shift end", 16, ThumbKey::End, false, true, {16, 17, 18, 19}, 19, ThumbScroll::Bottom},
        {"ctrl down scrolls only", 5, ThumbKey::Down, true, false, {5}, 5, ThumbScroll::LineDown},
        {"ctrl end", 5, ThumbKey::End, true, false, {5}, 5, ThumbScroll::Last},
        {"page down", 5, ThumbKey::PageDown, false, false, {13}, 13, ThumbScroll::IntoView},
        {"page down at the end", 15, ThumbKey::PageDown, false, false, {19}, 19, ThumbScroll::IntoView},
        {"page up", 9, ThumbKey::PageUp, false, false, {1}, 1, ThumbScroll::IntoView},
        {"page up at the top", 6, ThumbKey::PageUp, false, false, {0}, 0, ThumbScroll::IntoView},
        {"end without a focus goes to the last cell",
         -1,
         ThumbKey::End,
         false,
         false,
         {19},
         19,
         ThumbScroll::Bottom},
        {"home without a focus", -1, ThumbKey::Home, false, false, {0}, 0, ThumbScroll::Top},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Selection t(20);
        if (c.start >= 0) t.click(c.start);
        EXPECT_EQ(t.s.key(c.key, c.ctrl, c.shift, 4, 8), c.scroll);
        EXPECT_EQ(t.selected(), c.after);
        EXPECT_EQ(t.s.focusIndex(), c.focus);
    }

    // Shift+Up from 10 with 4 columns deselects 10, 9, 8, 7 and selects 6.
    Selection t(20);
    t.click(7);
    t.click(10, false, true);
    t.events.clear();
    t.s.key(ThumbKey::Up, false, true, 4, 8);
    EXPECT_EQ(t.events, (Events{{10, false}, {9, false}, {8, false}, {7, false}, {6, true}}));
    EXPECT_EQ(t.selected(), (std::set<int32_t>{6}));

    // Ctrl+A selects all, and with all selected deselects all: one event each time.
    t.events.clear();
    t.s.key(ThumbKey::A, true, false, 4, 8);
    t.s.key(ThumbKey::A, true, false, 4, 8);
    EXPECT_EQ(t.events, (Events{{-1, true}, {-1, false}}));
    EXPECT_TRUE(t.selected().empty());
}

// How the view follows the focus cell: 20 rows of 5 cells of 100 pixels in a client 350 pixels high.
TEST(ThumbSelection, ScrollAfterKey) {
    const ThumbLayout l = thumbLayout(500, 350, 100, 100);
    ASSERT_EQ(l.columns, 5);
    ASSERT_GE(l.scrollMax * kThumbScrollStep, 2000 - 350);
    struct Case {
        const char* what;
        ThumbScroll scroll;
        int32_t position, focus, expected;
    };
    // At position 50 the client shows pixels 500 to 850: rows 5, 6 and 7 whole (cells 25 to 39), row 8
    // in part.
    const Case cases[] = {
        {"shown whole: no move", ThumbScroll::IntoView, 50, 30, 50},
        {"in the row cut at the bottom: its bottom to the client's", ThumbScroll::IntoView, 50, 41, 55},
        {"far below", ThumbScroll::IntoView, 50, 99, 165},
        {"above: its top to the client's", ThumbScroll::IntoView, 50, 24, 40},
        {"cut at the top", ThumbScroll::IntoView, 52, 27, 50},
        {"home shown", ThumbScroll::Top, 0, 3, 0},
        {"home not shown", ThumbScroll::Top, 50, 3, 0},
        {"end not shown", ThumbScroll::Bottom, 50, 99, l.scrollMax},
        {"end shown", ThumbScroll::Bottom, l.scrollMax, 99, l.scrollMax},
        {"line up", ThumbScroll::LineUp, 50, 0, 49},
        {"line down at the end", ThumbScroll::LineDown, l.scrollMax, 0, l.scrollMax},
        {"page down", ThumbScroll::PageDown, 50, 0, 60},
        {"page up at the top", ThumbScroll::PageUp, 5, 0, 0},
        {"first", ThumbScroll::First, 50, 45, 0},
        {"last", ThumbScroll::Last, 50, 45, l.scrollMax},
        {"none", ThumbScroll::None, 50, 99, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t after = thumbScrollAfterKey(c.scroll, l, c.position, 350, c.focus);
        EXPECT_EQ(after, c.expected);
        if (c.scroll == ThumbScroll::IntoView) {
            EXPECT_TRUE(thumbCellShown(l, after, 350, c.focus));
        }
    }
    // A client lower than a cell shows the cell's top.
    const ThumbLayout low = thumbLayout(500, 60, 100, 100);
    EXPECT_EQ(thumbScrollToShow(low, 0, 60, 12), 20);
    EXPECT_TRUE(thumbCellShown(low, 20, 60, 12));
}
