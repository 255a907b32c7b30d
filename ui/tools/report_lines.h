#pragma once
// The scan report drawn from a log file, apart from its window: which lines of the log belong to the
// report, and how the report's lines are laid out on printed pages.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace salvor {

// Picks the report's lines from a log file, line by line: a line with the log's time stamp ("hh:mm:ss"
// at its start) is kept when it is a REPORT line; a line without one continues the line before it (a
// text of several lines), and is kept when that text was kept; so are lines of fewer than 11 characters.
// So a name read from a disk that holds a line break cannot put a line into the report from a DEBUG or
// INFO text.
class ReportLineFilter {
public:
    bool keep(std::string_view line);

private:
    bool fInReport = false;
};

struct ExtractedReport {
    std::vector<std::string> lines;  // the log's report lines, without their line ends
    bool error = false;              // the file could not be opened or read to its end
};

// The report lines of the log file; the file is read as it is while the logger goes on writing it.
ExtractedReport extractReportLines(const std::string& logFile);

// Where the printed lines go. Units are the printer's; the heading is the report's first line, printed
// larger at the top of the first page, and takes headingHeight; the other lines take lineHeight each.
struct PageLayoutInput {
    int32_t pageWidth = 0, pageHeight = 0;
    int32_t lineHeight = 0, headingHeight = 0;
    int32_t lineCount = 0;  // the lines after the heading
};
struct PageLayout {
    int32_t left = 0, right = 0, top = 0, bottom = 0;  // the margins: 14 %, 10 %, 5 % and 8 %
    bool fits = false;                                 // ten lines and the margins fit on a page
    int32_t pageCount = 0;
    struct Placed {
        int32_t page = 0;  // from 0
        int32_t y = 0;     // the line's top, from the page's top
    };
    std::vector<Placed> lines;
};
// Every line lies inside the margins, and the page count is that of the pages the lines fill.
PageLayout layOutPages(const PageLayoutInput& in);

}  // namespace salvor
