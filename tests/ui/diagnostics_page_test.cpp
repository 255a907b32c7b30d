// The diagnostics page over a disk with unreadable blocks and a block whose read stalls until the test
// lets it go: the scan runs in the engine's worker, the page follows it through posted events; over real
// FAT images reached through the wizard, as a user goes on after a scan. Also the bad-block notice and the
// status timer of the main window.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "core/config.h"
#include "core/engine_utils.h"
#include "core/settings_sandbox.h"  // tests/core
#include "core/stop_watch.h"
#include "disk/bad_block_man.h"
#include "disk/disk_manager.h"
#include "disk/linux_disk.h"
#include "disk/loop_device.h"  // tests/disk
#include "engine/recovery.h"
#include "fs/fat/fat_fixtures.h"
#include "platform/temp_folder.h"  // tests/platform
#include "support/captured_log.h"
#include "support/fake_disk.h"
#include "support/faulty_image.h"
#include "support/fixture_images.h"
#include "support/run_program.h"
#include "ui/controls/scan_map.h"
#include "ui/diagnostics_page.h"
#include "ui/dialogs.h"
#include "ui/disk_rows.h"
#include "ui/disk_tree_view.h"
#include "ui/main_window.h"
#include "ui/options_dialog.h"
#include "ui/progress_dialog.h"
#include "ui/tools/bad_block_notice.h"
#include "ui/ui_text.h"
#include "ui/window_doubles.h"  // tests/ui

namespace salvor {
namespace {

// A fake disk whose read of the gate block waits until the test opens the gate; with a clock, each block
// read takes blockMicroseconds on it.
class GatedDisk : public test::FakeDisk {
public:
    using FakeDisk::FakeDisk;
    ManualClock* clock = nullptr;
    int64_t blockMicroseconds = 0;
    void closeGate(uint64_t block) {
        std::scoped_lock lock(fGateLock);
        fGate = block;
        fHeld = false;
    }
    void openGate() {
        std::scoped_lock lock(fGateLock);
        fGate = UINT64_MAX;
        fGateChanged.notify_all();
    }
    bool held() const {
        std::scoped_lock lock(fGateLock);
        return fHeld;
    }

protected:
    bool readBlocksImpl(std::span<uint8_t> out, uint64_t firstBlock) override {
        const uint64_t count = out.size() / getBlockSize();
        {
            std::unique_lock lock(fGateLock);
            if (fGate >= firstBlock && fGate - firstBlock < count) {
                fHeld = true;
                fGateChanged.wait(lock, [&] { return fGate == UINT64_MAX; });
            }
        }
        if (clock) clock->advanceMicroseconds(static_cast<int64_t>(count) * blockMicroseconds);
        return FakeDisk::readBlocksImpl(out, firstBlock);
    }

private:
    mutable std::mutex fGateLock;
    std::condition_variable fGateChanged;
    uint64_t fGate = UINT64_MAX;
    bool fHeld = false;
};

// Turns the event loop until the condition holds; bounded, so a hang fails the test.
bool waitFor(const std::function<bool()>& done, int seconds = 60) {
    QDeadlineTimer deadline(seconds * 1000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return done();
}

struct PageFixture {
    test::SettingsSandbox sandbox{"salvor"};
    QObject pump;
    std::unique_ptr<TRecovery> engine;
    ManualClock clock;  // the scan's rate; it moves as the disk reads
    GatedDisk disk{20000};
    std::unique_ptr<DiagnosticsPage> page;

    PageFixture() {
        InitConfig();
        Language().setliffoldername("lang");
        engine = std::make_unique<TRecovery>();
        engine->events().setWakeHook([this] {
            QMetaObject::invokeMethod(
                &pump, [this] { engine->events().drain(); }, Qt::QueuedConnection);
        });
        disk.setUnreadable({100, 101, 5000, 15000, 15001, 15002, 15003, 19999});
        EXPECT_TRUE(disk.open(false));
        page = std::make_unique<DiagnosticsPage>(*engine, nullptr, &clock);
        page->resize(1040, 400);
        page->show();
        EXPECT_TRUE(page->setDisk(&disk));
        page->findChild<QComboBox*>(QStringLiteral("ComboBoxScanBurst"))->setCurrentIndex(7);  // 128 blocks
    }
    ~PageFixture() {
        disk.openGate();
        page.reset();
        engine.reset();
        disk.close();
    }
    QPushButton* button(const char* name) const {
        return page->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    // The worker posts its end before it ends: once it has, that call waits in the queue.
    bool workerDone() {
        if (!waitFor([&] { return !page->workerActive(); })) return false;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        return true;
    }
    std::string status() const { return us(page->statusLabel()->text()); }
};

std::string statusText(const std::string& detail) {
    return trFmt("diskdiag_lblstatus", detail);
}

// The map's bad cells are exactly the cells that hold a block of the bad list, and its bad count is the
// list's. Before a whole scan only the cells something was reported in are drawn.
void expectMapShowsBadList(const DiagnosticsPage& page, const TBadBlockMan& list, bool scanned = true) {
    uint64_t listed = 0;
    std::set<int64_t> badCells;
    const ScanMapLayout& layout = page.graphMap()->layout();
    for (const TBadBlockEntry& e : list.entries()) {
        listed += static_cast<uint64_t>(e.toBlock - e.fromBlock) + 1;
        for (int64_t b = e.fromBlock; b <= e.toBlock; ++b)
            badCells.insert(b / static_cast<int64_t>(layout.blocksPerCell()));
    }
    EXPECT_EQ(page.scanMap().counts()[size_t(TDiagBlockStatus::bad)], listed);
    for (int64_t i = 0; i < layout.cellCount(); ++i) {
        const auto cell = layout.getCell(i);
        if (!scanned && !cell) {
            EXPECT_EQ(badCells.count(i), 0U) << i;
            continue;
        }
        ASSERT_TRUE(cell) << i;
        EXPECT_EQ(ScanMapLayout::cellState(*cell) == 4, badCells.count(i) == 1) << i;
    }
}

TEST(DiagnosticsPage, PausesResumesAndMapsTheUnreadableBlocks) {
    PageFixture f;
    f.disk.closeGate(8000);  // in the burst of blocks 7936 to 8063
    f.button("ButtonStartStopScan")->click();
    EXPECT_EQ(f.page->phase(), DiagnosticsPage::Phase::running);
    EXPECT_EQ(us(f.button("ButtonStartStopScan")->text()), tr("diskdiag_stopscan"));
    ASSERT_TRUE(waitFor([&] { return f.disk.held(); }));

    f.button("ButtonPauseResumeScan")->click();
    EXPECT_EQ(f.page->phase(), DiagnosticsPage::Phase::paused);
    EXPECT_TRUE(f.page->busy());
    EXPECT_EQ(us(f.button("ButtonPauseResumeScan")->text()), tr("diskdiag_resumescan"));
    // What is known as the button is pressed: the scan has read up to the burst under way.
    EXPECT_EQ(f.status(), statusText(trFmt("diskdiag_paused", uint64_t{7936}, "40")));
    f.disk.openGate();
    ASSERT_TRUE(f.workerDone());
    // The burst under way ends; nothing after it is read, and the status says where the scan stands.
    EXPECT_EQ(f.page->diags().currentBlock(), 8064u);
    EXPECT_EQ(f.status(), statusText(trFmt("diskdiag_paused", uint64_t{8064}, "40")));
    const auto runs = f.page->scanMap().runs();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back().first + runs.back().count, 8064u);
    EXPECT_TRUE(f.button("ButtonPauseResumeScan")->isEnabled());

    f.button("ButtonPauseResumeScan")->click();  // resume
    EXPECT_EQ(f.page->phase(), DiagnosticsPage::Phase::running);
    EXPECT_EQ(f.status(),
              statusText(trFmt("diskdiag_progress_nospeed", uint64_t{8064}, uint64_t{20000}, "40")));
    ASSERT_TRUE(waitFor([&] { return f.page->phase() == DiagnosticsPage::Phase::idle; }));
    EXPECT_TRUE(f.page->diags().finished());
    // The status names the blocks that could not be read, as the map shows them.
    EXPECT_EQ(f.status(),
              statusText(trFmt("diskdiag_scanfinished", FormatSize(20000 * 512), uint64_t{20000}) + " " +
                         trFmt("diskdiag_badblockscount", uint64_t{8}, uint64_t{4}) +
                         ": 100-101, 5000, 15000-15003, 19999"));
    EXPECT_EQ(f.page->findChild<QProgressBar*>(QStringLiteral("ProgressBar1"))->value(), 100);
    EXPECT_EQ(us(f.button("ButtonStartStopScan")->text()), tr("diskdiag_startscan"));
    EXPECT_FALSE(f.button("ButtonPauseResumeScan")->isEnabled());
    const std::vector<TBadBlockEntry> bad = {{100, 101}, {5000, 5000}, {15000, 15003}, {19999, 19999}};
    EXPECT_EQ(f.disk.badBlockMan().entries(), bad);
    const auto counts = f.page->scanMap().counts();
    EXPECT_EQ(counts[0] + counts[4], 20000u);  // every block once: unknown (no file system) or bad
    expectMapShowsBadList(*f.page, f.disk.badBlockMan());

    // The list button asks for the list's editor; a range added there shows on the map when it is told.
    int editorShown = 0;
    f.page->OnShowBadBlocks = [&] { ++editorShown; };
    f.button("ButtonBadBlocksList")->click();
    EXPECT_EQ(editorShown, 1);
    f.disk.badBlockMan().add(300, 310);
    f.page->badBlocksChanged();
    expectMapShowsBadList(*f.page, f.disk.badBlockMan());
}

// The log box shows the program's log lines while the scan runs, each with the time and its level, also
// those of other threads, which post them and never wait for the window; lines before and after the scan
// stay out. Past 1000 lines it starts again, and it is empty when the page is shown anew.
TEST(DiagnosticsPage, LogBoxShowsTheLinesLoggedWhileTheScanRuns) {
    test::CapturedLog captured(TLogLevel::Info);  // the program logs at INFO
    PageFixture f;
    auto* log = f.page->findChild<QPlainTextEdit*>(QStringLiteral("MemoLog"));
    ASSERT_NE(log, nullptr);
    auto shown = [&] { return log->toPlainText().toStdString(); };
    Logger().Log(TLogLevel::Warning, "said before the scan");
    QCoreApplication::processEvents();
    EXPECT_EQ(shown(), "");

    f.disk.closeGate(8000);
    QTest::mouseClick(f.button("ButtonStartStopScan"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return f.disk.held(); }));
    std::thread other([] { Logger().Log(TLogLevel::Warning, "said by another thread"); });
    other.join();  // it ended without the window taking its line: posted, not waited for
    EXPECT_EQ(shown().find("said by another thread"), std::string::npos);
    ASSERT_TRUE(waitFor([&] { return shown().find("said by another thread") != std::string::npos; }));
    const QRegularExpression line(
        QStringLiteral("^[0-9]{2}:[0-9]{2}:[0-9]{2} WARNING :  said by another thread$"),
        QRegularExpression::MultilineOption);
    EXPECT_TRUE(line.match(log->toPlainText()).hasMatch()) << shown();
    EXPECT_EQ(shown().find("said before the scan"), std::string::npos);

    // 1,100 lines more: the box is emptied once it holds more than 1,000 and the next line comes.
    std::thread flood([] {
        for (int i = 1000; i < 2100; ++i) Logger().LogFmt(TLogLevel::Warning, "flood %d", i);
    });
    flood.join();
    ASSERT_TRUE(waitFor([&] { return shown().find("flood 2099") != std::string::npos; }));
    EXPECT_EQ(shown().find("flood 1000"), std::string::npos);
    EXPECT_NE(shown().find("flood 2001"), std::string::npos);
    EXPECT_LE(log->document()->blockCount(), DiagnosticsPage::kMaxLogLines + 1);

    QTest::mouseClick(f.button("ButtonPauseResumeScan"), Qt::LeftButton);
    f.disk.openGate();
    ASSERT_TRUE(f.workerDone());
    Logger().Log(TLogLevel::Warning, "said while paused");
    QCoreApplication::processEvents();
    EXPECT_EQ(shown().find("said while paused"), std::string::npos);

    f.page->hide();
    f.page->show();
    EXPECT_EQ(shown(), "");
}

// The label above the map says how many blocks one cell stands for, after the disk and after the map's
// width changed; without a disk it names the map only.
TEST(DiagnosticsPage, MapCaptionSaysTheBlocksPerCell) {
    PageFixture f;
    auto* caption = f.page->findChild<QLabel*>(QStringLiteral("LabelDiskDiagsTop"));
    ASSERT_NE(caption, nullptr);
    const ScanMapLayout& layout = f.page->graphMap()->layout();
    auto perCell = [&] { return layout.blocksPerCell(); };
    ASSERT_TRUE(layout.valid());
    // Every block has a cell, and one cell fewer would not do.
    EXPECT_GE(perCell() * layout.cellCount(), 20000u);
    EXPECT_LT((perCell() - 1) * layout.cellCount(), 20000u);
    EXPECT_EQ(us(caption->text()), tr("diskdiag_disksurface") + ", " + trFmt("diskdiag_blsize", perCell()));
    const uint64_t wide = perCell();
    f.page->resize(540, 400);
    QCoreApplication::processEvents();
    EXPECT_GT(perCell(), wide);
    EXPECT_EQ(us(caption->text()), tr("diskdiag_disksurface") + ", " + trFmt("diskdiag_blsize", perCell()));
    ASSERT_TRUE(f.page->setDisk(nullptr));
    EXPECT_EQ(us(caption->text()), tr("diskdiag_disksurface"));
}

TEST(DiagnosticsPage, StopsMidScanAndScansAgain) {
    PageFixture f;
    f.disk.closeGate(12000);
    f.button("ButtonStartStopScan")->click();
    ASSERT_TRUE(waitFor([&] { return f.disk.held(); }));
    // The disk of a running scan stays.
    GatedDisk other(10);
    EXPECT_FALSE(f.page->setDisk(&other));
    EXPECT_EQ(f.page->disk(), &f.disk);
    f.button("ButtonStartStopScan")->click();  // stop: the page is idle at once
    EXPECT_EQ(f.page->phase(), DiagnosticsPage::Phase::idle);
    EXPECT_FALSE(f.page->busy());
    EXPECT_EQ(us(f.button("ButtonStartStopScan")->text()), tr("diskdiag_startscan"));
    EXPECT_FALSE(f.button("ButtonPauseResumeScan")->isEnabled());
    EXPECT_EQ(f.status(), statusText(trFmt("diskdiag_scanstopped", uint64_t{11904}, "60")));
    f.disk.openGate();
    ASSERT_TRUE(f.workerDone());
    EXPECT_EQ(f.page->diags().currentBlock(), 12032u);  // the burst of block 12000 ended it
    // The map and the status take in that last burst.
    EXPECT_EQ(f.status(), statusText(trFmt("diskdiag_scanstopped", uint64_t{12032}, "60")));
    EXPECT_EQ(f.page->findChild<QProgressBar*>(QStringLiteral("ProgressBar1"))->value(), 60);
    const auto stoppedAt = f.page->scanMap().runs();
    ASSERT_FALSE(stoppedAt.empty());
    EXPECT_EQ(stoppedAt.back().first + stoppedAt.back().count, 12032u);
    EXPECT_FALSE(f.page->diags().finished());
    EXPECT_EQ(f.page->phase(), DiagnosticsPage::Phase::idle);

    // A new scan starts from block 0 and ends.
    f.button("ButtonStartStopScan")->click();
    ASSERT_TRUE(waitFor([&] { return f.page->phase() == DiagnosticsPage::Phase::idle; }));
    EXPECT_TRUE(f.page->diags().finished());
    expectMapShowsBadList(*f.page, f.disk.badBlockMan());
    EXPECT_EQ(f.disk.badBlockMan().getCount(), 4);
}

// The status gives the rate the scan reads at once it has measured one (never a 0 before), anew after a
// pause: the disk here reads 512 bytes a millisecond on the scan's clock, 500 KiB/s.
TEST(DiagnosticsPage, StatusShowsTheRateTheScanReadsAt) {
    PageFixture f;
    f.disk.setUnreadable({});  // reads that fail are tried again, which takes time of its own
    f.disk.clock = &f.clock;
    f.disk.blockMicroseconds = 1000;
    f.disk.closeGate(2000);  // in the burst of blocks 1920 to 2047; a report came at block 1024
    f.button("ButtonStartStopScan")->click();
    EXPECT_EQ(f.status(), statusText(trFmt("diskdiag_progress_nospeed", uint64_t{0}, uint64_t{20000}, "0")));
    const std::string first =
        statusText(trFmt("diskdiag_progress_kib", uint64_t{1024}, uint64_t{20000}, "5", "500"));
    ASSERT_TRUE(waitFor([&] { return f.disk.held() && f.status() == first; })) << f.status();
    f.button("ButtonPauseResumeScan")->click();
    f.disk.openGate();
    ASSERT_TRUE(f.workerDone());
    EXPECT_EQ(f.status(), statusText(trFmt("diskdiag_paused", uint64_t{2048}, "10")));
    f.clock.advanceSeconds(600);  // the pause is no time spent reading
    f.disk.closeGate(3500);
    f.button("ButtonPauseResumeScan")->click();
    EXPECT_EQ(f.status(),
              statusText(trFmt("diskdiag_progress_nospeed", uint64_t{2048}, uint64_t{20000}, "10")));
    const std::string resumed =
        statusText(trFmt("diskdiag_progress_kib", uint64_t{3072}, uint64_t{20000}, "15", "500"));
    ASSERT_TRUE(waitFor([&] { return f.disk.held() && f.status() == resumed; })) << f.status();
    EXPECT_EQ(f.page->findChild<QProgressBar*>(QStringLiteral("ProgressBar1"))->value(), 15);
    f.disk.openGate();
    ASSERT_TRUE(waitFor([&] { return f.page->phase() == DiagnosticsPage::Phase::idle; }));
    EXPECT_TRUE(f.page->diags().finished());
}

TEST(DiagnosticsPage, ProgressTextGivesTheRateItKnows) {
    struct Case {
        std::optional<double> bytesPerSecond;
        const char* key;  // "": no rate
        const char* rate;
    };
    const Case cases[] = {
        {std::nullopt, "", ""},
        {0.0, "", ""},
        {10e6, "diskdiag_progress", "9.5"},  // 10 MB/s
        {1024.0 * 1024.0, "diskdiag_progress", "1.0"},
        {123.4 * 1024 * 1024, "diskdiag_progress", "123"},
        {512000.0, "diskdiag_progress_kib", "500"},
        {2048.0, "diskdiag_progress_kib", "2.0"},
        {100.0, "diskdiag_progress_kib", "0.098"},  // a disk that retries its bad sectors
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const std::string want =
            *c.key == 0
                ? trFmt("diskdiag_progress_nospeed", uint64_t{5000000000ull}, uint64_t{10000000000ull}, "50")
                : trFmt(c.key, uint64_t{5000000000ull}, uint64_t{10000000000ull}, "50", c.rate);
        EXPECT_EQ(diagnosticsProgressText(5000000000ull, 10000000000ull, c.bytesPerSecond), want);
    }
}

TEST(DiagnosticsPage, BurstSizeListStartsAtTheConfiguredSize) {
    test::SettingsSandbox sandbox("salvor");
    InitConfig();
    Language().setliffoldername("lang");
    TRecovery engine;
    struct Case {
        const char* configured;  // nullptr: not set
        uint32_t blockSize;
        int32_t index;
    };
    const Case cases[] = {
        {nullptr, 512, 14},     // 8 MiB
        {"65536", 512, 7},      // 64 KiB: 128 blocks
        {"0x100000", 512, 11},  // 1 MiB
        {"1000000", 512, 10},   // not offered: the largest size below it, 512 KiB
        {"100", 512, 0},        // below one block: one block
        {"0", 512, 14},         // no burst size: the default
        {"-4096", 512, 14},    {"99999999999", 512, 14}, {"65536", 4096, 4},  // 16 blocks of 4 KiB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured ? c.configured : "not set");
        if (c.configured)
            Config()->WriteValue("diskdiags", "defaultScanBurstSize", std::string(c.configured));
        test::FakeDisk disk(1000, c.blockSize);
        DiagnosticsPage page(engine);
        ASSERT_TRUE(page.setDisk(&disk));
        auto* burst = page.findChild<QComboBox*>(QStringLiteral("ComboBoxScanBurst"));
        EXPECT_EQ(burst->currentIndex(), c.index);
        EXPECT_EQ(burst->count(), 16);
        page.setDisk(nullptr);
    }
}

// A user diagnoses FAT volumes through the wizard: the map shows each volume's structures, used and free
// clusters (nothing "not classified"), and stays so after a pause and a resume, a second scan, Back and
// the page again; another volume chosen afterwards shows its own.
TEST(DiagnosticsPage, MapsFatVolumesChosenInTheWizard) {
    SALVOR_FAT_IMAGE(fat16, "fat16.img");
    SALVOR_FAT_IMAGE(fat12, "fat12.img");
    test::CapturedLog captured(TLogLevel::Info);
    test::SettingsSandbox sandbox("salvor");
    InitConfig();
    Config()->WriteValue("main", "autoRefreshDevices", false);
    Config()->WriteValue("main", "visibleScanDiskDiags", true);
    test::LoopingAsker asker;
    ScriptedFileDialogs files;
    ScriptedDesktop desktop;
    auto window = test::showMainWindow(asker, files, desktop, std::make_unique<test::NoMachineDisks>());
    auto trigger = [&](const char* action) { window->action(action)->trigger(); };
    trigger("ActionContinue");
    trigger("ActionContinue");
    ASSERT_EQ(window->currentPage(), WizardPage::SelectVolume);
    DiagnosticsPage* page = window->diagnosticsPage();
    auto click = [&](const char* name) { page->findChild<QPushButton*>(QString::fromLatin1(name))->click(); };
    // From the volume page: the image opened and chosen, the diagnostics tile, the check page.
    auto diagnose = [&](const std::string& image) {
        std::set<std::string> before;
        for (const DiskRow& row : window->sourceTree()->rows()) before.insert(row.id);
        files.queuePath(image);
        trigger("ActionLoadImageFile");
        std::string opened;
        for (const DiskRow& row : window->sourceTree()->rows())
            if (row.depth == 0 && !before.count(row.id)) opened = row.id;
        ASSERT_FALSE(opened.empty());
        ASSERT_TRUE(window->sourceTree()->selectId(opened));
        trigger("ActionContinue");
        ASSERT_EQ(window->currentPage(), WizardPage::Scenario);
        ASSERT_TRUE(
            test::selectTile(window->scenarioChooser(), static_cast<int32_t>(TScanType::scanDiskDiags)));
        trigger("ActionContinue");
        ASSERT_EQ(window->currentPage(), WizardPage::Check);
        trigger("ActionContinue");
        ASSERT_EQ(window->currentPage(), WizardPage::Diagnostics);
    };
    auto scanToEnd = [&] {
        click("ButtonStartStopScan");
        ASSERT_TRUE(
            waitFor([&] { return page->phase() == DiagnosticsPage::Phase::idle && !page->workerActive(); }));
        ASSERT_TRUE(page->diags().finished());
    };
    using Counts = std::array<uint64_t, 6>;
    auto counts = [&] { return page->scanMap().counts(); };

    ASSERT_NO_FATAL_FAILURE(diagnose(fat16));
    page->findChild<QComboBox*>(QStringLiteral("ComboBoxScanBurst"))->setCurrentIndex(7);  // 128 blocks
    click("ButtonStartStopScan");
    click("ButtonPauseResumeScan");  // before its first burst ends: it pauses after it
    ASSERT_TRUE(waitFor([&] { return !page->workerActive(); }));
    ASSERT_EQ(page->phase(), DiagnosticsPage::Phase::paused);
    EXPECT_FALSE(window->action("ActionGoBack")->isEnabled());
    click("ButtonPauseResumeScan");
    ASSERT_TRUE(
        waitFor([&] { return page->phase() == DiagnosticsPage::Phase::idle && !page->workerActive(); }));
    ASSERT_TRUE(page->diags().finished());
    const Counts first = counts();
    // mkfs.fat -F 16 -s 4 on 65536 sectors: boot sector and reserved sectors, two tables of 64 sectors and
    // a root area of 32 before the first cluster (fsstat: cluster area 164 - 65535).
    EXPECT_EQ(first[size_t(TDiagBlockStatus::fsblock)], 164u);
    EXPECT_EQ(first[size_t(TDiagBlockStatus::unknown)], 0u);
    EXPECT_EQ(first[size_t(TDiagBlockStatus::bad)], 0u);
    EXPECT_GT(first[size_t(TDiagBlockStatus::used)], 1000u);  // a folder of 1,000 files and more
    EXPECT_GT(first[size_t(TDiagBlockStatus::free)], 60000u);
    EXPECT_EQ(first[1] + first[2] + first[3], 65536u);
    // The first cell holds the boot sector: the structures' colour.
    const auto cell = page->graphMap()->layout().getCell(0);
    ASSERT_TRUE(cell);
    EXPECT_EQ(ScanMapLayout::cellState(*cell), uint32_t(TDiagBlockStatus::fsblock));

    // Every block was read: the status says so.
    EXPECT_EQ(us(page->statusLabel()->text()),
              statusText(trFmt("diskdiag_scanfinished", FormatSize(65536 * 512), uint64_t{65536}) + " " +
                         tr("diskdiag_nobadblocks")));

    scanToEnd();  // a second scan maps the volume anew, not on top of the first
    EXPECT_EQ(counts(), first);

    // The scan's own lines are in the log box; shown again, the page starts it empty.
    auto* log = page->findChild<QPlainTextEdit*>(QStringLiteral("MemoLog"));
    EXPECT_TRUE(waitFor([&] { return log->toPlainText().contains(QStringLiteral("INFO")); }, 5));
    trigger("ActionGoBack");
    ASSERT_EQ(window->currentPage(), WizardPage::Check);
    trigger("ActionContinue");
    ASSERT_EQ(window->currentPage(), WizardPage::Diagnostics);
    EXPECT_EQ(counts(), Counts{});  // a volume: nothing is known of it before its scan
    EXPECT_TRUE(page->statusLabel()->text().isEmpty());
    EXPECT_TRUE(log->toPlainText().isEmpty());
    EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("LabelDiskDiagsTop"))->isVisible());
    scanToEnd();
    EXPECT_EQ(counts(), first);

    // Another volume: back to the volume page, the FAT12 floppy chosen.
    for (int i = 0; i < 3; ++i) trigger("ActionGoBack");
    ASSERT_EQ(window->currentPage(), WizardPage::SelectVolume);
    ASSERT_NO_FATAL_FAILURE(diagnose(fat12));
    EXPECT_EQ(page->disk()->getBlockCount(), 2880u);
    EXPECT_EQ(page->graphMap()->layout().totalBlocks(), 2880u);
    scanToEnd();
    const Counts floppy = counts();
    EXPECT_EQ(floppy[size_t(TDiagBlockStatus::fsblock)], 33u);  // boot sector, two tables of 9, root of 14
    EXPECT_EQ(floppy[size_t(TDiagBlockStatus::unknown)], 0u);
    EXPECT_EQ(floppy[1] + floppy[2] + floppy[3], 2880u);
    window.reset();
}

// A FAT32 volume of 64 MiB on a failing disk with four unreadable stretches of 17 sectors in all, scanned
// from the wizard with a click on the start button: the finished status counts the blocks that could not
// be read and names their ranges (at 137 blocks a cell they are hairlines on the map), and the log box,
// under its caption, says it too.
TEST(DiagnosticsPage, FinishedScanOfAFailingDiskCountsAndNamesItsBadBlocks) {
    if (const std::string why = test::FaultyDiskImage::whyNotPossible(); !why.empty()) GTEST_SKIP() << why;
    std::string whyNot;
    const std::string image = test::fixtureImage(
        "make_failing_disk_images.sh", test::fixtureFolder("failing"), "fat32_folders.img", &whyNot);
    if (image.empty()) GTEST_SKIP() << whyNot;
    test::TempFolder dir;
    const std::vector<test::FaultyDiskImage::BadRange> bad = {{40, 4}, {20000, 1}, {65000, 8}, {131000, 4}};
    test::FaultyDiskImage failing(image, dir / "fuse", bad);
    ASSERT_TRUE(failing.mounted()) << failing.whyNot();

    test::WindowSession s({{"main", "visibleScanDiskDiags", true}}, TLogLevel::Info);
    TForm1& window = *s.window;
    window.action("ActionContinue")->trigger();
    window.action("ActionContinue")->trigger();
    ASSERT_EQ(window.currentPage(), WizardPage::SelectVolume);
    s.files.queuePath(failing.disk());
    window.action("ActionLoadImageFile")->trigger();
    std::string id;
    for (const DiskRow& row : window.sourceTree()->rows())
        if (row.depth == 0 && row.kind != DiskRowKind::Note) id = row.id;
    ASSERT_TRUE(test::clickRow(window.sourceTree(), id));
    window.action("ActionContinue")->trigger();
    ASSERT_EQ(window.currentPage(), WizardPage::Scenario);
    ASSERT_TRUE(test::selectTile(window.scenarioChooser(), static_cast<int32_t>(TScanType::scanDiskDiags)));
    window.action("ActionContinue")->trigger();
    ASSERT_EQ(window.currentPage(), WizardPage::Check);
    window.action("ActionContinue")->trigger();
    ASSERT_EQ(window.currentPage(), WizardPage::Diagnostics);
    DiagnosticsPage* page = window.diagnosticsPage();
    auto* log = page->findChild<QPlainTextEdit*>(QStringLiteral("MemoLog"));
    auto* logCaption = page->findChild<QLabel*>(QStringLiteral("LabelDiskDiagsLog"));
    ASSERT_NE(logCaption, nullptr);
    EXPECT_EQ(us(logCaption->text()), tr("diskdiag_log"));
    EXPECT_EQ(logCaption->buddy(), log);
    EXPECT_TRUE(logCaption->isVisible());

    QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("ButtonStartStopScan")), Qt::LeftButton);
    ASSERT_TRUE(
        waitFor([&] { return page->phase() == DiagnosticsPage::Phase::idle && !page->workerActive(); }, 240));
    ASSERT_TRUE(page->diags().finished());
    EXPECT_EQ(page->scanMap().counts()[size_t(TDiagBlockStatus::bad)], 17u);
    const std::string finished = trFmt("diskdiag_scanfinished", FormatSize(64u << 20), uint64_t{131072}) +
                                 " " + trFmt("diskdiag_badblockscount", uint64_t{17}, uint64_t{4}) +
                                 ": 40-43, 20000, 65000-65007, 131000-131003";
    EXPECT_EQ(us(page->statusLabel()->text()), statusText(finished));
    EXPECT_TRUE(s.log.has(TLogLevel::Info, "Disk diagnostic scan finished: " + finished)) << s.log.all();
    EXPECT_EQ(page->findChild<QProgressBar*>(QStringLiteral("ProgressBar1"))->value(), 100);
}

// The page's bad-block button opens the options dialog on its bad-block page; a range added there is on
// the map at once, before and after a scan, also when the dialog was opened by its key (F12).
TEST(DiagnosticsPage, BadBlocksEditedInTheOptionsDialogShowOnTheMapAtOnce) {
    SALVOR_FAT_IMAGE(fat16, "fat16.img");
    test::SettingsSandbox sandbox("salvor");
    InitConfig();
    Config()->WriteValue("main", "autoRefreshDevices", false);
    Config()->WriteValue("main", "visibleScanDiskDiags", true);
    test::LoopingAsker asker;
    ScriptedFileDialogs files;
    ScriptedDesktop desktop;
    auto window = test::showMainWindow(asker, files, desktop, std::make_unique<test::NoMachineDisks>());
    auto trigger = [&](const char* action) { window->action(action)->trigger(); };
    trigger("ActionContinue");
    trigger("ActionContinue");
    files.queuePath(fat16);
    trigger("ActionLoadImageFile");
    ASSERT_NE(window->currentDisk(), nullptr);
    trigger("ActionContinue");
    ASSERT_TRUE(test::selectTile(window->scenarioChooser(), static_cast<int32_t>(TScanType::scanDiskDiags)));
    trigger("ActionContinue");
    trigger("ActionContinue");
    ASSERT_EQ(window->currentPage(), WizardPage::Diagnostics);
    DiagnosticsPage* page = window->diagnosticsPage();
    TDisk* disk = page->disk();
    ASSERT_NE(disk, nullptr);
    auto pageButton = [&](const char* name) {
        return page->findChild<QPushButton*>(QString::fromLatin1(name));
    };

    QTest::mouseClick(pageButton("ButtonBadBlocksList"), Qt::LeftButton);
    TOptionsForm* options = window->optionsForm();
    ASSERT_NE(options, nullptr);
    ASSERT_TRUE(options->isVisible());
    EXPECT_EQ(options->currentPage(), OptionsPage::BadBlockManager);
    auto add = [&](const char* from, const char* to) {
        for (auto [name, text] : {std::pair{"EditFrom", from}, std::pair{"EditTo", to}}) {
            auto* edit = options->findChild<QLineEdit*>(QString::fromLatin1(name));
            ASSERT_NE(edit, nullptr);
            edit->clear();
            QTest::keyClicks(edit, QString::fromLatin1(text));
        }
        QTest::mouseClick(options->findChild<QPushButton*>(QStringLiteral("ButtonAddBadBlk")),
                          Qt::LeftButton);
    };
    auto badCount = [&] { return page->scanMap().counts()[size_t(TDiagBlockStatus::bad)]; };
    ASSERT_NO_FATAL_FAILURE(add("1000", "1015"));
    EXPECT_EQ(disk->badBlockMan().entries(), (std::vector<TBadBlockEntry>{{1000, 1015}}));
    EXPECT_EQ(badCount(), 16u);  // no event turned in between
    expectMapShowsBadList(*page, disk->badBlockMan(), false);
    QTest::mouseClick(options->findChild<QPushButton*>(QStringLiteral("BitBtnCancel")), Qt::LeftButton);
    EXPECT_FALSE(options->isVisible());

    // A scan: the listed blocks are bad on its map too; a range added by way of F12 joins them.
    QTest::mouseClick(pageButton("ButtonStartStopScan"), Qt::LeftButton);
    ASSERT_TRUE(
        waitFor([&] { return page->phase() == DiagnosticsPage::Phase::idle && !page->workerActive(); }));
    ASSERT_TRUE(page->diags().finished());
    expectMapShowsBadList(*page, disk->badBlockMan());
    window->activateWindow();
    test::settle();
    QTest::keyClick(window.get(), Qt::Key_F12);
    ASSERT_TRUE(options->isVisible());
    EXPECT_EQ(options->currentPage(), OptionsPage::BadBlockManager);
    ASSERT_NO_FATAL_FAILURE(add("40000", "40099"));
    EXPECT_EQ(badCount(), 116u);
    expectMapShowsBadList(*page, disk->badBlockMan());
    QTest::mouseClick(options->findChild<QPushButton*>(QStringLiteral("BitBtnOk")), Qt::LeftButton);
    EXPECT_FALSE(options->isVisible());
    expectMapShowsBadList(*page, disk->badBlockMan());
    disk->badBlockMan().clear();
    window.reset();
}

// A language file written with the page's keys names its header and its controls.
TEST(DiagnosticsPage, TakesItsTextsFromTheLanguageFilesKeys) {
    SALVOR_FAT_IMAGE(fat16, "fat16.img");
    test::SettingsSandbox sandbox("salvor");
    ASSERT_EQ(mkdir((sandbox.appDir() + "/lang").c_str(), 0700), 0);
    std::ofstream(sandbox.appDir() + "/lang/en.lif")
        << "[main]\nwiz_diskdiags=Surface test\nwiz_diskdiags_hint=Reads every block.\n"
           "diskdiag_runsmart=Drive health\ndiskdiag_badblocks=Known bad blocks\n"
           "diskdiag_scanburstsize=Blocks per read:\n";
    InitConfig();
    Language().setliffoldername("lang");
    Config()->WriteValue("main", "autoRefreshDevices", false);
    Config()->WriteValue("main", "visibleScanDiskDiags", true);
    test::LoopingAsker asker;
    ScriptedFileDialogs files;
    ScriptedDesktop desktop;
    auto window = test::showMainWindow(asker, files, desktop, std::make_unique<test::NoMachineDisks>());
    auto trigger = [&](const char* action) { window->action(action)->trigger(); };
    trigger("ActionContinue");
    trigger("ActionContinue");
    files.queuePath(fat16);
    trigger("ActionLoadImageFile");
    trigger("ActionContinue");
    ASSERT_TRUE(test::selectTile(window->scenarioChooser(), static_cast<int32_t>(TScanType::scanDiskDiags)));
    trigger("ActionContinue");
    trigger("ActionContinue");
    ASSERT_EQ(window->currentPage(), WizardPage::Diagnostics);
    auto text = [&](const char* name) {
        const auto* label = window->findChild<QLabel*>(QString::fromLatin1(name));
        if (label) return us(label->text());
        const auto* button = window->findChild<QPushButton*>(QString::fromLatin1(name));
        return button ? us(button->text()) : std::string("<none>");
    };
    EXPECT_EQ(text("LabelWizardHeaderTitle"), "Surface test");
    EXPECT_EQ(text("LabelWizardHeaderText"), "Reads every block.");
    EXPECT_EQ(text("ButtonSMART"), "Drive health");
    EXPECT_EQ(text("ButtonBadBlocksList"), "Known bad blocks");
    EXPECT_EQ(us(window->findChild<QComboBox*>(QStringLiteral("ComboBoxScanBurst"))->accessibleName()),
              "Blocks per read:");
    window.reset();
}

// A whole disk: its partition table is on the map as soon as the page shows the disk, and stays there;
// the scan adds the FAT volume of its first partition, and leaves the rest (the gap before it, a second
// partition without a file system, the space after it) not classified.
TEST(DiagnosticsPage, AWholeDiskShowsItsTableAndTheVolumeInItsPartition) {
    SALVOR_FAT_IMAGE(image, "mbr.img");  // sfdisk: FAT16 at 2048 (61440 blocks), type 83 at 63488 (8192)
    test::SettingsSandbox sandbox("salvor");
    InitConfig();
    Language().setliffoldername("lang");
    TRecovery engine;
    QObject pump;
    engine.events().setWakeHook([&] {
        QMetaObject::invokeMethod(
            &pump, [&] { engine.events().drain(); }, Qt::QueuedConnection);
    });
    auto manager = CreateDiskManager();
    TDisk* disk = manager->addImageDisk(image, true);
    ASSERT_NE(disk, nullptr);
    ASSERT_TRUE(disk->isWholePhysicalDisk());
    DiagnosticsPage page(engine);
    ASSERT_TRUE(page.setDisk(disk));
    using S = TDiagBlockStatus;
    EXPECT_EQ(page.scanMap().runs(), (std::vector<DiagRun>{{S::pttable, 0, 1}}));
    page.findChild<QPushButton*>(QStringLiteral("ButtonStartStopScan"))->click();
    ASSERT_TRUE(
        waitFor([&] { return page.phase() == DiagnosticsPage::Phase::idle && !page.workerActive(); }));
    ASSERT_TRUE(page.diags().finished());
    const auto counts = page.scanMap().counts();
    EXPECT_EQ(counts[size_t(S::pttable)], 1u);
    EXPECT_GT(counts[size_t(S::fsblock)], 0u);
    EXPECT_GT(counts[size_t(S::used)], 0u);
    EXPECT_GT(counts[size_t(S::free)], 0u);
    EXPECT_EQ(counts[size_t(S::fsblock)] + counts[size_t(S::used)] + counts[size_t(S::free)], 61440u);
    EXPECT_EQ(counts[size_t(S::unknown)], disk->getBlockCount() - 61440 - 1);
    page.setDisk(nullptr);
    manager->clearDisks();
}

// A stick formatted whole: a FAT file system without a partition table, seen as the system's device (a
// read-only loop device over an 8 MiB image). The map the wizard's scan of that device draws classifies
// every block, as the scan of the same bytes opened as an image file does: structures, used and free, none
// "not classified".
TEST(DiagnosticsPage, ADiskWithoutPartitionsIsMappedAsTheVolumeItHolds) {
    SALVOR_NEED_TOOL("mkfs.fat");
    SALVOR_NEED_TOOL("mcopy");
    test::TempFolder dir;
    const std::string image = dir / "stick.img";
    ASSERT_EQ(test::runProgram({test::findProgram("mkfs.fat"), "--invariant", "-C", image, "8192"}), 0);
    std::ofstream(dir / "a.bin") << std::string(1500, 'a') << std::flush;
    test::RunOptions mtools;
    mtools.environment = {"MTOOLS_SKIP_CHECK=1"};
    ASSERT_EQ(
        test::runProgramWith({test::findProgram("mcopy"), "-i", image, dir / "a.bin", "::"}, mtools).exitCode,
        0);
    test::LoopDevice loop(image, false, true);
    if (loop.path().empty()) GTEST_SKIP() << loop.whyNot();

    // The image file, mapped as the probe's diagnose maps it: the counts the device's map must give.
    std::array<uint64_t, 6> expected{};
    {
        auto manager = CreateDiskManager();
        TDisk* file = manager->addImageDisk(image, true);
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(file->getPartitionCount(), 0u);
        file->setWholePhysicalDisk(false);  // an image of one volume
        DiagnosticsMap map;
        TRecoveryDiags diags;
        diags.OnBlockStatus = [&](TDiagBlockStatus s, uint64_t first, uint64_t count) {
            map.add(s, first, count);
        };
        diags.SetDisk(file);
        diags.Reset();
        diags.AutomountLogicalDisk();
        diags.Run();
        ASSERT_TRUE(diags.finished());
        expected = map.counts();
        diags.SetDisk(nullptr);
        manager->clearDisks();
    }
    using S = TDiagBlockStatus;
    ASSERT_EQ(expected[size_t(S::unknown)], 0u);
    ASSERT_GT(expected[size_t(S::used)], 0u);

    test::WindowSession session({{"main", "visibleScanDiskDiags", true}}, TLogLevel::Info,
                                std::make_unique<TLinuxDiskManager>());
    std::unique_ptr<TForm1>& window = session.window;
    window->action("ActionContinue")->trigger();
    window->action("ActionContinue")->trigger();
    ASSERT_EQ(window->currentPage(), WizardPage::SelectVolume);
    std::string id;
    for (const DiskRow& row : window->sourceTree()->rows())
        if (const TDisk* d = findDiskOrPartition(*window->diskManager(), row.id);
            d && row.depth == 0 && d->getDevicePath() == loop.path())
            id = row.id;
    ASSERT_FALSE(id.empty()) << "the volume page does not list " << loop.path();
    ASSERT_TRUE(test::clickRow(window->sourceTree(), id));
    TDisk* device = findDiskOrPartition(*window->diskManager(), id);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->isWholePhysicalDisk());
    // Whatever an earlier use of the loop device left (partitions a test added with partx), it lists none.
    ASSERT_EQ(device->getPartitionCount(), 0u) << loop.path() << " shows partitions of an earlier use";
    window->action("ActionContinue")->trigger();
    ASSERT_EQ(window->currentPage(), WizardPage::Scenario);
    ASSERT_TRUE(test::selectTile(window->scenarioChooser(), static_cast<int32_t>(TScanType::scanDiskDiags)));
    window->action("ActionContinue")->trigger();
    window->action("ActionContinue")->trigger();
    ASSERT_EQ(window->currentPage(), WizardPage::Diagnostics);
    DiagnosticsPage* page = window->diagnosticsPage();
    QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("ButtonStartStopScan")), Qt::LeftButton);
    ASSERT_TRUE(
        waitFor([&] { return page->phase() == DiagnosticsPage::Phase::idle && !page->workerActive(); }));
    ASSERT_TRUE(page->diags().finished());
    EXPECT_EQ(page->scanMap().counts(), expected);
    window.reset();
}

TEST(DiagnosticsPage, PercentOfTheDiskScanned) {
    struct Case {
        uint64_t current, count;
        int32_t percent;
    };
    const Case cases[] = {{0, 1, 0},    {1, 1, 100}, {0, 0, 100},
                          {1, 3, 33},   {2, 3, 67},  {5000000000ull, 10000000000ull, 50},
                          {11, 10, 100}};
    for (const Case& c : cases)
        EXPECT_EQ(diagnosticsPercent(c.current, c.count), c.percent) << c.current << " of " << c.count;
}

TEST(BadBlockNotice, OpensOnlyWebAddresses) {
    struct Case {
        const char* configured;
        bool opened;
    };
    const Case cases[] = {{"https://help.example.com/failing-disks", true},
                          {"http://example.org", true},
                          {"HTTPS://EXAMPLE.ORG/x?y=1", true},
                          {"no URL in cfg defined!", false},
                          {"", false},
                          {"file:///etc/shadow", false},
                          {"javascript:alert(1)", false},
                          {"ftp://example.org/", false},
                          {"https:///no-host", false},
                          {"https://example.org/ --new-window", false},
                          {"https://example.org/\n", false},
                          {"-https://example.org", false}};
    for (const Case& c : cases)
        EXPECT_EQ(badBlockLinkToOpen(c.configured).has_value(), c.opened) << c.configured;

    test::SettingsSandbox sandbox("salvor");
    InitConfig();
    {
        // Nothing configured: nothing opened.
        int launches = 0;
        TBadBlksFrm notice([&](const std::string&) { return ++launches > 0; });
        EXPECT_EQ(notice.clickURL(), "no URL in cfg defined!");
        notice.lblclickhereClick();
        EXPECT_EQ(launches, 0);
    }
    for (const Case& c : {cases[0], cases[3], cases[5]}) {
        Config()->WriteValue("badblkspopup", "clickHereURL", c.configured);
        std::vector<std::string> launched;
        TBadBlksFrm notice([&](const std::string& a) {
            launched.push_back(a);
            return true;
        });
        EXPECT_TRUE(notice.windowFlags() & Qt::WindowStaysOnTopHint);
        notice.lblclickhereClick();
        EXPECT_EQ(launched, c.opened ? std::vector<std::string>{c.configured} : std::vector<std::string>{});
    }
}

TEST(BadBlockNotice, StatusTimerShowsItOncePerFailingDisk) {
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "notice on" : "notice off");
        test::SettingsSandbox sandbox("salvor");
        InitConfig();
        Config()->WriteValue("main", "badBlksPopupEnabled", enabled ? "1" : "0");
        Language().setliffoldername("lang");
        ScriptedAsker asker;
        ScriptedFileDialogs files;
        auto window = std::make_unique<TForm1>(asker, files);
        window->show();
        test::FakeDisk disk(1000);
        ASSERT_TRUE(disk.open(false));
        window->recovery()->setDisk(&disk);
        window->TimerStatusTimer();
        TBadBlksFrm* notice = window->badBlockNotice();
        EXPECT_FALSE(notice->isVisible());
        QLabel* errors = window->findChild<QLabel*>(QStringLiteral("StatusPanel0"));
        EXPECT_EQ(us(errors->text()), trFmt("other_diskerrors", uint64_t{0}));

        disk.incErrorCounter(5000000000ull);  // beyond 32 bits
        window->TimerStatusTimer();
        EXPECT_EQ(us(errors->text()), trFmt("other_diskerrors", uint64_t{5000000000ull}));
        EXPECT_NE(errors->text().indexOf(QStringLiteral("5000000000")), -1);
        // The panel counts failed transfers, not blocks: it says so, and why an operation's count of
        // unreadable blocks is smaller.
        EXPECT_EQ(us(errors->toolTip()), tr("other_diskerrors_hint"));
        EXPECT_EQ(notice->isVisible(), enabled);
        notice->close();
        disk.incErrorCounter();
        window->TimerStatusTimer();  // closed by the user: it stays closed for this disk
        EXPECT_FALSE(notice->isVisible());
        EXPECT_FALSE(window->findChild<QLabel*>(QStringLiteral("StatusPanel4"))->text().isEmpty());
        window->recovery()->setDisk(nullptr);
        window.reset();
        disk.close();
    }
}

TEST(DiagnosticsPage, ClosingTheWindowMidScanStopsTheScan) {
    test::SettingsSandbox sandbox("salvor");
    InitConfig();
    Language().setliffoldername("lang");
    ScriptedAsker asker;
    ScriptedFileDialogs files;
    auto window = std::make_unique<TForm1>(asker, files);
    window->show();
    GatedDisk disk(20000);
    ASSERT_TRUE(disk.open(false));
    window->prepareDiagnostics(&disk);
    DiagnosticsPage* page = window->diagnosticsPage();
    ASSERT_EQ(page->disk(), &disk);
    disk.closeGate(4000);
    page->startStopClicked();
    EXPECT_TRUE(window->diagnosticsBusy());
    ASSERT_TRUE(waitFor([&] { return disk.held(); }));
    asker.queueAnswer(kResultYes);
    EXPECT_TRUE(window->close());
    disk.openGate();
    ASSERT_TRUE(waitFor([&] { return !page->workerActive(); }));
    EXPECT_FALSE(page->diags().finished());
    EXPECT_LT(page->diags().currentBlock(), 20000u);
    ASSERT_TRUE(waitFor([&] { return !window->diagnosticsBusy(); }));
    window.reset();
    disk.close();
}

// An image that goes away while its scan is paused: the refresh of the disk list keeps its disk for the
// scan, which then ends on it (freed under it, the resumed scan would read a freed disk).
TEST(DiagnosticsPage, ARefreshKeepsTheDiskOfAPausedScan) {
    test::SettingsSandbox sandbox("salvor");
    InitConfig();
    Language().setliffoldername("lang");
    const std::string image = sandbox.path("gone.img");
    {
        std::ofstream out(image, std::ios::binary);
        out << std::string(1 << 20, '\0');
    }
    ScriptedAsker asker;
    ScriptedFileDialogs files;
    auto window = std::make_unique<TForm1>(asker, files);
    window->show();
    ASSERT_TRUE(window->openImageFile(image));
    TDisk* disk = window->currentDisk();
    ASSERT_NE(disk, nullptr);
    window->prepareDiagnostics(disk);
    DiagnosticsPage* page = window->diagnosticsPage();
    page->findChild<QComboBox*>(QStringLiteral("ComboBoxScanBurst"))->setCurrentIndex(0);  // one block a read
    page->startStopClicked();
    page->pauseResumeClicked();  // before its first read ends: the scan stops after it
    ASSERT_TRUE(waitFor([&] { return !page->workerActive(); }));
    ASSERT_EQ(page->phase(), DiagnosticsPage::Phase::paused);
    ASSERT_EQ(std::remove(image.c_str()), 0);
    window->refreshDiskList();
    EXPECT_EQ(window->currentDisk(), nullptr);  // no longer listed
    EXPECT_EQ(page->disk(), disk);
    page->pauseResumeClicked();
    ASSERT_TRUE(waitFor([&] { return page->phase() == DiagnosticsPage::Phase::idle; }));
    EXPECT_TRUE(page->diags().finished());
    EXPECT_EQ(page->scanMap().counts()[size_t(TDiagBlockStatus::bad)], 0u);
    window.reset();
}

}  // namespace
}  // namespace salvor
