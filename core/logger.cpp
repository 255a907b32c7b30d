/*
 * Carries each line from a caller to the sinks: logFormatted turns a format and its arguments into
 * text, and Log counts it, filters it by level and walks a linked list of sinks, each of which
 * filters again by its own level. Logger() reads an atomic pointer that SetGlobalLogger sets, and
 * falls back on an inert logger while it is null. InitLogger installs a logger, adds its sinks and
 * only then applies the levels, because SetLevel reaches just the sinks already in the list.
 */
#include "core/logger.h"

#include "core/engine_utils.h"

namespace salvor {

const char* LogLevelName(TLogLevel level) noexcept {
    const auto v = static_cast<uint32_t>(level);
    return v < kLogLevelNames.size() ? kLogLevelNames[v] : "?";
}

// --- logger ---

TLogger::TLogger() = default;

TLogger::~TLogger() {
    // Switched off first, so that a later Log on this logger returns before it touches the list. A
    // call already walking the list is not waited for, so other threads must have stopped logging
    // by now.
    fEnabled.store(false);
    // Free the list iteratively: a long list must not recurse through the nodes' destructors.
    SinkNode* n = fFirst.exchange(nullptr);
    while (n) {
        SinkNode* next = n->next.load();
        delete n;
        n = next;
    }
}

void TLogger::AddSink(std::unique_ptr<TLogSink> sink) {
    if (!sink) return;
    // Read before the move below, which leaves the pointer null.
    const TLogLevel sinkLevel = sink->level();
    auto* node = new SinkNode;
    node->sink = std::move(sink);
    {
        std::scoped_lock lock(fSinksLock);
        // The node is complete before the release store publishes it; the acquire loads of the
        // readers pair with that store, so they never see a node without its sink.
        if (fLast)
            fLast->next.store(node, std::memory_order_release);
        else
            fFirst.store(node, std::memory_order_release);
        fLast = node;
    }
    // Only ever raises the level: a Debug sink (5) lifts a new logger from None (0) to Debug, and
    // an Error sink (2) added next leaves it there.
    if (static_cast<uint32_t>(sinkLevel) > static_cast<uint32_t>(level()))
        fLevel.store(sinkLevel, std::memory_order_relaxed);
}

void TLogger::SetLevel(TLogLevel level) {
    // Must come before the store: going from Info (4) to Error (2), this Info line would otherwise
    // be dropped.
    LogFmt(TLogLevel::Info, "setting loglevel=%s", LogLevelName(level));
    fLevel.store(level, std::memory_order_relaxed);
    forEachSink([level](TLogSink& s) { s.setLevel(level); });
}

void TLogger::Log(TLogLevel level, std::string_view text) noexcept {
    if (!fEnabled.load(std::memory_order_relaxed)) return;
    // Counted ahead of the level filter, so lines dropped here count too, while those LogFmt
    // rejects beforehand do not.
    fMessageCount.fetch_add(1, std::memory_order_relaxed);
    if (static_cast<uint32_t>(level) > static_cast<uint32_t>(this->level())) return;
    for (SinkNode* n = fFirst.load(std::memory_order_acquire); n;
         n = n->next.load(std::memory_order_acquire)) {
        try {
            n->sink->Log(level, text);
        } catch (...) {
            // A sink that fails loses its line; the caller never sees it.
        }
    }
}

void TLogger::logFormatted(TLogLevel level, std::string_view format,
                           std::span<const FormatArg> args) noexcept {
    std::string text;
    try {
        text = FormatArgs(format, args);
    } catch (const EConvertError&) {
        // Building the warning can itself throw, and an exception leaving this noexcept function
        // would end the program. The text goes to Log, not LogFmt, so the quoted format is not
        // interpreted again.
        try {
            Log(TLogLevel::Warning, "Badly formatted log message -- \"" + std::string(format) + "\"!");
        } catch (...) {
        }
        return;
    } catch (const std::exception& e) {
        try {
            Log(TLogLevel::Warning, std::string("Unhandled ") + exceptionClassName(e) +
                                        " exception while logging -- \"" + e.what() + "\"!");
        } catch (...) {
        }
        return;
    } catch (...) {
        return;
    }
    Log(level, text);
}

bool TLogger::throttleDue(uint32_t intervalSeconds) noexcept {
    std::scoped_lock lock(fThrottleLock);
    if (!fThrottle) {
        fThrottle.emplace(fThrottleClock);
        fThrottle->start();
        return false;
    }
    fThrottle->stop();
    // With an interval of 5, an elapsed 4 is refused and 5 passes.
    if (fThrottle->elapsedSeconds() < static_cast<int64_t>(intervalSeconds)) return false;
    // Restarted here rather than after the line, so two threads due at once log one line between them.
    fThrottle->start();
    return true;
}

void TLogger::setThrottleClock(const SteadyClock* clock) {
    std::scoped_lock lock(fThrottleLock);
    fThrottleClock = clock;
    // Dropped so that the next throttled call builds a stop-watch on the new clock. Only the
    // pointer is kept, so the clock must outlive its use here.
    fThrottle.reset();
}

void TLogger::LogData(std::string_view text, const void* buffer, size_t byteCount) noexcept {
    if (!fEnabled.load(std::memory_order_relaxed)) return;
    const TLogLevel l = level();
    if (l != TLogLevel::Debug && l != TLogLevel::Debug2) return;
    Log(TLogLevel::Debug, text);
    // A null buffer is dumped as zero bytes, whatever count was given.
    if (!buffer) byteCount = 0;
    try {
        Log(TLogLevel::Debug, FormatHexDump(buffer, byteCount));
    } catch (...) {
    }
}

TLogSink* TLogger::FindSinkByClassName(std::string_view className) const noexcept {
    // The logger keeps ownership; the pointer stays good while the logger lives, as sinks are
    // never removed.
    for (SinkNode* n = fFirst.load(std::memory_order_acquire); n; n = n->next.load(std::memory_order_acquire))
        if (className == n->sink->className()) return n->sink.get();
    return nullptr;
}

void TLogger::FlushFileSinks() noexcept {
    forEachSink([](TLogSink& s) {
        if (auto* f = dynamic_cast<TTextFileLogSink*>(&s)) f->Flush();
    });
}

void TLogger::ReopenFileSinks() noexcept {
    forEachSink([](TLogSink& s) {
        if (auto* f = dynamic_cast<TTextFileLogSink*>(&s)) f->Reopen();
    });
}

// --- the global logger ---

namespace {

// Readers use this raw pointer without a lock; gOwnedLogger holds the ownership.
std::atomic<TLogger*> gLogger{nullptr};
std::unique_ptr<TLogger> gOwnedLogger;

TLogger& inertLogger() noexcept {
    // Never freed: code that logs from static destructors must still find a logger.
    static TLogger* inert = new TLogger;
    return *inert;
}

}  // namespace

TLogger& Logger() noexcept {
    TLogger* l = gLogger.load(std::memory_order_acquire);
    return l ? *l : inertLogger();
}

std::unique_ptr<TLogger> SetGlobalLogger(std::unique_ptr<TLogger> logger) {
    gLogger.store(logger.get(), std::memory_order_release);
    // After the swap the parameter holds the previous logger. The new one is already published, so
    // the caller can free the old one without Logger() still returning it.
    std::swap(gOwnedLogger, logger);
    return logger;
}

void AddTextFileSink(const std::string& fileName, bool append, bool constantFlush) {
    try {
        // A file that reports a creation error does not throw here: its sink is added disabled,
        // and its Debug level still raises the logger.
        Logger().AddSink(
            std::make_unique<TTextFileLogSink>(TLogLevel::Debug, constantFlush, append, fileName));
    } catch (...) {
        // Without a log file the program still runs; the other sinks show the lines.
    }
}

void InitLogger(int argc, const char* const* argv, const std::string& defaultLogPath, bool append) {
    std::string logFile = defaultLogPath;
    bool console = false, toFile = true, constantFlush = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i] ? argv[i] : "";
        // The value is not skipped, so "-logfile -console" both names the file "-console" and
        // turns the console on.
        if (a == "-logfile" && i + 1 < argc && argv[i + 1]) logFile = argv[i + 1];
        if (a == "-console") console = true;
        if (a == "-nologfile") toFile = false;
        if (a == "-constantflush") constantFlush = true;
    }

    auto previous = SetGlobalLogger(std::make_unique<TLogger>());
    // Frees the old logger before the new sinks are made, so its log file is closed before the
    // same path may be opened again.
    previous.reset();
    if (console) Logger().AddSink(std::make_unique<TConsoleLogSink>(TLogLevel::Debug, true));
    if (toFile) AddTextFileSink(logFile, append, constantFlush);
    // The sinks added above raised the logger to Debug; this brings it and them to Info.
    Logger().SetLevel(TLogLevel::Info);

    std::string args;
    // ASCII only: the options and level names are, and the locale must not change how they compare.
    auto lower = [](std::string_view s) {
        std::string r(s);
        for (char& c : r)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return r;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i] ? argv[i] : "";
        args.append(a).append(" ");
        if (a == "-log" && i + 1 < argc && argv[i + 1]) {
            const std::string wanted = lower(argv[i + 1]);
            // The table index is the level's value: "warning" matches entry 3, TLogLevel::Warning.
            // An unknown name changes nothing, and of several level options the last one wins.
            for (uint32_t v = 0; v < kLogLevelNames.size(); ++v)
                if (wanted == lower(kLogLevelNames[v])) Logger().SetLevel(static_cast<TLogLevel>(v));
        }
        if (lower(a) == "-debug") Logger().SetLevel(TLogLevel::Debug);
    }

    Logger().Log(TLogLevel::Info, "-----------------------logger started--------------------------");
    Logger().LogFmt(TLogLevel::Info, "args: %s", args);
}

void ShutdownLogger() {
    // Logger() already yields the inert logger while the old one's sinks close.
    SetGlobalLogger(nullptr).reset();
}

}  // namespace salvor
