#pragma once
// The program-wide logger. One TLogger receives every line of every thread, filters it by level and
// hands it to its sinks (log file, console, windows' callbacks).
//
// Reach it through Logger(): it is never null. Before InitLogger (and in tests that set nothing up) it is
// an inert logger at level None without sinks, so every part can log whether or not logging was set up.
//
// Threads: every call may come from any thread. The level, the enabled flag and the message count are
// atomic; the sink list only grows while the logger lives and is read without a lock; each sink writes a
// whole line under its own lock, so lines of two threads never interleave.

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/format.h"
#include "core/stop_watch.h"

namespace salvor {

class TTextReaderWriter;

// Lower is more important. A message is kept when its level is at most the logger's and the sink's level.
enum class TLogLevel : uint32_t {
    None = 0,
    Report = 1,
    Error = 2,
    Warning = 3,
    Info = 4,
    Debug = 5,
    Debug2 = 6
};

constexpr std::array<const char*, 7> kLogLevelNames = {"NONE", "REPORT", "ERROR", "WARNING",
                                                       "INFO", "DEBUG",  "DEBUG2"};
// "NONE" ... "DEBUG2"; "?" for a value outside the table.
const char* LogLevelName(TLogLevel level) noexcept;

// --- sinks ---

// Where lines go. Owned by the logger once added; the owner of a callback sink switches it off through
// setEnabled(false), which waits for a call in progress, so that nothing calls into a window being freed.
class TLogSink {
public:
    explicit TLogSink(TLogLevel level);
    virtual ~TLogSink();
    TLogSink(const TLogSink&) = delete;
    TLogSink& operator=(const TLogSink&) = delete;

    virtual const char* className() const noexcept { return "TLogSink"; }

    // Writes the line when the sink is enabled and its level is at least the message level.
    void Log(TLogLevel level, std::string_view text);

    TLogLevel level() const noexcept { return fLevel.load(std::memory_order_relaxed); }
    void setLevel(TLogLevel level) noexcept { fLevel.store(level, std::memory_order_relaxed); }
    bool enabled() const noexcept { return fEnabled.load(std::memory_order_acquire); }
    void setEnabled(bool enabled);

protected:
    // Called with the sink's lock held, one call per line.
    virtual void Write(TLogLevel level, std::string_view text) = 0;
    // Held around every Write; recursive so that a callback that logs does not deadlock itself.
    mutable std::recursive_mutex fLock;

private:
    std::atomic<TLogLevel> fLevel;
    std::atomic<bool> fEnabled{true};
};

// The process's standard output (or any descriptor). Detailed lines carry time, thread id and, on a
// terminal, colours; plain lines are "LEVEL: text".
class TConsoleLogSink : public TLogSink {
public:
    TConsoleLogSink(TLogLevel level, bool detailed, int fd = 1);
    const char* className() const noexcept override { return "TConsoleLogSink"; }
    bool detailed() const noexcept { return fDetailed; }

protected:
    void Write(TLogLevel level, std::string_view text) override;

private:
    bool fDetailed;
    int fFd;
    bool fColours;
};

// The log file: "hh:mm:ss  TTTTTTTT  LEVEL   : text" CR LF per line. Never follows a symbolic link and
// refuses anything but a regular file; a file that cannot be opened leaves the sink disabled.
class TTextFileLogSink : public TLogSink {
public:
    TTextFileLogSink(TLogLevel level, bool constantFlush, bool append, std::string fileName);
    ~TTextFileLogSink() override;
    const char* className() const noexcept override { return "TTextFileLogSink"; }

    const std::string& fileName() const noexcept { return fFileName; }
    bool constantFlush() const noexcept { return fConstantFlush; }
    bool append() const noexcept { return fAppend; }
    // True when the file could not be opened (the writer's creation-error flag).
    bool creationError() const;
    // The writer on the file; null while it is not open. Use it only from the thread that owns the
    // logger's set-up, never while other threads log.
    TTextReaderWriter* writer() const noexcept { return fWriter.get(); }
    // Flushes the file to disk when it is open.
    void Flush();
    // Opens the file again for appending; a missing file leaves the sink disabled.
    void Reopen();

protected:
    void Write(TLogLevel level, std::string_view text) override;

private:
    bool openFile(bool append);
    void closeFile();

    std::string fFileName;
    bool fConstantFlush;
    bool fAppend;
    std::unique_ptr<TTextReaderWriter> fWriter;
};

// Hands each line to a callback (a window's log view). The callback runs on the logging thread with the
// sink's lock held: it must only post the line on, never wait for another thread.
class TCallbackLogSink : public TLogSink {
public:
    using Callback = std::function<void(TLogLevel level, std::string_view text)>;
    TCallbackLogSink(TLogLevel level, Callback callback);
    const char* className() const noexcept override { return "TCallbackLogSink"; }

protected:
    void Write(TLogLevel level, std::string_view text) override;

private:
    Callback fCallback;
};

// --- logger ---

class TLogger {
public:
    TLogger();
    ~TLogger();
    TLogger(const TLogger&) = delete;
    TLogger& operator=(const TLogger&) = delete;

    const char* className() const noexcept { return "TLogger"; }

    // The logger owns the sink from now on; a sink above the logger's level raises the logger to it.
    void AddSink(std::unique_ptr<TLogSink> sink);
    // Logs "setting loglevel=..." (filtered by the old level), then sets the logger and every sink.
    void SetLevel(TLogLevel level);
    TLogLevel level() const noexcept { return fLevel.load(std::memory_order_relaxed); }
    // True when a message at this level would reach the sinks; costs one comparison.
    bool wouldLog(TLogLevel level) const noexcept {
        return fEnabled.load(std::memory_order_relaxed) &&
               static_cast<uint32_t>(level) <= static_cast<uint32_t>(this->level());
    }

    void Log(TLogLevel level, std::string_view text) noexcept;

    // Formats with salvor::Format and logs. A message above the level is not formatted; a format that
    // does not fit its arguments is logged as a warning quoting the format. Never raises.
    template <class... Args>
    void LogFmt(TLogLevel level, std::string_view format, const Args&... args) noexcept {
        if (!wouldLog(level)) return;
        const std::array<FormatArg, sizeof...(Args)> list{makeFormatArg(args)...};
        logFormatted(level, format, std::span<const FormatArg>(list.data(), list.size()));
    }

    // Logs at most once per interval (whole seconds), one stop-watch shared by every throttled call; the
    // first call only starts the stop-watch.
    template <class... Args>
    void LogFmtThrottled(TLogLevel level, uint32_t intervalSeconds, std::string_view format,
                         const Args&... args) noexcept {
        if (!fEnabled.load(std::memory_order_relaxed)) return;
        if (!wouldLog(level) && level != TLogLevel::Error) return;
        if (!throttleDue(intervalSeconds)) return;
        LogFmt(level, format, args...);
    }

    // At Debug or Debug2 only: the text at Debug, then a hex dump of the buffer at Debug.
    void LogData(std::string_view text, const void* buffer, size_t byteCount) noexcept;

    // Kept for the callers' structure; they keep no state.
    void EnterSection() noexcept {}
    void LeaveSection() noexcept {}

    // The first sink whose className() is exactly this text, else null.
    TLogSink* FindSinkByClassName(std::string_view className) const noexcept;
    void FlushFileSinks() noexcept;
    void ReopenFileSinks() noexcept;

    uint64_t messageCount() const noexcept { return fMessageCount.load(std::memory_order_relaxed); }
    uint32_t indentDepth() const noexcept { return 0; }

    // The clock of the throttle stop-watch (tests); null for the default steady clock. Starts afresh.
    void setThrottleClock(const SteadyClock* clock);

    // Calls fn for every sink in the order they were added.
    template <class Fn> void forEachSink(Fn&& fn) const {
        for (const SinkNode* n = fFirst.load(std::memory_order_acquire); n;
             n = n->next.load(std::memory_order_acquire))
            fn(*n->sink);
    }

private:
    struct SinkNode {
        std::unique_ptr<TLogSink> sink;
        std::atomic<SinkNode*> next{nullptr};
    };

    void logFormatted(TLogLevel level, std::string_view format, std::span<const FormatArg> args) noexcept;
    // Starts the stop-watch on the first call; true (and restarted) once the interval has passed.
    bool throttleDue(uint32_t intervalSeconds) noexcept;

    std::atomic<TLogLevel> fLevel{TLogLevel::None};
    std::atomic<uint64_t> fMessageCount{0};
    std::atomic<bool> fEnabled{true};

    // Append-only singly linked list: readers walk it without a lock, AddSink appends under fSinksLock.
    std::atomic<SinkNode*> fFirst{nullptr};
    SinkNode* fLast = nullptr;
    std::mutex fSinksLock;

    std::mutex fThrottleLock;
    std::optional<TStopWatch> fThrottle;
    const SteadyClock* fThrottleClock = nullptr;
};

// The global logger; an inert one (level None, no sinks) when none was installed. Never null.
TLogger& Logger() noexcept;
// Installs a logger as the global one and returns the previous (null when there was none). Only while no
// other thread logs: at start-up, at shutdown and in tests.
std::unique_ptr<TLogger> SetGlobalLogger(std::unique_ptr<TLogger> logger);

// Logs a caught exception at ERROR: a failure of the program or the device (a refused on-disk structure is
// a WARNING of its reader's own and never thrown). The format's first two conversions are the exception's
// message (%s) and its address (%p); the extra arguments follow them.
template <class... Args>
void logException(const std::exception& e, std::string_view format, const Args&... extra) noexcept {
    Logger().LogFmt(TLogLevel::Error, format, e.what(), static_cast<const void*>(&e), extra...);
}

// Creates a file sink at Debug and adds it to the global logger; any failure is swallowed (no sink).
void AddTextFileSink(const std::string& fileName, bool append, bool constantFlush);

// Creates the global logger from the command line (argv[0] is the program and is skipped):
//   -logfile PATH  log to PATH instead of defaultLogPath      -console        also log to standard output
//   -nologfile     no log file                                -constantflush  flush after every line
//   -log LEVEL     level by name, any letter case             -DEBUG          (any case) level Debug
// The options are compared exactly; the logger starts at Info.
void InitLogger(int argc, const char* const* argv, const std::string& defaultLogPath, bool append);
// Frees the global logger (its sinks flush and close their files).
void ShutdownLogger();

}  // namespace salvor
