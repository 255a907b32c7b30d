// The carving over an in-memory disk, through the engine's own scan: where carved files end (the format's
// end marker, the next detection, the size limits, the disk's end), what the MIME filter lets through,
// where the items are filed and how the window hears of them, and what hostile or unreadable disks do.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "carving/bulk_analyser.h"
#include "carving/raw_analyser.h"
#include "core/data_folders.h"
#include "core/recovery_statistic.h"
#include "engine/recovery_test_fixture.h"
#include "engine/volume_item.h"

namespace salvor::test {
namespace {

using Bytes = std::vector<uint8_t>;

// A JPEG as the end search reads it: SOI, an APP0 and a DQT segment, SOS, scan data without FF bytes,
// and (when asked) EOI.
Bytes jpeg(size_t scanBytes, uint8_t seed, bool withEnd = true) {
    Bytes v = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    v.insert(v.end(), {0xFF, 0xDB, 0x00, 0x43});
    v.insert(v.end(), 65, seed);
    v.insert(v.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
    for (size_t i = 0; i < scanBytes; ++i) v.push_back(static_cast<uint8_t>((i * 7 + seed) % 0xFE));
    if (withEnd) v.insert(v.end(), {0xFF, 0xD9});
    return v;
}

// A JPEG start whose header walk stops before any scan data: no end can be found for it.
Bytes jpegWithoutScan() {
    Bytes v = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
    v.resize(64, 0);
    return v;
}

Bytes pdf() {
    const std::string text = "%PDF-1.4\n1 0 obj << >> endobj\n";
    return Bytes(text.begin(), text.end());
}

// A format of the tests only: "SALVORFX", a 64-bit size and an open-end byte give a closed (or minimum)
// end. It has no signature: the scans that use it run without the matcher.
class FixedEndAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(FixedEndAnalyser)
    FixedEndAnalyser() { addMimeEntry("application/x-fixed-end", "fxe", "ico_photoicon", "test format"); }
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override {
        const uint64_t at = stream.getPosition();
        if (!stream.compareString("SALVORFX")) return false;
        const uint64_t size = stream.readQWord();
        const bool openEnd = stream.readByte() != 0;
        if (size == 0) return false;
        result.mimeType = "application/x-fixed-end";
        result.start = at;
        result.end = at + size - 1;
        result.openEnd = openEnd;
        result.analyser = this;
        return true;
    }
};

Bytes fixedEnd(uint64_t size, bool openEnd = false) {
    Bytes v = {'S', 'A', 'L', 'V', 'O', 'R', 'F', 'X'};
    for (int i = 0; i < 8; ++i) v.push_back(static_cast<uint8_t>(size >> (8 * i)));
    v.push_back(openEnd ? 1 : 0);
    return v;
}

// The carving of the engines made while it lives, with the test format added after the built-in ones.
class CarvingWithFixedEnd {
public:
    CarvingWithFixedEnd() {
        fPrevious = TRecovery::setRawAnalyserFactory({});
        RawAnalyserFactory real = fPrevious;
        TRecovery::setRawAnalyserFactory([real](TRecovery* recovery) {
            RawAnalyserBinding binding = real(recovery);
            if (auto* raw = dynamic_cast<TRawAnalyser*>(binding.analyser.get())) {
                raw->addStreamAnalyser(std::make_unique<FixedEndAnalyser>());
                raw->resetMimeFilter();
            }
            return binding;
        });
    }
    ~CarvingWithFixedEnd() { TRecovery::setRawAnalyserFactory(fPrevious); }

private:
    RawAnalyserFactory fPrevious;
};

struct Carved {
    std::string path;
    int64_t size = 0;
    uint32_t flags = 0;
    int32_t kind = 0;
    std::string mime;
    TVolumeItem* item = nullptr;
};

void collect(TVolumeItem& folder, const std::string& prefix, std::map<std::string, Carved>& out) {
    for (int32_t i = 0; i < folder.getChildCount(true); ++i) {
        TVolumeItem* child = folder.getChild(i, true);
        const std::string path = prefix + child->getName();
        if (child->isContainer())
            collect(*child, path + "/", out);
        else
            out[path] = {
                path, child->getSize(), child->getFlags(), child->getKindCode(), child->getMimeType(), child};
    }
}

Bytes readItem(TVolumeItem& item) {
    Bytes data(static_cast<size_t>(item.getSize()));
    size_t done = 0;
    while (done < data.size()) {
        const size_t want = std::min<size_t>(data.size() - done, 65536);
        const size_t n = item.readFileAt({data.data() + done, want}, done);
        if (n == 0) break;
        done += n;
    }
    data.resize(done);
    return data;
}

class RawAnalyserScan : public EngineFixture {
protected:
    // A disk of zeros with the pieces at their blocks; gives its bytes.
    Bytes makeCarvingDisk(uint64_t blocks, const std::map<uint64_t, Bytes>& pieces) {
        makeDisk(blocks);
        Bytes image(blocks * 512, 0);
        for (const auto& [block, bytes] : pieces)
            std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<ptrdiff_t>(block * 512));
        disk->setBytes(0, image);
        return image;
    }
    // Alone, the carving takes runs of blocks; with another file system's analyser beside it (one that
    // finds nothing here) it steps block by block.
    std::map<std::string, Carved> carve(const std::function<void(TRecovery&)>& setUp = {},
                                        uint32_t besides = 0) {
        TRecovery& e = makeEngine(fsBit(TFileSystemType::Raw) | besides);
        e.setObserver(&observer);
        e.setScanType(TScanType::scanLostFiles);
        if (setUp) setUp(e);
        EXPECT_TRUE(e.doScan());
        std::map<std::string, Carved> items;
        if (e.getRootItem()) collect(*e.getRootItem(), "", items);
        return items;
    }
    ScriptedObserver observer;
};

std::map<std::string, int64_t> sizes(const std::map<std::string, Carved>& items) {
    std::map<std::string, int64_t> out;
    for (const auto& [path, c] : items) out[path] = c.size;
    return out;
}

// The files whose end was not found (their size runs to the next file or the disk's end, or was cut).
std::set<std::string> estimated(const std::map<std::string, Carved>& items) {
    std::set<std::string> out;
    for (const auto& [path, c] : items)
        if (c.item->isSizeEstimated()) out.insert(path);
    return out;
}

TEST_F(RawAnalyserScan, FilesEndAtTheirEndMarkerOrAtTheNextDetection) {
    const Bytes a = jpeg(700, 1), b = jpeg(300, 2);
    // A and B: the end marker; C (no scan data): up to the next file; the PDF: up to the disk's end.
    makeCarvingDisk(64, {{2, a}, {4, b}, {8, jpegWithoutScan()}, {12, pdf()}});
    const auto items = carve();
    EXPECT_EQ(sizes(items),
              (std::map<std::string, int64_t>{{"document/pdf/12.pdf", (64 - 12) * 512},
                                              {"image/jpeg/2.jpg", static_cast<int64_t>(a.size())},
                                              {"image/jpeg/4.jpg", static_cast<int64_t>(b.size())},
                                              {"image/jpeg/8.jpg", 4 * 512}}));
    // Only the two that end on their end marker are whole files; the other two say their size is a guess,
    // in the listing's flags as in the item.
    EXPECT_EQ(estimated(items), (std::set<std::string>{"document/pdf/12.pdf", "image/jpeg/8.jpg"}));
    EXPECT_EQ(items.at("image/jpeg/8.jpg").item->flagsToString(), "DELETED, EXFAT_CONTIGUOUS, SizeEstimated");
    EXPECT_EQ(items.at("image/jpeg/4.jpg").item->flagsToString(), "DELETED, EXFAT_CONTIGUOUS");
    const Carved& first = items.at("image/jpeg/2.jpg");
    EXPECT_EQ(first.kind, kKindRaw);
    EXPECT_EQ(first.mime, "image/jpeg");
    EXPECT_EQ(first.flags & (TVolumeItem::DELETED | TVolumeItem::EXFAT_CONTIGUOUS),
              TVolumeItem::DELETED | TVolumeItem::EXFAT_CONTIGUOUS);
    EXPECT_EQ(first.item->getFirstDataBlock(), 2);
    EXPECT_EQ(readItem(*first.item), a);
    EXPECT_TRUE(engine->getRootItem()->getChild(0, true)->isDeleted());
    EXPECT_EQ(engine->getStatistic().TotalFilesFound.load(), 4u);
}

TEST_F(RawAnalyserScan, TheFilterDropsTypesWithoutClosingTheOpenFile) {
    makeCarvingDisk(64, {{1, pdf()}, {4, jpeg(100, 3)}});
    struct Case {
        const char* filter;
        std::map<std::string, int64_t> expected;
    };
    const Case cases[] = {
        // The JPEG format is asked (its stereo type is wanted), its detection dropped: the PDF goes on.
        {"image/mpo|document/*", {{"document/pdf/1.pdf", 63 * 512}}},
        // Malformed: the filter of the scan before stays.
        {"(image/*", {{"document/pdf/1.pdf", 63 * 512}}},
        {"image/*&!*/mpo", {{"image/jpeg/4.jpg", static_cast<int64_t>(jpeg(100, 3).size())}}},
    };
    makeEngine(fsBit(TFileSystemType::Raw));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        engine->setObserver(&observer);
        engine->setScanType(TScanType::scanLostFiles);
        engine->setMimeFilter(c.filter);
        ASSERT_TRUE(engine->doScan());
        std::map<std::string, Carved> items;
        collect(*engine->getRootItem(), "", items);
        EXPECT_EQ(sizes(items), c.expected);
    }
}

TEST_F(RawAnalyserScan, SizeLimitsClampOrEnlargeAndOnlyAnExactEndSkips) {
    CarvingWithFixedEnd withFixedEnd;
    constexpr int64_t kMiB = 1 << 20;
    constexpr uint64_t kBlocks = 16384;  // 8 MiB
    const Bytes inner = jpeg(200, 4);
    const auto innerSize = static_cast<int64_t>(inner.size());
    struct Case {
        const char* what;
        Bytes head;
        uint64_t headBlock;
        int64_t maxSize;  // 0: the option off
        int64_t minSize;  // 0: the option off
        std::map<std::string, int64_t> expected;
        std::set<std::string> estimated;  // cut by the maximum or run past an end not found
    };
    const Case cases[] = {
        {"exact end: the scan skips the JPEG inside it",
         fixedEnd(3 * kMiB),
         100,
         0,
         0,
         {{"application/x-fixed-end/100.fxe", 3 * kMiB}},
         {}},
        {"clamped to the maximum: no skip",
         fixedEnd(3 * kMiB),
         100,
         kMiB,
         0,
         {{"application/x-fixed-end/100.fxe", kMiB}, {"image/jpeg/2148.jpg", innerSize}},
         {"application/x-fixed-end/100.fxe"}},
        {"enlarged to the minimum: no skip",
         fixedEnd(1024),
         100,
         0,
         64 * 1024,
         {{"application/x-fixed-end/100.fxe", 64 * 1024}, {"image/jpeg/2148.jpg", innerSize}},
         {}},
        {"enlarged no further than the disk's end",
         fixedEnd(1024),
         kBlocks - 4,
         0,
         64 * 1024,
         {{"application/x-fixed-end/16380.fxe", 4 * 512}, {"image/jpeg/2148.jpg", innerSize}},
         {}},
        {"an end beyond the disk: open, up to the next file",
         fixedEnd(64 * kMiB),
         100,
         0,
         0,
         {{"application/x-fixed-end/100.fxe", (2148 - 100) * 512}, {"image/jpeg/2148.jpg", innerSize}},
         {"application/x-fixed-end/100.fxe"}},
        {"a minimum end: skipped to, then open up to the next file after it",
         fixedEnd(2 * kMiB, true),
         100,
         0,
         0,
         {{"application/x-fixed-end/100.fxe", (static_cast<int64_t>(kBlocks) - 100) * 512}},
         {"application/x-fixed-end/100.fxe"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeCarvingDisk(kBlocks, {{c.headBlock, c.head}, {2148, inner}});
        const auto items = carve([&](TRecovery& e) {
            e.setOption(false, roUseSigMatcherInRawAnalyser);
            e.setOption(c.maxSize > 0, roMaxLostFileSize);
            e.setOption(c.minSize > 0, roMinLostFileSize);
            if (c.maxSize > 0) e.getScanParams().MaxLostFileSize = c.maxSize;
            if (c.minSize > 0) e.getScanParams().MinLostFileSize = c.minSize;
        });
        EXPECT_EQ(sizes(items), c.expected);
        EXPECT_EQ(estimated(items), c.estimated);
        TearDown();
    }
}

// A file whose end is never found runs to the next file, but no further than an end search of its
// format looks (the analysers' maximum stream size, which is the largest lost-file size) and than the
// largest lost-file size where that limit is on: alone on a large disk, it would run to the disk's end.
TEST_F(RawAnalyserScan, AnOpenEndStopsAtTheLargestLostFileSize) {
    constexpr int64_t kMiB = 1 << 20;
    constexpr uint64_t kBlocks = 16384;  // 8 MiB
    Bytes toc(512, 0);
    toc[0] = 0x2A;
    struct Case {
        const char* what;
        bool limitOn;
        int64_t limit;
        int64_t expected;  // of each file
    };
    const Case cases[] = {
        {"the limit on", true, kMiB, kMiB},
        {"the limit off: the maximum stream size still holds", false, kMiB, kMiB},
        {"a limit larger than the disk", true, 64 * kMiB, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeCarvingDisk(kBlocks, {{100, pdf()}, {8192, toc}});
        const auto items = carve([&](TRecovery& e) {
            e.setOption(c.limitOn, roMaxLostFileSize);
            e.getScanParams().MaxLostFileSize = c.limit;
        });
        const int64_t pdfSize = c.expected ? c.expected : (8192 - 100) * 512;
        const int64_t tocSize = c.expected ? c.expected : (static_cast<int64_t>(kBlocks) - 8192) * 512;
        EXPECT_EQ(sizes(items), (std::map<std::string, int64_t>{{"document/pdf/100.pdf", pdfSize},
                                                                {"application/x-toc/8192.toc", tocSize}}));
        EXPECT_EQ(estimated(items),
                  (std::set<std::string>{"document/pdf/100.pdf", "application/x-toc/8192.toc"}));
        TearDown();
    }
}

TEST_F(RawAnalyserScan, AFileInTheLastBlockRunsToTheDisksLastByte) {
    makeCarvingDisk(32, {{31, jpegWithoutScan()}});
    EXPECT_EQ(sizes(carve()), (std::map<std::string, int64_t>{{"image/jpeg/31.jpg", 512}}));
}

TEST_F(RawAnalyserScan, FoldersAreNamedByTheTranslatedCategory) {
    struct Translating : ScriptedObserver {
        void RecoveryTranslate(const std::string& key, std::string& text) override {
            text = key == "Category_image" ? "Pictures" : "core_" + key;
        }
    };
    makeCarvingDisk(16, {{2, jpeg(50, 5)}, {6, pdf()}});
    Translating translating;
    TRecovery& e = makeEngine(fsBit(TFileSystemType::Raw));
    e.setObserver(&translating);
    e.setScanType(TScanType::scanLostFiles);
    ASSERT_TRUE(e.doScan());
    std::map<std::string, Carved> items;
    collect(*e.getRootItem(), "", items);
    // A key the language does not know comes back under the observer's prefix: the major type stays.
    EXPECT_EQ(items.count("Pictures/jpeg/2.jpg"), 1u);
    EXPECT_EQ(items.count("document/pdf/6.pdf"), 1u);
    EXPECT_EQ(items.size(), 2u);
}

TEST_F(RawAnalyserScan, TheWindowHearsOfFoundFilesInBatches) {
    std::map<uint64_t, Bytes> starts;
    for (uint64_t b = 0; b < 300; ++b) starts[b] = jpegWithoutScan();
    makeCarvingDisk(320, starts);
    const auto items = carve();
    EXPECT_EQ(items.size(), 300u);
    EXPECT_EQ(engine->getStatistic().TotalFilesFound.load(), 300u);
    // The clock stands still: the first file at once, the rest when the scan ends.
    EXPECT_EQ(observer.itemsFound.size(), 2u);
}

TEST_F(RawAnalyserScan, JpegStartsWithoutEndsStayBounded) {
    // 2048 blocks in a row begin JPEGs whose scan data never ends, then 15 MiB of zeros: each file ends
    // at the next start and the last at the disk's end, and the end searches read a few times the disk,
    // not the rest of the disk once per file.
    constexpr uint64_t kBlocks = 32768;
    constexpr uint64_t kStarts = 2048;
    std::map<uint64_t, Bytes> starts;
    const Bytes endless = jpeg(400, 6, false);
    for (uint64_t b = 0; b < kStarts; ++b) starts[b] = endless;
    makeCarvingDisk(kBlocks, starts);
    disk->clearCalls();
    const auto items = carve();
    EXPECT_EQ(items.size(), kStarts);
    EXPECT_EQ(items.at("image/jpeg/0.jpg").size, 512);
    EXPECT_EQ(items.at("image/jpeg/2047.jpg").size, static_cast<int64_t>((kBlocks - 2047) * 512));
    uint64_t readBlocks = 0;
    for (const FakeDisk::Call& call : disk->reads()) readBlocks += call.count;
    EXPECT_LE(readBlocks, 8 * kBlocks);
}

TEST_F(RawAnalyserScan, WaitingEndSearchesLookThroughEachByteOnce) {
    // A JPEG start every 64 KiB whose scan data holds no FF: up to the most searches that may wait look
    // for the same end marker at once. The scan's bytes are searched once for all of them, not once for
    // each; and no end is made up for any of them.
    constexpr uint64_t kBlocks = 16384;
    constexpr uint64_t kEvery = 128;
    std::map<uint64_t, Bytes> starts;
    for (uint64_t b = 0; b < kBlocks; b += kEvery)
        starts[b] = jpeg(kEvery * 512 - 200, static_cast<uint8_t>(b / kEvery), false);
    makeCarvingDisk(kBlocks, starts);
    const auto items = carve();
    ASSERT_EQ(items.size(), kBlocks / kEvery);
    for (const auto& [path, carved] : items) {
        SCOPED_TRACE(path);
        EXPECT_EQ(carved.size, static_cast<int64_t>(kEvery * 512));
        EXPECT_TRUE(carved.item->isSizeEstimated());
    }
    const auto* raw = dynamic_cast<const TRawAnalyser*>(engine->getRawAnalyser());
    ASSERT_NE(raw, nullptr);
    EXPECT_GT(raw->endSearchBytes(), 0u);
    EXPECT_LE(raw->endSearchBytes(), kBlocks * 512 * 9 / 8);
}

TEST_F(RawAnalyserScan, AnUnreadableBlockInsideAFileReadsAsZeros) {
    const Bytes picture = jpeg(20 * 512, 7);
    makeCarvingDisk(64, {{2, picture}, {40, pdf()}});
    // The block holding file bytes 4096..4607.
    disk->setUnreadable({10});
    const auto items = carve();
    ASSERT_EQ(items.count("image/jpeg/2.jpg"), 1u);
    const Carved& carved = items.at("image/jpeg/2.jpg");
    EXPECT_EQ(carved.size, static_cast<int64_t>(picture.size()));
    const Bytes data = readItem(*carved.item);
    // Either the read fails, or it gives the file with zeros where the block could not be read: never
    // bytes of another place.
    if (data.size() == picture.size()) {
        Bytes expected = picture;
        std::fill(expected.begin() + 8 * 512, expected.begin() + 9 * 512, 0);
        EXPECT_EQ(data, expected);
    } else {
        EXPECT_LE(data.size(), 8u * 512);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), picture.begin()));
    }
}

// The carving as the engine sees it, fed windows of many blocks: at its first scan position it hands the
// whole disk to scanWindow, a window of the given number of blocks at a time (each beginning where the
// last call said to go on), and sends the engine's scan to the disk's end.
class WindowedCarving : public TAbstractAnalyser {
public:
    SALVOR_CLASS_NAME(WindowedCarving)
    WindowedCarving(TRecovery* recovery, std::unique_ptr<TAbstractAnalyser> raw, const Bytes& image,
                    uint64_t windowBlocks)
        : TAbstractAnalyser(recovery), fRaw(std::move(raw)), fImage(image), fWindowBlocks(windowBlocks) {}
    void scanBegin() override { fRaw->scanBegin(); }
    void scan() override {
        auto& raw = dynamic_cast<TRawAnalyser&>(*fRaw);
        const auto size = static_cast<int64_t>(fImage.size());
        for (int64_t ofs = owner()->getScanDiskOfs(); ofs < size;) {
            const auto n = std::min<int64_t>(static_cast<int64_t>(fWindowBlocks) * 512, size - ofs);
            const std::span<const uint8_t> window(fImage.data() + ofs, static_cast<size_t>(n));
            const int64_t next = raw.scanWindow(window, ofs, 0);
            EXPECT_GE(next, ofs + n);
            EXPECT_EQ(next % 512, 0);
            ofs = next;
        }
        owner()->skipScanToOfs(size);
    }
    void scanEnd() override { fRaw->scanEnd(); }
    int32_t getPreferredAnalyseSize() override { return fRaw->getPreferredAnalyseSize(); }
    bool canSkipBlock(bool isUsed, int64_t block) override { return fRaw->canSkipBlock(isUsed, block); }

private:
    std::unique_ptr<TAbstractAnalyser> fRaw;
    const Bytes& fImage;
    uint64_t fWindowBlocks;
};

TEST_F(RawAnalyserScan, RunsAndWindowsOfManyBlocksCarveAsOneBlockAtATime) {
    CarvingWithFixedEnd withFixedEnd;
    constexpr uint64_t kBlocks = 256;
    struct Layout {
        const char* what;
        std::map<uint64_t, Bytes> pieces;
        bool matcher;
    };
    const Layout layouts[] = {
        {"end markers, next detections, the disk's end",
         {{2, jpeg(700, 1)}, {4, jpeg(300, 2)}, {8, jpegWithoutScan()}, {12, pdf()}, {200, jpeg(40, 3)}},
         true},
        {"a start in every block",
         [] {
             std::map<uint64_t, Bytes> every;
             for (uint64_t b = 0; b < kBlocks; ++b) every[b] = b % 3 ? jpegWithoutScan() : pdf();
             return every;
         }(),
         true},
        // Without the matcher every format is asked at every block; the exact ends skip across windows.
        {"skips past exact ends",
         {{1, fixedEnd(3 * 512 + 100)},
          {3, jpeg(20, 4)},
          {10, fixedEnd(70 * 512)},
          {40, jpeg(30, 5)},
          {90, fixedEnd(600, true)},
          {91, jpeg(10, 6)},
          {255, fixedEnd(512)}},
         false},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        const Bytes image = makeCarvingDisk(kBlocks, layout.pieces);
        auto setUp = [&](TRecovery& e) { e.setOption(layout.matcher, roUseSigMatcherInRawAnalyser); };
        const auto expected = sizes(carve(setUp));
        ASSERT_FALSE(expected.empty());
        TearDown();
        makeCarvingDisk(kBlocks, layout.pieces);
        EXPECT_EQ(sizes(carve(setUp, fsBit(TFileSystemType::ISO))), expected) << "stepping";
        TearDown();
        for (const uint64_t windowBlocks : {uint64_t{1}, uint64_t{3}, uint64_t{64}, kBlocks}) {
            SCOPED_TRACE(windowBlocks);
            makeCarvingDisk(kBlocks, layout.pieces);
            const RawAnalyserFactory plain = TRecovery::setRawAnalyserFactory({});
            TRecovery::setRawAnalyserFactory([&](TRecovery* recovery) {
                RawAnalyserBinding binding = plain(recovery);
                binding.analyser = std::make_unique<WindowedCarving>(recovery, std::move(binding.analyser),
                                                                     image, windowBlocks);
                return binding;
            });
            const auto items = sizes(carve(setUp));
            TRecovery::setRawAnalyserFactory(plain);
            EXPECT_EQ(items, expected);
            TearDown();
        }
    }
}

}  // namespace
}  // namespace salvor::test

namespace salvor::test {
namespace {

TEST_F(RawAnalyserScan, TheRegistrationTableFixesEveryIndex) {
    TRecovery& e = makeEngine(fsBit(TFileSystemType::Raw));
    EXPECT_EQ(e.getExtSigFileName(), GetAllowedDataWritePath(dwptUserConfig) + "extsig.dat");
    TRawAnalyser raw(&e, "");
    const auto& analysers = raw.analysers();
    ASSERT_EQ(analysers.size(), 37u);
    const std::map<size_t, std::string> named = {{0, "TJPEGStreamAnalyser"},  {1, "TM2TSStreamAnalyser"},
                                                 {11, "TMPEGStreamAnalyser"}, {28, "TMySQLStreamAnalyser"},
                                                 {35, "TIFFStreamAnalyser"},  {36, "TBulkStreamAnalyser"}};
    for (const auto& [index, name] : named) EXPECT_EQ(analysers[index]->className(), name) << index;
    // A registered format sits at its name's place and has types; the others hold their places without
    // a type, and no maker is registered under a name the table does not know.
    const std::vector<std::string> registered = registeredStreamAnalyserNames();
    for (const auto& analyser : analysers) {
        const bool built = std::count(registered.begin(), registered.end(), analyser->className()) == 1;
        EXPECT_EQ(analyser->mimeEntries().empty(), !built) << analyser->className();
    }
    for (const std::string& name : registered) {
        if (name == "TTextStreamAnalyser") continue;  // joins only with the option for text files
        EXPECT_EQ(std::count_if(analysers.begin(), analysers.end(),
                                [&](const auto& a) { return name == a->className(); }),
                  1)
            << name;
    }
    // Every format's signatures and every row of the table fit the scan's matcher, with room left for
    // the external rows.
    TSigMatcher all(TRawAnalyser::kMatchWindow);
    for (size_t i = 0; i < analysers.size(); ++i)
        analysers[i]->registerSignatures(all, static_cast<uint8_t>(i));
    EXPECT_LT(all.getSignatureCount(), TSigMatcher::kMaxSignatures);
    EXPECT_GE(all.getSignatureCount(), TBulkStreamAnalyser::kBuiltInRows + 50);
    EXPECT_EQ(raw.getMimeTypes().getByMime("image/jpeg")->analyser, analysers[0].get());
    EXPECT_EQ(raw.getMimeTypes().getByMime("document/pdf")->analyser, analysers[36].get());
    EXPECT_EQ(raw.activeMimeList().size(), raw.getMimeTypes().getCount());
}

TEST_F(RawAnalyserScan, PlainTextJoinsLastWithTheOptionForTextFiles) {
    TRecovery& e = makeEngine(fsBit(TFileSystemType::Raw));
    for (const bool on : {false, true}) {
        e.setOption(on, roTextAnalyser);
        TRawAnalyser raw(&e, "");
        ASSERT_EQ(raw.analysers().size(), on ? 38u : 37u);
        if (on) {
            EXPECT_EQ(std::string(raw.analysers()[37]->className()), "TTextStreamAnalyser");
        }
    }
}

}  // namespace
}  // namespace salvor::test
