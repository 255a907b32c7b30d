// `salvor-probe disks` against The Sleuth Kit's mmls on images made by the table tools: every partition
// mmls lists (its meta and unallocated rows aside) is listed by the probe at the same byte offset, with
// the same length and a matching type, and nothing else is.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "disk/loop_device.h"
#include "disk/partition_fixtures.h"
#include "platform/temp_folder.h"
#include "support/fixture_images.h"
#include "support/image_guard.h"
#include "support/run_program.h"

using salvor::test::ptable::findProgram;
using salvor::test::ptable::runProgram;

namespace {

struct Row {
    uint64_t startByte;
    uint64_t lengthBytes;
    std::string type;  // empty: not compared
    bool operator<(const Row& o) const {
        return std::tie(startByte, lengthBytes) < std::tie(o.startByte, o.lengthBytes);
    }
    bool operator==(const Row& o) const {
        return startByte == o.startByte && lengthBytes == o.lengthBytes &&
               (type.empty() || o.type.empty() || type == o.type);
    }
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << r.startByte << "+" << r.lengthBytes << " " << r.type;
}

std::string probePath() {
    return std::string(SALVOR_BINARY_DIR) + "/tools/salvor-probe/salvor-probe";
}

// The partition type text the probe gives for a row of mmls.
std::string typeOfMmlsRow(const std::string& table, const std::string& description) {
    if (table == "mac") return description;
    if (table == "gpt") return {};  // mmls shows the entries' names, not their types
    const size_t at = description.rfind("(0x");
    if (at == std::string::npos || description.size() != at + 6 || description.back() != ')') return "?";
    std::string code = description.substr(at + 3, 2);
    std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::toupper(c); });
    if (code == "83") return "Linux_Data";
    if (code == "82") return "Linux_Swap";
    if (code == "07") return "NTFS";
    if (description.find("FAT") != std::string::npos) return "FAT";
    return "0x" + code;
}

// The partitions of mmls's listing, in bytes; the table kind ("dos", "gpt", "mac") goes to *table.
std::vector<Row> mmlsRows(const std::string& image, std::string* table) {
    std::string out;
    for (const char* blockSize : {"512", "2048"}) {
        out.clear();
        if (runProgram({"mmls", "-b", blockSize, image}, &out) == 0 && !out.empty()) break;
    }
    if (out.find("DOS Partition Table") != std::string::npos) *table = "dos";
    if (out.find("GUID Partition Table") != std::string::npos) *table = "gpt";
    if (out.find("MAC Partition Map") != std::string::npos) *table = "mac";
    uint64_t unit = 512;
    const size_t units = out.find("Units are in ");
    if (units != std::string::npos) unit = std::stoull(out.substr(units + 13));
    std::vector<Row> rows;
    std::istringstream lines(out);
    // "004:  000:001   0000010240   0000018431   0000008192   NTFS / exFAT (0x07)"
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, slot, start, end, length, word, description;
        if (!(fields >> index >> slot >> start >> end >> length) || index.empty() || index.back() != ':')
            continue;
        while (fields >> word) description += (description.empty() ? "" : " ") + word;
        if (slot == "Meta" || slot.find("---") == 0) continue;
        // The map's own entries and free space are no partitions to the probe.
        if (*table == "mac" && description != "Apple_HFS" && description != "Apple_RAID") continue;
        rows.push_back(
            {std::stoull(start) * unit, std::stoull(length) * unit, typeOfMmlsRow(*table, description)});
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
    return fields;
}

std::vector<Row> probeRows(const std::string& output) {
    std::vector<Row> rows;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const auto f = split(line);
        if (f.size() < 5 || f[0].find('.') == std::string::npos) continue;  // a disk's own line
        const uint64_t blockSize = std::stoull(f[4]);
        rows.push_back({std::stoull(f[1]) * blockSize, std::stoull(f[2]) * blockSize, f[3]});
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

}  // namespace

TEST(ProbeDisks, ListsPartitionsAsMmlsDoes) {
    if (findProgram("mmls").empty())
        GTEST_SKIP() << "mmls (sleuthkit) is not installed (scripts/install-deps.sh)";
    struct Case {
        const char* image;
        const char* table;
        size_t partitions;
    };
    const Case cases[] = {{"mbr.img", "dos", 5},    {"mbr-lba.img", "dos", 4},
                          {"gpt.img", "gpt", 8},    {"gpt200.img", "gpt", 2},
                          {"apm.iso", "mac", 1},    {"apm2k.iso", "mac", 1},
                          {"hybrid.iso", "dos", 2}, {"gpt-primary-crc.img", "gpt", 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        std::string whyNot;
        const std::string image = salvor::test::ptable::partitionImage(c.image, &whyNot);
        if (image.empty()) {
            ADD_FAILURE() << "fixture missing: " << whyNot;
            continue;
        }
        salvor::test::ImageGuard guard(image);
        std::string table;
        const std::vector<Row> expected = mmlsRows(image, &table);
        EXPECT_EQ(table, c.table);
        EXPECT_EQ(expected.size(), c.partitions);
        std::string out;
        ASSERT_EQ(runProgram({probePath(), "disks", image}, &out), 0);
        EXPECT_EQ(probeRows(out), expected) << out;
    }
}

TEST(ProbeDisks, OutputLinesOfDisksAndPartitions) {
    std::string whyNot;
    const std::string a = salvor::test::ptable::partitionImage("mbr.img", &whyNot);
    const std::string b = salvor::test::ptable::partitionImage("hybrid.iso", &whyNot);
    if (a.empty() || b.empty()) GTEST_SKIP() << whyNot;
    salvor::test::ImageGuard guardA(a);
    salvor::test::ImageGuard guardB(b);
    std::string out;
    ASSERT_EQ(runProgram({probePath(), "-log", "ERROR", "disks", a, b}, &out), 0);
    EXPECT_EQ(out, "0\t0\t131072\tUnknown\t512\tImage file (mbr.img)\n"
                   "0.0\t2048\t8192\tLinux_Data\t512\tPart00 (Linux_Data)\n"
                   "0.1\t10240\t8192\tNTFS\t512\tPart01 (NTFS)\n"
                   "0.2\t20480\t4096\tFAT\t512\tPart02 (FAT)\n"
                   "0.3\t26624\t4096\tLinux_Swap\t512\tPart03 (Linux_Swap)\n"
                   "0.4\t32768\t4096\tLinux_Data\t512\tPart04 (Linux_Data)\n"
                   "1\t0\t859\tCD_DVD\t2048\tImage file (hybrid.iso)\n"
                   "1.0\t16\t181\t0xCD\t2048\tPart00\n"
                   "1.1\t197\t512\t0xEF\t2048\tPart01\n");
}

TEST(ProbeDisks, ReportsWhatItCannotOpen) {
    std::string out;
    EXPECT_EQ(runProgram({probePath(), "disks", "/nonexistent/image.img"}, &out), 1);
    EXPECT_EQ(runProgram({probePath(), "disks", "--nosuchoption"}, &out), 2);
    EXPECT_EQ(runProgram({probePath(), "nosuchcommand"}, &out), 2);
}

// Without an image, the machine's disks: a loop device over a partitioned image shows with its file, its
// size and its partitions below it, each once (from the table, with the kernel's device of it); a fixed
// table layout per line.
TEST(ProbeDisks, ListsTheMachinesDisks) {
    SALVOR_PARTITION_IMAGE(image, "gpt.img");
    salvor::test::TempFolder temp;
    const std::string copy = temp / "machine.img";
    ASSERT_EQ(runProgram({"cp", "--sparse=always", image, copy}), 0);
    salvor::test::LoopDevice loop(copy, true);
    if (loop.path().empty()) GTEST_SKIP() << loop.whyNot();
    std::string out;
    ASSERT_EQ(runProgram({probePath(), "-log", "ERROR", "disks"}, &out), 0);
    std::istringstream lines(out);
    std::string line, loopIndex;
    std::vector<std::string> partitionLines;
    while (std::getline(lines, line)) {
        SCOPED_TRACE(line);
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string f; std::getline(split, f, '\t');) fields.push_back(f);
        ASSERT_EQ(fields.size(), 7u);
        if (fields[1] == loop.path()) {
            loopIndex = fields[0];
            EXPECT_EQ(fields[2], std::to_string(64 << 20));
            EXPECT_EQ(fields[3], "512");
            EXPECT_EQ(fields[4], "loop");
            EXPECT_EQ(fields[5], loop.name() + " (" + copy + ")");
            EXPECT_EQ(fields[6], "-");
        } else if (!loopIndex.empty() && fields[0].rfind(loopIndex + ".", 0) == 0) {
            partitionLines.push_back(fields[1] + " " + fields[2] + " " + fields[4]);
        }
    }
    ASSERT_FALSE(loopIndex.empty()) << out;
    // The eight entries of the table, each named by the kernel's device of it; no device listed twice.
    ASSERT_EQ(partitionLines.size(), 8u) << out;
    EXPECT_EQ(partitionLines[0], loop.path() + "p1 4194304 table:Linux_Data");
    EXPECT_EQ(partitionLines[7].rfind(loop.path() + "p8 4194304 table:", 0), 0u) << partitionLines[7];
}

// With SALVORTESTROOT naming a test root (make_test_root_images.sh), the machine's disks include the test
// images, the members the mode simulates over the partitioned image, and the RAID sets it assembles: the
// two simulated over that image with its two partitions, the RAID 5 of the FAT disk with its one
// partition, and the RAID 5 of the EXT2 volume (a volume: no partitions), each as large as its image but
// for the end that does not fill a row of stripes.
TEST(ProbeDisks, ListsTheRaidSetsOfTheTestRoot) {
    const std::string root = salvor::test::fixtureFolder("testroot");
    std::string whyNot;
    for (const char* name :
         {"images/hfs_2partitions.dmg", "images/win_raid5_3.img", "images/sil_raid5_3.img"})
        if (salvor::test::fixtureImage("make_test_root_images.sh", root, name, &whyNot).empty())
            GTEST_SKIP() << whyNot;
    salvor::test::RunOptions options;
    std::string out;
    options.out = &out;
    options.environment = {"SALVORTESTROOT=" + root};
    ASSERT_EQ(salvor::test::runProgramWith({probePath(), "-log", "ERROR", "disks"}, options).exitCode, 0);
    std::istringstream lines(out);
    std::map<std::string, std::vector<std::string>> byIndex;  // disk index -> its fields
    std::map<std::string, int> partitions;                    // disk index -> its partition lines
    std::vector<std::string> raidIndexes;
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string f; std::getline(split, f, '\t');) fields.push_back(f);
        ASSERT_EQ(fields.size(), 7u) << line;
        const size_t dot = fields[0].find('.');
        if (dot != std::string::npos) {
            ++partitions[fields[0].substr(0, dot)];
            continue;
        }
        byIndex[fields[0]] = fields;
        if (fields[5].size() == 6 && fields[5].rfind("RAID", 0) == 0) raidIndexes.push_back(fields[0]);
    }
    std::vector<std::string> names;
    for (const auto& [index, fields] : byIndex) names.push_back(fields[5]);
    for (const char* member :
         {"RAIDSIM00_00_Image file (hfs_2partitions.dmg)", "RAIDSIM00_01_Image file (hfs_2partitions.dmg)",
          "RAIDSIM01_02_Image file (hfs_2partitions.dmg)", "Image file (win_raid5_1.img)", "FSSIM"})
        EXPECT_NE(std::find(names.begin(), names.end(), member), names.end()) << member << "\n" << out;
    ASSERT_EQ(raidIndexes.size(), 4u) << out;
    const std::pair<const char*, int> expected[] = {{"hfs_2partitions.dmg", 2},
                                                    {"hfs_2partitions.dmg", 2},
                                                    {"win_raid5_disk.img", 1},
                                                    {"sil_raid5_disk.img", 0}};
    for (size_t i = 0; i < 4; ++i) {
        const auto& fields = byIndex[raidIndexes[i]];
        SCOPED_TRACE(fields[5] + " of " + expected[i].first);
        const uint64_t image = std::filesystem::file_size(root + "/images/" + expected[i].first);
        const uint64_t size = std::stoull(fields[2]);
        EXPECT_LE(size, image);
        EXPECT_GT(size + 2 * 128 * 512, image);
        EXPECT_EQ(fields[3], "512");
        EXPECT_EQ(partitions[raidIndexes[i]], expected[i].second);
    }
}
