#pragma once

#include <cstdint>

#include "core/base_object.h"
#include "core/stop_watch.h"

namespace salvor {

// Throughput of the scan: bytes per second overall, and the lowest and highest rate over snapshot
// intervals. The scan calls start, addBytes per block, measure, start again, ... and logResults at the end;
// only the time between start and measure counts. One thread.
class TSpeedoMeter : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TSpeedoMeter)

    explicit TSpeedoMeter(const SteadyClock* clock = nullptr);

    void reset();
    void setSnapshotInterval(uint32_t seconds) { fSnapshotInterval = seconds; }
    void start() { fStopWatch.start(); }
    void addBytes(uint64_t count) {
        fTotalBytes += count;
        fIntervalBytes += count;
    }
    // Adds the time since start; takes a snapshot once the interval is full.
    void measure();
    // The results at REPORT.
    void logResults() const;

    uint64_t totalBytes() const { return fTotalBytes; }
    uint64_t totalMicroseconds() const { return fTotalMicroseconds; }
    uint32_t snapshotInterval() const { return fSnapshotInterval; }
    uint64_t snapshotCount() const { return fSnapshotCount; }
    // Bytes per second of the slowest and the fastest snapshot.
    uint64_t lowestRate() const { return fLowestRate; }
    uint64_t highestRate() const { return fHighestRate; }

private:
    uint64_t fTotalBytes = 0;
    uint64_t fTotalMicroseconds = 0;
    uint64_t fIntervalBytes = 0;
    uint64_t fIntervalMicroseconds = 0;
    uint32_t fSnapshotInterval = 5;
    uint64_t fSnapshotCount = 0;
    uint64_t fLowestRate = INT64_MAX;
    uint64_t fHighestRate = 0;
    TStopWatch fStopWatch;
};

}  // namespace salvor
