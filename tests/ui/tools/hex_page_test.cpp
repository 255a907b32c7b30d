// The byte viewers' plain parts: the page of rows over streams from empty to 2^40 bytes, unreadable
// rows, the scroll mapping, the chunked search and the typed search text, and the text line layout.

#include <gtest/gtest.h>

#include <set>

#include "support/pattern_stream.h"
#include "ui/controls/hex_page.h"

using namespace salvor;

namespace {

using test::PatternStream;

// Two capital digits and the closing NUL fill the three bytes exactly. The expected texts rely on
// the leading zero, as in "0A".
std::string hex2(uint8_t b) {
    char t[3];
    std::snprintf(t, sizeof t, "%02X", b);
    return t;
}

}  // namespace

TEST(HexPage, RowsOffsetsAndTheLastPartialRow) {
    // The 1 is widened before the shift; a 32-bit int cannot be shifted by 40.
    constexpr int64_t kTiB = int64_t{1} << 40;
    struct Case {
        int64_t size;
        int64_t streamRows;
        int32_t bytesInRow0, bytesInRow1;
    };
    // The sizes lie on both sides of a full row. Rows are rounded up: 16 bytes give one row, 17
    // give two, of which the second holds one byte.
    const Case cases[] = {{0, 0, 0, 0},   {1, 1, 1, 0},   {15, 1, 15, 0},
                          {16, 1, 16, 0}, {17, 2, 16, 1}, {kTiB, kTiB / 16, 16, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // byteAt() gives the expected byte for any offset, so even the largest stream can be
        // checked without 2^40 bytes in memory.
        PatternStream stream(c.size);
        HexPage page;
        page.setRowCount(4);
        // Loads the first page by itself: the checks that follow call no loadPage().
        page.setStream(&stream);
        EXPECT_EQ(page.streamRowCount(), c.streamRows);
        EXPECT_EQ(page.topOffset(), 0);
        EXPECT_EQ(page.rowBytes(0), c.bytesInRow0);
        EXPECT_EQ(page.rowBytes(1), c.bytesInRow1);
        // The row's bytes, then "##" up to the row's end.
        for (int32_t row = 0; row < 2; ++row) {
            for (int32_t k = 0; k < 16; ++k) {
                // With 17 bytes, row 1 has a byte at k = 0, offset 16, and "##" from k = 1 on.
                const int64_t at = row * 16 + k;
                EXPECT_EQ(page.hexText(row, k), at < c.size ? hex2(PatternStream::byteAt(at)) : "##") << at;
            }
        }
        // The numbers are set to the right, 12 places in hex and 15 in decimal, before the letter.
        // Row 1 has its offset even when the stream ends before it, as the empty stream in the
        // cases shows.
        EXPECT_EQ(page.hexOffsetText(1), "          10h");
        EXPECT_EQ(page.decOffsetText(1), "             16d");
    }

    // The last page of a 2^40-byte stream ends with its last row, whichever offset past the end was asked.
    PatternStream big(kTiB);
    HexPage page;
    page.setRowCount(4);
    page.setStream(&big);
    // Four rows are 64 bytes, so the last page starts at 2^40 - 64 and its row 3 at 2^40 - 16 =
    // 1099511627760. INT64_MAX is asked too, since rounding or adding to it must not overflow.
    for (int64_t asked : {kTiB - 1, kTiB, kTiB + 12345, INT64_MAX}) {
        page.loadPage(asked);
        EXPECT_EQ(page.topOffset(), kTiB - 64);
        EXPECT_EQ(page.hexOffsetText(3), "  FFFFFFFFF0h");
        EXPECT_EQ(page.decOffsetText(3), "  1099511627760d");
        EXPECT_EQ(page.hexText(3, 15), hex2(PatternStream::byteAt(kTiB - 1)));
        // The page and the clamped offset differ: loadPage() goes back to a full page,
        // clampOffset() only to the last byte.
        EXPECT_EQ(page.clampOffset(asked), kTiB - 1);
    }
    page.loadPage(-5);
    EXPECT_EQ(page.topOffset(), 0);
    EXPECT_EQ(page.clampOffset(-5), 0);
    // A page of 4 rows over a stream of 17 bytes starts at 0 whatever is asked.
    PatternStream small(17);
    // The same page object changes streams, so the limits must now come from the new size: the
    // last byte is 16, and two rows do not fill the four.
    page.setStream(&small);
    page.loadPage(1000);
    EXPECT_EQ(page.topOffset(), 0);
    EXPECT_EQ(page.clampOffset(1000), 16);
    HexPage empty;
    // Without a stream there is no byte to point at, and 0 would look like a real offset, hence
    // -1.
    EXPECT_EQ(empty.clampOffset(0), -1);
}

TEST(HexPage, OffsetColumnsAndTheDump) {
    PatternStream stream(8192);
    HexPage page;
    page.setRowCount(2);
    page.setStream(&stream);
    page.loadPage(4096);
    EXPECT_EQ(page.hexOffsetText(0), "        1000h");
    EXPECT_EQ(page.decOffsetText(0), "           4096d");
    const std::string dump = page.dumpText();
    // A line is the two offset columns, each followed by a blank, 16 hex pairs each with a blank,
    // one more blank and the 16 characters.
    EXPECT_EQ(
        dump.substr(0, dump.find('\n')), "        1000h            4096d " + [&] {
            std::string hex;
            for (int k = 0; k < 16; ++k) hex += page.hexText(0, k) + " ";
            std::string chars;
            for (int k = 0; k < 16; ++k) chars += page.charText(0, k);
            return hex + " " + chars;
        }());
    // The last row ends with a line end too, so two rows give two.
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 2);
}

TEST(HexPage, APageIsReadAgainAfterEachSeekAndUnreadableRowsSaySo) {
    PatternStream stream(4096);
    HexPage page;
    page.setRowCount(4);
    page.setStream(&stream);
    // The stream has been read once by now, so only the difference from this value counts.
    const uint64_t reads = page.pageReads();
    // The bytes below changed: the same page shown again shows the new bytes, nothing kept.
    stream.salt = 1;
    page.loadPage(0);
    // One more read, no fewer and no more: loading the offset that is already shown must not be
    // skipped.
    EXPECT_EQ(page.pageReads(), reads + 1);
    EXPECT_EQ(page.hexText(0, 0), hex2(PatternStream::byteAt(0, 1)));

    // Row 2 of the page at 1024 cannot be read: it shows "??", the rows around it their bytes.
    stream.badBegin = 1024 + 32;
    // The end does not belong to the bad stretch: bytes 1056 to 1071 are exactly row 2 of this
    // page, as 1024 + 2 * 16 = 1056.
    stream.badEnd = 1024 + 48;
    page.loadPage(1024);
    for (int32_t row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(page.rowReadable(row), row != 2);
        EXPECT_EQ(page.hexText(row, 5),
                  row == 2 ? "??" : hex2(PatternStream::byteAt(1024 + row * 16 + 5, 1)));
        // Each byte shows as one character, readable or not, so the columns stay in line.
        EXPECT_EQ(page.charText(row, 5).size(), 1u);
    }
    EXPECT_EQ(page.charText(2, 0), "?");
}

TEST(HexPage, ScrollBarValuesSpanTheWholeStream) {
    // The 100 bytes fit into ten rows of 16, so the highest top offset is 0 and so is each scroll
    // value. The other two have more to show than fits, the last one far more than the bar has
    // values.
    for (int64_t size : {int64_t{100}, int64_t{1} << 20, int64_t{1} << 40}) {
        SCOPED_TRACE(size);
        PatternStream stream(size);
        HexPage page;
        page.setRowCount(10);
        page.setStream(&stream);
        constexpr int32_t kMax = 0xFFFF;
        EXPECT_EQ(page.topForScrollValue(0, kMax), 0);
        EXPECT_EQ(page.topForScrollValue(kMax, kMax), page.maxTopOffset());
        EXPECT_EQ(page.scrollValueFor(page.maxTopOffset(), kMax), page.maxTopOffset() > 0 ? kMax : 0);
        const int64_t mid = page.topForScrollValue(kMax / 2, kMax);
        // A page starts on a row, so the value is rounded to a multiple of 16. That is why the way
        // back may differ by 1.
        EXPECT_EQ(mid % 16, 0);
        EXPECT_NEAR(page.scrollValueFor(mid, kMax), page.maxTopOffset() > 0 ? kMax / 2 : 0, 1);
    }
}

namespace {

struct Found {
    std::vector<int64_t> offsets;
    std::vector<int64_t> progress;
    SearchOutcome outcome;
};

// Runs a search that is never stopped and collects what it reports. An alignment of -1 takes
// matches at any offset; otherwise only those count that lie that many bytes into a block of
// blockSize.
Found search(TStream& stream, const std::string& pattern, int64_t blockSize = 512, int64_t alignment = -1,
             int64_t from = 0) {
    Found f;
    std::atomic<bool> stop{false};
    f.outcome = searchStream(
        stream, std::vector<uint8_t>(pattern.begin(), pattern.end()), from, blockSize, alignment, stop,
        [&](int64_t o) { f.offsets.push_back(o); }, [&](int64_t p) { f.progress.push_back(p); });
    return f;
}

}  // namespace

TEST(StreamSearch, FindsEachOccurrenceOnceAcrossChunksOverlapsAndAlignment) {
    // 1.5 chunks of '.', with patterns across the first chunk border, overlapping ones, and block starts.
    std::string data(kSearchChunkBytes * 3 / 2, '.');
    // Replaces as many characters as it puts in, so the data keep their length and the offsets
    // stay true.
    auto put = [&](int64_t at, const std::string& s) { data.replace(static_cast<size_t>(at), s.size(), s); };
    put(kSearchChunkBytes - 2, "AAB");                  // across the border
    put(100, "AAAB");                                   // overlapping: "AAB" at 101
    put(1024, "AAB");                                   // on a block start
    put(2048 + 7, "AAB");                               // at 7 within a block
    put(static_cast<int64_t>(data.size()) - 3, "AAB");  // at the very end
    TCustomMemoryStream stream(data.data(), static_cast<int64_t>(data.size()));

    // The offsets come in rising order, each once. The match two bytes before the chunk border is
    // found only if chunks are joined by an overlap, and it must not be reported again from the
    // second chunk.
    const Found any = search(stream, "AAB");
    EXPECT_EQ(any.offsets, (std::vector<int64_t>{101, 1024, 2055, kSearchChunkBytes - 2,
                                                 static_cast<int64_t>(data.size()) - 3}));
    EXPECT_TRUE(any.outcome.finished);
    EXPECT_EQ(any.outcome.position, static_cast<int64_t>(data.size()));
    // One and a half chunks are read in two steps, with one report for each.
    EXPECT_EQ(any.progress.size(), 2u);

    // 1024 is the start of the third block of 512, and 2055 = 4 * 512 + 7 lies 7 bytes into its
    // block. Matches elsewhere, such as 101, are left out.
    EXPECT_EQ(search(stream, "AAB", 512, 0).offsets, (std::vector<int64_t>{1024}));
    EXPECT_EQ(search(stream, "AAB", 512, 7).offsets, (std::vector<int64_t>{2055}));
    // "AA" also stands at 100 and 101, before the start at 102; what is left there is "AB", so the
    // next match is at 1024.
    EXPECT_EQ(search(stream, "AA", 512, -1, 102).offsets.front(), 1024);  // continues from a position
    EXPECT_TRUE(search(stream, "").offsets.empty());
    EXPECT_TRUE(search(stream, std::string(kMaxSearchPatternBytes + 1, 'A')).outcome.finished);

    // A stop ends it at once, with the position to continue from.
    std::atomic<bool> stop{false};
    std::vector<int64_t> offsets;
    // The stop is set from within the report of the first match. The match at 1024 lies in the
    // same chunk and must not be reported any more, so the flag has to be looked at between
    // matches too.
    const SearchOutcome stopped = searchStream(
        stream, {'A', 'A', 'B'}, 0, 512, -1, stop,
        [&](int64_t o) {
            offsets.push_back(o);
            stop = true;
        },
        nullptr);
    EXPECT_EQ(offsets, (std::vector<int64_t>{101}));
    EXPECT_FALSE(stopped.finished);
    EXPECT_LT(stopped.position, kSearchChunkBytes);
}

TEST(StreamSearch, UnreadableStretchesAreSkippedAndCounted) {
    PatternStream stream(kSearchChunkBytes * 3);
    // Ten bad bytes lie in the second chunk and the pattern comes from the third, so it can be
    // found only if the search goes on past them.
    stream.badBegin = kSearchChunkBytes + 10;
    stream.badEnd = kSearchChunkBytes + 20;
    const std::string pattern{static_cast<char>(PatternStream::byteAt(kSearchChunkBytes * 2 + 5)),
                              static_cast<char>(PatternStream::byteAt(kSearchChunkBytes * 2 + 6)),
                              static_cast<char>(PatternStream::byteAt(kSearchChunkBytes * 2 + 7))};
    const Found f = search(stream, pattern);
    EXPECT_TRUE(f.outcome.finished);
    // Asks only that something was counted, not for exactly ten bytes, so the test does not fix in
    // what units the search skips.
    EXPECT_GT(f.outcome.unreadableBytes, 0);
    // Looks for the offset among all that were found, since the same three bytes may occur
    // elsewhere in the pattern.
    EXPECT_NE(std::find(f.offsets.begin(), f.offsets.end(), kSearchChunkBytes * 2 + 5), f.offsets.end());
}

TEST(SearchText, HexDigitsTextAndTheOffsetWithinABlock) {
    struct Case {
        std::string text;
        bool hex;
        std::vector<uint8_t> pattern;
        int64_t alignment;
        char wrong;
    };
    // In hex, blanks are passed over and an odd last digit is dropped, so "414" gives one byte.
    // What follows the colon is the offset within a block, and -1 means none was given. A
    // character that is no hex digit is returned in wrong and leaves the pattern empty; 0 there
    // means no complaint.
    const Case cases[] = {
        {"4 1 4 2", true, {0x41, 0x42}, -1, 0},
        {"414", true, {0x41}, -1, 0},
        {"55aa", true, {0x55, 0xAA}, -1, 0},
        {"55AA:510", true, {0x55, 0xAA}, 510, 0},
        {"55AA:x:7", true, {0x55, 0xAA}, 7, 0},
        {"55AA:", true, {0x55, 0xAA}, -1, 0},
        {":12", true, {}, 12, 0},
        {"G1", true, {}, -1, 'G'},
        // A text is searched as it stands: "12:30" is five characters at any offset.
        {"12:30", false, {'1', '2', ':', '3', '0'}, -1, 0},
        {"Grüß", false, {'G', 'r', 0xC3, 0xBC, 0xC3, 0x9F}, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const SearchRequest r = parseSearchText(c.text, c.hex);
        EXPECT_EQ(r.pattern, c.pattern);
        EXPECT_EQ(r.alignment, c.alignment);
        EXPECT_EQ(r.wrongChar, c.wrong);
    }
}

TEST(TextLayout, Utf8Utf16AndBinaryLines) {
    auto texts = [](const std::vector<TextLine>& lines) {
        std::vector<std::string> out;
        for (const TextLine& l : lines) out.push_back(l.text);
        return out;
    };
    // The literal is split after \xFF because a hex escape takes in all hex digits that follow,
    // and "c" is one.
    const std::string utf8 = "Grüße\r\nab\x01\xFF"
                             "c\n0123456789ABC";
    auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    // The lines break after 10 characters, which cuts the last one into "0123456789" and "ABC".
    // The control byte shows as a point, the byte that is no UTF-8 as U+FFFD.
    const auto lines = layoutLines(bytes, utf8.size(), 1000, ViewMode::Text, 10, 10, true);
    EXPECT_EQ(texts(lines), (std::vector<std::string>{"Grüße",
                                                      "ab.\xEF\xBF\xBD"
                                                      "c",
                                                      "0123456789", "ABC"}));
    // Offsets count bytes from the given start of 1000: "Grüße" takes 7 bytes in UTF-8, and CR LF
    // two more.
    EXPECT_EQ(lines[1].offset, 1000 + 9);
    // Not at the end: the cut last line waits for more bytes.
    EXPECT_EQ(layoutLines(bytes, utf8.size(), 0, ViewMode::Text, 10, 10, false).size(), 3u);
    // A character cut by the end of what was read is not shown broken.
    EXPECT_EQ(texts(layoutLines(bytes, 3, 0, ViewMode::Text, 10, 10, false)).size(), 0u);

    // UTF-16LE: a surrogate pair, CR LF, a lone low surrogate.
    const std::vector<uint8_t> wide = {'H',  0, 'i',  0, 0x3D, 0xD8, 0x00, 0xDE,
                                       0x0D, 0, 0x0A, 0, 0x00, 0xDC, 'x',  0};
    // D83D and DE00 together make one character, four bytes in UTF-8. DC00 without its first half
    // becomes U+FFFD, and the "x" after it is kept.
    EXPECT_EQ(texts(layoutLines(wide.data(), wide.size(), 0, ViewMode::Unicode, 80, 10, true)),
              (std::vector<std::string>{"Hi\xF0\x9F\x98\x80", "\xEF\xBF\xBDx"}));
    // The high byte comes first here, which the last argument of the call says: 30 42 is read as
    // U+3042.
    const std::vector<uint8_t> big = {0, 'H', 0, 'i', 0, 0x0A, 0x30, 0x42};
    EXPECT_EQ(texts(layoutLines(big.data(), big.size(), 0, ViewMode::Unicode, 80, 10, true, true)),
              (std::vector<std::string>{"Hi", "\xE3\x81\x82"}));

    // The length is given because the NUL in the middle would otherwise end the text after five
    // characters.
    const std::string bin("AB\nCD\0EFGH", 10);
    // In binary mode the line feed does not end a line. It shows as a point like the NUL, and
    // lines break only after every 4 bytes.
    EXPECT_EQ(texts(layoutLines(reinterpret_cast<const uint8_t*>(bin.data()), 10, 0, ViewMode::Binary, 4, 10,
                                true)),
              (std::vector<std::string>{"AB.C", "D.EF", "GH"}));
}
