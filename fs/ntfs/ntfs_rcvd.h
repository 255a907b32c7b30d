#pragma once
// Structures the lost-file scan finds anywhere on a disk before it knows their volume: TRcvdRecord, a
// FILE record whose factories never let an exception out, and TRcvdIndxBlk, the entries of one INDX
// block together with the folder they belong to (the parent all its entries name).
//
// Owned by the scan's pools (NtfsRecordPool, and the scan's chunks of index blocks and their entries);
// used on the scan's worker thread only.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/base_object.h"
#include "core/byte_view.h"
#include "fs/ntfs/ntfs_index.h"
#include "fs/ntfs/ntfs_record.h"

namespace salvor {

class TRcvdRecord : public TFileRecord {
public:
    SALVOR_CLASS_NAME(TRcvdRecord)

    explicit TRcvdRecord(NtfsVolumeContext* volume) : TFileRecord(volume) {}

    // As the TFileRecord factories, but an exception is logged and the record comes back as far as it
    // was built (null only when not even the object could be made).
    static std::unique_ptr<TRcvdRecord> CreateFromDisk(NtfsVolumeContext* volume, uint64_t volumeOffset,
                                                       uint32_t mode);
    static std::unique_ptr<TRcvdRecord> CreateFromMem(ByteView record, NtfsVolumeContext* volume,
                                                      int64_t diskOffset, uint32_t mode);
};

class TRcvdIndxBlk : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TRcvdIndxBlk)

    // Size of the entry header and the $FILE_NAME value up to its first name character: an entry is
    // used only when this much of it lies inside the block.
    static constexpr uint32_t kMinEntryBytes = 0x54;

    // An empty block: parent 0, VCN 0, disk offset -1, no entries, not valid.
    TRcvdIndxBlk() = default;

    // Reads the block's entries into `entries` (emptied first; its room is kept for the next block).
    // The caller has checked the signature and applied the fixups (on its own copy); block holds exactly
    // the index block. True when the block is valid: it has entries, all of them of one folder.
    bool read(ByteView block, int64_t diskOffset, std::vector<TDirectoryEntry>& entries);
    // The entries read, where whoever keeps the block keeps them (the lost-file scan's pool).
    void setEntries(std::span<const TDirectoryEntry> entries) { fEntries = entries; }

    // Keeps the entry unless it has no name, its name begins with "." or the block lists the same file
    // reference already (a DOS name gives way to a Win32 one, nothing else does).
    static bool AddDirEntry(std::vector<TDirectoryEntry>& entries, const ntfs::IndexEntry& entry);
    // The first entry whose matchesRecord is true for the record; index -1 and null when none.
    const TDirectoryEntry* findEntryForRecord(TFileRecord* record, int& index) const;

    uint64_t getParentMFTNo() const { return fParentMFTNo; }
    int64_t getDiskOffset() const { return fDiskOffset; }
    uint64_t getVCN() const { return fVCN; }
    bool isValid() const { return fValid; }
    std::span<const TDirectoryEntry> entries() const { return fEntries; }

private:
    void readEntries(ByteView block, std::vector<TDirectoryEntry>& entries);

    uint64_t fParentMFTNo = 0;
    int64_t fDiskOffset = -1;
    uint64_t fVCN = 0;
    std::span<const TDirectoryEntry> fEntries;
    bool fValid = false;
};

}  // namespace salvor
