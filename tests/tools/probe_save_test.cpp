// salvor-probe save and scan: the engine's operations run by the headless driver.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fs/ntfs/ntfs_fixtures.h"
#include "platform/temp_folder.h"
#include "support/fixture_images.h"
#include "support/image_guard.h"
#include "support/run_program.h"
#include "support/scratch_mounts.h"
#include "support/unix_socket.h"

namespace salvor {
namespace {

using test::kProbePath;

using test::TempFolder;
using test::writeFile;

struct ProbeResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the probe; its standard output, standard error and exit code.
ProbeResult runProbe(std::vector<std::string> args, const std::string& home) {
    ProbeResult run;
    args.insert(args.begin(), kProbePath);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The engine makes its data folders: inside the test's folder, not in the user's home.
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_") && !entry.starts_with("TMPDIR="))
            envText.push_back(entry);
    }
    for (const char* name : {"HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "TMPDIR"})
        envText.push_back(std::string(name) + "=" + home);
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Standard error goes to a file: the probe's progress lines must not fill a pipe nobody reads yet.
    const std::string errFile = home + "/probe-stderr.txt";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        const int errFd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(errFd, 2);
        ::alarm(120);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    char buffer[65536];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        run.out.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    run.err = test::readFile(errFile);
    return run;
}

// The rows of files (kind "r") of an ls listing: path, size, modified and digest.
std::vector<std::string> fileRows(const std::string& listing) {
    std::vector<std::string> rows;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        if (f.size() == 6 && f[2] == "r") rows.push_back(f[0] + " " + f[1] + " " + f[4] + " " + f[5]);
    }
    return rows;
}

class ProbeSave : public ::testing::Test {
protected:
    ProbeResult runProbe(const std::vector<std::string>& args) {
        std::filesystem::create_directories(dir / "home");
        return salvor::runProbe(args, dir / "home");
    }
    void SetUp() override {
        if (!kProbePath) GTEST_SKIP() << "the probe is not built";
        std::mt19937 gen(11);
        std::string big(5 * 1024 * 1024 + 3, '\0');
        for (char& c : big) c = static_cast<char>(gen());
        std::filesystem::create_directories(src + "/a/b");
        writeFile(src + "/top.txt", "top");
        writeFile(src + "/a/big.bin", big);
        writeFile(src + "/a/b/empty", "");
        const timespec times[2] = {{1300000000, 0}, {1300000000, 0}};
        ::utimensat(AT_FDCWD, (src + "/a/big.bin").c_str(), times, 0);
    }
    TempFolder dir;
    const std::string src = dir / "src";
    const std::string out = dir / "out";
};

TEST_F(ProbeSave, AFolderSavedListsLikeTheOriginal) {
    const ProbeResult save = runProbe({"save", src, "--to", out});
    EXPECT_EQ(save.exitCode, 0);
    const ProbeResult original = runProbe({"ls", src, "--md5"});
    const ProbeResult copy = runProbe({"ls", out, "--md5"});
    ASSERT_EQ(original.exitCode, 0);
    ASSERT_EQ(copy.exitCode, 0);
    EXPECT_EQ(fileRows(copy.out), fileRows(original.out));
    EXPECT_EQ(fileRows(copy.out).size(), 3u);

    // A selection by path; a second save of it follows --overwrite.
    const std::string picked = dir / "picked";
    EXPECT_EQ(runProbe({"save", src, "--to", picked, "a/big.bin", "top.txt"}).exitCode, 0);
    writeFile(src + "/top.txt", "changed");
    EXPECT_EQ(runProbe({"save", src, "--to", picked, "--overwrite", "skip", "top.txt"}).exitCode, 0);
    EXPECT_EQ(test::readFile(picked + "/top.txt"), "top");
    EXPECT_EQ(runProbe({"save", src, "--to", picked, "top.txt"}).exitCode, 0);
    EXPECT_EQ(test::readFile(picked + "/top0.txt"), "changed");
    EXPECT_EQ(runProbe({"save", src, "--to", picked, "--overwrite", "overwrite", "top.txt"}).exitCode, 0);
    EXPECT_EQ(test::readFile(picked + "/top.txt"), "changed");
    EXPECT_TRUE(std::filesystem::exists(picked + "/big.bin"));
    EXPECT_FALSE(std::filesystem::exists(picked + "/a"));
}

// A FIFO, a socket, a device node and a link in the folder are left out and said to be: never opened
// (a FIFO would block the save), never saved as empty files, never counted as saved.
TEST_F(ProbeSave, SpecialFilesOfAFolderAreSkipped) {
    ASSERT_EQ(::mkfifo((src + "/a/fifo").c_str(), 0644), 0);
    const test::BoundUnixSocket unixSocket(src + "/a/b/socket");
    ASSERT_TRUE(unixSocket.valid());
    ASSERT_EQ(::symlink("../top.txt", (src + "/a/link").c_str()), 0);
    // A device node needs the right to make one (root); without it the test goes on without it.
    const bool device = ::mknod((src + "/null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
    const int special = device ? 4 : 3;

    std::filesystem::create_directories(dir / "home");
    std::string err;
    test::RunOptions options;
    options.err = &err;
    options.timeLimitSeconds = 120;  // a save that opens the FIFO never ends by itself
    for (const char* name : {"HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "TMPDIR"})
        options.environment.push_back(std::string(name) + "=" + (dir / "home"));
    const test::ProgramRun run = test::runProgramWith({kProbePath, "save", src, "--to", out}, options);
    ASSERT_FALSE(run.timedOut) << "the save blocked";
    EXPECT_EQ(run.exitCode, 0) << err;
    EXPECT_NE(err.find("saved: 3 file(s), " + std::to_string(5 * 1024 * 1024 + 3 + 3) +
                       " bytes, 0 error(s), " + std::to_string(special) + " special file(s) skipped"),
              std::string::npos)
        << err;
    for (const char* name : {"a/fifo", "a/b/socket", "a/link", "null"})
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(out + "/" + name))) << name;
    EXPECT_EQ(test::readFile(out + "/top.txt"), "top");
}

TEST_F(ProbeSave, RefusesWrongRequests) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    const Case cases[] = {
        {{"save", src}, 2},                                     // no target
        {{"save", src, "--to", src + "/inside"}, 2},            // into itself
        {{"save", src, "--to", out, "--overwrite", "ask"}, 2},  // unknown answer
        {{"save", src, "--to", out, "no/such/item"}, 1},
        {{"scan", src}, 2},  // no scenario
        {{"scan", dir / "missing.img", "--scenario", "lost"}, 1},
        {{"scan", dir / "missing.img", "--scenario", "lost", "--fs", "FAT,XYZ"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        EXPECT_EQ(runProbe(c.args).exitCode, c.exitCode);
    }
    EXPECT_FALSE(std::filesystem::exists(src + "/inside"));
}

TEST_F(ProbeSave, ScansAnImageInTheWorker) {
    const std::string image = dir / "disk.img";
    writeFile(image, std::string(4 * 1024 * 1024, '\0'));
    test::ImageGuard guard(image);
    for (const char* scenario : {"deleted", "lost", "volumes"}) {
        SCOPED_TRACE(scenario);
        EXPECT_EQ(runProbe({"scan", image, "--scenario", scenario, "--md5"}).exitCode, 0);
    }
}

// The lost-file scan of a disk with an NTFS partition finds its volume through the boot sector (named by
// its label) and the deleted files rebuilt from its records at the same place (which know no label): the
// rebuilt one is saved into a folder that says so, as the window names it, not beside the label as
// "Part00 (NTFS)" as if it were another volume.
TEST_F(ProbeSave, AVolumeRebuiltWhereAnotherIsMountedIsSavedUnderANameThatSaysSo) {
    std::string whyNot;
    const std::string image =
        test::fixtureImage("make_results_images.sh", test::fixtureFolder("results"), "results.img", &whyNot);
    if (image.empty()) GTEST_SKIP() << whyNot;
    const ProbeResult run = runProbe({"save", image, "--scenario", "lost", "--to", out});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> folders;
    if (std::filesystem::is_directory(out))
        for (const auto& entry : std::filesystem::directory_iterator(out))
            if (entry.is_directory()) folders.push_back(entry.path().filename().string());
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{"Part00 (NTFS, rebuilt)", "RESFAT", "RESNTFS"})) << run.err;
}

// A save must never write the image it reads, whatever way the target reaches it: through a mount of
// the image (FUSE on the file, FUSE or the kernel on a loop device over it), a bind mount or a symlink
// into such a mount, or the image file itself under another name. Each refusal leaves the image as it
// was and makes nothing; a target elsewhere stays allowed while the image is mounted.
TEST_F(ProbeSave, RefusesTargetsThatWriteTheImage) {
    if (const std::string why = test::ScratchMounts::whyNotPossible(); !why.empty()) GTEST_SKIP() << why;
    if (const std::string why = test::ScratchMounts::whyNoFuse(); !why.empty()) GTEST_SKIP() << why;
    SALVOR_NTFS_IMAGE(ntfsImage, "geom_c4096.img");
    // The kernel here may mount FAT or only ext2; either is a kernel mount of a loop device.
    std::string kernelFs = "ext2";
    {
        std::ifstream known("/proc/filesystems");
        for (std::string line; std::getline(known, line);)
            if (line.find("\tvfat") != std::string::npos && !test::findProgram("mkfs.fat").empty())
                kernelFs = "vfat";
    }
    if (kernelFs == "ext2" && test::findProgram("mke2fs").empty()) GTEST_SKIP() << "mke2fs is not installed";

    struct Place {
        std::string image;   // the source, a copy of the fixture
        std::string folder;  // the case's own folder, with "mnt" in it
        test::ScratchMounts& mounts;
    };
    // Returns the target; empty when setting up failed.
    using Prepare = std::function<std::string(Place&)>;
    const auto ntfsMounted = [](Place& p) { return p.mounts.ntfs3g(p.image, p.folder + "/mnt"); };
    struct Case {
        const char* what;
        Prepare prepare;
        bool refused;
        std::string madeBelow;  // where a refused save would have made its folder
    };
    const Case cases[] = {
        {"FUSE mount of the image file",
         [&](Place& p) { return ntfsMounted(p) ? p.folder + "/mnt/out" : ""; }, true, "mnt/out"},
        {"FUSE mount of a loop device over the image",
         [](Place& p) {
             const std::string loop = p.mounts.attachLoop(p.image);
             return !loop.empty() && p.mounts.ntfs3g(loop, p.folder + "/mnt") ? p.folder + "/mnt/out" : "";
         },
         true, "mnt/out"},
        {"kernel mount of the image through a loop device",
         [&](Place& p) {
             const std::vector<std::string> mkfs =
                 kernelFs == "vfat"
                     ? std::vector<std::string>{"mkfs.fat", "-C", p.image + ".k", "8192"}
                     : std::vector<std::string>{"mke2fs", "-q", "-F", "-t", "ext2", p.image + ".k", "8M"};
             ::unlink(p.image.c_str());
             if (test::runProgram(mkfs) != 0 || ::rename((p.image + ".k").c_str(), p.image.c_str()) != 0)
                 return std::string();
             return p.mounts.loopMount(p.image, p.folder + "/mnt") ? p.folder + "/mnt/out" : "";
         },
         true, "mnt/out"},
        {"bind mount of a folder inside the mount",
         [&](Place& p) {
             if (!ntfsMounted(p) || ::mkdir((p.folder + "/mnt/shared").c_str(), 0755) != 0 ||
                 ::mkdir((p.folder + "/bound").c_str(), 0755) != 0 ||
                 !p.mounts.bind(p.folder + "/mnt/shared", p.folder + "/bound"))
                 return std::string();
             return p.folder + "/bound/out";
         },
         true, "mnt/shared/out"},
        {"symlinked folder into the mount",
         [&](Place& p) {
             if (!ntfsMounted(p) || ::symlink((p.folder + "/mnt").c_str(), (p.folder + "/link").c_str()) != 0)
                 return std::string();
             return p.folder + "/link/new/out";
         },
         true, "mnt/new"},
        {"the image file itself", [](Place& p) { return p.image; }, true, ""},
        {"a hard link of the image, seen through a bind mount of its folder",
         [](Place& p) {
             const std::string folder = p.image.substr(0, p.image.rfind('/'));
             if (::link(p.image.c_str(), (folder + "/other.img").c_str()) != 0 ||
                 ::mkdir((p.folder + "/view").c_str(), 0755) != 0 ||
                 !p.mounts.bind(folder, p.folder + "/view"))
                 return std::string();
             return p.folder + "/view/other.img/out";
         },
         true, ""},
        {"an outside folder bound onto a folder inside the mount",  // the files land outside the image
         [&](Place& p) {
             if (!ntfsMounted(p) || ::mkdir((p.folder + "/mnt/shared").c_str(), 0755) != 0 ||
                 ::mkdir((p.folder + "/outside").c_str(), 0755) != 0 ||
                 !p.mounts.bind(p.folder + "/outside", p.folder + "/mnt/shared"))
                 return std::string();
             return p.folder + "/mnt/shared/out";
         },
         false, ""},
        {"a folder beside the mounted image",
         [&](Place& p) { return ntfsMounted(p) ? p.folder + "/out" : ""; }, false, ""},
        {"a tmpfs of its own",
         [](Place& p) { return p.mounts.tmpfs(p.folder + "/mnt") ? p.folder + "/mnt/out" : ""; }, false, ""},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir / ("case" + std::to_string(index++));
        std::filesystem::create_directories(folder + "/src");
        std::filesystem::create_directories(folder + "/mnt");
        const std::string image = folder + "/src/disk.img";
        std::filesystem::copy_file(ntfsImage, image);
        test::ScratchMounts mounts;  // undone before the next case starts
        Place place{image, folder, mounts};
        const std::string target = c.prepare(place);
        ASSERT_FALSE(target.empty()) << mounts.lastError();
        const std::vector<uint8_t> before = ntfstest::readFile(image);
        const ProbeResult save = runProbe({"save", image, "--to", target});
        EXPECT_TRUE(ntfstest::readFile(image) == before) << "the image changed";
        if (c.refused) {
            EXPECT_EQ(save.exitCode, 2) << save.err;
            EXPECT_NE(save.err.find("lies on the disk being recovered"), std::string::npos) << save.err;
            if (!c.madeBelow.empty()) {
                EXPECT_FALSE(std::filesystem::exists(folder + "/" + c.madeBelow));
            }
        } else {
            EXPECT_EQ(save.exitCode, 0) << save.err;
            EXPECT_TRUE(std::filesystem::exists(target + "/big.bin")) << save.err;
        }
    }
}

// A save into a folder that fills up (a 64 KiB tmpfs): each file that does not fit is left out and named,
// no part of one is left under its name, the summary counts what is there, and the exit code says that
// not everything was saved.
TEST_F(ProbeSave, AFullTargetNamesEveryFileLeftOutAndKeepsNoPart) {
    if (const std::string why = test::ScratchMounts::whyNotPossible(); !why.empty()) GTEST_SKIP() << why;
    const std::string from = dir / "from";
    const std::string full = dir / "full";
    std::filesystem::create_directories(from);
    std::filesystem::create_directories(full);
    std::mt19937 gen(5);
    std::map<std::string, std::string> files = {{"a.txt", std::string(23, 'a')},
                                                {"b.txt", std::string(23, 'b')},
                                                {"big.bin", std::string(262144, '\0')},
                                                {"large.bin", std::string(200000, '\0')},
                                                {"mid.bin", std::string(100000, '\0')}};
    for (auto& [name, content] : files) {
        if (content[0] == '\0')
            for (char& c : content) c = static_cast<char>(gen());
        writeFile(from + "/" + name, content);
    }
    test::ScratchMounts mounts;
    ASSERT_TRUE(mounts.tmpfs(full, "64k")) << mounts.lastError();

    const ProbeResult save = runProbe({"save", from, "--to", full});
    EXPECT_EQ(save.exitCode, 1) << save.err;
    int64_t saved = 0, bytes = 0, notSaved = 0;
    for (const auto& [name, content] : files) {
        const std::string path = full + "/" + name;
        if (std::filesystem::exists(path)) {
            EXPECT_TRUE(test::readFile(path) == content) << "a part of " << name << " is left";
            ++saved;
            bytes += static_cast<int64_t>(content.size());
        } else {
            EXPECT_NE(save.err.find("not saved: " + path + ": the target folder is full\n"),
                      std::string::npos)
                << name << " is not named in\n"
                << save.err;
            ++notSaved;
        }
    }
    EXPECT_EQ(notSaved, 3);  // none of the three larger files fits beside the two small ones
    EXPECT_NE(save.err.find("saved: " + std::to_string(saved) + " file(s), " + std::to_string(bytes) +
                            " bytes, " + std::to_string(notSaved) + " error(s)\n"),
              std::string::npos)
        << save.err;
}

}  // namespace
}  // namespace salvor
