/*
 * A key stroke sets fPending, each tick clears it, and a tick that finds it already clear ends the
 * run with a search.
 */
#include "ui/keyword_search.h"

namespace salvor {

bool KeywordDelay::changed() {
    fPending = true;
    if (fRunning) return false;
    fRunning = true;
    return true;
}

KeywordDelay::Tick KeywordDelay::tick() {
    if (fPending) {
        fPending = false;
        return Tick::wait;
    }
    fRunning = false;
    return Tick::search;
}

void KeywordDelay::stop() {
    fRunning = false;
    fPending = false;
}

bool keywordSearchable(std::string_view keyword) {
    // Counts lead bytes: "äöü" is 6 bytes but 3 characters, so it just passes.
    size_t chars = 0;
    for (const char c : keyword)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;  // continuation bytes are no characters
    return chars >= kMinKeywordChars;
}

}  // namespace salvor
