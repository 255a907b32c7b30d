/*
 * Replaces the global logger with one whose callback sink appends each line it receives to a store
 * shared with the CapturedLog object, and hands the former logger back on destruction. The queries
 * lock that store and scan it, so they can run while other threads still log. Nested captures have
 * to end in reverse order of creation, because each one restores the logger it displaced.
 */
#include "support/captured_log.h"

#include <mutex>

namespace salvor::test {

struct CapturedLines {
    struct Line {
        TLogLevel level;
        std::string text;
    };
    std::mutex lock;
    std::vector<Line> lines;
};

namespace {
std::string shown(const CapturedLines::Line& l) {
    return std::string(LogLevelName(l.level)) + ": " + l.text;
}
}  // namespace

CapturedLog::CapturedLog(TLogLevel level) : fLines(std::make_shared<CapturedLines>()) {
    auto logger = std::make_unique<TLogger>();
    // The sink keeps the lines alive on its own: it may outlive this object inside the old logger.
    std::shared_ptr<CapturedLines> lines = fLines;
    logger->AddSink(std::make_unique<TCallbackLogSink>(level, [lines](TLogLevel l, std::string_view text) {
        std::scoped_lock lock(lines->lock);
        lines->lines.push_back({l, std::string(text)});
    }));
    fPrevious = SetGlobalLogger(std::move(logger));
}

CapturedLog::~CapturedLog() {
    SetGlobalLogger(std::move(fPrevious));
}

std::vector<std::string> CapturedLog::lines() const {
    std::scoped_lock lock(fLines->lock);
    std::vector<std::string> out;
    out.reserve(fLines->lines.size());
    for (const auto& l : fLines->lines) out.push_back(shown(l));
    return out;
}

int CapturedLog::count(const std::string& text) const {
    std::scoped_lock lock(fLines->lock);
    int n = 0;
    for (const auto& l : fLines->lines)
        if (shown(l).find(text) != std::string::npos) ++n;
    return n;
}

// Searches the bare text, so a level name in the pattern does not match the prefix as it can in
// the other overload. A smaller enum value is the more important level, hence the <=.
int CapturedLog::count(TLogLevel level, const std::string& text) const {
    std::scoped_lock lock(fLines->lock);
    int n = 0;
    for (const auto& l : fLines->lines)
        if (static_cast<uint32_t>(l.level) <= static_cast<uint32_t>(level) &&
            l.text.find(text) != std::string::npos)
            ++n;
    return n;
}

int CapturedLog::countAt(TLogLevel level) const {
    std::scoped_lock lock(fLines->lock);
    int n = 0;
    for (const auto& l : fLines->lines) n += l.level == level;
    return n;
}

std::string CapturedLog::lastText() const {
    std::scoped_lock lock(fLines->lock);
    return fLines->lines.empty() ? std::string() : fLines->lines.back().text;
}

// Takes no lock itself: lines() does, and locking the non-recursive mutex twice on one thread
// would be undefined.
std::string CapturedLog::all() const {
    std::string s;
    for (const auto& line : lines()) s += line + "\n";
    return s;
}

void CapturedLog::clear() {
    std::scoped_lock lock(fLines->lock);
    fLines->lines.clear();
}

}  // namespace salvor::test
