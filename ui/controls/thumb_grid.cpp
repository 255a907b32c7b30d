/*
 * Works out the geometry of a scrolled grid of square cells and keeps its selection, without
 * drawing anything. thumbLayout turns the client's size into columns and a scroll range, thumbView
 * adds the scroll position, and the hit tests need both, made from the same sizes and position. A
 * hit goes to mouseDown and a key to key, which change the selection, the marks and the focus cell
 * that setCount resets. The ThumbScroll a key returns becomes a new position in
 * thumbScrollAfterKey. Positions count steps of kThumbScrollStep pixels. An index of -1 means no
 * cell in a hit or as focus, but every cell in change.
 */
#include "ui/controls/thumb_grid.h"

#include <algorithm>
#include <cstdlib>

namespace salvor {

int32_t clampThumbSize(int32_t size) {
    return std::clamp(size, kMinThumbSize, kMaxThumbSize);
}

// --- layout ---

ThumbLayout thumbLayout(int32_t width, int32_t height, int32_t cellSize, int32_t count,
                        int32_t checkBoxSize) {
    ThumbLayout l;
    const int32_t c = clampThumbSize(cellSize);
    width = std::max(width, 0);
    height = std::max(height, 0);
    count = std::max(count, 0);
    l.cellSize = c;
    // Only whole columns: a column cut by the client's edge (or hidden under the scroll bar beside it)
    // would show cells that cannot be seen whole nor clicked at their right.
    l.columns = std::max(1, width / c);
    // Whole rows of cells: a row that is only begun still needs to be reached. At the end of the range
    // the last row's bottom meets the client's (within a scroll unit): no empty band below it.
    const int64_t rowsOfCells = (int64_t{count} + l.columns - 1) / l.columns;
    // Pixels that do not fit the client: 10 cells of 100 in 3 columns make 4 rows, so a client 250
    // high leaves 150. The division below rounds up, or the last few pixels could not be reached.
    const int64_t pixels = rowsOfCells * c - height;
    l.scrollMax = pixels <= 0 ? 0
                              : static_cast<int32_t>(std::min<int64_t>(
                                    (pixels + kThumbScrollStep - 1) / kThumbScrollStep, INT32_MAX));
    // One cell height in scroll steps, so a page scroll moves by about one row of cells, not by a
    // screenful.
    l.largeChange = roundHalfEven(static_cast<double>(c) / kThumbScrollStep);
    // A sixth of the cell within 16 to 30 pixels: a cell of 120 gets 20, one of 80 gets 16 instead
    // of 13.
    l.captionHeight = std::clamp(c / 6, 16, 30);
    const int32_t box = std::max(checkBoxSize, 12);
    // Relative to the cell's own corner, starting 20 pixels above the caption: with a cell of 120
    // and a box of 13 it spans 2 to 15 across and 80 to 93 down.
    l.checkBox = {2, c - l.captionHeight - 20, 2 + box, c - l.captionHeight - 20 + box};
    return l;
}

ThumbView thumbView(const ThumbLayout& layout, int32_t scrollPos, int32_t height, int32_t count) {
    ThumbView v;
    const int32_t c = layout.cellSize;
    const int64_t p = int64_t{std::max(scrollPos, 0)} * kThumbScrollStep;
    // Zero or negative: how far the first row is pushed above the client's top. With cells of 100
    // and p at 250 it is -50, and the first row shown is row 2.
    v.yOffset = static_cast<int32_t>(-(p % c));
    v.firstIndex = static_cast<int32_t>(std::min<int64_t>(int64_t{layout.columns} * (p / c), INT32_MAX));
    // The hidden part of the first row counts too, rounded up to include a row that is cut at the
    // bottom: 50 hidden pixels and a height of 300 need 4 rows, not 3.
    v.visibleRows = (std::abs(v.yOffset) + std::max(height, 0) + c - 1) / c;
    // The last rows may be short, and a position past the end would make the difference negative,
    // hence the floor of 0.
    v.visibleCount = std::max(0, std::min(layout.columns * v.visibleRows, count - v.firstIndex));
    return v;
}

int32_t thumbHitTest(const ThumbLayout& layout, const ThumbView& view, int32_t count, int32_t x, int32_t y) {
    const int32_t c = layout.cellSize;
    if (x < 0 || y < 0 || x >= c * layout.columns) return -1;
    // Subtracting the negative offset adds the hidden pixels back, so the division counts rows
    // from the first one drawn. The empty places after the last cell yield an index of count or
    // more and become -1.
    const int64_t index = int64_t{(y - view.yOffset) / c} * layout.columns + view.firstIndex + x / c;
    return index < count ? static_cast<int32_t>(index) : -1;
}

// Tests only the place within a cell, not whether a cell exists there; mouseDown combines the
// answer with the hit index for that.
bool thumbOnCheckBox(const ThumbLayout& layout, const ThumbView& view, int32_t x, int32_t y) {
    const int32_t c = layout.cellSize;
    if (x < 0 || y < 0 || x >= c * layout.columns) return false;
    const int32_t cx = x % c;
    const int32_t cy = (y - view.yOffset) % c;
    const PixelRect& b = layout.checkBox;
    return cx >= b.left && cx < b.right && cy >= b.top && cy < b.bottom;
}

// --- selection ---

void ThumbSelection::setCount(int32_t count) {
    fSelected.assign(static_cast<size_t>(std::max(count, 0)), false);
    // The marks must stay as long as the selection, because mouseUp walks both with one index.
    fMarked.assign(fSelected.size(), false);
    fFocus = -1;
}

bool ThumbSelection::isSelected(int32_t index) const {
    return index >= 0 && index < count() && fSelected[static_cast<size_t>(index)];
}

bool ThumbSelection::isMarked(int32_t index) const {
    return index >= 0 && index < count() && fMarked[static_cast<size_t>(index)];
}

int32_t ThumbSelection::selectedCount() const {
    return static_cast<int32_t>(std::count(fSelected.begin(), fSelected.end(), true));
}

int32_t ThumbSelection::firstSelected() const {
    const auto it = std::find(fSelected.begin(), fSelected.end(), true);
    return it == fSelected.end() ? -1 : static_cast<int32_t>(it - fSelected.begin());
}

// Needs an existing cell to start from, so a walk begins with firstSelected and ends at -1;
// passing -1 here does not find the first one.
int32_t ThumbSelection::nextSelected(int32_t index) const {
    if (index < 0 || index >= count()) return -1;
    for (int32_t i = index + 1; i < count(); ++i)
        if (fSelected[static_cast<size_t>(i)]) return i;
    return -1;
}

bool ThumbSelection::allSelected() const {
    return std::find(fSelected.begin(), fSelected.end(), false) == fSelected.end();
}

// Every selection change in this class after setCount goes through here. A single cell is reported
// only when its state really changed, while index -1 is reported without comparing. Selecting a
// single cell also makes it the focus cell; deselecting, or changing every cell, leaves the focus
// alone.
void ThumbSelection::change(int32_t index, bool value, bool fire, bool toggle) {
    if (index == -1) {
        for (size_t i = 0; i < fSelected.size(); ++i) fSelected[i] = toggle ? !fSelected[i] : value;
        if (fire && OnSelected) OnSelected(-1, value);
        return;
    }
    if (index < 0 || index >= count()) return;
    const size_t i = static_cast<size_t>(index);
    const bool now = toggle ? !fSelected[i] : value;
    const bool changed = now != fSelected[i];
    fSelected[i] = now;
    if (now) fFocus = index;
    if (changed && fire && OnSelected) OnSelected(index, now);
}

bool ThumbSelection::mouseDown(int32_t hit, bool onCheckBox, bool ctrl, bool shift, bool checkBoxesShown) {
    // Kept because the focus moves to the hit at once, while the Shift branch still needs the cell
    // it came from.
    const int32_t previous = fFocus;
    fFocus = hit;
    // True tells the caller that a cell's check box was pressed; the selection stays as it was.
    if (checkBoxesShown && onCheckBox) return hit >= 0;
    if (checkBoxesShown || (!ctrl && !shift)) {
        // A click on no cell only deselects: -1 would address every cell.
        change(-1, false, true, false);
        if (hit >= 0) change(hit, true, true, false);
        return false;
    }
    if (hit < 0) return false;
    if (ctrl) change(hit, true, true, true);
    if (shift) {
        if (previous < hit) {
            // From focus 2 to a hit on 5 this selects 3, 4 and 5. With no focus before, the run
            // starts at cell 0.
            for (int32_t i = std::min(previous + 1, count() - 1); i <= hit; ++i) change(i, true, true, false);
        } else if (hit < previous) {
            for (int32_t i = std::min(previous, count() - 1); i > hit; --i) change(i, false, true, false);
        }
    }
    return false;
}

void ThumbSelection::setMarked(int32_t index, bool marked) {
    if (index >= 0 && index < count()) fMarked[static_cast<size_t>(index)] = marked;
}

// Turns the marks into selection and clears them. It only adds cells, and each one added takes the
// focus, so the highest newly selected cell ends up with it.
void ThumbSelection::mouseUp() {
    for (size_t i = 0; i < fMarked.size(); ++i)
        if (fMarked[i] && !fSelected[i]) change(static_cast<int32_t>(i), true, true, false);
    std::fill(fMarked.begin(), fMarked.end(), false);
}

// Updates selection and focus, and returns how the view should follow; the caller applies that
// through thumbScrollAfterKey once the focus is final. With Ctrl, the keys other than A only
// scroll.
ThumbScroll ThumbSelection::key(ThumbKey key, bool ctrl, bool shift, int32_t columns, int32_t page) {
    const int32_t n = count();
    columns = std::max(columns, 1);
    page = std::max(page, 1);
    if (ctrl) {
        switch (key) {
        // A second Ctrl+A deselects everything. An empty grid counts as all selected, so it is
        // excepted here.
        case ThumbKey::A: change(-1, !allSelected() || n == 0, true, false); return ThumbScroll::None;
        case ThumbKey::Down: return ThumbScroll::LineDown;
        case ThumbKey::Up: return ThumbScroll::LineUp;
        case ThumbKey::PageDown: return ThumbScroll::PageDown;
        case ThumbKey::PageUp: return ThumbScroll::PageUp;
        case ThumbKey::Home: return ThumbScroll::First;
        case ThumbKey::End: return ThumbScroll::Last;
        default: return ThumbScroll::None;
        }
    }
    // Without this, n - 1 would be -1 below, which change takes as every cell.
    if (n == 0) return ThumbScroll::None;
    if (shift) {
        switch (key) {
        case ThumbKey::Down:
        case ThumbKey::PageDown: {
            // Fixed before the loop, since each change moves the focus. From focus 2 with 4
            // columns it selects 3 to 6 and leaves the focus on 6.
            const int32_t last = std::min(fFocus + (key == ThumbKey::Down ? columns : page), n - 1);
            for (int32_t i = fFocus + 1; i <= last; ++i) change(i, true, true, false);
            return ThumbScroll::IntoView;
        }
        case ThumbKey::Up:
        case ThumbKey::PageUp: {
            const int32_t m = key == ThumbKey::Up ? columns : page;
            // Deselecting does not move the focus, so the bound holds during the loop. From focus
            // 6 with 4 columns, cells 6 to 3 are deselected and cell 2 becomes selected and
            // focused.
            for (int32_t i = fFocus; i >= std::max(0, fFocus - m + 1); --i) change(i, false, true, false);
            fFocus = std::max(0, fFocus - m);
            change(fFocus, true, true, false);
            return ThumbScroll::IntoView;
        }
        case ThumbKey::Right:
            fFocus = std::min(fFocus + 1, n - 1);
            change(fFocus, true, true, false);
            return ThumbScroll::IntoView;
        case ThumbKey::Left:
            fFocus = std::max(0, fFocus - 1);
            change(fFocus, true, true, false);
            return ThumbScroll::IntoView;
        case ThumbKey::Home:
            for (int32_t i = std::min(fFocus, n - 1); i >= 0; --i) change(i, true, true, false);
            fFocus = 0;
            // Needed when there was no focus cell: the loop above then does not run at all.
            change(0, true, true, false);
            return ThumbScroll::Top;
        case ThumbKey::End:
            for (int32_t i = std::max(fFocus, 0); i < n; ++i) change(i, true, true, false);
            fFocus = n - 1;
            return ThumbScroll::Bottom;
        default: return ThumbScroll::None;
        }
    }
    int32_t target = 0;
    ThumbScroll scroll = ThumbScroll::IntoView;
    switch (key) {
    case ThumbKey::Down: target = std::min(fFocus + columns, n - 1); break;
    case ThumbKey::Up: target = std::max(0, fFocus - columns); break;
    case ThumbKey::Right: target = std::min(fFocus + 1, n - 1); break;
    case ThumbKey::Left: target = std::max(0, fFocus - 1); break;
    case ThumbKey::PageDown:
        target = static_cast<int32_t>(std::min<int64_t>(int64_t{fFocus} + page, n - 1));
        break;
    case ThumbKey::PageUp: target = std::max(0, fFocus - page); break;
    case ThumbKey::Home:
        target = 0;
        scroll = ThumbScroll::Top;
        break;
    case ThumbKey::End:
        target = n - 1;
        scroll = ThumbScroll::Bottom;
        break;
    default: return ThumbScroll::None;
    }
    // Without a focus cell a step starts at the first cell; Home and End go where they always go.
    if (fFocus < 0 && key != ThumbKey::End) target = 0;
    // Clearing first means the target is reported as newly selected even if it was selected
    // already, as when Right is pressed on the last cell.
    change(-1, false, true, false);
    fFocus = target;
    change(target, true, true, false);
    return scroll;
}

bool thumbCellShown(const ThumbLayout& layout, int32_t position, int32_t height, int32_t index) {
    const int64_t c = layout.cellSize;
    const int64_t top = int64_t{std::max(index, 0) / std::max(layout.columns, 1)} * c;
    const int64_t shownTop = int64_t{std::max(position, 0)} * kThumbScrollStep;
    const int64_t shownBottom = shownTop + std::max(height, 0);
    // A cell counts as shown when it is whole in the client; one higher than the client can never
    // be, so its top edge being inside is enough.
    return top >= shownTop && (top + c <= shownBottom || (c > height && top < shownBottom));
}

int32_t thumbScrollToShow(const ThumbLayout& layout, int32_t position, int32_t height, int32_t index) {
    if (thumbCellShown(layout, position, height, index)) return position;
    const int64_t c = layout.cellSize;
    const int64_t top = int64_t{std::max(index, 0) / std::max(layout.columns, 1)} * c;
    const int64_t shownTop = int64_t{std::max(position, 0)} * kThumbScrollStep;
    // Above: its top to the client's top. Below: its bottom to the client's bottom, or its top to the
    // client's top when the cell is higher than the client.
    int64_t p = top / kThumbScrollStep;
    // Rounded up so that the bottom edge is not left cut, whereas the division above rounds down
    // to keep the top edge visible. A cell of 100 with its top at 200 in a client 250 high needs
    // at least 50 pixels of scroll.
    if (top >= shownTop && c <= height) p = (top + c - height + kThumbScrollStep - 1) / kThumbScrollStep;
    return static_cast<int32_t>(std::clamp<int64_t>(p, 0, layout.scrollMax));
}

// The focus must be the one after the key. Top and Bottom leave the position alone if that cell is
// already shown, while First and Last go to the ends regardless.
int32_t thumbScrollAfterKey(ThumbScroll scroll, const ThumbLayout& layout, int32_t position, int32_t height,
                            int32_t focus) {
    const bool shown = thumbCellShown(layout, position, height, focus);
    auto clamp = [&](int64_t p) { return static_cast<int32_t>(std::clamp<int64_t>(p, 0, layout.scrollMax)); };
    switch (scroll) {
    case ThumbScroll::None: return position;
    case ThumbScroll::IntoView: return thumbScrollToShow(layout, position, height, focus);
    case ThumbScroll::Top: return shown ? position : 0;
    case ThumbScroll::Bottom: return shown ? position : layout.scrollMax;
    case ThumbScroll::LineUp: return clamp(int64_t{position} - 1);
    case ThumbScroll::LineDown: return clamp(int64_t{position} + 1);
    case ThumbScroll::PageUp: return clamp(int64_t{position} - layout.largeChange);
    case ThumbScroll::PageDown: return clamp(int64_t{position} + layout.largeChange);
    case ThumbScroll::First: return 0;
    case ThumbScroll::Last: return layout.scrollMax;
    }
    return position;
}

}  // namespace salvor
