#pragma once
// NTFS attributes with a meaning of their own: $STANDARD_INFORMATION, $FILE_NAME, $VOLUME_NAME,
// $VOLUME_INFORMATION, and the folder index ($INDEX_ROOT "$I30", $INDEX_ALLOCATION with its INDX blocks)
// with the TDirectoryEntry objects a folder's listing is made of. The layouts of the values, index
// entries and INDX block headers are pure parse functions in salvor::ntfs.
//
// Owned by their record (TFileRecord::attributes()); used by one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fs/ntfs/ntfs_attribute.h"

namespace salvor {

class TFileRecord;

namespace ntfs {

// Windows file attribute bits that matter here.
constexpr uint32_t kFileAttrReadOnly = 0x0001;
constexpr uint32_t kFileAttrEncrypted = 0x4000;
constexpr uint32_t kFileAttrIndexPresent = 0x10000000;  // a folder

// $FILE_NAME namespaces.
constexpr uint8_t kNamespacePosix = 0;
constexpr uint8_t kNamespaceWin32 = 1;
constexpr uint8_t kNamespaceDos = 2;
constexpr uint8_t kNamespaceWin32AndDos = 3;

// A $FILE_NAME value (also the key of an $I30 index entry).
struct FileNameValue {
    uint64_t parentReference = 0;  // low 48 bits: the folder's MFT number
    int64_t creationTime = 0;      // FILETIME
    int64_t modificationTime = 0;
    int64_t mftChangeTime = 0;
    int64_t accessTime = 0;
    uint64_t allocatedSize = 0;
    uint64_t realSize = 0;
    uint32_t fileAttributes = 0;
    uint32_t reparseValue = 0;  // the 4 bytes at 0x3C
    uint8_t nameLength = 0;     // UTF-16 units
    uint8_t nameSpace = 0;
    std::string name;  // UTF-8
};
constexpr uint32_t kFileNameFixedBytes = 0x42;
// Refused: a value shorter than its fixed part; a name that does not fit the value is cut at its end.
std::optional<FileNameValue> parseFileNameValue(ByteView value, std::string* why = nullptr);

struct StandardInformation {
    int64_t creationTime = 0;
    int64_t modificationTime = 0;
    int64_t mftChangeTime = 0;
    int64_t accessTime = 0;
    uint32_t fileAttributes = 0;
};
std::optional<StandardInformation> parseStandardInformation(ByteView value);

// The $INDEX_ROOT value before its entries.
struct IndexRootHeader {
    uint32_t indexedType = 0;
    uint32_t collationRule = 0;
    uint32_t bytesPerIndexBlock = 0;
    uint32_t clustersPerIndexBlock = 0;
    uint32_t firstEntryOffset = 0;  // from 0x10
    uint32_t indexFlags = 0;        // bit 0: index blocks exist
};
constexpr uint32_t kIndexRootNodeOffset = 0x10;
std::optional<IndexRootHeader> parseIndexRootHeader(ByteView value, std::string* why = nullptr);

// An INDX block header.
struct IndexBlockHeader {
    uint16_t usaOffset = 0;
    uint16_t usaCount = 0;
    uint64_t vcn = 0;
    uint32_t firstEntryOffset = 0;  // from 0x18
    uint32_t bytesInUse = 0;        // of the node, from 0x18
    uint32_t bytesAllocated = 0;
    uint32_t nodeFlags = 0;
};
constexpr uint32_t kIndexBlockNodeOffset = 0x18;
// Nothing and no reason without the "INDX" signature; refused when the node header does not fit.
std::optional<IndexBlockHeader> parseIndexBlockHeader(ByteView block, std::string* why = nullptr);

// One entry of an index node.
struct IndexEntry {
    uint64_t fileReference = 0;
    uint16_t length = 0;
    uint16_t keyLength = 0;
    uint32_t flags = 0;                // 0x01 has a sub-node, 0x02 last entry of the node
    std::optional<FileNameValue> key;  // absent in the last entry
    uint64_t subNodeVcn = 0;
    bool hasSubNode() const { return (flags & 0x01) != 0; }
    bool isLast() const { return (flags & 0x02) != 0; }
};
constexpr uint32_t kIndexEntryHasSubNode = 0x01;
constexpr uint32_t kIndexEntryLast = 0x02;
// The $I30 entry at ofs of a node (a root value or an INDX block). Refused: an entry whose header or
// length does not fit the node, a length of 0, a key that does not fit the entry.
std::optional<IndexEntry> parseIndexEntry(ByteView node, uint64_t ofs, std::string* why = nullptr);

}  // namespace ntfs

// $STANDARD_INFORMATION: the file's times and attributes as the file system keeps them up to date.
class TAttributeStandardInformation : public TAttribute {
public:
    SALVOR_CLASS_NAME(TAttributeStandardInformation)
    TAttributeStandardInformation(ByteView attr, uint32_t posInRecord, TFileRecord* record);
    const ntfs::StandardInformation& info() const { return fInfo; }

private:
    ntfs::StandardInformation fInfo;
};

// $FILE_NAME: parent folder, times and sizes as of the last rename, attributes, namespace and name.
class TAttributeFilename : public TAttribute {
public:
    SALVOR_CLASS_NAME(TAttributeFilename)
    TAttributeFilename(ByteView attr, uint32_t posInRecord, TFileRecord* record);

    const ntfs::FileNameValue& nameInfo() const { return fValue; }
    uint64_t getParentReference() const { return fValue.parentReference; }
    const std::string& getFileName() const { return fValue.name; }
    uint8_t getNameSpace() const { return fValue.nameSpace; }
    uint32_t getFileAttributes() const { return fValue.fileAttributes; }
    void addFileAttributes(uint32_t bits) { fValue.fileAttributes |= bits; }

private:
    ntfs::FileNameValue fValue;
};

// $VOLUME_INFORMATION: NTFS version and volume flags (0x0001 dirty).
class TAttributeVOLUMEINFORMATION : public TAttribute {
public:
    SALVOR_CLASS_NAME(TAttributeVOLUMEINFORMATION)
    TAttributeVOLUMEINFORMATION(ByteView attr, uint32_t posInRecord, TFileRecord* record);
    uint8_t getMajorVersion() const { return fMajor; }
    uint8_t getMinorVersion() const { return fMinor; }
    uint16_t getVolumeFlags() const { return fVolumeFlags; }

private:
    uint8_t fMajor = 0;
    uint8_t fMinor = 0;
    uint16_t fVolumeFlags = 0;
};

// $VOLUME_NAME: the label. A value above 1,024 bytes makes it invalid.
class TAttributeVolumeName : public TAttribute {
public:
    SALVOR_CLASS_NAME(TAttributeVolumeName)
    TAttributeVolumeName(ByteView attr, uint32_t posInRecord, TFileRecord* record);
    const std::string& getVolumeName() const { return fVolumeName; }

private:
    std::string fVolumeName;
};

// One entry of a folder index, copied out of its node.
class TDirectoryEntry : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TDirectoryEntry)
    explicit TDirectoryEntry(const ntfs::IndexEntry& entry);

    bool isValid() const { return !fKey.name.empty(); }
    uint64_t getFileReference() const { return fFileReference; }
    uint64_t getMFTNo() const { return fFileReference & 0xFFFFFFFFFFFFull; }
    uint32_t getEntryFlags() const { return fEntryFlags; }
    // The copy of the child's $FILE_NAME the index keeps (its size and times may be stale).
    const ntfs::FileNameValue& key() const { return fKey; }
    const std::string& getName() const { return fKey.name; }
    uint8_t getNameSpace() const { return fKey.nameSpace; }

    // Whether this entry names the record: same creation time and attributes as the record's file
    // name, same size as its data, same name, same number when the record's is known.
    bool matchesRecord(TFileRecord& record) const;

private:
    uint64_t fFileReference;
    uint32_t fEntryFlags;
    ntfs::FileNameValue fKey;
};

// $INDEX_ALLOCATION: the INDX blocks of a large folder index. Its body is read whole (at most 64 MiB)
// while the index is loaded, and freed afterwards.
class TAttributeIndexAllocation : public TAttribute {
public:
    SALVOR_CLASS_NAME(TAttributeIndexAllocation)
    static constexpr uint32_t kMaxBodyBytes = 0x4000000;

    TAttributeIndexAllocation(ByteView attr, uint32_t posInRecord, TFileRecord* record);
    ~TAttributeIndexAllocation() override;

    bool loadBody();
    void freeBody();
    bool hasBody() const { return !fBody.empty() || !fSharedBody.empty(); }
    // The body; INDX blocks in it get their fixups applied in place as they are walked.
    std::span<uint8_t> body() { return fSharedBody.empty() ? std::span<uint8_t>(fBody) : fSharedBody; }
    // A body assembled from blocks read before (raw, as on the disk): loadBody keeps it. It lies in
    // memory that other folders' bodies share, freed with the last of them.
    void setBody(std::shared_ptr<uint8_t[]> memory, std::span<uint8_t> body) {
        std::vector<uint8_t>().swap(fBody);
        fSharedMemory = std::move(memory);
        fSharedBody = body;
    }

private:
    std::vector<uint8_t> fBody;
    std::shared_ptr<uint8_t[]> fSharedMemory;
    std::span<uint8_t> fSharedBody;
};

// $INDEX_ROOT of a folder ("$I30"): the root node, and the loader of the whole index. Entries are kept
// one per child record (a Win32 name preferred to a DOS or POSIX one); system files and the folder
// itself are left out.
class TAttributeIndexRoot : public TAttribute {
public:
    SALVOR_CLASS_NAME(TAttributeIndexRoot)
    static constexpr uint32_t kFlagBlocksWalked = 0x10;
    static constexpr uint32_t kFlagRootParsed = 0x20;
    static constexpr uint32_t kFlagBlockDamaged = 0x40;  // an INDX block failed its fixup check
    static constexpr uint32_t kFlagIncomplete = 0x80;
    static constexpr uint32_t MaxBTreeDepth = 16;

    TAttributeIndexRoot(ByteView attr, uint32_t posInRecord, TFileRecord* record);
    ~TAttributeIndexRoot() override;

    // Mode bit 0: parse the root's entries; bit 1: walk the index blocks as well.
    void loadIndex(uint32_t mode);
    // Forgets the entries and what the load learned; a later load parses the index anew.
    void unloadIndex();
    bool isLargeIndex() const { return (fHeader.indexFlags & 1) != 0; }
    bool isIndexLoaded() const;
    bool isIndexComplete() const;
    // True when an INDX block of the index failed its fixup check (its entries were still used).
    bool isIndexDamaged() const { return (getFlags() & kFlagBlockDamaged) != 0; }
    // True for the index of a folder (its key is the file name); other indexes are not listed.
    bool indexesFileNames() const { return fHeader.indexedType == ntfs::kAttrFileName; }

    const std::vector<std::unique_ptr<TDirectoryEntry>>& entries() const { return fEntries; }
    // The entries of the index that named this folder as their parent, the system files and the folder
    // itself among them: none on a root means no root was read.
    uint64_t keysSeen() const { return fKeysSeen; }
    const std::vector<uint64_t>& subNodeVCNs() const { return fSubNodeVcns; }
    const ntfs::IndexRootHeader& header() const { return fHeader; }
    uint32_t getBytesPerIndexBlock() const { return fBytesPerIndexBlock; }
    uint32_t getClustersPerIndexBlock() const { return fClustersPerIndexBlock; }
    TAttributeIndexAllocation* indexAllocation() const { return fIndexAllocation; }

    // Keeps the entry per the rules above; false when the entry names another parent than the record.
    bool AddDirEntry(const ntfs::IndexEntry& entry);
    // The first entry that matches the record (loading the index first); index -1 and null when none.
    TDirectoryEntry* findEntryForRecord(TFileRecord* record, int& index);
    // The entry of a child record; null when the index has none.
    TDirectoryEntry* findEntryByMFTNo(uint64_t mftNo) const;

private:
    bool walkIndexBlock(uint32_t depth, uint64_t vcn);
    // Walks the entries of a node from ofs; false when the node is broken or an entry is refused.
    bool walkNode(ByteView node, uint64_t ofs, uint32_t depth, uint64_t vcnForLog);

    ntfs::IndexRootHeader fHeader;
    uint32_t fBytesPerIndexBlock = 4096;
    uint32_t fClustersPerIndexBlock = 1;
    std::vector<std::unique_ptr<TDirectoryEntry>> fEntries;
    std::unordered_map<uint64_t, size_t> fEntryByChild;
    std::vector<uint64_t> fSubNodeVcns;
    TAttributeIndexAllocation* fIndexAllocation = nullptr;
    std::unordered_set<uint64_t> fVisited;  // blocks walked by this load
    bool fWalkBlocks = false;
    bool fWalkFailed = false;
    uint64_t fKeysSeen = 0;
};

}  // namespace salvor
