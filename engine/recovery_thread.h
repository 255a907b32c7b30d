#pragma once
// TRecoveryThread: the worker that runs one long operation of the engine, and its eleven kinds. A
// starter of TRecovery makes the operation object, hands it to a worker of the operation's kind,
// registers the worker as the engine's active worker and only then starts its thread, so the operation
// never runs before it is whole. The worker runs the operation in the engine's operation context.
//
// Ownership: the engine holds its active worker through a std::shared_ptr until the next starter or
// the engine's destructor waits for it. The lifetime spans threads: a thread that raises an event (the
// worker itself, a thumbnail collector, the GUI) takes its own reference for the event's duration, so
// the worker object stays alive while any thread may still raise an event through it.
//
// Threads: pause, resume and requestStop come from any thread (the progress dialog, the engine). The
// pause is honoured only on the worker's own thread, at its next progress event that is passed on; a
// stop request ends a pause and makes every later progress answer "cancel".

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "core/base_object.h"
#include "engine/volume_item_list.h"

namespace salvor {

class Operation;
class TRecovery;
class SleepInhibitor;

class TRecoveryThread : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TRecoveryThread)

    // The operation is shared with the engine where the engine reads its result after the run.
    explicit TRecoveryThread(TRecovery* owner, std::shared_ptr<Operation> operation = nullptr);
    // Waits for the thread when it still runs (the engine has normally joined it before).
    ~TRecoveryThread() override;
    TRecoveryThread(const TRecoveryThread&) = delete;
    TRecoveryThread& operator=(const TRecoveryThread&) = delete;

    // Starts the thread; once. The thread holds self until it ends, so the object outlives every
    // event the worker raises, even when the engine lets go of it first.
    void start(std::shared_ptr<TRecoveryThread> self);
    // Waits for the thread to end (never from the worker itself).
    void join();

    // The worker blocks at its next progress event that is passed on, until resume or a stop request.
    void pause();
    void resume();
    bool isPaused() const;
    // On the worker: blocks while paused (returns at once elsewhere).
    void waitWhilePaused();
    // The worker is blocked in a pause now.
    bool isWaitingInPause() const { return fWaitingInPause.load(std::memory_order_acquire); }

    // Asks the operation to end at its next progress point (it answers as cancelled from then on).
    void requestStop();
    bool stopRequested() const { return fStop.stop_requested(); }
    std::stop_token stopToken() const { return fStop.get_token(); }

    // True on the worker's own thread.
    bool isWorkerThread() const;
    // Set as the last step of the worker: the finished event was delivered.
    bool isFinished() const { return fFinished.load(std::memory_order_acquire); }
    // The operation's result: false when it failed, was cancelled or raised. Read after isFinished.
    bool getSuccess() const { return fSuccess.load(std::memory_order_acquire); }
    // An event was delivered on the GUI thread without going through the queue.
    bool directCall() const { return fDirectCall.load(std::memory_order_relaxed); }
    void setDirectCall() { fDirectCall.store(true, std::memory_order_relaxed); }

    TRecovery* owner() const { return fOwner; }

    // The observer's finished call is running (on the GUI thread); the worker waits for it to return.
    bool inFinishedEvent() const { return fInFinishedEvent.load(std::memory_order_acquire); }
    void setInFinishedEvent(bool on) { fInFinishedEvent.store(on, std::memory_order_release); }
    // The engine let go of the worker without waiting for it (it was asked from inside the finished
    // event): the worker ends by itself and touches the engine no more.
    void orphan() { fOrphaned.store(true, std::memory_order_release); }

protected:
    // Runs the operation; its boolean result becomes the success flag.
    virtual bool runOperation();
    // The scan worker words its lines differently.
    virtual bool isScanWorker() const { return false; }

private:
    void execute();

    TRecovery* fOwner;
    std::shared_ptr<Operation> fOperation;
    std::thread fThread;
    std::atomic<std::thread::id> fWorkerId{};
    std::stop_source fStop;
    mutable std::mutex fPauseLock;
    std::condition_variable fPauseChanged;
    bool fPaused = false;
    std::atomic<bool> fFinished{false};
    std::atomic<bool> fSuccess{false};
    std::atomic<bool> fDirectCall{false};
    std::atomic<bool> fWaitingInPause{false};
    std::atomic<bool> fStarted{false};
    std::atomic<bool> fInFinishedEvent{false};
    std::atomic<bool> fOrphaned{false};
    std::unique_ptr<SleepInhibitor> fInhibitor;
};

// --- the kinds, one per operation: the window tells the operations apart by them ---

class TScanRecoveryThread : public TRecoveryThread {
public:
    SALVOR_CLASS_NAME(TScanRecoveryThread)
    using TRecoveryThread::TRecoveryThread;

protected:
    bool runOperation() override;
    bool isScanWorker() const override { return true; }
};

class TSaveRecoveryThread : public TRecoveryThread {
public:
    SALVOR_CLASS_NAME(TSaveRecoveryThread)
    using TRecoveryThread::TRecoveryThread;
};

class TCreateFolderReportRecoveryThread : public TRecoveryThread {
public:
    SALVOR_CLASS_NAME(TCreateFolderReportRecoveryThread)
    using TRecoveryThread::TRecoveryThread;
};

class TWipeRecoveryThread : public TRecoveryThread {
public:
    SALVOR_CLASS_NAME(TWipeRecoveryThread)
    using TRecoveryThread::TRecoveryThread;
};

class TSearchItemsThread : public TRecoveryThread {
public:
    SALVOR_CLASS_NAME(TSearchItemsThread)
    using TRecoveryThread::TRecoveryThread;
};

class TCreateImageFileRecoveryThread : public TRecoveryThread {
public:
    SALVOR_CLASS_NAME(TCreateImageFileRecoveryThread)
    using TRecoveryThread::TRecoveryThread;
    // The file the image goes to and the bytes of the disk it images, for the finished message; set
    // before the worker starts and not changed after.
    void setImage(std::string file, uint64_t diskBytes) {
        fImageFile = std::move(file);
        fDiskBytes = diskBytes;
    }
    const std::string& imageFile() const { return fImageFile; }
    uint64_t diskBytes() const { return fDiskBytes; }

private:
    std::string fImageFile;
    uint64_t fDiskBytes = 0;
};

class TRestoreImageFileRecoveryThread : public TRecoveryThread {
public:
    SALVOR_CLASS_NAME(TRestoreImageFileRecoveryThread)
    using TRecoveryThread::TRecoveryThread;
};

class TCopyDiskRecoveryThread : public TRecoveryThread {
public:
    SALVOR_CLASS_NAME(TCopyDiskRecoveryThread)
    using TRecoveryThread::TRecoveryThread;
};

class TRefreshDiskRecoveryThread : public TRecoveryThread {
public:
    SALVOR_CLASS_NAME(TRefreshDiskRecoveryThread)
    using TRecoveryThread::TRecoveryThread;
};

class TCleanupDiskRecoveryThread : public TRecoveryThread {
public:
    SALVOR_CLASS_NAME(TCleanupDiskRecoveryThread)
    using TRecoveryThread::TRecoveryThread;
};

class TWipeDiskRecoveryThread : public TRecoveryThread {
public:
    SALVOR_CLASS_NAME(TWipeDiskRecoveryThread)
    using TRecoveryThread::TRecoveryThread;
};

}  // namespace salvor

namespace salvor {

// A worker for any operation given as a function (tools and tests; later operations until they have
// a kind of their own).
class OperationThread : public TRecoveryThread {
public:
    SALVOR_CLASS_NAME(OperationThread)
    OperationThread(TRecovery* owner, std::function<bool()> operation)
        : TRecoveryThread(owner), fFunction(std::move(operation)) {}

protected:
    bool runOperation() override { return fFunction ? fFunction() : false; }

private:
    std::function<bool()> fFunction;
};

}  // namespace salvor
