/*
 * Checks the byte-level decoders for MBR sectors, GPT headers and GUIDs, Apple map entries and ISO
 * 9660 dates on hand-built buffers, with no disk behind them. The tests place the fields they need
 * at their on-disk offsets, decode the buffer and compare the result. The MBR, GPT and Apple
 * parsers give an empty result on refusal and can put the reason in a string; the date functions
 * return 0 instead.
 */
#include "disk/partition_table_layout.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using namespace salvor;
using namespace salvor::ptable;

namespace {

struct RawEntry {
    uint8_t boot, type;
    uint32_t lba, count;
};

// Holds at most four entries: the fourth ends at byte 446 + 64 = 510, where the signature begins.
// Bytes not set here stay zero, and an entry not listed has type 0, which counts as unused.
std::vector<uint8_t> mbrSector(std::initializer_list<RawEntry> entries) {
    std::vector<uint8_t> s(512, 0);
    int i = 0;
    for (const RawEntry& e : entries) {
        uint8_t* p = s.data() + 446 + 16 * i++;
        p[0] = e.boot;
        p[4] = e.type;
        putLE32(p + 8, e.lba);
        putLE32(p + 12, e.count);
    }
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

}  // namespace

TEST(MbrLayout, EntryChecks) {
    struct Case {
        const char* what;
        std::vector<uint8_t> sector;
        // Where the sector itself lies and where the first EBR of its chain lies; both are 0 for
        // the MBR, whose entries count from the start of the disk.
        uint64_t lba, firstEbr;
        bool ok;
        const char* why;
    };
    // Entries cover lba to lba + count - 1: 100 blocks from 100 end at 199 and leave 200 free,
    // while 101 blocks reach it. In the last row the link covers 10000 + 20050 = 30050 onwards and
    // so runs over the data at 30063; it starts first, so the message names entry 1 before entry
    // 0.
    const Case cases[] = {
        {"two primaries", mbrSector({{0x80, 0x83, 2048, 100}, {0, 0x07, 2148, 100}}), 0, 0, true, ""},
        {"touching is not overlapping", mbrSector({{0, 0x83, 100, 100}, {0, 0x83, 200, 1}}), 0, 0, true, ""},
        {"overlap", mbrSector({{0, 0x83, 100, 101}, {0, 0x83, 200, 1}}), 0, 0, false,
         "invalid MBR partition table - partition entries overlap: 0, 1"},
        {"same start", mbrSector({{0, 0x83, 100, 1}, {0, 0x0C, 100, 1}}), 0, 0, false,
         "invalid MBR partition table - partition entries overlap: 0, 1"},
        {"unused entries do not count",
         mbrSector({{0, 0x83, 100, 101}, {0x80, 0, 150, 1}, {0x80, 0, 150, 1}}), 0, 0, true, ""},
        {"second active", mbrSector({{0x80, 0x83, 100, 1}, {0, 0x83, 200, 1}, {0x80, 0x83, 300, 1}}), 0, 0,
         false, "invalid MBR partition table - second boot flag in entry: 2"},
        {"boot flag 0x81", mbrSector({{0x81, 0x83, 100, 1}}), 0, 0, false,
         "invalid MBR partition table - invalid boot flag entry: 0"},
        // In an EBR at 30000 the data entry counts from 30000, the link from the first EBR at 10000:
        // the link's area (10000+20100 ...) starts after the data (30000+63 ... 30099).
        {"EBR link measured from the first EBR", mbrSector({{0, 0x83, 63, 37}, {0, 0x05, 20100, 1000}}),
         30000, 10000, true, ""},
        {"EBR link over its own data", mbrSector({{0, 0x83, 63, 37}, {0, 0x05, 20050, 1000}}), 30000, 10000,
         false, "invalid MBR partition table - partition entries overlap: 1, 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        const auto s = parseMbrSector(ByteView(c.sector), &why);
        ASSERT_TRUE(s) << why;
        EXPECT_EQ(checkMbrEntries(*s, c.lba, c.firstEbr, &why), c.ok);
        if (!c.ok) {
            EXPECT_EQ(why, c.why);
        }
    }
}

TEST(MbrLayout, RefusesShortAndUnsignedSectors) {
    std::string why;
    auto s = mbrSector({{0, 0x83, 1, 1}});
    // The 511 bytes lack the second signature byte, so the length has to be checked before the
    // signature is read.
    EXPECT_FALSE(parseMbrSector(ByteView(s.data(), 511), &why));
    s[511] = 0xAB;
    EXPECT_FALSE(parseMbrSector(ByteView(s), &why));
    EXPECT_EQ(why, "invalid MBR partition table signature: 55,AB");
}

TEST(MbrLayout, TypeNames) {
    const std::pair<uint8_t, const char*> cases[] = {
        {0x01, "FAT"},        {0x0C, "FAT"},          {0x0E, "FAT"},
        {0x07, "NTFS"},       {0x42, "Win_LVM_Data"}, {0x82, "Linux_Swap"},
        {0x83, "Linux_Data"}, {0xAF, "Apple_HFS"},    {0xEE, "Unknown"}};
    for (auto [type, name] : cases) EXPECT_STREQ(mbrTypeName(type), name) << int(type);
}

TEST(GptLayout, GuidTextAndTypes) {
    // The Linux file-system type as it lies on disk: the first three fields little-endian.
    const Guid linuxFs = {0xAF, 0x3D, 0xC6, 0x0F, 0x83, 0x84, 0x72, 0x47,
                          0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4};
    EXPECT_EQ(guidToText(linuxFs), "{0FC63DAF-8483-4772-8E79-3D69D8477DE4}");
    EXPECT_STREQ(gptTypeName(linuxFs), "Linux_Data");
    const Guid basicData = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                            0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
    EXPECT_STREQ(gptTypeName(basicData), "Win_Basic_Data");
}

TEST(GptLayout, HeaderIsNotOursWithoutSignature) {
    std::vector<uint8_t> sector(512, 0);
    std::string why;
    EXPECT_FALSE(parseGptHeader(ByteView(sector), &why));
    // An empty reason tells a sector that is no GPT header from a damaged one, which gets a
    // message.
    EXPECT_TRUE(why.empty());
    std::copy(kGptSignature.begin(), kGptSignature.end(), sector.begin());
    putLE32(sector.data() + 12, 600);  // larger than the sector it sits in
    EXPECT_FALSE(parseGptHeader(ByteView(sector), &why));
    EXPECT_EQ(why, "GPT header size 600 out of range");
}

TEST(AppleLayout, EntryFieldsAndSignature) {
    std::vector<uint8_t> e(512, 0);
    putBE16(e.data(), 0x504D);
    putBE32(e.data() + 4, 3);
    putBE32(e.data() + 8, 64);
    putBE32(e.data() + 12, 10);
    // The \x01 escape ends at the n, which is no hex digit; the unprintable byte comes out as a
    // question mark.
    const std::string name = "Disk\x01name", type = "Apple_HFS";
    std::copy(name.begin(), name.end(), e.begin() + 16);
    std::copy(type.begin(), type.end(), e.begin() + 48);
    const auto entry = parseAppleMapEntry(ByteView(e));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "Disk?name");
    EXPECT_EQ(entry->type, "Apple_HFS");
    EXPECT_EQ(entry->firstBlock, 64u);
    EXPECT_STREQ(appleTypeName(entry->type), "Apple_HFS");
    EXPECT_EQ(appleTypeName("Apple_Free"), nullptr);
    // A name that fills all 32 bytes has no NUL.
    std::fill(e.begin() + 16, e.begin() + 48, 'N');
    // The type text follows directly at byte 48, so the read must stop at 32 bytes or it would run
    // into Apple_HFS.
    EXPECT_EQ(parseAppleMapEntry(ByteView(e))->name, std::string(32, 'N'));
    std::string why;
    e[0] = 0x12;
    EXPECT_FALSE(parseAppleMapEntry(ByteView(e), &why));
    EXPECT_EQ(why, "invalid map entry signature (124D)");
}

TEST(IsoDates, DirectoryRecordDates) {
    struct Case {
        std::array<uint8_t, 7> bytes;
        uint32_t unix;
    };
    // The bytes are the year since 1900, month, day, hour, minute, second and a signed offset from
    // GMT in quarter hours. 946684800 is 2000-01-01 00:00 UTC; offset 4 means local time is an
    // hour ahead, so 3600 is taken off. In the last row that gives -3600, which the unsigned
    // result cannot hold, hence 0.
    const Case cases[] = {
        {{100, 1, 1, 0, 0, 0, 4}, 946684800 - 3600},     // one hour east of GMT
        {{100, 1, 1, 0, 0, 0, 0xFC}, 946684800 + 3600},  // one hour west
        {{124, 2, 29, 23, 59, 59, 0}, 1709251199},       // a leap day
        {{123, 2, 29, 0, 0, 0, 0}, 0},                   // no such day
        {{100, 13, 1, 0, 0, 0, 0}, 0},
        {{100, 1, 1, 24, 0, 0, 0}, 0},
        {{0, 0, 0, 0, 0, 0, 0}, 0},   // an unset date
        {{70, 1, 1, 0, 0, 0, 4}, 0},  // before 1970 in UTC
    };
    for (const Case& c : cases)
        EXPECT_EQ(ISODirRecordDateToUnixTime(ByteView(c.bytes.data(), 7)), c.unix) << int(c.bytes[0]);
    EXPECT_EQ(ISODirRecordDateToUnixTime(ByteView(cases[0].bytes.data(), 6)), 0u);
}

TEST(IsoDates, VolumeDates) {
    auto date = [](const char* digits, int8_t offset) {
        // Sixteen digits, from the year to hundredths of a second, then one offset byte in quarter
        // hours.
        std::vector<uint8_t> v(digits, digits + 16);
        v.push_back(static_cast<uint8_t>(offset));
        return ISOVolumeDateToUnixTime(ByteView(v));
    };
    EXPECT_EQ(date("2000010100000099", 4), 946684800u - 3600);
    EXPECT_EQ(date("2024022923595900", 0), 1709251199u);
    EXPECT_EQ(date("0000000000000000", 0), 0u);  // unset
    EXPECT_EQ(date("2000130100000000", 0), 0u);
    EXPECT_EQ(date("20000101000x0000", 0), 946684800u);  // a minute that is no number reads 0
}
