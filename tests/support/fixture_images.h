#pragma once
// The fixture images of the reader tests: each script of tests/fixtures/ is run once per test process and
// makes its images once per build tree; a test asks for an image by name and is skipped, with the reason
// the script left beside it, when the image could not be made.

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "support/run_program.h"

namespace salvor::test {

// Runs tests/fixtures/<script> into folder on the first call for that script; the exit code of that run.
inline int runFixtureScriptOnce(const std::string& script, const std::string& folder) {
    static std::mutex mutex;
    static std::map<std::string, int> results;
    const std::lock_guard<std::mutex> lock(mutex);
    auto found = results.find(script);
    if (found == results.end()) {
        const int result =
            runProgram({"bash", std::string(SALVOR_SOURCE_DIR) + "/tests/fixtures/" + script, folder});
        found = results.emplace(script, result).first;
    }
    return found->second;
}

// The path of the image `name` that tests/fixtures/<script> makes in folder, made on first use. Empty when
// it could not be made; *whyNot says why.
inline std::string fixtureImage(const std::string& script, const std::string& folder, const std::string& name,
                                std::string* whyNot) {
    const int scriptResult = runFixtureScriptOnce(script, folder);
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return path;
    std::ifstream missing(path + ".missing");
    std::string why;
    if (std::getline(missing, why))
        *whyNot = name + " needs " + why;
    else
        *whyNot =
            name + " could not be made (" + script + " exited with " + std::to_string(scriptResult) + ")";
    return {};
}

// What fixture_lib.sh's gen writes into a file of a fixture: lines "%09d TAG " counted from 1, cut to the
// size.
inline std::string genText(size_t bytes, const std::string& tag) {
    std::string text;
    for (int i = 1; text.size() < bytes; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%09d", i);
        text += std::string(number) + " " + tag + " \n";
    }
    text.resize(bytes);
    return text;
}

// The folder under the build tree where the fixture images of one kind are made.
inline std::string fixtureFolder(const std::string& kind) {
    return std::string(SALVOR_BINARY_DIR) + "/fixtures/" + kind;
}

}  // namespace salvor::test

// Declares std::string var holding finder(name, &whyNot), or skips the test with whyNot.
#define SALVOR_FIXTURE_IMAGE(var, finder, name)                                                              \
    std::string var;                                                                                         \
    {                                                                                                        \
        std::string whyNot_;                                                                                 \
        var = finder(name, &whyNot_);                                                                        \
        if (var.empty()) GTEST_SKIP() << whyNot_;                                                            \
    }

// Skips the test when the program is not installed.
#define SALVOR_NEED_TOOL(name)                                                                               \
    if (::salvor::test::findProgram(name).empty())                                                           \
        GTEST_SKIP() << name " is not installed (scripts/install-deps.sh)";
