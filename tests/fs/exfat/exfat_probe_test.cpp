// salvor-probe on exFAT images filled through exfat-fuse, against The Sleuth Kit: ls of the tree, the
// deleted-file scan, the lost-volume scan of a disk whose partition entry (and boot sector) is gone, and
// saving with content and times.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/byte_view.h"
#include "core/md5.h"
#include "fs/exfat/exfat_fixtures.h"
#include "fs/exfat/exfat_layout.h"
#include "platform/temp_folder.h"
#include "support/image_guard.h"
#include "support/probe_run.h"
#include "support/run_program.h"

namespace salvor {
namespace {

using test::Listed;

using Row = test::ProbeListRow;

std::string icat(const std::string& image, uint64_t sectorOffset, const Listed& l) {
    std::vector<std::string> argv = {"icat"};
    if (l.deleted) argv.push_back("-r");
    if (sectorOffset) argv.insert(argv.end(), {"-o", std::to_string(sectorOffset)});
    argv.insert(argv.end(), {image, std::to_string(l.inode)});
    std::string content;
    EXPECT_EQ(test::runProgram(argv, &content), 0) << l.path;
    return content;
}

// Every entry of theirs is in ours with the same kind, size, time and deleted mark; with content, files
// hold what icat gives (deleted ones only where nothing was written after the deletions). fls drops the
// odd second that the entry's 10 ms field adds to the two-second time: ours keeps it.
void compareWithTsk(const std::map<std::string, Row>& ours, const std::vector<Listed>& theirs,
                    const std::string& image, uint64_t sectorOffset, bool deletedContent) {
    ASSERT_FALSE(theirs.empty());
    size_t sampled = 0;
    for (const Listed& l : theirs) {
        SCOPED_TRACE(l.path);
        const auto it = ours.find(l.path);
        if (it == ours.end()) {
            ADD_FAILURE() << "missing";
            continue;
        }
        const Row& r = it->second;
        EXPECT_EQ(r.kind, l.folder ? "d" : "r");
        EXPECT_EQ(r.deleted, l.deleted);
        EXPECT_EQ(r.modified - r.modified % 2, l.modified);
        if (l.folder) continue;
        EXPECT_EQ(r.size, l.size);
        if (l.deleted && !deletedContent) continue;
        // One of each 50 of the folder of 1,000 files is enough.
        if (l.path.rfind("Many/", 0) == 0 && sampled++ % 50 != 0) continue;
        EXPECT_EQ(r.md5, Md5::hexOf(l.size == 0 ? std::string() : icat(image, sectorOffset, l)));
    }
}

struct ImageCase {
    const char* image;
    uint64_t sectorOffset;
    bool deletedContentIntact;  // nothing was written after the deletions
};

// c4k's folder of 1,000 files was written after the deletions.
const ImageCase kImages[] = {{"c4k.img", 0, false}, {"c512.img", 0, true},   {"c64k.img", 0, true},
                             {"s4k.img", 0, true},  {"mbr.img", 2048, true}, {"gpt.img", 2048, true}};

std::string caseName(const ::testing::TestParamInfo<ImageCase>& info) {
    const std::string n = info.param.image;
    return n.substr(0, n.find('.'));
}

class ProbeExfat : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ProbeExfat, LsMatchesTheSleuthKit) {
    SALVOR_NEED_PROBE();
    const ImageCase& c = GetParam();
    SALVOR_EXFAT_IMAGE(image, c.image);
    test::ImageGuard guardImage(image);
    SALVOR_NEED_TOOL("fls");
    SALVOR_NEED_TOOL("icat");
    std::vector<std::string> args = {"ls", image, "--md5", "--fs", "exfat"};
    if (c.sectorOffset) args.insert(args.end(), {"--partition", "0.0"});
    int exitCode = -1;
    const auto ours = test::parseProbeRows(test::runProbe(args, &exitCode));
    EXPECT_EQ(exitCode, 0);
    const auto theirs = test::tskListing(image, c.sectorOffset);
    compareWithTsk(ours, theirs, image, c.sectorOffset, c.deletedContentIntact);
    EXPECT_EQ(ours.size(), theirs.size());
}

TEST_P(ProbeExfat, DeletedScanFindsWhatFlsFinds) {
    SALVOR_NEED_PROBE();
    const ImageCase& c = GetParam();
    SALVOR_EXFAT_IMAGE(image, c.image);
    test::ImageGuard guardImage(image);
    SALVOR_NEED_TOOL("fls");
    SALVOR_NEED_TOOL("icat");
    const auto theirs = test::tskListing(image, c.sectorOffset, true);
    if (theirs.empty()) GTEST_SKIP() << c.image << " holds no deleted entry";
    int exitCode = -1;
    const std::string out =
        test::runProbe({"scan", image, "--scenario", "deleted", "--fs", "exfat", "--md5"}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    std::map<std::string, Row> deleted;
    for (const auto& [path, row] : test::parseProbeRows(out, true))
        if (row.deleted) deleted[path] = row;
    compareWithTsk(deleted, theirs, image, c.sectorOffset, c.deletedContentIntact);
    std::set<std::string> expected;
    for (const Listed& l : theirs) expected.insert(l.path);
    for (const auto& [path, row] : deleted)
        EXPECT_TRUE(expected.count(path)) << path << " is not deleted for fls";
}

INSTANTIATE_TEST_SUITE_P(Images, ProbeExfat, ::testing::ValuesIn(kImages), caseName);

// --- damaged disks, made from the fixtures ---

// The partition entry is cleared: the scan gives back the volume at its place and with its own length
// (the boot sector's, heap offset included), once, also when the boot sector is gone too and only its
// copy at sector 12 tells where the volume is. The volume found lists as the original does.
TEST(ProbeExfatLostVolume, ZeroedPartitionEntryIsFoundOnce) {
    SALVOR_NEED_PROBE();
    for (const char* name : {"mbr.img", "gpt.img"}) {
        SCOPED_TRACE(name);
        SALVOR_EXFAT_IMAGE(image, name);
        test::ImageGuard guardImage(image);
        test::TempFolder folder;
        std::vector<uint8_t> disk = test::readFileBytes(image);
        ASSERT_GT(disk.size(), 2048u * 512 + 512);
        const std::string expected = "2048 " + std::to_string(8 * 2048);
        if (std::string(name) == "mbr.img") {
            test::zeroBytes(disk, 446, 16);
        } else {
            // Both GPT headers and the protective entry.
            test::zeroBytes(disk, 446, 16);
            test::zeroBytes(disk, 512, 512 * 33);
            test::zeroBytes(disk, disk.size() - 512 * 33, 512 * 33);
        }
        EXPECT_EQ(test::lostPartitions(test::writeImage(folder, "noentry.img", disk), "exfat", 2),
                  std::vector<std::string>{expected});
        test::zeroBytes(disk, 2048 * 512, 512);
        const std::string noBoot = test::writeImage(folder, "noboot.img", disk);
        EXPECT_EQ(test::lostPartitions(noBoot, "exfat", 2), std::vector<std::string>{expected});

        int exitCode = -1;
        const auto original =
            test::parseProbeRows(test::runProbe({"ls", image, "--md5", "--partition", "0.0"}, &exitCode));
        EXPECT_EQ(exitCode, 0);
        const auto found = test::parseProbeRows(
            test::runProbe({"scan", noBoot, "--scenario", "volumes", "--fs", "exfat", "--files", "--md5"},
                           &exitCode),
            true);
        EXPECT_EQ(exitCode, 0);
        std::map<std::string, Row> live;
        for (const auto& [path, row] : original)
            if (!row.deleted) live[path] = row;
        ASSERT_FALSE(live.empty());
        for (const auto& [path, row] : live) {
            SCOPED_TRACE(path);
            ASSERT_TRUE(found.count(path));
            EXPECT_EQ(found.at(path).md5, row.md5);
            EXPECT_EQ(found.at(path).modified, row.modified);
        }
    }
}

// Entry sets patched in a made image. A set whose checksum fails is listed by ls, marked damaged, with its
// content. A file whose entries still read in use inside a deleted folder (a system that deletes only the
// folder's own entry leaves them so) is listed by the deleted-file scan with its folder.
TEST(ProbeExfatPatchedSets, ListedWhereTheirDataIsReadable) {
    SALVOR_NEED_PROBE();
    SALVOR_EXFAT_IMAGE(image, "c512.img");
    test::ImageGuard guardImage(image);
    test::TempFolder folder;
    const std::vector<uint8_t> original = test::readFileBytes(image);
    int exitCode = -1;
    // path -> flags and MD5 of each row; the exit code is 1 where a row is flagged Damaged.
    auto rows = [&](const std::vector<std::string>& args, bool dropFirst, int expectedCode = 0) {
        const std::string out = test::runProbe(args, &exitCode);
        EXPECT_EQ(exitCode, expectedCode);
        std::map<std::string, std::pair<std::string, std::string>> byPath;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            const auto f = test::splitTabs(line);
            if (f.size() < 6) continue;
            std::string path = f[0];
            if (dropFirst) path = path.substr(path.find('/') + 1);
            byPath[path] = {f[3], f[5]};
        }
        return byPath;
    };

    std::vector<uint8_t> bytes = original;
    const uint64_t readme = test::exfatFileEntryOf(bytes, 0xC1, "readme.txt");
    ASSERT_GT(readme, 0u);
    bytes[readme + 2] ^= 0x20;  // the stored checksum
    const auto listed = rows({"ls", test::writeImage(folder, "checksum.img", bytes), "--md5"}, false, 1);
    ASSERT_TRUE(listed.count("readme.txt"));
    EXPECT_NE(listed.at("readme.txt").first.find("Damaged"), std::string::npos);
    EXPECT_EQ(listed.at("readme.txt").second, Md5::hexOf("hello\n"));
    ASSERT_TRUE(listed.count("A.BIN"));
    EXPECT_EQ(listed.at("A.BIN").first.find("Damaged"), std::string::npos);

    const std::vector<std::string> scan = {"--scenario", "deleted", "--fs", "exfat", "--md5"};
    auto scanOf = [&](const std::string& path) {
        std::vector<std::string> args = {"scan", path};
        args.insert(args.end(), scan.begin(), scan.end());
        return rows(args, true);
    };
    const auto before = scanOf(image);
    ASSERT_TRUE(before.count("Trash/t1.txt"));
    bytes = original;
    const uint64_t t1 = test::exfatFileEntryOf(bytes, 0x41, "t1.txt");
    ASSERT_GT(t1, 0u);
    for (int k = 0; k < 3; ++k) bytes[t1 + 32 * static_cast<uint64_t>(k)] |= 0x80;
    const auto after = scanOf(test::writeImage(folder, "inuse.img", bytes));
    ASSERT_TRUE(after.count("Trash/t1.txt"));
    EXPECT_EQ(after.at("Trash/t1.txt").second, before.at("Trash/t1.txt").second);
    EXPECT_EQ(after.count("Trash/Inner/inner long name.txt"), 1u);
}

// --- the root ---

// A fresh volume of mkfs.exfat in a sparse file; its path, empty (with a failure) when mkfs.exfat failed.
std::string freshVolume(const test::TempFolder& folder, uint64_t mib, const std::string& cluster) {
    const std::string image = folder.path() + "/volume.img";
    test::writeFile(image, "");
    std::filesystem::resize_file(image, mib << 20);
    std::vector<std::string> argv = {"mkfs.exfat"};
    if (!cluster.empty()) argv.insert(argv.end(), {"-c", cluster});
    argv.push_back(image);
    std::string out;
    if (test::runProgram(argv, &out) != 0) {
        ADD_FAILURE() << "mkfs.exfat failed: " << out;
        return {};
    }
    return image;
}

// Volumes of mkfs.exfat of several sizes and cluster sizes: the root passes its checks (the up-case
// table's checksum among them), and the empty volume lists as empty with 0.
TEST(ProbeExfatRoot, FreshVolumesAreSound) {
    SALVOR_NEED_PROBE();
    SALVOR_NEED_TOOL("mkfs.exfat");
    struct Case {
        uint64_t mib;
        const char* cluster;  // "": mkfs.exfat's choice
    };
    const Case cases[] = {{8, ""}, {64, "512"}, {64, "32K"}, {300, "1M"}, {4096, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mib) + " MiB, clusters " + c.cluster);
        test::TempFolder folder;
        const std::string image = freshVolume(folder, c.mib, c.cluster);
        if (image.empty()) continue;
        const test::ProbeHomeRun ls = test::runProbeIn({"ls", image}, folder.path());
        EXPECT_EQ(ls.code, 0) << ls.err;
        EXPECT_EQ(ls.out, "");
        EXPECT_EQ(ls.err, "");
    }
}

// The bytes of a fixed generator: the same wherever the test runs.
std::vector<uint8_t> noise(uint32_t seed, size_t n) {
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    return bytes;
}

// A root whose cluster chain loops back to itself cannot be read whole: damaged, 1. A root cluster of
// random bytes (what a wrong RAID layout leaves there; these give entries of the types the root holds)
// is no root: it cannot be read, 1.
TEST(ProbeExfatRoot, RootThatCannotBeReadWholeIsSaid) {
    SALVOR_NEED_PROBE();
    SALVOR_NEED_TOOL("mkfs.exfat");
    test::TempFolder folder;
    const std::string image = freshVolume(folder, 8, "");
    ASSERT_FALSE(image.empty());
    const std::vector<uint8_t> original = test::readFileBytes(image);
    auto le32 = [&](uint64_t at) {
        return uint32_t{original[at]} | uint32_t{original[at + 1]} << 8 | uint32_t{original[at + 2]} << 16 |
               uint32_t{original[at + 3]} << 24;
    };
    const uint64_t sector = uint64_t{1} << original[108];
    const uint64_t cluster = sector << original[109];
    const uint32_t root = le32(96);
    const uint64_t rootEntry = le32(80) * sector + uint64_t{root} * 4;
    const uint64_t rootOfs = le32(88) * sector + (root - 2) * cluster;
    struct Case {
        const char* what;
        uint64_t ofs;
        std::vector<uint8_t> bytes;
        const char* said;
    };
    const Case cases[] = {
        {"chain looping back to itself",
         rootEntry,
         {uint8_t(root), uint8_t(root >> 8), uint8_t(root >> 16), uint8_t(root >> 24)},
         "is damaged"},
        {"random bytes (3)", rootOfs, noise(3, cluster), "cannot be read"},
        {"random bytes (5)", rootOfs, noise(5, cluster), "cannot be read"},
    };
    // The image is patched in place and put back after each case.
    auto patch = [&](uint64_t ofs, const uint8_t* bytes, size_t count) {
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(ofs));
        f.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
        ASSERT_TRUE(f.good());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        patch(c.ofs, c.bytes.data(), c.bytes.size());
        const test::ProbeHomeRun ls = test::runProbeIn({"ls", image}, folder.path());
        EXPECT_EQ(ls.code, 1);
        EXPECT_EQ(ls.out, "");
        EXPECT_NE(ls.err.find(std::string("the root folder of the volume in ") + image + " " + c.said),
                  std::string::npos)
            << ls.err;
        patch(c.ofs, original.data() + c.ofs, c.bytes.size());
    }
}

// The issue a user meets: mkfs.exfat on an 8 MiB file, a.txt and d/b.txt written through a mount, then
// one byte of the up-case table changed. The table is not needed to list or read the files (TSK lists and
// reads them all): ls lists them and save saves them whole, as on the sound volume.
TEST(ProbeExfatRoot, ChangedUpcaseTableHidesNoFile) {
    SALVOR_NEED_PROBE();
    SALVOR_NEED_TOOL("istat");
    SALVOR_EXFAT_IMAGE(image, "t8m.img");
    test::ImageGuard guardImage(image);
    test::TempFolder folder;
    // The table is entry 389 of TSK's numbering: its sectors.
    std::string stat;
    ASSERT_EQ(test::runProgram({"istat", image, "389"}, &stat), 0);
    ASSERT_NE(stat.find("$UPCASE_TABLE"), std::string::npos) << stat;
    std::vector<uint64_t> sectors;
    std::istringstream words(stat.substr(stat.find("Sectors:") + 8));
    for (uint64_t sector; words >> sector;)
        if (sector) sectors.push_back(sector);
    ASSERT_GE(sectors.size(), 7u) << stat;
    std::vector<uint8_t> bytes = test::readFileBytes(image);
    bytes[sectors[6] * 512 + 100] = 0x99;
    const std::string changed = test::writeImage(folder, "ex.img", bytes);
    const std::string expected = "a.txt\t5\tr\nd\t0\td\nd/b.txt\t2\tr\n";
    for (const std::string& path : {image, changed}) {
        SCOPED_TRACE(path);
        const test::ProbeHomeRun ls = test::runProbeIn({"ls", path}, folder.path());
        EXPECT_EQ(ls.code, 0) << ls.err;
        std::string rows;
        std::istringstream lines(ls.out);
        for (std::string line; std::getline(lines, line);) {
            const auto f = test::splitTabs(line);
            if (f.size() >= 3) rows += f[0] + "\t" + f[1] + "\t" + f[2] + "\n";
        }
        EXPECT_EQ(rows, expected);
        const std::string out = folder.path() + "/out-" + std::filesystem::path(path).filename().string();
        const test::ProbeHomeRun save = test::runProbeIn({"save", path, "--to", out}, folder.path());
        EXPECT_EQ(save.code, 0) << save.err;
        EXPECT_NE(save.err.find("saved: 2 file(s), 7 bytes, 0 error(s)\n"), std::string::npos) << save.err;
        EXPECT_EQ(test::readFile(out + "/a.txt"), "hello");
        EXPECT_EQ(test::readFile(out + "/d/b.txt"), "b\n");
    }
}

// --- entry sets patched in a volume of a few files ---

// The byte offset of the stream entry of the set named name (type 0xC1 in use, 0x41 deleted), and the
// first cluster past the heap's end less one: the last, free on a volume this empty.
struct PatchPlace {
    uint64_t stream = 0;
    uint32_t lastCluster = 0;
};
PatchPlace placeOf(const std::vector<uint8_t>& image, uint8_t nameType, const std::string& name) {
    PatchPlace p;
    const uint64_t set = test::exfatFileEntryOf(image, nameType, name);
    if (set) p.stream = set + 32;
    p.lastCluster = (uint32_t{image[92]} | uint32_t{image[93]} << 8 | uint32_t{image[94]} << 16 |
                     uint32_t{image[95]} << 24) +
                    1;
    return p;
}

void poke(std::vector<uint8_t>& bytes, uint64_t at, uint64_t value, int width) {
    for (int k = 0; k < width; ++k)
        bytes[at + static_cast<uint64_t>(k)] = static_cast<uint8_t>(value >> (8 * k));
}

// A folder whose stream entry points at an empty cluster (its set checksum left as it was) lists nothing
// and is flagged Damaged: ls and save both name it and end with 1; what else the volume holds is saved.
TEST(ProbeExfatPatchedSets, FolderFlaggedDamagedIsNamedBySave) {
    SALVOR_NEED_PROBE();
    SALVOR_EXFAT_IMAGE(image, "sets.img");
    test::ImageGuard guardImage(image);
    test::TempFolder folder;
    std::vector<uint8_t> bytes = test::readFileBytes(image);
    const PatchPlace a = placeOf(bytes, 0xC1, "a");
    ASSERT_GT(a.stream, 0u);
    ASSERT_EQ(bytes[a.stream], 0xC0);
    poke(bytes, a.stream + 20, a.lastCluster, 4);
    const std::string patched = test::writeImage(folder, "emptyfolder.img", bytes);

    const test::ProbeHomeRun ls = test::runProbeIn({"ls", patched}, folder.path());
    EXPECT_EQ(ls.code, 1);
    const auto rows = test::parseProbeRows(ls.out);
    ASSERT_TRUE(rows.count("a")) << ls.out;
    EXPECT_NE(ls.out.find("\tCONTAINER, EXFAT_CONTIGUOUS, Damaged\t"), std::string::npos) << ls.out;
    EXPECT_EQ(ls.out.find("a/"), std::string::npos) << ls.out;

    const std::string out = folder.path() + "/out";
    const test::ProbeHomeRun save = test::runProbeIn({"save", patched, "--to", out}, folder.path());
    EXPECT_EQ(save.code, 1) << save.err;
    const std::string why =
        "the folder is damaged: its own entry failed its check, so files it holds may be missing; those "
        "listed are saved";
    EXPECT_NE(save.err.find("not saved: " + out + "/a: " + why + "\n"), std::string::npos) << save.err;
    EXPECT_NE(save.err.find("saved: 2 file(s), 6 bytes, 1 error(s)\n"), std::string::npos) << save.err;
    EXPECT_EQ(test::readFile(out + "/top.txt"), "abc\n");
    EXPECT_TRUE(std::filesystem::is_directory(out + "/a"));
}

// A deleted file whose stream entry's first cluster was cleared (its length of 2 kept): its clusters no
// longer hold it, and it stays flagged Damaged. Over the live volume that is a note of a deleted item, no
// failure: ls, report, search and a save of everything end with 0. Saved by its path, it is named as
// incomplete with the size its entry declares and what was written, and the save ends with 1; over a
// deleted-file scan's finds it counts as damage, as before.
TEST(ProbeExfatPatchedSets, DeletedRemnantIsANoteOverTheLiveVolume) {
    SALVOR_NEED_PROBE();
    SALVOR_EXFAT_IMAGE(image, "sets.img");
    test::ImageGuard guardImage(image);
    test::TempFolder folder;
    std::vector<uint8_t> bytes = test::readFileBytes(image);
    const PatchPlace gone = placeOf(bytes, 0x41, "gone.txt");
    ASSERT_GT(gone.stream, 0u);
    ASSERT_EQ(bytes[gone.stream], 0x40);
    poke(bytes, gone.stream + 20, 0, 4);
    const std::string patched = test::writeImage(folder, "remnant.img", bytes);
    const std::string damagedLine = "1 item(s) flagged Damaged";
    const std::string note = "note: 1 deleted item(s) flagged Damaged";

    const test::ProbeHomeRun ls = test::runProbeIn({"ls", patched}, folder.path());
    EXPECT_EQ(ls.code, 0) << ls.err;
    EXPECT_NE(ls.out.find("gone.txt\t0\tr\tDELETED, EXFAT_CONTIGUOUS, Damaged\t"), std::string::npos)
        << ls.out;
    EXPECT_NE(ls.err.find("ls: " + note), std::string::npos) << ls.err;
    EXPECT_EQ(ls.err.find("ls: " + damagedLine), std::string::npos) << ls.err;
    const test::ProbeHomeRun report = test::runProbeIn({"report", patched, "--text"}, folder.path());
    EXPECT_EQ(report.code, 0) << report.err;
    EXPECT_NE(report.err.find("report: " + note), std::string::npos) << report.err;
    const test::ProbeHomeRun search = test::runProbeIn({"search", patched, "--name", "gone"}, folder.path());
    EXPECT_EQ(search.code, 0) << search.err;
    EXPECT_EQ(search.out, "gone.txt\n");

    const std::string all = folder.path() + "/all";
    const test::ProbeHomeRun saveAll = test::runProbeIn({"save", patched, "--to", all}, folder.path());
    EXPECT_EQ(saveAll.code, 0) << saveAll.err;
    const std::string incomplete =
        "incomplete: it declares 2 bytes, and only 0 of them could be found and written";
    EXPECT_NE(saveAll.err.find("note: deleted item " + all + "/gone.txt: " + incomplete + "\n"),
              std::string::npos)
        << saveAll.err;
    EXPECT_NE(saveAll.err.find("saved: 3 file(s), 3010 bytes, 0 error(s), 1 deleted item(s) damaged"),
              std::string::npos)
        << saveAll.err;
    EXPECT_EQ(saveAll.err.find("not saved:"), std::string::npos) << saveAll.err;

    const std::string named = folder.path() + "/named";
    const test::ProbeHomeRun saveNamed =
        test::runProbeIn({"save", patched, "--to", named, "gone.txt"}, folder.path());
    EXPECT_EQ(saveNamed.code, 1);
    EXPECT_NE(saveNamed.err.find("not saved: " + named + "/gone.txt: " + incomplete + "\n"),
              std::string::npos)
        << saveNamed.err;
    EXPECT_NE(saveNamed.err.find("saved: 0 file(s), 0 bytes, 1 error(s)\n"), std::string::npos)
        << saveNamed.err;

    const test::ProbeHomeRun scan =
        test::runProbeIn({"scan", patched, "--scenario", "deleted", "--fs", "exfat"}, folder.path());
    EXPECT_EQ(scan.code, 1);
    EXPECT_NE(scan.err.find("scan: " + damagedLine), std::string::npos) << scan.err;
    const std::string scanned = folder.path() + "/scanned";
    const test::ProbeHomeRun saveScanned = test::runProbeIn(
        {"save", patched, "--to", scanned, "--scenario", "deleted", "--fs", "exfat"}, folder.path());
    EXPECT_EQ(saveScanned.code, 1);
    EXPECT_NE(saveScanned.err.find("/gone.txt: " + incomplete + "\n"), std::string::npos) << saveScanned.err;
}

// Sets the checksum of the live set whose file entry is at `set` to what its entries give now.
void resumSet(std::vector<uint8_t>& bytes, uint64_t set) {
    const size_t length = (size_t{bytes[set + 1]} + 1) * 32;
    poke(bytes, set + 2, exfat::entrySetChecksum(ByteView(bytes.data() + set, length)), 2);
}

// A file whose stream entry names a first cluster past the heap (the set's checksum made to fit): listed
// with its length, flagged Damaged, exit 1; the save names it as not saved for its first cluster and
// writes the rest.
TEST(ProbeExfatPatchedSets, FirstClusterOutsideTheHeapIsListedAndNotSaved) {
    SALVOR_NEED_PROBE();
    SALVOR_EXFAT_IMAGE(image, "sets.img");
    test::ImageGuard guardImage(image);
    test::TempFolder folder;
    std::vector<uint8_t> bytes = test::readFileBytes(image);
    const PatchPlace top = placeOf(bytes, 0xC1, "top.txt");
    ASSERT_GT(top.stream, 0u);
    poke(bytes, top.stream + 20, top.lastCluster + 1000, 4);
    resumSet(bytes, top.stream - 32);
    const std::string patched = test::writeImage(folder, "outside.img", bytes);

    const test::ProbeHomeRun ls = test::runProbeIn({"ls", patched, "--md5"}, folder.path());
    EXPECT_EQ(ls.code, 1) << ls.err;
    const auto rows = test::parseProbeRows(ls.out);
    ASSERT_TRUE(rows.count("top.txt")) << ls.out;
    EXPECT_EQ(rows.at("top.txt").size, 4);
    EXPECT_EQ(rows.at("top.txt").md5, "read-error");
    EXPECT_NE(ls.out.find("top.txt\t4\tr\tEXFAT_CONTIGUOUS, Damaged\t"), std::string::npos) << ls.out;
    EXPECT_NE(ls.err.find("1 item(s) flagged Damaged"), std::string::npos) << ls.err;
    EXPECT_EQ(ls.err.find("checksum"), std::string::npos) << ls.err;

    const std::string out = folder.path() + "/out";
    const test::ProbeHomeRun save = test::runProbeIn({"save", patched, "--to", out}, folder.path());
    EXPECT_EQ(save.code, 1) << save.err;
    EXPECT_NE(save.err.find("not saved: " + out +
                            "/top.txt: its entry names a first cluster outside the volume: where its data "
                            "lie is not known, so nothing was written\n"),
              std::string::npos)
        << save.err;
    EXPECT_NE(save.err.find("saved: 3 file(s), 3008 bytes, 1 error(s)\n"), std::string::npos) << save.err;
    EXPECT_FALSE(std::filesystem::exists(out + "/top.txt"));
    EXPECT_EQ(test::readFile(out + "/a/hello.txt"), "hello\n");
}

// A name that holds "/" (top.txt renamed a/p.txt, beside the folder a): ls prints it with the "/" as
// \x2F, as it escapes control characters, never as if p.txt lay in a; search prints it so too; save
// reaches it by that path and writes it under a safe name. The unescaped path names nothing.
TEST(ProbeExfatPatchedSets, NameHoldingASlashIsPrintedEscapedAndReachable) {
    SALVOR_NEED_PROBE();
    SALVOR_EXFAT_IMAGE(image, "sets.img");
    test::ImageGuard guardImage(image);
    test::TempFolder folder;
    std::vector<uint8_t> bytes = test::readFileBytes(image);
    const uint64_t set = test::exfatFileEntryOf(bytes, 0xC1, "top.txt");
    ASSERT_GT(set, 0u);
    for (const auto& [k, unit] : {std::pair{0, 'a'}, std::pair{1, '/'}, std::pair{2, 'p'}})
        poke(bytes, set + 64 + 2 + 2 * k, static_cast<uint8_t>(unit), 2);
    resumSet(bytes, set);
    const std::string patched = test::writeImage(folder, "slash.img", bytes);
    const std::string escaped = "a\\x2Fp.txt";

    const test::ProbeHomeRun ls = test::runProbeIn({"ls", patched}, folder.path());
    EXPECT_EQ(ls.code, 0) << ls.err;
    std::set<std::string> paths;
    for (const auto& [path, row] : test::parseProbeRows(ls.out)) paths.insert(path);
    EXPECT_EQ(paths, (std::set<std::string>{"a", "a/f1.bin", "a/hello.txt", "gone.txt", escaped})) << ls.out;

    const test::ProbeHomeRun search = test::runProbeIn({"search", patched, "--name", "p.txt"}, folder.path());
    EXPECT_EQ(search.code, 0) << search.err;
    EXPECT_EQ(search.out, escaped + "\n");

    const std::string out = folder.path() + "/out";
    const test::ProbeHomeRun save = test::runProbeIn({"save", patched, "--to", out, escaped}, folder.path());
    EXPECT_EQ(save.code, 0) << save.err;
    EXPECT_EQ(test::readFile(out + "/a_p.txt"), "abc\n");
    const test::ProbeHomeRun plain =
        test::runProbeIn({"save", patched, "--to", folder.path() + "/plain", "a/p.txt"}, folder.path());
    EXPECT_EQ(plain.code, 1);
    EXPECT_NE(plain.err.find("save: a/p.txt: no such item"), std::string::npos) << plain.err;
}

TEST(ProbeExfatSave, RestoresContentAndTimes) {
    SALVOR_NEED_PROBE();
    SALVOR_EXFAT_IMAGE(image, "c64k.img");
    test::ImageGuard guardImage(image);
    SALVOR_NEED_TOOL("icat");
    test::TempFolder folder;
    const std::string browsed = folder.path() + "/browsed";
    const std::string scanned = folder.path() + "/scanned";
    int exitCode = -1;
    test::runProbe({"save", image, "--to", browsed}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    test::runProbe({"save", image, "--to", scanned, "--scenario", "deleted", "--fs", "exfat"}, &exitCode);
    EXPECT_EQ(exitCode, 0);

    std::map<std::string, Listed> byPath;
    for (const Listed& l : test::tskListing(image)) byPath[l.path] = l;
    struct Case {
        std::string saved;
        const char* path;
        int64_t modified;  // set by touch before the image was made; 0: fls's, odd second aside
    };
    // 05:06:07 keeps its odd second in the entry's 10 ms field.
    const Case cases[] = {
        {browsed + "/A.BIN", "A.BIN", 1614834367},
        {browsed + "/Docs/sub file.txt", "Docs/sub file.txt", 1577836798},
        {browsed + "/FRAG.BIN", "FRAG.BIN", 0},
        // The deleted scan saves the volume's items in a folder named as the results name the volume: its
        // label (the scan lists them below the root's own name, Root).
        {scanned + "/SALVOR64K/GONE.BIN", "GONE.BIN", 0},
        {scanned + "/SALVOR64K/Trash/Inner/inner long name.txt", "Trash/Inner/inner long name.txt", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        ASSERT_TRUE(byPath.count(c.path));
        const Listed& l = byPath[c.path];
        struct stat st {};
        ASSERT_EQ(::stat(c.saved.c_str(), &st), 0);
        std::ifstream in(c.saved, std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(content, icat(image, 0, l));
        if (c.modified)
            EXPECT_EQ(st.st_mtime, c.modified);
        else
            EXPECT_EQ(st.st_mtime - st.st_mtime % 2, l.modified);
    }
}

}  // namespace
}  // namespace salvor
