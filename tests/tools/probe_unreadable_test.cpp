// Files and folders on a disk whose sectors cannot be read: the reads fill them with zeros so that a
// recovery goes on, and the save, the digest listing and the listing of a folder say which files hold
// such zeros and where; every command names a folder it could not read whole, a file whose record could
// not be read is never saved as an empty file, a record beside an unreadable one is sound, and a scan
// counts and names the blocks it could not read, as does every command that scans or looks for a file
// system. A FAT entry that one copy of the table cannot give is taken from the other, and what could not be
// read is flagged on the item it belongs to alone. The disk is a real FAT16, FAT32, exFAT, NTFS, ext2, ext3
// or ISO 9660 image served by faulty_file_fs, which fails the reads of chosen sectors as a failing drive
// does; an ISO 9660 disc and an HFS+ volume whose mount passes over a structure it cannot read say so, and
// a block of theirs of 2048 bytes costs only the 512-byte sectors of it that fail.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/byte_view.h"
#include "core/md5.h"
#include "fs/exfat/exfat_fixtures.h"
#include "fs/ext/ext_fixtures.h"
#include "fs/ext/ext_layout.h"
#include "platform/temp_folder.h"
#include "support/faulty_image.h"
#include "support/fixture_images.h"
#include "support/passed_over_images.h"
#include "support/probe_run.h"
#include "support/run_program.h"

namespace salvor::test {
namespace {

using ProbeRun = ProbeHomeRun;

ProbeRun probe(const std::vector<std::string>& args, const std::string& home) {
    return runProbeIn(args, home);
}

// Text that differs in every line, so that a sector of it is found in the image by its bytes.
std::string fileText(const std::string& word, size_t bytes) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i)
        text += word + " " + std::to_string(100000 + i) + " of a failing disk\n";
    text.resize(bytes);
    return text;
}

// The sector of the image where the bytes begin; -1 when they are not there.
int64_t sectorOf(const std::string& image, const std::string& bytes) {
    const std::string all = readFile(image);
    const size_t at = all.find(bytes);
    return at == std::string::npos || at % 512 != 0 ? -1 : static_cast<int64_t>(at / 512);
}

// The sector of the image that holds the bytes (anywhere in it); -1 when they are not there.
int64_t sectorHolding(const std::string& image, const std::string& bytes) {
    const size_t at = readFile(image).find(bytes);
    return at == std::string::npos ? -1 : static_cast<int64_t>(at / 512);
}

// The first sector of the NTFS index block (4 KiB) that holds the bytes; -1 when none does.
int64_t indexBlockSector(const std::string& image, const std::string& bytes) {
    const std::string all = readFile(image);
    for (size_t at = all.find("INDX"); at != std::string::npos; at = all.find("INDX", at + 4))
        if (at % 4096 == 0 && all.substr(at, 4096).find(bytes) != std::string::npos)
            return static_cast<int64_t>(at / 512);
    return -1;
}

// A name as NTFS and exFAT store it.
std::string utf16(const std::string& ascii) {
    std::string text;
    for (char c : ascii) text += std::string{c, '\0'};
    return text;
}

std::string failingImage(const std::string& name, std::string* whyNot) {
    return fixtureImage("make_failing_disk_images.sh", fixtureFolder("failing"), name, whyNot);
}

// The row of path in a listing, split at its tabs; empty when it is not listed.
std::vector<std::string> rowOf(const std::string& listing, const std::string& path) {
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> f = splitTabs(line);
        if (!f.empty() && f[0] == path) return f;
    }
    return {};
}

using BadRange = FaultyDiskImage::BadRange;
using FaultyImage = FaultyDiskImage;

class ProbeUnreadable : public ::testing::Test {
protected:
    void SetUp() override {
        SALVOR_NEED_PROBE();
        if (const std::string why = FaultyDiskImage::whyNotPossible(); !why.empty()) GTEST_SKIP() << why;
        std::filesystem::create_directories(home);
    }

    // A FAT16 volume with d1/d0_12.txt and gone.txt, which is deleted.
    std::string makeFat() {
        const std::string image = dir / "fat16.img";
        std::filesystem::remove(image);
        writeFile(dir / "d0_12.txt", live);
        writeFile(dir / "gone.txt", gone);
        const std::vector<std::vector<std::string>> steps = {
            {"mkfs.fat", "-C", "-F", "16", "-s", "4", image, "16384"},
            {"mmd", "-i", image, "::d1"},
            {"mcopy", "-i", image, dir / "d0_12.txt", "::d1/d0_12.txt"},
            {"mcopy", "-i", image, dir / "gone.txt", "::gone.txt"},
            {"mdel", "-i", image, "::gone.txt"}};
        for (const auto& step : steps)
            if (runProgram(step) != 0) return {};
        return image;
    }

    // An ext2 volume (1 KiB blocks) with the same two files.
    std::string makeExt2() {
        const std::string image = dir / "ext2.img";
        std::filesystem::remove(image);
        writeFile(dir / "d0_12.txt", live);
        writeFile(dir / "gone.txt", gone);
        const std::vector<std::vector<std::string>> steps = {
            {"mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", image, "16384"},
            {"debugfs", "-w", "-R", "mkdir d1", image},
            {"debugfs", "-w", "-R", "write " + std::string(dir / "d0_12.txt") + " d1/d0_12.txt", image},
            {"debugfs", "-w", "-R", "write " + std::string(dir / "gone.txt") + " gone.txt", image},
            {"debugfs", "-w", "-R", "rm gone.txt", image}};
        for (const auto& step : steps)
            if (runProgram(step) != 0) return {};
        return image;
    }

    // Bytes that differ from run to run of no test: a fixed seed.
    static std::string randomBytes(size_t bytes, uint32_t seed) {
        std::mt19937 random(seed);
        std::string text(bytes, '\0');
        for (char& c : text) c = static_cast<char>(random() & 0xFF);
        return text;
    }

    // A FAT32 volume of 32 MiB with two tables of 1,009 sectors from sector 32: a.bin, b.bin and c.bin of
    // 300,000 random bytes and big.bin of 2 MiB (their contents in copied).
    std::string makeFat32Copies() {
        const std::string image = dir / "f32.img";
        std::filesystem::remove(image);
        std::vector<std::string> step{"mcopy", "-i", image};
        const char* names[] = {"a.bin", "b.bin", "c.bin", "big.bin"};
        for (uint32_t i = 0; i < 4; ++i) {
            copied[names[i]] = randomBytes(i < 3 ? 300000 : 2097152, i + 1);
            writeFile(dir / names[i], copied[names[i]]);
            step.push_back(dir / names[i]);
        }
        step.push_back("::");
        if (runProgram({"mkfs.fat", "-F", "32", "-C", image, "65536"}) != 0 || runProgram(step) != 0)
            return {};
        return image;
    }

    TempFolder dir;
    std::map<std::string, std::string> copied;
    const std::string home = dir / "home";
    const std::string live = fileText("live", 15262);
    const std::string gone = fileText("gone", 9000);
};

// Two sectors inside a file, live or deleted, cannot be read. The save writes the file with zeros there
// but names it as damaged with the file's unreadable bytes, in its summary and in the log, and exits 1;
// the digest listing marks the file damaged and exits 1.
TEST_F(ProbeUnreadable, SaveAndDigestNameTheFileWithUnreadableSectors) {
    SALVOR_NEED_TOOL("mkfs.fat");
    SALVOR_NEED_TOOL("mcopy");
    SALVOR_NEED_TOOL("mke2fs");
    SALVOR_NEED_TOOL("debugfs");
    struct Case {
        const char* what;
        bool ext2;  // else FAT16
        bool deleted;
        std::vector<std::string> scan;  // the save's and listing's scenario
        std::string path;               // the file in the results (a deleted FAT name loses its first letter)
        bool scanMeetsThem;             // the scan reads the sectors too: named as scan names them, one error
    };
    const Case cases[] = {
        {"FAT16, live file", false, false, {}, "d1/d0_12.txt", false},
        {"FAT16, deleted file", false, true, {"--scenario", "deleted"}, "NONAME/_one.txt", true},
        {"ext2, live file", true, false, {}, "d1/d0_12.txt", false},
        {"ext2, deleted file", true, true, {"--scenario", "deleted"}, "inode 14", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = c.ext2 ? makeExt2() : makeFat();
        ASSERT_FALSE(image.empty()) << "the image could not be made";
        const std::string& content = c.deleted ? gone : live;
        const int64_t first = sectorOf(image, content.substr(0, 512));
        ASSERT_GE(first, 0) << "the file's data is not where a fresh volume puts it";
        // The file's bytes 1024 to 2047: the middle of its first cluster or of its second block.
        FaultyImage faulty(image, dir / "fuse", static_cast<uint64_t>(first) + 2, 2);
        ASSERT_TRUE(faulty.mounted()) << faulty.whyNot();
        std::string expected = content;
        expected.replace(1024, 1024, std::string(1024, '\0'));

        const std::string target = dir / "out";
        std::filesystem::remove_all(target);
        const std::string logFile = dir / "log.txt";
        std::filesystem::remove(logFile);
        std::vector<std::string> args{"-logfile", logFile, "save", faulty.disk(), "--to", target};
        args.insert(args.end(), c.scan.begin(), c.scan.end());
        args.push_back(c.path);
        ProbeRun run = probe(args, home);
        EXPECT_EQ(run.code, 1) << run.err;
        const std::string name = std::filesystem::path(c.path).filename();
        EXPECT_NE(run.err.find("damaged: " + std::string(target) + "/" + name +
                               ": saved damaged: 1024 of its " + std::to_string(content.size()) +
                               " bytes could not be read and are zeros (bytes 1024-2047)"),
                  std::string::npos)
            << run.err;
        const std::string errors = c.scanMeetsThem ? "2 error(s)" : "1 error(s)";
        EXPECT_NE(run.err.find("saved: 0 file(s), 0 bytes, " + errors + ", 1 saved damaged"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find(
                      "save: 2 block(s) of the disk could not be read, so what they hold was not searched: "
                      "blocks " +
                      std::to_string(first + 2) + "-" + std::to_string(first + 3) + " (512 bytes each)") !=
                      std::string::npos,
                  c.scanMeetsThem)
            << run.err;
        EXPECT_TRUE(readFile(target + "/" + name) == expected)
            << "the readable bytes are kept, zeros between";
        const std::string log = readFile(logFile);
        EXPECT_NE(
            log.find("saved damaged: " + std::string(target) + "/" + name + ": unreadable bytes 1024-2047"),
            std::string::npos);

        std::vector<std::string> ls{c.scan.empty() ? "ls" : "scan", faulty.disk()};
        ls.insert(ls.end(), c.scan.begin(), c.scan.end());
        ls.push_back("--md5");
        run = probe(ls, home);
        EXPECT_EQ(run.code, 1) << run.err;
        const std::vector<std::string> row = rowOf(run.out, c.path);
        ASSERT_GE(row.size(), 6u) << run.out;
        // Sectors that could not be read, not a structure that failed its check.
        EXPECT_NE(row[3].find("Unreadable"), std::string::npos) << row[3];
        EXPECT_EQ(row[3].find("Damaged"), std::string::npos) << row[3];
        EXPECT_EQ(row[5], Md5::hexOf(expected)) << "the digest is of the bytes a save writes";
        EXPECT_NE(run.err.find("could not be read whole"), std::string::npos) << run.err;
    }
}

// The first sector of the FAT16 root folder cannot be read: the listing says so and exits 1, never an
// empty volume with exit 0, and so do the scan, save, report and search of deleted files, whose scan goes
// down from that root; a volume whose root is read whole lists with exit 0.
TEST_F(ProbeUnreadable, RootFolderThatCannotBeReadIsSaid) {
    SALVOR_NEED_TOOL("mkfs.fat");
    SALVOR_NEED_TOOL("mcopy");
    const std::string image = makeFat();
    ASSERT_FALSE(image.empty());
    const int64_t root = sectorOf(image, std::string("D1         ", 11));
    ASSERT_GE(root, 0);
    {
        // A sector of the data area that no file uses.
        FaultyImage whole(image, dir / "fuse", static_cast<uint64_t>(root) + 1000, 1);
        ASSERT_TRUE(whole.mounted()) << whole.whyNot();
        const ProbeRun run = probe({"ls", whole.disk()}, home);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_FALSE(rowOf(run.out, "d1/d0_12.txt").empty()) << run.out;
    }
    FaultyImage faulty(image, dir / "fuse", static_cast<uint64_t>(root), 1);
    ASSERT_TRUE(faulty.mounted()) << faulty.whyNot();
    // Nothing of the root could be read: it is said to be unreadable, not whole or not, and why. The
    // commands that scan for deleted files say it of the root of the volume their scan went down from.
    const std::string target = dir / "out";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"ls", faulty.disk()},
             {"scan", faulty.disk(), "--scenario", "deleted"},
             {"save", faulty.disk(), "--scenario", "deleted", "--to", target},
             {"report", faulty.disk(), "--text", "--scenario", "deleted"},
             {"search", faulty.disk(), "--name", "e", "--scenario", "deleted"}}) {
        SCOPED_TRACE(args[0]);
        const ProbeRun run = probe(args, home);
        EXPECT_EQ(run.code, 1) << run.err;
        EXPECT_NE(run.err.find(args[0] + ": the root folder of the volume in " + faulty.disk() +
                               " cannot be read: sectors of it are unreadable"),
                  std::string::npos)
            << run.err;
    }
}

// One sector of a folder cannot be read, on FAT32 (a 64 MiB volume, the one cluster of media/), exFAT
// (the cluster of Docs/) and NTFS (the first sector of an index block of pics/, whose fix-up fails with
// it). Every command that goes through the folder names it with the disk bytes that could not be read and
// exits 1, counting it as a folder, never as a file, and ls flags the folder's row Unreadable; the save
// makes the folder with what could be read, names it as not saved with those bytes and counts it.
TEST_F(ProbeUnreadable, AFolderThatCannotBeReadWholeIsNamedByEveryCommand) {
    struct Case {
        const char* what;
        const char* image;     // of make_failing_disk_images.sh, or "exfat:" and one of make_exfat_images.sh
        std::string inFolder;  // bytes that the folder's unreadable sector holds
        const char* folder;
        bool indexBlock;    // the bytes lie in an index block: its first sector is the one
        const char* saved;  // the save's count of files written whole
    };
    const Case cases[] = {
        {"FAT32", "fat32_folders.img", "MEDIA1  BIN", "media", false, "saved: 14 file(s), 104700 bytes"},
        {"exFAT", "exfat:c512.img", utf16("sub file.txt"), "Docs", false, nullptr},
        {"NTFS", "ntfs_records.img", utf16("picture_number_01.txt"), "pics", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        const std::string name = c.image;
        const std::string image =
            name.starts_with("exfat:") ? exfatImage(name.substr(6), &why) : failingImage(name, &why);
        if (image.empty()) {
            ADD_FAILURE() << why;
            continue;
        }
        int64_t sector =
            c.indexBlock ? indexBlockSector(image, c.inFolder) : sectorHolding(image, c.inFolder);
        ASSERT_GE(sector, 0) << "the folder's entries are not in the image";
        FaultyImage faulty(image, dir / "fuse", static_cast<uint64_t>(sector), 1);
        ASSERT_TRUE(faulty.mounted()) << faulty.whyNot();
        // The folder's line names the disk's bytes that could not be read.
        const std::string lost =
            "disk bytes " + std::to_string(sector * 512) + "-" + std::to_string(sector * 512 + 511);
        const std::string folderLine =
            std::string(c.folder) + "/: the folder could not be read whole: " + lost + " are unreadable";
        for (const char* command : {"ls", "report", "search"}) {
            SCOPED_TRACE(command);
            std::vector<std::string> args{command, faulty.disk()};
            if (std::string(command) == "report") args.push_back("--text");
            if (std::string(command) == "search") args.insert(args.end(), {"--name", "e"});
            const ProbeRun run = probe(args, home);
            EXPECT_EQ(run.code, 1) << run.err;
            EXPECT_NE(run.err.find(command + std::string(": ") + folderLine), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("1 folder(s) could not be read whole"), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("file(s) could not be read whole"), std::string::npos) << run.err;
            // The folder's own row says it too, as the window's state column does.
            if (std::string(command) == "ls") {
                const std::vector<std::string> row = rowOf(run.out, c.folder);
                ASSERT_GE(row.size(), 4U) << run.out;
                EXPECT_NE(row[3].find("Unreadable"), std::string::npos) << row[3];
            }
        }
        const std::string target = dir / "out";
        std::filesystem::remove_all(target);
        const ProbeRun save = probe({"save", faulty.disk(), "--to", target}, home);
        EXPECT_EQ(save.code, 1) << save.err;
        EXPECT_NE(save.err.find("not saved: " + target + "/" + c.folder +
                                ": sectors of the folder could not be read (" + lost +
                                "): the files listed there are not saved"),
                  std::string::npos)
            << save.err;
        EXPECT_NE(save.err.find(", 1 error(s)"), std::string::npos) << save.err;
        if (c.saved) {
            EXPECT_NE(save.err.find(c.saved), std::string::npos) << save.err;
        }
        EXPECT_TRUE(std::filesystem::is_directory(target + "/" + c.folder));
    }
}

// A structure the mount can do without cannot be read: the root of the Joliet tree of a disc that
// genisoimage -J wrote (the primary tree holds the same files), or its Joliet volume descriptor (block 17:
// what it was cannot be known, so a Joliet tree it may announce), the header node of the catalog of an HFS+
// volume that xorriso wrote (the volume header still reads). The volume mounts; every command names what
// could not be read and exits 1, listing and saving what the primary tree holds, and of the HFS+ volume
// saying that its root folder cannot be read. The same volumes read whole exit 0.
TEST_F(ProbeUnreadable, AStructureTheMountPassesOverIsNamedByEveryCommand) {
    SALVOR_NEED_TOOL("genisoimage");
    SALVOR_NEED_TOOL("xorriso");
    // The HFS+ volume is cut out of its partition map: the commands read it at its start.
    PassedOverImages images;
    if (const std::string whyNot = PassedOverImages::make(dir.path(), images); !whyNot.empty())
        FAIL() << whyNot;

    struct Case {
        const char* what;
        std::string image;
        BadRange bad;
        std::string fault;                // what each command says of the volume
        std::vector<std::string> listed;  // by ls
        const char* saved;
    };
    const Case cases[] = {
        {"Joliet root",
         images.iso,
         {uint64_t{images.jolietRoot} * 4, 4},
         "the Joliet tree cannot be read: sectors of its root folder at block " +
             std::to_string(images.jolietRoot) + " are unreadable; the files are read from the primary tree",
         {"A.TXT", "SUB", "SUB/B.TXT"},
         "saved: 2 file(s), 12 bytes, 1 error(s)"},
        {"Joliet volume descriptor",
         images.iso,
         {17 * 4, 4},
         "the Joliet tree cannot be read: the volume descriptor at block 17, which may be its descriptor, "
         "cannot be read (sectors of it are unreadable); the files are read from the primary tree",
         {"A.TXT", "SUB", "SUB/B.TXT"},
         "saved: 2 file(s), 12 bytes, 1 error(s)"},
        {"HFS+ catalog header node",
         images.hfs,
         {images.catalog / 512, images.nodeBytes / 512},
         "the catalog file cannot be read (sectors of its header node are unreadable)",
         {},
         "saved: 0 file(s), 0 bytes, 1 error(s)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProbeRun sound = probe({"ls", c.image}, home);
        EXPECT_EQ(sound.code, 0) << sound.err;
        FaultyImage faulty(c.image, dir / "fuse", c.bad.first, c.bad.count);
        ASSERT_TRUE(faulty.mounted()) << faulty.whyNot();
        const std::string said = ": the volume in " + faulty.disk() + ": " + c.fault;
        const std::string rootLine =
            ": the root folder of the volume in " + faulty.disk() + " cannot be read";
        const std::string target = dir / "out";
        std::filesystem::remove_all(target);
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"ls", faulty.disk()},
                                                   {"save", faulty.disk(), "--to", target},
                                                   {"report", faulty.disk(), "--text"},
                                                   {"search", faulty.disk(), "--name", "b"}}) {
            const ProbeRun run = probe(args, home);
            EXPECT_EQ(run.code, 1) << args[0] << ": " << run.err;
            EXPECT_NE(run.err.find(args[0] + said), std::string::npos) << args[0] << ": " << run.err;
            EXPECT_EQ(run.err.find(args[0] + rootLine) != std::string::npos, c.listed.empty()) << run.err;
            if (args[0] == "ls") {
                std::vector<std::string> paths;
                for (const auto& [path, row] : parseProbeRows(run.out)) paths.push_back(path);
                EXPECT_EQ(paths, c.listed);
            }
            if (args[0] == "save") {
                EXPECT_NE(run.err.find(c.saved), std::string::npos) << run.err;
            }
        }
        if (!c.listed.empty()) {
            EXPECT_EQ(readFile(target + "/A.TXT"), "hello\n");
            EXPECT_EQ(readFile(target + "/SUB/B.TXT"), "world\n");
        }
    }
}

// The sectors of the first FAT copy that hold the table entries of three files (36-43 of the copy at 32 to
// 1040) cannot be read, or those of the second copy, or both. With one copy readable every file is sound:
// listed with no flag and its digest, saved equal to its source, exit 0. With neither, the three files'
// chains are guessed (their data taken to go on in the clusters that follow): listed Damaged, saved and
// named as damaged for that, exit 1; never said to hold zeros, which they do not.
TEST_F(ProbeUnreadable, AFatEntryIsReadFromTheCopyThatCanBeRead) {
    SALVOR_NEED_TOOL("mkfs.fat");
    SALVOR_NEED_TOOL("mcopy");
    const std::string image = makeFat32Copies();
    ASSERT_FALSE(image.empty()) << "the image could not be made";
    const std::string boot = readFile(image).substr(0, 512);
    auto le = [&](size_t at, int bytes) {
        uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(boot[at + i]);
        return v;
    };
    ASSERT_EQ(le(0x0E, 2), 32u) << "reserved sectors";
    ASSERT_EQ(le(0x24, 4), 1009u) << "sectors of one table";
    const BadRange first{36, 8};
    const BadRange second{36 + 1009, 8};
    struct Case {
        const char* what;
        std::vector<BadRange> bad;
        bool guessed;
    };
    const Case cases[] = {{"first copy", {first}, false},
                          {"second copy", {second}, false},
                          {"both copies", {first, second}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaultyImage faulty(image, dir / "fuse", c.bad);
        ASSERT_TRUE(faulty.mounted()) << faulty.whyNot();
        ProbeRun run = probe({"ls", faulty.disk(), "--md5"}, home);
        EXPECT_EQ(run.code, c.guessed ? 1 : 0) << run.err;
        for (const auto& [name, content] : copied) {
            const std::vector<std::string> row = rowOf(run.out, name);
            ASSERT_EQ(row.size(), 6u) << name << "\n" << run.out;
            EXPECT_EQ(row[3], c.guessed && name != "big.bin" ? "Damaged" : "-") << name;
            EXPECT_EQ(row[5], Md5::hexOf(content)) << name;
        }
        EXPECT_EQ(run.err.find("could not be read whole"), std::string::npos) << run.err;
        if (c.guessed) {
            EXPECT_NE(run.err.find("ls: 3 item(s) flagged Damaged"), std::string::npos) << run.err;
        }

        const std::string target = dir / "out";
        std::filesystem::remove_all(target);
        run = probe({"save", faulty.disk(), "--to", target}, home);
        EXPECT_EQ(run.code, c.guessed ? 1 : 0) << run.err;
        EXPECT_EQ(run.err.find("could not be read and are zeros"), std::string::npos) << run.err;
        for (const auto& [name, content] : copied) {
            EXPECT_TRUE(readFile(target + "/" + name) == content) << name;
            const bool named =
                run.err.find("damaged: " + target + "/" + name +
                             ": saved damaged: entries of its cluster chain could not be read in any copy of "
                             "the FAT, so its data were taken to go on in the clusters that follow") !=
                std::string::npos;
            EXPECT_EQ(named, c.guessed && name != "big.bin") << name << "\n" << run.err;
        }
        EXPECT_NE(run.err.find(c.guessed ? "saved: 1 file(s), 2097152 bytes, 3 error(s), 3 saved damaged"
                                         : "saved: 4 file(s), 2997152 bytes, 0 error(s)"),
                  std::string::npos)
            << run.err;
    }
}

// One sector of the folder docs cannot be read: 60 files long_file_name_number_NN.dat of 3,000 bytes, each
// three long-name entries and its short entry on FAT12, FAT16 and FAT32 (copied by mcopy -s), a set of four
// entries on exFAT. The sector is the second of the folder's second cluster (585 of the FAT16 volume), or
// that cluster where a cluster is one sector, and on exFAT the folder's second. Its 16 entries are all
// that is lost: the listing reads on past them. On FAT they hold the last two entries of one file, three
// whole files and the first two long-name entries of a fifth file, whose short entry follows: that file is
// listed under its short name, flagged Damaged, never under a cut long name; on exFAT they hold four whole
// sets. Every other file is listed under its name, sound, with its content. Every command names the folder
// with the disk bytes that could not be read and exits 1; the save writes what was listed.
TEST_F(ProbeUnreadable, AnUnreadableSectorOfAFolderCostsOnlyItsOwnEntries) {
    struct Case {
        const char* what;
        const char* image;  // "fat:" or "exfat:" and the fixture's name
        size_t named;       // files listed under their long names
        size_t shortNamed;  // files listed under their short names, damaged
    };
    const Case cases[] = {
        {"FAT12", "fat:docs60_fat12.img", 55, 1},
        {"FAT16", "fat:docs60_fat16.img", 55, 1},
        {"FAT32", "fat:docs60_fat32.img", 55, 1},
        {"exFAT", "exfat:docs60.img", 56, 0},
    };
    std::map<std::string, std::string> contents;  // digest -> name
    for (int n = 1; n <= 60; ++n) {
        const std::string number = (n < 10 ? "0" : "") + std::to_string(n);
        contents[Md5::hexOf(genText(3000, "N" + number))] = "long_file_name_number_" + number + ".dat";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string spec = c.image;
        const bool exfat = spec.starts_with("exfat:");
        std::string why;
        const std::string image = exfat ? exfatImage(spec.substr(6), &why) : fatImage(spec.substr(4), &why);
        if (image.empty()) {
            ADD_FAILURE() << why;
            continue;
        }
        const std::vector<uint8_t> bytes = readFileBytes(image);
        uint64_t sector = 0;
        if (exfat) {
            const uint64_t set = exfatFileEntryOf(bytes, 0xC1, "docs");
            ASSERT_GT(set, 0u);
            auto le32 = [&](uint64_t at) {
                return uint64_t{bytes[at]} | uint64_t{bytes[at + 1]} << 8 | uint64_t{bytes[at + 2]} << 16 |
                       uint64_t{bytes[at + 3]} << 24;
            };
            // The cluster heap's first sector, the sectors of a cluster, the folder's first cluster.
            sector = le32(0x58) + ((le32(set + 32 + 20) - 2) << bytes[0x6D]) + 1;
        } else {
            const FatImageLayout layout(bytes);
            const std::vector<uint32_t> chain = layout.chain(layout.folderCluster("DOCS       "));
            ASSERT_GE(chain.size(), 2u);
            sector = layout.clusterSector(chain[1]) + (layout.sectorsPerCluster > 1 ? 1 : 0);
        }
        FaultyImage faulty(image, dir / "fuse", sector, 1);
        ASSERT_TRUE(faulty.mounted()) << faulty.whyNot();
        const std::string lost =
            "disk bytes " + std::to_string(sector * 512) + "-" + std::to_string(sector * 512 + 511);
        const std::string folderLine = "docs/: the folder could not be read whole: " + lost +
                                       " are unreadable; its listing may be short";

        const ProbeRun ls = probe({"ls", faulty.disk(), "--md5"}, home);
        EXPECT_EQ(ls.code, 1) << ls.err;
        EXPECT_NE(ls.err.find("ls: " + folderLine), std::string::npos) << ls.err;
        const std::vector<std::string> folder = rowOf(ls.out, "docs");
        ASSERT_GE(folder.size(), 4u) << ls.out;
        EXPECT_NE(folder[3].find("Unreadable"), std::string::npos) << folder[3];
        std::set<std::string> named;
        std::set<std::string> shortNamed;  // the long names of their contents
        for (const auto& [path, row] : parseProbeRows(ls.out)) {
            if (!path.starts_with("docs/")) continue;
            SCOPED_TRACE(path);
            const std::string name = path.substr(5);
            const auto content = contents.find(row.md5);
            ASSERT_NE(content, contents.end()) << "the content of one of the files";
            const std::string flags = rowOf(ls.out, path)[3];
            if (name == content->second) {
                EXPECT_EQ(flags.find("Damaged"), std::string::npos) << flags;
                EXPECT_EQ(flags.find("Unreadable"), std::string::npos) << flags;
                named.insert(name);
            } else {
                // A cut long name, or a short name: never passed off as sound.
                EXPECT_NE(flags.find("Damaged"), std::string::npos) << flags;
                EXPECT_EQ(name.find("long_file_name"), std::string::npos) << "no cut long name";
                shortNamed.insert(content->second);
            }
        }
        EXPECT_EQ(named.size(), c.named);
        EXPECT_EQ(shortNamed.size(), c.shortNamed);
        for (const std::string& name : shortNamed)
            EXPECT_EQ(named.count(name), 0u) << name << " listed twice";

        const std::string target = dir / "out";
        std::filesystem::remove_all(target);
        const ProbeRun save = probe({"save", faulty.disk(), "--to", target}, home);
        EXPECT_EQ(save.code, 1) << save.err;
        EXPECT_NE(save.err.find("not saved: " + target + "/docs: sectors of the folder could not be read (" +
                                lost + "): the files listed there are not saved"),
                  std::string::npos)
            << save.err;
        EXPECT_NE(save.err.find("saved: " + std::to_string(c.named) + " file(s), " +
                                std::to_string(c.named * 3000) + " bytes"),
                  std::string::npos)
            << save.err;
        for (const std::string& name : named)
            EXPECT_EQ(Md5::hexOf(readFile(target + "/docs/" + name)),
                      Md5::hexOf(genText(3000, "N" + name.substr(22, 2))));
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"report", faulty.disk(), "--text"}, {"search", faulty.disk(), "--name", "number_50"}}) {
            const ProbeRun run = probe(args, home);
            EXPECT_EQ(run.code, 1) << args[0] << ": " << run.err;
            EXPECT_NE(run.err.find(args[0] + ": " + folderLine), std::string::npos) << run.err;
        }
    }
}

// The one cluster of the FAT32 folder media/ cannot be read. A deleted file in the root and one in docs/,
// whose data read whole, are neither flagged Unreadable nor counted by the listing with digests or by the
// deleted-file scan: the folder alone is named, as the one thing not read whole.
TEST_F(ProbeUnreadable, AFolderThatCannotBeReadFlagsNoOtherItem) {
    SALVOR_NEED_TOOL("mkfs.fat");
    SALVOR_NEED_TOOL("mcopy");
    SALVOR_NEED_TOOL("mdel");
    const std::string image = dir / "folders32.img";
    std::filesystem::remove(image);
    const std::string lost = fileText("lost", 7000);
    writeFile(dir / "gone.txt", gone);
    writeFile(dir / "lost.txt", lost);
    writeFile(dir / "doc1.txt", fileText("doc", 5000));
    writeFile(dir / "media1.bin", fileText("media", 20000));
    const std::vector<std::vector<std::string>> steps = {
        {"mkfs.fat", "-F", "32", "-s", "1", "-C", image, "65536"},
        {"mmd", "-i", image, "::docs", "::media"},
        {"mcopy", "-i", image, dir / "doc1.txt", dir / "lost.txt", "::docs/"},
        {"mcopy", "-i", image, dir / "media1.bin", "::media/"},
        {"mcopy", "-i", image, dir / "gone.txt", "::gone.txt"},
        {"mdel", "-i", image, "::gone.txt", "::docs/lost.txt"}};
    for (const auto& step : steps) ASSERT_EQ(runProgram(step), 0) << step[0];
    const int64_t media = sectorHolding(image, "MEDIA1  BIN");
    ASSERT_GE(media, 0);
    FaultyImage faulty(image, dir / "fuse", static_cast<uint64_t>(media), 1);
    ASSERT_TRUE(faulty.mounted()) << faulty.whyNot();
    struct Case {
        std::vector<std::string> args;
        std::string root;  // how the listing names the volume's root
    };
    const Case cases[] = {{{"ls", faulty.disk(), "--md5"}, ""},
                          {{"scan", faulty.disk(), "--scenario", "deleted", "--md5"}, "NONAME/"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const ProbeRun run = probe(c.args, home);
        EXPECT_EQ(run.code, 1) << run.err;
        for (const auto& [path, content] : {std::pair{"_one.txt", gone}, std::pair{"docs/_ost.txt", lost}}) {
            const std::vector<std::string> row = rowOf(run.out, c.root + path);
            ASSERT_EQ(row.size(), 6u) << path << "\n" << run.out;
            EXPECT_NE(row[3].find("DELETED"), std::string::npos) << path;
            EXPECT_EQ(row[3].find("Unreadable"), std::string::npos) << path;
            EXPECT_EQ(row[5], Md5::hexOf(content)) << path;
        }
        const std::vector<std::string> folder = rowOf(run.out, c.root + "media");
        ASSERT_GE(folder.size(), 4u) << run.out;
        EXPECT_NE(folder[3].find("Unreadable"), std::string::npos);
        EXPECT_NE(run.err.find(c.args[0] + ": 1 folder(s) could not be read whole"), std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("file(s)"), std::string::npos) << run.err;
    }
}

class ProbeUnreadableNtfs : public ProbeUnreadable {
protected:
    void SetUp() override {
        ProbeUnreadable::SetUp();
        if (IsSkipped()) return;
        std::string why;
        image = failingImage("ntfs_records.img", &why);
        if (image.empty()) GTEST_SKIP() << why;
        const std::string b = readFile(image);
        auto le = [&](size_t at, int bytes) {
            uint64_t v = 0;
            for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
            return v;
        };
        const uint64_t cluster = le(0x0B, 2) * le(0x0D, 1);
        mftSector = le(0x30, 8) * cluster / 512;
    }
    // The first sector of MFT record n (1 KiB, two sectors).
    uint64_t recordSector(uint64_t n) const { return mftSector + 2 * n; }
    // Whether record n is the one of the file named so.
    bool recordNames(uint64_t n, const std::string& name) const {
        return readFile(image).substr(recordSector(n) * 512, 1024).find(utf16(name)) != std::string::npos;
    }

    std::string image;
    uint64_t mftSector = 0;
};

// The sectors of MFT records 84 and 85 cannot be read: the files whose records they are (a JPEG of
// 76,938 bytes and a text file) are flagged Unreadable by the listing, with or without digests, and the
// save names them as not saved and writes no file for them, never an empty one; the files of records 86
// and 87, in the same 4 KiB cluster, are sound and whole. With record 84 alone unreadable, the file of
// record 85 is sound and saved whole.
TEST_F(ProbeUnreadableNtfs, ARecordIsJudgedByItsOwnSectors) {
    ASSERT_TRUE(recordNames(84, "photo.jpg")) << "ntfs-3g gave the records in another order";
    ASSERT_TRUE(recordNames(85, "picture_number_19.txt"));
    ASSERT_TRUE(recordNames(86, "picture_number_20.txt"));
    ASSERT_TRUE(recordNames(87, "picture_number_21.txt"));
    auto picture = [](int n) { return genText(1000 + n * 300, "P" + std::to_string(n)); };
    struct Case {
        uint64_t badRecords;
        std::vector<std::string> notSaved;
        std::vector<std::pair<std::string, int>> sound;  // path, picture number
    };
    const Case cases[] = {
        {2,
         {"photo.jpg", "pics/picture_number_19.txt"},
         {{"pics/picture_number_20.txt", 20}, {"pics/picture_number_21.txt", 21}}},
        {1, {"photo.jpg"}, {{"pics/picture_number_19.txt", 19}, {"pics/picture_number_20.txt", 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.badRecords) + " record(s) unreadable");
        FaultyImage faulty(image, dir / "fuse", recordSector(84), 2 * c.badRecords);
        ASSERT_TRUE(faulty.mounted()) << faulty.whyNot();
        const std::string count = std::to_string(c.notSaved.size()) + " file(s) could not be read whole";
        for (const bool md5 : {false, true}) {
            std::vector<std::string> args{"ls", faulty.disk()};
            if (md5) args.push_back("--md5");
            const ProbeRun run = probe(args, home);
            EXPECT_EQ(run.code, 1) << run.err;
            EXPECT_NE(run.err.find(count), std::string::npos) << run.err;
            for (const std::string& path : c.notSaved) {
                const std::vector<std::string> row = rowOf(run.out, path);
                ASSERT_GE(row.size(), 4u) << path << "\n" << run.out;
                EXPECT_NE(row[3].find("Unreadable"), std::string::npos) << path;
            }
            for (const auto& [path, n] : c.sound) {
                const std::vector<std::string> row = rowOf(run.out, path);
                ASSERT_GE(row.size(), md5 ? 6u : 5u) << path << "\n" << run.out;
                EXPECT_EQ(row[3], "-") << path;
                if (md5) {
                    EXPECT_EQ(row[5], Md5::hexOf(picture(n))) << path;
                }
            }
        }
        const std::string target = dir / "out";
        std::filesystem::remove_all(target);
        const ProbeRun save = probe({"save", faulty.disk(), "--to", target}, home);
        EXPECT_EQ(save.code, 1) << save.err;
        for (const std::string& path : c.notSaved) {
            EXPECT_NE(save.err.find("not saved: " + target + "/" + path +
                                    ": its record could not be read: its size and its data are not known"),
                      std::string::npos)
                << save.err;
            EXPECT_FALSE(std::filesystem::exists(target + "/" + path)) << path;
        }
        EXPECT_NE(save.err.find(", " + std::to_string(c.notSaved.size()) + " error(s)"), std::string::npos)
            << save.err;
        for (const auto& [path, n] : c.sound)
            EXPECT_TRUE(readFile(target + "/" + path) == picture(n)) << path;
    }
}

// Sectors of sixty.bin (60,000 bytes) cannot be read: three in the middle of its eighth 4 KiB cluster, or the
// one that holds its last 96 bytes (its last cluster holds 2,656 bytes, so it ends inside that sector, and
// the read of that part is a read of a part of a sector). The save names those bytes, not the whole cluster
// nor the sector's bytes past the file's end, and writes the rest of the cluster as it is.
TEST_F(ProbeUnreadableNtfs, TheSaveNamesTheBytesThatAreZeros) {
    const std::string content = genText(60000, "S");
    const int64_t first = sectorOf(image, content.substr(0, 512));
    ASSERT_GE(first, 0) << "the data of sixty.bin are not where ntfs-3g put them";
    struct Case {
        uint64_t sector;  // of the file, the first unreadable
        uint64_t count;
        uint64_t from, bytes;  // the file's bytes that are zeros
    };
    const Case cases[] = {{60, 3, 30720, 1536}, {117, 1, 59904, 96}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sector);
        FaultyImage faulty(image, dir / "fuse", static_cast<uint64_t>(first) + c.sector, c.count);
        ASSERT_TRUE(faulty.mounted()) << faulty.whyNot();
        const std::string target = dir / "out";
        std::filesystem::remove_all(target);
        const ProbeRun save = probe({"save", faulty.disk(), "--to", target, "sixty.bin"}, home);
        EXPECT_EQ(save.code, 1) << save.err;
        EXPECT_NE(save.err.find("damaged: " + target +
                                "/sixty.bin: saved damaged: " + std::to_string(c.bytes) +
                                " of its 60000 bytes could not be read and are zeros (bytes " +
                                std::to_string(c.from) + "-" + std::to_string(c.from + c.bytes - 1) + ")"),
                  std::string::npos)
            << save.err;
        std::string expected = content;
        expected.replace(c.from, c.bytes, std::string(c.bytes, '\0'));
        EXPECT_TRUE(readFile(target + "/sixty.bin") == expected);
    }
}

// The ext3 volume of 1 KiB blocks that mkfs.ext3 makes of many/f1.txt to many/f40.txt ("file N") and
// big.bin (2 MiB of random bytes), with where its inodes and big.bin's blocks lie read from its superblock,
// group descriptors and inodes, the inode numbers and big.bin's bytes from The Sleuth Kit.
class ProbeUnreadableExt3 : public ProbeUnreadable {
protected:
    void SetUp() override {
        ProbeUnreadable::SetUp();
        if (IsSkipped()) return;
        SALVOR_NEED_TOOL("fls");
        SALVOR_NEED_TOOL("icat");
        std::string why;
        image = failingImage("ext3_many.img", &why);
        if (image.empty()) GTEST_SKIP() << why;
        bytes = readFile(image);
        const auto sb = ext::readSuperblock(view().sub(ext::kSuperblockOffset, ext::kSuperblockSize));
        ASSERT_TRUE(sb.has_value());
        const auto geometry = ext::derive(*sb, nullptr);
        ASSERT_TRUE(geometry.has_value());
        g = *geometry;
        ASSERT_EQ(g.blockSize, 1024u);
        for (const TskEntry& e : flsListing(image, 0, false)) inodes[e.path] = e.inode;
        ASSERT_TRUE(inodes.count("many") && inodes.count("big.bin")) << image;
        ASSERT_EQ(runProgram({"icat", image, std::to_string(inodes.at("big.bin"))}, &big), 0);
        ASSERT_EQ(big.size(), 2097152u);
    }
    ByteView view() const { return ByteView(std::string_view(bytes)); }
    // The volume block of the inode table that holds inode n.
    uint64_t inodeBlock(uint64_t n) const {
        const uint64_t group = (n - 1) / g.inodesPerGroup;
        const auto d = ext::readDescriptor(
            view().sub(g.descriptorTableOffset(0) + group * ext::kDescriptorSize, ext::kDescriptorSize));
        return d.inodeTable + (n - 1) % g.inodesPerGroup * g.inodeSize / g.blockSize;
    }
    // Entry k of the block map of big.bin's inode: 0 to 11 its direct blocks, 12 its indirect block.
    uint64_t bigBlock(int k) const {
        const uint64_t n = inodes.at("big.bin");
        const uint64_t at =
            inodeBlock(n) * g.blockSize + (n - 1) % g.inodesPerGroup * g.inodeSize % g.blockSize;
        const auto inode = ext::readInode(view().sub(at, ext::kInodeBytes), g.largeFiles);
        return inode ? inode->block[k] : 0;
    }

    std::string image;
    std::string bytes;
    std::string big;  // big.bin as icat reads it
    ext::Geometry g;
    std::map<std::string, uint64_t> inodes;  // path -> inode, as fls lists them
};

// Sectors of big.bin cannot be read: the save reads on past them, as the disk does, writes the whole
// 2 MiB with zeros exactly over the bytes that could not be read, names those bytes and exits 1; the digest
// listing flags the file and digests the same bytes. Four of its direct blocks, read in one piece with the
// others (nothing of the file was written), and its first indirect block, without which the 256 blocks it
// maps are not known: their 256 KiB are zeros and named.
TEST_F(ProbeUnreadableExt3, AFileIsSavedPastItsUnreadableBlocks) {
    ASSERT_EQ(bigBlock(7), bigBlock(4) + 3) << "mkfs.ext3 put big.bin's first blocks apart";
    struct Case {
        const char* what;
        uint64_t firstBlock;
        uint64_t blocks;
        uint64_t from, to;  // the file's bytes that are zeros
    };
    const Case cases[] = {
        {"direct blocks 4 to 7", bigBlock(4), 4, 4096, 8192},
        {"the first indirect block", bigBlock(12), 1, 12 * 1024, (12 + 256) * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaultyImage faulty(image, dir / "fuse", c.firstBlock * 2, c.blocks * 2);
        ASSERT_TRUE(faulty.mounted()) << faulty.whyNot();
        std::string expected = big;
        expected.replace(c.from, c.to - c.from, std::string(c.to - c.from, '\0'));

        const std::string target = dir / "out";
        std::filesystem::remove_all(target);
        const ProbeRun save = probe({"save", faulty.disk(), "--to", target, "/big.bin"}, home);
        EXPECT_EQ(save.code, 1) << save.err;
        EXPECT_NE(save.err.find("damaged: " + target +
                                "/big.bin: saved damaged: " + std::to_string(c.to - c.from) +
                                " of its 2097152 bytes could not be read and are zeros (bytes " +
                                std::to_string(c.from) + "-" + std::to_string(c.to - 1) + ")"),
                  std::string::npos)
            << save.err;
        EXPECT_NE(save.err.find("saved: 0 file(s), 0 bytes, 1 error(s), 1 saved damaged"), std::string::npos)
            << save.err;
        EXPECT_TRUE(readFile(target + "/big.bin") == expected) << "the bytes read are kept, zeros between";

        const ProbeRun ls = probe({"ls", faulty.disk(), "--md5"}, home);
        EXPECT_EQ(ls.code, 1) << ls.err;
        const std::vector<std::string> row = rowOf(ls.out, "big.bin");
        ASSERT_EQ(row.size(), 6u) << ls.out;
        EXPECT_EQ(row[3], "Unreadable");
        EXPECT_EQ(row[5], Md5::hexOf(expected));
        EXPECT_NE(ls.err.find("ls: 1 file(s) could not be read whole"), std::string::npos) << ls.err;
    }
}

// Sectors of the inode table cannot be read. A file whose inode lies there is no sound empty file: the
// listing flags it Unreadable with no digest and counts it, the save names it as not saved and writes
// nothing for it; the folder that names it, whose own blocks read, is blamed for nothing, and every other
// file is listed and saved whole. The blocks of most of many/'s inodes (the case as found), and the block
// of many/'s own inode: many/ is then named as a folder that cannot be read, never listed as empty.
TEST_F(ProbeUnreadableExt3, FilesWhoseInodesCannotBeReadAreNamedNeverEmpty) {
    // The table blocks of the inodes of many/'s files, in order: the fourth to the ninth of them hold 24
    // of its 40 files.
    std::set<uint64_t> fileBlocks;
    for (int k = 1; k <= 40; ++k)
        fileBlocks.insert(inodeBlock(inodes.at("many/f" + std::to_string(k) + ".txt")));
    const uint64_t folderBlock = inodeBlock(inodes.at("many"));
    ASSERT_GE(fileBlocks.size(), 9u);
    const uint64_t mostFirst = *std::next(fileBlocks.begin(), 3);
    const uint64_t mostLast = *std::next(fileBlocks.begin(), 8);
    ASSERT_GT(mostFirst, folderBlock);
    struct Case {
        const char* what;
        uint64_t firstBlock;
        uint64_t blocks;
        bool folderLost;  // else the files whose inodes lie in the blocks
    };
    const Case cases[] = {
        {"most of many/'s files", mostFirst, mostLast - mostFirst + 1, false},
        {"many/ itself", folderBlock, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::set<std::string> lost;  // of many/'s files
        for (int k = 1; k <= 40; ++k) {
            const std::string name = "f" + std::to_string(k) + ".txt";
            const uint64_t block = inodeBlock(inodes.at("many/" + name));
            if (c.folderLost || (block >= c.firstBlock && block < c.firstBlock + c.blocks)) lost.insert(name);
        }
        ASSERT_FALSE(lost.empty());
        FaultyImage faulty(image, dir / "fuse", c.firstBlock * 2, c.blocks * 2);
        ASSERT_TRUE(faulty.mounted()) << faulty.whyNot();

        const ProbeRun ls = probe({"ls", faulty.disk(), "--md5"}, home);
        EXPECT_EQ(ls.code, 1) << ls.err;
        EXPECT_EQ(rowOf(ls.out, "big.bin").at(5), Md5::hexOf(big));
        for (int k = 1; k <= 40; ++k) {
            const std::string name = "f" + std::to_string(k) + ".txt";
            const std::vector<std::string> row = rowOf(ls.out, "many/" + name);
            if (c.folderLost) {
                EXPECT_TRUE(row.empty()) << name;
            } else if (lost.count(name)) {
                ASSERT_EQ(row.size(), 6u) << name << "\n" << ls.out;
                EXPECT_EQ(row[1], "0") << name;
                EXPECT_EQ(row[3], "Unreadable") << name;
                EXPECT_EQ(row[5], "read-error") << name;
            } else {
                ASSERT_EQ(row.size(), 6u) << name << "\n" << ls.out;
                EXPECT_EQ(row[3], "-") << name;
                EXPECT_EQ(row[5], Md5::hexOf("file " + std::to_string(k))) << name;
            }
        }
        const std::vector<std::string> folder = rowOf(ls.out, "many");
        ASSERT_EQ(folder.size(), 6u) << ls.out;
        if (c.folderLost) {
            EXPECT_NE(folder[3].find("Unreadable"), std::string::npos) << folder[3];
            EXPECT_NE(ls.err.find("ls: folder many cannot be read: none of its entries could be read"),
                      std::string::npos)
                << ls.err;
        } else {
            EXPECT_EQ(folder[3].find("Unreadable"), std::string::npos) << folder[3];
            EXPECT_EQ(ls.err.find("folder"), std::string::npos) << "many/'s own blocks were read\n" << ls.err;
            EXPECT_NE(ls.err.find("ls: " + std::to_string(lost.size()) + " file(s) could not be read whole"),
                      std::string::npos)
                << ls.err;
        }

        const std::string target = dir / "out";
        std::filesystem::remove_all(target);
        const ProbeRun save = probe({"save", faulty.disk(), "--to", target}, home);
        EXPECT_EQ(save.code, 1) << save.err;
        EXPECT_TRUE(readFile(target + "/big.bin") == big);
        for (int k = 1; k <= 40; ++k) {
            const std::string name = "f" + std::to_string(k) + ".txt";
            const std::string path = target + "/many/" + name;
            if (!lost.count(name)) {
                EXPECT_EQ(readFile(path), "file " + std::to_string(k)) << name;
                continue;
            }
            EXPECT_FALSE(std::filesystem::exists(path)) << "no empty file stands for " << name;
        }
        // Each file named as not saved is one of those, for its inode (the save names the first failures
        // and counts them all).
        std::istringstream lines(save.err);
        size_t named = 0;
        for (std::string line; std::getline(lines, line);) {
            const std::string lead = "not saved: " + target + "/many/";
            if (line.rfind(lead, 0) != 0) continue;
            ++named;
            const std::string name = line.substr(lead.size(), line.find(':', lead.size()) - lead.size());
            EXPECT_TRUE(lost.count(name)) << line;
            EXPECT_NE(line.find(": its record could not be read: its size and its data are not known"),
                      std::string::npos)
                << line;
        }
        EXPECT_EQ(named > 0, !c.folderLost) << save.err;
        const size_t saved = 41 - lost.size();
        const size_t errors = c.folderLost ? 1 : lost.size();
        EXPECT_NE(save.err.find("saved: " + std::to_string(saved) + " file(s), "), std::string::npos)
            << save.err;
        EXPECT_NE(save.err.find(", " + std::to_string(errors) + " error(s)"), std::string::npos) << save.err;
        if (c.folderLost) {
            EXPECT_NE(save.err.find("not saved: " + target +
                                    "/many: the folder could not be read: none of its entries could be read"),
                      std::string::npos)
                << save.err;
        } else {
            EXPECT_EQ(save.err.find("of the folder"), std::string::npos) << save.err;
        }
    }
}

// A file of a folder of the system that cannot be read at all (the failing disk's image as the FUSE
// file system serves it): its digest is "read-error", and its row is flagged Unreadable, as a file with
// zeros in place of unreadable sectors is.
TEST_F(ProbeUnreadable, AFileThatCannotBeReadIsFlaggedUnreadable) {
    SALVOR_NEED_TOOL("mkfs.fat");
    SALVOR_NEED_TOOL("mcopy");
    const std::string image = makeFat();
    ASSERT_FALSE(image.empty());
    FaultyImage faulty(image, dir / "fuse", 100, 1);
    ASSERT_TRUE(faulty.mounted()) << faulty.whyNot();
    const ProbeRun run = probe({"ls", dir / "fuse", "--md5"}, home);
    EXPECT_EQ(run.code, 1) << run.err;
    const std::vector<std::string> row = rowOf(run.out, "disk.img");
    ASSERT_EQ(row.size(), 6u) << run.out;
    EXPECT_EQ(row[5], "read-error");
    EXPECT_EQ(row[3], "Unreadable");
    EXPECT_NE(run.err.find("ls: 1 file(s) could not be read whole"), std::string::npos) << run.err;
}

// A scan that could not read blocks of the disk counts and names them and exits 1; one that read all it
// went over exits 0, whatever is unreadable elsewhere. On a failing NTFS disk (the MFT records of its two
// files, sectors of big.bin's data and of free space: 18 sectors) the deleted-file scan, which reads the
// MFT, meets the 4 of the records; the lost-file and carving scans walk the whole disk and meet all 18. The
// exFAT deleted-file scan reads the folders: an unreadable one is named as well. The same volume in a
// partition from sector 2048, scanned alone, names the block by the disk's number, not the partition's.
TEST_F(ProbeUnreadable, ScansCountAndNameTheBlocksTheyCouldNotRead) {
    std::string whyNot;
    const std::string ntfs =
        fixtureImage("make_ntfs_images.sh", fixtureFolder("ntfs"), "geom_c4096.img", &whyNot);
    if (ntfs.empty()) GTEST_SKIP() << whyNot;
    const std::string exfat =
        fixtureImage("make_exfat_images.sh", fixtureFolder("exfat"), "c512.img", &whyNot);
    if (exfat.empty()) GTEST_SKIP() << whyNot;
    SALVOR_NEED_TOOL("icat");
    // The records of small.txt and big.bin (64 and 65), next to each other in the MFT.
    const std::string bytes = readFile(ntfs);
    auto utf16 = [](const std::string& ascii) {
        std::string wide;
        for (char c : ascii) wide += std::string{c, '\0'};
        return wide;
    };
    const size_t small = bytes.find(utf16("small.txt")) / 1024 * 1024;
    const size_t big = bytes.find(utf16("big.bin")) / 1024 * 1024;
    ASSERT_EQ(big, small + 1024);
    ASSERT_EQ(bytes.compare(small, 4, "FILE"), 0);
    const BadRange records{small / 512, 4};
    std::string bigBin;
    ASSERT_EQ(runProgram({"icat", ntfs, "65"}, &bigBin), 0);
    ASSERT_EQ(bigBin.size(), 300000u);
    const int64_t data = sectorOf(ntfs, bigBin.substr(8192, 512));
    ASSERT_GT(data, 0);
    const BadRange inData{static_cast<uint64_t>(data), 8};
    const BadRange freeSpace{28000, 6};  // past the volume's metadata and files
    ASSERT_EQ(bytes.substr(freeSpace.first * 512, freeSpace.count * 512),
              std::string(freeSpace.count * 512, '\0'));
    // The one sector of the folder Docs (512-byte clusters) holds its entries.
    const size_t docsEntry = readFile(exfat).find(utf16("sub file.txt"));
    ASSERT_NE(docsEntry, std::string::npos);
    const BadRange docsFolder{docsEntry / 512, 1};
    // The exFAT volume in the first partition of a disk.
    SALVOR_NEED_TOOL("sfdisk");
    constexpr uint64_t kPartitionStart = 2048;
    const std::string partitioned = dir / "partitioned.img";
    {
        const std::string volume = readFile(exfat);
        writeFile(partitioned,
                  std::string(kPartitionStart * 512, '\0') + volume + std::string(1 << 20, '\0'));
        const std::string table =
            "label: dos\nstart=2048, size=" + std::to_string(volume.size() / 512) + ", type=7\n";
        ASSERT_EQ(runProgram({"sh", "-c",
                              "printf '" + table + "' | '" + findProgram("sfdisk") +
                                  "' --no-reread --no-tell-kernel -q '" + partitioned + "'"}),
                  0);
    }
    const BadRange docsOnDisk{kPartitionStart + docsFolder.first, 1};

    auto blocks = [](const std::vector<BadRange>& ranges) {
        std::string text;
        for (const BadRange& r : ranges)
            text += (text.empty() ? ": blocks " : ", ") + std::to_string(r.first) + "-" +
                    std::to_string(r.first + r.count - 1);
        return text;
    };
    const std::vector<BadRange> all{records, inData, freeSpace};
    const std::string said = " of the disk could not be read, so what they hold was not searched";
    struct Case {
        const char* what;
        std::string image;
        std::vector<BadRange> bad;
        const char* scenario;
        int code;
        std::string message;                  // on standard error; empty: nothing unreadable is said
        std::string folder;                   // a folder named as not read whole
        std::vector<std::string> where = {};  // the part of the disk scanned (--partition)
    };
    const Case cases[] = {
        {"NTFS deleted", ntfs, all, "deleted", 1, "scan: 4 block(s)" + said + blocks({records}) + " (512",
         ""},
        {"NTFS deleted, nothing it reads", ntfs, {inData, freeSpace}, "deleted", 0, "", ""},
        {"NTFS lost", ntfs, all, "lost", 1, "scan: 18 block(s)" + said + blocks(all) + " (512", ""},
        {"NTFS carve", ntfs, all, "carve", 1, "scan: 18 block(s)" + said + blocks(all) + " (512", ""},
        {"exFAT deleted",
         exfat,
         {docsFolder},
         "deleted",
         1,
         "scan: 1 block(s)" + said + ": blocks " + std::to_string(docsFolder.first) + " (512",
         "scan: Root/Docs/: the folder could not be read whole"},
        {"exFAT deleted, in a partition",
         partitioned,
         {docsOnDisk},
         "deleted",
         1,
         "scan: 1 block(s)" + said + ": blocks " + std::to_string(docsOnDisk.first) + " (512",
         "/Docs/: the folder could not be read whole",
         {"--partition", "0.0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaultyImage faulty(c.image, dir / "fuse", c.bad);
        ASSERT_TRUE(faulty.mounted()) << faulty.whyNot();
        std::vector<std::string> args = {"scan", faulty.disk(), "--scenario", c.scenario};
        args.insert(args.end(), c.where.begin(), c.where.end());
        const ProbeRun run = probe(args, home);
        EXPECT_EQ(run.code, c.code) << run.err;
        if (c.message.empty()) {
            EXPECT_EQ(run.err.find("could not be read"), std::string::npos) << run.err;
        } else {
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        }
        if (!c.folder.empty()) {
            EXPECT_NE(run.err.find(c.folder), std::string::npos) << run.err;
        }
    }
}

// A disc of 2048-byte blocks on a disk of 512-byte sectors (xorriso's ISO 9660 image with an HFS+ volume
// in its partition map: both trees name the one copy of big.bin, 52,200 random bytes), one sector of the
// file's fourth block unreadable. The block that fails is read again sector by sector: only that sector
// is zeros, named as such by the save of either tree, which writes the rest as it is and exits 1.
TEST_F(ProbeUnreadable, OnlyTheSectorsThatFailOfALargerBlockAreZeros) {
    SALVOR_NEED_TOOL("xorriso");
    std::filesystem::create_directories(dir / "tree");
    const std::string content = randomBytes(52200, 75);
    writeFile(dir / "tree/big.bin", content);
    const std::string image = dir / "disc.iso";
    ASSERT_EQ(runProgram({"xorriso", "-as", "mkisofs", "-quiet", "-hfsplus", "-o", image, dir / "tree"}), 0);
    const int64_t first = sectorOf(image, content.substr(0, 512));
    ASSERT_GE(first, 0);
    ASSERT_EQ(first % 4, 0) << "the file starts a block of 2048 bytes";
    FaultyImage faulty(image, dir / "fuse", static_cast<uint64_t>(first) + 13, 1);
    ASSERT_TRUE(faulty.mounted()) << faulty.whyNot();
    std::string expected = content;
    expected.replace(6656, 512, std::string(512, '\0'));
    struct Case {
        const char* what;
        std::vector<std::string> where;
        std::string name;
    };
    const Case cases[] = {{"ISO 9660", {}, "BIG.BIN"}, {"HFS+", {"--partition", "0.0"}, "big.bin"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = dir / ("out " + std::string(c.what));
        std::vector<std::string> args{"save", faulty.disk(), "--to", target};
        args.insert(args.end(), c.where.begin(), c.where.end());
        const ProbeRun run = probe(args, home);
        EXPECT_EQ(run.code, 1) << run.err;
        EXPECT_NE(
            run.err.find(target + "/" + c.name +
                         ": saved damaged: 512 of its 52200 bytes could not be read and are zeros (bytes "
                         "6656-7167)"),
            std::string::npos)
            << run.err;
        EXPECT_TRUE(readFile(target + "/" + c.name) == expected) << "the readable sectors are kept";
    }
}

// A folder docs of `files` files of 3,000 bytes each, long_file_name_number_01.dat on, in tree: the name
// of each file (as a user gave it) and its text, which differs from file to file.
std::map<std::string, std::string> writeDocs(const std::filesystem::path& tree, int files) {
    std::map<std::string, std::string> docs;
    std::filesystem::create_directories(tree / "docs");
    for (int i = 1; i <= files; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "long_file_name_number_%02d.dat", i);
        docs[name] = fileText(name, 3000);
        writeFile(tree / "docs" / name, docs[name]);
    }
    return docs;
}

std::string utf16be(const std::string& ascii) {
    std::string text;
    for (char c : ascii) text += std::string{'\0', c};
    return text;
}

// Bytes [first, end) of an image.
struct ByteRange {
    uint64_t first = 0;
    uint64_t end = 0;
    bool touches(uint64_t sector) const { return first < (sector + 1) * 512 && sector * 512 < end; }
};

// The ISO 9660 directory record that holds byte `at` of the image: the records of its 2048-byte block
// are walked by their length bytes from the block's start.
ByteRange isoRecordHolding(const std::string& image, uint64_t at) {
    const uint64_t block = at - at % 2048;
    for (uint64_t pos = block; pos < block + 2048;) {
        const uint8_t length = static_cast<uint8_t>(image[pos]);
        if (length == 0) break;
        if (at < pos + length) return {pos, pos + length};
        pos += length;
    }
    return {};
}

// The HFS+ catalog record of a file whose name (UTF-16BE) lies at `at`: its key (length, parent id, name
// length, name) and its 248 bytes of file data after it; *sizeField gets the byte of its data fork's size.
ByteRange hfsRecordAt(const std::string& image, uint64_t at, size_t units, uint64_t* sizeField) {
    const ByteView v(reinterpret_cast<const uint8_t*>(image.data()), image.size());
    if (at < 8 || v.be16(at - 2) != units || v.be16(at - 8) != 6 + 2 * units) return {};
    const uint64_t first = at - 8;
    const uint64_t data = first + ((2 + 6 + 2 * units + 1) & ~uint64_t{1});
    *sizeField = data + 88;
    return {first, data + 248};
}

// A disc or volume with the folder docs of 60 files (the case of a user: genisoimage -J -R, genisoimage
// -R, xorriso -as mkisofs -hfsplus), one 512-byte sector of the records of docs unreadable: the sector a
// Joliet record crosses into, the sector a primary record (with its Rock Ridge fields) crosses into, the
// sector of a catalog leaf node that holds a file record's data fork size but not its name. The listing
// reads on past the sector: every file whose record lies outside it is listed and saved sound; one whose
// record lies in it is flagged Damaged or Unreadable, or not listed, never listed as sound (a cut name, a
// size of 0), and the folder is flagged Unreadable; both commands exit 1, the save naming the folder and
// every file it did not save whole.
TEST_F(ProbeUnreadable, ARecordReadOverAnUnreadableSectorIsNeverShownAsSound) {
    SALVOR_NEED_TOOL("genisoimage");
    SALVOR_NEED_TOOL("xorriso");
    const std::map<std::string, std::string> docs = writeDocs(dir / "tree", 60);
    enum class Names { Joliet, Primary, Hfs };
    struct Case {
        const char* what;
        std::vector<std::string> make;   // the tool's arguments before "-o IMAGE TREE"
        std::vector<std::string> where;  // the probe's arguments after the image
        Names names;
        const char* folder;  // docs as listed
    };
    const Case cases[] = {
        {"Joliet record", {"genisoimage", "-quiet", "-J", "-R"}, {}, Names::Joliet, "docs"},
        {"primary record with Rock Ridge fields",
         {"genisoimage", "-quiet", "-R"},
         {},
         Names::Primary,
         "DOCS"},
        {"HFS+ catalog record",
         {"xorriso", "-as", "mkisofs", "-quiet", "-hfsplus"},
         {"--partition", "0.0"},
         Names::Hfs,
         "docs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = dir / (std::string(c.what) + ".iso");
        std::vector<std::string> make = c.make;
        make.insert(make.end(), {"-o", image, dir / "tree"});
        ASSERT_EQ(runProgram(make), 0);
        const std::string bytes = readFile(image);
        // Where each file's record lies, and the unreadable sector.
        std::map<std::string, ByteRange> records;
        int64_t bad = -1;
        for (const auto& [name, content] : docs) {
            if (c.names == Names::Hfs) {
                // The name is in the file's key, and in its thread record if it has one: the key checks out.
                uint64_t sizeField = 0;
                for (size_t at = bytes.find(utf16be(name)); at != std::string::npos && records[name].end == 0;
                     at = bytes.find(utf16be(name), at + 1))
                    records[name] = hfsRecordAt(bytes, at, name.size(), &sizeField);
                ASSERT_NE(records[name].end, 0u) << name;
                const uint64_t keyEnd = records[name].first + 8 + 2 * name.size();
                if (bad < 0 && sizeField % 512 + 8 <= 512 && (keyEnd - 1) / 512 < sizeField / 512)
                    bad = static_cast<int64_t>(sizeField / 512);
                continue;
            }
            // A Joliet name is the record's identifier; the primary tree's records carry the name in
            // their Rock Ridge field.
            const size_t at = bytes.find(c.names == Names::Joliet ? utf16be(name) : name);
            ASSERT_NE(at, std::string::npos) << name;
            records[name] = isoRecordHolding(bytes, at);
            ASSERT_NE(records[name].end, 0u) << name;
            if (bad < 0 && records[name].first / 512 != (records[name].end - 1) / 512)
                bad = static_cast<int64_t>((records[name].end - 1) / 512);
        }
        ASSERT_GE(bad, 0) << "no record crosses into a sector";
        FaultyImage faulty(image, dir / "fuse", static_cast<uint64_t>(bad), 1);
        ASSERT_TRUE(faulty.mounted()) << faulty.whyNot();
        std::vector<std::string> args{"ls", faulty.disk(), "--md5"};
        args.insert(args.end(), c.where.begin(), c.where.end());
        const ProbeRun ls = probe(args, home);
        EXPECT_EQ(ls.code, 1) << ls.err;
        // The files listed sound, by their digest, and where.
        std::map<std::string, std::string> soundAt;
        int flagged = 0;
        std::istringstream lines(ls.out);
        for (std::string line; std::getline(lines, line);) {
            const std::vector<std::string> f = splitTabs(line);
            ASSERT_EQ(f.size(), 6u) << line;
            if (f[0] == c.folder) {
                EXPECT_NE(f[3].find("Unreadable"), std::string::npos) << line;
                continue;
            }
            if (f[3] == "-")
                soundAt[f[5]] = f[0];
            else if (f[3].find("Damaged") != std::string::npos ||
                     f[3].find("Unreadable") != std::string::npos)
                ++flagged;
            else
                ADD_FAILURE() << line;
        }
        std::set<std::string> digests;
        for (const auto& [name, content] : docs) digests.insert(Md5::hexOf(content));
        for (const auto& [md5, path] : soundAt)
            EXPECT_EQ(digests.count(md5), 1u)
                << path << " is listed sound with the content of none of the files";
        int lost = 0;
        for (const auto& [name, content] : docs) {
            const bool inBad = records[name].touches(static_cast<uint64_t>(bad));
            EXPECT_EQ(soundAt.count(Md5::hexOf(content)), inBad ? 0u : 1u) << name << "\n" << ls.out;
            lost += inBad ? 1 : 0;
        }
        EXPECT_GT(lost, 0);
        EXPECT_LE(flagged, lost) << ls.out;
        EXPECT_EQ(soundAt.size() + static_cast<size_t>(lost), docs.size()) << ls.out;

        const std::string target = dir / ("out " + std::string(c.what));
        std::vector<std::string> saveArgs{"save", faulty.disk(), "--to", target};
        saveArgs.insert(saveArgs.end(), c.where.begin(), c.where.end());
        const ProbeRun save = probe(saveArgs, home);
        EXPECT_EQ(save.code, 1) << save.err;
        EXPECT_NE(save.err.find("not saved: " + target + "/" + c.folder + ": "), std::string::npos)
            << save.err;
        for (const auto& [name, content] : docs) {
            const auto sound = soundAt.find(Md5::hexOf(content));
            if (sound == soundAt.end()) continue;
            EXPECT_TRUE(readFile(target + "/" + sound->second) == content) << sound->second;
            EXPECT_EQ(save.err.find(target + "/" + sound->second + ":"), std::string::npos) << save.err;
        }
        // Every file saved but not sound is named: none passes for whole.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(target)) {
            if (!entry.is_regular_file()) continue;
            const std::string path = entry.path().string();
            const auto sound = soundAt.find(Md5::hexOf(readFile(path)));
            if (sound != soundAt.end() && sound->second == path.substr(target.size() + 1)) continue;
            EXPECT_NE(save.err.find(path + ":"), std::string::npos) << path << "\n" << save.err;
        }
    }
}

// An HFS+ volume as a user makes one (xorriso -as mkisofs -hfsplus; docs of 60 files, sub of 5 and a.txt:
// 66 files) whose catalog nodes have unreadable sectors that hold none of their records: the free space
// between the records of its index node and their offsets, and the free space of its last leaf. Nothing
// is lost there: ls lists every file sound, save writes all 66 exact, neither names a folder, both exit 0.
TEST_F(ProbeUnreadable, UnreadableSectorsThatHoldNoRecordCostNothing) {
    SALVOR_NEED_TOOL("xorriso");
    std::map<std::string, std::string> files;
    for (const auto& [name, content] : writeDocs(dir / "tree", 60)) files["docs/" + name] = content;
    for (int i = 1; i <= 5; ++i)
        files["sub/s" + std::to_string(i) + ".txt"] = fileText("sub" + std::to_string(i), 3000);
    files["a.txt"] = "hello\n";
    std::filesystem::create_directories(dir / "tree/sub");
    for (const auto& [path, content] : files) writeFile(dir / "tree/" + path, content);
    const std::string image = dir / "hfs.iso";
    ASSERT_EQ(runProgram({"xorriso", "-as", "mkisofs", "-quiet", "-hfsplus", "-o", image, dir / "tree"}), 0);
    // The catalog from the volume header; its header node gives the node size, the root and the last leaf.
    const std::string b = readFile(image);
    const ByteView v(reinterpret_cast<const uint8_t*>(b.data()), b.size());
    uint64_t volume = 0;
    for (uint64_t at = 0; at + 2048 <= b.size() && volume == 0; at += 512)
        if (b.compare(at + 1024, 2, "H+") == 0) volume = at;
    ASSERT_NE(volume, 0u);
    const uint64_t catalog = volume + uint64_t{v.be32(volume + 1024 + 272 + 16)} * v.be32(volume + 1024 + 40);
    const uint32_t nodeSize = v.be16(catalog + 14 + 18);
    ASSERT_EQ(v.be16(catalog + 14), 2u) << "a catalog of one index level";
    struct Case {
        const char* what;
        uint32_t node;
    };
    const Case cases[] = {{"index node", v.be32(catalog + 14 + 2)}, {"last leaf", v.be32(catalog + 14 + 14)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The free space begins where the offset of the free space says and ends where the offsets begin.
        const uint64_t node = catalog + uint64_t{c.node} * nodeSize;
        const uint32_t count = v.be16(node + 10);
        const uint64_t freeFrom = node + v.be16(node + nodeSize - 2 * (count + 1));
        const uint64_t freeTo = node + nodeSize - 2 * (count + 1);
        const uint64_t first = (freeFrom + 511) / 512;
        const uint64_t last = freeTo / 512;
        ASSERT_LT(first, last) << "no sector of free space";
        FaultyImage faulty(image, dir / "fuse", first, last - first);
        ASSERT_TRUE(faulty.mounted()) << faulty.whyNot();
        const ProbeRun ls = probe({"ls", faulty.disk(), "--md5", "--partition", "0.0"}, home);
        EXPECT_EQ(ls.code, 0) << ls.err;
        EXPECT_EQ(ls.err, "");
        for (const auto& [path, content] : files) {
            const std::vector<std::string> row = rowOf(ls.out, path);
            ASSERT_EQ(row.size(), 6u) << path << "\n" << ls.out;
            EXPECT_EQ(row[3], "-") << path;
            EXPECT_EQ(row[5], Md5::hexOf(content)) << path;
        }
        const std::string target = dir / ("out " + std::string(c.what));
        const ProbeRun save = probe({"save", faulty.disk(), "--partition", "0.0", "--to", target}, home);
        EXPECT_EQ(save.code, 0) << save.err;
        EXPECT_EQ(save.err.find("not saved"), std::string::npos) << save.err;
        EXPECT_NE(save.err.find("saved: 66 file(s), "), std::string::npos) << save.err;
        for (const auto& [path, content] : files)
            EXPECT_TRUE(readFile(target + "/" + path) == content) << path;
    }
}

// An ISO 9660 disc whose primary volume descriptor (block 16 of 2048 bytes: sectors 64-67) cannot be read.
// Every command that looks for its file system says that none was found and which blocks could not be read
// while it looked; every command that scans it names those blocks as scan names them, the save counting
// them as an error; all exit 1. The disc read whole: all exit 0.
TEST_F(ProbeUnreadable, CommandsNameTheBlocksOfAnUnreadableVolumeDescriptor) {
    SALVOR_NEED_TOOL("genisoimage");
    std::filesystem::create_directories(dir / "tree/sub");
    writeFile(dir / "tree/a.txt", "hello\n");
    writeFile(dir / "tree/sub/b.txt", "b\n");
    const std::string image = dir / "disc.iso";
    ASSERT_EQ(runProgram({"genisoimage", "-quiet", "-o", image, dir / "tree"}), 0);
    FaultyImage faulty(image, dir / "fuse", 64, 4);
    ASSERT_TRUE(faulty.mounted()) << faulty.whyNot();
    const std::string blocks = ": blocks 64-67 (512 bytes each)\n";
    struct Case {
        std::vector<std::string> args;  // after the image; "OUT" is a folder of its own
        bool scans;
    };
    const Case cases[] = {
        {{"ls"}, false},
        {{"report", "--text"}, false},
        {{"search", "--name", "a"}, false},
        {{"save", "--to", "OUT"}, false},
        {{"scan", "--scenario", "deleted"}, true},
        {{"save", "--scenario", "deleted", "--to", "OUT"}, true},
        {{"report", "--html", "--scenario", "deleted"}, true},
        {{"search", "--name", "a", "--scenario", "deleted"}, true},
        {{"wipe", "--scenario", "deleted", "a.txt", "--yes"}, true},
    };
    int runs = 0;
    for (const Case& c : cases) {
        const std::string command = c.args.front();
        for (const std::string& disk : {faulty.disk(), image}) {
            SCOPED_TRACE(command + (c.scans ? " --scenario deleted " : " ") + disk);
            // The sound disc holds no deleted a.txt to wipe.
            if (command == "wipe" && disk == image) continue;
            std::vector<std::string> args{command, disk};
            for (size_t i = 1; i < c.args.size(); ++i)
                args.push_back(c.args[i] == "OUT" ? dir / ("out" + std::to_string(runs)) : c.args[i]);
            ++runs;
            const ProbeRun run = probe(args, home);
            if (disk == image) {
                EXPECT_EQ(run.code, 0) << run.err;
                EXPECT_EQ(run.err.find("could not be read"), std::string::npos) << run.err;
                continue;
            }
            EXPECT_EQ(run.code, 1) << run.err;
            const std::string lead = command + ": ";
            if (c.scans) {
                EXPECT_NE(run.err.find(lead +
                                       "4 block(s) of the disk could not be read, so what they hold was "
                                       "not searched" +
                                       blocks),
                          std::string::npos)
                    << run.err;
            } else {
                EXPECT_NE(run.err.find(lead + "no file system found in " + disk + "\n"), std::string::npos)
                    << run.err;
                EXPECT_NE(run.err.find(lead +
                                       "4 block(s) of the disk could not be read while a file system was "
                                       "looked for, so one may be there" +
                                       blocks),
                          std::string::npos)
                    << run.err;
            }
            if (command == "save" && c.scans) {
                EXPECT_NE(run.err.find("saved: 0 file(s), 0 bytes, 1 error(s)\n"), std::string::npos)
                    << run.err;
            }
        }
    }
}

// The folder docs of an ext2 or ext3 volume of 1 KiB blocks (mke2fs, debugfs write) holds 60 files of
// 3,000 bytes, long_file_name_number_01.dat to _60.dat: its entries fill three blocks. One sector of one of
// its blocks cannot be read. Only the entries whose records begin in that sector are lost: every other
// entry fls lists on the sound volume, before the sector, after it in its block and in the blocks after it,
// is listed sound and saved whole; an entry whose name runs into the sector is listed by what was read of
// its name, flagged Damaged, and saved damaged with its data whole, never as a sound file of that name.
// An entry deleted with debugfs rm stands whole in the slack of the record before it: where that record
// begins in the sector, the deleted entry is not listed as a live file. The folder is flagged Damaged and
// Unreadable; ls and save exit 1.
TEST_F(ProbeUnreadable, AnUnreadableSectorOfAnExtFolderCostsOnlyTheEntriesInIt) {
    SALVOR_NEED_TOOL("mke2fs");
    SALVOR_NEED_TOOL("debugfs");
    SALVOR_NEED_TOOL("fls");
    struct Case {
        const char* what;
        const char* type;
        size_t block;         // of docs' blocks
        size_t sector;        // of that block's two
        const char* removed;  // deleted before the sector fails; "" for none
    };
    const Case cases[] = {{"ext2, second sector of the first block", "ext2", 0, 1, ""},
                          {"ext2, first sector of the second block", "ext2", 1, 0, ""},
                          {"ext2, first sector of the second block, the entry after it deleted", "ext2", 1, 0,
                           "long_file_name_number_43.dat"},
                          {"ext3, second sector of the first block", "ext3", 0, 1, ""}};
    std::string commands = "mkdir docs\n";
    std::map<std::string, std::string> content;  // name -> bytes
    for (int k = 1; k <= 60; ++k) {
        const std::string name =
            "long_file_name_number_" + std::string(k < 10 ? "0" : "") + std::to_string(k) + ".dat";
        content[name] = fileText(name, 3000);
        writeFile(dir / name, content[name]);
        commands += "write " + std::string(dir / name) + " docs/" + name + "\n";
    }
    writeFile(dir / "commands", commands);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = dir / (std::string(c.type) + ".img");
        std::filesystem::remove(image);
        ASSERT_EQ(runProgram({"mke2fs", "-q", "-F", "-t", c.type, "-b", "1024", image, "8192"}), 0);
        ASSERT_EQ(runProgram({"debugfs", "-w", "-f", dir / "commands", image}), 0);
        const std::string removed = c.removed;
        if (!removed.empty()) {
            ASSERT_EQ(runProgram({"debugfs", "-w", "-R", "rm docs/" + removed, image}), 0);
        }
        std::set<std::string> all;
        for (const TskEntry& e : flsListing(image, 0, false))
            if (e.path.rfind("docs/", 0) == 0 && !e.deleted) all.insert(e.path.substr(5));
        ASSERT_EQ(all.size(), removed.empty() ? 60u : 59u);
        std::string blocks;
        ASSERT_EQ(runProgram({"debugfs", "-R", "blocks docs", image}, &blocks), 0);
        std::istringstream numbers(blocks);
        std::vector<uint64_t> docs;
        for (uint64_t b; numbers >> b;) docs.push_back(b);
        ASSERT_EQ(docs.size(), 3u) << blocks;

        // Which entries the sector holds: those whose record begins in it are lost, one whose name runs
        // into it is cut to what lies before it.
        const uint64_t bad = docs[c.block] * 2 + c.sector;
        const std::string bytes = readFile(image);
        std::map<std::string, std::string> expected;  // row path below docs -> flags
        std::map<std::string, std::string> data;      // row path below docs -> content
        for (uint64_t block : docs) {
            const ByteView view(reinterpret_cast<const uint8_t*>(bytes.data()) + block * 1024, 1024);
            for (size_t ofs = 0; ofs < 1024;) {
                const auto e = ext::readDirEntry(view, ofs);
                ASSERT_TRUE(e.has_value());
                const uint64_t at = block * 1024 + ofs;
                ofs += e->recordLength;
                if (!all.count(e->rawName) || at / 512 == bad || (at + 7) / 512 == bad) continue;
                const uint64_t nameEnd = at + 8 + e->nameLength;
                if (nameEnd <= bad * 512 || at + 8 >= (bad + 1) * 512) {
                    expected[e->rawName] = "-";
                    data[e->rawName] = content[e->rawName];
                } else {
                    const std::string cut = e->rawName.substr(0, bad * 512 - (at + 8));
                    ASSERT_FALSE(cut.empty());
                    expected[cut] = "Damaged";
                    data[cut] = content[e->rawName];
                }
            }
        }
        ASSERT_LT(expected.size(), 60u);
        ASSERT_GT(expected.size(), 40u);
        if (!removed.empty()) {
            // Whole, after the sector, in the slack of a record that begins in it.
            const size_t at = bytes.find(removed, docs[c.block] * 1024);
            ASSERT_LT(at, docs[c.block] * 1024 + 1024);
            ASSERT_GE(at - 8, (bad + 1) * 512);
            ASSERT_EQ(bytes.substr(at - 2, 1), std::string(1, static_cast<char>(removed.size())));
            ASSERT_NE(bytes.substr(at - 8, 4), std::string(4, '\0')) << "the deleted entry keeps its inode";
        }

        FaultyImage faulty(image, dir / "fuse", bad, 1);
        ASSERT_TRUE(faulty.mounted()) << faulty.whyNot();
        const ProbeRun ls = probe({"ls", faulty.disk()}, home);
        EXPECT_EQ(ls.code, 1) << ls.err;
        std::map<std::string, std::string> listed;
        std::istringstream lines(ls.out);
        for (std::string line; std::getline(lines, line);) {
            const std::vector<std::string> f = splitTabs(line);
            if (f.size() >= 4 && f[0].rfind("docs/", 0) == 0) listed[f[0].substr(5)] = f[3];
        }
        EXPECT_EQ(listed, expected) << ls.out;
        const std::vector<std::string> folder = rowOf(ls.out, "docs");
        ASSERT_GE(folder.size(), 4u) << ls.out;
        EXPECT_NE(folder[3].find("Damaged"), std::string::npos) << folder[3];
        EXPECT_NE(folder[3].find("Unreadable"), std::string::npos) << folder[3];

        const std::string target = dir / "out";
        std::filesystem::remove_all(target);
        const ProbeRun save = probe({"save", faulty.disk(), "--to", target}, home);
        EXPECT_EQ(save.code, 1) << save.err;
        size_t sound = 0;
        for (const auto& [name, flags] : expected) {
            EXPECT_TRUE(readFile(target + "/docs/" + name) == data[name]) << name;
            if (flags == "-") {
                ++sound;
                continue;
            }
            EXPECT_NE(save.err.find("damaged: " + target + "/docs/" + name + ": saved damaged: "),
                      std::string::npos)
                << save.err;
        }
        EXPECT_NE(save.err.find("saved: " + std::to_string(sound) + " file(s), "), std::string::npos)
            << save.err;
    }
}

// The up-case table of an exFAT volume made as a user makes one (mkfs.exfat on an 8 MiB file, a.txt and
// d/b.txt) cannot be read: the files need no table to be listed and read (TSK reads them all), so ls lists
// them and save saves them whole, exit 0.
TEST_F(ProbeUnreadable, ExfatUpcaseTableUnreadableHidesNoFile) {
    SALVOR_NEED_TOOL("istat");
    std::string whyNot;
    const std::string image = exfatImage("t8m.img", &whyNot);
    if (image.empty()) GTEST_SKIP() << whyNot;
    std::string stat;
    ASSERT_EQ(runProgram({"istat", image, "389"}, &stat), 0);
    ASSERT_NE(stat.find("$UPCASE_TABLE"), std::string::npos) << stat;
    std::vector<uint64_t> sectors;
    std::istringstream words(stat.substr(stat.find("Sectors:") + 8));
    for (uint64_t sector; words >> sector;)
        if (sector) sectors.push_back(sector);
    ASSERT_FALSE(sectors.empty()) << stat;
    FaultyImage faulty(image, dir / "fuse", sectors.front(), sectors.back() - sectors.front() + 1);
    ASSERT_TRUE(faulty.mounted()) << faulty.whyNot();
    const ProbeRun ls = probe({"ls", faulty.disk()}, home);
    EXPECT_EQ(ls.code, 0) << ls.err;
    EXPECT_FALSE(rowOf(ls.out, "a.txt").empty()) << ls.out;
    EXPECT_FALSE(rowOf(ls.out, "d/b.txt").empty()) << ls.out;
    const std::string target = dir / "out";
    const ProbeRun save = probe({"save", faulty.disk(), "--to", target}, home);
    EXPECT_EQ(save.code, 0) << save.err;
    EXPECT_NE(save.err.find("saved: 2 file(s), 7 bytes, 0 error(s)\n"), std::string::npos) << save.err;
    EXPECT_EQ(readFile(target + "/a.txt"), "hello");
    EXPECT_EQ(readFile(target + "/d/b.txt"), "b\n");
}

}  // namespace
}  // namespace salvor::test
