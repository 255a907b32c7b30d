/*
 * Provides the system's steady clock, the process-wide choice of default clock and the manual
 * clock's sleep, which takes no real time.
 */
#include "core/stop_watch.h"

#include <chrono>
#include <thread>

namespace salvor {
namespace {

class SystemSteadyClock : public SteadyClock {
public:
    int64_t nowMicroseconds() const override {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void sleepMicroseconds(int64_t microseconds) const override {
        if (microseconds > 0) std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
    }
};

const SystemSteadyClock kSystemClock;
// Null stands for kSystemClock. The pointer is not owned.
std::atomic<const SteadyClock*> gDefaultClock{nullptr};

}  // namespace

const SteadyClock& systemSteadyClock() {
    return kSystemClock;
}

const SteadyClock& defaultSteadyClock() {
    // Looked up at each call, so a stop-watch without its own clock follows a change even between
    // start and stop.
    const SteadyClock* clock = gDefaultClock.load();
    return clock ? *clock : kSystemClock;
}

void setDefaultSteadyClock(const SteadyClock* clock) {
    gDefaultClock.store(clock);
}

void ManualClock::sleepMicroseconds(int64_t microseconds) const {
    // Counted before the check: a sleep of 0 adds a call but moves no time.
    ++fSleepCalls;
    if (microseconds <= 0) return;
    fSlept += microseconds;
    fNow += microseconds;
}

}  // namespace salvor
