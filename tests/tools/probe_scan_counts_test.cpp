// What a scan says it found is what its results hold: the counters a deleted-file or lost-file scan ends
// with (salvor-probe's last "found:" line; the window's finished message and progress show the same
// counters) against the probe's own listing of the results, which lists every folder as a view opens it.
// For each reader's images: folders no found event told of (the live folders that hold deleted files),
// structures told of twice (a folder's block and its entry), and volumes found whole, whose folders are
// listed only when opened, must all come out as the tree has them. Every command that scans runs that
// same scan.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/temp_folder.h"
#include "support/fixture_images.h"
#include "support/image_guard.h"
#include "support/probe_run.h"
#include "support/run_program.h"

namespace salvor {
namespace {

struct Image {
    const char* script;  // in tests/fixtures
    const char* kind;    // the fixture folder
    const char* name;
    const char* partition;  // "" the whole image
};

struct Counts {
    int64_t volumes = 0, folders = 0, files = 0;
    bool operator==(const Counts&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Counts& c) {
    return out << c.volumes << " volume(s), " << c.folders << " folder(s), " << c.files << " file(s)";
}

// Runs the scan; the listing's counts (a top-level folder is a volume) and the last counters line.
void scanAndCount(const std::string& image, const char* scenario, const char* partition, Counts& listed,
                  Counts& counted) {
    std::vector<std::string> argv = {test::kProbePath, "scan", image, "--scenario", scenario};
    if (*partition) argv.insert(argv.end(), {"--partition", partition});
    std::string out, err;
    test::RunOptions options;
    options.out = &out;
    options.err = &err;
    options.timeLimitSeconds = 600;
    ASSERT_EQ(test::runProgramWith(argv, options).exitCode, 0) << err;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> f = test::splitTabs(line);
        ASSERT_GE(f.size(), 3u) << line;
        if (f[2] != "d")
            ++listed.files;
        else if (f[0].find('/') == std::string::npos)
            ++listed.volumes;
        else
            ++listed.folders;
    }
    const size_t last = err.rfind("found: ");
    ASSERT_NE(last, std::string::npos) << err;
    int64_t disks = 0;
    ASSERT_EQ(std::sscanf(err.c_str() + last, "found: files=%ld folders=%ld volumes=%ld disks=%ld",
                          &counted.files, &counted.folders, &counted.volumes, &disks),
              4)
        << err.substr(last);
}

void expectCountsOfTheTree(const std::vector<Image>& images) {
    SALVOR_NEED_PROBE();
    size_t made = 0;
    std::string missing;
    for (const Image& i : images) {
        std::string whyNot;
        const std::string image = test::fixtureImage(i.script, test::fixtureFolder(i.kind), i.name, &whyNot);
        if (image.empty()) {
            missing += whyNot + "; ";
            continue;
        }
        ++made;
        test::ImageGuard guard(image);
        int64_t files = 0;
        for (const char* scenario : {"deleted", "lost"}) {
            SCOPED_TRACE(std::string(i.name) + " " + i.partition + " " + scenario);
            Counts listed, counted;
            scanAndCount(image, scenario, i.partition, listed, counted);
            EXPECT_EQ(counted, listed);
            files += listed.files;
        }
        EXPECT_GT(files, 0) << i.name << ": neither scan found anything to compare";
    }
    if (made == 0) GTEST_SKIP() << missing;
}

}  // namespace

TEST(ProbeScanCounts, NtfsScansCountWhatTheirTreesHold) {
    // Deleted files in the live folders that hold them, two volumes of a disk, a volume whose boot
    // sectors are gone, one formatted again over the old records, and a disk whose lost scan also finds
    // its volume whole.
    expectCountsOfTheTree({{"make_ntfs_images.sh", "ntfs", "deleted_two.img", ""},
                           {"make_ntfs_images.sh", "ntfs", "lost_nobs.img", ""},
                           {"make_ntfs_images.sh", "ntfs", "lost_reformat.img", ""},
                           {"make_results_images.sh", "results", "results.img", "0.0"}});
}

TEST(ProbeScanCounts, FatScansCountWhatTheirTreesHold) {
    expectCountsOfTheTree({{"make_fat_images.sh", "fat", "fat12.img", ""},
                           {"make_fat_images.sh", "fat", "fat32.img", ""},
                           {"make_fat_images.sh", "fat", "fmt32.img", ""},
                           {"make_results_images.sh", "results", "results.img", "0.1"}});
}

TEST(ProbeScanCounts, ExfatScansCountWhatTheirTreesHold) {
    expectCountsOfTheTree(
        {{"make_exfat_images.sh", "exfat", "c4k.img", ""}, {"make_exfat_images.sh", "exfat", "mbr.img", ""}});
}

TEST(ProbeScanCounts, ExtScansCountWhatTheirTreesHold) {
    // ext2-cycle.img holds a folder that holds itself through a hard link.
    expectCountsOfTheTree({{"make_ext_images.sh", "ext", "ext2-1k.img", ""},
                           {"make_ext_images.sh", "ext", "ext-lost.img", ""},
                           {"make_ext_images.sh", "ext", "ext2-cycle.img", ""}});
}

TEST(ProbeScanCounts, HfsPlusScansCountWhatTheirTreesHold) {
    expectCountsOfTheTree(
        {{"make_hfs_images.sh", "hfs", "hfs.iso", ""}, {"make_hfs_images.sh", "hfs", "hfs-lostalt.iso", ""}});
}

TEST(ProbeScanCounts, IsoScansCountWhatTheirTreesHold) {
    expectCountsOfTheTree(
        {{"make_iso_images.sh", "iso", "plain1.iso", ""}, {"make_iso_images.sh", "iso", "joliet.iso", ""}});
}

// The disk whose partition table is gone: its lost-volume scan counts the two volumes it lists as lost
// partitions, and no disk.
TEST(ProbeScanCounts, ALostVolumeScanCountsTheVolumesItFinds) {
    SALVOR_NEED_PROBE();
    SALVOR_FIXTURE_IMAGE(
        image,
        [](const std::string& name, std::string* whyNot) {
            return test::fixtureImage("make_results_images.sh", test::fixtureFolder("results"), name, whyNot);
        },
        "results-lost.img");
    std::string out, err;
    test::RunOptions options;
    options.out = &out;
    options.err = &err;
    options.timeLimitSeconds = 600;
    ASSERT_EQ(
        test::runProgramWith({test::kProbePath, "scan", image, "--scenario", "volumes"}, options).exitCode, 0)
        << err;
    int64_t lost = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) lost += line.rfind("lost\t", 0) == 0 ? 1 : 0;
    EXPECT_EQ(lost, 2);
    const size_t last = err.rfind("found: ");
    ASSERT_NE(last, std::string::npos) << err;
    EXPECT_EQ(err.substr(last, err.find('\n', last) - last), "found: files=0 folders=0 volumes=2 disks=0");
}

// A sound ext3 volume holding two JPEG pictures, with two text files deleted. save, report, search and
// wipe with --scenario deleted run the scan that scan runs, with the file systems the source presets
// (EXT2/3 alone, no carving, named alike by each): the save writes the files scan lists, the report
// lists them, the search finds among them.
TEST(ProbeScanCounts, EveryCommandThatScansRunsTheScanOfScan) {
    SALVOR_NEED_PROBE();
    SALVOR_NEED_TOOL("mke2fs");
    SALVOR_NEED_TOOL("debugfs");
    SALVOR_FIXTURE_IMAGE(
        picture,
        [](const std::string& name, std::string* whyNot) {
            return test::fixtureImage("make_jpeg_samples.sh", test::fixtureFolder("jpeg"), name, whyNot);
        },
        "baseline.jpg");
    test::TempFolder folder;
    const std::string tree = folder / "tree";
    std::filesystem::create_directories(tree + "/docs");
    std::filesystem::copy_file(picture, tree + "/photo.jpg");
    std::filesystem::copy_file(picture, tree + "/docs/copy.jpg");
    test::writeFile(tree + "/kept.txt", "kept\n");
    test::writeFile(tree + "/gone1.txt", "gone one\n");
    test::writeFile(tree + "/docs/gone2.txt", "gone two\n");
    const std::string image = folder / "e3.img";
    ASSERT_EQ(test::runProgram({"mke2fs", "-q", "-F", "-t", "ext3", "-b", "1024", "-d", tree, image, "8M"}),
              0);
    ASSERT_EQ(test::runProgram({"debugfs", "-w", "-R", "rm /gone1.txt", image}), 0);
    ASSERT_EQ(test::runProgram({"debugfs", "-w", "-R", "rm /docs/gone2.txt", image}), 0);

    const std::string home = folder / "home";
    std::filesystem::create_directories(home);
    // The file systems the command's scan names ("EXT2/3"); empty when it names none.
    auto fileSystemsLine = [](const std::string& err, const std::string& command) {
        const std::string lead = command + ": file systems ";
        const size_t at = err.find(lead);
        if (at == std::string::npos) return std::string();
        return err.substr(at + lead.size(), err.find('\n', at) - at - lead.size());
    };
    const test::ProbeHomeRun scan = test::runProbeIn({"scan", image, "--scenario", "deleted"}, home);
    ASSERT_EQ(scan.code, 0) << scan.err;
    const std::string fileSystems = fileSystemsLine(scan.err, "scan");
    EXPECT_EQ(fileSystems, "EXT2/3");
    std::set<std::string> files, withDot;
    std::istringstream rows(scan.out);
    for (std::string line; std::getline(rows, line);) {
        const std::vector<std::string> f = test::splitTabs(line);
        ASSERT_GE(f.size(), 4u) << line;
        if (f[2] == "r") files.insert(f[0]);
        if (std::filesystem::path(f[0]).filename().string().find('.') != std::string::npos)
            withDot.insert(f[0]);
    }
    EXPECT_EQ(files.size(), 2u) << scan.out;

    const std::string target = folder / "out";
    const test::ProbeHomeRun save =
        test::runProbeIn({"save", image, "--scenario", "deleted", "--to", target}, home);
    EXPECT_EQ(save.code, 0) << save.err;
    EXPECT_EQ(fileSystemsLine(save.err, "save"), fileSystems) << save.err;
    std::set<std::string> saved;
    ASSERT_TRUE(std::filesystem::is_directory(target)) << save.err;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(target))
        if (entry.is_regular_file()) saved.insert(entry.path().lexically_relative(target).string());
    EXPECT_EQ(saved, files);

    const test::ProbeHomeRun report =
        test::runProbeIn({"report", image, "--text", "--scenario", "deleted"}, home);
    EXPECT_EQ(report.code, 0) << report.err;
    EXPECT_EQ(fileSystemsLine(report.err, "report"), fileSystems) << report.err;
    size_t reported = 0;
    for (size_t at = report.out.find(",  File "); at != std::string::npos;
         at = report.out.find(",  File ", at + 1))
        ++reported;
    EXPECT_EQ(reported, files.size()) << report.out;

    const test::ProbeHomeRun search =
        test::runProbeIn({"search", image, "--name", ".", "--scenario", "deleted"}, home);
    EXPECT_EQ(search.code, 0) << search.err;
    EXPECT_EQ(fileSystemsLine(search.err, "search"), fileSystems) << search.err;
    std::string found;
    for (const std::string& path : withDot) found += path + "\n";
    EXPECT_EQ(search.out, found);

    // Nothing of the volume is wiped: the path names nothing the scan found.
    const test::ProbeHomeRun wipe =
        test::runProbeIn({"wipe", image, "--scenario", "deleted", "no such item", "--yes"}, home);
    EXPECT_EQ(fileSystemsLine(wipe.err, "wipe"), fileSystems) << wipe.err;
}

}  // namespace salvor
