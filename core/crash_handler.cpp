#include "core/crash_handler.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <typeinfo>

#include "core/exception.h"
#include "core/logger.h"

namespace salvor {

namespace {

constexpr int kMaxFrames = 64;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::atomic<int> gCrashFd{-1};
std::atomic<long> gTimeOffset{0};
// Set once the terminate handler has logged, so that the abort it ends with is not logged again.
std::atomic<bool> gTerminateLogged{false};
std::atomic<bool> gInSignal{false};
std::terminate_handler gPreviousTerminate = nullptr;

// --- async-signal-safe line writing: fixed buffers, no allocation, no locale, no stdio ---

struct LineBuf {
    char data[1024];
    size_t len = 0;
    void put(const char* s) {
        while (*s && len < sizeof data - 2) data[len++] = *s++;
    }
    void putHex(uint64_t v, int digits) {
        static const char kHex[] = "0123456789ABCDEF";
        for (int i = digits - 1; i >= 0 && len < sizeof data - 2; --i)
            data[len++] = kHex[(v >> (4 * i)) & 15];
    }
    // Without leading zeros, as Format's %X writes it.
    void putHexShort(uint64_t v) {
        int digits = 1;
        while (digits < 16 && (v >> (4 * digits)) != 0) ++digits;
        putHex(v, digits);
    }
    void put2(int v) {
        if (len + 2 >= sizeof data - 2) return;
        data[len++] = static_cast<char>('0' + v / 10);
        data[len++] = static_cast<char>('0' + v % 10);
    }
};

void rawWrite(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Starts a line like the file sink's: "hh:mm:ss  TTTTTTTT  LEVEL   : ".
void beginLine(LineBuf& b, const char* levelName) {
    const long day = 86400;
    long s = static_cast<long>(time(nullptr) % day) + gTimeOffset.load(std::memory_order_relaxed) % day;
    s = ((s % day) + day) % day;
    b.put2(static_cast<int>(s / 3600));
    b.put(":");
    b.put2(static_cast<int>(s / 60 % 60));
    b.put(":");
    b.put2(static_cast<int>(s % 60));
    b.put("  ");
    b.putHex(static_cast<uint32_t>(syscall(SYS_gettid)), 8);
    b.put("  ");
    b.put(levelName);
    for (size_t n = strlen(levelName); n < 8; ++n) b.put(" ");
    b.put(": ");
}

void endLine(int fd, LineBuf& b) {
    b.data[b.len++] = '\r';
    b.data[b.len++] = '\n';
    rawWrite(fd, b.data, b.len);
}

struct SignalText {
    const char* message;
    const char* className;
};

SignalText signalText(int sig) {
    switch (sig) {
    case SIGSEGV: return {"Access violation", "EAccessViolation"};
    case SIGBUS: return {"Bus error", "EBusError"};
    case SIGFPE: return {"Arithmetic fault", "EMathError"};
    case SIGILL: return {"Illegal instruction", "EIllegalInstruction"};
    case SIGABRT: return {"Abort", "EAbort"};
    }
    return {"Fatal signal", "ESignal"};
}

// A frame line without allocation: dladdr reads the loader's tables (best effort in a dying process).
void writeFrameLine(int fd, const void* address) {
    LineBuf b;
    beginLine(b, "INFO");
    b.put("  $");
    b.putHex(reinterpret_cast<uintptr_t>(address), 16);
    Dl_info info{};
    if (dladdr(address, &info) && info.dli_fname) {
        if (info.dli_sname) {
            b.put("  ");
            b.put(info.dli_sname);
            b.put("+0x");
            b.putHexShort(reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_saddr));
        }
        const char* slash = strrchr(info.dli_fname, '/');
        b.put(" (");
        b.put(slash ? slash + 1 : info.dli_fname);
        b.put("+0x");
        b.putHexShort(reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_fbase));
        b.put(")");
    }
    endLine(fd, b);
}

void reraise(int sig) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    // Blocked while we run; delivered with the default action as soon as the handler returns.
    raise(sig);
}

void onFatalSignal(int sig, siginfo_t* info, void* context) {
    const int fd = gCrashFd.load();
    const bool skip = (sig == SIGABRT && gTerminateLogged.load()) || gInSignal.exchange(true);
    if (fd >= 0 && !skip) {
        const SignalText t = signalText(sig);
        const void* pc = nullptr;
#if defined(__x86_64__)
        if (context)
            pc = reinterpret_cast<const void*>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#endif
        LineBuf b;
        beginLine(b, "ERROR");
        b.put("EXCEPTION: ");
        b.put(t.message);
        if (sig == SIGSEGV || sig == SIGBUS) {
            b.put(" at address ");
            b.putHex(reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr), 16);
        }
        b.put(" (");
        b.put(t.className);
        b.put(")");
        endLine(fd, b);

        LineBuf h;
        beginLine(h, "INFO");
        h.put("  Stack trace:");
        endLine(fd, h);

        void* frames[kMaxFrames];
        const int n = backtrace(frames, kMaxFrames);
        // Skip our own frames: the trace starts at the faulting instruction when the unwinder found it.
        int first = 0;
        for (int i = 0; i < n && pc; ++i)
            if (frames[i] == pc) {
                first = i;
                break;
            }
        if (pc && (n == 0 || frames[first] != pc)) writeFrameLine(fd, pc);
        for (int i = first; i < n; ++i) writeFrameLine(fd, frames[i]);
        fsync(fd);
    }
    reraise(sig);
}

void onTerminate() {
    if (!gTerminateLogged.exchange(true)) {
        try {
            LogUnhandledException(std::current_exception());
            Logger().FlushFileSinks();
        } catch (...) {
        }
    }
    if (gPreviousTerminate) gPreviousTerminate();
    std::abort();
}

std::string demangle(const char* name) {
    int status = 0;
    char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string out = (status == 0 && d) ? d : name;
    std::free(d);
    return out;
}

}  // namespace

void SetCrashLogFd(int fd) noexcept {
    gCrashFd.store(fd);
}

void ClearCrashLogFd(int fd) noexcept {
    int expected = fd;
    gCrashFd.compare_exchange_strong(expected, -1);
}

void NoteLocalTimeOffset(long secondsEastOfUtc) noexcept {
    gTimeOffset.store(secondsEastOfUtc, std::memory_order_relaxed);
}

std::string FormatBackTraceLine(const void* address) {
    std::string line = Format("  $%.16X", reinterpret_cast<uintptr_t>(address));
    Dl_info info{};
    if (dladdr(address, &info) && info.dli_fname) {
        if (info.dli_sname)
            line += "  " + demangle(info.dli_sname) +
                    Format("+0x%X", reinterpret_cast<uintptr_t>(address) -
                                        reinterpret_cast<uintptr_t>(info.dli_saddr));
        const char* slash = strrchr(info.dli_fname, '/');
        line += Format(" (%s+0x%X)", slash ? slash + 1 : info.dli_fname,
                       reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_fbase));
    }
    return line;
}

void LogStackTrace() {
    TLogger& log = Logger();
    if (!log.wouldLog(TLogLevel::Info)) return;
    log.Log(TLogLevel::Info, "  Stack trace:");
    void* frames[kMaxFrames];
    const int n = backtrace(frames, kMaxFrames);
    // Frame 0 is this function.
    for (int i = 1; i < n; ++i) log.Log(TLogLevel::Info, FormatBackTraceLine(frames[i]));
}

void LogUnhandledException(std::exception_ptr e) {
    std::string description = "Unknown";
    if (e) {
        try {
            std::rethrow_exception(e);
        } catch (const Exception& ex) {
            description = Format("%s (%s)", ex.message(), ex.className());
        } catch (const std::exception& ex) {
            const std::type_info* type = abi::__cxa_current_exception_type();
            description = Format("%s (%s)", ex.what(), type ? demangle(type->name()) : "std::exception");
        } catch (...) {
        }
    }
    Logger().LogFmt(TLogLevel::Error, "EXCEPTION: %s", description);
    LogStackTrace();
}

void InstallCrashHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        // backtrace() loads the unwinder on first use; do it now, not inside a signal handler.
        void* warm[4];
        backtrace(warm, 4);

        // Keep an alternate stack somebody (a sanitizer) already set up; else give one of our own, so
        // that a stack overflow can still be reported.
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
            static char altStack[256 * 1024];
            stack_t ss{};
            ss.ss_sp = altStack;
            ss.ss_size = sizeof altStack;
            sigaltstack(&ss, nullptr);
        }
        for (int sig : kFatalSignals) {
            struct sigaction sa {};
            sa.sa_sigaction = onFatalSignal;
            sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigemptyset(&sa.sa_mask);
            sigaction(sig, &sa, nullptr);
        }
        gPreviousTerminate = std::set_terminate(onTerminate);
    });
}

}  // namespace salvor
