// Pure FAT layout functions: table entries, table starts and type detection on tables written by real
// formatters, geometry checks, and the directory-entry tests.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "fs/fat/fat_fixtures.h"
#include "fs/fat/fat_layout.h"

namespace salvor {
namespace {

using namespace fat;

// A 32-byte entry with the 11 name bytes given (shorter names padded with spaces).
std::vector<uint8_t> entry(const std::string& name11, uint8_t attributes = kAttrArchive) {
    // Builds the entry from zeros, so times, first cluster and size are 0 until a test sets them.
    // The resize also cuts a name longer than 11 bytes, so the copy reads exactly 11.
    std::vector<uint8_t> e(kDirEntrySize, 0);
    std::string n = name11;
    n.resize(11, ' ');
    std::memcpy(e.data(), n.data(), 11);
    e[11] = attributes;
    return e;
}

// Writes v with the low byte first, as FAT stores its 16-bit fields. There is no bounds check: b
// must already reach past ofs + 1.
void put16(std::vector<uint8_t>& b, size_t ofs, uint16_t v) {
    b[ofs] = static_cast<uint8_t>(v);
    b[ofs + 1] = static_cast<uint8_t>(v >> 8);
}

// A FAT12 entry n is read as the 16-bit word at byte n + n/2, keeping the low 12 bits for an even
// n and the high 12 for an odd one. The second half of the test pins the edges between the classes
// an entry value can fall into.
TEST(FatTable, DecodesAndClassifiesEntries) {
    // FAT12 entries 0..3 = 0xFF0, 0xFFF, 0x003, 0xABC packed in 6 bytes; entry 341 straddles bytes 511/512.
    std::vector<uint8_t> t12(1024, 0);
    // Entry 2 is the word at byte 3, 0xC003, whose low 12 bits are 0x003. Entry 3 is the word at
    // byte 4, 0xABC0, which shifted right by 4 gives 0xABC. The two share the byte 0xC0.
    const uint8_t head[] = {0xF0, 0xFF, 0xFF, 0x03, 0xC0, 0xAB};
    std::memcpy(t12.data(), head, sizeof head);
    t12[511] = 0x00;  // entry 341 at bytes 511-512, odd: word >> 4
    // The word across the two blocks is 0x7F00, so entry 341 reads as 0x7F0.
    t12[512] = 0x7F;
    EXPECT_EQ(getFATEntryFromBuffer(ByteView(t12), TFatType::FAT12, 0), 0xFF0u);
    EXPECT_EQ(getFATEntryFromBuffer(ByteView(t12), TFatType::FAT12, 1), 0xFFFu);
    EXPECT_EQ(getFATEntryFromBuffer(ByteView(t12), TFatType::FAT12, 2), 0x003u);
    EXPECT_EQ(getFATEntryFromBuffer(ByteView(t12), TFatType::FAT12, 3), 0xABCu);
    EXPECT_EQ(getFATEntryFromBuffer(ByteView(t12), TFatType::FAT12, 341), 0x7F0u);
    // The view ends after byte 511, so the upper byte of entry 341 lies outside it. The decoder
    // must give 0 instead of half a value or a read past the end.
    EXPECT_EQ(getFATEntryFromBuffer(ByteView(t12.data(), 512), TFatType::FAT12, 341), 0u) << "half outside";
    std::vector<uint8_t> t32 = {0xF8, 0xFF, 0xFF, 0xFF, 0x05, 0x00, 0x00, 0xF0};
    EXPECT_EQ(getFATEntryFromBuffer(ByteView(t32), TFatType::FAT32, 1), 0x5u) << "top nibble masked";
    // Entry 2 would start at byte 8, just past the 8 bytes of the table, and reads as 0.
    EXPECT_EQ(getFATEntryFromBuffer(ByteView(t32), TFatType::FAT32, 2), 0u);
    EXPECT_EQ(getFATEntryFromBuffer(ByteView(t32), TFatType::None, 0), 0u);

    struct Case {
        TFatType type;
        uint64_t value;
        TFATEntryClass expected;
    };
    // The values sit on both sides of each edge: in FAT12, 0xFF0 still counts as used, 0xFF1 to
    // 0xFF7 as bad, and 0xFF8 upwards as the end of a chain. FAT16 and FAT32 follow the same
    // pattern with more leading F digits. Without a type there are no marks, so even 0xFFFFFFFF is
    // merely used.
    const Case cases[] = {
        {TFatType::FAT12, 0, fecFree},         {TFatType::FAT12, 1, fecUsed},
        {TFatType::FAT12, 0xFF0, fecUsed},     {TFatType::FAT12, 0xFF1, fecBad},
        {TFatType::FAT12, 0xFF7, fecBad},      {TFatType::FAT12, 0xFF8, fecEOF},
        {TFatType::FAT16, 0xFFF0, fecUsed},    {TFatType::FAT16, 0xFFF7, fecBad},
        {TFatType::FAT16, 0xFFFF, fecEOF},     {TFatType::FAT32, 0x0FFFFFF0, fecUsed},
        {TFatType::FAT32, 0x0FFFFFF1, fecBad}, {TFatType::FAT32, 0x0FFFFFF8, fecEOF},
        {TFatType::None, 0xFFFFFFFF, fecUsed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classifyFATEntry(c.type, c.value), c.expected)
            << FatTypeName(c.type) << " " << std::hex << c.value;
}

// The first block of the first table of each fixture image.
std::vector<uint8_t> firstTableBlock(const std::string& path, uint64_t volumeOffset = 0) {
    // Reads n bytes at ofs through a stream of its own. A missing file or a short read leaves the
    // stream failed and gives an empty vector, so callers see a size of 0 and not a buffer padded
    // with zeros.
    auto bytesAt = [&](uint64_t ofs, size_t n) {
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> b(n);
        in.seekg(static_cast<std::streamoff>(ofs));
        in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
        return in ? b : std::vector<uint8_t>();
    };
    const auto boot = readBootSector(ByteView(bytesAt(volumeOffset, 512)));
    if (!boot) return {};
    // The first table follows the reserved sectors, which are counted from the start of the volume
    // and not of the image. The product is widened to 64 bits before it is added to the offset.
    return bytesAt(volumeOffset + uint64_t{boot->reservedSectors} * boot->bytesPerSector, 512);
}

// Each fixture's table must pass the check for its known type and the one that takes no type.
// Where the block holds enough links, the type must also be found from the links alone.
TEST(FatTable, RecognisesTablesOfRealFormatters) {
    // (fat16.img's table holds too few links in its first block for the link count to decide.)
    struct Case {
        const char* image;
        uint64_t offset;
        TFatType type;
        // False skips the detection by links for this image; the start checks still run.
        bool linked;
    };
    // The volume in mbr.img begins at byte 1048576, which is sector 2048 of 512 bytes, so its boot
    // sector is read from there and not from byte 0.
    const Case cases[] = {{"fat12.img", 0, TFatType::FAT12, true},
                          {"fat16.img", 0, TFatType::FAT16, false},
                          {"fat32.img", 0, TFatType::FAT32, true},
                          {"mbr.img", 1048576, TFatType::FAT16, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        SALVOR_FAT_IMAGE(path, c.image);
        const std::vector<uint8_t> block = firstTableBlock(path, c.offset);
        // An empty block means that the image or its boot sector could not be read; stopping here
        // keeps that apart from a table that is not recognised.
        ASSERT_EQ(block.size(), 512u);
        EXPECT_TRUE(isFATStart(ByteView(block), c.type));
        EXPECT_TRUE(looksLikeFATStart(ByteView(block)));
        if (!c.linked) continue;
        const auto detected = detectFATType(ByteView(block));
        ASSERT_TRUE(detected);
        EXPECT_EQ(detected->type, c.type);
        EXPECT_TRUE(detected->startsTable);
    }
    // Fresh tables as mkfs.fat and mformat leave them.
    const std::vector<uint8_t> fresh12 = {0xF0, 0xFF, 0xFF, 0x00, 0x00, 0x00};
    const std::vector<uint8_t> fresh16 = {0xF8, 0xFF, 0xFF, 0xFF, 0x00, 0x00};
    // Entry 1 is 0x7FFF here and not 0xFFFF: its top bit is cleared on a FAT16 volume that was not
    // cleanly unmounted. Such a table must still count as a start.
    const std::vector<uint8_t> dirty16 = {0xF8, 0xFF, 0xFF, 0x7F, 0x00, 0x00};
    // Entry 2 belongs to the root folder, a chain of one cluster. Here it ends with 0x0FFFFFF8, in
    // the next table with 0x0FFFFFFF, and both must be taken as end marks.
    const std::vector<uint8_t> mkfs32 = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF,
                                         0xFF, 0x0F, 0xF8, 0xFF, 0xFF, 0x0F};
    const std::vector<uint8_t> mformat32 = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF,
                                            0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
    EXPECT_TRUE(isFATStart(ByteView(fresh12), TFatType::FAT12));
    EXPECT_TRUE(isFATStart(ByteView(fresh16), TFatType::FAT16));
    EXPECT_TRUE(isFATStart(ByteView(dirty16), TFatType::FAT16));
    EXPECT_TRUE(isFATStart(ByteView(mkfs32), TFatType::FAT32));
    EXPECT_TRUE(isFATStart(ByteView(mformat32), TFatType::FAT32));
    std::vector<uint8_t> noMedia = mkfs32;
    // Only the first byte changes, from 0xF8 to 0xFF, and that alone must make the block fail.
    noMedia[0] = 0xFF;
    EXPECT_FALSE(looksLikeFATStart(ByteView(noMedia)));
    std::vector<uint8_t> rootFree = mkfs32;
    // Bytes 8 to 11 are entry 2. A FAT32 table whose entry 2 is free is no start, whereas the
    // FAT12 and FAT16 tables above pass with theirs free.
    std::fill(rootFree.begin() + 8, rootFree.end(), 0);
    EXPECT_FALSE(isFATStart(ByteView(rootFree), TFatType::FAT32));
}

TEST(FatTable, DetectsTypeByLinks) {
    // A block of zeros has no links at all, so no type may be claimed for it.
    EXPECT_FALSE(detectFATType(ByteView(std::vector<uint8_t>(512, 0))));
    // 40 increasing 16-bit links 100 -> 101 -> ... pass as FAT16; read as FAT32 they do not link.
    std::vector<uint8_t> t16(512, 0);
    // Entry j holds 100 + j, so the values run from 100 to 139, which is the largest expected
    // below. Read as FAT32, the first two entries are 0x00650064 and 0x00670066, which are not
    // consecutive. The block does not open with a media entry, so it is a table's inside and not
    // its start.
    for (uint16_t j = 0; j < 40; ++j) put16(t16, 2u * j, static_cast<uint16_t>(100 + j));
    const auto d = detectFATType(ByteView(t16));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->type, TFatType::FAT16);
    EXPECT_FALSE(d->startsTable);
    EXPECT_EQ(d->largest, 139u);
    // A value linked to twice cannot be a table.
    put16(t16, 60, 101);
    // Byte 60 is entry 30; it held 130 and now repeats the 101 of entry 1. Either no result or
    // another type is accepted, as long as it is not FAT16.
    EXPECT_FALSE(detectFATType(ByteView(t16)) && detectFATType(ByteView(t16))->type == TFatType::FAT16);
}

TEST(FatGeometry, ThresholdsAndChecks) {
    // Sizes that give exact cluster counts: one sector per cluster, no root area, one small FAT.
    auto input = [](uint64_t clusters) {
        // One reserved sector and one table sector take 2 sectors, so a total of 2 + clusters
        // leaves exactly the count asked for. A single table sector could not hold that many
        // entries, yet derive accepts it: these cases rest on the cluster count only.
        GeometryInput in;
        in.bytesPerSector = 512;
        in.sectorsPerCluster = 1;
        in.reservedSectors = 1;
        in.fatCount = 1;
        in.sectorsPerFat = 1;
        in.totalSectors = 2 + clusters;
        return in;
    };
    // A boot sector laid out for FAT32 (no 16-bit table size, no root entries) is FAT32 at any count.
    struct Case {
        uint64_t clusters;
        bool fat32Layout;
        TFatType type;
    };
    // Up to 4084 clusters make FAT12, 4085 to 65524 FAT16, and 65525 or more FAT32. The last two
    // cases show that the FAT32 layout overrides the count.
    for (const Case& c : {Case{4084, false, TFatType::FAT12}, Case{4085, false, TFatType::FAT16},
                          Case{65524, false, TFatType::FAT16}, Case{65525, false, TFatType::FAT32},
                          Case{4084, true, TFatType::FAT32}, Case{65524, true, TFatType::FAT32}}) {
        GeometryInput in = input(c.clusters);
        in.fat32Layout = c.fat32Layout;
        const auto g = derive(in);
        ASSERT_TRUE(g);
        EXPECT_EQ(g->countOfClusters, c.clusters);
        EXPECT_EQ(g->type, c.type) << c.clusters << (c.fat32Layout ? " FAT32 layout" : "");
    }
    // A FAT32 volume of 2^24 sectors (8 GiB) passes.
    GeometryInput big = input(0);
    big.totalSectors = 1u << 24;
    big.sectorsPerCluster = 8;
    // The reserved sectors and both tables take 32 + 2 * 16352 = 32736 sectors, which leaves
    // 16744480 / 8 = 2093060 clusters, far above the FAT16 limit.
    big.sectorsPerFat = 16352;
    big.fatCount = 2;
    big.reservedSectors = 32;
    ASSERT_TRUE(derive(big));
    EXPECT_EQ(derive(big)->type, TFatType::FAT32);

    // One damaged input, the start of the message derive must give for it, and the cluster size
    // expected once withDefaults has replaced what is broken.
    struct Bad {
        const char* what;
        GeometryInput in;
        const char* message;
        uint32_t repairedClusterSize;
    };
    // Starts each case from a fresh sound volume of 5000 clusters (5002 sectors) and applies one
    // change, so that a refusal can only come from that change.
    auto with = [&](auto change) {
        GeometryInput in = input(5000);
        change(in);
        return in;
    };
    // A repaired cluster is 4096 bytes only where the sectors per cluster were broken, since 8
    // sectors are then put in; otherwise the one sector of the input is kept. The table of 6000
    // sectors is reported in bytes, 6000 * 512 = 3072000, against a volume of 5002 sectors.
    const Bad bad[] = {
        {"zero bytes per sector", with([](GeometryInput& i) { i.bytesPerSector = 0; }),
         "bootb blockSize=0 => exiting", 512},
        {"520 bytes per sector", with([](GeometryInput& i) { i.bytesPerSector = 520; }),
         "bootb blockSize=520 => exiting", 512},
        {"no sectors per cluster", with([](GeometryInput& i) { i.sectorsPerCluster = 0; }),
         "secPerClus=0 => exiting", 4096},
        {"3 sectors per cluster", with([](GeometryInput& i) { i.sectorsPerCluster = 3; }),
         "secPerClus=3 => exiting", 4096},
        {"no sectors", with([](GeometryInput& i) { i.totalSectors = 0; }), "fBlockCount=0 => exiting", 512},
        {"FAT larger than the volume", with([](GeometryInput& i) { i.sectorsPerFat = 6000; }),
         "fatSize=3072000 => exiting", 512},
        {"three FATs", with([](GeometryInput& i) { i.fatCount = 3; }), "fatCount=3 => exiting", 512},
        {"data area past the end", with([](GeometryInput& i) { i.reservedSectors = 6000; }),
         "not a FAT volume (countOfclusters=", 512},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        std::string why;
        EXPECT_FALSE(derive(b.in, &why));
        // Searching backwards from position 0 can only match at the very start, so this is a test
        // for a prefix; the message may go on after it.
        EXPECT_EQ(why.rfind(b.message, 0), 0u) << why;
        GeometryInput in = b.in;
        // The size of the disk gives the repair something to work from when the volume's own
        // sector count is gone, as in the case with no sectors.
        in.diskBlockCount = 10000;
        const auto repaired = derive(withDefaults(in));
        ASSERT_TRUE(repaired);
        EXPECT_EQ(repaired->clusterSize, b.repairedClusterSize);
        EXPECT_GT(repaired->countOfClusters, 0u);
    }
}

// A boot sector written by mkfs.fat, broken one field at a time: the strict check refuses with the field's
// message, the repair gives a geometry, and where the default is what mkfs.fat wrote, the volume as it was.
TEST(FatGeometry, DamagedBootSectorRefusedThenRepaired) {
    SALVOR_FAT_IMAGE(image, "fat16.img");
    const std::vector<uint8_t> good = test::readFileBytes(image);
    ASSERT_GE(good.size(), kBootSectorSize);
    const auto boot = readBootSector(ByteView(good.data(), kBootSectorSize));
    ASSERT_TRUE(boot);
    GeometryInput goodIn = geometryInput(*boot);
    // Counted in blocks of 512 bytes from the image file, independently of what the boot sector
    // says.
    goodIn.diskBlockCount = good.size() / 512;
    const auto original = derive(goodIn);
    ASSERT_TRUE(original);
    EXPECT_EQ(original->type, TFatType::FAT16);
    // The defaults must leave a sound boot sector alone: same start of the data area, same cluster
    // count.
    const auto unchanged = derive(withDefaults(goodIn));
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->dataOfs, original->dataOfs);
    EXPECT_EQ(unchanged->countOfClusters, original->countOfClusters);

    struct Case {
        const char* what;
        size_t ofs;
        // Written at ofs with the low byte first, over width bytes.
        uint32_t value;
        int width;
        const char* message;
        bool repairRestores;  // the default is the value mkfs.fat wrote
    };
    // With 0xFFFF reserved sectors the data area would start beyond the end, so the cluster count
    // in the message is negative: derive has to subtract with signed numbers. Where repairRestores
    // is false, the repaired volume is only required to be plausible, not equal to the original.
    const Case cases[] = {
        {"zero bytes per sector", 0x0B, 0, 2, "bootb blockSize=0 => exiting", true},
        {"520 bytes per sector", 0x0B, 520, 2, "bootb blockSize=520 => exiting", true},
        {"3 sectors per cluster", 0x0D, 3, 1, "secPerClus=3 => exiting", false},
        {"no sectors", 0x20, 0, 4, "fBlockCount=0 => exiting", true},
        // The 32-bit field at 0x24 then reads the drive number and the boot signature.
        {"FAT larger than the volume", 0x16, 0, 2, "fatSize=", false},
        {"three FATs", 0x10, 3, 1, "fatCount=3 => exiting", true},
        {"data area past the end", 0x0E, 0xFFFF, 2, "not a FAT volume (countOfclusters=-39)!", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages its own copy, so the faults do not add up.
        std::vector<uint8_t> bad(good.begin(), good.begin() + kBootSectorSize);
        for (int k = 0; k < c.width; ++k)
            bad[c.ofs + static_cast<size_t>(k)] = static_cast<uint8_t>(c.value >> (8 * k));
        // The result is used without a check: readBootSector has to accept a sector with these
        // broken fields, because refusing them is the task of derive.
        GeometryInput in = geometryInput(*readBootSector(ByteView(bad)));
        // When the sector count is zeroed, this size is what lets the repair come back to the
        // original cluster count.
        in.diskBlockCount = goodIn.diskBlockCount;
        std::string why;
        EXPECT_FALSE(derive(in, &why));
        EXPECT_EQ(why.rfind(c.message, 0), 0u) << why;
        const auto repaired = derive(withDefaults(in));
        ASSERT_TRUE(repaired);
        EXPECT_GT(repaired->countOfClusters, 0u);
        // Holds for any repair: the data area cannot have more clusters than the whole volume has
        // room for.
        EXPECT_LE(repaired->countOfClusters, repaired->blockCount / repaired->sectorsPerCluster);
        if (c.repairRestores) {
            EXPECT_EQ(repaired->dataOfs, original->dataOfs);
            EXPECT_EQ(repaired->countOfClusters, original->countOfClusters);
        }
    }
}

// Validity and text are tested apart, because a name that fails the check must still give a usable
// text.
TEST(FatDirEntry, ShortNames) {
    struct Case {
        const char* what;
        std::vector<uint8_t> e;
        bool valid;
        const char* text;
    };
    std::vector<uint8_t> deleted = entry("\xE5ILE    TXT");
    // The byte 0x05 stands for a real first character 0xE5, since 0xE5 itself marks a deleted
    // entry. The literal is split because B and C would otherwise be read as further hex digits of
    // the escape.
    std::vector<uint8_t> kanji = entry("\x05"
                                       "BC     TXT");
    std::vector<uint8_t> lower = entry("README  TXT");
    // Byte 12 holds the case flags; the name bytes themselves stay in capitals.
    lower[12] = kCaseLowerBase | kCaseLowerExt;
    std::vector<uint8_t> lowerBase = entry("README  TXT");
    lowerBase[12] = kCaseLowerBase;
    // In the text, spaces are dropped, while a forbidden character and the lost first byte of a
    // deleted name become an underscore. The dots of the two folder links do too, so no text can
    // act as a path step. Other bytes go from code page 850 to UTF-8: 0x81 becomes ü, and 0xE5,
    // stored as 0x05, becomes Õ.
    const Case cases[] = {
        {"plain", entry("FILE    TXT"), true, "FILE.TXT"},
        {"no extension", entry("README"), true, "README"},
        {"space inside", entry("MY DISK"), false, "MYDISK"},
        {"leading space", entry(" FILE   TXT"), false, "FILE.TXT"},
        {"forbidden character", entry("A*B     TXT"), false, "A_B.TXT"},
        {"deleted", deleted, true, "_ILE.TXT"},
        {"live name starting with 0xE5", kanji, true,
         "\xC3\x95"
         "BC.TXT"},
        {"lower-case flags", lower, true, "readme.txt"},
        {"lower-case base only", lowerBase, true, "readme.TXT"},
        {"code page 850",
         entry("\x81"
               "BER    TXT"),
         true,
         "\xC3\xBC"
         "BER.TXT"},
        {"dot", entry("."), true, "_"},
        {"dot dot", entry(".."), true, "__"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(isValidShortName(ByteView(c.e)), c.valid);
        EXPECT_EQ(shortNameToText(ByteView(c.e), true), c.text);
    }
    EXPECT_TRUE(isDeletedEntry(ByteView(deleted)));
    // Its name begins with 0xE5 once decoded, but the stored byte is 0x05, so the entry is live.
    EXPECT_FALSE(isDeletedEntry(ByteView(kanji)));
    EXPECT_TRUE(isDotEntry(ByteView(entry("."))));
    EXPECT_TRUE(isDotDotEntry(ByteView(entry(".."))));
}

// Each case sets one 16-bit field and leaves the others zero, so the code returned can only come
// from that field. A zero field counts as not set and passes.
TEST(FatDirEntry, DatesAndTimes) {
    struct Case {
        const char* what;
        size_t ofs;
        uint16_t value;
        int code;
    };
    // A date packs the years since 1980 from bit 9, the month from bit 5 and the day from bit 0.
    const uint16_t okDate = (44 << 9) | (12 << 5) | 14;  // 2024-12-14
    // A time packs the hour from bit 11, the minute from bit 5 and the seconds halved, so a stored
    // 30 means 60 seconds and is refused, while 29 means 58. The month cases carry day 1 and the
    // day cases a good month, so that one fault does not hide the other.
    const Case cases[] = {
        {"all zero", 22, 0, 0},
        {"good write time", 22, (23 << 11) | (59 << 5) | 29, 0},
        {"write seconds 60", 22, 30, 1},
        {"write minute 60", 22, 60 << 5, 2},
        {"write hour 25", 22, 25 << 11, 3},
        {"write day 0", 24, (44 << 9) | (12 << 5), 4},
        {"write month 13", 24, (44 << 9) | (13 << 5) | 1, 5},
        {"creation hour 24", 14, 24 << 11, 9},
        {"creation month 0", 16, (44 << 9) | 1, 11},
        {"access day 0", 18, (44 << 9) | (1 << 5), 12},
        {"access month 15", 18, (44 << 9) | (15 << 5) | 1, 13},
        {"good dates", 24, okDate, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> e = entry("FILE    TXT");
        put16(e, c.ofs, c.value);
        EXPECT_EQ(checkDosTimes(ByteView(e)), c.code) << c.what;
    }
}

TEST(FatDirEntry, LongNamePartsAndBlockTest) {
    // "ab" then the terminator and padding.
    std::vector<uint8_t> lfn(kDirEntrySize, 0xFF);
    // The flag 0x40 marks the last part of a name and the 1 is its ordinal: this name has a single
    // part.
    lfn[0] = 0x41;
    lfn[11] = kAttrLongName;
    lfn[12] = 0;
    lfn[13] = 0x5A;
    // The fill left 0xFFFF in the cluster field, but a long-name entry must have 0 there; the
    // block test below refuses anything else.
    put16(lfn, 26, 0);
    put16(lfn, 1, 'a');
    // Characters are 16 bits each from byte 1. After the terminator at byte 5, the 0xFF fill
    // serves as the padding.
    put16(lfn, 3, 0x00FC);  // ü
    put16(lfn, 5, 0);
    EXPECT_TRUE(isLongNameEntry(ByteView(lfn)));
    EXPECT_EQ(lfnPartToText(ByteView(lfn)), "a\xC3\xBC");
    EXPECT_TRUE(isValidLFNEntry(ByteView(lfn)));
    std::vector<uint8_t> question = lfn;
    put16(question, 3, '?');
    EXPECT_FALSE(isValidLFNEntry(ByteView(question)));

    // A folder block: dot entries, the long name, its short entry, the end.
    std::vector<uint8_t> block(512, 0);
    // Copies an entry into slot index of the block, which has 16 slots. Slots left at zero mark
    // the end of the folder.
    auto place = [&](size_t index, const std::vector<uint8_t>& e) {
        std::memcpy(&block[index * 32], e.data(), 32);
    };
    place(0, entry(".", kAttrDirectory));
    place(1, entry("..", kAttrDirectory));
    place(2, lfn);
    std::vector<uint8_t> shortEntry = entry("AB      TXT");
    put16(shortEntry, 26, 40);
    place(3, shortEntry);
    EXPECT_TRUE(startsWithDotEntries(ByteView(block)));
    // The long name carries checksum 0x5A while that of AB.TXT is 0x6E, and the block still
    // passes: this test does not compare the two.
    EXPECT_EQ(checkDirectoryBlock(ByteView(block), 100), 0u);
    // A failure is returned as the entry's index in the upper bits and a code in the low byte,
    // here entry 3 with code 5. The limit is exclusive: cluster 40 passes under 100 but not under
    // 40.
    EXPECT_EQ(checkDirectoryBlock(ByteView(block), 40), (3u << 8) | 5) << "cluster at the limit";
    std::vector<uint8_t> broken = block;
    broken[2 * 32 + 26] = 1;
    EXPECT_EQ(checkDirectoryBlock(ByteView(broken), 100), (2u << 8) | 1);
    broken = block;
    // The attribute bit 0x40 is not one a short entry may have; the code for it is 6.
    broken[3 * 32 + 11] = 0x40 | kAttrArchive;
    EXPECT_EQ(checkDirectoryBlock(ByteView(broken), 100), (3u << 8) | 6);
    broken = block;
    put16(broken, 3 * 32 + 22, 25 << 11);
    // Hour 25 gives code 4 here, whereas checkDosTimes numbers the same fault 3: the two sets of
    // codes are separate.
    EXPECT_EQ(checkDirectoryBlock(ByteView(broken), 100), (3u << 8) | 4);
    // An empty block is not accepted as a folder block: entry 0 with code 7.
    EXPECT_EQ(checkDirectoryBlock(ByteView(std::vector<uint8_t>(512, 0)), 100), 7u);
}

// Two 512-byte clusters side by side: does the second go on with the folder of the first? The entries of
// a long name are those of "a long file name.txt" in three parts.
TEST(FatDirEntry, FolderContinuesAcrossClusterEdge) {
    const std::vector<uint8_t> shortEntry = entry("ALONGF~1TXT");
    // Every part of a long name repeats the checksum of its short entry at byte 13, which is how
    // parts on both sides of the edge are matched.
    const uint8_t sum = lfnChecksum(ByteView(shortEntry));
    // Makes a long-name part with the given ordinal. Without a checksum, or with a negative one,
    // it gets that of shortEntry and so belongs to it.
    auto part = [&](uint8_t ordinal, int checksum = -1) {
        std::vector<uint8_t> e(kDirEntrySize, 0);
        e[0] = ordinal;
        e[1] = 'x';
        e[11] = kAttrLongName;
        e[13] = static_cast<uint8_t>(checksum < 0 ? sum : checksum);
        return e;
    };
    const std::vector<uint8_t> other = entry("OTHER   TXT");
    const std::vector<uint8_t> deleted = [&] {
        std::vector<uint8_t> e = part(0x43);
        // Deleting overwrites the first byte, so the part's ordinal is lost and it can no longer
        // open or continue a name.
        e[0] = kEntryDeleted;
        return e;
    }();
    // before: filler entries, then its tail; next: its head, then filler entries.
    auto cluster = [&](const std::vector<std::vector<uint8_t>>& edge, bool atEnd) {
        std::vector<uint8_t> c;
        // The edge may hold at most 16 entries, or this unsigned subtraction would wrap. 16
        // entries of 32 bytes fill the 512-byte cluster.
        const size_t fill = 16 - edge.size();
        for (size_t i = 0; i < 16; ++i) {
            const bool edgeSlot = atEnd ? i >= fill : i < edge.size();
            const std::vector<uint8_t>& e = edgeSlot ? edge[atEnd ? i - fill : i] : other;
            c.insert(c.end(), e.begin(), e.end());
        }
        return c;
    };
    using Entries = std::vector<std::vector<uint8_t>>;
    struct Case {
        const char* what;
        Entries tail;
        Entries head;
        bool continues;
    };
    // Parts stand in descending order before their short entry: 0x43 is part 3 with the last-part
    // flag, then 2, then 1. After a tail of 0x43 and 2, only part 1 with the same checksum may
    // follow. After a finished name, a new one may begin, but a bare part 1 may not. Dot entries
    // mean that another folder starts there.
    const Case cases[] = {
        {"whole entries on both sides", {shortEntry}, {other}, true},
        {"a new name begins", {shortEntry}, {part(0x43), part(2), part(1), shortEntry}, true},
        {"two parts before, one after", {part(0x43), part(2)}, {part(1), shortEntry}, true},
        {"all parts before, the short entry after", {part(0x43), part(2), part(1)}, {shortEntry}, true},
        {"a deleted entry after", {shortEntry}, {deleted}, true},
        {"the last part missing", {part(0x43), part(2)}, {shortEntry}, false},
        {"a part of another name", {part(0x43), part(2)}, {part(1, sum ^ 0x55), shortEntry}, false},
        {"the short entry of another name", {part(0x43), part(2), part(1)}, {other}, false},
        {"a part out of order", {part(0x43), part(2)}, {part(2), part(1), shortEntry}, false},
        {"the middle of a name with none open", {shortEntry}, {part(1), shortEntry}, false},
        {"dot entries after", {shortEntry}, {entry(".", kAttrDirectory), entry("..", kAttrDirectory)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> before = cluster(c.tail, true);
        const std::vector<uint8_t> next = cluster(c.head, false);
        EXPECT_EQ(continuesFolder(ByteView(before), ByteView(next)), c.continues);
    }
    // A folder that ended before the edge has nothing after it.
    std::vector<uint8_t> ended = cluster({shortEntry}, true);
    // Bytes 256 to 287 are entry 8. Zeroed, it ends the folder there, although whole entries still
    // follow it up to the edge, and the same pair of edges continues in the first case above.
    std::fill(ended.begin() + 256, ended.begin() + 288, 0);
    EXPECT_FALSE(continuesFolder(ByteView(ended), ByteView(cluster({other}, false))));
}

}  // namespace
}  // namespace salvor
