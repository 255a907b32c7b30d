// Names that hold C1 control characters (U+0092, U+009B: a terminal's CSI) on a FAT volume made by mkfs.fat
// and mcopy: salvor-probe ls prints them escaped as it escapes C0 bytes, and save writes them with "_" in
// their place, as it does for C0 controls.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fs/fat/fat_fixtures.h"
#include "platform/temp_folder.h"
#include "support/image_guard.h"
#include "support/probe_run.h"
#include "support/run_program.h"

namespace salvor {
namespace {

using test::kProbePath;

TEST(ProbeControlNames, C1ControlsArePrintedEscapedAndSavedReplaced) {
    if (!kProbePath) GTEST_SKIP() << "the probe is not built";
    SALVOR_FAT_IMAGE(image, "controls12.img");
    test::ImageGuard guard(image);
    test::TempFolder dir;
    const std::string home = dir / "home";
    std::filesystem::create_directories(home);
    const test::ProbeHomeRun ls = test::runProbeIn({"ls", image}, home);
    ASSERT_EQ(ls.code, 0) << ls.err;
    const std::string& out = ls.out;
    std::set<std::string> paths;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) paths.insert(line.substr(0, line.find('\t')));
    EXPECT_EQ(paths, (std::set<std::string>{"in\\xC2\\x9Bbox", "in\\xC2\\x9Bbox/note\\xC2\\x92.txt",
                                            "pay\\xC2\\x92ment \\xC2\\x9B31mred.txt"}))
        << out;
    for (const char* raw : {"\xC2\x92", "\xC2\x9B"}) {
        EXPECT_EQ(out.find(raw), std::string::npos);
        EXPECT_EQ(ls.err.find(raw), std::string::npos);
    }

    const std::string target = dir / "out";
    const test::ProbeHomeRun save = test::runProbeIn({"save", image, "--to", target}, home);
    ASSERT_EQ(save.code, 0) << save.err;
    std::set<std::string> saved;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(target))
        saved.insert(std::filesystem::relative(entry.path(), target).string());
    EXPECT_EQ(saved, (std::set<std::string>{"in_box", "in_box/note_.txt", "pay_ment _31mred.txt"}));
    EXPECT_EQ(test::readFile(target + "/pay_ment _31mred.txt"), "paid\n");
    for (const char* raw : {"\xC2\x92", "\xC2\x9B"}) EXPECT_EQ(save.err.find(raw), std::string::npos);
}

}  // namespace
}  // namespace salvor
