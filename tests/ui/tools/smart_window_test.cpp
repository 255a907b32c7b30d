// The SMART window over fake drives: attribute and threshold sectors as a healthy and a failing drive
// give them, answered through ATA PASS-THROUGH by a fake SG_IO device; the table's cells and colours,
// the report in the log and in the window's pane; devices that give no SMART data; log lines of other
// threads.

#include "ui/tools/smart_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/config.h"
#include "core/language.h"
#include "core/logger.h"
#include "core/settings_sandbox.h"  // tests/core
#include "disk/image_disk.h"
#include "disk/memory_disk.h"
#include "disk/partition.h"
#include "disk/smart_reader.h"
#include "platform/fake_sys.h"  // tests/platform
#include "platform/scsi_fake_device.h"
#include "platform/temp_folder.h"
#include "support/captured_log.h"
#include "ui/ui_text.h"

using namespace salvor;
using salvor::test::FakeAnswer;
using salvor::test::FakeScsiDevice;
using salvor::test::FakeSys;

namespace {

// Taken from the source tree, so the tests don't depend on the directory they are run in.
const std::string kNames = SALVOR_SOURCE_DIR "/smart/smart.db";

// Sets byte 511 so that the 512 bytes add up to 0 modulo 256, the checksum ATA data sectors carry.
// Call it after the last other byte is written, because a later change breaks the sum. With only
// s[0] = 0x10 set, the sum is 0x10 and byte 511 becomes 0xF0.
void seal(std::vector<uint8_t>& s) {
    uint8_t sum = 0;
    for (size_t i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + s[i]);
    s[511] = static_cast<uint8_t>(-sum);
}

// ATA strings are stored with the two bytes of each word swapped, so "SALVOR" starts as 'A' in
// byte 54 and 'S' in byte 55. The model has 20 characters and the field 40, and the rest is filled
// with spaces. The report is expected to show the name in reading order with the padding gone.
std::vector<uint8_t> identifySector() {
    std::vector<uint8_t> s(512, 0);
    const std::string model = "SALVOR TEST DISK 1TB";
    for (size_t i = 0; i < 40; i += 2) {  // words 27-46, the first character in the high byte
        s[54 + i] = i + 1 < model.size() ? static_cast<uint8_t>(model[i + 1]) : ' ';
        s[54 + i + 1] = i < model.size() ? static_cast<uint8_t>(model[i]) : ' ';
    }
    // Word n starts at byte 2n with its low byte first: bytes 164 and 165 are word 82, bytes 170
    // and 171 are word 85.
    s[164] = 0x01;  // SMART supported
    s[165] = 0x40;
    s[170] = 0x01;  // and switched on
    s[171] = 0x40;
    // In the last identify word, 0xA5 announces that the byte after it is a checksum. It has to be
    // in place before seal() runs, as it counts in the sum.
    s[510] = 0xA5;
    seal(s);
    return s;
}

// One attribute as the fake drive reports it. Only the low 48 bits of raw reach the sector.
struct Attr {
    uint8_t id, current, worst;
    uint64_t raw;
};
using Thresholds = std::vector<std::pair<uint8_t, uint8_t>>;

// Builds the sector answered to SMART READ DATA: 12-byte entries from byte 2, so the sixth one
// starts at byte 62. The flag bytes e[1] and e[2] stay 0. Slots that are not filled keep id 0 and
// must give no row, which is why the window test expects exactly 6 rows. Keep a list within the 30
// entries the table has room for.
std::vector<uint8_t> attributeSector(const std::vector<Attr>& attrs) {
    std::vector<uint8_t> s(512, 0);
    // The structure revision, low byte first: the 16 in the report's "Structure Revision" line.
    s[0] = 0x10;
    for (size_t i = 0; i < attrs.size(); ++i) {
        uint8_t* e = s.data() + 2 + i * 12;
        e[0] = attrs[i].id;
        e[3] = attrs[i].current;
        e[4] = attrs[i].worst;
        // Lowest byte first: 2571 is 0x0A0B and is stored as 0B 0A 00 00 00 00.
        for (int b = 0; b < 6; ++b) e[5 + b] = static_cast<uint8_t>(attrs[i].raw >> (8 * b));
    }
    seal(s);
    return s;
}

// Uses the same 12-byte spacing as attributeSector(), but with the threshold directly after the
// id. Entries stay in the order given, so a list in another order tests the pairing by id.
std::vector<uint8_t> thresholdSector(const Thresholds& thresholds) {
    std::vector<uint8_t> s(512, 0);
    s[0] = 0x10;
    for (size_t i = 0; i < thresholds.size(); ++i) {
        s[2 + i * 12] = thresholds[i].first;
        s[2 + i * 12 + 1] = thresholds[i].second;
    }
    seal(s);
    return s;
}

// Thresholds listed in another order than the attributes: they are paired by id. 250 is an attribute
// the names file does not know; 9 holds the raw bytes 01 02 03 04 05 06.
const Thresholds kThresholds = {{197, 0}, {9, 0}, {5, 36}, {1, 51}, {194, 0}};
// The window test addresses rows by position: index 1 must stay id 5, index 2 id 9, index 4 id 197
// and index 5 id 250, here and in kFailing.
const std::vector<Attr> kHealthy = {{1, 200, 200, 0},     {5, 100, 100, 0},   {9, 99, 99, 0x060504030201},
                                    {194, 110, 95, 0x2D}, {197, 200, 200, 0}, {250, 100, 100, 7}};
// Differs from kHealthy only in ids 5 and 197. Both are expected to be "Bad" because the current
// value is not above the threshold: 20 against 36, and 0 against 0.
const std::vector<Attr> kFailing = {{1, 200, 200, 0},     {5, 20, 20, 2571}, {9, 99, 99, 0x060504030201},
                                    {194, 110, 95, 0x2D}, {197, 0, 0, 600},  {250, 100, 100, 7}};

// Makes a reader whose opener hands out a fake drive instead of opening a device node. The
// attributes are captured by value at both levels, so the opener and the device do not depend on
// the caller's list staying alive.
std::unique_ptr<TLinuxSMART> fakeReader(const FakeSys& sys, const std::vector<Attr>& attrs) {
    return std::make_unique<TLinuxSMART>(
        [attrs](const std::string& path, int&) -> std::unique_ptr<ScsiDevice> {
            // This is also the check that a partition is read through its drive: the first window
            // test passes sda1, and the path arriving here must still be /dev/sda.
            EXPECT_EQ(path, "/dev/sda");
            return std::make_unique<FakeScsiDevice>(
                [attrs](const std::vector<uint8_t>& cdb, const sg_io_hdr_t&) {
                    // Operation code 0x85 is the 16-byte ATA PASS-THROUGH; anything else is taken
                    // as the 12-byte form, which keeps the features and command registers at other
                    // offsets.
                    const bool is16 = cdb[0] == 0x85;
                    const uint8_t features = is16 ? cdb[4] : cdb[3];
                    const uint8_t command = is16 ? cdb[14] : cdb[9];
                    // 0xEC is IDENTIFY DEVICE. 0xB0 is SMART, where the features register picks
                    // the operation: 0xD0 reads the attributes, 0xD1 the thresholds.
                    if (command == 0xEC) return FakeAnswer{identifySector()};
                    if (command == 0xB0 && features == 0xD0) return FakeAnswer{attributeSector(attrs)};
                    if (command == 0xB0 && features == 0xD1) return FakeAnswer{thresholdSector(kThresholds)};
                    // Other commands get a default answer rather than a test failure, so the
                    // reader may send more than these three.
                    return FakeAnswer{};
                });
        },
        sys.root());
}

// A machine with one device of each kind the tests ask about: a disk with a partition, an NVMe
// drive and a loop device backed by a file.
void buildMachine(FakeSys& s) {
    s.disk("sda", "pci0000:00/ata1/host0/target0:0:0/0:0:0:0", "8:0", 1953525168);
    s.partition("sda", "sda1", "8:1", 2048, 4096);
    s.disk("nvme0n1", "pci0000:00/0000:3d:00.0/nvme/nvme0", "259:0", 1000215216);
    s.disk("loop0", "virtual", "7:0", 8192, {{"loop/backing_file", "/srv/disk.img"}});
}

// Several rounds, because handling one event may post another. processEvents() does not wait for
// work still under way, so call this after waitForData() or a join(), once the events have been
// posted.
void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// An empty pane gives one empty line, not an empty list.
std::vector<std::string> paneLines(const TFormSMART& w) {
    std::vector<std::string> lines;
    for (const QString& l : w.diskInfo()->toPlainText().split(QLatin1Char('\n')))
        lines.push_back(l.toStdString());
    return lines;
}

// Compares whole lines, so the column spacing in an expected report line counts too.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

TEST(SmartWindow, ShowsTheAttributesOfAHealthyAndAFailingDrive) {
    Language().setliffoldername("lang");
    FakeSys sys;
    buildMachine(sys);
    struct Case {
        const char* what;
        const std::vector<Attr>* attrs;
        std::vector<std::string> status;  // per row
        // The full line for id 5, padding included, as it must appear in both the log and the
        // pane.
        std::string reallocatedLine;
    };
    const Case cases[] = {
        {"healthy",
         &kHealthy,
         {"Good", "Good", "Good", "Good", "Good", "Good"},
         "0x05/  5  Reallocated Sectors Count           100            100                       36          "
         "  Good       0"},
        {"failing",
         &kFailing,
         {"Good", "Bad", "Good", "Good", "Bad", "Good"},
         "0x05/  5  Reallocated Sectors Count            20             20                       36          "
         "  Bad    2571"},
    };
    // Log, reader and window are made anew for each drive, so lines of the healthy report cannot
    // satisfy the checks of the failing one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::CapturedLog log(TLogLevel::Info);
        TFormSMART window(
            nullptr, [&] { return fakeReader(sys, *c.attrs); }, kNames);
        // A partition is read on the drive it lies on.
        TMemoryDisk drive(std::vector<uint8_t>(4096), 0, 512, "sda");
        drive.setDevicePath("/dev/sda");
        TPartition part("sda1", &drive, 1, 6);
        part.setDevicePath("/dev/sda1");
        // Shown before the disk is set, since a hidden window takes no log lines and the pane
        // would miss the report.
        window.show();
        window.SetDisk(&part);
        // The drive is read on another thread. Wait for the read first, then let the event loop
        // deliver what it posted.
        window.waitForData();
        settle();

        ASSERT_TRUE(window.hasData());
        EXPECT_TRUE(window.tableShown());
        const QTableWidget* t = window.table();
        // Must stop the test on failure: item() returns null for a missing row, and the checks
        // below dereference it.
        ASSERT_EQ(t->rowCount(), 6);
        // Columns 0 to 4: id, name, current, worst, threshold. The thresholds 51, 36 and 0 are
        // right only when paired by id, as kThresholds begins with 197.
        const std::vector<std::vector<std::string>> firstRows = {
            {"0x01/  1", "Raw Read Error Rate", "200", "200", "51"},
            {"0x05/  5", "Reallocated Sectors Count", std::to_string((*c.attrs)[1].current),
             std::to_string((*c.attrs)[1].worst), "36"},
            {"0x09/  9", "Power-On Hours", "99", "99", "0"},
        };
        for (size_t r = 0; r < firstRows.size(); ++r)
            for (size_t col = 0; col < firstRows[r].size(); ++col)
                EXPECT_EQ(t->item(int(r), int(col))->text().toStdString(), firstRows[r][col])
                    << r << "," << col;
        // The 48-bit raw value: the first byte is the lowest.
        EXPECT_EQ(t->item(2, 6)->text().toStdString(), std::to_string(0x060504030201ULL));
        // No threshold listed for 250: no threshold shown, and the status is still given.
        EXPECT_EQ(t->item(5, 1)->text().toStdString(), "");
        EXPECT_EQ(t->item(5, 4)->text().toStdString(), "");
        for (int r = 0; r < 6; ++r) {
            SCOPED_TRACE(r);
            const bool bad = c.status[size_t(r)] == "Bad";
            EXPECT_EQ(t->item(r, 5)->text().toStdString(), c.status[size_t(r)]);
            EXPECT_EQ(t->item(r, 5)->data(TFormSMART::kBadRole).toBool(), bad);
            EXPECT_EQ(t->item(r, 0)->data(TFormSMART::kIdRole).toInt(), (*c.attrs)[size_t(r)].id);
            // Reallocated (5) and pending (197) sectors foretell failure: light red rows.
            const uint8_t id = (*c.attrs)[size_t(r)].id;
            // The background depends on the id alone, not on the status: rows 5 and 197 are light
            // red on the healthy drive as well. An invalid variant means that no background was
            // set.
            const QVariant background = t->item(r, 3)->data(Qt::BackgroundRole);
            EXPECT_EQ(background.isValid(), id == 5 || id == 197);
            if (background.isValid()) {
                EXPECT_EQ(background.value<QBrush>().color(), QColor(0xFF, 0x80, 0x80));
            }
            // Accepts any strong red without green as the text colour of a bad row, so the exact
            // shade may change. Other rows may have a colour of their own as long as it is not
            // such a red.
            const QVariant fg = t->item(r, 3)->data(Qt::ForegroundRole);
            EXPECT_EQ(fg.isValid() && fg.value<QBrush>().color().red() > 150 &&
                          fg.value<QBrush>().color().green() == 0,
                      bad);
        }

        // The report in the log and in the window's pane.
        const std::vector<std::string> expected = {
            "SMART information for drive \"SALVOR TEST DISK 1TB\"",
            "Attribute Structure Revision:    16   Threshold Structure Revision:    16",
            "Attribute Structure Length:   512     Threshold Structure Length:   512",
            "The worst value indicates show worst value of the attribute ever occured.",
            c.reallocatedLine,
        };
        const std::vector<std::string> pane = paneLines(window);
        for (const std::string& line : expected) {
            EXPECT_TRUE(log.has(TLogLevel::Info, line)) << line;
            EXPECT_TRUE(contains(pane, line)) << line;
        }
        // Logged when the window goes from the partition to its parent; the path check in
        // fakeReader() shows which device was then opened.
        EXPECT_TRUE(log.has(TLogLevel::Info, "using physical parentDisk"));

        // Choosing a row tells about its attribute; one the names file does not know tells nothing.
        window.table()->selectRow(4);
        // Row 4 is id 197 in both lists, and row 5 is id 250.
        EXPECT_NE(window.description()->toPlainText().indexOf(QStringLiteral("remapped")), -1)
            << window.description()->toPlainText().toStdString();
        window.table()->selectRow(5);
        EXPECT_TRUE(window.description()->toPlainText().isEmpty());
    }
}

// Without a names file given, the window reads the one the setting [smart] "dbfile" names (macros
// replaced), else "smart/smart.db" beside the program.
TEST(SmartWindow, ReadsTheNamesFileTheSettingNames) {
    Language().setliffoldername("lang");
    FakeSys sys;
    buildMachine(sys);
    struct Case {
        const char* what;
        std::string setting;  // empty: not set
        const char* nameOf5;
    };
    const Case cases[] = {
        {"the setting, a macro in it", "%homedir%/names/other.db", "Blocks Moved Elsewhere"},
        {"the file beside the program", "", "Reallocated Sectors Count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new sandbox for each case keeps the setting written in the first out of the second.
        test::SettingsSandbox box{"salvor"};
        std::filesystem::create_directories(box.path("home") + "/names");
        // This list exists in both cases, so the second also shows that it is not picked up unless
        // the setting names it. The temporary stream closes at the end of the statement, so the
        // file is complete before the window reads it.
        std::ofstream(box.path("home") + "/names/other.db")
            << "; another list\n"
            << "fi:1; v:5; n:Blocks Moved Elsewhere; b:l; d:moved\n";
        InitConfig();
        if (!c.setting.empty()) {
            ASSERT_TRUE(Config()->WriteValue("smart", "dbfile", c.setting));
        }
        // No names file is passed, which leaves the choice to the setting or the default.
        TFormSMART window(nullptr, [&] { return fakeReader(sys, kHealthy); });
        TMemoryDisk drive(std::vector<uint8_t>(4096), 0, 512, "sda");
        drive.setDevicePath("/dev/sda");
        window.show();
        window.SetDisk(&drive);
        window.waitForData();
        settle();
        ASSERT_TRUE(window.tableShown());
        ASSERT_GT(window.table()->rowCount(), 1);
        // Row 1 of kHealthy is id 5, the one entry in which the two lists are compared.
        EXPECT_EQ(window.table()->item(1, 1)->text().toStdString(), c.nameOf5);
    }
}

// Calls the report builder directly, without window or device. Id 5 has 36 against a threshold of
// 36 and is bad; id 197 has 37 against 36, one above, and is good.
TEST(SmartReport, EdgesOfStatusThresholdAndRaw) {
    const std::vector<TSmartAttrType> names = ReadsmartAttrsListFromFile(kNames);
    // Makes sure the names file was really read, as a wrong path could otherwise go unnoticed
    // here.
    ASSERT_GT(names.size(), 20u);
    const auto attrs = attributeSector({{5, 36, 36, 0}, {197, 37, 37, 0}});
    const auto thresholds = thresholdSector({{5, 36}, {197, 36}});
    struct Case {
        const char* what;
        int32_t thresholdsLength;
        std::vector<std::string> thresholdCells, status;
    };
    const Case cases[] = {
        {"equal to the threshold is bad", 512, {"36", "36"}, {"Bad", "Good"}},
        {"no threshold sector", 0, {"", ""}, {"Good", "Good"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same threshold sector is passed in both cases. With length 0 its contents must be
        // ignored: the threshold cells are blank, and id 5 becomes "Good" although the bytes still
        // say 36.
        const SmartReport r = buildSmartReport(attrs, 512, thresholds, c.thresholdsLength, "d", names);
        ASSERT_EQ(r.rows.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(r.rows[i].cells[4], c.thresholdCells[i]);
            EXPECT_EQ(r.rows[i].cells[5], c.status[i]);
        }
    }
}

TEST(SmartWindow, SaysWhyADeviceHasNoSmartData) {
    Language().setliffoldername("lang");
    FakeSys sys;
    buildMachine(sys);
    test::TempFolder dir;
    const std::string imagePath = dir.path() + "/disk.img";
    std::ofstream(imagePath) << std::string(8192, '\0');
    TImageDisk image(imagePath);
    struct Case {
        const char* what;
        std::string devicePath;  // empty: the image
        const char* reason;
    };
    const Case cases[] = {
        {"a loop device", "/dev/loop0", "loop"},
        {"an NVMe drive", "/dev/nvme0n1", "NVMe"},
        {"a partition's node given as a drive", "/dev/sda1", "not a whole disk"},
        {"an image file", "", "image file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Counts attempts to open a device. It must stay 0, which shows that the reason was found
        // without touching the device; the opener would otherwise fail with EACCES.
        int opened = 0;
        TFormSMART window(
            nullptr,
            [&] {
                return std::make_unique<TLinuxSMART>(
                    [&](const std::string&, int& error) -> std::unique_ptr<ScsiDevice> {
                        ++opened;
                        error = EACCES;
                        return nullptr;
                    },
                    sys.root());
            },
            kNames);
        TMemoryDisk disk(std::vector<uint8_t>(4096), 0, 512, "d");
        disk.setDevicePath(c.devicePath);
        window.show();
        // The cast gives both branches the common type TDisk*, without which the conditional does
        // not compile.
        window.SetDisk(c.devicePath.empty() ? static_cast<TDisk*>(&image) : &disk);
        window.waitForData();
        settle();
        EXPECT_FALSE(window.hasData());
        EXPECT_FALSE(window.tableShown());
        EXPECT_EQ(window.table()->rowCount(), 0);
        EXPECT_NE(window.noDataReason().find(c.reason), std::string::npos) << window.noDataReason();
        // The label may say more than the reason, but must contain it whole.
        EXPECT_NE(window.noDataLabel()->text().toStdString().find(window.noDataReason()), std::string::npos)
            << window.noDataLabel()->text().toStdString();
        EXPECT_EQ(opened, 0);
    }
}

// A failing drive may take long to answer: the window stays responsive and says it is reading, shows the
// answer when it comes, and asks again when the drive is chosen again.
TEST(SmartWindow, ReadsTheDriveOffTheWindowsThreadAndShowsItsAnswerWhenItComes) {
    FakeSys sys;
    buildMachine(sys);
    std::promise<void> answer;
    // A shared_future, because the opener's lambda captures it by copy, which a plain future does
    // not allow.
    std::shared_future<void> answered = answer.get_future().share();
    int made = 0;
    TFormSMART window(
        nullptr,
        [&]() -> std::unique_ptr<TLinuxSMART> {
            // The first reader blocks in its opener and then fails; later ones answer at once as
            // the healthy drive.
            if (++made > 1) return fakeReader(sys, kHealthy);
            return std::make_unique<TLinuxSMART>(
                [answered](const std::string&, int& error) -> std::unique_ptr<ScsiDevice> {
                    // Blocks until set_value() below, which runs on the window's thread. If the
                    // read ran on that thread too, the test would hang here.
                    answered.wait();
                    error = EIO;
                    return nullptr;
                },
                sys.root());
        },
        kNames);
    TMemoryDisk drive(std::vector<uint8_t>(4096), 0, 512, "sda");
    drive.setDevicePath("/dev/sda");
    window.show();
    window.SetDisk(&drive);
    // Only settle() here: the read cannot finish yet, so waiting for its data before set_value()
    // would block the test.
    settle();
    EXPECT_TRUE(window.reading());
    EXPECT_FALSE(window.hasData());
    EXPECT_EQ(window.noDataLabel()->text(), trq("smart_reading"));

    answer.set_value();
    window.waitForData();
    settle();
    EXPECT_FALSE(window.reading());
    EXPECT_FALSE(window.hasData());
    EXPECT_FALSE(window.noDataReason().empty());

    // The same disk object again: choosing it must start a new read and replace the failure shown
    // before.
    window.SetDisk(&drive);  // the next read answers at once
    window.waitForData();
    settle();
    EXPECT_TRUE(window.hasData());
    EXPECT_TRUE(window.tableShown());
}

TEST(SmartWindow, TakesLogLinesOfOtherThreadsOnItsOwnThreadAndLetsGoOfTheLog) {
    FakeSys sys;
    buildMachine(sys);
    test::CapturedLog log(TLogLevel::Info);
    TMemoryDisk drive(std::vector<uint8_t>(4096), 0, 512, "sda");
    drive.setDevicePath("/dev/sda");
    {
        // The inner block ends the window's life while the log and the drive live on, for the
        // check after it.
        TFormSMART window(
            nullptr, [&] { return fakeReader(sys, kHealthy); }, kNames);
        window.show();
        window.SetDisk(&drive);
        std::thread worker([] {
            for (int i = 0; i < 3000; ++i) Logger().LogFmt(TLogLevel::Info, "worker line %d", i);
        });
        // Joined before settle(), so that all 3000 lines have been logged when the events are
        // handled.
        worker.join();
        settle();
        // The newest lines are kept when more come than the pane takes at once.
        const std::vector<std::string> pane = paneLines(window);
        EXPECT_TRUE(contains(pane, "worker line 2999"));
        EXPECT_LE(window.diskInfo()->blockCount(), TFormSMART::kMaxPaneLines);
        // Hidden, the window takes no lines.
        window.hide();
        Logger().Log(TLogLevel::Info, "while hidden");
        settle();
        EXPECT_FALSE(contains(paneLines(window), "while hidden"));
        window.show();
        // No wait follows: the window is destroyed right after this read is asked for, so its
        // destructor has to cope with a read that may still be running.
        window.SetDisk(&drive);
    }
    // The window is gone while its sink stays in the logger.
    std::thread late([] { Logger().Log(TLogLevel::Info, "after the window"); });
    late.join();
    // Nothing is compared here. The test passes if neither the late line nor the events handled
    // now reach the destroyed window.
    settle();
}
