// The in-memory disk: zeros past its bytes, reads and writes inside its blocks only, writes only where
// it holds bytes.

#include <gtest/gtest.h>

#include <vector>

#include "disk/memory_disk.h"

namespace salvor {
namespace {

TEST(MemoryDisk, ClaimedBlocksPastTheBytesReadAsZeros) {
    std::vector<uint8_t> bytes(700, 0xAB);
    TMemoryDisk disk(bytes, 8);
    EXPECT_EQ(disk.getBlockCount(), 8u);
    std::vector<uint8_t> buf(4 * 512, 0x11);
    ASSERT_TRUE(disk.readBlocks(buf, 0));
    for (size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(buf[i], i < 700 ? 0xAB : 0) << i;
    EXPECT_FALSE(disk.readBlocks(std::span(buf).first(2 * 512), 7));  // the second block is past the disk

    TMemoryDisk own(bytes);  // as many blocks as the bytes fill
    EXPECT_EQ(own.getBlockCount(), 2u);
}

TEST(MemoryDisk, WritesChangeOnlyTheHeldBytes) {
    TMemoryDisk disk(std::vector<uint8_t>(1024, 0), 4);
    const std::vector<uint8_t> block(512, 0x5A);
    EXPECT_TRUE(disk.writeBlocks(1, block.data(), 1));
    EXPECT_FALSE(disk.writeBlocks(1, block.data(), 2));  // claimed, but no bytes to keep it
    const std::vector<uint8_t> after = disk.bytes();
    ASSERT_EQ(after.size(), 1024u);
    EXPECT_EQ(after[511], 0);
    EXPECT_EQ(after[512], 0x5A);
    EXPECT_EQ(after[1023], 0x5A);
}

}  // namespace
}  // namespace salvor
