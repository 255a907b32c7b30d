// The folder report (a listing of chosen folders and files as an HTML page or as fixed-width text) and
// the item search (every item whose name holds a pattern, exactly or approximately, listed in the
// search-results folder below the root).
//
// Names come from disks and users: in the HTML report every text is escaped, and in both reports control
// characters (line breaks above all) are shown as "?", so that no name can add markup or lines. The walks
// keep their own stacks: a deep tree costs memory, not the thread's stack. The search lists hits by
// reference, so every hit keeps its parent (and its real path) for whatever is done with it next.

#include <algorithm>
#include <vector>

#include "core/engine_utils.h"
#include "core/format.h"
#include "core/text_reader_writer.h"
#include "core/time_stamp.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "engine/volume_item_list.h"

namespace salvor {

namespace {

constexpr const char* kColumns = "%-40s,  %-10s,  %-10s,  %-14s,  %-8s";
constexpr size_t kMaxEditText = 255;
constexpr int32_t kNoMatch = 999999;

std::string noControls(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

// ASCII letters folded to lower case; other bytes as they are.
std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
        }
    }
    return out;
}

int32_t EditDistanceBounded(std::string_view s1, std::string_view s2, int32_t limit) {
    s1 = s1.substr(0, std::min(s1.size(), kMaxEditText));
    s2 = s2.substr(0, std::min(s2.size(), kMaxEditText));
    const int32_t noMatch = std::min(kNoMatch, limit + 1);
    if (s2.empty()) return noMatch;
    if (s1.empty()) return 0;
    if (s1.size() == 1) return s2.find(s1[0]) != std::string_view::npos ? 0 : noMatch;
    const size_t n = s2.size();
    std::vector<int32_t> prev(n + 1, 0);
    std::vector<int32_t> cur(n + 1, 0);
    for (size_t i = 1; i <= s1.size(); ++i) {
        cur[0] = static_cast<int32_t>(i);
        int32_t rowMin = cur[0];
        for (size_t j = 1; j <= n; ++j) {
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (s1[i - 1] == s2[j - 1] ? 0 : 1)});
            rowMin = std::min(rowMin, cur[j]);
        }
        // Values never fall from one row to the next: once every one is above the limit, so is the end.
        if (rowMin > limit) return limit + 1;
        std::swap(prev, cur);
    }
    return *std::min_element(prev.begin(), prev.end());
}

int32_t EditDistance(std::string_view s1, std::string_view s2) {
    return EditDistanceBounded(s1, s2, kNoMatch);
}

int32_t FuzzyLimit(size_t patternLength) {
    // Round(0.3 x length), halves to even, at most 2: 1 character 0, 2 to 4 one, 5 and more two.
    const size_t tenths = 3 * std::min(patternLength, kMaxEditText);
    size_t rounded = tenths / 10;
    const size_t rest = tenths % 10;
    if (rest > 5 || (rest == 5 && rounded % 2 == 1)) ++rounded;
    return static_cast<int32_t>(std::min<size_t>(rounded, 2));
}

// --- folder report ---

struct TRecovery::ReportRun {
    TTextReaderWriter& writer;
    bool html;
    std::string lineEnd;
};

void TRecovery::reportFileRow(ReportRun& run, TVolumeItem* item) {
    const std::string name = noControls(item->getName());
    const std::string size = FormatSize(static_cast<uint64_t>(std::max<int64_t>(item->getSize(), 0)));
    const std::string type = translate("File");
    const uint32_t modified = item->getDateModified();
    const std::string date = modified ? UnixTimeToText(modified) : translate("NotAvailable");
    if (run.html) {
        run.writer.Write(
            Format("<tr> <td><small>%s</small></td><td><small>%s</small></td><td><small>%s</small>"
                   "</td><td><small>%s</small></td><td><small>%d</small></td> </tr>",
                   HtmlEscape(name), HtmlEscape(size), HtmlEscape(type), HtmlEscape(date), item->getID()));
        run.writer.Write("\r\n");
    } else {
        run.writer.Write(Format(kColumns, name, size, type, date, std::to_string(item->getID())) + "\r\n");
    }
}

void TRecovery::reportFolderHead(ReportRun& run, TVolumeItem* folder) {
    const std::string heading = Format(translate("ContentOfFolder"), noControls(folder->getName()));
    const std::string columns[5] = {translate("Name"), translate("Size"), translate("Type"),
                                    translate("DateModified"), translate("ID")};
    if (run.html) {
        run.writer.Write("<tr><td><b>" + HtmlEscape(heading) + "</b></td></tr>\r\n");
        run.writer.Write(Format("<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>\r\n",
                                HtmlEscape(columns[0]), HtmlEscape(columns[1]), HtmlEscape(columns[2]),
                                HtmlEscape(columns[3]), HtmlEscape(columns[4])));
    } else {
        run.writer.Write("\r\n" + heading + "\r\n");
        run.writer.Write(Format(kColumns, columns[0], columns[1], columns[2], columns[3], columns[4]) +
                         "\r\n");
    }
}

bool TRecovery::reportProgress() {
    if (FCancelled) return false;
    const double percent =
        FReportTotal ? static_cast<double>(FReportDone) * 100.0 / static_cast<double>(FReportTotal) : -1;
    FCancelled = !fireProgressEvent(false, percent);
    return !FCancelled;
}

bool TRecovery::reportItem(ReportRun& run, TVolumeItem* top) {
    if (!top->isContainer()) {
        reportFileRow(run, top);
        return true;
    }
    // One frame per open folder: its subfolders still to report, and whether it counts the progress.
    struct Frame {
        std::vector<TVolumeItem*> folders;
        size_t next = 0;
        bool counts = false;
    };
    std::vector<Frame> stack;
    auto open = [&](TVolumeItem* folder) {
        reportFolderHead(run, folder);
        folder->loadChildren();
        Frame frame;
        const int32_t count = folder->getChildCount(true);
        if (FReportTotal == 0) {
            FReportTotal = count;
            frame.counts = count > 1;
            if (!frame.counts) FReportTotal = 0;
            FReportDone = 0;
        }
        for (int32_t i = 0; i < count; ++i) {
            TVolumeItem* child = folder->getChild(i, true);
            if (!child) continue;
            if (child->isContainer()) {
                frame.folders.push_back(child);
                continue;
            }
            reportFileRow(run, child);
            if (frame.counts) ++FReportDone;
            if (!reportProgress()) return false;
        }
        run.writer.Write(run.html ? "<tr><td></td><td></td><td></td><td></td><td></td></tr>\r\n" : "\r\n");
        stack.push_back(std::move(frame));
        return true;
    };
    if (!open(top)) return false;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next < frame.folders.size()) {
            TVolumeItem* child = frame.folders[frame.next++];
            if (stack.size() >= kMaxReportDepth) {
                log(TLogLevel::Warning, "folder report: %s lies deeper than %d folders; not listed",
                    noControls(child->getName()), kMaxReportDepth);
                continue;
            }
            if (!open(child)) return false;
            continue;
        }
        stack.pop_back();
        if (!stack.empty() && stack.back().counts) {
            ++FReportDone;
            if (!reportProgress()) return false;
        }
    }
    return true;
}

bool TRecovery::doCreateFolderReport(const TVolumeItemList& list, TTextReaderWriter* writer,
                                     const std::string& title, const std::string& closingText, bool html) {
    log(TLogLevel::Debug, "doCreateFolderReport");
    try {
        fireRecoveryInfoMsg(translate("creatingreport"), 1);
        if (!writer || writer->creationError()) {
            log(TLogLevel::Error, "RW creation error flag set!");
            return false;
        }
        ReportRun run{*writer, html, html ? "<br>" : "\r\n"};
        // The title's lines (split at LF) each escaped on its own, joined by the report's line end.
        std::string heading;
        for (size_t from = 0;;) {
            const size_t end = title.find('\n', from);
            const std::string_view line = std::string_view(title).substr(from, end - from);
            heading += html ? HtmlEscape(line) : noControls(line);
            if (end == std::string::npos) break;
            heading += run.lineEnd;
            from = end + 1;
        }
        if (html)
            writer->Write(
                "<html><head><meta http-equiv=\"Content-type\" content=\"text/html;charset=UTF-8\" />"
                "</head><body><h3>" +
                heading + "</h3><small><table border='0'>" + run.lineEnd + "\r\n");
        else
            writer->Write(heading + run.lineEnd);
        FReportTotal = 0;
        FReportDone = 0;
        FCancelled = false;
        bool cancelled = false;
        for (uint32_t i = 0; i < list.count() && !cancelled; ++i) {
            TVolumeItem* item = list.get(i);
            if (!item) continue;
            try {
                cancelled = !reportItem(run, item);
            } catch (const std::exception& e) {
                incFatalErrorCounter();
                logCaught(e);
                cancelled = true;
            }
            if (cancelled) log(TLogLevel::Debug, "canceled during saving report list");
        }
        std::string tail = html ? "</table></small><br><small>" : "\r\n";
        if (cancelled) tail += html ? HtmlEscape(translate("reportcancel")) : translate("reportcancel");
        tail += run.lineEnd + (html ? HtmlEscape(closingText) : noControls(closingText)) + run.lineEnd;
        if (html) tail += "</small></body></html>\r\n";
        writer->Write(tail);
        writer->Flush();
        fireRecoveryInfoMsg(translate("done"), 1);
        return !cancelled;
    } catch (const std::exception& e) {
        incFatalErrorCounter();
        logCaught(e);
        return false;
    }
}

// --- search ---

bool TRecovery::doSearchItems(const std::string& pattern) {
    log(TLogLevel::Info, "doSearchItems - searchItems name: %s", noControls(pattern));
    FSearchPattern = pattern;
    TVolumeItem* root = getRootItem();
    if (!root) return true;
    log(TLogLevel::Info, "searchItems start: %s", noControls(root->getName()));
    // Listed first: the results folder added to a root not listed yet would stand for all it holds.
    root->loadChildren();
    TVolumeItem* results = root->findOrAddFolder(translate("SearchResults"));
    results->setOwnsChildren(false);
    results->clearChildren();
    // The walk does not enter the results: they list what lies elsewhere.
    results->setFlag(TVolumeItem::SKIPFOREACH, true);
    FSearchResultsFolder = results;
    if (pattern.empty()) return true;

    const std::string pat = asciiLower(pattern);
    const bool fuzzy = isOptionSet(roFuzzySearch);
    const int32_t limit = FuzzyLimit(pat.size());
    bool cancelled = false;
    TVolumeItem::Visitor visit = [&](TVolumeItem* item, bool& stop, bool& hit) {
        if (item == results) return;
        const std::string name = asciiLower(item->getName());
        const bool match =
            fuzzy ? EditDistanceBounded(pat, name, limit) <= limit : name.find(pat) != std::string::npos;
        if (match) {
            results->addReference(item);
            hit = true;
        }
        if (!fireProgressEvent(false, -1)) {
            cancelled = true;
            stop = true;
        }
    };
    bool hit = false;
    root->forEach(visit, SkipMarked::Yes, Recursive::Yes, 0, hit);
    fireRecoveryItemsFound(results);
    log(TLogLevel::Info, "searchItems done");
    return !cancelled;
}

}  // namespace salvor
