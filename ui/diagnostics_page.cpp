#include "ui/diagnostics_page.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <ctime>

#include "core/config.h"
#include "core/engine_utils.h"
#include "core/format.h"
#include "core/logger.h"
#include "disk/disk.h"
#include "engine/recovery.h"
#include "engine/recovery_thread.h"
#include "ui/controls/scan_map.h"
#include "ui/finished_messages.h"
#include "ui/ui_text.h"

namespace salvor {

int32_t diagnosticsPercent(uint64_t current, uint64_t count) {
    // Blocks done over blocks to do: a one-block disk has no "count - 1" to divide by.
    if (count == 0 || current >= count) return 100;
    return static_cast<int32_t>(
        std::lround(static_cast<double>(current) * 100.0 / static_cast<double>(count)));
}

std::string diagnosticsProgressText(uint64_t current, uint64_t count, std::optional<double> bytesPerSecond) {
    const std::string percent = std::to_string(diagnosticsPercent(current, count));
    // No rate is shown before one was measured: a 0 would say the disk reads nothing.
    if (!bytesPerSecond || !std::isfinite(*bytesPerSecond) || *bytesPerSecond <= 0)
        return trFmt("diskdiag_progress_nospeed", current, count, percent);
    constexpr double kMiB = 1024.0 * 1024.0;
    const bool mib = *bytesPerSecond >= kMiB;
    const double value = *bytesPerSecond / (mib ? kMiB : 1024.0);
    // Two figures below 1 (a disk that retries its bad sectors), a decimal below 10.
    const std::string rate = Format(value < 1 ? "%.2g" : value < 10 ? "%.1f" : "%.0f", value);
    return trFmt(mib ? "diskdiag_progress" : "diskdiag_progress_kib", current, count, percent, rate);
}

uint32_t defaultDiagnosticsBurstSize() {
    const TConfig* config = Config();
    const int64_t bytes =
        config ? config->ReadInt64("diskdiags", "defaultScanBurstSize", TRecoveryDiags::kDefaultScanBurstSize)
               : TRecoveryDiags::kDefaultScanBurstSize;
    // The scan reads at least one block a burst, and its size field has 32 bits.
    if (bytes >= 1 && bytes <= UINT32_MAX) return static_cast<uint32_t>(bytes);
    Logger().LogFmt(TLogLevel::Warning, "[diskdiags] defaultScanBurstSize=%d is no burst size; %d is used",
                    bytes, TRecoveryDiags::kDefaultScanBurstSize);
    return TRecoveryDiags::kDefaultScanBurstSize;
}

std::string diagnosticsFinishedText(uint64_t blockSize, uint64_t count, const std::vector<DiagRun>& runs) {
    std::vector<BlockSpan> bad;
    uint64_t blocks = 0;
    for (const DiagRun& r : runs) {
        if (r.status != TDiagBlockStatus::bad || r.count == 0 || r.first >= count) continue;
        const uint64_t last = std::min(r.first + (r.count - 1), count - 1);
        // The map merges neighbours of one status; a run that touches the last one still joins it.
        if (!bad.empty() && bad.back().last + 1 == r.first)
            bad.back().last = last;
        else
            bad.push_back({r.first, last});
        blocks += last - r.first + 1;
    }
    const std::string finished = trFmt("diskdiag_scanfinished", FormatSize(blockSize * count), count);
    if (bad.empty()) return finished + " " + tr("diskdiag_nobadblocks");
    return finished + " " + trFmt("diskdiag_badblockscount", blocks, static_cast<uint64_t>(bad.size())) +
           ": " + blockRangesText(bad);
}

std::string diagnosticsMapCaption(uint64_t blocksPerCell) {
    const std::string surface = tr("diskdiag_disksurface");
    return blocksPerCell == 0 ? surface : surface + ", " + trFmt("diskdiag_blsize", blocksPerCell);
}

namespace {

// Lines waiting for the GUI thread beyond this many are dropped from the oldest: the box could not show
// more of them before it is emptied anyway.
constexpr size_t kMaxWaitingLogLines = 2 * DiagnosticsPage::kMaxLogLines;

// The time of day as the system's locale writes it.
std::string timeOfDay() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    const size_t n = std::strftime(text, sizeof text, "%X", &local);
    return std::string(text, n);
}

QPushButton* button(QWidget* parent, const char* name, const char* key) {
    auto* b = new QPushButton(trq(key), parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}
}  // namespace

DiagnosticsPage::DiagnosticsPage(TRecovery& engine, QWidget* parent, const SteadyClock* clock)
    : QWidget(parent), fEngine(engine), fDiags(clock),
      fLogQueue(this, kMaxWaitingLogLines,
                [this](std::deque<std::string>& lines, size_t) { showLogLines(lines); }) {
    setObjectName(QStringLiteral("DiagnosticsPage"));
    auto* layout = new QVBoxLayout(this);
    auto* controls = new QHBoxLayout;
    fStartStop = button(this, "ButtonStartStopScan", "diskdiag_startscan");
    fPauseResume = button(this, "ButtonPauseResumeScan", "diskdiag_pausescan");
    fPauseResume->setEnabled(false);
    fBurst = new QComboBox(this);
    fBurst->setObjectName(QStringLiteral("ComboBoxScanBurst"));
    fBurst->setAccessibleName(trq("diskdiag_scanburstsize"));
    auto* burstLabel = new QLabel(trq("diskdiag_scanburstsize"), this);
    burstLabel->setBuddy(fBurst);
    fSmart = button(this, "ButtonSMART", "diskdiag_runsmart");
    fBadBlocks = button(this, "ButtonBadBlocksList", "diskdiag_badblocks");
    for (QWidget* w : {static_cast<QWidget*>(fStartStop), static_cast<QWidget*>(fPauseResume),
                       static_cast<QWidget*>(burstLabel), static_cast<QWidget*>(fBurst)})
        controls->addWidget(w);
    controls->addStretch(1);
    controls->addWidget(fSmart);
    controls->addWidget(fBadBlocks);
    layout->addLayout(controls);
    fProgress = new QProgressBar(this);
    fProgress->setObjectName(QStringLiteral("ProgressBar1"));
    fProgress->setRange(0, 100);
    fProgress->setValue(0);
    layout->addWidget(fProgress);
    fStatus = new QLabel(this);
    fStatus->setObjectName(QStringLiteral("LabelStatus"));
    fStatus->setWordWrap(true);
    layout->addWidget(fStatus);
    fMapCaption = new QLabel(trq("diskdiag_disksurface"), this);
    fMapCaption->setObjectName(QStringLiteral("LabelDiskDiagsTop"));
    layout->addWidget(fMapCaption);
    auto* mapPanel = new QGroupBox(this);
    mapPanel->setObjectName(QStringLiteral("PanelDiskMap"));
    auto* mapLayout = new QVBoxLayout(mapPanel);
    fGraph = new Tgraphmap(mapPanel);
    fGraph->setAccessibleName(trq("op_diskdiags"));
    mapLayout->addWidget(fGraph);
    layout->addWidget(mapPanel);
    auto* legendPanel = new QGroupBox(this);
    legendPanel->setObjectName(QStringLiteral("PanelDiskMapLegend"));
    auto* legendLayout = new QVBoxLayout(legendPanel);
    fLegend = new TgraphmapLegend(legendPanel);
    legendLayout->addWidget(fLegend);
    layout->addWidget(legendPanel);
    fLog = new QPlainTextEdit(this);
    fLog->setObjectName(QStringLiteral("MemoLog"));
    fLog->setReadOnly(true);
    fLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    fLog->setAccessibleName(trq("diskdiag_log"));
    auto* logCaption = new QLabel(trq("diskdiag_log"), this);
    logCaption->setObjectName(QStringLiteral("LabelDiskDiagsLog"));
    logCaption->setBuddy(fLog);
    layout->addWidget(logCaption);
    layout->addWidget(fLog, 1);
    fMapCaption->setBuddy(fGraph);
    fGraph->OnLayoutChange = [this] { updateMapCaption(); };

    connect(fStartStop, &QPushButton::clicked, this, &DiagnosticsPage::startStopClicked);
    connect(fPauseResume, &QPushButton::clicked, this, &DiagnosticsPage::pauseResumeClicked);
    connect(fSmart, &QPushButton::clicked, this, &DiagnosticsPage::smartClicked);
    connect(fBadBlocks, &QPushButton::clicked, this, &DiagnosticsPage::badBlocksListClicked);

    // The burst list offers this size (or the nearest below it) first.
    fDiags.SetScanBurstSize(defaultDiagnosticsBurstSize());
    // The scan's events come on its worker: the runs go into the thread-safe map, the rest is posted
    // here (a queued call to this page, dropped when the page is gone).
    fDiags.OnBlockStatus = [this](TDiagBlockStatus s, uint64_t first, uint64_t count) {
        fMap.add(s, first, count);
    };
    // The page's pause and stop, and the engine's stop (the window closes), end the run after its burst;
    // asked before the run got to its first burst (while it mounts), they end it there.
    fDiags.OnBurstDone = [this](uint64_t current, uint64_t) {
        fScannedTo = current;
        return !fHalt && !fEngine.stopRequestedHere();
    };
    // Lines of every thread; only those logged while a scan runs are kept.
    auto sink = std::make_unique<TCallbackLogSink>(
        Logger().level(), [this](TLogLevel level, std::string_view text) { queueLogLine(level, text); });
    fLogSink = sink.get();
    Logger().AddSink(std::move(sink));
    setDisk(nullptr);
}

QWidget* DiagnosticsPage::firstControl() const {
    return fStartStop;
}

DiagnosticsPage::~DiagnosticsPage() {
    // The logger keeps the sink: it must not call into a page that is gone.
    if (fLogSink) fLogSink->setEnabled(false);
    // The worker reads the scan and the map this page owns: it ends first. When the engine went first,
    // it has ended its worker already.
    if (workerActive()) {
        halt(false);
        fEngine.waitForActiveRecoveryThread();
    }
}

bool DiagnosticsPage::workerActive() const {
    return fWorker && !fWorker->isFinished();
}

bool DiagnosticsPage::setDisk(TDisk* disk) {
    if (busy() || workerActive()) return disk == fDisk;
    fDisk = disk;
    fDiags.SetDisk(disk);
    fScannedTo = 0;
    fMap.clear();
    fGraph->setDisk(disk);
    std::vector<std::string> sizes;
    int32_t index = 0;
    fDiags.FillScanBurstSizeList(sizes, index);
    fBurst->clear();
    for (const std::string& s : sizes) fBurst->addItem(qs(s));
    fBurst->setCurrentIndex(index);
    fStartStop->setEnabled(disk != nullptr);
    fSmart->setEnabled(disk != nullptr);
    fBadBlocks->setEnabled(disk != nullptr);
    fProgress->setValue(0);
    setStatus("");
    // What the disk knows without reading: its listed bad blocks and where its partition tables lie.
    fDiags.ReportBadBlocks();
    fDiags.ReportPartitionTables();
    refreshMap();
    return true;
}

void DiagnosticsPage::updateMapCaption() {
    fMapCaption->setText(
        qs(diagnosticsMapCaption(fGraph->layout().valid() ? fGraph->layout().blocksPerCell() : 0)));
}

void DiagnosticsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shown by the wizard, not by the desktop restoring the window.
    if (event->spontaneous()) return;
    fLog->clear();
    fLogLines = 0;
}

void DiagnosticsPage::queueLogLine(TLogLevel level, std::string_view text) {
    if (!fLogging) return;
    std::string line = timeOfDay() + Format(" %-8s:  ", LogLevelName(level));
    line.append(text);
    fLogQueue.push(std::move(line));
}

void DiagnosticsPage::showLogLines(const std::deque<std::string>& lines) {
    for (const std::string& line : lines) {
        if (fLogLines > kMaxLogLines) {
            fLog->clear();
            fLogLines = 0;
        }
        fLog->appendPlainText(qs(line));
        ++fLogLines;
    }
}

void DiagnosticsPage::setStatus(const std::string& text) {
    fStatus->setText(text.empty() ? QString() : qs(trFmt("diskdiag_lblstatus", text)));
}

void DiagnosticsPage::setPhase(Phase phase) {
    if (phase == fPhase) return;
    fPhase = phase;
    if (OnBusyChanged) OnBusyChanged();
}

void DiagnosticsPage::refreshMap() {
    fGraph->setRuns(fMap.runs());
}

void DiagnosticsPage::showStarting() {
    const uint64_t count = fDisk ? diagnosticsBlockCount(*fDisk) : 0;
    const uint64_t current = fScannedTo;
    setStatus(diagnosticsProgressText(current, count, std::nullopt));
    fProgress->setValue(current == 0 ? 0 : diagnosticsPercent(current, count));
}

void DiagnosticsPage::runWorker(bool automount) {
    const uint64_t runId = ++fRunId;
    fHalt = false;
    fHaltIsPause = false;
    fDiags.OnProgress = [this, runId](double bytesPerSecond, uint64_t current, uint64_t count) {
        QMetaObject::invokeMethod(
            this,
            [this, runId, bytesPerSecond, current, count] {
                scanProgress(runId, bytesPerSecond, current, count);
            },
            Qt::QueuedConnection);
    };
    setPhase(Phase::running);
    fLogging = true;
    fWorker = fEngine.startOperationThread([this, runId, automount] {
        // The first run reports the listed bad blocks and mounts the volume here, off the GUI thread.
        if (automount) fDiags.AutomountLogicalDisk();
        fDiags.Run();
        fLogging = false;
        const bool finished = fDiags.finished();
        const bool paused = !finished && fHaltIsPause;
        QMetaObject::invokeMethod(
            this, [this, runId, paused, finished] { scanEnded(runId, paused, finished); },
            Qt::QueuedConnection);
        return finished;
    });
    if (!fWorker) fLogging = false;
}

void DiagnosticsPage::halt(bool pause) {
    fHaltIsPause = pause;
    fHalt = true;
    if (pause)
        fDiags.Pause();
    else
        fDiags.Stop();
}

void DiagnosticsPage::waitForWorker() {
    // A stopped or paused run ends at its next burst; the scan is changed only once it has.
    if (workerActive()) fEngine.waitForActiveRecoveryThread();
}

void DiagnosticsPage::startStopClicked() {
    if (!fDisk) return;
    if (fPhase == Phase::idle) {
        waitForWorker();
        fDiags.Reset();
        fScannedTo = 0;
        fDiags.SetSelectedIdxScanBurstSize(fBurst->currentIndex());
        fProgress->setValue(0);
        fBurst->setEnabled(false);
        fStartStop->setText(trq("diskdiag_stopscan"));
        fPauseResume->setText(trq("diskdiag_pausescan"));
        fPauseResume->setEnabled(true);
        fMap.clear();
        fGraph->setDisk(fDisk);
        // The text says where the scan starts before its worker can move on.
        showStarting();
        runWorker(true);
        return;
    }
    halt(false);
    scanStopped();
}

void DiagnosticsPage::scanStopped() {
    const uint64_t current = fScannedTo;
    const uint64_t count = fDisk ? diagnosticsBlockCount(*fDisk) : 0;
    // The bar stays where the scan stopped, as the text says.
    fProgress->setValue(diagnosticsPercent(current, count));
    setStatus(trFmt("diskdiag_scanstopped", current, std::to_string(diagnosticsPercent(current, count))));
    fStartStop->setText(trq("diskdiag_startscan"));
    fPauseResume->setText(trq("diskdiag_pausescan"));
    fPauseResume->setEnabled(false);
    fBurst->setEnabled(true);
    refreshMap();
    setPhase(Phase::idle);
}

void DiagnosticsPage::pauseResumeClicked() {
    if (fPhase == Phase::running) {
        halt(true);
        fPauseResume->setText(trq("diskdiag_resumescan"));
        const uint64_t current = fScannedTo;
        const int32_t percent = diagnosticsPercent(current, fDisk ? diagnosticsBlockCount(*fDisk) : 0);
        setStatus(trFmt("diskdiag_paused", current, std::to_string(percent)));
        // The bar says what the status says, also when no progress report came before the pause.
        fProgress->setValue(percent);
        setPhase(Phase::paused);
        return;
    }
    if (fPhase != Phase::paused) return;
    waitForWorker();
    fDiags.SetSelectedIdxScanBurstSize(fBurst->currentIndex());
    fPauseResume->setText(trq("diskdiag_pausescan"));
    fPauseResume->setEnabled(true);
    fBurst->setEnabled(false);
    Logger().Log(TLogLevel::Info, "Resuming disk diagnostic scan");
    showStarting();
    runWorker(false);
}

void DiagnosticsPage::scanProgress(uint64_t runId, double bytesPerSecond, uint64_t current, uint64_t count) {
    if (runId != fRunId || fPhase != Phase::running) return;
    setStatus(diagnosticsProgressText(current, count, bytesPerSecond));
    fProgress->setValue(diagnosticsPercent(current, count));
    refreshMap();
}

void DiagnosticsPage::scanEnded(uint64_t runId, bool paused, bool finished) {
    if (runId != fRunId) return;
    refreshMap();
    // The burst under way when the button was pressed has ended: the texts say where the scan stands.
    const uint64_t current = fScannedTo;
    const uint64_t count = fDisk ? diagnosticsBlockCount(*fDisk) : 0;
    const std::string percent = std::to_string(diagnosticsPercent(current, count));
    if (fPhase == Phase::idle && !finished) {
        setStatus(trFmt("diskdiag_scanstopped", current, percent));
        fProgress->setValue(diagnosticsPercent(current, count));
        return;
    }
    fBurst->setEnabled(true);
    if (paused) {
        fPauseResume->setText(trq("diskdiag_resumescan"));
        fPauseResume->setEnabled(true);
        setStatus(trFmt("diskdiag_paused", current, percent));
        fProgress->setValue(diagnosticsPercent(current, count));
        return;
    }
    if (!finished) {
        // Stopped by the engine (the window closes) rather than by the button.
        scanStopped();
        return;
    }
    const uint64_t blockSize = fDisk ? fDisk->getBlockSize() : 0;
    const std::string finishedText = diagnosticsFinishedText(blockSize, count, fMap.runs());
    Logger().LogFmt(TLogLevel::Info, "Disk diagnostic scan finished: %s", finishedText);
    setStatus(finishedText);
    // Every block was read: the bar stays full beside the text that says so (the last figure that passed
    // the thinning may be short of the end).
    fProgress->setValue(100);
    fStartStop->setText(trq("diskdiag_startscan"));
    fPauseResume->setText(trq("diskdiag_pausescan"));
    fPauseResume->setEnabled(false);
    setPhase(Phase::idle);
}

void DiagnosticsPage::smartClicked() {
    if (fDisk && OnShowSmart) OnShowSmart(fDisk);
}

void DiagnosticsPage::badBlocksListClicked() {
    if (fDisk && OnShowBadBlocks) OnShowBadBlocks();
}

void DiagnosticsPage::badBlocksChanged() {
    // A range taken off the list keeps its colour until the next scan reads its blocks again.
    if (!fDisk) return;
    fDiags.ReportBadBlocks();
    refreshMap();
}

}  // namespace salvor
