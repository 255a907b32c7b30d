// The stripe arithmetic against layouts written out by hand, and the products file parser.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/exception.h"
#include "disk/raid_layout.h"

namespace salvor {
namespace {

// Rows 0..3 of a set, each cell the stripe block it holds or "P": where the arithmetic puts blocks 0.. .
std::vector<std::string> placedRows(uint32_t members, TParityRotation rotation) {
    // The stripe size and first sector play no part here: computeRowCol is given stripe numbers,
    // not blocks of the disk.
    const TRAIDParameters params(TRAIDType::RAID5, members, 0, 64, rotation);
    // Every cell starts as "P" and the loop overwrites those that receive data, so a "P" left over
    // means that no stripe was placed there. The parity column computeRowCol reports is not looked
    // at.
    std::vector<std::vector<std::string>> cells(4, std::vector<std::string>(members, "P"));
    // The loop has no bound of its own. It relies on rows growing with k, so a set of at least two
    // members is needed for it to end.
    for (uint64_t k = 0;; ++k) {
        uint64_t row = 0;
        uint32_t col = 0, parity = 0;
        params.computeRowCol(k, row, col, parity);
        // This has to come before the write, since cells holds rows 0 to 3 only.
        if (row >= 4) break;
        cells[row][col] = std::to_string(k);
    }
    std::vector<std::string> rows;
    for (const auto& r : cells) {
        std::string line;
        for (const auto& c : r) {
            if (!line.empty()) line += ' ';
            line += c;
        }
        rows.push_back(line);
    }
    return rows;
}

TEST(RaidLayout, PlacesStripesAsTheWorkedLayouts) {
    struct Case {
        uint32_t members;
        TParityRotation rotation;
        std::vector<std::string> rows;
    };
    using R = TParityRotation;
    // Each string is one row, with the members from left to right. In the dyn rotations the data
    // go on after the parity and wrap: row 1 of backwarddyn x3 has parity in column 1, so stripe 2
    // goes to column 2 and stripe 3 to column 0. In the delay rotations the parity stays put for
    // several rows: with three members it first moves in row 3, and with four members the four
    // rows are too few to show a move.
    const Case cases[] = {
        {3, R::forward, {"P 0 1", "2 P 3", "4 5 P", "P 6 7"}},
        {3, R::backward, {"0 1 P", "2 P 3", "P 4 5", "6 7 P"}},
        {3, R::forwarddyn, {"0 1 P", "P 2 3", "5 P 4", "6 7 P"}},
        {3, R::backwarddyn, {"0 1 P", "3 P 2", "P 4 5", "6 7 P"}},
        {3, R::forwarddelay, {"0 1 P", "2 3 P", "4 5 P", "P 6 7"}},
        {3, R::backwarddelay, {"0 1 P", "2 3 P", "4 5 P", "6 P 7"}},
        {4, R::forwarddyn, {"0 1 2 P", "P 3 4 5", "8 P 6 7", "10 11 P 9"}},
        {4, R::backwarddyn, {"0 1 2 P", "4 5 P 3", "8 P 6 7", "P 9 10 11"}},
        {4, R::backwarddelay, {"0 1 2 P", "3 4 5 P", "6 7 8 P", "9 10 11 P"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(ParityRotationName(c.rotation)) + " x" + std::to_string(c.members));
        EXPECT_EQ(placedRows(c.members, c.rotation), c.rows);
    }
    // Without parity all three columns take data, so two rows hold stripes 0 to 5. layoutTable
    // puts a space before each cell, the first one included.
    const TRAIDParameters raid0(TRAIDType::RAID0, 3, 0, 64, R::none);
    EXPECT_EQ(raid0.layoutTable(2), (std::vector<std::string>{" 0 1 2", " 3 4 5"}));
}

TEST(RaidLayout, EveryCellMapsBackToItsStripe) {
    for (uint32_t n = 2; n <= kMaxRAIDDisks; ++n) {
        for (size_t r = 0; r < kParityRotationNames.size(); ++r) {
            const auto rotation = static_cast<TParityRotation>(r);
            SCOPED_TRACE(std::string(ParityRotationName(rotation)) + " x" + std::to_string(n));
            const TRAIDParameters params(TRAIDType::RAID5, n, 0, 16, rotation);
            // The type stays RAID5 for the rotation none as well; it is the rotation that decides
            // whether a column is given up to parity.
            const uint32_t dataCols = rotation == TParityRotation::none ? n : n - 1;
            // The fullest case is two members with parity: one data stripe per row, so 500 stripes
            // reach row 499, within the 600 counters.
            std::vector<int> perRow(600, 0);
            for (uint64_t k = 0; k < 500; ++k) {
                uint64_t row = 0, back = 0;
                uint32_t col = 0, parity = n;
                params.computeRowCol(k, row, col, parity);
                ASSERT_LT(col, n);
                ASSERT_TRUE(params.computeStripeBlock(col, row, back));
                ASSERT_EQ(back, k);
                if (rotation != TParityRotation::none) {
                    ASSERT_NE(col, parity);
                    // The parity cell holds no stripe, so the reverse mapping has to refuse it
                    // instead of returning a neighbour's number.
                    ASSERT_FALSE(params.computeStripeBlock(parity, row, back));
                }
                ++perRow[row];
            }
            // The last rows are left out because 500 stripes need not fill them. With three data
            // columns 500 / 3 is 166, so rows 0 to 164 are checked, while row 166 gets only two
            // stripes.
            for (uint64_t row = 0; row + 1 < 500 / dataCols; ++row) ASSERT_EQ(perRow[row], int(dataCols));
            uint64_t ignored = 0;
            // Column n is the first one past the set.
            EXPECT_FALSE(params.computeStripeBlock(n, 0, ignored));
        }
    }
}

TEST(RaidLayout, DiskOrderTextMustNameEveryMemberOnce) {
    TRAIDParameters params(TRAIDType::RAID5, 3, 0, 64, TParityRotation::backwarddyn);
    EXPECT_EQ(params.diskOrderToString(), "1-2-3");
    // The text counts members from 1 and diskAt from 0, so "2-1-3" gives 1, 0, 2.
    ASSERT_TRUE(params.diskOrderFromString("2-1-3"));
    EXPECT_EQ(params.diskAt(0), 1);
    EXPECT_EQ(params.diskAt(1), 0);
    EXPECT_EQ(params.diskAt(2), 2);
    for (const char* bad :
         {"1-4-2", "1-x-2", "2-2-3", "1-2", "1-2-3-1", "", "0-1-2", "1--2-3", "-1-2-3", "1-2-3-"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(params.diskOrderFromString(bad));
        // The order kept is not the initial "1-2-3", so a refused text that had reset or partly
        // changed the order would show here.
        EXPECT_EQ(params.diskOrderToString(), "2-1-3");
    }
    EXPECT_FALSE(params.diskOrderFromString("1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16"));
}

TEST(RaidLayout, RefusesCountsAndPositionsOutsideTheSet) {
    TRAIDParameters params(TRAIDType::RAID0, 0, 7, 64, TParityRotation::none);
    EXPECT_EQ(params.diskCount(), 0u);
    // A count of 0 can come from the constructor, but setDiskCount takes neither 1 nor 15; 14 is
    // accepted.
    EXPECT_FALSE(params.setDiskCount(1));
    EXPECT_FALSE(params.setDiskCount(15));
    EXPECT_TRUE(params.setDiskCount(14));
    // Member 13 did not exist when the set was built with no members, yet it has the first sector
    // 7 given to the constructor.
    EXPECT_EQ(params.getFirstSector(13), 7u);
    EXPECT_THROW(params.setFirstSector(14, 1), EBadIndex);
    EXPECT_THROW(params.getFirstSector(14), EBadIndex);
    // A set without members places nothing and never divides by zero.
    const TRAIDParameters empty;
    uint64_t row = 0, block = 0;
    uint32_t col = 0, parity = 0;
    empty.computeRowCol(5, row, col, parity);
    EXPECT_FALSE(empty.computeStripeBlock(0, 0, block));
}

// The ids have gaps and one empty entry, which yields no product, so soft, child, looping and
// strict become products 0 to 3. The sections base, middle and other have no id and serve only
// through defaults keys; middle also names a section that does not exist.
const char kProducts[] = "[ids]\n"
                         "0=soft\n"
                         "5=child\n"
                         "7=\n"
                         "9=looping\n"
                         "12=strict\n"
                         "[base]\n"
                         "type=RAID5\n"
                         "allowProbe=1\n"
                         "defaultStripeSize=128\n"
                         "probeStripeSizes=64 128\n"
                         "[middle]\n"
                         "defaults=base nosuchsection\n"
                         "defaultFirstSector=63\n"
                         "defaultParityRotation=backwarddyn\n"
                         "[soft]\n"
                         "name=Software RAID\n"
                         "type=JBOD\n"
                         "[child]\n"
                         "defaults=middle\n"
                         "name=Child\n"
                         "type=raid5\n"
                         "probeParityRotations=forward  backward\n"
                         "probeDiskOrder=yes\n"
                         "[looping]\n"
                         "defaults=looping other\n"
                         "name=Loop\n"
                         "[other]\n"
                         "defaults=looping\n"
                         "defaultStripeSize=32\n"
                         "[strict]\n"
                         "defaults=base\n"
                         "type=RAID6\n"
                         "defaultStripeSize=12x\n"
                         "defaultFirstSector=-5\n"
                         "defaultParityRotation=Forward\n"
                         "probeFirstSectors=0 63 4096 abc 2048\n"
                         "probeStripeSizes=0 16 2048 1024\n"
                         "probeParityRotations=forward sideways backwarddyn\n";

TEST(RaidProducts, ReadsTemplatesAndRefusesBadValues) {
    const TRAIDProductsFile file(kProducts);
    // This must stop the test on a wrong count, because the products are dereferenced below by
    // position.
    ASSERT_EQ(file.getCount(), 4);
    EXPECT_EQ(file.indexOf("child"), 1);
    // Section names are matched with regard to case.
    EXPECT_EQ(file.indexOf("Child"), -1);
    EXPECT_EQ(file.getProduct(4), nullptr);
    EXPECT_EQ(file.getProduct(-1), nullptr);

    const TRAIDProduct& soft = *file.getProduct(0);
    EXPECT_EQ(soft.getDisplayName(), "JBOD - Software RAID");

    // base (through middle) first, then middle, then child's own keys; "raid5" is no type name.
    const TRAIDProduct& child = *file.getProduct(1);
    EXPECT_EQ(child.type, TRAIDType::RAID5);
    EXPECT_TRUE(child.allowProbe);
    EXPECT_EQ(child.defaultStripeSize, 128);
    EXPECT_EQ(child.defaultFirstSector, 63);
    EXPECT_EQ(child.defaultParityRotation, TParityRotation::backwarddyn);
    EXPECT_EQ(child.probeStripeSizes, "64 128");
    // The value "yes" does not switch the flag on, while base's allowProbe=1 does.
    EXPECT_FALSE(child.probeDiskOrder);
    // The names in child's list are two spaces apart, and backward is not taken after them.
    EXPECT_EQ(child.probeParityRotations, rotationBit(TParityRotation::forward));

    // A defaults chain that comes back to itself is cut, not followed for ever.
    const TRAIDProduct& looping = *file.getProduct(2);
    EXPECT_EQ(looping.name, "Loop");
    // The value 32 stands only in other, so cutting the loop must still let other's own keys
    // through.
    EXPECT_EQ(looping.defaultStripeSize, 32);

    const TRAIDProduct& strict = *file.getProduct(3);
    // A refused value leaves what was there before: RAID6 and 12x keep base's RAID5 and 128, while
    // -5 and the capitalised Forward keep the initial 0 and none.
    EXPECT_EQ(strict.type, TRAIDType::RAID5);
    EXPECT_EQ(strict.defaultStripeSize, 128);
    EXPECT_EQ(strict.defaultFirstSector, 0);
    EXPECT_EQ(strict.defaultParityRotation, TParityRotation::none);
    // Lists are filtered item by item: 4096 and abc drop out, and 2048 after them is still kept.
    EXPECT_EQ(strict.probeFirstSectors, "0 63 2048");
    // The section's own list replaces base's "64 128" and is not added to it; 0 and 2048 are
    // dropped.
    EXPECT_EQ(strict.probeStripeSizes, "16 1024");
    EXPECT_EQ(strict.probeParityRotations,
              rotationBit(TParityRotation::forward) | rotationBit(TParityRotation::backwarddyn));
    // The padding and the space before the closing bracket are part of the expected text.
    EXPECT_EQ(strict.dumpLine(),
              "strict    : RAID5                     (dFirstSec=0, dStripeSize=128, dParity=none, "
              "pFirstSectors=0 63 2048, pStripeSizes=16 1024, pDiskOrder=0, pParity=forward backwarddyn )");
}

TEST(RaidProducts, SurvivesTextThatIsNoProductsFile) {
    // The texts cover a repeated ids section, one name repeated in defaults, a header that is
    // never closed and high id numbers.
    for (const char* text :
         {"", "[ids]\n0=[ids]\n[ids]\n", "[ids]\n0=a\n[a]\ndefaults=a a a a\n",
          "\xff\xfe[ids\n=", "[ids]\n999=x\n1000=y\n[x]\nprobeStripeSizes=1 1 1 1 1 1 1 1 1\n"}) {
        const TRAIDProductsFile file(text);
        // Only an upper bound is checked; the main point is that the constructor returns without
        // throwing.
        EXPECT_LE(file.getCount(), 1);
    }
}

}  // namespace
}  // namespace salvor
