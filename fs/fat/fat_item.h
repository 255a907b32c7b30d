#pragma once
// FAT folders and files: TFATDirParser turns the 32-byte entries of a folder (read cluster by cluster
// along its chain, or block by block from a byte offset) into TFATVolumeItem objects; TFATVolumeItem
// lists its children through the parser, reads its data through its TFATVolume, restores times and the
// read-only attribute after saving, and wipes deleted entries.
//
// A parser lives for one listing on the thread that made it. Items belong to their parent item (or to
// whoever took them from a parser); their volume outlives them.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base_object.h"
#include "disk/unreadable_reads.h"
#include "engine/volume_item.h"
#include "fs/fat/fat_layout.h"
#include "fs/fat/fat_table.h"

namespace salvor {

class TFATVolume;
class TVolume;
class TFATVolumeItem;
class TFATDirParser;

class TFATVolumeItem : public TVolumeItem {
public:
    SALVOR_CLASS_NAME(TFATVolumeItem)

    TFATVolumeItem(std::string name, TVolume* volume, bool isFolder);
    ~TFATVolumeItem() override;

    int64_t getID() override { return fFirstCluster; }
    // The FAT12/16 root lies outside the clusters: no entry can lead to it.
    uint64_t folderKey() const override { return fFirstCluster >= 2 ? fFirstCluster : 0; }
    int64_t getParentID() override { return fParentCluster; }
    // Byte offset on the disk of the item's short entry; 0 when not known.
    int64_t getFSRefOffset() override;
    // Byte offset on the disk of the first cluster's table entry; 0 when there is none.
    int64_t getFSChainStart() override;
    int64_t getFirstDataBlock() override;
    int64_t getFirstDataCluster() override { return fFirstCluster; }
    uint32_t getDateModified() override { return fDateModified; }
    uint32_t getDateCreated() override { return fDateCreated; }
    uint32_t getDateLastWrite() override { return fDateModified; }
    uint32_t getDateLastAccess() override { return fDateLastAccess; }
    // "(33) , Read only, Archive".
    std::string getAttributesText() override;
    // The entry's size kept within what the item's clusters hold: its chain (a live file) or the
    // clusters up to the volume's end (a deleted or lost file read by the guess), and the volume.
    // Worked out on first use; a size cut is logged once and marks the item damaged. A file whose first
    // cluster lies outside the volume keeps the entry's size: none of it can be read.
    int64_t getFileSize() override;
    bool isDataCut() override;
    // The size was cut, the first cluster lies outside the volume, the chain of a live file went
    // through entries that no copy of the table could give or that are free or marked bad, so that its
    // data were taken to go on in the clusters that follow, or the entry itself is in doubt (EntryFault).
    bool isDamaged() override;
    const char* damagedSaveKey() override;
    // Said of a file whose entry gives a size and a first cluster outside the volume.
    const char* dataNotFoundKey() override;
    // The entry's size.
    int64_t getDeclaredSize() override { return isContainer() ? 0 : std::max<int64_t>(fSize, 0); }
    // "Damaged" after the flags when the item is damaged.
    std::string flagsToString() override;
    // The size as the entry gives it.
    int64_t getEntrySize() const { return fSize; }
    size_t readFileAt(std::span<uint8_t> out, uint64_t offset) override;
    bool addChildren(int32_t depth) override;
    // Sets the last write and last access times and the read-only attribute of the saved file.
    void PostSave(const std::string& destPath, SaveTarget* save = nullptr) override;
    int32_t wipe(TWipeParams& params) override;

    // The FAT32 high cluster word of a deleted entry, which some systems clear on deletion: a folder is
    // looked for at each candidate cluster, a file takes the high word of its folder's cluster.
    void reconstructHighCluster();
    // Clears the item's own deleted entry (and its long-name entries) in a buffer of folder entries, if
    // the entry at entryOffset is that; the number of entries cleared, else 0.
    int32_t wipeEntries(uint8_t* buffer, size_t bufferSize, size_t entryOffset);

    // What makes the entry itself doubtful, as its folder's listing found it.
    enum class EntryFault : uint8_t {
        none,
        // Read from a cluster past a break of its folder's chain, taken for the folder's by its entries.
        pastBrokenChain,
        // The entries before it could not be read: its long name, where it had one, is lost with them.
        nameUnreadable,
    };
    EntryFault entryFault() const { return fEntryFault; }
    void setEntryFault(EntryFault fault) { fEntryFault = fault; }

    // --- fields ---
    uint32_t getFirstCluster() const { return fFirstCluster; }
    void setFirstCluster(uint32_t cluster) {
        fFirstCluster = cluster;
        fSizeChecked = false;
    }
    // The properties window changes the high word with this.
    void setFirstDataCluster(uint32_t cluster) { setFirstCluster(cluster); }
    int64_t getDataOfs() const { return fDataOfs; }
    void setDataOfs(int64_t ofs) { fDataOfs = ofs; }
    uint32_t getDirCluster() const { return fDirCluster; }
    void setDirCluster(uint32_t cluster) { fDirCluster = cluster; }
    uint32_t getParentCluster() const { return fParentCluster; }
    void setParentCluster(uint32_t cluster) { fParentCluster = cluster; }
    uint8_t getAttributes() const { return fAttributes; }
    void setAttributes(uint8_t attributes) { fAttributes = attributes; }
    uint32_t getEntryOffset() const { return fEntryOffset; }
    void setEntryOffset(uint32_t ofs) { fEntryOffset = ofs; }
    // Byte offset of the short entry from the volume start (-1 when not known).
    int64_t getEntryVolOfs() const { return fEntryVolOfs; }
    void setEntryVolOfs(int64_t ofs) { fEntryVolOfs = ofs; }
    void setSize(int64_t size) {
        fSize = size;
        fSizeChecked = false;
    }
    void setTimes(uint32_t modified, uint32_t created, uint32_t accessed) {
        fDateModified = modified;
        fDateCreated = created;
        fDateLastAccess = accessed;
    }

private:
    TFATVolume* fatVolume() const;
    // Whether the "." and ".." the parser met (where there are any) name this folder and its parent.
    bool ownsEntriesOf(const TFATDirParser& parser) const;
    struct KeptSize {
        int64_t bytes = 0;
        bool cut = false;
        ChainGuess::Why chainGuessed = ChainGuess::Why::none;  // why the chain went on by the guess
        bool outside = false;                                  // the first cluster lies outside the volume
    };
    // The size kept; worked out once for each size, first cluster, volume and way of reading (chain or
    // guess), under the volume's lock.
    KeptSize keptSize();
    // Overwrites the free clusters that the item's data guess names; false on a write failure.
    bool wipeData(TWipeParams& params, TFATVolume& volume);
    bool wipeOwnEntries(TWipeParams& params, TFATVolume& volume);

    // Largest first, so that the many items of a listing carry no padding.
    int64_t fDataOfs = 0;
    int64_t fSize = 0;
    int64_t fKeptSize = 0;
    int64_t fEntryVolOfs = -1;
    const TVolume* fSizeCheckedOn = nullptr;
    uint32_t fFirstCluster = 0;
    uint32_t fDirCluster = 0;
    uint32_t fDateModified = 0;
    uint32_t fDateCreated = 0;
    uint32_t fDateLastAccess = 0;
    uint32_t fParentCluster = 0;
    uint32_t fEntryOffset = 0;
    uint8_t fAttributes = 0;
    bool fSizeChecked = false;
    bool fSizeCheckedByGuess = false;
    bool fSizeCut = false;
    bool fFirstClusterOutside = false;
    ChainGuess::Why fChainGuessed = ChainGuess::Why::none;
    EntryFault fEntryFault = EntryFault::none;
};

// One entry a parser found, with the item made from it until someone takes the item.
class TFATDirRecord : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TFATDirRecord)
    int32_t index = 0;
    std::unique_ptr<TFATVolumeItem> item;
    std::array<uint8_t, fat::kDirEntrySize> entry{};
};

class TFATDirParser : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TFATDirParser)

    // A folder holds at most 65,536 entries; more than that is not read.
    static constexpr uint64_t kMaxDirBytes = 65536 * fat::kDirEntrySize;

    // What a walk of the chain does at a free or bad-marked entry before the chain's end: stop there (a
    // deleted folder, whose chain was freed), or read on in the clusters that follow while they hold
    // folder entries (a live folder's chain that broke), flagging what it lists there.
    enum class AtChainBreak { Stop, ReadOn };

    // Reads and parses at once. cluster != 0 reads that cluster and, with followChain, the rest of its
    // chain (the volume must then be a TFATVolume); cluster 0 reads from the byte offset on, bytesPerRead
    // at a time, with followChain until the folder's end mark, at most limitBytes (0: kMaxDirBytes).
    // volume is not owned; a non-FAT volume gives items without a volume.
    TFATDirParser(TVolume* volume, uint32_t bytesPerRead, uint64_t cluster, int64_t offset, bool parseDeleted,
                  bool followChain, uint64_t limitBytes = 0, AtChainBreak atBreak = AtChainBreak::Stop);
    ~TFATDirParser() override;

    // Reads one buffer at the offset or cluster; false when it could not be read.
    bool readCluster(int64_t offset, uint64_t cluster);
    // Parses the buffer read, then reads and parses the following ones as the folder goes on.
    void getRecords();

    std::vector<std::unique_ptr<TFATDirRecord>>& records() { return fRecords; }
    uint32_t getOwnCluster() const { return fOwnCluster; }
    uint32_t getParentCluster() const { return fParentCluster; }
    // Whether the folder held a ".." entry (getParentCluster() is then the one it names).
    bool hasParentEntry() const { return fParentSeen; }
    const std::string& getVolumeLabel() const { return fVolumeLabel; }
    int64_t getLastReadOffset() const { return fLastReadOffset; }
    // Entries in use (not deleted) that failed the entry tests: another folder's data, or the folder
    // read through wrong RAID parameters. They are left out of records().
    uint32_t badEntries() const { return fBadEntries; }
    // Whether the folder's chain broke off at an entry that no copy of the table could give.
    bool chainUnreadable() const { return fChainUnreadable; }
    // The cluster whose table entry was free or marked bad before the chain's end; 0 when none was.
    uint32_t chainBrokenAfter() const { return fBrokenAfter; }
    // The clusters read past that break as the folder's (AtChainBreak::ReadOn).
    uint32_t clustersPastBreak() const { return fClustersPastBreak; }
    // Entries left out because bytes of theirs could not be read, and entries listed under their short
    // name because the entries before them could not be read.
    uint32_t unreadableEntries() const { return fUnreadableEntries; }
    uint32_t namesLost() const { return fNamesLost; }

private:
    // Parses the current buffer; false when the folder's end mark was met.
    bool parseBuffer();
    // Whether a 32-byte entry passes the tests of a folder's entries (e is a short entry or a label).
    bool isValidEntry(ByteView e) const;
    // Whether the buffer read past a break of the chain holds this folder's entries: every entry in use
    // up to the end mark passes the tests, at least one does, and it is no folder's first cluster.
    bool holdsFolderEntries() const;
    TFATVolume* fatVolume() const;

    bool parseDeleted;
    bool fFollowChain;
    int64_t fChainValue = 0;
    TVolume* fVolume;
    uint64_t fCluster = 0;
    uint32_t fBytesPerRead;
    int64_t fLastReadOffset = 0;
    std::vector<uint8_t> fBuffer;
    uint32_t fOwnCluster = 0;
    uint32_t fParentCluster = 0;
    bool fParentSeen = false;
    std::vector<std::unique_ptr<TFATDirRecord>> fRecords;
    int32_t fEntryOfs = 0;
    std::string fVolumeLabel;

    uint64_t fLimitBytes;
    uint64_t fBytesRead = 0;
    uint64_t fClusterLimit = 0;
    std::u16string fPendingName;
    uint8_t fPendingChecksum = 0;
    // The entries right before the next one could not be read: a long name of it would have been there.
    bool fPendingCut = false;
    uint32_t fBadEntries = 0;
    bool fChainUnreadable = false;
    AtChainBreak fAtBreak;
    uint32_t fBrokenAfter = 0;
    uint32_t fClustersPastBreak = 0;
    uint32_t fUnreadableEntries = 0;
    uint32_t fNamesLost = 0;
    // The bytes of fBuffer that the read handed back as zeros by failure.
    UnreadableBytes fUnreadable;
};

}  // namespace salvor
