// A folder whose link was bent to one of its own parent folders (a damaged FAT, exFAT, EXT or HFS+ volume,
// each made by its own tools): the tree stays finite and the entries it points at are listed higher up,
// but what the folder held is lost. Every command that goes through the tree names it as damaged and ends
// with 1; the rest of the volume is listed and saved as before.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fs/exfat/exfat_fixtures.h"
#include "fs/ext/ext_fixtures.h"
#include "fs/fat/fat_fixtures.h"
#include "fs/hfs/hfs_fixtures.h"
#include "platform/temp_folder.h"
#include "support/bent_fixture.h"
#include "support/probe_run.h"

namespace salvor::test {
namespace {

constexpr const char* kSelfLinked = "is damaged: it points at one of its own parent folders";

uint32_t le32At(const std::vector<uint8_t>& b, uint64_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
void putLe(std::vector<uint8_t>& b, uint64_t at, uint32_t v, int width) {
    for (int k = 0; k < width; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}
void putBe32(std::vector<uint8_t>& b, uint64_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
}
// Where the bytes are, searched from `from`; SIZE_MAX when they are not there or there twice.
size_t uniqueOffset(const std::vector<uint8_t>& b, const std::vector<uint8_t>& what, size_t from = 0) {
    auto it = std::search(b.begin() + static_cast<std::ptrdiff_t>(from), b.end(), what.begin(), what.end());
    if (it == b.end()) return SIZE_MAX;
    if (std::search(it + 1, b.end(), what.begin(), what.end()) != b.end()) return SIZE_MAX;
    return static_cast<size_t>(it - b.begin());
}

// FAT32: the short entry of Docs names the root folder's cluster.
bool bendFat(std::vector<uint8_t>& b) {
    const std::string shortName = "DOCS       \x10";
    const size_t at = uniqueOffset(b, std::vector<uint8_t>(shortName.begin(), shortName.end()));
    if (at == SIZE_MAX) return false;
    const uint32_t root = le32At(b, 0x2C);
    putLe(b, at + 20, root >> 16, 2);
    putLe(b, at + 26, root & 0xFFFF, 2);
    return true;
}

// exFAT: the stream entry of Docs names the root folder's cluster; the set's checksum is made anew, so
// that nothing but the link is wrong.
bool bendExfat(std::vector<uint8_t>& b) {
    const uint64_t file = exfatFileEntryOf(b, 0xC1, "Docs");
    if (file == 0) return false;
    putLe(b, file + 32 + 20, le32At(b, 96), 4);
    const uint32_t entries = uint32_t{b[file + 1]} + 1;
    uint16_t sum = 0;
    for (uint32_t i = 0; i < entries * 32; ++i) {
        if (i == 2 || i == 3) continue;
        sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + b[file + i]);
    }
    putLe(b, file + 2, sum, 2);
    return true;
}

// HFS+: the folder record of Docs (in the root, id 2) gives the root's id as its own.
bool bendHfs(std::vector<uint8_t>& b) {
    const std::vector<uint8_t> key = {0, 14, 0, 0, 0, 2, 0, 4, 0, 'D', 0, 'o', 0, 'c', 0, 's', 0, 1};
    const size_t at = uniqueOffset(b, key);
    if (at == SIZE_MAX) return false;
    putBe32(b, at + 2 + 14 + 8, 2);
    return true;
}

struct Case {
    const char* what;
    std::string (*image)(const std::string&, std::string*);
    const char* fixture;
    bool (*bend)(std::vector<uint8_t>&);  // nullptr: the image is bent already
    const char* folder;                   // the bent folder
    const char* lost;                     // a file it held, listed nowhere now
    const char* kept;                     // a file elsewhere, listed and saved as before
};

TEST(ProbeSelfLinkedFolder, IsNamedAsDamagedByEveryCommand) {
    SALVOR_NEED_PROBE();
    const Case cases[] = {
        {"FAT32", fatImage, "fat32.img", bendFat, "Docs", "Docs/sub file.txt", "readme.txt"},
        {"exFAT", exfatImage, "c512.img", bendExfat, "Docs", "Docs/sub file.txt", "A.BIN"},
        // b/loop is a hard link to a, made by debugfs.
        {"EXT2", extImage, "ext2-cycle.img", nullptr, "a/b/loop", "a/b/loop/b/f.txt", "a/b/f.txt"},
        {"HFS+", hfsImage, "hfs.iso", bendHfs, "Docs", "Docs/big.bin", "readme.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        std::string whyNot;
        const std::string image = bentFixture(c.image, c.fixture, c.bend, folder, "bent.img", &whyNot);
        if (image.empty()) {
            ADD_FAILURE() << c.fixture << ": " << whyNot;
            continue;
        }

        const ProbeHomeRun ls = runProbeIn({"ls", image}, folder.path());
        EXPECT_EQ(ls.code, 1) << ls.err;
        EXPECT_NE(ls.err.find(std::string("folder ") + c.folder + " " + kSelfLinked), std::string::npos)
            << ls.err;
        const auto rows = parseProbeRows(ls.out);
        EXPECT_TRUE(rows.count(c.folder));
        EXPECT_FALSE(rows.count(c.lost));
        EXPECT_TRUE(rows.count(c.kept));

        const std::string to = folder / "out";
        const ProbeHomeRun save = runProbeIn({"save", image, "--to", to}, folder.path());
        EXPECT_EQ(save.code, 1) << save.err;
        EXPECT_NE(
            save.err.find(std::string("not saved: ") + to + "/" + c.folder + ": the folder " + kSelfLinked),
            std::string::npos)
            << save.err;
        EXPECT_TRUE(std::filesystem::is_regular_file(to + "/" + c.kept));

        for (const char* command : {"report", "search"}) {
            SCOPED_TRACE(command);
            const ProbeHomeRun run = std::string(command) == "report"
                                         ? runProbeIn({"report", image, "--text"}, folder.path())
                                         : runProbeIn({"search", image, "--name", "readme"}, folder.path());
            EXPECT_EQ(run.code, 1) << run.err;
            EXPECT_NE(run.err.find(kSelfLinked), std::string::npos) << run.err;
        }
    }
}

}  // namespace
}  // namespace salvor::test
