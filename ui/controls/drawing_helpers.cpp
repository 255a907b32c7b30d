/*
 * Integer size and colour arithmetic for the controls. Fractions go through roundHalfEven(), so
 * sizes, colour channels and animation steps round alike. The fitting routines work from the
 * source's aspect, and mainWindowSizeForScreen() builds on them.
 */
#include "ui/controls/drawing_helpers.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace salvor {

int32_t roundHalfEven(double value) {
    if (!std::isfinite(value)) return 0;
    // nearbyint follows the rounding mode, which is to-nearest-even unless someone changed it.
    const int previous = std::fegetround();
    // Set for this one call and put back afterwards, so the caller's rounding mode survives. 2.5
    // gives 2 and 3.5 gives 4.
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(value);
    std::fesetround(previous);
    const double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    // Clamped while still a double, since converting a value outside the int32_t range is
    // undefined.
    return static_cast<int32_t>(std::clamp(r, lo, hi));
}

void FitSizeKeepAspect(int32_t srcW, int32_t srcH, int32_t& boxW, int32_t& boxH) {
    if (srcW <= 0 || srcH <= 0) {
        boxW = 0;
        boxH = 0;
        return;
    }
    const double aspect = static_cast<double>(srcW) / srcH;
    // Width first, then height if that is too tall: 1024 x 768 into 800 x 450 gives 800 x 600,
    // which is too high, so the width becomes 600 and the height 450.
    int32_t w = std::min(srcW, boxW);
    int32_t h = roundHalfEven(w / aspect);
    if (h > boxH) {
        w = roundHalfEven(aspect * boxH);
        if (w <= 2) {
            boxW = 0;
            boxH = 0;
            return;
        }
        // A width rounded up can give back a height past the box: the box holds.
        h = std::min(boxH, roundHalfEven(w / aspect));
    }
    boxW = w;
    boxH = h;
}

PixelSize fitSizeKeepAspect(PixelSize src, PixelSize box) {
    FitSizeKeepAspect(src.width, src.height, box.width, box.height);
    return box;
}

PixelRect NormalizeRect(PixelRect r) {
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    return r;
}

bool RectsOverlap(PixelRect a, PixelRect b) {
    a = NormalizeRect(a);
    b = NormalizeRect(b);
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

TColor ScaleColorBrightness(TColor color, double factor) {
    auto scale = [factor](uint8_t channel) -> TColor {
        return static_cast<TColor>(std::clamp(roundHalfEven(channel * factor), 0, 255));
    };
    // Bits 24 to 31 of the input are dropped.
    return scale(colorRed(color)) | (scale(colorGreen(color)) << 8) | (scale(colorBlue(color)) << 16);
}

PixelSize keepAspectSize(int32_t w, int32_t h, int32_t width, int32_t height) {
    if (w < 1 || h < 1) return {};
    // Unlike FitSizeKeepAspect this also enlarges: 40 x 20 into 100 x 100 gives 100 x 50.
    if (w > h) return {width, roundHalfEven(static_cast<double>(h) / w * width)};
    return {roundHalfEven(static_cast<double>(w) / h * height), height};
}

ResizeStep resizeStep(PixelSize current, PixelSize target, int32_t divisor) {
    divisor = std::max(divisor, 1);
    ResizeStep s;
    s.dx = roundHalfEven(static_cast<double>(target.width - current.width) / divisor);
    s.dy = roundHalfEven(static_cast<double>(target.height - current.height) / divisor);
    // With a divisor of 4 a remaining 5 pixels give a step of 1 and so end the animation, while 10
    // pixels give 2.5, rounded to 2, and go on.
    s.last = std::abs(s.dx) <= 1 && std::abs(s.dy) <= 1;
    return s;
}

PixelSize mainWindowSizeForScreen(int32_t screenW, int32_t screenH) {
    // A 1366 x 768 screen leaves 1216 x 618, and the fit gives 824 x 618. On a small screen the
    // minimum below wins, even past the screen's edge.
    PixelSize size = fitSizeKeepAspect({1024, 768}, {screenW - 150, screenH - 150});
    size.width = std::max(size.width, 800);
    size.height = std::max(size.height, 600);
    return size;
}

}  // namespace salvor
