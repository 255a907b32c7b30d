// salvor-probe scan --scenario carve on the carving test image (tests/fixtures/make_carving_image.sh)
// against the image's list of truth: every JPEG exact, every file of the table-driven formats at its
// start block with its MIME type and the length the carving's rules give, nothing split inside a file.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "support/image_guard.h"
#include "support/run_program.h"

namespace salvor::test {
namespace {

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
    return fields;
}

struct TruthRow {
    uint64_t offset = 0;
    uint64_t length = 0;
    std::string mime;
    std::string ext;
    std::string md5;
    uint64_t expectedLength = 0;
    std::string expectedMd5;
    std::string kind;
    std::string name;
};

struct CarvedRow {
    std::string path;
    uint64_t size = 0;
    std::string md5;
};

constexpr int kSizeMiB = 48;

// The image and its list, made once per build tree; empty paths when they could not be made (why says).
bool carvingImage(std::string& image, std::string& list, std::string& why) {
    static std::once_flag once;
    static int scriptResult = 0;
    const std::string folder = std::string(SALVOR_BINARY_DIR) + "/fixtures/carving";
    std::call_once(once, [&] {
        scriptResult =
            runProgram({"bash", std::string(SALVOR_SOURCE_DIR) + "/tests/fixtures/make_carving_image.sh",
                        folder, std::to_string(kSizeMiB)});
    });
    image = folder + "/carving-" + std::to_string(kSizeMiB) + ".img";
    list = folder + "/carving-" + std::to_string(kSizeMiB) + ".list";
    struct stat st {};
    if (::stat(image.c_str(), &st) == 0 && ::stat(list.c_str(), &st) == 0) return true;
    std::ifstream missing(image + ".missing");
    if (!std::getline(missing, why))
        why = "make_carving_image.sh exited with " + std::to_string(scriptResult);
    return false;
}

std::vector<TruthRow> readTruth(const std::string& list) {
    std::vector<TruthRow> rows;
    std::ifstream in(list);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        const auto f = splitTabs(line);
        if (f.size() != 9) continue;
        rows.push_back(
            {std::stoull(f[0]), std::stoull(f[1]), f[2], f[3], f[4], std::stoull(f[5]), f[6], f[7], f[8]});
    }
    return rows;
}

TEST(CarvingManifest, TheProbeFindsWhatTheListExpects) {
    if (!kProbePath) GTEST_SKIP() << "built without salvor-probe";
    std::string image, list, why;
    if (!carvingImage(image, list, why)) GTEST_SKIP() << "the carving image: " << why;
    const std::vector<TruthRow> truth = readTruth(list);
    ASSERT_GT(truth.size(), 40u);

    std::string out, err;
    test::ImageGuard guard(image);
    ASSERT_EQ(runProgram({kProbePath, "scan", image, "--scenario", "carve", "--md5"}, &out, &err), 0) << err;
    std::map<uint64_t, CarvedRow> byBlock;  // carved files by start block
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto f = splitTabs(line);
        if (f.size() < 6 || f[2] != "r") continue;
        const std::string name = f[0].substr(f[0].rfind('/') + 1);
        byBlock[std::stoull(name.substr(0, name.find('.')))] = {f[0], std::stoull(f[1]), f[5]};
    }

    int jpegs = 0, tableRows = 0, closedEnds = 0;
    for (const TruthRow& t : truth) {
        SCOPED_TRACE(t.name + " at " + std::to_string(t.offset));
        const uint64_t block = t.offset / 512;
        const auto found = byBlock.find(block);
        if (t.mime == "-") {
            EXPECT_EQ(found, byBlock.end()) << "a decoy of a format not carved yet was carved";
            continue;
        }
        ASSERT_NE(found, byBlock.end()) << "not carved";
        const CarvedRow& c = found->second;
        const std::string minor = t.mime.substr(t.mime.find('/') + 1);
        EXPECT_EQ(c.path.substr(c.path.find('/') + 1), minor + "/" + std::to_string(block) + "." + t.ext);
        EXPECT_EQ(c.size, t.expectedLength);
        EXPECT_EQ(c.md5, t.expectedMd5);
        if (t.kind != "file") continue;
        if (t.ext == "jpg" || t.ext == "mpo") {
            ++jpegs;
            EXPECT_EQ(c.md5, t.md5) << "a JPEG is carved exactly";
        } else {
            ++tableRows;
            // A format with an end of its own gives the file exactly.
            if (t.expectedLength == t.length) ++closedEnds;
        }
    }
    EXPECT_GT(jpegs, 10);
    EXPECT_GT(tableRows, 10);
    EXPECT_GT(closedEnds, 20);

    // Nothing carved begins inside a file: no file is split.
    for (const auto& [block, c] : byBlock) {
        const uint64_t at = block * 512;
        for (const TruthRow& t : truth)
            if (t.kind == "file" && at > t.offset && at < t.offset + t.length)
                ADD_FAILURE() << c.path << " starts inside " << t.name << " at " << t.offset;
    }
}

// A file whose end the carving did not find runs to the next file found: its size is no file's, and the
// listing says so (flagged SizeEstimated, counted on standard error) so that nobody saves noise taking it
// for a file. A file carved exactly (every JPEG ends on its end marker) is not flagged.
TEST(CarvingManifest, FilesWithoutAnEndFoundSayTheirSizeIsEstimated) {
    if (!kProbePath) GTEST_SKIP() << "built without salvor-probe";
    std::string image, list, why;
    if (!carvingImage(image, list, why)) GTEST_SKIP() << "the carving image: " << why;
    const std::vector<TruthRow> truth = readTruth(list);

    std::string out, err;
    test::ImageGuard guard(image);
    ASSERT_EQ(runProgram({kProbePath, "scan", image, "--scenario", "carve"}, &out, &err), 0) << err;
    struct Row {
        std::string path;
        uint64_t size = 0;
        bool estimated = false;
    };
    std::map<uint64_t, Row> byBlock;
    int64_t flagged = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto f = splitTabs(line);
        if (f.size() < 5 || f[2] != "r") continue;
        const std::string name = f[0].substr(f[0].rfind('/') + 1);
        const bool estimated = f[3].find("SizeEstimated") != std::string::npos;
        byBlock[std::stoull(name.substr(0, name.find('.')))] = {f[0], std::stoull(f[1]), estimated};
        if (estimated) ++flagged;
    }
    int runOn = 0, exact = 0;
    for (const TruthRow& t : truth) {
        const auto found = byBlock.find(t.offset / 512);
        if (t.kind != "file" || found == byBlock.end()) continue;
        SCOPED_TRACE(t.name + " carved as " + found->second.path);
        if (found->second.size != t.length) {
            ++runOn;
            EXPECT_TRUE(found->second.estimated)
                << "carved with " << found->second.size << " of " << t.length << " bytes and not flagged";
        }
        if (t.ext == "jpg" || t.ext == "mpo") {
            ++exact;
            EXPECT_FALSE(found->second.estimated);
        }
    }
    EXPECT_GT(runOn, 10);
    EXPECT_GT(exact, 10);
    const size_t said =
        err.find("scan: " + std::to_string(flagged) + " file(s) found by their content have no end");
    EXPECT_NE(said, std::string::npos) << err;
    // The scan's last counters are its listing, the file it closes at the disk's end included, and its
    // last figure is the whole disk.
    const size_t counters = err.rfind("found: files=");
    ASSERT_NE(counters, std::string::npos) << err;
    EXPECT_EQ(std::stoull(err.substr(counters + 13)), byBlock.size());
    EXPECT_NE(err.find("Done 100.0%\n", counters), std::string::npos) << err;
}

}  // namespace
}  // namespace salvor::test
