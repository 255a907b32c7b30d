#pragma once
// On-disk layout of HFS+ and HFSX: the volume header, the master directory block of an HFS wrapper, fork
// data, B-tree nodes with their record tables, and the keys and records of the catalog and the extents
// overflow file, with the pure functions that decode and check them. Every integer on the disk is
// big-endian. Nothing here reads a disk or logs: the volume, the items and the scan call these on bytes
// they read, and the fuzz targets call them on anything.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/byte_view.h"
#include "disk/unreadable_reads.h"

namespace salvor::hfs {

inline constexpr uint64_t kHeaderOffset =
    1024;  // of the volume header (and of an MDB), from the volume start
inline constexpr size_t kHeaderSize = 512;
inline constexpr uint16_t kSigHfsPlus = 0x482B;  // "H+"
inline constexpr uint16_t kSigHfsX = 0x4858;     // "HX"
inline constexpr uint16_t kSigHfs = 0x4244;      // "BD": plain HFS, or a wrapper around an HFS+ volume

// Catalog node ids with a fixed meaning.
inline constexpr uint32_t kRootParentId = 1;
inline constexpr uint32_t kRootFolderId = 2;
inline constexpr uint32_t kExtentsFileId = 3;
inline constexpr uint32_t kCatalogFileId = 4;
inline constexpr uint32_t kAllocationFileId = 6;
inline constexpr uint32_t kStartupFileId = 7;
inline constexpr uint32_t kAttributesFileId = 8;
inline constexpr uint32_t kFirstUserId = 16;  // ids below this one are reserved

inline constexpr uint8_t kDataFork = 0x00;
inline constexpr uint8_t kResourceFork = 0xFF;

inline constexpr uint32_t kMinBlockSize = 512;
inline constexpr uint32_t kMaxBlockSize = 65536;

// --- extents and forks ---

struct Extent {
    uint32_t start = 0;
    uint32_t count = 0;
};

// The 80-byte fork data of the volume header and of a catalog file record.
struct ForkData {
    uint64_t logicalSize = 0;
    uint32_t clumpSize = 0;
    uint32_t totalBlocks = 0;
    Extent extents[8];
    // The blocks the eight extents map (the empty ones and everything behind the first empty one left out).
    uint64_t mappedBlocks() const;
};
ForkData readForkData(ByteView bytes);  // bytes shorter than 80 read as zeros

// A fork's extents in order, with the number of blocks they map. A fork larger than its extents (its
// record lost, or cut) reads only as far as they go.
struct ExtentList {
    std::vector<Extent> extents;
    uint64_t blocks = 0;
    void add(const Extent& e) {
        extents.push_back(e);
        blocks += e.count;
    }
};
// The eight extents of the fork data up to the first empty one.
ExtentList firstExtents(const ForkData& fork);
// Each extent lies inside the volume's totalBlocks: false when one does not.
bool extentsFit(const ExtentList& list, uint64_t totalBlocks);

// Where a byte of the fork lies on the volume: its offset and the bytes that follow it in the same
// extent. Nullopt beyond the extents.
struct Mapped {
    uint64_t volumeOfs = 0;
    uint64_t length = 0;
};
std::optional<Mapped> mapForkOffset(const ExtentList& list, uint32_t blockSize, uint64_t forkOfs);

// --- volume header ---

struct VolumeHeader {
    uint16_t signature = 0;
    uint16_t version = 0;
    uint32_t attributes = 0;
    uint32_t createDate = 0;  // local time, unlike every other date of the volume
    uint32_t modifyDate = 0;
    uint32_t fileCount = 0;
    uint32_t folderCount = 0;
    uint32_t blockSize = 0;
    uint32_t totalBlocks = 0;
    uint32_t freeBlocks = 0;
    ForkData allocationFile;
    ForkData extentsFile;
    ForkData catalogFile;
    ForkData attributesFile;
    ForkData startupFile;
};
VolumeHeader readVolumeHeader(ByteView bytes);  // fields outside the bytes read as zeros
bool isHfsPlusSignature(uint16_t signature);

// The strict check of a header: an HFS+ or HFSX signature, an allocation block size that is a power of
// two from 512 to 64 KiB, blocks, a catalog, and special files whose first extents lie inside the volume.
// (The volume is read by byte offsets: an allocation block may be smaller than the disk's block.) Each
// refusal says why.
bool checkVolumeHeader(const VolumeHeader& h, std::string* why);

// --- HFS wrapper ---

// The master directory block of a plain HFS volume or of a wrapper around an HFS+ volume.
struct MasterDirectoryBlock {
    uint16_t signature = 0;
    uint16_t bitmapStart = 0;  // 512-byte sector of the volume bitmap
    uint16_t allocBlocks = 0;
    uint32_t blockSize = 0;
    uint16_t firstBlockSector = 0;  // 512-byte sector where allocation block 0 begins
    uint16_t embedSignature = 0;
    uint16_t embedStart = 0;  // allocation block where the embedded volume begins
    uint16_t embedCount = 0;
    // Byte offset of the embedded HFS+ volume from the wrapper's start; nullopt when the block announces
    // none or its numbers do not hold one.
    std::optional<uint64_t> embeddedOffset() const;
};
MasterDirectoryBlock readMasterDirectoryBlock(ByteView bytes);

// --- B-tree nodes ---

inline constexpr int8_t kLeafNode = -1;
inline constexpr int8_t kIndexNode = 0;
inline constexpr int8_t kHeaderNode = 1;
inline constexpr int8_t kMapNode = 2;
inline constexpr size_t kNodeDescriptorSize = 14;
inline constexpr uint32_t kMinNodeSize = 512;
inline constexpr uint32_t kMaxNodeSize = 32768;
inline constexpr uint32_t kMaxTreeDepth = 16;        // far beyond what a million-node tree needs
inline constexpr uint32_t kVariableIndexKeys = 0x4;  // header attribute bit: index keys have their own length
inline constexpr uint32_t kBigKeys = 0x2;            // header attribute bit: 16-bit key lengths

bool isValidNodeSize(uint32_t size);

struct NodeDescriptor {
    uint32_t forward = 0;
    uint32_t backward = 0;
    int8_t kind = 0;
    uint8_t height = 0;
    uint16_t recordCount = 0;
};
NodeDescriptor readNodeDescriptor(ByteView node);

// The header record of node 0.
struct BTreeHeader {
    uint16_t depth = 0;
    uint32_t rootNode = 0;
    uint32_t leafRecords = 0;
    uint32_t firstLeaf = 0;
    uint32_t lastLeaf = 0;
    uint16_t nodeSize = 0;
    uint16_t maxKeyLength = 0;
    uint32_t totalNodes = 0;
    uint32_t freeNodes = 0;
    uint8_t keyCompareType = 0;  // HFSX catalog: 0xBC binary, 0xCF case folding
    uint32_t attributes = 0;
};
// The header of a tree from its node 0 (at least the first 14 + 106 bytes). Nullopt with the reason when
// node 0 is no header node or the header's numbers do not describe a tree.
std::optional<BTreeHeader> readBTreeHeader(ByteView node0, std::string* why);

// One record of a node: its key (after the key length) and its data, both views into the node, where it
// lies in the node, and which bytes of its key and of its data are zeros by failure (spans of key and of
// data). A record whose bounds or key length could not be read is lost: it has neither key nor data, and
// its node bytes are those it may lie in.
struct Record {
    ByteView key;
    ByteView data;
    size_t nodeOfs = 0;
    size_t nodeBytes = 0;
    UnreadableBytes keyUnread;
    UnreadableBytes dataUnread;
    bool lost = false;
    bool touchesUnread() const { return lost || keyUnread.any() || dataUnread.any(); }
};
// The records of a leaf or index node. Refused (nullopt, with the reason) when the record count does
// not fit the node, when the offsets are not strictly increasing inside the records area, or when a key
// does not fit its record. Index nodes of a tree without variable index keys use the maximum key length.
// unread holds the node's bytes that are zeros by failure: a node whose descriptor lies in them is refused;
// a record whose offsets or key length lie in them is lost, the others say which of their bytes do.
std::optional<std::vector<Record>> readRecords(ByteView node, const BTreeHeader& header, std::string* why,
                                               const UnreadableBytes& unread = {});
// The child node an index record points to; nullopt when its data is too short.
std::optional<uint32_t> indexChild(const Record& r);

// --- catalog ---

inline constexpr uint16_t kFolderRecord = 1;
inline constexpr uint16_t kFileRecord = 2;
inline constexpr uint16_t kFolderThreadRecord = 3;
inline constexpr uint16_t kFileThreadRecord = 4;
inline constexpr size_t kFolderRecordSize = 88;
inline constexpr size_t kFileRecordSize = 248;
inline constexpr size_t kMaxNameUnits = 255;

struct CatalogKey {
    uint32_t parentId = 0;
    std::string name;  // UTF-8
    bool hasName = false;
};
// Nullopt when the key is shorter than its parent id and name length, or the name leaves the key or is
// longer than 255 units. The name ends before the first unit that lies in unread (spans of the key's bytes
// that are zeros by failure).
std::optional<CatalogKey> readCatalogKey(ByteView key, const UnreadableBytes& unread = {});

// A folder or file record of the catalog.
struct CatalogRecord {
    uint16_t type = 0;
    uint16_t flags = 0;
    uint32_t id = 0;
    uint32_t createDate = 0;
    uint32_t contentModDate = 0;
    uint32_t attributeModDate = 0;
    uint32_t accessDate = 0;
    uint16_t fileMode = 0;  // BSD mode bits, 0 where none were set
    ForkData dataFork;      // files only
    ForkData resourceFork;
    bool isFolder() const { return type == kFolderRecord; }
};
// A folder or file record whose data is long enough for its type; nullopt for threads, other types and
// short records.
std::optional<CatalogRecord> readCatalogRecord(ByteView data);

// How much of a catalog record was read where bytes of it are zeros by failure. Whole; InPart: what the
// files need was read, the rest (dates, flags, a fork's later extents) may be wrong; Unread: its id, or its
// data fork's size, is not known.
enum class RecordRead { Whole, InPart, Unread };
// Judges a folder or file record by its data bytes that are zeros by failure (spans of the data). A fork
// keeps its extents up to the first that lies in them; a resource fork whose size does is left empty.
RecordRead judgeCatalogRecord(CatalogRecord& record, const UnreadableBytes& dataUnread);
inline constexpr uint16_t kFlagLocked = 0x0001;
// The names of the set flag bits joined by ", ".
std::string catalogFlagsText(uint16_t flags);

// The parent id and name of a thread record (of the folder or file with the key's id); nullopt when the
// data is no thread.
std::optional<CatalogKey> readThreadRecord(ByteView data);

// --- extents overflow file ---

struct ExtentKey {
    uint8_t forkType = 0;
    uint32_t fileId = 0;
    uint32_t startBlock = 0;
};
std::optional<ExtentKey> readExtentKey(ByteView key);

// --- scan ---

// A leaf node of the catalog at the start of the window: the size its record table says (512 to 32768)
// and its records, each a catalog key with a folder, file or thread record that fits. Nullopt otherwise.
struct FoundLeaf {
    uint32_t nodeSize = 0;
    std::vector<Record> records;
};
std::optional<FoundLeaf> findCatalogLeaf(ByteView window);

}  // namespace salvor::hfs
