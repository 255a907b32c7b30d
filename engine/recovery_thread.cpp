#include "engine/recovery_thread.h"

#include <exception>

#include "core/language.h"
#include "core/recovery_statistic.h"
#include "engine/cleanup.h"
#include "engine/disk_tools.h"
#include "engine/folder_report.h"
#include "engine/operation.h"
#include "engine/recovery.h"
#include "engine/save_items.h"
#include "engine/volume_item.h"
#include "engine/wipe_items.h"
#include "platform/power_inhibit.h"

namespace salvor {

// --- TRecoveryThread ---

TRecoveryThread::TRecoveryThread(TRecovery* owner, std::shared_ptr<Operation> operation)
    : fOwner(owner), fOperation(std::move(operation)) {
    log(TLogLevel::Info, "TRecoveryThread.Create");
}

TRecoveryThread::~TRecoveryThread() {
    if (fThread.joinable()) {
        requestStop();
        if (isWorkerThread())
            fThread.detach();  // the last reference went on the worker itself: it is ending anyway
        else
            fThread.join();
    }
}

void TRecoveryThread::start(std::shared_ptr<TRecoveryThread> self) {
    if (fStarted.exchange(true) || self.get() != this) return;
    fThread = std::thread([self = std::move(self)] { self->execute(); });
}

void TRecoveryThread::join() {
    if (fThread.joinable() && !isWorkerThread()) fThread.join();
}

bool TRecoveryThread::isWorkerThread() const {
    return fWorkerId.load() == std::this_thread::get_id();
}

void TRecoveryThread::pause() {
    std::scoped_lock lock(fPauseLock);
    fPaused = true;
}

void TRecoveryThread::resume() {
    {
        std::scoped_lock lock(fPauseLock);
        fPaused = false;
    }
    fPauseChanged.notify_all();
}

bool TRecoveryThread::isPaused() const {
    std::scoped_lock lock(fPauseLock);
    return fPaused;
}

void TRecoveryThread::requestStop() {
    fStop.request_stop();
    {
        std::scoped_lock lock(fPauseLock);  // a waiter between its test and its wait must see the stop
    }
    fPauseChanged.notify_all();
}

void TRecoveryThread::waitWhilePaused() {
    if (!isWorkerThread()) return;
    std::unique_lock lock(fPauseLock);
    if (!fPaused || fStop.stop_requested()) return;
    fWaitingInPause.store(true, std::memory_order_release);
    fOwner->events().notify();
    fPauseChanged.wait(lock, [this] { return !fPaused || fStop.stop_requested(); });
    fPaused = false;
    fWaitingInPause.store(false, std::memory_order_release);
}

void TRecoveryThread::execute() {
    fWorkerId.store(std::this_thread::get_id());
    bool result = false;
    try {
        fInhibitor = std::make_unique<SleepInhibitor>("A recovery operation is running");
        stopOSUpdater();
        log(TLogLevel::Info, "powerManagement.StartActivity / stopOSUpdater: done");
        result = runOperation();
    } catch (const std::exception& e) {
        fOwner->incFatalErrorCounter();
        logException(e, isScanWorker() ? "TScanRecoveryThread exception: %s" : "%s");
        result = false;
    } catch (...) {
        fOwner->incFatalErrorCounter();
        log(TLogLevel::Error, "unknown exception");
        result = false;
    }
    fSuccess.store(result, std::memory_order_release);
    // The system may sleep again whatever happens next, observer or not.
    log(TLogLevel::Info, "TRecoveryThread.RecoveryThreadFinished: powerManagement.StopActivity...");
    fInhibitor.reset();
    try {
        fOwner->fireRecoveryThreadFinishedEvent(this);
    } catch (const std::exception& e) {
        logException(e, "finished event: %s");
    } catch (...) {
        log(TLogLevel::Error, "finished event failed");
    }
    const bool orphaned = fOrphaned.load(std::memory_order_acquire);
    fFinished.store(true, std::memory_order_release);
    if (!orphaned) fOwner->events().notify();
    if (isScanWorker()) log(TLogLevel::Info, "TScanRecoveryThread.execute - end of life");
}

bool TRecoveryThread::runOperation() {
    return fOperation && fOperation->run(fOwner->operationContext());
}

// --- the kinds ---

bool TScanRecoveryThread::runOperation() {
    return owner()->doScan();
}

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
        if (fStatusQueued) return;
        fStatusQueued = true;
    }
    // The job belongs to fEvents, which the engine owns: it never outlives the engine.
    fEvents.post([this, observer] {
        std::string newest;
        {
            std::scoped_lock lock(fStatusLock);
            newest.swap(fPostedStatus);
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

// --- the operation objects; the operations run on the caller's thread ---

std::shared_ptr<SaveOperation> TRecovery::saveOperation(const TVolumeItemList& list) {
    FOverwriteAnswer = 0;
    return std::make_shared<SaveOperation>(list, getSavePath(), getOptions(), *saveParams,
                                           *calcOverAllSizeParams);
}

std::shared_ptr<WipeOperation> TRecovery::wipeOperation(const TVolumeItemList& list) {
    wipeParams->buffer = workingBuf.get();
    wipeParams->bufferSize = FWorkingBufSize;
    return std::make_shared<WipeOperation>(list, getOptions(), *wipeParams, *calcOverAllSizeParams,
                                           FVolume.get());
}

std::shared_ptr<SearchOperation> TRecovery::searchOperation(const std::string& pattern) {
    return std::make_shared<SearchOperation>(
        getRootItem(), pattern, isOptionSet(roFuzzySearch),
        [this](TVolumeItem* results) { FSearchResultsFolder = results; });
}

template <class Tool, class... Args> std::shared_ptr<Tool> TRecovery::diskTool(Args&&... args) {
    DiskToolSettings settings;
    settings.burstSizeBytes = scanParams->ScanBurstSize;
    settings.wipeMethod = wipeParams->method;
    settings.checkFreeSpace = isOptionSet(roCheckDiskFreeImageCreation);
    settings.recoverySource = FDisk.get();
    auto tool = std::make_shared<Tool>(std::forward<Args>(args)..., settings);
    fLastDiskTool = tool;
    return tool;
}

const std::vector<BlockSpan>& TRecovery::getLastBadBlocks() const {
    static const std::vector<BlockSpan> kNone;
    return fLastDiskTool ? fLastDiskTool->badBlocks() : kNone;
}

std::string TRecovery::whyDiskTargetRefused(const TDisk* target, const TDisk* source,
                                            const std::string& sourceFile) {
    return salvor::whyDiskTargetRefused(target, source, sourceFile, FDisk.get());
}

std::string TRecovery::recoverySourcePath() const {
    return FDisk ? sourcePathOf(*FDisk) : std::string();
}

bool TRecovery::doSave(const TVolumeItemList& list) {
    return saveOperation(list)->run(fContext);
}

bool TRecovery::doWipe(const TVolumeItemList& list) {
    return wipeOperation(list)->run(fContext);
}

bool TRecovery::doCreateFolderReport(const TVolumeItemList& list, TTextReaderWriter* writer,
                                     const std::string& title, const std::string& closingText, bool html) {
    return FolderReportOperation(list, writer, title, closingText, html).run(fContext);
}

bool TRecovery::doSearchItems(const std::string& pattern) {
    return searchOperation(pattern)->run(fContext);
}

bool TRecovery::doCleanupDisk(TDisk* disk) {
    return CleanupOperation(disk, recoverySourcePath()).run(fContext);
}

bool TRecovery::doCleanupFolder(const std::string& mountPoint) {
    return CleanupOperation(mountPoint, recoverySourcePath()).run(fContext);
}

bool TRecovery::doCreateImageFile(TDisk* disk, const std::string& fileName) {
    return diskTool<CreateImageOperation>(disk, fileName)->run(fContext);
}

bool TRecovery::doRestoreImageFile(TDisk* disk, const std::string& fileName) {
    return diskTool<RestoreImageOperation>(disk, fileName)->run(fContext);
}

bool TRecovery::doCopyDisk(TDisk* srcDisk, TDisk* destDisk) {
    return diskTool<CopyDiskOperation>(srcDisk, destDisk)->run(fContext);
}

bool TRecovery::doRefreshDisk(TDisk* disk) {
    return diskTool<RefreshDiskOperation>(disk)->run(fContext);
}

bool TRecovery::wipedisk(TDisk* disk) {
    return diskTool<WipeDiskOperation>(disk)->run(fContext);
}

// --- workers ---

std::shared_ptr<TRecoveryThread> TRecovery::getActiveRecoveryThread() const {
    std::scoped_lock lock(FThreadLock);
    return FActiveThread;
}

void TRecovery::waitForActiveRecoveryThread() {
    log(TLogLevel::Info, "waitForActiveRecoveryThread");
    std::shared_ptr<TRecoveryThread> worker = getActiveRecoveryThread();
    if (!worker) return;
    if (worker->isWorkerThread()) {
        log(TLogLevel::Error, "waitForActiveRecoveryThread: called by the worker itself");
        return;
    }
    log(TLogLevel::Info, "Waiting for active recovery thread to finish");
    worker->requestStop();
    worker->resume();
    if (worker->inFinishedEvent() && fEvents.onUiThread()) {
        // Asked from the observer's finished call (to start the next operation): the worker waits for
        // that call to return, so it cannot be waited for here. Its operation is over; it ends by itself.
        log(TLogLevel::Info,
            "waitForActiveRecoveryThread: the worker is delivering its finished event; let go");
        worker->orphan();
        std::scoped_lock lock(FThreadLock);
        if (FActiveThread == worker) FActiveThread.reset();
        return;
    }
    fEvents.waitUntil([&] { return worker->isFinished(); });
    worker->join();
    log(TLogLevel::Info, "active recovery thread finished");
    std::scoped_lock lock(FThreadLock);
    if (FActiveThread == worker) FActiveThread.reset();
}

template <class T, class Fn> std::shared_ptr<TRecoveryThread> TRecovery::startWorker(Fn&& make) {
    waitForActiveRecoveryThread();
    std::shared_ptr<TRecoveryThread> worker(make());
    {
        std::scoped_lock lock(FThreadLock);
        FActiveThread = worker;
    }
    // Started only now: the worker's arguments are stored and it is the active worker.
    worker->start(worker);
    return getActiveRecoveryThread();
}

std::shared_ptr<TRecoveryThread> TRecovery::startScanThread() {
    return startWorker<TScanRecoveryThread>([this] { return makeObject<TScanRecoveryThread>(this); });
}

std::shared_ptr<TRecoveryThread> TRecovery::startSaveThread(const TVolumeItemList& items) {
    return startWorker<TSaveRecoveryThread>(
        [&] { return makeObject<TSaveRecoveryThread>(this, saveOperation(items)); });
}

std::shared_ptr<TRecoveryThread> TRecovery::startCreateFolderReportThread(const TVolumeItemList& items,
                                                                          TTextReaderWriter* writer,
                                                                          const std::string& title,
                                                                          const std::string& closingText,
                                                                          bool html) {
    return startWorker<TCreateFolderReportRecoveryThread>([&] {
        return makeObject<TCreateFolderReportRecoveryThread>(
            this, std::make_shared<FolderReportOperation>(items, writer, title, closingText, html));
    });
}

std::shared_ptr<TRecoveryThread> TRecovery::startWipeThread(const TVolumeItemList& items) {
    return startWorker<TWipeRecoveryThread>(
        [&] { return makeObject<TWipeRecoveryThread>(this, wipeOperation(items)); });
}

std::shared_ptr<TRecoveryThread> TRecovery::startSearchItemsThread(const std::string& pattern) {
    return startWorker<TSearchItemsThread>(
        [&] { return makeObject<TSearchItemsThread>(this, searchOperation(pattern)); });
}

std::shared_ptr<TRecoveryThread> TRecovery::startCreateImageFileThread(TDisk* disk,
                                                                       const std::string& fileName) {
    return startWorker<TCreateImageFileRecoveryThread>([&] {
        return makeObject<TCreateImageFileRecoveryThread>(this,
                                                          diskTool<CreateImageOperation>(disk, fileName));
    });
}

std::shared_ptr<TRecoveryThread> TRecovery::startRestoreImageFileThread(TDisk* disk,
                                                                        const std::string& fileName) {
    return startWorker<TRestoreImageFileRecoveryThread>([&] {
        return makeObject<TRestoreImageFileRecoveryThread>(this,
                                                           diskTool<RestoreImageOperation>(disk, fileName));
    });
}

std::shared_ptr<TRecoveryThread> TRecovery::startCopyDiskThread(TDisk* srcDisk, TDisk* destDisk) {
    return startWorker<TCopyDiskRecoveryThread>([&] {
        return makeObject<TCopyDiskRecoveryThread>(this, diskTool<CopyDiskOperation>(srcDisk, destDisk));
    });
}

std::shared_ptr<TRecoveryThread> TRecovery::startRefreshDiskThread(TDisk* disk) {
    return startWorker<TRefreshDiskRecoveryThread>(
        [&] { return makeObject<TRefreshDiskRecoveryThread>(this, diskTool<RefreshDiskOperation>(disk)); });
}

std::shared_ptr<TRecoveryThread> TRecovery::startCleanupDiskThread(TDisk* disk) {
    return startWorker<TCleanupDiskRecoveryThread>([&] {
        return makeObject<TCleanupDiskRecoveryThread>(
            this, std::make_shared<CleanupOperation>(disk, recoverySourcePath()));
    });
}

std::shared_ptr<TRecoveryThread> TRecovery::startWipeDiskThread(TDisk* disk) {
    return startWorker<TWipeDiskRecoveryThread>(
        [&] { return makeObject<TWipeDiskRecoveryThread>(this, diskTool<WipeDiskOperation>(disk)); });
}

std::shared_ptr<TRecoveryThread> TRecovery::startOperationThread(std::function<bool()> operation) {
    return startWorker<OperationThread>(
        [&] { return makeObject<OperationThread>(this, std::move(operation)); });
}

}  // namespace salvor
