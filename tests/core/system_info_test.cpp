/*
 * Checks what the program reports about the machine and its own build, mostly through the lines it
 * logs. A fixture catches each log line as level and text; a test calls one function and compares
 * what was caught. Since values differ between machines, labels, order and patterns are checked
 * rather than contents. The revision test also asks git about the source tree, and the last test
 * needs no logger because it checks a plain text function.
 */
#include "core/system_info.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/engine_utils.h"
#include "core/logger.h"
#include "support/run_program.h"

using namespace salvor;
using ::testing::ElementsAreArray;
using ::testing::MatchesRegex;

namespace {

// The sink holds a pointer to the fixture and appends to its vector, so TearDown shuts the logger
// down while that vector still exists.
class SystemInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto logger = std::make_unique<TLogger>();
        logger->AddSink(
            std::make_unique<TCallbackLogSink>(TLogLevel::Debug, [this](TLogLevel l, std::string_view t) {
                lines.push_back(std::string(LogLevelName(l)) + ": " + std::string(t));
            }));
        SetGlobalLogger(std::move(logger));
    }
    void TearDown() override { ShutdownLogger(); }
    std::vector<std::string> lines;
};

}  // namespace

TEST_F(SystemInfoTest, OsVersionText) {
    const std::string v = GetOSVersionText();
    EXPECT_THAT(v, MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+ .*"));
    EXPECT_LE(v.size(), 255u);
}

TEST_F(SystemInfoTest, IsAdminLogsItsResult) {
    const bool admin = IsAdmin("");
    // One direction is demanded: effective user 0 must count as admin. For other users the answer
    // is left open and just has to match its log line.
    if (geteuid() == 0) {
        EXPECT_TRUE(admin);
    }
    // Asking about a named machine gives false even for root, and still logs a result, which makes
    // the second expected line.
    EXPECT_FALSE(IsAdmin("fileserver"));
    EXPECT_THAT(lines, ElementsAreArray({std::string("INFO: IsAdmin result=") + (admin ? "1" : "0"),
                                         std::string("INFO: IsAdmin result=0")}));
}

TEST_F(SystemInfoTest, EnvironmentDumpInOrder) {
    LogEnvironment();
    // Label and level of each line; the values depend on the machine.
    const std::vector<std::string> want = {
        "REPORT: -----------------------Compiler info--------------------------",
        "REPORT: This program was compiled at ",
        "REPORT: Compiler version  : ",
        "REPORT: Target OS         : Linux",
        "REPORT: Target CPU        : ",
        "REPORT: SVN revision      : ",
        "REPORT: -----------------------OS runtime info------------------------",
        "REPORT: Executable        : /",
        "REPORT: Executable dir    : /",
        "REPORT: Current dir       : /",
        "REPORT: OS version        : ",
        "REPORT: Local time        : ",
        "REPORT: UTC time          : ",
        "REPORT: Free physical mem : ",
        "REPORT: Free swap mem     : ",
        "REPORT: Free disk space:",
        "REPORT: Vol /      : ",
        "INFO: ThreadID          : ",
        "INFO: MainThreadID      : ",
        "INFO: ProcessID         : ",
        "REPORT: --------------------------------------------------------------",
        "INFO: Logfile encoding: UTF8",
        "INFO: UTF8: (load with UTF-8 encoding for correct representation): ",
        "INFO: ANSI/SYS: (load with ANSI encoding and proper region setting for correct representation): ",
    };
    // Stops the test on a different count, because the loop and the fixed indices further down
    // (11, 13, 14, 19, 22) would otherwise read wrong lines or run past the end.
    ASSERT_EQ(lines.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(lines[i].substr(0, want[i].size()), want[i]) << lines[i];
    EXPECT_THAT(
        lines[11],
        MatchesRegex("REPORT: Local time        : [0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
    EXPECT_THAT(lines[13], MatchesRegex("REPORT: Free physical mem : [0-9]+\\.[0-9]{2}[BKMGT] of "
                                        "[0-9]+\\.[0-9]{2}[BKMGT] \\([0-9]+\\.[0-9]{2} %\\)"));
    // The swap line says what the status bar says: a machine without swap has none, not "0 of 1".
    uint64_t totalPhysical = 0, freePhysical = 0, totalSwap = 0, freeSwap = 0;
    ASSERT_TRUE(GetMemoryStatus(totalPhysical, freePhysical, totalSwap, freeSwap));
    if (totalSwap == 0)
        EXPECT_EQ(lines[14], "REPORT: Free swap mem     : no swap space");
    else
        EXPECT_THAT(lines[14], MatchesRegex("REPORT: Free swap mem     : [0-9]+\\.[0-9]{2}[BKMGT] of "
                                            "[0-9]+\\.[0-9]{2}[BKMGT] \\([0-9]+\\.[0-9]{2} %\\)"));
    EXPECT_EQ(lines[19], "INFO: ProcessID         : " + std::to_string(getpid()));
    // The expected text is spelled in UTF-8 bytes, so the check does not hang on the encoding this
    // source is compiled with.
    EXPECT_THAT(lines[22], ::testing::EndsWith("GERMAN: \"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\" JAPANESE: "
                                               "\"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\""));
}

// The revision line says which commit the engine was built from, and whether tracked files differed from
// it; "unknown" outside a checkout.
TEST_F(SystemInfoTest, TheReportNamesTheRevisionTheBuildWasMadeFrom) {
    LogEnvironment();
    const std::string label = "REPORT: SVN revision      : ";
    // rfind with position 0 can match at the start alone, which makes this a "starts with" test.
    const auto line = std::find_if(lines.begin(), lines.end(),
                                   [&](const std::string& l) { return l.rfind(label, 0) == 0; });
    ASSERT_NE(line, lines.end());
    const std::string revision = line->substr(label.size());
    // The pattern must match the whole text. It is checked before the skip below, so the form is
    // tested outside a checkout too.
    EXPECT_THAT(revision, MatchesRegex("unknown|[0-9a-f]{40}( \\(modified\\))?")) << revision;
    std::string head;
    if (test::runProgram({"git", "-C", SALVOR_SOURCE_DIR, "rev-parse", "HEAD"}, &head) != 0)
        GTEST_SKIP() << "the tree built from is no git checkout";
    // Built in this checkout: the commit built from is HEAD, or an ancestor of it when commits came after
    // the last build.
    ASSERT_NE(revision, "unknown");
    // git exits with 0 when the first commit is an ancestor of the second, and a commit counts as
    // its own ancestor, so a build of HEAD passes. The first 40 characters drop a trailing "
    // (modified)".
    EXPECT_EQ(test::runProgram({"git", "-C", SALVOR_SOURCE_DIR, "merge-base", "--is-ancestor",
                                revision.substr(0, 40), "HEAD"}),
              0)
        << revision << " is not HEAD (" << head << ") nor one of its ancestors";
}

TEST(SystemInfo, FreeSwapIsSaidAsSuchOrAsFreeOfTotal) {
    // The total decides. With a total of 0 there is no percentage to form; with 0 free of 4 GiB
    // there is one, 0.00 %.
    EXPECT_EQ(freeSwapText(0, 0), "no swap space");
    // The operands are 64 bits wide because 4 << 30 is 2^32, too large for an int.
    EXPECT_EQ(freeSwapText(uint64_t{1} << 30, uint64_t{2} << 30), "1.00G of 2.00G (50.00 %)");
    EXPECT_EQ(freeSwapText(0, uint64_t{4} << 30), "0.00B of 4.00G (0.00 %)");  // a swap that is full
}
