#pragma once
// What the SMART window shows of one drive: the table's rows and the fixed-column text report, made from
// the attribute and threshold sectors as the drive gave them. Plain data, no toolkit; any thread.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "disk/smart_attr_names.h"

namespace salvor {

struct SmartRow {
    uint8_t id = 0;
    // "ID value", "Name", "Current value", "Worst value", "Treshold", "Status", "Raw value".
    std::array<std::string, 7> cells;
    bool bad = false;               // the current value is not above the threshold
    bool failureIndicator = false;  // the names file marks the attribute as a sign of coming failure
    std::string description;        // from the names file; empty for an attribute it does not know
};

struct SmartReport {
    std::vector<std::string> lines;  // the report, line by line, as it goes to the log
    std::vector<SmartRow> rows;      // one per used attribute slot, in slot order
};

inline constexpr int kSmartColumns = 7;
extern const std::array<const char*, kSmartColumns> kSmartColumnCaptions;

// attributesLength and thresholdsLength are the byte counts the drive gave (512, or 0 when it gave
// none); thresholds are found by attribute id. An attribute the names file does not know gets no name,
// no description and no failure mark.
SmartReport buildSmartReport(std::span<const uint8_t> attributes, int32_t attributesLength,
                             std::span<const uint8_t> thresholds, int32_t thresholdsLength,
                             const std::string& driveName, const std::vector<TSmartAttrType>& names);

}  // namespace salvor
