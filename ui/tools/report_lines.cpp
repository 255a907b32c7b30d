/*
 * Picks a log's report lines and places them on printed pages. extractReportLines feeds the lines
 * in file order to one ReportLineFilter, whose answer for a line without a time stamp depends on
 * the line before. layOutPages is plain arithmetic without drawing, so its caller must measure the
 * fonts first.
 */
#include "ui/tools/report_lines.h"

#include <algorithm>
#include <fstream>

namespace salvor {

bool ReportLineFilter::keep(std::string_view line) {
    const bool timed = line.size() >= 11 && line[2] == ':' && line[5] == ':';
    if (timed) fInReport = line.find("REPORT  :") != std::string_view::npos;
    return fInReport;
}

ExtractedReport extractReportLines(const std::string& logFile) {
    ExtractedReport report;
    std::ifstream in(logFile, std::ios::binary);
    if (!in) {
        report.error = true;
        return report;
    }
    ReportLineFilter filter;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (filter.keep(line)) report.lines.push_back(std::move(line));
    }
    // getline also stops at the ordinary end of the file, so bad() is what tells a read error.
    report.error = in.bad();
    return report;
}

PageLayout layOutPages(const PageLayoutInput& in) {
    PageLayout out;
    out.left = in.pageWidth * 14 / 100;
    out.right = in.pageWidth * 10 / 100;
    out.top = in.pageHeight * 5 / 100;
    out.bottom = in.pageHeight * 8 / 100;
    const int32_t usable = in.pageHeight - out.top - out.bottom;
    out.fits = in.lineHeight > 0 && 10 * in.lineHeight < usable && in.headingHeight < usable;
    if (!out.fits) return out;
    // A line goes on the page while its whole height lies above the bottom margin.
    int32_t page = 0, y = in.headingHeight;
    out.lines.reserve(static_cast<size_t>(std::max(in.lineCount, 0)));
    for (int32_t i = 0; i < in.lineCount; ++i) {
        // With 870 usable, a heading of 40 and lines of 20, the first page takes 41 lines and
        // later ones 43.
        if (y + in.lineHeight > usable) {
            ++page;
            y = 0;
        }
        out.lines.push_back({page, out.top + y});
        y += in.lineHeight;
    }
    out.pageCount = page + 1;
    return out;
}

}  // namespace salvor
