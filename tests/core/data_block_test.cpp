/*
 * Checks how a memory block owns or borrows its buffer, which sizes and offsets it refuses, how
 * bits are set in a bitmap, and how the recovery counters are logged and cleared. Most refusals
 * are checked three ways: the return value, the state of the block afterwards and the captured log
 * line. The fixture supplies that captured log, while the bounds of the buffers are partly left to
 * the address sanitizer, which is why whole buffers are written and lent ones are inspected
 * afterwards.
 */
#include "core/data_block.h"

#include <gtest/gtest.h>

#include "support/captured_log.h"

#include <cstring>

#include <string>
#include <vector>

#include "core/recovery_statistic.h"

namespace salvor {
namespace {

// A global logger at DEBUG2 whose lines are kept.
class LoggedTest : public ::testing::Test {
protected:
    // Matches only the start of a line, so a test may give a shortened message. Each comparison
    // adds 0 or 1 to the count.
    size_t countLines(const std::string& start) const {
        size_t n = 0;
        for (const std::string& l : fLog.lines()) n += l.rfind(start, 0) == 0;
        return n;
    }
    // The framework builds a new fixture for each test, so no test sees the lines of another.
    test::CapturedLog fLog{TLogLevel::Debug2};
};

using DataBlockTest = LoggedTest;

TEST_F(DataBlockTest, OwnsOrBorrows) {
    auto block = makeObject<TDataBlock>();
    EXPECT_EQ(block->data(), nullptr);
    EXPECT_EQ(block->getSize(), 0u);
    ASSERT_TRUE(block->alloc(512, 4));
    EXPECT_TRUE(block->ownsData());
    EXPECT_EQ(block->getSize(), 2048u);
    std::memset(block->data(), 0x11, block->getSize());  // the whole size is usable

    // Lending a buffer frees the owned one first (the sanitizer reports a leak otherwise).
    std::vector<uint8_t> lent(100, 0x22);
    ASSERT_TRUE(block->setPtr(lent.data(), 1, 100));
    EXPECT_FALSE(block->ownsData());
    EXPECT_EQ(block->data(), lent.data());
    EXPECT_EQ(block->getSize(), 100u);

    // realloc of a borrowed block allocates its own buffer and leaves the lent one alone.
    ASSERT_TRUE(block->realloc(1, 50));
    EXPECT_TRUE(block->ownsData());
    EXPECT_NE(block->data(), lent.data());
    EXPECT_EQ(lent, std::vector<uint8_t>(100, 0x22));

    // Destroying a borrowing block leaves the buffer alone: the sanitizer would report a bad free.
    ASSERT_TRUE(block->setPtr(lent.data(), 10, 10));
    block.reset();
    EXPECT_EQ(lent[99], 0x22);
    EXPECT_EQ(countLines("ERROR"), 0u);
}

TEST_F(DataBlockTest, ReallocKeepsContents) {
    TDataBlock block;
    ASSERT_TRUE(block.alloc(1, 16));
    for (int i = 0; i < 16; ++i) block.data()[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(block.realloc(1, 9000000));  // suspicious but possible: logged and done
    EXPECT_EQ(countLines("ERROR: TDataBlock > realloc: incorrect parameters! (memsize=1, memcount=9000000)"),
              1u);
    EXPECT_EQ(block.getSize(), 9000000u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(block.data()[i], i);
    // Writing the very last byte shows that the full 9000000 bytes were really allocated.
    block.data()[8999999] = 1;
    // Shrinking to 2 * 4 = 8 bytes must keep the first 8 of the 16 values written above.
    ASSERT_TRUE(block.realloc(2, 4));
    EXPECT_EQ(block.getSize(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(block.data()[i], i);
}

TEST_F(DataBlockTest, RefusesImpossibleSizes) {
    TDataBlock block;
    ASSERT_TRUE(block.alloc(4, 4));
    uint8_t* const before = block.data();

    // A negative size is logged and refused; the owned buffer stays as it was.
    EXPECT_FALSE(block.realloc(-1, 4));
    EXPECT_EQ(block.data(), before);
    EXPECT_EQ(block.getSize(), 16u);
    EXPECT_EQ(countLines("ERROR: TDataBlock > realloc: incorrect parameters! (memsize=-1, memcount=4)"), 1u);
    // One refused call leaves two lines: the first names the bad parameters, the second says that
    // the operation failed.
    EXPECT_EQ(countLines("ERROR: TDataBlock > realloc failed"), 1u);

    // More than a 32-bit size can count is refused, not wrapped.
    EXPECT_FALSE(block.alloc(65536, 65536));
    // 65536 * 65536 is 2^32, which would wrap to 0 in 32 bits. Unlike the failed realloc above, a
    // failed alloc leaves the block empty: the earlier 16 bytes are gone.
    EXPECT_EQ(block.data(), nullptr);
    EXPECT_EQ(block.getSize(), 0u);
    EXPECT_EQ(countLines("ERROR: TDataBlock > alloc failed"), 1u);

    // A borrowed block must describe real memory.
    EXPECT_FALSE(block.setPtr(nullptr, 1, 10));
    EXPECT_EQ(block.getSize(), 0u);
    uint8_t buf[4] = {};
    EXPECT_FALSE(block.setPtr(buf, -4, 1));
    EXPECT_EQ(block.getSize(), 0u);
    EXPECT_EQ(countLines("ERROR: TDataBlock > setPtr: incorrect parameters!"), 2u);
    // Null is accepted when the size is 0 as well, which makes an empty block and no log line.
    EXPECT_TRUE(block.setPtr(nullptr, 0, 0));
    EXPECT_EQ(block.data(), nullptr);
}

TEST_F(DataBlockTest, InitWithDataStaysInside) {
    TDataBlock block;
    ASSERT_TRUE(block.alloc(1, 8));
    std::memset(block.data(), 0, 8);
    const uint8_t src[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

    EXPECT_TRUE(block.initWithData(src, 5, 1, 3));  // ends exactly at the end
    EXPECT_EQ(std::vector<uint8_t>(block.data(), block.data() + 8),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 1, 2, 3}));

    struct Case {
        const char* what;
        int64_t offset;
        int32_t size, count;
    };
    // The block holds 8 bytes, so 5 + 4 = 9 is one too many. Size and count of 0 stand for the
    // block's own 8 bytes, which no longer fit at offset 1. INT64_MAX plus 1 would overflow, so
    // the bounds check must not depend on that sum.
    const Case cases[] = {{"one byte beyond", 5, 1, 4},     {"offset past the end", 9, 1, 1},
                          {"negative offset", -1, 1, 1},    {"own size at an offset", 1, 0, 0},
                          {"huge offset", INT64_MAX, 1, 1}, {"negative count", 0, 1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case so that exactly one new line can be expected.
        fLog.clear();
        EXPECT_FALSE(block.initWithData(src, c.offset, c.size, c.count));
        EXPECT_EQ(countLines("ERROR: TDataBlock > initWithData: incorrect data size!"), 1u);
        // A refused call must not copy the part that would have fitted, so the bytes from the
        // successful call are still there.
        EXPECT_EQ(std::vector<uint8_t>(block.data(), block.data() + 8),
                  (std::vector<uint8_t>{0, 0, 0, 0, 0, 1, 2, 3}));
    }
    EXPECT_TRUE(block.initWithData(src, 0));  // 0 and 0: the block's own size
    EXPECT_EQ(std::vector<uint8_t>(block.data(), block.data() + 8),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(SetBlockBit, InsideTheBitmapOnly) {
    // The third byte lies outside the two-byte span and keeps its 0xEE unless a write goes too
    // far.
    uint8_t storage[3] = {0, 0, 0xEE};
    const std::span<uint8_t> map(storage, 2);
    // Bit 9 is bit 1 of byte 1, hence 0x02. Bit 15 is bit 7 of the same byte, and 0x02 | 0x80
    // gives 0x82.
    SetBlockBit(map, 9);
    EXPECT_EQ(storage[1], 0x02);
    SetBlockBit(map, 0);
    SetBlockBit(map, 15);
    EXPECT_EQ(storage[0], 0x01);
    EXPECT_EQ(storage[1], 0x82);
    // Two bytes hold bits 0 to 15, so 16 is the first number beyond the map and must be ignored,
    // as must any number at all on an empty map.
    SetBlockBit(map, 16);
    SetBlockBit(map, UINT64_MAX);
    EXPECT_EQ(storage[2], 0xEE);
    SetBlockBit(std::span<uint8_t>(), 0);
}

using RecoveryStatisticTest = LoggedTest;

TEST_F(RecoveryStatisticTest, LogsAndClearsItsCounters) {
    auto stat = std::make_unique<TRecoveryStatistic>();
    // Adding instead of assigning also shows that a new object starts from zero.
    stat->TotalFilesFound += 3;
    stat->TotalFoldersFound = 2;
    stat->TotalVolumesFound++;
    stat->TotalDisksFound = 1;
    // Larger than 32 bits can hold, so a narrower counter would show a wrong figure.
    stat->TotalBytesFound = 5000000000ull;
    stat->logCounters();
    EXPECT_EQ(fLog.lines(),
              (std::vector<std::string>{"INFO: TRecoveryStatistic > TotalFilesFound=3",
                                        "INFO: TRecoveryStatistic > TotalFoldersFound=2",
                                        "INFO: TRecoveryStatistic > TotalVolumesFound=1",
                                        "INFO: TRecoveryStatistic > TotalDisksFound=1",
                                        "INFO: TRecoveryStatistic > TotalBytesFound=5000000000"}));
    stat->clear();
    // The lines of the first round end in 3, 2 and 1 and would fail the loop below.
    fLog.clear();
    stat->logCounters();
    for (const std::string& l : fLog.lines()) EXPECT_EQ(l.back(), '0') << l;
}

}  // namespace
}  // namespace salvor
