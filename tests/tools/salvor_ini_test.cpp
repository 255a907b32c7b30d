// The settings cipher tool, run as the built program.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "core/crypted_file_stream.h"
#include "core/settings_sandbox.h"

// Each test starts the built tool as a child process and judges it by its exit status, and the
// first also by the files it leaves in a sandbox. The expected bytes come from the cipher function
// called inside the test, so tool and library are checked against each other.
extern char** environ;

using namespace salvor;
using namespace salvor::test;

namespace {

// The tool's exit status; its output goes to /dev/null.
int runTool(std::vector<std::string> args) {
    args.insert(args.begin(), SALVOR_INI_TOOL);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // posix_spawn finds the end of the arguments by this null. The pointers borrow the strings'
    // own buffers, so args must not change once they are collected.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // -1 lies outside the 0 to 255 range of an exit status, so a tool that failed to start or died
    // by a signal matches no expected value.
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

TEST(SalvorIniTool, EnciphersADefaultLayerTheStoreReads) {
    SettingsSandbox box;
    const std::string plain =
        "; shipped defaults\n[main]\nk=from default\n[web]\nproducturl=https://example.org/x\n";
    writeFile(box.path("plain.ini"), plain);
    ASSERT_EQ(runTool({"-nologfile", "encipher", box.path("plain.ini"), box.appDir() + "/salvorapp.ini"}), 0);

    // The cipher works in place, so it gets a copy; plain is needed again for the round trip.
    std::string expected = plain;
    encipherSettingsBytes(expected.data(), expected.size(), builtInSettingsKey());
    EXPECT_EQ(readFile(box.appDir() + "/salvorapp.ini"), expected);

    TConfig cfg;
    EXPECT_EQ(cfg.ReadValue("main", "k", ""), "from default");
    EXPECT_EQ(cfg.ReadValue("web", "producturl", ""), "https://example.org/x");

    ASSERT_EQ(runTool({"decipher", box.appDir() + "/salvorapp.ini", box.path("back.ini"), "-nologfile"}), 0);
    EXPECT_EQ(readFile(box.path("back.ini")), plain);
}

TEST(SalvorIniTool, RefusesWrongUse) {
    SettingsSandbox box;
    EXPECT_EQ(runTool({"-nologfile"}), 2);
    EXPECT_EQ(runTool({"-nologfile", "scramble", "a", "b"}), 2);
    EXPECT_EQ(runTool({"-nologfile", "encipher", "only-one"}), 2);
    // The arguments are well formed here and only the input file is absent, hence 1 instead of the
    // usage status 2.
    EXPECT_EQ(runTool({"-nologfile", "encipher", box.path("missing.ini"), box.path("out.ini")}), 1);
}
