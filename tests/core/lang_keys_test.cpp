// Every language key that the program's code passes as a literal to tr, trFmt, trq (the window's
// QString form), trSection or trSectionFmt must have an English text in lang/en.lif, the fallback of every
// other language.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "core/ini_file.h"

using namespace salvor;

namespace {

using Key = std::pair<std::string, std::string>;  // section, key

// Plain ASCII ranges, so the result depends neither on the C locale nor on the sign of char.
bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void skipBlanks(const std::string& s, size_t& p) {
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\n' || s[p] == '\r')) ++p;
}

// A string literal without escapes at p; false when there is none.
bool literalAt(const std::string& s, size_t& p, std::string& out) {
    // p moves past the blanks even when no literal follows. Only on success does it also pass the
    // closing quote.
    skipBlanks(s, p);
    if (p >= s.size() || s[p] != '"') return false;
    // Stops at a quote, a backslash or a line end. Only a quote closes the literal; the other two
    // make the function refuse it.
    const size_t end = s.find_first_of("\"\\\n", p + 1);
    if (end == std::string::npos || s[end] != '"') return false;
    out = s.substr(p + 1, end - p - 1);
    p = end + 1;
    return true;
}

// Looks for each "tr" that begins a word, reads the whole word and compares it with the known
// names. It then expects a bracket and one literal, or two with a comma between them for the
// section forms. Anything else is skipped without an error.
std::set<Key> keysUsedIn(const std::string& code) {
    std::set<Key> keys;
    // The search resumes one character later, not behind the call, so a call nested in the
    // arguments of another is found as well.
    for (size_t at = code.find("tr"); at != std::string::npos; at = code.find("tr", at + 1)) {
        // Leaves out names that merely contain "tr", such as struct_tr.
        if (at > 0 && isWordChar(code[at - 1])) continue;
        size_t p = at;
        while (p < code.size() && isWordChar(code[p])) ++p;
        const std::string name = code.substr(at, p - at);
        const bool withSection = name == "trSection" || name == "trSectionFmt";
        if (!withSection && name != "tr" && name != "trFmt" && name != "trq") continue;
        skipBlanks(code, p);
        if (p >= code.size() || code[p] != '(') continue;
        ++p;
        std::string first, second;
        // A key held in a variable, as in tr(key), can't be checked from the text.
        if (!literalAt(code, p, first)) continue;
        if (!withSection) {
            // The forms without a section argument are counted under "main".
            keys.insert({"main", first});
            continue;
        }
        skipBlanks(code, p);
        if (p >= code.size() || code[p] != ',') continue;
        ++p;
        if (literalAt(code, p, second)) keys.insert({first, second});
    }
    return keys;
}

// Returns an empty string, with p behind the blanks, when no word character follows.
std::string wordAt(const std::string& s, size_t& p) {
    skipBlanks(s, p);
    const size_t from = p;
    while (p < s.size() && isWordChar(s[p])) ++p;
    return s.substr(from, p - from);
}

// "class NAME [final] : public BASE" declarations: NAME and its first base.
std::map<std::string, std::string> derivedClassesIn(const std::string& code) {
    std::map<std::string, std::string> bases;
    for (size_t at = code.find("class "); at != std::string::npos; at = code.find("class ", at + 1)) {
        if (at > 0 && isWordChar(code[at - 1])) continue;
        // Six is the length of "class " with its blank.
        size_t p = at + 6;
        const std::string name = wordAt(code, p);
        // Reads ahead with a copy, so that p moves on only if the word really is "final".
        size_t q = p;
        if (wordAt(code, q) == "final") p = q;
        skipBlanks(code, p);
        // Drops forward declarations, classes without a base and qualified names such as "class
        // A::B".
        if (name.empty() || p >= code.size() || code[p] != ':' || code.compare(p, 2, "::") == 0) continue;
        ++p;
        std::string base = wordAt(code, p);
        if (base == "public") base = wordAt(code, p);
        if (!base.empty()) bases[name] = base;
    }
    return bases;
}

// A file that can't be opened yields an empty string, not an error.
std::string readText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(LanguageKeys, ScannerFindsLiteralKeys) {
    // Besides the calls that count, the sample holds a variable as key, a longer name ending in tr
    // and a longer name beginning with trFmt. None of these may add a key.
    const std::string code = R"(x = tr("gui_OK") + trFmt( "other_x_of_y", a, b);
        y = trSection("class", "class_TDisk"); z = trSectionFmt("core", "core_read", n);
        w = tr(key); v = struct_tr("not_me"); u = trFmtNot("nor_me"); t = trq("action_about");)";
    const std::set<Key> want = {{"main", "gui_OK"},
                                {"main", "other_x_of_y"},
                                {"class", "class_TDisk"},
                                {"core", "core_read"},
                                {"main", "action_about"}};
    EXPECT_EQ(keysUsedIn(code), want);
}

TEST(LanguageKeys, EnglishFileHasEveryKeyTheCodeUses) {
    const std::filesystem::path root = SALVOR_SOURCE_DIR;
    MemIniFile english;
    std::string text = readText(root / "lang/en.lif");
    // Stops here, as otherwise every key in the code would be listed as missing.
    ASSERT_FALSE(text.empty()) << "lang/en.lif is missing";
    // Drops a UTF-8 byte order mark, so that the text begins with its first real line.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    // Texts may contain semicolons, so only whole comment lines are left out.
    english.loadFromText(text, MemIniFile::CommentRule::WholeLine);

    // A set lists a key once per file however often it is used there, and keeps the report sorted.
    std::set<std::string> missing;
    for (const char* dir : {"core", "platform", "disk", "engine", "fs", "carving", "ui", "tools"}) {
        const std::filesystem::path top = root / dir;
        if (!std::filesystem::is_directory(top)) continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
            const std::string ext = entry.path().extension();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            // An empty text counts as missing, because it can't be told from the empty default.
            for (const Key& k : keysUsedIn(readText(entry.path())))
                if (english.readString(k.first, k.second, "").empty())
                    missing.insert("[" + k.first + "] " + k.second + " (" +
                                   std::filesystem::relative(entry.path(), root).string() + ")");
        }
    }
    std::string list;
    for (const std::string& m : missing) list += "\n  " + m;
    EXPECT_TRUE(missing.empty()) << "keys without an English text in lang/en.lif:" << list;
}

// The result table's file-system column shows the text "class_" + the item's class name, and a found
// volume's folder without a label is named by the text of its volume's class: every class of item that can
// reach the table (any class derived from TVolumeItem that names itself, the engine's own folders
// included) and every volume class has one, or the user would read a C++ class name.
TEST(LanguageKeys, EveryItemAndVolumeClassHasAFileSystemText) {
    const std::filesystem::path root = SALVOR_SOURCE_DIR;
    MemIniFile english;
    std::string text = readText(root / "lang/en.lif");
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    english.loadFromText(text, MemIniFile::CommentRule::WholeLine);
    const std::string mark = "SALVOR_CLASS_NAME(";
    // Both collections are filled from all the folders before any class is judged, since a class
    // and its base may stand in different files.
    std::set<std::string> named;
    std::map<std::string, std::string> baseOf;
    for (const char* dir : {"engine", "fs", "carving", "disk"})
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / dir)) {
            const auto ext = entry.path().extension();
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
            const std::string code = readText(entry.path());
            for (size_t at = code.find(mark); at != std::string::npos; at = code.find(mark, at + 1)) {
                const size_t end = code.find(')', at);
                // Takes what stands between the brackets: "SALVOR_CLASS_NAME(TFoo)" gives TFoo.
                named.insert(code.substr(at + mark.size(), end - at - mark.size()));
            }
            for (const auto& [name, base] : derivedClassesIn(code)) baseOf[name] = base;
        }
    // Climbs from base to base until it meets the wanted one or a class with no recorded base. A
    // class does not count as derived from itself, and the limit of 16 steps ends the climb should
    // the recorded names form a circle.
    auto derivesFrom = [&](std::string name, const std::string& base) {
        for (int depth = 0; depth < 16; ++depth) {
            const auto up = baseOf.find(name);
            if (up == baseOf.end()) return false;
            if (up->second == base) return true;
            name = up->second;
        }
        return false;
    };
    std::set<std::string> items, volumes, missing;
    for (const std::string& name : named) {
        if (derivesFrom(name, "TVolumeItem")) items.insert(name);
        if (derivesFrom(name, "TVolume")) volumes.insert(name);
    }
    // Lower bounds guard the scan itself: if it stopped finding classes, the check below would
    // pass with nothing to check.
    EXPECT_GE(items.size(), 9u) << testing::PrintToString(items);
    EXPECT_EQ(items.count("TDummyVolumeItem"), 1u);
    EXPECT_EQ(items.count("TRawVolumeItem"), 1u);
    EXPECT_GE(volumes.size(), 7u) << testing::PrintToString(volumes);
    // Items and volumes share one key scheme, "class_" plus the class name in section "main".
    for (const std::set<std::string>* classes : {&items, &volumes})
        for (const std::string& name : *classes)
            if (english.readString("main", "class_" + name, "").empty()) missing.insert(name);
    // What a class without a text shows instead.
    if (english.readString("main", "class_unknown", "").empty()) missing.insert("(unknown)");
    EXPECT_TRUE(missing.empty()) << "classes without a file-system text: " << testing::PrintToString(missing);
}
