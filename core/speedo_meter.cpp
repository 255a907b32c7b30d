/*
 * Sums bytes and time twice, for the whole run and for the current snapshot interval. measure ends
 * the stretch that start opened and adds it to both sums; once the interval is long enough, its
 * sum becomes a rate, updates the extremes and is emptied. logResults takes the mean from the
 * run's totals.
 */
#include "core/speedo_meter.h"

#include <algorithm>
#include <cmath>

namespace salvor {

TSpeedoMeter::TSpeedoMeter(const SteadyClock* clock) : fStopWatch(clock) {
    reset();
}

void TSpeedoMeter::reset() {
    fTotalBytes = 0;
    fTotalMicroseconds = 0;
    fIntervalBytes = 0;
    fIntervalMicroseconds = 0;
    fSnapshotCount = 0;
    // Starts high so that the first snapshot brings it down; lowestRate returns this value until
    // then.
    fLowestRate = INT64_MAX;
    fHighestRate = 0;
}

namespace {
double bytesPerSecond(uint64_t bytes, uint64_t microseconds) {
    // At least one microsecond, so no time never divides by zero: 500 bytes in 0 microseconds give
    // 500000000 per second.
    return static_cast<double>(bytes) / (static_cast<double>(std::max<uint64_t>(1, microseconds)) / 1e6);
}
double mebibytes(double bytes) {
    return bytes / 1024 / 1024;
}
}  // namespace

void TSpeedoMeter::measure() {
    fStopWatch.stop();
    // Counts from the last start, so a second measure without a new start would add the same
    // stretch again.
    const auto elapsed = static_cast<uint64_t>(fStopWatch.elapsedMicroseconds());
    fTotalMicroseconds += elapsed;
    fIntervalMicroseconds += elapsed;
    // Whole seconds: with an interval of 5, 4999999 microseconds carry on and 5000000 take the
    // snapshot.
    if (fIntervalMicroseconds / 1000000 < fSnapshotInterval) return;
    ++fSnapshotCount;
    const double rate = std::round(bytesPerSecond(fIntervalBytes, fIntervalMicroseconds));
    // Converting a double beyond the range of uint64_t is undefined, so such a rate is capped
    // first.
    const uint64_t r = rate >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(rate);
    fLowestRate = std::min(fLowestRate, r);
    fHighestRate = std::max(fHighestRate, r);
    fIntervalBytes = 0;
    fIntervalMicroseconds = 0;
}

void TSpeedoMeter::logResults() const {
    log(TLogLevel::Report, "Speedometer results");
    log(TLogLevel::Report, "total bytes: %d (%d MB)", fTotalBytes,
        static_cast<uint64_t>(std::llround(mebibytes(static_cast<double>(fTotalBytes)))));
    log(TLogLevel::Report, "total seconds: %.2f", static_cast<double>(fTotalMicroseconds) / 1e6);
    const double mean = bytesPerSecond(fTotalBytes, fTotalMicroseconds);
    log(TLogLevel::Report, "bytes per second (mean): %.0f (%.0f MB)", mean, mebibytes(mean));
    log(TLogLevel::Report, "snapshot interval: %d seconds", fSnapshotInterval);
    // Without a snapshot the extremes still hold their start values and are not logged.
    if (fSnapshotCount == 0) return;
    const auto lowest = static_cast<double>(fLowestRate), highest = static_cast<double>(fHighestRate);
    log(TLogLevel::Report, "bytes per second (min): %.0f (%.0f MB)", lowest, mebibytes(lowest));
    log(TLogLevel::Report, "bytes per second (max): %.0f (%.0f MB)", highest, mebibytes(highest));
}

}  // namespace salvor
