/*
 * Works out how many tiles fit, where each one starts and which one lies under the mouse.
 */
#include "ui/controls/chooser_geometry.h"

#include <algorithm>

namespace salvor {

int32_t ChooserGeometry::visibleCount() const {
    if (height <= 0 || tileCount <= 0) return 0;
    // Two button widths stay free on each side: a control of 600 x 110 holds (600 - 120) / 110 = 4
    // tiles.
    const int32_t fit = std::max(0, (width - 4 * kButtonWidth) / height);
    return std::min(fit, std::max(0, tileCount - firstVisible));
}

int32_t ChooserGeometry::tileX(int32_t index) const {
    return firstTileX() + (index - firstVisible) * height;
}

int32_t ChooserGeometry::hitTest(int32_t x) const {
    const int32_t visible = visibleCount();
    // Leaving on zero tiles also guards the division by height below.
    if (visible == 0 || x < firstTileX()) return -1;
    const int32_t slot = (x - firstTileX()) / height;
    return slot < visible ? firstVisible + slot : -1;
}

int32_t ChooserGeometry::scrolledBack() const {
    return std::max(0, firstVisible - 1);
}

int32_t ChooserGeometry::scrolledForward() const {
    return std::max(0, std::min(tileCount - 1, firstVisible + 1));
}

}  // namespace salvor
