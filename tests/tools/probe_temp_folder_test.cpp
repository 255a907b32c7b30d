// salvor-probe's private temporary folder (salvor-XXXXXX in TMPDIR, made when the engine first wants
// it) goes with the run, however the command ends: a full run, a run that finds nothing, a refusal
// after the image was opened.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fs/fat/fat_fixtures.h"
#include "platform/temp_folder.h"
#include "support/probe_run.h"

namespace salvor::test {
namespace {

// The folders of the form salvor-XXXXXX directly in folder.
std::vector<std::string> privateTempFolders(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory() && name.size() == 13 && name.rfind("salvor-", 0) == 0) found.push_back(name);
    }
    return found;
}

TEST(ProbeTempFolder, EveryWayOutOfACommandRemovesIt) {
    SALVOR_NEED_PROBE();
    SALVOR_FAT_IMAGE(fixture, "fat12.img");
    TempFolder dir;
    const std::string image = dir / "fat12.img";
    std::filesystem::copy_file(fixture, image);
    const std::string zeros = writeImage(dir, "zeros.img", std::vector<uint8_t>(1024 * 1024, 0));
    const std::string out = dir / "out";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    const Case cases[] = {
        {{"ls", image}, 0},
        {{"scan", image, "--scenario", "deleted"}, 0},
        {{"report", image, "--text"}, 0},
        {{"report", image, "--html", "--scenario", "deleted"}, 0},
        {{"search", image, "--name", "deep."}, 0},
        {{"search", image, "--name", "nestde", "--fuzzy"}, 0},
        {{"save", image, "--to", out}, 0},
        // Early ends of save: no file system on the disk, a target that would write the source.
        {{"save", zeros, "--to", out}, 1},
        {{"save", image, "--to", image}, 2},
        {{"report", zeros, "--text"}, 1},
        {{"search", zeros, "--name", "a"}, 1},
    };
    for (const Case& c : cases) {
        std::string text;
        for (const std::string& a : c.args) text += " " + a;
        SCOPED_TRACE(text);
        const TempFolder home;
        const ProbeHomeRun run = runProbeIn(c.args, home.path());
        EXPECT_EQ(run.code, c.exitCode) << run.err;
        EXPECT_EQ(privateTempFolders(home.path()), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace salvor::test
