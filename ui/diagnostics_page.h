#pragma once
// DiagnosticsPage: the wizard page of the disk diagnostics scan. It runs TRecoveryDiags in the engine's
// worker and follows it through posted events: the scan map repaints from the scan's runs, the status
// line and progress bar from its progress. Start, stop, pause and resume only set the scan's flags, so
// they act at the scan's next burst; the scan's disk cannot change while a scan runs or is paused.
// While a scan runs, the program's log lines (of any thread) are posted to the page's log box.
// The page references the engine and the disk, owns the scan; a running scan is stopped and waited for
// when the page goes. GUI thread.

#include <QWidget>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/logger.h"
#include "engine/diagnostics_scan.h"
#include "ui/log_line_queue.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace salvor {

class TDisk;
class TLogSink;
class TRecovery;
class TRecoveryThread;
class Tgraphmap;
class TgraphmapLegend;

// Percent of the disk scanned when current blocks of count are done (100 for an empty disk).
int32_t diagnosticsPercent(uint64_t current, uint64_t count);
// The status text of a scan at the current block of count, with the read rate in bytes per second when
// one was measured: MiB/s, or KiB/s below 1 MiB/s, with a decimal below 10.
std::string diagnosticsProgressText(uint64_t current, uint64_t count, std::optional<double> bytesPerSecond);
// The burst size a scan starts with: [diskdiags] "defaultScanBurstSize", or the scan's default where it is
// not a size a scan can read with.
uint32_t defaultDiagnosticsBurstSize();
// The status of a scan that read every block: the disk's size and block count, and the bad blocks of the
// map (blocks below count) with their ranges, or that there are none.
std::string diagnosticsFinishedText(uint64_t blockSize, uint64_t count, const std::vector<DiagRun>& runs);
// The text above the scan map: what it shows and how many blocks one cell stands for (none while no
// disk is laid out).
std::string diagnosticsMapCaption(uint64_t blocksPerCell);

class DiagnosticsPage : public QWidget {
    Q_OBJECT
public:
    enum class Phase { idle, running, paused };
    // The log box is emptied when it holds more lines than this and another comes.
    static constexpr int kMaxLogLines = 1000;

    // clock: the clock the scan measures its read rate with (the default clock when none).
    explicit DiagnosticsPage(TRecovery& engine, QWidget* parent = nullptr,
                             const SteadyClock* clock = nullptr);
    ~DiagnosticsPage() override;

    // The disk to scan (none: nothing to scan); refused while a scan runs or is paused. The disk must
    // stay listed while the page holds it.
    bool setDisk(TDisk* disk);
    TDisk* disk() const { return fDisk; }
    Phase phase() const { return fPhase; }
    // A scan runs or is paused: the wizard's back stays disabled, the disk stays.
    bool busy() const { return fPhase != Phase::idle; }
    // The worker of the last run is still going (a stop or pause takes effect at its next burst).
    bool workerActive() const;

    // The control the keyboard goes to as the page shows (start and stop).
    QWidget* firstControl() const;

    void startStopClicked();
    void pauseResumeClicked();
    void smartClicked();
    void badBlocksListClicked();
    // The disk's bad-block list was edited: its ranges show on the map at once.
    void badBlocksChanged();

    TRecoveryDiags& diags() { return fDiags; }
    const DiagnosticsMap& scanMap() const { return fMap; }
    Tgraphmap* graphMap() const { return fGraph; }
    QLabel* statusLabel() const { return fStatus; }

    // The busy state changed (the main window enables its back action by it).
    std::function<void()> OnBusyChanged;
    // Shows the SMART window of the disk.
    std::function<void(TDisk*)> OnShowSmart;
    // Shows the editor of the disk's bad-block list; its edits come back through badBlocksChanged.
    std::function<void()> OnShowBadBlocks;

protected:
    // Shown again (the wizard came to the page): the log box starts empty.
    void showEvent(QShowEvent* event) override;

private:
    void runWorker(bool automount);
    // Ends the running scan at its next burst, to be resumed (pause) or not.
    void halt(bool pause);
    void waitForWorker();
    void setPhase(Phase phase);
    void setStatus(const std::string& text);
    void refreshMap();
    // The status while the scan runs, before its first measured rate.
    void showStarting();
    // Posted by the worker.
    void scanProgress(uint64_t runId, double bytesPerSecond, uint64_t current, uint64_t count);
    void scanEnded(uint64_t runId, bool paused, bool finished);
    void scanStopped();
    void updateMapCaption();
    // The log sink's callback (any thread): the line is kept and its hand-over posted, never waited for.
    void queueLogLine(TLogLevel level, std::string_view text);
    void showLogLines(const std::deque<std::string>& lines);

    TRecovery& fEngine;
    TRecoveryDiags fDiags;
    DiagnosticsMap fMap;  // filled by the worker, read by the map
    TDisk* fDisk = nullptr;
    Phase fPhase = Phase::idle;
    std::atomic<bool> fHalt{false};
    std::atomic<bool> fHaltIsPause{false};
    std::atomic<uint64_t> fScannedTo{0};  // the block the scan has read up to, as its worker reports it
    uint64_t fRunId = 0;                  // events of an earlier run are let go
    std::shared_ptr<TRecoveryThread> fWorker;
    QPushButton* fStartStop = nullptr;
    QPushButton* fPauseResume = nullptr;
    QComboBox* fBurst = nullptr;
    QProgressBar* fProgress = nullptr;
    QLabel* fStatus = nullptr;
    QPushButton* fSmart = nullptr;
    QPushButton* fBadBlocks = nullptr;
    Tgraphmap* fGraph = nullptr;
    TgraphmapLegend* fLegend = nullptr;
    QLabel* fMapCaption = nullptr;
    QPlainTextEdit* fLog = nullptr;
    int fLogLines = 0;  // lines in fLog

    TLogSink* fLogSink = nullptr;       // owned by the logger; switched off when the page goes
    std::atomic<bool> fLogging{false};  // a run's worker scans: its lines go to the log box
    LogLineQueue fLogQueue;
};

}  // namespace salvor
