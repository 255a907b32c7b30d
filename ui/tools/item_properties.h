#pragma once
// What the item properties window shows of a found item and of its volume, apart from the window: the
// rows (language key and value), the property report for the scan report, and the three values a user may
// correct (the high half of a FAT item's first cluster, the volume's allocation block size and its byte
// offset on the disk). Corrections change only the program's objects, never the disk.

#include <cstdint>
#include <string>
#include <vector>

namespace salvor {

class TVolumeItem;

struct PropertyRow {
    std::string key;  // the language key of the property; empty for the empty row
    std::string value;
};

// The item's rows, the empty row, and the volume's rows when the item has a volume. The three size rows
// ("prop_overallsize", "prop_file_count", "prop_folder_count") are empty: the size count fills them.
std::vector<PropertyRow> itemPropertyRows(TVolumeItem& item);

// The property report: a text of several lines framed by two lines of 40 "-".
std::string itemPropertyReport(TVolumeItem& item);

// Whether a row's value may be corrected.
bool isEditableProperty(const std::string& key);

struct PropertyEdit {
    bool applied = false;
    std::string refusal;  // why a value was not taken; empty when applied or when the row is not editable
};
// Takes the edited text of the row of that key into the item or its volume.
PropertyEdit applyPropertyEdit(TVolumeItem& item, const std::string& key, const std::string& text);

}  // namespace salvor
