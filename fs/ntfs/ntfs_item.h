#pragma once
// TNTFSVolumeItem: a file or folder of an NTFS volume. Made from an MFT record (the root) or from an
// entry of its folder's $I30 index. Names, times and attributes of an item made from an index entry come
// from the entry; sizes and data come from the record. The item keeps a summary of its record (sizes,
// times, attributes, damage, place), filled on the first read, so that listing many items holds few
// records: the record itself lives in the volume's bounded record cache and is read again when needed.
//
// Ownership: the item holds no record between calls (the pool of a rebuilt volume owns its records, the
// volume's cache the others). It belongs to the tree of its volume and must not outlive it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/volume_item.h"
#include "fs/ntfs/ntfs_index.h"
#include "fs/ntfs/ntfs_record.h"

namespace salvor {

class TNTFSVolume;
class TargetFolder;
struct NtfsFoundRecord;
struct NtfsRecordSummary;
class SaveTarget;

class TNTFSVolumeItem : public TVolumeItem {
public:
    SALVOR_CLASS_NAME(TNTFSVolumeItem)

    // Deeper folder levels than this are not listed by a recursive addChildren.
    static constexpr int32_t kMaxListingDepth = 1024;

    TNTFSVolumeItem(std::string name, TNTFSVolume* volume, bool isContainer);
    ~TNTFSVolumeItem() override;

    static std::unique_ptr<TNTFSVolumeItem> CreateFromMFTNo(TNTFSVolume* volume, uint64_t mftNo,
                                                            uint32_t mode);
    static std::unique_ptr<TNTFSVolumeItem> CreateFromDirEntry(const TDirectoryEntry& entry,
                                                               TNTFSVolume* volume);
    // --- items of volumes rebuilt from a lost-file scan's pool (ntfs_item_pool.cpp) ---
    // The root of a rebuilt volume (folder 5): made without record, it looks its record up in the pool.
    static std::unique_ptr<TNTFSVolumeItem> CreatePoolRoot(TNTFSVolume* volume, std::string name);
    // An item of a pooled record (not owned); a made-up folder record is named "MFT %d".
    static std::unique_ptr<TNTFSVolumeItem> CreateFromRecord(TFileRecord* record, TNTFSVolume* volume);

    int64_t getID() override { return static_cast<int64_t>(fMFTFileNo); }
    // A made-up "MFT n" folder stands for no entry of the disk: it holds what names record n as its parent
    // while that record is gone or another file's now, so it never claims record n's folder.
    uint64_t folderKey() const override { return fMadeUp ? 0 : fMFTFileNo; }
    int64_t getParentID() override { return static_cast<int64_t>(fParentMFTNo); }
    int64_t getFSRefOffset() override;
    int64_t getFSChainStart() override;
    int64_t getFirstDataBlock() override;
    uint32_t getDateModified() override;
    uint32_t getDateCreated() override;
    uint32_t getDateLastWrite() override;
    uint32_t getDateLastAccess() override;
    // The item flags, and "Damaged" when its record failed the fixup check or its data size claims more
    // than the record holds.
    std::string flagsToString() override;
    std::string getForkADSInfo() override;
    std::string getAttributesText() override;
    // The data size kept (TAttribute::dataClaim): a damaged size claim is never what is read or shown.
    int64_t getFileSize() override;
    bool isDataCut() override;
    // The data size the record claims (read again where it was cut: the summary keeps the part kept).
    int64_t getDeclaredSize() override;
    // Its record failed the fixup check, or its data size claims more than the record holds.
    bool isDamaged() override;
    // A file whose record was refused because its sectors could not be read.
    bool isEntryUnreadable() override;
    size_t readFileAt(std::span<uint8_t> out, uint64_t offset) override;
    bool addChildren(int32_t depth) override;
    // An encrypted file: its raw EFS backup is written beside destPath and false given (the data as
    // stored is of no use). Any other file: true.
    bool PreSave(const std::string& destPath, SaveTarget* save = nullptr) override;
    // Alternate data streams beside the file as "name:stream", then its times and read-only attribute
    // from the record. For an encrypted file: the import of its backup, where the system has one.
    void PostSave(const std::string& destPath, SaveTarget* save = nullptr) override;

    // The Windows file attributes of the item's file name (entry first, else the record); 0 without.
    uint32_t getFileAttributes();
    // EFS-encrypted: by the attributes of its file name, or by an $EFS stream in its record.
    bool isEncrypted();
    uint64_t getMFTFileNo() const { return fMFTFileNo; }
    // A record was read for the item and refused (not a sound file record); answered from the summary.
    bool hasRefusedRecord() { return ensureSummary() && !fRecValid; }
    // The record: from the volume's cache (read again, in the mode the item was made with, when the
    // cache dropped it), or the pool's for a rebuilt volume. The caller keeps the handle while it uses
    // the record; null when the item has none (a virtual item, a record that could not be read).
    std::shared_ptr<TFileRecord> record();

    // --- deleted and lost items (ntfs_item_wipe.cpp) ---
    // Folders wiped this deep at most; deeper ones are left as they are.
    static constexpr int32_t kMaxWipeDepth = 256;
    // An item without record: a volume root of a rebuilt volume, "NTFS deleted", a made-up folder.
    static std::unique_ptr<TNTFSVolumeItem> CreateVirtual(TNTFSVolume* volume, uint64_t mftNo,
                                                          uint64_t parentMftNo, bool isContainer,
                                                          std::string name);
    // Overwrites the MFT record of a deleted or lost file (and of a folder whose children all went);
    // anything else goes to the base, which leaves live files alone.
    int32_t wipe(TWipeParams& params) override;
    uint64_t getParentMFTNo() const { return fParentMFTNo; }
    // Whether this folder's record is still the folder the child's record names as its parent
    // (ntfs::sequenceStillNames): a record freed and taken by another file since is not, and the child's
    // folder is gone. Made-up folders agree with any child.
    bool isParentOf(const TNTFSVolumeItem& child) const;
    bool isVirtual() const { return fVirtual; }
    // A folder a scan made up to hold the records that name a parent it could not find.
    void setMadeUp() { fMadeUp = true; }
    bool isMadeUp() const { return fMadeUp; }

private:
    // The item's volume, which is always an NTFS one (null once the volume let its root go).
    TNTFSVolume* ntfsVolume() const;
    bool addChildrenAt(int32_t depth, int32_t level);
    // Pool mode (ntfs_item_pool.cpp): the volume's items come from the scan's pool, not from its MFT.
    bool isPoolMode() const;
    TFileRecord* loadPoolRecord();
    // Fills the summary from the record (once).
    void summarize(TFileRecord& rec);
    void summarize(const NtfsFoundRecord& found);
    void summarize(const NtfsRecordSummary& summary);
    // The summary the volume made of the record when it read it with its neighbours, taken over from it;
    // nothing when the record is to be read by itself (or was already).
    std::optional<NtfsRecordSummary> summaryFromRuns();
    // Marks the item's data as cut and says so once, with the item's name.
    void noteDataCut(const std::string& what, uint64_t mftNo);
    // Compares the record's sequence number and in-use mark with what the item's index entry names.
    void noteRecordOwner(uint16_t sequenceNumber, bool inUse);
    // The summary, read from the record when not filled yet; false when the item has no record.
    bool ensureSummary();
    void addPoolChildren(int32_t depth, int32_t level);
    // What a lost-file scan kept of the item's record in a mounted volume (ntfs_item_pool.cpp): sizes,
    // times and flags answer from it while the record is not loaded; null when the scan kept nothing.
    const NtfsFoundRecord* foundRecord() const;
    // Writes each named stream beside the saved file; streams not written whole are told to save.
    void writeStreams(TFileRecord& rec, const TargetFolder& folder, const std::string& fileName,
                      SaveTarget* save);
    int32_t wipeAt(TWipeParams& params, int32_t level);
    // The record wipe; leaves params.result as it is when refused.
    void wipeRecord(TWipeParams& params);
    // Overwrites the clusters of the record's unnamed data that no file uses now; false (result 3) when
    // a write failed.
    bool wipeDataRuns(TWipeParams& params, TFileRecord& rec, TNTFSVolume& volume);

    TFileRecord* fPoolRec = nullptr;  // a record of the volume's pool, not owned
    uint64_t fMFTFileNo = 0;
    uint64_t fParentMFTNo = 0;
    // --- the summary ---
    uint64_t fDataSize = 0;
    int64_t fRecordOfs = 0;
    // Unix seconds: the record's when it is valid, else those of the index entry (0 without).
    uint32_t fModified = 0;
    uint32_t fCreated = 0;
    uint32_t fChanged = 0;
    uint32_t fAccessed = 0;
    // The index entry's file attributes, or the record's for an item made without entry.
    uint32_t fAttributes = 0;
    // The parse mode its record is read with from the cache.
    uint16_t fMode = TFileRecord::kModeBaseRecord;
    // Bits, as there can be millions of items.
    bool fRecTried : 1 = false;   // the record was looked for (the pool's, or the cache chosen)
    bool fFromCache : 1 = false;  // its record comes from the volume's cache
    bool fSummarized : 1 = false;
    bool fHasRecord : 1 = false;
    bool fRecValid : 1 = false;
    bool fRecDamaged : 1 = false;
    bool fDataCut : 1 = false;  // its data size claims more than the record holds (logged once)
    bool fRecEncrypted : 1 = false;
    bool fHasEntry : 1 = false;  // listed from an $I30 entry: names, times, attributes are the entry's
    bool fVirtual : 1 = false;
    bool fMadeUp : 1 = false;
    // The record its $I30 entry names is another file's: its sequence number is not the entry's, or it
    // is not in use.
    bool fRecOther : 1 = false;
    // The sequence number the $I30 entry's reference gives (0: none to check).
    uint16_t fEntrySequence = 0;
    // Of an item read from its record by number (the deleted-file scan): the sequence number its parent
    // reference names, and the record's own with its in-use mark (0: none to check).
    uint16_t fParentSequence = 0;
    uint16_t fRecordSequence = 0;
    bool fRecordInUse : 1 = false;
};

}  // namespace salvor
