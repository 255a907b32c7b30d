// Runs the NTFS parsers over the inputs kept in tests/fs/ntfs/corpus/: records, INDX blocks and boot
// sectors made by the fuzz targets that once broke a parser or reach its rarely taken paths. One folder
// per fuzz target, files in the target's own input format (see fuzz/fs/ntfs/). Under the sanitizers any
// step outside a buffer ends the test.

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fs/ntfs/ntfs_fixtures.h"
#include "fuzz/fs/ntfs/ntfs_fuzz_targets.h"

using namespace salvor;
using namespace salvor::ntfstest;

namespace {

std::vector<std::string> corpusFiles(const std::string& target) {
    const std::string folder = std::string(SALVOR_SOURCE_DIR) + "/tests/fs/ntfs/corpus/" + target;
    std::vector<std::string> files;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') files.push_back(folder + "/" + e->d_name);
        ::closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

TEST(NtfsCorpus, ParsersSurviveTheKeptInputs) {
    struct Target {
        const char* name;
        int (*run)(const uint8_t*, size_t);
    };
    const Target targets[] = {{"boot_sector", fuzz::fuzzBootSector},
                              {"file_record", fuzz::fuzzFileRecord},
                              {"indx_block", fuzz::fuzzIndxBlock}};
    size_t total = 0;
    for (const Target& t : targets) {
        for (const std::string& file : corpusFiles(t.name)) {
            SCOPED_TRACE(file);
            const auto bytes = readFile(file);
            ASSERT_FALSE(bytes.empty());
            LogCapture log;  // every line formatted, so that a format not fitting its arguments shows
            EXPECT_EQ(t.run(bytes.data(), bytes.size()), 0);
            EXPECT_FALSE(log.has(TLogLevel::Warning, "Badly formatted")) << log.all().substr(0, 4000);
            ++total;
        }
    }
    EXPECT_GT(total, 0u);
}
