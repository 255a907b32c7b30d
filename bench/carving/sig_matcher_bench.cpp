// The signature matcher with the scan's full signature set (the formats' header signatures and the
// built-in rows, 252 in all) against the part-by-part reading of the same set, on 600-byte windows of
// random bytes, zeros, 0xFF, text and the blocks of files found on this machine. Prints ns per match of
// both and their ratio (part-by-part time / matcher time).
//
//   sig_matcher_bench [Google Benchmark options, e.g. --benchmark_min_time=0.5]

#if SALVOR_HAVE_BENCHMARK

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "carving/sig_matcher.h"
#include "tests/support/carving_signatures.h"

using namespace salvor;

namespace {

// Each window, whether generated or cut from a file, has exactly this length, so both benches work
// on equal inputs.
constexpr size_t kWindow = TSigMatcher::kRawWindow;
constexpr size_t kWindowsPerKind = 4096;

struct Sets {
    TSigMatcher matcher;
    test::NaiveSigMatcher naive;
    // One call fills both members, so the two sides of the ratio hold the same signatures.
    Sets() { test::addScanSignatures(matcher, naive); }
};

Sets& sets() {
    // Built on the first call, which main makes when it prints the signature count, so the set-up
    // stays out of the timed loops.
    static Sets s;
    return s;
}

// Windows at every 512-byte block of the files, as the scan takes them.
void addFileWindows(const std::filesystem::path& path, std::vector<std::vector<uint8_t>>& out, size_t limit) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only full windows are taken: a file of 1112 bytes gives two, at 0 and 512, one of 1111 bytes
    // gives one, and one below 600 gives none. Neighbours overlap by 88 bytes. The limit counts
    // all windows in out, not those of this file.
    for (size_t at = 0; at + kWindow <= bytes.size() && out.size() < limit; at += 512)
        out.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + kWindow));
}

void addFolderWindows(const char* folder, std::vector<std::vector<uint8_t>>& out, size_t limit) {
    std::error_code ec;
    // A folder that is missing or cannot be opened adds nothing. The ec tested here comes from the
    // constructor or the last increment, which overwrites what the file checks in the body left,
    // so one unreadable entry does not end the walk.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator() && out.size() < limit;
         it.increment(ec)) {
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) addFileWindows(it->path(), out, limit);
    }
}

const std::vector<std::vector<uint8_t>>& windows(const std::string& kind) {
    static std::map<std::string, std::vector<std::vector<uint8_t>>> cache;
    // References into a std::map stay valid when other kinds are added, so callers may keep the
    // result.
    auto& w = cache[kind];
    if (!w.empty()) return w;
    // The fixed seed gives the same random windows on every run.
    std::mt19937 rng(1214);
    if (kind == "random") {
        for (size_t i = 0; i < kWindowsPerKind; ++i) {
            std::vector<uint8_t> b(kWindow);
            for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
            w.push_back(std::move(b));
        }
    } else if (kind == "zero" || kind == "ff") {
        w.assign(kWindowsPerKind, std::vector<uint8_t>(kWindow, kind == "zero" ? 0x00 : 0xFF));
    } else if (kind == "text") {
        addFolderWindows("/usr/share/common-licenses", w, kWindowsPerKind);
    } else {  // files: programs, libraries, pictures and documents of this machine
        // The limits are running totals: up to 2048 windows after the first folder, 2560 after the
        // second and 4096 after the third. A folder that yields little leaves its share to the
        // next.
        addFolderWindows("/usr/bin", w, kWindowsPerKind / 2);
        addFolderWindows("/usr/share/pixmaps", w, kWindowsPerKind * 5 / 8);
        addFolderWindows("/usr/share/doc", w, kWindowsPerKind);
    }
    // The benches read w[0] before any size check, so the list must never be empty.
    if (w.empty()) w.assign(1, std::vector<uint8_t>(kWindow, 0));
    return w;
}

// These names must match the tests in windows(), where any unknown name falls through to the files
// branch.
const char* const kKinds[] = {"random", "zero", "ff", "text", "files"};

void matcherBench(benchmark::State& state, const std::string& kind) {
    // Windows and matcher are fetched before the loop, as only the loop is timed.
    const auto& w = windows(kind);
    const TSigMatcher& m = sets().matcher;
    AnalyserSet out;
    size_t i = 0;
    for (auto _ : state) {
        m.match(w[i], out);
        benchmark::DoNotOptimize(out);
        // Wrapping by comparison keeps a division out of the timed loop.
        if (++i == w.size()) i = 0;
    }
}

void naiveBench(benchmark::State& state, const std::string& kind) {
    const auto& w = windows(kind);
    const test::NaiveSigMatcher& m = sets().naive;
    size_t i = 0;
    for (auto _ : state) {
        // The result set is created anew in each iteration, so that cost is part of the measured
        // time.
        AnalyserSet out = m.match(w[i]);
        benchmark::DoNotOptimize(out);
        if (++i == w.size()) i = 0;
    }
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // Aggregates such as mean and median are skipped; with repetitions, the last one
        // overwrites the earlier times.
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration) fNs[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    void printRatios() const {
        std::printf("\n%-8s %14s %18s %8s\n", "windows", "matcher ns", "part-by-part ns", "ratio");
        for (const char* kind : kKinds) {
            const auto m = fNs.find(std::string("matcher/") + kind),
                       n = fNs.find(std::string("naive/") + kind);
            // A kind lacking either time, for example through a benchmark filter, gets no row.
            if (m == fNs.end() || n == fNs.end()) continue;
            // With 20 ns for the matcher and 300 ns part by part, the ratio is 15.0.
            std::printf("%-8s %14.1f %18.1f %8.1f\n", kind, m->second, n->second, n->second / m->second);
        }
    }

private:
    std::map<std::string, double> fNs;
};

}  // namespace

int main(int argc, char** argv) {
    for (const char* kind : kKinds) {
        benchmark::RegisterBenchmark((std::string("matcher/") + kind).c_str(), matcherBench,
                                     std::string(kind));
        benchmark::RegisterBenchmark((std::string("naive/") + kind).c_str(), naiveBench, std::string(kind));
    }
    benchmark::Initialize(&argc, argv);
    std::printf("%d signatures, %zu offsets\n", sets().matcher.getSignatureCount(),
                sets().matcher.getOffsets().size());
    // This also fills the window cache, so no files are read once the benchmarks run.
    for (const char* kind : kKinds) std::printf("%s: %zu windows\n", kind, windows(kind).size());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    return 0;
}

#else

#include <cstdio>

int main() {
    std::puts("sig_matcher_bench needs Google Benchmark (libbenchmark-dev) at build time");
    return 0;
}

#endif
