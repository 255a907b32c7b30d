/*
 * Decodes the sectors of MBR, GPT and Apple partition tables from byte views into plain structs,
 * and ISO 9660 dates into Unix time. Nothing here reads a disk or keeps state between calls; the
 * caller supplies the bytes and follows the links from one sector to the next. The table parsers
 * return an empty optional on refusal, and several do so without a reason when the signature is
 * simply absent, which callers use to tell a missing table from a damaged one. The date functions
 * return 0 for a date they cannot express.
 */
#include "disk/partition_table_layout.h"

#include <bit>
#include <chrono>

#include "core/crc32.h"
#include "core/format.h"

namespace salvor::ptable {

namespace {

// The reason is optional: a caller that only wants a yes or no passes a null pointer.
template <class T> std::optional<T> refuse(std::string* why, std::string reason) {
    if (why) *why = std::move(reason);
    return std::nullopt;
}

bool fail(std::string* why, std::string reason) {
    if (why) *why = std::move(reason);
    return false;
}

// A fixed-width text field up to its first NUL, with control characters made visible.
std::string textField(ByteView v, uint64_t ofs, uint64_t len) {
    std::string_view raw = v.text(ofs, len);
    // A field that fills its whole width has no NUL; find then returns npos and substr keeps
    // everything.
    raw = raw.substr(0, raw.find('\0'));
    std::string out(raw);
    for (char& c : out) {
        // Where char is signed, a byte such as 0xE9 would compare as negative and be replaced; as
        // unsigned it passes through unchanged.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return out;
}

}  // namespace

// --- MBR and EBR ---

std::optional<MbrSector> parseMbrSector(ByteView v, std::string* why) {
    if (v.size() < kMbrSize) return refuse<MbrSector>(why, "short MBR sector");
    const uint8_t sig0 = v.u8(510), sig1 = v.u8(511);
    if (sig0 != 0x55 || sig1 != 0xAA)
        return refuse<MbrSector>(why, Format("invalid MBR partition table signature: %02X,%02X", sig0, sig1));
    MbrSector s;
    // Kept for the caller to report; a value other than zero does not refuse the sector.
    s.nullWord = v.le16(kMbrNullWordOfs);
    for (int i = 0; i < kMbrEntryCount; ++i) {
        const uint64_t ofs = kMbrEntriesOfs + kMbrEntrySize * i;
        MbrEntry& e = s.entries[i];
        e.bootIndicator = v.u8(ofs);
        // Only the 32-bit LBA fields locate the partition; the cylinder, head and sector bytes in
        // between are left out.
        e.type = v.u8(ofs + 4);
        e.firstLba = v.le32(ofs + 8);
        e.sectorCount = v.le32(ofs + 12);
    }
    return s;
}

uint64_t mbrEntryStart(const MbrEntry& e, uint64_t sectorLba, uint64_t firstEbrLba) {
    // Both terms are at most 2^33, so the sum cannot overflow.
    return uint64_t{e.firstLba} + (e.isExtended() ? firstEbrLba : sectorLba);
}

// Accepts a sector only if its used entries agree: boot indicators are 0x00 or 0x80, at most one
// is 0x80, and no entry starts inside another. Entries of type 0 are skipped, so leftovers in an
// empty slot do no harm.
bool checkMbrEntries(const MbrSector& s, uint64_t sectorLba, uint64_t firstEbrLba, std::string* why) {
    bool active = false;
    for (int i = 0; i < kMbrEntryCount; ++i) {
        const MbrEntry& a = s.entries[i];
        if (a.type == 0) continue;
        if (a.bootIndicator & 0x80) {
            if (active)
                return fail(why, Format("invalid MBR partition table - second boot flag in entry: %d", i));
            active = true;
        }
        if (a.bootIndicator & 0x7F)
            return fail(why, Format("invalid MBR partition table - invalid boot flag entry: %d", i));
        const uint64_t aStart = mbrEntryStart(a, sectorLba, firstEbrLba);
        const uint64_t aEnd = aStart + a.sectorCount;  // exclusive; no overflow (see mbrEntryStart)
        // Of two overlapping extents, at least one starts inside the other, so testing starts over
        // all ordered pairs is enough. Start 63 with 100 sectors ends before 163: an entry at 100
        // is refused, one at 163 is not.
        for (int j = 0; j < kMbrEntryCount; ++j) {
            const MbrEntry& b = s.entries[j];
            if (j == i || b.type == 0) continue;
            const uint64_t bStart = mbrEntryStart(b, sectorLba, firstEbrLba);
            if (bStart >= aStart && bStart < aEnd)
                return fail(why,
                            Format("invalid MBR partition table - partition entries overlap: %d, %d", i, j));
        }
    }
    return true;
}

// Yields the text "Unknown", not null, for other types; the parser compares against that very text
// to choose a partition's name and type text.
const char* mbrTypeName(uint8_t type) {
    switch (type) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x0B:
    case 0x0C:
    case 0x0E: return "FAT";
    case 0x07: return "NTFS";
    case 0x42: return "Win_LVM_Data";
    case 0x82: return "Linux_Swap";
    case 0x83: return "Linux_Data";
    case 0xAF: return "Apple_HFS";
    default: return "Unknown";
    }
}

// --- GUID partition table ---

std::optional<GptHeader> parseGptHeader(ByteView v, std::string* why) {
    // Returns without setting a reason, which readGptTable's callers read as "no GPT here" and not
    // as damage.
    if (!v.equals(0, kGptSignature)) return std::nullopt;
    GptHeader h;
    h.headerSize = v.le32(12);
    const uint32_t headerCrc = v.le32(16);
    h.myLba = v.le64(24);
    h.alternateLba = v.le64(32);
    h.firstUsableLba = v.le64(40);
    h.lastUsableLba = v.le64(48);
    h.entryLba = v.le64(72);
    h.entryCount = v.le32(80);
    h.entrySize = v.le32(84);
    h.entryArrayCrc = v.le32(88);
    // One test covers all the field reads above, so it has to come before any of the values is
    // used.
    if (!v.ok()) return refuse<GptHeader>(why, "short GPT header");
    // The upper bound keeps the CRC below within the sector that was read; the lower bound ensures
    // that the CRC field lies inside the copy.
    if (h.headerSize < kGptHeaderMinSize || h.headerSize > v.size())
        return refuse<GptHeader>(why, Format("GPT header size %u out of range", h.headerSize));
    // The CRC covers the header with its own CRC field read as zero.
    std::string copy(v.text(0, h.headerSize));
    std::fill(copy.begin() + 16, copy.begin() + 20, '\0');
    const uint32_t crc = crc32Of(reinterpret_cast<const uint8_t*>(copy.data()), copy.size());
    if (crc != headerCrc)
        return refuse<GptHeader>(why, Format("GPT header CRC %08X does not match %08X", headerCrc, crc));
    // The size must be the minimum times a power of two: twice or four times the minimum can pass,
    // up to the maximum, while three times is refused.
    if (h.entrySize < kGptEntryMinSize || h.entrySize > kGptEntryMaxSize ||
        h.entrySize % kGptEntryMinSize != 0 || !std::has_single_bit(h.entrySize / kGptEntryMinSize))
        return refuse<GptHeader>(why, Format("GPT entry size %u out of range", h.entrySize));
    // LBA 0 holds the MBR and LBA 1 the primary header, so no entry array can start before LBA 2.
    if (h.entryLba < 2) return refuse<GptHeader>(why, Format("GPT entries at LBA %u", h.entryLba));
    // The caller allocates and reads the whole array in one go, so its size is limited before the
    // header is handed out.
    if (h.entryArrayBytes() > kGptMaxEntryArrayBytes)
        return refuse<GptHeader>(
            why, Format("GPT entry array of %u entries of %u bytes is too large", h.entryCount, h.entrySize));
    return h;
}

// The CRC covers the entries exactly as stored, unused ones included, so the array must be
// complete; a shorter view counts as a mismatch.
bool gptEntryArrayCrcMatches(ByteView array, const GptHeader& header) {
    const uint64_t bytes = header.entryArrayBytes();
    if (!array.has(0, bytes)) return false;
    return crc32Of(array.data(), static_cast<size_t>(bytes)) == header.entryArrayCrc;
}

// An entry is free when its type GUID is all zeros, whatever its other fields hold.
bool GptEntry::isUnused() const {
    for (uint8_t b : typeGuid)
        if (b) return false;
    return true;
}

std::optional<GptEntry> parseGptEntry(ByteView v) {
    GptEntry e;
    if (!v.copyTo(0, e.typeGuid.data(), 16) || !v.copyTo(16, e.uniqueGuid.data(), 16)) return std::nullopt;
    e.firstLba = v.le64(32);
    e.lastLba = v.le64(40);
    e.attributes = v.le64(48);
    if (!v.ok()) return std::nullopt;
    return e;
}

std::string guidToText(const Guid& g) {
    // The first three groups are stored little-endian and the rest byte by byte: A2 A0 D0 EB E5 B9
    // 33 44 87 C0 prints as EBD0A0A2-B9E5-4433-87C0.
    const uint32_t d1 = uint32_t(g[0]) | uint32_t(g[1]) << 8 | uint32_t(g[2]) << 16 | uint32_t(g[3]) << 24;
    const uint32_t d2 = uint32_t(g[4]) | uint32_t(g[5]) << 8;
    const uint32_t d3 = uint32_t(g[6]) | uint32_t(g[7]) << 8;
    return Format("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", d1, d2, d3, g[8], g[9], g[10], g[11],
                  g[12], g[13], g[14], g[15]);
}

const char* gptTypeName(const Guid& g) {
    struct Row {
        const char* guid;
        const char* name;
    };
    static constexpr Row kRows[] = {
        {"{52414944-0000-11AA-AA11-00306543ECAC}", "Apple_RAID"},
        {"{48465300-0000-11AA-AA11-00306543ECAC}", "Apple_HFS"},
        // The Windows basic-data type: Linux partitions have had their own type since 2011.
        {"{EBD0A0A2-B9E5-4433-87C0-68B6B72699C7}", "Win_Basic_Data"},
        {"{0FC63DAF-8483-4772-8E79-3D69D8477DE4}", "Linux_Data"},
        {"{A19D880F-05FC-4D3B-A006-743F0F84911E}", "Linux_RAID"},
        {"{0657FD6D-A4AB-43C4-84E5-0933C84B4F4F}", "Linux_Swap"},
        {"{E6D6D379-F507-44C2-A23C-238F2A3DF928}", "Linux_LVM"},
        {"{E3C9E316-0B5C-4DB8-817D-F92DF00215AE}", "Win_Reserved"},
        {"{5808C8AA-7E8F-42E0-85D2-E1E90434CFB3}", "Win_LVM_Meta"},
        {"{AF9B60A0-1431-4F62-BC68-3311714A69AD}", "Win_LVM_Data"},
    };
    // The comparison is on exact text, so the rows must be written as guidToText prints them, in
    // upper case with braces.
    const std::string text = guidToText(g);
    for (const Row& r : kRows)
        if (text == r.guid) return r.name;
    return nullptr;
}

// --- Apple partition map ---

std::optional<AppleDriverDescriptor> parseAppleDriverDescriptor(ByteView v, std::string* why) {
    if (v.size() < kAppleRecordSize || v.be16(0) != kAppleDriverSignature) return std::nullopt;
    AppleDriverDescriptor d;
    d.blockSize = v.be16(2);
    d.blockCount = v.be32(4);
    // Zero has no single bit set, so it is refused too, as is a size like 1536; the parser
    // multiplies by this value to find each map entry.
    if (!std::has_single_bit(d.blockSize) || d.blockSize < 512 || d.blockSize > 4096)
        return refuse<AppleDriverDescriptor>(why,
                                             Format("Apple map block size %u out of range", d.blockSize));
    return d;
}

std::optional<AppleMapEntry> parseAppleMapEntry(ByteView v, std::string* why) {
    if (v.size() < kAppleRecordSize) return refuse<AppleMapEntry>(why, "short Apple map entry");
    const uint16_t sig = v.be16(0);
    if (sig != kAppleMapSignature)
        return refuse<AppleMapEntry>(why, Format("invalid map entry signature (%04X)", sig));
    AppleMapEntry e;
    e.mapBlockCount = v.be32(4);
    e.firstBlock = v.be32(8);
    e.blockCount = v.be32(12);
    e.name = textField(v, 16, 32);
    e.type = textField(v, 48, 32);
    return e;
}

// A null result means that the parser lists no partition for the entry. The match is exact,
// including case.
const char* appleTypeName(std::string_view type) {
    if (type == "Apple_HFS") return "Apple_HFS";
    if (type == "Apple_RAID") return "Apple_RAID";
    return nullptr;
}

}  // namespace salvor::ptable

namespace salvor {

namespace {

// Unix seconds of a UTC date and time, minus an offset of 15-minute units; 0 when a field is out of
// range or the result does not fit 32 bits.
uint32_t isoDateToUnix(int year, int month, int day, int hour, int minute, int second, int8_t offset) {
    using namespace std::chrono;
    // These ranges are checked before the casts to unsigned, which would turn a negative number
    // into a large one.
    if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
    const year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                             std::chrono::day(static_cast<unsigned>(day))};
    // Catches days that a month lacks, such as 30 February, which pass the range check above.
    if (!ymd.ok()) return 0;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return 0;
    const int64_t days = sys_days(ymd).time_since_epoch().count();
    // The offset is subtracted because local time runs ahead of UTC east of Greenwich. 2 January
    // 1970, 00:00 with offset 4 (one hour) gives 86400 - 3600 = 82800.
    const int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - int64_t{offset} * 900;
    if (seconds <= 0 || seconds > int64_t{UINT32_MAX}) return 0;
    return static_cast<uint32_t>(seconds);
}

// A single non-digit makes the whole field 0. For a month or day that fails the range check and
// voids the date; for an hour, minute or second it reads as zero.
int digits(ByteView v, uint64_t ofs, uint64_t len) {
    int value = 0;
    for (uint64_t k = 0; k < len; ++k) {
        const uint8_t c = v.u8(ofs + k);
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

// The seven-byte binary form counts years from 1900 in one byte, so 99 means 1999; the last byte
// is the signed offset from UTC.
uint32_t ISODirRecordDateToUnixTime(ByteView v) {
    if (!v.has(0, 7)) return 0;
    return isoDateToUnix(1900 + v.u8(0), v.u8(1), v.u8(2), v.u8(3), v.u8(4), v.u8(5), v.s8(6));
}

// The 17-byte form holds decimal digits followed by one binary offset byte. The hundredths of a
// second in bytes 14 and 15 are dropped, and a date of all '0' digits gives 0 through its month.
uint32_t ISOVolumeDateToUnixTime(ByteView v) {
    if (!v.has(0, 17)) return 0;
    return isoDateToUnix(digits(v, 0, 4), digits(v, 4, 2), digits(v, 6, 2), digits(v, 8, 2), digits(v, 10, 2),
                         digits(v, 12, 2), v.s8(16));
}

}  // namespace salvor
