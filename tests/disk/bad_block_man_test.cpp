/*
 * Checks a list of bad block ranges: how added ranges are merged, how lookups and read planning
 * use them, and how the list goes to a text file and back. Ranges include both ends, and the list
 * stays sorted with touching or overlapping ranges joined. Saving and loading use the same
 * semicolon-separated rows, and a load that fails leaves the list as it was.
 */
#include "disk/bad_block_man.h"

#include <gtest/gtest.h>

#include "platform/temp_folder.h"

namespace salvor {
namespace {

using Entries = std::vector<TBadBlockEntry>;

TEST(BadBlockMan, AddKeepsTheListSortedAndMerged) {
    struct Case {
        const char* what;
        std::vector<std::pair<int64_t, int64_t>> added;
        Entries expected;
    };
    // 19 and 20 are neighbours, so 10-19 and 20-25 become 10-25, while 0-45 and 50-50 stay apart
    // because 46 to 49 lie between them. The last case holds INT64_MAX, where looking for a
    // neighbour by adding 1 to the end would overflow.
    const Case cases[] = {
        {"a range just after joins", {{10, 19}, {20, 25}}, {{10, 25}}},
        {"a range just before joins", {{10, 19}, {20, 25}, {5, 9}}, {{5, 25}}},
        {"a bridging range joins both", {{10, 19}, {30, 39}, {15, 35}}, {{10, 39}}},
        {"a covering range swallows", {{10, 19}, {30, 39}, {50, 50}, {0, 45}}, {{0, 45}, {50, 50}}},
        {"a reversed range is ignored", {{20, 10}}, {}},
        {"a negative range is ignored", {{-5, 3}}, {}},
        {"added out of order, kept in order", {{100, 100}, {5, 5}, {50, 60}}, {{5, 5}, {50, 60}, {100, 100}}},
        {"a range inside changes nothing", {{10, 30}, {12, 14}}, {{10, 30}}},
        {"up to the largest block",
         {{INT64_MAX - 1, INT64_MAX}, {5, 6}},
         {{5, 6}, {INT64_MAX - 1, INT64_MAX}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TBadBlockMan list(nullptr);
        for (auto [from, to] : c.added) list.add(from, to);
        EXPECT_EQ(list.entries(), c.expected);
    }
}

TEST(BadBlockMan, RemoveClearAndEntries) {
    TBadBlockMan list(nullptr);
    list.add(10, 25);
    list.remove(10, 19);  // only an exact entry goes
    EXPECT_EQ(list.getCount(), 1);
    list.remove(10, 25);
    EXPECT_EQ(list.getCount(), 0);
    list.clear();
    list.add(3, 4);
    EXPECT_EQ(list.getEntry(0), (TBadBlockEntry{3, 4}));
    // One entry has index 0, so both 1 and -1 are outside and give no value rather than an error.
    EXPECT_EQ(list.getEntry(1), std::nullopt);
    EXPECT_EQ(list.getEntry(-1), std::nullopt);
    list.clear();
    EXPECT_EQ(list.getCount(), 0);
}

TEST(BadBlockMan, LookupsAndPieceClipping) {
    TBadBlockMan list(nullptr);
    list.add(100, 109);
    list.add(5, 5);
    list.add(50, 59);
    for (int64_t b : {5, 50, 55, 59, 100, 109}) EXPECT_TRUE(list.isBadBlock(b)) << b;
    for (int64_t b : {0, 4, 6, 49, 60, 99, 110, 1000}) EXPECT_FALSE(list.isBadBlock(b)) << b;

    struct Case {
        int64_t current, planned, requestLast;
        bool clean;
        int64_t plannedAfter;
    };
    // planned is the last block of the intended read and is shortened in place; the result says
    // whether the shortened run is free of listed blocks. From 0 the first listed block is 5, so
    // the run ends at 4 and is clean. From 52, inside 50-59, it ends at 59 and is not.
    const Case cases[] = {
        {0, 200, 200, true, 4},      // up to the first listed block
        {5, 200, 200, false, 5},     // a known bad piece
        {6, 200, 200, true, 49},     // from between two ranges to the next one
        {52, 200, 200, false, 59},   // inside a range: to its end
        {52, 200, 55, false, 55},    // ... but never past the request
        {60, 80, 200, true, 80},     // nothing listed in the piece
        {110, 500, 500, true, 500},  // after every range
        {6, 49, 200, true, 49},      // ends right before a range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current);
        int64_t planned = c.planned;
        EXPECT_EQ(list.clipRun(c.current, planned, c.requestLast), c.clean);
        EXPECT_EQ(planned, c.plannedAfter);
    }
}

TEST(BadBlockMan, ListFileRoundTrip) {
    test::TempFolder dir;
    TBadBlockMan list(nullptr);
    list.add(1000, 1007);
    list.add(5, 5);
    ASSERT_TRUE(list.saveToFile(dir / "bad.txt"));
    const std::string expected =
        "Harvelstrand - MOSKALINDVAR v5.0 - bad block list\r\nfromBlock;toBlock;\r\n5;5;\r\n1000;1007;\r\n";
    EXPECT_EQ(test::readFile(dir / "bad.txt"), expected);
    EXPECT_EQ(list.exportToText(), expected);

    TBadBlockMan loaded(nullptr);
    // This entry must be gone after the load: loading replaces the list and does not add to it.
    loaded.add(1, 1);
    ASSERT_TRUE(loaded.loadFromFile(dir / "bad.txt"));
    EXPECT_EQ(loaded.entries(), list.entries());

    TBadBlockMan empty(nullptr);
    // An empty list exports as no text at all, yet its saved file still gets the two heading
    // lines.
    EXPECT_EQ(empty.exportToText(), "");
    ASSERT_TRUE(empty.saveToFile(dir / "empty.txt"));
    EXPECT_EQ(test::readFile(dir / "empty.txt"),
              "Harvelstrand - MOSKALINDVAR v5.0 - bad block list\r\nfromBlock;toBlock;\r\n");
}

TEST(BadBlockMan, LoadingToleratesOddRowsAndKeepsTheListOnFailure) {
    test::TempFolder dir;
    // The two heading lines may say anything. The reversed, negative, blank, wordy and oversized
    // rows add nothing. "10;20" without its last semicolon and "21;30;x" with extra text both
    // count, and as neighbours they join to 10-30.
    test::writeFile(dir / "odd.txt",
                    "anything\nat all\n 40;45;\r\n7;3;\r\n\r\nnot a number\r\n10;20\r\n-4;2;\r\n21;30;x\r\n"
                    "99999999999999999999999;1;\r\n");
    TBadBlockMan list(nullptr);
    list.add(1, 1);
    ASSERT_TRUE(list.loadFromFile(dir / "odd.txt"));
    EXPECT_EQ(list.entries(), (Entries{{10, 30}, {40, 45}}));

    EXPECT_FALSE(list.loadFromFile(dir / "missing.txt"));
    EXPECT_EQ(list.entries(), (Entries{{10, 30}, {40, 45}}));
    EXPECT_FALSE(list.saveToFile(dir.path() + "/no-such-folder/bad.txt"));
}

}  // namespace
}  // namespace salvor
