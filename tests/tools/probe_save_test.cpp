// salvor-probe save and scan: the engine's operations run by the headless driver.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/temp_folder.h"
#include "support/image_guard.h"
#include "support/run_program.h"
#include "support/unix_socket.h"

namespace salvor {
namespace {

using test::kProbePath;

using test::TempFolder;
using test::writeFile;

struct ProbeResult {
    int exitCode = -1;
    std::string out;
};

// Runs the probe with standard error dropped; its standard output and exit code.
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
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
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

}  // namespace
}  // namespace salvor
