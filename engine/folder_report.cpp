// The folder report (a listing of chosen folders and files as an HTML page or as fixed-width text) and
// the item search (every item whose name holds a pattern, exactly or approximately, listed in the
// search-results folder below the root).
//
// Names come from disks and users: in the HTML report every text is escaped, and in both reports control
// characters (line breaks above all) are shown as "?", so that no name can add markup or lines. The walks
// keep their own stacks: a deep tree costs memory, not the thread's stack. The search lists hits by
// reference, so every hit keeps its parent (and its real path) for whatever is done with it next.

#include <algorithm>
#include <atomic>
#include <vector>

#include "core/engine_utils.h"
#include "core/format.h"
#include "core/text_reader_writer.h"
#include "core/time_stamp.h"
#include "core/utf8.h"
#include "engine/folder_report.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "engine/volume_item_list.h"

namespace salvor {

namespace {

constexpr const char* kColumns = "%-40s,  %-10s,  %-10s,  %-14s,  %-8s";
constexpr size_t kMaxEditText = 255;
constexpr int32_t kNoMatch = 999999;

std::string noControls(std::string_view text) {
    return controlsShownAsQuestionMarks(text);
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
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (isC1ControlAt(text, i)) {
            out += '?';
            ++i;
            continue;
        }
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

void FolderReportOperation::reportFileRow(TVolumeItem* item) {
    TTextReaderWriter& writer = *fWriter;
    const std::string name = noControls(item->getName());
    const std::string size = FormatSize(static_cast<uint64_t>(std::max<int64_t>(item->getSize(), 0)));
    const std::string type = fContext->translate("File");
    const uint32_t modified = item->getDateModified();
    const std::string date = modified ? UnixTimeToText(modified) : fContext->translate("NotAvailable");
    if (fHtml) {
        writer.Write(Format("<tr> <td><small>%s</small></td><td><small>%s</small></td><td><small>%s</small>"
                            "</td><td><small>%s</small></td><td><small>%d</small></td> </tr>",
                            HtmlEscape(name), HtmlEscape(size), HtmlEscape(type), HtmlEscape(date),
                            item->getID()));
        writer.Write("\r\n");
    } else {
        writer.Write(Format(kColumns, name, size, type, date, std::to_string(item->getID())) + "\r\n");
    }
}

void FolderReportOperation::reportFolderHead(TVolumeItem* folder) {
    TTextReaderWriter& writer = *fWriter;
    OperationContext& c = *fContext;
    const std::string heading = Format(c.translate("ContentOfFolder"), noControls(folder->getName()));
    const std::string columns[5] = {c.translate("Name"), c.translate("Size"), c.translate("Type"),
                                    c.translate("DateModified"), c.translate("ID")};
    if (fHtml) {
        writer.Write("<tr><td><b>" + HtmlEscape(heading) + "</b></td></tr>\r\n");
        writer.Write(Format("<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>\r\n",
                            HtmlEscape(columns[0]), HtmlEscape(columns[1]), HtmlEscape(columns[2]),
                            HtmlEscape(columns[3]), HtmlEscape(columns[4])));
    } else {
        writer.Write("\r\n" + heading + "\r\n");
        writer.Write(Format(kColumns, columns[0], columns[1], columns[2], columns[3], columns[4]) + "\r\n");
    }
}

bool FolderReportOperation::reportProgress() {
    std::atomic<bool>& cancelled = fContext->counters().cancelled;
    if (cancelled) return false;
    const double percent =
        fReportTotal ? static_cast<double>(fReportDone) * 100.0 / static_cast<double>(fReportTotal) : -1;
    cancelled = !fContext->progress(false, percent);
    return !cancelled;
}

bool FolderReportOperation::reportItem(TVolumeItem* top) {
    if (!top->isContainer()) {
        reportFileRow(top);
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
        reportFolderHead(folder);
        folder->loadChildren();
        Frame frame;
        const int32_t count = folder->getChildCount(true);
        if (fReportTotal == 0) {
            fReportTotal = count;
            frame.counts = count > 1;
            if (!frame.counts) fReportTotal = 0;
            fReportDone = 0;
        }
        for (int32_t i = 0; i < count; ++i) {
            TVolumeItem* child = folder->getChild(i, true);
            if (!child) continue;
            if (child->isContainer()) {
                frame.folders.push_back(child);
                continue;
            }
            reportFileRow(child);
            if (frame.counts) ++fReportDone;
            if (!reportProgress()) return false;
        }
        fWriter->Write(fHtml ? "<tr><td></td><td></td><td></td><td></td><td></td></tr>\r\n" : "\r\n");
        stack.push_back(std::move(frame));
        return true;
    };
    if (!open(top)) return false;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next < frame.folders.size()) {
            TVolumeItem* child = frame.folders[frame.next++];
            if (stack.size() >= TRecovery::kMaxReportDepth) {
                log(TLogLevel::Warning, "folder report: %s lies deeper than %d folders; not listed",
                    noControls(child->getName()), TRecovery::kMaxReportDepth);
                continue;
            }
            if (!open(child)) return false;
            continue;
        }
        stack.pop_back();
        if (!stack.empty() && stack.back().counts) {
            ++fReportDone;
            if (!reportProgress()) return false;
        }
    }
    return true;
}

void FolderReportOperation::writeHead() {
    // The title's lines (split at LF) each escaped on its own, joined by the report's line end.
    std::string heading;
    for (size_t from = 0;;) {
        const size_t end = fTitle.find('\n', from);
        const std::string_view line = std::string_view(fTitle).substr(from, end - from);
        heading += fHtml ? HtmlEscape(line) : noControls(line);
        if (end == std::string::npos) break;
        heading += fLineEnd;
        from = end + 1;
    }
    if (fHtml)
        fWriter->Write("<html><head><meta http-equiv=\"Content-type\" content=\"text/html;charset=UTF-8\" />"
                       "</head><body><h3>" +
                       heading + "</h3><small><table border='0'>" + fLineEnd + "\r\n");
    else
        fWriter->Write(heading + fLineEnd);
}

void FolderReportOperation::writeTail(bool cancelled) {
    std::string tail = fHtml ? "</table></small><br><small>" : "\r\n";
    if (cancelled) {
        const std::string cancelText = fContext->translate("reportcancel");
        tail += fHtml ? HtmlEscape(cancelText) : cancelText;
    }
    // No closing text (no copyright to name): no empty line for it.
    if (!fClosingText.empty())
        tail += fLineEnd + (fHtml ? HtmlEscape(fClosingText) : noControls(fClosingText));
    tail += fLineEnd;
    if (fHtml) tail += "</small></body></html>\r\n";
    fWriter->Write(tail);
    fWriter->Flush();
}

bool FolderReportOperation::run(OperationContext& context) {
    log(TLogLevel::Debug, "doCreateFolderReport");
    fContext = &context;
    try {
        context.infoMsg(context.translate("creatingreport"), 1);
        if (!fWriter || fWriter->creationError()) {
            log(TLogLevel::Error, "RW creation error flag set!");
            return false;
        }
        fLineEnd = fHtml ? "<br>" : "\r\n";
        writeHead();
        fReportTotal = 0;
        fReportDone = 0;
        context.counters().cancelled = false;
        bool cancelled = false;
        for (uint32_t i = 0; i < fItems.count() && !cancelled; ++i) {
            TVolumeItem* item = fItems.get(i);
            if (!item) continue;
            try {
                cancelled = !reportItem(item);
            } catch (const std::exception& e) {
                context.countFatalError();
                logCaught(e);
                cancelled = true;
            }
            if (cancelled) log(TLogLevel::Debug, "canceled during saving report list");
        }
        writeTail(cancelled);
        context.infoMsg(context.translate("done"), 1);
        if (!cancelled) context.progressDone();
        return !cancelled;
    } catch (const std::exception& e) {
        context.countFatalError();
        logCaught(e);
        return false;
    }
}

// --- search ---

bool SearchOperation::run(OperationContext& context) {
    log(TLogLevel::Info, "doSearchItems - searchItems name: %s", noControls(fPattern));
    TVolumeItem* root = fRoot;
    if (!root) return true;
    log(TLogLevel::Info, "searchItems start: %s", noControls(root->getName()));
    // Listed first: the results folder added to a root not listed yet would stand for all it holds.
    root->loadChildren();
    TVolumeItem* results = root->findOrAddFolder(context.translate("SearchResults"));
    results->setOwnsChildren(false);
    results->clearChildren();
    // The walk does not enter the results: they list what lies elsewhere.
    results->setFlag(TVolumeItem::SKIPFOREACH, true);
    fResults = results;
    if (fResultsReady) fResultsReady(results);
    if (fPattern.empty()) return true;

    const std::string pat = asciiLower(fPattern);
    const int32_t limit = FuzzyLimit(pat.size());
    bool cancelled = false;
    TVolumeItem::Visitor visit = [&](TVolumeItem* item, bool& stop, bool& hit) {
        if (item == results) return;
        const std::string name = asciiLower(item->getName());
        const bool match =
            fFuzzy ? EditDistanceBounded(pat, name, limit) <= limit : name.find(pat) != std::string::npos;
        if (match) {
            results->addReference(item);
            hit = true;
        }
        if (!context.progress(false, -1)) {
            cancelled = true;
            stop = true;
        }
    };
    bool hit = false;
    root->forEach(visit, SkipMarked::Yes, Recursive::Yes, 0, hit);
    context.itemsFound(results);
    if (!cancelled) context.progressDone();
    log(TLogLevel::Info, "searchItems done");
    return !cancelled;
}

}  // namespace salvor
