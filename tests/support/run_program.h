#pragma once
// Runs outside programs of the tests (The Sleuth Kit, the image tools, the probe) with an argument
// vector, never a shell; optionally with a time limit, a changed environment and a cap on file sizes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace salvor::test {

// The salvor-probe built with the tests; nullptr when the build has none.
#ifdef SALVOR_PROBE_PATH
inline constexpr const char* kProbePath = SALVOR_PROBE_PATH;
#else
inline constexpr const char* kProbePath = nullptr;
#endif

// The full path of a program found in PATH or in the sbin folders; empty when there is none.
inline std::string findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    dirs += ":/usr/sbin:/sbin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// How a program run by runProgramWith ended.
struct ProgramRun {
    bool started = false;          // false when the program could not be run at all
    int exitCode = -1;             // when it ended by itself; -1 after a signal
    int signal = 0;                // the signal that ended it (SIGKILL at the time limit)
    bool timedOut = false;         // killed at the time limit
    bool cpuLimitReached = false;  // ended by SIGXCPU at the CPU-time limit
};

struct RunOptions {
    std::string* out = nullptr;  // standard output, when wanted
    std::string* err = nullptr;  // error output, when wanted (else dropped)
    int timeLimitSeconds = 0;    // the program is killed when it runs longer; 0: no limit
    // NAME=VALUE entries replacing or adding to the environment the test runs in.
    std::vector<std::string> environment;
    // The largest file the program may write (RLIMIT_FSIZE: a longer write ends it with SIGXFSZ); 0: no
    // limit.
    uint64_t fileSizeLimit = 0;
    // The CPU time (user and system, all threads) the program may take, in seconds: past it, SIGXCPU ends
    // it, and SIGKILL a second later (RLIMIT_CPU). Unlike timeLimitSeconds it does not grow with the
    // machine's load: a loop that never ends is caught as fast on a busy machine as on a quiet one. 0: no
    // limit.
    int cpuLimitSeconds = 0;
};

namespace detail {

inline std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        const bool replaced = std::any_of(changes.begin(), changes.end(), [&](const std::string& c) {
            return c.compare(0, name.size() + 1, name + "=") == 0;
        });
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), changes.begin(), changes.end());
    return env;
}

inline std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> p;
    for (std::string& t : texts) p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace detail

// Runs argv[0] (see findProgram) with the arguments and waits for it, within the options' limits.
inline ProgramRun runProgramWith(const std::vector<std::string>& argvIn, const RunOptions& options) {
    ProgramRun run;
    const std::string program = findProgram(argvIn.at(0));
    if (program.empty()) return run;
    std::vector<std::string> argvText = argvIn;
    std::vector<std::string> envText = detail::environmentWith(options.environment);
    const std::vector<char*> args = detail::pointers(argvText);
    const std::vector<char*> envp = detail::pointers(envText);
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return run;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return run;
    }
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    if (options.err)
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The child starts with the signals as a shell gives them: the test process may ignore SIGPIPE (the
    // toolkit's sockets do), and a script's "producer | head" would then never end.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns once the program is loaded, long before it could have written that much or
    // run that long.
    if (pid > 0 && options.fileSizeLimit > 0) {
        const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
        if (::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) != 0) ::kill(pid, SIGKILL);
    }
    if (pid > 0 && options.cpuLimitSeconds > 0) {
        const auto seconds = static_cast<rlim_t>(options.cpuLimitSeconds);
        const rlimit limit{seconds, seconds + 1};
        if (::prlimit(pid, RLIMIT_CPU, &limit, nullptr) != 0) ::kill(pid, SIGKILL);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (pid < 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return run;
    }
    run.started = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeLimitSeconds);
    // Both pipes are drained together, so that a child that fills one never waits on the other.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {options.out, options.err};
    std::vector<char> buf(1 << 16);
    for (int open = 2; open > 0;) {
        int waitMs = -1;
        if (options.timeLimitSeconds > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                ::kill(pid, SIGKILL);
                run.timedOut = true;
                break;
            }
            waitMs = static_cast<int>(std::min<int64_t>(left.count(), 1000));
        }
        const int ready = ::poll(fds, 2, waitMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2 && ready > 0; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
            if (n > 0) {
                if (sinks[i]) sinks[i]->append(buf.data(), static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.cpuLimitReached = options.cpuLimitSeconds > 0 && run.signal == SIGXCPU;
    return run;
}

// Runs argv[0] (see findProgram) with the arguments; its standard output goes to *out and its error
// output to *err when given (else they are dropped). The exit code, or -1 when it could not be run.
inline int runProgram(const std::vector<std::string>& argv, std::string* out = nullptr,
                      std::string* err = nullptr) {
    RunOptions options;
    options.out = out;
    options.err = err;
    return runProgramWith(argv, options).exitCode;
}

}  // namespace salvor::test
