// What salvor-probe says of a running operation: every command that runs one ends its progress on 100 %
// when it went through its work (however its figures were thinned out, and also when it is too short for
// any figure to pass), or says where it stopped and why; the counts it prints are those of what it lists,
// writes or saves; and a carving scan says what it does.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fs/fat/fat_fixtures.h"
#include "platform/temp_folder.h"
#include "support/probe_run.h"
#include "support/run_program.h"
#include "support/scratch_mounts.h"

namespace salvor::test {
namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// "<what runs> 42.0%": a blank, digits, a point, one digit and the percent sign at the end.
bool isFigureLine(const std::string& line) {
    const size_t blank = line.rfind(' ');
    if (blank == std::string::npos || line.size() < blank + 5 || line.back() != '%') return false;
    const std::string figure = line.substr(blank + 1, line.size() - blank - 2);
    const size_t point = figure.find('.');
    return point != std::string::npos && point > 0 && point + 2 == figure.size() &&
           figure.find_first_not_of("0123456789.") == std::string::npos;
}

// The last progress line on standard error: "<what runs> 42.0%" or "<what runs> stopped ...: why".
std::string lastProgressLine(const std::string& err) {
    std::string last;
    for (const std::string& line : linesOf(err))
        if (isFigureLine(line) || line.find(" stopped at ") != std::string::npos ||
            line.find(" stopped: ") != std::string::npos)
            last = line;
    return last;
}

// The number after "<key>" in the last line of err that holds it; -1 when none does.
int64_t lastNumberAfter(const std::string& err, const std::string& key) {
    const size_t at = err.rfind(key);
    if (at == std::string::npos) return -1;
    return std::stoll(err.substr(at + key.size()));
}

struct TreeCounts {
    int64_t files = 0, folders = 0, volumes = 0;
    bool operator==(const TreeCounts&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TreeCounts& c) {
    return out << c.files << " file(s), " << c.folders << " folder(s), " << c.volumes << " volume(s)";
}

// What a scan's listing holds (a top-level folder is a volume) ...
TreeCounts listedCounts(const std::string& out) {
    TreeCounts c;
    for (const std::string& line : linesOf(out)) {
        const std::vector<std::string> f = splitTabs(line);
        if (f.size() < 3) continue;
        if (f[2] != "d")
            ++c.files;
        else if (f[0].find('/') == std::string::npos)
            ++c.volumes;
        else
            ++c.folders;
    }
    return c;
}

// ... and what its last counters line says.
TreeCounts countedCounts(const std::string& err) {
    TreeCounts c;
    const size_t at = err.rfind("found: ");
    if (at == std::string::npos) return {-1, -1, -1};
    std::sscanf(err.c_str() + at, "found: files=%ld folders=%ld volumes=%ld", &c.files, &c.folders,
                &c.volumes);
    return c;
}

int64_t filesBelow(const std::string& folder) {
    int64_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file()) ++n;
    return n;
}

int64_t fileBytes(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

class ProbeProgress : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kProbePath) GTEST_SKIP() << "salvor-probe is not built";
    }
    ProbeHomeRun probe(const std::vector<std::string>& args) { return runProbeIn(args, dir.path()); }
    TempFolder dir;
};

TEST_F(ProbeProgress, EveryOperationEndsOnOneHundredPercent) {
    SALVOR_FAT_IMAGE(fixture, "fat12.img");
    // The image a command writes is a copy of its own; the others read the fixture.
    const std::string original = readFile(fixture);
    auto copyOf = [&](const std::string& name) {
        writeFile(dir / name, original);
        return dir / name;
    };
    const std::string target = copyOf("target.img");
    struct Command {
        std::vector<std::string> args;
        const char* task;  // the beginning of the last progress line
    };
    const Command commands[] = {
        {{"scan", fixture, "--scenario", "deleted"}, "Done"},
        {{"scan", fixture, "--scenario", "lost"}, "Done"},
        {{"scan", fixture, "--scenario", "volumes"}, "Done"},
        {{"scan", fixture, "--scenario", "carve"}, "Done"},
        {{"save", fixture, "--to", dir / "browsed"}, "Saving the recovered files ..."},
        {{"save", fixture, "--scenario", "deleted", "--to", dir / "scanned"},
         "Saving the recovered files ..."},
        {{"image", fixture, "--to", dir / "image.img"}, "Creating the image file ..."},
        {{"copy", fixture, "--to", target, "--yes"}, "Copying the disk ..."},
        {{"refresh", target, "--yes"}, "Reading and rewriting every block of the disk ..."},
        {{"wipe-disk", target, "--yes"}, "Wiping the disk ..."},
        {{"diagnose", fixture}, "diagnose"},
        {{"wipe", copyOf("wipe.img"), "--scenario", "deleted", "SALVOR12/_ONE.BIN", "--yes"},
         "Wiping the files ..."},
        {{"report", fixture, "--text", "--scenario", "deleted"}, "Done"},
        {{"search", fixture, "--name", "txt"}, "Searching the names of what was found..."},
        {{"raid-probe", "--level", "0", "--stripes", "16 32", fixture, copyOf("member.img")}, "probe"},
    };
    for (const Command& c : commands) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const ProbeHomeRun run = probe(c.args);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(lastProgressLine(run.err), std::string(c.task) + " 100.0%") << run.err;
    }
}

TEST_F(ProbeProgress, CountsAreWhatWasListedWrittenAndSaved) {
    SALVOR_FAT_IMAGE(fixture, "fat12.img");
    const int64_t imageBytes = fileBytes(fixture);

    // A scan's last counters are its listing; a save of what it found saves every file it listed.
    for (const char* scenario : {"deleted", "lost"}) {
        SCOPED_TRACE(scenario);
        const ProbeHomeRun scan = probe({"scan", fixture, "--scenario", scenario});
        ASSERT_EQ(scan.code, 0) << scan.err;
        const TreeCounts listed = listedCounts(scan.out);
        EXPECT_GT(listed.files, 0);
        EXPECT_EQ(countedCounts(scan.err), listed);
        const std::string to = dir / (std::string("saved-") + scenario);
        const ProbeHomeRun save = probe({"save", fixture, "--scenario", scenario, "--to", to});
        ASSERT_EQ(save.code, 0) << save.err;
        EXPECT_EQ(countedCounts(save.err), listed);
        EXPECT_EQ(lastNumberAfter(save.err, "saved: "), listed.files);
        EXPECT_EQ(filesBelow(to), listed.files);
    }

    // The whole-disk tools count the bytes they wrote: the whole source.
    const ProbeHomeRun image = probe({"image", fixture, "--to", dir / "image.img"});
    ASSERT_EQ(image.code, 0) << image.err;
    EXPECT_EQ(lastNumberAfter(image.err, "written: "), imageBytes);
    EXPECT_EQ(fileBytes(dir / "image.img"), imageBytes);
    const ProbeHomeRun wipe = probe({"wipe-disk", dir / "image.img", "--yes"});
    ASSERT_EQ(wipe.code, 0) << wipe.err;
    EXPECT_EQ(lastNumberAfter(wipe.err, "written: "), imageBytes);

    // The diagnostics class every block of the image once.
    const ProbeHomeRun diagnose = probe({"diagnose", fixture});
    ASSERT_EQ(diagnose.code, 0) << diagnose.err;
    int64_t blocks = 0;
    for (const std::string& line : linesOf(diagnose.out)) {
        const std::vector<std::string> f = splitTabs(line);
        if (f.size() == 2) blocks += std::stoll(f[1]);
    }
    EXPECT_EQ(blocks, imageBytes / 512);
}

TEST_F(ProbeProgress, AnOperationThatFailsSaysWhereItStopped) {
    if (const std::string why = ScratchMounts::whyNotPossible(); !why.empty()) GTEST_SKIP() << why;
    // A sparse image on a file system too small for its blocks: the wipe's writes fail.
    const std::string mountPoint = dir / "small";
    std::filesystem::create_directory(mountPoint);
    ScratchMounts mounts;
    ASSERT_TRUE(mounts.tmpfs(mountPoint, "512k")) << mounts.lastError();
    const std::string image = mountPoint + "/sparse.img";
    ASSERT_EQ(::truncate(image.c_str(), 0), -1);
    writeFile(image, "");
    ASSERT_EQ(::truncate(image.c_str(), 4 << 20), 0);
    const ProbeHomeRun run = probe({"wipe-disk", image, "--yes"});
    EXPECT_EQ(run.code, 1) << run.err;
    const std::string last = lastProgressLine(run.err);
    EXPECT_EQ(last.rfind("Wiping the disk ... stopped", 0), 0u) << run.err;
    EXPECT_NE(last.find(": an error ended it"), std::string::npos) << run.err;
}

TEST_F(ProbeProgress, TheScanSaysWhatItLooksFor) {
    SALVOR_FAT_IMAGE(fixture, "fat12.img");
    struct Case {
        const char* scenario;
        const char* announced;
    };
    for (const Case& c :
         {Case{"deleted", "Scanning for deleted files"}, Case{"lost", "Scanning for lost files"},
          Case{"volumes", "Scanning for lost partitions"},
          Case{"carve", "Scanning for files by their content"}}) {
        SCOPED_TRACE(c.scenario);
        const ProbeHomeRun run = probe({"scan", fixture, "--scenario", c.scenario});
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(linesOf(run.err).at(0), c.announced);
    }
}

}  // namespace
}  // namespace salvor::test
