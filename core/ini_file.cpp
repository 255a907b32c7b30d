/*
 * Parses ini text into sections and entries that stay in the order they were met, and finds them
 * again through maps from lower-case names to positions. The maps hold indexes and not pointers,
 * so they stay right when the vectors grow. Loading and writing share addSection and setValue;
 * they differ in the replace flag, which lets writeString overwrite a value while loading keeps
 * the one already there. Lookups by key go through findValue, which searches the section map first
 * and then that section's own map.
 */
#include "core/ini_file.h"

namespace salvor {

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Folds both sides byte by byte in place, so comparing needs no lower-case copies.
bool sameTextAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

namespace {

// The result is a view into the caller's text; a string of nothing but blanks gives an empty view,
// because b stops at e.
std::string_view trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

}  // namespace

void MemIniFile::clear() {
    fSections.clear();
    fSectionIndex.clear();
}

void MemIniFile::loadFromText(std::string_view text, CommentRule rule) {
    clear();
    Section* current = nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end;
        // CR LF counts as one line end: in "a\r\nb" the break is at 1 and the next line starts at
        // 3.
        if (pos < text.size())
            pos += (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;

        // The cut comes before the trim, so "[a] ; note" becomes "[a] " and then "[a]", which
        // still passes as a section line.
        if (rule == CommentRule::CutAtSemicolon) {
            if (size_t semi = line.find(';'); semi != std::string_view::npos) line = line.substr(0, semi);
        }
        line = trim(line);
        if (line.empty()) continue;
        if (rule == CommentRule::WholeLine && line.front() == ';') continue;
        // A lone "[" fails the second test, so the line has at least two characters here and
        // size() - 2 cannot wrap.
        if (line.front() == '[' && line.back() == ']') {
            std::string_view name = trim(line.substr(1, line.size() - 2));
            // A section that appears again is continued, not doubled.
            current = findSection(name);
            if (!current) current = &addSection(name);
            continue;
        }
        if (!current) continue;
        // The first "=" divides the line: "a=b=c" gives key "a" and value "b=c".
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        setValue(*current, trim(line.substr(0, eq)), trim(line.substr(eq + 1)), false);
    }
}

std::string MemIniFile::toText() const {
    std::string out;
    for (size_t i = 0; i < fSections.size(); ++i) {
        if (i) out += '\n';
        out += '[';
        out += fSections[i].name;
        out += "]\n";
        for (const Entry& e : fSections[i].entries) {
            out += e.key;
            out += '=';
            out += e.value;
            out += '\n';
        }
    }
    return out;
}

MemIniFile::Section* MemIniFile::findSection(std::string_view name) {
    auto it = fSectionIndex.find(asciiLower(name));
    return it == fSectionIndex.end() ? nullptr : &fSections[it->second];
}

const MemIniFile::Section* MemIniFile::findSection(std::string_view name) const {
    auto it = fSectionIndex.find(asciiLower(name));
    return it == fSectionIndex.end() ? nullptr : &fSections[it->second];
}

MemIniFile::Section& MemIniFile::addSection(std::string_view name) {
    // The size before push_back is the new section's index, so this line must come first. Callers
    // look the name up beforehand: emplace would keep an existing index and leave the added
    // section unreachable by name.
    fSectionIndex.emplace(asciiLower(name), fSections.size());
    fSections.push_back(Section{std::string(name), {}, {}});
    return fSections.back();
}

void MemIniFile::setValue(Section& s, std::string_view key, std::string_view value, bool replace) {
    // emplace changes nothing when the key is present; then it->second is the position of the
    // existing entry.
    auto [it, added] = s.index.emplace(asciiLower(key), s.entries.size());
    if (added)
        s.entries.push_back(Entry{std::string(key), std::string(value)});
    else if (replace)
        s.entries[it->second].value = std::string(value);
}

bool MemIniFile::valueExists(std::string_view section, std::string_view key) const {
    return findValue(section, key) != nullptr;
}

const std::string* MemIniFile::findValue(std::string_view section, std::string_view key) const {
    const Section* s = findSection(section);
    if (!s) return nullptr;
    auto it = s->index.find(asciiLower(key));
    return it == s->index.end() ? nullptr : &s->entries[it->second].value;
}

std::string MemIniFile::readString(std::string_view section, std::string_view key,
                                   std::string_view def) const {
    const std::string* v = findValue(section, key);
    return v ? *v : std::string(def);
}

void MemIniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
    Section* s = findSection(section);
    if (!s) s = &addSection(section);
    setValue(*s, key, value, true);
}

}  // namespace salvor
