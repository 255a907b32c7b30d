#pragma once
// The delay between typing a keyword into the results page's search field and the search: the search
// starts one or two timer intervals after the last key stroke, so a word typed in one go is searched
// once. The window runs the timer; this holds its state. Plain, tested with ticks of its own.

#include <string_view>

namespace salvor {

class KeywordDelay {
public:
    enum class Tick { wait, search };

    // A key stroke. True when the timer is to be started (it is not running yet).
    bool changed();
    // A timer interval has passed: wait after a key stroke within it; search when none came, and the
    // timer stops.
    Tick tick();
    // The search ran by other means (the search action): the timer stops, nothing is pending.
    void stop();
    bool running() const { return fRunning; }

private:
    bool fRunning = false;
    bool fPending = false;
};

// A keyword is searched when it has at least this many characters.
inline constexpr size_t kMinKeywordChars = 3;
// The keyword (UTF-8) has at least kMinKeywordChars characters.
bool keywordSearchable(std::string_view keyword);

}  // namespace salvor
