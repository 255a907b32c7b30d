// Files and folders on a disk whose sectors cannot be read: the reads fill them with zeros so that a
// recovery goes on, and the save, the digest listing and the listing of a folder say which files hold
// such zeros and where. The disk is a real FAT16 or ext2 image served by faulty_file_fs, which fails the
// reads of chosen sectors as a failing drive does.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/md5.h"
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

// The row of path in a listing, split at its tabs; empty when it is not listed.
std::vector<std::string> rowOf(const std::string& listing, const std::string& path) {
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> f = splitTabs(line);
        if (!f.empty() && f[0] == path) return f;
    }
    return {};
}

// An image served through faulty_file_fs with unreadable sectors; unmounted at its end.
class FaultyImage {
public:
    FaultyImage(const std::string& image, const std::string& folder, uint64_t firstBad, uint64_t badCount)
        : fFolder(folder) {
        std::filesystem::create_directories(folder);
        std::string err;
        const int code = runProgram(
            {SALVOR_FAULTY_FILE_FS, "--size", std::to_string(std::filesystem::file_size(image)), "--source",
             image, "--bad", std::to_string(firstBad) + ":" + std::to_string(badCount), folder},
            nullptr, &err);
        fMounted = code == 0;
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

}  // namespace
}  // namespace salvor::test
