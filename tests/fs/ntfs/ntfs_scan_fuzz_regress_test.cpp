// Runs the engine's NTFS scans over the inputs kept in tests/fs/ntfs/scan_corpus/: disks made by the scan
// fuzz target (fuzz/fs/ntfs/ntfs_scan_fuzz.cpp, input format in fuzz/fs/scan_fuzz_body.h) that once
// crashed, hung or overran a scan. Under the sanitizers any step outside a buffer ends the test.

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/settings_sandbox.h"
#include "fs/ntfs/ntfs_fixtures.h"
#include "fuzz/fs/scan_fuzz_body.h"

namespace salvor {
namespace {

std::vector<std::string> keptInputs(const std::string& folder) {
    std::vector<std::string> files;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') files.push_back(folder + "/" + e->d_name);
        ::closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(NtfsScanCorpus, ScansSurviveTheKeptInputs) {
    test::SettingsSandbox sandbox;
    TRecovery engine;
    const auto files = keptInputs(std::string(SALVOR_SOURCE_DIR) + "/tests/fs/ntfs/scan_corpus");
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const auto bytes = ntfstest::readFile(file);
        ASSERT_FALSE(bytes.empty());
        ntfstest::LogCapture log;
        EXPECT_EQ(fuzz::runScanInput(engine, TFileSystemType::NTFS, bytes.data(), bytes.size()), 0);
        EXPECT_FALSE(log.has(TLogLevel::Warning, "Badly formatted")) << log.all().substr(0, 4000);
    }
    EXPECT_FALSE(files.empty());
}

// The body reaches what it is meant to fuzz: a disk whose start holds a volume with deleted files gives
// the deleted-file scan a mounted volume, and the scan finds them.
TEST(NtfsScanCorpus, TheBodyRunsTheDeletedScanOverAMountedVolume) {
    SALVOR_NTFS_IMAGE(image, "deleted.img");
    const auto disk = ntfstest::readFile(image, 0, 1 << 20);
    const uint64_t blocks = std::min<uint64_t>(ntfstest::readFile(image).size() / 512, 0xFFFF);
    std::vector<uint8_t> input = {0, static_cast<uint8_t>(blocks), static_cast<uint8_t>(blocks >> 8)};
    input.insert(input.end(), disk.begin(), disk.end());
    test::SettingsSandbox sandbox;
    TRecovery engine;
    ntfstest::LogCapture log;
    fuzz::runScanInput(engine, TFileSystemType::NTFS, input.data(), input.size());
    EXPECT_TRUE(log.has(TLogLevel::Debug, "is a valid, deleted file record")) << log.all().substr(0, 4000);
    EXPECT_TRUE(log.has(TLogLevel::Info, "Analyzer has completed the MFT scan"));
}

}  // namespace
}  // namespace salvor
