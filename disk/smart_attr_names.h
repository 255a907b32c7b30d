#pragma once
// The SMART attribute names file: one attribute per line, ";"-separated "key:value" fields ("fi" failure
// indicator, "v" number, "n" name, "b" better high/low/neither, "d" description), quotes allowed. The SMART
// window loads it once and looks attributes up by number. The file is read-only input; a line that does
// not parse is dropped on its own.
//
// Threads: any; the names file is read where the settings may be read (the GUI thread, a tool's main).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace salvor {

struct TSmartAttrType {
    int32_t fi = 0;  // above 0: the attribute indicates imminent failure
    int32_t v = 0;   // the attribute number
    std::string n;   // name
    int32_t b = 0;   // 1 higher is better, 2 lower is better, 0 neither
    std::string d;   // description
};

// One line of the file; nullopt for a comment or blank line.
std::optional<TSmartAttrType> parseSmartAttrLine(std::string_view line);
// The names file: the setting [smart] "dbfile" with its path macros replaced, else smart/smart.db beside
// the program (FindResourceFile); empty when neither is there (logged).
std::string smartNamesFile();
// Every entry of the file, in file order; empty (and logged) when the file is missing or unreadable.
std::vector<TSmartAttrType> ReadsmartAttrsListFromFile(const std::string& path);
// The same for smartNamesFile().
std::vector<TSmartAttrType> ReadsmartAttrsListFromFile();
// The entry for the attribute number; nullptr when the list has none (an unknown attribute has no name
// and no failure flag of its own: it never borrows another entry's).
const TSmartAttrType* FindSmartAttrInfo(const std::vector<TSmartAttrType>& list, int32_t number);

}  // namespace salvor
