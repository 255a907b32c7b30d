#pragma once
// Time measurement for throttles, timings and the scan's throughput meter. Everything runs on a steady
// clock (it never jumps with the wall clock) that tests replace with a ManualClock.

#include <atomic>
#include <cstdint>

namespace salvor {

// A source of steady time in microseconds since an arbitrary fixed point.
class SteadyClock {
public:
    virtual ~SteadyClock() = default;
    virtual int64_t nowMicroseconds() const = 0;
    // Waits about that long: the system clock sleeps, a manual clock moves on by itself.
    virtual void sleepMicroseconds(int64_t microseconds) const = 0;
};

// The monotonic clock of the system.
const SteadyClock& systemSteadyClock();

// A clock that moves only when told to (or when something sleeps on it). Thread-safe.
class ManualClock : public SteadyClock {
public:
    explicit ManualClock(int64_t startMicroseconds = 0) : fNow(startMicroseconds) {}
    int64_t nowMicroseconds() const override { return fNow.load(); }
    void sleepMicroseconds(int64_t microseconds) const override;
    void advanceMicroseconds(int64_t microseconds) { fNow += microseconds; }
    void advanceMilliseconds(int64_t milliseconds) { fNow += milliseconds * 1000; }
    void advanceSeconds(int64_t seconds) { fNow += seconds * 1000000; }
    // The total time that callers slept on this clock, and in how many calls.
    int64_t sleptMicroseconds() const { return fSlept.load(); }
    int64_t sleepCalls() const { return fSleepCalls.load(); }

private:
    mutable std::atomic<int64_t> fNow;
    mutable std::atomic<int64_t> fSlept{0};
    mutable std::atomic<int64_t> fSleepCalls{0};
};

// A clock whose every reading is a step after the one before, going on from the system clock: each
// report passes a throttle at once (tests, and the screenshot run's short save). Sleeping is free.
class SteppingClock : public SteadyClock {
public:
    explicit SteppingClock(int64_t stepMicroseconds)
        : fStep(stepMicroseconds), fNow(systemSteadyClock().nowMicroseconds() + stepMicroseconds) {}
    int64_t nowMicroseconds() const override { return fNow.fetch_add(fStep); }
    void sleepMicroseconds(int64_t) const override {}

private:
    const int64_t fStep;
    mutable std::atomic<int64_t> fNow;
};

// The clock used by stop-watches and waits that were given none: the system clock unless a test has
// installed another one. The clock must outlive its installation.
const SteadyClock& defaultSteadyClock();
void setDefaultSteadyClock(const SteadyClock* clock);  // nullptr: the system clock again

// Installs a clock as the default for the lifetime of this object (tests).
class ScopedDefaultClock {
public:
    explicit ScopedDefaultClock(const SteadyClock& clock) { setDefaultSteadyClock(&clock); }
    ~ScopedDefaultClock() { setDefaultSteadyClock(nullptr); }
    ScopedDefaultClock(const ScopedDefaultClock&) = delete;
    ScopedDefaultClock& operator=(const ScopedDefaultClock&) = delete;
};

// Measures the time between start and stop. Owned and used by one thread. Both times are the clock's
// zero until set; an elapsed time is never negative (a stop before the start measures 0).
class TStopWatch {
public:
    // Without a clock the watch follows the default clock.
    explicit TStopWatch(const SteadyClock* clock = nullptr) : fClock(clock) {}

    void start() { fStart = clock().nowMicroseconds(); }
    void stop() { fStop = clock().nowMicroseconds(); }

    int64_t elapsedMicroseconds() const { return fStop > fStart ? fStop - fStart : 0; }
    int64_t elapsedMilliseconds() const { return elapsedMicroseconds() / 1000; }
    int64_t elapsedSeconds() const { return elapsedMicroseconds() / 1000000; }

private:
    const SteadyClock& clock() const { return fClock ? *fClock : defaultSteadyClock(); }

    const SteadyClock* fClock;
    int64_t fStart = 0;
    int64_t fStop = 0;
};

}  // namespace salvor
