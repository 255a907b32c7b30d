// The RAID dialog: its decisions without widgets (controls by state, fields to a layout or a refusal,
// the combination rows and their order, the member candidates), the products file shipped beside the
// program, and the dialog in the main window over members split from a real FAT image: the probe's first
// combination is the layout the members were made with, OK lists the set, and a deleted-file scan of the
// set finds the deleted files of the original with the same content.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <fstream>
#include <sstream>

#include "core/settings_sandbox.h"  // tests/core
#include "disk/disk_manager.h"
#include "disk/memory_disk.h"
#include "disk/partition.h"
#include "disk/raid_disk.h"
#include "disk/raid_fixtures.h"  // tests/disk
#include "disk/raid_probe.h"
#include "support/captured_log.h"
#include "support/probe_run.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/progress_dialog.h"
#include "ui/tools/raid_dialog.h"
#include "ui/tools/raid_dialog_logic.h"

using namespace salvor;

namespace {

std::string productsText() {
    std::ifstream in(SALVOR_SOURCE_DIR "/ui/raidproducts.ini", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::unique_ptr<TDisk> memoryDisk(const std::string& name, uint64_t blocks, uint32_t blockSize = 512) {
    return std::make_unique<TMemoryDisk>(std::vector<uint8_t>(), blocks, blockSize, name);
}

std::string describe(const TRAIDParameters& p) {
    std::ostringstream s;
    s << RAIDTypeName(p.type()) << " order " << p.diskOrderToString() << ", first " << p.getFirstSector(0)
      << ", stripe " << p.stripeSectors() << ", " << ParityRotationName(p.parityRotation());
    return s.str();
}

}  // namespace

// --- without widgets ---

TEST(RaidDialogLogic, ControlsFollowTheTypeTheMembersAndTheProbe) {
    struct Case {
        const char* what;
        RaidDialogState state;
        bool ok, start, cancelScan, stripeParity, none, rotations, member2, member3;
    };
    auto state = [](TRAIDType type, uint32_t chosen, bool scanning, uint32_t count = 3, bool probe = true) {
        RaidDialogState s;
        s.type = type;
        s.chosenMembers = chosen;
        s.scanning = scanning;
        s.diskCount = count;
        s.allowProbe = probe;
        s.haveProduct = true;
        return s;
    };
    const Case cases[] = {
        {"no member chosen", state(TRAIDType::RAID0, 0, false), false, false, false, true, true, false, true,
         false},
        {"RAID 0", state(TRAIDType::RAID0, 2, false), true, true, false, true, true, false, true, false},
        {"RAID 5", state(TRAIDType::RAID5, 3, false), true, true, false, true, false, true, true, false},
        {"JBOD", state(TRAIDType::JBOD, 2, false), true, false, false, false, false, false, true, false},
        {"no probe for the product", state(TRAIDType::RAID5, 2, false, 3, false), true, false, false, true,
         false, true, true, false},
        {"probing", state(TRAIDType::RAID5, 3, true), false, false, true, true, false, false, false, false},
        {"four members", state(TRAIDType::RAID5, 3, false, 4), true, true, false, true, false, true, true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RaidControls r = raidControls(c.state);
        EXPECT_EQ(r.okEnabled, c.ok);
        EXPECT_EQ(r.startScanEnabled, c.start);
        EXPECT_EQ(r.cancelScanEnabled, c.cancelScan);
        EXPECT_EQ(r.stripeAndParityVisible, c.stripeParity);
        EXPECT_EQ(r.probeNoneEnabled, c.none);
        EXPECT_EQ(r.probeRotationsEnabled, c.rotations);
        EXPECT_EQ(r.memberEnabled[2], c.member2);
        EXPECT_EQ(r.memberEnabled[3], c.member3);
        EXPECT_FALSE(r.memberEnabled[13]);
        EXPECT_EQ(r.progressVisible, c.state.scanning);
    }
}

TEST(RaidDialogLogic, FieldsMakeALayoutOrAreRefusedWithTheReason) {
    auto a = memoryDisk("a", 1000), b = memoryDisk("b", 1000), c = memoryDisk("c", 1000);
    RaidDialogInput good;
    good.type = TRAIDType::RAID5;
    good.diskCount = 3;
    good.members = {a.get(), b.get(), c.get()};
    good.firstSectors = {"63", "64", "65", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"};
    good.stripeSectors = "128";
    good.parityIndex = static_cast<int32_t>(TParityRotation::forwarddelay);
    good.diskOrder = "3-1-2";
    RaidRefusal why;
    const auto params = raidParametersFromInput(good, &why);
    ASSERT_TRUE(params) << why.key;
    EXPECT_EQ(params->diskOrderToString(), "3-1-2");
    EXPECT_EQ(params->stripeSectors(), 128);
    EXPECT_EQ(params->parityRotation(), TParityRotation::forwarddelay);
    // Each member's first sector goes to the position the member stands at.
    EXPECT_EQ(params->getFirstSector(0), 65u);
    EXPECT_EQ(params->getFirstSector(1), 63u);
    EXPECT_EQ(params->getFirstSector(2), 64u);

    struct Case {
        const char* what;
        std::function<void(RaidDialogInput&)> change;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"stripe not a number", [](RaidDialogInput& in) { in.stripeSectors = "12a"; },
         "raid_error_stripesize", "12a"},
        {"stripe 0", [](RaidDialogInput& in) { in.stripeSectors = "0"; }, "raid_error_stripesize", "0"},
        {"stripe negative", [](RaidDialogInput& in) { in.stripeSectors = "-8"; }, "raid_error_stripesize",
         "-8"},
        {"stripe past 32 bits", [](RaidDialogInput& in) { in.stripeSectors = "4294967296"; },
         "raid_error_stripesize", "4294967296"},
        {"member named twice", [](RaidDialogInput& in) { in.diskOrder = "1-1-2"; }, "raid_error_diskorder",
         "1-1-2"},
        {"member that is not there", [](RaidDialogInput& in) { in.diskOrder = "1-2-4"; },
         "raid_error_diskorder", "1-2-4"},
        {"order too short", [](RaidDialogInput& in) { in.diskOrder = "1-2"; }, "raid_error_diskorder", "1-2"},
        {"start sector not a number", [](RaidDialogInput& in) { in.firstSectors[1] = "6 3"; },
         "raid_error_startsector", "2"},
        {"start sector empty", [](RaidDialogInput& in) { in.firstSectors[2] = ""; }, "raid_error_startsector",
         "3"},
        {"start sector past the member", [](RaidDialogInput& in) { in.firstSectors[0] = "1000"; },
         "raid_error_startsector", "1"},
        {"no member", [](RaidDialogInput& in) { in.members = {}; }, "raid_error_nomember", ""},
        {"one disk", [](RaidDialogInput& in) { in.diskCount = 1; }, "raid_error_diskcount", "1"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        RaidDialogInput in = good;
        k.change(in);
        RaidRefusal refusal;
        EXPECT_FALSE(raidParametersFromInput(in, &refusal));
        EXPECT_EQ(refusal.key, k.key);
        EXPECT_EQ(refusal.value, k.value);
    }
    // A JBOD set has no stripe: its field is not read.
    RaidDialogInput jbod = good;
    jbod.type = TRAIDType::JBOD;
    jbod.stripeSectors = "";
    EXPECT_TRUE(raidParametersFromInput(jbod, &why)) << why.key;
    // A missing member leaves a set that RAID 5 can still read.
    RaidDialogInput degraded = good;
    degraded.members[1] = nullptr;
    EXPECT_TRUE(raidParametersFromInput(degraded, &why)) << why.key;
}

TEST(RaidDialogLogic, MembersDifferingInSectorSizeAreTold) {
    auto a = memoryDisk("a", 100, 512), b = memoryDisk("b", 100, 4096);
    RaidDialogInput in;
    in.diskCount = 2;
    in.members = {a.get(), nullptr};
    EXPECT_FALSE(raidMembersDifferInBlockSize(in));
    in.members[1] = b.get();
    EXPECT_TRUE(raidMembersDifferInBlockSize(in));
}

TEST(RaidDialogLogic, CombinationRowsListThePositiveScoresAndSortByAColumn) {
    std::vector<ProbeCombination> probed(4);
    const double scores[] = {2.5, 1.0000000001, 0.0, -1};
    const int32_t stripes[] = {16, 128, 64, 32};
    for (size_t i = 0; i < probed.size(); ++i) {
        probed[i].index = static_cast<int32_t>(i);
        probed[i].params = TRAIDParameters(TRAIDType::RAID5, 3, 63, stripes[i], TParityRotation::backwarddyn);
        probed[i].score = scores[i];
    }
    probed[1].params.setParityRotation(TParityRotation::forward);
    probed[1].params.setDiskOrder({2, 0, 1});
    std::vector<RaidCombinationRow> rows = raidCombinationRows(probed);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].cells,
              (std::array<std::string, 6>{"0", "1-2-3", "63", "16", "backwarddyn", "2.5000000000"}));
    EXPECT_EQ(rows[1].cells,
              (std::array<std::string, 6>{"1", "3-1-2", "63", "128", "forward", "1.0000000001"}));

    auto column = [&rows](size_t c) {
        std::vector<std::string> cells;
        for (const auto& r : rows) cells.push_back(r.cells[c]);
        return cells;
    };
    RaidSortState sort;
    sort.click(3);  // stripe: largest first
    sortRaidRows(rows, sort);
    EXPECT_EQ(column(3), (std::vector<std::string>{"128", "16"}));
    sort.click(3);  // again: smallest first
    sortRaidRows(rows, sort);
    EXPECT_EQ(column(3), (std::vector<std::string>{"16", "128"}));
    sort.click(4);  // rotation: as text, ascending
    sortRaidRows(rows, sort);
    EXPECT_EQ(column(4), (std::vector<std::string>{"backwarddyn", "forward"}));
    EXPECT_EQ(compareRaidCells("9", "10", 0, false), 1);  // as numbers, not as text
    EXPECT_EQ(compareRaidCells("1.5", "1.5", 5, true), 0);
}

TEST(RaidDialogLogic, MemberCandidatesAreTheDisksAndPartitionsButNoRaidSet) {
    TDiskManager manager;
    auto fixed = memoryDisk("fixed", 2048);
    fixed->setDiskType(TDiskType::Fixed);
    auto stick = memoryDisk("stick", 4096);
    stick->setDiskType(TDiskType::Removable);
    TDisk* stickDisk = stick.get();
    ASSERT_TRUE(stick->addPartition(std::make_unique<TPartition>("part", stickDisk, 2048, 4095)));
    ASSERT_TRUE(manager.addDisk(fixed));
    ASSERT_TRUE(manager.addDisk(stick));
    auto raid = std::make_unique<TRAIDDisk>("hwraid0");
    raid->setMemberDisk(0, stickDisk);
    raid->setParameters(TRAIDParameters(TRAIDType::RAID0, 2, 0, 16, TParityRotation::none));
    ASSERT_NE(manager.addRAIDDisk(std::move(raid), false), nullptr);

    auto texts = [&manager](bool showFixed) {
        std::vector<std::string> out;
        for (const RaidMemberChoice& c : raidMemberChoices(manager, showFixed)) out.push_back(c.text);
        return out;
    };
    EXPECT_EQ(texts(true),
              (std::vector<std::string>{"<missing>", "fixed, 1 MB", "stick, 2 MB", "   part, 1 MB"}));
    EXPECT_EQ(texts(false), (std::vector<std::string>{"<missing>", "stick, 2 MB", "   part, 1 MB"}));
    EXPECT_EQ(raidMemberChoices(manager, true)[3].disk, stickDisk->getPartition(0));
}

TEST(RaidProductsFile, TheShippedFileReadsWithoutRefusals) {
    test::CapturedLog log;
    TRAIDProductsFile products(productsText());
    ASSERT_GE(products.getCount(), 3);
    EXPECT_EQ(log.count(TLogLevel::Warning, ""), 0) << log.all();
    // The id the main window gives a new set.
    EXPECT_GE(products.indexOf("hwraid0"), 0);
    bool raid0 = false, raid5 = false, jbod = false;
    for (int32_t i = 0; i < products.getCount(); ++i) {
        const TRAIDProduct& p = *products.getProduct(i);
        SCOPED_TRACE(p.productID);
        EXPECT_FALSE(p.name.empty());
        if (p.type == TRAIDType::JBOD) {
            jbod = true;
            EXPECT_FALSE(p.allowProbe);
            continue;
        }
        EXPECT_TRUE(p.allowProbe);
        EXPECT_GT(p.defaultStripeSize, 0);
        EXPECT_FALSE(parseNumberList(p.probeFirstSectors, 0, kMaxProbeFirstSector, 64).empty());
        EXPECT_FALSE(parseNumberList(p.probeStripeSizes, 1, kMaxProbeStripeSectors, 64).empty());
        if (p.type == TRAIDType::RAID0) {
            raid0 = true;
            EXPECT_EQ(p.probeParityRotations, rotationBit(TParityRotation::none));
        } else {
            raid5 = true;
            EXPECT_EQ(p.probeParityRotations, 0x7Eu);  // the six rotations with parity
            EXPECT_NE(p.defaultParityRotation, TParityRotation::none);
        }
    }
    EXPECT_TRUE(raid0 && raid5 && jbod);
}
