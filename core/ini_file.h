#pragma once
// An ini text held in memory: sections of "key=value" lines. Section and key names compare without
// regard to ASCII letter case; a name given twice keeps its first value on reading. The order of
// sections and keys is kept for writing. Not synchronised: one owner, or read-only once shared.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace salvor {

class MemIniFile {
public:
    // How a line is cut before it is parsed.
    enum class CommentRule {
        CutAtSemicolon,  // everything from a line's first ";" on is ignored (settings files)
        WholeLine,       // only a line that starts with ";" is a comment (language files)
    };

    void clear();
    // Replaces the content with the lines of text (LF, CR LF or CR line ends). Lines before the first
    // section, lines without "=" and lines that hold only a comment are ignored; names and values are
    // trimmed of blanks and tabs.
    void loadFromText(std::string_view text, CommentRule rule);
    // "[section]" lines each followed by its "key=value" lines, an empty line between sections, LF ends.
    std::string toText() const;

    bool valueExists(std::string_view section, std::string_view key) const;
    // The value, or nullptr when the key is absent. Valid until the next change.
    const std::string* findValue(std::string_view section, std::string_view key) const;
    std::string readString(std::string_view section, std::string_view key, std::string_view def) const;
    void writeString(std::string_view section, std::string_view key, std::string_view value);

    bool empty() const { return fSections.empty(); }
    size_t sectionCount() const { return fSections.size(); }

private:
    struct Entry {
        std::string key, value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
        std::unordered_map<std::string, size_t> index;  // lower-case key -> entry
    };
    Section* findSection(std::string_view name);
    const Section* findSection(std::string_view name) const;
    Section& addSection(std::string_view name);
    static void setValue(Section& s, std::string_view key, std::string_view value, bool replace);

    std::vector<Section> fSections;
    std::unordered_map<std::string, size_t> fSectionIndex;  // lower-case name -> section
};

// ASCII lower case; bytes of UTF-8 sequences stay as they are.
std::string asciiLower(std::string_view s);
bool sameTextAscii(std::string_view a, std::string_view b);

}  // namespace salvor
