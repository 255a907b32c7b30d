/*
 * Searches /proc for a process by a piece of its program's name, and ends a process by its id. The
 * search takes the numeric folders of /proc in ascending order, derives a name for each and stops
 * at the first match. Ending goes in stages: open a pidfd, send SIGTERM, wait, then send SIGKILL
 * and wait again. Both pass ids through isProtected first. One pidfd serves the signals and the
 * waits; where it is -1, kill and the state letter in /proc/<pid>/stat take its place.
 */
#include "platform/process_lookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/logger.h"
#include "core/unique_fd.h"
#include "platform/process.h"

namespace salvor {

namespace {

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string baseName(std::string_view path) {
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Reads a small /proc file whole (at most max bytes); empty on failure.
std::string readProcFile(const std::string& path, size_t max) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return {};
    std::string out(max, '\0');
    size_t got = 0;
    // A read may give less than asked, so this goes on to end of file, an error or a full buffer;
    // an error midway keeps the bytes read before it.
    while (got < max) {
        const ssize_t n = ::read(fd.get(), out.data() + got, max - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return out;
}

// The name of the process's program; empty for kernel threads and processes that are gone.
std::string processName(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    char target[4096];
    const ssize_t n = ::readlink((dir + "/exe").c_str(), target, sizeof target);
    // readlink adds no NUL and cuts a long target silently, so a result that fills the buffer is
    // not used.
    if (n > 0 && static_cast<size_t>(n) < sizeof target) {
        std::string_view path(target, static_cast<size_t>(n));
        constexpr std::string_view kDeleted = " (deleted)";
        // The kernel adds this text once a running program's file has been removed: "/usr/bin/foo
        // (deleted)" must still give "foo".
        if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
        return baseName(path);
    }
    if (n < 0 && errno == ENOENT) return {};  // a kernel thread, or gone
    // Not ours to read: the first argument, up to its NUL.
    const std::string cmdline = readProcFile(dir + "/cmdline", 4096);
    // Arguments are separated by NULs and c_str() stops at the first: "/usr/bin/foo", NUL, "-x"
    // gives "foo".
    return baseName(std::string_view(cmdline.c_str()));
}

std::vector<pid_t> runningProcessIds(bool& listed) {
    std::vector<pid_t> ids;
    DIR* dir = ::opendir("/proc");
    listed = dir != nullptr;
    if (!dir) return ids;
    while (const dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        // At most nine digits keep the number below 2^31, so it fits pid_t.
        if (*name < '1' || *name > '9' || std::strlen(name) > 9) continue;
        if (std::strspn(name, "0123456789") != std::strlen(name)) continue;
        ids.push_back(static_cast<pid_t>(std::atol(name)));
    }
    ::closedir(dir);
    // readdir promises no order; the search needs the lowest id first.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Ids of 0 and below must not reach kill, where they address process groups or every process we
// may signal.
bool isProtected(pid_t pid) {
    return pid <= 1 || pid == ::getpid();
}

int sendSignal(int pidFd, pid_t pid, int signal) {
#ifdef SYS_pidfd_send_signal
    if (pidFd >= 0) return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidFd, signal, nullptr, 0));
#endif
    (void)pidFd;
    return ::kill(pid, signal);
}

// True once the process has ended (a zombie counts: it runs no more).
bool hasEnded(pid_t pid) {
    const std::string stat = readProcFile("/proc/" + std::to_string(pid) + "/stat", 512);
    if (stat.empty()) return true;
    // The program's name stands in parentheses and may itself hold blanks and ")", so only the
    // last ")" is a sure mark: in "12 (a) b) S 1" the state S is two characters after it.
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
    const char state = stat[paren + 2];
    return state == 'Z' || state == 'X';
}

// The deadline is set once, so interrupted polls do not lengthen the wait. A pidfd turns readable
// when its process ends; without one the state is looked up about every 10 ms, and at least once
// even for a wait of zero.
bool waitForEnd(int pidFd, pid_t pid, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (pidFd >= 0) {
            pollfd p{pidFd, POLLIN, 0};
            const int r = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
            if (r > 0) return true;
            if (r == 0) return false;
            if (errno != EINTR) return false;
            continue;
        }
        if (hasEnded(pid)) return true;
        if (left.count() <= 0) return false;
        const timespec step{0, 10 * 1000000L};
        ::nanosleep(&step, nullptr);
    }
}

}  // namespace

bool IsSimiliarProcessRunning(std::string_view searchText, pid_t& processId, std::string& exeName) {
    processId = 0;
    exeName.clear();
    const std::string want = asciiLower(searchText);
    bool listed = false;
    const std::vector<pid_t> ids = runningProcessIds(listed);
    if (!listed) {
        Logger().Log(TLogLevel::Error, "IsSimiliarProcessRunning: CreateToolhelp32Snapshot failed");
        return false;
    }
    // Every name contains the empty text, so without this test the first named process would
    // match.
    if (!want.empty()) {
        for (const pid_t pid : ids) {
            if (isProtected(pid)) continue;
            const std::string name = processName(pid);
            if (name.empty() || asciiLower(name).find(want) == std::string::npos) continue;
            processId = pid;
            exeName = name;
            Logger().LogFmt(TLogLevel::Info, "IsSimiliarProcessRunning: %s found (searchStr=%s) pid=%d", name,
                            want, int64_t(pid));
            return true;
        }
    }
    Logger().LogFmt(TLogLevel::Info, "IsSimiliarProcessRunning: %s not found", searchText);
    return false;
}

bool TerminateProcessByPID(pid_t processId, std::chrono::milliseconds wait) {
    Logger().LogFmt(TLogLevel::Info, "TerminateProcessByPID: PID=%d", int64_t(processId));
    if (isProtected(processId)) {
        Logger().LogFmt(TLogLevel::Warning, "TerminateProcessByPID: process %d is not ended",
                        int64_t(processId));
        return false;
    }
    UniqueFd pidFd(openPidFd(processId));
    // Other failures, such as a kernel without pidfds, go on with -1 and plain kill.
    if (!pidFd && errno == ESRCH) return false;
    if (sendSignal(pidFd.get(), processId, SIGTERM) != 0) return false;
    if (waitForEnd(pidFd.get(), processId, wait)) return true;
    // ESRCH here means that it ended between the wait and this signal, which counts as success.
    if (sendSignal(pidFd.get(), processId, SIGKILL) != 0) return errno == ESRCH;
    return waitForEnd(pidFd.get(), processId, std::chrono::milliseconds(1000));
}

}  // namespace salvor
