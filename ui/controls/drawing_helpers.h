#pragma once
// Small drawing routines shared by the views and windows: size fitting, rectangle overlap and colour
// scaling. Plain arithmetic without Qt, so that the controls' geometry is tested headless.
// Colours are 0x00BBGGRR values (0x0000FF is red), as the settings and designed colours give them.

#include <cstdint>

namespace salvor {

using TColor = uint32_t;

struct PixelSize {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

struct PixelRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const PixelRect&) const = default;
};

// To the nearest integer, halves to the even neighbour.
int32_t roundHalfEven(double value);

// The largest size with the source's aspect inside the box that does not enlarge the source; 0 x 0 for
// an empty source or when the fitted width would be 2 pixels or less.
void FitSizeKeepAspect(int32_t srcW, int32_t srcH, int32_t& boxW, int32_t& boxH);
PixelSize fitSizeKeepAspect(PixelSize src, PixelSize box);

PixelRect NormalizeRect(PixelRect r);
// Touching edges do not overlap; either rectangle may be given corner to corner in any direction.
bool RectsOverlap(PixelRect a, PixelRect b);

// Each of R, G and B multiplied by the factor, rounded (halves to even) and kept within 0..255.
TColor ScaleColorBrightness(TColor color, double factor);

inline constexpr uint8_t colorRed(TColor c) {
    return static_cast<uint8_t>(c & 0xFF);
}
inline constexpr uint8_t colorGreen(TColor c) {
    return static_cast<uint8_t>((c >> 8) & 0xFF);
}
inline constexpr uint8_t colorBlue(TColor c) {
    return static_cast<uint8_t>((c >> 16) & 0xFF);
}

// The size a picture of w x h takes when it is fitted into width x height keeping its aspect: a
// picture wider than high takes the width, any other the height; 0 x 0 for an empty picture.
PixelSize keepAspectSize(int32_t w, int32_t h, int32_t width, int32_t height);

// One step of a window's resize animation toward a target: the remaining difference / divisor, rounded;
// last is true once both steps are at most one pixel (the window then takes the target exactly).
struct ResizeStep {
    int32_t dx = 0;
    int32_t dy = 0;
    bool last = false;
};
ResizeStep resizeStep(PixelSize current, PixelSize target, int32_t divisor);

// The main window's first size on a screen: the screen less 150 pixels each way, a 1024 x 768 box fitted
// into that, then raised to at least 800 x 600.
PixelSize mainWindowSizeForScreen(int32_t screenW, int32_t screenH);

}  // namespace salvor
