// salvor-probe's whole-disk tools on fixture images, loop devices and mounted volumes: image, copy,
// refresh, wipe-disk and cleanup, with the refusals that protect what must not be written.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/md5.h"
#include "engine/recovery.h"
#include "fs/fat/fat_fixtures.h"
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

bool allBytesAre(const std::string& bytes, char value) {
    return std::all_of(bytes.begin(), bytes.end(), [&](char c) { return c == value; });
}

class ProbeDiskTools : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kProbePath) GTEST_SKIP() << "salvor-probe is not built";
    }
    TempFolder dir;
};

TEST_F(ProbeDiskTools, ImageCopyRefreshAndWipeOfImageFiles) {
    SALVOR_FAT_IMAGE(fixture, "fat12.img");
    const std::string original = readFile(fixture);
    const std::string image = dir / "disk.img";

    ProbeRun run = probe({"image", fixture, "--to", image, "--bad-blocks", dir / "bad.txt"}, dir.path());
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "");  // no unreadable block
    EXPECT_TRUE(readFile(image) == original);
    // An existing file is never replaced.
    writeFile(dir / "taken.img", "keep");
    run = probe({"image", fixture, "--to", dir / "taken.img"}, dir.path());
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(readFile(dir / "taken.img"), "keep");

    // Writing commands name what they overwrite and want --yes.
    const std::string copy = dir / "copy.img";
    writeFile(copy, std::string(original.size() + 4096, 'x'));
    struct Refused {
        std::vector<std::string> args;
        std::string named;
    };
    for (const Refused& r :
         {Refused{{"copy", image, "--to", copy}, copy}, Refused{{"refresh", copy}, copy},
          Refused{{"wipe-disk", copy}, copy}, Refused{{"cleanup", dir.path()}, dir.path()}}) {
        run = probe(r.args, dir.path());
        EXPECT_EQ(run.code, 2) << r.args[0];
        EXPECT_NE(run.err.find("--yes"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(r.named), std::string::npos) << run.err;
    }
    EXPECT_EQ(readFile(copy), std::string(original.size() + 4096, 'x'));

    // A copy onto the very file it reads is refused.
    run = probe({"copy", image, "--to", image, "--yes"}, dir.path());
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(readFile(image) == original);

    run = probe({"copy", image, "--to", copy, "--yes"}, dir.path());
    EXPECT_EQ(run.code, 0) << run.err;
    const std::string copied = readFile(copy);
    EXPECT_TRUE(copied.substr(0, original.size()) == original);
    EXPECT_EQ(copied.substr(original.size()), std::string(4096, 'x'));

    run = probe({"refresh", copy, "--yes"}, dir.path());
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(readFile(copy) == copied);

    // The disk wipe writes zeros: a method asked for is refused by name, and nothing is written.
    run = probe({"wipe-disk", copy, "--method", "toggle", "--yes"}, dir.path());
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("--method is not taken: the disk wipe always writes zeros"), std::string::npos)
        << run.err;
    EXPECT_TRUE(readFile(copy) == copied);
    run = probe({"wipe-disk", copy, "--yes"}, dir.path());
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("written: " + std::to_string(copied.size()) + " bytes"), std::string::npos)
        << run.err;
    const std::string wiped = readFile(copy);
    EXPECT_EQ(wiped.size(), copied.size());
    EXPECT_TRUE(allBytesAre(wiped, '\0'));
}

// Image files whose length is no multiple of 512 end in a partial block: it is read, written and wiped
// with the rest, counted in what was written, and mapped by the surface scan.
TEST_F(ProbeDiskTools, TheLastPartialBlockOfAnImageFileIsReadWrittenAndWiped) {
    std::string original(16 * 1024 * 1024 + 300, '\0');
    for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<char>((i * 7 + i / 509) & 0xFF);
    const std::string source = dir / "source.img";
    writeFile(source, original);

    ProbeRun run = probe({"image", source, "--to", dir / "image.img"}, dir.path());
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("written: " + std::to_string(original.size()) + " bytes"), std::string::npos)
        << run.err;
    EXPECT_TRUE(readFile(dir / "image.img") == original);

    const std::string copy = dir / "copy.img";
    writeFile(copy, std::string(original.size(), 'x'));
    run = probe({"copy", source, "--to", copy, "--yes"}, dir.path());
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(readFile(copy) == original);

    // A 1,000-byte image: one whole block and 488 bytes.
    const std::string small = dir / "small.img";
    writeFile(small, original.substr(0, 1000));
    run = probe({"wipe-disk", small, "--yes"}, dir.path());
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("written: 1000 bytes"), std::string::npos) << run.err;
    EXPECT_EQ(readFile(small), std::string(1000, '\0'));

    run = probe({"diagnose", small}, dir.path());
    EXPECT_EQ(run.code, 0) << run.err;
    uint64_t mapped = 0;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (line.find("bad-range") == std::string::npos && line.find('\t') != std::string::npos)
            mapped += std::stoull(line.substr(line.find('\t') + 1));
    EXPECT_EQ(mapped, 2u) << run.out;
}

// An image onto a target that runs full: the failure says how many bytes reached the file, and that the
// file left there is a partial image of the source.
TEST_F(ProbeDiskTools, AnImageOnAFullTargetSaysWhatItWroteAndKeepsItAsPartial) {
    if (const std::string why = ScratchMounts::whyNotPossible(); !why.empty()) GTEST_SKIP() << why;
    const std::string source = dir / "source.img";
    writeFile(source, std::string(4 * 1024 * 1024, 'd'));
    std::filesystem::create_directory(dir / "full");
    ScratchMounts mounts;
    ASSERT_TRUE(mounts.tmpfs(dir / "full", "1m")) << mounts.lastError();
    const std::string image = dir / "full/disk.img";
    ProbeRun run = probe({"image", source, "--to", image}, dir.path());
    EXPECT_EQ(run.code, 1) << run.err;
    const std::string kept = readFile(image);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept, std::string(kept.size(), 'd'));
    EXPECT_NE(run.err.find("written: " + std::to_string(kept.size()) + " bytes"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(image + " is a partial image: it holds the first " + std::to_string(kept.size()) +
                           " of the 4194304 bytes of the source"),
              std::string::npos)
        << run.err;
    // Nothing fits any more: no file is left behind.
    run = probe({"image", source, "--to", dir / "full/again.img"}, dir.path());
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_NE(run.err.find("written: 0 bytes"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("no image file is left at " + dir / "full/again.img"), std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "full/again.img"));
}

TEST_F(ProbeDiskTools, ReportAndSearchOfAnImage) {
    SALVOR_FAT_IMAGE(fixture, "fat12.img");
    ProbeRun run = probe({"report", fixture, "--html", "--title", "<fat12>"}, dir.path());
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("<h3>&lt;fat12&gt;</h3>"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("<small>DEEP.TXT</small>"), std::string::npos) << run.out;
    // Each hit with the real folders it lies in.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> hits;
    };
    for (const Case& c : {Case{{"--name", "deep."}, {"Docs/Nested/DEEP.TXT"}},
                          Case{{"--name", "nestde", "--fuzzy"}, {"Docs/Nested"}}}) {
        std::vector<std::string> args = {"search", fixture};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run = probe(args, dir.path());
        EXPECT_EQ(run.code, 0) << run.err;
        std::vector<std::string> hits;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) hits.push_back(line);
        EXPECT_EQ(hits, c.hits) << run.out;
    }
}

TEST_F(ProbeDiskTools, WipeDiskOfALoopDeviceRefusesItWhileAPartitionIsMounted) {
    if (const std::string why = ScratchMounts::whyNotPossible(); !why.empty()) GTEST_SKIP() << why;
    SALVOR_FAT_IMAGE(fixture, "mbr.img");
    SALVOR_NEED_TOOL("mkfs.ext4");
    const std::string image = dir / "mbr.img";
    std::filesystem::copy_file(fixture, image);
    {
        ScratchMounts mounts;
        const std::string loop = mounts.attachLoop(image, true);
        if (loop.empty()) GTEST_SKIP() << mounts.lastError();
        // A kernel without partition-table parsers lists none: partx hands them to it.
        runProgram({"partx", "-a", loop});
        // The second partition gets a file system the kernel mounts everywhere.
        const std::string part = loop + "p2";
        struct stat st {};
        if (::stat(part.c_str(), &st) != 0) GTEST_SKIP() << "the kernel lists no partitions of " << loop;
        ASSERT_EQ(runProgram({"mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", part}),
                  0);
        std::filesystem::create_directory(dir / "mnt");
        struct Unmount {
            std::string folder;
            ~Unmount() { runProgram({"umount", folder}); }
        } unmount{dir / "mnt"};
        // Read-only: a mounted ext4 writes its journal and inode tables in the background, which would
        // change the image under the comparison below.
        ASSERT_EQ(runProgram({"mount", "-o", "ro", part, dir / "mnt"}), 0);
        const std::string before = readFile(image);
        // The image file itself lies under the mount too, through the loop device.
        writeFile(dir / "small.img", std::string(4096, 'y'));
        const std::vector<std::vector<std::string>> refused = {
            {"wipe-disk", part, "--yes"},  {"wipe-disk", loop, "--yes"},
            {"wipe-disk", image, "--yes"}, {"copy", dir / "small.img", "--to", image, "--yes"},
            {"refresh", image, "--yes"},
        };
        for (const std::vector<std::string>& args : refused) {
            const ProbeRun run = probe(args, dir.path());
            EXPECT_EQ(run.code, 1) << args[0] << " " << args[1];
            EXPECT_NE(run.err.find("is not written"), std::string::npos) << run.err;
        }
        EXPECT_TRUE(readFile(image) == before);
        ASSERT_EQ(runProgram({"umount", dir / "mnt"}), 0);

        const ProbeRun run = probe({"wipe-disk", loop, "--yes"}, dir.path());
        EXPECT_EQ(run.code, 0) << run.err;
    }
    const std::string wiped = readFile(image);
    EXPECT_EQ(wiped.size(), std::filesystem::file_size(fixture));
    EXPECT_TRUE(allBytesAre(wiped, '\0'));
}

// A failing disk: a FUSE file whose chosen sectors cannot be read, as a file and as a loop device over
// it. The image holds the pattern exactly at those sectors and the source's bytes everywhere else; the
// image's bad list and the surface scan's are those sectors, not the windows of a read-ahead around them.
TEST_F(ProbeDiskTools, ImageAndSurfaceScanListExactlyTheUnreadableSectors) {
#ifndef SALVOR_FAULTY_FILE_FS
    GTEST_SKIP() << "faulty_file_fs is not built (libfuse3-dev, scripts/install-deps.sh)";
#else
    if (const std::string why = ScratchMounts::whyNotPossible(); !why.empty()) GTEST_SKIP() << why;
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "there is no usable /dev/fuse";
    constexpr uint64_t kSectors = 8192;
    struct Bad {
        uint64_t first, count;
    };
    // A page's worth, one sector inside a page, and a run over several pages.
    const Bad bad[] = {{1000, 8}, {3001, 1}, {6000, 40}};
    std::string content(kSectors * 512, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131 + i / 512) & 0xFF);
    writeFile(dir / "source.img", content);
    std::string expected = content;
    std::string truth;
    for (const Bad& b : bad) {
        for (uint64_t i = 0; i < b.count * 512; ++i)
            expected[b.first * 512 + i] = kUnreadableFill[i % (sizeof kUnreadableFill - 1)];
        truth += std::to_string(b.first) + "\t" + std::to_string(b.first + b.count - 1) + "\n";
    }
    std::filesystem::create_directory(dir / "fuse");
    std::vector<std::string> serve = {SALVOR_FAULTY_FILE_FS, "--size", std::to_string(content.size()),
                                      "--source", dir / "source.img"};
    for (const Bad& b : bad) {
        serve.push_back("--bad");
        serve.push_back(std::to_string(b.first) + ":" + std::to_string(b.count));
    }
    serve.push_back(dir / "fuse");
    std::string err;
    ASSERT_EQ(runProgram(serve, nullptr, &err), 0) << err;
    struct Unmount {
        std::string folder;
        ~Unmount() { runProgram({"umount", folder}); }
    } unmount{dir / "fuse"};
    const std::string file = dir / "fuse/disk.img";
    std::string loop;
    ASSERT_TRUE(runProgram({"losetup", "-r", "-f", "--show", file}, &loop, &err) == 0) << err;
    while (!loop.empty() && loop.back() == '\n') loop.pop_back();
    struct Detach {
        std::string device;
        ~Detach() { runProgram({"losetup", "-d", device}); }
    } detach{loop};

    for (const std::string& source : {file, loop}) {
        SCOPED_TRACE(source);
        const std::string image = dir / "out.img";
        std::filesystem::remove(image);
        ProbeRun run = probe({"image", source, "--to", image}, dir.path());
        EXPECT_EQ(run.code, 1) << run.err;  // blocks could not be read
        EXPECT_EQ(run.out, truth);
        EXPECT_TRUE(readFile(image) == expected);

        run = probe({"diagnose", source}, dir.path());
        EXPECT_EQ(run.code, 1) << run.err;
        std::string ranges;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("bad-range\t", 0) == 0) ranges += line.substr(10) + "\n";
        EXPECT_EQ(ranges, truth) << run.out;
        EXPECT_NE(run.out.find("bad\t49\n"), std::string::npos) << run.out;
    }
#endif
}

// A tool that writes nothing says why, not only "written: 0 bytes".
TEST_F(ProbeDiskTools, FailedToolsSayWhy) {
    SALVOR_FAT_IMAGE(fixture, "fat12.img");
    const std::string small = dir / "small.img";
    writeFile(small, std::string(4096, 'x'));
    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    const Case cases[] = {
        {{"image", fixture, "--to", dir / "no/such/folder/x.img"}, "No such file or directory"},
        {{"copy", fixture, "--to", small, "--yes"},
         "is not written: the target (4.00K, 4096 bytes) is smaller than the source"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const ProbeRun run = probe(c.args, dir.path());
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
    EXPECT_EQ(readFile(small), std::string(4096, 'x'));
}

// A JPEG picture of the carving samples; empty (and why in *whyNot) when it could not be made.
std::string jpegSample(const std::string& name, std::string* whyNot) {
    const std::string path = fixtureImage("make_jpeg_samples.sh", fixtureFolder("jpeg"), name, whyNot);
    return path.empty() ? std::string() : readFile(path);
}

// A file system that a clean-up test makes on a 16 MiB image file and mounts: with the kernel's driver
// over a loop device, or through FUSE (ntfs-3g).
struct ScratchVolume {
    const char* name;
    std::vector<std::string> mkfs;
    bool fuse;
};

// Makes the volume in image and the folder mnt; false, with a failure or a skip said, when it cannot.
bool makeScratchVolume(const ScratchVolume& kind, const std::string& image, const std::string& mnt) {
    if (findProgram(kind.mkfs[0]).empty()) {
        ADD_FAILURE() << kind.mkfs[0] << " is not installed (scripts/install-deps.sh)";
        return false;
    }
    if (kind.fuse && !ScratchMounts::whyNoFuse().empty()) {
        std::cerr << "skipped: " << ScratchMounts::whyNoFuse() << "\n";
        return false;
    }
    writeFile(image, "");
    std::vector<std::string> mkfs = kind.mkfs;
    mkfs.push_back(image);
    if (::truncate(image.c_str(), 16 << 20) != 0 || runProgram(mkfs) != 0) {
        ADD_FAILURE() << "cannot make " << image;
        return false;
    }
    std::filesystem::create_directory(mnt);
    return true;
}

// Mounts the volume's image on mnt; false (why in mounts.lastError()) when it cannot.
bool mountScratchVolume(ScratchMounts& mounts, const ScratchVolume& kind, const std::string& image,
                        const std::string& mnt) {
    if (!kind.fuse) return mounts.loopMount(image, mnt);
    const std::string loop = mounts.attachLoop(image);
    return !loop.empty() && mounts.ntfs3g(loop, mnt);
}

TEST_F(ProbeDiskTools, CleanupOverwritesDeletedPicturesOfMountedVolumesAndNothingElse) {
    if (const std::string why = ScratchMounts::whyNotPossible(); !why.empty()) GTEST_SKIP() << why;
    std::string whyNot;
    const std::string live = jpegSample("small.jpg", &whyNot);
    const std::string gone1 = jpegSample("baseline.jpg", &whyNot);
    const std::string gone2 = jpegSample("progressive.jpg", &whyNot);
    if (live.empty() || gone1.empty() || gone2.empty()) GTEST_SKIP() << whyNot;
    // A slice from inside each deleted picture: what any trace of it on the disk would hold.
    auto slice = [](const std::string& jpeg) { return jpeg.substr(jpeg.size() / 2, 512); };

    for (const ScratchVolume& kind : {ScratchVolume{"ext4", {"mkfs.ext4", "-q", "-F", "-b", "1024"}, false},
                                      ScratchVolume{"ntfs", {"mkntfs", "-F", "-Q", "-q"}, true}}) {
        SCOPED_TRACE(kind.name);
        const std::string image = dir / (std::string(kind.name) + ".img");
        const std::string mnt = dir / (std::string(kind.name) + "-mnt");
        if (!makeScratchVolume(kind, image, mnt)) continue;
        {
            ScratchMounts mounts;
            ASSERT_TRUE(mountScratchVolume(mounts, kind, image, mnt)) << mounts.lastError();
            writeFile(mnt + "/live.jpg", live);
            writeFile(mnt + "/gone1.jpg", gone1);
            writeFile(mnt + "/gone2.jpg", gone2);
            ::sync();
            std::filesystem::remove(mnt + "/gone1.jpg");
            std::filesystem::remove(mnt + "/gone2.jpg");
            ::sync();

            // Not the root of a volume: refused, nothing written.
            std::filesystem::create_directory(mnt + "/sub");
            EXPECT_EQ(probe({"cleanup", mnt + "/sub", "--yes"}, dir.path()).code, 1);

            const ProbeRun run = probe({"cleanup", mnt, "--yes"}, dir.path());
            EXPECT_EQ(run.code, 0) << run.err;
            std::vector<std::string> names;
            for (const auto& entry : std::filesystem::directory_iterator(mnt))
                names.push_back(entry.path().filename().string());
            std::sort(names.begin(), names.end());
            if (!kind.fuse) names.erase(std::remove(names.begin(), names.end(), "lost+found"), names.end());
            EXPECT_EQ(names, (std::vector<std::string>{"live.jpg", "sub"}));
            EXPECT_TRUE(readFile(mnt + "/live.jpg") == live);
        }
        const std::string after = readFile(image);
        EXPECT_EQ(after.find(slice(gone1)), std::string::npos);
        EXPECT_EQ(after.find(slice(gone2)), std::string::npos);
        EXPECT_NE(after.find(slice(live)), std::string::npos);
        // The carving finds the live picture and neither deleted one.
        const ProbeRun carve = probe({"scan", image, "--scenario", "carve", "--md5"}, dir.path());
        EXPECT_EQ(carve.out.find(Md5::hexOf(gone1)), std::string::npos) << carve.out;
        EXPECT_EQ(carve.out.find(Md5::hexOf(gone2)), std::string::npos) << carve.out;
        EXPECT_NE(carve.out.find(Md5::hexOf(live)), std::string::npos) << carve.out;
    }
}

// Text files deleted on EXT2/3 (kernel driver, 1 and 4 KiB blocks: block maps in indirect blocks, with and
// without a journal) and on NTFS (ntfs-3g): after the clean-up, no byte of their marker is left anywhere
// in the image, and every live file keeps its content.
TEST_F(ProbeDiskTools, CleanupLeavesNoDeletedTextOnTheVolume) {
    if (const std::string why = ScratchMounts::whyNotPossible(); !why.empty()) GTEST_SKIP() << why;
    const ScratchVolume kinds[] = {{"ext2", {"mkfs.ext2", "-q", "-F"}, false},
                                   {"ext3-1k", {"mkfs.ext3", "-q", "-F", "-b", "1024"}, false},
                                   {"ext3-4k", {"mkfs.ext3", "-q", "-F", "-b", "4096"}, false},
                                   {"ntfs", {"mkntfs", "-F", "-Q", "-q"}, true}};
    for (const ScratchVolume& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string image = dir / (std::string(kind.name) + ".img");
        const std::string mnt = dir / (std::string(kind.name) + "-mnt");
        if (!makeScratchVolume(kind, image, mnt)) continue;
        std::map<std::string, std::string> live;
        for (int i = 0; i < 3; ++i) {
            std::string text;
            for (int line = 0; line < 300 * (i + 1); ++line)
                text += "live file " + std::to_string(i) + " line " + std::to_string(line) + "\n";
            live["live" + std::to_string(i) + ".txt"] = text;
        }
        {
            ScratchMounts mounts;
            ASSERT_TRUE(mountScratchVolume(mounts, kind, image, mnt)) << mounts.lastError();
            for (int i = 0; i < 3; ++i) {
                std::string text;
                while (text.size() < 3000u * (i + 1))
                    text += "SALVOR-DELETED-MARKER-" + std::to_string(i) + " ";
                writeFile(mnt + "/gone" + std::to_string(i) + ".txt", text);
            }
            for (const auto& [name, text] : live) writeFile(mnt + "/" + name, text);
            ::sync();
            for (int i = 0; i < 3; ++i) std::filesystem::remove(mnt + "/gone" + std::to_string(i) + ".txt");
            ::sync();
            const ProbeRun run = probe({"cleanup", mnt, "--yes"}, dir.path());
            EXPECT_EQ(run.code, 0) << run.err;
            for (const auto& [name, text] : live)
                EXPECT_EQ(Md5::hexOf(readFile(mnt + "/" + name)), Md5::hexOf(text)) << name;
        }
        const std::string after = readFile(image);
        EXPECT_EQ(after.find("SALVOR-DELETED-MARKER-"), std::string::npos)
            << "deleted text left at byte " << after.find("SALVOR-DELETED-MARKER-");
        for (const auto& [name, text] : live)
            EXPECT_NE(after.find(text.substr(0, 512)), std::string::npos) << name;
    }
}

}  // namespace
}  // namespace salvor::test

namespace salvor::test {
namespace {

// path -> content of every file below folder.
std::map<std::string, std::string> filesBelow(const std::string& folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file())
            files[std::filesystem::relative(it->path(), folder).string()] = readFile(it->path());
    return files;
}

// The rows of a listing that are not deleted items.
std::string liveRows(const std::string& listing) {
    std::istringstream lines(listing);
    std::string live;
    for (std::string line; std::getline(lines, line);)
        if (line.find("DELETED") == std::string::npos) live += line + "\n";
    return live;
}

// The 512-byte pieces of content that tell it apart (not a run of one byte value).
std::vector<std::string> tellingPieces(const std::string& content) {
    std::vector<std::string> pieces;
    for (size_t at = 0; at + 512 <= content.size(); at += 512) {
        const std::string piece = content.substr(at, 512);
        if (piece.find_first_not_of(piece[0]) != std::string::npos) pieces.push_back(piece);
    }
    return pieces;
}

TEST_F(ProbeDiskTools, WipingDeletedItemsLeavesNoTraceAndReportsEveryItem) {
    for (const char* tool : {"tsk_recover", "fls"})
        if (findProgram(tool).empty()) GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";
    struct Case {
        std::string script, folder, name;
    };
    for (const Case& c : {Case{"make_fat_images.sh", "fat", "fat12.img"},
                          Case{"make_ntfs_images.sh", "ntfs", "deleted.img"}}) {
        SCOPED_TRACE(c.name);
        std::string whyNot;
        const std::string fixture = fixtureImage(c.script, fixtureFolder(c.folder), c.name, &whyNot);
        if (fixture.empty()) {
            std::cerr << "skipped: " << whyNot << "\n";
            continue;
        }
        const std::string image = dir / c.name;
        std::filesystem::copy_file(fixture, image, std::filesystem::copy_options::overwrite_existing);
        // The Sleuth Kit's view of the deleted files, before.
        const std::string before = dir / (c.name + ".before");
        ASSERT_EQ(runProgram({"tsk_recover", image, before}), 0);
        const std::map<std::string, std::string> theirs = filesBelow(before);
        const ProbeRun ls = probe({"ls", image, "--md5"}, dir.path());
        ASSERT_EQ(ls.code, 0) << ls.err;

        // The deleted files our scan finds that The Sleuth Kit recovers too.
        const ProbeRun scan = probe({"scan", image, "--scenario", "deleted"}, dir.path());
        ASSERT_EQ(scan.code, 0) << scan.err;
        std::vector<std::string> selected;
        std::map<std::string, std::string> originals;
        for (const auto& [path, row] : parseProbeRows(scan.out)) {
            const size_t slash = path.find('/');
            if (!row.deleted || row.kind != "r" || slash == std::string::npos) continue;
            const auto found = theirs.find(path.substr(slash + 1));
            if (found == theirs.end() || tellingPieces(found->second).empty()) continue;
            selected.push_back(path);
            originals[path] = found->second;
        }
        ASSERT_GE(selected.size(), 2u) << scan.out;
        std::vector<std::string> args = {"wipe", image, "--scenario", "deleted", "--yes"};
        args.insert(args.end(), selected.begin(), selected.end());
        const ProbeRun wipe = probe(args, dir.path());
        EXPECT_EQ(wipe.code, 0) << wipe.err << wipe.out;
        for (const std::string& path : selected) {
            const std::string name = path.substr(path.rfind('/') + 1);
            const size_t line = wipe.out.find(name);
            ASSERT_NE(line, std::string::npos) << wipe.out;
            std::string entry = wipe.out.substr(line, wipe.out.find('\n', line) - line);
            if (entry.ends_with('\r')) entry.pop_back();
            EXPECT_TRUE(entry.ends_with("wiped") && !entry.ends_with("not wiped")) << entry;
        }
        EXPECT_NE(wipe.out.find("Files: " + std::to_string(selected.size())), std::string::npos) << wipe.out;

        // Nothing of their content is left: neither where The Sleuth Kit looks nor anywhere on the image
        // (content that a live file holds too excepted).
        const std::string after = dir / (c.name + ".after");
        runProgram({"tsk_recover", image, after});
        const std::map<std::string, std::string> left = filesBelow(after);
        const std::string raw = readFile(image);
        // Live files and their content unchanged.
        EXPECT_EQ(liveRows(probe({"ls", image, "--md5"}, dir.path()).out), liveRows(ls.out));
        for (const auto& [path, content] : originals) {
            const bool live = ls.out.find(Md5::hexOf(content)) != std::string::npos;
            for (const std::string& piece : tellingPieces(content)) {
                for (const auto& [leftPath, leftContent] : left)
                    EXPECT_EQ(leftContent.find(piece), std::string::npos) << path << " in " << leftPath;
                if (!live) {
                    EXPECT_EQ(raw.find(piece), std::string::npos) << path;
                }
            }
        }
    }
}

}  // namespace
}  // namespace salvor::test
