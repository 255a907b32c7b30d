// salvor-probe scan on NTFS images against The Sleuth Kit: the deleted-file scan finds what fls -d
// finds, with the content tsk_recover gives, on a bare volume (searched for NTFS alone, as the program
// presets it) and in the NTFS partitions of whole disks (every reader and the carving);
// the lost-volume scan gives back a partition whose table entry is gone.

#include <gtest/gtest.h>

#include <map>
#include <set>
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

// The deleted rows of a probe scan below the folder top ("NTFS deleted/"), by path below it; a folder
// made up for a lost parent "MFT n" stands where fls has its orphans' folder.
std::map<std::string, Found> deletedRowsBelow(const std::string& out, const std::string& top) {
    std::map<std::string, Found> ours;
    std::istringstream lines(out);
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
    return ours;
}

// The deleted entries of the NTFS volume at the sector as The Sleuth Kit sees them: fls -r -d -p names
// them, and tsk_recover writes the content of all of them in one run. The unnamed orphans are
// mkntfs's reserved empty records.
std::map<std::string, Found> deletedByTheSleuthKit(const std::string& image, uint64_t sector) {
    const std::vector<std::string> at = {"-o", std::to_string(sector)};
    std::vector<std::string> argv = {"fls", "-r", "-d", "-p"};
    argv.insert(argv.end(), at.begin(), at.end());
    argv.push_back(image);
    std::string flsOut;
    EXPECT_EQ(runProgram(argv, &flsOut), 0) << "fls failed";
    test::TempFolder folder;
    argv = {"tsk_recover"};
    argv.insert(argv.end(), at.begin(), at.end());
    argv.insert(argv.end(), {image, folder.path()});
    EXPECT_EQ(runProgram(argv), 0) << "tsk_recover failed";

    // fls: "-/r * 69-128-2:<tab>d1/f3.dat".
    std::map<std::string, Found> theirs;
    std::istringstream flsLines(flsOut);
    for (std::string line; std::getline(flsLines, line);) {
        const auto f = splitTabs(line);
        if (f.size() < 2 || f[1].rfind("$OrphanFiles/OrphanFile-", 0) == 0) continue;
        std::istringstream head(f[0]);
        std::string type, star;
        head >> type >> star;
        if (star != "*") continue;
        Found found;
        found.kind = !type.empty() && type.back() == 'd' ? "d" : "r";
        if (found.kind == "r") {
            const std::vector<uint8_t> content = ntfstest::readFile(folder / f[1]);
            found.size = static_cast<int64_t>(content.size());
            found.md5 = Md5::hexOf(std::string(content.begin(), content.end()));
        }
        theirs[f[1]] = found;
    }
    return theirs;
}

// Every deleted entry of theirs is in ours, files with the same size and content, and ours has no more.
void expectSameDeleted(const std::map<std::string, Found>& ours, const std::map<std::string, Found>& theirs,
                       const std::string& out) {
    for (const auto& [path, want] : theirs) {
        SCOPED_TRACE(path);
        const auto it = ours.find(path);
        if (it == ours.end()) {
            ADD_FAILURE() << "missing in\n" << out;
            continue;
        }
        EXPECT_EQ(it->second.kind, want.kind);
        if (want.kind == "d") continue;
        EXPECT_EQ(it->second.size, want.size);
        EXPECT_EQ(it->second.md5, want.md5);
    }
    EXPECT_EQ(ours.size(), theirs.size()) << out;
}

#define SALVOR_NEED_DELETED_ORACLE()                                                                         \
    if (!kProbePath) GTEST_SKIP() << "salvor-probe is not built";                                            \
    for (const char* tool : {"fls", "tsk_recover"})                                                          \
        if (ntfstest::findProgram(tool).empty())                                                             \
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";

// frag_mft.img: a $MFT in three runs and a thousand deleted small files.
TEST(ProbeScanNtfs, DeletedFilesAsTheSleuthKitFindsThem) {
    SALVOR_NEED_DELETED_ORACLE();
    for (const auto& [name, entries] :
         {std::pair<const char*, size_t>{"deleted.img", 6}, {"frag_mft.img", 1000}}) {
        SCOPED_TRACE(name);
        SALVOR_NTFS_IMAGE(image, name);
        test::ImageGuard guard(image);
        std::string out, err;
        ASSERT_EQ(runProgram({kProbePath, "scan", image, "--scenario", "deleted", "--md5"}, &out, &err), 0)
            << out;
        // A volume is searched for its own file system alone, as the program presets it: no carving.
        EXPECT_NE(err.find("scan: file systems NTFS\n"), std::string::npos) << err;
        const auto theirs = deletedByTheSleuthKit(image, 0);
        ASSERT_EQ(theirs.size(), entries);
        expectSameDeleted(deletedRowsBelow(out, "NTFS deleted/"), theirs, out);
    }
}

// A whole disk: the volume of every NTFS partition it lists has its own folder, named by the block the
// partition starts at, holding what The Sleuth Kit finds at that offset. The second partition of
// deleted_two.img starts at an odd sector; a FAT partition beside an NTFS one keeps its deleted file.
TEST(ProbeScanNtfs, DeletedFilesOfEveryNtfsPartitionOfAWholeDisk) {
    SALVOR_NEED_DELETED_ORACLE();
    struct Volume {
        uint64_t sector;
        size_t deletedEntries;
    };
    struct Case {
        const char* image;
        std::vector<Volume> volumes;
        uint64_t fatSector;  // 0: none
    };
    const Case cases[] = {{"deleted_mbr.img", {{2048, 6}}, 0},
                          {"deleted_two.img", {{2048, 6}, {43001, 7}}, 0},
                          {"deleted_fatntfs.img", {{36864, 6}}, 2048}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        SALVOR_NTFS_IMAGE(image, c.image);
        test::ImageGuard guard(image);
        std::string out, err;
        ASSERT_EQ(runProgram({kProbePath, "scan", image, "--scenario", "deleted", "--md5"}, &out, &err), 0)
            << out;
        // A whole disk is searched by every reader, and carved.
        const size_t chosen = err.find("scan: file systems ");
        ASSERT_NE(chosen, std::string::npos) << err;
        const std::string line = err.substr(chosen, err.find('\n', chosen) - chosen);
        for (const char* name : {"FAT", "NTFS", "Raw"}) EXPECT_NE(line.find(name), std::string::npos) << line;
        std::set<std::string> tops;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            const std::string path = line.substr(0, line.find('\t'));
            if (path.rfind("NTFS deleted", 0) == 0 && path.find('/') == std::string::npos) tops.insert(path);
        }
        std::set<std::string> expectedTops;
        for (const Volume& v : c.volumes) {
            SCOPED_TRACE(v.sector);
            const std::string top = "NTFS deleted at block " + std::to_string(v.sector);
            expectedTops.insert(top);
            const auto theirs = deletedByTheSleuthKit(image, v.sector);
            ASSERT_EQ(theirs.size(), v.deletedEntries);
            expectSameDeleted(deletedRowsBelow(out, top + "/"), theirs, out);
        }
        EXPECT_EQ(tops, expectedTops) << out;
        if (c.fatSector == 0) continue;
        // The FAT volume's deleted file, as fls names it, below the volume's label.
        std::string flsFat;
        ASSERT_EQ(runProgram({"fls", "-r", "-d", "-p", "-o", std::to_string(c.fatSector), image}, &flsFat),
                  0);
        ASSERT_NE(flsFat.find("\t_ONE.BIN\n"), std::string::npos) << flsFat;
        EXPECT_NE(out.find("FATPART/_ONE.BIN\t12000\tr\tDELETED"), std::string::npos) << out;
    }
}

// A sound volume whose folders hold thousands of files: the index runs of each folder outgrow its record,
// and ntfs-3g moves the folder's name into an extension record behind an attribute list. The lost-file scan
// lists each file of the volume once, where fls lists it, and nothing beside the volume.
TEST(ProbeScanNtfs, LostScanOfASoundVolumeListsEachFileOnce) {
    if (!kProbePath) GTEST_SKIP() << "salvor-probe is not built";
    SALVOR_NTFS_IMAGE(image, "lost_listed.img");
    test::ImageGuard guard(image);
    // The case itself: the attribute list of the folder's record names another record for its name
    // ("Type: 48-0 <tab>MFT Entry: 3008 <tab>VCN: 0").
    std::string number, record;
    ASSERT_EQ(runProgram({"ifind", "-n", "folder_0", image}, &number), 0);
    number = number.substr(0, number.find('\n'));
    ASSERT_EQ(runProgram({"istat", image, number}, &record), 0);
    const size_t name = record.find("\nType: 48-");
    ASSERT_NE(name, std::string::npos) << record;
    const std::string line = record.substr(name + 1, record.find('\n', name + 1) - name - 1);
    ASSERT_NE(line.find("MFT Entry: "), std::string::npos) << record;
    EXPECT_EQ(line.find("MFT Entry: " + number + " "), std::string::npos) << line;

    std::string fls;
    ASSERT_EQ(runProgram({"fls", "-r", "-p", image}, &fls), 0);
    std::multiset<std::string> theirs;
    std::istringstream flsLines(fls);
    for (std::string line; std::getline(flsLines, line);) {
        const auto f = splitTabs(line);
        if (f.size() == 2 && f[1].find('$') == std::string::npos) theirs.insert(f[1]);
    }
    ASSERT_EQ(theirs.size(), 6002u);

    std::string out;
    ASSERT_EQ(runProgram({kProbePath, "scan", image, "--scenario", "lost"}, &out), 0);
    std::set<std::string> volumes;
    std::multiset<std::string> ours;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const std::string path = splitTabs(line).at(0);
        volumes.insert(path.substr(0, path.find('/')));
        if (path.rfind("listed/", 0) == 0) ours.insert(path.substr(path.find('/') + 1));
    }
    EXPECT_EQ(volumes, std::set<std::string>{"listed"});
    EXPECT_EQ(ours, theirs);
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
    test::ImageGuard guardImage(image);
    test::ImageGuard guardDisk(path);

    std::string out;
    ASSERT_EQ(runProgram({kProbePath, "scan", path, "--scenario", "volumes"}, &out), 0) << out;
    EXPECT_EQ(out, "lost\t2048\t" + std::to_string(volume.size() / 512) + "\tNTFS\t512\tc4096\n");

    std::string intact, found;
    ASSERT_EQ(runProgram({kProbePath, "ls", image, "--md5"}, &intact), 0);
    ASSERT_EQ(
        runProgram({kProbePath, "ls", path, "--offset", std::to_string(2048 * 512), "--fs", "ntfs", "--md5"},
                   &found),
        0);
    EXPECT_EQ(found, intact);
}

}  // namespace
}  // namespace salvor
