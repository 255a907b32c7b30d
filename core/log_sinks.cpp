// The sinks of the logger: console, text file and callback.

#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "core/crash_handler.h"
#include "core/file_access.h"
#include "core/file_stream.h"
#include "core/logger.h"
#include "core/text_reader_writer.h"

namespace salvor {

namespace {

// "hh:mm:ss", local time, whatever the locale: the scan report finds its lines by this layout.
std::string timeText() {
    const time_t now = time(nullptr);
    struct tm t {};
    if (!localtime_r(&now, &t)) return "00:00:00";
    NoteLocalTimeOffset(t.tm_gmtoff);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

// Appends the text of a line; a later line of a text of several lines that would pass for a line of its
// own (a time stamp where the file's lines have theirs: a name read from a disk can hold line breaks)
// gets a blank in front, so that the scan report, which picks lines by their time stamp and level, takes
// only what was logged as such.
void appendText(std::string& line, std::string_view text) {
    size_t from = 0;
    for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', from)) {
        line += text.substr(from, end + 1 - from);
        from = end + 1;
        const std::string_view next = text.substr(from);
        if (next.size() >= 6 && next[2] == ':' && next[5] == ':') line += ' ';
    }
    line += text.substr(from);
}

// The calling thread's id as eight upper-case hex digits.
const std::string& threadIdText() {
    thread_local const std::string text = Format("%.8X", static_cast<uint32_t>(gettid()));
    return text;
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// ANSI colours standing in for the console attributes: the level name in its colour, the text bright
// white, both on black as the attributes set it (so that the text stays readable on a light terminal).
const char* levelColour(TLogLevel level) {
    switch (level) {
    case TLogLevel::None: return "\x1b[40;97m";
    case TLogLevel::Report: return "\x1b[40;37m";
    case TLogLevel::Error: return "\x1b[40;91m";
    case TLogLevel::Warning: return "\x1b[40;93m";
    case TLogLevel::Info: return "\x1b[40;96m";
    case TLogLevel::Debug: return "\x1b[40;95m";
    case TLogLevel::Debug2: return "\x1b[40;35m";
    }
    return "\x1b[40;97m";
}
constexpr const char* kTextColour = "\x1b[40;97m";
constexpr const char* kResetColour = "\x1b[0m";

}  // namespace

// --- TLogSink ---

TLogSink::TLogSink(TLogLevel level) : fLevel(level) {}

TLogSink::~TLogSink() = default;

void TLogSink::setEnabled(bool enabled) {
    std::scoped_lock lock(fLock);
    fEnabled.store(enabled, std::memory_order_release);
}

void TLogSink::Log(TLogLevel level, std::string_view text) {
    if (static_cast<uint32_t>(level) > static_cast<uint32_t>(this->level())) return;
    std::scoped_lock lock(fLock);
    if (!enabled()) return;
    Write(level, text);
}

// --- TConsoleLogSink ---

TConsoleLogSink::TConsoleLogSink(TLogLevel level, bool detailed, int fd)
    : TLogSink(level), fDetailed(detailed), fFd(fd), fColours(fd >= 0 && isatty(fd) == 1) {}

void TConsoleLogSink::Write(TLogLevel level, std::string_view text) {
    if (fFd < 0) return;
    std::string line;
    line.reserve(text.size() + 48);
    if (fDetailed) {
        line += timeText();
        line += "  ";
        line += Format("%-8s  ", threadIdText());
        if (fColours) line += levelColour(level);
        line += Format("%-8s:  ", LogLevelName(level));
        if (fColours) line += kTextColour;
        line += text;
        // Back to the terminal's own colours before the line end, so the next line starts clean.
        if (fColours) line += kResetColour;
        line += "\r\n";
    } else {
        line += LogLevelName(level);
        line += ": ";
        line += text;
        line += "\r\n";
    }
    writeAll(fFd, line);
}

// --- TTextFileLogSink ---

TTextFileLogSink::TTextFileLogSink(TLogLevel level, bool constantFlush, bool append, std::string fileName)
    : TLogSink(level), fFileName(std::move(fileName)), fConstantFlush(constantFlush), fAppend(append) {
    if (fAppend && !FileExistsUNC(fFileName)) fAppend = false;
    const bool opened = openFile(fAppend);
    setEnabled(opened);
    if (opened && fConstantFlush) {
        std::scoped_lock lock(fLock);
        Write(TLogLevel::Warning, "constant flush is active! consider to turn it off if speed is an issue!");
    }
}

TTextFileLogSink::~TTextFileLogSink() {
    std::scoped_lock lock(fLock);
    if (fWriter) fWriter->Flush();
    closeFile();
}

bool TTextFileLogSink::openFile(bool append) {
    // The writer never follows a symbolic link and opens regular files only: "-logfile" cannot make a
    // process running as root empty a file it was pointed at through a link, nor block on a FIFO.
    auto writer = std::make_unique<TTextReaderWriter>(
        fFileName, static_cast<uint16_t>((append ? fmOpenReadWrite : fmCreateAccess) | fmShareDenyNone));
    if (writer->creationError()) return false;
    if (append) writer->SeekToEnd();
    if (auto* file = dynamic_cast<THandleStreamUNC*>(writer->stream())) SetCrashLogFd(file->handle());
    fWriter = std::move(writer);
    return true;
}

void TTextFileLogSink::closeFile() {
    if (!fWriter) return;
    if (auto* file = dynamic_cast<THandleStreamUNC*>(fWriter->stream())) ClearCrashLogFd(file->handle());
    fWriter.reset();
}

bool TTextFileLogSink::creationError() const {
    std::scoped_lock lock(fLock);
    return !fWriter;
}

void TTextFileLogSink::Flush() {
    std::scoped_lock lock(fLock);
    if (fWriter) fWriter->Flush();
}

void TTextFileLogSink::Reopen() {
    std::scoped_lock lock(fLock);
    closeFile();
    setEnabled(openFile(true));
}

void TTextFileLogSink::Write(TLogLevel level, std::string_view text) {
    if (!fWriter) return;
    std::string line;
    line.reserve(text.size() + 40);
    line += timeText();
    line += "  ";
    line += Format("%-8s  %-8s: ", threadIdText(), LogLevelName(level));
    appendText(line, text);
    line += "\r\n";
    // The whole line in one write, so that nothing (the crash handler included) can split it.
    fWriter->Write(line);
    if (fConstantFlush) fWriter->Flush();
}

// --- TCallbackLogSink ---

TCallbackLogSink::TCallbackLogSink(TLogLevel level, Callback callback)
    : TLogSink(level), fCallback(std::move(callback)) {}

void TCallbackLogSink::Write(TLogLevel level, std::string_view text) {
    if (fCallback) fCallback(level, text);
}

}  // namespace salvor
