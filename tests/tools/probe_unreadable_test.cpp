// Files and folders on a disk whose sectors cannot be read: the reads fill them with zeros so that a
// recovery goes on, and the save, the digest listing and the listing of a folder say which files hold
// such zeros and where; every command names a folder it could not read whole, a file whose record could
// not be read is never saved as an empty file, a record beside an unreadable one is sound, and a scan
// counts and names the blocks it could not read. The disk is a real FAT16, FAT32, exFAT, NTFS or ext2 image
// served by faulty_file_fs, which fails the reads of chosen sectors as a failing drive does.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/md5.h"
#include "fs/exfat/exfat_fixtures.h"
#include "platform/temp_folder.h"
#include "support/fixture_images.h"
#include "support/probe_run.h"
#include "support/run_program.h"
#include "support/scratch_mounts.h"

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

// What fixture_lib.sh's gen writes: lines "%09d TAG " counted from 1, cut to the size.
std::string genText(size_t bytes, const std::string& tag) {
    std::string text;
    for (int i = 1; text.size() < bytes; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%09d", i);
        text += std::string(number) + " " + tag + " \n";
    }
    text.resize(bytes);
    return text;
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

// Unreadable sectors: the first and how many.
struct BadRange {
    uint64_t first = 0;
    uint64_t count = 0;
};

// An image served through faulty_file_fs with unreadable sectors; unmounted at its end.
class FaultyImage {
public:
    FaultyImage(const std::string& image, const std::string& folder, uint64_t firstBad, uint64_t badCount)
        : FaultyImage(image, folder, std::vector<BadRange>{{firstBad, badCount}}) {}
    FaultyImage(const std::string& image, const std::string& folder, const std::vector<BadRange>& bad)
        : fFolder(folder) {
        std::filesystem::create_directories(folder);
        std::vector<std::string> argv{SALVOR_FAULTY_FILE_FS, "--size",
                                      std::to_string(std::filesystem::file_size(image)), "--source", image};
        for (const BadRange& r : bad)
            argv.insert(argv.end(), {"--bad", std::to_string(r.first) + ":" + std::to_string(r.count)});
        argv.push_back(folder);
        std::string err;
        fMounted = runProgram(argv, nullptr, &err) == 0;
        fWhyNot = err;
    }
    ~FaultyImage() {
        if (fMounted) runProgram({"umount", fFolder});
    }
    FaultyImage(const FaultyImage&) = delete;
    FaultyImage& operator=(const FaultyImage&) = delete;
    bool mounted() const { return fMounted; }
    const std::string& whyNot() const { return fWhyNot; }
    std::string disk() const { return fFolder + "/disk.img"; }

private:
    std::string fFolder;
    bool fMounted = false;
    std::string fWhyNot;
};

class ProbeUnreadable : public ::testing::Test {
protected:
    void SetUp() override {
        SALVOR_NEED_PROBE();
#ifndef SALVOR_FAULTY_FILE_FS
        GTEST_SKIP() << "faulty_file_fs is not built (libfuse3-dev, scripts/install-deps.sh)";
#else
        if (const std::string why = ScratchMounts::whyNotPossible(); !why.empty()) GTEST_SKIP() << why;
        if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "there is no usable /dev/fuse";
#endif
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

    TempFolder dir;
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
    };
    const Case cases[] = {
        {"FAT16, live file", false, false, {}, "d1/d0_12.txt"},
        {"FAT16, deleted file", false, true, {"--scenario", "deleted"}, "NONAME/_one.txt"},
        {"ext2, live file", true, false, {}, "d1/d0_12.txt"},
        {"ext2, deleted file", true, true, {"--scenario", "deleted"}, "inode 14"},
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
        EXPECT_NE(run.err.find("saved: 0 file(s), 0 bytes, 1 error(s), 1 saved damaged"), std::string::npos)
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
// empty volume with exit 0; a volume whose root is read whole lists with exit 0.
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
    const ProbeRun run = probe({"ls", faulty.disk()}, home);
    EXPECT_EQ(run.code, 1) << run.err;
    // Nothing of the root could be read: it is said to be unreadable, not whole or not, and why.
    EXPECT_NE(run.err.find("ls: the root folder of the volume in " + faulty.disk() +
                           " cannot be read: sectors of it are unreadable"),
              std::string::npos)
        << run.err;
}

// One sector of a folder cannot be read, on FAT32 (a 64 MiB volume, the one cluster of media/), exFAT
// (the cluster of Docs/) and NTFS (the first sector of an index block of pics/, whose fix-up fails with
// it). Every command that goes through the folder names it and exits 1, counting it as a folder, never
// as a file; the save makes the folder with what could be read, names it as not saved and counts it.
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
        const std::string folderLine = std::string(c.folder) + "/: the folder could not be read whole";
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
        }
        const std::string target = dir / "out";
        std::filesystem::remove_all(target);
        const ProbeRun save = probe({"save", faulty.disk(), "--to", target}, home);
        EXPECT_EQ(save.code, 1) << save.err;
        EXPECT_NE(
            save.err.find("not saved: " + target + "/" + c.folder +
                          ": sectors of the folder could not be read: the files listed there are not saved"),
            std::string::npos)
            << save.err;
        EXPECT_NE(save.err.find(", 1 error(s)"), std::string::npos) << save.err;
        if (c.saved) {
            EXPECT_NE(save.err.find(c.saved), std::string::npos) << save.err;
        }
        EXPECT_TRUE(std::filesystem::is_directory(target + "/" + c.folder));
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

// Three sectors of a 60,000-byte file in the middle of its eighth 4 KiB cluster cannot be read: the save
// names those 1,536 bytes, not the whole cluster, and writes the rest of the cluster as it is.
TEST_F(ProbeUnreadableNtfs, TheSaveNamesTheBytesThatAreZeros) {
    const std::string content = genText(60000, "S");
    const int64_t first = sectorOf(image, content.substr(0, 512));
    ASSERT_GE(first, 0) << "the data of sixty.bin are not where ntfs-3g put them";
    FaultyImage faulty(image, dir / "fuse", static_cast<uint64_t>(first) + 30720 / 512, 3);
    ASSERT_TRUE(faulty.mounted()) << faulty.whyNot();
    const std::string target = dir / "out";
    const ProbeRun save = probe({"save", faulty.disk(), "--to", target, "sixty.bin"}, home);
    EXPECT_EQ(save.code, 1) << save.err;
    EXPECT_NE(save.err.find("damaged: " + target +
                            "/sixty.bin: saved damaged: 1536 of its 60000 bytes could not be read and are "
                            "zeros (bytes 30720-32255)"),
              std::string::npos)
        << save.err;
    std::string expected = content;
    expected.replace(30720, 1536, std::string(1536, '\0'));
    EXPECT_TRUE(readFile(target + "/sixty.bin") == expected);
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
// exFAT deleted-file scan reads the folders: an unreadable one is named as well.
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
        std::string message;  // on standard error; empty: nothing unreadable is said
        std::string folder;   // a folder named as not read whole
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaultyImage faulty(c.image, dir / "fuse", c.bad);
        ASSERT_TRUE(faulty.mounted()) << faulty.whyNot();
        const ProbeRun run = probe({"scan", faulty.disk(), "--scenario", c.scenario}, home);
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
