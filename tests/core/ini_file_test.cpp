/*
 * Checks how MemIniFile reads settings text into sections and keys and writes it back. The comment
 * rule given to loadFromText decides what a semicolon means: it either cuts a line or only marks a
 * whole line as a comment.
 */
#include "core/ini_file.h"

#include <gtest/gtest.h>

using namespace salvor;

TEST(MemIniFile, SettingsLinesAreCutAtTheFirstSemicolon) {
    MemIniFile ini;
    // The text mixes CR LF, LF and a lone CR, and each of them ends a line.
    ini.loadFromText("; a comment\r\n"
                     "ignored=before any section\n"
                     "[Main]\r\n"
                     "  path = a;b \n"
                     ";key=commented out\n"
                     "novalue\n"
                     "empty=\n"
                     "twice=first\n"
                     "TWICE=second\r"
                     "[other] ; comment after a section\n"
                     "k=v",
                     MemIniFile::CommentRule::CutAtSemicolon);
    // The line is cut to "path = a", and the blanks around name and value go too.
    EXPECT_EQ(ini.readString("main", "path", "-"), "a");
    EXPECT_FALSE(ini.valueExists("main", "key"));
    EXPECT_FALSE(ini.valueExists("main", "ignored"));
    // A line without an equals sign defines nothing, while "empty=" defines a key with an empty
    // value.
    EXPECT_FALSE(ini.valueExists("main", "novalue"));
    EXPECT_TRUE(ini.valueExists("main", "empty"));
    // While loading, the first of two equal keys wins; writeString instead replaces the value.
    EXPECT_EQ(ini.readString("main", "twice", "-"), "first");
    EXPECT_EQ(ini.readString("OTHER", "K", "-"), "v");
    EXPECT_EQ(ini.sectionCount(), 2u);
}

TEST(MemIniFile, LanguageLinesKeepSemicolonsInValues) {
    MemIniFile ini;
    ini.loadFromText("[main]\n; comment\ngui_text=one; two\n", MemIniFile::CommentRule::WholeLine);
    EXPECT_EQ(ini.readString("main", "gui_text", ""), "one; two");
    EXPECT_FALSE(ini.valueExists("main", "; comment"));
}

TEST(MemIniFile, NamesCompareWithoutCaseAndWritingKeepsTheLayout) {
    MemIniFile ini;
    ini.writeString("Main", "Key", "1");
    ini.writeString("MAIN", "key", "2");  // the same key
    ini.writeString("main", "other", "x");
    ini.writeString("second", "k", "v");
    EXPECT_EQ(ini.readString("mAiN", "KEY", ""), "2");
    // Section and key keep the spelling of their first write; only the value changes.
    EXPECT_EQ(ini.toText(), "[Main]\nKey=2\nother=x\n\n[second]\nk=v\n");

    MemIniFile again;
    again.loadFromText(ini.toText(), MemIniFile::CommentRule::CutAtSemicolon);
    EXPECT_EQ(again.toText(), ini.toText());
}

TEST(MemIniFile, RepeatedSectionsMerge) {
    MemIniFile ini;
    // [A] continues [a]: z is added, and x=9 loses to the earlier x=1.
    ini.loadFromText("[a]\nx=1\n[b]\ny=2\n[A]\nz=3\nx=9\n", MemIniFile::CommentRule::CutAtSemicolon);
    EXPECT_EQ(ini.readString("a", "z", ""), "3");
    EXPECT_EQ(ini.readString("a", "x", ""), "1");
    EXPECT_EQ(ini.sectionCount(), 2u);
}
