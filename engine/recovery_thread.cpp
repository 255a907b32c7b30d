/*
 * Runs the engine's long operations, on the caller's thread through the do methods and wipedisk,
 * or on a background worker through the start methods. Both ways mostly build an operation object
 * and run it with the engine's context; a scan calls doScan instead. startWorker stops the
 * previous worker and waits for it, makes the new one, stores it as the active worker and starts
 * it. The worker runs its operation, stores the result, delivers the finished event and only then
 * marks itself finished. FThreadLock guards the active worker, fPauseLock the pause flag.
 */
#include "engine/recovery_thread.h"

#include <exception>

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
    // A std::thread that is destroyed while joinable ends the program, so it is joined or detached
    // here. A thread cannot join itself, hence the test for the worker.
    if (fThread.joinable()) {
        requestStop();
        if (isWorkerThread())
            fThread.detach();  // the last reference went on the worker itself: it is ending anyway
        else
            fThread.join();
    }
}

void TRecoveryThread::start(std::shared_ptr<TRecoveryThread> self) {
    // The exchange lets one call through, so a second start does nothing.
    if (fStarted.exchange(true) || self.get() != this) return;
    // The closure holds a reference to the worker, which keeps the object alive until execute
    // returns, even when the engine has let go of it.
    fThread = std::thread([self = std::move(self)] { self->execute(); });
}

void TRecoveryThread::join() {
    if (fThread.joinable() && !isWorkerThread()) fThread.join();
}

bool TRecoveryThread::isWorkerThread() const {
    return fWorkerId.load() == std::this_thread::get_id();
}

// Only sets the flag. The worker keeps running until its operation next calls waitWhilePaused.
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
    // Operations also run on the caller's thread through the do methods; such a caller must not be
    // put to sleep here.
    if (!isWorkerThread()) return;
    std::unique_lock lock(fPauseLock);
    if (!fPaused || fStop.stop_requested()) return;
    fWaitingInPause.store(true, std::memory_order_release);
    // The flag is set before the notify, so that a thread woken by it finds the worker waiting.
    fOwner->events().notify();
    // The condition is tested again after each wake-up, so a spurious one does not end the pause.
    // The lock is released during the wait, which lets resume and requestStop in.
    fPauseChanged.wait(lock, [this] { return !fPaused || fStop.stop_requested(); });
    // A stop ends the pause too. Clearing the flag makes isPaused tell the truth afterwards.
    fPaused = false;
    fWaitingInPause.store(false, std::memory_order_release);
}

void TRecoveryThread::execute() {
    // Comes first, because waitWhilePaused and join rely on isWorkerThread knowing this thread.
    fWorkerId.store(std::this_thread::get_id());
    bool result = false;
    try {
        fInhibitor = std::make_unique<SleepInhibitor>("A recovery operation is running");
        stopOSUpdater();
        log(TLogLevel::Info, "powerManagement.StartActivity / stopOSUpdater: done");
        result = runOperation();
    } catch (const std::exception& e) {
        // An exception counts as a failed operation: the fatal error counter goes up, the result
        // is false, and the finished event below is still delivered.
        fOwner->incFatalErrorCounter();
        logException(e, isScanWorker() ? "TScanRecoveryThread exception: %s" : "%s");
        result = false;
    } catch (...) {
        fOwner->incFatalErrorCounter();
        log(TLogLevel::Error, "unknown exception");
        result = false;
    }
    // Stored before the finished event, in which the observer may already ask for the result.
    fSuccess.store(result, std::memory_order_release);
    // The system may sleep again whatever happens next, observer or not.
    log(TLogLevel::Info, "TRecoveryThread.RecoveryThreadFinished: powerManagement.StopActivity...");
    fInhibitor.reset();
    // A second try block, because an exception that leaves a std::thread's function ends the
    // program.
    try {
        // The last status text held back comes before the end.
        fOwner->flushRecoveryStatusMsg(true);
        fOwner->fireRecoveryThreadFinishedEvent(this);
    } catch (const std::exception& e) {
        logException(e, "finished event: %s");
    } catch (...) {
        log(TLogLevel::Error, "finished event failed");
    }
    // waitForActiveRecoveryThread orphans a worker during the event above, so the answer is
    // settled by now. An orphaned worker is no longer waited for and leaves the owner's events
    // alone. Otherwise the waiter still joins after seeing fFinished, which keeps the owner there
    // for the notify.
    const bool orphaned = fOrphaned.load(std::memory_order_acquire);
    fFinished.store(true, std::memory_order_release);
    if (!orphaned) fOwner->events().notify();
    if (isScanWorker()) log(TLogLevel::Info, "TScanRecoveryThread.execute - end of life");
}

bool TRecoveryThread::runOperation() {
    // A worker without an operation reports failure.
    return fOperation && fOperation->run(fOwner->operationContext());
}

// --- the kinds ---

bool TScanRecoveryThread::runOperation() {
    return owner()->doScan();
}

// --- the operation objects; the operations run on the caller's thread ---

std::shared_ptr<SaveOperation> TRecovery::saveOperation(const TVolumeItemList& list) {
    // Cleared when the operation is made, so an answer kept from an earlier save does not decide
    // for this one.
    FOverwriteAnswer = 0;
    return std::make_shared<SaveOperation>(list, getSavePath(), getOptions(), *saveParams,
                                           *calcOverAllSizeParams);
}

std::shared_ptr<WipeOperation> TRecovery::wipeOperation(const TVolumeItemList& list) {
    // Set for each wipe, since TWipeParams::fillBuffer does nothing without a buffer. Reset keeps
    // both fields, so they survive the start of the operation.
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

// Makes a disk tool from its own arguments with the common settings appended:
// diskTool<CreateImageOperation>(disk, fileName) constructs CreateImageOperation(disk, fileName,
// settings). The settings are read now, so a later change of an option does not reach a tool
// already made.
template <class Tool, class... Args> std::shared_ptr<Tool> TRecovery::diskTool(Args&&... args) {
    DiskToolSettings settings;
    settings.burstSizeBytes = scanParams->ScanBurstSize;
    settings.checkFreeSpace = isOptionSet(roCheckDiskFreeImageCreation);
    settings.recoverySource = FDisk.get();
    auto tool = std::make_shared<Tool>(std::forward<Args>(args)..., settings);
    // Keeps the tool alive after its worker has gone, so that getLastBadBlocks can still read its
    // list. The next tool replaces it.
    fLastDiskTool = tool;
    return tool;
}

const std::vector<BlockSpan>& TRecovery::getLastBadBlocks() const {
    static const std::vector<BlockSpan> kNone;
    // The reference belongs to the last tool: do not hold it past the making of another one. The
    // static empty list serves when there has been no tool.
    return fLastDiskTool ? fLastDiskTool->badBlocks() : kNone;
}

std::string TRecovery::whyDiskTargetRefused(const TDisk* target, const TDisk* source,
                                            const std::string& sourceFile) {
    // Adds the engine's open disk to the check. The salvor:: is needed, as the plain name would
    // find this member, which takes three arguments.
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
    // This copy keeps the worker alive through the whole wait, even after FActiveThread is reset.
    std::shared_ptr<TRecoveryThread> worker = getActiveRecoveryThread();
    if (!worker) return;
    // The worker would wait for its own end, which could not come.
    if (worker->isWorkerThread()) {
        log(TLogLevel::Error, "waitForActiveRecoveryThread: called by the worker itself");
        return;
    }
    log(TLogLevel::Info, "Waiting for active recovery thread to finish");
    // More than a wait: a running operation is asked to stop. The resume also clears the pause
    // flag.
    worker->requestStop();
    worker->resume();
    if (worker->inFinishedEvent() && fEvents.onUiThread()) {
        // Asked from the observer's finished call (to start the next operation): the worker waits for
        // that call to return, so it cannot be waited for here. Its operation is over; it ends by itself.
        log(TLogLevel::Info,
            "waitForActiveRecoveryThread: the worker is delivering its finished event; let go");
        // Marked before the finished event returns, so that execute sees it and skips its last
        // notify.
        worker->orphan();
        std::scoped_lock lock(FThreadLock);
        if (FActiveThread == worker) FActiveThread.reset();
        return;
    }
    // A plain join comes only after this. The worker's calls reach the observer on the GUI thread,
    // so joining there at once could leave both threads waiting for each other.
    fEvents.waitUntil([&] { return worker->isFinished(); });
    worker->join();
    log(TLogLevel::Info, "active recovery thread finished");
    std::scoped_lock lock(FThreadLock);
    // Compared first, so that a different worker stored in the meantime is not dropped.
    if (FActiveThread == worker) FActiveThread.reset();
}

template <class T, class Fn> std::shared_ptr<TRecoveryThread> TRecovery::startWorker(Fn&& make) {
    waitForActiveRecoveryThread();
    // make must run after the wait. It changes state the previous worker may still use, such as
    // FOverwriteAnswer, the buffer in wipeParams or fLastDiskTool.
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
    // Capturing by reference works here because startWorker calls make before it returns; the
    // worker itself gets the finished operation object, not the lambda.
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
        auto worker =
            makeObject<TCreateImageFileRecoveryThread>(this, diskTool<CreateImageOperation>(disk, fileName));
        // Set while the worker has not started yet, so no other thread can read it half stored.
        // Without a disk the size is 0.
        worker->setImage(fileName, disk ? disk->getTotalBytes() : 0);
        return worker;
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
        // From here on getLastBadBlocks answers for this copy, even before the worker has started.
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
    // Goes through diskTool rather than wipeParams, so the step is scanParams->ScanBurstSize, by
    // default 0x800000 or 8 MiB.
    return startWorker<TWipeDiskRecoveryThread>(
        [&] { return makeObject<TWipeDiskRecoveryThread>(this, diskTool<WipeDiskOperation>(disk)); });
}

std::shared_ptr<TRecoveryThread> TRecovery::startOperationThread(std::function<bool()> operation) {
    // Moving is fine as make is called once. Whatever the function captures by reference must live
    // until the worker has ended.
    return startWorker<OperationThread>(
        [&] { return makeObject<OperationThread>(this, std::move(operation)); });
}

}  // namespace salvor
