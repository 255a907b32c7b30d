/*
 * Checks a logger with callback, console and text file sinks. Some tests build a TLogger of their
 * own and collect its lines in memory through Capture, others go through the global logger by
 * handing InitLogger a made-up command line, and the rest drive a sink directly. Log files are
 * read back after ShutdownLogger or after the scope that owns the sink has ended, then split by
 * readLines, checked by isFileLine and stripped of their prefix by textOf. Temporary files live in
 * a TempDir, which is removed with its contents when the test ends.
 */
#include "core/logger.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace salvor;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

struct Line {
    TLogLevel level;
    std::string text;
    bool operator==(const Line&) const = default;
};
// GoogleTest finds this through the namespace of Line and uses it to show a failed match as text
// instead of raw bytes.
void PrintTo(const Line& l, std::ostream* os) {
    *os << LogLevelName(l.level) << ": " << l.text;
}

// Collects what reaches a callback sink.
struct Capture {
    std::vector<Line> lines;
    // The callback holds a pointer to this Capture, so the Capture must neither move nor go while
    // messages can still reach the sink. The text is copied because a string_view owns no
    // characters.
    std::unique_ptr<TCallbackLogSink> sink(TLogLevel level) {
        return std::make_unique<TCallbackLogSink>(level, [this](TLogLevel l, std::string_view t) {
            lines.push_back({l, std::string(t)});
        });
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& l : lines) out.push_back(l.text);
        return out;
    }
};

class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six X in place, so it needs a writable buffer rather than a
        // literal. The pointer it returns leads into that buffer and is copied into fPath before
        // tmpl goes.
        std::string tmpl = testing::TempDir() + "salvor_logger_XXXXXX";
        fPath = mkdtemp(tmpl.data());
    }
    ~TempDir() { std::system(("rm -rf '" + fPath + "'").c_str()); }
    std::string file(const std::string& name) const { return fPath + "/" + name; }

private:
    std::string fPath;
};

// Splits at CR LF and marks a tail without one: "a\r\nb" gives "a" and "b<no CR LF>". A final CR
// LF adds no empty line, and a missing or empty file gives an empty vector.
std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string all = ss.str();
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(all.substr(start) + "<no CR LF>");
            break;
        }
        lines.push_back(all.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The text after the line prefix "hh:mm:ss  TTTTTTTT  LEVEL   : ".
std::string textOf(const std::string& line) {
    // The prefix takes 8 + 2 + 8 + 2 + 8 + 2 = 30 characters. For a shorter line substr could
    // throw, so such a line gives an empty text instead.
    return line.size() > 30 ? line.substr(30) : std::string();
}

// "hh:mm:ss  TTTTTTTT  LEVEL   : text" with a known level name padded to eight characters.
bool isFileLine(const std::string& l) {
    // The checks below index up to character 29 without looking at the size again.
    if (l.size() < 30) return false;
    auto digit = [&](size_t i) { return l[i] >= '0' && l[i] <= '9'; };
    for (size_t i : {0, 1, 3, 4, 6, 7})
        if (!digit(i)) return false;
    if (l[2] != ':' || l[5] != ':' || l.compare(8, 2, "  ") != 0) return false;
    // The thread id has to be in upper-case hex, padded to eight digits; a lower-case digit fails
    // the line.
    for (size_t i = 10; i < 18; ++i)
        if (!digit(i) && !(l[i] >= 'A' && l[i] <= 'F')) return false;
    if (l.compare(18, 2, "  ") != 0 || l.compare(28, 2, ": ") != 0) return false;
    std::string name = l.substr(20, 8);
    // Cuts the padding, so "INFO    " is compared as "INFO". If the field is all blanks, npos + 1
    // wraps to 0 and the name becomes empty.
    name.erase(name.find_last_not_of(' ') + 1);
    for (const char* n : kLogLevelNames)
        if (name == n) return true;
    return false;
}

// Restores the global logger after a test that replaced it.
class GlobalLoggerTest : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too, and after tests that have already shut the logger down, so a
    // second ShutdownLogger call must do no harm.
    void TearDown() override { ShutdownLogger(); }
    void init(std::vector<std::string> args, const std::string& defaultPath) {
        // A real argv starts with the program name. It has to go in before the pointers are
        // collected, because inserting moves the strings and would leave earlier c_str pointers
        // dangling.
        args.insert(args.begin(), "salvor");
        std::vector<const char*> argv;
        for (auto& a : args) argv.push_back(a.c_str());
        InitLogger(static_cast<int>(argv.size()), argv.data(), defaultPath, false);
    }
};

}  // namespace

TEST_F(GlobalLoggerTest, FileLinesHaveTheFixedLayout) {
    TempDir dir;
    const std::string path = dir.file("salvor_log.txt");
    init({}, path);
    Logger().Log(TLogLevel::Report, "Target OS         : Linux");
    Logger().LogFmt(TLogLevel::Info, "value=%d", 42);
    Logger().Log(TLogLevel::Debug, "not at this level");
    ShutdownLogger();

    const auto lines = readLines(path);
    // Three lines come from the start-up and two from the calls above; the Debug message is
    // dropped at level Info.
    ASSERT_EQ(lines.size(), 5u);
    for (const auto& l : lines) EXPECT_TRUE(isFileLine(l)) << l;
    EXPECT_EQ(textOf(lines[0]), "setting loglevel=INFO");
    EXPECT_EQ(textOf(lines[1]), "-----------------------logger started--------------------------");
    EXPECT_EQ(textOf(lines[2]), "args: ");
    // The time in the first 8 characters differs from run to run, so the comparison starts behind
    // it. 22 characters from there reach to the end of the 30-character prefix, covering thread
    // id, level name and padding.
    EXPECT_EQ(lines[3].substr(8, 22), Format("  %.8X  REPORT  : ", static_cast<uint32_t>(gettid())));
    EXPECT_EQ(textOf(lines[3]), "Target OS         : Linux");
    EXPECT_EQ(lines[4].substr(18), "  INFO    : value=42");
}

TEST(Logger, BadFormatGivesWarningAndNoCrash) {
    TLogger logger;
    Capture cap;
    logger.AddSink(cap.sink(TLogLevel::Debug));
    logger.LogFmt(TLogLevel::Info, "%d files", "many");
    // In "100% done" the characters "% d" form a valid conversion, a d with the space flag, and no
    // argument is there for it. The same words passed through "%s" are plain data and come out
    // unchanged.
    logger.LogFmt(TLogLevel::Info, "100% done");
    logger.LogFmt(TLogLevel::Info, "%s", "100% done");
    EXPECT_THAT(cap.lines,
                ElementsAre(Line{TLogLevel::Warning, "Badly formatted log message -- \"%d files\"!"},
                            Line{TLogLevel::Warning, "Badly formatted log message -- \"100% done\"!"},
                            Line{TLogLevel::Info, "100% done"}));
}

TEST(Logger, WorksWithoutInitialisation) {
    // Neither call has a result to compare; the test passes if both return.
    Logger().LogFmt(TLogLevel::Error, "nobody listens %d", 1);
    Logger().Log(TLogLevel::Info, "nor here");
    SUCCEED();
}

TEST_F(GlobalLoggerTest, CommandLineOptions) {
    TempDir dir;
    const std::string def = dir.file("salvor_log.txt"), other = dir.file("other.txt");
    struct Case {
        std::vector<std::string> args;
        TLogLevel level;
        std::string file;  // empty: no file sink
        bool console;
    };
    // The rows fix these rules: -log and -logfile need exact lower case, but the level name after
    // -log does not. A missing or unknown level leaves Info, and the last of several -log options
    // wins. -logfile without a name keeps the default path. -Console and -NOLOGFILE in the wrong
    // case are ignored, while -DEBUG and -Debug both work.
    const Case cases[] = {
        {{}, TLogLevel::Info, def, false},
        {{"-log", "debug"}, TLogLevel::Debug, def, false},
        {{"-log", "DeBuG2"}, TLogLevel::Debug2, def, false},
        {{"-LOG", "debug"}, TLogLevel::Info, def, false},
        {{"-log"}, TLogLevel::Info, def, false},
        {{"-log", "verbose"}, TLogLevel::Info, def, false},
        {{"-log", "debug", "-log", "error"}, TLogLevel::Error, def, false},
        {{"-DEBUG"}, TLogLevel::Debug, def, false},
        {{"-Debug"}, TLogLevel::Debug, def, false},
        {{"-logfile"}, TLogLevel::Info, def, false},
        {{"-logfile", other, "-console"}, TLogLevel::Info, other, true},
        {{"-nologfile"}, TLogLevel::Info, "", false},
        {{"-Console", "-NOLOGFILE"}, TLogLevel::Info, def, false},
    };
    for (const Case& c : cases) {
        std::string what;
        // Doubles as the expected "args: " text further down, where each argument is also followed
        // by a space.
        for (const auto& a : c.args) what += a + " ";
        SCOPED_TRACE(what);
        init(c.args, def);
        EXPECT_EQ(Logger().level(), c.level);
        auto* file = dynamic_cast<TTextFileLogSink*>(Logger().FindSinkByClassName("TTextFileLogSink"));
        auto* console = Logger().FindSinkByClassName("TConsoleLogSink");
        EXPECT_EQ(console != nullptr, c.console);
        if (console) console->setEnabled(false);  // keep the test's output clean
        if (c.file.empty()) {
            EXPECT_EQ(file, nullptr);
            // Leaves without ShutdownLogger, so the init of the next row has to replace a logger
            // that is still in place.
            continue;
        }
        ASSERT_NE(file, nullptr);
        // The sink belongs to the logger, so its pointer is used up to the shutdown and not after
        // it.
        EXPECT_EQ(file->fileName(), c.file);
        EXPECT_EQ(file->level(), c.level);
        ShutdownLogger();
        const auto lines = readLines(c.file);
        ASSERT_GE(lines.size(), 2u);
        // A smaller value means a more severe level. Only the row that ends in "-log error" comes
        // here: at Error the start lines are filtered out, and the announcement of the level is
        // the last line in the file.
        if (c.level < TLogLevel::Info) {  // the start lines are at Info
            EXPECT_EQ(textOf(lines.back()), Format("setting loglevel=%s", LogLevelName(c.level)));
            continue;
        }
        // Counted from the end, because the number of level announcements before these two lines
        // depends on the options.
        EXPECT_EQ(textOf(lines[lines.size() - 2]),
                  "-----------------------logger started--------------------------");
        EXPECT_EQ(textOf(lines.back()), "args: " + what);
    }
}

TEST_F(GlobalLoggerTest, LogFileThroughALinkIsRefused) {
    TempDir dir;
    const std::string target = dir.file("passwd"), link = dir.file("salvor_log.txt");
    { std::ofstream(target) << "root:x:0:0"; }
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    init({"-logfile", link}, dir.file("default.txt"));
    auto* file = dynamic_cast<TTextFileLogSink*>(Logger().FindSinkByClassName("TTextFileLogSink"));
    // The sink stays registered although its file could not be opened; the failure shows in
    // creationError and the null writer.
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->creationError());
    EXPECT_EQ(file->writer(), nullptr);
    Logger().Log(TLogLevel::Error, "dropped");
    ShutdownLogger();
    // The target was written without a line end, so this exact match shows that it was neither
    // truncated nor appended to.
    EXPECT_THAT(readLines(target), ElementsAre("root:x:0:0<no CR LF>"));
}

TEST_F(GlobalLoggerTest, NoSinksStillCountsMessages) {
    TempDir dir;
    init({"-nologfile"}, dir.file("salvor_log.txt"));
    // Taken after init, so that messages logged during the start-up do not matter.
    const uint64_t before = Logger().messageCount();
    Logger().Log(TLogLevel::Info, "a");
    Logger().LogFmt(TLogLevel::Debug2, "b %d", 1);
    EXPECT_EQ(Logger().messageCount(), before + 1);  // LogFmt above the level never reaches Log
    // With no file sink registered, both calls have to return without effect.
    Logger().FlushFileSinks();
    Logger().ReopenFileSinks();
    EXPECT_EQ(Logger().FindSinkByClassName("TTextFileLogSink"), nullptr);
}

TEST_F(GlobalLoggerTest, ConstantFlushWarnsInTheFile) {
    TempDir dir;
    const std::string path = dir.file("salvor_log.txt");
    init({"-constantflush"}, path);
    ShutdownLogger();
    const auto lines = readLines(path);
    ASSERT_FALSE(lines.empty());
    // The warning comes ahead of all start lines. Comparing from character 18 leaves out the time
    // and the thread id.
    EXPECT_EQ(lines[0].substr(18),
              "  WARNING : constant flush is active! consider to turn it off if speed is an issue!");
}

TEST(Logger, LevelsOfLoggerAndSinks) {
    TLogger logger;
    Capture debug, error;
    logger.AddSink(debug.sink(TLogLevel::Debug));
    logger.AddSink(error.sink(TLogLevel::Error));
    EXPECT_EQ(logger.level(), TLogLevel::Debug);  // raised by the first sink
    // The number serves as level and as index of its name. Level 6, DEBUG2, lies above the
    // logger's Debug and reaches neither sink.
    for (uint32_t v = 1; v <= 6; ++v) logger.Log(static_cast<TLogLevel>(v), kLogLevelNames[v]);
    EXPECT_THAT(debug.texts(), ElementsAre("REPORT", "ERROR", "WARNING", "INFO", "DEBUG"));
    EXPECT_THAT(error.texts(), ElementsAre("REPORT", "ERROR"));

    Capture all;
    logger.AddSink(all.sink(TLogLevel::Debug2));
    EXPECT_EQ(logger.level(), TLogLevel::Debug2);
    logger.SetLevel(TLogLevel::Info);  // announced under the old level, then every sink follows
    EXPECT_THAT(all.texts(), ElementsAre("setting loglevel=INFO"));
    // The Error sink still had its own level when the change was announced, so the announcement
    // did not reach it.
    EXPECT_THAT(error.texts(), ElementsAre("REPORT", "ERROR"));
    logger.forEachSink([](TLogSink& s) { EXPECT_EQ(s.level(), TLogLevel::Info); });
    logger.Log(TLogLevel::Debug, "dropped");
    logger.Log(TLogLevel::Warning, "kept");
    EXPECT_THAT(all.texts(), ElementsAre("setting loglevel=INFO", "kept"));
    // SetLevel overwrote this sink's Error with Info, which is why a Warning now gets through.
    EXPECT_THAT(error.texts(), ElementsAre("REPORT", "ERROR", "kept"));

    // Announced while the level is still Info, so this line appears, unlike the one for the next
    // call.
    logger.SetLevel(TLogLevel::None);
    logger.SetLevel(TLogLevel::Info);  // its own announcement is filtered by None
    EXPECT_THAT(all.texts(), ElementsAre("setting loglevel=INFO", "kept", "setting loglevel=NONE"));
}

TEST(Logger, DisabledSinkGetsNothing) {
    TLogger logger;
    Capture cap;
    auto sink = cap.sink(TLogLevel::Info);
    // The pointer stays valid after the move, because moving a unique_ptr hands over the object
    // without relocating it.
    TLogSink* raw = sink.get();
    logger.AddSink(std::move(sink));
    raw->setEnabled(false);
    // Lost for good: enabling the sink again does not deliver what was logged in between.
    logger.Log(TLogLevel::Info, "a");
    raw->setEnabled(true);
    logger.Log(TLogLevel::Info, "b");
    EXPECT_THAT(cap.texts(), ElementsAre("b"));
}

TEST(Logger, AboveTheLevelNothingIsFormatted) {
    TLogger logger;
    Capture cap;
    logger.AddSink(cap.sink(TLogLevel::Info));
    // Formatting this would produce a Warning, which an Info sink accepts. An empty capture
    // therefore shows that the level is tested before the format.
    logger.LogFmt(TLogLevel::Debug, "%d", "a mismatch that would warn if formatted");
    EXPECT_TRUE(cap.lines.empty());
}

TEST(Logger, ThrottledMessagesOncePerInterval) {
    TLogger logger;
    Capture cap;
    logger.AddSink(cap.sink(TLogLevel::Info));
    ManualClock clock(1000);
    logger.setThrottleClock(&clock);
    auto at = [&](int seconds, const char* text) {
        // Turns a time since the start into a step from now: going from at(3) to at(5) advances by
        // 2,000,000 microseconds.
        clock.advanceMicroseconds(1000 + seconds * int64_t{1000000} - clock.nowMicroseconds());
        logger.LogFmtThrottled(TLogLevel::Info, 5, "%s", text);
    };
    // With an interval of 5 seconds, the call at 5 passes and restarts the stop-watch. The one at
    // 9 is only 4 seconds later and is dropped; the one at 10 is 5 seconds later and passes.
    at(0, "first: only starts the stop-watch");
    at(3, "too early");
    at(5, "five seconds after the first");
    at(9, "too early again");
    at(10, "another site, same stop-watch");
    // The interval of 0 leaves the level as the only reason to drop this message.
    logger.LogFmtThrottled(TLogLevel::Debug, 0, "%s", "above the level");
    EXPECT_THAT(cap.texts(), ElementsAre("five seconds after the first", "another site, same stop-watch"));
}

TEST(Logger, LogDataDumpsOnlyAtDebug) {
    TLogger logger;
    Capture cap;
    logger.AddSink(cap.sink(TLogLevel::Info));
    // 18 letters and two control bytes make 20 bytes: one full row of 16 and a short row of 4.
    const std::string data = "ABCDEFGHIJKLMNOPQR\x01\x7F";
    logger.LogData("sector", data.data(), data.size());
    EXPECT_TRUE(cap.lines.empty());
    logger.SetLevel(TLogLevel::Debug);
    // Removes the announcement that SetLevel has just sent to the sink.
    cap.lines.clear();
    logger.LogData("sector", data.data(), data.size());
    // The title and the dump are two messages, and the dump holds its own CR LF. A full row has 16
    // * 3 + 1 = 49 characters of hex, the extra one being the gap after the eighth byte. The short
    // row has 4 * 3 = 12 and is filled with 37 blanks to line up. Byte 01 shows as a dot, 7F as
    // itself.
    EXPECT_THAT(
        cap.lines,
        ElementsAre(Line{TLogLevel::Debug, "sector"},
                    Line{TLogLevel::Debug,
                         "Len: 20 Bytes\r\n"
                         "0000 : 41 42 43 44 45 46 47 48  49 4A 4B 4C 4D 4E 4F 50 : ABCDEFGH IJKLMNOP\r\n"
                         "0010 : 51 52 01 7F " +
                             std::string(12 * 3 + 1, ' ') + ": QR.\x7F\r\n"}));
}

TEST(ConsoleLogSink, DetailedAndPlainLines) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        TConsoleLogSink detailed(TLogLevel::Debug, true, fds[1]);
        TConsoleLogSink plain(TLogLevel::Debug, false, fds[1]);
        detailed.Log(TLogLevel::Warning, "disk is slow");
        plain.Log(TLogLevel::Info, "plain");
        // No logger stands in between here, so the sink has to apply its level itself.
        plain.Log(TLogLevel::Debug2, "above the sink's level");
    }
    // As long as a write end is open, read would wait for more instead of returning 0, and the
    // loop below would not end.
    close(fds[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    // A pipe is no terminal: no colours.
    ASSERT_GE(out.size(), 8u);
    // Skips the time. The detailed line has two blanks after the colon where the file layout has
    // one; the plain line has no time or thread id and does not pad the level name.
    EXPECT_EQ(out.substr(8),
              Format("  %.8X  WARNING :  disk is slow\r\nINFO: plain\r\n", static_cast<uint32_t>(gettid())));
}

TEST(TextFileLogSink, RefusesLinksAndOtherFiles) {
    TempDir dir;
    const std::string target = dir.file("precious.txt");
    { std::ofstream(target) << "keep me"; }
    const std::string link = dir.file("link.txt");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string dangling = dir.file("dangling.txt");
    ASSERT_EQ(symlink(dir.file("nowhere.txt").c_str(), dangling.c_str()), 0);

    // dir.file("") is the folder itself. Opening a fifo for writing normally blocks until a reader
    // comes, so the sink must avoid that too, or this test would hang.
    for (const std::string& path : {link, fifo, dir.file(""), dangling}) {
        for (bool append : {false, true}) {
            SCOPED_TRACE(path + (append ? " append" : ""));
            TTextFileLogSink sink(TLogLevel::Debug, false, append, path);
            EXPECT_TRUE(sink.creationError());
            EXPECT_FALSE(sink.enabled());
            sink.Log(TLogLevel::Error, "must not land anywhere");
        }
    }
    EXPECT_THAT(readLines(target), ElementsAre("keep me<no CR LF>"));
    struct stat st {};
    // Opening the dangling link must not have created the file it points to.
    EXPECT_NE(lstat(dir.file("nowhere.txt").c_str(), &st), 0);
}

TEST(TextFileLogSink, AppendReopenAndRewrite) {
    TempDir dir;
    const std::string path = dir.file("log.txt");
    {
        TTextFileLogSink sink(TLogLevel::Debug, false, true, path);  // missing file: created anew
        ASSERT_FALSE(sink.creationError());
        // Append was asked for, but there was nothing to append to, so the sink reports a new
        // file.
        EXPECT_FALSE(sink.append());
        sink.Log(TLogLevel::Info, "one");
    }
    {
        TTextFileLogSink sink(TLogLevel::Debug, false, true, path);
        EXPECT_TRUE(sink.append());
        sink.Log(TLogLevel::Info, "two");
        // Reopening has to continue at the end of the file: "one" and "two" must survive, which
        // makes three lines below.
        sink.Reopen();
        sink.Log(TLogLevel::Info, "three");
        sink.Flush();
    }
    auto lines = readLines(path);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(textOf(lines[0]), "one");
    EXPECT_EQ(textOf(lines[2]), "three");
    {
        TTextFileLogSink sink(TLogLevel::Debug, false, false, path);
        sink.Log(TLogLevel::Info, "fresh");
        // The open descriptor keeps the unlinked file alive without a name, so the loss shows when
        // Reopen looks for the path.
        ASSERT_EQ(unlink(path.c_str()), 0);
        sink.Reopen();  // the file is gone: the sink stops
        EXPECT_FALSE(sink.enabled());
        sink.Log(TLogLevel::Info, "lost");
    }
    struct stat st {};
    // Neither Reopen, the later Log nor the end of the sink may create the file again.
    EXPECT_NE(stat(path.c_str(), &st), 0);
}

TEST(TextFileLogSink, ThreadsWriteWholeLines) {
    TempDir dir;
    const std::string path = dir.file("log.txt");
    constexpr int kThreads = 8, kLines = 2000;
    {
        TLogger logger;
        logger.AddSink(std::make_unique<TTextFileLogSink>(TLogLevel::Debug, false, false, path));
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&logger, t] {
                // The run of x is t * 7 + 1 long, 1 for thread 0 and 50 for thread 7, so pieces of
                // mixed lines would not match the expected length.
                for (int i = 0; i < kLines; ++i)
                    logger.LogFmt(TLogLevel::Info, "thread %d line %d %s", t, i, std::string(t * 7 + 1, 'x'));
            });
        for (auto& th : threads) th.join();
        EXPECT_EQ(logger.messageCount(), uint64_t{kThreads} * kLines);
    }
    const auto lines = readLines(path);
    ASSERT_EQ(lines.size(), size_t{kThreads} * kLines);
    // Lines of different threads may alternate, but those of one thread must keep their order:
    // next[t] is the line number due from thread t.
    std::vector<int> next(kThreads, 0);
    for (const auto& l : lines) {
        ASSERT_TRUE(isFileLine(l)) << l;
        int t = -1, i = -1;
        ASSERT_EQ(sscanf(textOf(l).c_str(), "thread %d line %d", &t, &i), 2) << l;
        ASSERT_TRUE(t >= 0 && t < kThreads) << l;
        EXPECT_EQ(i, next[t]++) << l;
        // sscanf stops ahead of the x run, so the whole text is rebuilt and compared here.
        EXPECT_EQ(textOf(l), Format("thread %d line %d %s", t, i, std::string(t * 7 + 1, 'x')));
    }
}
