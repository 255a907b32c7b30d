#pragma once
// Last words of a dying process: an exception nothing caught, or a fatal signal (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT), leaves "EXCEPTION: message (Class)" and a stack trace in the log file before the
// process dies as it would have without us (the signal is delivered again after logging).
//
// Uncaught exceptions are logged through the global logger. A signal handler may call almost nothing, so
// fatal signals write their lines straight to the descriptor of the log file, which the file sink
// registers here when it opens it.

#include <exception>
#include <string>

namespace salvor {

// Installs the terminate handler and the fatal-signal handlers (on an alternate stack). Call once from
// the start-up sequence after InitLogger; calling it again does nothing.
void InstallCrashHandler();

// The descriptor fatal signals write to; -1 for none. ClearCrashLogFd forgets fd only when it is the
// registered one (a sink closing an older file).
void SetCrashLogFd(int fd) noexcept;
void ClearCrashLogFd(int fd) noexcept;
// The local time's offset from UTC in seconds, kept for the time field of lines written from a signal
// handler (which cannot read the time-zone rules).
void NoteLocalTimeOffset(long secondsEastOfUtc) noexcept;

// Logs at Error "EXCEPTION: message (Class)" ("Unknown" for an object that is no exception), then the
// stack trace. Used by the terminate handler; exposed for a GUI's last-resort catch.
void LogUnhandledException(std::exception_ptr e);
// Logs at Info "  Stack trace:" and one line per frame of the calling thread, innermost first.
void LogStackTrace();
// "  $" and the address as 16 upper-case hex digits, then, when known, "  routine+0xOFS" and
// " (module+0xOFS)" (for addr2line: exported routines only are named without debug information).
std::string FormatBackTraceLine(const void* address);

}  // namespace salvor
