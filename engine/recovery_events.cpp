// TRecovery's events and the parameter objects' callbacks: how what an operation reports reaches the
// observer (the window, the probe), on which thread, and how a cancel comes back.

#include <exception>

#include "core/language.h"
#include "core/recovery_statistic.h"
#include "core/stop_watch.h"
#include "engine/operation.h"
#include "engine/recovery.h"
#include "engine/recovery_thread.h"
#include "engine/volume_item.h"

namespace salvor {

// --- event delivery of TRecovery ---
//
// Without an observer nothing is delivered. While a worker is active (it stays so until the next
// starter or the engine's end waits for it) an event raised off the GUI thread is run on the GUI thread
// through the event queue, the raising thread waiting for the answer; raised on the GUI thread it is run
// at once. Without an active worker the observer is called on the raising thread. Each call carries its
// own arguments and answer, so any number of threads may raise events at the same time.

void TRecovery::deliver(const std::function<void(IRecoveryObserver&)>& fn) {
    IRecoveryObserver* observer = getObserver();
    if (!observer) return;
    std::shared_ptr<TRecoveryThread> worker = getActiveRecoveryThread();
    if (!worker) {
        fn(*observer);
    } else if (fEvents.onUiThread()) {
        worker->setDirectCall();
        fn(*observer);
    } else {
        fEvents.runSync([&] { fn(*observer); });
    }
}

bool TRecovery::stopRequestedHere() const {
    std::shared_ptr<TRecoveryThread> worker = getActiveRecoveryThread();
    return worker && worker->isWorkerThread() && worker->stopRequested();
}

bool TRecovery::fireProgressEvent(bool force, double percent) {
    std::shared_ptr<TRecoveryThread> worker = getActiveRecoveryThread();
    const bool onWorker = worker && worker->isWorkerThread();
    // A stop request cancels at every progress point, throttled or not.
    if (onWorker && worker->stopRequested()) return false;
    // A status text held back is shown once its interval has passed.
    if (onWorker) flushRecoveryStatusMsg(false);
    {
        std::scoped_lock lock(fProgressLock);
        FProgressStopWatch.stop();
        if (!force && fProgressStarted && FProgressStopWatch.elapsedSeconds() < 2) return true;
    }
    if (!getObserver()) return true;
    if (onWorker) {
        worker->waitWhilePaused();
        if (worker->stopRequested()) return false;
    }
    bool answer = true;
    deliver([&](IRecoveryObserver& o) { answer = o.RecoveryProgress(percent); });
    {
        std::scoped_lock lock(fProgressLock);
        FProgressStopWatch.start();
        fProgressStarted = true;
    }
    if (onWorker && worker->stopRequested()) return false;
    return answer;
}

// --- the engine's operation context ---

bool RecoveryContext::progress(bool force, double percent) {
    return fEngine.fireProgressEvent(force, percent);
}

std::string RecoveryContext::translate(const std::string& key) {
    return fEngine.translate(key);
}

void RecoveryContext::postStatus(const std::string& text) {
    fEngine.postRecoveryStatusMsg(text);
}

void RecoveryContext::infoMsg(const std::string& text, int32_t value) {
    fEngine.fireRecoveryInfoMsg(text, value);
}

void RecoveryContext::itemsFound(TVolumeItem* folder) {
    fEngine.fireRecoveryItemsFound(folder);
}

void RecoveryContext::countFatalError() {
    fEngine.incFatalErrorCounter();
}

void TRecovery::fireRecoveryLogMsg(TLogLevel level, const std::string& text) {
    IRecoveryObserver* observer = getObserver();
    if (!observer) return;
    // Posted: a log line never waits for the window (and never deadlocks a thread that logs while the
    // GUI thread waits for it).
    if (getActiveRecoveryThread() && !fEvents.onUiThread())
        fEvents.post([observer, level, text] { observer->RecoveryLogMsg(level, text); });
    else
        observer->RecoveryLogMsg(level, text);
}

void TRecovery::fireRecoveryStatusMsg(const std::string& text) {
    deliver([&](IRecoveryObserver& o) { o.RecoveryStatusMsg(text); });
}

void TRecovery::postRecoveryStatusMsg(const std::string& text) {
    IRecoveryObserver* observer = getObserver();
    if (!observer) return;
    if (!getActiveRecoveryThread() || fEvents.onUiThread()) {
        fireRecoveryStatusMsg(text);
        return;
    }
    {
        std::scoped_lock lock(fStatusLock);
        fPostedStatus = text;
        fStatusHeld = true;
    }
    flushRecoveryStatusMsg(false);
}

void TRecovery::flushRecoveryStatusMsg(bool force) {
    IRecoveryObserver* observer = getObserver();
    if (!observer) return;
    {
        std::scoped_lock lock(fStatusLock);
        // A queued job shows the newest text when it runs.
        if (!fStatusHeld || fStatusQueued) return;
        const int64_t now = defaultSteadyClock().nowMicroseconds();
        if (!force && fStatusPostedOnce && now - fStatusPostedAt < kPostedStatusIntervalMicroseconds) return;
        fStatusQueued = true;
        fStatusPostedOnce = true;
        fStatusPostedAt = now;
    }
    // The job belongs to fEvents, which the engine owns: it never outlives the engine.
    fEvents.post([this, observer] {
        std::string newest;
        {
            std::scoped_lock lock(fStatusLock);
            newest.swap(fPostedStatus);
            fStatusHeld = false;
            fStatusQueued = false;
        }
        observer->RecoveryStatusMsg(newest);
    });
}

void TRecovery::fireRecoveryInfoMsg(const std::string& text, int32_t value) {
    log(TLogLevel::Info, "fireRecoveryInfoMsg");
    deliver([&](IRecoveryObserver& o) { o.RecoveryInfoMsg(text, value); });
}

void TRecovery::fireRecoveryItemsFound(TVolumeItem* folder) {
    deliver([&](IRecoveryObserver& o) { o.RecoverySearchItemsFound(folder); });
}

void TRecovery::fireRecoveryDiskListChanged() {
    deliver([&](IRecoveryObserver& o) { o.diskListChanged(); });
}

void TRecovery::fireRecoveryCounters(const TRecoveryStatistic& statistic) {
    deliver([&](IRecoveryObserver& o) { o.RecoveryCounters(statistic); });
}

void TRecovery::fireRecoveryThreadFinishedEvent(TRecoveryThread* thread) {
    log(TLogLevel::Info, "fireRecoveryThreadFinishedEvent");
    IRecoveryObserver* observer = getObserver();
    std::shared_ptr<TRecoveryThread> worker = getActiveRecoveryThread();
    if (!observer || !worker) return;
    // Marked while the observer's call runs on the GUI thread: a wait for this worker asked from inside
    // it must not wait (the worker waits for the call).
    auto call = [&] {
        log(TLogLevel::Info, "done");
        thread->setInFinishedEvent(true);
        try {
            observer->RecoveryThreadFinished(thread);
        } catch (...) {
            thread->setInFinishedEvent(false);
            throw;
        }
        thread->setInFinishedEvent(false);
    };
    if (fEvents.onUiThread()) {
        worker->setDirectCall();
        call();
    } else {
        fEvents.runSync(call);
    }
}

TConfirmAnswer TRecovery::fireRecoveryConfirmOverwrite(const std::string& fileName) {
    if (isOptionSet(roAutoOverwrite)) return kConfirmYes;
    const TConfirmAnswer remembered = FOverwriteAnswer.load();
    if (remembered == kConfirmYesToAll) return kConfirmYes;
    if (remembered == kConfirmNoToAll) return kConfirmNo;
    TConfirmAnswer answer = kConfirmYes;
    deliver([&](IRecoveryObserver& o) { answer = o.RecoveryConfirmOverwrite(fileName); });
    FOverwriteAnswer = answer;
    return answer;
}

int32_t TRecovery::fireRecoveryDiskFull(const std::string& path, int64_t requiredBytes) {
    log(TLogLevel::Info, "fireRecoveryDiskFull");
    // Nobody to choose another folder: going on would only fail again.
    int32_t answer = kDiskFullCancel;
    deliver([&](IRecoveryObserver& o) { answer = o.RecoveryDiskFull(path, requiredBytes); });
    return answer;
}

void TRecovery::translate(const std::string& key, std::string& text) {
    IRecoveryObserver* observer = getObserver();
    if (observer) {
        text.clear();
        observer->RecoveryTranslate(key, text);
    } else {
        text = key;
    }
}

std::string TRecovery::tr(const std::string& key) {
    return ::salvor::tr(key);
}

std::string TRecovery::translate(const std::string& key) {
    std::string text;
    translate(key, text);
    return text;
}

// --- parameter callbacks ---

void TRecovery::installParamHandlers() {
    auto progressBy = [this](bool sizedByOverall) {
        return [this, sizedByOverall](TVolumeItem*, TGeneralParams& params) {
            paramProgress(params, sizedByOverall);
        };
    };
    auto cancelQuery = [this](TVolumeItem*, TGeneralParams& params) { return paramCheckCancel(params); };
    auto statusOfCurrent = [this](TVolumeItem*, TGeneralParams& params) {
        fireRecoveryStatusMsg(params.currentName);
    };

    wipeParams->OnProgress = progressBy(true);
    wipeParams->OnCheckCancel = cancelQuery;
    wipeParams->OnItemBegin = statusOfCurrent;
    calcOverAllSizeParams->OnProgress = progressBy(false);
    calcOverAllSizeParams->OnCheckCancel = cancelQuery;
    saveParams->OnProgress = progressBy(true);
    saveParams->OnCheckCancel = cancelQuery;
    saveParams->OnConfirmOverwrite = [this](TVolumeItem*, TSaveParams& params) {
        return fireRecoveryConfirmOverwrite(params.currentName);
    };
    saveParams->OnDiskFull = [this](TVolumeItem* item, TSaveParams& params) {
        // The progress shown beside the question counts what is written so far, however thin the
        // progress events were.
        OperationCounters& counters = fContext.counters();
        counters.itemsDone = params.itemsDone;
        counters.bytesDone = params.bytesDone;
        const int32_t answer = fireRecoveryDiskFull(params.currentName, item ? item->getSize() : 0);
        params.destination = getSavePath();
        return answer;
    };
    scanParams->OnProgress = progressBy(false);
    scanParams->OnCheckCancel = cancelQuery;
    scanParams->OnItemDone = statusOfCurrent;
}

void TRecovery::paramProgress(TGeneralParams& params, bool sizedByOverall) {
    double percent = -1;
    if (sizedByOverall) {
        const TCalcOverAllSizeParams& totals = *calcOverAllSizeParams;
        OperationCounters& counters = fContext.counters();
        counters.itemsDone = params.itemsDone;
        counters.bytesDone = params.bytesDone;
        counters.itemsTotal = totals.fileCount;
        counters.bytesTotal = totals.overallSize;
        if (totals.overallSize > 0)
            percent = 100.0 * static_cast<double>(params.bytesDone) / static_cast<double>(totals.overallSize);
        else if (totals.fileCount > 0)
            percent = 100.0 * static_cast<double>(params.itemsDone) / static_cast<double>(totals.fileCount);
        if (percent > 100) percent = 100;
    }
    const bool answer = fireProgressEvent(false, percent);
    FCancelled = !answer;
    params.cancelled = !answer;
}

bool TRecovery::paramCheckCancel(TGeneralParams& params) {
    bool answer;
    if (params.OnProgress) {
        answer = params.cancelled;
    } else {
        answer = !fireProgressEvent(true, -1);
        FCancelled = answer;
        params.cancelled = answer;
    }
    if (!answer && stopRequestedHere()) {
        answer = true;
        FCancelled = true;
        params.cancelled = true;
    }
    if (answer) log(TLogLevel::Info, "----!!!! User canceled operation !!!!!----");
    return answer;
}

}  // namespace salvor
