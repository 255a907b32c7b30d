// salvor-probe as a user meets it: help and wrong command lines (refused before any image is opened),
// every command on a disk with no file system saying so and naming the partitions, save, report and
// search of one partition against ls and fls, scan of one partition against the scan of the partition
// cut out, the lost-volume scan listing the files of what it found against fls, --fs read alike by every
// command, and the texts on standard error coming from the language file.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/md5.h"
#include "fs/fat/fat_fixtures.h"
#include "fs/hfs/hfs_fixtures.h"
#include "platform/temp_folder.h"
#include "support/image_guard.h"
#include "support/probe_run.h"
#include "support/run_program.h"
#include "support/unix_socket.h"

namespace salvor {
namespace {

using test::kProbePath;

struct ProbeOutput {
    int exitCode = -1;
    std::string out;
    std::string err;
};

ProbeOutput probe(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kProbePath};
    argv.insert(argv.end(), args.begin(), args.end());
    ProbeOutput run;
    run.exitCode = test::runProgram(argv, &run.out, &run.err);
    return run;
}

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
    return fields;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
}

// The lines that start with prefix, the prefix cut off.
std::string linesUnder(const std::string& text, const std::string& prefix) {
    std::string kept;
    for (const std::string& line : lines(text))
        if (line.rfind(prefix, 0) == 0) kept += line.substr(prefix.size()) + "\n";
    return kept;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// --- the command line ---

TEST(ProbeCommandLine, HelpAndWrongArgumentsBeforeAnyImageIsOpened) {
    if (!kProbePath) GTEST_SKIP() << "salvor-probe is not built";
    test::TempFolder folder;
    // The image does not exist: a command line that got as far as opening it would end with 1.
    const std::string image = folder / "missing.img";
    const std::string target = folder / "target";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        bool onStdout;  // where the telling text stands; the other stream stays empty
        std::string text;
    };
    const Case cases[] = {
        {{"--help"}, 0, true, "usage: salvor-probe [-logfile PATH]"},
        {{"-h"},
         0,
         true,
         "  scan IMAGE --scenario deleted|lost|volumes|carve [--partition D.P | --offset BYTES]"},
        {{"ls", "--help"}, 0, true, "usage: salvor-probe ls FOLDER | IMAGE [--partition D.P"},
        {{"scan", image, "-h"}, 0, true, "--files"},
        {{"save", "--to", target, "--help"}, 0, true, "usage: salvor-probe save SOURCE --to DIR"},
        {{"disks", "--help"}, 0, true, "A partition's index D.P is what --partition"},
        {{}, 2, false, "usage: salvor-probe [-logfile PATH]"},
        {{"-log", "ERROR"}, 2, false, "commands:"},
        {{"-log"}, 2, false, "salvor-probe: -log needs a value"},
        {{"list", image}, 2, false, "salvor-probe: unknown command list"},
        {{"ls", image, "--bogus"},
         2,
         false,
         "salvor-probe ls: unknown option --bogus\nTry 'salvor-probe ls --help'."},
        {{"ls", image, "--partition"}, 2, false, "salvor-probe ls: --partition needs a value"},
        {{"ls", image, "--partition", "0.x"}, 2, false, "--partition wants D.P"},
        {{"ls", image, "--partition", "0.1", "--offset", "512"}, 2, false, "exclude each other"},
        {{"ls", image, "--offset", "12x"}, 2, false, "--offset wants a byte count, not 12x"},
        {{"ls", image, "--offset", "18446744073709551616"}, 2, false, "--offset wants a byte count"},
        {{"ls", image, "--fs", "zfs"}, 2, false, "unknown file system zfs"},
        {{"ls", image, "--fs", ","}, 2, false, "--fs wants file-system names"},
        {{"ls", image, "--md5", "--md5"}, 2, false, "--md5 is given twice"},
        {{"ls", image, image}, 2, false, "one folder or image only"},
        {{"scan", image}, 2, false, "--scenario deleted|lost|volumes|carve is missing"},
        {{"scan", image, "--scenario", "carving"}, 2, false, "unknown scenario carving"},
        {{"scan", image, "--scenario", "carve", "--fs", "FAT"},
         2,
         false,
         "carve scans with the carving alone"},
        {{"scan", image, "--scenario", "lost", "--mime", "image/*"}, 2, false, "--mime picks the types"},
        {{"scan", image, "--scenario", "deleted", "--fs", "FAT,zfs"},
         2,
         false,
         "unknown file system zfs in --fs FAT,zfs"},
        {{"scan", image, "--scenario", "deleted", "--offset", "-5"}, 2, false, "--offset wants a byte count"},
        {{"scan", image, "--scenario", "volumes", "--partition", "0.0"}, 2, false, "searches the whole disk"},
        {{"scan", image, "--scenario", "deleted", "--files"}, 2, false, "--files lists the volumes"},
        {{"save", image, "--to"}, 2, false, "salvor-probe save: --to needs a value"},
        {{"save", image}, 2, false, "--to DIR is missing"},
        {{"save", image, "--to", target, "--overwrite", "always"},
         2,
         false,
         "--overwrite wants skip, rename or"},
        {{"save", image, "--to", target, "--scenario", "x"}, 2, false, "unknown scenario x"},
        {{"save", image, "--to", target, "--partition", "0.x"}, 2, false, "--partition wants D.P"},
        {{"save", image, "--to", target, "--partition", "0.1", "--offset", "512"},
         2,
         false,
         "exclude each other"},
        {{"save", image, "--to", target, "--offset", "1M"}, 2, false, "--offset wants a byte count, not 1M"},
        {{"save", image, "--to", target, "--scenario", "volumes", "--offset", "0"},
         2,
         false,
         "searches the whole disk"},
        {{"save", folder.path(), "--to", target, "--partition", "0.0"},
         2,
         false,
         "a folder is read as it is; --partition and --offset are for images"},
        {{"report", image, "--text", "--partition", "1", "--offset", "0"}, 2, false, "exclude each other"},
        {{"report", image, "--text", "--offset", "12x"}, 2, false, "--offset wants a byte count, not 12x"},
        {{"report", image, "--text", "--scenario", "volumes", "--partition", "0.0"},
         2,
         false,
         "salvor-probe report: the volumes scenario searches the whole disk"},
        {{"search", image, "--name", "a", "--partition", "x"}, 2, false, "--partition wants D.P"},
        {{"search", image, "--name", "a", "--offset", "-1"}, 2, false, "--offset wants a byte count"},
        {{"search", image, "--name", "a", "--scenario", "volumes", "--offset", "512"},
         2,
         false,
         "salvor-probe search: the volumes scenario searches the whole disk"},
        {{"save", folder.path(), "--to", target, "--fs", "fat"},
         2,
         false,
         "salvor-probe save: a folder is read as it is; --fs is for images"},
        {{"disks", "--all", image}, 2, false, "salvor-probe disks: unknown option --all"},
        {{"smart"}, 2, false, "give one device"},
        {{"smart", "/dev/sda", "--all"}, 2, false, "salvor-probe smart: unknown option --all"},
        // Right arguments: now the image is looked for.
        {{"ls", image, "--md5"}, 1, false, "is neither a folder nor an image"},
        {{"disks", image}, 1, false, "cannot be opened"},
        {{"save", image, "--to", target, "--partition", "0.0"}, 1, false, "cannot be opened"},
        {{"report", image, "--text", "--offset", "512"}, 1, false, "cannot be opened"},
        {{"search", image, "--name", "a", "--partition", "0.0", "--scenario", "deleted"},
         1,
         false,
         "cannot be opened"},
        {{"smart", "/dev/nonexistent-disk"}, 1, false, "/dev/nonexistent-disk: no such device"},
    };
    for (const Case& c : cases) {
        std::string commandLine;
        for (const std::string& a : c.args) commandLine += " " + a;
        SCOPED_TRACE("salvor-probe" + commandLine);
        const ProbeOutput run = probe(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        const std::string& telling = c.onStdout ? run.out : run.err;
        EXPECT_NE(telling.find(c.text), std::string::npos) << telling;
        EXPECT_EQ(c.onStdout ? run.err : run.out, "");
    }
    EXPECT_FALSE(exists(target)) << "a refused save made its target folder";
}

// The exit codes are one rule for every command, stated once; the words of the listing's flags are told
// apart: Damaged is a structure that failed its check, Unreadable sectors that could not be read.
TEST(ProbeCommandLine, HelpStatesTheExitCodesOnceAndTellsTheFlagsApart) {
    if (!kProbePath) GTEST_SKIP() << "salvor-probe is not built";
    const ProbeOutput run = probe({"--help"});
    ASSERT_EQ(run.exitCode, 0);
    auto count = [&](const std::string& text) {
        int n = 0;
        for (size_t at = run.out.find(text); at != std::string::npos; at = run.out.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("Exit codes, for every command"), 1) << run.out;
    EXPECT_EQ(count("exit code") + count("Exits with"), 0) << run.out;
    EXPECT_NE(run.out.find("Damaged, a structure of the item failed its\n    check"), std::string::npos);
    EXPECT_NE(run.out.find("Unreadable (found by --md5), its data hold sectors that could not be read"),
              std::string::npos);
}

// A FIFO, a socket or a character device given as the image: every command refuses it at once with the
// reason (a FIFO without a writer would otherwise hold the open forever).
TEST(ProbeCommandLine, WhatIsNotAnImageIsRefusedAtOnce) {
    if (!kProbePath) GTEST_SKIP() << "salvor-probe is not built";
    test::TempFolder folder;
    const std::string fifo = folder / "fifo.img";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = folder / "socket.img";
    const test::BoundUnixSocket unixSocket(socketPath);
    ASSERT_TRUE(unixSocket.valid());
    const std::string target = folder / "out";
    for (const std::string& path : {fifo, socketPath, std::string("/dev/zero")}) {
        for (const std::vector<std::string>& args : {std::vector<std::string>{"ls", path, "--md5"},
                                                     {"disks", path},
                                                     {"scan", path, "--scenario", "deleted"},
                                                     {"save", path, "--to", target}}) {
            SCOPED_TRACE(args[0] + " " + path);
            const ProbeOutput run = probe(args);
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_NE(run.err.find(path + ": cannot be opened (neither a regular file nor a block device)"),
                      std::string::npos)
                << run.err;
        }
    }
    EXPECT_FALSE(exists(target)) << "a save of a refused source made its target folder";
}

// Files shorter than one block, a folder named as an image and a FIFO: refused with the reason and exit
// code 1, never listed as a disk of 0 bytes.
TEST(ProbeCommandLine, FilesThatAreNoImagesAreRefusedWithTheReason) {
    if (!kProbePath) GTEST_SKIP() << "salvor-probe is not built";
    test::TempFolder folder;
    auto file = [&](const std::string& name, size_t bytes) {
        return test::writeImage(folder, name, std::vector<uint8_t>(bytes, 0));
    };
    const std::string dir = folder / "folder.img";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string fifo = folder / "fifo.img";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {file("empty.img", 0), "size 0, less than one 512-byte block"},
        {file("one.img", 1), "size 1, less than one 512-byte block"},
        {file("short.img", 511), "size 511, less than one 512-byte block"},
        {dir, "a folder, not an image file"},
        {fifo, "neither a regular file nor a block device"},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<std::string>> commands = {{"disks", c.path}};
        // ls and save take a folder as a volume of its own.
        if (c.path != dir) commands.push_back({"scan", c.path, "--scenario", "deleted"});
        for (const std::vector<std::string>& args : commands) {
            SCOPED_TRACE(args[0] + " " + c.path);
            const ProbeOutput run = probe(args);
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_NE(run.err.find(c.path + ": cannot be opened (" + c.reason + ")"), std::string::npos)
                << run.err;
            EXPECT_EQ(run.out.find("0.00B"), std::string::npos) << run.out;
        }
    }
    // One block is a disk.
    const ProbeOutput block = probe({"disks", file("block.img", 512)});
    EXPECT_EQ(block.exitCode, 0) << block.err;
    EXPECT_FALSE(block.out.empty());
}

// --- partitions ---

class ProbeOnMbr : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kProbePath) GTEST_SKIP() << "salvor-probe is not built";
        std::string whyNot;
        fImage =
            test::fatImage("mbr.img", &whyNot);  // FAT16 in partition 0 at sector 2048, an empty one after
        if (fImage.empty()) GTEST_SKIP() << whyNot;
        fGuard.emplace(fImage);
    }

    std::string fImage;
    std::optional<test::ImageGuard> fGuard;
};

TEST_F(ProbeOnMbr, LsOfTheWholeDiskNamesItsPartitions) {
    const ProbeOutput ls = probe({"ls", fImage});
    EXPECT_EQ(ls.exitCode, 1);
    EXPECT_EQ(ls.out, "");
    EXPECT_NE(ls.err.find("no file system found"), std::string::npos) << ls.err;
    EXPECT_NE(ls.err.find("--partition D.P"), std::string::npos) << ls.err;
    // The partitions as disks lists them, each with the index that --partition takes.
    const ProbeOutput disks = probe({"disks", fImage});
    ASSERT_EQ(disks.exitCode, 0);
    std::set<std::string> listed;
    for (const std::string& line : lines(disks.out))
        if (line.rfind("0.", 0) == 0) listed.insert(line);
    ASSERT_EQ(listed, (std::set<std::string>{"0.0\t2048\t61440\tFAT\t512\tPart00 (FAT)",
                                             "0.1\t63488\t8192\tLinux_Data\t512\tPart01 (Linux_Data)"}));
    std::set<std::string> named;
    for (const std::string& line : lines(ls.err))
        if (line.rfind("0.", 0) == 0) named.insert(line);
    EXPECT_EQ(named, listed);

    // The index named for the FAT partition lists its tree.
    const ProbeOutput part = probe({"ls", fImage, "--partition", "0.0"});
    EXPECT_EQ(part.exitCode, 0) << part.err;
    EXPECT_NE(part.out.find("\tr\t"), std::string::npos);
    // A whole disk with a file system lists it without a word about partitions.
    std::string whyNot;
    const std::string floppy = test::fatImage("fat12.img", &whyNot);
    ASSERT_FALSE(floppy.empty()) << whyNot;
    test::ImageGuard guardFloppy(floppy);
    const ProbeOutput plain = probe({"ls", floppy});
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_EQ(plain.err, "");
}

// An image of zeros and the whole disk of the MBR image hold no file system: every command that reads
// one says so in the words of ls and exits 1, never silently; on the partitioned disk each names the
// partitions as ls names them.
TEST_F(ProbeOnMbr, EveryCommandSaysWhereNoFileSystemIsFound) {
    test::TempFolder folder;
    const std::string zeros = test::writeImage(folder, "z.img", std::vector<uint8_t>(1024 * 1024, 0));
    test::ImageGuard guardZeros(zeros);
    const std::string target = folder / "out";
    std::set<std::string> partitionsOfLs;
    for (const std::string& image : {fImage, zeros}) {
        for (const std::vector<std::string>& command : {std::vector<std::string>{"ls"},
                                                        {"report", "--text"},
                                                        {"report", "--html"},
                                                        {"search", "--name", "a"},
                                                        {"save", "--to", target}}) {
            SCOPED_TRACE(command[0] + " " + image);
            std::vector<std::string> args{command[0], image};
            args.insert(args.end(), command.begin() + 1, command.end());
            const ProbeOutput run = probe(args);
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find(command[0] + ": no file system found in " + image + "\n"),
                      std::string::npos)
                << run.err;
            std::set<std::string> named;
            for (const std::string& line : lines(run.err))
                if (line.rfind("0.", 0) == 0) named.insert(line);
            if (image == zeros) {
                EXPECT_TRUE(named.empty()) << run.err;
                EXPECT_EQ(run.err.find("holds partitions"), std::string::npos) << run.err;
                continue;
            }
            EXPECT_NE(
                run.err.find(command[0] + ": " + image + " holds partitions; list one with --partition D.P:"),
                std::string::npos)
                << run.err;
            if (command[0] == "ls") partitionsOfLs = named;
            EXPECT_EQ(named.size(), 2u) << run.err;
            EXPECT_EQ(named, partitionsOfLs);
        }
    }
    EXPECT_FALSE(exists(target)) << "a save of nothing made its target folder";
}

// save, report and search read partition 0.0 (or the volume 1 MiB in) as ls --partition lists it: the
// save writes every file that ls lists and fls -o 2048 names, with the contents whose MD5 ls gives; the
// report names them; the search finds them; with --scenario deleted the save writes what scan finds there.
TEST_F(ProbeOnMbr, SaveReportAndSearchReadAPartitionAsLsDoes) {
    SALVOR_NEED_TOOL("fls");
    test::TempFolder folder;
    const ProbeOutput ls = probe({"ls", fImage, "--partition", "0.0", "--md5"});
    ASSERT_EQ(ls.exitCode, 0) << ls.err;
    std::map<std::string, std::string> listed;  // path -> MD5 of the files
    for (const std::string& line : lines(ls.out)) {
        const auto f = splitTabs(line);
        ASSERT_EQ(f.size(), 6u) << line;
        if (f[2] == "r") listed[f[0]] = f[5];
    }
    std::set<std::string> tsk;
    for (const test::Listed& l : test::tskListing(fImage, 2048))
        if (!l.folder) tsk.insert(l.path);
    ASSERT_GE(tsk.size(), 8u);
    std::set<std::string> paths;
    for (const auto& [path, md5] : listed) paths.insert(path);
    ASSERT_EQ(paths, tsk);

    // The files written below target, path -> MD5.
    auto saved = [](const std::string& target) {
        std::map<std::string, std::string> files;
        if (!exists(target)) return files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(target))
            if (entry.is_regular_file())
                files[entry.path().lexically_relative(target).string()] =
                    Md5::hexOf(test::readFile(entry.path().string()));
        return files;
    };
    int n = 0;
    for (const std::vector<std::string>& where :
         {std::vector<std::string>{"--partition", "0.0"}, std::vector<std::string>{"--offset", "1048576"}}) {
        SCOPED_TRACE(where[0]);
        const std::string target = folder / ("out" + std::to_string(n++));
        std::vector<std::string> args{"save", fImage, "--to", target};
        args.insert(args.end(), where.begin(), where.end());
        const ProbeOutput save = probe(args);
        EXPECT_EQ(save.exitCode, 0) << save.err;
        EXPECT_NE(save.err.find("saved: " + std::to_string(listed.size()) + " file(s)"), std::string::npos)
            << save.err;
        EXPECT_EQ(saved(target), listed);

        args = {"report", fImage, "--text"};
        args.insert(args.end(), where.begin(), where.end());
        const ProbeOutput report = probe(args);
        EXPECT_EQ(report.exitCode, 0) << report.err;
        for (const auto& [path, md5] : listed) {
            const std::string name = std::filesystem::path(path).filename().string();
            EXPECT_NE(report.out.find("\n" + name + " "), std::string::npos) << name << " in\n" << report.out;
        }

        args = {"search", fImage, "--name", ".txt"};
        args.insert(args.end(), where.begin(), where.end());
        const ProbeOutput search = probe(args);
        EXPECT_EQ(search.exitCode, 0) << search.err;
        std::string expected;  // ASCII letters match in any case
        for (const auto& [path, md5] : listed) {
            std::string lower = path;
            for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            if (lower.find(".txt") != std::string::npos) expected += path + "\n";
        }
        EXPECT_EQ(search.out, expected);
    }

    // The deleted-file scan of the partition: the save writes the files that scan lists, in the volume's
    // folder as scan lists it.
    const ProbeOutput scan = probe({"scan", fImage, "--scenario", "deleted", "--partition", "0.0", "--md5"});
    ASSERT_EQ(scan.exitCode, 0) << scan.err;
    std::map<std::string, std::string> found;
    for (const std::string& line : lines(scan.out)) {
        const auto f = splitTabs(line);
        ASSERT_EQ(f.size(), 6u) << line;
        if (f[2] == "r") found[f[0]] = f[5];
    }
    ASSERT_FALSE(found.empty());
    const std::string target = folder / "deleted";
    const ProbeOutput save =
        probe({"save", fImage, "--scenario", "deleted", "--partition", "0.0", "--to", target});
    EXPECT_EQ(save.exitCode, 0) << save.err;
    EXPECT_EQ(saved(target), found);

    // A place the image does not hold is refused as ls and scan refuse it.
    for (const std::string command : {"save", "report", "search"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args{command, fImage};
        if (command == "save") args.insert(args.end(), {"--to", folder / "never"});
        if (command == "report") args.push_back("--text");
        if (command == "search") args.insert(args.end(), {"--name", "a"});
        std::vector<std::string> wrong = args;
        wrong.insert(wrong.end(), {"--partition", "0.7"});
        ProbeOutput run = probe(wrong);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(
            run.err.find(command + ": " + fImage + " has no partition 0.7 (salvor-probe disks lists them)"),
            std::string::npos)
            << run.err;
        args.insert(args.end(), {"--offset", "1000"});
        run = probe(args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(command + ": --offset 1000 is no block start inside " + fImage),
                  std::string::npos)
            << run.err;
    }
    EXPECT_FALSE(exists(folder / "never"));
}

TEST_F(ProbeOnMbr, ScanOfAPartitionIsTheScanOfThePartitionCutOut) {
    test::TempFolder folder;
    const std::vector<uint8_t> disk = test::readFileBytes(fImage);
    ASSERT_GE(disk.size(), (2048u + 61440u) * 512u);
    const std::vector<uint8_t> cut(disk.begin() + 2048 * 512, disk.begin() + (2048 + 61440) * 512);
    const std::string alone = test::writeImage(folder, "part0.img", cut);
    test::ImageGuard guardAlone(alone);

    const ProbeOutput expected = probe({"scan", alone, "--scenario", "deleted", "--fs", "FAT", "--md5"});
    ASSERT_EQ(expected.exitCode, 0) << expected.err;
    ASSERT_NE(expected.out.find("DELETED"), std::string::npos) << expected.out;
    for (const std::vector<std::string>& where :
         {std::vector<std::string>{"--partition", "0.0"}, std::vector<std::string>{"--offset", "1048576"}}) {
        SCOPED_TRACE(where[0]);
        std::vector<std::string> args{"scan", fImage, "--scenario", "deleted", "--fs", "FAT", "--md5"};
        args.insert(args.end(), where.begin(), where.end());
        const ProbeOutput run = probe(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, expected.out);
    }
    const ProbeOutput wrong = probe({"scan", fImage, "--scenario", "deleted", "--partition", "0.7"});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_NE(wrong.err.find("has no partition 0.7"), std::string::npos) << wrong.err;
    const ProbeOutput between = probe({"scan", fImage, "--scenario", "deleted", "--offset", "1000"});
    EXPECT_EQ(between.exitCode, 1);
    EXPECT_NE(between.err.find("no block start"), std::string::npos) << between.err;

    // What the scan says on standard error is the language file's text, never a key.
    for (const char* text : {"Scanning for deleted files", "Preparing the scan ...\n", "Scanning ...\n",
                             "Completing the scan ...\n", "Done\n"})
        EXPECT_NE(expected.err.find(text), std::string::npos) << text << " in\n" << expected.err;
    for (const std::string& line : lines(expected.err)) {
        EXPECT_EQ(line.find("core_"), std::string::npos) << line;
        for (const char* key : {"analyserScanBegin", "scanning", "analyserScanEnd", "done", "progress"})
            EXPECT_NE(line.rfind(key, 0), 0u) << line;
    }
}

TEST_F(ProbeOnMbr, LostVolumeFilesAsFlsListsThem) {
    SALVOR_NEED_TOOL("fls");
    test::TempFolder folder;
    std::vector<uint8_t> disk = test::readFileBytes(fImage);
    ASSERT_GT(disk.size(), 512u);
    std::fill(disk.begin() + 446, disk.begin() + 462, 0);  // the FAT partition's table entry
    const std::string damaged = test::writeImage(folder, "lost.img", disk);
    test::ImageGuard guardDamaged(damaged);

    const ProbeOutput run =
        probe({"scan", damaged, "--scenario", "volumes", "--fs", "FAT", "--files", "--md5"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("lost\t2048\t61440\tFAT\t512\t"), std::string::npos) << run.out;
    const std::string found = linesUnder(run.out, "lost@2048/");

    // The tree of the volume found is the tree of the intact partition (contents included) ...
    const ProbeOutput intact = probe({"ls", fImage, "--partition", "0.0", "--md5"});
    ASSERT_EQ(intact.exitCode, 0);
    EXPECT_EQ(found, intact.out);
    // ... and what fls -o lists: every path with its kind and size.
    std::map<std::string, std::string> ours;
    for (const std::string& line : lines(found)) {
        const auto f = splitTabs(line);
        ASSERT_GE(f.size(), 5u) << line;
        ours[f[0]] = f[2] + " " + (f[2] == "d" ? "0" : f[1]);
    }
    std::map<std::string, std::string> theirs;
    for (const test::Listed& l : test::tskListing(fImage, 2048))
        theirs[l.path] = std::string(l.folder ? "d" : "r") + " " + std::to_string(l.folder ? 0 : l.size);
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(ours, theirs);
}

// --- --fs ---

// --fs names the file systems an image is read with, alike in every command that takes it. On the image
// xorriso writes with -hfsplus (ISO 9660 over the whole disk, HFS+ in partition 0.0 of an Apple partition
// map): with iso each reads the ISO 9660 tree (README.TXT); with hfs and --partition 0.0 the HFS+ tree
// (readme.txt); with hfs over the whole disk a browse finds none there and each says so in the same words,
// naming the partition that holds one, while a scan searches with the HFS+ reader and finds the HFS+ tree;
// an unknown name is refused by each alike.
TEST(ProbeCommandLine, FsMeansTheSameInEveryCommand) {
    if (!kProbePath) GTEST_SKIP() << "salvor-probe is not built";
    SALVOR_HFS_IMAGE(image, "hfs.iso");
    test::ImageGuard guard(image);
    test::TempFolder folder;
    // Each command with its arguments after the image, and how its output shows that it read a file name.
    struct Command {
        std::vector<std::string> args;
        std::function<bool(const ProbeOutput&, const std::string& target, const std::string& name)> read;
    };
    auto listed = [](const ProbeOutput& run, const std::string&, const std::string& name) {
        return ("\n" + run.out).find("\n" + name + "\t") != std::string::npos;
    };
    const Command commands[] = {
        {{"ls"}, listed},
        {{"save", "--to", "TARGET"},
         [](const ProbeOutput&, const std::string& target, const std::string& name) {
             return exists(target + "/" + name);
         }},
        {{"report", "--text"},
         [](const ProbeOutput& run, const std::string&, const std::string& name) {
             return run.out.find("\n" + name + " ") != std::string::npos;
         }},
        {{"search", "--name", "readme"},
         [](const ProbeOutput& run, const std::string&, const std::string& name) {
             return ("\n" + run.out).find("\n" + name + "\n") != std::string::npos;
         }},
        {{"scan", "--scenario", "lost"},
         [](const ProbeOutput& run, const std::string&, const std::string& name) {
             return run.out.find("/" + name + "\t") != std::string::npos;
         }},
    };
    const std::string iso = "README.TXT", hfs = "readme.txt";
    int n = 0;
    for (const Command& command : commands) {
        const std::string& name = command.args[0];
        SCOPED_TRACE(name);
        auto run = [&](const std::vector<std::string>& fs, std::string& target) {
            target = folder / ("out" + std::to_string(n++));
            std::vector<std::string> args{name, image};
            for (auto it = command.args.begin() + 1; it != command.args.end(); ++it)
                args.push_back(*it == "TARGET" ? target : *it);
            args.insert(args.end(), fs.begin(), fs.end());
            return probe(args);
        };
        std::string target;

        ProbeOutput r = run({"--fs", "iso"}, target);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(command.read(r, target, iso)) << r.out;
        EXPECT_FALSE(command.read(r, target, hfs)) << r.out;

        r = run({"--fs", "HFS", "--partition", "0.0"}, target);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(command.read(r, target, hfs)) << r.out;
        EXPECT_FALSE(command.read(r, target, iso)) << r.out;

        r = run({"--fs", "hfs"}, target);
        if (name == "scan") {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_TRUE(command.read(r, target, hfs)) << r.out;
            EXPECT_FALSE(command.read(r, target, iso)) << r.out;
        } else {
            EXPECT_EQ(r.exitCode, 1) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_FALSE(exists(target));
            EXPECT_NE(r.err.find(name + ": no HFS file system found in " + image + "\n"), std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find(name + ": partition 0.0 holds a file system of --fs (HFS): read it with "
                                        "--partition 0.0\n"),
                      std::string::npos)
                << r.err;
        }

        r = run({"--fs", "hfs,zfs"}, target);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("salvor-probe " + name + ": unknown file system zfs in --fs hfs,zfs"),
                  std::string::npos)
            << r.err;
    }
}

}  // namespace
}  // namespace salvor
