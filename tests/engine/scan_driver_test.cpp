#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <numeric>
#include <tuple>

#include "engine/recovery_test_fixture.h"
#include "engine/recovery_thread.h"
#include "engine/volume_item.h"

namespace salvor::test {
namespace {

std::vector<int64_t> blocksWhere(int64_t count, const std::function<bool(int64_t)>& wanted) {
    std::vector<int64_t> out;
    for (int64_t b = 0; b < count; ++b)
        if (wanted(b)) out.push_back(b);
    return out;
}

using ScanDriver = EngineFixture;

// 64 blocks of 512 bytes; allocation blocks of 2048 bytes, the odd ones in use; every analyser skips
// used blocks when asked. Which blocks each scan reads follows from the scan type, the carving and the
// skip mode alone.
TEST_F(ScanDriver, ReadsTheBlocksTheSkipRulesGive) {
    struct Case {
        const char* what;
        TScanType type;
        bool carving;
        int32_t skipMode;
        int64_t firstAllocOfs;
        uint32_t blockBytes;  // of a scan block
        std::vector<int64_t> blocks;
    };
    auto all = [](int64_t n) { return blocksWhere(n, [](int64_t) { return true; }); };
    auto freeAlloc = [](int64_t b) { return b % 2 == 0; };          // scan block = allocation block
    auto inFreeAlloc = [](int64_t b) { return (b / 4) % 2 == 0; };  // four scan blocks per allocation block
    const Case cases[] = {
        {"deleted, never skip", TScanType::scanDeletedFiles, false, 1, 0, 2048, all(16)},
        {"deleted, skip used", TScanType::scanDeletedFiles, false, 0, 0, 2048, blocksWhere(16, freeAlloc)},
        {"deleted, skip used in deleted scans", TScanType::scanDeletedFiles, false, 2, 0, 2048,
         blocksWhere(16, freeAlloc)},
        {"deleted from the first allocation block", TScanType::scanDeletedFiles, false, 1, 4096, 2048,
         all(14)},
        {"lost, skip used in deleted scans", TScanType::scanLostFiles, false, 2, 0, 512, all(64)},
        {"lost, never skip", TScanType::scanLostFiles, false, 1, 0, 512, all(64)},
        // Scan blocks smaller than an allocation block are judged by the allocation block holding them.
        {"lost, skip used", TScanType::scanLostFiles, false, 0, 0, 512, blocksWhere(64, inFreeAlloc)},
        {"deleted with carving, skip used", TScanType::scanDeletedFiles, true, 2, 0, 512,
         blocksWhere(64, inFreeAlloc)},
        {"deleted with carving, never skip", TScanType::scanDeletedFiles, true, 1, 0, 512, all(64)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record = std::make_shared<ScanRecord>();
        makeDisk(64);
        mountAs({2048, c.firstAllocOfs, [](int64_t a) { return a % 2 == 1; }, true});
        AnalyserScript script;
        script.skip = AnalyserScript::Skip::Used;
        ScopedAnalyserClass fat(TFileSystemType::FAT, script, record);
        std::optional<ScopedRawAnalyser> raw;
        if (c.carving) raw.emplace(script, record);
        TRecovery& e =
            makeEngine(fsBit(TFileSystemType::FAT) | (c.carving ? fsBit(TFileSystemType::Raw) : 0));
        e.setScanType(c.type);
        e.getScanParams().skipUsedMode = c.skipMode;
        EXPECT_TRUE(e.doScan());

        EXPECT_EQ(record->blocksOf("FAT"), c.blocks);
        if (c.carving) {
            EXPECT_EQ(record->blocksOf("Raw"), c.blocks);
        }
        std::scoped_lock l(record->lock);
        for (const ScanRecord::Seen& s : record->seen) {
            const uint64_t ofs =
                static_cast<uint64_t>(c.firstAllocOfs) + static_cast<uint64_t>(s.engineBlock) * c.blockBytes;
            ASSERT_EQ(s.diskOfs, static_cast<int64_t>(ofs));
            ASSERT_EQ(s.windowSize, c.blockBytes);
            ASSERT_EQ(s.head[0], FakeDisk::patternByte(ofs));
        }
        TearDown();
    }
}

TEST_F(ScanDriver, CarvingComesFirstThenTheScenarioOrder) {
    makeDisk(8);
    // No volume mounts: a deleted-file scan of a mounted volume would run its own reader only.
    ScanVolumeShape unmounted;
    unmounted.mounts = false;
    mountAs(unmounted);
    ScopedRawAnalyser raw({}, record);
    std::vector<std::unique_ptr<ScopedAnalyserClass>> classes;
    for (TFileSystemType t : {TFileSystemType::FAT, TFileSystemType::NTFS, TFileSystemType::EXT2_3,
                              TFileSystemType::ISO, TFileSystemType::HFS, TFileSystemType::ExFAT})
        classes.push_back(std::make_unique<ScopedAnalyserClass>(t, AnalyserScript{}, record));
    uint32_t set = fsBit(TFileSystemType::Raw);
    for (TFileSystemType t : {TFileSystemType::FAT, TFileSystemType::NTFS, TFileSystemType::EXT2_3,
                              TFileSystemType::ISO, TFileSystemType::HFS, TFileSystemType::ExFAT})
        set |= fsBit(t);
    TRecovery& e = makeEngine(set);

    e.setScanType(TScanType::scanDeletedFiles);
    ASSERT_TRUE(e.doScan());
    EXPECT_EQ(record->tagsAtBlock(0), (std::vector<std::string>{"Raw", "NTFS", "EXT2/3", "FAT", "ExFAT"}));

    record->seen.clear();
    e.setScanType(TScanType::scanLostFiles);
    ASSERT_TRUE(e.doScan());
    EXPECT_EQ(record->tagsAtBlock(0),
              (std::vector<std::string>{"Raw", "ISO", "NTFS", "EXT2/3", "FAT", "ExFAT", "HFS"}));
    // The scan ends every analyser it began, and the engine's root is the scenario's.
    EXPECT_EQ(std::count(record->calls.begin(), record->calls.end(), "FAT:scanEnd"), 2);
    ASSERT_NE(e.getRootItem(), nullptr);
    EXPECT_EQ(e.getRootItem()->getName(), "Lost");
    EXPECT_TRUE(e.getRootItem()->isLost());

    // A deleted-file scan of a mounted (FAT) volume: the carving and the volume's own reader.
    record->seen.clear();
    mountAs({});
    e.setScanType(TScanType::scanDeletedFiles);
    ASSERT_TRUE(e.doScan());
    EXPECT_EQ(record->tagsAtBlock(0), (std::vector<std::string>{"Raw", "FAT"}));
}

TEST_F(ScanDriver, PercentRangeAndSkipsMoveOnlyForward) {
    struct Case {
        const char* what;
        uint64_t blocks;
        uint8_t start, stop;
        std::vector<std::pair<int64_t, int64_t>> skipTo;  // (at block, to block)
        std::vector<int64_t> expected;
    };
    std::vector<int64_t> tenToTwenty(100);
    std::iota(tenToTwenty.begin(), tenToTwenty.end(), 100);
    const Case cases[] = {
        {"10 to 20 percent of 1000 blocks", 1000, 10, 20, {}, tenToTwenty},
        // A range that ends at block 0 scans block 0, not the whole disk.
        {"0 to 1 percent of 50 blocks", 50, 0, 1, {}, {0}},
        {"a skip to block 7 hands out block 8 next", 12, 0, 0, {{2, 7}}, {0, 1, 2, 8, 9, 10, 11}},
        {"a skip backwards is refused", 8, 0, 0, {{5, 1}}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"an empty disk", 0, 10, 20, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record = std::make_shared<ScanRecord>();
        makeDisk(c.blocks);
        mountAs({});
        AnalyserScript script;
        for (auto [at, to] : c.skipTo) script.skipTo.emplace_back(at, to * 512);
        ScopedAnalyserClass fat(TFileSystemType::FAT, script, record);
        TRecovery& e = makeEngine(fsBit(TFileSystemType::FAT));
        e.setScanType(TScanType::scanLostFiles);
        e.getScanParams().setScanRange(c.start, c.stop);
        EXPECT_TRUE(e.doScan());
        EXPECT_EQ(record->blocksOf("FAT"), c.expected);
        TearDown();
    }
}

// An analyser that takes runs of blocks sees what it would see block by block: the same blocks, offsets
// and windows, alone, beside a carving that skips (what the carving walks, each block at its own
// offset), inside a percent range and up to the disk's end, over runs that end at the cache's lines.
TEST_F(ScanDriver, RunTakersSeeWhatTheyWouldSeeBlockByBlock) {
    struct Case {
        const char* what;
        bool carving;
        std::vector<std::pair<int64_t, int64_t>> skipTo;  // the carving's (at block, to block)
        uint8_t start, stop;
    };
    const Case cases[] = {
        {"alone, the whole disk", false, {}, 0, 0},
        {"alone, a percent range", false, {}, 30, 60},
        {"beside a carving that skips", true, {{2, 7}, {600, 1300}, {1500, 1501}}, 0, 0},
        {"beside a carving, a percent range", true, {}, 30, 60},
    };
    using Seen = std::tuple<int64_t, int64_t, uint32_t, std::vector<uint8_t>>;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::vector<Seen>> seen[2];  // block by block, in runs
        for (int runs = 0; runs < 2; ++runs) {
            record = std::make_shared<ScanRecord>();
            makeDisk(3000);
            mountAs({});
            AnalyserScript fatScript;
            fatScript.preferredSize = 4096;
            fatScript.runs = runs == 1;
            AnalyserScript rawScript;
            for (auto [at, to] : c.skipTo) rawScript.skipTo.emplace_back(at, to * 512);
            ScopedAnalyserClass fat(TFileSystemType::FAT, fatScript, record);
            ScopedRawAnalyser raw(rawScript, record);
            TRecovery& e =
                makeEngine(fsBit(TFileSystemType::FAT) | (c.carving ? fsBit(TFileSystemType::Raw) : 0));
            e.setScanType(TScanType::scanLostFiles);
            e.getScanParams().setScanRange(c.start, c.stop);
            EXPECT_TRUE(e.doScan());
            for (const ScanRecord::Seen& s : record->seen)
                seen[runs][s.tag].emplace_back(s.engineBlock, s.diskOfs, s.windowSize, s.head);
            TearDown();
        }
        ASSERT_FALSE(seen[1]["FAT"].empty());
        EXPECT_EQ(seen[1]["FAT"], c.carving ? seen[1]["Raw"] : seen[0]["FAT"]);
        EXPECT_EQ(seen[1]["Raw"], seen[0]["Raw"]);
    }
}

// Each chosen reader's start matcher finds its volume start 100 bytes into a block; a reader that is not
// chosen is not asked.
TEST_F(ScanDriver, BlockOffsetDetectionAsksTheChosenReaders) {
    auto bytes = [](std::initializer_list<std::pair<size_t, std::vector<uint8_t>>> parts) {
        std::vector<uint8_t> out(1024, 0);
        for (const auto& [at, part] : parts) std::copy(part.begin(), part.end(), out.begin() + at);
        return out;
    };
    struct Case {
        const char* what;
        TFileSystemType chosen;
        std::vector<uint8_t> start;
        uint32_t expected;
    };
    const std::vector<uint8_t> ntfsBoot =
        bytes({{0, {0xEB, 0x52, 0x90, 'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '}}, {510, {0x55, 0xAA}}});
    const Case cases[] = {
        {"NTFS boot sector", TFileSystemType::NTFS, ntfsBoot, 100},
        {"HFS+ volume header", TFileSystemType::HFS, bytes({{0, {'H', '+', 0, 4}}, {40, {0, 0, 0x10, 0}}}),
         100},
        {"EXT superblock", TFileSystemType::EXT2_3, bytes({{56, {0x53, 0xEF}}, {76, {1, 0, 0, 0}}}), 100},
        {"NTFS boot sector, NTFS not chosen", TFileSystemType::HFS, ntfsBoot, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeDisk(64);
        disk->setBytes(2 * 512 + 100, c.start);
        mountAs({});
        ScopedAnalyserClass fake(c.chosen, AnalyserScript{}, record);
        TRecovery& e = makeEngine(fsBit(c.chosen));
        e.setScanType(TScanType::scanLostFiles);
        e.setOption(true, roAutoBlockOffsetDetection);
        EXPECT_TRUE(e.doScan());
        EXPECT_EQ(disk->getPhysicalBlockOfs(), c.expected);
        TearDown();
    }
}

TEST_F(ScanDriver, ProgressPercentStaysFiniteOnAOneBlockRange) {
    makeDisk(50);
    mountAs({});
    AnalyserScript script;
    script.onScan = [this](TRecovery&, int64_t) { clock.advanceSeconds(3); };
    ScopedAnalyserClass fat(TFileSystemType::FAT, script, record);
    TRecovery& e = makeEngine(fsBit(TFileSystemType::FAT));
    ScriptedObserver observer;
    e.setObserver(&observer);
    e.setScanType(TScanType::scanLostFiles);
    e.getScanParams().setScanRange(0, 1);
    EXPECT_TRUE(e.doScan());
    ASSERT_GE(observer.progress.size(), 2u);
    for (double p : observer.progress) {
        EXPECT_TRUE(std::isfinite(p));
        EXPECT_TRUE(p == -1 || (p >= 0 && p <= 100)) << p;
    }
}

TEST_F(ScanDriver, QuickScanWalksTheGapsForwardOnly) {
    makeDisk(200000);
    disk->addPartition(std::make_unique<FakePartition>(2048, 100000 - 2048 + 1));
    mountAs({});
    TRecovery& e = makeEngine(fsBit(TFileSystemType::FAT));
    const std::vector<TScanRange> expected = {{0, 2047}, {100001, 104096}, {195904, 199999}};
    EXPECT_EQ(e.buildQuickScanList(disk.get()), expected);

    // At block 10 the analyser jumps past the whole second gap: the walk goes on at the third.
    AnalyserScript script;
    script.skipTo.emplace_back(10, int64_t{150000} * 512);
    ScopedAnalyserClass fat(TFileSystemType::FAT, script, record);
    e.setOption(true, roQuickScan);
    e.setScanType(TScanType::scanLostVolumes);
    EXPECT_TRUE(e.doScan());
    std::vector<int64_t> want;
    for (int64_t b = 0; b <= 10; ++b) want.push_back(b);
    for (int64_t b = 195904; b <= 199999; ++b) want.push_back(b);
    EXPECT_EQ(record->blocksOf("FAT"), want);
}

// Analysers that name the blocks they want (as the NTFS deleted-file walk names its $MFT) are shown only
// those, in disk order, inside the scan's range; the progress counts them. One analyser that wants every
// block gets every block, for all.
TEST_F(ScanDriver, WalksOnlyTheBlocksTheAnalysersAskFor) {
    using Ranges = std::vector<TScanRange>;
    struct Case {
        const char* what;
        std::optional<Ranges> fat;
        bool withNtfs;
        std::optional<Ranges> ntfs;
        uint8_t start, stop;
        std::vector<int64_t> expected;
    };
    auto span = [](int64_t from, int64_t to) {
        std::vector<int64_t> v;
        for (int64_t b = from; b <= to; ++b) v.push_back(b);
        return v;
    };
    auto join = [](std::vector<int64_t> a, const std::vector<int64_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"one analyser, ranges out of order",
         Ranges{{700, 709}, {20, 24}},
         false,
         {},
         0,
         0,
         join(span(20, 24), span(700, 709))},
        {"two analysers, overlapping ranges merged", Ranges{{20, 24}}, true, Ranges{{22, 30}, {990, 2000}}, 0,
         0, join(span(20, 30), span(990, 999))},
        {"one wants every block", Ranges{{20, 24}}, true, std::nullopt, 0, 0, span(0, 999)},
        {"inside the percent range only", Ranges{{50, 150}, {180, 300}}, true, Ranges{}, 10, 20,
         join(span(100, 150), span(180, 199))},
        {"nothing wanted", Ranges{}, true, Ranges{}, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record = std::make_shared<ScanRecord>();
        makeDisk(1000);
        mountAs({});
        AnalyserScript fatScript, ntfsScript;
        fatScript.wanted = c.fat;
        ntfsScript.wanted = c.ntfs;
        fatScript.onScan = [this](TRecovery&, int64_t) { clock.advanceSeconds(3); };
        ScopedAnalyserClass fat(TFileSystemType::FAT, fatScript, record);
        std::optional<ScopedAnalyserClass> ntfs;
        if (c.withNtfs) ntfs.emplace(TFileSystemType::NTFS, ntfsScript, record);
        TRecovery& e =
            makeEngine(fsBit(TFileSystemType::FAT) | (c.withNtfs ? fsBit(TFileSystemType::NTFS) : 0));
        ScriptedObserver observer;
        e.setObserver(&observer);
        e.setScanType(TScanType::scanLostFiles);
        e.getScanParams().setScanRange(c.start, c.stop);
        EXPECT_TRUE(e.doScan());
        EXPECT_EQ(record->blocksOf("FAT"), c.expected);
        // The progress of a walk of named blocks counts those blocks: each value is a whole number of
        // them, and it only rises.
        if (c.ntfs || !c.withNtfs) {
            const auto total = static_cast<double>(c.expected.size());
            std::vector<double> steps(observer.progress.begin() + (observer.progress.empty() ? 0 : 1),
                                      observer.progress.end());
            EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
            for (double p : steps) {
                EXPECT_LE(p, 100.0);
                EXPECT_NEAR(p * total / 100.0, std::round(p * total / 100.0), 1e-6) << p;
            }
        }
        TearDown();
    }
}

TEST_F(ScanDriver, WindowsAboveTheCacheLimitArePutTogether) {
    makeDisk(40960);  // 20 MiB
    mountAs({});
    AnalyserScript script;
    script.preferredSize = 12 * 1024 * 1024;
    script.skipTo.emplace_back(1, int64_t{40000} * 512);
    ScopedAnalyserClass fat(TFileSystemType::FAT, script, record);
    TRecovery& e = makeEngine(fsBit(TFileSystemType::FAT));
    e.setScanType(TScanType::scanLostFiles);
    EXPECT_TRUE(e.doScan());
    std::scoped_lock l(record->lock);
    ASSERT_GE(record->seen.size(), 3u);
    const ScanRecord::Seen& first = record->seen[0];
    EXPECT_EQ(first.windowSize, 12u * 1024 * 1024);
    EXPECT_EQ(first.head[0], FakeDisk::patternByte(0));
    EXPECT_EQ(first.byteAt9MiB, FakeDisk::patternByte(0x900000));
    EXPECT_EQ(record->seen[1].byteAt9MiB, FakeDisk::patternByte(512 + 0x900000));
    // Near the end the window is what is left of the disk.
    const ScanRecord::Seen& late = record->seen[2];
    EXPECT_EQ(late.engineBlock, 40001);
    EXPECT_EQ(late.windowSize, (40960u - 40001u) * 512u);
    EXPECT_EQ(late.head[0], FakeDisk::patternByte(40001u * 512u));
}

TEST_F(ScanDriver, OneFailingAnalyserDoesNotStopTheOthers) {
    makeDisk(8);
    mountAs({});
    AnalyserScript failing;
    failing.throwAt = {3};
    ScopedAnalyserClass ntfs(TFileSystemType::NTFS, failing, record);
    ScopedAnalyserClass fat(TFileSystemType::FAT, AnalyserScript{}, record);
    TRecovery& e = makeEngine(fsBit(TFileSystemType::FAT) | fsBit(TFileSystemType::NTFS));
    e.setScanType(TScanType::scanLostFiles);
    CapturedLog log;
    EXPECT_TRUE(e.doScan());
    EXPECT_EQ(record->blocksOf("FAT").size(), 8u);
    EXPECT_EQ(record->blocksOf("NTFS").size(), 8u);
    EXPECT_EQ(e.getFatalErrorCounter(), 1);
    EXPECT_EQ(log.count("Scan Exception in analyser: FakeAnalyser"), 1);
}

TEST_F(ScanDriver, NoAnalyserRunsNoLoop) {
    makeDisk(8);
    mountAs({});
    TRecovery& e = makeEngine(0);
    e.setScanType(TScanType::scanLostFiles);
    CapturedLog log;
    disk->clearCalls();
    EXPECT_TRUE(e.doScan());
    EXPECT_EQ(log.count("--------------- scan finished -----------------"), 1);
    EXPECT_EQ(log.count("scan started"), 0);
    EXPECT_EQ(e.getScanEngineBlock(), 0);
}

TEST_F(ScanDriver, FoundObjectsAreCounted) {
    makeDisk(4);
    mountAs({});
    ScopedAnalyserClass fat(TFileSystemType::FAT, AnalyserScript{}, record);
    TRecovery& e = makeEngine(fsBit(TFileSystemType::FAT));
    FakeVolumeItem file("f", nullptr, false), folder("d", nullptr, true);
    FakeDisk lostDisk(1);
    FakeVolume volume(nullptr, nullptr);
    e.onAnalyserFound(nullptr, &file);
    e.onAnalyserFound(nullptr, &folder);
    e.onAnalyserFound(nullptr, &lostDisk);
    e.onAnalyserFound(nullptr, &volume);
    e.onAnalyserFound(nullptr, nullptr);
    const TRecoveryStatistic& s = e.getStatistic();
    EXPECT_EQ(s.TotalFilesFound, 1u);
    EXPECT_EQ(s.TotalFoldersFound, 1u);
    EXPECT_EQ(s.TotalDisksFound, 1u);
    EXPECT_EQ(s.TotalVolumesFound, 1u);
}

// The data of the disk lies 100 bytes into each block; a FAT boot sector there is found, the offset is
// set, and the main scan sees the shifted data (nothing read with the old offset is served again).
TEST_F(ScanDriver, BlockOffsetDetectionShiftsTheMainScan) {
    makeDisk(64);
    std::vector<uint8_t> boot(512, 0);
    boot[0] = 0xEB;
    boot[1] = 0x58;
    boot[2] = 0x90;
    std::copy_n("MSDOS5.0", 8, boot.begin() + 3);
    boot[510] = 0x55;
    boot[511] = 0xAA;
    disk->setBytes(2 * 512 + 100, boot);
    mountAs({});
    ScopedAnalyserClass fat(TFileSystemType::FAT, AnalyserScript{}, record);
    TRecovery& e = makeEngine(fsBit(TFileSystemType::FAT));
    e.setScanType(TScanType::scanLostFiles);
    // The cache holds lines read with offset 0 before the scan.
    std::vector<uint8_t> sector(512);
    ASSERT_TRUE(e.getDisk()->read(sector, 1024));
    e.setOption(true, roAutoBlockOffsetDetection);
    EXPECT_TRUE(e.doScan());
    EXPECT_EQ(disk->getPhysicalBlockOfs(), 100u);
    const std::vector<std::string> tags = record->tagsAtBlock(2);
    ASSERT_EQ(tags.size(), 1u);
    std::scoped_lock l(record->lock);
    const auto it =
        std::find_if(record->seen.begin(), record->seen.end(), [](auto& s) { return s.engineBlock == 2; });
    EXPECT_EQ(it->head[0], 0xEB);
    EXPECT_EQ(it->head[1], 0x58);
}

// Through the scan worker: a cancel answer ends the scan at the next progress point, and a stop
// request (a new operation, the engine's end) ends it without waiting for the rest of the disk.
TEST_F(ScanDriver, CancelAndStopEndARunningScan) {
    makeDisk(4096);
    mountAs({});
    AnalyserScript script;
    script.onScan = [this](TRecovery&, int64_t) { clock.advanceMilliseconds(500); };
    ScopedAnalyserClass fat(TFileSystemType::FAT, script, record);
    TRecovery& e = makeEngine(fsBit(TFileSystemType::FAT));
    ScriptedObserver observer;
    e.setObserver(&observer);
    ManualDispatcher dispatcher(e);
    size_t seenAtCancel = 0;
    observer.onProgress = [&](double percent) {
        if (percent < 0) return true;
        seenAtCancel = record->blocksOf("FAT").size();
        return false;
    };
    e.setScanType(TScanType::scanLostFiles);
    auto worker = e.startScanThread();
    dispatcher.runUntilFinished(worker);
    EXPECT_FALSE(worker->getSuccess());
    EXPECT_EQ(observer.finished, std::vector<TRecoveryThread*>{worker.get()});
    EXPECT_EQ(observer.offThreadCalls, 0);
    ASSERT_GT(seenAtCancel, 0u);
    EXPECT_EQ(record->blocksOf("FAT").size(), seenAtCancel);  // nothing after the answer
    EXPECT_LE(seenAtCancel, 16u);                             // within one progress interval
    EXPECT_EQ(std::count(record->calls.begin(), record->calls.end(), "FAT:scanEnd"), 1);

    // A scan held at block 5 until the stop request: waiting for the worker ends it there.
    record = std::make_shared<ScanRecord>();
    AnalyserScript holding;
    std::atomic<bool> reached{false};
    holding.onScan = [&reached](TRecovery& engine, int64_t block) {
        if (block != 5) return;
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        reached = true;
        engine.events().notify();
        cv.wait(lock, engine.getActiveRecoveryThread()->stopToken(), [] { return false; });
    };
    ScopedAnalyserClass held(TFileSystemType::FAT, holding, record);
    observer.onProgress = nullptr;
    worker = e.startScanThread();
    dispatcher.runUntil([&] { return reached.load(); });
    e.waitForActiveRecoveryThread();
    EXPECT_TRUE(worker->isFinished());
    EXPECT_FALSE(worker->getSuccess());
    EXPECT_EQ(record->blocksOf("FAT").size(), 6u);  // blocks 0 to 5
}

}  // namespace
}  // namespace salvor::test
