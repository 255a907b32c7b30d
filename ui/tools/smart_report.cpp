/*
 * Turns the SMART attribute and threshold data of a drive into a report in two forms: text lines,
 * and rows of cells for a table. buildSmartReport first writes the heading, revisions, lengths and
 * notes, then has scsi::parseSmartData decode the data and adds one text line and one row for each
 * attribute. The names passed in supply the name, the description and the failure mark.
 */
#include "ui/tools/smart_report.h"

#include "core/format.h"
#include "platform/scsi_commands.h"

namespace salvor {

// The order must match that of row.cells in buildSmartReport, which fills the cells by position.
const std::array<const char*, kSmartColumns> kSmartColumnCaptions = {
    "ID value", "Name", "Current value", "Worst value", "Treshold", "Status", "Raw value"};

namespace {

const char* const kNotes[] = {
    "Note: Attributes with a red background are potential indicators of imminent electromechanical "
    "failure. If their treshold value is underrun, your drive health is at risk.",
    "Typically the current- and treshold values are normalized to 100%. 100 = very good, 0 = total failure.",
    "However the normalization can be also 254=very good. All values are vendor specific and are subject "
    "to change.",
    "The worst value indicates show worst value of the attribute ever occured.",
    "If the current value falls under the treshold value the table shows 'bad' status, else 'good' status",
    "The raw value is vendor specific and must be re-calculated via formula to get a human readable value.",
};

// The revision is the first two bytes, low byte first: 0x10 0x00 gives 16. It is 0 when either the
// stated length or the span itself is shorter than two bytes.
uint16_t revisionOf(std::span<const uint8_t> sector, int32_t length) {
    if (length < 2 || sector.size() < 2) return 0;
    return static_cast<uint16_t>(sector[0] | (sector[1] << 8));
}

}  // namespace

SmartReport buildSmartReport(std::span<const uint8_t> attributes, int32_t attributesLength,
                             std::span<const uint8_t> thresholds, int32_t thresholdsLength,
                             const std::string& driveName, const std::vector<TSmartAttrType>& names) {
    SmartReport report;
    auto& lines = report.lines;
    lines.push_back("SMART information for drive \"" + driveName + "\"");
    lines.push_back(Format("Attribute Structure Revision: %5u   Threshold Structure Revision: %5u",
                           revisionOf(attributes, attributesLength),
                           revisionOf(thresholds, thresholdsLength)));
    lines.push_back(Format("Attribute Structure Length: %5u     Threshold Structure Length: %5u",
                           attributesLength, thresholdsLength));
    lines.emplace_back();
    for (const char* note : kNotes) lines.emplace_back(note);

    const bool haveThresholds = thresholdsLength > 0;
    const auto data = scsi::parseSmartData(attributesLength > 0 ? attributes : std::span<const uint8_t>{},
                                           haveThresholds ? thresholds : std::span<const uint8_t>{});
    // Data that cannot be parsed gives a report with the heading and notes but no rows.
    if (!data) return report;
    for (const scsi::SmartAttribute& a : data->attributes) {
        SmartRow row;
        row.id = a.id;
        // An id that is not in the list gives a null pointer; the attribute is still reported,
        // with an empty name and no failure mark.
        const TSmartAttrType* info = FindSmartAttrInfo(names, a.id);
        const std::string name = info ? info->n : std::string();
        row.failureIndicator = info && info->fi > 0;
        if (info) row.description = info->d;
        // A drive that lists no threshold for the attribute never fails it on that account.
        const uint8_t threshold = a.threshold.value_or(0);
        // Reaching the threshold already counts as bad: with a threshold of 36, a current value of
        // 36 is "Bad" and 37 is "Good".
        row.bad = a.current <= threshold;
        const char* status = row.bad ? "Bad" : "Good";
        // Id 5 shows as "0x05/  5". Where the drive gives no threshold the cell stays empty, while
        // the text line below prints 0.
        row.cells = {Format("0x%.2x/%3d", a.id, a.id),
                     name,
                     Format("%d", a.current),
                     Format("%d", a.worst),
                     haveThresholds && a.threshold ? Format("%d", *a.threshold) : std::string(),
                     status,
                     Format("%d", a.raw)};
        lines.push_back(Format("0x%.2x/%3d  %-35s %3d %10s %3d %20s %3d %10s %s %7d", a.id, a.id, name,
                               a.current, " ", a.worst, " ", threshold, " ", status, a.raw));
        report.rows.push_back(std::move(row));
    }
    return report;
}

}  // namespace salvor
