/*
 * Turns raw bytes of FAT volumes into values and judges whether bytes look like FAT structures at
 * all. Boot sector fields are read without judgement, gathered into a GeometryInput, optionally
 * repaired by withDefaults, and then checked and turned into a Geometry by derive. Table entries
 * are located, read and classified in three steps, which the type detection repeats for each entry
 * width. Folder entries pass through small tests that checkDirectoryBlock combines into one code,
 * while continuesFolder compares two neighbouring blocks. No state is kept between calls, so
 * results depend on the arguments alone.
 */
#include "fs/fat/fat_layout.h"

#include <algorithm>
#include <bit>
#include <unordered_set>

#include "core/engine_utils.h"
#include "core/file_access.h"
#include "core/format.h"

namespace salvor {

const char* FatTypeName(TFatType type) noexcept {
    switch (type) {
    case TFatType::FAT12: return "FAT12";
    case TFatType::FAT16: return "FAT16";
    case TFatType::FAT32: return "FAT32";
    default: return "FAT n/a";
    }
}

const char* FATEntryClassName(TFATEntryClass c) noexcept {
    switch (c) {
    case fecUsed: return "used";
    case fecFree: return "free";
    case fecBad: return "bad";
    case fecEOF: return "eof";
    default: return "?";
    }
}

namespace fat {

// One below the usual bad-cluster mark of each width (0xFF7, 0xFFF7, 0x0FFFFFF7). An unknown type
// gives 0.
uint32_t maxClusterNumber(TFatType type) noexcept {
    switch (type) {
    case TFatType::FAT12: return 0xFF6;
    case TFatType::FAT16: return 0xFFF6;
    case TFatType::FAT32: return 0x0FFFFFF6;
    default: return 0;
    }
}

// --- boot sector ---

std::optional<BootSector> readBootSector(ByteView v) {
    // A short buffer is the one reason to fail here. The FAT12/16 and the FAT32 fields overlap on
    // disk and both sets are read, so one of them holds unrelated bytes until the layout is known.
    if (v.size() < kBootSectorSize) return std::nullopt;
    BootSector b;
    b.bytesPerSector = v.le16(0x0B);
    b.sectorsPerCluster = v.u8(0x0D);
    b.reservedSectors = v.le16(0x0E);
    b.fatCount = v.u8(0x10);
    b.rootEntries = v.le16(0x11);
    b.totalSectors16 = v.le16(0x13);
    b.media = v.u8(0x15);
    b.sectorsPerFat16 = v.le16(0x16);
    b.totalSectors32 = v.le32(0x20);
    b.sectorsPerFat32 = v.le32(0x24);
    b.rootCluster = v.le32(0x2C);
    b.backupBootSector = v.le16(0x32);
    b.signature0 = v.u8(0x1FE);
    b.signature1 = v.u8(0x1FF);
    v.copyTo(0x2B, b.label16, sizeof b.label16);
    v.copyTo(0x47, b.label32, sizeof b.label32);
    return b;
}

// Weaker than derive: a sector with 3 sectors per cluster passes here and is refused there.
bool looksLikeBootSector(ByteView v) {
    // The signature first: nearly every sector a scan shows fails there, before the fields are read.
    if (v.size() < kBootSectorSize || v.u8(0x1FE) != 0x55 || v.u8(0x1FF) != 0xAA) return false;
    const auto b = readBootSector(v);
    return b && b->hasSignature() && b->bytesPerSector != 0 && b->bytesPerSector % 512 == 0 &&
           b->sectorsPerCluster != 0 && (b->fatCount == 1 || b->fatCount == 2);
}

namespace {

// The checks derive and withDefaults share.
bool isSectorSize(uint64_t bps) {
    // The upper bound keeps a cluster of 128 sectors within 32 bits; no boot sector can say more.
    return bps != 0 && bps % 512 == 0 && bps <= 0x10000;
}

// has_single_bit is false for 0, so a factor that passes can be divided by.
bool isClusterFactor(uint64_t spc) {
    return std::has_single_bit(spc) && spc <= 128;
}

// UINT64_MAX when the product does not fit: larger than any volume, so refused as too large.
uint64_t bytesOf(uint64_t count, uint64_t unit) {
    // The mark survives another product: UINT64_MAX times 512 does not fit either, and times 1 it
    // stays itself. A factor of 0 turns it into 0.
    uint64_t bytes = 0;
    return checkedMul(count, unit, bytes) ? bytes : UINT64_MAX;
}

// The cap lets the count fit the 32-bit blockCount, and keeps its product with a sector size of at
// most 65,536 within 48 bits.
uint64_t blockCountOf(const GeometryInput& in) {
    return std::min<uint64_t>(in.totalSectors, UINT32_MAX);
}

// Rounds up to whole sectors: 500 entries take 16,000 bytes, which become 32 sectors of 512, or
// 16,384 bytes. bytesPerSector must not be 0, so callers check or repair it first.
uint64_t rootDirBytes(const GeometryInput& in) {
    const uint64_t bytes = bytesOf(in.rootEntries, kDirEntrySize);
    return bytes == UINT64_MAX ? bytes : bytesOf(ceilDiv(bytes, in.bytesPerSector), in.bytesPerSector);
}

// The data offset as the boot sector puts it, or as the scan found it; UINT64_MAX when it cannot be.
uint64_t dataOfsOf(const GeometryInput& in) {
    // A given offset is passed on unchecked; derive and withDefaults compare it with kMaxDataOfs.
    if (in.dataOfsGiven) return in.dataOfs;
    // Tables, reserved sectors and root folder lie before the data. With 512-byte sectors, 2
    // tables of 9 sectors, 1 reserved sector and 224 root entries this gives 9,216 + 512 + 7,168 =
    // 16,896 bytes, or sector 33.
    uint64_t ofs = bytesOf(bytesOf(in.sectorsPerFat, in.bytesPerSector), in.fatCount);
    if (!checkedAdd(ofs, bytesOf(in.reservedSectors, in.bytesPerSector), ofs) ||
        !checkedAdd(ofs, rootDirBytes(in), ofs))
        return UINT64_MAX;
    return ofs;
}

// Clusters after the data offset; 0 when the data area leaves none.
uint64_t clustersAfterData(const GeometryInput& in) {
    // With 2,880 sectors, data from sector 33 and 1 sector per cluster this gives 2,847 clusters;
    // sectors that do not fill a cluster are dropped. An offset of UINT64_MAX exceeds the capped
    // block count even after the division, so it ends as 0.
    const uint64_t dataSectors = dataOfsOf(in) / in.bytesPerSector;
    const uint64_t blocks = blockCountOf(in);
    return blocks > dataSectors ? (blocks - dataSectors) / in.sectorsPerCluster : 0;
}

}  // namespace

GeometryInput geometryInput(const BootSector& boot) {
    GeometryInput in;
    in.bytesPerSector = boot.bytesPerSector;
    in.sectorsPerCluster = boot.sectorsPerCluster;
    in.totalSectors = boot.totalSectors();
    in.rootEntries = boot.rootEntries;
    in.sectorsPerFat = boot.sectorsPerFat();
    in.reservedSectors = boot.reservedSectors;
    in.fatCount = boot.fatCount;
    // Both fields must be 0: a FAT32 volume keeps its table size in the 32-bit field and its root
    // folder in ordinary clusters.
    in.fat32Layout = boot.sectorsPerFat16 == 0 && boot.rootEntries == 0;
    return in;
}

// Refuses at the first value that cannot be, and writes to why just in that case. The order
// matters: later checks divide by, or multiply with, values that earlier ones have bounded.
std::optional<Geometry> derive(const GeometryInput& in, std::string* why) {
    auto refuse = [&](std::string message) -> std::optional<Geometry> {
        if (why) *why = std::move(message);
        return std::nullopt;
    };
    const uint64_t bps = in.bytesPerSector;
    const uint64_t spc = in.sectorsPerCluster;
    // Sector size and cluster factor come first because the helpers below divide by them.
    if (!isSectorSize(bps)) return refuse(Format("bootb blockSize=%d => exiting", bps));
    if (!isClusterFactor(spc)) return refuse(Format("secPerClus=%d => exiting", spc));
    const uint64_t blockCount = blockCountOf(in);
    if (blockCount == 0) return refuse("fBlockCount=0 => exiting");
    const uint64_t volumeBytes = bps * blockCount;  // both bounded: no overflow
    const uint64_t rootDirSize = rootDirBytes(in);
    if (rootDirSize >= volumeBytes) return refuse(Format("fRootDirSize=%d => exiting", rootDirSize));
    // This is the size of one table copy; dataOfsOf multiplies by the number of copies.
    const uint64_t fatSize = bytesOf(in.sectorsPerFat, bps);
    if (fatSize > volumeBytes) return refuse(Format("fatSize=%d => exiting", fatSize));
    if (in.fatCount != 1 && in.fatCount != 2) return refuse(Format("fatCount=%d => exiting", in.fatCount));
    // Reserved sectors are a 16-bit field; more could push the data offset past any disk.
    if (in.reservedSectors > UINT16_MAX) return refuse(Format("reserved=%d => exiting", in.reservedSectors));
    const uint64_t dataOfs = dataOfsOf(in);
    if (dataOfs > kMaxDataOfs) return refuse(Format("VolDataOfs=%d => exiting", dataOfs));
    // A cluster count supplied by the caller wins over the one computed from the layout; 0 means
    // none was supplied.
    const uint64_t count = in.clusterCount ? in.clusterCount : clustersAfterData(in);
    // The message gives the count as it comes out, below zero when the data area lies past the end.
    const int64_t signedCount =
        (static_cast<int64_t>(blockCount) - static_cast<int64_t>(dataOfs / bps)) / static_cast<int64_t>(spc);
    if (count == 0) return refuse(Format("not a FAT volume (countOfclusters=%d)!", signedCount));
    // Can fail just for a supplied count, since the computed one leaves out the sectors before the
    // data.
    if (count > blockCount / spc) return refuse(Format("countOfClusters=%d => exiting", count));

    Geometry g;
    g.bytesPerSector = static_cast<uint32_t>(bps);
    g.sectorsPerCluster = static_cast<uint32_t>(spc);
    // At most 65,536 * 128 = 8,388,608 bytes, so the cast loses nothing.
    g.clusterSize = static_cast<uint32_t>(bps * spc);
    g.blockCount = static_cast<uint32_t>(blockCount);
    g.rootDirSize = static_cast<uint32_t>(rootDirSize);
    g.fatSize = fatSize;
    g.reservedBytes = in.reservedSectors * bps;
    g.fatCount = static_cast<uint32_t>(in.fatCount);
    g.dataOfs = dataOfs;
    g.countOfClusters = static_cast<uint32_t>(count);
    // The layout outranks the count, so a FAT32 volume with few clusters stays FAT32. Otherwise
    // 4,084 clusters give FAT12, 4,085 to 65,524 give FAT16 and 65,525 give FAT32.
    if (in.fat32Layout)
        g.type = TFatType::FAT32;
    else
        g.type = count < 4085 ? TFatType::FAT12 : count < 65525 ? TFatType::FAT16 : TFatType::FAT32;
    return g;
}

// Replaces implausible values where derive would refuse them. Sector size and cluster factor must
// be repaired first, as the lines after them compute with both.
GeometryInput withDefaults(GeometryInput in) {
    if (!isSectorSize(in.bytesPerSector)) in.bytesPerSector = 512;
    if (!isClusterFactor(in.sectorsPerCluster)) in.sectorsPerCluster = 8;
    if (in.totalSectors == 0) in.totalSectors = in.diskBlockCount;
    // A volume holds at least one cluster; reads past the disk then fail on their own.
    if (blockCountOf(in) < in.sectorsPerCluster) in.totalSectors = in.sectorsPerCluster;
    const uint64_t volumeBytes = in.bytesPerSector * blockCountOf(in);
    if (rootDirBytes(in) >= volumeBytes) in.rootEntries = 0;
    if (bytesOf(in.sectorsPerFat, in.bytesPerSector) > volumeBytes) in.sectorsPerFat = 0;
    if (in.fatCount != 1 && in.fatCount != 2) in.fatCount = 2;
    if (in.reservedSectors > UINT16_MAX) in.reservedSectors = 0;
    // Without the given offset, dataOfsOf works from the table, root and reserved fields corrected
    // above.
    if (dataOfsOf(in) > kMaxDataOfs) in.dataOfsGiven = false;
    // The data area leaves no room: the clusters are counted over the whole volume.
    if (in.clusterCount > blockCountOf(in) / in.sectorsPerCluster) in.clusterCount = 0;
    // The quotient is at least 1, because totalSectors was raised to one cluster above.
    if (in.clusterCount == 0 && clustersAfterData(in) == 0)
        in.clusterCount = blockCountOf(in) / in.sectorsPerCluster;
    return in;
}

// --- allocation table ---

TFATEntryClass classifyFATEntry(TFatType type, uint64_t value) noexcept {
    // FAT32 values must come without their top four bits, as getFATEntryFromBuffer returns them; a
    // raw 0xF0000000 would count as an end mark instead of free.
    if (value == 0) return fecFree;
    uint64_t bad = 0;
    switch (type) {
    case TFatType::FAT12: bad = 0xFF1; break;
    case TFatType::FAT16: bad = 0xFFF1; break;
    case TFatType::FAT32: bad = 0x0FFFFFF1; break;
    default: return fecUsed;
    }
    // The end marks are tested before the bad range because they lie above it. For FAT16, 0xFFF8
    // and up end a chain and 0xFFF1 to 0xFFF7 count as bad.
    if (value >= bad + 7) return fecEOF;
    if (value >= bad) return fecBad;
    return fecUsed;
}

bool fatEntryPosition(TFatType type, uint64_t n, uint64_t& position) noexcept {
    // n is at most 32 bits wide in every caller, so none of these overflows.
    switch (type) {
    // Two entries share three bytes: entry 2 starts at byte 3, and entry 3 at byte 4, in the
    // middle of that group.
    case TFatType::FAT12: position = n + n / 2; return true;
    case TFatType::FAT16: position = 2 * n; return true;
    case TFatType::FAT32: position = 4 * n; return true;
    default: return false;
    }
}

// Returns 0 for an entry outside the buffer or an unknown type. That is also the value of a free
// entry, so a caller who must tell them apart has to check the range itself.
uint32_t getFATEntryFromBuffer(ByteView buffer, TFatType type, uint64_t index) noexcept {
    if (index > UINT32_MAX) return 0;
    uint64_t pos = 0;
    if (!fatEntryPosition(type, index, pos)) return 0;
    // A FAT12 entry is read through a 16-bit word, so both bytes it touches must be in the buffer.
    const uint64_t width = type == TFatType::FAT32 ? 4 : 2;
    if (!buffer.has(pos, width)) return 0;
    switch (type) {
    case TFatType::FAT12: {
        const uint16_t w = buffer.le16(pos);
        // Even entries use the low 12 bits, odd ones the high 12. From the bytes 03 40 00, entry 0
        // is 0x4003 & 0xFFF = 3 and entry 1 is 0x0040 >> 4 = 4.
        return (index & 1) ? w >> 4 : w & 0xFFF;
    }
    case TFatType::FAT16: return buffer.le16(pos);
    // The top four bits of a FAT32 entry are reserved and not part of the cluster number.
    default: return buffer.le32(pos) & 0x0FFFFFFF;
    }
}

bool isFATStart(ByteView b, TFatType type) noexcept {
    const uint8_t media = b.u8(0);
    if (!(media == 0xF0 || (media >= 0xF8 && media <= 0xFE))) return false;
    switch (type) {
    case TFatType::FAT12:
        // Entry 0 is 0xF00 | media and entry 1 is 0xFFF: bytes 1 and 2 are 0xFF. What follows
        // is entry 2 on, which a formatter leaves free and files fill.
        return b.has(0, 3) && b.u8(1) == 0xFF && b.u8(2) == 0xFF;
    case TFatType::FAT16:
        // Entry 0 is 0xFF00 | media; entry 1 is 0xFFFF, its top two bits cleared by a system
        // that marks the volume dirty or faulty.
        return b.has(0, 4) && b.u8(1) == 0xFF && (b.le16(2) | 0xC000) == 0xFFFF;
    case TFatType::FAT32: {
        // Entry 1 as in FAT16, in 28 bits; entry 2 holds the root folder's first cluster, never free:
        // an end mark (mkfs.fat writes 0x0FFFFFF8, mformat 0x0FFFFFFF) or the link to the next one.
        if (!b.has(0, 12)) return false;
        // OR-ing in 0x0C000000 hides the two state bits, so an entry 1 of 0x07FFFFFF passes like
        // 0x0FFFFFFF.
        return (b.le32(0) & 0x0FFFFF00) == 0x0FFFFF00 &&
               ((b.le32(4) | 0x0C000000) & 0x0FFFFFFF) == 0x0FFFFFFF && (b.le32(8) & 0x0FFFFFFF) != 0;
    }
    default: return false;
    }
}

// Says that a table may start here, not of which type: the bytes F8 FF FF FF pass both the FAT12
// and the FAT16 test.
bool looksLikeFATStart(ByteView buffer) noexcept {
    return isFATStart(buffer, TFatType::FAT32) || isFATStart(buffer, TFatType::FAT12) ||
           isFATStart(buffer, TFatType::FAT16);
}

// Looks for the trace of files stored in one piece, where entry after entry holds the next cluster
// number. Each width is tried in turn, widest first, and the first with more than 32 such steps
// wins.
std::optional<FatTypeDetection> detectFATType(ByteView buffer) {
    const uint64_t s = buffer.size();
    std::unordered_set<uint32_t> seen;
    for (TFatType type : {TFatType::FAT32, TFatType::FAT16, TFatType::FAT12}) {
        const uint64_t count = type == TFatType::FAT32   ? s / 4
                               : type == TFatType::FAT16 ? s / 2
                                                         : (3 * s) / 4;
        const bool start = isFATStart(buffer, type);
        // Values of an earlier pass, read with another width, say nothing about this one.
        seen.clear();
        uint32_t links = 0;
        uint32_t largest = 0;
        // Entries 0 and 1 hold the media byte and a mark, not links, so a recognised table start
        // is entered at 2. The test on j + 1 keeps the pair inside the count, also when that is 0.
        for (uint64_t j = start ? 2 : 0; j + 1 < count; ++j) {
            const uint32_t a = getFATEntryFromBuffer(buffer, type, j);
            const uint32_t b = getFATEntryFromBuffer(buffer, type, j + 1);
            const bool aUsed = classifyFATEntry(type, a) == fecUsed;
            // Neighbouring entries holding 6 and 7 count as one link; free, bad and end values do
            // not count.
            if (aUsed && classifyFATEntry(type, b) == fecUsed && a + 1 == b) ++links;
            // Takes in every value read, end marks included, so the result need not be a cluster
            // number.
            largest = std::max({largest, a, b});
            if (aUsed) {
                // A cluster is linked to only once: a repeated value means these are not table entries.
                if (!seen.insert(a).second) {
                    // Clearing the links rejects this width whatever was counted before, and the
                    // next width is tried.
                    links = 0;
                    break;
                }
            }
        }
        if (links > 32) return FatTypeDetection{type, largest, start};
    }
    return std::nullopt;
}

// --- directory entries ---

namespace {

// Lower-case letters and bytes from 0x80 up pass. The space passes too, so isValidShortName
// handles padding before it asks here.
bool isShortNameCharacter(uint8_t c) {
    switch (c) {
    case 0x22:
    case 0x2A:
    case 0x2F:
    case 0x3A:
    case 0x3C:
    case 0x3E:
    case 0x3F:
    case 0x5C:
    case 0x7C: return false;
    default: return c >= 0x20;
    }
}

uint16_t field16(ByteView e, uint64_t ofs) {
    return e.le16(ofs);
}

// Seconds are stored halved in the low 5 bits, then 6 bits of minutes and 5 of hours. 0 is
// accepted, and the code grows by 1 for bad minutes and by 2 for bad hours.
int checkTime(uint16_t t, int code) {
    if (t == 0) return 0;
    if ((t & 0x1F) >= 30) return code;
    if (((t >> 5) & 0x3F) >= 60) return code + 1;
    if ((t >> 11) >= 24) return code + 2;
    return 0;
}

// 0 means no date and is accepted. Days are not compared with the month's length, so 31 February
// passes.
int checkDate(uint16_t d, int code) {
    if (d == 0) return 0;
    if ((d & 0x1F) == 0) return code;
    const int month = (d >> 5) & 0x0F;
    if (month == 0 || month > 12) return code + 1;
    return 0;
}

}  // namespace

// The high word is at offset 20 and the low word at 26: words 1 and 2 give 0x00010002, or cluster
// 65,538.
uint32_t entryCluster(ByteView e) noexcept {
    return uint32_t{e.le16(20)} << 16 | e.le16(26);
}

bool isLongNameEntry(ByteView e) noexcept {
    return (e.u8(11) & kAttrLongName) == kAttrLongName;
}

bool isDeletedEntry(ByteView e) noexcept {
    return e.u8(0) == kEntryDeleted;
}

bool isDotEntry(ByteView e) noexcept {
    return e.equals(0, ".          ");
}

bool isDotDotEntry(ByteView e) noexcept {
    return e.equals(0, "..         ");
}

bool isValidShortName(ByteView e) noexcept {
    if (!e.has(0, 11)) return false;
    if (e.u8(0) == '.') {
        // A leading dot is allowed just for the "." and ".." entries, whose remaining bytes must
        // be spaces.
        for (int k = e.u8(1) == '.' ? 2 : 1; k < 11; ++k)
            if (e.u8(k) != ' ') return false;
        return true;
    }
    bool spaceSeen = false;
    for (int k = 0; k < 11; ++k) {
        // Spaces may only pad the end of the base name or of the extension. "README  TXT" passes
        // because the flag starts afresh at byte 8; "AB C" in the base fails.
        if (k == 8) spaceSeen = false;  // the extension starts
        const uint8_t c = e.u8(k);
        if (c == ' ') {
            if (k == 0) return false;
            spaceSeen = true;
            continue;
        }
        // The two marks have a meaning in the first byte alone; kEntryKanjiE5 would otherwise fail
        // as a control character.
        const bool ok = (k == 0 && (c == kEntryDeleted || c == kEntryKanjiE5)) || isShortNameCharacter(c);
        if (!ok || spaceSeen) return false;
    }
    return true;
}

// The code names the field and the part that failed: 1 to 3 and 4 to 5 for the time and date of
// last write, 7 to 9 and 10 to 11 for creation, 12 to 13 for the last access date.
int checkDosTimes(ByteView e) noexcept {
    if (int c = checkTime(field16(e, 22), 1)) return c;
    if (int c = checkDate(field16(e, 24), 4)) return c;
    if (int c = checkTime(field16(e, 14), 7)) return c;
    if (int c = checkDate(field16(e, 16), 10)) return c;
    if (int c = checkDate(field16(e, 18), 12)) return c;
    return 0;
}

bool hasValidAttributes(ByteView e) noexcept {
    return (e.u8(11) & 0xC0) == 0;
}

// A limit of 0 fails every entry. Cluster 0, which an empty file has, passes any other limit.
bool isClusterBelow(ByteView e, uint64_t limit) noexcept {
    return limit != 0 && entryCluster(e) < limit;
}

// The dot is added when the extension's first character is reached, so a name without extension
// gets none. "README  TXT" with kCaseLowerExt set becomes "README.txt".
std::string shortNameToText(ByteView e, bool withDot) {
    std::string oem;
    const uint8_t caseFlags = e.u8(12);
    for (int k = 0; k < 11; ++k) {
        uint8_t c = e.u8(k);
        if (c == ' ' || c == 0) continue;
        if (withDot && k == 8) oem += '.';
        if (k == 0 && c == kEntryKanjiE5)
            c = 0xE5;  // a live name starting with the character 0xE5
        else if (k == 0 && c == kEntryDeleted)
            c = '_';
        if (c < 0x20) c = '_';
        const bool lower = (k < 8 && (caseFlags & kCaseLowerBase)) || (k >= 8 && (caseFlags & kCaseLowerExt));
        if (lower && c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + 32);
        oem += static_cast<char>(c);
    }
    return SanitizeFileName(ConvertOEMToAnsi(oem));
}

// A part holds up to 13 UTF-16 units in three separate groups. The break leaves one group only,
// but the 0xFFFF padding after a terminator makes the later groups stop at once.
std::u16string lfnPartUnits(ByteView e) {
    std::u16string units;
    struct Group {
        uint64_t ofs;
        int count;
    };
    for (const Group g : {Group{1, 5}, Group{14, 6}, Group{28, 2}}) {
        for (int k = 0; k < g.count; ++k) {
            const uint16_t u = e.le16(g.ofs + 2 * k);
            if (u == 0x0000 || u == 0xFFFF) break;
            units += static_cast<char16_t>(u);
        }
    }
    return units;
}

// A surrogate pair may be split between two parts, so a whole name is better joined as units
// before it is converted.
std::string lfnPartToText(ByteView e) {
    return WideStrToStr(lfnPartUnits(e), false);
}

// Visits the 13 name units up to the terminator and refuses '?', which no long name may contain.
bool isValidLFNEntry(ByteView e) {
    if (!e.has(0, kDirEntrySize)) return false;
    for (uint64_t ofs : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) {
        const uint16_t u = e.le16(ofs);
        if (u == 0) break;
        if (u == '?') return false;
    }
    return true;
}

// Rotates the sum right by one bit and adds the next byte: after 'A' (0x41) it turns to 0xA0, and
// 'B' makes it 0xE2. Deletion overwrites the first name byte, so the sum of a deleted entry no
// longer matches its long name.
uint8_t lfnChecksum(ByteView e) noexcept {
    uint8_t sum = 0;
    for (int k = 0; k < 11; ++k) sum = static_cast<uint8_t>(((sum & 1) ? 0x80 : 0) + (sum >> 1) + e.u8(k));
    return sum;
}

bool startsWithDotEntries(ByteView b) noexcept {
    if (!b.has(0, 2 * kDirEntrySize)) return false;
    const ByteView dot = b.sub(0, kDirEntrySize);
    const ByteView dotDot = b.sub(kDirEntrySize, kDirEntrySize);
    return (dot.u8(11) & kAttrDirectory) && isDotEntry(dot) && (dotDot.u8(11) & kAttrDirectory) &&
           isDotDotEntry(dotDot);
}

// Both outputs stay untouched when the block does not start with the two dot entries. The ".."
// cluster is 0 when the parent is the root folder.
bool getDotClusters(ByteView b, uint32_t& dotCluster, uint32_t& dotDotCluster) noexcept {
    if (!startsWithDotEntries(b)) return false;
    dotCluster = entryCluster(b.sub(0, kDirEntrySize));
    dotDotCluster = entryCluster(b.sub(kDirEntrySize, kDirEntrySize));
    return true;
}

namespace {

// A long name whose short entry has not come yet: the sequence number of the part still to come (0: the
// short entry) and the checksum its parts carry.
struct OpenName {
    bool open = false;
    uint8_t expected = 0;
    uint8_t checksum = 0;
};

// Parts are stored in reverse, so the part with this bit comes first on disk: 0x43 opens a name of
// three parts.
constexpr uint8_t kLfnLastPart = 0x40;
constexpr uint8_t kLfnOrdinalMask = 0x1F;

// Runs over the whole block, and what is left describes its last entries. A block ending in 0x43
// and 0x02 with equal checksums leaves the name open with part 1 expected.
OpenName openNameAtEnd(ByteView block) {
    OpenName name;
    for (uint64_t at = 0; at + kDirEntrySize <= block.size(); at += kDirEntrySize) {
        const ByteView e = block.sub(at, kDirEntrySize);
        const uint8_t first = e.u8(0);
        const uint8_t ordinal = first & kLfnOrdinalMask;
        // A deleted part has lost its sequence number: nothing can be said about the name.
        if (!isLongNameEntry(e) || first == kEntryDeleted || ordinal == 0)
            name = {};
        else if (first & kLfnLastPart)
            name = {true, static_cast<uint8_t>(ordinal - 1), e.u8(13)};
        else if (name.open && ordinal == name.expected && e.u8(13) == name.checksum)
            name.expected = static_cast<uint8_t>(ordinal - 1);
        else
            name = {};
    }
    return name;
}

}  // namespace

// Tells whether next can follow before in the same folder, mainly by whether a long name cut at
// the border goes on correctly.
bool continuesFolder(ByteView before, ByteView next) noexcept {
    const uint64_t n = next.size() / kDirEntrySize;
    if (n == 0) return false;
    // Nothing follows an end mark, so a folder that ended in before cannot go on.
    for (uint64_t at = 0; at + kDirEntrySize <= before.size(); at += kDirEntrySize)
        if (before.u8(at) == kEntryEnd) return false;
    for (uint64_t i = 0; i < n; ++i) {
        const ByteView e = next.sub(i * kDirEntrySize, kDirEntrySize);
        if (e.u8(0) == kEntryEnd) break;
        // Dot entries stand at the start of a folder's first cluster, so next would begin another
        // folder.
        if (isDotEntry(e) || isDotDotEntry(e)) return false;
    }
    OpenName name = openNameAtEnd(before);
    for (uint64_t i = 0; i < n; ++i) {
        const ByteView e = next.sub(i * kDirEntrySize, kDirEntrySize);
        const uint8_t first = e.u8(0);
        if (first == kEntryEnd) return !name.open;
        const bool part = isLongNameEntry(e) && first != kEntryDeleted;
        if (!name.open) return !part || (first & kLfnLastPart);  // not the middle of someone else's name
        // All parts have been seen, so this must be the short entry they belong to, and its
        // checksum proves it.
        if (name.expected == 0) return !isLongNameEntry(e) && lfnChecksum(e) == name.checksum;
        if (!part || (first & kLfnLastPart) || (first & kLfnOrdinalMask) != name.expected ||
            e.u8(13) != name.checksum)
            return false;
        --name.expected;
    }
    // Reached when next is filled with fitting parts and the short entry is still to come.
    return true;
}

// Returns 0 for a good block, else the index of the first failing entry above an 8-bit code: entry
// 5 with a bad time gives 0x0504. Deleted entries are tested like the others.
uint32_t checkDirectoryBlock(ByteView block, uint64_t clusterLimit) {
    const uint64_t n = block.size() / kDirEntrySize;
    uint64_t first = startsWithDotEntries(block) ? 2 : 0;
    bool examined = false;
    for (uint64_t i = first; i < n; ++i) {
        const ByteView e = block.sub(i * kDirEntrySize, kDirEntrySize);
        if (e.u8(0) == kEntryEnd) break;
        examined = true;
        uint32_t code = 0;
        if (isLongNameEntry(e)) {
            // Long-name parts carry 0 in the cluster field, so another value there shows foreign
            // data.
            if (e.le16(26) != 0)
                code = 1;
            else if (!isValidLFNEntry(e))
                code = 2;
        } else {
            if (!isValidShortName(e))
                code = 3;
            else if (checkDosTimes(e) != 0)
                code = 4;
            else if (!isClusterBelow(e, clusterLimit))
                code = 5;
        }
        // Tested last, so code 6 means that the other tests passed.
        if (code == 0 && !hasValidAttributes(e)) code = 6;
        if (code) return static_cast<uint32_t>(std::min<uint64_t>(i, 0xFFFFFF)) << 8 | code;
    }
    // Code 7 means there was nothing to judge: the block was too short, or ended at once or right
    // after its dot entries.
    return examined ? 0 : 7;
}

}  // namespace fat
}  // namespace salvor
