/*
 * Runs real child processes, mostly sh, sleep and cat, through TProcessUNC and checks what comes
 * back. A test sets arguments and options, calls Execute, then waits or terminates and looks at
 * the collected output and the exit status; reaped() then shows that no zombie is left. The
 * helpers watch processes from outside, through /proc, waitpid and poll, instead of asking the
 * object under test. Scripts that print "ready" are read first, so that signals arrive once they
 * are set up. The last test covers the program search, with the working folder and PATH changed
 * meanwhile.
 */
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include "core/settings_sandbox.h"
#include "platform/command_line.h"
#include "platform/temp_folder.h"

namespace salvor {
namespace {

using Args = std::vector<std::string>;

// The descriptors open in a running process.
std::set<int> openDescriptors(pid_t pid) {
    std::set<int> fds;
    DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!dir) return fds;
    while (const dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.') fds.insert(std::atoi(e->d_name));
    ::closedir(dir);
    return fds;
}

// The child's descriptors above 2 that are open files of this process (same device and inode). The
// child's own descriptors do not count: its loader opens libraries while it starts.
std::vector<int> inheritedDescriptors(pid_t pid) {
    std::set<std::pair<dev_t, ino_t>> ours;
    for (const int fd : openDescriptors(::getpid())) {
        struct stat st {};
        if (fd > 2 && ::fstat(fd, &st) == 0) ours.insert({st.st_dev, st.st_ino});
    }
    std::vector<int> found;
    for (const int fd : openDescriptors(pid)) {
        struct stat st {};
        // stat follows this link to the open file itself, which works for pipes without a name
        // too. Descriptors 0 to 2 are left out because with poUsePipes the child's are pipes whose
        // other ends this process holds, and both ends of a pipe share one inode.
        const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        if (fd > 2 && ::stat(link.c_str(), &st) == 0 && ours.count({st.st_dev, st.st_ino}))
            found.push_back(fd);
    }
    return found;
}

// True when the process is no child of ours any more (reaped, so no zombie of ours is left).
bool reaped(pid_t pid) {
    // A running child gives 0 and a zombie gives its pid, so both answer false; but the zombie is
    // collected by this very call, and a second call would say true. Ask once, after the code
    // under test has had its chance.
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD;
}

// Reads from the descriptor until the text has come (or the pipe ends).
std::string readUntil(int fd, const std::string& text) {
    std::string got;
    char c;
    while (got.find(text) == std::string::npos && ::read(fd, &c, 1) == 1) got += c;
    return got;
}

// Waits (up to 10 s) for a process that is not our child to end; true when it did.
bool endsSoon(pid_t pid) {
    // waitpid works for own children alone, so the end is seen by polling a pidfd, which turns
    // readable when the process exits. ESRCH on opening means it was gone already.
    UniqueFd fd(openPidFd(pid));
    if (!fd) return errno == ESRCH;
    pollfd p{fd.get(), POLLIN, 0};
    return ::poll(&p, 1, 10000) == 1;
}

TEST(Process, OutputAndExitStatusThroughPipes) {
    struct Case {
        const char* what;
        Args args;
        TProcessOptions options;
        std::string input;
        std::string out, err;
        uint32_t status;
    };
    const Case cases[] = {
        {"separate pipes",
         {"/bin/sh", "-c", "printf out; printf err >&2; exit 7"},
         poUsePipes,
         "",
         "out",
         "err",
         7},
        {"error into output",
         {"/bin/sh", "-c", "printf out; printf err >&2"},
         poUsePipes | poStderrToOutPut,
         "",
         "outerr",
         "",
         0},
        {"input through", {"cat"}, poUsePipes, "line 1\nline 2", "line 1\nline 2", "", 0},
        {"ended by a signal", {"/bin/sh", "-c", "kill -TERM $$"}, poUsePipes, "", "", "", 128 + SIGTERM},
        // More than a pipe holds, with the wait inside Execute: read while waiting, never stuck.
        {"much output",
         {"/bin/sh", "-c", "head -c 3000000 /dev/zero; printf end >&2"},
         poUsePipes | poWaitOnExit,
         "",
         std::string(3000000, '\0'),
         "end",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TProcessUNC p;
        p.setArguments(c.args);
        p.setOptions(c.options);
        p.Execute();
        // The input is written whole before the output is read, which is fine for these 13 bytes
        // but could block for more than the pipes hold. cat ends when CloseInput gives it end of
        // file.
        if (!c.input.empty()) {
            ASSERT_EQ(::write(p.InputFd(), c.input.data(), c.input.size()), ssize_t(c.input.size()));
        }
        p.CloseInput();
        EXPECT_TRUE(p.WaitOnExit() || (c.options & poWaitOnExit));
        EXPECT_EQ(p.collectedOutput(), c.out);
        EXPECT_EQ(p.collectedError(), c.err);
        EXPECT_EQ(p.ExitStatus(), c.status);
        EXPECT_FALSE(p.Running());
        EXPECT_TRUE(reaped(p.ProcessID()));
    }
}

TEST(Process, ArgumentsArriveUnchanged) {
    const Args given = {"a b",
                        "  lead",
                        "\"quoted\"",
                        "it's",
                        "semi;colon",
                        "$HOME",
                        "*",
                        "~",
                        "`id`",
                        "",
                        "back\\slash",
                        "line\nbreak",
                        "写真フォルダ/ファイル.jpg",
                        "-n"};
    // The last "sh" becomes $0, so the given arguments start at $1. Each is printed with a NUL
    // after it, the one byte an argument cannot contain, which keeps empty ones and those with
    // line breaks apart.
    Args base = {"/bin/sh", "-c", "printf '%s\\0' \"$@\"", "sh"};
    Args all = base;
    all.insert(all.end(), given.begin(), given.end());
    std::string want;
    for (const std::string& a : given) want += a + '\0';

    for (const bool asCommandLine : {false, true}) {
        SCOPED_TRACE(asCommandLine ? "as a command line" : "as arguments");
        TProcessUNC p;
        if (asCommandLine)
            p.setCommandLine(joinCommandLine(all));
        else
            p.setArguments(all);
        p.setOptions(poUsePipes | poWaitOnExit);
        p.Execute();
        EXPECT_EQ(p.collectedOutput(), want);
        EXPECT_EQ(p.ExitStatus(), 0u);
    }
}

TEST(Process, NoDescriptorOfOursReachesTheChild) {
    // Descriptors without the close-on-exec flag, as a library might leave them.
    UniqueFd leaky(::open("/dev/null", O_RDONLY));
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    UniqueFd pipeRead(pipeFds[0]), pipeWrite(pipeFds[1]);
    ASSERT_TRUE(leaky);

    for (const TProcessOptions options : {TProcessOptions(poUsePipes), TProcessOptions(poNoConsole)}) {
        SCOPED_TRACE(options);
        TProcessUNC p;
        p.setArguments({"sleep", "1000"});
        p.setOptions(options);
        p.Execute();
        const std::set<int> open = openDescriptors(p.ProcessID());
        EXPECT_TRUE(open.count(0) && open.count(1) && open.count(2));
        EXPECT_EQ(inheritedDescriptors(p.ProcessID()), std::vector<int>{});
        EXPECT_TRUE(p.Terminate(0));
        EXPECT_TRUE(reaped(p.ProcessID()));
    }
}

TEST(Process, HangingChildIsEndedAtTheTimeOut) {
    struct Case {
        const char* what;
        const char* script;
        uint32_t status;
        std::chrono::milliseconds grace;  // a child that ends at SIGTERM ends long before it
    };
    const Case cases[] = {
        {"ends at SIGTERM", "echo ready; exec sleep 1000", 128 + SIGTERM, std::chrono::seconds(60)},
        {"ignores SIGTERM", "trap '' TERM; echo ready; exec sleep 1000", 128 + SIGKILL,
         std::chrono::milliseconds(200)},
        // What the child started goes with it: its process group gets the signals.
        {"leaves a grandchild", "sleep 1000 & echo ready $!; wait", 128 + SIGTERM, std::chrono::seconds(60)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TProcessUNC p;
        p.setArguments({"/bin/sh", "-c", c.script});
        p.setOptions(poUsePipes);
        p.setTerminateGrace(c.grace);
        p.Execute();
        // Waits until the trap is in place; a SIGTERM before that would end the second child with
        // 143 instead of 137. An ignored signal stays ignored across exec.
        const std::string ready = readUntil(p.OutputFd(), "\n");
        ASSERT_EQ(ready.substr(0, 5), "ready");
        // The third script prints its background pid: in "ready 4711\n" the number starts at
        // offset 6. The others print just "ready\n", 6 characters, and get 0.
        const pid_t grandchild = ready.size() > 7 ? std::atoi(ready.c_str() + 6) : 0;
        test::CapturedLog log;
        // False means that the child did not end by itself in time, although it has been ended and
        // reaped when the call returns.
        EXPECT_FALSE(p.WaitOnExit(std::chrono::milliseconds(100)));
        EXPECT_EQ(p.ExitStatus(), c.status);
        EXPECT_FALSE(p.Running());
        EXPECT_TRUE(reaped(p.ProcessID()));
        EXPECT_TRUE(log.has(TLogLevel::Warning, "still runs after 100 ms: ending it")) << log.all();
        if (grandchild > 0) {
            EXPECT_TRUE(endsSoon(grandchild));
        }
    }
}

TEST(Process, ChildrenOfFreedObjectsAreReaped) {
    pid_t pid = 0;
    {
        TProcessUNC p;
        p.setArguments({"cat"});
        p.setOptions(poUsePipes);
        p.Execute();
        pid = p.ProcessID();
        EXPECT_EQ(p.ExitStatus(), kStillActive);
    }  // the pipe closes, cat ends, and nobody here waits for it
    EXPECT_TRUE(waitForOrphanedChildren(std::chrono::seconds(30)));
    // Checked after waitForOrphanedChildren and not before, since reaped() would itself collect a
    // zombie and hide one left behind.
    EXPECT_TRUE(reaped(pid));
}

TEST(Process, OptionsAndStatusBeforeAndAfterTheEnd) {
    TProcessUNC p;
    // Pairs that contradict each other are reduced when set: waiting for a suspended child could
    // not end, so poWaitOnExit is dropped, and poNewConsole wins over poNoConsole.
    p.setOptions(poRunSuspended | poWaitOnExit);
    EXPECT_EQ(p.Options(), TProcessOptions(poRunSuspended));
    p.setOptions(poNewConsole | poNoConsole);
    EXPECT_EQ(p.Options(), TProcessOptions(poNewConsole));
    EXPECT_FALSE(p.Running());
    EXPECT_FALSE(p.Terminate(1));

    // Suspended: Execute returns at once, the child is stopped until resumed.
    p.setOptions(poRunSuspended | poWaitOnExit);
    p.setApplicationName("sleep");
    p.setCommandLine("sleep 1000");
    p.Execute();
    EXPECT_EQ(p.ExitStatus(), kStillActive);
    EXPECT_TRUE(p.Resume());
    EXPECT_TRUE(p.Suspend());
    EXPECT_THROW(p.Execute(), EProcess);
    // The child is suspended again at this point and must end all the same. The status is then the
    // 5 passed in, not 128 plus a signal number.
    EXPECT_TRUE(p.Terminate(5));
    EXPECT_EQ(p.ExitStatus(), 5u);
    EXPECT_TRUE(reaped(p.ProcessID()));

    // The application name alone is the command line too.
    TProcessUNC alone;
    alone.setApplicationName("/bin/true");
    alone.setOptions(poWaitOnExit);
    alone.Execute();
    EXPECT_EQ(alone.ExitStatus(), 0u);
}

TEST(Process, FailuresToStartAreReportedByName) {
    struct Case {
        const char* application;
        const char* commandLine;
        const char* message;
    };
    // The number at the end of a failed start is errno: 2 is ENOENT, 8 is ENOEXEC. A file without
    // execute permission is reported like a missing one. The message quotes the command line even
    // where the application name was what failed, as with /nonexistent/viewer.
    const Case cases[] = {
        {"", "", "Cannot execute empty command-line"},
        {"", "   ", "Cannot execute empty command-line"},
        {"", "no-such-program-here --flag 'a b'", "Failed to execute no-such-program-here --flag 'a b' : 2"},
        {"/nonexistent/viewer", "viewer x", "Failed to execute viewer x : 2"},
        {"", "viewer 'open", "Cannot split command-line viewer 'open: a single quote is not closed"},
        {"", "$DIR/text", "Failed to execute $DIR/text : 2"},        // not executable
        {"", "$DIR/garbage", "Failed to execute $DIR/garbage : 8"},  // executable, but no program
    };
    test::TempFolder tmp;
    test::writeFile(tmp / "text", "words\n");
    test::writeFile(tmp / "garbage", std::string(64, '\x01'));
    ::chmod((tmp / "text").c_str(), 0644);
    ::chmod((tmp / "garbage").c_str(), 0755);
    const auto expand = [&tmp](std::string text) {
        for (size_t at; (at = text.find("$DIR")) != std::string::npos;) text.replace(at, 4, tmp.path());
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        TProcessUNC p;
        p.setApplicationName(c.application);
        p.setCommandLine(expand(c.commandLine));
        try {
            p.Execute();
            ADD_FAILURE() << "started";
        } catch (const EProcess& e) {
            EXPECT_EQ(e.message(), expand(c.message));
        }
        EXPECT_FALSE(p.Running());
    }
}

TEST(Process, ProgramsAreFoundInAbsolutePathFoldersOnly) {
    test::TempFolder tmp;
    ASSERT_EQ(::mkdir((tmp / "rel").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tmp / "abs").c_str(), 0755), 0);
    for (const char* path : {"rel/tool", "abs/tool", "abs/plain"}) test::writeFile(tmp / path, "#!/bin/sh\n");
    ::chmod((tmp / "rel/tool").c_str(), 0755);
    ::chmod((tmp / "abs/tool").c_str(), 0755);

    // The working folder belongs to the whole process and is put back at the end. The checks made
    // after the change are EXPECTs, which go on after a failure, so that last line is reached.
    char cwd[4096];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
    test::ScopedEnv env;
    // Three entries: rel, an empty one, which by POSIX custom means the current folder, and abs.
    // rel/tool is executable and comes first, so finding abs/tool shows that the relative entry is
    // passed over.
    env.set("PATH", "rel::" + (tmp / "abs"));
    EXPECT_EQ(findProgram("tool"), tmp / "abs/tool");
    EXPECT_EQ(findProgram("plain"), "");  // not executable
    // A name with a slash is not searched for in PATH but taken relative to the working folder.
    EXPECT_EQ(findProgram("rel/tool"), "rel/tool");
    EXPECT_EQ(findProgram("abs/plain"), "");
    EXPECT_EQ(findProgram(""), "");
    env.set("PATH", "rel");
    EXPECT_EQ(findProgram("tool"), "");
    ASSERT_EQ(::chdir(cwd), 0);
}

}  // namespace
}  // namespace salvor
