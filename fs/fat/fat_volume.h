#pragma once
// TFATVolume: a FAT12, FAT16 or FAT32 file system. Mounts from the boot sector (or, for a volume the scan
// rebuilt, from values the scan found), owns the allocation table, reads file data cluster by cluster and
// answers which clusters are in use. Its items are TFATVolumeItem.
//
// Made by the mounter (registered for TFileSystemType::FAT) or by the FAT scan. Mounted by one thread;
// afterwards any thread may read through it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/block_range.h"
#include "engine/volume.h"
#include "fs/fat/fat_layout.h"
#include "fs/fat/fat_table.h"

namespace salvor {

class TFATVolumeItem;

namespace fat {
// Whether a mount replaces bad boot-sector values by defaults instead of refusing them.
enum class Repair { No, Yes };
// Where a mount takes the volume's layout from: the boot sector, or the geometry set before (a volume
// found by the scan without one).
enum class MountFrom { BootSector, Geometry };
}  // namespace fat

class TFATVolume : public TVolume {
public:
    SALVOR_CLASS_NAME(TFATVolume)

    TFATVolume(TDisk* disk, TScanParams* scanParams);
    ~TFATVolume() override;

    // --- mount ---
    bool mount(bool addRootItem) override;
    std::unique_ptr<TVolumeItem> makeRootItem() override;
    // MountFrom::Geometry builds the volume from the disk's block size, the cluster size
    // (setAllocBlockSize) and the data offset (setVolDataOfs) set before.
    bool mountWith(bool addRootItem, fat::Repair repair, fat::MountFrom from);

    // --- allocation ---
    // Cluster numbers: true when the table marks the cluster used or as a chain's end.
    bool isAllocationBlockUsed(int64_t cluster) override;
    int64_t getTotalAllocBlocks() override;
    uint64_t getVolumeBytes() override { return sizeBytes(); }
    // Boot sector, its backup, the tables and the FAT12/16 root folder area.
    bool getMetadataRanges(TRangeCollection& ranges) override;

    // --- read ---
    // Fills out with the bytes at offset of the file whose data begins at firstCluster, following its
    // chain (useFAT) or taking the clusters from the first one on. bytesDone, when given, gets the bytes
    // read into out before a failure. False when not all could be read.
    bool readFileAt(std::span<uint8_t> out, uint64_t offset, bool useFAT, uint64_t firstCluster,
                    uint32_t ownerCreationTime, uint32_t itemFlags, uint64_t* bytesDone = nullptr);
    // How many clusters readFileAt can read for the file starting at firstCluster, at most maxCount: along
    // the chain for a live file (TFAT::chainLength); for a deleted or lost file, whose data is guessed to
    // follow the first cluster, and without a table, the clusters up to the volume's end. *chainGuessed,
    // when given, says whether and where a live file's chain went on by that guess (past an entry that
    // could not be read in any copy of the table, or past a free or bad-marked entry).
    uint64_t readableClusters(uint64_t firstCluster, uint64_t maxCount, uint32_t itemFlags,
                              ChainGuess* chainGuessed = nullptr);
    // The clusters that readFileAt reads for a file of sizeBytes, in file order (fewer when the chain or
    // the guess ends early).
    std::vector<uint32_t> dataClusters(uint64_t firstCluster, uint64_t sizeBytes, uint32_t ownerCreationTime,
                                       uint32_t itemFlags);
    // Writes length bytes at the volume offset, taking them from the fill pattern over and over; blocks
    // only partly covered are read first. False when a read or a write fails or stop becomes true.
    bool overwrite(int64_t offset, uint64_t length, const uint8_t* fill, size_t fillSize,
                   const bool* stop = nullptr);
    // Whether the cluster begins a folder whose "." entry names it; parentCluster gets its ".." cluster.
    bool isDirAtClus(uint32_t cluster, uint32_t& parentCluster);
    // Builds, once, the table from clusters to the live items that own them (for the guess of deleted
    // files). Loads the whole tree.
    void CreateReverseLookupTable();
    void dump();

    // --- geometry ---
    // Byte offset of a cluster's data from the volume start; false for a cluster outside the volume.
    bool clusterOffset(uint64_t cluster, int64_t& offset) const;
    // The largest cluster number in use on this volume (1 when it has none).
    uint32_t lastCluster() const;
    // True for a cluster number that names data on this volume.
    bool isValidCluster(uint64_t cluster) const { return cluster >= 2 && cluster <= lastCluster(); }

    TFAT* getFAT() const { return fFAT.get(); }
    // The scan gives a rebuilt volume the table it found.
    void setFAT(std::unique_ptr<TFAT> fat) { fFAT = std::move(fat); }
    TFatType getFatType() const { return fFAT ? fFAT->getFatType() : fFatType; }
    uint32_t getRootDirCluster() const { return FRootDirCluster; }
    uint32_t getRootDirSize() const { return fRootDirSize; }
    int64_t getRootDirOfs() const { return FRootDirOfs; }
    int64_t getVolDataOfs() const { return VolDataOfs; }
    void setVolDataOfs(int64_t ofs) { VolDataOfs = ofs; }
    uint32_t getBlockCount() const { return fBlockCount; }
    uint32_t getCountOfClusters() const { return countOfClusters; }
    int64_t getBootBLoc() const { return FBootBLoc; }
    int64_t getBootBCopyLoc() const { return FBootBCopyLoc; }
    bool hasReverseLookupTable() const { return fReverseBuilt.load(); }
    uint32_t clusterSize() const { return fClusterSize; }
    uint32_t bytesPerSector() const { return fBytesPerSector; }
    // Bytes of the volume on its disk (sectors times sector size).
    uint64_t sizeBytes() const { return uint64_t{fBlockCount} * fBytesPerSector; }

    // Held while an item of the volume works out the size it keeps (TFATVolumeItem): the GUI and the
    // worker may ask at once. Taken before the table's own lock.
    std::mutex& itemSizeLock() { return fItemSizeLock; }

    // The sector of a FAT32 volume that holds the copy of its boot sector.
    static constexpr uint32_t kBackupBootSectorNo = 6;

    // Folder listings include deleted entries.
    std::atomic<bool> parseDeleted{true};

private:
    // The mount's steps, in order: the values from the boot sector (or from the disk for a rebuilt
    // volume), the geometry checked or repaired, then the table, the name and the root.
    bool mountSteps(bool addRootItem, fat::Repair repair, bool fromGeometry);
    std::optional<fat::GeometryInput> geometryFromBootSector(fat::Repair repair, fat::BootSector& boot);
    fat::GeometryInput geometryFromDisk();
    std::optional<fat::Geometry> deriveGeometry(const fat::GeometryInput& in, fat::Repair repair);
    void applyGeometry(const fat::Geometry& g, const fat::BootSector& boot, bool fromGeometry);
    void loadTableAndLabel(const fat::Geometry& g, const fat::BootSector& boot);
    // The FAT32 boot sector copy, when the first sector is not a boot sector; backupOfs gets its offset.
    bool readBackupBootSector(fat::BootSector& boot, int64_t& backupOfs);
    // Makes the root item (with addRootItem, where there is none) and gives the root its place.
    void applyRootItem(bool addRootItem);
    void setUpRoot(TVolumeItem& root);
    const TRangeCollection* reverseTableFor(bool useFAT, uint32_t ownerCreationTime, uint32_t itemFlags);
    bool readClusterRun(uint32_t cluster, uint64_t inCluster, uint64_t bytes, uint8_t* dest);

    uint32_t FRootDirCluster = 0;
    uint32_t fRootDirSize = 0;
    int64_t FRootDirOfs = 0;
    int64_t VolDataOfs = 0;
    std::unique_ptr<TFAT> fFAT;
    TFatType fFatType = TFatType::None;
    uint32_t fBlockCount = 0;
    uint32_t countOfClusters = 0;
    uint32_t fClusterSize = 0;
    uint32_t fBytesPerSector = 0;
    int64_t FBootBLoc = -1;
    int64_t FBootBCopyLoc = -1;

    std::mutex fItemSizeLock;
    std::mutex fReverseLock;
    std::atomic<bool> fReverseBuilt{false};
    bool fReverseBuilding = false;   // under fReverseLock
    TRangeCollection fReverseTable;  // written once under fReverseLock, read-only afterwards
};

}  // namespace salvor
