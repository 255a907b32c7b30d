#pragma once
// EventQueue: the engine's way onto the GUI thread. A worker (or any other thread) that must run
// something on the GUI thread - an observer call - hands it to the queue and waits for it (runSync), or
// hands it over without waiting (post, for log lines). The GUI thread runs the queued jobs when the
// host's wake hook tells it to (Qt: a queued invokeMethod that calls drain), and while it waits for a
// worker or for the item tree (waitUntil), which serve only this queue.
//
// Without a wake hook nobody is told: the owner of the GUI thread drains by itself (headless tools and
// tests with a manual dispatcher).
//
// Threads: every call may come from any thread; drain and waitUntil only on the GUI thread, the thread
// that made the queue unless setUiThread says otherwise. A job that runs on a thread that is the GUI
// thread runs at once, never queued.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace salvor {

class EventQueue {
public:
    using Job = std::function<void()>;
    using WakeHook = std::function<void()>;

    EventQueue();
    ~EventQueue();
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    // Called (from any thread, no lock held) after a job was queued. Set before workers run.
    void setWakeHook(WakeHook hook);
    void setUiThread(std::thread::id id);
    std::thread::id uiThread() const;
    bool onUiThread() const;

    // Runs the job on the GUI thread and returns when it has run; an exception of the job is raised
    // here, on the caller's thread.
    void runSync(const Job& job);
    // Has the job run on the GUI thread later; returns at once (at once also on the GUI thread itself).
    void post(Job job);

    // Runs every job queued now; the number run. GUI thread.
    size_t drain();
    // Serves the queue until done() is true: waits for a job or a notify() in between. GUI thread; a
    // call from another thread just waits for done() (after notifications).
    void waitUntil(const std::function<bool()>& done);
    // Wakes a waitUntil so that it looks at its condition again.
    void notify();

    size_t pendingCount() const;

private:
    struct Pending {
        Job job;
        // Null for a posted job; otherwise the caller waits on it.
        std::shared_ptr<struct SyncState> sync;
    };

    void enqueue(Pending pending);

    mutable std::mutex fLock;
    std::condition_variable fChanged;
    std::deque<Pending> fJobs;
    uint64_t fNotifications = 0;
    std::thread::id fUiThread;
    WakeHook fWake;
};

}  // namespace salvor
