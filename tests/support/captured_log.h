#pragma once
// Installs a global logger whose lines this object keeps, and puts the previous logger back when it goes.
// Lines are kept as "LEVEL: text" together with their level.

#include <memory>
#include <string>
#include <vector>

#include "core/logger.h"

namespace salvor::test {

class CapturedLog {
public:
    explicit CapturedLog(TLogLevel level = TLogLevel::Debug);
    ~CapturedLog();
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    // Every line as "LEVEL: text".
    std::vector<std::string> lines() const;
    // Lines whose "LEVEL: text" contains the text.
    int count(const std::string& text) const;
    // Lines at the level or a more important one that contain the text.
    int count(TLogLevel level, const std::string& text) const;
    bool has(TLogLevel level, const std::string& text) const { return count(level, text) > 0; }
    // Lines at exactly this level.
    int countAt(TLogLevel level) const;
    // The text of the last line (without its level); empty when nothing was logged.
    std::string lastText() const;
    // All lines, one per line, for failure messages.
    std::string all() const;
    void clear();

private:
    std::unique_ptr<TLogger> fPrevious;
    std::shared_ptr<struct CapturedLines> fLines;
};

}  // namespace salvor::test
