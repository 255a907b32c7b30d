/*
 * Starts child programs with posix_spawn, collects their output and ends those that overstay.
 * Execute gives each child a process group of its own; waitUntil then alternates a non-blocking
 * waitpid with drainPipes, so a child does not stall on a full pipe while it is waited for. A
 * child's id is fit for signals only until it is reaped, which is why the signalling methods first
 * check that it still runs. Children that outlive their object, or do not end in time after
 * SIGKILL, go to one reaper shared by all objects under a lock.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/format.h"
#include "core/logger.h"
#include "platform/command_line.h"

extern char** environ;

namespace salvor {

namespace {

// --- reaper: children whose object went while they ran ---

struct Reaper {
    std::mutex lock;
    std::condition_variable done;
    // Counts the detached threads still waiting for a child; children in the list below are not
    // included.
    size_t pending = 0;
    // Children no thread could be started for; reaped without waiting before each new start.
    std::vector<pid_t> unreaped;
};

Reaper& reaper() {
    // Never freed: reaper threads may still run while the program ends.
    static Reaper* r = new Reaper;
    return *r;
}

// Takes over the duty of waiting for the child, so that it does not stay a zombie. The caller must
// not wait for this pid afterwards.
void handToReaper(pid_t pid) {
    Reaper& r = reaper();
    {
        std::scoped_lock lock(r.lock);
        // Counted before the thread exists, so waitForOrphanedChildren cannot see zero while a
        // child is being handed over.
        ++r.pending;
    }
    try {
        std::thread([pid] {
            int status = 0;
            // A signal may interrupt waitpid; any other failure means there is nothing left to
            // wait for.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            Reaper& rr = reaper();
            std::scoped_lock lock(rr.lock);
            --rr.pending;
            rr.done.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        // The lock taken above was released with its block, so it can be taken again here. The
        // count is undone because no thread will do it.
        std::scoped_lock lock(r.lock);
        --r.pending;
        r.unreaped.push_back(pid);
        Logger().LogFmt(TLogLevel::Warning, "no reaper thread for process %d (%s): reaped later",
                        int64_t(pid), e.what());
    }
}

void reapLeftovers() {
    Reaper& r = reaper();
    std::scoped_lock lock(r.lock);
    std::erase_if(r.unreaped, [](pid_t pid) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        // ECHILD means that the child is no longer ours to wait for, so its entry goes too; a
        // child still running stays listed.
        return got == pid || (got < 0 && errno == ECHILD);
    });
}

// --- spawning ---

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    // The regular-file test matters because a folder with search permission passes the X_OK check
    // as well.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// posix_spawn's attribute and file-action objects, freed in every case.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    // A copy would destroy the same two objects twice.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

struct PipePair {
    UniqueFd read, write;
};

PipePair makePipe() {
    int fds[2];
    // The flag is set as the pipe is made, so a program started by another thread at that moment
    // cannot inherit an end. A stray write end would keep the reader from seeing the end of the
    // output.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw EProcess(Format("cannot make a pipe: %d", int64_t(errno)));
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Rounds down, so less than a millisecond counts as expired. The cap of 1000000 keeps the value
// within poll's int; waitUntil asks again after each step, so longer deadlines still hold.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) return 0;
    return left > 1000000 ? 1000000 : static_cast<int>(left);
}

// Without a pidfd the end of a child is noticed by asking now and then.
constexpr int kPollStepWithoutPidFdMs = 10;
// After the child ended, what is still in the pipes is read at most this many times: a grandchild that
// keeps the pipe open and writes on must not keep the wait going.
constexpr int kMaxReadsAfterEnd = 1024;

}  // namespace

// The descriptor becomes readable when the process ends, so one poll can watch the child and its
// pipes together. On -1 waitUntil falls back to short steps.
int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    return fd < 0 ? -1 : static_cast<int>(fd);
#else
    (void)pid;
    return -1;
#endif
}

std::string findProgram(const std::string& name) {
    if (name.empty()) return {};
    // A name with a slash is taken as a path, and PATH is not searched.
    if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : std::string();
    const char* pathVar = std::getenv("PATH");
    const std::string path = pathVar ? pathVar : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The bound includes path.size() so that an empty last entry still ends the loop properly. For
    // "/usr/bin:/bin" the starts are 0 and 9, and then 14, past the size of 13, ends it.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string folder = path.substr(start, end - start);
        // Empty and relative entries are skipped, so the result does not depend on the current
        // folder.
        if (!folder.empty() && folder.front() == '/') {
            const std::string candidate = folder + (folder.back() == '/' ? "" : "/") + name;
            if (isExecutableFile(candidate)) return candidate;
        }
        start = end + 1;
    }
    return {};
}

bool waitForOrphanedChildren(std::chrono::milliseconds timeout) {
    // Has to come before the lock below: it takes the same mutex, which is not recursive.
    reapLeftovers();
    Reaper& r = reaper();
    std::unique_lock lock(r.lock);
    return r.done.wait_for(lock, timeout, [&r] { return r.pending == 0 && r.unreaped.empty(); });
}

// --- TProcessUNC ---

TProcessUNC::TProcessUNC() = default;

TProcessUNC::~TProcessUNC() {
    // Destroying the object does not end the child. One that already ended is reaped here, one
    // that still runs goes to the reaper.
    if (fRunning && !reapNoHang()) handToReaper(fPid);
}

void TProcessUNC::setCommandLine(std::string commandLine) {
    fCommandLine = std::move(commandLine);
    fArguments.clear();
    fHaveArguments = false;
}

void TProcessUNC::setArguments(std::vector<std::string> args) {
    fArguments = std::move(args);
    fHaveArguments = true;
    // The joined text serves messages; argumentVector uses the list itself, so arguments are not
    // split again.
    fCommandLine = joinCommandLine(fArguments);
}

void TProcessUNC::setOptions(TProcessOptions options) {
    // Of two options that exclude each other, the new console wins over none, and starting
    // suspended wins over waiting, since a stopped child would not end by itself.
    if (options & poNewConsole) options &= ~TProcessOptions(poNoConsole);
    if (options & poRunSuspended) options &= ~TProcessOptions(poWaitOnExit);
    fOptions = options;
}

std::vector<std::string> TProcessUNC::argumentVector() const {
    std::vector<std::string> args;
    if (fHaveArguments) {
        args = fArguments;
    } else if (!fCommandLine.empty()) {
        std::string why;
        if (!splitCommandLine(fCommandLine, args, &why))
            throw EProcess(Format("Cannot split command-line %s: %s", fCommandLine, why));
    }
    // With just an application name set, that name becomes the child's first argument.
    if (args.empty() && !fApplicationName.empty()) args.push_back(fApplicationName);
    return args;
}

void TProcessUNC::Execute() {
    if (fRunning) throw EProcess("The process is already running");
    const std::vector<std::string> args = argumentVector();
    if (args.empty()) throw EProcess("Cannot execute empty command-line");
    const std::string commandText = fCommandLine.empty() ? joinCommandLine(args) : fCommandLine;
    // The application name, when set, decides which file runs, while the child still sees the
    // first argument as its own name.
    const std::string program = findProgram(fApplicationName.empty() ? args.front() : fApplicationName);
    if (program.empty()) throw EProcess(Format("Failed to execute %s : %d", commandText, int64_t(ENOENT)));
    reapLeftovers();

    SpawnSetup setup;
    PipePair in, out, err;
    const bool pipes = fOptions & poUsePipes;
    if (pipes) {
        in = makePipe();
        out = makePipe();
        // The file actions run in the child in the order they are added: the pipe ends must be
        // copied to 0, 1 and 2 before everything from 3 up is closed.
        posix_spawn_file_actions_adddup2(&setup.actions, in.read.get(), 0);
        posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), 1);
        if (fOptions & poStderrToOutPut) {
            posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), 2);
        } else {
            err = makePipe();
            posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), 2);
        }
    } else {
        posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    }
    // Whatever this process holds, flagged close-on-exec or not, stays here.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    if (!fCurrentDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&setup.actions, fCurrentDirectory.c_str());

    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals would otherwise be inherited through the exec, and a child that
    // ignores SIGTERM could not be ended gently.
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    // Group 0 means a new group whose id is the child's own pid; signalGroup depends on that to
    // reach the grandchildren.
    posix_spawnattr_setpgroup(&setup.attr, 0);
    posix_spawnattr_setflags(&setup.attr,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv;
    // These pointers refer to the strings in args, which must stay unchanged until posix_spawn
    // returns.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : fEnvironment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = 0;
    // An empty fEnvironment means that the child inherits this process's environment, not that it
    // gets none.
    const int rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(),
                                 fEnvironment.empty() ? environ : envp.data());
    // posix_spawn returns the error number itself, so errno is not used.
    if (rc != 0) throw EProcess(Format("Failed to execute %s : %d", commandText, int64_t(rc)));

    fPid = pid;
    fPidFd.reset(openPidFd(pid));
    fRunning = true;
    fExitCode = kStillActive;
    fCollectedOutput.clear();
    fCollectedError.clear();
    if (pipes) {
        fInput = std::move(in.write);
        fOutput = std::move(out.read);
        fStderr = std::move(err.read);
    }
    // 19 is the weakest nice value.
    if (fPriority == TProcessPriority::ppIdle) ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), 19);
    if (fOptions & poRunSuspended) ::kill(pid, SIGSTOP);
    if ((fOptions & poWaitOnExit) && !(fOptions & poRunSuspended)) WaitOnExit();
}

void TProcessUNC::recordStatus(int waitStatus) {
    if (WIFEXITED(waitStatus))
        fExitCode = static_cast<uint32_t>(WEXITSTATUS(waitStatus));
    else if (WIFSIGNALED(waitStatus))
        fExitCode = 128u + static_cast<uint32_t>(WTERMSIG(waitStatus));
}

void TProcessUNC::forgetChild() {
    fRunning = false;
    fPidFd.reset();
}

// True means that there is no child left to wait for, also when none was running. Stopped children
// are not reported by this waitpid, so a suspended one still counts as running.
bool TProcessUNC::reapNoHang() {
    if (!fRunning) return true;
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(fPid, &status, WNOHANG);
        if (got == fPid) {
            recordStatus(status);
            forgetChild();
            return true;
        }
        if (got == 0) return false;
        if (errno == EINTR) continue;
        // Reaped elsewhere (a SIGCHLD set to be ignored does that): it ended, how is not known.
        Logger().LogFmt(TLogLevel::Warning, "process %d was reaped elsewhere", int64_t(fPid));
        forgetChild();
        return true;
    }
}

// Waits up to timeoutMs for output or the child's end, then reads at most once from each ready
// pipe. The pidfd's slot has no pipe beside it: it only wakes the poll, and reaping is left to the
// caller.
void TProcessUNC::drainPipes(int timeoutMs, int pidFd) {
    pollfd fds[3];
    UniqueFd* pipesPolled[3] = {};
    nfds_t count = 0;
    if (pidFd >= 0) fds[count++] = {pidFd, POLLIN, 0};
    for (UniqueFd* p : {&fOutput, &fStderr}) {
        if (!p->valid()) continue;
        pipesPolled[count] = p;
        fds[count++] = {p->get(), POLLIN, 0};
    }
    if (count == 0) {
        // With nothing to poll, the sleep keeps waitUntil from spinning. The limit of 999 ms keeps
        // the nanoseconds below the one second that nanosleep accepts.
        const timespec step{0, static_cast<long>(timeoutMs < 999 ? timeoutMs : 999) * 1000000L};
        ::nanosleep(&step, nullptr);
        return;
    }
    if (::poll(fds, count, timeoutMs) <= 0) return;
    for (nfds_t i = 0; i < count; ++i) {
        UniqueFd* p = pipesPolled[i];
        // POLLHUP is read too: data may remain after the writer closed, and the end shows only as
        // a read of 0.
        if (!p || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[65536];
        const ssize_t n = ::read(p->get(), buffer, sizeof buffer);
        if (n > 0) {
            std::string& into = p == &fOutput ? fCollectedOutput : fCollectedError;
            // Output beyond the cap is still read but dropped, so that the child does not block on
            // a full pipe.
            const size_t room = kMaxCollectedBytes - into.size();
            into.append(buffer, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            p->reset();
        }
    }
}

bool TProcessUNC::waitUntil(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Asked before the deadline, so a child that already ended counts as finished even with no
        // time left.
        if (reapNoHang()) {
            for (int i = 0; i < kMaxReadsAfterEnd; ++i) {
                // A round that gains no bytes may still have closed a pipe; that counts as
                // progress, and the other pipe gets another turn.
                const int openBefore = int(fOutput.valid()) + int(fStderr.valid());
                if (openBefore == 0) break;
                const size_t before = fCollectedOutput.size() + fCollectedError.size();
                drainPipes(0, -1);
                // Nothing more now: what a grandchild writes later is not waited for.
                if (fCollectedOutput.size() + fCollectedError.size() == before &&
                    int(fOutput.valid()) + int(fStderr.valid()) == openBefore)
                    break;
            }
            return true;
        }
        const int left = millisecondsUntil(deadline);
        if (left <= 0) return false;
        // The pidfd wakes the poll when the child ends, so the whole remaining time can be waited
        // at once; without it the steps are at most 10 ms.
        const int step =
            fPidFd.valid() ? left : (left < kPollStepWithoutPidFdMs ? left : kPollStepWithoutPidFdMs);
        drainPipes(step, fPidFd.get());
    }
}

void TProcessUNC::signalGroup(int signal) {
    // The child is not reaped yet, so neither its id nor its group's can belong to anyone else.
    ::kill(-fPid, signal);
    ::kill(fPid, signal);
}

bool TProcessUNC::WaitOnExit() {
    return WaitOnExit(fWaitTimeout);
}

// True only when the child ended by itself in time; false when none was running or it had to be
// ended. The call may last the timeout plus twice fTerminateGrace.
bool TProcessUNC::WaitOnExit(std::chrono::milliseconds timeout) {
    if (!fRunning) return false;
    if (waitUntil(std::chrono::steady_clock::now() + timeout)) return true;
    Logger().LogFmt(TLogLevel::Warning, "process %d still runs after %d ms: ending it", int64_t(fPid),
                    int64_t(timeout.count()));
    signalGroup(SIGTERM);
    // The child's status was recorded on the way, so the exit code shows how it ended, 143 if
    // SIGTERM did it.
    if (waitUntil(std::chrono::steady_clock::now() + fTerminateGrace)) return false;
    signalGroup(SIGKILL);
    if (!waitUntil(std::chrono::steady_clock::now() + fTerminateGrace)) {
        // Stuck in the kernel: the reaper takes it when it ends.
        handToReaper(fPid);
        // Makes the object forget the child, so that it does not compete with the reaper for the
        // same pid.
        forgetChild();
        fExitCode = 128u + SIGKILL;
    }
    return false;
}

uint32_t TProcessUNC::ExitStatus() {
    // Refreshes the state first, so a child that ended since the last call is noticed here.
    reapNoHang();
    return fRunning ? kStillActive : fExitCode;
}

bool TProcessUNC::Running() {
    reapNoHang();
    return fRunning;
}

void TProcessUNC::setActive(bool active) {
    // Running reaps a child that has ended, so activating starts a new one instead of failing on a
    // stale flag.
    if (active == Running()) return;
    if (active)
        Execute();
    else
        Terminate(0);
}

bool TProcessUNC::Terminate(uint32_t exitCode) {
    if (!Running()) return false;
    signalGroup(SIGKILL);
    if (!waitUntil(std::chrono::steady_clock::now() + fTerminateGrace)) {
        handToReaper(fPid);
        forgetChild();
    }
    // Set after the wait, because reaping records 137 for SIGKILL and the caller's code has to
    // replace it.
    fExitCode = exitCode;
    return true;
}

bool TProcessUNC::Suspend() {
    // Running comes first so that a pid already reaped is not signalled. The stop goes to the
    // child alone, not to its group.
    return Running() && ::kill(fPid, SIGSTOP) == 0;
}

bool TProcessUNC::Resume() {
    return Running() && ::kill(fPid, SIGCONT) == 0;
}

}  // namespace salvor
