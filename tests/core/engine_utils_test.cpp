/*
 * Checks the helper functions for sizes, hex dumps, text, raw buffers, UTF-16 decoding, disk
 * orders, file search, file loading and timed waits. Many tests run a table of cases, with
 * SCOPED_TRACE naming the one that failed. Buffers are often exactly as large as the data, so the
 * address sanitizer notices a read past the end. The file tests share a fixture with a new
 * temporary folder, and the wait tests replace the default clock with a manual one, so they take
 * no real time.
 */
#include "core/engine_utils.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "core/settings_sandbox.h"
#include "core/stop_watch.h"

namespace salvor {
namespace {

namespace fs = std::filesystem;

TEST(FormatSize, UnitsInStepsOf1024) {
    struct Case {
        uint64_t bytes;
        const char* text;
    };
    // A value moves to the next unit at exactly 1024: 1023 stays in bytes, and 1536 / 1024 gives
    // 1.50K. T is the largest unit, so 2^50 becomes 1024.00T, and 2^64 / 2^40 = 2^24 gives the
    // last figure after rounding.
    const Case cases[] = {{0, "0.00B"},
                          {100, "100.00B"},
                          {1023, "1023.00B"},
                          {1024, "1.00K"},
                          {1536, "1.50K"},
                          {512ull << 20, "512.00M"},
                          {(1ull << 40) - (1ull << 30), "1023.00G"},
                          {1ull << 40, "1.00T"},
                          {1ull << 50, "1024.00T"},
                          {UINT64_MAX, "16777216.00T"}};
    for (const Case& c : cases) EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;
}

TEST(FormatSize, OfTotal) {
    EXPECT_EQ(FormatSizeOfTotal(512ll << 20, 2ll << 30), "512.00M of 2.00G (25.00 %)");
    // A total of zero or less is treated as 1, which avoids a division by zero: 5 of 1 is 500 %.
    EXPECT_EQ(FormatSizeOfTotal(5, 0), "5.00B of 1.00B (500.00 %)");
    EXPECT_EQ(FormatSizeOfTotal(5, -7), "5.00B of 1.00B (500.00 %)");
    // A negative part counts as 0, both in the text and in the percentage.
    EXPECT_EQ(FormatSizeOfTotal(-5, 100), "0.00B of 100.00B (0.00 %)");
    EXPECT_EQ(FormatSizeOfTotal(100, 100), "100.00B of 100.00B (100.00 %)");
}

TEST(FormatSize, OfTotalInTheUsersLanguage) {
    test::SettingsSandbox box;
    mkdir((box.appDir() + "/lang").c_str(), 0700);
    std::ofstream(box.appDir() + "/lang/en.lif") << "[main]\nother_x_of_y=%s of %s\n";
    std::ofstream(box.appDir() + "/lang/de.lif") << "[main]\nother_x_of_y=%s von %s\n";
    // The numbered placeholders let a translation turn the order around: {0} is the part and {1}
    // is the total.
    std::ofstream(box.appDir() + "/lang/fr.lif") << "[main]\nother_x_of_y={1} dont {0}\n";
    // The locale is set before the language folder, so German is already in use for the first
    // check without a call to setLocale.
    box.env().set("LC_ALL", "de_DE.UTF-8");
    Language().setliffoldername("lang");
    EXPECT_EQ(FormatSizeOfTotal(512ll << 20, 2ll << 30), "512.00M von 2.00G (25.00 %)");
    ASSERT_TRUE(Language().setLocale("fr"));
    // The total comes first here, and 1536 / 3072 gives 50 %. The percentage is not part of the
    // translated text and follows it in each language.
    EXPECT_EQ(FormatSizeOfTotal(1536, 3072), "3.00K dont 1.50K (50.00 %)");
}

TEST(FormatHexDump, Layout) {
    // No data gives no text at all, not even the "Len" line.
    EXPECT_EQ(FormatHexDump("x", 0), "");
    // Twenty bytes make one full line and one of four. The last four surround the printable range:
    // 0x7E is shown as "~", the others as dots.
    const uint8_t bytes[20] = {'A', 'B', 'C', 'D', 'E', 'F', 'G',  'H',  'I',  'J',
                               'K', 'L', 'M', 'N', 'O', 'P', 0x00, 0x7E, 0x80, 0x1F};
    EXPECT_EQ(FormatHexDump(bytes, sizeof bytes),
              "Len: 20 Bytes\r\n"
              "0000 : 41 42 43 44 45 46 47 48  49 4A 4B 4C 4D 4E 4F 50 : ABCDEFGH IJKLMNOP\r\n"
              "0010 : 00 7E 80 1F                                      : .~..\r\n");
    // The ninth byte opens the second group, so the extra space appears in both the hex column and
    // the character column.
    EXPECT_EQ(FormatHexDump(bytes, 9),
              "Len: 9 Bytes\r\n"
              "0000 : 41 42 43 44 45 46 47 48  49                      : ABCDEFGH I\r\n");

    // Whatever the length, the character column starts at the same place on every line.
    std::vector<uint8_t> data(40);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    // Lengths 1 to 40 cover partly filled, exactly full and several lines.
    for (size_t len = 1; len <= data.size(); ++len) {
        SCOPED_TRACE(len);
        const std::string dump = FormatHexDump(data.data(), len);
        size_t lines = 0;
        // Starts behind the "Len" line and jumps from one line start to the next. After the last
        // CR LF the position equals the size, which ends the loop.
        for (size_t at = dump.find("\r\n") + 2; at < dump.size(); at = dump.find("\r\n", at) + 2) {
            // The offset takes 4 characters, " : " takes 3, and the hex column takes 16 * 3 plus 1
            // for the gap in the middle, which makes 49.
            EXPECT_EQ(dump.substr(at + 4 + 3 + 49, 2), ": ");
            ++lines;
        }
        // Rounds up to whole lines: 16 bytes give 1 line, 17 give 2.
        EXPECT_EQ(lines, (len + 15) / 16);
    }

    // Offsets past 0xFFFF take more digits.
    std::vector<uint8_t> big(0x10001);
    // 0x10001 bytes put a single byte on the line at offset 0x10000, the first offset with five
    // digits.
    const std::string dump = FormatHexDump(big.data(), big.size());
    EXPECT_NE(dump.find("\r\nFFF0 : "), std::string::npos);
    EXPECT_NE(dump.find("\r\n10000 : 00 "), std::string::npos);
}

TEST(TextHelpers, EscapeAndReplace) {
    // Escaping works byte by byte with decimal numbers, so the two UTF-8 bytes C3 A4 become
    // #195#164.
    EXPECT_EQ(EscapeNonPrintable("a\tb\x7F~ \xC3\xA4"), "a#9b#127~ #195#164");
    // The length is given because a plain literal would end at its NUL.
    EXPECT_EQ(EscapeNonPrintable(std::string("\0x", 2)), "#0x");
    // Only bytes below 0x20 are replaced, each by one character: CR LF gives two underscores, and
    // 0x7F stays, although EscapeNonPrintable does escape it.
    EXPECT_EQ(ReplaceControlChars("a\r\nb\x1F c\x7F", '_'), "a__b_ c\x7F");
    EXPECT_EQ(ReplaceControlChars(std::string("\0", 1), ' '), " ");
}

TEST(TextHelpers, SplitFirstToken) {
    struct Case {
        const char* text;
        const char* token;
        const char* rest;
    };
    // Without a separator the whole text is the token and the rest is empty, so "x" and "x," give
    // the same result. A leading separator gives an empty token.
    const Case cases[] = {
        {"a,b,c", "a", "b,c"}, {"abc", "abc", ""}, {",x", "", "x"}, {"x,", "x", ""}, {"", "", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The old value shows that an empty token is really written and not just left alone.
        std::string text = c.text, token = "old";
        SplitFirstToken(text, ',', token);
        EXPECT_EQ(token, c.token);
        EXPECT_EQ(text, c.rest);
    }
}

TEST(TextHelpers, IndexOfString) {
    // The search is exact and case-sensitive. It gives the first of two equal entries, and the
    // third argument when nothing matches.
    const std::vector<std::string> list = {"RAID0", "RAID5", "JBOD", "RAID5"};
    EXPECT_EQ(IndexOfString(list, "RAID5", -1), 1);
    EXPECT_EQ(IndexOfString(list, "raid5", -1), -1);
    EXPECT_EQ(IndexOfString(list, "", 7), 7);
    EXPECT_EQ(IndexOfString({"none", "forward", "backward"}, "backward", 0), 2);
}

TEST(TextHelpers, SystemErrorText) {
    EXPECT_EQ(FormatSystemError(ENOENT), "No such file or directory");
    EXPECT_FALSE(FormatSystemError(123456).empty());
}

TEST(Buffers, MemSearchStaysInBounds) {
    // Exactly sized heap copies, so that a read past either end is caught by the address sanitizer.
    auto search = [](std::string_view hay, std::string_view needle) -> long {
        const std::vector<uint8_t> h(hay.begin(), hay.end()), n(needle.begin(), needle.end());
        const uint8_t* at = MemSearch(h.data(), h.size(), n.data(), n.size());
        // Turns the pointer into an offset, with -1 for no match.
        return at ? at - h.data() : -1;
    };
    EXPECT_EQ(search("abcab", "abc"), 0);
    EXPECT_EQ(search("xxabc", "abc"), 2);
    EXPECT_EQ(search("xxab", "abc"), -1);
    EXPECT_EQ(search("abc", "abcd"), -1);
    // The attempt at offset 0 fails on its third character. The search must go on at offset 1 and
    // not behind the characters already compared.
    EXPECT_EQ(search("aaab", "aab"), 1);
    EXPECT_EQ(search("abc", "c"), 2);
    const char b[] = "abc";
    // Null pointers and zero lengths find nothing. That includes an empty needle, which
    // std::string::find would report at position 0.
    EXPECT_EQ(MemSearch(nullptr, 3, "a", 1), nullptr);
    EXPECT_EQ(MemSearch(b, 3, nullptr, 1), nullptr);
    EXPECT_EQ(MemSearch(b, 0, "a", 1), nullptr);
    EXPECT_EQ(MemSearch(b, 3, "a", 0), nullptr);
}

TEST(Buffers, IsFilledWith) {
    std::vector<uint8_t> buf(4096, 0xAA);
    EXPECT_TRUE(IsFilledWith(buf.data(), buf.size(), 0xAA));
    EXPECT_TRUE(IsFilledWith(buf.data(), 1, 0xAA));
    EXPECT_FALSE(IsFilledWith(buf.data(), buf.size(), 0x00));
    // An empty range does not count as filled, so a caller cannot take "no data" for "all zeros".
    EXPECT_FALSE(IsFilledWith(buf.data(), 0, 0xAA));
    EXPECT_FALSE(IsFilledWith(nullptr, 0, 0));
    // Spoils the last byte and later the first one, so a check that skips either end would be
    // noticed.
    buf.back() = 0;
    EXPECT_FALSE(IsFilledWith(buf.data(), buf.size(), 0xAA));
    EXPECT_TRUE(IsFilledWith(buf.data(), buf.size() - 1, 0xAA));
    buf.front() = 0;
    EXPECT_FALSE(IsFilledWith(buf.data(), buf.size() - 1, 0xAA));
}

TEST(Buffers, Xor) {
    uint8_t a[5] = {0x00, 0xFF, 0x0F, 0xAA, 0x11};
    const uint8_t b[5] = {0xFF, 0xFF, 0xF0, 0x55, 0x22};
    // Only four bytes are combined, in place. The fifth stays 0x11; with the operation applied it
    // would be 0x33.
    XorBuffers(a, b, 4);
    EXPECT_EQ(std::vector<uint8_t>(a, a + 5), (std::vector<uint8_t>{0xFF, 0x00, 0xFF, 0xFF, 0x11}));
}

TEST(Buffers, AllocPagesIsAlignedAndZeroed) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    EXPECT_EQ(AllocPages(0), nullptr);
    // The sizes lie below, at and just above one page, followed by a large block of 4 MiB.
    for (size_t size : {size_t{1}, size_t{512}, page, page + 1, size_t{4} << 20}) {
        SCOPED_TRACE(size);
        auto* p = static_cast<uint8_t*>(AllocPages(size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % page, 0u);
        EXPECT_TRUE(IsFilledWith(p, size, 0));
        // Writes the full size to show that it is usable, and leaves it dirty, so memory reused in
        // a later round without clearing could fail the zero check.
        std::memset(p, 0x5A, size);
        FreePages(p);
    }
    FreePages(nullptr);
}

// Splits each unit by arithmetic, so the result does not depend on the byte order of the machine:
// 0x20AC becomes AC 20 in little-endian order and 20 AC in big-endian order.
std::vector<uint8_t> utf16(std::initializer_list<uint16_t> units, bool bigEndian) {
    std::vector<uint8_t> b;
    for (uint16_t u : units) {
        const uint8_t lo = u & 0xFF, hi = u >> 8;
        b.push_back(bigEndian ? hi : lo);
        b.push_back(bigEndian ? lo : hi);
    }
    b.shrink_to_fit();  // a read past the end must hit the sanitizer's red zone
    return b;
}

TEST(WideBufToStr, DecodesWithinLimits) {
    // "A", U+00E9, U+20AC, U+1F600 (a surrogate pair), a NUL and "Z".
    const std::initializer_list<uint16_t> units = {0x0041, 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0x0000, 0x005A};
    for (bool be : {false, true}) {
        SCOPED_TRACE(be ? "big-endian" : "little-endian");
        const auto b = utf16(units, be);
        // The count limits the units and the size limits the bytes; whichever is reached first
        // ends the text. Decoding also stops at the NUL, so the "Z" behind it never appears here.
        EXPECT_EQ(WideBufToStr(b.data(), 7, b.size(), be), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
        EXPECT_EQ(WideBufToStr(b.data(), 3, b.size(), be), "A\xC3\xA9\xE2\x82\xAC");
        // Four bytes hold two units, although seven are allowed.
        EXPECT_EQ(WideBufToStr(b.data(), 7, 4, be), "A\xC3\xA9");
        EXPECT_EQ(WideBufToStr(b.data(), 7, 5, be), "A\xC3\xA9");  // an odd byte is no unit
        EXPECT_EQ(WideBufToStr(b.data(), 7, 1, be), "");
        EXPECT_EQ(WideBufToStr(b.data(), 0, b.size(), be), "");
        // A limit between the two halves of a pair leaves a lone high surrogate.
        EXPECT_EQ(WideBufToStr(b.data(), 4, b.size(), be), "A\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBD");
        EXPECT_EQ(WideBufToStr(b.data() + 10, 2, 4, be), "");  // starts at the NUL
        // Twelve bytes in is the seventh unit, the "Z" behind the NUL.
        EXPECT_EQ(WideBufToStr(b.data() + 12, 1, 2, be), "Z");
    }
    // Read from the wrong byte order the same units are other characters, never a crash.
    const auto le = utf16(units, false);
    EXPECT_EQ(WideBufToStr(le.data(), 1, 2, true), "\xE4\x84\x80");  // U+4100
    EXPECT_EQ(WideBufToStr(nullptr, 5, 10, false), "");
}

TEST(WideBufToStr, BrokenSurrogatesAndUnaligned) {
    struct Case {
        const char* what;
        std::initializer_list<uint16_t> units;
        const char* text;
    };
    // A surrogate without its partner becomes U+FFFD (EF BF BD), and the unit after it is decoded
    // on its own. After two high ones the second still pairs with the low one: DBFF DFFF is
    // U+10FFFF. The literals are split because a hex escape would otherwise swallow the following
    // "A".
    const Case cases[] = {
        {"lone low",
         {0xDC00, 0x0041},
         "\xEF\xBF\xBD"
         "A"},
        {"high then letter",
         {0xD800, 0x0041},
         "\xEF\xBF\xBD"
         "A"},
        {"high then high then low", {0xD800, 0xDBFF, 0xDFFF}, "\xEF\xBF\xBD\xF4\x8F\xBF\xBF"},
        {"high at the end", {0x0041, 0xD83D}, "A\xEF\xBF\xBD"},
        {"high before NUL", {0xD83D, 0x0000, 0x0041}, "\xEF\xBF\xBD"},
        {"noncharacters pass", {0xFFFE, 0xFFFF}, "\xEF\xBF\xBE\xEF\xBF\xBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto b = utf16(c.units, false);
        EXPECT_EQ(WideBufToStr(b.data(), c.units.size(), b.size(), false), c.text);
        // The same at an odd address.
        std::vector<uint8_t> shifted(b.size() + 1);
        // Moved by one byte, the units can start at an odd address, where reading them through a
        // uint16_t pointer would be undefined.
        std::copy(b.begin(), b.end(), shifted.begin() + 1);
        EXPECT_EQ(WideBufToStr(shifted.data() + 1, c.units.size(), b.size(), false), c.text);
    }
}

TEST(WideBufToStr, WideString) {
    EXPECT_EQ(WideStrToStr(u"Gr\u00FC\u00DFe", false), "Gr\xC3\xBC\xC3\x9F"
                                                       "e");
    // The bytes of each unit are read in the opposite order, so 0x4100 becomes 0x0041, the letter
    // "A".
    EXPECT_EQ(WideStrToStr(u"\u4100\u4200", true), "AB");
    // The length of 5 includes the NUL in the middle, and the text still ends there.
    EXPECT_EQ(WideStrToStr(std::u16string(u"ab\0cd", 5), false), "ab");
    EXPECT_EQ(WideStrToStr(u"", false), "");
}

TEST(DiskOrder, Factorial) {
    EXPECT_EQ(Factorial(0), 1u);
    EXPECT_EQ(Factorial(1), 1u);
    EXPECT_EQ(Factorial(3), 6u);
    // 13! is the first factorial that does not fit in 32 bits.
    EXPECT_EQ(Factorial(13), 6227020800u);
    EXPECT_EQ(Factorial(14), 87178291200u);
    EXPECT_EQ(Factorial(20), 2432902008176640000u);
    // 20! is the largest factorial that fits in 64 bits. Beyond it the result stays at the maximum
    // instead of wrapping to a smaller number.
    EXPECT_EQ(Factorial(21), UINT64_MAX);
}

TEST(DiskOrder, ThreeMembersInTheKnownSequence) {
    std::vector<int> order = {0, 1, 2};
    // Each step swaps the first entry with another one: positions 0 and 1, then 0 and 2, in turn.
    // The sixth step returns to the starting order.
    const std::vector<std::vector<int>> expected = {{1, 0, 2}, {2, 0, 1}, {0, 2, 1},
                                                    {1, 2, 0}, {2, 1, 0}, {0, 1, 2}};
    for (const auto& next : expected) {
        NextDiskOrder(order);
        EXPECT_EQ(order, next);
    }
    std::vector<int> two = {0, 1};
    NextDiskOrder(two);
    EXPECT_EQ(two, (std::vector<int>{1, 0}));
    NextDiskOrder(two);
    EXPECT_EQ(two, (std::vector<int>{0, 1}));
}

TEST(DiskOrder, VisitsEveryOrderOnce) {
    for (int n = 2; n <= 6; ++n) {
        SCOPED_TRACE(n);
        std::vector<int> order(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
        const std::vector<int> identity = order;
        std::set<std::vector<int>> seen;
        // The order is recorded before each step, so the starting one counts too. After n! steps
        // the array is back where it began; nothing signals the end, so a caller has to count.
        for (uint64_t step = 0; step < Factorial(static_cast<unsigned>(n)); ++step) {
            EXPECT_TRUE(seen.insert(order).second) << "order repeated at step " << step;
            // A length of 0 stands for the whole array.
            NextDiskOrder(order, 0);
        }
        EXPECT_EQ(seen.size(), Factorial(static_cast<unsigned>(n)));
        EXPECT_EQ(order, identity);
    }
}

TEST(DiskOrder, LeavesOtherArraysAlone) {
    struct Case {
        const char* what;
        std::vector<int> order;
        size_t length;
        std::vector<int> after;
    };
    // The first `length` entries must be a permutation of 0 to length - 1, otherwise nothing
    // changes. With length 3 the two nines lie outside and are neither checked nor moved.
    const Case cases[] = {
        {"no permutation", {0, 0, 0}, 0, {0, 0, 0}},
        {"value out of range", {0, 1, 3}, 0, {0, 1, 3}},
        {"negative value", {-1, 0, 1}, 0, {-1, 0, 1}},
        {"length beyond the array", {0, 1, 2}, 4, {0, 1, 2}},
        {"one member", {0}, 0, {0}},
        {"only the first members", {0, 1, 2, 9, 9}, 3, {1, 0, 2, 9, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> order = c.order;
        NextDiskOrder(order, c.length);
        EXPECT_EQ(order, c.after);
    }
    NextDiskOrder(std::span<int>());
}

// Gives each test its own folder below /tmp and removes it afterwards with everything in it.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this text, so it must be a modifiable array.
        char pattern[] = "/tmp/salvor-utils-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        fRoot = pattern;
    }
    // remove_all deletes links without following them, so the looping links made by the tests do
    // no harm here.
    void TearDown() override { fs::remove_all(fRoot); }
    void write(const std::string& rel, const std::string& content = "x") {
        fs::create_directories(fs::path(fRoot + "/" + rel).parent_path());
        std::ofstream(fRoot + "/" + rel, std::ios::binary) << content;
    }
    std::string fRoot;
};

using FindFilesRecursiveTest = TempFolder;

TEST_F(FindFilesRecursiveTest, ListsMatchesInFolderOrder) {
    write("a.img");
    write("B.DMG");
    write("c.txt");
    write(".hidden.img");
    write("sub/d.img");
    write("sub/deeper/e.img");
    write(".dotdir/f.img");
    fs::create_directory_symlink(fRoot, fRoot + "/sub/loop");  // would never end if followed
    fs::create_directory_symlink(fRoot + "/sub", fRoot + "/link.img");

    std::vector<std::string> before, after;
    // The pattern ignores case, since it finds B.DMG. Hidden files are listed, but hidden folders
    // are not entered. A link to a folder can match by its name, yet its contents are not listed
    // through it.
    FindFilesRecursive(before, fRoot, "*.?mg", false, false);
    FindFilesRecursive(after, fRoot, "*.?mg", false, true);
    const std::set<std::string> expected = {fRoot + "/a.img",       fRoot + "/B.DMG",
                                            fRoot + "/.hidden.img", fRoot + "/link.img",
                                            fRoot + "/sub/d.img",   fRoot + "/sub/deeper/e.img"};
    EXPECT_EQ(std::set<std::string>(before.begin(), before.end()), expected);
    // Comparing the plain count finds duplicates, which the set would hide.
    EXPECT_EQ(before.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(after.begin(), after.end()), expected);

    auto pos = [](const std::vector<std::string>& list, const std::string& item) {
        return std::find(list.begin(), list.end(), item) - list.begin();
    };
    EXPECT_LT(pos(before, fRoot + "/a.img"), pos(before, fRoot + "/sub/d.img"));
    EXPECT_LT(pos(before, fRoot + "/sub/d.img"), pos(before, fRoot + "/sub/deeper/e.img"));
    // With the last flag set, the files of a subfolder come before those of the folder that holds
    // it.
    EXPECT_GT(pos(after, fRoot + "/a.img"), pos(after, fRoot + "/sub/d.img"));
    EXPECT_GT(pos(after, fRoot + "/sub/d.img"), pos(after, fRoot + "/sub/deeper/e.img"));
}

TEST_F(FindFilesRecursiveTest, FoldersOnRequest) {
    write("plain");
    write("sub/x.bin");
    write(".dotdir/y.bin");
    std::vector<std::string> files, all;
    // The trailing slash must not appear twice in the results, and "*.*" also matches "plain",
    // which has no dot.
    FindFilesRecursive(files, fRoot + "/", "*.*", false, false);
    FindFilesRecursive(all, fRoot, "*.*", true, false);
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()),
              (std::set<std::string>{fRoot + "/plain", fRoot + "/sub/x.bin"}));
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()),
              (std::set<std::string>{fRoot + "/plain", fRoot + "/sub", fRoot + "/sub/x.bin"}));

    std::vector<std::string> none;
    // A folder that does not exist adds nothing and raises no exception.
    FindFilesRecursive(none, fRoot + "/missing", "*", true, false);
    EXPECT_TRUE(none.empty());
}

using LoadFileToStreamTest = TempFolder;

TEST_F(LoadFileToStreamTest, SkipsByteOrderMark) {
    struct Case {
        const char* what;
        std::string content, loaded;
    };
    // The three-byte mark is dropped only when it is complete and at the very start. Two of its
    // bytes alone, or the whole mark further inside, belong to the content.
    const Case cases[] = {
        {"with mark", "\xEF\xBB\xBF[main]\r\nkey=1", "[main]\r\nkey=1"},
        {"without", "[main]\r\n", "[main]\r\n"},
        {"mark only", "\xEF\xBB\xBF", ""},
        {"partial mark kept", "\xEF\xBB", "\xEF\xBB"},
        {"empty", "", ""},
        {"binary", std::string("\0\xFF\xEF\xBB\xBF", 5), std::string("\0\xFF\xEF\xBB\xBF", 5)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("f.lif", c.content);
        // The old content must be replaced, even by an empty file.
        std::string stream = "stale";
        EXPECT_TRUE(LoadFileToStream(fRoot + "/f.lif", stream));
        EXPECT_EQ(stream, c.loaded);
    }
}

TEST_F(LoadFileToStreamTest, RefusesWhatIsNoRegularFile) {
    write("real.lif", "secret");
    fs::create_symlink(fRoot + "/real.lif", fRoot + "/link.lif");
    ASSERT_EQ(mkfifo((fRoot + "/fifo.lif").c_str(), 0600), 0);  // opening must not block
    // The link is refused although its target is a regular file. The empty name leaves the path of
    // the folder itself.
    for (const char* name : {"/link.lif", "/fifo.lif", "/missing.lif", ""}) {
        SCOPED_TRACE(name);
        std::string stream;
        EXPECT_FALSE(LoadFileToStream(fRoot + name, stream));
        EXPECT_EQ(stream, "");
    }
}

TEST(MemoryStatus, GivesPlausibleFigures) {
    uint64_t totalPhys = 0, freePhys = 0, totalSwap = 0, freeSwap = 0;
    ASSERT_TRUE(GetMemoryStatus(totalPhys, freePhys, totalSwap, freeSwap));
    EXPECT_GT(totalPhys, 16u << 20);
    EXPECT_LE(freePhys, totalPhys);
    // Equality is allowed because a machine without swap reports 0 for both.
    EXPECT_LE(freeSwap, totalSwap);
}

TEST(Waits, KeepTheWindowAliveAndSleepBetweenRounds) {
    ManualClock clock(1000000);
    ScopedDefaultClock useClock(clock);
    int rounds = 0;
    SetProcessEventsHook([&] { ++rounds; });
    WaitMilliseconds(20);
    EXPECT_GE(clock.nowMicroseconds() - 1000000, 20000);
    // The wait may overshoot by up to 5 ms, which leaves room for the length of its last sleep.
    EXPECT_LE(clock.nowMicroseconds() - 1000000, 20000 + 5000);
    EXPECT_GE(rounds, 2);
    // Every round but the last slept: no busy waiting.
    EXPECT_EQ(clock.sleepCalls(), rounds - 1);

    // Time spent in the event processing counts against the wait.
    rounds = 0;
    SetProcessEventsHook([&] {
        ++rounds;
        clock.advanceMilliseconds(400);
    });
    WaitSeconds(1);
    // The hook takes 400 ms per round: after two rounds about 800 ms have passed, and the third
    // goes beyond the second that was asked for.
    EXPECT_EQ(rounds, 3);

    rounds = 0;
    // A wait of zero still handles pending events once.
    WaitMilliseconds(0);
    EXPECT_EQ(rounds, 1);

    // The hook refers to local variables and must be removed before they are gone. The wait after
    // it shows that none is needed.
    SetProcessEventsHook(nullptr);
    const int64_t start = clock.nowMicroseconds();
    WaitMilliseconds(7);
    EXPECT_GE(clock.nowMicroseconds() - start, 7000);
}

TEST(Waits, ModifierKeysComeFromTheHook) {
    // Without a hook no key counts as pressed.
    EXPECT_FALSE(IsModifierKeyDown(true));
    EXPECT_FALSE(IsModifierKeyDown(false));
    // The hook returns its own argument, so the two checks below show that the argument reaches it
    // unchanged.
    SetModifierKeyHook([](bool control) { return control; });
    EXPECT_TRUE(IsModifierKeyDown(true));
    EXPECT_FALSE(IsModifierKeyDown(false));
    SetModifierKeyHook(nullptr);
    EXPECT_FALSE(IsModifierKeyDown(true));
}

}  // namespace
}  // namespace salvor
