#include "core/logger.h"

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
void PrintTo(const Line& l, std::ostream* os) {
    *os << LogLevelName(l.level) << ": " << l.text;
}

// Collects what reaches a callback sink.
struct Capture {
    std::vector<Line> lines;
    std::unique_ptr<TCallbackLogSink> sink(TLogLevel level) {
        return std::make_unique<TCallbackLogSink>(
            level, [this](TLogLevel l, std::string_view t) { lines.push_back({l, std::string(t)}); });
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
        std::string tmpl = testing::TempDir() + "salvor_logger_XXXXXX";
        fPath = mkdtemp(tmpl.data());
    }
    ~TempDir() { std::system(("rm -rf '" + fPath + "'").c_str()); }
    std::string file(const std::string& name) const { return fPath + "/" + name; }

private:
    std::string fPath;
};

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
    return line.size() > 30 ? line.substr(30) : std::string();
}

// "hh:mm:ss  TTTTTTTT  LEVEL   : text" with a known level name padded to eight characters.
bool isFileLine(const std::string& l) {
    if (l.size() < 30) return false;
    auto digit = [&](size_t i) { return l[i] >= '0' && l[i] <= '9'; };
    for (size_t i : {0, 1, 3, 4, 6, 7})
        if (!digit(i)) return false;
    if (l[2] != ':' || l[5] != ':' || l.compare(8, 2, "  ") != 0) return false;
    for (size_t i = 10; i < 18; ++i)
        if (!digit(i) && !(l[i] >= 'A' && l[i] <= 'F')) return false;
    if (l.compare(18, 2, "  ") != 0 || l.compare(28, 2, ": ") != 0) return false;
    std::string name = l.substr(20, 8);
    name.erase(name.find_last_not_of(' ') + 1);
    for (const char* n : kLogLevelNames)
        if (name == n) return true;
    return false;
}

// Restores the global logger after a test that replaced it.
class GlobalLoggerTest : public ::testing::Test {
protected:
    void TearDown() override { ShutdownLogger(); }
    void init(std::vector<std::string> args, const std::string& defaultPath) {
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
    ASSERT_EQ(lines.size(), 5u);
    for (const auto& l : lines) EXPECT_TRUE(isFileLine(l)) << l;
    EXPECT_EQ(textOf(lines[0]), "setting loglevel=INFO");
    EXPECT_EQ(textOf(lines[1]), "-----------------------logger started--------------------------");
    EXPECT_EQ(textOf(lines[2]), "args: ");
    EXPECT_EQ(lines[3].substr(8, 22), Format("  %.8X  REPORT  : ", static_cast<uint32_t>(gettid())));
    EXPECT_EQ(textOf(lines[3]), "Target OS         : Linux");
    EXPECT_EQ(lines[4].substr(18), "  INFO    : value=42");
}

TEST(Logger, BadFormatGivesWarningAndNoCrash) {
    TLogger logger;
    Capture cap;
    logger.AddSink(cap.sink(TLogLevel::Debug));
    logger.LogFmt(TLogLevel::Info, "%d files", "many");
    logger.LogFmt(TLogLevel::Info, "100% done");
    logger.LogFmt(TLogLevel::Info, "%s", "100% done");
    EXPECT_THAT(cap.lines, ElementsAre(Line{TLogLevel::Warning, "Badly formatted log message -- \"%d files\"!"},
                                       Line{TLogLevel::Warning, "Badly formatted log message -- \"100% done\"!"},
                                       Line{TLogLevel::Info, "100% done"}));
}

TEST(Logger, WorksWithoutInitialisation) {
    Logger().LogFmt(TLogLevel::Error, "nobody listens %d", 1);
    Logger().Log(TLogLevel::Info, "nor here");
    SUCCEED();
}
