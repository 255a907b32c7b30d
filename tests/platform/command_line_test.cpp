/*
 * Checks how a command line becomes an argument vector and back. Splitting follows shell-like
 * quoting but expands nothing, so $HOME, *, ; and backquotes arrive as plain text. quoteArgument
 * and joinCommandLine are held to be its inverse by splitting their result again. The last test
 * puts macros on top, where a value with spaces and a semicolon has to stay within the argument
 * that named it.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include "core/settings_sandbox.h"

namespace salvor {
namespace {

using Args = std::vector<std::string>;

TEST(CommandLine, SplitsWithoutExpandingAnything) {
    struct Case {
        const char* text;
        Args want;
    };
    const Case cases[] = {
        {"prog a  b\tc\r\nd", {"prog", "a", "b", "c", "d"}},
        {"  ", {}},
        {"", {}},
        {"x11vnc -display :0 -passwd 'a b'", {"x11vnc", "-display", ":0", "-passwd", "a b"}},
        {"prog \"a b\" 'c d'", {"prog", "a b", "c d"}},
        {"prog a\"b c\"d 'e'\"f\"", {"prog", "ab cd", "ef"}},
        {"prog \"\" ''", {"prog", "", ""}},
        {"prog $HOME ~ * ; rm -rf / | cat & `id` $(id)",
         {"prog", "$HOME", "~", "*", ";", "rm", "-rf", "/", "|", "cat", "&", "`id`", "$(id)"}},
        {"prog 'it''s' \"say \\\"hi\\\" \\\\ \\$x \\n\"", {"prog", "its", "say \"hi\" \\ $x \\n"}},
        {"prog a\\ b \\'c \\\\", {"prog", "a b", "'c", "\\"}},
        {"prog 'no \\ escape'", {"prog", "no \\ escape"}},
        {"prog trailing\\", {"prog", "trailing\\"}},
        {"/opt/プログラム/viewer \"写真 1.jpg\"", {"/opt/プログラム/viewer", "写真 1.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Filled beforehand, so that a split that appends, or leaves the vector alone on empty
        // input, would show.
        Args got = {"left over"};
        ASSERT_TRUE(splitCommandLine(c.text, got));
        EXPECT_EQ(got, c.want);
    }
}

TEST(CommandLine, RefusesWhatNoArgumentVectorCanCarry) {
    // In the third line the backslash escapes the closing quote, so the quote stays open. The last
    // one has a NUL inside and needs its length of 8, as a C string would end after "prog a".
    const std::string_view bad[] = {"prog 'open", "prog \"open", "prog \"a\\\"",
                                    std::string_view("prog a\0b", 8)};
    for (const std::string_view text : bad) {
        SCOPED_TRACE(std::string(text));
        Args got;
        std::string why;
        EXPECT_FALSE(splitCommandLine(text, got, &why));
        EXPECT_FALSE(why.empty());
    }
}

TEST(CommandLine, QuotedArgumentsSplitBackUnchanged) {
    const Args args = {"plain", "",          "a b",       "it's", "\"q\"", "back\\slash", "$HOME", "*.jpg",
                       "a;b",   "tab\there", "line\nend", "`id`", "-x",    "写真",        "'"};
    for (const std::string& a : args) {
        SCOPED_TRACE(a);
        Args got;
        ASSERT_TRUE(splitCommandLine(quoteArgument(a), got));
        EXPECT_EQ(got, Args{a});
    }
    Args got;
    ASSERT_TRUE(splitCommandLine(joinCommandLine(args), got));
    EXPECT_EQ(got, args);
    EXPECT_EQ(joinCommandLine({"xdg-open", "/tmp/a b"}), "xdg-open '/tmp/a b'");
}

TEST(CommandLine, MacroValuesStayInsideTheirArgument) {
    test::SettingsSandbox box;
    // The home folder is set before InitGlobalOSVars runs and must then come back for %homedir% in
    // one piece: its spaces and semicolon make no further arguments, whether the macro is quoted
    // or not.
    box.env().set("HOME", "/tmp/x y; rm -rf ~");
    InitGlobalOSVars(false);
    Args got;
    ASSERT_TRUE(commandArgumentsFromSetting("viewer --home=%homedir%/x '%homedir%' \"%appid%\"", got));
    EXPECT_EQ(got, (Args{"viewer", "--home=/tmp/x y; rm -rf ~/x", "/tmp/x y; rm -rf ~", "salvorapp"}));
    EXPECT_FALSE(commandArgumentsFromSetting("viewer '%homedir%", got));
}

}  // namespace
}  // namespace salvor
