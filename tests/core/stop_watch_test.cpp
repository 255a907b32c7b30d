/*
 * Measures elapsed time on a clock the tests move by hand, so results are exact numbers and no
 * test sleeps. A watch is either given its clock or uses the default one, which a scope object
 * swaps and restores.
 */
#include "core/stop_watch.h"

#include <gtest/gtest.h>

namespace salvor {
namespace {

TEST(StopWatch, MeasuresOnItsClock) {
    ManualClock clock(5000000);
    TStopWatch watch(&clock);
    EXPECT_EQ(watch.elapsedMicroseconds(), 0);
    watch.start();
    clock.advanceMicroseconds(2345678);
    EXPECT_EQ(watch.elapsedMicroseconds(), 0);  // nothing until stopped
    watch.stop();
    EXPECT_EQ(watch.elapsedMicroseconds(), 2345678);
    // Both conversions cut off: 2345678 microseconds are 2345 whole milliseconds, where rounding
    // would give 2346.
    EXPECT_EQ(watch.elapsedMilliseconds(), 2345);
    EXPECT_EQ(watch.elapsedSeconds(), 2);

    // Long runs do not wrap (a 32-bit count of microseconds would after 71 minutes).
    watch.start();
    clock.advanceSeconds(3 * 3600);
    watch.stop();
    EXPECT_EQ(watch.elapsedMicroseconds(), int64_t{3} * 3600 * 1000000);

    // Restarted after the stop: never a negative time.
    watch.start();
    EXPECT_EQ(watch.elapsedMicroseconds(), 0);
    EXPECT_EQ(watch.elapsedMilliseconds(), 0);
}

TEST(StopWatch, FollowsTheDefaultClock) {
    ManualClock clock;
    // Built before the default clock is swapped, so it must look the clock up when used, not when
    // constructed.
    TStopWatch watch;
    {
        ScopedDefaultClock useClock(clock);
        EXPECT_EQ(&defaultSteadyClock(), &clock);
        watch.start();
        clock.advanceMilliseconds(1500);
        watch.stop();
    }
    EXPECT_EQ(&defaultSteadyClock(), &systemSteadyClock());
    EXPECT_EQ(watch.elapsedMilliseconds(), 1500);
}

TEST(StopWatch, SystemClockIsSteady) {
    const SteadyClock& clock = systemSteadyClock();
    int64_t last = clock.nowMicroseconds();
    for (int i = 0; i < 1000; ++i) {
        const int64_t now = clock.nowMicroseconds();
        // Equal readings are fine: two calls can fall within one microsecond.
        ASSERT_GE(now, last);
        last = now;
    }
}

}  // namespace
}  // namespace salvor
