// salvor-probe on EXT2/3 images made by mke2fs and debugfs, against The Sleuth Kit: ls of the tree with
// content digests, the deleted-file scan, the lost-volume scan of a disk whose partition table is gone,
// the lost-file scan of a volume whose primary superblock is gone, and saving with times and the
// read-only attribute.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "core/md5.h"
#include "fs/ext/ext_fixtures.h"
#include "platform/temp_folder.h"
#include "support/image_guard.h"

namespace salvor {
namespace {

using test::ProbeRow;
using test::TskEntry;

#define SALVOR_NEED_TSK()                                                                                    \
    SALVOR_NEED_TOOL("fls");                                                                                 \
    SALVOR_NEED_TOOL("icat");

// Files whose content is compared with icat's: one in 100 of the 10,000-entry folder.
bool sampled(const TskEntry& e) {
    if (e.path.rfind("Many/", 0) != 0) return true;
    return e.path.find("00.txt") != std::string::npos;
}

bool hasData(const TskEntry& e) {
    return e.kind == 'r' || e.kind == 'l';
}

// Every entry of theirs is in ours (paths under prefix) with its kind, time, size and content.
void expectSameTree(const std::map<std::string, ProbeRow>& ours, const std::vector<TskEntry>& theirs,
                    const std::map<uint64_t, std::string>& digests, const std::string& prefix = "") {
    ASSERT_FALSE(theirs.empty());
    for (const TskEntry& e : theirs) {
        SCOPED_TRACE(e.path);
        const auto it = ours.find(prefix + e.path);
        if (it == ours.end()) {
            ADD_FAILURE() << "missing";
            continue;
        }
        const ProbeRow& r = it->second;
        EXPECT_EQ(r.kind, e.kind == 'd' ? "d" : "r");
        EXPECT_EQ(r.modified, e.modified);
        if (e.kind == 'd') continue;
        EXPECT_EQ(r.size, hasData(e) ? e.size : 0);
        // icat gives NULs for a link whose target is kept in the inode: the fixture's fast link names
        // readme.txt.
        if (e.kind == 'l' && e.size < 60) {
            EXPECT_EQ(r.md5, Md5::hexOf(std::string("readme.txt")));
        } else if (hasData(e) && digests.count(e.inode)) {
            EXPECT_EQ(r.md5, digests.at(e.inode));
        }
    }
}

std::map<uint64_t, std::string> digestsOf(const std::string& image, uint64_t sectorOffset,
                                          const std::vector<TskEntry>& entries) {
    std::vector<uint64_t> inodes;
    for (const TskEntry& e : entries)
        if (hasData(e) && sampled(e) && !(e.kind == 'l' && e.size < 60)) inodes.push_back(e.inode);
    return test::icatDigests(image, sectorOffset, inodes);
}

std::vector<TskEntry> live(std::vector<TskEntry> all) {
    std::erase_if(all, [](const TskEntry& e) { return e.deleted; });
    return all;
}

struct ImageCase {
    const char* image;
    uint64_t sectorOffset;  // of the volume's partition
};
const ImageCase kImages[] = {
    {"ext2-1k.img", 0}, {"ext2-2k.img", 0}, {"ext3-4k.img", 0}, {"ext-part.img", 2048}};

std::string caseName(const ::testing::TestParamInfo<ImageCase>& info) {
    std::string n = info.param.image;
    n = n.substr(0, n.find('.'));
    std::replace(n.begin(), n.end(), '-', '_');
    return n;
}

class ProbeExt : public ::testing::TestWithParam<ImageCase> {};
// The images of a volume alone, on which debugfs deleted files; nothing is deleted on the partitioned one.
class ProbeExtDeleted : public ProbeExt {};
std::vector<ImageCase> imagesWithDeletedFiles() {
    std::vector<ImageCase> cases;
    for (const ImageCase& c : kImages)
        if (c.sectorOffset == 0) cases.push_back(c);
    return cases;
}

TEST_P(ProbeExt, LsMatchesTheSleuthKit) {
    SALVOR_NEED_PROBE();
    SALVOR_NEED_TSK();
    const ImageCase& c = GetParam();
    SALVOR_EXT_IMAGE(image, c.image);
    test::ImageGuard guard(image);
    std::vector<std::string> args = {"ls", image, "--fs", "ext", "--md5"};
    if (c.sectorOffset) args = {"ls", image, "--partition", "0.0", "--md5"};
    int exitCode = -1;
    const auto ours = test::parseProbeListing(test::runProbe(args, &exitCode));
    EXPECT_EQ(exitCode, 0);
    const auto theirs = live(test::flsListing(image, c.sectorOffset, false));
    expectSameTree(ours, theirs, digestsOf(image, c.sectorOffset, theirs));
    EXPECT_EQ(ours.size(), theirs.size());
}

// debugfs frees the blocks of what it deletes and keeps the block maps, as EXT2 does: the scan lists the
// inodes that fls -d finds, with the content icat reads through those maps.
TEST_P(ProbeExtDeleted, DeletedScanFindsWhatFlsFinds) {
    SALVOR_NEED_PROBE();
    SALVOR_NEED_TSK();
    const ImageCase& c = GetParam();
    SALVOR_EXT_IMAGE(image, c.image);
    test::ImageGuard guard(image);
    const auto theirs = test::flsListing(image, 0, true);
    ASSERT_FALSE(theirs.empty());
    int exitCode = -1;
    const auto ours = test::parseProbeListing(
        test::runProbe({"scan", image, "--scenario", "deleted", "--fs", "ext", "--md5"}, &exitCode));
    EXPECT_EQ(exitCode, 0);
    const auto digests = digestsOf(image, 0, theirs);
    std::set<std::string> expected;
    for (const TskEntry& e : theirs) {
        SCOPED_TRACE(e.path);
        const std::string name = "inode " + std::to_string(e.inode);
        expected.insert(name);
        const auto it = ours.find(name);
        ASSERT_NE(it, ours.end()) << "missing " << name;
        EXPECT_NE(it->second.flags.find("DELETED"), std::string::npos);
        EXPECT_EQ(it->second.kind, e.kind == 'd' ? "d" : "r");
        if (e.kind == 'd') continue;
        EXPECT_EQ(it->second.size, e.size);
        EXPECT_EQ(it->second.md5, digests.at(e.inode));
    }
    for (const auto& [path, row] : ours) {
        if (path.find('/') == std::string::npos) {
            EXPECT_TRUE(expected.count(path)) << path << " is not deleted";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Images, ProbeExt, ::testing::ValuesIn(kImages), caseName);
INSTANTIATE_TEST_SUITE_P(Images, ProbeExtDeleted, ::testing::ValuesIn(imagesWithDeletedFiles()), caseName);

TEST(ProbeExtScan, LostVolumeScanFindsWipedPartition) {
    SALVOR_NEED_PROBE();
    SALVOR_NEED_TSK();
    SALVOR_EXT_IMAGE(whole, "ext-part.img");
    SALVOR_EXT_IMAGE(lost, "ext-lost.img");
    test::ImageGuard guard(lost);
    int exitCode = -1;
    const std::string out =
        test::runProbe({"scan", lost, "--scenario", "volumes", "--fs", "ext", "--files", "--md5"}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    // One partition, however many superblock copies the volume keeps.
    size_t partitions = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        partitions += line.rfind("lost\t", 0) == 0 || line.rfind("lost ", 0) == 0;
    EXPECT_EQ(partitions, 1u) << out;
    const auto theirs = live(test::flsListing(whole, 2048, false));
    expectSameTree(test::parseProbeListing(out), theirs, digestsOf(whole, 2048, theirs), "lost@2048/");
}

// The primary superblock is zeroed: nothing mounts, the scan finds the copy of group 1 and rebuilds the
// tree from the directory inodes.
TEST(ProbeExtScan, LostFileScanRebuildsFromBackupSuperblock) {
    SALVOR_NEED_PROBE();
    SALVOR_NEED_TSK();
    SALVOR_EXT_IMAGE(intact, "ext2-1k.img");
    SALVOR_EXT_IMAGE(image, "ext2-nosb.img");
    test::ImageGuard guard(image);
    int exitCode = -1;
    test::runProbe({"ls", image, "--fs", "ext"}, &exitCode);
    EXPECT_NE(exitCode, 0) << "the volume without its primary superblock mounted";
    const std::string out =
        test::runProbe({"scan", image, "--scenario", "lost", "--fs", "ext", "--md5"}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    const auto ours = test::parseProbeListing(out);
    const auto theirs = live(test::flsListing(intact, 0, false));
    expectSameTree(ours, theirs, digestsOf(intact, 0, theirs), "Volume 1/");
    for (const auto& [path, row] : ours) {
        if (path.rfind("Volume 1/", 0) == 0) {
            EXPECT_NE(row.flags.find("LOST"), std::string::npos) << path;
        }
    }
}

TEST(ProbeExtSave, RestoresContentTimesAndReadOnly) {
    SALVOR_NEED_PROBE();
    SALVOR_EXT_IMAGE(image, "ext2-1k.img");
    test::ImageGuard guard(image);
    test::TempFolder folder;
    const std::string to = folder.path() + "/out";
    int exitCode = -1;
    test::runProbe({"save", image, "--to", to, "a.bin", "ro.txt", "Docs"}, &exitCode);
    ASSERT_EQ(exitCode, 0);
    struct Case {
        const char* path;
        int64_t modified;
        bool writable;
    };
    const Case cases[] = {{"a.bin", 1546398245, true},
                          {"ro.txt", 1614834367, false},
                          {"Docs/Nested/deep.txt", 1614834367, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        struct stat st {};
        ASSERT_EQ(::stat((to + "/" + c.path).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, c.modified);
        EXPECT_EQ((st.st_mode & S_IWUSR) != 0, c.writable);
    }
    std::ifstream in(to + "/ro.txt");
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
}

// thirteen.bin's third block pointer set to 9,000,000 with debugfs, far past the volume's end: the save
// writes the whole file, those 1,024 bytes as zeros and named, the rest as icat gives it from the untouched
// volume; it is saved damaged and the exit is 1. ls flags it Damaged.
TEST(ProbeExtSave, PointerPastTheVolumeCostsOnlyItsBlock) {
    SALVOR_NEED_PROBE();
    SALVOR_NEED_TSK();
    SALVOR_NEED_TOOL("ifind");
    SALVOR_NEED_TOOL("debugfs");
    SALVOR_EXT_IMAGE(image, "ext2-1k.img");
    test::TempFolder folder;
    std::string inode, expected;
    ASSERT_EQ(test::runProgram({"ifind", "-f", "ext", "-n", "thirteen.bin", image}, &inode), 0);
    inode.erase(inode.find_last_not_of("\n") + 1);
    ASSERT_EQ(test::runProgram({"icat", "-f", "ext", image, inode}, &expected), 0);
    ASSERT_EQ(expected.size(), 13u * 4096 + 100);
    std::fill(expected.begin() + 2048, expected.begin() + 3072, '\0');
    const std::string damaged = folder.path() + "/pointer.img";
    std::filesystem::copy_file(image, damaged);
    ASSERT_EQ(test::runProgram({"debugfs", "-w", "-R", "sif thirteen.bin block[2] 9000000", damaged}), 0);
    test::ImageGuard guard(damaged);

    const test::ProbeHomeRun save =
        test::runProbeIn({"save", damaged, "--to", folder.path() + "/out", "thirteen.bin"}, folder.path());
    EXPECT_EQ(save.code, 1);
    EXPECT_NE(save.err.find("1024 of its 53348 bytes could not be read and are zeros (bytes 2048-3071)"),
              std::string::npos)
        << save.err;
    std::ifstream in(folder.path() + "/out/thirteen.bin", std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(saved == expected);

    int exitCode = -1;
    const auto rows = test::parseProbeListing(test::runProbe({"ls", damaged, "--fs", "ext"}, &exitCode));
    EXPECT_EQ(exitCode, 1);
    ASSERT_TRUE(rows.count("thirteen.bin"));
    EXPECT_EQ(rows.at("thirteen.bin").flags, "Damaged");
    EXPECT_EQ(rows.at("thirteen.bin").size, 13 * 4096 + 100);
}

// b/loop is a hard link to a: the listing ends and shows the link once, empty, and names it as damaged.
TEST(ProbeExtHostile, FolderLinkedIntoItselfIsListedOnce) {
    SALVOR_NEED_PROBE();
    SALVOR_EXT_IMAGE(image, "ext2-cycle.img");
    test::ImageGuard guard(image);
    int exitCode = -1;
    const auto ours = test::parseProbeListing(test::runProbe({"ls", image, "--fs", "ext"}, &exitCode));
    EXPECT_EQ(exitCode, 1);
    EXPECT_TRUE(ours.count("a/b/f.txt"));
    ASSERT_TRUE(ours.count("a/b/loop"));
    EXPECT_EQ(ours.at("a/b/loop").kind, "d");
    EXPECT_FALSE(ours.count("a/b/loop/b"));
}

// Without the root inode, the lost-file scan rebuilds the folders from their own directory inodes: the
// entries of Docs, whose own entry the root held, go below "Orphaned folders" under Docs' inode number;
// a and b/loop, which hold each other, are cut apart and kept.
TEST(ProbeExtScan, LostFileScanKeepsFoldersWhoseParentIsGone) {
    SALVOR_NEED_PROBE();
    SALVOR_NEED_TSK();
    SALVOR_EXT_IMAGE(intact, "ext2-cycle.img");
    SALVOR_EXT_IMAGE(image, "ext2-noroot.img");
    test::ImageGuard guard(image);
    std::map<std::string, uint64_t> inodes;
    for (const TskEntry& e : test::flsListing(intact, 0, false)) inodes[e.path] = e.inode;
    ASSERT_TRUE(inodes.count("Docs") && inodes.count("Docs/sub file.txt"));
    int exitCode = -1;
    const auto ours = test::parseProbeListing(
        test::runProbe({"scan", image, "--scenario", "lost", "--fs", "ext", "--md5"}, &exitCode));
    EXPECT_EQ(exitCode, 0);
    const std::string orphan = "Volume 1/Orphaned folders/inode " + std::to_string(inodes["Docs"]);
    ASSERT_TRUE(ours.count(orphan + "/sub file.txt")) << orphan;
    EXPECT_EQ(ours.at(orphan + "/sub file.txt").md5,
              test::icatDigests(intact, 0, {inodes["Docs/sub file.txt"]}).at(inodes["Docs/sub file.txt"]));
    EXPECT_TRUE(ours.count(orphan + "/Nested/deep.txt"));
    size_t inA = 0;
    for (const auto& [path, row] : ours)
        inA += path.ends_with("/b/f.txt") && row.md5 == Md5::hexOf(std::string("in a\n"));
    EXPECT_EQ(inA, 1u);
}

TEST(ProbeExtHostile, Ext4IsNotListed) {
    SALVOR_NEED_PROBE();
    SALVOR_EXT_IMAGE(image, "ext4.img");
    test::ImageGuard guard(image);
    std::string err;
    const int exitCode = test::runProgram({test::kProbePath, "ls", image, "--fs", "ext"}, nullptr, &err);
    EXPECT_NE(exitCode, 0);
}

}  // namespace
}  // namespace salvor
