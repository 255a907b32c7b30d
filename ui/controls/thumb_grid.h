#pragma once
// The thumbnail browser's plain parts, without the toolkit: the grid's layout (columns, caption, check
// box, scroll range), what a scroll position shows, the hit test, and the selection with its focus cell
// as the mouse and the keys change it. Tested headless; TThumbBrowser draws and feeds them. GUI thread.

#include <cstdint>
#include <functional>
#include <vector>

#include "ui/controls/drawing_helpers.h"

namespace salvor {

inline constexpr int32_t kMinThumbSize = 80;
inline constexpr int32_t kMaxThumbSize = 260;
inline constexpr int32_t kDefaultThumbSize = 130;
// Pixels per scroll-bar unit.
inline constexpr int32_t kThumbScrollStep = 10;

int32_t clampThumbSize(int32_t size);

struct ThumbLayout {
    int32_t cellSize = kDefaultThumbSize;  // cells are square
    int32_t columns = 1;
    int32_t scrollMax = 0;  // in scroll-bar units
    int32_t largeChange = 13;
    int32_t captionHeight = 21;
    PixelRect checkBox;  // in cell coordinates
    bool operator==(const ThumbLayout&) const = default;
};

// The grid of count cells of cellSize in a client of width x height (the viewport, without the scroll
// bar). Every column fits whole (one column at least, cut only where the client is narrower than a
// cell); the scroll range always reaches the last row. checkBoxSize is the edge of
// the check box as the style draws it (12 at least).
ThumbLayout thumbLayout(int32_t width, int32_t height, int32_t cellSize, int32_t count,
                        int32_t checkBoxSize = 12);

// What a scroll position shows.
struct ThumbView {
    int32_t yOffset = 0;  // 0 or negative: the first row is cut by that much
    int32_t firstIndex = 0;
    int32_t visibleRows = 0;
    int32_t visibleCount = 0;
    bool operator==(const ThumbView&) const = default;
};
ThumbView thumbView(const ThumbLayout& layout, int32_t scrollPos, int32_t height, int32_t count);

// The cell at the client point; -1 beside the columns, below the last cell or above the client.
int32_t thumbHitTest(const ThumbLayout& layout, const ThumbView& view, int32_t count, int32_t x, int32_t y);
// The point lies on the check box of a cell column (whether a cell is there or not).
bool thumbOnCheckBox(const ThumbLayout& layout, const ThumbView& view, int32_t x, int32_t y);

// The keys the browser answers.
enum class ThumbKey { Up, Down, Left, Right, PageUp, PageDown, Home, End, A };

// How the view follows a key.
enum class ThumbScroll {
    None,
    IntoView,  // show the focus cell whole, scrolling the least
    Top,       // to position 0 when the focus cell is not shown whole
    Bottom,    // to the maximum when the focus cell is not shown whole
    LineUp,    // the view only: one unit
    LineDown,
    PageUp,  // one large change
    PageDown,
    First,  // position 0 / the maximum
    Last
};

// The selection of count cells and the focus cell that keys and Shift-clicks extend from. Every change
// goes through one routine, which reports each cell it changed (or, when all cells were addressed, once
// with -1) to OnSelected.
class ThumbSelection {
public:
    using SelectedEvent = std::function<void(int32_t index, bool selected)>;
    SelectedEvent OnSelected;

    // Drops the selection and the focus.
    void setCount(int32_t count);
    int32_t count() const { return static_cast<int32_t>(fSelected.size()); }

    // Cell index (-1: all) gets value, without an event.
    void setSelected(int32_t index, bool value) { change(index, value, false, false); }
    bool isSelected(int32_t index) const;
    int32_t selectedCount() const;
    int32_t firstSelected() const;
    // The lowest selected cell above index; -1 when none or when index is not a cell.
    int32_t nextSelected(int32_t index) const;
    int32_t focusIndex() const { return fFocus; }

    // The left button went down on cell hit (-1: on no cell); true when the check box of that cell is to
    // be toggled instead of the selection.
    bool mouseDown(int32_t hit, bool onCheckBox, bool ctrl, bool shift, bool checkBoxesShown);
    // Whether the rubber band touches the cell now.
    void setMarked(int32_t index, bool marked);
    bool isMarked(int32_t index) const;
    // The button went up: marked cells become selected, the marks go.
    void mouseUp();
    // A key with its modifiers; columns and page (columns x whole rows on screen) are the grid's. What
    // the view does to follow it.
    ThumbScroll key(ThumbKey key, bool ctrl, bool shift, int32_t columns, int32_t page);

private:
    // The one selection routine: index -1 addresses every cell; toggle flips each addressed cell.
    void change(int32_t index, bool value, bool fire, bool toggle);
    bool allSelected() const;

    std::vector<bool> fSelected;
    std::vector<bool> fMarked;
    int32_t fFocus = -1;
};

// Whether the cell lies whole in a client of that height at the scroll position; a cell higher than the
// client counts as shown when its top is.
bool thumbCellShown(const ThumbLayout& layout, int32_t position, int32_t height, int32_t index);
// The scroll position, nearest to position, at which the cell lies whole in the client.
int32_t thumbScrollToShow(const ThumbLayout& layout, int32_t position, int32_t height, int32_t index);
// The scroll position after a key's scroll request, for a client of that height.
int32_t thumbScrollAfterKey(ThumbScroll scroll, const ThumbLayout& layout, int32_t position, int32_t height,
                            int32_t focus);

}  // namespace salvor
