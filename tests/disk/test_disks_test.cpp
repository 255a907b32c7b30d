// The disks of the test-image mode: the sparse disk's window over its image, the file-system simulation
// disk, and the manager's scan that lists them only while SALVORTESTROOT names a folder.

#include "disk/test_disks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "disk/disk_manager.h"
#include "platform/temp_folder.h"

using namespace salvor;
using salvor::test::TempFolder;

namespace {

// A sparse image of the given size whose named blocks start with their own number (8 bytes, little-endian).
void makeImage(const std::string& path, uint64_t bytes, const std::vector<uint64_t>& markedBlocks) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0);
    for (const uint64_t b : markedBlocks) ASSERT_EQ(::pwrite(fd, &b, 8, static_cast<off_t>(b * 512)), 8);
    ::close(fd);
}

uint64_t blockMark(const std::vector<uint8_t>& buffer, size_t block) {
    uint64_t v = 0;
    std::memcpy(&v, buffer.data() + block * 512, 8);
    return v;
}

bool allZero(const std::vector<uint8_t>& buffer, size_t firstBlock, size_t blocks) {
    return std::all_of(buffer.begin() + firstBlock * 512, buffer.begin() + (firstBlock + blocks) * 512,
                       [](uint8_t b) { return b == 0; });
}

// Sets an environment variable for one test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : fName(name) {
        if (const char* old = std::getenv(name)) fOld = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (fOld)
            ::setenv(fName, fOld->c_str(), 1);
        else
            ::unsetenv(fName);
    }

private:
    const char* fName;
    std::optional<std::string> fOld;
};

}  // namespace

TEST(TestDisks, SparseDiskShowsItsImageInAWindowOfZeros) {
    TempFolder temp;
    const uint64_t kImageBlocks = (1ull << 30) / 512;
    makeImage(temp / "one.img", 1ull << 30, {0, 1, 2, 3, 4, 5, kImageBlocks - 6, kImageBlocks - 1});
    auto disk = makeObject<TSparseDisk>(temp / "one.img");
    EXPECT_EQ(disk->getID(), "SparseDisk_one.img");
    EXPECT_EQ(disk->getName(), "Sparse image (one.img)");
    EXPECT_EQ(disk->getBlockCount(), (1ull << 32) / 512);
    EXPECT_EQ(disk->imageStart(), 4194304u);
    EXPECT_EQ(disk->imageEnd(), 6291455u);

    struct Case {
        const char* what;
        uint64_t first;
        size_t blocks;
        size_t imageFrom;    // the first block of the buffer that shows the image
        size_t imageBlocks;  // how many do
        uint64_t firstMark;  // the image block shown first
    };
    const Case cases[] = {
        {"across the end of the image", 6291450, 10, 0, 6, kImageBlocks - 6},
        {"across the start of the image", 4194300, 10, 4, 6, 0},
        {"before the image", 100, 4, 0, 0, 0},
        {"after the image", 8388600, 8, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> buffer(c.blocks * 512, 0xEE);  // what the caller had there never shows
        ASSERT_TRUE(disk->readBlocks(buffer, c.first));
        EXPECT_TRUE(allZero(buffer, 0, c.imageFrom));
        EXPECT_TRUE(allZero(buffer, c.imageFrom + c.imageBlocks, c.blocks - c.imageFrom - c.imageBlocks));
        if (c.imageBlocks) {
            EXPECT_EQ(blockMark(buffer, c.imageFrom), c.firstMark);
            EXPECT_EQ(blockMark(buffer, c.imageFrom + c.imageBlocks - 1),
                      c.firstMark == 0 ? 5 : kImageBlocks - 1);
        }
    }
    std::vector<uint8_t> block(512, 1);
    EXPECT_FALSE(disk->writeBlocks(1, block.data(), 4194304));
    EXPECT_FALSE(disk->open(true));
    disk->teardown();

    // An image that does not fit before the end starts at block 0.
    makeImage(temp / "three.img", 3ull << 30, {0});
    auto big = makeObject<TSparseDisk>(temp / "three.img");
    EXPECT_EQ(big->imageStart(), 0u);
    big->teardown();
}

TEST(TestDisks, FileSystemSimulationReadsZeros) {
    auto sim = makeObject<TFileSystemSimDisk>();
    EXPECT_EQ(sim->getID(), "FSSIM");
    EXPECT_EQ(sim->getBlockCount(), 134217728u);
    std::vector<uint8_t> buffer(8 * 512, 0xEE);
    ASSERT_TRUE(sim->readBlocks(buffer, 134217728u - 8));
    EXPECT_TRUE(allZero(buffer, 0, 8));
    EXPECT_FALSE(sim->readBlocks(buffer, 134217728u - 7));
    EXPECT_FALSE(sim->writeBlocks(1, buffer.data(), 0));
    sim->teardown();
}

TEST(TestDisks, TestModeListsTheTestImagesOnlyWhenAsked) {
    TempFolder temp;
    std::filesystem::create_directories(temp / "images/sub");
    makeImage(temp / "images/a.img", 1 << 20, {0});
    makeImage(temp / "images/sub/b.dmg", 1 << 20, {0});
    makeImage(temp / "images/fat_ok.img", 1 << 20, {0});
    makeImage(temp / "images/notes.txt", 512, {});
    std::filesystem::create_symlink(temp / "images/a.img", temp / "images/link.img");

    auto ids = [](TDiskManager& m) {
        std::vector<std::string> list;
        for (int32_t i = 0; i < m.getDiskCount(); ++i) list.push_back(m.getDisk(i)->getID());
        return list;
    };
    TDiskManager manager;
    {
        ScopedEnv unset("SALVORTESTROOT", "");
        manager.scanForDisks();
        EXPECT_TRUE(ids(manager).empty());
    }
    ScopedEnv root("SALVORTESTROOT", temp.path());
    manager.scanForDisks();
    EXPECT_EQ(ids(manager), (std::vector<std::string>{"ImageDisk_a.img", "ImageDisk_fat_ok.img",
                                                      "ImageDisk_b.dmg", "SparseDisk_fat_ok.img", "FSSIM"}));
    // A second scan lists the same disks again.
    manager.scanForDisks();
    EXPECT_EQ(ids(manager).size(), 5u);
}
