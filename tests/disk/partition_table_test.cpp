/*
 * Runs TPartitionTableParser over disk images and checks the partitions, the table blocks and the
 * log lines it gives. parse() feeds the parser through a PatchedImage, so a test can damage bytes
 * in memory while the shared image file stays as it is. The first tests read tables as the images
 * hold them; the later ones damage a field and expect a logged reason and whatever can still be
 * used. For the GPT copies, the output of mmls serves as a second opinion.
 */
#include "disk/partition_table.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/byte_view.h"
#include "disk/partition_fixtures.h"

using namespace salvor;
using salvor::test::ptable::CapturedLog;
using salvor::test::ptable::PatchedImage;

namespace {

struct Expected {
    std::string name;
    std::string typeText;
    uint64_t firstBlock;
    uint64_t lastBlock;
};

struct Parsed {
    std::vector<PartitionRecord> partitions;
    std::vector<TRange> ranges;

    bool inTables(uint64_t block) const {
        for (const TRange& r : ranges)
            if (uint64_t(r.firstBlock) <= block && block <= uint64_t(r.lastBlock)) return true;
        return false;
    }
};

Parsed parse(const PatchedImage& image, uint32_t blockSize) {
    TPartitionTableParser parser(
        "test", blockSize, image.size() / blockSize,
        [&](uint64_t ofs, uint32_t n, uint8_t* out) { return image.read(ofs, n, out); });
    // A refused table still counts as a successful parse, so this holds for the damaged images
    // too; only the partition list and the log show the refusal.
    EXPECT_TRUE(parser.parsePartitionTable());
    return {parser.partitions(), {parser.tableRanges().begin(), parser.tableRanges().end()}};
}

void expectPartitions(const Parsed& parsed, const std::vector<Expected>& expected) {
    // Stops here when the counts differ, as the loop indexes both lists by the same i; only this
    // function is left, and the calling test goes on.
    ASSERT_EQ(parsed.partitions.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(parsed.partitions[i].name, expected[i].name);
        EXPECT_EQ(parsed.partitions[i].typeText, expected[i].typeText);
        EXPECT_EQ(parsed.partitions[i].firstBlock, expected[i].firstBlock);
        EXPECT_EQ(parsed.partitions[i].lastBlock, expected[i].lastBlock);
    }
}

uint32_t crcOf(const std::vector<uint8_t>& v) {
    return static_cast<uint32_t>(crc32(0, v.data(), v.size()));
}

// Recomputes the entry-array CRC and then the header CRC of the GPT header at byte headerOfs, so that a
// test damages one field and nothing else.
void fixGptCrcs(PatchedImage& image, uint64_t headerOfs) {
    // Read through the patches, so the count, size and LBA are the values the test has just poked.
    const std::vector<uint8_t> header = image.bytes(headerOfs, 92);
    const ByteView h(header);
    // Multiplied in 64 bits: 2^31 entries of 128 bytes are 2^38 bytes, which would wrap to 0 in 32
    // bits.
    const uint64_t arrayBytes = uint64_t{h.le32(80)} * h.le32(84);
    // An array of 0 bytes or over 1 MiB keeps its old CRC; such headers are expected to be refused
    // on their size fields.
    if (arrayBytes > 0 && arrayBytes <= (1u << 20))
        image.pokeLE(headerOfs + 88, crcOf(image.bytes(h.le64(72) * 512, static_cast<uint32_t>(arrayBytes))),
                     4);
    // The header CRC covers the whole header, the array CRC at byte 88 included, and is taken with
    // its own four bytes zero. So the array CRC must be in place first and this field cleared
    // before summing.
    image.pokeLE(headerOfs + 16, 0, 4);
    image.pokeLE(headerOfs + 16, crcOf(image.bytes(headerOfs, h.le32(12))), 4);
}

// The partitions mmls lists, as first and last sector.
std::vector<std::pair<uint64_t, uint64_t>> mmlsPartitions(const std::string& image) {
    std::string out;
    // A failed run gives an empty list, which the caller's check for eight rows then catches.
    if (salvor::test::runProgram({"mmls", "-t", "gpt", image}, &out) != 0) return {};
    std::vector<std::pair<uint64_t, uint64_t>> rows;
    std::istringstream lines(out);
    // "004:  000       0000002048   0000010239   0000008192   "
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, slot;
        uint64_t start = 0, end = 0;
        // Heading lines fail to parse as numbers, and rows for unallocated or table areas have
        // letters or dashes in the slot column, so only partitions remain. The numbers are read as
        // decimal despite their leading zeros.
        if (!(fields >> index >> slot >> start >> end) ||
            slot.find_first_not_of("0123456789:") != std::string::npos)
            continue;
        rows.emplace_back(start, end);
    }
    return rows;
}

// The parser has no name for this type, so the record shows the GUID text and the partition name
// goes without parentheses.
const std::string kEsp = "{C12A7328-F81F-11D2-BA4B-00A0C93EC93B}";

}  // namespace

// --- tables made by real tools ---

TEST(PartitionTable, MbrWithExtendedBootRecords) {
    SALVOR_PARTITION_IMAGE(path, "mbr.img");
    const Parsed p = parse(PatchedImage(path), 512);
    expectPartitions(p, {{"Part00 (Linux_Data)", "Linux_Data", 2048, 10239},
                         {"Part01 (NTFS)", "NTFS", 10240, 18431},
                         {"Part02 (FAT)", "FAT", 20480, 24575},
                         {"Part03 (Linux_Swap)", "Linux_Swap", 26624, 30719},
                         {"Part04 (Linux_Data)", "Linux_Data", 32768, 36863}});
    // A logical partition is described by its extended boot record.
    EXPECT_EQ(p.partitions[2].tableBlock, 18432u);
    EXPECT_EQ(p.partitions[2].tableOffset, 18432u * 512);
    // The MBR and the three extended boot records, each 2048 blocks ahead of its partition; the
    // gap between record and partition is not part of the table.
    for (uint64_t b : {0, 18432, 24576, 30720}) EXPECT_TRUE(p.inTables(b)) << b;
    EXPECT_FALSE(p.inTables(1));
    EXPECT_FALSE(p.inTables(2048));
}

TEST(PartitionTable, MbrUnknownTypesKeepTheirCode) {
    // 0x8E and 0xA5 have no mapped name: the type text is then the hex code and the partition name
    // stays a plain Part01 or Part02.
    SALVOR_PARTITION_IMAGE(path, "mbr-lba.img");
    expectPartitions(parse(PatchedImage(path), 512), {{"Part00 (FAT)", "FAT", 4096, 8191},
                                                      {"Part01", "0x8E", 10240, 12287},
                                                      {"Part02", "0xA5", 14336, 20479},
                                                      {"Part03 (FAT)", "FAT", 43008, 51199}});
}

TEST(PartitionTable, EbrChainStopsAfterTenLevels) {
    SALVOR_PARTITION_IMAGE(path, "ebr12.img");
    CapturedLog log;
    const Parsed p = parse(PatchedImage(path), 512);
    // The logical partitions found before the limit are kept; the tenth starts at 4096 + 9 * 4096
    // = 40960.
    ASSERT_EQ(p.partitions.size(), 10u);
    for (uint64_t i = 0; i < 10; ++i) EXPECT_EQ(p.partitions[i].firstBlock, 4096 + i * 4096);
    EXPECT_EQ(log.count(TLogLevel::Error, "max. recursion level reached"), 1);
}

TEST(PartitionTable, GptKeepsTypesItDoesNotMap) {
    SALVOR_PARTITION_IMAGE(path, "gpt.img");
    const Parsed p = parse(PatchedImage(path), 512);
    // The protective MBR gives nothing: the GPT is read first.
    expectPartitions(p, {{"Part00 (Linux_Data)", "Linux_Data", 2048, 10239},
                         {"Part01 (Win_Basic_Data)", "Win_Basic_Data", 10240, 18431},
                         {"Part02", kEsp, 18432, 26623},
                         {"Part03 (Linux_Swap)", "Linux_Swap", 26624, 34815},
                         {"Part04 (Apple_HFS)", "Apple_HFS", 34816, 43007},
                         {"Part05 (Linux_RAID)", "Linux_RAID", 43008, 51199},
                         {"Part06 (Linux_LVM)", "Linux_LVM", 51200, 59391},
                         {"Part07 (Win_Reserved)", "Win_Reserved", 59392, 67583}});
    EXPECT_EQ(std::string(p.partitions[2].typeName), "Unknown");
    EXPECT_EQ(p.partitions[1].tableOffset, 2u * 512 + 128);
    // 128 entries of 128 bytes fill 16384 bytes or 32 blocks, so the array spans blocks 2 to 33.
    for (uint64_t b : {0, 1, 2, 33}) EXPECT_TRUE(p.inTables(b)) << b;
    EXPECT_FALSE(p.inTables(34));
}

TEST(PartitionTable, GptWithMoreThan128Entries) {
    SALVOR_PARTITION_IMAGE(path, "gpt200.img");
    CapturedLog log;
    const Parsed p = parse(PatchedImage(path), 512);
    ASSERT_EQ(p.partitions.size(), 2u);
    // Logged as an error, yet the table is still used, cut to 128 entries.
    EXPECT_TRUE(log.has(TLogLevel::Error, "entryCount > 128. Corrected to 128."));
}

TEST(PartitionTable, AppleMapInItsOwnBlockSize) {
    struct Case {
        const char* image;
        uint32_t diskBlockSize;
        // Inclusive, in disk blocks. Blocks 32 to 188 of 2048 bytes are 32 * 4 = 128 to 189 * 4 -
        // 1 = 755 in blocks of 512.
        uint64_t first, last;
    };
    // The map's block numbers count in the map's block size, whatever the disk's is.
    const Case cases[] = {{"apm.iso", 2048, 32, 188},
                          {"apm.iso", 512, 128, 755},
                          {"apm2k.iso", 2048, 32, 188},
                          {"apm2k.iso", 512, 128, 755}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " on " + std::to_string(c.diskBlockSize) + "-byte blocks");
        SALVOR_PARTITION_IMAGE(path, c.image);
        const Parsed p = parse(PatchedImage(path), c.diskBlockSize);
        expectPartitions(p, {{"HFSPLUS_Hybrid (Apple_HFS)", "Apple_HFS", c.first, c.last}});
        EXPECT_TRUE(p.inTables(0));
    }
}

TEST(PartitionTable, HybridIsoTableInSmallSectors) {
    // The expected values are disc blocks of four MBR sectors each: sector 64, for example, falls
    // in block 16.
    SALVOR_PARTITION_IMAGE(path, "hybrid.iso");
    // The disc image has 2048-byte blocks; its MBR counts 512-byte sectors.
    expectPartitions(parse(PatchedImage(path), 2048),
                     {{"Part00", "0xCD", 16, 196}, {"Part01", "0xEF", 197, 708}});
}

TEST(PartitionTable, NoTableNoPartitions) {
    std::vector<uint8_t> zeros(1 << 20);
    // The reader reports success each time, so the empty result comes from finding no signature
    // rather than from a failed read.
    TPartitionTableParser parser("zeros", 512, zeros.size() / 512,
                                 [&](uint64_t ofs, uint32_t n, uint8_t* out) {
                                     std::copy_n(zeros.begin() + ofs, n, out);
                                     return true;
                                 });
    EXPECT_TRUE(parser.parsePartitionTable());
    EXPECT_TRUE(parser.partitions().empty());
    EXPECT_EQ(parser.tableRanges().count(), 0u);
}

// --- damaged tables: one fault per row, each refused and logged ---

TEST(PartitionTable, DamagedMbrIsRefusedAndLogged) {
    SALVOR_PARTITION_IMAGE(path, "mbr.img");
    // Byte offsets of entries 0 and 1 in a table sector; within an entry the start is at +8 and
    // the count at +12. In an extended boot record entry 0 is the partition and entry 1 the link
    // to the next record.
    const uint64_t e0 = 446, e1 = 446 + 16;
    const uint64_t ebr1 = 18432 * 512, ebr2 = 24576 * 512, ebr3 = 30720 * 512;
    struct Case {
        const char* what;
        std::vector<std::pair<uint64_t, uint32_t>> pokes;  // little-endian 32-bit values
        std::vector<std::pair<uint64_t, uint8_t>> bytePokes;
        size_t partitions;
        TLogLevel level;
        const char* logged;
    };
    // A 9000-block entry 0 runs from 2048 to 11047, past the start of entry 1 at 10240, and the
    // whole table is refused. An entry beyond the disk costs only itself. Links count from the
    // first EBR at 18432, so a start of 0 leads back there; the link in the first EBR also needs a
    // count of 1, since an area of more than 2048 blocks would reach its data at 20480 and be
    // refused as an overlap. Partitions found before a broken link are kept.
    const Case cases[] = {
        {"entry past the end", {{e0 + 8, 200000}}, {}, 4, TLogLevel::Warning, "past the end of the disk"},
        {"logical partition past the end", {{ebr3 + e0 + 12, 200000}}, {}, 5, TLogLevel::Info, "clipped"},
        {"overlapping entries",
         {{e0 + 12, 9000}},
         {},
         0,
         TLogLevel::Warning,
         "partition entries overlap: 0, 1"},
        {"two active entries", {}, {{e0, 0x80}}, 0, TLogLevel::Warning, "second boot flag in entry: 1"},
        {"bad boot flag", {}, {{e0, 0x01}}, 0, TLogLevel::Warning, "invalid boot flag entry: 0"},
        {"no signature",
         {},
         {{510, 0}},
         0,
         TLogLevel::Warning,
         "invalid MBR partition table signature: 00,AA"},
        {"EBR link back to the first", {{ebr2 + e1 + 8, 0}}, {}, 4, TLogLevel::Warning, "the chain loops"},
        {"EBR link to itself",
         {{ebr1 + e1 + 8, 0}, {ebr1 + e1 + 12, 1}},
         {},
         3,
         TLogLevel::Warning,
         "the chain loops"},
        {"EBR past the end", {{ebr1 + e1 + 8, 0x7FFFFFFF}}, {}, 3, TLogLevel::Error, "disk read error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PatchedImage image(path);
        for (auto [ofs, v] : c.pokes) image.pokeLE(ofs, v, 4);
        for (auto [ofs, v] : c.bytePokes) image.poke8(ofs, v);
        CapturedLog log;
        const Parsed p = parse(image, 512);
        EXPECT_EQ(p.partitions.size(), c.partitions);
        EXPECT_TRUE(log.has(c.level, c.logged)) << log.all();
        // Clipped or not, no record may end past the disk.
        for (const PartitionRecord& r : p.partitions) EXPECT_LT(r.lastBlock, image.size() / 512);
    }
}

TEST(PartitionTable, DamagedGptIsRefusedAndLogged) {
    SALVOR_PARTITION_IMAGE(path, "gpt.img");
    const uint64_t entries = 1024;
    const uint64_t backupHeader = PatchedImage(path).size() - 512;
    struct Case {
        const char* what;
        // (offset, LE value of the width below): in both headers, or in the primary entry array
        std::vector<std::pair<uint64_t, uint64_t>> headerPokes, entryPokes;
        // 4 for the entry count (80) and entry size (84), 8 for the LBAs.
        int width;
        size_t partitions;
        const char* logged;
        TLogLevel level = TLogLevel::Warning;
    };
    // A bad header field refuses the whole GPT, a bad entry at most itself. Entry k starts at k *
    // 128, with its first LBA at +32 and its last at +40, so 7 * 128 + 32 is the start of Part07.
    // Moving entry 1 to 8192 puts it inside Part00 (2048 to 10239), which only brings a warning:
    // unlike in an MBR, both stay.
    const Case cases[] = {
        // Both headers refused: the protective MBR is all that is left.
        {"entry count 2^31", {{80, 0x80000000}}, {}, 4, 1, "is too large"},
        {"entry size 0", {{84, 0}}, {}, 4, 1, "GPT entry size 0 out of range"},
        {"entry size 100", {{84, 100}}, {}, 4, 1, "GPT entry size 100 out of range"},
        {"entries at LBA 1", {{72, 1}}, {}, 8, 1, "GPT entries at LBA 1"},
        {"entries past the end", {{72, 1u << 30}}, {}, 8, 1, "error reading at ofs"},
        {"header not where it says", {{24, 7}}, {}, 8, 1, "says it is at LBA 7"},
        // One bad entry among good ones.
        {"entry past the end",
         {},
         {{7 * 128 + 32, 200000}, {7 * 128 + 40, 208191}},
         8,
         7,
         "past the end of the disk"},
        {"entry ends before it starts", {}, {{7 * 128 + 40, 100}}, 8, 7, "lies before first LBA"},
        {"entry ends past the end", {}, {{7 * 128 + 40, 1u << 30}}, 8, 8, "clipped", TLogLevel::Info},
        {"overlapping entries", {}, {{1 * 128 + 32, 8192}}, 8, 8, "overlaps \"Part00 (Linux_Data)\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PatchedImage image(path);
        for (auto [ofs, v] : c.entryPokes) image.pokeLE(entries + ofs, v, c.width);
        // Both headers get the same damage, or the parser would fall back to the intact copy. The
        // CRCs are redone after the pokes so that the field itself, and not a checksum, causes the
        // refusal.
        for (uint64_t header : {uint64_t{512}, backupHeader}) {
            for (auto [ofs, v] : c.headerPokes) image.pokeLE(header + ofs, v, c.width);
            fixGptCrcs(image, header);
        }
        CapturedLog log;
        const Parsed p = parse(image, 512);
        EXPECT_EQ(p.partitions.size(), c.partitions);
        EXPECT_TRUE(log.has(c.level, c.logged)) << log.all();
        if (c.partitions == 1) {
            EXPECT_EQ(p.partitions[0].typeText, "0xEE");
        }
        for (const PartitionRecord& r : p.partitions) EXPECT_LT(r.lastBlock, image.size() / 512);
    }
}

// A GPT with one good copy of its table is read from that copy; mmls (which reads the primary copy and
// does not look at its CRCs) gives the partitions of every case, since the damage leaves them alone.
TEST(PartitionTable, GptDamagedCopyFallsBackToTheOther) {
    if (salvor::test::findProgram("mmls").empty())
        GTEST_SKIP() << "mmls is not installed (scripts/install-deps.sh)";
    struct Case {
        const char* image;
        bool fromBackup;
        size_t partitions;   // 1: the GPT was refused, the protective MBR is left
        const char* logged;  // a warning; nullptr: none at all
        uint64_t wipe = 0;   // 8 bytes zeroed there (in memory; mmls reads the file)
    };
    const Case cases[] = {
        {"gpt.img", false, 8, nullptr},
        // Only the protective MBR says that the disk had a GPT.
        {"gpt.img", true, 8, "primary table refused (no header signature)", 512},
        {"gpt-backup-crc.img", false, 8, nullptr},
        {"gpt-primary-crc.img", true, 8,
         "header at byte 512 refused: GPT header CRC 5A5A5A5A does not match"},
        {"gpt-primary-array.img", true, 8,
         "primary table refused (the CRC of the 128 entries at LBA 2 does not"},
        {"gpt-both-crc.img", false, 1, "backup header at LBA 131071 refused: GPT header CRC 5A5A5A5A"},
    };
    std::vector<std::pair<uint64_t, uint64_t>> intact;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        SALVOR_PARTITION_IMAGE(path, c.image);
        const auto theirs = mmlsPartitions(path);
        if (intact.empty()) intact = theirs;
        ASSERT_EQ(theirs.size(), 8u);
        EXPECT_EQ(theirs, intact);
        CapturedLog log;
        PatchedImage image(path);
        if (c.wipe) image.pokeLE(c.wipe, 0, 8);
        const Parsed p = parse(image, 512);
        ASSERT_EQ(p.partitions.size(), c.partitions) << log.all();
        if (c.logged)
            EXPECT_TRUE(log.has(TLogLevel::Warning, c.logged)) << log.all();
        else
            EXPECT_EQ(log.count(TLogLevel::Warning, ""), 0) << log.all();
        if (c.partitions == 1) {
            EXPECT_EQ(p.partitions[0].typeText, "0xEE");
            continue;
        }
        for (size_t i = 0; i < theirs.size(); ++i) {
            EXPECT_EQ(p.partitions[i].firstBlock, theirs[i].first) << i;
            EXPECT_EQ(p.partitions[i].lastBlock, theirs[i].second) << i;
        }
        // The entries are those of the copy that was read, and its blocks are table blocks; so are the
        // backup copy's when it checks out, and never a damaged copy's.
        const uint64_t lastBlock = image.size() / 512 - 1;
        // The backup header is in the last block and its 32-block entry array right before it:
        // with last block 131071 the array starts at 131039.
        const uint64_t entryBlock = c.fromBackup ? lastBlock - 32 : 2;
        // Of the images that get this far only this one has a damaged backup; gpt-both-crc.img has
        // already left through the continue above.
        const bool backupIntact = std::string(c.image) != "gpt-backup-crc.img";
        EXPECT_EQ(p.partitions[1].tableOffset, entryBlock * 512 + 128);
        EXPECT_EQ(p.inTables(lastBlock), backupIntact);
        EXPECT_EQ(p.inTables(lastBlock - 32), backupIntact);
        EXPECT_EQ(p.inTables(1), !c.fromBackup);
        EXPECT_TRUE(p.inTables(entryBlock));
    }
}

TEST(PartitionTable, DamagedAppleMapIsRefusedAndLogged) {
    SALVOR_PARTITION_IMAGE(path, "apm.iso");
    // Map entries start at byte 512, one per 512-byte block; hfs is the third of them, with its
    // first-block field at +8.
    const uint64_t map = 512, hfs = 3 * 512;
    struct Case {
        const char* what;
        uint64_t ofs;
        uint32_t value;  // big-endian, 4 bytes (2 for the block size)
        int width;
        size_t partitions;
        const char* logged;
    };
    // The count of 0xFFFFFFFF is cut and the map still read, so its partition survives. A bad
    // block size or first signature refuses the whole map, and a start past the disk drops the
    // partition that has it.
    const Case cases[] = {
        {"block size 0", 2, 0, 2, 0, "Apple map block size 0 out of range"},
        {"block size 3000", 2, 3000, 2, 0, "Apple map block size 3000 out of range"},
        {"huge map count", map + 4, 0xFFFFFFFF, 4, 1, "cut to 1024"},
        {"partition past the end", hfs + 8, 0x10000000, 4, 0, "past the end of the disk"},
        {"bad signature of the first entry", map, 0, 2, 0, "invalid map entry signature (0000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PatchedImage image(path);
        image.pokeBE(c.ofs, c.value, c.width);
        CapturedLog log;
        const Parsed p = parse(image, 2048);
        EXPECT_EQ(p.partitions.size(), c.partitions);
        EXPECT_TRUE(log.has(TLogLevel::Warning, c.logged)) << log.all();
    }
}
