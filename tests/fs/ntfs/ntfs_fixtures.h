#pragma once
// Helpers of the NTFS tests: the images of tests/fixtures/make_ntfs_images.sh (made once per build
// tree), running the oracle programs (The Sleuth Kit, ntfs-3g tools) with an argument vector, a capture
// of the global logger's lines, and small byte helpers.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/logger.h"

extern char** environ;

namespace salvor::ntfstest {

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

// Runs argv[0] (see findProgram) with the arguments; its standard output goes to *out when given, its
// error output is dropped. The exit code, or -1 when it could not be run.
inline int runProgram(const std::vector<std::string>& argv, std::string* out = nullptr) {
    const std::string program = findProgram(argv.at(0));
    if (program.empty()) return -1;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return -1;
    }
    std::vector<char> buf(1 << 16);
    for (ssize_t n; (n = ::read(fds[0], buf.data(), buf.size())) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (out) out->append(buf.data(), static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string ntfsImageFolder() { return std::string(SALVOR_BINARY_DIR) + "/fixtures/ntfs"; }

// The path of a fixture image, made on first use. Empty when it could not be made; *whyNot says why.
inline std::string ntfsImage(const std::string& name, std::string* whyNot) {
    static std::once_flag once;
    static int scriptResult = 0;
    const std::string folder = ntfsImageFolder();
    std::call_once(once, [&] {
        scriptResult = runProgram({"bash", std::string(SALVOR_SOURCE_DIR) + "/tests/fixtures/make_ntfs_images.sh", folder});
    });
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return path;
    std::ifstream missing(path + ".missing");
    std::string why;
    if (std::getline(missing, why))
        *whyNot = name + " needs " + why;
    else
        *whyNot = name + " could not be made (make_ntfs_images.sh exited with " + std::to_string(scriptResult) + ")";
    return {};
}

// A file the script wrote beside the images (the sources of the copied files).
inline std::string workFile(const std::string& name) { return ntfsImageFolder() + "/work/" + name; }

#define SALVOR_NTFS_IMAGE(var, name)                           \
    std::string var;                                           \
    {                                                          \
        std::string whyNot_;                                   \
        var = ::salvor::ntfstest::ntfsImage(name, &whyNot_);   \
        if (var.empty()) GTEST_SKIP() << whyNot_;              \
    }

// Output of an oracle program; skips the test when the program is missing.
#define SALVOR_ORACLE(var, ...)                                                          \
    std::string var;                                                                     \
    {                                                                                    \
        const std::vector<std::string> argv_{__VA_ARGS__};                               \
        if (::salvor::ntfstest::findProgram(argv_[0]).empty())                           \
            GTEST_SKIP() << argv_[0] << " is not installed (scripts/install-deps.sh)";   \
        ASSERT_EQ(::salvor::ntfstest::runProgram(argv_, &var), 0) << argv_[0] << " failed"; \
    }

inline std::vector<uint8_t> readFile(const std::string& path, uint64_t ofs = 0, uint64_t count = UINT64_MAX) {
    std::vector<uint8_t> v;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return v;
    struct stat st {};
    ::fstat(fd, &st);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (ofs < size) {
        v.resize(static_cast<size_t>(std::min(count, size - ofs)));
        if (::pread(fd, v.data(), v.size(), static_cast<off_t>(ofs)) != static_cast<ssize_t>(v.size())) v.clear();
    }
    ::close(fd);
    return v;
}

inline std::vector<uint8_t> asBytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The value after "key" on the first line that holds it (fsstat, istat), trimmed; "" when none.
inline std::string valueAfter(const std::string& text, const std::string& key) {
    const size_t p = text.find(key);
    if (p == std::string::npos) return {};
    size_t b = p + key.size();
    const size_t e = text.find('\n', b);
    std::string v = text.substr(b, e == std::string::npos ? std::string::npos : e - b);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(v.begin());
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.pop_back();
    return v;
}

inline void pokeLE(std::vector<uint8_t>& b, size_t ofs, uint64_t v, int width) {
    for (int k = 0; k < width; ++k) b.at(ofs + k) = static_cast<uint8_t>(v >> (8 * k));
}

// Installs a logger at Debug whose lines this object keeps; puts the previous logger back when it ends.
class LogCapture {
public:
    struct Line {
        TLogLevel level;
        std::string text;
    };
    LogCapture() {
        auto logger = std::make_unique<TLogger>();
        logger->AddSink(std::make_unique<TCallbackLogSink>(TLogLevel::Debug2, [this](TLogLevel l, std::string_view t) {
            std::scoped_lock lock(fLock);
            fLines.push_back({l, std::string(t)});
        }));
        logger->SetLevel(TLogLevel::Debug);
        fPrevious = SetGlobalLogger(std::move(logger));
    }
    ~LogCapture() { SetGlobalLogger(std::move(fPrevious)); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Lines at level or more important that hold the text.
    int count(TLogLevel level, const std::string& text) const {
        std::scoped_lock lock(fLock);
        int n = 0;
        for (const Line& l : fLines)
            if (static_cast<uint32_t>(l.level) <= static_cast<uint32_t>(level) && l.text.find(text) != std::string::npos)
                ++n;
        return n;
    }
    bool has(TLogLevel level, const std::string& text) const { return count(level, text) > 0; }
    std::string all() const {
        std::scoped_lock lock(fLock);
        std::string s;
        for (const Line& l : fLines) s += std::string(LogLevelName(l.level)) + ": " + l.text + "\n";
        return s;
    }
    void clear() {
        std::scoped_lock lock(fLock);
        fLines.clear();
    }

private:
    mutable std::mutex fLock;
    std::vector<Line> fLines;
    std::unique_ptr<TLogger> fPrevious;
};

}  // namespace salvor::ntfstest
