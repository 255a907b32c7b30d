// salvor-probe ls against find and md5sum on a real folder tree.

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "platform/temp_folder.h"
#include "support/run_program.h"

namespace salvor {
namespace {

using test::kProbePath;

using test::TempFolder;
using test::writeFile;

struct ProbeRun {
    int exitCode = -1;  // -1: killed by a signal (the time limit included)
    std::string out;
    std::string err;
    bool unreadableIsReal = false;  // the probe ran without the right to read every file
    bool mounted = false;           // a file system was mounted at mountAt for the probe only
};

// Runs the probe in a child. With mountAt, the child gets a mount namespace of its own with a small
// file system mounted there (and a file in it), so the mount ends with the child. Root loses the right
// to read files regardless of their modes, so that a file of mode 000 is unreadable to the probe too.
ProbeRun runProbe(const std::vector<std::string>& args, const std::string& mountAt = "") {
    ProbeRun run;
    std::vector<std::string> argvText{kProbePath};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string insideFile = mountAt + "/inside.txt";

    int outPipe[2], errPipe[2], statusPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 ||
        ::pipe2(statusPipe, O_CLOEXEC) != 0)
        return run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only system calls from here to exec.
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        ::alarm(120);  // a probe that blocks (on a FIFO, say) is killed and the test fails
        if (!mountAt.empty() && ::unshare(CLONE_NEWNS) == 0 &&
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::mount("tmpfs", mountAt.c_str(), "tmpfs", 0, "size=1m") == 0) {
            const int fd = ::open(insideFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0 && ::write(fd, "inside", 6) == 6 && ::write(statusPipe[1], "m", 1) == 1) {
            }
            if (fd >= 0) ::close(fd);
        }
        if (::geteuid() != 0 || (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 &&
                                 ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0)) {
            if (::write(statusPipe[1], "c", 1) == 1) {
            }
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ::close(statusPipe[1]);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0 && ::poll(fds, 2, -1) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    char flags[4] = {};
    const ssize_t n = ::read(statusPipe[0], flags, sizeof flags);
    for (ssize_t i = 0; i < n; ++i) {
        if (flags[i] == 'm') run.mounted = true;
        if (flags[i] == 'c') run.unreadableIsReal = true;
    }
    ::close(statusPipe[0]);
    return run;
}

// Output of a command line made by the test itself (only the test's own temporary paths in it).
std::string commandOutput(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    ::pclose(p);
    return out;
}

std::vector<std::string> splitNul(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1)
        parts.push_back(text.substr(start, nul - start));
    return parts;
}

std::string utcText(double unixSeconds) {
    const time_t t = static_cast<time_t>(std::floor(unixSeconds));
    struct tm tm;
    ::gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

std::string bytes(size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * seed + i / 509) & 0xFF);
    return s;
}

class ProbeLs : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kProbePath) GTEST_SKIP() << "the probe is not built";
        for (const char* dir : {"a", "a/b", "a/b/c", "a/b/c/d", "folder with spaces", "mnt"})
            ASSERT_EQ(::mkdir((tree / dir).c_str(), 0755), 0) << dir;
        writeFile(tree / "empty", "");
        writeFile(tree / "one", "1");
        writeFile(tree / "a/page.bin", bytes(4097, 7));
        // Sorts between the folder a and what lies below it ('.' comes before '/').
        writeFile(tree / "a.txt", "beside the folder");
        writeFile(tree / "a/b/c/d/big.bin", bytes(1024 * 1024 + 3, 13));
        writeFile(tree / "folder with spaces/file with spaces.txt", "spaces");
        writeFile(tree / "Ünïcödé ✓ 名前.txt", "utf-8 name");
        writeFile(tree / "tab\there", "tab");
        writeFile(tree / "secret", "nobody reads this");
        ASSERT_EQ(::chmod((tree / "secret").c_str(), 0), 0);
        writeFile(outside / "outside.txt", "outside");
        ASSERT_EQ(::symlink("loop2", (tree / "loop1").c_str()), 0);
        ASSERT_EQ(::symlink("loop1", (tree / "loop2").c_str()), 0);
        ASSERT_EQ(::symlink("../..", (tree / "a/b/up").c_str()), 0);
        ASSERT_EQ(::symlink(outside.path().c_str(), (tree / "a/outside").c_str()), 0);
        ASSERT_EQ(::symlink((outside / "outside.txt").c_str(), (tree / "outside-file").c_str()), 0);
        ASSERT_EQ(::mkfifo((tree / "fifo").c_str(), 0644), 0);
        ASSERT_EQ(::mkfifo((tree / "a/b/c/pipe").c_str(), 0600), 0);
        // Times of each kind of entry, one past 2038 (the listing keeps them as unsigned 32-bit seconds).
        const std::pair<const char*, time_t> times[] = {
            {"a/page.bin", 981173106}, {"a/b/c/d", 2208988800}, {"loop1", 915148800}, {"fifo", 1}};
        for (const auto& [path, t] : times) {
            const timespec ts[2] = {{t, 0}, {t, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, (tree / path).c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
        }
    }

    // What the probe must print, from find and md5sum run on the same tree.
    std::string expectedListing(const ProbeRun& run, bool withMd5) {
        std::map<std::string, std::string> md5;
        const std::string sumCommand = "find . -xdev -type f -print0 | xargs -0 -r md5sum -z";
        const auto sums = splitNul(commandOutput("cd '" + tree.path() + "' && " + sumCommand));
        for (const std::string& line : sums) md5[line.substr(34)] = line.substr(0, 32);  // "<md5>  ./path"
        const auto fields = splitNul(
            commandOutput("find '" + tree.path() + "' -xdev -mindepth 1 -printf '%P\\0%s\\0%y\\0%T@\\0'"));
        std::map<std::string, std::string> lines;  // by raw path, the order the probe sorts in
        for (size_t i = 0; i + 3 < fields.size(); i += 4) {
            const std::string& path = fields[i];
            const std::string& type = fields[i + 2];
            std::string escaped;
            for (char c : path) escaped += c == '\t' ? std::string("\\t") : std::string(1, c);
            std::string sum = "-";
            if (withMd5 && type == "f") {
                const auto it = md5.find("./" + path);
                sum = it == md5.end() ? "read-error" : it->second;
                if (path == "secret" && run.unreadableIsReal) sum = "read-error";
            }
            // A file that could not be read whole is flagged so.
            const std::string flags = type == "d" ? "CONTAINER" : sum == "read-error" ? "Unreadable" : "-";
            std::string line = escaped + "\t" + (type == "f" ? fields[i + 1] : "0") + "\t" +
                               (type == "f" ? "r" : type) + "\t" + flags + "\t" +
                               utcText(std::stod(fields[i + 3]));
            if (withMd5) line += "\t" + sum;
            lines[path] = line + "\n";
        }
        std::string text;
        for (const auto& [path, line] : lines) text += line;
        return text;
    }

    TempFolder tree;
    TempFolder outside;
};

// One row per line with its fields; the modification time of a row dropped (see below).
std::string withoutTimeOf(const std::string& listing, const std::string& path) {
    std::string out;
    size_t start = 0;
    for (size_t end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = listing.substr(start, end - start);
        if (line.starts_with(path + "\t")) {
            std::vector<std::string> f;
            size_t s = 0;
            for (size_t tab; (tab = line.find('\t', s)) != std::string::npos; s = tab + 1)
                f.push_back(line.substr(s, tab - s));
            f.push_back(line.substr(s));
            f[4] = "*";
            line.clear();
            for (size_t i = 0; i < f.size(); ++i) line += (i ? "\t" : "") + f[i];
        }
        out += line + "\n";
    }
    return out;
}

TEST_F(ProbeLs, MatchesFindAndMd5sumWithoutFollowingBlockingOrCrossing) {
    const ProbeRun run = runProbe({"ls", tree.path(), "--md5"}, tree / "mnt");
    // An unreadable file makes the listing incomplete: exit code 1 with the row marked.
    ASSERT_EQ(run.exitCode, run.unreadableIsReal ? 1 : 0) << run.err;
    if (!run.unreadableIsReal)
        std::cout << "[ NOTE     ] the probe could read the mode-000 file (root kept its rights): its row is "
                     "checked against md5sum\n";
    else
        EXPECT_NE(run.err.find("1 file(s) could not be read whole"), std::string::npos) << run.err;
    std::string expected = expectedListing(run, true);
    std::string actual = run.out;
    if (run.mounted) {
        // The probe sees the root of the file system mounted on mnt, find (outside the child's mount
        // namespace) the folder under it: their times differ. Nothing from inside may be listed.
        EXPECT_EQ(actual.find("mnt/"), std::string::npos);
        expected = withoutTimeOf(expected, "mnt");
        actual = withoutTimeOf(actual, "mnt");
    } else {
        std::cout << "[ NOTE     ] mounting is not possible here: the row of mnt is an ordinary folder\n";
    }
    EXPECT_EQ(actual, expected);
    // Nothing from behind the links.
    EXPECT_EQ(actual.find("outside.txt"), std::string::npos);
    EXPECT_EQ(actual.find("up/"), std::string::npos);
}

TEST_F(ProbeLs, ListsWithoutDigestsUnlessAsked) {
    const ProbeRun run = runProbe({"ls", tree.path()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, expectedListing(run, false));
}

TEST_F(ProbeLs, RefusesWhatItCannotList) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    const Case cases[] = {{{"ls"}, 2},
                          {{"ls", tree.path(), "--sha1"}, 2},
                          {{"ls", tree.path(), tree.path()}, 2},
                          {{"ls", tree / "missing"}, 1},
                          {{"ls", tree / "one"}, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(no path)");
        const ProbeRun run = runProbe(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_TRUE(run.out.empty());
        EXPECT_FALSE(run.err.empty());
    }
}

}  // namespace
}  // namespace salvor
