#include "platform/process_lookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/process.h"
#include "platform/temp_folder.h"
#include "support/captured_log.h"

namespace salvor {
namespace {

// A copy of sleep under a name no other process has (a link would not do: the kernel names a process
// after the file it runs, wherever the link points).
class Sleeper {
public:
    Sleeper() : fPath(fFolder / ("salvor_sleeper_" + std::to_string(::getpid()))) {
        std::filesystem::copy_file(findProgram("sleep"), fPath);
        ::chmod(fPath.c_str(), 0755);
    }
    const std::string& path() const { return fPath; }
    std::string name() const { return std::filesystem::path(fPath).filename().string(); }

private:
    test::TempFolder fFolder;
    std::string fPath;
};

TEST(ProcessLookup, FindsByPartOfTheNameAndEndsIt) {
    Sleeper sleeper;
    TProcessUNC p;
    p.setArguments({sleeper.path(), "1000"});
    p.Execute();  // returns once the sleeper runs: the name shows already
    pid_t pid = 0;
    std::string name;
    test::CapturedLog log;
    ASSERT_TRUE(IsSimiliarProcessRunning("SLEEPER_" + std::to_string(::getpid()), pid, name));
    EXPECT_EQ(pid, p.ProcessID());
    EXPECT_EQ(name, sleeper.name());
    EXPECT_TRUE(log.has(TLogLevel::Info, "IsSimiliarProcessRunning: " + name + " found (searchStr=sleeper_" +
                                             std::to_string(::getpid()) + ") pid=" + std::to_string(pid)))
        << log.all();

    EXPECT_TRUE(TerminateProcessByPID(pid));
    EXPECT_TRUE(log.has(TLogLevel::Info, "TerminateProcessByPID: PID=" + std::to_string(pid)));
    EXPECT_TRUE(p.WaitOnExit(std::chrono::seconds(30)));
    EXPECT_EQ(p.ExitStatus(), 128u + SIGTERM);
}

TEST(ProcessLookup, EndsAProcessThatIgnoresTheRequest) {
    TProcessUNC p;
    p.setArguments({"/bin/sh", "-c", "trap '' TERM; echo ready; exec sleep 1000"});
    p.setOptions(poUsePipes);
    p.Execute();
    char ready[6] = {};
    ASSERT_EQ(::read(p.OutputFd(), ready, 6), 6);  // SIGTERM is ignored from here on
    EXPECT_TRUE(TerminateProcessByPID(p.ProcessID(), std::chrono::milliseconds(200)));
    EXPECT_TRUE(p.WaitOnExit(std::chrono::seconds(30)));
    EXPECT_EQ(p.ExitStatus(), 128u + SIGKILL);
}

TEST(ProcessLookup, FindsNothingAndEndsNothingItMustNot) {
    test::CapturedLog log;
    pid_t pid = 123;
    std::string name = "left over";
    EXPECT_FALSE(IsSimiliarProcessRunning("no process is called this 7f3a", pid, name));
    EXPECT_EQ(pid, 0);
    EXPECT_EQ(name, "");
    EXPECT_TRUE(
        log.has(TLogLevel::Info, "IsSimiliarProcessRunning: no process is called this 7f3a not found"));
    // An empty text would match the first process of all.
    EXPECT_FALSE(IsSimiliarProcessRunning("", pid, name));
    // This process itself is never found: its own name would match.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    if (IsSimiliarProcessRunning(self, pid, name)) {
        EXPECT_NE(pid, ::getpid());
    }

    for (const pid_t refused : {pid_t(-1), pid_t(0), pid_t(1), ::getpid()}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(TerminateProcessByPID(refused, std::chrono::milliseconds(100)));
    }
}

}  // namespace
}  // namespace salvor
