// The sinks of the logger: console, text file and callback.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "core/logger.h"
#include "platform/crash_handler.h"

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

// ANSI colours standing in for the console attributes: name colour per level; text is bright white.
const char* levelColour(TLogLevel level) {
    switch (level) {
        case TLogLevel::None: return "\x1b[97m";
        case TLogLevel::Report: return "\x1b[37m";
        case TLogLevel::Error: return "\x1b[91m";
        case TLogLevel::Warning: return "\x1b[93m";
        case TLogLevel::Info: return "\x1b[96m";
        case TLogLevel::Debug: return "\x1b[95m";
        case TLogLevel::Debug2: return "\x1b[35m";
    }
    return "\x1b[97m";
}
constexpr const char* kTextColour = "\x1b[97m";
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
        line += "\r\n";
        if (fColours) line += kResetColour;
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
    struct stat st {};
    if (fAppend && lstat(fFileName.c_str(), &st) != 0) fAppend = false;
    const bool opened = openFile(fAppend);
    setEnabled(opened);
    if (opened && fConstantFlush) {
        std::scoped_lock lock(fLock);
        Write(TLogLevel::Warning, "constant flush is active! consider to turn it off if speed is an issue!");
    }
}

TTextFileLogSink::~TTextFileLogSink() {
    std::scoped_lock lock(fLock);
    if (fFd >= 0) ::fsync(fFd);
    closeFile();
}

bool TTextFileLogSink::openFile(bool append) {
    // Non-blocking so that a FIFO planted at the path cannot hang the open; refused right after.
    int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    if (!append) flags |= O_CREAT;
    const int fd = ::open(fFileName.c_str(), flags, 0666);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // Emptied only now that we know it is a regular file of our own choosing.
    if (!append && ftruncate(fd, 0) != 0) {
        ::close(fd);
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fFd = fd;
    SetCrashLogFd(fd);
    return true;
}

void TTextFileLogSink::closeFile() {
    if (fFd < 0) return;
    ClearCrashLogFd(fFd);
    ::close(fFd);
    fFd = -1;
}

bool TTextFileLogSink::creationError() const {
    std::scoped_lock lock(fLock);
    return fFd < 0;
}

void TTextFileLogSink::Flush() {
    std::scoped_lock lock(fLock);
    if (fFd >= 0) ::fsync(fFd);
}

void TTextFileLogSink::Reopen() {
    std::scoped_lock lock(fLock);
    closeFile();
    setEnabled(openFile(true));
}

void TTextFileLogSink::Write(TLogLevel level, std::string_view text) {
    if (fFd < 0) return;
    std::string line;
    line.reserve(text.size() + 40);
    line += timeText();
    line += "  ";
    line += Format("%-8s  %-8s: ", threadIdText(), LogLevelName(level));
    line += text;
    line += "\r\n";
    // One write per line: with O_APPEND even another process appending cannot split it.
    writeAll(fFd, line);
    if (fConstantFlush) ::fsync(fFd);
}

// --- TCallbackLogSink ---

TCallbackLogSink::TCallbackLogSink(TLogLevel level, Callback callback)
    : TLogSink(level), fCallback(std::move(callback)) {}

void TCallbackLogSink::Write(TLogLevel level, std::string_view text) {
    if (fCallback) fCallback(level, text);
}

}  // namespace salvor
