/*
 * Holds the progress dialog's logic apart from its widgets: the time estimate, the count texts,
 * the run flags and the log lines. ProgressLog also decides which line the list should show, and
 * it shifts its kept index when the oldest line goes, so that a stopped view stays on the same
 * text. No widget is touched here; the caller mirrors the results.
 */
#include "ui/progress_state.h"

#include <algorithm>

#include "core/engine_utils.h"
#include "core/format.h"
#include "core/language.h"
#include "core/recovery_statistic.h"

namespace salvor {

// Scales the elapsed time to 100 percent and subtracts what has passed: 30 seconds at 25 percent
// give 120 - 30 = 90, returned as 1.5 with the minutes key.
RemainingTime estimateRemaining(int64_t elapsedSeconds, double percent) {
    double remaining = 0;
    if (percent > 0) remaining = static_cast<double>(elapsedSeconds) * 100.0 / percent - elapsedSeconds;
    // Written as a negation so that NaN also becomes 0, as does the negative result of a
    // percentage above 100.
    if (!(remaining > 0)) remaining = 0;
    const bool known = percent > 0 && elapsedSeconds > 0;
    if (remaining < 60) return {"progressfrm_seconds", remaining, known};
    if (remaining < 3600) return {"progressfrm_minutes", remaining / 60, known};
    if (remaining >= 86400) return {"progressfrm_days", remaining / 86400, known};
    return {"progressfrm_hours", remaining / 3600, known};
}

std::string percentText(double percent) {
    return Format("%.2f %%", percent);
}

std::string itemCountsText(int64_t itemsDone, int64_t fileCount, int64_t bytesDone, int64_t overallSize) {
    // A negative count would become a huge number in the unsigned cast, so it is raised to 0
    // first.
    const std::string done = FormatSize(static_cast<uint64_t>(std::max<int64_t>(bytesDone, 0)));
    if (fileCount <= 0) return trFmt("progressfrm_itemcountsnototal", itemsDone, done);
    return trFmt("progressfrm_itemcounts", itemsDone, fileCount, done,
                 FormatSize(static_cast<uint64_t>(std::max<int64_t>(overallSize, 0))));
}

std::string foundFilesFoldersText(const TRecoveryStatistic& statistic) {
    return trFmt("progressfrm_foundfilesfolders", static_cast<int64_t>(statistic.TotalFilesFound.load()),
                 static_cast<int64_t>(statistic.TotalFoldersFound.load()));
}

std::string foundVolumesDisksText(const TRecoveryStatistic& statistic) {
    return trFmt("progressfrm_foundvolumesdisks", static_cast<int64_t>(statistic.TotalVolumesFound.load()),
                 static_cast<int64_t>(statistic.TotalDisksFound.load()));
}

void ProgressFlags::reset() {
    fPaused = fRunning = fCancelled = fCanClose = false;
}

bool ProgressFlags::togglePause() {
    fPaused = !fPaused;
    fRunning = !fPaused;
    return fPaused;
}

void ProgressFlags::cancel() {
    fCancelled = true;
}

void ProgressFlags::close() {
    fCanClose = true;
    fClosing = true;
}

std::string ProgressLog::formatLine(TLogLevel level, std::string_view text) {
    std::string line = std::string(LogLevelName(level)) + ": ";
    for (const char c : text) {
        if (c == '|') continue;
        // The prefix already ends with a space, so leading spaces vanish too. As bars are skipped
        // first, "a | b" becomes "a b".
        if (c == ' ' && !line.empty() && line.back() == ' ') continue;
        line += c;
    }
    return line;
}

// Returns whether the oldest line was dropped, while added tells whether the text was taken; the
// caller needs both to keep its list in step.
bool ProgressLog::add(TLogLevel level, std::string_view text, bool* added) {
    if (added) *added = false;
    if (text.empty()) return false;
    bool dropped = false;
    if (fLines.size() > kMaxLines) {
        fLines.pop_front();
        // With the front line gone the others move down by one: a kept line at 5 is now at 4.
        if (fKeepIndex > 0) --fKeepIndex;
        dropped = true;
    }
    fLines.push_back({level, formatLine(level, text)});
    if (added) *added = true;
    return dropped;
}

void ProgressLog::clear() {
    fLines.clear();
    // Without a kept line, lineToShow() gives the newest line even while scrolling is stopped.
    fKeepIndex = -1;
}

std::string ProgressLog::allText() const {
    std::string all;
    for (const Line& l : fLines) {
        if (!all.empty()) all += '\n';
        all += l.text;
    }
    return all;
}

void ProgressLog::setScrollStopped(bool stopped, int32_t selected) {
    fScrollStopped = stopped;
    if (stopped) fKeepIndex = selected;
}

int32_t ProgressLog::lineToShow() const {
    if (fScrollStopped && fKeepIndex >= 0 && static_cast<size_t>(fKeepIndex) < fLines.size())
        return fKeepIndex;
    return static_cast<int32_t>(fLines.size()) - 1;
}

// Searches below the selected line and then from the top: with errors at 2 and 7, 2 leads to 7 and
// 7 back to 2. A selected line that is the only error returns itself, and without a valid
// selection the result is -1.
int32_t ProgressLog::nextError(int32_t selected) const {
    const int32_t count = static_cast<int32_t>(fLines.size());
    if (selected < 0 || selected >= count) return -1;
    for (int32_t i = selected + 1; i < count; ++i)
        if (fLines[static_cast<size_t>(i)].level == TLogLevel::Error) return i;
    for (int32_t i = 0; i < count; ++i)
        if (fLines[static_cast<size_t>(i)].level == TLogLevel::Error) return i;
    return -1;
}

}  // namespace salvor
