#pragma once
// On-disk layout of exFAT: the boot sector, the geometry derived from it, and the 32-byte folder entries
// with the entry sets they form. Nothing here reads a disk or logs: the volume, the items and the scan
// call these on bytes they read, and the fuzz targets call them on anything.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/byte_view.h"
#include "disk/unreadable_reads.h"

namespace salvor::exfat {

inline constexpr size_t kBootSectorSize = 512;
inline constexpr size_t kEntrySize = 32;
// The copy of the boot region starts at this sector of the volume.
inline constexpr uint32_t kBackupBootSector = 12;
// A folder holds at most 256 MiB of entries.
inline constexpr uint64_t kMaxFolderBytes = uint64_t{256} << 20;
// Entry sets taken from one folder; a folder of 256 MiB of one-name sets holds about this many.
inline constexpr size_t kMaxFolderSets = 3 << 20;

// Allocation-table values.
inline constexpr uint32_t kBadCluster = 0xFFFFFFF7;
inline constexpr uint32_t kEndOfChain = 0xFFFFFFFF;
inline constexpr uint32_t kFirstCluster = 2;
// The most clusters a volume may have (the values above name no cluster).
inline constexpr uint32_t kMaxClusterCount = 0xFFFFFFF5;

// Entry types (byte 0); bit 7 clear marks an unused entry, and for the three file-set types a deleted one.
inline constexpr uint8_t kTypeEnd = 0x00;
inline constexpr uint8_t kTypeInUse = 0x80;
inline constexpr uint8_t kTypeBitmap = 0x81;
inline constexpr uint8_t kTypeUpcase = 0x82;
inline constexpr uint8_t kTypeLabel = 0x83;
inline constexpr uint8_t kTypeFile = 0x85;
inline constexpr uint8_t kTypeStream = 0xC0;
inline constexpr uint8_t kTypeName = 0xC1;

inline constexpr uint16_t kAttrReadOnly = 0x01;
inline constexpr uint16_t kAttrDirectory = 0x10;
// General secondary flags of the stream entry: the data lies in clusters side by side, the table holds
// no chain for them.
inline constexpr uint8_t kFlagNoFatChain = 0x02;
// Volume flags: the second table and bitmap are the active ones.
inline constexpr uint16_t kVolumeSecondFatActive = 0x01;

// --- boot sector ---

// The fields of a boot sector as they stand on the disk; nothing is checked but the length.
struct BootSector {
    uint8_t name[8] = {};
    uint64_t partitionOffset = 0;
    uint64_t volumeLength = 0;  // sectors
    uint32_t fatOffset = 0;     // sectors
    uint32_t fatLength = 0;     // sectors, one table
    uint32_t heapOffset = 0;    // sectors
    uint32_t clusterCount = 0;
    uint32_t rootCluster = 0;
    uint32_t serial = 0;
    uint8_t revisionMinor = 0;
    uint8_t revisionMajor = 0;
    uint16_t volumeFlags = 0;
    uint8_t bytesPerSectorShift = 0;
    uint8_t sectorsPerClusterShift = 0;
    uint8_t fatCount = 0;
    uint16_t signature = 0;  // bytes 510 and 511 read big-endian: 0x55AA

    bool hasName() const;
};

// nullopt when fewer than 512 bytes are given.
std::optional<BootSector> readBootSector(ByteView v);
// The quick test of the scan: the name and the signature.
bool looksLikeBootSector(ByteView v);

// The boot sectors describe the same volume (the fields that place its structures are equal).
bool sameVolume(const BootSector& a, const BootSector& b);

// What the volume works with, every offset in bytes from the volume start.
struct Geometry {
    uint32_t sectorSize = 0;
    uint32_t clusterSize = 0;
    uint64_t volumeBytes = 0;
    uint64_t fatOfs = 0;  // the active table
    uint64_t fatBytes = 0;
    uint32_t fatCount = 0;
    uint64_t heapOfs = 0;  // cluster 2
    uint32_t clusterCount = 0;
    uint32_t rootCluster = 0;
    bool secondActive = false;
    uint32_t serial = 0;

    uint32_t lastCluster() const { return clusterCount + 1; }
    bool isValidCluster(uint64_t c) const { return c >= kFirstCluster && c <= lastCluster(); }
    // Byte offset of a cluster from the volume start; nullopt for a cluster outside the heap.
    std::optional<uint64_t> clusterOffset(uint64_t c) const;
};

// Checks the boot sector's values; nullopt refuses. *why stays empty for a sector that is no exFAT boot
// sector at all, and otherwise names the value that failed ("bytes-per-sector shift 8").
std::optional<Geometry> derive(const BootSector& b, std::string* why = nullptr);

// --- folder entries ---

// One file or folder as its entry set gives it.
struct EntrySet {
    uint64_t offset = 0;  // of the file entry, from the folder's first byte
    bool deleted = false;
    // A live set whose checksum does not match its entries: listed all the same (its data may well be
    // whole), but damaged.
    bool checksumFailed = false;
    // Entries of the set lie in bytes that could not be read: the characters of name entries among them are
    // given as "_", and the checksum could not be tried. Listed, damaged.
    bool partUnreadable = false;
    uint16_t attributes = 0;
    uint32_t created = 0;  // Unix seconds
    uint32_t modified = 0;
    uint32_t accessed = 0;
    uint8_t flags = 0;  // of the stream entry
    uint8_t nameLength = 0;
    uint16_t nameHash = 0;
    uint64_t validLength = 0;
    uint64_t dataLength = 0;
    uint32_t firstCluster = 0;
    std::string name;  // UTF-8

    bool isFolder() const { return (attributes & kAttrDirectory) != 0; }
    bool contiguous() const { return (flags & kFlagNoFatChain) != 0; }
};

// The allocation bitmap and up-case table entries.
struct DataEntry {
    uint8_t flags = 0;  // bitmap: bit 0 says which table it goes with
    uint32_t firstCluster = 0;
    uint64_t length = 0;
    uint32_t checksum = 0;  // up-case table
};

struct FolderEntries {
    std::vector<EntrySet> sets;
    std::optional<std::string> label;
    std::vector<DataEntry> bitmaps;
    std::optional<DataEntry> upcase;
    uint32_t refused = 0;    // live sets refused: shape or name length
    uint64_t refusedAt = 0;  // offset of the first one
    std::string refusedWhy;
    uint32_t checksumsFailed = 0;   // live sets listed although their checksum failed
    uint64_t checksumFailedAt = 0;  // offset of the first one
    std::string checksumFailedWhy;
    bool cut = false;    // more sets than kMaxFolderSets
    bool ended = false;  // the end mark was met
    // Entries in bytes that could not be read (passed over, or lost from a set listed damaged), and live
    // sets left out because their stream entry is among them.
    uint32_t unreadableEntries = 0;
    uint32_t unreadableSets = 0;
};

// The largest up-case table: one UTF-16 unit for each of the 65,536 characters.
inline constexpr uint64_t kMaxUpcaseBytes = uint64_t{65536} * 2;

// Whether the root's allocation-bitmap entry fits the volume: its first cluster lies in the heap and its
// length gives every cluster a bit, within the clusters those bits take. *why names what failed. (Whether
// its chain holds that many bytes is the volume's to see.)
bool bitmapEntryFits(const DataEntry& bitmap, const Geometry& g, std::string* why = nullptr);
// Whether the root's up-case-table entry fits the volume: its first cluster lies in the heap and its
// length is 1 byte to kMaxUpcaseBytes, within the clusters from the first to the heap's end.
bool upcaseEntryFits(const DataEntry& upcase, const Geometry& g, std::string* why = nullptr);
// The checksum of the up-case table kept in its entry: the boot region's rotate-and-add over every byte.
uint32_t tableChecksum(ByteView table);

// The entries of a folder's bytes, up to the end mark. Live sets count only with their secondary entries
// in place (a set whose checksum fails is kept, marked checksumFailed); deleted sets (withDeleted) give what
// survives of them, as long as their stream entry does. Entries touching the unreadable bytes (zeros by
// failure) are neither an end mark nor entries: a set whose file or stream entry lies there is left out,
// one whose name entries do is kept, marked partUnreadable.
FolderEntries parseFolder(ByteView bytes, bool withDeleted, const UnreadableBytes& unreadable = {});

// Whether the bytes hold an end-of-folder entry at a 32-byte step, outside the unreadable bytes.
bool holdsEndMark(ByteView bytes, const UnreadableBytes& unreadable = {});

// The set checksum over whole entries, bytes 2 and 3 of the first left out.
uint16_t entrySetChecksum(ByteView set);

// Unix seconds of a timestamp (time in bits 0-15, date in 16-31), its 10 ms increment and its UTC offset
// byte: with bit 7 set the offset (15-minute steps, 7-bit signed) turns the local time into UTC,
// without it the time is the local time of this computer. 0 for an unset date.
uint32_t entryTime(uint32_t timestamp, uint8_t tenMs, uint8_t utcOffset);

}  // namespace salvor::exfat
