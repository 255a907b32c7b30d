#pragma once
// The RAID sets of tests/fixtures/make_raid_images.sh and make_raid_probe_images.sh: real file-system
// images split into member images by an independent splitter, each described by its NAME.set line; and
// assembling one as a TRAIDDisk.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "disk/image_disk.h"
#include "disk/raid_disk.h"
#include "support/fixture_images.h"

namespace salvor::test {

struct RaidSet {
    std::string name;
    std::string source;  // the image the members were split from
    TRAIDType type = TRAIDType::RAID0;
    uint32_t members = 0;
    int32_t stripe = 0;
    TParityRotation rotation = TParityRotation::none;
    uint64_t firstBlock = 0;
    std::vector<int32_t> order;      // member file at each position
    std::vector<std::string> files;  // member files by member index

    TRAIDParameters parameters() const {
        TRAIDParameters p(type, members, firstBlock, stripe, rotation);
        p.setDiskOrder(order);
        return p;
    }
};

// md's RAID 5 layouts as this program's rotations. Left puts the parity where "backward" does, right where
// "forward" does; symmetric layouts go on with the data after the parity, as the "dyn" rotations do. Right
// symmetric is "forwarddyn" read one position further: its parity starts at the first member, where
// "forwarddyn" has it at the last. False for a name that is none of md's.
inline bool mdLayout(const std::string& name, TParityRotation& rotation, std::vector<int32_t>& order) {
    if (name == "left-asymmetric")
        rotation = TParityRotation::backward;
    else if (name == "right-asymmetric")
        rotation = TParityRotation::forward;
    else if (name == "left-symmetric")
        rotation = TParityRotation::backwarddyn;
    else if (name == "right-symmetric") {
        rotation = TParityRotation::forwarddyn;
        std::rotate(order.begin(), order.begin() + (order.empty() ? 0 : 1), order.end());
    } else
        return false;
    return true;
}

// Every set the script could make, sorted by name; empty (and *whyNot) when it made none.
inline std::vector<RaidSet> raidSets(std::string* whyNot, const std::string& kind = "raid",
                                     const std::string& script = "make_raid_images.sh") {
    const std::string folder = fixtureFolder(kind);
    const int result = runFixtureScriptOnce(script, folder);
    std::vector<RaidSet> sets;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string path = entry.path().string();
        if (entry.path().extension() != ".set") continue;
        std::ifstream in(path);
        std::string line;
        if (!std::getline(in, line)) continue;
        std::istringstream f(line);
        RaidSet s;
        s.name = entry.path().stem().string();
        std::string level, rotation, order;
        std::getline(f, s.source, '\t');
        std::getline(f, level, '\t');
        f >> s.members >> s.stripe >> rotation >> s.firstBlock >> order;
        s.type = level == "jbod" ? TRAIDType::JBOD : level == "5" ? TRAIDType::RAID5 : TRAIDType::RAID0;
        std::istringstream o(order);
        for (std::string piece; std::getline(o, piece, ',');) s.order.push_back(std::stoi(piece));
        if (!mdLayout(rotation, s.rotation, s.order)) ParityRotationFromName(rotation, s.rotation);
        for (uint32_t i = 0; i < s.members; ++i)
            s.files.push_back(folder + "/" + s.name + ".m" + std::to_string(i) + ".img");
        sets.push_back(s);
    }
    std::sort(sets.begin(), sets.end(), [](const RaidSet& a, const RaidSet& b) { return a.name < b.name; });
    if (sets.empty())
        *whyNot = "no RAID set could be made (" + script + " exited with " + std::to_string(result) + ")";
    return sets;
}

#define SALVOR_RAID_SETS(var)                                                                                \
    std::vector<::salvor::test::RaidSet> var;                                                                \
    {                                                                                                        \
        std::string whyNot_;                                                                                 \
        var = ::salvor::test::raidSets(&whyNot_);                                                            \
        if (var.empty()) GTEST_SKIP() << whyNot_;                                                            \
    }

// The table of layouts the parameter probe must rank right (make_raid_probe_images.sh).
#define SALVOR_RAID_PROBE_SETS(var)                                                                          \
    std::vector<::salvor::test::RaidSet> var;                                                                \
    {                                                                                                        \
        std::string whyNot_;                                                                                 \
        var = ::salvor::test::raidSets(&whyNot_, "raidprobe", "make_raid_probe_images.sh");                  \
        if (var.empty()) GTEST_SKIP() << whyNot_;                                                            \
    }

// Small FAT volumes with files of self-checking formats in RAID 5 sets (make_raid_probe_fat_images.sh).
#define SALVOR_RAID_PROBE_FAT_SETS(var)                                                                      \
    std::vector<::salvor::test::RaidSet> var;                                                                \
    {                                                                                                        \
        std::string whyNot_;                                                                                 \
        var = ::salvor::test::raidSets(&whyNot_, "raidprobefat", "make_raid_probe_fat_images.sh");           \
        if (var.empty()) GTEST_SKIP() << whyNot_;                                                            \
    }

// A set assembled from its member images; a member index in `missing` is left out.
struct AssembledRaid {
    std::vector<std::unique_ptr<TImageDisk>> members;
    std::unique_ptr<TRAIDDisk> raid;

    AssembledRaid(const RaidSet& set, int missing = -1) {
        raid = std::make_unique<TRAIDDisk>("test");
        for (uint32_t i = 0; i < set.members; ++i) {
            members.push_back(std::make_unique<TImageDisk>(set.files[i]));
            if (static_cast<int>(i) != missing) raid->setMemberDisk(i, members.back().get());
        }
        raid->setParameters(set.parameters());
    }
    ~AssembledRaid() {
        raid->teardown();
        for (auto& m : members) m->teardown();
    }
};

}  // namespace salvor::test
