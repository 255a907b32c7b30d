/*
 * Checks bounded reads from a byte buffer in both byte orders, and the overflow-aware arithmetic
 * that goes with them. A read that does not fit returns 0 and sets a failure flag, which outlasts
 * later good reads until resetFailure.
 */
#include "core/byte_view.h"

#include <gtest/gtest.h>

#include <limits>

using namespace salvor;

TEST(ByteView, EndianGettersAndStickyFailure) {
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    ByteView v(bytes, sizeof bytes);
    EXPECT_EQ(v.le16(0), 0x0201);
    EXPECT_EQ(v.be16(0), 0x0102);
    EXPECT_EQ(v.le24(1), 0x040302u);
    EXPECT_EQ(v.le32(4), 0x08070605u);
    EXPECT_EQ(v.be32(0), 0x01020304u);
    EXPECT_EQ(v.le48(2), 0x080706050403ull);
    EXPECT_EQ(v.le64(0), 0x0807060504030201ull);
    EXPECT_EQ(v.be64(0), 0x0102030405060708ull);
    EXPECT_TRUE(v.ok());

    // Reads that do not fit give 0 and leave the flag set for the whole structure.
    EXPECT_EQ(v.le32(5), 0u);
    EXPECT_FALSE(v.ok());
    EXPECT_EQ(v.u8(0), 1);
    EXPECT_FALSE(v.ok());
}

TEST(ByteView, OffsetsNearTheTopNeverWrap) {
    const uint8_t bytes[16] = {};
    ByteView v(bytes, sizeof bytes);
    // Adding a length to either of the two largest offsets would wrap to a small sum. 17 starts
    // past the 16 bytes, and 15 leaves room for one byte of the two.
    const uint64_t huge[] = {std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint64_t>::max() - 1,
                             17, 15};
    for (uint64_t ofs : huge) {
        SCOPED_TRACE(ofs);
        v.resetFailure();
        EXPECT_EQ(v.le16(ofs), 0);
        EXPECT_FALSE(v.ok());
        EXPECT_TRUE(v.sub(ofs, 2).empty());
        EXPECT_TRUE(v.text(ofs, 4).empty());
    }
    v.resetFailure();
    EXPECT_FALSE(v.has(8, std::numeric_limits<uint64_t>::max()));
    // An empty range right at the end still fits.
    EXPECT_TRUE(v.has(16, 0));
    EXPECT_EQ(v.sub(4, 8).size(), 8u);
    EXPECT_TRUE(v.ok());
}

TEST(ByteView, CheckedArithmetic) {
    uint64_t r = 7;
    EXPECT_FALSE(checkedMul<uint64_t>(uint64_t{1} << 40, uint64_t{1} << 30, r));
    // 2^70 does not fit in 64 bits, and a failed operation leaves the result as it was.
    EXPECT_EQ(r, 7u);
    EXPECT_TRUE(checkedAdd<uint64_t>(1, 2, r));
    EXPECT_EQ(r, 3u);
    EXPECT_FALSE(checkedAdd<uint64_t>(std::numeric_limits<uint64_t>::max(), 1, r));
    EXPECT_EQ(ceilDiv(10, 4), 3u);
    EXPECT_TRUE(rangeInside(10, 5, 15));
    EXPECT_FALSE(rangeInside(10, 6, 15));
    EXPECT_FALSE(rangeInside(std::numeric_limits<uint64_t>::max(), 2, std::numeric_limits<uint64_t>::max()));
}
