#pragma once
// TFATAnalyser: the FAT12/16/32 part of a scan. In a lost-volume scan it adds every FAT boot sector that
// mounts as a lost partition of the scanned disk. In deleted-file and lost-file scans it collects
// allocation-table starts, boot sectors and the blocks that hold folder entries; at the end it gives the
// folders a volume (the one a boot sector describes, or one rebuilt from pairs of folders), a table, and
// links the items it found into folder trees, with folders whose parent is not found under
// "OrphanedFolders".
//
// Made per scan by the engine (registered for TFileSystemType::FAT) and driven on the scan's worker
// thread. The volumes it builds go to the engine; lost partitions go to the scanned disk.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/analyser.h"
#include "engine/recovery_types.h"
#include "fs/fat/fat_layout.h"

namespace salvor {

class TFATVolume;
class TFATVolumeItem;
class TVolumeItem;

// The entries of one folder block (and the blocks after it that go on with the folder), as the scan found
// them.
class TFATDir : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TFATDir)
    // From the "." and ".." entries; 0 when the block has none (a root folder, or a folder's later
    // cluster).
    uint32_t ownCluster = 0;
    uint32_t parentCluster = 0;
    // Where the block lies on the scanned disk.
    int64_t block = 0;
    int64_t diskOfs = 0;
    // Owned until they are linked into a tree.
    std::vector<std::unique_ptr<TFATVolumeItem>> items;

    // Set once the folder belongs to a volume: the volume's index in the analyser's list, whether the
    // block is that volume's root folder, and for a block without "." the cluster it lies in.
    int32_t volumeIndex = -1;
    bool isRoot = false;
    uint32_t dataCluster = 0;
};

// What two folder blocks say about their volume when their "." clusters are told apart by a whole power of
// two of disk blocks per cluster (1 to 128): the blocks per cluster and the disk block of cluster 2.
struct FolderPairGeometry {
    int64_t blocksPerCluster = 0;
    int64_t dataBlock = 0;
};
std::optional<FolderPairGeometry> pairFolderBlocks(int64_t blockA, uint32_t clusterA, int64_t blockB,
                                                   uint32_t clusterB);

class TFATAnalyser : public TAbstractAnalyser {
public:
    SALVOR_CLASS_NAME(TFATAnalyser)

    // Disk blocks per cluster that a rebuilt volume may have.
    static constexpr int64_t kMaxBlocksPerCluster = 128;
    // A FAT12/16 root folder area is at most 65,535 entries long and lies right before the data area.
    static constexpr uint64_t kMaxRootAreaBytes = 65535 * fat::kDirEntrySize;
    // Each folder is compared with at most this many others when volumes are rebuilt from pairs.
    static constexpr size_t kMaxPairPartners = 4096;
    // Table starts and volumes kept; a disk of repeated patterns cannot fill memory.
    static constexpr size_t kMaxTables = 65536;
    static constexpr size_t kMaxVolumes = 1024;

    explicit TFATAnalyser(TRecovery* recovery);
    ~TFATAnalyser() override;

    void scanBegin() override;
    void scan() override;
    // Runs of blocks, each block as scan() takes it.
    bool takesBlockRuns() const override { return true; }
    void scanBlocks(const ScanBlockRun& run) override;
    void scanEnd() override;
    // The cluster size of the engine's analysed volume.
    int32_t getPreferredAnalyseSize() override;
    // Blocks the analysed volume uses are of no interest.
    bool canSkipBlock(bool isUsed, int64_t allocBlock) override;

    // The quick boot-sector test on the buffer, then a test mount of a FAT volume at volumeStart on the
    // engine's disk; *mounted, when asked for, gets the mounted volume.
    bool isFATBootSector(ByteView buffer, int64_t volumeStart,
                         std::unique_ptr<TFATVolume>* mounted = nullptr);

private:
    struct FoundTable {
        TFatType type = TFatType::None;  // None: the start pattern alone, the type is decided later
        int64_t diskOfs = 0;
    };
    struct VolumeBuild;

    // One scan block: its window, the block's size and where it lies.
    void scanAt(ByteView window, uint32_t blockSize, int64_t diskOfs, int64_t diskBlock);
    void scanLostVolume(ByteView window, int64_t diskOfs, int64_t diskBlock);
    void scanFolderBlock(ByteView block, int64_t diskOfs, int64_t diskBlock);
    // Where the volume whose boot sector (or FAT32 boot sector copy) lies at diskOfs begins; -1 for the copy
    // of a boot sector that stands at its own place.
    int64_t placeBootSector(ByteView sector, int64_t diskOfs);
    bool readDisk(int64_t diskOfs, void* buffer, uint32_t size);
    // The index of the volume known from the boot sector at start (made and mounted on first use); -1
    // when none mounts there.
    int32_t knownVolumeAt(int64_t start);
    // The known volume whose data area holds the byte; -1 when none.
    int32_t knownVolumeHolding(int64_t diskOfs) const;
    void addFolder(std::unique_ptr<TFATDir> dir);
    // The clusters of the folder that begins at first: its chain, or where the table names no next
    // cluster (a quick format cleared it, or the folder was deleted), the free clusters right after it on
    // the disk whose entries go on with it.
    std::vector<uint32_t> folderClusters(VolumeBuild& b, uint32_t first);
    // Reads the folder whose first cluster is first, in a known volume, into dir.
    void readFolder(VolumeBuild& b, uint32_t first, TFATDir& dir);
    // Bytes from diskOfs on that go on looking like entries of one folder (at least one block, at most
    // limit or the largest folder).
    uint64_t folderExtent(int64_t diskOfs, uint32_t blockSize, uint64_t limit = UINT64_MAX);

    void buildLostVolumes();
    int32_t addRebuiltVolume(int64_t dataBlock, int64_t blocksPerCluster);
    void assignFAT(VolumeBuild& build);
    void linkItems(VolumeBuild& build);
    void dumpFolderMap(const std::map<uint32_t, TFATVolumeItem*>& folderMap,
                       const std::vector<std::pair<TFATVolumeItem*, uint32_t>>& items);

    bool DefaultParseDeleted = false;
    uint64_t MaxClusterCount = 0;
    int64_t fSkipUntil = 0;
    TScanType fScanType = TScanType::scanDeletedFiles;
    uint64_t fDiskBlockSize = 512;
    std::vector<std::unique_ptr<TFATDir>> fFolders;
    std::vector<FoundTable> fTables;
    std::vector<std::unique_ptr<VolumeBuild>> fVolumes;
    // Reads the scanned disk at its own offsets for folders that belong to no known volume yet.
    std::unique_ptr<TFATVolume> fReader;
    // Volume starts of lost partitions added (or found listed) already.
    std::set<int64_t> fPartitionStarts;
    // Boot sectors that did not mount.
    std::set<int64_t> fRefusedStarts;
};

}  // namespace salvor
