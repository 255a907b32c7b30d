// The RAID parameter probe over the sets of make_raid_images.sh (FAT, NTFS and EXT volumes split by an
// independent splitter): the layout the members were made with ranks first, member order included; and the
// structure count survives members full of hostile bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <sstream>

#include "disk/memory_disk.h"
#include "disk/raid_fixtures.h"
#include "disk/raid_probe.h"

namespace salvor {
namespace {

std::string describe(const TRAIDParameters& p) {
    std::ostringstream s;
    s << "order " << p.diskOrderToString() << ", first " << p.getFirstSector(0) << ", stripe "
      << p.stripeSectors() << ", " << ParityRotationName(p.parityRotation());
    return s.str();
}

bool sameLayout(const TRAIDParameters& a, const TRAIDParameters& b) {
    return a.getFirstSector(0) == b.getFirstSector(0) && a.stripeSectors() == b.stripeSectors() &&
           a.parityRotation() == b.parityRotation() && a.diskOrder() == b.diskOrder();
}

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Whether the set read with `params` holds the bytes of the image it was split from.
bool readsTheSource(const test::RaidSet& set, const TRAIDParameters& params) {
    test::AssembledRaid raid(set);
    if (!raid.raid->setParameters(params) || !raid.raid->open(false)) return false;
    const std::vector<uint8_t> source = fileBytes(set.source);
    const uint64_t blocks = (source.size() + 511) / 512;
    if (blocks > raid.raid->getBlockCount()) return false;
    std::vector<uint8_t> read(blocks * 512);
    ReadStatus status;
    const bool ok = raid.raid->readBlocks(std::span<uint8_t>(read), 0, status);
    raid.raid->close();
    return ok && std::equal(source.begin(), source.end(), read.begin());
}

// rotations: those of a RAID 5 set to try; 0 for every one.
ProbeResult probe(const test::RaidSet& set, const std::vector<int32_t>& files, const std::string& firsts,
                  const std::string& stripes, bool orders, TParityRotationSet rotations = 0) {
    ProbeRequest request;
    request.type = set.type;
    request.firstSectors = firsts;
    request.stripeSizes = stripes;
    request.rotations = set.type == TRAIDType::RAID0 ? rotationBit(TParityRotation::none) : rotations;
    if (set.type == TRAIDType::RAID5 && rotations == 0)
        for (uint32_t r = 1; r < kParityRotationNames.size(); ++r)
            request.rotations |= rotationBit(static_cast<TParityRotation>(r));
    request.probeDiskOrder = orders;
    std::vector<std::unique_ptr<TImageDisk>> members;
    TRAIDDisk raid("probe");
    for (uint32_t p = 0; p < set.members; ++p) {
        members.push_back(std::make_unique<TImageDisk>(set.files[static_cast<size_t>(files[p])]));
        raid.setMemberDisk(p, members.back().get());
    }
    raid.setParameters(TRAIDParameters(set.type, set.members, 0, 1, TParityRotation::none));
    ProbeResult result = probeParameters(raid, request, nullptr);
    raid.teardown();
    for (auto& m : members) m->teardown();
    return result;
}

// Checks the ranking of one probe of a set whose members stood in `files` order (file at each member index):
// the true layout ranks first, or a layout that reads the very bytes of the image the set was split from
// (then no reader could tell them apart); and the true layout is never beaten on file-system structures.
void expectTrueLayoutFirst(const test::RaidSet& set, const std::vector<int32_t>& files,
                           const ProbeResult& result, bool decidable) {
    ASSERT_TRUE(result.error.empty()) << result.error;
    ASSERT_FALSE(result.combinations.empty());
    // Position p holds member set.order[p], which stands at member index q where files[q] is that file.
    TRAIDParameters truth = set.parameters();
    std::vector<int32_t> order(set.members);
    for (uint32_t p = 0; p < set.members; ++p)
        order[p] = static_cast<int32_t>(std::find(files.begin(), files.end(), set.order[p]) - files.begin());
    truth.setDiskOrder(order);
    std::string top;
    const ProbeCombination* trueOne = nullptr;
    for (size_t i = 0; i < result.combinations.size(); ++i) {
        const ProbeCombination& c = result.combinations[i];
        if (i < 3) top += "\n  " + c.dumpLine();
        if (sameLayout(c.params, truth)) trueOne = &c;
    }
    ASSERT_NE(trueOne, nullptr);
    const ProbeCombination& best = result.combinations.front();
    EXPECT_EQ(trueOne->structures, best.structures) << top;
    if (sameLayout(best.params, truth) || !decidable) return;
    test::RaidSet asGiven = set;
    for (uint32_t q = 0; q < set.members; ++q) asGiven.files[q] = set.files[static_cast<size_t>(files[q])];
    EXPECT_TRUE(readsTheSource(asGiven, best.params))
        << "first: " << describe(best.params) << "; truth: " << describe(truth) << top;
}

// The probe tells what it scored as it goes: at each report every combination scored so far, in the order of
// generation, each with the score the finished list gives it.
TEST(RaidProbe, ReportsTheCombinationsScoredSoFar) {
    SALVOR_RAID_SETS(sets);
    const auto set =
        std::find_if(sets.begin(), sets.end(), [](const test::RaidSet& s) { return s.name == "fat-r0-s16"; });
    if (set == sets.end()) GTEST_SKIP() << "no set fat-r0-s16";
    ProbeRequest request;
    request.type = TRAIDType::RAID0;
    request.firstSectors = "0 63";
    request.stripeSizes = "8 16 32";
    request.rotations = rotationBit(TParityRotation::none);
    test::AssembledRaid raid(*set);
    std::vector<std::vector<ProbeCombination>> reports;
    const ProbeResult result =
        probeParameters(*raid.raid, request, [&](double percent, std::span<const ProbeCombination> scored) {
            if (percent < 0)
                EXPECT_TRUE(scored.empty());
            else
                reports.emplace_back(scored.begin(), scored.end());
            return false;
        });
    ASSERT_EQ(result.combinations.size(), 6u);
    ASSERT_EQ(reports.size(), 6u);
    std::map<int32_t, double> finalScore;
    for (const ProbeCombination& c : result.combinations) finalScore[c.index] = c.score;
    for (size_t r = 0; r < reports.size(); ++r) {
        SCOPED_TRACE("report " + std::to_string(r));
        ASSERT_EQ(reports[r].size(), r + 1);
        for (size_t i = 0; i <= r; ++i) {
            EXPECT_EQ(reports[r][i].index, static_cast<int32_t>(i));
            EXPECT_TRUE(reports[r][i].scored);
            EXPECT_EQ(reports[r][i].score, finalScore[static_cast<int32_t>(i)]);
        }
    }
    EXPECT_EQ(describe(result.combinations.front().params), describe(set->parameters()));
}

// Every striped set, its members given in the order of their positions, among candidates around the truth
// (every first sector the sets use; half, the same and twice the stripe; every rotation): the true first
// sector, stripe and rotation rank first.
TEST(RaidProbe, RanksTheTrueFirstSectorStripeAndRotationFirst) {
    SALVOR_RAID_SETS(sets);
    // The FAT volume's folder of a thousand files holding five bytes of digits each: at half the stripe
    // these files trade places with one another and nothing else moves, so only their names tell.
    const std::set<std::string> undecidable = {"fat-r0-s1024"};
    size_t probed = 0;
    for (const test::RaidSet& set : sets) {
        if (set.type == TRAIDType::JBOD) continue;
        SCOPED_TRACE(set.name);
        ++probed;
        std::string stripes;
        for (const int32_t s : {set.stripe / 2, set.stripe, set.stripe * 2})
            if (s >= 1 && s <= kMaxProbeStripeSectors)
                stripes += (stripes.empty() ? "" : " ") + std::to_string(s);
        expectTrueLayoutFirst(set, set.order, probe(set, set.order, "0 34 63 2048", stripes, false),
                              !undecidable.count(set.name));
    }
    EXPECT_GE(probed, 14u);
}

// Every striped set, its members given in the order of their files, at the true first sector and stripe
// with every member order and rotation: the true order ranks first.
TEST(RaidProbe, RanksTheTrueMemberOrderFirst) {
    SALVOR_RAID_SETS(sets);
    size_t probed = 0;
    for (const test::RaidSet& set : sets) {
        if (set.type == TRAIDType::JBOD) continue;
        SCOPED_TRACE(set.name);
        ++probed;
        std::vector<int32_t> files(set.members);
        for (uint32_t q = 0; q < set.members; ++q) files[q] = static_cast<int32_t>(q);
        expectTrueLayoutFirst(
            set, files, probe(set, files, std::to_string(set.firstBlock), std::to_string(set.stripe), true),
            true);
    }
    EXPECT_GE(probed, 14u);
}

// The table of layouts: RAID 0 of 2 to 4 members and RAID 5 of 3 to 5 in each of md's layouts, first
// blocks 0 and 63, the members in order and shuffled, over FAT and EXT volumes filled with text, noise and
// zero-led files, one volume in a partition of an MBR disk. The members are given in the order of their
// files. Where they are shuffled, the probe tries every member order; where the orders are few, also half
// and twice the stripe. It tries the rotations of md's four layouts, and on the partitioned disk the first
// sector 1024, from which the set begins with the volume itself. In every row the true layout ranks first:
// in a sparse RAID 5 set a wrong layout reads many structures from the parity (a row's parity copies its
// one stripe of data), and only files whose data hang together and the partition table tell it apart.
TEST(RaidProbe, RanksTheTrueLayoutFirstOnATableOfLayouts) {
    SALVOR_RAID_PROBE_SETS(sets);
    const TParityRotationSet mdRotations =
        rotationBit(TParityRotation::forward) | rotationBit(TParityRotation::backward) |
        rotationBit(TParityRotation::forwarddyn) | rotationBit(TParityRotation::backwarddyn);
    size_t probed = 0;
    for (const test::RaidSet& set : sets) {
        SCOPED_TRACE(set.name);
        ++probed;
        std::vector<int32_t> files(set.members);
        std::iota(files.begin(), files.end(), 0);
        const bool shuffled = set.order != files;
        const bool fewOrders = !shuffled || set.members <= 3;
        std::string firsts = "0 63";
        if (set.source.find("part.img") != std::string::npos) firsts += " 1024";
        std::string stripes = std::to_string(set.stripe);
        if (fewOrders)
            stripes = std::to_string(set.stripe / 2) + " " + stripes + " " + std::to_string(set.stripe * 2);
        TParityRotationSet rotations = mdRotations;
        if (set.members >= 5 && shuffled) {
            // 120 orders: the truth's first sector and stripe, and the rotations with its parity places.
            firsts = std::to_string(set.firstBlock);
            const bool forward =
                set.rotation == TParityRotation::forward || set.rotation == TParityRotation::forwarddyn;
            rotations =
                forward ? rotationBit(TParityRotation::forward) | rotationBit(TParityRotation::forwarddyn)
                        : rotationBit(TParityRotation::backward) | rotationBit(TParityRotation::backwarddyn);
        }
        expectTrueLayoutFirst(set, files, probe(set, files, firsts, stripes, shuffled, rotations), true);
    }
    EXPECT_EQ(probed, 17u);
}

// Small FAT volumes (FAT12 of 8 and 16 MiB, FAT16 of 16 MiB) holding a text, noise, a JPEG, a GIF and a PNG,
// in RAID 5 sets of three members with 64 KiB stripes: the boot sector, the FATs and the root folder lie in
// the first stripe, which most candidates read alike, and compressed data next to other compressed data
// keep their byte entropy. The pictures' own checks (chunk CRCs, markers, blocks) break where a wrong
// layout joins stripes wrongly: among every stripe and rotation the true layout ranks first. So it does on
// a FAT12 volume of 16 MiB holding the first 300,000 bytes of bash and the GPL-3's text, where a layout of
// half the stripe reads the root folder's later sectors from the executable's symbol table, whose records
// pass for folder entries: they lie past the folder's end, and count for nothing.
TEST(RaidProbe, RanksTheTrueLayoutFirstOnSmallFatVolumesByTheirSelfCheckingFiles) {
    SALVOR_RAID_PROBE_FAT_SETS(sets);
    for (const test::RaidSet& set : sets) {
        SCOPED_TRACE(set.name);
        expectTrueLayoutFirst(set, set.order,
                              probe(set, set.order, "0", "8 16 32 64 128 256 512 1024", false), true);
    }
    EXPECT_EQ(sets.size(), 4u);
}

// Members that hold nothing but zeros: every layout reads the same, and the probe says that its first rows
// cannot be told apart instead of passing the first off as found.
TEST(RaidProbe, SaysWhenTheFirstLayoutsCannotBeToldApart) {
    std::vector<std::unique_ptr<TMemoryDisk>> members;
    TRAIDDisk raid("blank");
    for (uint32_t p = 0; p < 3; ++p) {
        members.push_back(std::make_unique<TMemoryDisk>(std::vector<uint8_t>{}, 60000));
        raid.setMemberDisk(p, members.back().get());
    }
    raid.setParameters(TRAIDParameters(TRAIDType::RAID5, 3, 0, 1, TParityRotation::none));
    ProbeRequest request;
    request.stripeSizes = "64 128";
    request.rotations = rotationBit(TParityRotation::backward) | rotationBit(TParityRotation::backwarddyn);
    const ProbeResult result = probeParameters(raid, request, nullptr);
    raid.teardown();
    for (auto& m : members) m->teardown();
    ASSERT_EQ(result.combinations.size(), 4u);
    EXPECT_EQ(result.indistinct, 4u);
    ASSERT_FALSE(result.notes.empty());
    EXPECT_NE(result.notes.back().find("the first 4 layouts cannot be told apart"), std::string::npos)
        << result.notes.back();
}

// The structures of each source image are found when it is read as it stands, and none when it is read
// one block off (the place of every structure is then wrong).
TEST(RaidProbe, StructuresCountOnlyAtTheirPlaces) {
    SALVOR_RAID_SETS(sets);
    std::set<std::string> sources;
    for (const test::RaidSet& set : sets) {
        if (!sources.insert(set.source).second) continue;
        SCOPED_TRACE(set.source);
        const std::vector<uint8_t> image = fileBytes(set.source);
        const auto hits = [&](uint64_t shift) {
            return countStructureHits([&](uint64_t offset, size_t length, uint8_t* dest) {
                if (shift > image.size() || offset > image.size() - shift ||
                    length > image.size() - shift - offset)
                    return false;
                std::memcpy(dest, image.data() + shift + offset, length);
                return true;
            });
        };
        EXPECT_GE(hits(0), 20u);
        EXPECT_EQ(hits(512), 0u);
    }
    EXPECT_EQ(sources.size(), 3u);
}

// The structures of an image held in memory, and the reads the count made.
uint32_t countImageStructures(const std::vector<uint8_t>& image, uint64_t* calls) {
    return countStructureHits([&](uint64_t offset, size_t length, uint8_t* dest) {
        ++*calls;
        if (offset > image.size() || length > image.size() - offset) return false;
        std::memcpy(dest, image.data() + offset, length);
        return true;
    });
}

// Volumes whose boot sector, superblock or partition table hold random fields (the rest noise or zeros):
// the count ends within its cap of reads. And a FAT volume whose first three folders' chains each name
// their own cluster: every folder is read once, so the loops add nothing to the count and leave the reads
// for the folders and files after them.
TEST(RaidProbe, HostileStructuresAreReadBoundedly) {
    std::mt19937 gen(28);
    for (int round = 0; round < 32; ++round) {
        std::vector<uint8_t> image(4096 * 512, 0);
        const size_t noisy = round % 2 ? image.size() : 4096;
        for (size_t i = 0; i < noisy; ++i) image[i] = static_cast<uint8_t>(gen());
        switch (round % 4) {
        case 0: std::memcpy(image.data() + 3, "NTFS    ", 8); break;
        case 1:  // an EXT superblock
            image[1024 + 56] = 0x53;
            image[1024 + 57] = 0xEF;
            break;
        case 2: image[0] = 0xEB; break;
        default: image[446 + 4] = 0x0C; break;  // a partition entry
        }
        image[510] = 0x55;
        image[511] = 0xAA;
        uint64_t calls = 0;
        countImageStructures(image, &calls);
        EXPECT_LE(calls, kMaxStructureReads) << "round " << round;
    }
    std::string whyNot;
    const std::string folder = test::fixtureFolder("raidprobefat");
    const std::string loops =
        test::fixtureImage("make_raid_probe_fat_images.sh", folder, "loops.img", &whyNot);
    if (loops.empty()) GTEST_SKIP() << whyNot;
    uint64_t soundCalls = 0, loopCalls = 0;
    const uint32_t sound = countImageStructures(fileBytes(folder + "/loops-sound.img"), &soundCalls);
    const uint32_t looped = countImageStructures(fileBytes(loops), &loopCalls);
    EXPECT_GE(sound, 30u);
    EXPECT_EQ(looped, sound);
    EXPECT_LE(loopCalls, soundCalls);
}

// A FAT16 volume of crafted archives: ten of 60 entries that inflate to 16 MiB of zeros each (960 MiB
// declared in 1 MiB), two of 120 entries of 2 MiB. One count of its structures inflates what its budget
// holds, not the 9 GiB that inflating every entry read would cost for each candidate layout: the entries
// of 2 MiB until the budget is spent, those of 16 MiB never. And every archive still counts, by its
// headers where its entries are not inflated.
TEST(RaidProbe, CraftedArchivesInflateWithinABudgetPerCount) {
    std::string whyNot;
    const std::string folder = test::fixtureFolder("raidprobefat");
    const std::string bombs =
        test::fixtureImage("make_raid_probe_fat_images.sh", folder, "zipbombs.img", &whyNot);
    if (bombs.empty()) GTEST_SKIP() << whyNot;
    const std::vector<uint8_t> image = fileBytes(bombs);
    uint64_t inflated = 0;
    const uint32_t hits = countStructureHits(
        [&](uint64_t offset, size_t length, uint8_t* dest) {
            if (offset > image.size() || length > image.size() - offset) return false;
            std::memcpy(dest, image.data() + offset, length);
            return true;
        },
        &inflated);
    EXPECT_GT(inflated, 0u);
    EXPECT_LE(inflated, kMaxStructureInflatedBytes);
    // The boot sector, the 20 sectors of the FAT equal to their copies, the root folder, the 12 archives.
    EXPECT_EQ(hits, 1u + 20 + 1 + 12);
}

}  // namespace
}  // namespace salvor
