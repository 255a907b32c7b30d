// The FAT reader on real images against The Sleuth Kit: listing (names, sizes, times, deleted flags) and
// content, bare volumes and a volume inside an MBR partition.

#include <gtest/gtest.h>

#include <cstdio>

#include "disk/image_disk.h"
#include "fs/fat/fat_fixtures.h"

namespace salvor {
namespace {

using test::Listed;

struct Mounted {
    std::unique_ptr<TImageDisk> disk;
    std::unique_ptr<TFATVolume> volume;
};

Mounted mountImage(const std::string& path, int64_t diskOffset = 0) {
    Mounted m;
    m.disk = std::make_unique<TImageDisk>(path);
    m.volume = std::make_unique<TFATVolume>(m.disk.get(), nullptr);
    if (diskOffset) m.volume->setDiskOffset(diskOffset);
    EXPECT_TRUE(m.volume->mount(true)) << path;
    return m;
}

struct ImageCase {
    const char* image;
    uint64_t sectorOffset;
    TFatType type;
    const char* label;
    bool deletedContentIntact;  // nothing was written after the deletions
};

const ImageCase kImages[] = {
    {"fat12.img", 0, TFatType::FAT12, "SALVOR12", true},
    {"fat16.img", 0, TFatType::FAT16, "SALVOR16", false},
    {"fat32.img", 0, TFatType::FAT32, "SALVOR32", false},
    {"fat32s4k.img", 0, TFatType::FAT32, "SECTORS4K", true},
    {"full12.img", 0, TFatType::FAT12, "FULLROOT", true},
    {"mbr.img", 2048, TFatType::FAT16, "INPART", true},
    // The deleted file there is read by the guess in its own test (FatGuess).
    {"split12.img", 0, TFatType::FAT12, "SPLIT", false},
};

class FatImage : public ::testing::TestWithParam<ImageCase> {};

TEST_P(FatImage, ListingAndContentMatchTheSleuthKit) {
    const ImageCase& c = GetParam();
    SALVOR_FAT_IMAGE(path, c.image);
    SALVOR_NEED_TOOL("fls");
    SALVOR_NEED_TOOL("icat");
    Mounted m = mountImage(path, static_cast<int64_t>(c.sectorOffset * 512));
    EXPECT_EQ(m.volume->getFatType(), c.type);
    EXPECT_EQ(m.volume->getName(), c.label);

    // The layout as fsstat gives it: first data sector, last cluster, cluster size, first table.
    std::string fsstat;
    std::vector<std::string> argv = {"fsstat"};
    if (c.sectorOffset) argv.insert(argv.end(), {"-o", std::to_string(c.sectorOffset)});
    argv.push_back(path);
    ASSERT_EQ(test::runProgram(argv, &fsstat), 0);
    auto number = [&](const std::string& key, int which) -> int64_t {
        const size_t at = fsstat.find(key);
        if (at == std::string::npos) return -1;
        int64_t a = -1, b = -1;
        std::sscanf(fsstat.c_str() + at + key.size(), "%ld - %ld", &a, &b);
        return which == 0 ? a : b;
    };
    const int64_t sector = number("Sector Size: ", 0);
    EXPECT_EQ(m.volume->getVolDataOfs(), number("** Cluster Area: ", 0) * sector);
    EXPECT_EQ(m.volume->lastCluster(), number("Total Cluster Range: ", 1));
    EXPECT_EQ(m.volume->clusterSize(), number("Cluster Size: ", 0));
    EXPECT_EQ(m.volume->getFAT()->getFatOfs(), number("* FAT 0: ", 0) * sector);
    EXPECT_EQ(m.volume->getFAT()->getFatSize(),
              (number("* FAT 0: ", 1) - number("* FAT 0: ", 0) + 1) * sector);

    const std::vector<Listed> theirs = test::tskListing(path, c.sectorOffset);
    ASSERT_FALSE(theirs.empty());
    const std::vector<Listed> ours = test::ourListing(m.volume->getRootItem());
    std::vector<std::string> a, b;
    for (const Listed& l : theirs) a.push_back(test::describe(l));
    for (const Listed& l : ours) b.push_back(test::describe(l));
    EXPECT_EQ(b, a);
    if (a != b) return;

    size_t sampled = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        const Listed& mine = ours[i];
        if (mine.folder || (mine.deleted && !c.deletedContentIntact)) continue;
        SCOPED_TRACE(mine.path);
        if (mine.size == 0) {
            EXPECT_EQ(test::readAll(mine.item), "");
            continue;
        }
        // One of each 50 of the folder of 1,000 files is enough.
        if (mine.path.rfind("Many/", 0) == 0 && sampled++ % 50 != 0) continue;
        std::string expected;
        argv = {"icat"};
        if (mine.deleted) argv.push_back("-r");
        if (c.sectorOffset) argv.insert(argv.end(), {"-o", std::to_string(c.sectorOffset)});
        argv.insert(argv.end(), {path, std::to_string(theirs[i].inode)});
        ASSERT_EQ(test::runProgram(argv, &expected), 0);
        // Odd piece sizes so that reads start and end inside clusters.
        EXPECT_TRUE(test::readAll(mine.item, 4093) == expected) << "content differs";
    }
}

INSTANTIATE_TEST_SUITE_P(Images, FatImage, ::testing::ValuesIn(kImages), [](const auto& info) {
    std::string n = info.param.image;
    return n.substr(0, n.find('.'));
});

}  // namespace
}  // namespace salvor
