/*
 * Exercises partitions as disks of their own: block numbers count from the partition's start and
 * are turned into blocks of the parent. Four of the tests put a TPartition over a MemoryDisk,
 * whose byte pattern and journal show what reached the device; the last one scans a real image
 * file. The parent owns the partitions added to it, and a partition's opening counts on the
 * parent, so the parent's lock count is followed through open, close and teardown.
 */
#include "disk/partition.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <vector>

#include "disk/image_disk.h"
#include "disk/partition_fixtures.h"
#include "disk/partition_memory_disk.h"
#include "platform/temp_folder.h"

using namespace salvor;
using salvor::test::ptable::MemoryDisk;

namespace {

// Adds a partition over [first, last] of the parent and returns it.
TPartition* addPartitionTo(TDisk& parent, const std::string& name, uint64_t first, uint64_t last) {
    // The raw pointer is taken before the move, since the parent owns the partition afterwards; a
    // refused partition gives null, not a pointer to something already discarded.
    auto p = std::make_unique<TPartition>(name, &parent, first, last);
    TPartition* raw = p.get();
    return parent.addPartition(std::move(p)) ? raw : nullptr;
}

}  // namespace

TEST(PartitionDisk, ReadsAndWritesStayInsideItsRange) {
    MemoryDisk parent("parent", 100);
    TPartition* part = addPartitionTo(parent, "p", 10, 19);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->getBlockCount(), 10u);
    EXPECT_EQ(part->getParentBaseBlock(), 10u);
    EXPECT_FALSE(part->isWholePhysicalDisk());

    std::vector<uint8_t> buf(512 * 10);
    ASSERT_TRUE(part->readBlocks(buf, 0));
    // Byte k of parent block n holds 7 * n + k modulo 256, so a read shifted by even one block
    // would not match.
    EXPECT_EQ(std::memcmp(buf.data(), parent.block(10), buf.size()), 0);

    struct Case {
        uint64_t first;
        uint32_t count;
        bool ok;
    };
    // Partition block 9 is parent block 19, the last one inside. The row with UINT64_MAX is there
    // for the sum: first + count wraps to 1, which a plain comparison with the 10 blocks would
    // accept.
    const Case cases[] = {
        {9, 1, true}, {9, 2, false}, {10, 1, false}, {0, 11, false}, {UINT64_MAX, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.count));
        std::vector<uint8_t> data(512 * c.count, 0xA5);
        const std::vector<uint8_t> after(parent.block(20), parent.block(21));
        std::vector<uint8_t> out(512 * c.count);
        EXPECT_EQ(part->readBlocks(out, c.first), c.ok);
        EXPECT_EQ(part->writeBlocks(c.count, data.data(), c.first), c.ok);
        // The block after the partition is never touched.
        EXPECT_EQ(std::memcmp(parent.block(20), after.data(), 512), 0);
    }
    // Only the row 9+1 may write; this byte was 19 * 7 = 133 (0x85) before it.
    EXPECT_EQ(parent.block(19)[0], 0xA5);
    // Byte reads go through the same range.
    uint8_t bytes[2] = {};
    EXPECT_TRUE(part->read({bytes, 1}, 10 * 512 - 1));
    EXPECT_FALSE(part->read(bytes, 10 * 512 - 1));
}

TEST(PartitionDisk, PartitionPastItsParentReadsOnlyWhatTheParentHas) {
    MemoryDisk parent("parent", 100);
    TPartition* part = addPartitionTo(parent, "p", 95, 110);
    ASSERT_TRUE(part);
    // The partition claims 16 blocks, but the parent ends at block 99, so partition blocks 0 to 4
    // exist and block 5 would be parent block 100.
    std::vector<uint8_t> buf(512 * 6, 0xEE);
    EXPECT_TRUE(part->readBlocks(std::span(buf).first(5 * 512), 0));
    EXPECT_FALSE(part->readBlocks(std::span(buf).first(512), 5));
    EXPECT_FALSE(part->writeBlocks(1, buf.data(), 5));
}

TEST(PartitionDisk, OpensAreCountedOnTheParent) {
    std::vector<std::string> journal;
    auto parent = std::make_unique<MemoryDisk>("parent", 100, &journal);
    TPartition* part = addPartitionTo(*parent, "p", 10, 19);
    ASSERT_EQ(parent->getLockCount(), 1);

    ASSERT_TRUE(part->open(false));
    ASSERT_TRUE(part->open(false));
    // The MemoryDisk starts with a count of 1 of its own; two openings of the partition add just
    // one more, given back once both are closed.
    EXPECT_EQ(parent->getLockCount(), 2);
    part->close();
    part->close();
    // Going back to the whole disk after browsing a partition: the disk is still open.
    EXPECT_EQ(parent->getLockCount(), 1);
    EXPECT_TRUE(parent->deviceOpen());

    // A refused duplicate is discarded without closing the parent.
    EXPECT_FALSE(parent->addPartition(std::make_unique<TPartition>("p", parent.get(), 10, 19)));
    EXPECT_EQ(parent->getLockCount(), 1);

    // Teardown with a partition still open: the partition gives its opening back first, then the
    // device closes once, and only then is anything freed.
    ASSERT_TRUE(part->open(false));
    EXPECT_EQ(parent->getLockCount(), 2);
    parent->teardown();
    EXPECT_EQ(parent->getLockCount(), 0);
    EXPECT_EQ(parent->getPartitionCount(), 0u);
    parent.reset();
    EXPECT_EQ(journal, (std::vector<std::string>{"parent open", "parent close", "parent destroy"}));
}

TEST(PartitionDisk, IdAndGeometryFollowTheParent) {
    MemoryDisk parent("parent", 100, nullptr, 2048);
    TPartition part("Part00 (FAT)", &parent, 16, 196);
    EXPECT_EQ(part.getID(), "parent_Partition_Part00 (FAT)_16_196_2048");
    EXPECT_EQ(part.getBlockSize(), 2048u);
    EXPECT_EQ(part.getBlockSizeLog2(), 11u);
    EXPECT_EQ(part.getSize(), 181u * 2048);
    EXPECT_EQ(part.getTypeText(), "Unknown");
    part.setPartType(TPartitionType::FAT);
    EXPECT_EQ(part.getTypeText(), "FAT");
    // First after last means empty: 10 - 20 + 1 in unsigned arithmetic would otherwise give a huge
    // count.
    TPartition empty("e", &parent, 20, 10);
    EXPECT_EQ(empty.getBlockCount(), 0u);
}

TEST(PartitionDisk, ImagePartitionReadsTheImageAtItsStart) {
    SALVOR_PARTITION_IMAGE(fixture, "mbr.img");
    salvor::test::TempFolder folder;
    const std::string path = folder / "mbr.img";
    // The marker goes into a private copy, as the fixture image is shared by the tests of a build
    // tree.
    ASSERT_EQ(salvor::test::ptable::runProgram({"cp", "--sparse=always", fixture, path}), 0);
    // A marker in the first block of the first logical partition (block 20480 of the image).
    const std::string marker = "first block of the logical partition";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, marker.data(), marker.size(), 20480 * 512), ssize_t(marker.size()));
    ::close(fd);

    auto image = std::make_unique<TImageDisk>(path);
    ASSERT_TRUE(image->scanPartitionTable());
    ASSERT_EQ(image->getPartitionCount(), 5u);
    uint64_t distance = 0;
    EXPECT_GE(image->getPartitionTableRanges().findRange(18432, distance), 0);

    auto* p2 = dynamic_cast<TPartition*>(image->getPartition(2));
    ASSERT_TRUE(p2);
    EXPECT_EQ(p2->getName(), "Part02 (FAT)");
    EXPECT_EQ(p2->getTypeText(), "FAT");
    EXPECT_EQ(p2->getPartType(), TPartitionType::FAT);
    EXPECT_EQ(p2->tableBlock, 18432u);
    EXPECT_EQ(p2->getBlockCount(), 4096u);
    std::vector<uint8_t> block(512);
    ASSERT_TRUE(p2->readBlocks(block, 0));
    EXPECT_EQ(std::string(block.begin(), block.begin() + marker.size()), marker);
    image->teardown();
}
