// The RAID dialog: its decisions without widgets (controls by state, fields to a layout or a refusal,
// the combination rows and their order, the member candidates), the products file shipped beside the
// program, and the dialog in the main window over members split from a real FAT image: the probe's first
// combination is the layout the members were made with, OK lists the set, and a deleted-file scan of the
// set finds the deleted files of the original with the same content.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/settings_sandbox.h"  // tests/core
#include "disk/disk_manager.h"
#include "disk/memory_disk.h"
#include "disk/partition.h"
#include "disk/raid_disk.h"
#include "disk/raid_fixtures.h"  // tests/disk
#include "disk/raid_probe.h"
#include "platform/shell.h"
#include "raid_products_text.h"
#include "support/captured_log.h"
#include "support/probe_run.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/progress_dialog.h"
#include "ui/raid_sets.h"
#include "ui/tools/raid_dialog.h"
#include "ui/tools/raid_dialog_logic.h"
#include "ui/window_doubles.h"  // tests/ui

using namespace salvor;

namespace {

// The disk is all size and no content: an empty vector under a stated number of blocks, enough for
// tests that look at sizes, names and sector sizes only. It is returned as the base type so that
// the same variable can be handed to the disk manager.
std::unique_ptr<TDisk> memoryDisk(const std::string& name, uint64_t blocks, uint32_t blockSize = 512) {
    return std::make_unique<TMemoryDisk>(std::vector<uint8_t>(), blocks, blockSize, name);
}

// Puts a layout into one line of text, so that a failed comparison prints both layouts whole. Only
// the first sector of position 0 is in the text; a test that cares about the other positions has
// to compare those itself.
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
        // The cases below fill these flags by position, and swapping two of them still compiles.
        // member2 and member3 are indexes from zero, so they stand for the third and the fourth
        // member box.
        bool ok, start, cancelScan, stripeParity, none, rotations, member2, member3;
    };
    // By default the set has three members and a product that may be probed, so a case names only
    // what it changes. haveProduct is fixed to true: a dialog without a product is not among the
    // cases.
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
    // Two chosen members out of three are enough for OK. RAID 0 offers only the probe's "none" box
    // and RAID 5 only the rotations; JBOD hides stripe and parity and cannot be probed. While a
    // probe runs, its cancel button is the one control of these that stays enabled, and the member
    // boxes are locked as well.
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
        // No case has more than four members, so a box this far past the count must be disabled in
        // all of them.
        EXPECT_FALSE(r.memberEnabled[13]);
        // The progress display depends on the running probe alone, whatever the type or the
        // members.
        EXPECT_EQ(r.progressVisible, c.state.scanning);
    }
}

// One input that is known to be good is converted first; each refusal below is then that input
// with one thing changed, so the reported key can only come from that change.
TEST(RaidDialogLogic, FieldsMakeALayoutOrAreRefusedWithTheReason) {
    // A size of 1000 blocks makes 999 the last valid start sector, which the case with "1000"
    // relies on. The input holds plain pointers to these disks, so they have to outlive it.
    auto a = memoryDisk("a", 1000), b = memoryDisk("b", 1000), c = memoryDisk("c", 1000);
    RaidDialogInput good;
    good.type = TRAIDType::RAID5;
    good.diskCount = 3;
    good.members = {a.get(), b.get(), c.get()};
    // These texts stand in the order of the member boxes, not in stripe order. The entries past
    // diskCount are filled but belong to no member.
    good.firstSectors = {"63", "64", "65", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"};
    good.stripeSectors = "128";
    good.parityIndex = static_cast<int32_t>(TParityRotation::forwarddelay);
    // The order counts members from one. Position 0 is held by member 3, whose field says 65;
    // position 1 by member 1 with 63; position 2 by member 2 with 64.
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
        // Receives a fresh copy of the good input, so that no case sees the change made by the one
        // before it.
        std::function<void(RaidDialogInput&)> change;
        const char* key;
        // What the message shows the user. For a stripe or an order it is the text as typed; for a
        // start sector it is the number of the member counted from one, so a bad firstSectors[1]
        // reports "2".
        const char* value;
    };
    // 4294967296 is 2 to the power of 32, the first number that no longer fits 32 bits. The last
    // case leaves the order "3-1-2" naming three members for a set of one, and still the count is
    // what gets reported.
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
    // The count stays 3 and the order still names member 2: its place in the layout is kept and
    // only its disk is absent.
    degraded.members[1] = nullptr;
    EXPECT_TRUE(raidParametersFromInput(degraded, &why)) << why.key;
}

// Only members that are present are compared: with the second one null there is nothing to differ
// from, and the answer turns true once the 4096-byte disk stands beside the 512-byte one.
TEST(RaidDialogLogic, MembersDifferingInSectorSizeAreTold) {
    auto a = memoryDisk("a", 100, 512), b = memoryDisk("b", 100, 4096);
    RaidDialogInput in;
    in.diskCount = 2;
    in.members = {a.get(), nullptr};
    EXPECT_FALSE(raidMembersDifferInBlockSize(in));
    in.members[1] = b.get();
    EXPECT_TRUE(raidMembersDifferInBlockSize(in));
}

// The score shows four decimals (its whole part counts structures, its fraction weighs the rest); the
// Score column sorts by the scores themselves, also where four decimals show them equal.
TEST(RaidDialogLogic, CombinationRowsListThePositiveScoresAndSortByAColumn) {
    // Of the five scores, 0.0 and -1 give no row, so the rows left are those of indexes 0, 1 and
    // 4. The index stays with its row through every sort, which is how the checks below tell rows
    // with equal cells apart.
    std::vector<ProbeCombination> probed(5);
    const double scores[] = {2.5, 1.0000000001, 0.0, -1, 1.00002};
    const int32_t stripes[] = {16, 128, 64, 32, 256};
    for (size_t i = 0; i < probed.size(); ++i) {
        probed[i].index = static_cast<int32_t>(i);
        probed[i].params = TRAIDParameters(TRAIDType::RAID5, 3, 63, stripes[i], TParityRotation::backwarddyn);
        probed[i].score = scores[i];
    }
    probed[1].params.setParityRotation(TParityRotation::forward);
    // setDiskOrder counts from zero while the cell counts from one: {2, 0, 1} is shown as "3-1-2".
    probed[1].params.setDiskOrder({2, 0, 1});
    std::vector<RaidCombinationRow> rows = raidCombinationRows(probed);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].cells, (std::array<std::string, 6>{"0", "1-2-3", "63", "16", "backwarddyn", "2.5000"}));
    EXPECT_EQ(rows[1].cells, (std::array<std::string, 6>{"1", "3-1-2", "63", "128", "forward", "1.0000"}));
    // 1.00002 is cut to the same "1.0000" as 1.0000000001 in the row above, so the text of the two
    // cells can't decide their order.
    EXPECT_EQ(rows[2].cells[5], "1.0000");

    // Both helpers hold the rows by reference and so read them in the order the latest sort left.
    auto column = [&rows](size_t c) {
        std::vector<std::string> cells;
        for (const auto& r : rows) cells.push_back(r.cells[c]);
        return cells;
    };
    auto indexes = [&rows] {
        std::vector<int32_t> out;
        for (const auto& r : rows) out.push_back(r.index);
        return out;
    };
    // One state goes through all the clicks: a second click on the same column turns the direction
    // round, and a click on another column starts with that column's own first direction.
    RaidSortState sort;
    sort.click(3);  // stripe: largest first
    sortRaidRows(rows, sort);
    EXPECT_EQ(column(3), (std::vector<std::string>{"256", "128", "16"}));
    sort.click(3);  // again: smallest first
    sortRaidRows(rows, sort);
    EXPECT_EQ(column(3), (std::vector<std::string>{"16", "128", "256"}));
    sort.click(4);  // rotation: as text, ascending
    sortRaidRows(rows, sort);
    EXPECT_EQ(column(4), (std::vector<std::string>{"backwarddyn", "backwarddyn", "forward"}));
    sort.click(5);  // score: largest first
    sortRaidRows(rows, sort);
    // By the scores themselves 2.5 comes first, then 1.00002 (index 4), then 1.0000000001 (index
    // 1). A sort by the shown text would see a tie between the last two.
    EXPECT_EQ(indexes(), (std::vector<int32_t>{0, 4, 1}));
    sort.click(5);  // again: smallest first
    sortRaidRows(rows, sort);
    EXPECT_EQ(indexes(), (std::vector<int32_t>{1, 4, 0}));
    EXPECT_EQ(compareRaidCells("9", "10", 0, false), 1);  // as numbers, not as text
    EXPECT_EQ(compareRaidCells("1.5", "1.5", 5, true), 0);
}

// The rows a running probe delivers in steps end in the order of the finished list, whether or not a
// column was sorted meanwhile.
TEST(RaidDialogLogic, RowsMergedDuringTheProbeEndInTheFinishedOrder) {
    // Indexes 1 and 3 share the score 2.0, which tests the order of ties, and index 2 scores
    // nothing and must never become a row.
    const double scores[] = {0.5, 2.0, 0.0, 2.0, 1.25, 3.0, 0.75};
    std::vector<ProbeCombination> probed(std::size(scores));
    for (size_t i = 0; i < probed.size(); ++i) {
        probed[i].index = static_cast<int32_t>(i);
        // The stripes repeat as 8, 16, 32, 8, 16, 32, 8, so sorting by stripe leaves ties too, and
        // these must fall the same way in the merged rows as in the finished list.
        probed[i].params = TRAIDParameters(TRAIDType::RAID0, 2, 0, static_cast<int32_t>(8 << (i % 3)),
                                           TParityRotation::none);
        probed[i].score = scores[i];
    }
    std::vector<ProbeCombination> finished = probed;
    // The finished order by index is 5, 1, 3, 4, 6, 0, 2. The sort has to be stable: it keeps 1
    // before 3 at equal scores, and the merged rows are held to exactly that.
    std::stable_sort(finished.begin(), finished.end(),
                     [](const ProbeCombination& a, const ProbeCombination& b) { return a.score > b.score; });
    auto indexes = [](const std::vector<RaidCombinationRow>& rows) {
        std::vector<int32_t> out;
        for (const RaidCombinationRow& r : rows) out.push_back(r.index);
        return out;
    };
    // -1 stands for a list whose header was not clicked, 3 for the stripe column clicked once.
    for (const int column : {-1, 3}) {
        SCOPED_TRACE("sorted by column " + std::to_string(column));
        RaidSortState sort;
        if (column >= 0) sort.click(column);
        std::vector<RaidCombinationRow> want = raidCombinationRows(finished);
        sortRaidRows(want, sort);
        std::vector<RaidCombinationRow> rows;
        // Half-open ranges that together cover all seven combinations once. The middle one
        // delivers only index 2, whose score is zero, so it is a step that brings no row.
        for (const auto& [from, to] : {std::pair<size_t, size_t>{0, 2}, {2, 3}, {3, 7}}) {
            mergeProbedRows(rows,
                            std::vector<ProbeCombination>(probed.begin() + static_cast<ptrdiff_t>(from),
                                                          probed.begin() + static_cast<ptrdiff_t>(to)),
                            sort);
            // The order by score is promised after each step only when no column was sorted; with
            // the stripe column sorted, only the final order is compared.
            for (size_t r = 1; r < rows.size() && column < 0; ++r)
                EXPECT_GE(rows[r - 1].score, rows[r].score);
        }
        EXPECT_EQ(indexes(rows), indexes(want));
    }
}

// A RAID set is really in the manager's list here, built on one of the other disks, so its absence
// from the choices shows that it was left out and not merely unknown.
TEST(RaidDialogLogic, MemberCandidatesAreTheDisksAndPartitionsButNoRaidSet) {
    TDiskManager manager;
    auto fixed = memoryDisk("fixed", 2048);
    fixed->setDiskType(TDiskType::Fixed);
    auto stick = memoryDisk("stick", 4096);
    stick->setDiskType(TDiskType::Removable);
    // Taken before the manager receives the disk, because the partition, the RAID member and the
    // last check all need the pointer afterwards.
    TDisk* stickDisk = stick.get();
    // Both ends belong to the partition: blocks 2048 to 4095 are 2048 blocks of 512 bytes, the
    // 1.00M expected below.
    ASSERT_TRUE(stick->addPartition(std::make_unique<TPartition>("part", stickDisk, 2048, 4095)));
    ASSERT_TRUE(manager.addDisk(fixed));
    ASSERT_TRUE(manager.addDisk(stick));
    auto raid = std::make_unique<TRAIDDisk>("hwraid0");
    raid->setMemberDisk(0, stickDisk);
    raid->setParameters(TRAIDParameters(TRAIDType::RAID0, 2, 0, 16, TParityRotation::none));
    ASSERT_NE(manager.addRAIDDisk(std::move(raid), false), nullptr);

    // The flag decides only about fixed disks. The removable disk, its partition and the entry for
    // a missing member are listed either way.
    auto texts = [&manager](bool showFixed) {
        std::vector<std::string> out;
        for (const RaidMemberChoice& c : raidMemberChoices(manager, showFixed)) out.push_back(c.text);
        return out;
    };
    EXPECT_EQ(texts(true),
              (std::vector<std::string>{"<missing>", "fixed, 1.00M", "stick, 2.00M", "   part, 1.00M"}));
    EXPECT_EQ(texts(false), (std::vector<std::string>{"<missing>", "stick, 2.00M", "   part, 1.00M"}));
    // Entry 3 is the indented partition, after the missing entry and the two disks. Its pointer is
    // the partition itself and not the disk it lies on, so choosing it makes the partition the
    // member.
    EXPECT_EQ(raidMemberChoices(manager, true)[3].disk, stickDisk->getPartition(0));
}

TEST(RaidProductsFile, TheShippedFileReadsWithoutRefusals) {
    // Starts capturing before the products text is read; warnings raised while reading would
    // otherwise be missed by the count below.
    test::CapturedLog log;
    TRAIDProductsFile products(test::raidProductsText());
    ASSERT_GE(products.getCount(), 3);
    EXPECT_EQ(log.count(TLogLevel::Warning, ""), 0) << log.all();
    // The id the main window gives a new set.
    EXPECT_GE(products.indexOf("hwraid0"), 0);
    // Set as the loop meets each level. Without them the loop would pass just as well over a file
    // that lacks a level altogether.
    bool raid0 = false, raid5 = false, jbod = false;
    for (int32_t i = 0; i < products.getCount(); ++i) {
        const TRAIDProduct& p = *products.getProduct(i);
        SCOPED_TRACE(p.productID);
        EXPECT_FALSE(p.name.empty());
        if (p.type == TRAIDType::JBOD) {
            jbod = true;
            // A JBOD product can't be probed, so the checks of its stripe and of the probe's lists
            // are skipped.
            EXPECT_FALSE(p.allowProbe);
            continue;
        }
        EXPECT_TRUE(p.allowProbe);
        EXPECT_GT(p.defaultStripeSize, 0);
        // Both lists are kept as text and read within the probe's limits. If none of the numbers
        // were usable, the probe would have no start sector or no stripe to try.
        EXPECT_FALSE(parseNumberList(p.probeFirstSectors, 0, kMaxProbeFirstSector, 64).empty());
        EXPECT_FALSE(parseNumberList(p.probeStripeSizes, 1, kMaxProbeStripeSectors, 64).empty());
        if (p.type == TRAIDType::RAID0) {
            raid0 = true;
            EXPECT_EQ(p.probeParityRotations, rotationBit(TParityRotation::none));
        } else {
            // Whatever is neither JBOD nor RAID 0 lands here, so a product of a further level
            // would be held to the rules of RAID 5 until it gets a branch of its own.
            raid5 = true;
            EXPECT_EQ(p.probeParityRotations, 0x7Eu);  // the six rotations with parity
            EXPECT_NE(p.defaultParityRotation, TParityRotation::none);
        }
    }
    EXPECT_TRUE(raid0 && raid5 && jbod);
}

// --- the dialog in the main window ---

namespace {

using test::NoMachineDisks;

// The result points into the list passed in, so that list has to stay alive and unchanged while
// the result is used. A name that is not there gives nullptr, on which the tests skip.
const test::RaidSet* findSet(const std::vector<test::RaidSet>& sets, const std::string& name) {
    for (const test::RaidSet& s : sets)
        if (s.name == name) return &s;
    return nullptr;
}

// A main window with the member images of one set already open. The window's disk manager owns the
// disks; the members field only points at them, which makes those pointers useless once the window
// is gone. A test may hand them to the dialog as long as the session lives.
struct RaidSession {
    test::CapturedLog log{TLogLevel::Info};
    test::SettingsSandbox sandbox{"salvor"};
    ScriptedAsker asker;
    ScriptedFileDialogs files;
    std::unique_ptr<TForm1> window;
    // In the order of the set's files, so that members[m] belongs to files[m].
    std::vector<TDisk*> members;

    // The order counts: the configuration has to exist before values are written to it, the values
    // are in place before the window is made, and the dialog has to be created before form() is
    // used.
    explicit RaidSession(const test::RaidSet& set) {
        InitConfig();
        Config()->WriteValue("main", "autoRefreshDevices", false);
        Language().setliffoldername("lang");
        window = std::make_unique<TForm1>(asker, files, std::make_unique<NoMachineDisks>());
        window->setProgressForm(new TProgressForm(window.get()));
        window->raidSets().createForm(test::raidProductsText());
        window->show();
        for (const std::string& file : set.files) EXPECT_TRUE(window->openImageFile(file)) << file;
        // The images are looked up by file name, so the order in which the manager lists them
        // doesn't matter. A file that failed to open adds nothing and shifts the later ones, so
        // the count should be checked before indexing by member.
        for (const std::string& file : set.files)
            for (int32_t i = 0; i < window->diskManager()->getDiskCount(); ++i)
                if (auto* image = dynamic_cast<TImageDisk*>(window->diskManager()->getDisk(i));
                    image && image->imageFileName() == file)
                    members.push_back(image);
    }
    // The window goes first, while the asker, the file dialogs, the settings and the log it was
    // working with still exist.
    ~RaidSession() { window.reset(); }

    TRAIDForm& form() { return *window->raidSets().form(); }

    // The product of the set's type, the member count and the members in their files' order.
    void describeMembers(const test::RaidSet& set) {
        // The type is chosen before anything else because another type brings its own default
        // values into the fields. The count follows, and only then the members, since boxes past
        // the count are disabled.
        TRAIDForm& f = form();
        // Used only in the message of a failed check; the choice in the box goes by the shown
        // text, which must begin with the level's name and end with "mainboard".
        const char* product = set.type == TRAIDType::RAID5 ? "hwraid5" : "hwraid0";
        for (int i = 0; i < f.typeBox()->count(); ++i)
            if (f.typeBox()->itemText(i).endsWith(QStringLiteral("mainboard")) &&
                f.typeBox()->itemText(i).startsWith(QString::fromLatin1(RAIDTypeName(set.type))))
                f.typeBox()->setCurrentIndex(i);
        // A failed ASSERT leaves only this method, not the test that called it: the test then
        // carries on with no members chosen.
        ASSERT_TRUE(f.typeBox()->currentText().startsWith(QString::fromLatin1(RAIDTypeName(set.type))))
            << product;
        f.countBox()->setValue(static_cast<int>(set.members));
        for (uint32_t m = 0; m < set.members; ++m) f.chooseMember(m, members[m]);
    }

    // The listed RAID set, nullptr when none.
    TRAIDDisk* listedSet() const {
        // Returns the first RAID set in the list, which is enough because a session starts with
        // plain images and adds at most one set.
        for (int32_t i = 0; i < window->diskManager()->getDiskCount(); ++i)
            if (auto* raid = dynamic_cast<TRAIDDisk*>(window->diskManager()->getDisk(i))) return raid;
        return nullptr;
    }
};

std::string levelWord(TRAIDType t) {
    return t == TRAIDType::JBOD ? "jbod" : t == TRAIDType::RAID5 ? "5" : "0";
}

// salvor-probe's arguments that read the member files as the set with these parameters.
std::vector<std::string> probeRaidArgs(const test::RaidSet& set, const TRAIDParameters& p) {
    // The command takes the order separated by commas, unlike the dashes in the dialog's field.
    std::string order;
    for (uint32_t i = 0; i < p.diskCount(); ++i) order += (i ? "," : "") + std::to_string(p.diskAt(i));
    // The start sector of position 0 is given for the whole set, so this fits only sets whose
    // members all start at the same sector. The stripe goes over in bytes: 16 sectors become 8192.
    std::vector<std::string> args = {"raid",
                                     "--level",
                                     levelWord(p.type()),
                                     "--first",
                                     std::to_string(p.getFirstSector(0)),
                                     "--order",
                                     order,
                                     "--stripe",
                                     std::to_string(p.stripeSectors() * 512)};
    // A level without parity gets no rotation argument at all.
    if (p.hasParity()) args.insert(args.end(), {"--parity", ParityRotationName(p.parityRotation())});
    args.insert(args.end(), set.files.begin(), set.files.end());
    // Ends the list of member files; the caller appends the command to run on the assembled set
    // after it.
    args.push_back("--");
    return args;
}

}  // namespace

TEST(RaidDialogWindow, TheProbeFindsTheLayoutAndTheListedSetScansLikeTheOriginal) {
    SALVOR_NEED_PROBE();
    SALVOR_RAID_SETS(sets);
    for (const char* name : {"fat-r0-s16", "fat-r5-backwarddyn"}) {
        const test::RaidSet* set = findSet(sets, name);
        // Skipping leaves the whole test, so when the first set is absent the second is not tried
        // either.
        if (!set) GTEST_SKIP() << "no set " << name;
        SCOPED_TRACE(name);
        RaidSession session(*set);
        ASSERT_EQ(session.members.size(), set->members);
        // Filled inside the runner and compared after it has returned, when the dialog is already
        // done.
        std::vector<RaidCombinationRow> probed;
        // The runner takes the place of showing the dialog to a user: the action below calls it
        // with the form, and its return value says whether the dialog was accepted.
        session.window->raidSets().setRunner([&](TRAIDForm& form) {
            session.describeMembers(*set);
            EXPECT_TRUE(form.startScanButton()->isEnabled());
            form.startScanButton()->click();
            // The click returns at once and the probe goes on in the background; OK stays disabled
            // until it has ended.
            EXPECT_TRUE(form.scanning());
            EXPECT_FALSE(form.okButton()->isEnabled());
            EXPECT_TRUE(form.waitForProbe());
            probed = form.combinationRows();
            EXPECT_EQ(form.combinationList()->topLevelItemCount(), static_cast<int>(probed.size()));
            // With no row to choose the dialog counts as not accepted, and the check after the
            // action reports the failure together with the log.
            if (probed.empty()) return false;
            // Making a row current copies its layout into the fields, which the stripe field
            // shows, so OK then accepts the probe's finding without anything being typed.
            form.combinationList()->setCurrentItem(form.combinationList()->topLevelItem(0));
            EXPECT_EQ(form.stripeEdit()->text().toStdString(), std::to_string(set->stripe));
            form.okButton()->click();
            return form.result() == QDialog::Accepted;
        });
        session.window->ActionReconstructRAIDExecute();
        ASSERT_FALSE(probed.empty()) << session.log.all();
        const TRAIDParameters truth = set->parameters();
        EXPECT_EQ(describe(probed[0].params), describe(truth));

        TRAIDDisk* raid = session.listedSet();
        ASSERT_NE(raid, nullptr);
        EXPECT_EQ(describe(raid->parameters()), describe(truth));
        EXPECT_EQ(raid->productID(), set->type == TRAIDType::RAID5 ? "hwraid5" : "hwraid0");
        // A member keeps the slot of the box it was chosen in. The order of the stripes is held in
        // the parameters and doesn't move the disks.
        for (uint32_t m = 0; m < set->members; ++m)
            EXPECT_EQ(raid->getMemberDisk(m, false), session.members[m]);
        EXPECT_EQ(session.window->currentDisk(), raid);

        // The set the dialog described, scanned for deleted files, gives what the original gives.
        int code = -1;
        const auto original = test::parseProbeRows(
            test::runProbe({"scan", set->source, "--scenario", "deleted", "--md5"}, &code), true);
        ASSERT_EQ(code, 0);
        // Built from the parameters of the listed set and not from the known truth, so the scan
        // reads exactly what the dialog produced.
        auto args = probeRaidArgs(*set, raid->parameters());
        args.insert(args.end(), {"scan", "--scenario", "deleted", "--md5"});
        const auto assembled = test::parseProbeRows(test::runProbe(args, &code), true);
        ASSERT_EQ(code, 0);
        size_t deleted = 0;
        for (const auto& [path, row] : original) {
            // Files that aren't deleted, and rows without a checksum, have nothing to compare
            // here.
            if (!row.deleted || row.md5.empty()) continue;
            ++deleted;
            // Has to stop the test when the path is absent, because at() on the next lines would
            // throw.
            ASSERT_TRUE(assembled.count(path)) << path;
            EXPECT_EQ(assembled.at(path).md5, row.md5) << path;
            EXPECT_EQ(assembled.at(path).size, row.size) << path;
        }
        // Guards against a pass in which the loop found nothing to compare.
        EXPECT_GE(deleted, 2u);
    }
}

TEST(RaidDialogWindow, CancelStopsTheProbeAndCloseEndsIt) {
    SALVOR_RAID_SETS(sets);
    const test::RaidSet* set = findSet(sets, "fat-r5-backwarddyn");
    if (!set) GTEST_SKIP() << "no set fat-r5-backwarddyn";
    RaidSession session(*set);
    TRAIDForm& form = session.form();
    auto raid = std::make_unique<TRAIDDisk>("hwraid5");
    form.SetRaidDisk(raid.get());
    form.prepare(true);
    session.describeMembers(*set);
    form.probeDiskOrderBox()->setChecked(true);  // 6 orders: many combinations

    form.startScanButton()->click();
    ASSERT_TRUE(form.scanning());
    EXPECT_TRUE(form.cancelScanButton()->isEnabled());
    form.cancelScanButton()->click();
    // The cancel click only asks the probe to stop; the buttons are checked after the worker has
    // really ended.
    ASSERT_TRUE(form.waitForProbe(60));
    EXPECT_LT(form.combinationRows().size(), 6u * 6u * 6u * 6u);
    EXPECT_TRUE(form.okButton()->isEnabled());
    EXPECT_TRUE(form.startScanButton()->isEnabled());

    // Closing the dialog while the probe runs stops and joins its worker; the set is left as it was.
    const std::string before = describe(raid->parameters());
    form.startScanButton()->click();
    ASSERT_TRUE(form.scanning());
    form.reject();
    EXPECT_FALSE(form.scanning());
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_EQ(describe(raid->parameters()), before);
    // The form belongs to the session and outlives this set, which is destroyed first at the end
    // of the test. It must let go of its pointer before that.
    form.SetRaidDisk(nullptr);
    raid->teardown();
}

TEST(RaidDialogWindow, FieldsThatMakeNoSetAreRefusedAndTheSetKeepsItsValues) {
    SALVOR_RAID_SETS(sets);
    const test::RaidSet* set = findSet(sets, "fat-r0-s16");
    if (!set) GTEST_SKIP() << "no set fat-r0-s16";
    RaidSession session(*set);
    TRAIDForm& form = session.form();
    auto raid = std::make_unique<TRAIDDisk>("hwraid0");
    // Start sector 63 and stripe 128 differ from the real layout, so the final comparison can
    // succeed only if OK has written the fields into the set.
    raid->setParameters(TRAIDParameters(TRAIDType::RAID0, 2, 63, 128, TParityRotation::none));
    form.SetRaidDisk(raid.get());
    form.prepare(true);
    // Nothing chosen: neither OK nor the probe.
    EXPECT_FALSE(form.okButton()->isEnabled());
    EXPECT_FALSE(form.startScanButton()->isEnabled());
    session.describeMembers(*set);
    EXPECT_TRUE(form.okButton()->isEnabled());

    const std::string before = describe(raid->parameters());
    form.stripeEdit()->setText(QStringLiteral("1x6"));
    form.okButton()->click();
    EXPECT_NE(form.result(), QDialog::Accepted);
    // The refusal quotes the text as typed, and neither the parameters nor the members of the set
    // have been touched.
    EXPECT_TRUE(form.errorText().contains(QStringLiteral("1x6"))) << form.errorText().toStdString();
    EXPECT_EQ(describe(raid->parameters()), before);
    EXPECT_EQ(raid->getMemberDisk(0, false), nullptr);  // the members are taken only with OK

    // Another member count resets the order; another type its defaults, the same type keeps the edits.
    form.stripeEdit()->setText(QStringLiteral("32"));
    form.diskOrderEdit()->setText(QStringLiteral("2-1"));
    // Going to three members and back discards the typed "2-1"; each change of the count starts
    // again from the natural order.
    form.countBox()->setValue(3);
    EXPECT_EQ(form.diskOrderEdit()->text(), QStringLiteral("1-2-3"));
    form.countBox()->setValue(2);
    const int type = form.typeBox()->currentIndex();
    form.typeBox()->setCurrentIndex(type);
    EXPECT_EQ(form.stripeEdit()->text(), QStringLiteral("32"));
    // Picks any other entry, so the list needs at least two products. The typed 32 has to give way
    // to that product's default.
    form.typeBox()->setCurrentIndex(type == 0 ? 1 : 0);
    EXPECT_NE(form.stripeEdit()->text(), QStringLiteral("32"));
    // Coming back loads the defaults of the first type again, not the earlier edits, so stripe and
    // start sectors have to be typed once more below.
    form.typeBox()->setCurrentIndex(type);
    form.stripeEdit()->setText(QStringLiteral("16"));
    form.startSectorEdit(0)->setText(QStringLiteral("0"));
    form.startSectorEdit(1)->setText(QStringLiteral("0"));

    form.okButton()->click();
    EXPECT_EQ(form.result(), QDialog::Accepted) << form.errorText().toStdString();
    // A new set has no members yet, which is no error.
    EXPECT_FALSE(session.log.has(TLogLevel::Error, "disk count"));
    EXPECT_EQ(describe(raid->parameters()), describe(set->parameters()));
    EXPECT_EQ(raid->getMemberDisk(1, false), session.members[1]);
    form.SetRaidDisk(nullptr);
    raid->teardown();
}

// After a probe the dialog is still on the screen, the Score column shows four decimals and is not cut,
// and Help opens the program's help at the dialog's own section.
TEST(RaidDialogWindow, AfterAProbeTheDialogAndItsScoresShowWholeAndHelpOpensTheHelp) {
    SALVOR_RAID_SETS(sets);
    const test::RaidSet* set = findSet(sets, "fat-r0-s16");
    if (!set) GTEST_SKIP() << "no set fat-r0-s16";
    RaidSession session(*set);
    ScriptedDesktop desktop;
    session.window->setDesktop(&desktop);
    const std::filesystem::path help = std::filesystem::path(session.sandbox.appDir()) / "help";
    std::filesystem::create_directories(help);
    // The stream is a temporary and closes at the end of this statement, so the page is complete
    // on disk before Help is clicked.
    std::ofstream(help / "index.html") << "<html></html>";
    TRAIDForm& form = session.form();
    auto raid = std::make_unique<TRAIDDisk>("hwraid0");
    raid->setParameters(TRAIDParameters(TRAIDType::RAID0, 2, 63, 128, TParityRotation::none));
    // Scores as the probe gives them (structures plus a fraction), at once.
    form.setProbeRunner([](const TRAIDDisk&, const ProbeRequest&, const ProbeProgress&) {
        ProbeResult result;
        // The first two differ only from the fourth decimal on: they show as 15.9998 and 15.9997.
        // Their two digits before the point also make the widest text the column has to hold here.
        const double scores[] = {15.9997654, 15.99971, 3.25, 0.5};
        for (int32_t i = 0; i < 4; ++i) {
            ProbeCombination c;
            c.index = i;
            c.params = TRAIDParameters(TRAIDType::RAID0, 2, 63, 16 << i, TParityRotation::none);
            c.score = scores[i];
            c.scored = true;
            result.combinations.push_back(c);
        }
        return result;
    });
    form.SetRaidDisk(raid.get());
    form.prepare(true);
    session.describeMembers(*set);
    form.show();
    test::settle();
    // Put where a user may have dragged it: its right edge near the screen's.
    const QRect area = form.screen()->availableGeometry();
    // Leaves 8 pixels between the frame and the right edge, so any widening by more than that
    // would push the dialog off the screen unless it moves back.
    form.move(area.right() - form.frameGeometry().width() - 8, area.top() + 20);
    // The move and the layout take effect through the event loop; without this the sizes measured
    // later could be the old ones.
    test::settle();
    QTest::mouseClick(form.startScanButton(), Qt::LeftButton);
    ASSERT_TRUE(form.waitForProbe());
    test::settle();
    ASSERT_GT(form.combinationList()->topLevelItemCount(), 0);

    // The list made the dialog wider: it moved back so that the whole of it, Cancel too, is on the screen
    // (the test screen is 800 pixels wide).
    auto onScreen = [&area](const QWidget* w) {
        // A child's own position is relative to its parent, so its corner is mapped to the screen
        // before it is compared with the screen's area.
        return area.contains(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
    };
    EXPECT_TRUE(area.contains(form.frameGeometry())) << form.frameGeometry().width();
    EXPECT_TRUE(onScreen(form.findChild<QPushButton*>(QStringLiteral("ButtonCancel"))));
    // The options pane widens it further; it still fits a screen 1024 pixels wide.
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("ButtonProbeOptions")), Qt::LeftButton);
    test::settle();
    // With the pane open the dialog may be wider than the test screen, so only its width and its
    // left edge are checked here, not that the whole frame is visible.
    EXPECT_LE(form.frameGeometry().width(), 1024);
    EXPECT_GE(form.frameGeometry().left(), area.left());
    // Closes the pane again, so that the column is measured in the dialog as the probe left it.
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("ButtonProbeOptions")), Qt::LeftButton);
    test::settle();

    QTreeWidget* list = form.combinationList();
    const QString score = list->topLevelItem(0)->text(5);
    // The point and four decimals make five characters: "15.9998" has 7 and its point is at index
    // 2. A text without a point would give its length plus one and fail as well.
    EXPECT_EQ(score.size() - score.indexOf(QLatin1Char('.')), 5) << score.toStdString();
    QHeaderView* header = list->header();
    // The right edge of the last column has to lie inside the visible part of the list, and the
    // section has to be at least as wide as the text, or the score would be cut or shortened.
    EXPECT_LE(header->sectionViewportPosition(5) + header->sectionSize(5), list->viewport()->width());
    EXPECT_GE(header->sectionSize(5), list->fontMetrics().horizontalAdvance(score));

    ASSERT_NE(form.findChild<QPushButton*>(QStringLiteral("ButtonHelp")), nullptr);
    ASSERT_TRUE(form.findChild<QPushButton*>(QStringLiteral("ButtonHelp"))->isVisible());
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("ButtonHelp")), Qt::LeftButton);
    // Checked before the entry is read, and it also shows that one click opens the help only once.
    ASSERT_EQ(desktop.opened().size(), 1u);
    EXPECT_EQ(desktop.opened()[0], fileUri((help / "index.html").string()) + "#raid");
    form.reject();
    form.SetRaidDisk(nullptr);
    raid->teardown();
}
