/*
 * Each death test crashes a child process on purpose and then reads, in the parent, the log file
 * the child left behind. The path is made before the child starts, startLogging runs only inside
 * the child, and the file is then cut into lines, stripped of its prefixes and searched for the
 * exception line and the stack trace after it. The last test crashes nothing: it calls the
 * reporting functions directly and collects their text through a callback sink.
 */
#include "core/crash_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/logger.h"

using namespace salvor;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

std::string uniqueLogPath(const char* name) {
    return testing::TempDir() + "salvor_crash_" + std::to_string(getpid()) + "_" + name + ".txt";
}

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::vector<std::string> lines;
    std::string all = ss.str(), line;
    // Only text closed by CR LF counts as a line, so a tail cut short by the crash is dropped.
    for (size_t start = 0, end; start < all.size(); start = end + 2) {
        end = all.find("\r\n", start);
        if (end == std::string::npos) break;
        lines.push_back(all.substr(start, end - start));
    }
    return lines;
}

// The text after the line prefix, with its level: "ERROR   : text".
std::vector<std::string> levelAndText(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    // The prefix takes 20 characters and the level column "ERROR   : " another 10, so anything
    // shorter than 30 has no complete level and is left out.
    for (const auto& l : lines)
        if (l.size() >= 30) out.push_back(l.substr(20));
    return out;
}

void startLogging(const std::string& path) {
    const char* argv[] = {"salvor"};
    InitLogger(1, argv, path, false);
    InstallCrashHandler();
}

// The lines after "EXCEPTION": the header, then at least two frames of this program.
void expectStackTrace(const std::vector<std::string>& lines, size_t exceptionLine) {
    ASSERT_LT(exceptionLine + 2, lines.size());
    EXPECT_EQ(lines[exceptionLine + 1], "INFO    :   Stack trace:");
    int ours = 0;
    // The loop runs to the end of the log, so the trace must also be the last thing written.
    for (size_t i = exceptionLine + 2; i < lines.size(); ++i) {
        EXPECT_THAT(lines[i], StartsWith("INFO    :   $"));
        if (lines[i].find("(salvor_tests+0x") != std::string::npos) ++ours;
    }
    EXPECT_GE(ours, 2);
}

// Returns lines.size() when nothing matches, so callers must compare with the size before they
// index.
size_t indexOf(const std::vector<std::string>& lines, const std::string& prefix) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind(prefix, 0) == 0) return i;
    return lines.size();
}

}  // namespace

TEST(CrashHandlerDeathTest, UncaughtExceptionLeavesItsStackInTheLog) {
    const std::string path = uniqueLogPath("exception");
    // The throw happens on its own thread because an exception leaving a thread function ends in
    // std::terminate, while one leaving the statement itself would be caught by the test
    // framework.
    EXPECT_DEATH(
        {
            startLogging(path);
            std::thread([] { throw EBadIndex("Bad index passed to vector get!"); }).join();
        },
        "");
    const auto lines = levelAndText(readLines(path));
    unlink(path.c_str());
    const size_t at = indexOf(lines, "ERROR   : EXCEPTION: ");
    ASSERT_LT(at, lines.size());
    EXPECT_EQ(lines[at], "ERROR   : EXCEPTION: Bad index passed to vector get! (EBadIndex)");
    expectStackTrace(lines, at);
    // The abort that follows is not reported a second time.
    EXPECT_EQ(indexOf(std::vector<std::string>(lines.begin() + at + 1, lines.end()), "ERROR   : EXCEPTION"),
              lines.size() - at - 1);
}

TEST(CrashHandlerDeathTest, SegmentationFaultLeavesItsStackInTheLog) {
    const std::string path = uniqueLogPath("segv");
    // A page without any access rights gives a fault at a known address. It is mapped before the
    // child is forked, so both processes agree on that address.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    EXPECT_EXIT(
        {
            startLogging(path);
            *static_cast<volatile int*>(page) = 1;
        },
        testing::KilledBySignal(SIGSEGV), "");
    munmap(page, 4096);
    const auto lines = levelAndText(readLines(path));
    unlink(path.c_str());
    const size_t at = indexOf(lines, "ERROR   : EXCEPTION: ");
    ASSERT_LT(at, lines.size());
    EXPECT_EQ(lines[at], Format("ERROR   : EXCEPTION: Access violation at address %.16X (EAccessViolation)",
                                reinterpret_cast<uintptr_t>(page)));
    expectStackTrace(lines, at);
}

TEST(CrashHandler, UnknownObjectsAndBackTraceLines) {
    auto logger = std::make_unique<TLogger>();
    std::vector<std::string> got;
    logger->AddSink(std::make_unique<TCallbackLogSink>(
        TLogLevel::Debug, [&](TLogLevel, std::string_view t) { got.emplace_back(t); }));
    SetGlobalLogger(std::move(logger));
    LogUnhandledException(std::make_exception_ptr(42));
    LogUnhandledException(std::make_exception_ptr(std::runtime_error("disk gone")));
    // The sink writes into `got` by reference, so the logger is shut down while `got` still
    // exists.
    ShutdownLogger();
    EXPECT_THAT(got, Contains("EXCEPTION: Unknown"));
    EXPECT_THAT(got, Contains("EXCEPTION: disk gone (std::runtime_error)"));
    EXPECT_THAT(FormatBackTraceLine(nullptr), "  $0000000000000000");
}
