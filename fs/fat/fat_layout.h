#pragma once
// On-disk layout of FAT12/16/32: the boot sector, the allocation-table entries and the 32-byte directory
// entries, with the pure functions that decode and test them. Nothing here reads a disk or logs: the
// volume, the directory parser and the scan call these on bytes they read, and the fuzz targets call them
// on anything.

#include <cstdint>
#include <optional>
#include <string>

#include "core/byte_view.h"

namespace salvor {

// The FAT flavour of a volume or a table.
enum class TFatType : int32_t { None = 0, FAT12 = 1, FAT16 = 2, FAT32 = 3 };
// "FAT n/a", "FAT12", "FAT16", "FAT32"; "FAT n/a" for anything else.
const char* FatTypeName(TFatType type) noexcept;

// What an allocation-table entry says about its cluster; single bits so that sets can be tested.
enum TFATEntryClass : int32_t { fecUsed = 1, fecFree = 2, fecBad = 4, fecEOF = 8 };
// "used", "free", "bad", "eof"; "?" for anything else.
const char* FATEntryClassName(TFATEntryClass c) noexcept;

namespace fat {

inline constexpr size_t kBootSectorSize = 512;
inline constexpr size_t kDirEntrySize = 32;

// Attribute bits of a directory entry.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolume = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;
inline constexpr uint8_t kAttrLongName = 0x0F;  // all four low bits

// Byte 0 of a directory entry.
inline constexpr uint8_t kEntryEnd = 0x00;
inline constexpr uint8_t kEntryDeleted = 0xE5;
inline constexpr uint8_t kEntryKanjiE5 = 0x05;  // stands for a name starting with 0xE5
// Byte 12: the base name resp. the extension is shown in lower case.
inline constexpr uint8_t kCaseLowerBase = 0x08;
inline constexpr uint8_t kCaseLowerExt = 0x10;

// The largest cluster number each type can name (the values above are reserved and end marks).
uint32_t maxClusterNumber(TFatType type) noexcept;

// --- boot sector ---

// The fields of a boot sector as they stand on the disk; nothing is checked but the length.
struct BootSector {
    uint16_t bytesPerSector = 0;
    uint8_t sectorsPerCluster = 0;
    uint16_t reservedSectors = 0;
    uint8_t fatCount = 0;
    uint16_t rootEntries = 0;
    uint16_t totalSectors16 = 0;
    uint8_t media = 0;
    uint16_t sectorsPerFat16 = 0;
    uint32_t totalSectors32 = 0;
    uint32_t sectorsPerFat32 = 0;
    uint32_t rootCluster = 0;
    uint16_t backupBootSector = 0;
    uint8_t signature0 = 0;    // byte 0x1FE, 0x55 on a boot sector
    uint8_t signature1 = 0;    // byte 0x1FF, 0xAA
    uint8_t label16[11] = {};  // at 0x2B (FAT12/16)
    uint8_t label32[11] = {};  // at 0x47 (FAT32)

    bool hasSignature() const { return signature0 == 0x55 && signature1 == 0xAA; }
    // 0xF0 or 0xF8 and above.
    bool hasMediaByte() const { return media == 0xF0 || media >= 0xF8; }
    uint32_t totalSectors() const { return totalSectors16 ? totalSectors16 : totalSectors32; }
    uint32_t sectorsPerFat() const { return sectorsPerFat16 ? sectorsPerFat16 : sectorsPerFat32; }
};

// nullopt when fewer than 512 bytes are given.
std::optional<BootSector> readBootSector(ByteView v);

// The quick test of the lost-volume scan: signature, bytes per sector a non-zero multiple of 512, sectors
// per cluster non-zero, one or two FATs.
bool looksLikeBootSector(ByteView v);

// What the mount derives its geometry from: the boot sector's values, or for a volume rebuilt by the scan
// the disk's values and the data offset the scan found.
struct GeometryInput {
    uint64_t bytesPerSector = 0;
    uint64_t sectorsPerCluster = 0;
    uint64_t totalSectors = 0;
    uint64_t rootEntries = 0;
    uint64_t sectorsPerFat = 0;  // one copy
    uint64_t reservedSectors = 0;
    uint64_t fatCount = 0;
    bool dataOfsGiven = false;  // rebuilt volume: dataOfs is set, not derived
    uint64_t dataOfs = 0;
    uint64_t diskBlockCount = 0;  // the default block count when repairing
    uint64_t clusterCount = 0;    // 0: what the data area holds; set by a repair when it holds none
    // No 16-bit table size and no root entries: the boot sector is laid out for FAT32, which makes the
    // volume FAT32 however few clusters it has (mkfs.fat -F 32 writes such volumes, and Linux reads them).
    bool fat32Layout = false;
};

struct Geometry {
    uint32_t bytesPerSector = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t clusterSize = 0;
    uint32_t blockCount = 0;  // sectors of the volume
    uint32_t rootDirSize = 0;
    uint64_t fatSize = 0;
    uint64_t reservedBytes = 0;
    uint32_t fatCount = 0;
    uint64_t dataOfs = 0;  // byte offset of cluster 2 from the volume start
    uint32_t countOfClusters = 0;
    TFatType type = TFatType::None;
};

// The boot sector's values as the mount checks them; the disk's block count is the caller's to add.
GeometryInput geometryInput(const BootSector& boot);

// No disk holds a data area this far in; the bound keeps every offset the volume adds to it in int64.
inline constexpr uint64_t kMaxDataOfs = uint64_t{1} << 56;

// Checks the values in the mount's order; the first that fails refuses and *why gets its message
// ("secPerClus=3 => exiting").
std::optional<Geometry> derive(const GeometryInput& in, std::string* why = nullptr);
// The repair: each value derive would refuse replaced by its default (512 bytes per sector, 8 sectors per
// cluster, the disk's block count, no root area, no FAT size, two FATs, clusters counted over the whole
// volume), so that derive(withDefaults(in)) always gives a geometry.
GeometryInput withDefaults(GeometryInput in);

// --- allocation table ---

// The class of an entry value for a type.
TFATEntryClass classifyFATEntry(TFatType type, uint64_t value) noexcept;
// Byte position of entry n of a table; false for a type outside FAT12..FAT32.
bool fatEntryPosition(TFatType type, uint64_t n, uint64_t& position) noexcept;
// Entry n of a table that starts at byte 0 of the buffer; 0 when its bytes do not lie wholly inside the
// buffer or the type is not FAT12..FAT32.
uint32_t getFATEntryFromBuffer(ByteView buffer, TFatType type, uint64_t index) noexcept;
// Whether the buffer begins like the first block of a table of that type: a media byte, then the entry-1
// pattern that mkfs.fat, mformat and the systems' own formatters write.
bool isFATStart(ByteView buffer, TFatType type) noexcept;
// FAT32, FAT12 or FAT16 start.
bool looksLikeFATStart(ByteView buffer) noexcept;

struct FatTypeDetection {
    TFatType type = TFatType::None;
    uint32_t largest = 0;      // the largest link value seen
    bool startsTable = false;  // the buffer began with a table start
};
// Tells the type of a block of table entries by its runs of consecutive links (FAT32, FAT16, FAT12 in
// this order; more than 32 links in a pass decide). nullopt when no pass decides.
std::optional<FatTypeDetection> detectFATType(ByteView buffer);

// --- directory entries (each function takes one 32-byte entry, or a block for the block tests) ---

// The first cluster (high word << 16 | low word).
uint32_t entryCluster(ByteView entry) noexcept;
bool isLongNameEntry(ByteView entry) noexcept;
// Byte 0 is 0xE5. (0x05 is a live entry whose name starts with the character 0xE5.)
bool isDeletedEntry(ByteView entry) noexcept;
// The entry's 11 name bytes are "." resp. ".." padded with spaces (attributes not looked at).
bool isDotEntry(ByteView entry) noexcept;
bool isDotDotEntry(ByteView entry) noexcept;

bool isValidShortName(ByteView entry) noexcept;
// 0, or the code of the first date or time field that is out of range (1-13).
int checkDosTimes(ByteView entry) noexcept;
// The two top attribute bits are clear.
bool hasValidAttributes(ByteView entry) noexcept;
// limit != 0 and the first cluster is below it.
bool isClusterBelow(ByteView entry, uint64_t limit) noexcept;

// The 8.3 name as text: spaces and NULs dropped, "." before the extension (withDot), control bytes and a
// leading deletion mark as "_", the lower-case flags of byte 12 applied, code page 850 read as UTF-8,
// then made a safe file name.
std::string shortNameToText(ByteView entry, bool withDot);
// The UTF-16 units of a long-name entry: each of its three groups up to its first 0x0000 or 0xFFFF.
std::u16string lfnPartUnits(ByteView entry);
// Up to 13 characters of a long-name entry, as UTF-8.
std::string lfnPartToText(ByteView entry);
// The characters of a long-name entry hold no "?".
bool isValidLFNEntry(ByteView entry);
uint8_t lfnChecksum(ByteView entry) noexcept;

// Entry 0 is the "." folder entry and entry 1 the ".." folder entry.
bool startsWithDotEntries(ByteView buffer) noexcept;
// The clusters named by the dot entries; false when the buffer does not start with both.
bool getDotClusters(ByteView buffer, uint32_t& dotCluster, uint32_t& dotDotCluster) noexcept;

// Whether next, the cluster right after before on the disk, can go on with the same folder: before has no
// end mark, next holds no dot entries, and a long name open at the end of before goes on at the start of
// next (sequence numbers counting down, the same checksum, then the short entry it belongs to); with no
// name open, next does not begin inside one.
bool continuesFolder(ByteView before, ByteView next) noexcept;

// 0 for a block that looks like folder entries, else (entry index << 8) | code: 1 long-name entry with
// non-zero bytes 26-27, 2 long-name characters with "?", 3 bad short name, 4 bad date or time, 5 cluster
// at or above the limit, 6 top attribute bits set, 7 no entry examined.
uint32_t checkDirectoryBlock(ByteView block, uint64_t clusterLimit);

}  // namespace fat
}  // namespace salvor
