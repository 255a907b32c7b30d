/*
 * Carries jobs from any thread to one chosen GUI thread. A caller already on that thread runs its
 * job at once; any other caller appends it under fLock, wakes waiters and calls the hook, and the
 * job later runs inside drain(). A synchronous caller sleeps on a SyncState shared with its queue
 * entry, through which completion and an exception travel back. fLock guards the job list, the
 * hook, the thread id and the notification counter, and is released before a job or the hook runs,
 * so both may call back into the queue.
 */
#include "core/event_queue.h"

#include <stdexcept>
#include <utility>

#include "core/logger.h"

namespace salvor {

// Owned jointly by the sleeping caller and the queue entry, so the mutex is still alive while the
// signalling thread unlocks it, even if the caller has already returned.
struct SyncState {
    std::mutex lock;
    std::condition_variable doneSignal;
    bool done = false;
    std::exception_ptr error;
};

EventQueue::EventQueue() : fUiThread(std::this_thread::get_id()) {}

EventQueue::~EventQueue() {
    // Whoever still waits for a job that will never run now gets an error instead of a hang.
    std::deque<Pending> left;
    {
        std::scoped_lock lock(fLock);
        left.swap(fJobs);
    }
    for (Pending& p : left) {
        if (!p.sync) continue;
        std::scoped_lock lock(p.sync->lock);
        p.sync->error = std::make_exception_ptr(std::runtime_error("event queue destroyed"));
        p.sync->done = true;
        p.sync->doneSignal.notify_all();
    }
}

void EventQueue::setWakeHook(WakeHook hook) {
    std::scoped_lock lock(fLock);
    fWake = std::move(hook);
}

void EventQueue::setUiThread(std::thread::id id) {
    std::scoped_lock lock(fLock);
    fUiThread = id;
}

std::thread::id EventQueue::uiThread() const {
    std::scoped_lock lock(fLock);
    return fUiThread;
}

bool EventQueue::onUiThread() const {
    return std::this_thread::get_id() == uiThread();
}

void EventQueue::enqueue(Pending pending) {
    WakeHook wake;
    {
        std::scoped_lock lock(fLock);
        fJobs.push_back(std::move(pending));
        wake = fWake;
    }
    fChanged.notify_all();
    if (wake) wake();
}

void EventQueue::runSync(const Job& job) {
    if (onUiThread()) {
        job();
        return;
    }
    auto state = std::make_shared<SyncState>();
    enqueue(Pending{job, state});
    std::unique_lock lock(state->lock);
    // The predicate also covers a job that finished before this wait began, whose signal nobody
    // heard.
    state->doneSignal.wait(lock, [&] { return state->done; });
    if (state->error) std::rethrow_exception(state->error);
}

void EventQueue::post(Job job) {
    if (onUiThread()) {
        job();
        return;
    }
    enqueue(Pending{std::move(job), nullptr});
}

size_t EventQueue::drain() {
    std::deque<Pending> jobs;
    {
        std::scoped_lock lock(fLock);
        // Takes the whole batch at once: a job queued while these run stays for the next drain, so
        // a job that keeps posting from another thread cannot make this loop endless.
        jobs.swap(fJobs);
    }
    for (Pending& p : jobs) {
        std::exception_ptr error;
        try {
            p.job();
        } catch (...) {
            error = std::current_exception();
        }
        if (p.sync) {
            std::scoped_lock lock(p.sync->lock);
            p.sync->error = error;
            p.sync->done = true;
            p.sync->doneSignal.notify_all();
        } else if (error) {
            // A posted job has nobody to hand its failure to.
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                logException(e, "EventQueue: posted job failed: %s");
            } catch (...) {
                Logger().Log(TLogLevel::Error, "EventQueue: posted job failed");
            }
        }
    }
    return jobs.size();
}

void EventQueue::waitUntil(const std::function<bool()>& done) {
    const bool serve = onUiThread();
    for (;;) {
        // Taken before done() is asked, so that a notify() after that question is not lost.
        uint64_t seen;
        {
            std::scoped_lock lock(fLock);
            seen = fNotifications;
        }
        if (serve) drain();
        if (done()) return;
        std::unique_lock lock(fLock);
        // If seen was 4 and a notify() during done() made it 5, the wait ends at once. Queued jobs
        // wake only the serving thread; another thread could not empty the queue and would spin.
        fChanged.wait(lock, [&] { return (serve && !fJobs.empty()) || fNotifications != seen; });
    }
}

void EventQueue::notify() {
    {
        std::scoped_lock lock(fLock);
        ++fNotifications;
    }
    fChanged.notify_all();
}

size_t EventQueue::pendingCount() const {
    std::scoped_lock lock(fLock);
    return fJobs.size();
}

}  // namespace salvor
