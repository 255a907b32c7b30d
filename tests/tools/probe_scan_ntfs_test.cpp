// salvor-probe scan on NTFS images against The Sleuth Kit: the deleted-file scan finds what fls -d
// finds, with icat's content, and the lost-volume scan gives back a partition whose table entry is gone.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/md5.h"
#include "fs/ntfs/ntfs_fixtures.h"
#include "platform/temp_folder.h"
#include "support/run_program.h"

namespace salvor {
namespace {

using ntfstest::runProgram;

using test::kProbePath;

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
    return fields;
}

struct Found {
    std::string kind;
    std::string flags;
    int64_t size = -1;
    std::string md5;
};

TEST(ProbeScanNtfs, DeletedFilesAsTheSleuthKitFindsThem) {
    if (!kProbePath) GTEST_SKIP() << "salvor-probe is not built";
    SALVOR_NTFS_IMAGE(image, "deleted.img");
    SALVOR_ORACLE(flsOut, "fls", "-r", "-d", "-p", image);
    if (ntfstest::findProgram("icat").empty()) GTEST_SKIP() << "icat is not installed (scripts/install-deps.sh)";

    std::string out;
    ASSERT_EQ(runProgram({kProbePath, "scan", image, "--scenario", "deleted", "--md5"}, &out), 0) << out;
    // Rows below "NTFS deleted/"; a folder made up for a lost parent "MFT n" stands where fls has its
    // orphans' folder.
    std::map<std::string, Found> ours;
    std::istringstream lines(out);
    const std::string top = "NTFS deleted/";
    for (std::string line; std::getline(lines, line);) {
        const auto f = splitTabs(line);
        if (f.size() < 6 || f[0].rfind(top, 0) != 0) continue;
        std::string path = f[0].substr(top.size());
        if (path.rfind("MFT ", 0) == 0) {
            const size_t slash = path.find('/');
            if (slash == std::string::npos) continue;
            path = "$OrphanFiles" + path.substr(slash);
        }
        if (f[3].find("DELETED") == std::string::npos) continue;  // the live parents read again
        ours[path] = Found{f[2], f[3], std::stoll(f[1]), f[5]};
    }

    // fls: "-/r * 69-128-2:<tab>d1/f3.dat". The unnamed orphans are mkntfs's reserved empty records.
    std::map<std::string, std::string> theirs;  // path -> inode
    std::istringstream flsLines(flsOut);
    for (std::string line; std::getline(flsLines, line);) {
        const auto f = splitTabs(line);
        if (f.size() < 2 || f[1].rfind("$OrphanFiles/OrphanFile-", 0) == 0) continue;
        std::istringstream head(f[0]);
        std::string type, star, inode;
        head >> type >> star >> inode;
        if (star != "*") continue;
        if (!inode.empty() && inode.back() == ':') inode.pop_back();
        theirs[f[1]] = inode.substr(0, inode.find('-'));
    }
    ASSERT_EQ(theirs.size(), 6u) << flsOut;

    for (const auto& [path, inode] : theirs) {
        SCOPED_TRACE(path);
        const auto it = ours.find(path);
        ASSERT_NE(it, ours.end()) << out;
        if (it->second.kind == "d") continue;
        std::string content;
        ASSERT_EQ(runProgram({"icat", image, inode}, &content), 0);
        EXPECT_EQ(it->second.size, static_cast<int64_t>(content.size()));
        EXPECT_EQ(it->second.md5, Md5::hexOf(content));
    }
    EXPECT_EQ(ours.size(), theirs.size());
}

TEST(ProbeScanNtfs, LostVolumeAtItsPlace) {
    if (!kProbePath) GTEST_SKIP() << "salvor-probe is not built";
    SALVOR_NTFS_IMAGE(image, "geom_c4096.img");
    std::vector<uint8_t> disk(2048 * 512, 0);
    const std::vector<uint8_t> volume = ntfstest::readFile(image);
    disk.insert(disk.end(), volume.begin(), volume.end());
    disk.resize(disk.size() + (1 << 20), 0);
    disk[510] = 0x55;  // an MBR whose entries are all zero
    disk[511] = 0xAA;
    test::TempFolder folder;
    const std::string path = folder / "lost.img";
    test::writeFile(path, std::string(disk.begin(), disk.end()));

    std::string out;
    ASSERT_EQ(runProgram({kProbePath, "scan", path, "--scenario", "volumes"}, &out), 0) << out;
    EXPECT_EQ(out, "lost\t2048\t" + std::to_string(volume.size() / 512) + "\tNTFS\t512\tc4096\n");

    std::string intact, found;
    ASSERT_EQ(runProgram({kProbePath, "ls", image, "--md5"}, &intact), 0);
    ASSERT_EQ(runProgram({kProbePath, "ls", path, "--offset", std::to_string(2048 * 512), "--fs", "ntfs", "--md5"},
                         &found),
              0);
    EXPECT_EQ(found, intact);
}

}  // namespace
}  // namespace salvor
