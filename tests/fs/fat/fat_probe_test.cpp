// salvor-probe on FAT images against The Sleuth Kit: ls of the tree, the deleted-file scan, the lost-volume
// scan of a disk whose partition entry is gone, volumes whose boot sector is gone, and saving with times
// and the read-only attribute.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "core/md5.h"
#include "fs/fat/fat_fixtures.h"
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
// hold what icat gives (deleted ones only where nothing was written after the deletions).
void compareWithTsk(const std::map<std::string, Row>& ours, const std::vector<Listed>& theirs,
                    const std::string& image, uint64_t sectorOffset, bool content, bool deletedContent) {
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
        EXPECT_EQ(r.modified, l.modified);
        if (l.folder) continue;
        EXPECT_EQ(r.size, l.size);
        if (!content || (l.deleted && !deletedContent)) continue;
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

// split12's deleted file is read by the guess, which skips an older file where icat -r does not.
const ImageCase kImages[] = {
    {"fat12.img", 0, true},    {"fat16.img", 0, false}, {"fat32.img", 0, false},
    {"fat32s4k.img", 0, true}, {"full12.img", 0, true}, {"split12.img", 0, false},
    {"mbr.img", 2048, true},   {"attr12.img", 0, true}, {"small32orig.img", 0, true}};

std::string caseName(const ::testing::TestParamInfo<ImageCase>& info) {
    const std::string n = info.param.image;
    return n.substr(0, n.find('.'));
}

class ProbeFat : public ::testing::TestWithParam<ImageCase> {};
// The images that hold deleted entries: full12 fills its volume and deletes nothing.
class ProbeFatDeleted : public ProbeFat {};
std::vector<ImageCase> imagesWithDeletedEntries() {
    std::vector<ImageCase> cases;
    for (const ImageCase& c : kImages)
        if (std::string(c.image) != "full12.img") cases.push_back(c);
    return cases;
}

TEST_P(ProbeFat, LsMatchesTheSleuthKit) {
    SALVOR_NEED_PROBE();
    const ImageCase& c = GetParam();
    SALVOR_FAT_IMAGE(image, c.image);
    test::ImageGuard guardImage(image);
    SALVOR_NEED_TOOL("fls");
    SALVOR_NEED_TOOL("icat");
    std::vector<std::string> args = {"ls", image, "--md5"};
    if (c.sectorOffset) args.insert(args.end(), {"--partition", "0.0"});
    int exitCode = -1;
    const auto ours = test::parseProbeRows(test::runProbe(args, &exitCode));
    EXPECT_EQ(exitCode, 0);
    const auto theirs = test::tskListing(image, c.sectorOffset);
    compareWithTsk(ours, theirs, image, c.sectorOffset, true, c.deletedContentIntact);
    EXPECT_EQ(ours.size(), theirs.size());
}

TEST_P(ProbeFatDeleted, DeletedScanFindsWhatFlsFinds) {
    SALVOR_NEED_PROBE();
    const ImageCase& c = GetParam();
    SALVOR_FAT_IMAGE(image, c.image);
    test::ImageGuard guardImage(image);
    SALVOR_NEED_TOOL("fls");
    SALVOR_NEED_TOOL("icat");
    const auto theirs = test::tskListing(image, c.sectorOffset, true);
    ASSERT_FALSE(theirs.empty()) << c.image << " holds no deleted entry";
    int exitCode = -1;
    const std::string out =
        test::runProbe({"scan", image, "--scenario", "deleted", "--fs", "FAT", "--md5"}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    std::map<std::string, Row> deleted;
    for (const auto& [path, row] : test::parseProbeRows(out, true))
        if (row.deleted) deleted[path] = row;
    compareWithTsk(deleted, theirs, image, c.sectorOffset, true, c.deletedContentIntact);
    std::set<std::string> expected;
    for (const Listed& l : theirs) expected.insert(l.path);
    // Files whose folder lost its own entry: fls puts them under "$OrphanFiles", the scan under
    // "Orphaned folders/Cluster n". Their names differ (fls shows the short ones), their sizes do not.
    std::multiset<int64_t> orphanSizes;
    for (const auto& [path, row] : deleted) {
        if (path.rfind("Orphaned folders/", 0) == 0) {
            if (row.kind == "r") orphanSizes.insert(row.size);
            continue;
        }
        EXPECT_TRUE(expected.count(path)) << path << " is listed deleted but fls -d has not";
    }
    std::string fls;
    std::vector<std::string> argv = {"fls", "-r", "-p", "-l", "-d"};
    if (c.sectorOffset) argv.insert(argv.end(), {"-o", std::to_string(c.sectorOffset)});
    argv.push_back(image);
    ASSERT_EQ(test::runProgram(argv, &fls), 0);
    std::multiset<int64_t> theirOrphanSizes;
    std::istringstream lines(fls);
    for (std::string line; std::getline(lines, line);) {
        const auto f = test::splitTabs(line);
        // "-/r" or "r/r": the entry says file, whatever the name structure says.
        if (f.size() >= 7 && f[0].size() > 2 && f[0][2] == 'r' && f[1].rfind("$OrphanFiles/", 0) == 0)
            theirOrphanSizes.insert(std::stoll(f[6]));
    }
    EXPECT_EQ(orphanSizes, theirOrphanSizes);
}

INSTANTIATE_TEST_SUITE_P(Images, ProbeFat, ::testing::ValuesIn(kImages), caseName);
INSTANTIATE_TEST_SUITE_P(Images, ProbeFatDeleted, ::testing::ValuesIn(imagesWithDeletedEntries()), caseName);

// small32 is small32orig (the same tree, which fls reads) cut below 65,525 clusters: a FAT32 volume all
// the same, as its boot sector has no 16-bit table size and no root entries. ls and the deleted-file scan
// list it as they list small32orig: every file once, with its content.
TEST(ProbeFatSmall32, ListsAsTheSameTreeAtFullSize) {
    SALVOR_NEED_PROBE();
    SALVOR_FAT_IMAGE(small, "small32.img");
    test::ImageGuard guardSmall(small);
    SALVOR_FAT_IMAGE(full, "small32orig.img");
    test::ImageGuard guardFull(full);
    auto rows = [](const std::vector<std::string>& args, bool dropFirst) {
        int exitCode = -1;
        const std::string out = test::runProbe(args, &exitCode);
        EXPECT_EQ(exitCode, 0) << out.substr(0, 2000);
        std::map<std::string, std::string> byPath;
        for (const auto& [path, r] : test::parseProbeRows(out, dropFirst))
            byPath[path] = std::to_string(r.size) + " " + r.kind + (r.deleted ? " deleted " : " ") +
                           std::to_string(r.modified) + " " + r.md5;
        return byPath;
    };
    const auto smallLs = rows({"ls", small, "--md5"}, false);
    EXPECT_TRUE(smallLs.count("Docs/Nested/DEEP.TXT"));
    EXPECT_EQ(smallLs, rows({"ls", full, "--md5"}, false));
    const std::vector<std::string> scan = {"scan", "--scenario", "deleted", "--fs", "FAT", "--md5"};
    auto scanOf = [&](const std::string& image) {
        std::vector<std::string> args = scan;
        args.insert(args.begin() + 1, image);
        return rows(args, true);
    };
    const auto smallScan = scanOf(small);
    EXPECT_TRUE(smallScan.count("gone with a long name.bin"));
    EXPECT_EQ(smallScan, scanOf(full));
}

// --- damaged disks, made from the fixtures ---

TEST(ProbeFatLostVolume, ZeroedPartitionEntryIsFoundOnce) {
    SALVOR_NEED_PROBE();
    SALVOR_FAT_IMAGE(mbr, "mbr.img");
    test::ImageGuard guardMbr(mbr);
    SALVOR_FAT_IMAGE(fat32, "fat32.img");
    test::ImageGuard guardFat32(fat32);
    test::TempFolder folder;

    // The FAT16 partition's entry is cleared; the other partition stays listed and is not lost.
    std::vector<uint8_t> disk = test::readFileBytes(mbr);
    test::zeroBytes(disk, 446, 16);
    EXPECT_EQ(test::lostPartitions(test::writeImage(folder, "mbr16.img", disk), "FAT", 3),
              std::vector<std::string>{"2048 61440 FAT"});

    // A FAT32 volume 1 MiB into a disk whose table lists nothing: its boot sector copy at sector 6 adds
    // no second partition.
    const std::vector<uint8_t> volume = test::readFileBytes(fat32);
    ASSERT_FALSE(volume.empty());
    disk.assign(2048 * 512, 0);
    disk[510] = 0x55;
    disk[511] = 0xAA;
    disk.insert(disk.end(), volume.begin(), volume.end());
    disk.resize(disk.size() + 1024 * 1024, 0);
    EXPECT_EQ(test::lostPartitions(test::writeImage(folder, "mbr32.img", disk), "FAT", 3),
              std::vector<std::string>{"2048 " + std::to_string(volume.size() / 512) + " FAT"});

    // With the boot sector gone, the copy stands for it, at the volume's start.
    test::zeroBytes(disk, 2048 * 512, 512);
    EXPECT_EQ(test::lostPartitions(test::writeImage(folder, "mbr32copy.img", disk), "FAT", 3),
              std::vector<std::string>{"2048 " + std::to_string(volume.size() / 512) + " FAT"});
}

TEST(ProbeFatRebuild, BootSectorReplacedByItsCopy) {
    SALVOR_NEED_PROBE();
    SALVOR_FAT_IMAGE(fat32, "fat32.img");
    test::ImageGuard guardFat32(fat32);
    SALVOR_NEED_TOOL("fls");
    SALVOR_NEED_TOOL("icat");
    test::TempFolder folder;
    std::vector<uint8_t> bytes = test::readFileBytes(fat32);
    test::zeroBytes(bytes, 0, 512);
    const std::string damaged = test::writeImage(folder, "noboot.img", bytes);
    test::ImageGuard guardDamaged(damaged);
    int exitCode = -1;
    const auto ours = test::parseProbeRows(test::runProbe({"ls", damaged, "--md5"}, &exitCode));
    EXPECT_EQ(exitCode, 0);
    compareWithTsk(ours, test::tskListing(fat32), fat32, 0, true, false);
}

// Without a boot sector (FAT32: nor its copy) the volume is rebuilt from its folders, its table and its
// root folder.
class ProbeFatRebuilt : public ::testing::TestWithParam<const char*> {};

TEST_P(ProbeFatRebuilt, FromItsTableAndFolders) {
    SALVOR_NEED_PROBE();
    SALVOR_FAT_IMAGE(image, GetParam());
    test::ImageGuard guardImage(image);
    SALVOR_NEED_TOOL("fls");
    SALVOR_NEED_TOOL("icat");
    test::TempFolder folder;
    std::vector<uint8_t> bytes = test::readFileBytes(image);
    test::zeroBytes(bytes, 0, 512);
    test::zeroBytes(bytes, 6 * 512, 512);
    const std::string damaged = test::writeImage(folder, "noboot.img", bytes);
    test::ImageGuard guardDamaged(damaged);
    int exitCode = -1;
    const std::string out =
        test::runProbe({"scan", damaged, "--scenario", "lost", "--fs", "FAT", "--md5"}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    // One rebuilt volume, named after the disk block where its cluster 2 lies.
    std::set<std::string> volumes;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        volumes.insert(line.substr(0, line.find_first_of("/\t")));
    EXPECT_EQ(volumes.size(), 1u) << out.substr(0, 2000);
    // The live tree comes back whole, fragmented files and folders included (the table was found).
    std::vector<Listed> live;
    for (const Listed& l : test::tskListing(image))
        if (!l.deleted) live.push_back(l);
    compareWithTsk(test::parseProbeRows(out, true), live, image, 0, true, false);
}

INSTANTIATE_TEST_SUITE_P(Images, ProbeFatRebuilt, ::testing::Values("fat12.img", "fat16.img", "fat32.img"),
                         [](const auto& info) {
                             const std::string n = info.param;
                             return n.substr(0, n.find('.'));
                         });

// A quick format cleared the table and the root; the folders' clusters still lie where they were, each
// folder in clusters side by side, some long names across a cluster edge. The lost-file scan gives back
// the tree as it was before the format (what the probe and fls list of the original image): every folder
// once, every file by its long name with its size, time and content. Only the top folder's own name,
// which stood in the cleared root, is gone: it comes back as "Orphaned folders/Cluster n".
TEST(ProbeFatReformat, LostScanGivesBackTheTreeBeforeTheFormat) {
    SALVOR_NEED_PROBE();
    SALVOR_FAT_IMAGE(original, "fmt32orig.img");
    test::ImageGuard guardOriginal(original);
    SALVOR_FAT_IMAGE(formatted, "fmt32.img");
    test::ImageGuard guardFormatted(formatted);
    SALVOR_NEED_TOOL("fls");
    SALVOR_NEED_TOOL("icat");
    int exitCode = -1;
    const std::string scan =
        test::runProbe({"scan", formatted, "--scenario", "lost", "--fs", "FAT", "--md5"}, &exitCode);
    const auto found = test::parseProbeRows(scan, true);
    EXPECT_EQ(exitCode, 0);
    const auto before = test::parseProbeRows(test::runProbe({"ls", original, "--md5"}, &exitCode));
    EXPECT_EQ(exitCode, 0);
    const std::vector<Listed> theirs = test::tskListing(original);
    ASSERT_FALSE(theirs.empty());

    // The one folder the scan could not name.
    std::set<std::string> lostNames;
    for (const auto& [path, row] : found)
        if (path.rfind("Orphaned folders/", 0) == 0)
            lostNames.insert(path.substr(0, path.find('/', std::strlen("Orphaned folders/"))));
    ASSERT_EQ(lostNames.size(), 1u);
    const std::string top = *lostNames.begin();
    auto mapped = [&](const std::string& path) { return top + path.substr(path.find('/')); };

    size_t folders = 0;
    size_t sampled = 0;
    for (const Listed& l : theirs) {
        SCOPED_TRACE(l.path);
        if (l.path == "Top") continue;  // its name and times stood in the root
        ASSERT_EQ(l.path.rfind("Top/", 0), 0u);
        folders += l.folder;
        const auto it = found.find(mapped(l.path));
        if (it == found.end()) {
            ADD_FAILURE() << "missing";
            continue;
        }
        const Row& r = it->second;
        EXPECT_EQ(r.kind, l.folder ? "d" : "r");
        EXPECT_EQ(r.modified, l.modified);
        if (l.folder) continue;
        EXPECT_EQ(r.size, l.size);
        ASSERT_TRUE(before.count(l.path));
        EXPECT_EQ(r.md5, before.at(l.path).md5);
        // The probe's MD5s of the original stand for icat's: a sample ties them together.
        if (sampled++ % 40 == 0) {
            EXPECT_EQ(r.md5, Md5::hexOf(icat(original, 0, l)));
        }
    }
    // Nothing else: no folder split into pieces, no file twice under a short name. Besides what lies below
    // the top folder, the scan lists "Orphaned folders" and the top folder's stand-in.
    EXPECT_EQ(found.size(), theirs.size() - 1 + 2);
    size_t foundFolders = 0;
    for (const auto& [path, row] : found) foundFolders += row.kind == "d";
    EXPECT_EQ(foundFolders, folders + 2);
}

TEST(ProbeFatSave, RestoresContentTimesAndReadOnly) {
    SALVOR_NEED_PROBE();
    SALVOR_FAT_IMAGE(image, "attr12.img");
    test::ImageGuard guardImage(image);
    SALVOR_NEED_TOOL("icat");
    test::TempFolder folder;
    const std::string browsed = folder.path() + "/browsed";
    const std::string scanned = folder.path() + "/scanned";
    int exitCode = -1;
    test::runProbe({"save", image, "--to", browsed}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    test::runProbe({"save", image, "--to", scanned, "--scenario", "deleted", "--fs", "FAT"}, &exitCode);
    EXPECT_EQ(exitCode, 0);

    std::map<std::string, Listed> byPath;
    for (const Listed& l : test::tskListing(image)) byPath[l.path] = l;
    struct Case {
        std::string saved;
        const char* path;
        bool readOnly;
    };
    // The deleted scan puts a volume's items below the volume's folder.
    const Case cases[] = {{browsed + "/Sub/RO.TXT", "Sub/RO.TXT", true},
                          {browsed + "/Sub/data file.bin", "Sub/data file.bin", false},
                          {scanned + "/ATTRS/Sub/gone file.bin", "Sub/gone file.bin", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        ASSERT_TRUE(byPath.count(c.path));
        const Listed& l = byPath[c.path];
        struct stat st {};
        ASSERT_EQ(::stat(c.saved.c_str(), &st), 0);
        std::ifstream in(c.saved, std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(content, icat(image, 0, l));
        EXPECT_EQ(st.st_mtime, l.modified);
        EXPECT_EQ((st.st_mode & 0222) == 0, c.readOnly);
    }
}

}  // namespace
}  // namespace salvor
