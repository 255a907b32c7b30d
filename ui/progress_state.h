#pragma once
// What the progress dialog knows besides its controls: the percent text, the remaining-time estimate,
// the pause, cancel and close flags, and its log list. Plain classes without Qt, owned by the dialog and
// used on the GUI thread only.

#include <cstdint>
#include <deque>
#include <string>

#include "core/logger.h"

namespace salvor {

class TRecoveryStatistic;

// The remaining time in the unit that suits it: the language key of the unit and the value in it.
struct RemainingTime {
    const char* unitKey = "progressfrm_seconds";
    double value = 0;
    // False while there is nothing to estimate from (no time passed or nothing done): no estimate is
    // shown then rather than "0 seconds" left at the start.
    bool known = false;
};

// From the whole seconds since the operation started (or was resumed) and the percent done; 0 seconds
// while nothing is done.
RemainingTime estimateRemaining(int64_t elapsedSeconds, double percent);
// "42.50 %".
std::string percentText(double percent);
// The counts line of a save or wipe: "Files: 3 of 12    Data: 1.50M of 40.00M", or without totals (the
// sum was not made) "Files: 3    Data: 1.50M".
std::string itemCountsText(int64_t itemsDone, int64_t fileCount, int64_t bytesDone, int64_t overallSize);
// The two counts lines of a scan: the files and folders it found, and the volumes and disks.
std::string foundFilesFoldersText(const TRecoveryStatistic& statistic);
std::string foundVolumesDisksText(const TRecoveryStatistic& statistic);

// The flags of one run of the dialog.
class ProgressFlags {
public:
    // Between operations: nothing paused, cancelled or allowed to close.
    void reset();
    // The pause button: pauses a running operation, resumes a paused one. True when it paused.
    bool togglePause();
    // Asks the operation to stop. The dialog still stays open until close(): the operation may use
    // what its caller gave it until its worker has ended.
    void cancel();
    // The operation has ended: the dialog may go.
    void close();
    // A new operation is shown (log lines are taken again).
    void shown() { fClosing = false; }

    bool paused() const { return fPaused; }
    bool running() const { return fRunning; }
    bool cancelled() const { return fCancelled; }
    bool canClose() const { return fCanClose; }
    bool closing() const { return fClosing; }
    // The buttons: pause while not cancelled; cancel while neither cancelled nor paused.
    bool pauseEnabled() const { return !fCancelled; }
    bool cancelEnabled() const { return !fCancelled && !fPaused; }

private:
    bool fPaused = false;
    bool fRunning = false;
    bool fCancelled = false;
    bool fCanClose = false;
    bool fClosing = false;
};

// The dialog's log list: at most kMaxLines (+1) lines with their levels, a line the user keeps in view
// while automatic scrolling is stopped, and the search for the next error line.
class ProgressLog {
public:
    static constexpr size_t kMaxLines = 1000;
    struct Line {
        TLogLevel level;
        std::string text;
    };

    // "LEVEL: text" with every "|" removed and every run of blanks shortened to one.
    static std::string formatLine(TLogLevel level, std::string_view text);
    // Adds a line (dropping the oldest when more than kMaxLines are held); true when the oldest was
    // dropped. Empty texts are ignored (false).
    bool add(TLogLevel level, std::string_view text, bool* added = nullptr);
    void clear();

    size_t size() const { return fLines.size(); }
    const Line& at(size_t i) const { return fLines.at(i); }
    std::string allText() const;

    // The user took over scrolling, or gave it back.
    void setScrollStopped(bool stopped, int32_t selected);
    bool scrollStopped() const { return fScrollStopped; }
    void setKeepIndex(int32_t index) { fKeepIndex = index; }
    int32_t keepIndex() const { return fKeepIndex; }
    // The line to select after a line was added: the kept one while scrolling is stopped and it
    // exists, else the last.
    int32_t lineToShow() const;
    // The first ERROR line after the selected one, else the first ERROR line of the list; -1 for none.
    int32_t nextError(int32_t selected) const;

private:
    std::deque<Line> fLines;
    bool fScrollStopped = false;
    int32_t fKeepIndex = -1;
};

}  // namespace salvor
