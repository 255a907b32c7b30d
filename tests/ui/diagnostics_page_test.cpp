// The diagnostics page over a disk with unreadable blocks and a block whose read stalls until the test
// lets it go: the scan runs in the engine's worker, the page follows it through posted events. Also the
// bad-block notice and the status timer of the main window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPushButton>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>

#include "core/engine_utils.h"
#include "core/settings_sandbox.h"  // tests/core
#include "disk/bad_block_man.h"
#include "engine/recovery.h"
#include "support/fake_disk.h"
#include "ui/controls/scan_map.h"
#include "ui/diagnostics_page.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/progress_dialog.h"
#include "ui/tools/bad_block_list.h"
#include "ui/tools/bad_block_notice.h"
#include "ui/ui_text.h"

namespace salvor {
namespace {

// A fake disk whose read of the gate block waits until the test opens the gate.
class GatedDisk : public test::FakeDisk {
public:
    using FakeDisk::FakeDisk;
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
        page = std::make_unique<DiagnosticsPage>(*engine);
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
    bool workerDone() {
        return waitFor([&] { return !page->workerActive(); }) && waitFor([] { return true; });
    }
    std::string status() const { return us(page->statusLabel()->text()); }
};

std::string statusText(const std::string& detail) {
    return trFmt("diskdiag_lblstatus", detail);
}

// The map's bad cells are exactly the cells that hold a block of the bad list, and its bad count is the
// list's.
void expectMapShowsBadList(const DiagnosticsPage& page, const TBadBlockMan& list) {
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
    f.disk.openGate();
    ASSERT_TRUE(f.workerDone());
    // The burst under way ends; nothing after it is read.
    EXPECT_EQ(f.page->diags().currentBlock(), 8064u);
    EXPECT_EQ(f.status(), statusText(trFmt("diskdiag_paused", uint64_t{7936}, "40")));
    const auto runs = f.page->scanMap().runs();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back().first + runs.back().count, 8064u);
    EXPECT_TRUE(f.button("ButtonPauseResumeScan")->isEnabled());

    f.button("ButtonPauseResumeScan")->click();  // resume
    EXPECT_EQ(f.page->phase(), DiagnosticsPage::Phase::running);
    ASSERT_TRUE(waitFor([&] { return f.page->phase() == DiagnosticsPage::Phase::idle; }));
    EXPECT_TRUE(f.page->diags().finished());
    EXPECT_EQ(f.status(),
              statusText(trFmt("diskdiag_scanfinished", FormatSize(20000 * 512), uint64_t{20000})));
    EXPECT_EQ(us(f.button("ButtonStartStopScan")->text()), tr("diskdiag_startscan"));
    EXPECT_FALSE(f.button("ButtonPauseResumeScan")->isEnabled());
    const std::vector<TBadBlockEntry> bad = {{100, 101}, {5000, 5000}, {15000, 15003}, {19999, 19999}};
    EXPECT_EQ(f.disk.badBlockMan().entries(), bad);
    const auto counts = f.page->scanMap().counts();
    EXPECT_EQ(counts[0] + counts[4], 20000u);  // every block once: unknown (no file system) or bad
    expectMapShowsBadList(*f.page, f.disk.badBlockMan());

    // The list button shows the list; a range added there shows on the map when its window closes.
    f.button("ButtonBadBlocksList")->click();
    BadBlockListWindow* list = f.page->badBlockList();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(list->rows(), (QStringList{"100 - 101", "5000", "15000 - 15003", "19999"}));
    f.disk.badBlockMan().add(300, 310);
    list->reject();
    expectMapShowsBadList(*f.page, f.disk.badBlockMan());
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
    f.disk.openGate();
    ASSERT_TRUE(f.workerDone());
    EXPECT_EQ(f.page->diags().currentBlock(), 12032u);  // the burst of block 12000 ended it
    EXPECT_FALSE(f.page->diags().finished());
    EXPECT_EQ(f.page->phase(), DiagnosticsPage::Phase::idle);

    // A new scan starts from block 0 and ends.
    f.button("ButtonStartStopScan")->click();
    ASSERT_TRUE(waitFor([&] { return f.page->phase() == DiagnosticsPage::Phase::idle; }));
    EXPECT_TRUE(f.page->diags().finished());
    expectMapShowsBadList(*f.page, f.disk.badBlockMan());
    EXPECT_EQ(f.disk.badBlockMan().getCount(), 4);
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
