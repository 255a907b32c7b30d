#pragma once
// NTFS FILE records (MFT entries). The layout of the record header and the update-sequence fixups are
// pure functions in salvor::ntfs (also used for INDX blocks). TFileRecord is one record turned into
// attribute objects: read by MFT number through $MFT, by disk offset, or from bytes a scan holds; fixed
// up on its own copy, checked, parsed; then it answers the questions of the volume and its items (name,
// parent, times, sizes, data) and follows its attribute list into extension records.
// NtfsVolumeContext is what records and attributes need of their volume; the NTFS volume implements it.
//
// Ownership: a record owns its attributes, its attribute list (whose entries own the extension records
// they loaded) and the holder of its base record. Records are used by one thread at a time.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base_object.h"
#include "core/byte_view.h"
#include "fs/ntfs/ntfs_attribute.h"

namespace salvor {

class TDisk;
class TNTFSParams;
class TFileRecord;
class TAttributeFilename;
class TAttributeStandardInformation;
class TAttributeIndexRoot;

// What the record layer needs of the volume a record belongs to. The NTFS volume implements it; tests
// and scans may implement it over a bare disk. Lives at least as long as the records that point to it.
class NtfsVolumeContext {
public:
    virtual ~NtfsVolumeContext() = default;

    virtual TDisk* ntfsDisk() const = 0;
    // Byte offset of the volume (its boot sector) on ntfsDisk().
    virtual uint64_t ntfsDiskOffset() const = 0;
    virtual const TNTFSParams& ntfsParams() const = 0;
    // False while the cluster size in ntfsParams() is a stand-in (a scan's template before the records
    // told the real one): nothing is then measured in clusters.
    virtual bool ntfsClusterSizeKnown() const { return true; }
    // Where lines about the volume's records go (the volume object).
    virtual const TBaseObject& ntfsLogObject() const = 0;
    // Record 0 once it is loaded; records other than 0 are read through its data. Null before.
    virtual TFileRecord* mftRecord() const { return nullptr; }
    // The bytes of record mftNo (as on the disk, fixups pending) when the volume holds them from a read
    // of $MFT made before, and where they lie on the disk; false when the record is to be read.
    virtual bool heldMftRecord(uint64_t /*mftNo*/, std::span<uint8_t> /*out*/, int64_t& /*diskOffset*/) {
        return false;
    }
    // The cluster bitmap ($Bitmap's data), one bit per cluster; empty when not loaded.
    virtual ByteView clusterBitmap() const { return {}; }
    // Records a scan found, for volumes rebuilt without a usable $MFT: a base record with an attribute
    // list by its MFT number, and the extension records naming a base record. Not owned by the caller.
    virtual TFileRecord* pooledBaseRecord(uint64_t /*mftNo*/) { return nullptr; }
    virtual std::vector<TFileRecord*> pooledExtensionRecords(uint64_t /*baseMftNo*/) { return {}; }
};

namespace ntfs {

constexpr uint32_t kFixupStride = 512;
constexpr uint64_t kMftNoMask = 0xFFFFFFFFFFFFull;

// Well-known record numbers.
constexpr uint64_t kMftNoMft = 0;
constexpr uint64_t kMftNoVolume = 3;
constexpr uint64_t kMftNoRoot = 5;
constexpr uint64_t kMftNoBitmap = 6;
constexpr uint64_t kMftNoBoot = 7;
constexpr uint64_t kMftNoBadClus = 8;
// Records below this number are system files.
constexpr uint64_t kFirstUserMftNo = 12;

enum class FixupResult {
    Ok,        // every sector end held the update sequence number and was restored
    Mismatch,  // restored, but at least one sector end did not hold the number (a torn write)
    BadArray,  // the array does not fit the header or its count does not fit the block; nothing changed
};
// Applies the update-sequence fixups to block (a FILE record or an INDX block, in 512-byte strides),
// in place: the caller passes its own copy.
FixupResult applyFixups(std::span<uint8_t> block, std::string* why = nullptr);

// The FILE record header.
struct FileRecordHeader {
    uint16_t usaOffset = 0;
    uint16_t usaCount = 0;
    uint64_t logSequenceNumber = 0;
    uint16_t sequenceNumber = 0;
    uint16_t linkCount = 0;
    uint16_t firstAttributeOffset = 0;
    uint16_t flags = 0;  // 0x01 in use, 0x02 folder
    uint32_t bytesInUse = 0;
    uint32_t bytesAllocated = 0;
    uint64_t baseReference = 0;  // low 48 bits: the base record of an extension record; 0 in a base record
    uint16_t nextAttributeId = 0;
    std::optional<uint32_t> mftNumber;  // the record's own number (NTFS 3.1 records only)
};
constexpr uint16_t kRecordInUse = 0x0001;
constexpr uint16_t kRecordIsFolder = 0x0002;

// Whether a folder record holding `sequence` (and in use or not) is still the folder a parent reference
// names by `named`: the same number while the folder lives, one more once it was deleted (freeing a record
// counts its sequence number on, skipping 0). A record freed and taken by another file since holds another
// number. True where either number is 0: nothing to tell by.
inline bool sequenceStillNames(uint16_t sequence, bool inUse, uint16_t named) {
    if (sequence == 0 || named == 0 || sequence == named) return true;
    const uint16_t next = named == 0xFFFF ? 1 : static_cast<uint16_t>(named + 1);
    return !inUse && sequence == next;
}

// Nothing and no reason when the bytes do not start with "FILE" (not a record). Refused with a reason:
// a record shorter than its header, an allocated size other than recordSize, bytes in use past it, a
// first attribute outside the bytes in use or inside the fixup array.
std::optional<FileRecordHeader> parseFileRecordHeader(ByteView record, uint32_t recordSize,
                                                      std::string* why = nullptr);

}  // namespace ntfs

// Whether a record's copy still carries its update sequence (fixups to apply) or has been fixed up.
enum class Fixups { Pending, Applied };

// The holder through which an extension record reaches its base record.
class TBaseFileRecordCont {
public:
    // The record is loaded on first use when not given.
    TBaseFileRecordCont(TFileRecord* record, uint64_t mftNo, NtfsVolumeContext* volume);
    ~TBaseFileRecordCont();
    TBaseFileRecordCont(const TBaseFileRecordCont&) = delete;
    TBaseFileRecordCont& operator=(const TBaseFileRecordCont&) = delete;

    uint64_t getMFTNo() const { return fMFTNo; }
    // Loads the base record on first use: by number through the volume's $MFT, or from the volume's pool
    // of found records. Null when neither has it.
    TFileRecord* getRecord();
    bool hasRecord() const { return fRecord != nullptr; }
    // A base record someone else owns (the base that fetched this extension).
    void setRecordNotOwned(TFileRecord* record);

private:
    uint64_t fMFTNo;
    TFileRecord* fRecord;
    std::unique_ptr<TFileRecord> fOwned;
    NtfsVolumeContext* fVolume;
    bool fTried = false;
};

class TFileRecord : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TFileRecord)

    // Record flags.
    static constexpr uint16_t kFlagDataClustersFree = 0x0002;  // every data cluster free (or data resident)
    static constexpr uint16_t kFlagDataClustersUsed = 0x0004;  // some data cluster in use, or untestable
    static constexpr uint16_t kFlagValid = 0x0008;             // at least one attribute
    static constexpr uint16_t kFlagBodiesInMemory = 0x0010;    // always set: bodies are copied at parse
    static constexpr uint16_t kFlagPooled = 0x0080;            // owned by a scan's pool, not by list entries
    static constexpr uint16_t kFlagPlaceholder = 0x0100;       // a made-up folder of the lost-file scan
    static constexpr uint16_t kFlagDamaged = 0x0400;           // a sector end failed the fixup check
    // Bits 0x0040 and 0x0200 are the lost-file reconstruction's own.

    // Parse modes.
    static constexpr uint32_t kModeParseIndexRoot = 0x01;   // parse the $I30 root's entries
    static constexpr uint32_t kModeWalkIndexBlocks = 0x02;  // walk the index blocks as well
    static constexpr uint32_t kModeAttributes = 0x08;       // build the attributes
    static constexpr uint32_t kModeCopy = 0x10;             // likewise (bodies are always copied)
    static constexpr uint32_t kModeQuiet = 0x100;  // found by a scan: refusals are logged at DEBUG only
    // Fetched through another record's attribute list: a list of its own is not followed, so that
    // records naming each other in their lists cannot fetch one another without end.
    static constexpr uint32_t kModeExtension = 0x20;
    static constexpr uint32_t kModeSystemRecord =
        kModeCopy | kModeWalkIndexBlocks | kModeParseIndexRoot;  // 0x13
    static constexpr uint32_t kModeBaseRecord =
        kModeAttributes | kModeWalkIndexBlocks | kModeParseIndexRoot;  // 0x0B

    // An empty record (not valid), MFT number 0, offset -1.
    explicit TFileRecord(NtfsVolumeContext* volume);
    ~TFileRecord() override;
    TFileRecord(const TFileRecord&) = delete;
    TFileRecord& operator=(const TFileRecord&) = delete;

    // The record with that number: record 0 from its place in the boot sector, others through the data
    // of the volume's $MFT record. Always a record; test isValid().
    static std::unique_ptr<TFileRecord> CreateFromMFTNo(NtfsVolumeContext* volume, uint64_t mftNo,
                                                        uint32_t mode);
    // The record at a byte offset of the volume.
    static std::unique_ptr<TFileRecord> CreateFromDisk(NtfsVolumeContext* volume, uint64_t volumeOffset,
                                                       uint32_t mode);
    // A record from bytes the caller holds (a scan window); they are copied, never changed. With
    // Fixups::Applied the copy is taken as already fixed up. diskOffset: where it lies on the disk, or -1.
    static std::unique_ptr<TFileRecord> CreateFromMem(ByteView record, NtfsVolumeContext* volume,
                                                      int64_t diskOffset, uint32_t mode,
                                                      Fixups fixups = Fixups::Pending);

    // The bodies of the three factories, for subclasses; each may run once on a new record.
    bool loadFromMFTNo(uint64_t mftNo, uint32_t mode);
    bool loadFromDisk(uint64_t volumeOffset, uint32_t mode);
    bool loadFromMem(ByteView record, int64_t diskOffset, uint32_t mode, Fixups fixups);
    // Record mftNo from bytes of $MFT the caller read (fixups pending; a whole record of the volume's
    // size) that lie at diskOffset: as loadFromMFTNo would read it, without the read.
    bool loadFromMFTBytes(uint64_t mftNo, ByteView record, int64_t diskOffset, uint32_t mode);

    bool isValid() const { return (fFlags & kFlagValid) != 0; }
    bool isDamaged() const { return (fFlags & kFlagDamaged) != 0; }
    uint16_t getFlags() const { return fFlags; }
    void setFlag(uint16_t mask, bool on) { fFlags = on ? (fFlags | mask) : (fFlags & ~mask); }
    NtfsVolumeContext* getVolume() const { return fVolume; }
    // A record parsed before its volume was known read a non-resident attribute list through another
    // geometry: the list is read again through the new volume when next used.
    void setVolume(NtfsVolumeContext* volume);
    // The header as read (nothing before a successful read).
    const std::optional<ntfs::FileRecordHeader>& header() const { return fHeader; }
    bool isExtension() const { return fBaseRecord != nullptr; }
    // An extension record's base record (loaded on first use); null for a base record.
    TFileRecord* baseRecord();
    TBaseFileRecordCont* baseRecordHolder() const { return fBaseRecord.get(); }

    // Valid attributes in record order, the attribute list excepted.
    const std::vector<std::unique_ptr<TAttribute>>& attributes() const { return fAttributes; }
    TAttributeList* attributeList() const { return fAttributeList.get(); }
    TAttributeFilename* fileName() const { return fFileName; }
    TAttributeStandardInformation* standardInformation() const { return fStandardInformation; }
    // The unnamed $DATA (its first extent, which carries the sizes); resolves the attribute list first.
    TAttribute* data();
    TAttributeIndexRoot* indexRoot() const { return fIndexRoot; }
    // Named $DATA streams by name (first extents); not owned.
    const std::map<std::string, TAttribute*>& namedStreams() const { return fNamedStreams; }
    // When set and valid, data reads use it instead of the unnamed $DATA (an item saving a stream).
    void setDataOverride(TAttribute* attribute) { fDataOverride = attribute; }
    TAttribute* getDataOverride() const { return fDataOverride; }

    // The attribute of that type and name (any name with anyName) that holds vcn, counting matches from
    // index on; also in extension records reached through the attribute list. Null when there is none.
    TAttribute* FindAttribute(uint32_t type, uint16_t index, uint64_t vcn, const std::string& name,
                              bool anyName, uint16_t depth = 0);

    // From the chosen $FILE_NAME: the parent folder's number (5 for parent 0), the name, the Windows
    // attribute flags (0x4000 added when the file has an $EFS stream); 0 or "" without file name.
    uint64_t getParentMFTNo() const;
    // The sequence number the parent reference names (0: none, or the writer gave none).
    uint16_t getParentSequence() const;
    std::string getFileName() const;
    uint32_t getFileAttributes() const;
    // FILETIMEs from $STANDARD_INFORMATION when the record has it, else from the chosen $FILE_NAME; 0
    // without either.
    int64_t getCreationTime() const;
    int64_t getModificationTime() const;
    int64_t getAccessTime() const;
    int64_t getMFTChangeTime() const;
    // Sizes of the unnamed data, from the record's $DATA (not from an index entry's copy); 0 without.
    uint64_t getDataSize();
    uint64_t getAllocatedDataSize();

    // Fills out with the data (fDataOverride or the unnamed $DATA) at offset, which advances by the bytes
    // read. True when all of out came; a read that failed is not counted in bytesRead.
    bool readData(uint64_t& offset, std::span<uint8_t> out, uint32_t& bytesRead, Decompress decompress,
                  PastDiskEnd pastEnd = PastDiskEnd::Fails);
    // Sets kFlagDataClustersFree or kFlagDataClustersUsed from the volume's cluster bitmap.
    void classifyDataClusters();
    // (Re)loads the folder index ($I30 root and blocks).
    void loadDirectoryIndex();
    // Looks up $FILE_NAME, $I30, the unnamed $DATA and named streams through the attribute list.
    void resolveViaAttributeList();

    // Bytes in use, rounded up to 512.
    uint32_t BytesAllocatedOnDisk = 0;
    uint64_t MFTNo = 0;
    // Byte offset of the record on the disk; -1 when unknown.
    int64_t Ofs = -1;
    // Type of the last attribute dropped as invalid (or 0x90 for an index block with a bad signature).
    uint32_t AttributeError = 0;

    // Where lines about this record go: the volume when there is one, else the record itself.
    const TBaseObject& logTarget() const;
    // The level of lines about refused structures: WARNING, or DEBUG for records found by a scan.
    TLogLevel refusalLevel() const;

private:
    // Fixes up (unless done), checks and parses a record in fRecMem; false (record empty) when refused.
    // Whether this record's attribute list is followed: not in extension records, nor in records fetched
    // as one.
    bool followsAttributeList() const { return !isExtension() && !(fMode & kModeExtension); }
    bool parseRecord(uint32_t mode, Fixups fixups);
    bool InitAttributes(uint32_t mode);
    void addAttribute(ByteView attr, uint32_t pos);
    void initBaseRecordRef();
    TFileRecord* entryRecord(TAttributeListEntry& entry);
    bool readRecordAt(uint64_t diskOffset);

    std::vector<uint8_t> fRecMem;  // only while parsing
    uint32_t fRecSize = 0;
    uint16_t fFlags = 0;
    uint32_t fMode = 0;
    NtfsVolumeContext* fVolume;
    std::optional<ntfs::FileRecordHeader> fHeader;
    std::vector<std::unique_ptr<TAttribute>> fAttributes;
    std::map<std::string, TAttribute*> fNamedStreams;
    TAttributeIndexRoot* fIndexRoot = nullptr;
    TAttributeFilename* fFileName = nullptr;
    TAttributeStandardInformation* fStandardInformation = nullptr;
    TAttribute* fData = nullptr;
    TAttribute* fDataOverride = nullptr;
    std::unique_ptr<TAttributeList> fAttributeList;
    std::unique_ptr<TBaseFileRecordCont> fBaseRecord;
    bool fHasEfsStream = false;
    bool fInFind = false;  // FindAttribute is walking the attribute list (breaks cycles)
    bool fListResolved = false;
};

}  // namespace salvor
