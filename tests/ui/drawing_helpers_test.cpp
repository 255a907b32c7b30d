#include "ui/controls/drawing_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "ui/controls/chooser_geometry.h"
#include "ui/main_window_logic.h"

using namespace salvor;

TEST(DrawingHelpers, FitSizeKeepsAspectWithoutEnlarging) {
    struct Case {
        PixelSize src, box, want;
    };
    const Case cases[] = {
        {{1000, 500}, {260, 260}, {260, 130}},
        {{100, 50}, {260, 260}, {100, 50}},  // never enlarged
        {{500, 1000}, {260, 260}, {130, 260}},
        {{1, 1000}, {260, 260}, {0, 0}},  // the fitted width would be below 3
        {{0, 100}, {260, 260}, {0, 0}},
        {{100, -1}, {260, 260}, {0, 0}},
        {{9, 2}, {9, 1}, {4, 1}},  // 4.5 rounds to the even 4
        {{1024, 768}, {1130, 874}, {1024, 768}},
        {{1024, 768}, {650, 450}, {600, 450}},  // 487.5 rounds to 488, which is too high
        {{10, 1000}, {260, 260}, {3, 260}},     // a width rounded up must not push the height past the box
        {{9, 700}, {260, 300}, {4, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.src.width << "x" << c.src.height << " in " << c.box.width << "x" << c.box.height);
        EXPECT_EQ(fitSizeKeepAspect(c.src, c.box), c.want);
    }
}

TEST(DrawingHelpers, MainWindowSizeFitsTheScreenWithAMinimum) {
    EXPECT_EQ(mainWindowSizeForScreen(1280, 1024), (PixelSize{1024, 768}));
    EXPECT_EQ(mainWindowSizeForScreen(800, 600), (PixelSize{800, 600}));
    EXPECT_EQ(mainWindowSizeForScreen(1920, 1080), (PixelSize{1024, 768}));
    EXPECT_EQ(mainWindowSizeForScreen(100, 100), (PixelSize{800, 600}));
}

TEST(DrawingHelpers, ScaleColorBrightnessRoundsHalfEvenAndClamps) {
    EXPECT_EQ(ScaleColorBrightness(0xC0C0C0, 1.2), 0xE6E6E6u);  // 230.4
    EXPECT_EQ(ScaleColorBrightness(0x808080, 1.2), 0x9A9A9Au);  // 153.6
    EXPECT_EQ(ScaleColorBrightness(0xFFFFFF, 1.2), 0xFFFFFFu);
    EXPECT_EQ(ScaleColorBrightness(0x050505, 0.5), 0x020202u);  // 2.5 to the even 2
    // Each channel on its own: red stays in the low byte.
    EXPECT_EQ(ScaleColorBrightness(0x0000FF, 0.5), 0x000080u);  // 127.5 to the even 128
    EXPECT_EQ(ScaleColorBrightness(0xC0C9C9, 1.25), 0xF0FBFBu);
}

TEST(DrawingHelpers, RectsOverlapNeedsACommonArea) {
    EXPECT_FALSE(RectsOverlap({0, 0, 10, 10}, {10, 0, 20, 10}));  // touching edges
    EXPECT_FALSE(RectsOverlap({0, 0, 10, 10}, {0, 10, 10, 20}));
    EXPECT_TRUE(RectsOverlap({0, 0, 10, 10}, {9, 9, 20, 20}));
    // A rubber band dragged from bottom-right to top-left overlaps like the normalised one.
    EXPECT_TRUE(RectsOverlap({20, 20, 5, 5}, {0, 0, 10, 10}));
    EXPECT_EQ(NormalizeRect({20, 20, 5, 5}), (PixelRect{5, 5, 20, 20}));
}

TEST(DrawingHelpers, KeepAspectSizeTakesTheLongerSide) {
    EXPECT_EQ(keepAspectSize(200, 100, 48, 48), (PixelSize{48, 24}));
    EXPECT_EQ(keepAspectSize(100, 200, 48, 48), (PixelSize{24, 48}));
    EXPECT_EQ(keepAspectSize(0, 200, 48, 48), (PixelSize{0, 0}));
}

TEST(ChooserGeometry, VisibleTilesAndHitTest) {
    // 600 x 80: (600 - 120) / 80 = 6 tiles from x = 60.
    ChooserGeometry g{600, 80, 10, 0};
    EXPECT_EQ(g.visibleCount(), 6);
    EXPECT_EQ(g.tileX(0), 60);
    EXPECT_EQ(g.tileX(5), 460);
    struct Case {
        ChooserGeometry g;
        int x;
        int want;
    };
    const Case cases[] = {
        {{600, 80, 10, 0}, 60, 0},
        {{600, 80, 10, 0}, 139, 0},
        {{600, 80, 10, 0}, 140, 1},
        {{600, 80, 10, 0}, 539, 5},   // the last drawn tile
        {{600, 80, 10, 0}, 545, -1},  // between the last drawn tile and the forward button
        {{600, 80, 10, 0}, 59, -1},   // left of the first tile
        {{600, 80, 10, 3}, 60, 3},    // scrolled
        {{600, 80, 2, 0}, 250, -1},   // past the last tile when fewer than fit
        {{600, 80, 2, 0}, 150, 1},
        {{400, 40, 8, 0}, 25, -1},  // a low control: left of the first tile is
                                    // no tile
        {{400, 40, 8, 0}, 0, -1},
        {{400, 40, 8, 0}, -5, -1},
        {{600, 80, 0, 0}, 100, -1},  // no tiles
        {{600, 0, 5, 0}, 100, -1},   // no height
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.g.width << "x" << c.g.height << " tiles=" << c.g.tileCount
                                        << " first=" << c.g.firstVisible << " x=" << c.x);
        EXPECT_EQ(c.g.hitTest(c.x), c.want);
    }
}

TEST(ChooserGeometry, ScrollButtonsAndScrolling) {
    ChooserGeometry few{600, 80, 3, 0};
    EXPECT_FALSE(few.backVisible());
    EXPECT_FALSE(few.forwardVisible());
    ChooserGeometry many{600, 80, 8, 0};
    EXPECT_FALSE(many.backVisible());
    EXPECT_TRUE(many.forwardVisible());
    many.firstVisible = many.scrolledForward();
    many.firstVisible = many.scrolledForward();
    EXPECT_EQ(many.firstVisible, 2);
    EXPECT_TRUE(many.backVisible());
    EXPECT_FALSE(many.forwardVisible());
    many.firstVisible = 7;
    EXPECT_EQ(many.scrolledForward(), 7);  // never past the last tile
    many.firstVisible = 0;
    EXPECT_EQ(many.scrolledBack(), 0);
}

TEST(MainWindowLogic, CacheSettingsReplaceOnlyWhenBothAreSet) {
    EXPECT_EQ(cacheOverride(0x100000, 0x10000), (CacheOverride{0x100000, 0x10000}));
    EXPECT_FALSE(cacheOverride(0x100000, 0));
    EXPECT_FALSE(cacheOverride(0, 0x10000));
    EXPECT_FALSE(cacheOverride(-5, 0x10000));
    EXPECT_FALSE(cacheOverride(int64_t{1} << 40, 0x10000));  // no allocation of a terabyte
}

TEST(MainWindowLogic, Caption) {
    EXPECT_EQ(captionText("Salvor", 1, 2, 3, 4, ""), "Salvor (1.2.3.4)");
    EXPECT_EQ(captionText("Salvor", 0, 1, 0, 0, "Image file (disk.img)"),
              "Salvor (0.1.0.0) - Image file (disk.img)");
}

TEST(DrawingHelpers, ResizeAnimationStepsShrinkToTheTarget) {
    // 400 -> 800 wide with divisor 4: 100, 75, 56 ... and within a pixel at the end.
    PixelSize size{400, 300};
    const PixelSize target{800, 300};
    std::vector<int32_t> steps;
    for (int round = 0; round < 100; ++round) {
        const ResizeStep s = resizeStep(size, target, 4);
        if (s.last) break;
        steps.push_back(s.dx);
        size.width += s.dx;
        size.height += s.dy;
    }
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(steps[0], 100);
    EXPECT_EQ(steps[1], 75);
    EXPECT_EQ(steps[2], 56);
    // The last step is at most a pixel: what is left then is under 1.5 x divisor, and the window takes
    // the target exactly.
    EXPECT_LT(std::abs(target.width - size.width), 6);
    EXPECT_TRUE(resizeStep({640, 480}, {800, 600}, 1).dx == 160);  // divisor 1: at once
    EXPECT_TRUE(resizeStep({800, 600}, {800, 600}, 0).last);       // a zero divisor counts as 1
}
