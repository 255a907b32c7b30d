#pragma once
// TNTFSAnalyser: the NTFS participant of the engine's scans. The deleted-file scan walks the MFT entries
// of the mounted NTFS volume whose bit is clear and hangs what it finds below "NTFS deleted" (on a whole
// disk: the same for the volume of each partition the disk lists, one folder per volume); the
// lost-volume scan turns NTFS boot sectors into lost partitions of the scanned disk; the lost-file scan
// is NtfsLostFileScan's, driven from here.
//
// Made per scan by the analyser factory, owned by the engine, used on the scan's worker thread only.
// The items it makes belong to it until they are added to the tree; what never reaches the tree is
// freed at the end of the scan.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/analyser.h"

namespace salvor {

class TNTFSVolume;
class TNTFSVolumeItem;
class NtfsLostFileScan;

class TNTFSAnalyser : public TAbstractAnalyser {
public:
    SALVOR_CLASS_NAME(TNTFSAnalyser)

    // A made-up parent chain ends this deep.
    static constexpr int32_t kMaxParentDepth = 100;
    // Deleted items kept per scan; the walk ends there (each costs a parsed record).
    static constexpr size_t kMaxDeletedItems = size_t{1} << 21;
    // Folder levels below "NTFS deleted"; deeper items are moved up to it.
    static constexpr int32_t kMaxDeletedTreeDepth = 1024;
    // MFT entries examined in one scan step (the rest follow in later steps).
    static constexpr int64_t kMaxEntriesPerStep = 4096;
    // Mount attempts of the lost-volume scan (each boot-sector-looking sector costs one or two).
    static constexpr int32_t kMaxLostVolumeMounts = 10000;

    explicit TNTFSAnalyser(TRecovery* recovery);
    ~TNTFSAnalyser() override;

    void scanBegin() override;
    void scan() override;
    // Runs of blocks, each block as scan() takes it, in the lost-file and lost-volume scans.
    bool takesBlockRuns() const override;
    void scanBlocks(const ScanBlockRun& run) override;
    void scanEnd() override;
    int32_t getPreferredAnalyseSize() override;
    bool canSkipBlock(bool isUsed, int64_t allocBlock) override;
    // The deleted-file scan wants the blocks of the $MFTs it walks (none once the walk is done); the
    // other scans look at every block.
    std::optional<std::vector<TScanRange>> getWantedRanges() override;

    bool isScanInternCanceled() const { return scanInternCanceled; }
    bool hasAnalyserFinished() const { return AnalyserHasFinished; }

private:
    // A deleted-scan table entry: the item, and the item itself while no folder of the tree has it.
    struct DeletedEntry {
        TNTFSVolumeItem* item = nullptr;
        std::unique_ptr<TNTFSVolumeItem> owned;
    };

    // The engine's analysed volume when it is an NTFS volume.
    TNTFSVolume* analysedNtfsVolume() const;

    // --- lost volumes ---
    void FindLostVolumesScan(ByteView window, uint64_t blockBytes, int64_t diskOfs);
    // One boot sector at a disk offset: mounts the volume it starts or, failing that, the volume whose
    // backup it is; adds a lost partition for what mounted.
    void lostVolumeAt(int64_t diskOfs, const uint8_t* sector);
    // Mounts a test volume at the offset (with the boot sector given, when the one there is gone) and
    // adds the partition; false when it does not mount.
    bool tryLostVolume(int64_t startOfs, uint64_t volumeBytes, const uint8_t* backupSector);
    bool isKnownVolumeStart(int64_t startOfs);

    // --- deleted entries ---
    enum class WalkStart { started, nothingToWalk, failed };

    void FindDeletedBegin();
    // Starts the walk of one volume below a new folder of that name. With owned (a volume of one of the
    // disk's partitions) the engine takes the volume and the folder becomes its root; else the folder
    // goes below the engine's root.
    WalkStart beginDeletedWalk(TNTFSVolume* volume, std::unique_ptr<TNTFSVolume> owned,
                               const std::string& topName);
    // Disk offsets of the partitions the disk lists whose first sector is an NTFS boot sector.
    std::vector<int64_t> listedNtfsVolumes();
    // Mounts the volumes at the disk offsets (those that do not mount are logged and left out).
    void mountDiskVolumes(const std::vector<int64_t>& starts);
    // Begins the walk of the next mounted volume of the disk; false when none is left.
    bool beginNextDiskVolume();
    void addMftRanges(TNTFSVolume& volume, std::vector<TScanRange>& ranges);
    // Hangs the current volume's deleted items below its folder and ends its walk.
    void endDeletedWalk();
    void FindDeletedScan();
    void FindDeletedEnd();
    // Examines MFT entries from the cursor up to (not including) end.
    void walkDeletedEntries(int64_t end);
    void examineDeletedEntry(int64_t m);
    // The folder the child's record names (record m), read from the MFT when the table does not hold
    // it; a made-up "MFT m" folder when record m is no folder, or another folder's now.
    TNTFSVolumeItem* CreateNewParent(int32_t depth, bool searchTableFirst, uint64_t m,
                                     std::set<uint64_t>& chain, const TNTFSVolumeItem& child);
    // The folder of the table that is record m as the child names it; null when there is none.
    TNTFSVolumeItem* FindParentItem(uint64_t m, const TNTFSVolumeItem& child);
    // The "MFT m" folder made up for the children of record m; null when there is none yet.
    TNTFSVolumeItem* madeUpFolder(uint64_t m);
    DeletedEntry& insertDeleted(std::unique_ptr<TNTFSVolumeItem> item, uint64_t m);
    // Hands the item (owned by its table entry) to the parent; false (the entry keeps it) when refused.
    bool adopt(TNTFSVolumeItem* parent, TNTFSVolumeItem* child);
    // An item whose parent refused it (the parents go round), still owned by its entry, goes below
    // "NTFS deleted".
    void hangAtTop(TNTFSVolumeItem* item);
    // Moves items deeper than kMaxDeletedTreeDepth up below "NTFS deleted".
    void flattenDeepItems();

    bool fSkipUsedMode = false;
    bool scanInternCanceled = false;
    bool AnalyserHasFinished = false;

    // Deleted-file scan. Node-based, so entries stay put while others are added.
    std::multimap<uint64_t, DeletedEntry> DeletedItemsTable;
    TNTFSVolumeItem* NTFSRootDeleted = nullptr;
    TNTFSVolume* fDeletedVolume = nullptr;
    // The next MFT entry the walk examines: each entry once per scan.
    int64_t fNextEntry = 0;
    // A whole disk: the mounted NTFS volumes of its partitions, walked one after the other (each handed
    // to the engine when its walk begins), the next one to walk, and the MFT entries of those walked
    // before the current one (the pace counts them).
    std::vector<std::unique_ptr<TNTFSVolume>> fDiskVolumes;
    size_t fNextDiskVolume = 0;
    int64_t fEntriesBefore = 0;
    size_t fDeletedKept = 0;
    bool fDeletedCapLogged = false;

    // Lost-volume scan: starts of the volumes handled (and of the disk's partitions), and where the
    // backup boot sectors of the mounted ones lie.
    std::set<int64_t> fVolumeStarts;
    std::set<int64_t> fBackupOffsets;
    int32_t fMountAttempts = 0;

    std::unique_ptr<NtfsLostFileScan> fLostFiles;
};

}  // namespace salvor
