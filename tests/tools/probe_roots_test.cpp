// What salvor-probe ls says of a volume's root and folders, on volumes made by the real tools: an empty
// volume lists nothing and exits 0 whatever its label; a root from which no valid entry comes cannot be
// read (exit 1), on every file system; a deleted FAT folder whose cluster is in use again lists nothing
// of what stands there now; a RAID set read with a wrong layout says which folder it could not read and
// that the layout may be wrong.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fs/exfat/exfat_fixtures.h"
#include "platform/temp_folder.h"
#include "support/probe_run.h"
#include "support/run_program.h"

namespace salvor::test {
namespace {

constexpr const char* kCannotBeRead = "root folder of the volume in";
constexpr const char* kLayoutHint = "check the stripe size, the order of the members and the first sector";

// Runs a tool (mtools without its geometry check); false, with its error output, when it fails.
::testing::AssertionResult tool(const std::vector<std::string>& argv) {
    std::string err;
    RunOptions options;
    options.err = &err;
    options.environment = {"MTOOLS_SKIP_CHECK=1"};
    const ProgramRun run = runProgramWith(argv, options);
    if (run.exitCode == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << argv[0] << " failed: " << err;
}

std::string sparseImage(const TempFolder& folder, const std::string& name, uint64_t bytes) {
    const std::string path = folder / name;
    writeFile(path, "");
    std::filesystem::resize_file(path, bytes);
    return path;
}

// Overwrites count bytes at ofs of the image file with fill.
void fillBytes(const std::string& image, uint64_t ofs, uint64_t count, char fill) {
    std::string bytes = readFile(image);
    ASSERT_LE(ofs + count, bytes.size());
    bytes.replace(ofs, count, count, fill);
    writeFile(image, bytes);
}

uint32_t le32(const std::string& b, uint64_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
    return v;
}

uint32_t be32(const std::string& b, uint64_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
    return v;
}

std::set<std::string> pathsOf(const std::string& listing) {
    std::set<std::string> paths;
    for (const auto& [path, row] : parseProbeRows(listing)) paths.insert(path);
    return paths;
}

// Text files of differing sizes (40 lines, then `step` lines more each), written into folder as
// NAMEnn.txt; their paths.
std::vector<std::string> textFiles(const std::string& folder, const std::string& name, int count,
                                   int step = 37) {
    std::filesystem::create_directories(folder);
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        std::string text;
        for (int line = 0; line < 40 + i * step; ++line)
            text += name + " " + std::to_string(i) + " line " + std::to_string(line) + "\n";
        const std::string path = folder + "/" + name + (i < 10 ? "0" : "") + std::to_string(i) + ".txt";
        writeFile(path, text);
        paths.push_back(path);
    }
    return paths;
}

// A freshly made FAT volume holds its label and nothing else: whatever characters the label has (a
// space inside or first, lower case), the volume is empty, not unreadable. mkfs.fat refuses a label that
// starts with a space; such a label is written over one it made.
TEST(ProbeRoots, EmptyFatVolumeListsNothingWhateverItsLabel) {
    SALVOR_NEED_PROBE();
    SALVOR_NEED_TOOL("mkfs.fat");
    struct Case {
        int fatBits;
        const char* label;   // as mkfs.fat writes it
        const char* stored;  // written over it everywhere on the volume; nullptr: kept
    };
    const Case cases[] = {{12, "MY DISK", nullptr}, {16, "MY DISK", nullptr}, {32, "MY DISK", nullptr},
                          {16, "my disk", nullptr}, {12, "XTEST1", " TEST1"}, {32, "XTEST1", " TEST1"},
                          {16, "MYDISK", nullptr}};
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE("FAT" + std::to_string(c.fatBits) + " labelled \"" + (c.stored ? c.stored : c.label) +
                     "\"");
        const std::string image = sparseImage(folder, "empty.img", uint64_t{40} << 20);
        ASSERT_TRUE(tool({"mkfs.fat", "-F", std::to_string(c.fatBits), "-n", c.label, image}));
        if (c.stored) {
            std::string bytes = readFile(image);
            const std::string from = std::string(c.label) + "     ", to = std::string(c.stored) + "     ";
            int replaced = 0;
            for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1)) {
                bytes.replace(at, from.size(), to);
                ++replaced;
            }
            ASSERT_GE(replaced, 2);  // the boot sector's copies and the root's entry
            writeFile(image, bytes);
        }
        const ProbeHomeRun run = runProbeIn({"ls", image}, folder.path());
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.find("cannot be read"), std::string::npos) << run.err;
    }
}

// A deleted folder's freed cluster taken by a new folder or a file: the deleted folder is listed, nothing
// of what stands in its cluster now is listed as its own, and the volume is not damaged.
TEST(ProbeRoots, DeletedFatFolderOnAClusterInUseAgainListsNothingOfIt) {
    SALVOR_NEED_PROBE();
    SALVOR_NEED_TOOL("mkfs.fat");
    SALVOR_NEED_TOOL("mdeltree");
    struct Case {
        const char* what;
        bool newFolder;  // else a file takes the cluster
        std::set<std::string> listed;
    };
    const Case cases[] = {
        {"a live folder took it",
         true,
         {"BOOT", "BOOT/GRUB", "BOOT/GRUB/grub00.txt", "BOOT/GRUB/grub01.txt", "BOOT/GRUB/grub02.txt",
          "_LD"}},
        {"a file took it", false, {"BOOT", "BOOT/big00.txt", "_LD"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string image = sparseImage(folder, "floppy.img", 1440 * 1024);
        ASSERT_TRUE(tool({"mkfs.fat", "-F", "12", image}));
        ASSERT_TRUE(tool({"mmd", "-i", image, "::OLD"}));
        std::vector<std::string> copy = {"mcopy", "-i", image};
        for (const std::string& f : textFiles(folder / "old", "old", 20)) copy.push_back(f);
        copy.push_back("::OLD/");
        ASSERT_TRUE(tool(copy));
        ASSERT_TRUE(tool({"mmd", "-i", image, "::BOOT"}));
        ASSERT_TRUE(tool({"mdeltree", "-i", image, "::OLD"}));
        copy = {"mcopy", "-i", image};
        if (c.newFolder) {
            ASSERT_TRUE(tool({"mmd", "-i", image, "::BOOT/GRUB"}));
            for (const std::string& f : textFiles(folder / "grub", "grub", 3)) copy.push_back(f);
            copy.push_back("::BOOT/GRUB/");
        } else {
            for (const std::string& f : textFiles(folder / "big", "big", 1)) copy.push_back(f);
            copy.push_back("::BOOT/");
        }
        ASSERT_TRUE(tool(copy));
        const ProbeHomeRun run = runProbeIn({"ls", image}, folder.path());
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(pathsOf(run.out), c.listed) << run.out;
        EXPECT_EQ(run.err.find("damaged"), std::string::npos) << run.err;
    }
}

// Per file system a freshly made volume (empty, or nearly) and the same with its root's place
// overwritten with 0xA5: the first lists what it holds with exit 0, the second says its root cannot be
// read with exit 1, never an empty listing with exit 0. On exFAT and NTFS the save, the deleted-file scan,
// the report and the search hold to the same rule: exit 0 on the sound volume, on the other the root
// named with exit 1 (the save counting it as an error), never an empty result with exit 0.
TEST(ProbeRoots, RootThatYieldsNoValidEntryCannotBeRead) {
    SALVOR_NEED_PROBE();
    struct Case {
        const char* what;
        const char* tool;
        std::set<std::string> listed;  // by the sound volume
        bool everyCommand;             // the other commands are run too
    };
    const Case cases[] = {{"exFAT", "mkfs.exfat", {}, true},
                          {"NTFS", "mkntfs", {}, true},
                          {"ISO 9660", "genisoimage", {"A", "A/B", "A/B/X.TXT", "Y.TXT"}, false},
                          {"HFS+", "xorriso", {"a", "a/b", "a/b/x.txt", "y.txt"}, false}};
    const std::vector<std::vector<std::string>> otherCommands = {{"save", "--to", "OUT"},
                                                                 {"scan", "--scenario", "deleted"},
                                                                 {"report", "--text"},
                                                                 {"search", "--name", "a"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (findProgram(c.tool).empty()) {
            ADD_FAILURE() << c.tool << " is not installed (scripts/install-deps.sh)";
            continue;
        }
        TempFolder folder;
        const std::string tree = folder / "tree";
        std::filesystem::create_directories(tree + "/a/b");
        writeFile(tree + "/a/b/x.txt", "in a folder\n");
        writeFile(tree + "/y.txt", "in the root\n");
        std::string image = folder / "volume.img";
        std::vector<std::string> ls = {"ls", image};
        uint64_t rootOfs = 0, rootBytes = 0;  // where the root's entries lie in the image
        const std::string name = c.what;
        if (name == "exFAT") {
            sparseImage(folder, "volume.img", uint64_t{32} << 20);
            ASSERT_TRUE(tool({"mkfs.exfat", image}));
            const std::string b = readFile(image);
            const uint64_t sector = uint64_t{1} << static_cast<uint8_t>(b[0x6C]);
            rootBytes = sector << static_cast<uint8_t>(b[0x6D]);
            rootOfs = le32(b, 0x58) * sector + (le32(b, 0x60) - 2) * rootBytes;
        } else if (name == "NTFS") {
            sparseImage(folder, "volume.img", uint64_t{16} << 20);
            ASSERT_TRUE(tool({"mkntfs", "-F", "-f", "-q", image}));
            const std::string b = readFile(image);
            const uint64_t cluster = uint64_t{le32(b, 0x0B) & 0xFFFF} * static_cast<uint8_t>(b[0x0D]);
            const auto perRecord = static_cast<int8_t>(b[0x40]);
            rootBytes = perRecord < 0 ? uint64_t{1} << -perRecord : perRecord * cluster;
            rootOfs = le32(b, 0x30) * cluster + 5 * rootBytes;  // record 5 is the root
        } else if (name == "ISO 9660") {
            ASSERT_TRUE(tool({"genisoimage", "-quiet", "-o", image, tree}));
            const std::string b = readFile(image);
            const uint64_t pvdRoot = 16 * 2048 + 156;
            rootOfs = uint64_t{le32(b, pvdRoot + 2)} * 2048;
            rootBytes = le32(b, pvdRoot + 10);
        } else {
            // The HFS+ volume lies in an Apple partition beside the ISO 9660 tree.
            ASSERT_TRUE(tool({"xorriso", "-as", "mkisofs", "-quiet", "-hfsplus", "-o", image, tree}));
            ls = {"ls", image, "--partition", "0.0"};
            const std::string b = readFile(image);
            uint64_t volume = 0;
            for (uint64_t at = 0; at + 2048 <= b.size() && volume == 0; at += 2048)
                if (b.compare(at + 1024, 2, "H+") == 0) volume = at;
            ASSERT_GT(volume, 0u);
            const uint64_t header = volume + 1024;
            const uint64_t block = be32(b, header + 0x28);
            const uint64_t catalog = volume + uint64_t{be32(b, header + 0x120)} * block;
            const uint64_t nodeBytes = be32(b, catalog + 30) & 0xFFFF;
            // Every node but the header node: the leaves hold the root's thread and children.
            rootOfs = catalog + nodeBytes;
            rootBytes = uint64_t{be32(b, header + 0x124)} * block - nodeBytes;
        }
        ASSERT_GT(rootBytes, 0u);
        // The other commands' arguments, the image after the command's name.
        std::vector<std::vector<std::string>> commands;
        for (const auto& command : c.everyCommand ? otherCommands : std::vector<std::vector<std::string>>{}) {
            std::vector<std::string> args{command[0], image};
            for (size_t i = 1; i < command.size(); ++i)
                args.push_back(command[i] == "OUT" ? folder / ("out" + std::to_string(commands.size()))
                                                   : command[i]);
            commands.push_back(args);
        }
        const ProbeHomeRun sound = runProbeIn(ls, folder.path());
        EXPECT_EQ(sound.code, 0) << sound.err;
        EXPECT_EQ(pathsOf(sound.out), c.listed);
        for (const auto& args : commands) {
            const ProbeHomeRun run = runProbeIn(args, folder.path());
            EXPECT_EQ(run.code, 0) << args[0] << ": " << run.err;
        }
        fillBytes(image, rootOfs, rootBytes, static_cast<char>(0xA5));
        const ProbeHomeRun wiped = runProbeIn(ls, folder.path());
        EXPECT_EQ(wiped.code, 1) << wiped.err;
        EXPECT_EQ(wiped.out, "");
        EXPECT_NE(wiped.err.find(kCannotBeRead), std::string::npos) << wiped.err;
        EXPECT_NE(wiped.err.find("cannot be read"), std::string::npos) << wiped.err;
        for (auto args : commands) {
            if (args[0] == "save") args[3] += "-wiped";
            const ProbeHomeRun run = runProbeIn(args, folder.path());
            EXPECT_EQ(run.code, 1) << args[0] << ": " << run.err;
            EXPECT_NE(
                run.err.find(args[0] + ": the root folder of the volume in " + image + " cannot be read"),
                std::string::npos)
                << args[0] << ": " << run.err;
            if (args[0] == "save") {
                EXPECT_NE(run.err.find("saved: 0 file(s), 0 bytes, 1 error(s)"), std::string::npos)
                    << run.err;
            }
        }
    }
}

// An exFAT volume whose three entry sets fail their checksum (the files are flagged Damaged): the save
// writes the three as they are but names each as saved damaged and exits 1, as the listing, the report
// and the search say them and exit 1; the files sound are saved whole.
TEST(ProbeRoots, ItemsFlaggedDamagedAreNamedByEveryCommand) {
    SALVOR_NEED_PROBE();
    SALVOR_EXFAT_IMAGE(made, "c512.img");
    TempFolder folder;
    std::string bytes = readFile(made);
    const std::vector<uint8_t> view(bytes.begin(), bytes.end());
    const std::vector<std::string> broken = {"readme.txt", "A.BIN", "C.BIN"};
    for (const std::string& name : broken) {
        const uint64_t entry = exfatFileEntryOf(view, 0xC1, name);
        ASSERT_GT(entry, 0u) << name;
        bytes[entry + 2] = static_cast<char>(bytes[entry + 2] ^ 0x5A);  // the set's checksum
    }
    const std::string image = folder / "damaged.img";
    writeFile(image, bytes);
    const std::string counted = "3 item(s) flagged Damaged";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"ls", image}, {"report", image, "--text"}, {"search", image, "--name", "e"}}) {
        const ProbeHomeRun run = runProbeIn(args, folder.path());
        EXPECT_EQ(run.code, 1) << args[0] << ": " << run.err;
        EXPECT_NE(run.err.find(args[0] + ": " + counted), std::string::npos) << args[0] << ": " << run.err;
    }
    const std::string target = folder / "out";
    const ProbeHomeRun save = runProbeIn({"save", image, "--to", target}, folder.path());
    EXPECT_EQ(save.code, 1) << save.err;
    for (const std::string& name : broken)
        EXPECT_NE(save.err.find("damaged: " + target + "/" + name +
                                ": saved damaged: a structure of it failed its check"),
                  std::string::npos)
            << save.err;
    EXPECT_NE(save.err.find(", 3 error(s), 3 saved damaged"), std::string::npos) << save.err;
    EXPECT_EQ(readFile(target + "/readme.txt"), "hello\n");
    EXPECT_TRUE(std::filesystem::exists(target + "/Docs/sub file.txt"));
}

// RAID sets cut by hand from an exFAT and an NTFS volume, read with a wrong stripe or order: a root
// that is not there cannot be read, a folder whose index failed its checks is damaged; both exit 1 and
// name the layout to check. The right layout lists the volume whole.
TEST(ProbeRoots, WrongRaidLayoutSaysWhatItCouldNotReadAndTheLayout) {
    SALVOR_NEED_PROBE();
    SALVOR_NEED_TOOL("python3");
    SALVOR_NEED_TOOL("mkntfs");
    SALVOR_NEED_TOOL("ntfscp");
    SALVOR_EXFAT_IMAGE(exfat, "c4k.img");
    TempFolder folder;
    const std::string ntfs = sparseImage(folder, "ntfs.img", uint64_t{24} << 20);
    ASSERT_TRUE(tool({"mkntfs", "-F", "-f", "-q", "-c", "4096", ntfs}));
    // Files of up to 100 KiB: the half stripe then falls inside the root's index.
    for (const std::string& f : textFiles(folder / "files", "file", 36, 150))
        ASSERT_TRUE(tool({"ntfscp", "-f", ntfs, f, std::filesystem::path(f).filename().string()}));
    const std::string split = std::string(SALVOR_SOURCE_DIR) + "/tests/fixtures/raid_split.py";
    // RAID 0 of 3 members with 32 KiB stripes, RAID 5 of 3 with 64 KiB stripes, left-symmetric.
    ASSERT_TRUE(tool({"python3", split, exfat, folder / "x", "0", "3", "64", "none", "0", "0,1,2"}));
    ASSERT_TRUE(
        tool({"python3", split, ntfs, folder / "n", "5", "3", "128", "left-symmetric", "0", "0,1,2"}));
    struct Case {
        const char* set;
        const char* level;
        const char* stripe;
        const char* order;
        const char* said;  // nullptr: the right layout
    };
    const Case cases[] = {
        {"x", "0", "32768", "0,1,2", nullptr},
        {"x", "0", "4096", "0,1,2", "the root folder of the volume in the RAID set cannot be read"},
        {"x", "0", "32768", "0,2,1", "the root folder of the volume in the RAID set cannot be read"},
        {"n", "5", "65536", "0,1,2", nullptr},
        {"n", "5", "65536", "1,0,2", "the root folder of the volume in the RAID set cannot be read"},
        {"n", "5", "32768", "0,1,2", "the root folder of the volume in the RAID set is damaged"},
    };
    std::set<std::string> whole[2];
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.set) + " read with a stripe of " + c.stripe + " and the order " + c.order);
        std::vector<std::string> args = {"raid",   "--level", c.level, "--stripe",
                                         c.stripe, "--order", c.order};
        if (std::string(c.level) == "5") args.insert(args.end(), {"--parity", "backwarddyn"});
        for (int m = 0; m < 3; ++m)
            args.push_back(folder / (std::string(c.set) + ".m" + std::to_string(m) + ".img"));
        args.insert(args.end(), {"--", "ls"});
        const ProbeHomeRun run = runProbeIn(args, folder.path());
        std::set<std::string>& original = whole[std::string(c.set) == "n"];
        if (!c.said) {
            EXPECT_EQ(run.code, 0) << run.err;
            original = pathsOf(run.out);
            EXPECT_EQ(
                original,
                pathsOf(runProbeIn({"ls", c.set == std::string("n") ? ntfs : exfat}, folder.path()).out));
            continue;
        }
        EXPECT_EQ(run.code, 1) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(kLayoutHint), std::string::npos) << run.err;
        for (const std::string& path : pathsOf(run.out)) EXPECT_TRUE(original.count(path)) << path;
    }
}

}  // namespace
}  // namespace salvor::test
