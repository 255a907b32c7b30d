#pragma once
// On-disk layout of EXT2 and EXT3: the superblock, the 32-byte group descriptor, the inode and the
// directory entry, with the pure functions that decode and check them. Nothing here reads a disk or logs:
// the volume, the items and the scan call these on bytes they read, and the fuzz targets call them on
// anything.

#include <cstdint>
#include <optional>
#include <string>

#include "core/byte_view.h"

namespace salvor::ext {

inline constexpr uint64_t kSuperblockOffset = 1024;  // of the primary copy, from the volume start
inline constexpr size_t kSuperblockSize = 1024;
inline constexpr uint16_t kMagic = 0xEF53;
inline constexpr size_t kDescriptorSize = 32;
inline constexpr size_t kInodeBytes = 128;  // what is read of each inode, whatever its size on disk
inline constexpr uint32_t kRootInode = 2;
inline constexpr uint32_t kDirectBlocks = 12;

// Groups kept at most: 2^20 descriptors are 32 MiB, far beyond a 16 TiB volume's 131,072.
inline constexpr uint64_t kMaxGroups = uint64_t{1} << 20;

// Features required for reading (incompatible features).
inline constexpr uint32_t kIncompatCompression = 0x1;
inline constexpr uint32_t kIncompatFileType = 0x2;
inline constexpr uint32_t kIncompatRecover = 0x4;  // the journal holds transactions not yet written back
inline constexpr uint32_t kIncompatJournalDev = 0x8;
inline constexpr uint32_t kIncompatMetaBg = 0x10;
inline constexpr uint32_t kIncompatExtents = 0x40;
inline constexpr uint32_t kIncompat64Bit = 0x80;
inline constexpr uint32_t kIncompatFlexBg = 0x200;
inline constexpr uint32_t kIncompatInlineData = 0x8000;
// What this reader understands: entry file types, a journal it does not replay (the volume is read as
// the last checkpoint left it), and flexible groups, whose descriptors still name every table.
inline constexpr uint32_t kIncompatUnderstood = kIncompatFileType | kIncompatRecover | kIncompatFlexBg;
// The name of the first feature bit in bits that this reader does not understand ("bit 0x%x" when it
// has none).
std::string unknownFeatureName(uint32_t incompat);

// Compatible features.
inline constexpr uint32_t kCompatHasJournal = 0x4;
inline constexpr uint32_t kCompatResizeInode = 0x10;  // blocks kept after each descriptor table for growth

// Features required for writing (read-only compatible features).
inline constexpr uint32_t kRoCompatSparseSuper = 0x1;
inline constexpr uint32_t kRoCompatLargeFile = 0x2;
inline constexpr uint32_t kRoCompatBtreeDir = 0x4;

// Mode bits of an inode.
inline constexpr uint16_t kModeTypeMask = 0xF000;
inline constexpr uint16_t kModeSocket = 0xC000;
inline constexpr uint16_t kModeSymlink = 0xA000;
inline constexpr uint16_t kModeRegular = 0x8000;
inline constexpr uint16_t kModeBlockDevice = 0x6000;
inline constexpr uint16_t kModeDirectory = 0x4000;
inline constexpr uint16_t kModeCharDevice = 0x2000;
inline constexpr uint16_t kModeFifo = 0x1000;
inline constexpr uint16_t kModeOwnerWrite = 0x80;

// Inode flags whose data this reader cannot read through a block map.
inline constexpr uint32_t kInodeFlagIndex = 0x1000;  // hashed directory index (readable as plain blocks)
inline constexpr uint32_t kInodeFlagExtents = 0x80000;
inline constexpr uint32_t kInodeFlagInlineData = 0x10000000;

// --- superblock ---

// The superblock fields as they stand on the disk; nothing is checked but the length.
struct Superblock {
    uint32_t inodesCount = 0;
    uint32_t blocksCount = 0;
    uint32_t freeBlocksCount = 0;
    uint32_t freeInodesCount = 0;
    uint32_t firstDataBlock = 0;
    uint32_t logBlockSize = 0;
    uint32_t blocksPerGroup = 0;
    uint32_t inodesPerGroup = 0;
    uint32_t mountTime = 0;
    uint32_t writeTime = 0;
    uint16_t magic = 0;
    uint16_t minorRevision = 0;
    uint32_t majorRevision = 0;
    uint32_t firstInode = 0;
    uint16_t inodeSize = 0;
    uint16_t groupNumber = 0;  // the group holding this copy
    uint32_t compat = 0;
    uint32_t incompat = 0;
    uint32_t roCompat = 0;
    std::string label;               // up to 16 bytes, cut at the first NUL
    uint16_t reservedGdtBlocks = 0;  // after each descriptor table, with kCompatResizeInode
    uint32_t journalInode = 0;
    uint32_t journalDevice = 0;
    uint32_t lastOrphan = 0;
};
// Nullopt when the bytes are shorter than a superblock.
std::optional<Superblock> readSuperblock(ByteView bytes);
// The quick test of the scan: the magic and major revision 1 at their places.
bool looksLikeSuperblock(ByteView bytes);

// The layout a checked superblock gives.
struct Geometry {
    uint32_t blockSize = 0;
    uint64_t blockCount = 0;
    uint32_t firstDataBlock = 0;
    uint32_t blocksPerGroup = 0;
    uint32_t inodesPerGroup = 0;
    uint32_t inodeSize = 0;
    uint32_t inodesCount = 0;
    uint32_t groupCount = 0;
    uint32_t groupNumber = 0;  // of the copy the superblock was read from
    bool sparseSuper = false;
    // Regular files may be 2 GiB and more: the inode's high size word counts.
    bool largeFiles = false;
    uint64_t volumeBytes() const { return blockCount * blockSize; }
    // The bytes the direct, single, double and triple indirect pointers of an inode can reach.
    uint64_t blockMapBytes() const;
    // Byte offset from the volume start of group g's superblock copy (the primary lies 1024 bytes in).
    uint64_t superblockOffset(uint32_t g) const;
    // Byte offset from the volume start of the descriptor table that follows group g's copy.
    uint64_t descriptorTableOffset(uint32_t g) const;
    // Whether group g keeps a copy of the superblock and the descriptors.
    bool hasSuperblockCopy(uint32_t g) const;
};
// The strict check: every field that a division, an allocation or a table placement depends on is in
// range, and no feature this reader does not understand is required. Each refusal says why.
std::optional<Geometry> derive(const Superblock& sb, std::string* why);

// --- group descriptor ---

struct GroupDescriptor {
    uint32_t blockBitmap = 0;
    uint32_t inodeBitmap = 0;
    uint32_t inodeTable = 0;
    uint16_t freeBlocks = 0;
    uint16_t freeInodes = 0;
    uint16_t usedDirs = 0;
};
GroupDescriptor readDescriptor(ByteView bytes);
// The bitmaps and the whole inode table lie inside the volume.
bool descriptorFits(const GroupDescriptor& d, const Geometry& g);

// --- inode ---

struct Inode {
    uint16_t mode = 0;
    uint16_t uid = 0;
    uint64_t size = 0;  // both halves for files; the low half for directories
    uint32_t accessTime = 0;
    uint32_t changeTime = 0;
    uint32_t modifyTime = 0;
    uint32_t deleteTime = 0;
    uint16_t gid = 0;
    uint16_t linkCount = 0;
    uint32_t sectors = 0;  // 512-byte units the inode holds, indirect and attribute blocks included
    uint32_t flags = 0;
    uint32_t block[15] = {};
    uint32_t fileAcl = 0;
    uint16_t type() const { return mode & kModeTypeMask; }
    bool isDirectory() const { return type() == kModeDirectory; }
    bool isSymlink() const { return type() == kModeSymlink; }
    bool isRegular() const { return type() == kModeRegular; }
    // A symbolic link whose target is kept in the block map's 60 bytes.
    bool isFastSymlink(uint32_t blockSize) const;
    // Block-map data this reader cannot read (extents, inline data).
    bool hasForeignData() const { return (flags & (kInodeFlagExtents | kInodeFlagInlineData)) != 0; }
};
// Nullopt when the bytes are shorter than 128. The high size word counts only for regular files of a
// volume with large files: directories keep their ACL there, and old volumes used it for other things.
std::optional<Inode> readInode(ByteView bytes, bool largeFiles);

// --- directory entry ---

struct DirEntry {
    uint32_t inode = 0;
    uint32_t recordLength = 0;
    uint8_t nameLength = 0;
    uint8_t fileType = 0;  // 2 = directory where entries carry types
    std::string rawName;   // the bytes as they stand
};
// The entry at ofs of a directory block: nullopt when its record would leave the block or is too short
// for its name, or is not a multiple of 4.
std::optional<DirEntry> readDirEntry(ByteView block, size_t ofs);
// A name from the disk as UTF-8: bytes that are not UTF-8 become U+FFFD.
std::string nameToUtf8(std::string_view raw);

}  // namespace salvor::ext
