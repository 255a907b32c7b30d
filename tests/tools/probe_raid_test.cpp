// salvor-probe raid ... -- ls: a RAID set made of member images lists its file system as the image it was
// split from (whole and with a RAID 5 member gone), checked against fls on that image; raid-probe ranks
// the layout the members were made with first; diagnose prints the map of an image.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "disk/raid_fixtures.h"
#include "fs/fat/fat_fixtures.h"
#include "platform/temp_folder.h"
#include "support/probe_run.h"
#include "support/run_program.h"

namespace salvor {
namespace {

const char* levelWord(TRAIDType t) {
    return t == TRAIDType::JBOD ? "jbod" : t == TRAIDType::RAID5 ? "5" : "0";
}

// raid ARGS for the set, the member at `missing` given as "-".
// The probe's raid arguments for the set: member `missing` left out (-1: none), read with a stripe of
// stripeBytes (0: the set's own).
std::vector<std::string> raidArgs(const test::RaidSet& s, int missing = -1, uint64_t stripeBytes = 0) {
    std::string order;
    for (size_t i = 0; i < s.order.size(); ++i) {
        if (i) order += ',';
        order += std::to_string(s.order[i]);
    }
    std::vector<std::string> args = {
        "raid", "--level", levelWord(s.type), "--first", std::to_string(s.firstBlock), "--order", order};
    if (s.type != TRAIDType::JBOD)
        args.insert(args.end(), {"--stripe", std::to_string(stripeBytes ? stripeBytes : s.stripe * 512)});
    if (s.type == TRAIDType::RAID5) args.insert(args.end(), {"--parity", ParityRotationName(s.rotation)});
    for (size_t i = 0; i < s.files.size(); ++i)
        args.push_back(static_cast<int>(i) == missing ? "-" : s.files[i]);
    args.push_back("--");
    return args;
}

TEST(ProbeRaid, ListsTheFileSystemOfTheImageItWasSplitFrom) {
    SALVOR_NEED_PROBE();
    SALVOR_RAID_SETS(sets);
    std::map<std::string, std::string> originals;  // source -> its listing
    for (const test::RaidSet& s : sets) {
        SCOPED_TRACE(s.name);
        int code = -1;
        std::string& original = originals[s.source];
        if (original.empty()) {
            original = test::runProbe({"ls", s.source, "--md5"}, &code);
            ASSERT_EQ(code, 0);
            ASSERT_FALSE(original.empty());
        }
        // A RAID 5 set is listed with its last member gone (its bytes are compared whole elsewhere).
        const int gone = s.type == TRAIDType::RAID5 ? static_cast<int>(s.members) - 1 : -1;
        auto args = raidArgs(s, gone);
        args.insert(args.end(), {"ls", "--md5"});
        EXPECT_EQ(test::runProbe(args, &code), original) << "without member " << gone;
        EXPECT_EQ(code, 0);
    }
}

// The listing of one set of each file system against The Sleuth Kit on the original image.
TEST(ProbeRaid, ListingMatchesFlsOnTheOriginal) {
    SALVOR_NEED_PROBE();
    SALVOR_NEED_TOOL("fls");
    SALVOR_RAID_SETS(sets);
    std::set<std::string> sources;
    for (const test::RaidSet& s : sets) {
        if (s.type != TRAIDType::RAID5 || !sources.insert(s.source).second) continue;
        SCOPED_TRACE(s.name);
        auto args = raidArgs(s, 0);
        args.insert(args.end(), {"ls"});
        int code = -1;
        const auto ours = test::parseProbeRows(test::runProbe(args, &code));
        EXPECT_EQ(code, 0);
        std::string fls;
        ASSERT_EQ(test::runProgram({"fls", "-r", "-p", "-u", s.source}, &fls), 0);
        std::istringstream lines(fls);
        size_t compared = 0;
        for (std::string line; std::getline(lines, line);) {
            // "r/r 4-128-1:\tpath": allocated entries; system files start with "$", streams hold ":".
            const size_t tab = line.find('\t');
            if (tab == std::string::npos) continue;
            const std::string path = line.substr(tab + 1);
            if (path.find('$') != std::string::npos || path.find(':') != std::string::npos ||
                path.rfind("lost+found", 0) == 0 || path.find("(Volume Label Entry)") != std::string::npos)
                continue;
            EXPECT_TRUE(ours.count(path)) << path;
            ++compared;
        }
        EXPECT_GE(compared, 2u);
    }
}

// On the sets of the EXT volume filled with files, through the command (the engine's own test ranks every
// set).
TEST(ProbeRaid, ProbeRanksTheTrueLayoutFirst) {
    SALVOR_NEED_PROBE();
    SALVOR_RAID_SETS(sets);
    size_t probed = 0;
    for (const test::RaidSet& s : sets) {
        if (s.type == TRAIDType::JBOD || s.name.rfind("mixed-", 0) != 0) continue;
        ++probed;
        SCOPED_TRACE(s.name);
        // Members in the order of their positions, so that the identity order is the true one.
        std::vector<std::string> args = {"raid-probe",       "--level",      levelWord(s.type),
                                         "--first",          "0 34 63 2048", "--stripes",
                                         "16 32 64 128 512", "--top",        "3"};
        for (const int32_t m : s.order) args.push_back(s.files[static_cast<size_t>(m)]);
        int code = -1;
        const std::string out = test::runProbe(args, &code);
        EXPECT_EQ(code, 0);
        const auto fields = test::splitTabs(out.substr(0, out.find('\n')));
        ASSERT_GE(fields.size(), 5u) << out;
        EXPECT_EQ(fields[2], std::to_string(s.firstBlock)) << out;
        EXPECT_EQ(fields[3], std::to_string(s.stripe)) << out;
        EXPECT_EQ(fields[4], ParityRotationName(s.rotation)) << out;
    }
    EXPECT_GE(probed, 8u);
}

TEST(ProbeRaid, ProbeFindsTheMemberOrder) {
    SALVOR_NEED_PROBE();
    SALVOR_RAID_SETS(sets);
    const auto it = std::find_if(sets.begin(), sets.end(),
                                 [](const test::RaidSet& s) { return s.name == "mixed-r0-s32"; });
    if (it == sets.end()) GTEST_SKIP() << "no mixed-r0-s32 set";
    std::vector<std::string> args = {"raid-probe", "--level",   "0",        "--first",
                                     "0 34",       "--stripes", "16 32 64", "--orders"};
    args.insert(args.end(), it->files.begin(), it->files.end());
    int code = -1;
    const std::string out = test::runProbe(args, &code);
    EXPECT_EQ(code, 0);
    const auto fields = test::splitTabs(out.substr(0, out.find('\n')));
    ASSERT_GE(fields.size(), 5u) << out;
    EXPECT_EQ(fields[1], "1,0") << out;
    EXPECT_EQ(fields[2], "34") << out;
    EXPECT_EQ(fields[3], "32") << out;
}

TEST(ProbeRaid, RefusesWrongArguments) {
    SALVOR_NEED_PROBE();
    const std::vector<std::vector<std::string>> cases = {
        {"raid", "--level", "5", "--stripe", "65536", "a", "b", "c"},  // no "--"
        {"raid", "--level", "6", "--stripe", "65536", "a", "b", "--", "ls"},
        {"raid", "--level", "0", "a", "b", "--", "ls"},  // no stripe
        {"raid", "--level", "0", "--stripe", "65536", "a", "--", "ls"},
        {"raid", "--level", "5", "--stripe", "65536", "--parity", "sideways", "a", "b", "c", "--", "ls"},
        {"raid", "--level", "5", "--stripe", "65536", "--order", "0,0,1", "a", "b", "c", "--", "ls"},
        {"raid", "--level", "0", "--stripe", "65536", "a", "b", "--", "save"},
        {"raid", "--level", "0", "--stripe", "1", "a", "b", "--", "ls"},
        {"raid", "--level", "0", "--stripe", "1000", "a", "b", "--", "ls"},
        {"raid-probe", "--level", "jbod", "a", "b"},
        {"raid-probe", "--level", "0", "--stripes", "0", "a", "b"},
        {"raid-probe", "--level", "0", "--stripes", "16 2048", "a", "b"},
        {"raid-probe", "--level", "0", "--stripes", "16 x", "a", "b"},
        {"raid-probe", "--level", "0", "--first", "5000", "a", "b"},
        {"raid-probe", "--level", "0", "--top", "0", "a", "b"},
        {"diagnose"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.front() + " " + args.back());
        int code = -1;
        test::runProbe(args, &code);
        EXPECT_EQ(code, 2);
    }
}

// Under raid the set is the command's one image, so --partition numbers it as it numbers an image: disk 0
// (the index the set has after its two members names it too). A partition the set lacks is refused with
// that numbering and the set's partitions, which are those disks lists on the disk the members were split
// from, and the whole set, which holds no file system, names them too; the help says it, and so does a
// --partition that is no index.
TEST(ProbeRaid, PartitionsOfTheSetAreNumberedAsAnImagesAre) {
    SALVOR_NEED_PROBE();
    std::string whyNot;
    const std::string folder = test::fixtureFolder("raid-ebr");
    const std::string m0 =
        test::fixtureImage("make_raid_ebr_images.sh", folder, "ebr-r0-s16.m0.img", &whyNot);
    if (m0.empty()) GTEST_SKIP() << whyNot;
    const std::vector<std::string> set = {test::kProbePath,
                                          "raid",
                                          "--level",
                                          "0",
                                          "--stripe",
                                          "8192",
                                          m0,
                                          folder + "/ebr-r0-s16.m1.img",
                                          "--",
                                          "ls"};
    std::string disks;
    {
        std::string err;
        ASSERT_EQ(test::runProgram({test::kProbePath, "disks", folder + "/ebr.img"}, &disks, &err), 0) << err;
    }
    std::string partitions;  // the original disk's partitions, as disks lists them
    std::istringstream lines(disks);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("0.", 0) == 0) partitions += line + "\n";
    ASSERT_NE(partitions.find("0.1\t12304\t"), std::string::npos) << disks;

    struct Case {
        const char* partition;
        bool found;
    };
    const Case cases[] = {{"0.1", true},  {"1", true},    {"2.1", true},          {"0.7", false},
                          {"1.0", false}, {"3.1", false}, {"4294967295.0", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.partition);
        std::vector<std::string> argv = set;
        argv.insert(argv.end(), {"--partition", c.partition});
        std::string out, err;
        const int code = test::runProgram(argv, &out, &err);
        if (c.found) {
            EXPECT_EQ(code, 0) << err;
            EXPECT_EQ(out.substr(0, out.find('\t')), "kept.txt") << out;
            continue;
        }
        EXPECT_EQ(code, 1);
        EXPECT_EQ(out, "");
        const std::string said = std::string("ls: the RAID set has no partition ") +
                                 (std::string(c.partition).find('.') == std::string::npos ? "0." : "") +
                                 c.partition + ": the set is disk 0; its partitions:\n";
        EXPECT_EQ(err, said + partitions);
    }

    // The whole set holds no file system: its partitions are named as --partition takes them.
    std::string out, err;
    EXPECT_EQ(test::runProgram(set, &out, &err), 1);
    EXPECT_EQ(err, "ls: no file system found in the RAID set\n"
                   "ls: the RAID set holds partitions; list one with --partition D.P:\n" +
                       partitions);
    std::vector<std::string> argv = set;
    argv.insert(argv.end(), {"--partition", "first"});
    EXPECT_EQ(test::runProgram(argv, &out, &err), 2);
    EXPECT_NE(err.find("the RAID set being disk 0"), std::string::npos) << err;
    ASSERT_EQ(test::runProgram({test::kProbePath, "raid", "--help"}, &out, &err), 0);
    EXPECT_NE(out.find("The set is disk 0"), std::string::npos) << out;
}

// The superblock of a set read with the wrong stripe or without a member may still be found; its root
// folder is then not there, which is an error and never an empty volume.
TEST(ProbeRaid, WrongParametersAreAnError) {
    SALVOR_NEED_PROBE();
    SALVOR_RAID_SETS(sets);
    auto find = [&](const std::string& name) -> const test::RaidSet* {
        for (const test::RaidSet& s : sets)
            if (s.name == name) return &s;
        return nullptr;
    };
    struct Case {
        const char* what;
        const char* set;
        uint64_t stripeBytes;  // 0: the true one
        int missing;
    };
    const Case cases[] = {{"16 KiB RAID 0 read with 64 KiB", "mixed-r0-s32", 65536, -1},
                          {"32 KiB RAID 5 read with 8 KiB", "mixed-r5-backwarddyn", 8192, -1},
                          {"RAID 0 without a member", "mixed-r0-s32", 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::RaidSet* s = find(c.set);
        if (!s) GTEST_SKIP() << "no set " << c.set;
        std::vector<std::string> argv{test::kProbePath};
        for (std::string& a : raidArgs(*s, c.missing, c.stripeBytes)) argv.push_back(std::move(a));
        argv.push_back("ls");
        std::string out, err;
        EXPECT_EQ(test::runProgram(argv, &out, &err), 1) << out;
        EXPECT_EQ(out, "");
        EXPECT_TRUE(err.find("root folder of the volume in the RAID set cannot be read") !=
                        std::string::npos ||
                    err.find("no file system found") != std::string::npos)
            << err;
    }
}

// RAID 0 sets of EXT2 and FAT read with a wrong stripe: the boot sector or superblock lies in the first
// blocks, which map alike under every stripe, but the root folder does not. A root that is not there is an
// error with a word on the layout, never an empty listing; a listing that kept only the entries it could
// read lists them and says which folder is damaged.
TEST(ProbeRaid, WrongStripeSaysTheRootOrAFolderCannotBeRead) {
    SALVOR_NEED_PROBE();
    SALVOR_RAID_SETS(sets);
    struct Case {
        const char* set;
        uint64_t stripeBytes;
        const char* said;  // what standard error says about the folders
    };
    const Case cases[] = {
        {"mixed-r0-s32", 4096, "root folder of the volume in the RAID set cannot be read"},
        {"mixed-r0-s32", 131072, "root folder of the volume in the RAID set cannot be read"},
        {"fat-r0-s128", 4096, "root folder of the volume in the RAID set cannot be read"},
        {"fat-r0-s128", 8192, "root folder of the volume in the RAID set cannot be read"},
        // The root reads as zeros here, beside a FAT that marks files.
        {"fat-r0-s1024", 8192, "root folder of the volume in the RAID set cannot be read"},
        // The root is whole, a folder below it is not.
        {"fat-r0-s16", 32768, "folder Many is damaged"},
    };
    std::map<std::string, std::set<std::string>> originals;  // source -> the paths it lists
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.set) + " read with a stripe of " + std::to_string(c.stripeBytes));
        const auto it =
            std::find_if(sets.begin(), sets.end(), [&](const test::RaidSet& s) { return s.name == c.set; });
        if (it == sets.end()) GTEST_SKIP() << "no set " << c.set;
        std::set<std::string>& original = originals[it->source];
        if (original.empty()) {
            int code = -1;
            for (const auto& [path, fields] : test::parseProbeRows(test::runProbe({"ls", it->source}, &code)))
                original.insert(path);
            ASSERT_EQ(code, 0);
        }
        std::vector<std::string> argv{test::kProbePath};
        for (std::string& a : raidArgs(*it, -1, c.stripeBytes)) argv.push_back(std::move(a));
        argv.push_back("ls");
        std::string out, err;
        EXPECT_EQ(test::runProgram(argv, &out, &err), 1) << out;
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        EXPECT_NE(err.find("check the stripe size, the order of the members and the first sector"),
                  std::string::npos)
            << err;
        // What is listed is what the volume holds: entries that failed the tests are left out.
        for (const auto& [path, fields] : test::parseProbeRows(out))
            EXPECT_TRUE(original.count(path)) << path;
    }
}

// A member named twice (under any name) is refused; a member that is no image names its real fault.
TEST(ProbeRaid, RefusesMembersThatAreNoImages) {
    SALVOR_NEED_PROBE();
    SALVOR_RAID_SETS(sets);
    const test::RaidSet& s = sets.front();
    const std::string a = s.files[0];
    const std::string again = a.substr(0, a.rfind('/')) + "/./" + a.substr(a.rfind('/') + 1);
    test::TempFolder dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> members;
        int code;
        const char* said;
    };
    const Case cases[] = {{{a, a}, 2, "is given as two members"},
                          {{a, again}, 2, "is given as two members"},
                          {{a, fifo}, 1, "neither a regular file nor a block device"},
                          {{a, dir.path()}, 1, "a folder, not an image file"},
                          {{a, dir / "missing.img"}, 1, "No such file or directory"}};
    for (const Case& c : cases) {
        for (const char* command : {"raid", "raid-probe"}) {
            SCOPED_TRACE(std::string(command) + " " + c.members.back());
            std::vector<std::string> argv{test::kProbePath, command, "--level", "0"};
            argv.insert(argv.end(), {std::string(command) == "raid" ? "--stripe" : "--stripes", "16384"});
            if (std::string(command) == "raid-probe") argv.back() = "32";
            argv.insert(argv.end(), c.members.begin(), c.members.end());
            if (std::string(command) == "raid") argv.insert(argv.end(), {"--", "ls"});
            std::string out, err;
            EXPECT_EQ(test::runProgram(argv, &out, &err), c.code);
            EXPECT_NE(err.find(c.said), std::string::npos) << err;
        }
    }
}

TEST(ProbeRaid, DiagnoseCountsTheBlocksOfAnImage) {
    SALVOR_NEED_PROBE();
    SALVOR_FAT_IMAGE(image, "fat12.img");
    int code = -1;
    const std::string out = test::runProbe({"diagnose", image, "--burst", "65536"}, &code);
    EXPECT_EQ(code, 0);
    std::map<std::string, uint64_t> counts;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto f = test::splitTabs(line);
        if (f.size() == 2) counts[f[0]] = std::stoull(f[1]);
    }
    EXPECT_EQ(counts["used"] + counts["free"] + counts["fs"], 2880u) << out;
    EXPECT_EQ(counts["fs"], 33u);
    EXPECT_EQ(counts["bad"], 0u);
}

}  // namespace
}  // namespace salvor
