// salvor-probe on HFS+ images written by xorriso (inside an Apple partition map, with 2048- and 512-byte
// allocation blocks, in an HFS wrapper) against The Sleuth Kit: ls of the tree with content digests, the
// lost-volume scan of a map whose entry is gone (from the primary and from the alternate header), the
// lost-file scan of a volume without its primary header, saving with times, the read-only attribute and
// the resource fork, and a plain HFS volume that is not taken for HFS+.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "core/byte_view.h"
#include "core/md5.h"
#include "fs/hfs/hfs_fixtures.h"
#include "platform/temp_folder.h"
#include "support/image_guard.h"

namespace salvor {
namespace {

using test::HfsEntry;

#define SALVOR_NEED_TSK()                                                                                    \
    SALVOR_NEED_TOOL("fls");                                                                                 \
    SALVOR_NEED_TOOL("icat");                                                                                \
    SALVOR_NEED_TOOL("mmls");

// Files whose content is compared with icat's: all but 396 of the 400 in Many.
bool sampled(const HfsEntry& e) {
    return e.path.rfind("Many/", 0) != 0 || e.path.ends_with("00.txt");
}

// What TSK says of the volume: its entries and the digests of the sampled files' data forks.
struct Oracle {
    std::vector<HfsEntry> entries;
    std::map<std::string, std::string> digests;  // by catalog id
};

Oracle oracleOf(const std::string& image, uint64_t sectorOffset) {
    Oracle o;
    o.entries = test::hfsListing(image, sectorOffset);
    std::vector<std::string> ids;
    for (const HfsEntry& e : o.entries)
        if (!e.folder && sampled(e)) ids.push_back(std::to_string(e.id));
    o.digests = test::hfsDigests(image, sectorOffset, ids);
    return o;
}

// Every entry of theirs is in ours (paths under prefix) with its kind, time, size and content; ours has
// nothing more there.
void expectSameTree(const std::map<std::string, test::ProbeListRow>& ours, const Oracle& theirs,
                    const std::string& prefix = "") {
    ASSERT_FALSE(theirs.entries.empty());
    size_t under = 0;
    for (const auto& [path, row] : ours) under += path.rfind(prefix, 0) == 0 && path.size() > prefix.size();
    EXPECT_EQ(under, theirs.entries.size());
    for (const HfsEntry& e : theirs.entries) {
        SCOPED_TRACE(e.path);
        const auto it = ours.find(prefix + e.path);
        if (it == ours.end()) {
            ADD_FAILURE() << "missing";
            continue;
        }
        const test::ProbeListRow& r = it->second;
        EXPECT_EQ(r.kind, e.folder ? "d" : "r");
        EXPECT_EQ(r.modified, e.modified);
        if (e.folder) continue;
        EXPECT_EQ(r.size, e.size);
        if (sampled(e)) {
            EXPECT_EQ(r.md5, theirs.digests.at(std::to_string(e.id)));
        }
    }
}

struct ImageCase {
    const char* image;
    bool inMap;  // the volume is a partition of an Apple partition map
};
// hfs: blocks of 2048, a resource fork, a file of ten extents (two in the extents overflow file);
// hfs512: blocks of 512; hfs-wrapper: the volume of hfs.iso inside an HFS wrapper.
const ImageCase kImages[] = {{"hfs.iso", true}, {"hfs512.iso", true}, {"hfs-wrapper.img", false}};

class ProbeHfs : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ProbeHfs, LsMatchesTheSleuthKit) {
    SALVOR_NEED_PROBE();
    SALVOR_NEED_TSK();
    const ImageCase& c = GetParam();
    SALVOR_HFS_IMAGE(image, c.image);
    test::ImageGuard guard(image);
    const uint64_t start = c.inMap ? test::hfsPartitionStart(image) : 0;
    ASSERT_TRUE(start || !c.inMap);
    std::vector<std::string> args = {"ls", image, "--fs", "hfs", "--md5"};
    if (c.inMap) args.insert(args.end(), {"--offset", std::to_string(start * 512)});
    int exitCode = -1;
    const auto ours = test::parseProbeRows(test::runProbe(args, &exitCode));
    EXPECT_EQ(exitCode, 0);
    expectSameTree(ours, oracleOf(image, start));
}

INSTANTIATE_TEST_SUITE_P(Images, ProbeHfs, ::testing::ValuesIn(kImages),
                         [](const ::testing::TestParamInfo<ImageCase>& info) {
                             std::string n = info.param.image;
                             n = n.substr(0, n.find('.'));
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// hfs-lostmap: the map entry of the volume is zeroed; hfs-lostalt: its primary header too, so that only
// the alternate header near the volume's end finds it.
class ProbeHfsLostVolume : public ::testing::TestWithParam<const char*> {};

TEST_P(ProbeHfsLostVolume, ScanFindsThePartition) {
    SALVOR_NEED_PROBE();
    SALVOR_NEED_TSK();
    SALVOR_HFS_IMAGE(intact, "hfs.iso");
    SALVOR_HFS_IMAGE(image, GetParam());
    test::ImageGuard guard(image);
    const uint64_t start = test::hfsPartitionStart(intact);
    int exitCode = -1;
    const std::string out = test::runProbe(
        {"scan", image, "--scenario", "volumes", "--fs", "hfs", "--files", "--md5"}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    // One partition (lost, first block, block count ...), in blocks of the image's disk.
    std::vector<std::vector<std::string>> partitions;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("lost\t", 0) == 0) partitions.push_back(test::splitTabs(line));
    ASSERT_EQ(partitions.size(), 1u) << out;
    ASSERT_GE(partitions[0].size(), 6u);
    EXPECT_EQ(std::stoull(partitions[0][1]) * std::stoull(partitions[0][4]), start * 512);
    EXPECT_EQ(partitions[0][5], "HFS Test");
    expectSameTree(test::parseProbeRows(out), oracleOf(intact, start), "lost@" + partitions[0][1] + "/");
}

INSTANTIATE_TEST_SUITE_P(Images, ProbeHfsLostVolume, ::testing::Values("hfs-lostmap.iso", "hfs-lostalt.iso"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).find("alt") != std::string::npos ? "alternate"
                                                                                             : "primary";
                         });

// Without its primary header the volume does not mount; the lost-file scan reads the catalog leaves and
// files what they hold into the volume its alternate header describes.
TEST(ProbeHfsScan, LostFileScanReadsCatalogLeaves) {
    SALVOR_NEED_PROBE();
    SALVOR_NEED_TSK();
    SALVOR_HFS_IMAGE(intact, "hfs.iso");
    SALVOR_HFS_IMAGE(image, "hfs-lostalt.iso");
    test::ImageGuard guard(image);
    const uint64_t start = test::hfsPartitionStart(intact);
    int exitCode = -1;
    test::runProbe({"ls", image, "--offset", std::to_string(start * 512), "--fs", "hfs"}, &exitCode);
    EXPECT_NE(exitCode, 0) << "the volume without its primary header mounted";
    const auto ours = test::parseProbeRows(
        test::runProbe({"scan", image, "--scenario", "lost", "--fs", "hfs", "--md5"}, &exitCode));
    EXPECT_EQ(exitCode, 0);
    expectSameTree(ours, oracleOf(intact, start), "Volume 1/");
}

// A copy of a catalog leaf before the volume (as a journal or an old copy would leave one): its records
// wait for the volume that the alternate header closes, and each folder and file is filed once.
TEST(ProbeHfsScan, CopiedLeafGivesEachItemOnce) {
    SALVOR_NEED_PROBE();
    SALVOR_NEED_TSK();
    SALVOR_HFS_IMAGE(intact, "hfs.iso");
    SALVOR_HFS_IMAGE(lost, "hfs-lostalt.iso");
    const uint64_t start = test::hfsPartitionStart(intact) * 512;
    std::ifstream in(lost, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::ifstream whole(intact, std::ios::binary);
    std::vector<uint8_t> header(512);
    whole.seekg(static_cast<std::streamoff>(start + 1024));
    whole.read(reinterpret_cast<char*>(header.data()), 512);
    const ByteView h(header);
    const uint64_t catalog = start + uint64_t{h.be32(272 + 16)} * h.be32(40);
    const ByteView node0 = ByteView(bytes).sub(catalog, 512);
    const uint32_t nodeSize = node0.be16(14 + 18), firstLeaf = node0.be32(14 + 10);
    const uint64_t copyAt = 25 * 2048;  // in the ISO 9660 data before the volume
    ASSERT_LT(copyAt + nodeSize, start);
    std::copy_n(bytes.begin() + static_cast<int64_t>(catalog + uint64_t{firstLeaf} * nodeSize), nodeSize,
                bytes.begin() + static_cast<int64_t>(copyAt));
    test::TempFolder folder;
    const std::string image = folder.path() + "/copied-leaf.iso";
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    int exitCode = -1;
    const auto ours = test::parseProbeRows(
        test::runProbe({"scan", image, "--scenario", "lost", "--fs", "hfs", "--md5"}, &exitCode));
    EXPECT_EQ(exitCode, 0);
    expectSameTree(ours, oracleOf(intact, start / 512), "Volume 1/");
}

TEST(ProbeHfsSave, RestoresContentTimesReadOnlyAndResourceFork) {
    SALVOR_NEED_PROBE();
    SALVOR_NEED_TSK();
    SALVOR_HFS_IMAGE(image, "hfs-wrapper.img");
    test::ImageGuard guard(image);
    const Oracle theirs = oracleOf(image, 0);
    std::map<std::string, HfsEntry> byPath;
    for (const HfsEntry& e : theirs.entries) byPath[e.path] = e;
    ASSERT_TRUE(byPath.count("with-rsrc.txt"));
    const std::string rsrcId = std::to_string(byPath["with-rsrc.txt"].id) + "-4353";
    const auto rsrc = test::hfsDigests(image, 0, {rsrcId});
    ASSERT_TRUE(rsrc.count(rsrcId));

    test::TempFolder folder;
    const std::string to = folder.path() + "/out";
    int exitCode = -1;
    test::runProbe({"save", image, "--to", to, "with-rsrc.txt", "locked.txt", "frag.bin", "Docs"}, &exitCode);
    ASSERT_EQ(exitCode, 0);
    auto md5Of = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Md5::hexOf(std::string(std::istreambuf_iterator<char>(in), {}));
    };
    for (const char* path : {"with-rsrc.txt", "locked.txt", "frag.bin", "Docs/Nested/Deep/last.dat"}) {
        SCOPED_TRACE(path);
        const HfsEntry& e = byPath.at(path);
        struct stat st {};
        ASSERT_EQ(::stat((to + "/" + path).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, e.modified);
        EXPECT_EQ((st.st_mode & S_IWUSR) == 0, std::string(path) == "locked.txt");
        EXPECT_EQ(md5Of(to + "/" + path), theirs.digests.at(std::to_string(e.id)));
    }
    EXPECT_EQ(md5Of(to + "/with-rsrc.txt:rsrc"), rsrc.at(rsrcId));
    // Forks that are empty leave nothing beside their file.
    EXPECT_FALSE(std::filesystem::exists(to + "/locked.txt:rsrc"));
}

TEST(ProbeHfsHostile, PlainHfsIsNotTakenForHfsPlus) {
    SALVOR_NEED_PROBE();
    SALVOR_HFS_IMAGE(image, "hfs-plain.img");
    test::ImageGuard guard(image);
    int exitCode = -1;
    test::runProbe({"ls", image, "--fs", "hfs"}, &exitCode);
    EXPECT_NE(exitCode, 0);
}

}  // namespace
}  // namespace salvor
