#pragma once
// The geometry of the tile chooser: a row of square tiles (edge = the control's height) between a back
// button at the left and a forward button at the right. Plain arithmetic, tested without a window.

#include <cstdint>

namespace salvor {

struct ChooserGeometry {
    static constexpr int32_t kButtonWidth = 30;

    int32_t width = 0;
    int32_t height = 0;  // the tile edge
    int32_t tileCount = 0;
    int32_t firstVisible = 0;

    // Tiles start two button widths in from the left edge.
    static constexpr int32_t firstTileX() { return 2 * kButtonWidth; }
    // How many tiles are drawn: as many whole tiles as fit between the margins, at most those left
    // from firstVisible on.
    int32_t visibleCount() const;
    // Left edge of tile i (one of the visible tiles).
    int32_t tileX(int32_t index) const;
    // The drawn tile under a mouse x, -1 when there is none: left of the first tile, past the last drawn
    // one, or no tiles at all.
    int32_t hitTest(int32_t x) const;
    bool backVisible() const { return firstVisible > 0; }
    bool forwardVisible() const { return firstVisible + visibleCount() < tileCount; }
    // firstVisible after a click on the back or forward button.
    int32_t scrolledBack() const;
    int32_t scrolledForward() const;
};

}  // namespace salvor
