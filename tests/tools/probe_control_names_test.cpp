// Names that hold C1 control characters (U+0092, U+009B: a terminal's CSI) on a FAT volume made by mkfs.fat
// and mcopy: salvor-probe ls prints them escaped as it escapes C0 bytes, and save writes them with "_" in
// their place, as it does for C0 controls. Names that hold U+0000 are kept whole on every file system.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/byte_view.h"
#include "core/md5.h"
#include "fs/exfat/exfat_fixtures.h"
#include "fs/exfat/exfat_layout.h"
#include "fs/ext/ext_fixtures.h"
#include "fs/fat/fat_fixtures.h"
#include "fs/hfs/hfs_fixtures.h"
#include "fs/ntfs/ntfs_fixtures.h"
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

// Zeroes the first `unit` bytes of every place where pattern stands in the image, from its byte `skip` on
// (after a length in front of the name); how many there were.
int zeroFirstUnit(std::vector<uint8_t>& bytes, const std::vector<uint8_t>& pattern, size_t skip,
                  size_t unit) {
    int count = 0;
    for (auto it = bytes.begin();
         (it = std::search(it, bytes.end(), pattern.begin(), pattern.end())) != bytes.end(); ++it, ++count)
        std::fill(it + static_cast<std::ptrdiff_t>(skip), it + static_cast<std::ptrdiff_t>(skip + unit), 0);
    return count;
}

std::vector<uint8_t> utf16(const std::string& ascii, bool bigEndian) {
    std::vector<uint8_t> units;
    for (char ch : ascii)
        units.insert(units.end(), bigEndian ? std::initializer_list<uint8_t>{0, static_cast<uint8_t>(ch)}
                                            : std::initializer_list<uint8_t>{static_cast<uint8_t>(ch), 0});
    return units;
}

// path -> MD5 of the files an ls --md5 lists.
std::map<std::string, std::string> listedFiles(const std::string& out) {
    std::map<std::string, std::string> files;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> f = test::splitTabs(line);
        if (f.size() == 6 && f[2] == "r") files[f[0]] = f[5];
    }
    return files;
}

// A name that holds U+0000, put into names the real tools wrote: every reader keeps the whole name as EXT
// keeps a NUL byte of its names. ls prints it as \x00 (never cut there, never dropped, never the raw
// byte), save writes it with "_" in its place, and two names that begin with it stay two files. The
// Sleuth Kit prints such names cut at the NUL: empty here.
TEST(ProbeControlNames, NulInANameIsKeptPrintedEscapedAndSavedReplaced) {
    if (!kProbePath) GTEST_SKIP() << "the probe is not built";
    using Finder = std::function<std::string(const std::string&, std::string*)>;
    using Patch = std::function<void(std::vector<uint8_t>&)>;
    struct Case {
        const char* what;
        Finder finder;
        const char* image;
        const char* partition;                       // where the volume is; "" for the whole disk
        Patch patch;                                 // turns the first character of two names into U+0000
        std::map<std::string, std::string> renamed;  // a path as the tool wrote it -> as it reads now
    };
    // The length of a name (a byte or a 16-bit unit) stands in front of it in every structure patched.
    auto nameWithLength = [](const std::string& name, bool wide) {
        std::vector<uint8_t> b;
        if (wide) b.push_back(0);
        b.push_back(static_cast<uint8_t>(name.size()));
        if (!wide) b.push_back(1);  // an EXT entry's file type: a regular file
        const std::vector<uint8_t> units =
            wide ? utf16(name, true) : std::vector<uint8_t>(name.begin(), name.end());
        b.insert(b.end(), units.begin(), units.end());
        return b;
    };
    const Case cases[] = {
        {"EXT",
         test::extImage,
         "ext2-1k.img",
         "",
         [&](std::vector<uint8_t>& b) {
             for (const char* name : {"readme.txt", "ro.txt"})
                 EXPECT_EQ(zeroFirstUnit(b, nameWithLength(name, false), 2, 1), 1) << name;
         },
         {{"readme.txt", "\\x00eadme.txt"}, {"ro.txt", "\\x00o.txt"}}},
        // The name in the file's record and in its folder's index.
        {"NTFS",
         ntfstest::ntfsImage,
         "geom_c4096.img",
         "",
         [](std::vector<uint8_t>& b) {
             for (const char* name : {"small.txt", "big.bin"})
                 EXPECT_GE(zeroFirstUnit(b, utf16(name, false), 0, 2), 2) << name;
         },
         {{"small.txt", "\\x00mall.txt"}, {"big.bin", "\\x00ig.bin"}}},
        // A file and a folder; each set's checksum made to fit.
        {"exFAT",
         test::exfatImage,
         "sets.img",
         "",
         [](std::vector<uint8_t>& b) {
             for (const char* name : {"top.txt", "a"}) {
                 const uint64_t set = test::exfatFileEntryOf(b, 0xC1, name);
                 ASSERT_GT(set, 0u) << name;
                 b[set + 64 + 2] = b[set + 64 + 3] = 0;
                 const uint16_t sum =
                     exfat::entrySetChecksum(ByteView(b.data() + set, (size_t{b[set + 1]} + 1) * 32));
                 b[set + 2] = static_cast<uint8_t>(sum);
                 b[set + 3] = static_cast<uint8_t>(sum >> 8);
             }
         },
         {{"top.txt", "\\x00op.txt"}, {"a/hello.txt", "\\x00/hello.txt"}, {"a/f1.bin", "\\x00/f1.bin"}}},
        // The name in the file's catalog record and in its thread record.
        {"HFS+",
         test::hfsImage,
         "hfs.iso",
         "0.0",
         [&](std::vector<uint8_t>& b) {
             for (const char* name : {"readme.txt", "empty.txt"})
                 EXPECT_GE(zeroFirstUnit(b, nameWithLength(name, true), 2, 2), 1) << name;
         },
         {{"readme.txt", "\\x00eadme.txt"}, {"empty.txt", "\\x00mpty.txt"}}},
    };
    test::TempFolder dir;
    const std::string home = dir / "home";
    std::filesystem::create_directories(home);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string whyNot;
        const std::string pristine = c.finder(c.image, &whyNot);
        ASSERT_FALSE(pristine.empty()) << whyNot;
        std::vector<std::string> place;
        if (*c.partition) place = {"--partition", c.partition};
        auto args = [&](std::vector<std::string> a) {
            a.insert(a.end(), place.begin(), place.end());
            return a;
        };
        test::ImageGuard guardPristine(pristine);
        const test::ProbeHomeRun before = test::runProbeIn(args({"ls", pristine, "--md5"}), home);
        std::map<std::string, std::string> expected;
        for (const auto& [path, md5] : listedFiles(before.out)) {
            const auto it = c.renamed.find(path);
            expected[it == c.renamed.end() ? path : it->second] = md5;
        }
        std::vector<uint8_t> bytes = test::readFileBytes(pristine);
        c.patch(bytes);
        const std::string image = test::writeImage(dir, "nul.img", bytes);
        test::ImageGuard guard(image);

        const test::ProbeHomeRun ls = test::runProbeIn(args({"ls", image, "--md5"}), home);
        EXPECT_EQ(ls.code, before.code) << ls.err;
        EXPECT_EQ(listedFiles(ls.out), expected);
        EXPECT_EQ(ls.out.find('\0'), std::string::npos);
        EXPECT_EQ(ls.err.find('\0'), std::string::npos);

        const std::string target = dir / (std::string("out-") + c.what);
        const test::ProbeHomeRun save = test::runProbeIn(args({"save", image, "--to", target}), home);
        EXPECT_EQ(save.err.find('\0'), std::string::npos);
        for (const auto& [written, shown] : c.renamed) {
            std::string saved = shown;
            for (size_t at; (at = saved.find("\\x00")) != std::string::npos;) saved.replace(at, 4, "_");
            EXPECT_EQ(Md5::hexOf(test::readFile(target + "/" + saved)), expected.at(shown)) << saved;
        }
    }
}

}  // namespace
}  // namespace salvor
