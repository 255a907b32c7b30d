// TRAIDDisk: sets split from real file-system images by an independent splitter read back byte for byte
// (whole, and with a member missing), and small in-memory sets for sizes, rebuilds and refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "core/md5.h"
#include "disk/bad_block_man.h"
#include "disk/disk_manager.h"
#include "disk/image_disk.h"
#include "disk/memory_disk.h"
#include "disk/raid_disk.h"
#include "disk/raid_fixtures.h"
#include "disk/test_disks.h"
#include "fs/fat/fat_fixtures.h"
#include "support/fake_disk.h"

namespace salvor {
namespace {

std::vector<uint8_t> noise(size_t bytes, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(bytes);
    for (auto& b : v) b = static_cast<uint8_t>(gen());
    return v;
}

// Three members whose blocks XOR to zero at every block: every column is the parity of the others,
// whatever the rotation, so any one of them can be rebuilt.
struct ParityTriple {
    std::vector<uint8_t> m0 = noise(1000 * 512, 1), m1 = noise(1000 * 512, 2), m2;
    ParityTriple() {
        m2.resize(m0.size());
        for (size_t i = 0; i < m0.size(); ++i) m2[i] = m0[i] ^ m1[i];
    }
    const std::vector<uint8_t>& operator[](int i) const { return i == 0 ? m0 : i == 1 ? m1 : m2; }
};

std::vector<uint8_t> readAll(TRAIDDisk& raid, uint64_t first, uint64_t count, bool* ok, ReadStatus* status) {
    std::vector<uint8_t> out(count * raid.getBlockSize(), 0xEE);
    *ok = raid.readBlocks(std::span<uint8_t>(out), first, *status);
    return out;
}

TEST(RaidDisk, Raid5ReadsTheMembersAndRebuildsAMissingOne) {
    const ParityTriple data;
    std::vector<std::unique_ptr<TMemoryDisk>> disks;
    for (int i = 0; i < 3; ++i) disks.push_back(std::make_unique<TMemoryDisk>(data[i]));
    const TRAIDParameters params(TRAIDType::RAID5, 3, 63, 128, TParityRotation::backwarddyn);

    TRAIDDisk whole;
    for (uint32_t i = 0; i < 3; ++i) whole.setMemberDisk(i, disks[i].get());
    ASSERT_TRUE(whole.setParameters(params));
    // 937 usable blocks per member, of which whole stripes: 7 x 128.
    EXPECT_EQ(whole.memberBlocks(), 896u);
    EXPECT_EQ(whole.getBlockCount(), 2u * 896);
    ASSERT_TRUE(whole.open(false));
    bool ok = false;
    ReadStatus status;
    const auto first = readAll(whole, 0, 256, &ok, &status);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + 128 * 512, data.m0.begin() + 63 * 512));
    EXPECT_TRUE(std::equal(first.begin() + 128 * 512, first.end(), data.m1.begin() + 63 * 512));
    const auto all = readAll(whole, 0, whole.getBlockCount(), &ok, &status);
    ASSERT_TRUE(ok);
    EXPECT_FALSE(status.skipped());

    for (uint32_t gone = 0; gone < 3; ++gone) {
        SCOPED_TRACE(gone);
        TRAIDDisk degraded;
        for (uint32_t i = 0; i < 3; ++i)
            if (i != gone) degraded.setMemberDisk(i, disks[i].get());
        ASSERT_TRUE(degraded.setParameters(params));
        ASSERT_TRUE(degraded.open(false));
        EXPECT_EQ(readAll(degraded, 0, degraded.getBlockCount(), &ok, &status), all);
        EXPECT_TRUE(ok);
        EXPECT_FALSE(status.skipped());
        degraded.teardown();
    }
    whole.teardown();
    for (auto& d : disks) d->teardown();
}

TEST(RaidDisk, AMemberThatFailsIsRebuiltFromParity) {
    const ParityTriple data;
    test::FakeDisk failing(1000);
    failing.setBytes(0, data.m1);
    failing.setUnreadable({70, 71, 300});
    TMemoryDisk m0(data.m0), m2(data.m2);
    TRAIDDisk raid;
    raid.setMemberDisk(0, &m0);
    raid.setMemberDisk(1, &failing);
    raid.setMemberDisk(2, &m2);
    ASSERT_TRUE(raid.setParameters(TRAIDParameters(TRAIDType::RAID5, 3, 0, 64, TParityRotation::backward)));
    ASSERT_TRUE(raid.open(false));
    bool ok = false;
    ReadStatus status;
    const auto got = readAll(raid, 0, raid.getBlockCount(), &ok, &status);
    EXPECT_TRUE(ok);
    EXPECT_FALSE(status.skipped());
    // Against the same set with a healthy member 1.
    TMemoryDisk m1(data.m1);
    TRAIDDisk healthy;
    healthy.setMemberDisk(0, &m0);
    healthy.setMemberDisk(1, &m1);
    healthy.setMemberDisk(2, &m2);
    ASSERT_TRUE(healthy.setParameters(raid.parameters()));
    ASSERT_TRUE(healthy.open(false));
    EXPECT_EQ(readAll(healthy, 0, healthy.getBlockCount(), &ok, &status), got);
    healthy.teardown();
    raid.teardown();
    for (TDisk* d : std::initializer_list<TDisk*>{&failing, &m0, &m1, &m2}) d->teardown();
}

// A read of the set that is only a try (a cache reading ahead) reads the members as a plain read does:
// their failures are theirs, found and listed, and the set is rebuilt from parity.
// A whole-run read of the set (the scan's try, image and copy's first pass) reads the members as a plain
// read does: a member's bad blocks are listed even though parity gives their data back.
TEST(RaidDisk, ATriedOrWholeRunReadReadsTheMembersAsAPlainReadDoes) {
    const ParityTriple data;
    enum class Mode { plain, tried, wholeRun };
    std::vector<uint8_t> got[3];
    std::vector<TBadBlockEntry> listed[3];
    for (const Mode mode : {Mode::plain, Mode::tried, Mode::wholeRun}) {
        const auto m = static_cast<size_t>(mode);
        SCOPED_TRACE(m);
        test::FakeDisk failing(1000);
        failing.setBytes(0, data.m1);
        failing.setUnreadable({130, 131, 330});  // in stripes of data
        TMemoryDisk m0(data.m0), m2(data.m2);
        TRAIDDisk raid;
        raid.setMemberDisk(0, &m0);
        raid.setMemberDisk(1, &failing);
        raid.setMemberDisk(2, &m2);
        ASSERT_TRUE(
            raid.setParameters(TRAIDParameters(TRAIDType::RAID5, 3, 0, 64, TParityRotation::backward)));
        ASSERT_TRUE(raid.open(false));
        bool ok = false;
        ReadStatus status;
        {
            const std::optional<RunTryScope> once =
                mode == Mode::tried ? std::make_optional<RunTryScope>() : std::nullopt;
            const std::optional<RunReadScope> whole =
                mode == Mode::wholeRun ? std::make_optional<RunReadScope>() : std::nullopt;
            got[m] = readAll(raid, 0, raid.getBlockCount(), &ok, &status);
        }
        EXPECT_TRUE(ok);
        EXPECT_FALSE(status.skipped());
        listed[m] = failing.badBlockMan().entries();
        raid.teardown();
        for (TDisk* d : std::initializer_list<TDisk*>{&failing, &m0, &m2}) d->teardown();
    }
    EXPECT_EQ(listed[0], (std::vector<TBadBlockEntry>{{130, 131}, {330, 330}}));
    for (size_t m = 1; m < 3; ++m) {
        EXPECT_EQ(listed[m], listed[0]) << m;
        EXPECT_EQ(got[m], got[0]) << m;
    }
}

// Where the data are gone (two RAID 5 members, one RAID 0 member) the read says so: the blocks are
// reported as zero-filled, never handed out as data.
TEST(RaidDisk, DataThatCannotBeHadAreReportedNotInvented) {
    const ParityTriple data;
    TMemoryDisk m0(data.m0), m1(data.m1);
    struct Case {
        const char* what;
        TRAIDParameters params;
        uint64_t first;  // a block on member 1 or 2
    };
    const Case cases[] = {
        {"RAID 5, two missing", TRAIDParameters(TRAIDType::RAID5, 3, 0, 64, TParityRotation::backward), 64},
        {"RAID 0, one missing", TRAIDParameters(TRAIDType::RAID0, 3, 0, 64, TParityRotation::none), 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRAIDDisk raid;
        raid.setMemberDisk(0, &m0);
        if (c.params.hasParity() == false) raid.setMemberDisk(1, &m1);
        ASSERT_TRUE(raid.setParameters(c.params));
        ASSERT_TRUE(raid.open(false));
        bool ok = false;
        ReadStatus status;
        const auto got = readAll(raid, c.first, 64, &ok, &status);
        EXPECT_TRUE(status.skipped());
        EXPECT_GE(raid.getErrorCounter(), 1u);
        raid.teardown();
    }
    m0.teardown();
    m1.teardown();
}

TEST(RaidDisk, SizesFollowTheMembersAndTheLayout) {
    TMemoryDisk big(std::vector<uint8_t>(1000 * 512, 1)), small(std::vector<uint8_t>(500 * 512, 2));
    TMemoryDisk other(std::vector<uint8_t>(800 * 512, 3));
    {
        // JBOD: 1000 + (500 - 10) blocks; block 1000 of the set is block 10 of the second member.
        TRAIDDisk jbod;
        jbod.setMemberDisk(0, &big);
        jbod.setMemberDisk(1, &small);
        TRAIDParameters p(TRAIDType::JBOD, 2, 0, 0, TParityRotation::none);
        p.setFirstSector(1, 10);
        ASSERT_TRUE(jbod.setParameters(p));
        EXPECT_EQ(jbod.getBlockCount(), 1490u);
        ASSERT_TRUE(jbod.open(false));
        std::vector<uint8_t> block(2 * 512);
        ASSERT_TRUE(jbod.readBlocks(std::span<uint8_t>(block), 999));
        EXPECT_EQ(block[0], 1);
        EXPECT_EQ(block[512], 2);
        EXPECT_FALSE(jbod.readBlocks(std::span<uint8_t>(block), 1489));
        jbod.teardown();
    }
    for (int order = 0; order < 2; ++order) {
        // The smallest member decides, whichever is set first; whole stripes only.
        TRAIDDisk raid;
        raid.setMemberDisk(order, &big);
        raid.setMemberDisk(1 - order, &other);
        ASSERT_TRUE(raid.setParameters(TRAIDParameters(TRAIDType::RAID0, 2, 0, 64, TParityRotation::none)));
        EXPECT_EQ(raid.memberBlocks(), 768u);
        EXPECT_EQ(raid.getBlockCount(), 1536u);
        raid.teardown();
    }
    {
        TRAIDDisk raid;
        EXPECT_FALSE(raid.setParameters(TRAIDParameters(TRAIDType::RAID0, 2, 0, 0, TParityRotation::none)));
        EXPECT_FALSE(raid.setParameters(TRAIDParameters(TRAIDType::RAID0, 1, 0, 64, TParityRotation::none)));
        EXPECT_EQ(raid.getBlockCount(), 0u);
        TMemoryDisk wide(std::vector<uint8_t>(100 * 4096, 4), 0, 4096);
        raid.setMemberDisk(0, &big);
        raid.setMemberDisk(1, &wide);
        ASSERT_TRUE(raid.setParameters(TRAIDParameters(TRAIDType::RAID0, 2, 0, 8, TParityRotation::none)));
        EXPECT_EQ(raid.validationFlags() & 1, 1u);
        ASSERT_TRUE(raid.open(false));
        std::vector<uint8_t> block(4096);
        ReadStatus status;
        raid.readBlocks(std::span<uint8_t>(block), 0, status);
        EXPECT_TRUE(status.skipped());
        EXPECT_FALSE(raid.writeBlocks(1, block.data(), 0));
        raid.teardown();
        wide.teardown();
    }
    for (TDisk* d : std::initializer_list<TDisk*>{&big, &small, &other}) d->teardown();
}

// Every set the splitter made reads back as the image it was split from; each RAID 5 set does so too
// with one member removed (the sets of one image take turns in which).
TEST(RaidDisk, SetsSplitFromRealImagesReadBackWhole) {
    SALVOR_RAID_SETS(sets);
    int turn = 0;
    for (const test::RaidSet& set : sets) {
        std::ifstream in(set.source, std::ios::binary);
        std::stringstream source;
        source << in.rdbuf();
        const std::string want = Md5::hexOf(source.str());
        const uint64_t blocks = (source.str().size() + 511) / 512;
        std::vector<int> missing{-1};
        if (set.type == TRAIDType::RAID5) missing.push_back(turn++ % static_cast<int>(set.members));
        for (const int gone : missing) {
            SCOPED_TRACE(set.name + " without member " + std::to_string(gone));
            test::AssembledRaid a(set, gone);
            ASSERT_GE(a.raid->getBlockCount(), blocks);
            ASSERT_TRUE(a.raid->open(false));
            std::vector<uint8_t> bytes(blocks * 512);
            ReadStatus status;
            ASSERT_TRUE(a.raid->readBlocks(std::span<uint8_t>(bytes), 0, status));
            EXPECT_FALSE(status.skipped());
            EXPECT_EQ(Md5::hexOf(
                          std::string_view(reinterpret_cast<const char*>(bytes.data()), source.str().size())),
                      want);
            a.raid->close();
        }
    }
}

// A set given new members and a new layout while it is open reads with them at once; the member it no
// longer uses is closed and the new one opened, so that closing the set leaves every member as it was.
TEST(RaidDisk, ANewLayoutWhileOpenReadsTheNewMembers) {
    SALVOR_RAID_SETS(sets);
    const auto set =
        std::find_if(sets.begin(), sets.end(), [](const test::RaidSet& s) { return s.name == "fat-r0-s16"; });
    const auto other = std::find_if(sets.begin(), sets.end(),
                                    [](const test::RaidSet& s) { return s.name == "fat-r0-s128"; });
    if (set == sets.end() || other == sets.end()) GTEST_SKIP() << "no sets fat-r0-s16 and fat-r0-s128";
    TImageDisk m0(set->files[0]), m1(set->files[1]), stray(other->files[0]);
    const int32_t before[] = {m0.getLockCount(), m1.getLockCount(), stray.getLockCount()};
    TRAIDDisk raid("test");
    ASSERT_TRUE(
        raid.setLayout({&m1, &stray}, TRAIDParameters(TRAIDType::RAID0, 2, 0, 128, TParityRotation::none)));
    ASSERT_TRUE(raid.open(false));
    EXPECT_EQ(stray.getLockCount(), before[2] + 1);
    EXPECT_EQ(m0.getLockCount(), before[0]);

    ASSERT_TRUE(raid.setLayout({&m0, &m1}, set->parameters()));
    EXPECT_EQ(stray.getLockCount(), before[2]);
    EXPECT_EQ(m0.getLockCount(), before[0] + 1);
    EXPECT_EQ(m1.getLockCount(), before[1] + 1);
    std::ifstream in(set->source, std::ios::binary);
    const std::string source((std::istreambuf_iterator<char>(in)), {});
    std::vector<uint8_t> bytes(source.size() / 512 * 512);
    ReadStatus status;
    ASSERT_TRUE(raid.readBlocks(std::span<uint8_t>(bytes), 0, status));
    EXPECT_FALSE(status.skipped());
    EXPECT_EQ(std::memcmp(bytes.data(), source.data(), bytes.size()), 0);
    EXPECT_TRUE(raid.hasLayout({&m0, &m1}, set->parameters()));
    EXPECT_FALSE(raid.hasLayout({&m1, &m0}, set->parameters()));

    // A layout that reads nothing is refused and changes nothing.
    EXPECT_FALSE(
        raid.setLayout({&stray, &m1}, TRAIDParameters(TRAIDType::RAID0, 2, 0, 0, TParityRotation::none)));
    EXPECT_TRUE(raid.hasLayout({&m0, &m1}, set->parameters()));
    raid.close();
    EXPECT_EQ(m0.getLockCount(), before[0]);
    EXPECT_EQ(m1.getLockCount(), before[1]);
    EXPECT_EQ(stray.getLockCount(), before[2]);
    raid.teardown();
    for (TDisk* d : std::initializer_list<TDisk*>{&m0, &m1, &stray}) d->teardown();
}

// A listed set described anew has its partition table read again: the partitions of the old layout are
// put aside, still readable until released, and the set is a whole disk exactly while it has partitions.
// The members are those of an MBR disk split at stripes of 16 blocks; at 128 its extended boot record is
// read from the wrong member, and from first sector 63 on no table is found at all.
TEST(RaidDisk, ThePartitionsOfASetDescribedAnewAreReadAgain) {
    std::string whyNot;
    const std::string folder = test::fixtureFolder("raid-ebr");
    const std::string m0 =
        test::fixtureImage("make_raid_ebr_images.sh", folder, "ebr-r0-s16.m0.img", &whyNot);
    if (m0.empty()) GTEST_SKIP() << whyNot;
    TDiskManager manager;
    TDisk* members[2] = {manager.addImageDisk(m0, false),
                         manager.addImageDisk(folder + "/ebr-r0-s16.m1.img", false)};
    ASSERT_TRUE(members[0] && members[1]);
    auto set = std::make_unique<TRAIDDisk>("hwraid0");
    set->setLayout({members[0], members[1]},
                   TRAIDParameters(TRAIDType::RAID0, 2, 0, 16, TParityRotation::none));
    auto* raid = static_cast<TRAIDDisk*>(manager.addRAIDDisk(std::move(set), true));
    ASSERT_NE(raid, nullptr);
    ASSERT_EQ(raid->getPartitionCount(), 2u);
    const TDisk* old = raid->getPartition(1);
    const std::string oldName = old->getName();
    struct Step {
        uint64_t first;
        int32_t stripe;
        uint32_t partitions;
        size_t aside;
    };
    for (const Step& step : {Step{0, 128, 1, 2}, Step{63, 16, 0, 3}, Step{0, 16, 2, 3}}) {
        SCOPED_TRACE("first sector " + std::to_string(step.first) + ", stripe " +
                     std::to_string(step.stripe));
        ASSERT_TRUE(
            raid->setLayout({members[0], members[1]}, TRAIDParameters(TRAIDType::RAID0, 2, step.first,
                                                                      step.stripe, TParityRotation::none)));
        manager.rereadPartitions(*raid);
        EXPECT_EQ(raid->getPartitionCount(), step.partitions);
        EXPECT_EQ(raid->isWholePhysicalDisk(), step.partitions > 0);
        EXPECT_EQ(manager.retiredCount(), step.aside);
        EXPECT_EQ(old->getName(), oldName);
    }
    manager.releaseRetired([old](const TDisk& d) { return &d == old; });
    EXPECT_EQ(manager.retiredCount(), 1u);
}

TEST(RaidDisk, ReferenceLayoutFindsTheRowsOfASet) {
    SALVOR_RAID_SETS(sets);
    const auto it = std::find_if(sets.begin(), sets.end(), [](const test::RaidSet& s) {
        return s.type == TRAIDType::RAID5 && s.rotation == TParityRotation::backwarddelay && s.members == 3;
    });
    if (it == sets.end()) GTEST_SKIP() << "no 3-member backwarddelay set";
    test::AssembledRaid a(*it);
    TImageDisk reference(it->source);
    a.raid->setRefDisk(&reference);
    const auto rows = a.raid->determineRefDiskLayout();
    ASSERT_EQ(rows.size(), 21u);
    // Rows 0..2 keep the parity on the last column: members 0 and 1 hold stripes 2r and 2r+1. Rows
    // whose stripes hold only zeros cannot be told apart.
    EXPECT_EQ(rows[0], "row 0000 (0000):  0     1     *     ");
    for (const std::string& row : rows) EXPECT_EQ(row.find("--not found--"), std::string::npos) << row;
    reference.teardown();
}

// The simulated members of an image make, assembled, the image again (whole stripes of it); member 1 of
// a two-member RAID 0 with first sector 63 starts with the image's second stripe.
TEST(RaidSimulator, MembersAssembleToTheImage) {
    SALVOR_FAT_IMAGE(image, "fat16.img");
    TImageDisk source(image);
    const uint64_t blocks = source.getBlockCount();
    std::vector<uint8_t> want(blocks * 512);
    ASSERT_TRUE(source.readBlocks(std::span<uint8_t>(want), 0));
    const TRAIDParameters layouts[] = {
        TRAIDParameters(TRAIDType::RAID5, 3, 63, 128, TParityRotation::backwarddyn),
        TRAIDParameters(TRAIDType::RAID0, 2, 63, 128, TParityRotation::none),
        TRAIDParameters(TRAIDType::RAID5, 4, 0, 16, TParityRotation::forwarddelay)};
    for (const TRAIDParameters& layout : layouts) {
        SCOPED_TRACE(ParityRotationName(layout.parityRotation()));
        TDiskManager manager;
        const auto simulator = TRAIDSimulator::Create(manager, &source, layout);
        ASSERT_EQ(simulator->members().size(), layout.diskCount());
        EXPECT_EQ(simulator->members()[0]->getID(), simulator->name() + "_00");
        TRAIDDisk raid;
        for (uint32_t i = 0; i < layout.diskCount(); ++i) raid.setMemberDisk(i, simulator->members()[i]);
        ASSERT_TRUE(raid.setParameters(layout));
        ASSERT_TRUE(raid.open(false));
        const uint64_t whole = raid.getBlockCount();
        ASSERT_GT(whole, blocks - uint64_t(layout.dataColumns()) * 128);
        std::vector<uint8_t> got(whole * 512);
        ReadStatus status;
        ASSERT_TRUE(raid.readBlocks(std::span<uint8_t>(got), 0, status));
        EXPECT_FALSE(status.skipped());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
        if (!layout.hasParity()) {
            std::vector<uint8_t> block(512);
            TDisk* member1 = simulator->members()[1];
            ASSERT_TRUE(member1->open(false));
            ASSERT_TRUE(member1->readBlocks(std::span<uint8_t>(block), 63));
            EXPECT_TRUE(std::equal(block.begin(), block.end(), want.begin() + 128 * 512));
            member1->close();
        }
        raid.teardown();
        manager.clearDisks();
    }
    source.teardown();
}

}  // namespace
}  // namespace salvor
