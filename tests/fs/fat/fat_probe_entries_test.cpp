// salvor-probe on FAT volumes made in the test by mkfs.fat and mtools, each with one entry or one link
// changed: a live entry whose first cluster lies outside the volume is listed with its size, flagged
// Damaged and named by save as not saved; a live file whose chain runs into a free or bad-marked entry is
// read on by the guess and flagged Damaged for it, and so is a folder's, whose listing reads on in the
// clusters that follow; "." and ".." further down a folder than its first two
// entries are entries of their own; deleted files whose names collide are each wiped by their own entry.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/md5.h"
#include "fs/fat/fat_fixtures.h"
#include "platform/temp_folder.h"
#include "support/probe_run.h"
#include "support/run_program.h"

namespace salvor::test {
namespace {

// Runs a tool (mtools without its geometry check); false, with its error output, when it fails.
::testing::AssertionResult tool(const std::vector<std::string>& argv) {
    std::string err;
    RunOptions options;
    options.err = &err;
    options.environment = {"MTOOLS_SKIP_CHECK=1"};
    const ProgramRun run = runProgramWith(argv, options);
    if (run.exitCode == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << argv[0] << " failed: " << err;
}

// A FAT volume of `sectors` sectors made by mkfs.fat, holding the files (name, content) copied by mcopy
// into `into` ("::/" or a folder mmd made first); its path.
std::string fatVolume(const TempFolder& folder, const std::string& fatBits, uint64_t sectors,
                      const std::vector<std::pair<std::string, std::string>>& files,
                      const std::string& into = "::/") {
    const std::string image = folder / "volume.img";
    std::filesystem::remove(image);
    EXPECT_TRUE(tool({"mkfs.fat", "-F", fatBits, "-C", image, std::to_string(sectors / 2)}));
    if (into != "::/") {
        EXPECT_TRUE(tool({"mmd", "-i", image, into.substr(0, into.size() - 1)}));
    }
    std::vector<std::string> copy = {"mcopy", "-i", image};
    for (const auto& [name, content] : files) {
        const std::string path = folder / name;
        writeFile(path, content);
        copy.push_back(path);
    }
    copy.push_back(into);
    EXPECT_TRUE(tool(copy));
    return image;
}

// The byte offset of the one short entry holding the 11 name bytes; 0 when there is none or more.
uint64_t shortEntryOf(const std::vector<uint8_t>& bytes, const std::string& name11) {
    uint64_t found = 0;
    for (uint64_t at = 0; at + 32 <= bytes.size(); at += 32) {
        if (std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + 11)) != name11 ||
            (bytes[at + 11] & 0x0F) == 0x0F)
            continue;
        if (found) return 0;
        found = at;
    }
    return found;
}

uint32_t le16(const std::vector<uint8_t>& b, uint64_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8;
}

void poke16(std::vector<uint8_t>& b, uint64_t at, uint32_t value) {
    b[at] = static_cast<uint8_t>(value);
    b[at + 1] = static_cast<uint8_t>(value >> 8);
}

// path -> flags of a probe listing.
std::map<std::string, std::string> flagsOf(const std::string& listing) {
    std::map<std::string, std::string> flags;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const auto f = splitTabs(line);
        if (f.size() >= 5) flags[f[0]] = f[3];
    }
    return flags;
}

// The issue a user meets: bytes 26-27 of a root entry set to 60000 on a FAT16 volume of 32 MiB. The entry
// is listed with its size, flagged Damaged (exit 1), the root is not called damaged, and the save names
// it as not saved for its first cluster and writes the rest. fls drops it; it agrees on the rest.
TEST(ProbeFatEntries, FirstClusterOutsideTheVolumeIsListedAndNotSaved) {
    SALVOR_NEED_PROBE();
    SALVOR_NEED_TOOL("mkfs.fat");
    SALVOR_NEED_TOOL("mcopy");
    TempFolder folder;
    const std::string image =
        fatVolume(folder, "16", 65536, {{"keep.txt", "kept\n"}, {"bad.txt", "cannot be found\n"}});
    std::vector<uint8_t> bytes = readFileBytes(image);
    const uint64_t bad = shortEntryOf(bytes, "BAD     TXT");
    ASSERT_GT(bad, 0u);
    poke16(bytes, bad + 26, 60000);
    const std::string patched = writeImage(folder, "patched.img", bytes);

    const ProbeHomeRun ls = runProbeIn({"ls", patched, "--md5"}, folder.path());
    EXPECT_EQ(ls.code, 1) << ls.err;
    const auto rows = parseProbeRows(ls.out);
    ASSERT_TRUE(rows.count("bad.txt")) << ls.out;
    EXPECT_EQ(rows.at("bad.txt").size, 16);
    EXPECT_EQ(rows.at("bad.txt").md5, "read-error");
    EXPECT_EQ(flagsOf(ls.out)["bad.txt"], "Damaged");
    ASSERT_TRUE(rows.count("keep.txt"));
    EXPECT_EQ(flagsOf(ls.out)["keep.txt"], "-");
    EXPECT_EQ(rows.at("keep.txt").md5, Md5::hexOf("kept\n"));
    EXPECT_NE(ls.err.find("1 item(s) flagged Damaged"), std::string::npos) << ls.err;
    EXPECT_EQ(ls.err.find("root folder"), std::string::npos) << ls.err;
    EXPECT_EQ(ls.err.find("Unreadable"), std::string::npos) << ls.err;
    if (!findProgram("fls").empty()) {
        const std::vector<Listed> theirs = tskListing(patched);
        ASSERT_EQ(theirs.size(), 1u);
        EXPECT_EQ(theirs[0].path, "keep.txt");
    }

    const std::string out = folder / "out";
    const ProbeHomeRun save = runProbeIn({"save", patched, "--to", out}, folder.path());
    EXPECT_EQ(save.code, 1) << save.err;
    EXPECT_NE(save.err.find("not saved: " + out +
                            "/bad.txt: its entry names a first cluster outside the volume: where its data "
                            "lie is not known, so nothing was written\n"),
              std::string::npos)
        << save.err;
    EXPECT_NE(save.err.find("saved: 1 file(s), 5 bytes, 1 error(s)\n"), std::string::npos) << save.err;
    EXPECT_FALSE(std::filesystem::exists(out + "/bad.txt"));
    EXPECT_EQ(readFile(out + "/keep.txt"), "kept\n");
}

// FAT12, the second link of a file of several clusters set to a free (0) or a bad mark (0xFF7) in both
// copies of the table: the file is read on in the clusters that follow (here they are its own, so the
// content is whole), and ls and save flag it Damaged for the guess, exit 1. The same volume untouched is
// sound. (icat is no oracle here: it gives other bytes past a free entry and none past a bad mark.)
TEST(ProbeFatEntries, ChainIntoAFreeOrBadEntryIsFlaggedAsGuessed) {
    SALVOR_NEED_PROBE();
    SALVOR_NEED_TOOL("mkfs.fat");
    SALVOR_NEED_TOOL("mcopy");
    std::string content;
    for (int line = 0; content.size() < 10000; ++line) content += "line " + std::to_string(line) + "\n";
    for (const int link : {-1, 0, 0xFF7}) {
        SCOPED_TRACE(link < 0 ? std::string("untouched") : "second link " + std::to_string(link));
        TempFolder folder;
        const std::string image = fatVolume(folder, "12", 4096, {{"big.txt", content}});
        std::vector<uint8_t> bytes = readFileBytes(image);
        const uint64_t entry = shortEntryOf(bytes, "BIG     TXT");
        ASSERT_GT(entry, 0u);
        const uint32_t bytesPerSector = le16(bytes, 11), reserved = le16(bytes, 14);
        const uint32_t fats = bytes[16], sectorsPerFat = le16(bytes, 22);
        ASSERT_GE(content.size(), 3u * bytesPerSector * bytes[13]) << "at least three clusters";
        // FAT12 entry n: the 12 bits at byte n + n/2, the upper ones for an odd n.
        auto entryAt = [&](uint32_t copy, uint32_t n) {
            return uint64_t{reserved + copy * sectorsPerFat} * bytesPerSector + n + n / 2;
        };
        const uint32_t first = le16(bytes, entry + 26);
        const uint32_t v = le16(bytes, entryAt(0, first));
        const uint32_t second = first & 1 ? v >> 4 : v & 0xFFF;
        ASSERT_EQ(second, first + 1);
        if (link >= 0) {
            for (uint32_t copy = 0; copy < fats; ++copy) {
                const uint64_t at = entryAt(copy, second);
                const uint32_t old = le16(bytes, at);
                poke16(bytes, at,
                       second & 1 ? (old & 0x000F) | static_cast<uint32_t>(link) << 4
                                  : (old & 0xF000) | static_cast<uint32_t>(link));
            }
        }
        const std::string patched = writeImage(folder, "patched.img", bytes);
        const bool damaged = link >= 0;

        const ProbeHomeRun ls = runProbeIn({"ls", patched, "--md5"}, folder.path());
        EXPECT_EQ(ls.code, damaged ? 1 : 0) << ls.err;
        const auto rows = parseProbeRows(ls.out);
        ASSERT_TRUE(rows.count("big.txt")) << ls.out;
        EXPECT_EQ(rows.at("big.txt").md5, Md5::hexOf(content));
        EXPECT_EQ(flagsOf(ls.out)["big.txt"], damaged ? "Damaged" : "-");
        const std::string out = folder / "out";
        const ProbeHomeRun save = runProbeIn({"save", patched, "--to", out}, folder.path());
        EXPECT_EQ(save.code, damaged ? 1 : 0) << save.err;
        EXPECT_EQ(readFile(out + "/big.txt"), content);
        const std::string said = "damaged: " + out +
                                 "/big.txt: saved damaged: its cluster chain runs into a free or bad-marked "
                                 "entry of the FAT before its end";
        EXPECT_EQ(save.err.find(said) != std::string::npos, damaged) << save.err;
    }
}

// The folder docs of 60 long-named files copied by mcopy -s (on FAT16 its chain is 2, 123, 124, 125; on
// FAT32 it has 16 clusters of 512 bytes), with the table entry of one of its clusters set to free (0) or to
// the bad mark in both copies. Every command flags the folder Damaged, naming the cluster after which its
// chain breaks, and exits 1; the listing reads on into the clusters that follow while they hold folder
// entries, so that it lists the 60 files fls lists on the sound volume, with their contents, those read
// past the break flagged Damaged, and search finds number_50 among them. Broken after its first cluster,
// the folder is followed by a file's data: no entry is taken from it.
TEST(ProbeFatEntries, FolderChainIntoAFreeOrBadEntryIsReadOn) {
    SALVOR_NEED_PROBE();
    struct Case {
        const char* what;
        const char* image;
        size_t link;  // the folder's cluster (0: its first) whose entry is set
        uint32_t value;
        size_t listed;     // files listed
        size_t pastBreak;  // of them, read past the break
    };
    const Case cases[] = {
        {"FAT16, entry of the second cluster free", "docs60_fat16.img", 1, 0, 60, 29},
        {"FAT16, entry of the second cluster bad", "docs60_fat16.img", 1, 0xFFF7, 60, 29},
        {"FAT32, entry of the second cluster free", "docs60_fat32.img", 1, 0, 60, 53},
        {"FAT16, entry of the first cluster free", "docs60_fat16.img", 0, 0, 15, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        const std::string image = fatImage(c.image, &why);
        ASSERT_FALSE(image.empty()) << why;
        TempFolder folder;
        std::vector<uint8_t> bytes = readFileBytes(image);
        const FatImageLayout layout(bytes);
        const std::vector<uint32_t> chain = layout.chain(layout.folderCluster("DOCS       "));
        ASSERT_GT(chain.size(), c.link + 1) << "the folder has more clusters";
        const uint32_t brokenAt = chain[c.link];
        for (uint32_t copy = 0; copy < layout.fats; ++copy) {
            const uint64_t at = layout.entryByte(copy, brokenAt);
            for (int k = 0; k < layout.bits / 8; ++k)
                bytes[at + k] = static_cast<uint8_t>(c.value >> (8 * k));
        }
        const std::string patched = writeImage(folder, "patched.img", bytes);
        const std::string folderSaid = "folder docs is damaged (its cluster chain breaks after cluster " +
                                       std::to_string(brokenAt) + ")";

        const ProbeHomeRun ls = runProbeIn({"ls", patched, "--md5"}, folder.path());
        EXPECT_EQ(ls.code, 1) << ls.err;
        EXPECT_NE(ls.err.find("ls: " + folderSaid), std::string::npos) << ls.err;
        std::set<std::string> names;
        size_t flagged = 0;
        for (const auto& [path, row] : parseProbeRows(ls.out)) {
            if (!path.starts_with("docs/")) continue;
            const std::string name = path.substr(5);
            SCOPED_TRACE(name);
            ASSERT_TRUE(name.starts_with("long_file_name_number_")) << "only the folder's own entries";
            EXPECT_EQ(row.md5, Md5::hexOf(genText(3000, "N" + name.substr(22, 2))));
            const std::string flags = flagsOf(ls.out)[path];
            EXPECT_TRUE(flags == "-" || flags == "Damaged") << flags;
            flagged += flags == "Damaged";
            names.insert(name);
        }
        EXPECT_EQ(names.size(), c.listed);
        EXPECT_EQ(flagged, c.pastBreak);
        if (c.listed == 60 && !findProgram("fls").empty()) {
            std::set<std::string> theirs;
            for (const Listed& l : tskListing(image))
                if (l.path.starts_with("docs/")) theirs.insert(l.path.substr(5));
            EXPECT_EQ(names, theirs);
        }

        const std::string out = folder / "out";
        const ProbeHomeRun save = runProbeIn({"save", patched, "--to", out}, folder.path());
        EXPECT_EQ(save.code, 1) << save.err;
        EXPECT_NE(save.err.find("not saved: " + out +
                                "/docs: the folder is damaged (its cluster chain breaks after cluster " +
                                std::to_string(brokenAt) +
                                "): only the entries that could be read are saved"),
                  std::string::npos)
            << save.err;
        if (c.pastBreak > 0) {
            EXPECT_NE(save.err.find(std::to_string(c.pastBreak) + " saved damaged"), std::string::npos)
                << save.err;
        }
        for (const std::string& name : names)
            EXPECT_EQ(readFile(out + "/docs/" + name), genText(3000, "N" + name.substr(22, 2))) << name;
        const ProbeHomeRun report = runProbeIn({"report", patched, "--text"}, folder.path());
        EXPECT_EQ(report.code, 1) << report.err;
        EXPECT_NE(report.err.find("report: " + folderSaid), std::string::npos) << report.err;
        const ProbeHomeRun search = runProbeIn({"search", patched, "--name", "number_50"}, folder.path());
        EXPECT_EQ(search.code, 1) << search.err;
        EXPECT_NE(search.err.find("search: " + folderSaid), std::string::npos) << search.err;
        EXPECT_EQ(search.out.find("docs/long_file_name_number_50.dat") != std::string::npos,
                  names.count("long_file_name_number_50.dat") == 1)
            << search.out;
    }
}

// "." and ".." stand first in a folder. Further down, entries with those short names (one with a long
// name whose checksum is that of "..", one without) are entries of their own: listed (by the long name,
// else by the short one made safe), saved, and no folder link.
TEST(ProbeFatEntries, DotNamesPastAFoldersFirstTwoEntriesAreListed) {
    SALVOR_NEED_PROBE();
    SALVOR_NEED_TOOL("mkfs.fat");
    SALVOR_NEED_TOOL("mcopy");
    TempFolder folder;
    const std::string image =
        fatVolume(folder, "16", 32768,
                  {{"A long name.txt", "one\n"}, {"SHORT.TXT", "two\n"}, {"other.txt", "three\n"}}, "::d/");
    std::vector<uint8_t> bytes = readFileBytes(image);
    auto checksum = [](const uint8_t* name) {
        uint8_t sum = 0;
        for (int k = 0; k < 11; ++k) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[k]);
        return sum;
    };
    struct Rename {
        const char* from;
        const char* to;
    };
    for (const Rename& r : {Rename{"ALONGN~1TXT", "..         "}, Rename{"SHORT   TXT", ".          "}}) {
        const uint64_t at = shortEntryOf(bytes, r.from);
        ASSERT_GT(at, 0u) << r.from;
        const uint8_t before = checksum(&bytes[at]);
        std::copy(r.to, r.to + 11, bytes.begin() + static_cast<std::ptrdiff_t>(at));
        // The long name's parts carry the checksum of the short name they belong to.
        for (uint64_t part = at - 32; bytes[part + 11] == 0x0F && bytes[part + 13] == before; part -= 32)
            bytes[part + 13] = checksum(&bytes[at]);
    }
    const std::string patched = writeImage(folder, "patched.img", bytes);

    const ProbeHomeRun ls = runProbeIn({"ls", patched, "--md5"}, folder.path());
    EXPECT_EQ(ls.code, 0) << ls.err;
    const auto rows = parseProbeRows(ls.out);
    std::map<std::string, std::string> md5s;
    for (const auto& [path, row] : rows) md5s[path] = row.md5;
    EXPECT_EQ(md5s, (std::map<std::string, std::string>{{"d", "-"},
                                                        {"d/A long name.txt", Md5::hexOf("one\n")},
                                                        {"d/_", Md5::hexOf("two\n")},
                                                        {"d/other.txt", Md5::hexOf("three\n")}}))
        << ls.out;

    const std::string out = folder / "out";
    const ProbeHomeRun save = runProbeIn({"save", patched, "--to", out}, folder.path());
    EXPECT_EQ(save.code, 0) << save.err;
    EXPECT_EQ(readFile(out + "/d/A long name.txt"), "one\n");
    EXPECT_EQ(readFile(out + "/d/_"), "two\n");
}

// The issue a user meets: a folder of a FAT16 volume held ab.txt and cb.txt, both deleted by mdel; the
// deleted-file scan lists them as _b.txt and _b_0001.txt. A wipe of both wipes each by its own entry: the
// report calls both wiped, exit 0, neither file's data is left on the volume, and a scan finds neither.
TEST(ProbeFatEntries, DeletedFilesWhoseNamesCollideAreEachWiped) {
    SALVOR_NEED_PROBE();
    SALVOR_NEED_TOOL("mkfs.fat");
    SALVOR_NEED_TOOL("mdel");
    TempFolder folder;
    const std::string a(3000, 'A'), c(3000, 'C');
    const std::string image = fatVolume(folder, "16", 32768, {{"ab.txt", a}, {"cb.txt", c}}, "::test/");
    ASSERT_TRUE(tool({"mdel", "-i", image, "::test/ab.txt", "::test/cb.txt"}));

    const ProbeHomeRun scan = runProbeIn({"scan", image, "--scenario", "deleted", "--md5"}, folder.path());
    EXPECT_EQ(scan.code, 0) << scan.err;
    const auto found = parseProbeRows(scan.out);
    ASSERT_TRUE(found.count("NONAME/test/_b.txt") && found.count("NONAME/test/_b_0001.txt")) << scan.out;
    const std::string wiped[] = {found.at("NONAME/test/_b.txt").md5, found.at("NONAME/test/_b_0001.txt").md5};
    EXPECT_NE(wiped[0], wiped[1]);

    const ProbeHomeRun wipe = runProbeIn(
        {"wipe", image, "--scenario", "deleted", "NONAME/test/_b.txt", "NONAME/test/_b_0001.txt", "--yes"},
        folder.path());
    EXPECT_EQ(wipe.code, 0) << wipe.out << wipe.err;
    EXPECT_EQ(wipe.out.find("not wiped"), std::string::npos) << wipe.out;
    const std::string after = readFile(image);
    EXPECT_EQ(after.find(std::string(512, 'A')), std::string::npos);
    EXPECT_EQ(after.find(std::string(512, 'C')), std::string::npos);
    const ProbeHomeRun again = runProbeIn({"scan", image, "--scenario", "deleted"}, folder.path());
    for (const auto& [path, row] : parseProbeRows(again.out))
        EXPECT_EQ(path.find("_b"), std::string::npos) << again.out;
}

}  // namespace
}  // namespace salvor::test
