// salvor-probe on ISO 9660 images against The Sleuth Kit: ls of the tree with its content, the lost-volume
// scan and the lost-file scan of a disk with two ISO volumes inside it, and saving with times.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "core/md5.h"
#include "fs/iso/iso_fixtures.h"
#include "platform/temp_folder.h"
#include "support/image_guard.h"
#include "support/probe_run.h"
#include "support/run_program.h"

namespace salvor {
namespace {

using test::Listed;

struct Row {
    int64_t size = 0;
    std::string kind;
    int64_t modified = 0;
    std::string md5;
    bool operator==(const Row&) const = default;
};

// path -> row of a probe listing; rows whose path begins with prefix, with the prefix cut off.
std::map<std::string, Row> parseListing(const std::string& out, const std::string& prefix = "") {
    std::map<std::string, Row> rows;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto f = test::splitTabs(line);
        if (f.size() < 5 || f[0].rfind(prefix, 0) != 0 || f[0].size() == prefix.size()) continue;
        Row r;
        r.size = std::stoll(f[1]);
        r.kind = f[2];
        r.modified = test::parseTskTime(f[4]);
        if (f.size() > 5) r.md5 = f[5];
        rows[f[0].substr(prefix.size())] = r;
    }
    return rows;
}

std::map<std::string, Row> probeLs(const std::string& image) {
    int exitCode = -1;
    auto rows = parseListing(test::runProbe({"ls", image, "--fs", "iso", "--md5"}, &exitCode));
    EXPECT_EQ(exitCode, 0) << image;
    return rows;
}

// The MD5 of every file tsk_recover writes out of the image (it leaves empty files out), by path.
std::map<std::string, std::string> tskContent(const std::string& image) {
    test::TempFolder folder;
    std::map<std::string, std::string> md5s;
    EXPECT_EQ(test::runProgram({"tsk_recover", "-e", image, folder.path()}), 0);
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder.path())) {
        if (!e.is_regular_file()) continue;
        const std::vector<uint8_t> bytes = test::readFileBytes(e.path().string());
        md5s[std::filesystem::relative(e.path(), folder.path()).string()] =
            Md5::hexOf(std::string(bytes.begin(), bytes.end()));
    }
    return md5s;
}

// fls -r -p -l of the image without its virtual entries ("$OrphanFiles"). An ISO record has one time,
// which fls gives as the creation time.
std::vector<Listed> tskListing(const std::string& image) {
    std::string out;
    EXPECT_EQ(test::runProgram({"fls", "-r", "-p", "-l", image}, &out), 0);
    std::vector<Listed> list;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto cols = test::splitTabs(line);
        if (cols.size() < 7 || cols[1].rfind("$", 0) == 0) continue;
        Listed l;
        l.path = cols[1];
        l.folder = cols[0].size() > 2 && cols[0][2] == 'd';
        l.modified = test::parseTskTime(cols[5]);
        l.size = l.folder ? 0 : std::stoll(cols[6]);
        list.push_back(l);
    }
    return list;
}

// Ours holds every entry of theirs with the same kind, size and time, nothing more, and the content
// tsk_recover gives.
void compareWithTsk(const std::map<std::string, Row>& ours, const std::string& image) {
    const std::vector<Listed> theirs = tskListing(image);
    ASSERT_FALSE(theirs.empty());
    for (const Listed& l : theirs) {
        SCOPED_TRACE(l.path);
        const auto it = ours.find(l.path);
        if (it == ours.end()) {
            ADD_FAILURE() << "missing";
            continue;
        }
        EXPECT_EQ(it->second.kind, l.folder ? "d" : "r");
        EXPECT_EQ(it->second.modified, l.modified);
        if (!l.folder) {
            EXPECT_EQ(it->second.size, l.size);
        }
    }
    EXPECT_EQ(ours.size(), theirs.size());
    const auto content = tskContent(image);
    EXPECT_FALSE(content.empty());
    for (const auto& [path, md5] : content) {
        const auto it = ours.find(path);
        ASSERT_NE(it, ours.end()) << path;
        EXPECT_EQ(it->second.md5, md5) << path;
    }
}

// plain1: ISO level 1 (8.3 names, "README.;1"); level2: longer names; joliet and xjoliet: Joliet names
// (non-Latin first characters among them) and a folder of 3,000 files over many sectors; rockridge: its
// Rock Ridge names are not read, the 8-bit names are; hybrid: a partition table in front.
const char* const kImages[] = {"plain1.iso",  "level2.iso",    "joliet.iso",
                               "xjoliet.iso", "rockridge.iso", "hybrid.iso"};

class ProbeIso : public ::testing::TestWithParam<const char*> {};

TEST_P(ProbeIso, LsMatchesTheSleuthKit) {
    SALVOR_NEED_PROBE();
    SALVOR_ISO_IMAGE(image, GetParam());
    test::ImageGuard guard(image);
    SALVOR_NEED_TOOL("fls");
    SALVOR_NEED_TOOL("tsk_recover");
    compareWithTsk(probeLs(image), image);
}

INSTANTIATE_TEST_SUITE_P(Images, ProbeIso, ::testing::ValuesIn(kImages),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             const std::string n = info.param;
                             return n.substr(0, n.find('.'));
                         });

// The two volumes inside embedded.img: plain1.iso 1 MiB + 512 bytes in, joliet.iso after it.
struct Embedded {
    std::string disk, first, second;
    uint64_t firstBlock = 0, secondBlock = 0;  // 512-byte blocks
};

TEST(ProbeIsoScan, LostVolumesInsideALargerDisk) {
    SALVOR_NEED_PROBE();
    SALVOR_ISO_IMAGE(disk, "embedded.img");
    SALVOR_ISO_IMAGE(first, "plain1.iso");
    SALVOR_ISO_IMAGE(second, "joliet.iso");
    test::ImageGuard guard(disk);
    const uint64_t firstBlock = (1024 * 1024 + 512) / 512;
    const uint64_t firstBlocks = std::filesystem::file_size(first) / 512;
    const uint64_t secondBlock = firstBlock + firstBlocks + (64 * 1024 + 1536) / 512;
    const uint64_t secondBlocks = std::filesystem::file_size(second) / 512;
    int exitCode = -1;
    const std::string out =
        test::runProbe({"scan", disk, "--scenario", "volumes", "--fs", "iso", "--files", "--md5"}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    std::set<std::string> lost;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto f = test::splitTabs(line);
        if (f.size() >= 6 && f[0] == "lost") lost.insert(f[1] + " " + f[2] + " " + f[5]);
    }
    EXPECT_EQ(lost,
              (std::set<std::string>{
                  std::to_string(firstBlock) + " " + std::to_string(firstBlocks) + " PLAIN_L1",
                  std::to_string(secondBlock) + " " + std::to_string(secondBlocks) + " Joliet Volume"}));
    EXPECT_EQ(parseListing(out, "lost@" + std::to_string(firstBlock) + "/"), probeLs(first));
    EXPECT_EQ(parseListing(out, "lost@" + std::to_string(secondBlock) + "/"), probeLs(second));
}

// The second session of a two-session disc counts its extents from the disc's start: the lost-volume
// scan lists it as a partition from block 0 to the session's end, read at its own descriptors. It holds the
// first session's files as The Sleuth Kit reads them there, and its own file.
TEST(ProbeIsoScan, LaterSessionIsALostPartitionFromTheDiscsStart) {
    SALVOR_NEED_PROBE();
    SALVOR_NEED_TOOL("fls");
    SALVOR_ISO_IMAGE(disc, "multisession.iso");
    SALVOR_ISO_IMAGE(first, "session1.iso");
    test::ImageGuard guard(disc);
    int exitCode = -1;
    const std::string out =
        test::runProbe({"scan", disc, "--scenario", "volumes", "--fs", "iso", "--files", "--md5"}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    std::set<std::string> lost;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto f = test::splitTabs(line);
        if (f.size() >= 6 && f[0] == "lost") lost.insert(f[1] + " " + f[2] + " " + f[5]);
    }
    // An ISO image is read as a disc, in sectors of 2048 bytes.
    const uint64_t discBlocks = std::filesystem::file_size(disc) / 2048;
    EXPECT_EQ(lost, (std::set<std::string>{"0 " + std::to_string(discBlocks) + " SECONDSESSION"}));

    auto rows = parseListing(out, "lost@0/");
    ASSERT_TRUE(rows.count("TWO.TXT"));
    EXPECT_EQ(rows["TWO.TXT"].md5, Md5::hexOf("second session\n"));
    rows.erase("TWO.TXT");
    compareWithTsk(rows, first);
}

// With every descriptor gone, the lost-file scan rebuilds each volume's tree from its directories alone:
// the first root directory met is the volume's root, the other tree of a Joliet disc goes below
// "Orphaned folders".
TEST(ProbeIsoScan, LostFilesWithoutDescriptors) {
    SALVOR_NEED_PROBE();
    SALVOR_ISO_IMAGE(embedded, "embedded.img");
    SALVOR_ISO_IMAGE(first, "plain1.iso");
    SALVOR_ISO_IMAGE(second, "joliet.iso");
    test::TempFolder folder;
    std::vector<uint8_t> bytes = test::readFileBytes(embedded);
    const uint64_t firstOfs = 1024 * 1024 + 512;
    const uint64_t secondOfs = firstOfs + std::filesystem::file_size(first) + 64 * 1024 + 1536;
    for (uint64_t at : {firstOfs, secondOfs})
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at + 16 * 2048), 3 * 2048, 0);
    const std::string damaged = folder.path() + "/nodescriptors.img";
    std::ofstream(damaged, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    test::ImageGuard guard(damaged);
    int exitCode = -1;
    const std::string out =
        test::runProbe({"scan", damaged, "--scenario", "lost", "--fs", "iso", "--md5"}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(parseListing(out, "Volume 1/"), probeLs(first));
    auto rebuilt = parseListing(out, "Volume 2/");
    const auto original = probeLs(second);
    for (const auto& [path, row] : original) {
        SCOPED_TRACE(path);
        const auto it = rebuilt.find(path);
        ASSERT_NE(it, rebuilt.end());
        EXPECT_EQ(it->second, row);
    }
    // Besides them: the 8-bit tree, whole, in one placeholder folder.
    std::set<std::string> placeholders;
    size_t others = 0;
    for (const auto& [path, row] : rebuilt) {
        if (original.count(path)) continue;
        ASSERT_EQ(path.rfind("Orphaned folders", 0), 0u) << path;
        ++others;
        if (std::count(path.begin(), path.end(), '/') == 1) placeholders.insert(path);
    }
    EXPECT_EQ(placeholders.size(), 1u);
    EXPECT_EQ(others, original.size() + 2);
}

// --- damaged and unusual records ---

constexpr uint64_t kPvd = 16 * 2048;

uint32_t le32(const std::vector<uint8_t>& b, uint64_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

// Writes a both-endian 32-bit field (extent or data length) of a record.
void putBoth32(std::vector<uint8_t>& b, uint64_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        b[at + 7 - i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Calls fn(offset of the record, identifier) for every record of every directory of the primary tree,
// "." and ".." left out.
void forEachRecord(const std::vector<uint8_t>& b,
                   const std::function<void(uint64_t, const std::string&)>& fn) {
    std::vector<std::pair<uint32_t, uint32_t>> dirs = {{le32(b, kPvd + 158), le32(b, kPvd + 166)}};
    for (size_t d = 0; d < dirs.size() && d < 64; ++d) {
        const auto [extent, length] = dirs[d];
        for (uint64_t sector = 0; sector * 2048 < length; ++sector) {
            const uint64_t base = (uint64_t{extent} + sector) * 2048;
            for (uint64_t pos = 0; pos < 2048 && b[base + pos] != 0; pos += b[base + pos]) {
                const uint64_t at = base + pos;
                const std::string id(reinterpret_cast<const char*>(&b[at + 33]), b[at + 32]);
                if (id == std::string(1, '\0') || id == std::string(1, '\1')) continue;
                if (b[at + 25] & 2) dirs.push_back({le32(b, at + 2), le32(b, at + 10)});
                fn(at, id);
            }
        }
    }
}

// The lost-file scan of the two-session disc mounts it at its start, where the first session's descriptors
// say a volume space that ends before the second session: the second session's file, which lies inside the
// disc, is read whole all the same. Moved past the disc's end, it is refused as damaged.
TEST(ProbeIsoScan, LostFilesOfALaterSessionAreReadInsideTheDisc) {
    SALVOR_NEED_PROBE();
    SALVOR_ISO_IMAGE(disc, "multisession.iso");
    std::vector<uint8_t> bytes = test::readFileBytes(disc);
    // TWO.TXT's directory record: its identifier, of 9 bytes, at byte 33 of the record.
    const std::string id = "TWO.TXT;1";
    uint64_t record = 0;
    for (auto it = bytes.begin(); (it = std::search(it, bytes.end(), id.begin(), id.end())) != bytes.end();
         ++it)
        if (it - bytes.begin() >= 33 && *(it - 1) == id.size())
            record = static_cast<uint64_t>(it - bytes.begin()) - 33;
    ASSERT_NE(record, 0u);
    ASSERT_GT(le32(bytes, record + 2), le32(bytes, kPvd + 80));  // past the first session's volume space
    test::TempFolder folder;
    putBoth32(bytes, record + 2, static_cast<uint32_t>(bytes.size() / 2048 + 10));
    const std::string moved = test::writeImage(folder, "moved.iso", bytes);
    struct Case {
        std::string image;
        int exitCode;
        Row two;
    };
    const Case cases[] = {{disc, 0, {15, "r", 0, Md5::hexOf("second session\n")}},
                          {moved, 1, {0, "r", 0, Md5::hexOf("")}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        test::ImageGuard guard(c.image);
        int exitCode = -1;
        const std::string out =
            test::runProbe({"scan", c.image, "--scenario", "lost", "--fs", "iso", "--md5"}, &exitCode);
        EXPECT_EQ(exitCode, c.exitCode);
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.find("/TWO.TXT\t") != std::string::npos) lines.push_back(line);
        ASSERT_EQ(lines.size(), 1u) << out;
        const auto f = test::splitTabs(lines[0]);
        ASSERT_GE(f.size(), 6u);
        EXPECT_EQ(std::stoll(f[1]), c.two.size);
        EXPECT_EQ(f[3] == "Damaged", c.exitCode != 0) << f[3];
        EXPECT_EQ(f[5], c.two.md5);
    }
}

// Discs that other readers list whole: a primary descriptor whose root record has a length byte of 68
// (the extent and data length lie at their places all the same), and entries of no data whose extent
// lies past the disc's end (Rock Ridge symbolic links and an empty file, as genisoimage and xorriso
// write them, their extents moved). Every command ends with 0 and lists what the untouched disc lists.
TEST(ProbeIsoRecords, SoundDiscsListWhole) {
    SALVOR_NEED_PROBE();
    SALVOR_NEED_TOOL("fls");
    SALVOR_NEED_TOOL("tsk_recover");
    struct Case {
        const char* what;
        const char* image;
        std::function<void(std::vector<uint8_t>&)> patch;
        bool theSleuthKitLists;  // the patched disc as well as the untouched one
    };
    auto rootLength68 = [](std::vector<uint8_t>& b) { b[kPvd + 156] = 0x44; };
    auto emptyPastTheEnd = [](std::vector<uint8_t>& b) {
        const uint32_t end = le32(b, kPvd + 80);
        int moved = 0;
        forEachRecord(b, [&](uint64_t at, const std::string&) {
            if ((b[at + 25] & 2) == 0 && le32(b, at + 10) == 0) {
                putBoth32(b, at + 2, end + 1000);
                ++moved;
            }
        });
        EXPECT_EQ(moved, 4);  // link1, link2, dir/link3, empty
    };
    const Case cases[] = {
        {"root record of 68 bytes", "plain1.iso", rootLength68, true},
        {"no data past the end (genisoimage)", "links-geniso.iso", emptyPastTheEnd, false},
        {"no data past the end (xorriso)", "links-xorriso.iso", emptyPastTheEnd, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string whyNot;
        const std::string image = test::isoImage(c.image, &whyNot);
        if (image.empty()) {
            ADD_FAILURE() << c.image << ": " << whyNot;
            continue;
        }
        test::TempFolder folder;
        std::vector<uint8_t> bytes = test::readFileBytes(image);
        c.patch(bytes);
        const std::string patched = test::writeImage(folder, "patched.iso", bytes);
        const test::ProbeHomeRun ls = test::runProbeIn({"ls", patched, "--md5"}, folder.path());
        EXPECT_EQ(ls.code, 0) << ls.err;
        EXPECT_EQ(ls.out.find("Damaged"), std::string::npos) << ls.out;
        // Where The Sleuth Kit cannot list the patched disc, the untouched one is what it must list.
        compareWithTsk(parseListing(ls.out), c.theSleuthKitLists ? patched : image);
        const test::ProbeHomeRun scan =
            test::runProbeIn({"scan", patched, "--scenario", "lost", "--fs", "iso"}, folder.path());
        EXPECT_EQ(scan.code, 0) << scan.err;
        const test::ProbeHomeRun save =
            test::runProbeIn({"save", patched, "--to", folder / "saved"}, folder.path());
        EXPECT_EQ(save.code, 0) << save.err;
    }
}

// A folder whose data lie past the disc's end, and one whose record names the root's directory (its own
// parent): each is listed, named on standard error as damaged, and the listing ends with 1; the rest of
// the disc is listed as before.
TEST(ProbeIsoRecords, FoldersThatCannotBeReadAreNamed) {
    SALVOR_NEED_PROBE();
    SALVOR_ISO_IMAGE(image, "plain1.iso");
    const std::vector<uint8_t> original = test::readFileBytes(image);
    const auto whole = probeLs(image);
    struct Case {
        const char* what;
        uint32_t extent;  // DOCS's, from now on
    };
    const Case cases[] = {{"past the end", le32(original, kPvd + 80) + 1000},
                          {"its own parent", le32(original, kPvd + 158)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = original;
        int found = 0;
        forEachRecord(original, [&](uint64_t at, const std::string& id) {
            if (id == "DOCS") {
                putBoth32(bytes, at + 2, c.extent);
                ++found;
            }
        });
        ASSERT_EQ(found, 1);
        test::TempFolder folder;
        const std::string patched = test::writeImage(folder, "patched.iso", bytes);
        const test::ProbeHomeRun ls = test::runProbeIn({"ls", patched, "--md5"}, folder.path());
        EXPECT_EQ(ls.code, 1);
        EXPECT_NE(ls.err.find("folder DOCS is damaged"), std::string::npos) << ls.err;
        std::map<std::string, Row> expected;
        for (const auto& [path, row] : whole)
            if (path.rfind("DOCS/", 0) != 0) expected[path] = row;
        EXPECT_EQ(parseListing(ls.out), expected);
        const test::ProbeHomeRun scan =
            test::runProbeIn({"scan", patched, "--scenario", "lost", "--fs", "iso"}, folder.path());
        EXPECT_EQ(scan.code, 1) << scan.out;
        EXPECT_NE(scan.err.find("DOCS is damaged"), std::string::npos) << scan.err;
    }
}

// genisoimage -J of a.txt and sub/b.txt, the root record of the Joliet descriptor (sector 17) pointing
// past the disc's end in both byte orders. The Sleuth Kit lists every file; so does every command, from
// the primary tree (its names in capitals), naming the Joliet tree it could not read and ending with 1.
TEST(ProbeIsoRecords, JolietRootPastTheEndLeavesThePrimaryTree) {
    SALVOR_NEED_PROBE();
    SALVOR_NEED_TOOL("genisoimage");
    SALVOR_NEED_TOOL("fls");
    SALVOR_NEED_TOOL("tsk_recover");
    test::TempFolder folder;
    const std::string tree = folder.path() + "/tree";
    std::filesystem::create_directories(tree + "/sub");
    test::writeFile(tree + "/a.txt", "hello\n");
    test::writeFile(tree + "/sub/b.txt", "world\n");
    const std::string made = folder.path() + "/joliet.iso";
    ASSERT_EQ(test::runProgram({"genisoimage", "-quiet", "-J", "-o", made, tree}), 0);
    std::vector<uint8_t> bytes = test::readFileBytes(made);
    putBoth32(bytes, 17 * 2048 + 156 + 2, static_cast<uint32_t>(bytes.size() / 2048 + 1000));
    const std::string image = test::writeImage(folder, "patched.iso", bytes);

    const test::ProbeHomeRun ls = test::runProbeIn({"ls", image, "--md5"}, folder.path());
    EXPECT_EQ(ls.code, 1) << ls.err;
    const std::string said =
        ": the volume in " + image + ": the Joliet tree cannot be read: its root folder at block ";
    EXPECT_NE(ls.err.find("ls" + said), std::string::npos) << ls.err;
    // The Sleuth Kit reads the Joliet names through the path table: the same paths but for their case.
    std::map<std::string, Row> folded;
    for (const auto& [path, row] : parseListing(ls.out)) {
        std::string lower = path;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        folded[lower] = row;
    }
    EXPECT_EQ(folded.size(), 3u) << ls.out;
    compareWithTsk(folded, image);

    const std::string target = folder.path() + "/out";
    const test::ProbeHomeRun save = test::runProbeIn({"save", image, "--to", target}, folder.path());
    EXPECT_EQ(save.code, 1) << save.err;
    EXPECT_NE(save.err.find("save" + said), std::string::npos) << save.err;
    EXPECT_NE(save.err.find("saved: 2 file(s), 12 bytes, 1 error(s)"), std::string::npos) << save.err;
    EXPECT_EQ(test::readFile(target + "/A.TXT"), "hello\n");
    EXPECT_EQ(test::readFile(target + "/SUB/B.TXT"), "world\n");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"report", image, "--text"}, {"search", image, "--name", "b"}}) {
        const test::ProbeHomeRun run = test::runProbeIn(args, folder.path());
        EXPECT_EQ(run.code, 1) << args[0] << ": " << run.err;
        EXPECT_NE(run.err.find(args[0] + said), std::string::npos) << run.err;
    }
}

TEST(ProbeIsoSave, RestoresContentAndModificationTimes) {
    SALVOR_NEED_PROBE();
    SALVOR_ISO_IMAGE(image, "joliet.iso");
    test::ImageGuard guard(image);
    test::TempFolder folder;
    int exitCode = -1;
    test::runProbe({"save", image, "--to", folder.path(), "DOCS", "Long folder name with spaces"}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    size_t files = 0;
    for (const auto& [path, row] : probeLs(image)) {
        if (row.kind != "r" || (path.rfind("DOCS/", 0) != 0 && path.rfind("Long folder", 0) != 0)) continue;
        SCOPED_TRACE(path);
        const std::string saved = folder.path() + "/" + path;
        const std::vector<uint8_t> bytes = test::readFileBytes(saved);
        EXPECT_EQ(Md5::hexOf(std::string(bytes.begin(), bytes.end())), row.md5);
        struct stat st {};
        ASSERT_EQ(::stat(saved.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, row.modified);
        ++files;
    }
    EXPECT_EQ(files, 5u);
}

}  // namespace
}  // namespace salvor
