/*
 * Runs the program's start-up and shutdown once in a forked child and judges it from outside. The
 * child turns each failed check into its own exit code and leaves a log in the sandbox; the parent
 * waits for it, demands exit code 0, then reads the log for the order of events.
 */
#include "core/startup.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/settings_sandbox.h"

using namespace salvor;
using namespace salvor::test;

// The whole start-up and shutdown, in a child process: it installs process-wide handlers.
TEST(Startup, InitAndFreeInOrder) {
    SettingsSandbox box;
    writeFile(box.appDir() + "/setup.ini", "[appname]\nshort=Salvor\n");
    const std::string logFile = box.path("log.txt");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const char* argv[] = {"salvorapp", "-logfile", logFile.c_str()};
        InitSalvor(3, argv);
        int rc = 0;
        if (!Config())
            rc = 10;
        else if (!Language().hasCurrentLanguage())
            rc = 11;  // English from the source tree
        else if (branding().productNameShort != "Salvor")
            rc = 12;
        else if (ReplaceCmdLineVariablesUTF8("%locale%") != "en")
            rc = 13;
        FreeSalvor();
        if (!rc && Config()) rc = 14;
        // _exit skips the exit handlers and stdio buffers inherited from the test runner, which
        // would otherwise run or be flushed twice.
        _exit(rc);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::string log = readFile(logFile);
    const size_t started = log.find("-----------------------logger started--------------------------");
    const size_t init = log.find("initializing config");
    const size_t freed = log.find("freeing config");
    const size_t exit = log.find("---------------------application exit-------------------");
    // A missing earlier marker fails by itself below, since npos is the largest size_t and is less
    // than nothing. A missing last one would pass as "later", so it is checked here.
    ASSERT_NE(exit, std::string::npos) << log;
    EXPECT_LT(started, init);
    EXPECT_LT(init, freed);
    EXPECT_LT(freed, exit);
    EXPECT_NE(log.find("TLanguage.setLocale: success"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(box.userFile()));
}
