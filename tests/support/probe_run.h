#pragma once
// Runs the salvor-probe built with the tests and splits its tab-separated listings.

#include <cstdint>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

}  // namespace salvor::test

// Skips the test when the build has no salvor-probe.
#define SALVOR_NEED_PROBE()                                                                                  \
    if (!::salvor::test::kProbePath) GTEST_SKIP() << "salvor-probe is not built";
