#include "carving/jpeg_analyser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>

#include "core/md5.h"
#include "disk/memory_disk.h"
#include "platform/temp_folder.h"
#include "support/captured_log.h"
#include "support/probe_run.h"
#include "support/run_program.h"

namespace salvor {
namespace {

using test::CapturedLog;

// The pictures made by tests/fixtures/make_jpeg_samples.sh (once per build tree); empty when one could
// not be made, with the reason in *whyNot.
std::vector<uint8_t> sample(const std::string& name, std::string* whyNot) {
    static std::once_flag once;
    const std::string folder = std::string(SALVOR_BINARY_DIR) + "/fixtures/jpeg";
    std::call_once(once, [&] {
        test::runProgram(
            {"bash", std::string(SALVOR_SOURCE_DIR) + "/tests/fixtures/make_jpeg_samples.sh", folder});
    });
    std::ifstream in(folder + "/" + name, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool isJpeg = bytes.size() > 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF &&
                        bytes[bytes.size() - 2] == 0xFF && bytes.back() == 0xD9;
    if (!bytes.empty() && !isJpeg) {
        *whyNot = name + " is no JPEG file from start to end marker (is convert ImageMagick's?)";
        return {};
    }
    if (bytes.empty()) {
        std::ifstream missing(folder + "/" + name + ".missing");
        std::string why;
        *whyNot = name + " needs " + (std::getline(missing, why) ? why : "make_jpeg_samples.sh to run");
    }
    return bytes;
}

#define SAMPLE(var, name)                                                                                    \
    std::string var##Why;                                                                                    \
    const std::vector<uint8_t> var = sample(name, &var##Why);                                                \
    if (var.empty()) GTEST_SKIP() << var##Why;

// A disk of zeros (claimed size; only the bytes given are held) with pictures placed in it, read through
// a cache of 64 KiB lines as the scan reads it.
struct CarveRig {
    explicit CarveRig(std::vector<uint8_t> bytes, uint64_t diskBytes = 0)
        : disk(std::move(bytes), diskBytes / 512), cache(&disk, 4 * 65536, 65536) {}

    // Detects at start and closes the file at provisionalEnd, as the raw analyser does.
    TAnalyseResult close(uint64_t start, uint64_t provisionalEnd) {
        TAnalyseResult result;
        EXPECT_TRUE(stream.seek(TDataStream::kFromStart, static_cast<int64_t>(start)));
        EXPECT_TRUE(jpeg.analyseStream(stream, result));
        result.end = provisionalEnd;
        // The scan has read the bytes up to the close.
        result.readLimit = provisionalEnd + 1;
        EXPECT_FALSE(jpeg.findStreamEnd(stream, result));
        EXPECT_TRUE(stream.isLittleEndian());
        return result;
    }

    TMemoryDisk disk;
    TCachedDisk cache;
    TDiskDataStream raw{&cache};
    TComfortDataStream stream{&raw};
    TJPEGStreamAnalyser jpeg;
};

std::vector<uint8_t> place(size_t size,
                           std::initializer_list<std::pair<size_t, const std::vector<uint8_t>*>> files) {
    std::vector<uint8_t> bytes(size);
    for (const auto& [at, file] : files)
        std::copy(file->begin(), file->end(), bytes.begin() + static_cast<ptrdiff_t>(at));
    return bytes;
}

TEST(JPEGAnalyser, DetectsTheStartMarkerOnly) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool detected;
    };
    const Case cases[] = {{"SOI and APP0", {0xFF, 0xD8, 0xFF, 0xE0}, true},
                          {"SOI and a fill byte", {0xFF, 0xD8, 0xFF, 0xFF}, true},
                          {"SOI without a marker", {0xFF, 0xD8, 0x00, 0xE0}, false},
                          {"EOI", {0xFF, 0xD9, 0xFF, 0xE0}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes(4096);
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + 1024);
        CarveRig rig(bytes);
        ASSERT_TRUE(rig.stream.seek(TDataStream::kFromStart, 1024));
        TAnalyseResult result;
        result.end = 7;
        EXPECT_EQ(rig.jpeg.analyseStream(rig.stream, result), c.detected);
        if (c.detected) {
            EXPECT_EQ(result.mimeType, "image/jpeg");
            EXPECT_EQ(result.start, 1024u);
            EXPECT_EQ(result.end, 0u);
            EXPECT_TRUE(result.openEnd);
            EXPECT_EQ(result.analyser, &rig.jpeg);
        } else {
            EXPECT_EQ(result.end, 7u);
            EXPECT_EQ(result.analyser, nullptr);
        }
    }
    // The signature's bytes at the disk's very end.
    std::vector<uint8_t> last(512);
    last[510] = 0xFF;
    last[511] = 0xD8;
    CarveRig rig(last);
    ASSERT_TRUE(rig.stream.seek(TDataStream::kFromEnd, 2));
    TAnalyseResult result;
    EXPECT_FALSE(rig.jpeg.analyseStream(rig.stream, result));
    EXPECT_EQ(rig.jpeg.getMimeListText(), "TJPEGStreamAnalyser [ image/jpeg image/mpo ]");
}

TEST(JPEGAnalyser, EndsAtTheLastByteOfRealPictures) {
    SAMPLE(baseline, "baseline.jpg");
    SAMPLE(progressive, "progressive.jpg");
    SAMPLE(exif, "exif.jpg");
    // The thumbnail's own end marker comes first in the file: the walk must skip its segment.
    ASSERT_LT(std::search(exif.begin(), exif.end(), baseline.end() - 2, baseline.end()) - exif.begin(),
              static_cast<ptrdiff_t>(exif.size() - 2));
    std::vector<uint8_t> fillByte = baseline;  // a fill byte before the end marker: ... FF FF D9
    fillByte.insert(fillByte.end() - 2, 0xFF);
    struct Case {
        const char* what;
        const std::vector<uint8_t>* file;
        uint64_t closedAt;  // the next detection: the file was closed at the byte before it
    };
    const Case cases[] = {
        {"baseline, next file 1 MiB later", &baseline, 4096 + (1 << 20)},
        {"progressive", &progressive, 4096 + (1 << 20)},
        {"EXIF thumbnail", &exif, 4096 + (1 << 20)},
        {"fill byte before EOI", &fillByte, 4096 + (1 << 20)},
        {"next file in the next sector", &baseline, (4096 + baseline.size() + 511) / 512 * 512},
        {"last file on the disk", &baseline, 2 << 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CarveRig rig(place(2 << 20, {{4096, c.file}}));
        const TAnalyseResult result = rig.close(4096, c.closedAt - 1);
        EXPECT_EQ(result.end, 4096 + c.file->size() - 1);
        EXPECT_EQ(result.mimeType, "image/jpeg");
    }
}

TEST(JPEGAnalyser, StartsWithoutAnEndStayWhereTheyWereClosed) {
    SAMPLE(baseline, "baseline.jpg");
    constexpr uint64_t kDisk = 64 << 20;  // claimed; the bytes past the file read as zeros
    const std::vector<uint8_t> truncated(baseline.begin(), baseline.begin() + 20000);
    std::vector<uint8_t> garbage = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
    for (int i = 0; i < 5000; ++i) garbage.push_back(static_cast<uint8_t>(i * 7 % 251));
    // APP1 segments of the largest length, one after another, none of them the scan data.
    std::vector<uint8_t> segments = {0xFF, 0xD8};
    while (segments.size() < (8u << 20)) {
        const size_t at = segments.size();
        segments.resize(at + 65537);
        segments[at] = 0xFF;
        segments[at + 1] = 0xE1;
        segments[at + 2] = 0xFF;
        segments[at + 3] = 0xFF;
    }
    std::vector<uint8_t> zeroLength = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x00, 0xFF, 0xDA, 0x00, 0x08};
    std::vector<uint8_t> lengthTwo = {0xFF, 0xD8};
    for (int i = 0; i < 100; ++i) lengthTwo.insert(lengthTwo.end(), {0xFF, 0xE1, 0x00, 0x02});
    struct Case {
        const char* what;
        const std::vector<uint8_t>* file;
        uint64_t closedAt;
        bool warned;  // "EOI marker not found"
    };
    const Case cases[] = {{"truncated, last on a large disk", &truncated, kDisk, true},
                          {"truncated, closed early (the search goes on)", &truncated, 4096 + 100000, false},
                          {"start marker and garbage", &garbage, 4096 + 100000, false},
                          {"segments without scan data", &segments, 4096 + (1 << 20), false},
                          {"zero segment length", &zeroLength, 4096 + 100000, false},
                          {"segments of length 2", &lengthTwo, 4096 + 100000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CarveRig rig(place(4096 + c.file->size(), {{4096, c.file}}), kDisk);
        CapturedLog log;
        const TAnalyseResult result = rig.close(4096, c.closedAt - 1);
        EXPECT_EQ(result.end, c.closedAt - 1);
        EXPECT_EQ(result.mimeType, "image/jpeg");
        EXPECT_EQ(log.has(TLogLevel::Warning, "EOI marker not found, wrong JPEG format, exiting"), c.warned);
        // The reads end at the close (the scan's bytes after it are searched as the scan reads them):
        // lines of 64 KiB read.
        EXPECT_LE(rig.cache.missCount(), (c.closedAt - 4096) / 65536 + 2);
    }
}

TEST(JPEGAnalyser, RandomSegmentsEndInsideTheBound) {
    std::mt19937_64 rng(17);
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        // Marker-shaped bytes: segments with random codes and lengths, scan data, end and start markers.
        std::vector<uint8_t> bytes(128 * 1024);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng() % 4 ? rng() : 0xFF);
        for (size_t at = 4096; at + 4 < bytes.size(); at += 1 + rng() % 600) {
            static constexpr uint8_t kCodes[] = {0xE0, 0xE1, 0xDB, 0xC0, 0xDA, 0xD9, 0xD8, 0x00};
            bytes[at] = 0xFF;
            bytes[at + 1] = kCodes[rng() % std::size(kCodes)];
            bytes[at + 2] = static_cast<uint8_t>(rng() % 3 ? 0 : rng());
            bytes[at + 3] = static_cast<uint8_t>(rng());
        }
        bytes[4096] = 0xFF;
        bytes[4097] = 0xD8;
        bytes[4098] = 0xFF;
        const uint64_t closedAt = 4096 + 512 + rng() % (bytes.size() - 4096 - 512);
        CarveRig rig(bytes);
        const TAnalyseResult result = rig.close(4096, closedAt - 1);
        EXPECT_GE(result.end, 4096u);
        EXPECT_LT(result.end, closedAt);
        EXPECT_TRUE(result.mimeType == "image/jpeg" || result.mimeType == "image/mpo") << result.mimeType;
    }
}

// Closed early, the search stops at the bytes the scan has read and says where it goes on; the marker
// found there later ends the picture, however early the close was.
TEST(JPEGAnalyser, EndSearchGoesOnWhereTheCloseStoppedIt) {
    SAMPLE(baseline, "baseline.jpg");
    for (const uint64_t closedAfter : {baseline.size() * 3 / 4, baseline.size() / 4, uint64_t{2048}}) {
        SCOPED_TRACE(closedAfter);
        CarveRig rig(place(1 << 20, {{4096, &baseline}}));
        TAnalyseResult result = rig.close(4096, 4096 + closedAfter - 1);
        EXPECT_EQ(result.end, 4096 + closedAfter - 1);
        EXPECT_FALSE(result.endFound);
        EXPECT_GE(result.searchFrom, 4096 + closedAfter - 1);
        EXPECT_LE(result.searchFrom, 4096 + closedAfter);
        const uint64_t eoi = 4096 + baseline.size() - 2;
        result.readLimit = eoi + 512;
        rig.jpeg.endMarkerFound(rig.stream, result, eoi);
        EXPECT_EQ(result.end, eoi + 1);
        EXPECT_TRUE(result.endFound);
        EXPECT_EQ(result.searchFrom, 0u);
        EXPECT_TRUE(rig.stream.isLittleEndian());
    }
    // Closed inside a header segment: the walk over the segments stops before the next one, and goes on
    // there once the scan has read it.
    {
        std::vector<uint8_t> segmented = {0xFF, 0xD8, 0xFF, 0xEF, 0xFF, 0xFF};
        segmented.resize(segmented.size() + 65533, 0x20);
        segmented.insert(segmented.end(), baseline.begin() + 2, baseline.end());
        CarveRig rig(place(1 << 20, {{4096, &segmented}}));
        TAnalyseResult result = rig.close(4096, 4096 + 32768 - 1);
        EXPECT_EQ(result.end, 4096u + 32768 - 1);
        EXPECT_FALSE(result.endFound);
        const uint64_t next = 4096 + 2 + 65537;
        EXPECT_EQ(result.searchFrom, next);
        EXPECT_EQ(result.searchNeeds, 4u);
        result.readLimit = 4096 + segmented.size() + 512;
        rig.jpeg.endMarkerFound(rig.stream, result, next);
        EXPECT_EQ(result.end, 4096 + segmented.size() - 1);
        EXPECT_TRUE(result.endFound);
        EXPECT_TRUE(rig.stream.isLittleEndian());
    }
    // The maximum stream size bounds the search as well.
    CarveRig rig(place(1 << 20, {{4096, &baseline}}));
    rig.jpeg.setMaxStreamSize(static_cast<int64_t>(baseline.size() - 1));
    const TAnalyseResult result = rig.close(4096, (1 << 20) - 1);
    EXPECT_EQ(result.end, (1u << 20) - 1);
    EXPECT_EQ(result.searchFrom, 0u);
}

// A large picture in which another format's signature starts at a block, early: the carving closes the
// picture there, and its end search goes on in the bytes the scan reads after, so the picture is carved
// whole, to its end marker, as without the false start.
TEST(JPEGAnalyser, FalseStartInsideAPictureDoesNotCutItThroughTheProbe) {
    SALVOR_NEED_PROBE();
    SAMPLE(big, "big.jpg");
    ASSERT_GT(big.size(), 1u << 20);
    // The same picture with an application segment of the largest length in front of its own: a false
    // start inside it closes the picture before its scan data, and the walk over its segments goes on
    // as the scan reads on.
    std::vector<uint8_t> bigSegment = {0xFF, 0xD8, 0xFF, 0xEF, 0xFF, 0xFF};
    bigSegment.resize(bigSegment.size() + 65533, 0x20);
    bigSegment.insert(bigSegment.end(), big.begin() + 2, big.end());
    struct Case {
        const char* what;
        const std::vector<uint8_t>* file;
        size_t falseStartAt;  // 0: none
    };
    const Case cases[] = {{"%PDF at 1 MiB + 256 KiB", &big, 256 * 1024},
                          {"nothing inside", &big, 0},
                          {"%PDF inside a header segment", &bigSegment, 32 * 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        constexpr size_t kAt = 1 << 20;
        const size_t padded = (kAt + c.file->size() + 511) / 512 * 512;
        std::vector<uint8_t> bytes = place(padded + (1 << 20), {{kAt, c.file}});
        if (c.falseStartAt != 0) std::memcpy(bytes.data() + kAt + c.falseStartAt, "%PDF", 4);
        const std::string picture(bytes.begin() + kAt,
                                  bytes.begin() + static_cast<ptrdiff_t>(kAt + c.file->size()));
        test::TempFolder folder;
        const std::string image = test::writeImage(folder, "inside.img", bytes);
        int exitCode = -1;
        const std::string out = test::runProbe({"scan", image, "--scenario", "carve", "--md5"}, &exitCode);
        EXPECT_EQ(exitCode, 0);
        const auto rows = test::parseProbeRows(out);
        const auto it = std::find_if(rows.begin(), rows.end(), [](const auto& row) {
            return row.first.size() >= 8 && row.first.compare(row.first.size() - 8, 8, "2048.jpg") == 0;
        });
        ASSERT_NE(it, rows.end()) << out;
        EXPECT_EQ(it->second.size, static_cast<int64_t>(c.file->size())) << out;
        EXPECT_EQ(it->second.md5, Md5::hexOf(picture));
    }
}

TEST(JPEGAnalyser, StereoPairsEndAtTheSecondPicture) {
    SAMPLE(baseline, "baseline.jpg");
    SAMPLE(small, "small.jpg");
    // The first picture ends 200 bytes before a sector start.
    const uint64_t nextSector = 8192 + (baseline.size() + 511) / 512 * 512;
    const uint64_t firstStart = nextSector - 200 - baseline.size();
    const uint64_t firstEnd = nextSector - 201;
    struct Case {
        const char* what;
        uint64_t secondAt;
        const char* mime;
        bool endsAtSecond;
    };
    const Case cases[] = {
        {"second 100 bytes behind the first", firstEnd + 101, "image/mpo", true},
        {"second right behind the first", firstEnd + 1, "image/mpo", true},
        {"second at a sector start", nextSector, "image/jpeg", false},
        {"second 300 bytes behind", firstEnd + 301, "image/jpeg", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The second picture is smaller than the largest segment length: walking into it from its SOI as
        // if that were a segment would pass its end.
        CarveRig rig(place(1 << 20, {{firstStart, &baseline}, {c.secondAt, &small}}));
        const TAnalyseResult result = rig.close(firstStart, (1 << 20) - 1);
        EXPECT_EQ(result.mimeType, c.mime);
        EXPECT_EQ(result.end, c.endsAtSecond ? c.secondAt + small.size() - 1 : firstEnd);
    }
}

}  // namespace
}  // namespace salvor
