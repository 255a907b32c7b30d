#pragma once
// Runs the salvor-probe built with the tests and splits its tab-separated listings.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/temp_folder.h"
#include "support/image_guard.h"
#include "support/run_program.h"

namespace salvor::test {

// The tab-separated fields of one line.
inline std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
    return fields;
}

// A time as fls -l and salvor-probe print it ("2024-05-01 12:00:00", UTC), in seconds; 0 for none.
inline int64_t parseTskTime(const std::string& text) {
    struct tm t {};
    if (text.rfind("0000-", 0) == 0 || !strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &t)) return 0;
    return static_cast<int64_t>(timegm(&t));
}

// One row of a salvor-probe listing.
struct ProbeListRow {
    int64_t size = 0;
    std::string kind;
    bool deleted = false;
    int64_t modified = 0;
    std::string md5;
};

// path -> row of a probe listing; with dropFirst the first path component (the volume's folder of a
// scan) is cut off, and rows outside such a folder are left out.
inline std::map<std::string, ProbeListRow> parseProbeRows(const std::string& out, bool dropFirst = false) {
    std::map<std::string, ProbeListRow> rows;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto f = splitTabs(line);
        if (f.size() < 5) continue;
        std::string path = f[0];
        if (dropFirst) {
            const size_t slash = path.find('/');
            if (slash == std::string::npos) continue;
            path = path.substr(slash + 1);
        }
        ProbeListRow r;
        r.size = std::stoll(f[1]);
        r.kind = f[2];
        r.deleted = f[3].find("DELETED") != std::string::npos;
        r.modified = parseTskTime(f[4]);
        if (f.size() > 5) r.md5 = f[5];
        rows[path] = r;
    }
    return rows;
}

// salvor-probe with the arguments; its standard output, its exit code in *exitCode.
inline std::string runProbe(const std::vector<std::string>& args, int* exitCode) {
    std::vector<std::string> argv{kProbePath ? kProbePath : ""};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    *exitCode = runProgram(argv, &out);
    return out;
}

// What a probe run in a home of its own gave.
struct ProbeHomeRun {
    int code = -1;
    std::string out;
    std::string err;
};

// salvor-probe with its data folders (and its log) in home, killed after five minutes.
inline ProbeHomeRun runProbeIn(const std::vector<std::string>& args, const std::string& home) {
    ProbeHomeRun run;
    std::vector<std::string> argv{kProbePath ? kProbePath : ""};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.out = &run.out;
    options.err = &run.err;
    options.timeLimitSeconds = 300;
    for (const char* name : {"HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "TMPDIR"})
        options.environment.push_back(std::string(name) + "=" + home);
    run.code = runProgramWith(argv, options).exitCode;
    return run;
}

// --- damaged copies of fixture images ---

// Clears count bytes at ofs of an image held in memory.
inline void zeroBytes(std::vector<uint8_t>& bytes, uint64_t ofs, uint64_t count) {
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(ofs),
              bytes.begin() + static_cast<std::ptrdiff_t>(ofs + count), 0);
}

// Writes the bytes as the image `name` in the folder; its path.
inline std::string writeImage(const TempFolder& folder, const std::string& name,
                              const std::vector<uint8_t>& bytes) {
    const std::string path = folder.path() + "/" + name;
    writeFile(path, std::string(bytes.begin(), bytes.end()));
    return path;
}

// The lost partitions a lost-volume scan of the image with the file system `fs` lists, each as its first
// `fields` fields after "lost" joined by blanks ("first count" or "first count type").
inline std::vector<std::string> lostPartitions(const std::string& image, const std::string& fs,
                                               size_t fields) {
    ImageGuard guard(image);
    int exitCode = -1;
    const std::string out = runProbe({"scan", image, "--scenario", "volumes", "--fs", fs}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    std::vector<std::string> found;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto f = splitTabs(line);
        if (f.size() < fields + 1 || f[0] != "lost") continue;
        std::string text = f[1];
        for (size_t i = 2; i <= fields; ++i) text += " " + f[i];
        found.push_back(text);
    }
    return found;
}

}  // namespace salvor::test

// Skips the test when the build has no salvor-probe.
#define SALVOR_NEED_PROBE()                                                                                  \
    if (!::salvor::test::kProbePath) GTEST_SKIP() << "salvor-probe is not built";
