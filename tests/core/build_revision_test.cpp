// The build's revision script (scripts/build_revision.cmake) run on small trees: outside a checkout, at the
// top of one with and without changes to tracked files, and in a folder below the top.

#include "core/build_revision.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/temp_folder.h"
#include "support/run_program.h"

using namespace salvor;

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class BuildRevisionScript : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::findProgram("git").empty() || test::findProgram("cmake").empty())
            GTEST_SKIP() << "git or cmake is not installed";
        std::filesystem::create_directories(out);
    }

    // The revision the script writes for the tree.
    std::string revisionOf(const std::string& tree) {
        std::string err;
        const int rc = test::runProgram(
            {"cmake", "-DGIT=" + test::findProgram("git"), "-DSOURCE_DIR=" + tree, "-DOUTPUT=" + source(),
             "-DSTAMP=" + (out / "revision.stamp").string(), "-DDEPFILE=" + depfile(), "-P",
             SALVOR_SOURCE_DIR "/scripts/build_revision.cmake"},
            nullptr, &err);
        EXPECT_EQ(rc, 0) << err;
        const std::string text = readText(source());
        const size_t from = text.find("return \"");
        const size_t to = text.find("\";", from);
        if (from == std::string::npos || to == std::string::npos) return "(no revision in " + text + ")";
        return text.substr(from + 8, to - from - 8);
    }

    std::string git(const std::string& tree, const std::vector<std::string>& args) {
        std::vector<std::string> argv = {
            "git", "-C", tree, "-c", "user.name=Salvor", "-c", "user.email=salvor@example.org"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string text;
        EXPECT_EQ(test::runProgram(argv, &text), 0) << args.front();
        return text.substr(0, text.find('\n'));
    }

    std::string source() const { return (out / "revision.cpp").string(); }
    std::string depfile() const { return (out / "revision.d").string(); }

    test::TempFolder dir;
    std::filesystem::path out = std::filesystem::path(dir.path()) / "build";
};

}  // namespace

TEST_F(BuildRevisionScript, NamesTheCommitAndWhetherTrackedFilesDiffer) {
    // An unpacked archive: no checkout.
    const std::string plain = dir / "plain";
    std::filesystem::create_directories(plain + "/src");
    std::ofstream(plain + "/src/a.cpp") << "int a;\n";
    EXPECT_EQ(revisionOf(plain), "unknown");
    EXPECT_EQ(readText(depfile()).find("a.cpp"), std::string::npos);

    const std::string tree = dir / "tree";
    std::filesystem::create_directories(tree + "/src");
    std::ofstream(tree + "/src/a.cpp") << "int a;\n";
    git(tree, {"init", "-q"});
    git(tree, {"add", "src/a.cpp"});
    git(tree, {"commit", "-q", "-m", "first"});
    const std::string head = git(tree, {"rev-parse", "HEAD"});
    ASSERT_EQ(head.size(), 40u);
    EXPECT_EQ(revisionOf(tree), head);
    // The build runs the script again when a tracked file, the index or the branch moves.
    const std::string deps = readText(depfile());
    EXPECT_NE(deps.find(tree + "/src/a.cpp"), std::string::npos) << deps;
    EXPECT_NE(deps.find("/index"), std::string::npos) << deps;
    EXPECT_NE(deps.find("refs/heads/"), std::string::npos) << deps;

    // Run again with nothing changed, the source file is left as it was: nothing is compiled again.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    std::filesystem::last_write_time(source(), old);
    EXPECT_EQ(revisionOf(tree), head);
    EXPECT_EQ(std::filesystem::last_write_time(source()), old);

    // A file that is not tracked changes nothing; a tracked one that differs does.
    std::ofstream(tree + "/src/notes.txt") << "scratch\n";
    EXPECT_EQ(revisionOf(tree), head);
    std::ofstream(tree + "/src/a.cpp") << "int b;\n";
    EXPECT_EQ(revisionOf(tree), head + " (modified)");
    git(tree, {"commit", "-q", "-a", "-m", "second"});
    EXPECT_EQ(revisionOf(tree), git(tree, {"rev-parse", "HEAD"}));

    // A folder below the top of a checkout is no checkout of its own.
    EXPECT_EQ(revisionOf(tree + "/src"), "unknown");
}
