/*
 * Checks a meter that adds up bytes and time between start and measure and takes a snapshot of the
 * rate when enough measured time has gathered. A ManualClock supplies the time, so rates come out
 * exact, and CapturedLog holds the printed results.
 */
#include "core/speedo_meter.h"

#include <gtest/gtest.h>

#include "support/captured_log.h"

#include <string>
#include <vector>

namespace salvor {
namespace {

class SpeedoMeterTest : public ::testing::Test {
protected:
    test::CapturedLog fLog{TLogLevel::Debug2};
    ManualClock fClock;
};

TEST_F(SpeedoMeterTest, SnapshotWhenTheIntervalIsFull) {
    TSpeedoMeter meter(&fClock);
    // Four one-second sections of 1 MiB, then the fifth completes the 5-second snapshot.
    for (int i = 1; i <= 5; ++i) {
        meter.start();
        fClock.advanceSeconds(1);
        meter.addBytes(1 << 20);
        meter.measure();
        fClock.advanceSeconds(7);  // between measure and start: not counted
        // The 7 idle seconds would fill the 5-second interval at once if they counted; the
        // snapshot comes with the fifth measured second.
        EXPECT_EQ(meter.snapshotCount(), i == 5 ? 1u : 0u) << i;
    }
    EXPECT_EQ(meter.lowestRate(), 1u << 20);
    EXPECT_EQ(meter.highestRate(), 1u << 20);
    // A faster second interval.
    for (int i = 0; i < 5; ++i) {
        meter.start();
        fClock.advanceMicroseconds(500000);
        meter.addBytes(3 << 20);
        meter.measure();
    }
    EXPECT_EQ(meter.snapshotCount(), 1u);  // 2.5 s so far
    // Completes the interval with 2.5 seconds and no bytes: 15 MiB over 5 seconds gives the 3 MiB
    // per second expected below.
    meter.start();
    fClock.advanceMicroseconds(2500000);
    meter.measure();
    EXPECT_EQ(meter.snapshotCount(), 2u);
    EXPECT_EQ(meter.lowestRate(), 1u << 20);
    EXPECT_EQ(meter.highestRate(), 3u << 20);
    // 5 MiB and 15 MiB over twice 5 seconds, hence a mean of 2 MiB per second in the log.
    EXPECT_EQ(meter.totalBytes(), 20u << 20);
    EXPECT_EQ(meter.totalMicroseconds(), 10000000u);

    meter.logResults();
    EXPECT_EQ(fLog.lines(), (std::vector<std::string>{
                                "REPORT: TSpeedoMeter > Speedometer results",
                                "REPORT: TSpeedoMeter > total bytes: 20971520 (20 MB)",
                                "REPORT: TSpeedoMeter > total seconds: 10.00",
                                "REPORT: TSpeedoMeter > bytes per second (mean): 2097152 (2 MB)",
                                "REPORT: TSpeedoMeter > snapshot interval: 5 seconds",
                                "REPORT: TSpeedoMeter > bytes per second (min): 1048576 (1 MB)",
                                "REPORT: TSpeedoMeter > bytes per second (max): 3145728 (3 MB)",
                            }));
}

TEST_F(SpeedoMeterTest, NoSnapshotNoRangeAndNoDivisionByZero) {
    TSpeedoMeter meter(&fClock);
    // With an interval of 0 a single measure is enough for a snapshot.
    meter.setSnapshotInterval(0);
    meter.start();
    meter.addBytes(1000);
    meter.measure();  // 0 microseconds count as 1
    EXPECT_EQ(meter.snapshotCount(), 1u);
    // 1000 bytes in 1 microsecond make 1,000,000,000 bytes per second.
    EXPECT_EQ(meter.highestRate(), 1000000000u);
    meter.reset();
    // Starts at the top, so that the first snapshot's rate can replace it.
    EXPECT_EQ(meter.lowestRate(), uint64_t{INT64_MAX});
    meter.logResults();
    // Without a snapshot the min and max lines are left out: five lines instead of seven.
    ASSERT_EQ(fLog.lines().size(), 5u);
    EXPECT_EQ(fLog.lines()[2], "REPORT: TSpeedoMeter > total seconds: 0.00");
    EXPECT_EQ(fLog.lines()[3], "REPORT: TSpeedoMeter > bytes per second (mean): 0 (0 MB)");
    EXPECT_EQ(fLog.lines()[4], "REPORT: TSpeedoMeter > snapshot interval: 0 seconds");
}

}  // namespace
}  // namespace salvor
