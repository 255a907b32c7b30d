// The diagnostics scan over a disk that fails and stalls on chosen blocks, over real images of every file
// system that mounts (The Sleuth Kit and each format's tools as the oracle of every block's class), over
// whole disks with their partition tables, and in the engine's worker with cancel and pause.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <sstream>

#include "core/stop_watch.h"
#include "disk/bad_block_man.h"
#include "disk/disk_manager.h"
#include "disk/image_disk.h"
#include "engine/diagnostics_scan.h"
#include "engine/recovery_test_fixture.h"
#include "engine/recovery_thread.h"
#include "fs/fat/fat_fixtures.h"
#include "support/fake_disk.h"
#include "support/image_guard.h"
#include "support/run_program.h"

namespace salvor {
namespace {

// A disk whose reads of the slow blocks take the given time on a manual clock, and whose unreadable
// blocks fail.
class StallingDisk : public test::FakeDisk {
public:
    StallingDisk(uint64_t blocks, ManualClock& clock) : FakeDisk(blocks), fClock(clock) {}
    std::set<uint64_t> slow;
    int64_t slowMilliseconds = 400;
    int64_t blockMicroseconds = 1;  // a fast disk

protected:
    bool readBlocksImpl(std::span<uint8_t> out, uint64_t firstBlock) override {
        const uint64_t count = out.size() / getBlockSize();
        for (uint64_t b = firstBlock; b < firstBlock + count; ++b)
            if (slow.count(b)) fClock.advanceMilliseconds(slowMilliseconds);
        fClock.advanceMicroseconds(static_cast<int64_t>(count) * blockMicroseconds);
        return FakeDisk::readBlocksImpl(out, firstBlock);
    }

private:
    ManualClock& fClock;
};

struct Recorder {
    DiagnosticsMap map;
    uint64_t reported = 0;                               // blocks, counting every report
    std::vector<std::tuple<double, uint64_t>> progress;  // bytes per second, current block
    void attach(TRecoveryDiags& d) {
        d.OnBlockStatus = [this](TDiagBlockStatus s, uint64_t first, uint64_t count) {
            map.add(s, first, count);
            reported += count;
        };
        d.OnProgress = [this](double rate, uint64_t current, uint64_t) {
            progress.emplace_back(rate, current);
        };
    }
};

using S = TDiagBlockStatus;

// A scan of a stalling disk on a manual clock, its reports recorded. The disk's unreadable and slow blocks
// are set before start().
struct StalledScan {
    ManualClock clock{1000000};
    StallingDisk disk;
    TRecoveryDiags diags{&clock};
    Recorder rec;
    explicit StalledScan(uint64_t blocks) : disk(blocks, clock) {}
    ~StalledScan() { disk.close(); }
    ::testing::AssertionResult start() {
        if (!disk.open(false)) return ::testing::AssertionFailure() << "the disk does not open";
        rec.attach(diags);
        diags.SetDisk(&disk);
        diags.Reset();
        return ::testing::AssertionSuccess();
    }
};

// The map against a model of one state per block: after every report, its runs are the model's blocks
// in runs of one state, sorted, neighbours of one state merged, blocks never reported left out.
TEST(DiagnosticsMap, KeepsTheLatestStateOfEveryBlockInFewestRuns) {
    constexpr uint64_t kBlocks = 300;
    std::vector<int> model(kBlocks, -1);
    DiagnosticsMap map;
    uint64_t seed = 12345;
    auto next = [&](uint64_t n) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (seed >> 33) % n;
    };
    for (int step = 0; step < 3000; ++step) {
        // Mostly short runs at a front that moves forward, as a scan reports; now and then anywhere.
        const uint64_t first = step % 4 == 0 ? next(kBlocks) : (step / 4) % kBlocks;
        const uint64_t count = 1 + next(step % 7 == 0 ? 60 : 4);
        const auto status = static_cast<S>(next(step % 5 == 0 ? 6 : 2));
        map.add(status, first, count);
        for (uint64_t b = first; b < std::min(kBlocks, first + count); ++b)
            model[b] = static_cast<int>(status);
        std::vector<DiagRun> want;
        for (uint64_t b = 0; b < kBlocks; ++b) {
            if (model[b] < 0) continue;
            if (!want.empty() && want.back().first + want.back().count == b &&
                static_cast<int>(want.back().status) == model[b])
                ++want.back().count;
            else
                want.push_back({static_cast<S>(model[b]), b, 1});
        }
        std::vector<DiagRun> got = map.runs();
        // Blocks past the model's end only come from runs that start inside it: cut them there.
        while (!got.empty() && got.back().first >= kBlocks) got.pop_back();
        if (!got.empty() && got.back().first + got.back().count > kBlocks)
            got.back().count = kBlocks - got.back().first;
        ASSERT_EQ(got, want) << "after step " << step;
    }
    map.add(S::bad, UINT64_MAX - 2, 10);  // runs to the end of the numbering, not past it
    EXPECT_EQ(map.runs().back(), (DiagRun{S::bad, UINT64_MAX - 2, 2}));
}

TEST(DiagnosticsScan, MapsUnreadableBlocksAsBadAndSlowOnesAsReadable) {
    StalledScan scan(20000);
    StallingDisk& disk = scan.disk;
    TRecoveryDiags& diags = scan.diags;
    Recorder& rec = scan.rec;
    disk.setUnreadable({100, 101, 5000, 19999});
    for (uint64_t b = 8000; b < 8256; ++b) disk.slow.insert(b);
    ASSERT_TRUE(scan.start());
    std::vector<std::string> sizes;
    int32_t index = -1;
    diags.FillScanBurstSizeList(sizes, index);
    ASSERT_EQ(sizes.size(), 16u);
    EXPECT_EQ(index, 14);
    EXPECT_EQ(sizes[0], "512 bytes/ 1 block(s)");
    EXPECT_EQ(sizes[14], "8192 kB/ 16384 block(s)");
    diags.SetSelectedIdxScanBurstSize(16);
    EXPECT_EQ(diags.scanBurstSize(), 0x800000u);
    diags.SetSelectedIdxScanBurstSize(7);  // 64 KiB: 128 blocks
    diags.AutomountLogicalDisk();
    diags.Run();
    EXPECT_TRUE(diags.finished());
    EXPECT_EQ(diags.currentBlock(), 20000u);
    EXPECT_EQ(rec.reported, 20000u);
    const std::vector<DiagRun> want = {{S::unknown, 0, 100},      {S::bad, 100, 2},
                                       {S::unknown, 102, 4898},   {S::bad, 5000, 1},
                                       {S::unknown, 5001, 14998}, {S::bad, 19999, 1}};
    EXPECT_EQ(rec.map.runs(), want);
    const std::vector<TBadBlockEntry> bad = {{100, 101}, {5000, 5000}, {19999, 19999}};
    EXPECT_EQ(disk.badBlockMan().entries(), bad);
    // The stall (two bursts of 400 ms a block) is reported as the scan gets past it, at the rate it read.
    ASSERT_FALSE(rec.progress.empty());
    for (size_t i = 1; i < rec.progress.size(); ++i)
        EXPECT_GT(std::get<1>(rec.progress[i]), std::get<1>(rec.progress[i - 1]));
    for (const auto& [rate, current] : rec.progress) {
        EXPECT_GT(rate, 0.0) << current;
        EXPECT_LT(rate, 1024.0 * 1024.0) << current;
    }
}

// The rate is bytes read over the time the scan spent reading and classifying them: the time a pause
// lasts, or the engine holds the scan between bursts, is no time spent reading.
TEST(DiagnosticsScan, ReportsTheRateItReadsAt) {
    StalledScan scan(16384);
    scan.disk.blockMicroseconds = 1000;  // 512 bytes a millisecond: 512000 bytes a second
    ASSERT_TRUE(scan.start());
    scan.diags.SetScanBurstSize(128 * 512);  // 128 ms a burst
    int bursts = 0;
    scan.diags.OnBurstDone = [&](uint64_t current, uint64_t) {
        ++bursts;
        scan.clock.advanceSeconds(5);  // held by whoever asks
        if (current == 4096) scan.diags.Pause();
        return true;
    };
    scan.diags.Run();
    ASSERT_EQ(scan.diags.currentBlock(), 4096u);
    scan.clock.advanceSeconds(3600);     // a long pause
    scan.disk.blockMicroseconds = 4000;  // then the disk reads slower
    scan.diags.Run();
    ASSERT_TRUE(scan.diags.finished());
    // A report about every 1000 ms of reading: after 8 bursts of 128 ms.
    struct Report {
        double rate;
        uint64_t current;
    };
    std::vector<Report> got;
    for (const auto& [rate, current] : scan.rec.progress) got.push_back({rate, current});
    ASSERT_EQ(got.size(), 4u + 12u * 4u);  // 4 before the pause; then bursts of 512 ms, every second one
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        const bool beforePause = got[i].current <= 4096;
        EXPECT_EQ(got[i].current, beforePause ? 1024u * (i + 1) : 4096u + 256u * (i - 3));
        EXPECT_DOUBLE_EQ(got[i].rate, beforePause ? 512000.0 : 128000.0);
    }
}

// A run of unreadable blocks long enough that a burst's read gives up on it: the scan reads the blocks
// after the run all the same, and only the run is bad.
TEST(DiagnosticsScan, ALongUnreadableRunIsBadAloneAndTheBlocksAfterItAreRead) {
    StalledScan scan(1024);
    StallingDisk& disk = scan.disk;
    TRecoveryDiags& diags = scan.diags;
    Recorder& rec = scan.rec;
    std::set<uint64_t> unreadable;
    for (uint64_t b = 200; b < 300; ++b) unreadable.insert(b);
    disk.setUnreadable(unreadable);
    ASSERT_TRUE(scan.start());
    diags.SetScanBurstSize(128 * 512);
    diags.Run();
    EXPECT_TRUE(diags.finished());
    const std::vector<DiagRun> want = {{S::unknown, 0, 200}, {S::bad, 200, 100}, {S::unknown, 300, 724}};
    EXPECT_EQ(rec.map.runs(), want);
    EXPECT_EQ(disk.badBlockMan().entries(), (std::vector<TBadBlockEntry>{{200, 299}}));
    std::set<uint64_t> read;  // by the reads that succeeded: those that touch no unreadable block
    for (const test::FakeDisk::Call& c : disk.reads())
        if (c.firstBlock >= 300 || c.firstBlock + c.count <= 200)
            for (uint64_t b = c.firstBlock; b < c.firstBlock + c.count; ++b) read.insert(b);
    for (uint64_t b = 300; b < 1024; ++b) EXPECT_TRUE(read.count(b)) << b;
}

TEST(DiagnosticsScan, PauseAndStopKeepThePlaceAndResumeFromIt) {
    StalledScan scan(4096);
    StallingDisk& disk = scan.disk;
    TRecoveryDiags& diags = scan.diags;
    Recorder& rec = scan.rec;
    for (uint64_t b = 0; b < 4096; b += 128) disk.slow.insert(b);  // every burst takes 400 ms
    ASSERT_TRUE(scan.start());
    int paused = 0, finishedEvents = 0, stoppedEvents = 0;
    diags.OnPaused = [&] { ++paused; };
    diags.OnFinished = [&] { ++finishedEvents; };
    diags.OnStopped = [&] { ++stoppedEvents; };
    diags.SetScanBurstSize(128 * 512);
    diags.OnBurstDone = [&](uint64_t current, uint64_t) {
        if (current == 1024) diags.Pause();
        if (current == 2048) diags.Stop();
        return true;
    };
    diags.Run();
    EXPECT_EQ(diags.currentBlock(), 1024u);
    EXPECT_TRUE(diags.pauseRequested());
    EXPECT_FALSE(diags.finished());
    EXPECT_EQ(paused, 1);
    diags.Run();
    EXPECT_EQ(diags.currentBlock(), 2048u);
    EXPECT_FALSE(diags.pauseRequested());
    EXPECT_FALSE(diags.finished());
    EXPECT_EQ(paused, 1);
    EXPECT_EQ(finishedEvents, 0);
    diags.Run();
    EXPECT_TRUE(diags.finished());
    EXPECT_EQ(finishedEvents, 1);
    EXPECT_EQ(stoppedEvents, 3);
    // Every block once, across the three runs.
    EXPECT_EQ(rec.reported, 4096u);
    EXPECT_EQ(rec.map.runs(), (std::vector<DiagRun>{{S::unknown, 0, 4096}}));
    diags.Reset();
    EXPECT_EQ(diags.currentBlock(), 0u);
}

// fat12.img (mkfs.fat + mtools, some files deleted): structures before the first cluster, used and free
// clusters as mdir counts the free space.
TEST(DiagnosticsScan, ClassifiesTheBlocksOfAFatVolume) {
    SALVOR_FAT_IMAGE(image, "fat12.img");
    test::ImageGuard guard(image);
    SALVOR_NEED_TOOL("mdir");
    std::string listing;
    ASSERT_EQ(test::runProgram({"mdir", "-i", image, "::"}, &listing), 0);
    // "   1 234 567 bytes free": the digits before the words, blanks between groups.
    std::string digits;
    const size_t words = listing.find(" bytes free");
    for (size_t i = words; i != std::string::npos && i > 0; --i) {
        const char c = listing[i - 1];
        if (c >= '0' && c <= '9')
            digits.insert(digits.begin(), c);
        else if (c != ' ')
            break;
    }
    ASSERT_FALSE(digits.empty()) << listing;
    const uint64_t freeBlocks = std::stoull(digits) / 512;

    TImageDisk disk(image);
    disk.setWholePhysicalDisk(false);  // the image is a volume
    TRecoveryDiags diags;
    Recorder rec;
    rec.attach(diags);
    diags.SetDisk(&disk);
    diags.Reset();
    diags.AutomountLogicalDisk();
    diags.Run();
    ASSERT_TRUE(diags.finished());
    const auto counts = rec.map.counts();
    EXPECT_EQ(counts[size_t(S::free)], freeBlocks);
    EXPECT_EQ(counts[size_t(S::unknown)], 0u);
    EXPECT_EQ(counts[size_t(S::bad)], 0u);
    // Boot sector, two FATs of 9 sectors and the 14-sector root folder.
    EXPECT_EQ(counts[size_t(S::fsblock)], 33u);
    EXPECT_EQ(counts[size_t(S::used)], 2880u - 33 - freeBlocks);
    disk.teardown();
}

// --- every reader that mounts, against the tools that know its format ---

// Which block of a disk is which class, block by block (the images are a few hundred thousand blocks).
using Classes = std::vector<S>;

// The runs of tests/fixtures/diag_oracle.py for the file system at `sector` of the image, laid into the
// classes of the image's 512-byte sectors. False (with the reason) when the oracle failed.
::testing::AssertionResult addOracle(Classes& classes, const std::string& kind, const std::string& image,
                                     uint64_t sector) {
    std::string out;
    const int rc =
        test::runProgram({"python3", std::string(SALVOR_SOURCE_DIR) + "/tests/fixtures/diag_oracle.py", kind,
                          image, std::to_string(sector)},
                         &out);
    if (rc != 0)
        return ::testing::AssertionFailure() << "diag_oracle.py " << kind << " " << image << ": " << rc;
    std::istringstream lines(out);
    uint64_t first = 0, count = 0;
    std::string name;
    while (lines >> first >> count >> name) {
        const S status = name == "fs" ? S::fsblock : name == "used" ? S::used : S::free;
        for (uint64_t b = first; b < first + count && b < classes.size(); ++b) classes[b] = status;
    }
    return ::testing::AssertionSuccess();
}

// Where two classifications differ: the count of blocks per class of each, and the first block that
// differs. Empty when they agree.
std::string differences(const Classes& ours, const Classes& theirs) {
    static const char* const kNames[] = {"unknown", "used", "fs", "free", "bad", "pttable"};
    std::array<uint64_t, 6> a{}, b{};
    size_t first = ours.size();
    for (size_t i = 0; i < ours.size(); ++i) {
        ++a[size_t(ours[i])];
        ++b[size_t(theirs[i])];
        if (first == ours.size() && ours[i] != theirs[i]) first = i;
    }
    if (first == ours.size()) return {};
    std::ostringstream text;
    for (size_t k = 0; k < 6; ++k) text << kNames[k] << " " << a[k] << "/" << b[k] << "  ";
    text << "(ours/theirs); first difference at block " << first << ": " << kNames[size_t(ours[first])]
         << " for " << kNames[size_t(theirs[first])];
    return text.str();
}

struct VolumeCase {
    const char* script;  // of tests/fixtures
    const char* folder;
    const char* image;
    const char* kind;  // of diag_oracle.py
    uint64_t sector;   // where the file system begins; 0 for an image that is a volume
    std::vector<std::pair<uint64_t, uint64_t>> tables;  // partition-table blocks, first and last
};

// Every reader that mounts tells the map its structures, its used and its free blocks, and nothing past
// its end; on a whole disk the partition tables are table blocks and the space no file system claims is
// not classified. The oracle classifies each block of each volume with The Sleuth Kit (allocation) and
// the format's own tools (structures).
TEST(DiagnosticsScan, ClassifiesEveryBlockAsTheFileSystemKnowsIt) {
    for (const char* tool : {"python3", "blkls", "fsstat", "istat", "fls", "dumpe2fs", "debugfs", "ntfsinfo"})
        if (test::findProgram(tool).empty())
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";
    const uint64_t kEnd = UINT64_MAX;  // the GPT's copy: its last 33 blocks
    const VolumeCase cases[] = {
        {"make_fat_images.sh", "fat", "fat12.img", "fat", 0, {}},
        {"make_fat_images.sh", "fat", "fat16.img", "fat", 0, {}},
        {"make_fat_images.sh", "fat", "fat32.img", "fat", 0, {}},
        {"make_fat_images.sh", "fat", "fat32s4k.img", "fat", 0, {}},
        {"make_fat_images.sh", "fat", "mbr.img", "fat", 2048, {{0, 0}}},
        {"make_exfat_images.sh", "exfat", "c4k.img", "exfat", 0, {}},
        {"make_exfat_images.sh", "exfat", "c64k.img", "exfat", 0, {}},
        {"make_exfat_images.sh", "exfat", "s4k.img", "exfat", 0, {}},
        {"make_exfat_images.sh", "exfat", "gpt.img", "exfat", 2048, {{0, 33}, {kEnd, kEnd}}},
        {"make_ntfs_images.sh", "ntfs", "geom_c512.img", "ntfs", 0, {}},
        {"make_ntfs_images.sh", "ntfs", "geom_c4096.img", "ntfs", 0, {}},
        {"make_ntfs_images.sh", "ntfs", "geom_s4096.img", "ntfs", 0, {}},
        {"make_ntfs_images.sh", "ntfs", "deleted_mbr.img", "ntfs", 2048, {{0, 0}}},
        {"make_ext_images.sh", "ext", "ext2-1k.img", "ext", 0, {}},
        {"make_ext_images.sh", "ext", "ext2-2k.img", "ext", 0, {}},
        {"make_ext_images.sh", "ext", "ext3-4k.img", "ext", 0, {}},
        {"make_ext_images.sh", "ext", "ext-part.img", "ext", 2048, {{0, 0}}},
        {"make_hfs_images.sh", "hfs", "hfs.iso", "hfs", 216, {{0, 4}}},
        // Allocation blocks of 512 bytes, four to each block of the disc image.
        {"make_hfs_images.sh", "hfs", "hfs512.iso", "hfs", 216, {{0, 4}}},
        {"make_iso_images.sh", "iso", "plain1.iso", "iso", 0, {}},
        {"make_iso_images.sh", "iso", "joliet.iso", "iso", 0, {}},
    };
    std::string notMade;  // images a tool is missing for: the others are still checked
    for (const VolumeCase& c : cases) {
        SCOPED_TRACE(c.image);
        std::string whyNot;
        const std::string image =
            test::fixtureImage(c.script, test::fixtureFolder(c.folder), c.image, &whyNot);
        if (image.empty()) {
            notMade += whyNot + "; ";
            continue;
        }
        // The image listed as the window lists it: a whole disk with its partitions, or a volume.
        auto manager = CreateDiskManager();
        TDisk* disk = manager->addImageDisk(image, true);
        ASSERT_NE(disk, nullptr);
        if (disk->getPartitionCount() == 0) disk->setWholePhysicalDisk(false);
        ASSERT_EQ(disk->isWholePhysicalDisk(), c.sector != 0);
        const uint64_t per = disk->getBlockSize() / 512;  // a disc image is read in blocks of 2048 bytes
        ASSERT_GE(per, 1u);
        TRecoveryDiags diags;
        Recorder rec;
        rec.attach(diags);
        diags.SetDisk(disk);
        diags.Reset();
        diags.AutomountLogicalDisk();
        diags.Run();
        ASSERT_TRUE(diags.finished());
        const uint64_t blocks = disk->getBlockCount();
        Classes ours(blocks, S::unknown);
        for (const DiagRun& r : rec.map.runs())
            for (uint64_t b = r.first; b < r.first + r.count && b < blocks; ++b) ours[b] = r.status;
        Classes sectors(blocks * per, S::unknown);
        ASSERT_TRUE(addOracle(sectors, c.kind, image, c.sector));
        for (const auto& [first, last] : c.tables) {
            const uint64_t from = first == kEnd ? sectors.size() - 33 : first;
            const uint64_t to = last == kEnd ? sectors.size() - 1 : last;
            for (uint64_t b = from; b <= to; ++b) sectors[b] = S::pttable;
        }
        // A disk block is what the most telling of its sectors is: a table, a structure, then used, then
        // free (the map shows a block that holds part of a structure or of a used cluster as such).
        auto rank = [](S s) {
            return s == S::pttable ? 4 : s == S::fsblock ? 3 : s == S::used ? 2 : s == S::free ? 1 : 0;
        };
        Classes theirs(blocks, S::unknown);
        for (uint64_t b = 0; b < blocks; ++b)
            for (uint64_t i = 0; i < per; ++i)
                if (rank(sectors[b * per + i]) > rank(theirs[b])) theirs[b] = sectors[b * per + i];
        EXPECT_EQ(differences(ours, theirs), "");
        diags.SetDisk(nullptr);
        manager->clearDisks();
    }
    if (!notMade.empty()) GTEST_SKIP() << notMade;
}

using DiagnosticsInWorker = test::EngineFixture;

TEST_F(DiagnosticsInWorker, CancelEndsTheScanAndAnotherRunGoesOn) {
    StallingDisk disk(8192, clock);
    for (uint64_t b = 0; b < 8192; b += 128) disk.slow.insert(b);
    disk.slowMilliseconds = 2100;  // every burst's progress event is passed on
    ASSERT_TRUE(disk.open(false));
    TRecovery& e = makeEngine(0);
    test::ScriptedObserver observer;
    e.setObserver(&observer);
    test::ManualDispatcher dispatcher(e);
    TRecoveryDiags diags(&clock);
    Recorder rec;
    rec.attach(diags);
    diags.SetDisk(&disk);
    diags.Reset();
    diags.SetScanBurstSize(128 * 512);
    int answered = 0;
    observer.onProgress = [&](double) { return ++answered < 3; };
    auto worker = startDiagnosticsThread(e, diags);
    dispatcher.runUntilFinished(worker);
    EXPECT_FALSE(worker->getSuccess());
    EXPECT_EQ(diags.currentBlock(), 3u * 128);
    e.waitForActiveRecoveryThread();

    observer.onProgress = [&](double) { return true; };
    worker = startDiagnosticsThread(e, diags);
    dispatcher.runUntilFinished(worker);
    EXPECT_TRUE(worker->getSuccess());
    EXPECT_TRUE(diags.finished());
    EXPECT_EQ(rec.reported, 8192u);
    EXPECT_EQ(observer.offThreadCalls, 0);
    e.waitForActiveRecoveryThread();
    disk.close();
}

TEST_F(DiagnosticsInWorker, PauseHoldsTheScanBetweenBursts) {
    StallingDisk disk(4096, clock);
    for (uint64_t b = 0; b < 4096; b += 128) disk.slow.insert(b);
    disk.slowMilliseconds = 2100;
    ASSERT_TRUE(disk.open(false));
    TRecovery& e = makeEngine(0);
    test::ScriptedObserver observer;
    e.setObserver(&observer);
    test::ManualDispatcher dispatcher(e);
    TRecoveryDiags diags(&clock);
    diags.SetDisk(&disk);
    diags.Reset();
    diags.SetScanBurstSize(128 * 512);
    std::shared_ptr<TRecoveryThread> worker;
    std::atomic<int> events{0};
    observer.onProgress = [&](double) {
        if (++events == 2) worker->pause();
        return true;
    };
    worker = startDiagnosticsThread(e, diags);
    dispatcher.runUntil([&] { return worker->isWaitingInPause(); });
    const uint64_t heldAt = diags.currentBlock();
    EXPECT_EQ(heldAt, 3u * 128);
    dispatcher.runPending();
    EXPECT_EQ(diags.currentBlock(), heldAt);
    worker->resume();
    dispatcher.runUntilFinished(worker);
    EXPECT_TRUE(worker->getSuccess());
    EXPECT_TRUE(diags.finished());
    e.waitForActiveRecoveryThread();
    disk.close();
}

}  // namespace
}  // namespace salvor
