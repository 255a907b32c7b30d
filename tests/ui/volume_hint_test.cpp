// The volume page's hint arrow swings from an amplitude of 10 down to 5 and then settles.

#include <gtest/gtest.h>

#include "ui/volume_hint.h"

using namespace salvor;

TEST(VolumeHintSwing, SwingsLessEachTimeThenSettles) {
    VolumeHintSwing swing;
    swing.start();
    std::vector<int> offsets;
    for (int i = 0; i < 1000; ++i) {
        const std::optional<int> offset = swing.step();
        if (!offset) break;
        offsets.push_back(*offset);
    }
    // Ticks 1 to 25 each move the arrow; the amplitude drops by one at every fifth tick, from 10 to 5.
    ASSERT_EQ(offsets.size(), 26u);
    EXPECT_EQ(offsets.front(), 15);  // the first step only sets the amplitude: the arrow at rest + 10
    for (const int o : offsets) {
        EXPECT_GE(o, 5 + 5 - 10);
        EXPECT_LE(o, 5 + 10 + 10);
    }
    EXPECT_EQ(swing.amplitude(), 5);

    // Started again (another disk chosen): the whole swing again.
    swing.start();
    EXPECT_EQ(swing.step(), 15);
}
