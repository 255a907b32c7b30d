#pragma once
// Starting outside programs. TProcessUNC starts one program with posix_spawn and an argument vector,
// never through a shell, and optionally with pipes to its standard input, output and error.
//
// - The program is a path, or a name looked up in the absolute folders of PATH (findProgram).
// - Only descriptors 0, 1 and 2 are open in the child: whatever else this process holds (disks, the log
//   file, sockets) stays here, close-on-exec flag or not. Without pipes the child's standard input is
//   /dev/null and its output and error are ours.
// - Signal dispositions and the signal mask are reset to the defaults in the child.
// - Each child leads a process group of its own, so that ending it at a time-out also ends what it
//   started.
// - Every wait has a time-out; a child still running at the end of it gets SIGTERM, then SIGKILL after a
//   grace period, and is reaped. While waiting, the output and error pipes are read into the object
//   (up to kMaxCollectedBytes each), so a child that writes much never blocks on a full pipe.
// - A child is always reaped: freeing the object of a running child hands it to a reaper thread.
//
// Exit status: the exit code after the child ended; 128 + the signal's number when a signal ended it;
// kStillActive (259) while it runs.
//
// Threads: an object belongs to one thread; the reaper is shared and locked.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/exception.h"
#include "core/stream.h"
#include "core/unique_fd.h"

namespace salvor {

// A program could not be started.
SALVOR_DECLARE_EXCEPTION(EProcess, Exception);

constexpr uint32_t kStillActive = 259;

enum TProcessOption : uint32_t {
    poRunSuspended = 1u << 0,
    poWaitOnExit = 1u << 1,
    poUsePipes = 1u << 2,
    poStderrToOutPut = 1u << 3,
    poNoConsole = 1u << 4,
    poNewConsole = 1u << 5,
    poDefaultErrorMode = 1u << 6,
    poNewProcessGroup = 1u << 7,
    poDebugProcess = 1u << 8,
    poDebugOnlyThisProcess = 1u << 9,
};
using TProcessOptions = uint32_t;

// ppIdle runs the child at the lowest scheduling priority; the others leave it at ours (raising a
// child's priority is not something a desktop program should do).
enum class TProcessPriority { ppHigh, ppIdle, ppNormal, ppRealTime };

class TProcessUNC {
public:
    // How long a wait lasts unless told otherwise, and how long a child has between SIGTERM and SIGKILL.
    static constexpr std::chrono::milliseconds kDefaultWaitTimeout{60000};
    static constexpr std::chrono::milliseconds kDefaultTerminateGrace{5000};
    // What a wait keeps of each of the output and error pipes; the rest is read and dropped.
    static constexpr size_t kMaxCollectedBytes = 16u << 20;

    TProcessUNC();
    // Closes the pipes. A child still running goes on and is reaped by the reaper when it ends.
    ~TProcessUNC();
    TProcessUNC(const TProcessUNC&) = delete;
    TProcessUNC& operator=(const TProcessUNC&) = delete;

    // The program (a path, or a name looked up in PATH); empty: the first argument of the command line.
    void setApplicationName(std::string name) { fApplicationName = std::move(name); }
    const std::string& ApplicationName() const { return fApplicationName; }
    // The command line, split into arguments by splitCommandLine (command_line.h). Empty: the
    // application name alone.
    void setCommandLine(std::string commandLine);
    const std::string& CommandLine() const { return fCommandLine; }
    // The arguments themselves, the first one being the program's own name; takes the place of the
    // command line (setCommandLine clears them).
    void setArguments(std::vector<std::string> args);
    // The child's working folder; empty: ours.
    void setCurrentDirectory(std::string folder) { fCurrentDirectory = std::move(folder); }
    // "NAME=value" texts; empty: the child gets this process's environment.
    void setEnvironment(std::vector<std::string> environment) { fEnvironment = std::move(environment); }
    // poNewConsole removes poNoConsole; poRunSuspended removes poWaitOnExit.
    void setOptions(TProcessOptions options);
    TProcessOptions Options() const { return fOptions; }
    void setPriority(TProcessPriority priority) { fPriority = priority; }
    void setWaitTimeout(std::chrono::milliseconds timeout) { fWaitTimeout = timeout; }
    void setTerminateGrace(std::chrono::milliseconds grace) { fTerminateGrace = grace; }

    // Starts the program; with poWaitOnExit (and not poRunSuspended) waits for it (WaitOnExit). Raises
    // EProcess "Cannot execute empty command-line" or "Failed to execute %s : %d" (the command line and
    // the error number; 2 for a program that is not there).
    void Execute();

    // Waits up to the wait time-out (or the given one) for the child to end, reading the pipes meanwhile.
    // True when it ended by itself; false when it had to be ended (or nothing runs).
    bool WaitOnExit();
    bool WaitOnExit(std::chrono::milliseconds timeout);
    // kStillActive while it runs, else the exit status (above).
    uint32_t ExitStatus();
    bool Running();
    bool Active() { return Running(); }
    // True starts the program when it does not run; false ends it (Terminate(0)) when it runs.
    void setActive(bool active);
    // Ends the child and what it started at once (SIGKILL) and reaps it; the exit status becomes the
    // code given. False when nothing ran.
    bool Terminate(uint32_t exitCode);
    // Stops and continues the child (SIGSTOP, SIGCONT); false when nothing runs.
    bool Suspend();
    bool Resume();

    pid_t ProcessID() const { return fPid; }

    // The program's ends of the pipes (-1 when closed or without poUsePipes).
    int InputFd() const { return fInput.get(); }
    int OutputFd() const { return fOutput.get(); }
    int StderrFd() const { return fStderr.get(); }
    void CloseInput() { fInput.reset(); }
    void CloseOutput() { fOutput.reset(); }
    void CloseStderr() { fStderr.reset(); }
    // What waits read from the output and error pipes so far.
    const std::string& collectedOutput() const { return fCollectedOutput; }
    const std::string& collectedError() const { return fCollectedError; }

private:
    std::vector<std::string> argumentVector() const;
    bool reapNoHang();
    void recordStatus(int waitStatus);
    bool waitUntil(std::chrono::steady_clock::time_point deadline);
    void drainPipes(int timeoutMs, int pidFd);
    void signalGroup(int signal);
    void forgetChild();

    std::string fApplicationName;
    std::string fCommandLine;
    std::vector<std::string> fArguments;
    bool fHaveArguments = false;
    std::string fCurrentDirectory;
    std::vector<std::string> fEnvironment;
    TProcessOptions fOptions = 0;
    TProcessPriority fPriority = TProcessPriority::ppNormal;
    std::chrono::milliseconds fWaitTimeout = kDefaultWaitTimeout;
    std::chrono::milliseconds fTerminateGrace = kDefaultTerminateGrace;

    pid_t fPid = 0;
    UniqueFd fPidFd;  // -1 where the kernel has no pidfd_open
    bool fRunning = false;
    uint32_t fExitCode = 0;
    UniqueFd fInput, fOutput, fStderr;
    std::string fCollectedOutput, fCollectedError;
};

// A read-only stream over memory the caller owns and keeps alive; nothing is copied.
class TBufMemoryStream : public TCustomMemoryStream {
public:
    TBufMemoryStream(const void* buffer, int64_t sizeBytes) : TCustomMemoryStream(buffer, sizeBytes) {}
};

// The full path of a program: a name holding "/" as it is (when it is an executable file), else the
// first executable regular file of that name in the absolute folders of PATH (or /usr/local/bin,
// /usr/bin, /bin without PATH); empty when there is none. Relative PATH entries are skipped: they would
// let the current folder choose what runs.
std::string findProgram(const std::string& name);

// Waits until every child handed to the reaper has been reaped, at most for the time given; true when
// none is left. For an orderly end of the program and for tests.
bool waitForOrphanedChildren(std::chrono::milliseconds timeout);

// Opens a pidfd for the process (-1 where the kernel cannot).
int openPidFd(pid_t pid);

}  // namespace salvor
