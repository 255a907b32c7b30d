// The main window at the end of an operation (its finished boxes and what follows them) and the counts
// a save or wipe shows while it runs.

#include <QLabel>

#include "core/language.h"
#include "core/logger.h"
#include "core/recovery_statistic.h"
#include "engine/item_faults.h"
#include "engine/recovery.h"
#include "engine/recovery_params.h"
#include "engine/recovery_thread.h"
#include "ui/controls/chooser.h"
#include "ui/dialogs.h"
#include "ui/finished_messages.h"
#include "ui/item_actions.h"
#include "ui/main_window.h"
#include "ui/progress_dialog.h"
#include "ui/progress_state.h"
#include "ui/settings.h"
#include "ui/ui_text.h"

namespace salvor {

namespace {

// What the engine counted for the worker. Read while the worker waits for the finished call.
FinishedInput finishedInput(TRecovery& engine, const TRecoveryThread& thread, bool suppressed) {
    // The common fields are filled first; then the worker's class picks the block that adds to
    // them or replaces some. A worker that is no save, wipe or scan keeps the common values and
    // goes straight to addDiskToolOutcome.
    FinishedInput in;
    in.threadClass = thread.className();
    in.success = thread.getSuccess();
    in.cancelled = thread.stopRequested();
    in.scanType = engine.getScanType();
    // A save replaces this below with the number of files it saved; the other workers keep the
    // engine's item count.
    in.resultCount = engine.getItemsDone();
    in.fatalErrors = engine.getFatalErrorCounter();
    in.suppressed = suppressed;
    // Flushed before the file's name is handed on, so that messages still buffered are in the log
    // when the user is pointed to it.
    Logger().FlushFileSinks();
    if (const auto* sink =
            dynamic_cast<const TTextFileLogSink*>(Logger().FindSinkByClassName("TTextFileLogSink")))
        in.logFile = sink->fileName();
    if (dynamic_cast<const TSaveRecoveryThread*>(&thread)) {
        const TSaveParams& p = engine.getSaveParams();
        // A stop can be noted on the thread or in the engine's save parameters; either one makes
        // the outcome cancelled.
        in.cancelled = in.cancelled || p.cancelled;
        in.resultCount = p.filesSaved;
        in.errorCount = p.errorCount;
        for (const TSaveParams::Failure& f : p.failures) in.failures.push_back({f.path, f.reason, f.files});
        in.damaged = p.damagedCount;
        in.efsBackups = p.efsBackupCount;
        in.destination = p.destination;
        for (const TSaveParams::WrittenFolder& f : p.writtenFolders)
            in.folders.push_back({f.folder, f.files});
    } else if (dynamic_cast<const TWipeRecoveryThread*>(&thread)) {
        const TWipeParams& p = engine.getWipeParams();
        in.cancelled = in.cancelled || p.cancelled;
        // Files and folders share one count: 3 files and 2 folders with errors give 5.
        in.errorCount = p.filesWithErrors + p.foldersWithErrors;
    } else if (dynamic_cast<const TScanRecoveryThread*>(&thread)) {
        const TRecoveryStatistic& s = engine.getStatistic();
        in.filesFound = static_cast<int64_t>(s.TotalFilesFound.load());
        in.foldersFound = static_cast<int64_t>(s.TotalFoldersFound.load());
        in.volumesFound = static_cast<int64_t>(s.TotalVolumesFound.load());
        in.unreadableBlocks = static_cast<int64_t>(s.UnreadableBlocks.load());
        in.unplacedRecords = static_cast<int64_t>(s.UnplacedRecords.load());
        in.unlistedRecords = static_cast<int64_t>(s.UnlistedRecords.load());
        // Names a source that was set but not opened, which sets this case apart from a scan that
        // read its disk and found nothing.
        if (engine.getDisk() && !engine.diskOpened()) in.unopenedSource = engine.getDisk()->getName();
        if (engine.getDisk())
            in.volumeFaults = volumeFaultLines(engine.getScanVolumeFaults(), engine.getDisk()->getName());
    }
    addDiskToolOutcome(in, engine, thread);
    return in;
}

}  // namespace

void TForm1::showFinishedMessages(TRecoveryThread& thread) {
    if (!fRecovery) return;
    FinishedInput in = finishedInput(*fRecovery, thread, fSuppressFinishedMsg);
    if (fItemActions && dynamic_cast<const TCreateFolderReportRecoveryThread*>(&thread)) {
        in.reportFile = fItemActions->lastReport().file;
        in.reportIntoScanReport = fItemActions->lastReport().scanReport;
    }
    // The lambda looks up a key under "main" with true as the fallback, so a key with nothing
    // stored counts as switched on.
    const FinishedOutcome out =
        finishedMessages(in, [](const std::string& key) { return settingBool("main", key, true); });
    Logger().LogFmt(TLogLevel::Info, "TForm1.showFinishedMessages %s success=%d boxes=%d", in.threadClass,
                    in.success ? 1 : 0, static_cast<int64_t>(out.boxes.size()));
    // The boxes are asked in the order of the list, ahead of the header and page changes below. An
    // empty list skips the loop, and those changes still apply.
    for (const FinishedBox& box : out.boxes)
        fAsker.ask(salvor::tr(box.captionKey), box.text, box.kind, {{kResultOK, salvor::tr("gui_OK")}});
    // Set here but not cleared: a later outcome without scanExists leaves the flag standing, and
    // TimerStatusTimer goes on showing the search's error count.
    if (out.scanExists) fScanExists = true;
    if (out.header != FinishedHeader::Unchanged) {
        const bool volumes = out.header == FinishedHeader::Volumes;
        showHeader(volumes ? "wiz_volume" : "wiz_save", volumes ? "wiz_volume_hint" : "wiz_save_hint");
    }
    // The copy is forgotten as the tool chooser shows it: no tile stays highlighted that the wizard does
    // not use, and a click on the copy tile chooses it again.
    if (out.copyModeOff) diskToolsChooser()->setSelected(nullptr);
    if (out.toVolumePage) showPage(fFlow->returnToVolumePage().page);
    if (out.refreshDiskList) refreshDiskList();
}

void TForm1::showItemCounts() {
    // The shared pointer keeps the worker alive while its class is tested, even if the window lets
    // go of it meanwhile.
    const std::shared_ptr<TRecoveryThread> worker = activeWorker();
    if (!fProgressForm || !fRecovery || !worker) return;
    if (!dynamic_cast<TSaveRecoveryThread*>(worker.get()) &&
        !dynamic_cast<TWipeRecoveryThread*>(worker.get()))
        return;
    fProgressForm->SetLine5(itemCountsText(fRecovery->getItemsDone(), fRecovery->getItemsTotal(),
                                           fRecovery->getBytesDone(), fRecovery->getBytesTotal()));
}

}  // namespace salvor
