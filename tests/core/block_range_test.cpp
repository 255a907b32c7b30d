/*
 * Checks how a collection of inclusive block ranges merges additions and answers lookups. Here add
 * returns the index of the range that now holds the addition, or -1 if one range held it already
 * or its ends are reversed. Overlapping ranges join, while ranges that merely touch stay separate.
 * Fixed tables cover small cases, one test works at the int64_t limits, another covers copying,
 * and a random test compares lookups with a bitmap after each add.
 */
#include "core/block_range.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "core/exception.h"

namespace salvor {
namespace {

using Span = std::pair<int64_t, int64_t>;

std::vector<Span> spans(const TRangeCollection& c) {
    std::vector<Span> out;
    for (const TRange& r : c) out.emplace_back(r.firstBlock, r.lastBlock);
    return out;
}

// Tags to tell the data pointers apart.
int tagA, tagB, tagC, tagNew;

// The expected data pointer depends on which old range holds an end of the addition: the holder of
// its first block wins, then the holder of its last block, and failing both the new pointer is
// taken. Adding 15-55 to 10-20, 30-40 and 50-60 gives 10-60 with tag A. Adding 5-35 to 10-20 and
// 30-40 gives 5-40 with tag B, since 10-20 is swallowed whole.
TEST(TRangeCollection, MergesDropsAndKeepsTouchingRangesApart) {
    struct Case {
        const char* what;
        std::vector<Span> before;  // added in this order with tags A, B, C
        Span added;
        int64_t result;
        std::vector<Span> after;
        void* dataAtResult;
    };
    const Case cases[] = {
        {"into empty", {}, {10, 20}, 0, {{10, 20}}, &tagNew},
        {"after", {{10, 20}}, {30, 40}, 1, {{10, 20}, {30, 40}}, &tagNew},
        {"before", {{10, 20}}, {0, 5}, 0, {{0, 5}, {10, 20}}, &tagNew},
        {"between, touching both",
         {{10, 20}, {30, 40}},
         {21, 29},
         1,
         {{10, 20}, {21, 29}, {30, 40}},
         &tagNew},
        {"covers one, holds the last of another", {{10, 20}, {30, 40}}, {5, 35}, 0, {{5, 40}}, &tagB},
        {"joins three", {{10, 20}, {30, 40}, {50, 60}}, {15, 55}, 0, {{10, 60}}, &tagA},
        {"extends up", {{10, 20}, {30, 40}}, {15, 25}, 0, {{10, 25}, {30, 40}}, &tagA},
        {"extends down", {{10, 20}, {30, 40}}, {25, 35}, 1, {{10, 20}, {25, 40}}, &tagB},
        {"covers all", {{10, 20}, {30, 40}, {50, 60}}, {0, 100}, 0, {{0, 100}}, &tagNew},
        {"covers the middle one",
         {{10, 20}, {30, 40}, {50, 60}},
         {25, 45},
         1,
         {{10, 20}, {25, 45}, {50, 60}},
         &tagNew},
        {"shares one end block", {{10, 20}}, {20, 30}, 0, {{10, 30}}, &tagA},
        {"inside", {{10, 20}}, {12, 18}, -1, {{10, 20}}, nullptr},
        {"equal", {{10, 20}}, {10, 20}, -1, {{10, 20}}, nullptr},
        {"reversed", {{10, 20}}, {20, 10}, -1, {{10, 20}}, nullptr},
        {"one block", {}, {7, 7}, 0, {{7, 7}}, &tagNew},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRangeCollection rc;
        // One tag per earlier span, so a case can list three of them at the most; a fourth would
        // index past the array.
        void* tags[] = {&tagA, &tagB, &tagC};
        for (size_t i = 0; i < c.before.size(); ++i) rc.add(tags[i], c.before[i].first, c.before[i].second);
        EXPECT_EQ(rc.add(&tagNew, c.added.first, c.added.second), c.result);
        EXPECT_EQ(spans(rc), c.after);
        if (c.result >= 0) {
            EXPECT_EQ(rc.item(c.result).data, c.dataAtResult);
        }
    }
}

TEST(TRangeCollection, FindsTheRangeThatHoldsABlock) {
    TRangeCollection rc;
    // 99 is a marker that no hit below produces, so it shows that a failed lookup leaves the
    // caller's distance alone.
    uint64_t distance = 99;
    EXPECT_EQ(rc.findRange(0, distance), -1);
    EXPECT_EQ(distance, 99u);

    rc.add(nullptr, 10, 20);
    rc.add(nullptr, 30, 40);
    // Touches 30-40 without joining it: block 40 must be found at index 1 and block 41 at index 2,
    // both at distance 0 from the end of their range.
    rc.add(nullptr, 41, 41);
    struct Case {
        int64_t block;
        int64_t index;
        uint64_t distance;
    };
    const Case cases[] = {{9, -1, 99}, {10, 0, 10}, {15, 0, 5}, {20, 0, 0},   {21, -1, 99}, {29, -1, 99},
                          {30, 1, 10}, {40, 1, 0},  {41, 2, 0}, {42, -1, 99}, {-5, -1, 99}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        distance = 99;
        EXPECT_EQ(rc.findRange(c.block, distance), c.index);
        EXPECT_EQ(distance, c.distance);
    }
    EXPECT_THROW(rc.item(3), EBadIndex);
}

TEST(TRangeCollection, HandlesBlockNumbersAtTheEndsOfTheRange) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    TRangeCollection rc;
    EXPECT_EQ(rc.add(nullptr, kMax - 10, kMax), 0);
    EXPECT_EQ(rc.add(nullptr, kMax - 20, kMax - 11), 0);  // touches: stays apart
    uint64_t distance = 0;
    EXPECT_EQ(rc.findRange(kMax, distance), 1);
    EXPECT_EQ(distance, 0u);
    EXPECT_EQ(rc.findRange(kMax - 20, distance), 0);
    EXPECT_EQ(distance, 9u);
    EXPECT_EQ(rc.add(nullptr, kMax, kMax), -1);

    // Ends inside the range from kMax - 20 to kMax - 11, so that range grows down to 0; the top
    // range begins one block later and stays out of the merge.
    EXPECT_EQ(rc.add(nullptr, 0, kMax - 15), 0);
    EXPECT_EQ(spans(rc), (std::vector<Span>{{0, kMax - 11}, {kMax - 10, kMax}}));
    EXPECT_EQ(rc.findRange(0, distance), 0);
    EXPECT_EQ(distance, static_cast<uint64_t>(kMax - 11));

    EXPECT_EQ(rc.add(nullptr, kMin, kMax), 0);
    EXPECT_EQ(spans(rc), (std::vector<Span>{{kMin, kMax}}));
    EXPECT_EQ(rc.findRange(kMin, distance), 0);
    // kMax - kMin is 2^64 - 1, which int64_t cannot hold, so the distance has to be worked out
    // unsigned.
    EXPECT_EQ(distance, std::numeric_limits<uint64_t>::max());
}

TEST(TRangeCollection, CopiesAreIndependent) {
    TRangeCollection source;
    source.add(&tagA, 10, 20);
    source.add(&tagB, 30, 40);
    source.add(&tagC, 50, 60);
    TRangeCollection copy;
    // This range must vanish, as copyItemsFrom replaces the contents and does not add to them.
    copy.add(nullptr, 1000, 2000);
    copy.copyItemsFrom(source);
    EXPECT_EQ(spans(copy), spans(source));
    EXPECT_EQ(copy.item(1).data, &tagB);

    source.add(nullptr, 15, 55);  // grows the first range and drops the others, in the source only
    EXPECT_EQ(spans(source), (std::vector<Span>{{10, 60}}));
    EXPECT_EQ(spans(copy), (std::vector<Span>{{10, 20}, {30, 40}, {50, 60}}));
    // Copying onto itself must keep the items; emptying the target before reading the source would
    // leave none.
    copy.copyItemsFrom(copy);
    EXPECT_EQ(copy.count(), 3u);
}

// Random adds over a small universe against a plain bitmap of covered blocks.
TEST(TRangeCollection, DescribesTheUnionOfWhatWasAdded) {
    constexpr int64_t kBlocks = 300;
    std::mt19937 rng(11);
    for (int round = 0; round < 20; ++round) {
        TRangeCollection rc;
        std::vector<bool> covered(kBlocks, false);
        for (int step = 0; step < 60; ++step) {
            const int64_t first = rng() % kBlocks;
            // Rounds 0 to 9 add 1 to 8 blocks at a time, later ones up to 60, so that both
            // scattered ranges and large joins occur. The cap keeps last within the bitmap.
            const int64_t last = std::min<int64_t>(kBlocks - 1, first + rng() % (round < 10 ? 8 : 60));
            bool alreadyInOne = false;
            uint64_t d = 0;
            // Must be asked before the add, which changes the answer. Blocks covered by two
            // touching ranges do not count as held by one: with 10-20 and 21-30 stored, adding
            // 15-25 joins them and returns an index.
            const int64_t holder = rc.findRange(first, d);
            if (holder >= 0) alreadyInOne = rc.item(holder).lastBlock >= last;

            const int64_t result = rc.add(nullptr, first, last);
            for (int64_t b = first; b <= last; ++b) covered[b] = true;
            if (alreadyInOne) {
                ASSERT_EQ(result, -1);
            } else {
                ASSERT_GE(result, 0);
                ASSERT_LE(rc.item(result).firstBlock, first);
                ASSERT_GE(rc.item(result).lastBlock, last);
            }

            for (size_t i = 0; i < rc.count(); ++i) {
                ASSERT_LE(rc.item(i).firstBlock, rc.item(i).lastBlock);
                if (i > 0) {
                    ASSERT_GT(rc.item(i).firstBlock, rc.item(i - 1).lastBlock);
                }
            }
            for (int64_t b = 0; b < kBlocks; ++b) {
                uint64_t distance = 0;
                const int64_t index = rc.findRange(b, distance);
                ASSERT_EQ(index >= 0, covered[b]) << "block " << b;
                if (index >= 0) {
                    ASSERT_EQ(static_cast<int64_t>(distance), rc.item(index).lastBlock - b);
                    ASSERT_LE(rc.item(index).firstBlock, b);
                }
            }
        }
    }
}

}  // namespace
}  // namespace salvor
