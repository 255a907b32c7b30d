// salvor-probe on images cut short with truncate: a volume, or the partition holding it, claims more
// bytes than the image holds. The probe lists what the kept part holds, with the content icat gives on
// the whole image, and says once (on standard error and as a warning in the log) that the image ends
// early, with both sizes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/md5.h"
#include "fs/fat/fat_fixtures.h"
#include "fs/ntfs/ntfs_fixtures.h"
#include "platform/temp_folder.h"
#include "support/image_guard.h"
#include "support/run_program.h"

namespace salvor {
namespace {

using test::kProbePath;
using test::runProgram;

struct Case {
    const char* kind;  // "fat" or "ntfs": the fixture script
    const char* image;
    uint64_t keptBytes;     // the cut image's size
    const char* partition;  // the probe's --partition, or "" for a volume filling the image
    uint64_t volumeStart;   // the volume's first byte in the image
    uint64_t claimedBytes;  // what the volume or its partition claims
    const char* claimant;   // how the note names it
    int cutFiles;           // files of the listing that lie partly past the end
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.image << " cut to " << c.keptBytes;
}

std::string fixtureImage(const Case& c, std::string* whyNot) {
    return std::string(c.kind) == "fat" ? test::fatImage(c.image, whyNot)
                                        : ntfstest::ntfsImage(c.image, whyNot);
}

// The first bytes of the image as a file of their own, written with plain reads and writes.
bool copyHead(const std::string& from, const std::string& to, uint64_t bytes) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = in >= 0 && out >= 0;
    std::vector<char> buffer(1 << 20);
    while (ok && bytes > 0) {
        const ssize_t n = ::read(in, buffer.data(), std::min<uint64_t>(bytes, buffer.size()));
        ok = n > 0 && ::write(out, buffer.data(), static_cast<size_t>(n)) == n;
        bytes -= ok ? static_cast<uint64_t>(n) : 0;
    }
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    return ok;
}

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
    return fields;
}

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// path -> inode of the live files `fls -r -p` lists.
std::map<std::string, std::string> flsInodes(const std::string& flsOut) {
    std::map<std::string, std::string> inodes;
    std::istringstream lines(flsOut);
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || line.compare(0, 4, "r/r ") != 0) continue;
        std::string inode = line.substr(4, tab - 4);
        if (inode.empty() || inode[0] == '*') continue;
        if (inode.back() == ':') inode.pop_back();
        inodes[line.substr(tab + 1)] = inode;
    }
    return inodes;
}

class ProbeTruncated : public ::testing::TestWithParam<Case> {};

TEST_P(ProbeTruncated, ListsTheKeptPartAndSaysOnceThatTheImageEndsEarly) {
    const Case& c = GetParam();
    if (!kProbePath) GTEST_SKIP() << "salvor-probe is not built";
    for (const char* tool : {"fls", "icat"})
        if (test::findProgram(tool).empty())
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";
    std::string whyNot;
    const std::string full = fixtureImage(c, &whyNot);
    if (full.empty()) GTEST_SKIP() << whyNot;

    test::TempFolder folder;
    const std::string cut = folder / "cut.img";
    ASSERT_TRUE(copyHead(full, cut, c.keptBytes));
    test::ImageGuard guard(cut);
    std::vector<std::string> args{kProbePath, "-logfile", folder / "log.txt", "-log", "warning", "ls",
                                  cut,        "--md5"};
    if (*c.partition) args.insert(args.end(), {"--partition", c.partition});
    std::string out;
    std::string err;
    runProgram(args, &out, &err);
    const std::string log = test::readFile(folder / "log.txt");

    // Once on standard error and once in the log, with what is claimed and what is there.
    const std::string note =
        Format("ends early: %s claims %u bytes from byte %u, but the image holds %u bytes", c.claimant,
               c.claimedBytes, c.volumeStart, c.keptBytes);
    EXPECT_EQ(occurrences(err, "ends early"), 1) << err;
    EXPECT_EQ(occurrences(err, note), 1) << err;
    EXPECT_EQ(occurrences(log, "ends early"), 1) << log;
    EXPECT_EQ(occurrences(log, "WARNING : TImageDisk > Image file (cut.img) " + note), 1) << log;

    // Every file read whole has icat's content on the whole image; the files that reach past the end are
    // marked Unreadable (what lies past the end reads as zeros, or not at all), never passed off as whole.
    std::string flsOut;
    std::vector<std::string> flsArgs{"fls", "-r", "-p"};
    if (c.volumeStart) flsArgs.insert(flsArgs.end(), {"-o", std::to_string(c.volumeStart / 512)});
    flsArgs.push_back(full);
    ASSERT_EQ(runProgram(flsArgs, &flsOut), 0);
    const auto inodes = flsInodes(flsOut);
    int readable = 0, unreadable = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto f = splitTabs(line);
        if (f.size() < 6 || f[2] != "r") continue;
        if (f[5] == "read-error" || f[3].find("Unreadable") != std::string::npos) {
            ++unreadable;
            continue;
        }
        const auto it = inodes.find(f[0]);
        if (it == inodes.end()) continue;  // the file system's own files, which fls names differently
        std::vector<std::string> icatArgs{"icat"};
        if (c.volumeStart) icatArgs.insert(icatArgs.end(), {"-o", std::to_string(c.volumeStart / 512)});
        icatArgs.insert(icatArgs.end(), {full, it->second});
        std::string content;
        ASSERT_EQ(runProgram(icatArgs, &content), 0) << f[0];
        EXPECT_EQ(f[5], Md5::hexOf(content)) << f[0];
        ++readable;
    }
    EXPECT_GE(readable, 1) << out;
    EXPECT_EQ(unreadable, c.cutFiles) << out;
}

constexpr uint64_t kMiB = 1024 * 1024;

INSTANTIATE_TEST_SUITE_P(
    Images, ProbeTruncated,
    ::testing::Values(
        // 32 MiB of NTFS (the last sector is the backup boot sector, outside the volume's count).
        Case{"ntfs", "lost_source.img", 12 * kMiB, "", 0, 32 * kMiB - 512, "the NTFS volume", 4},
        Case{"fat", "fat32.img", 20 * kMiB, "", 0, 48 * kMiB, "the FAT volume", 1},
        // The FAT partition at 1 MiB of a 40 MiB MBR disk, cut inside the partition.
        Case{"fat", "mbr.img", 20 * kMiB, "0", kMiB, 30 * kMiB, "partition \"Part00 (FAT)\"", 0}));

}  // namespace
}  // namespace salvor
