/*
 * Reads a text list of SMART attributes into memory and finds entries in it by number. The reader
 * without a path picks the file and hands over to the one with a path, which goes line by line;
 * each line is trimmed, cut into fields outside quotes, and its known keys are stored in one
 * entry. Nothing is kept between calls: the caller owns the list, and a lookup points into it.
 */
#include "disk/smart_attr_names.h"

#include <algorithm>
#include <charconv>
#include <fstream>

#include "core/config.h"
#include "core/data_folders.h"
#include "core/logger.h"

namespace salvor {

namespace {

constexpr size_t kMaxLineBytes = 64 * 1024;
constexpr size_t kMaxEntries = 4096;

std::string_view trim(std::string_view s) {
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// Splits at ";" outside quotes. A quote opens a stretch that the same quote closes; that quote twice in a
// row stands for one and keeps the stretch open.
std::vector<std::string> splitFields(std::string_view line) {
    std::vector<std::string> fields;
    std::string field;
    char quote = 0;
    // Drops leading blanks and skips blank fields, so ";;" or a closing ";" adds nothing.
    auto flush = [&] {
        const size_t first = field.find_first_not_of(" \t");
        if (first != std::string::npos) fields.push_back(field.substr(first));
        field.clear();
    };
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote) {
            // Tested before the closing quote, or a doubled one would end the stretch: 'it''s; ok'
            // stays one field and becomes 'it's; ok', outer quotes kept. An unclosed quote runs to
            // the end of the line, taking any ";" with it.
            if (c == quote && i + 1 < line.size() && line[i + 1] == quote) {
                field += c;
                ++i;
            } else {
                if (c == quote) quote = 0;
                field += c;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
            field += c;
        } else if (c == ';') {
            flush();
        } else {
            field += c;
        }
    }
    flush();
    return fields;
}

// The whole text must be a number that fits: "12x", "+5" and an overflowing value all give 0.
int32_t wholeNumber(std::string_view text) {
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

}  // namespace

std::optional<TSmartAttrType> parseSmartAttrLine(std::string_view line) {
    const std::string_view trimmed = trim(line);
    if (trimmed.empty() || trimmed[0] == ';') return std::nullopt;
    TSmartAttrType entry;
    for (const std::string& field : splitFields(trimmed)) {
        // Only the first colon splits, so a description may hold more of them.
        const size_t colon = field.find(':');
        if (colon == std::string::npos) continue;
        std::string key(trim(std::string_view(field).substr(0, colon)));
        std::string value(trim(std::string_view(field).substr(colon + 1)));
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        // Allows a line wrapped in parentheses: "(fi:1" gives the key "fi". The closing one is cut
        // before the quotes, so 'Temp (C)' keeps its own.
        if (!key.empty() && key[0] == '(') key.erase(0, 1);
        if (!value.empty() && value.back() == ')') value.pop_back();
        if (key.empty() || value.empty()) continue;
        // First to last quote, so quotes inside survive; a lone apostrophe leaves the value as it
        // is.
        const size_t firstQuote = value.find('\''), lastQuote = value.rfind('\'');
        if (firstQuote != std::string::npos && lastQuote != firstQuote)
            value = value.substr(firstQuote + 1, lastQuote - firstQuote - 1);
        if (key == "fi") {
            entry.fi = wholeNumber(value);
        } else if (key == "v") {
            entry.v = wholeNumber(value);
        } else if (key == "n") {
            entry.n = value;
        } else if (key == "d") {
            entry.d = value;
        } else if (key == "b") {
            // The value may be empty here (it was ''); value[0] is then the terminating null,
            // which gives 0.
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(value[0])));
            entry.b = c == 'h' ? 1 : c == 'l' ? 2 : 0;
        }
    }
    return entry;
}

std::string smartNamesFile() {
    if (const TConfig* cfg = Config())
        if (const std::string setting = cfg->ReadValue("smart", "dbfile", ""); !setting.empty())
            return ReplaceCmdLineVariablesUTF8(setting);
    return FindResourceFile("smart", "db", "smart");
}

std::vector<TSmartAttrType> ReadsmartAttrsListFromFile() {
    return ReadsmartAttrsListFromFile(smartNamesFile());
}

std::vector<TSmartAttrType> ReadsmartAttrsListFromFile(const std::string& path) {
    std::vector<TSmartAttrType> list;
    // Binary mode can leave a "\r" at the line's end, which trim removes.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Logger().LogFmt(TLogLevel::Error, "ReadsmartAttrsListFromFile: file %s not found", path);
        return list;
    }
    std::string line;
    while (list.size() < kMaxEntries && std::getline(in, line)) {
        if (line.size() > kMaxLineBytes) continue;
        if (auto entry = parseSmartAttrLine(line)) list.push_back(std::move(*entry));
    }
    // Tells a read error from the normal end of file; entries read before it are still returned.
    if (in.bad())
        Logger().LogFmt(TLogLevel::Error, "ReadsmartAttrsListFromFile: error reading file %s", path);
    return list;
}

const TSmartAttrType* FindSmartAttrInfo(const std::vector<TSmartAttrType>& list, int32_t number) {
    // The first of duplicate numbers wins; the pointer holds only while the list is unchanged.
    for (const TSmartAttrType& e : list)
        if (e.v == number) return &e;
    return nullptr;
}

}  // namespace salvor
