// A folder that a damaged volume leads to from two entries (each volume made by its own tools, one entry
// added or bent afterwards): the folder is listed and saved once, from the entry met first; the second
// entry is listed, flagged Damaged and named with where the folder is, and every command that goes through
// the tree ends with 1. Walking both entries would list the folder once per path to it, which doubles with
// every level so linked.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fs/exfat/exfat_fixtures.h"
#include "fs/hfs/hfs_fixtures.h"
#include "fs/ntfs/ntfs_fixtures.h"
#include "platform/temp_folder.h"
#include "support/bent_fixture.h"
#include "support/probe_run.h"

namespace salvor::test {
namespace {

std::string linkedImage(const std::string& name, std::string* whyNot) {
    return fixtureImage("make_linked_twice_images.sh", fixtureFolder("linked"), name, whyNot);
}

void putLe(std::vector<uint8_t>& b, uint64_t at, uint64_t v, int width) {
    for (int k = 0; k < width; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}
// Every place where the bytes are.
std::vector<size_t> offsetsOf(const std::vector<uint8_t>& b, const std::vector<uint8_t>& what) {
    std::vector<size_t> found;
    for (auto it = b.begin(); (it = std::search(it, b.end(), what.begin(), what.end())) != b.end(); ++it)
        found.push_back(static_cast<size_t>(it - b.begin()));
    return found;
}
std::vector<uint8_t> utf16(const std::string& ascii, bool bigEndian) {
    std::vector<uint8_t> out;
    for (char c : ascii) {
        if (bigEndian) out.push_back(0);
        out.push_back(static_cast<uint8_t>(c));
        if (!bigEndian) out.push_back(0);
    }
    return out;
}

// exFAT: the deleted set of gone.txt becomes a live copy of the set of folder a, named z (its name hash
// and the set's checksum made anew).
bool bendExfat(std::vector<uint8_t>& b) {
    const uint64_t a = exfatFileEntryOf(b, 0xC1, "a");
    const uint64_t gone = exfatFileEntryOf(b, 0x41, "gone.txt");
    if (a == 0 || gone == 0 || b[a + 1] != 2 || b[gone + 1] != 2) return false;
    std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(a), 96,
                b.begin() + static_cast<std::ptrdiff_t>(gone));
    b[gone + 64 + 2] = 'z';
    uint16_t hash = 0;
    for (uint8_t byte : {uint8_t{'Z'}, uint8_t{0}})
        hash = static_cast<uint16_t>(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + byte);
    putLe(b, gone + 32 + 4, hash, 2);
    uint16_t sum = 0;
    for (uint32_t i = 0; i < 96; ++i)
        if (i != 2 && i != 3)
            sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + b[gone + i]);
    putLe(b, gone + 2, sum, 2);
    return true;
}

// HFS+: the folder record of "Empty folder" (in the root, id 2) gives the id of Docs.
bool bendHfs(std::vector<uint8_t>& b) {
    auto key = [](const std::string& name) {
        std::vector<uint8_t> k = {0, static_cast<uint8_t>(6 + 2 * name.size()), 0, 0, 0, 2,
                                  0, static_cast<uint8_t>(name.size())};
        const std::vector<uint8_t> n = utf16(name, true);
        k.insert(k.end(), n.begin(), n.end());
        k.insert(k.end(), {0, 1});  // a folder record follows
        return k;
    };
    const std::vector<size_t> docs = offsetsOf(b, key("Docs"));
    const std::vector<size_t> empty = offsetsOf(b, key("Empty folder"));
    if (docs.size() != 1 || empty.size() != 1) return false;
    std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(docs[0] + 2 + 14 + 8), 4,
                b.begin() + static_cast<std::ptrdiff_t>(empty[0] + 2 + 30 + 8));
    return true;
}

// NTFS: the root's index entry of "empty" names the record of "kept". An index entry is its file
// reference, its length, the length of its key and flags, then the key: the name's attribute, whose name
// stands 0x42 bytes in; the name's attribute in the record itself has no key length before it.
bool bendNtfs(std::vector<uint8_t>& b) {
    auto entryOf = [&](const std::string& name) -> size_t {
        size_t entry = SIZE_MAX;
        const std::vector<uint8_t> n = utf16(name, false);
        for (size_t at : offsetsOf(b, n)) {
            if (at < 0x54 || b[at - 2] != name.size()) continue;
            const size_t e = at - 0x52;
            if (b[e + 10] + (b[e + 11] << 8) != 0x42 + 2 * static_cast<int>(name.size())) continue;
            if (entry != SIZE_MAX) return SIZE_MAX;
            entry = e;
        }
        return entry;
    };
    const size_t empty = entryOf("empty"), kept = entryOf("kept");
    // The last two bytes of each sector of an index block hold its update sequence number.
    if (empty == SIZE_MAX || kept == SIZE_MAX || empty % 512 > 502) return false;
    std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(kept), 8,
                b.begin() + static_cast<std::ptrdiff_t>(empty));
    return true;
}

std::string ntfsFixture(const std::string& name, std::string* whyNot) {
    return ntfstest::ntfsImage(name, whyNot);
}

// The row of a listing at path: its fields; empty when there is none.
std::vector<std::string> rowAt(const std::string& out, const std::string& path) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(path + "\t", 0) == 0) return splitTabs(line);
    return {};
}

struct Case {
    const char* what;
    std::string (*image)(const std::string&, std::string*);
    const char* fixture;
    bool (*bend)(std::vector<uint8_t>&);  // nullptr: the image leads to the folder twice already
    const char* first;                    // the entry met first: it lists the folder
    const char* second;                   // the entry met after it
    const char* file;                     // a file of the folder
};

TEST(ProbeFolderLinkedTwice, IsListedAndSavedOnceAndTheSecondEntryIsNamedByEveryCommand) {
    SALVOR_NEED_PROBE();
    const Case cases[] = {
        {"EXT2, beside it", linkedImage, "ext2-twice.img", nullptr, "docs", "copy", "inner/f.txt"},
        {"EXT2, in another folder", linkedImage, "ext2-twice-apart.img", nullptr, "docs", "zz/copy",
         "inner/f.txt"},
        {"FAT16", linkedImage, "fat16-twice.img", nullptr, "DOCS", "COPY", "INNER/F.TXT"},
        {"ISO 9660", linkedImage, "iso-twice.iso", nullptr, "DOCS", "OTHER", "INNER/F.TXT"},
        {"exFAT", exfatImage, "sets.img", bendExfat, "a", "z", "hello.txt"},
        {"HFS+", hfsImage, "hfs.iso", bendHfs, "Docs", "Empty folder", "big.bin"},
        // The index is in name order: "empty", which now names kept's record, comes first.
        {"NTFS", ntfsFixture, "empty_folder.img", bendNtfs, "empty", "kept", "one.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        std::string whyNot;
        const std::string image = bentFixture(c.image, c.fixture, c.bend, folder, "twice.img", &whyNot);
        if (image.empty()) {
            ADD_FAILURE() << c.fixture << ": " << whyNot;
            continue;
        }
        const std::string first = c.first, second = c.second;
        const std::string alsoReached = "folder " + second + " is damaged: the folder is also reached from ";

        const ProbeHomeRun ls = runProbeIn({"ls", image}, folder.path());
        EXPECT_EQ(ls.code, 1) << ls.err;
        EXPECT_NE(ls.err.find(alsoReached + first + ","), std::string::npos) << ls.err;
        EXPECT_FALSE(rowAt(ls.out, first + "/" + c.file).empty()) << ls.out;
        EXPECT_TRUE(rowAt(ls.out, second + "/" + c.file).empty()) << ls.out;
        const std::vector<std::string> row = rowAt(ls.out, second);
        ASSERT_GE(row.size(), 4U) << ls.out;
        EXPECT_EQ(row[2], "d");
        EXPECT_NE(row[3].find("Damaged"), std::string::npos) << row[3];

        const std::string to = folder / "out";
        const ProbeHomeRun save = runProbeIn({"save", image, "--to", to}, folder.path());
        EXPECT_EQ(save.code, 1) << save.err;
        EXPECT_NE(save.err.find("not saved: " + to + "/" + second + ": the folder is also reached from " +
                                to + "/" + first + " "),
                  std::string::npos)
            << save.err;
        EXPECT_TRUE(std::filesystem::is_regular_file(to + "/" + first + "/" + c.file));
        EXPECT_FALSE(std::filesystem::exists(to + "/" + second + "/" + c.file));

        for (const char* command : {"report", "search"}) {
            SCOPED_TRACE(command);
            const ProbeHomeRun run = std::string(command) == "report"
                                         ? runProbeIn({"report", image, "--text"}, folder.path())
                                         : runProbeIn({"search", image, "--name", "nothing"}, folder.path());
            EXPECT_EQ(run.code, 1) << run.err;
            EXPECT_NE(run.err.find(alsoReached + first), std::string::npos) << run.err;
        }
    }
}

// Every error a save counts is named: d1/d2/.../d24 where each of d1 to d23 names the folder below it a
// second time as alias (EXT2, debugfs ln). The 23 second entries are each named as not saved, those met
// last (d1/alias, the one nearest the root) too, and the count says 23; nothing else is named.
TEST(ProbeFolderLinkedTwice, ASaveNamesEveryErrorItCounts) {
    SALVOR_NEED_PROBE();
    std::string whyNot;
    const std::string image = linkedImage("ext2-twice-deep.img", &whyNot);
    ASSERT_FALSE(image.empty()) << whyNot;
    TempFolder folder;
    const std::string to = folder / "out";
    const ProbeHomeRun save = runProbeIn({"save", image, "--to", to}, folder.path());
    EXPECT_EQ(save.code, 1) << save.err;
    EXPECT_NE(save.err.find("saved: 0 file(s), 0 bytes, 23 error(s)\n"), std::string::npos) << save.err;
    std::vector<std::string> named;
    std::istringstream lines(save.err);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.find("damaged: "), std::string::npos) << line;
        if (line.rfind("not saved: ", 0) == 0) named.push_back(line.substr(11, line.find(": ", 11) - 11));
    }
    std::sort(named.begin(), named.end());
    std::vector<std::string> expected;
    std::string path = to;
    for (int level = 1; level <= 23; ++level) {
        path += "/d" + std::to_string(level);
        expected.push_back(path + "/alias");
        EXPECT_TRUE(std::filesystem::is_directory(path + "/d" + std::to_string(level + 1))) << path;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(named, expected) << save.err;
}

// A name that a listing escapes and a save cannot make as it is (EXT2: we\ird holds sub, a second name of
// dir, and in, which zz/in names again): each message names the second entry and the folder's walked entry
// as the rows name them, escaped once, and the save by the paths it made.
TEST(ProbeFolderLinkedTwice, TheSecondEntryIsNamedAsItsRowIs) {
    SALVOR_NEED_PROBE();
    std::string whyNot;
    const std::string image = linkedImage("ext2-twice-escaped.img", &whyNot);
    ASSERT_FALSE(image.empty()) << whyNot;
    TempFolder folder;
    const ProbeHomeRun ls = runProbeIn({"ls", image}, folder.path());
    EXPECT_EQ(ls.code, 1) << ls.err;
    const char* const rows[] = {"dir", "we\\\\ird", "we\\\\ird/in", "we\\\\ird/sub", "zz/in"};
    for (const char* row : rows) EXPECT_FALSE(rowAt(ls.out, row).empty()) << row << " in " << ls.out;
    const std::string also = " is damaged: the folder is also reached from ";
    for (const char* command : {"ls", "report", "search"}) {
        SCOPED_TRACE(command);
        const std::string c = command;
        const ProbeHomeRun run = c == "ls" ? ls
                                 : c == "report"
                                     ? runProbeIn({"report", image, "--text"}, folder.path())
                                     : runProbeIn({"search", image, "--name", "x"}, folder.path());
        EXPECT_NE(run.err.find("folder we\\\\ird/sub" + also + "dir,"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("folder zz/in" + also + "we\\\\ird/in,"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("\\\\\\\\"), std::string::npos) << "escaped twice: " << run.err;
    }
    const std::string to = folder / "out";
    const ProbeHomeRun save = runProbeIn({"save", image, "--to", to}, folder.path());
    EXPECT_EQ(save.code, 1) << save.err;
    EXPECT_TRUE(std::filesystem::is_directory(to + "/we_ird/in"));
    EXPECT_NE(
        save.err.find("not saved: " + to + "/we_ird/sub: the folder is also reached from " + to + "/dir "),
        std::string::npos)
        << save.err;
    EXPECT_NE(
        save.err.find("not saved: " + to + "/zz/in: the folder is also reached from " + to + "/we_ird/in "),
        std::string::npos)
        << save.err;
}

// A deleted folder whose entry still names a folder that lives on elsewhere (EXT2: old/sub was named
// again as live before old was deleted): the deleted-file scan lists the entry, but does not walk the live
// folder as if its files were deleted; a note says why and where the live folder is listed (the scan's
// check of the volume's root has listed the root, which holds it), and it is no failure.
TEST(ProbeFolderLinkedTwice, ADeletedEntryOfALiveFolderIsNotWalked) {
    SALVOR_NEED_PROBE();
    std::string whyNot;
    const std::string image = linkedImage("ext2-remnant.img", &whyNot);
    ASSERT_FALSE(image.empty()) << whyNot;
    TempFolder folder;
    const ProbeHomeRun scan = runProbeIn({"scan", image, "--scenario", "deleted"}, folder.path());
    EXPECT_EQ(scan.code, 0) << scan.err;
    std::string sub;
    std::istringstream lines(scan.out);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> f = splitTabs(line);
        if (f.size() < 4) continue;
        EXPECT_EQ(f[0].find("/sub/"), std::string::npos) << "the live folder is walked as deleted: " << f[0];
        if (f[0].size() > 4 && f[0].compare(f[0].size() - 4, 4, "/sub") == 0) sub = f[0];
    }
    ASSERT_FALSE(sub.empty()) << scan.out;
    EXPECT_NE(scan.err.find("note: deleted folder " + sub + " leads to the live folder live: listed there"),
              std::string::npos)
        << scan.err;
}

}  // namespace
}  // namespace salvor::test
