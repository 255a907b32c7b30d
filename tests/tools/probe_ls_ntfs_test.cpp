// salvor-probe ls on NTFS images against The Sleuth Kit: the same names and sizes as fls, the same
// content as icat.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/md5.h"
#include "fs/ntfs/ntfs_fixtures.h"
#include "platform/temp_folder.h"
#include "support/image_guard.h"
#include "support/run_program.h"

namespace salvor {
namespace {

using ntfstest::runProgram;

using test::kProbePath;

struct Entry {
    std::string kind;  // "r" or "d"
    int64_t size = -1;
    std::string md5;
    std::string inode;  // fls only
};

// System files ("$MFT", "$Extend/...") and "." are the file system's own; both sides leave them out.
bool isSystemPath(const std::string& path) {
    std::istringstream parts(path);
    for (std::string part; std::getline(parts, part, '/');)
        if (part.empty() || part[0] == '$' || part == "." || part == "..") return true;
    return false;
}

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
    return fields;
}

// path -> entry from `salvor-probe ls IMAGE ARGS --md5`.
std::map<std::string, Entry> probeListing(const std::vector<std::string>& args, int* exitCode) {
    std::vector<std::string> argv{kProbePath, "ls"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--md5");
    std::string out;
    *exitCode = runProgram(argv, &out);
    std::map<std::string, Entry> entries;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto f = splitTabs(line);
        if (f.size() < 6 || isSystemPath(f[0])) continue;
        entries[f[0]] = Entry{f[2], std::stoll(f[1]), f[5], ""};
    }
    return entries;
}

// path -> entry from `fls -r -p -l` (name, then four times, then the size). Left out besides system
// files: named streams ("file:stream", which fls lists as entries of their own and the probe shows as
// a property of the file) and deleted entries ("*"), which a listing of the live tree does not hold.
std::map<std::string, Entry> flsListing(const std::string& flsOut) {
    std::map<std::string, Entry> entries;
    std::istringstream lines(flsOut);
    for (std::string line; std::getline(lines, line);) {
        const auto f = splitTabs(line);
        if (f.size() < 7) continue;
        const std::string& path = f[1];
        std::istringstream head(f[0]);
        std::string type, inode;
        head >> type >> inode;
        if (inode == "*" || isSystemPath(path) || path.find(':') != std::string::npos) continue;
        if (!inode.empty() && inode.back() == ':') inode.pop_back();
        entries[path] = Entry{type.substr(type.size() - 1), std::stoll(f[6]), "", inode};
    }
    return entries;
}

// Both listings hold the same paths with the same kinds, and files the same sizes; checkFile looks at
// the content of each file (theirs, then ours).
void compareListings(const std::map<std::string, Entry>& theirs, const std::map<std::string, Entry>& ours,
                     const char* oracle,
                     const std::function<void(const std::string&, const Entry&, const Entry&)>& checkFile) {
    for (const auto& [path, entry] : theirs) {
        const auto it = ours.find(path);
        if (it == ours.end()) {
            ADD_FAILURE() << path << " is missing";
            continue;
        }
        EXPECT_EQ(it->second.kind, entry.kind) << path;
        if (entry.kind != "r") continue;
        EXPECT_EQ(it->second.size, entry.size) << path;
        checkFile(path, entry, it->second);
    }
    for (const auto& [path, entry] : ours)
        EXPECT_TRUE(theirs.count(path)) << path << " is listed but not by " << oracle;
}

class ProbeLsNtfs : public ::testing::TestWithParam<const char*> {};

TEST_P(ProbeLsNtfs, SameTreeAndContentAsTheSleuthKit) {
    if (!kProbePath) GTEST_SKIP() << "salvor-probe is not built";
    SALVOR_NTFS_IMAGE(image, GetParam());
    SALVOR_ORACLE(flsOut, "fls", "-r", "-p", "-l", image);
    test::ImageGuard guard(image);
    if (ntfstest::findProgram("icat").empty())
        GTEST_SKIP() << "icat is not installed (scripts/install-deps.sh)";

    int exitCode = -1;
    const auto ours = probeListing({image}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    const auto theirs = flsListing(flsOut);
    ASSERT_FALSE(theirs.empty());

    // Names and sizes of everything; content of at most kContentChecks files spread over the listing
    // (one icat run per file: the folder images hold thousands).
    constexpr size_t kContentChecks = 40;
    size_t files = 0;
    for (const auto& [path, entry] : theirs) files += entry.kind == "r";
    const size_t step = std::max<size_t>(1, files / kContentChecks);
    size_t fileNo = 0;
    compareListings(theirs, ours, "fls", [&](const std::string& path, const Entry& entry, const Entry& mine) {
        if (fileNo++ % step != 0) return;
        std::string content;
        ASSERT_EQ(runProgram({"icat", image, entry.inode}, &content), 0) << path;
        EXPECT_EQ(mine.size, static_cast<int64_t>(content.size())) << path;
        EXPECT_EQ(mine.md5, Md5::hexOf(content)) << path;
    });
}

INSTANTIATE_TEST_SUITE_P(Images, ProbeLsNtfs,
                         ::testing::Values("geom_c512.img", "geom_c1024.img", "geom_c4096.img",
                                           "geom_c65536.img", "geom_s4096.img", "compressed.img",
                                           "sparse.img", "ads.img", "folder.img", "frag.img",
                                           "empty_folder.img"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// path -> entry of a listing the fixture script took from a read-only ntfs-3g mount ("kind TAB size TAB
// md5 TAB path" per line).
std::map<std::string, Entry> mountListing(const std::string& listPath) {
    std::map<std::string, Entry> entries;
    const std::vector<uint8_t> bytes = ntfstest::readFile(listPath);
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    for (std::string line; std::getline(lines, line);) {
        const auto f = splitTabs(line);
        if (f.size() == 4) entries[f[3]] = Entry{f[0], std::stoll(f[1]), f[2], ""};
    }
    return entries;
}

// Clusters above 64 KiB (the sectors-per-cluster byte 0xF8 and 0xF4), which The Sleuth Kit cannot open:
// every entry with its kind, size and MD5 as a read-only mount of the ntfs-3g driver shows it.
TEST(ProbeLsNtfsLargeClusters, SameTreeAndContentAsAReadOnlyNtfs3gMount) {
    if (!kProbePath) GTEST_SKIP() << "salvor-probe is not built";
    for (const char* name : {"geom_c128k", "geom_c2m"}) {
        SCOPED_TRACE(name);
        SALVOR_NTFS_IMAGE(image, std::string(name) + ".img");
        SALVOR_NTFS_IMAGE(list, std::string(name) + ".list");
        test::ImageGuard guard(image);
        const auto theirs = mountListing(list);
        ASSERT_GE(theirs.size(), 2u);
        int exitCode = -1;
        const auto ours = probeListing({image}, &exitCode);
        EXPECT_EQ(exitCode, 0);
        compareListings(theirs, ours, "the mount",
                        [](const std::string& path, const Entry& entry, const Entry& mine) {
                            EXPECT_EQ(mine.md5, entry.md5) << path;
                        });
    }
}

// The volume inside an MBR partition: the same listing by partition index and by byte offset.
TEST(ProbeLsNtfsPartition, VolumeInsideAnMbrPartition) {
    if (!kProbePath) GTEST_SKIP() << "salvor-probe is not built";
    SALVOR_NTFS_IMAGE(image, "geom_c4096.img");
    const std::vector<uint8_t> volume = ntfstest::readFile(image);
    ASSERT_FALSE(volume.empty());
    constexpr uint64_t kStartLba = 2048;
    std::vector<uint8_t> disk(kStartLba * 512, 0);
    disk.insert(disk.end(), volume.begin(), volume.end());
    const uint64_t sectors = volume.size() / 512;
    const size_t e = 446;  // first partition entry
    disk[e + 4] = 0x07;    // NTFS
    ntfstest::pokeLE(disk, e + 8, kStartLba, 4);
    ntfstest::pokeLE(disk, e + 12, sectors, 4);
    disk[510] = 0x55;
    disk[511] = 0xAA;
    test::TempFolder folder;
    const std::string path = folder.path() + "/mbr.img";
    test::writeFile(path, std::string(disk.begin(), disk.end()));
    test::ImageGuard guardImage(image);
    test::ImageGuard guardDisk(path);

    int direct = -1, byPartition = -1, byOffset = -1;
    const auto expected = probeListing({image}, &direct);
    ASSERT_EQ(direct, 0);
    ASSERT_FALSE(expected.empty());
    const auto listedByPartition = probeListing({path, "--partition", "0.0"}, &byPartition);
    EXPECT_EQ(byPartition, 0);
    const auto listedByOffset =
        probeListing({path, "--offset", std::to_string(kStartLba * 512), "--fs", "ntfs"}, &byOffset);
    EXPECT_EQ(byOffset, 0);
    for (const auto* listed : {&listedByPartition, &listedByOffset}) {
        ASSERT_EQ(listed->size(), expected.size());
        for (const auto& [p, entry] : expected) {
            const auto it = listed->find(p);
            ASSERT_NE(it, listed->end()) << p;
            EXPECT_EQ(it->second.size, entry.size) << p;
            EXPECT_EQ(it->second.md5, entry.md5) << p;
        }
    }
}

}  // namespace
}  // namespace salvor
