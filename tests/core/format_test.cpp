/*
 * Checks the text that Format builds from a Pascal-style format string and its arguments. The
 * first test compares finished results with a table, the second demands EConvertError when format
 * and arguments don't fit together, and the third feeds odd formats in which both a result and
 * that error are accepted.
 */
#include "core/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

using namespace salvor;

TEST(Format, PascalSpecifiers) {
    // Format runs while the table is being built, so an unexpected raise ends the test before the
    // first comparison.
    struct Case {
        std::string got, want;
    };
    // Width counts the sign, so -5 in "%04d" gives "-005". After "%0:s" a plain "%s" takes
    // argument 1, which gives x-y-x. Precision on text counts bytes but keeps UTF-8 characters
    // whole: three bytes of two 2-byte letters leave only the first letter.
    const Case cases[] = {
        {Format("%d", -42), "-42"},
        {Format("%d", std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {Format("%d", uint64_t{18446744073709551615ull}), "18446744073709551615"},
        {Format("%u", uint32_t{4000000000u}), "4000000000"},
        {Format("%x", 255), "FF"},
        {Format("%.8x", 0x1a2b), "00001A2B"},
        {Format("%02X", 5), "05"},
        {Format("%.2d", 5), "05"},
        {Format("%04d", -5), "-005"},
        {Format("%10d|", 7), "         7|"},
        {Format("%-8s|", "INFO"), "INFO    |"},
        {Format("%-8s  %-8s: ", "0000ABCD", "REPORT"), "0000ABCD  REPORT  : "},
        {Format("%f", 1.5), "1.50"},
        {Format("%.0f", 2.5), "2"},
        {Format("%.3f", 1.0), "1.000"},
        {Format("%.2f%s", 1536.0 / 1024, "K"), "1.50K"},
        {Format("%n", 1234567.891), "1,234,567.89"},
        {Format("%1:s %0:s", "a", "b"), "b a"},
        {Format("%0:s-%s-%0:s", "x", "y"), "x-y-x"},
        {Format("%lld and %llu", int64_t{-1}, uint64_t{2}), "-1 and 2"},
        {Format("%*d", 4, 9), "   9"},
        {Format("100%%"), "100%"},
        {Format("%.3s", "abcdef"), "abc"},
        {Format("%.2s", "\xC3\xA4\xC3\xB6"), "\xC3\xA4"},
        {Format("%.3s", "\xC3\xA4\xC3\xB6"), "\xC3\xA4"},
        {Format("%c%c", 'a', 0xE4), "a\xC3\xA4"},
        {Format("%s", std::string("std")), "std"},
        {Format("%s", static_cast<const char*>(nullptr)), ""},
        {Format("%p", reinterpret_cast<void*>(0xABCDEF)), "0000000000ABCDEF"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, MismatchRaisesConversionError) {
    // Each of these is a programming error or a hostile format: it must raise, never print garbage.
    EXPECT_THROW(Format("%d", "text"), EConvertError);
    EXPECT_THROW(Format("%s", 5), EConvertError);
    EXPECT_THROW(Format("%f", "1.0"), EConvertError);
    EXPECT_THROW(Format("%d %d", 1), EConvertError);
    EXPECT_THROW(Format("%s"), EConvertError);
    EXPECT_THROW(Format("%3:s", "a"), EConvertError);
    EXPECT_THROW(Format("%q", 1), EConvertError);
    EXPECT_THROW(Format("abc%"), EConvertError);
    // The width does not fit a 32-bit integer.
    EXPECT_THROW(Format("%99999999999d", 1), EConvertError);
    // The star takes its width from the next argument, here a text.
    EXPECT_THROW(Format("%*d", "w", 1), EConvertError);
    // Caught by hand because the message must quote the failing specifier.
    try {
        Format("%d", "x");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.className(), "EConvertError");
        EXPECT_NE(std::string(e.what()).find("%d"), std::string::npos);
    }
}

TEST(Format, HostileFormatsNeverReadMemory) {
    // Formats that come from disk names: every byte sequence either formats or raises.
    const std::string formats[] = {"%n%n%n%n", "%s%s%s%s%s", "%999999s", "%.999999f", "%*.*f",
                                   "%",        "%-",         "%0:",      "%1:d",      std::string("\0%d", 3),
                                   "%hhhhhhd", "%ls",        "%#x%+d% d"};
    // Another exception type is not caught here and fails the test.
    for (const auto& f : formats) {
        SCOPED_TRACE(f);
        try {
            (void)Format(f, 1, "x");
        } catch (const EConvertError&) {
        }
    }
}
