#pragma once
// NTFS attributes. ntfs::parseAttributeHeader checks one attribute header inside its record; TAttribute
// is one attribute of a TFileRecord with its body copied out of the record (the resident value, or the
// decoded run list), and reads its data at any byte offset: cluster runs, zeros for sparse runs, LZNT1
// compression units, and extents that lie in other records of the same file (through the base record's
// attribute list). TAttributeList holds a parsed $ATTRIBUTE_LIST.
//
// Owned by their record (TFileRecord::attributes()); a record and its attributes are used by one thread
// at a time. Reads allocate their work buffers per call.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base_object.h"
#include "core/byte_view.h"
#include "core/size_claim.h"
#include "fs/ntfs/ntfs_run_list.h"

namespace salvor {

class TFileRecord;
class NtfsVolumeContext;

namespace ntfs {

// Attribute type codes.
constexpr uint32_t kAttrStandardInformation = 0x10;
constexpr uint32_t kAttrAttributeList = 0x20;
constexpr uint32_t kAttrFileName = 0x30;
constexpr uint32_t kAttrObjectId = 0x40;
constexpr uint32_t kAttrSecurityDescriptor = 0x50;
constexpr uint32_t kAttrVolumeName = 0x60;
constexpr uint32_t kAttrVolumeInformation = 0x70;
constexpr uint32_t kAttrData = 0x80;
constexpr uint32_t kAttrIndexRoot = 0x90;
constexpr uint32_t kAttrIndexAllocation = 0xA0;
constexpr uint32_t kAttrBitmap = 0xB0;
constexpr uint32_t kAttrLoggedUtilityStream = 0x100;
constexpr uint32_t kAttrEnd = 0xFFFFFFFF;
// Types at or above this are not attributes of any NTFS version.
constexpr uint32_t kAttrTypeLimit = 0x200;

// Header flags.
constexpr uint16_t kAttrFlagCompressed = 0x0001;
constexpr uint16_t kAttrFlagEncrypted = 0x4000;
constexpr uint16_t kAttrFlagSparse = 0x8000;

// The largest compression unit NTFS writes is 2^4 clusters; larger shifts are refused.
constexpr uint8_t kMaxCompressionUnitShift = 4;
// A compression unit and its decompressed copy are allocated per read: at most this much each.
constexpr uint32_t kMaxCompressionUnitBytes = 0x100000;
// The attribute list is read in one piece of at most this size.
constexpr uint32_t kMaxAttributeListBytes = 0x10000;

// One attribute header, as stored, checked against the attribute's bytes.
struct AttributeHeader {
    uint32_t type = 0;
    uint32_t length = 0;
    bool nonResident = false;
    uint8_t nameLength = 0;  // UTF-16 units
    uint16_t nameOffset = 0;
    uint16_t flags = 0;
    uint16_t id = 0;
    std::string name;  // UTF-8
    // Resident form.
    uint32_t valueLength = 0;
    uint16_t valueOffset = 0;
    // Non-resident form.
    uint64_t lowVcn = 0;
    uint64_t highVcn = 0;  // lowVcn - 1 for an attribute of no clusters
    uint16_t runListOffset = 0;
    uint8_t compressionUnit = 0;
    uint64_t allocatedSize = 0;
    uint64_t dataSize = 0;
    uint64_t initializedSize = 0;
};

// attr holds exactly the attribute's bytes (its length from the header, inside the record). Refused: a
// header shorter than its form, a name, value or run-list offset outside the attribute, a VCN range
// that runs backwards.
std::optional<AttributeHeader> parseAttributeHeader(ByteView attr, std::string* why = nullptr);

// One $ATTRIBUTE_LIST entry.
struct AttributeListEntry {
    uint32_t type = 0;
    uint16_t recordLength = 0;
    std::string name;
    uint64_t startingVcn = 0;
    uint64_t mftReference = 0;  // low 48 bits: the record holding the attribute
    uint16_t id = 0;
};
// The entry at ofs of the list body; refused when its 26 fixed bytes or its name do not fit the body.
std::optional<AttributeListEntry> parseAttributeListEntry(ByteView body, uint64_t ofs,
                                                          std::string* why = nullptr);

}  // namespace ntfs

// Whether a read of compressed data delivers it decompressed or as the clusters hold it.
enum class Decompress { No, Yes };
// How far a read of an attribute's data may reach: its data size, or its allocated size (the raw
// clusters, initialised or not).
enum class ReadLimit { DataSize, AllocatedSize };
// What a read of an attribute's data does at clusters of a run that lie past the disk's end (a volume
// larger than the image that holds it): Fails ends the read before them; Zeros gives zeros for them,
// noted in the thread's UnreadableReadsScope as unreadable sectors are (of no disk: nothing was read),
// and reads the runs after them.
enum class PastDiskEnd { Fails, Zeros };

// One attribute of a record. The body (resident value or run list) is copied at construction, so the
// record's buffer need not outlive the parse.
class TAttribute : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TAttribute)

    // Own flag bits beside the header's 0x0001, 0x4000 and 0x8000.
    static constexpr uint32_t kFlagResident = 0x02;
    static constexpr uint32_t kFlagValid = 0x04;
    static constexpr uint32_t kFlagBodyOwned = 0x08;

    // attr: the attribute's bytes inside the record (exactly its length); posInRecord: where they start.
    TAttribute(ByteView attr, uint32_t posInRecord, TFileRecord* record);
    ~TAttribute() override;

    bool isValid() const { return (fFlags & kFlagValid) != 0; }
    void setValid(bool valid);
    bool isResident() const { return (fFlags & kFlagResident) != 0; }
    bool isCompressed() const { return (fFlags & ntfs::kAttrFlagCompressed) != 0; }
    bool isSparse() const { return (fFlags & ntfs::kAttrFlagSparse) != 0; }
    bool isEncrypted() const { return (fFlags & ntfs::kAttrFlagEncrypted) != 0; }
    uint32_t getFlags() const { return fFlags; }
    uint32_t getType() const { return fType; }
    uint16_t getAttributeId() const { return fId; }
    const std::string& getName() const { return fName; }
    TFileRecord* getRecord() const { return fRecord; }

    // Resident: the value length. Non-resident: the sizes of the header (real only in the first extent),
    // the data size kept within what the attribute can hold (dataClaim) and the initialised size within
    // that; the allocated size as the header gives it.
    uint64_t getDataSize() const;
    uint64_t getAllocatedSize() const;
    uint64_t getInitializedSize() const;
    // The header's data size against what holds the data: the allocated size; the volume, unless sparse
    // runs or compression let the data outgrow it; and, for data whose runs all lie in this extent, the
    // VCNs its run list reaches. Worked out at each call, with the volume the record belongs to then (a
    // scan's records move to the volume they fit); without a known cluster size only the allocated size.
    SizeClaim dataClaim() const;
    // True when the data size was cut (dataClaim) or the initialised size claims more than the data
    // size: the data read is only the part the attribute holds, and it may not be the whole file.
    bool isSizeCut() const;
    // What was cut, for a log line ("data size 1099511627776 beyond the allocated size: 8192 kept").
    std::string sizeCutText() const;
    uint64_t getLowVCN() const { return fLowVcn; }
    uint64_t getHighVCN() const { return fHighVcn; }
    uint8_t getCompressionUnit() const { return fCompressionUnit; }
    // The resident value (empty for a non-resident attribute).
    ByteView value() const { return ByteView(fValue); }
    // The decoded runs (empty for a resident attribute); cut at the first bad run.
    const std::vector<ntfs::Run>& runs() const { return fRuns; }
    bool runListComplete() const { return fRunListComplete; }
    uint32_t getRunListLength() const { return fRunListLength; }
    // Bytes from the record's start to the attribute's header, to the value, or to the run list.
    uint32_t getHeaderPos() const { return fHeaderPos; }
    uint32_t getValuePos() const { return fValuePos; }
    uint32_t getRunListPos() const { return fRunListPos; }

    // Fills out with the data from offset on (at most 4 GiB at once); resident and non-resident alike.
    // Bytes at or past the initialised size read as zeros (unless ReadLimit::AllocatedSize asks for the
    // raw clusters). The result is the bytes delivered; when a read fails the result stops before it and
    // the rest of the request in out holds zeros, never stale bytes.
    uint64_t ReadNonResidentBody(std::span<uint8_t> out, uint64_t offset, ReadLimit limit,
                                 Decompress decompress, PastDiskEnd pastEnd = PastDiskEnd::Fails);
    // Reads clusterCount clusters from vcn on (following extents in other records) into out, which holds
    // at least that many. Bytes delivered: a multiple of the cluster size, the clusters up to the first
    // failure; the clusters not delivered hold zeros.
    uint32_t readClusters(uint32_t clusterCount, std::span<uint8_t> out, uint64_t vcn, Decompress decompress,
                          PastDiskEnd pastEnd = PastDiskEnd::Fails);
    // The same for compressed data, unit by unit. A unit that does not decompress is logged and reads as
    // zeros (never as its stored bytes).
    uint32_t readCompressedClusters(uint32_t clusterCount, std::span<uint8_t> out, uint64_t vcn);
    // Reads clusters at an LCN of the volume; false (nothing read) for a range outside the volume.
    bool readLCNs(uint32_t clusterCount, std::span<uint8_t> dest, int64_t lcn,
                  PastDiskEnd pastEnd = PastDiskEnd::Fails);
    // Reads dest.size() bytes of the volume from byte `within` of the cluster at lcn on; false as
    // readLCNs.
    bool readLCNBytes(int64_t lcn, uint64_t within, std::span<uint8_t> dest,
                      PastDiskEnd pastEnd = PastDiskEnd::Fails);

    // The run of this extent that holds vcn: lcn of vcn (-1 when sparse), clusters left in the run from
    // vcn on, the run's first LCN and its index. False for a resident attribute or a VCN outside.
    bool lookupVCN(uint64_t vcn, int64_t& lcn, uint64_t& clustersLeft, int64_t& runStartLcn,
                   uint32_t& runIndex) const;
    // The first LCN that is not sparse; -1 for resident data or when there is none.
    int64_t getFirstLCN() const;

protected:
    // The attribute's value, for the classes that parse it.
    const std::vector<uint8_t>& valueBytes() const { return fValue; }
    void setFlagBits(uint32_t mask, bool on) { fFlags = on ? (fFlags | mask) : (fFlags & ~mask); }
    // The volume this attribute's record belongs to (null without one).
    NtfsVolumeContext* volume() const;
    // Where lines about this attribute go: the volume when there is one, else the attribute itself.
    const TBaseObject& logTarget() const;

private:
    // The extent of this attribute that holds vcn: this one, or one found through the base record's
    // attribute list. Null when none.
    TAttribute* extentFor(uint64_t vcn);
    // Fills out with the bytes from `within` on of the cluster at vcn (all inside that cluster). Data
    // stored plainly is read for those bytes alone, so that a sector of the cluster that cannot be read
    // counts as unreadable only for the caller that asked for it (a record beside an unreadable one, a
    // part of a file); compressed data decompresses its whole cluster (cluster is the scratch buffer).
    // False when the cluster could not be read; out then holds zeros where nothing was read.
    bool readClusterPart(uint64_t vcn, uint32_t within, std::span<uint8_t> out, Decompress decompress,
                         std::vector<uint8_t>& cluster, PastDiskEnd pastEnd);
    // Total clusters of the attribute (from its first extent); UINT64_MAX when unknown.
    uint64_t totalClusters();
    uint64_t mftNoForLog() const;

    TFileRecord* fRecord;
    uint32_t fFlags = 0;
    uint32_t fType = 0;
    uint16_t fId = 0;
    std::string fName;
    std::vector<uint8_t> fValue;
    uint32_t fHeaderPos = 0;
    uint32_t fValuePos = 0;
    std::vector<ntfs::Run> fRuns;
    bool fRunListComplete = false;
    uint32_t fRunListLength = 0;
    uint32_t fRunListPos = 0;
    uint64_t fLowVcn = 0;
    uint64_t fHighVcn = 0;
    uint64_t fAllocatedSize = 0;
    uint64_t fDataSize = 0;
    uint64_t fInitializedSize = 0;
    uint8_t fCompressionUnit = 0;
};

// $DATA: nothing beyond TAttribute.
class TAttributeData : public TAttribute {
public:
    SALVOR_CLASS_NAME(TAttributeData)
    using TAttribute::TAttribute;
};

// One entry of an attribute list, with the record it names once FindAttribute fetched it.
class TAttributeListEntry : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TAttributeListEntry)

    explicit TAttributeListEntry(ntfs::AttributeListEntry entry);
    ~TAttributeListEntry() override;

    bool isValid() const { return fEntry.type < ntfs::kAttrTypeLimit; }
    uint32_t getType() const { return fEntry.type; }
    const std::string& getName() const { return fEntry.name; }
    uint64_t getStartingVCN() const { return fEntry.startingVcn; }
    uint64_t getMFTReference() const { return fEntry.mftReference; }
    uint64_t getMFTNo() const { return fEntry.mftReference & 0xFFFFFFFFFFFFull; }

    TFileRecord* getRecord() const { return fRecord; }
    // The entry keeps the record (an extension record it loaded).
    void setRecord(std::unique_ptr<TFileRecord> record);
    // The record belongs to someone else (a scan's pool of found records).
    void setRecordNotOwned(TFileRecord* record);
    // True once a fetch was tried and found nothing: it is not tried again.
    bool fetchFailed() const { return fFetchFailed; }
    void setFetchFailed() { fFetchFailed = true; }

private:
    ntfs::AttributeListEntry fEntry;
    std::unique_ptr<TFileRecord> fOwnedRecord;
    TFileRecord* fRecord = nullptr;
    bool fFetchFailed = false;
};

// $ATTRIBUTE_LIST: where the attributes of a file that fills more than one record lie.
class TAttributeList : public TAttribute {
public:
    SALVOR_CLASS_NAME(TAttributeList)

    TAttributeList(ByteView attr, uint32_t posInRecord, TFileRecord* record);
    ~TAttributeList() override;

    // Reads the list body again (through the volume when non-resident) and rebuilds the entries. Entries
    // naming the owning record itself are left out. A body that cannot be read keeps the old entries.
    bool ReInitAttrListStruc();
    const std::vector<std::unique_ptr<TAttributeListEntry>>& entries() const { return fEntries; }
    bool hasEntries() const { return !fEntries.empty(); }
    // Drops the entries, so that the next use reads the body again; records already fetched stay alive.
    void forgetEntries();

private:
    std::vector<std::unique_ptr<TAttributeListEntry>> fEntries;
    // Entries of an earlier reading whose records are still referenced.
    std::vector<std::unique_ptr<TAttributeListEntry>> fRetired;
};

}  // namespace salvor
