#pragma once
// TExFATVolume: an exFAT file system. Mounts from the boot sector (or its copy at sector 12), reads the
// root folder once for the label, the allocation bitmap and the up-case table (whose checksum tells a
// root from bytes that only look like one), keeps the bitmap in memory to answer which clusters are in
// use, and maps file data to clusters: along the allocation table, or side by side for data without a
// chain. Its items are TExFATVolumeItem.
//
// Made by the mounter (registered for TFileSystemType::ExFAT) or by the exFAT scan. Mounted by one
// thread; afterwards any thread may read through it.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/volume.h"
#include "fs/exfat/exfat_layout.h"

namespace salvor {

namespace exfat {
// Clusters side by side: first, first + 1, ... first + count - 1.
struct ClusterRun {
    uint32_t first = 0;
    uint32_t count = 0;
};
// How the clusters of some data are found.
enum class Chain { Follow, Contiguous };
}  // namespace exfat

class TExFATVolume : public TVolume {
public:
    SALVOR_CLASS_NAME(TExFATVolume)

    // The bitmap is held in memory up to this size (2^31 clusters).
    static constexpr uint64_t kMaxBitmapBytes = 0x10000000;

    TExFATVolume(TDisk* disk, TScanParams* scanParams);
    ~TExFATVolume() override;

    // --- mount ---
    bool mount(bool addRootItem) override;
    std::unique_ptr<TVolumeItem> makeRootItem() override;

    // --- allocation ---
    // Allocation block n is cluster n (the engine's block 0 lies where cluster 0 would): true when the
    // bitmap marks it used. Without a bitmap every cluster counts as free.
    bool isAllocationBlockUsed(int64_t block) override;
    int64_t getTotalAllocBlocks() override;
    uint64_t getVolumeBytes() override;
    // The boot region and its copy, the allocation tables, the allocation bitmap and the up-case table.
    bool getMetadataRanges(TRangeCollection& ranges) override;
    bool isClusterUsed(uint32_t cluster) const;
    bool hasBitmap() const { return !fBitmap.empty(); }

    // --- chains ---
    // The active table's entry for the cluster; kEndOfChain for a cluster outside the volume or when the
    // table cannot be read.
    uint32_t getFATEntry(uint32_t cluster);
    // The clusters that hold the first `bytes` bytes of data beginning at first, merged into runs. Along
    // the table a free, reserved or bad entry goes on with the physically next cluster, the end mark
    // ends the data; a loop or a cluster outside the heap ends it too. Data without a chain lies side by
    // side up to the heap's end. Fewer clusters than asked for when the chain ends early; *broken
    // (when given) says whether it ended at a loop or outside the heap rather than at its end mark.
    std::vector<exfat::ClusterRun> dataRuns(uint32_t first, uint64_t bytes, exfat::Chain chain,
                                            bool* broken = nullptr);
    // Fills out with the bytes at offset of data laid out in runs; *done gets the bytes read before a
    // failure.
    bool readRuns(const std::vector<exfat::ClusterRun>& runs, std::span<uint8_t> out, uint64_t offset,
                  uint64_t* done);

    // --- folders ---
    struct FolderBytes {
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> clusters;  // the cluster of each clusterSize bytes
        bool chainBroken = false;        // the chain looped or left the heap
        UnreadableBytes unreadable;      // the bytes that came back as zeros by failure
    };
    // A folder's entries from its first cluster on, up to the cluster that holds its end mark, at most
    // limitBytes (0: the largest folder).
    FolderBytes readFolder(uint32_t first, exfat::Chain chain, uint64_t limitBytes);
    // Volume byte offset of a byte of a folder read by readFolder; -1 when outside it.
    int64_t folderByteOffset(const FolderBytes& folder, uint64_t at) const;

    // --- geometry ---
    const exfat::Geometry& geometry() const { return fGeometry; }
    bool isValidCluster(uint64_t c) const { return fMounted && fGeometry.isValidCluster(c); }
    uint32_t clusterSize() const { return fGeometry.clusterSize; }
    // Volume byte offset of the active table's entry for the cluster.
    uint64_t fatEntryOffset(uint32_t cluster) const { return fGeometry.fatOfs + uint64_t{cluster} * 4; }
    // Where the boot sector the mount used lies in the volume: 0, or the copy's offset.
    int64_t bootSectorOffset() const { return fBootOfs; }
    // The root folder the mount read holds an allocation-bitmap entry and an up-case-table entry that fit
    // the volume: what every exFAT root has, and random bytes seldom give. The table itself is not needed
    // to list or read the files: its checksum is only logged. rootFault says what failed.
    bool rootIsSound() const { return fMounted && fRootFault.empty(); }
    const std::string& rootFault() const { return fRootFault; }
    uint32_t upcaseCluster() const { return fUpcaseCluster; }
    uint64_t upcaseLength() const { return fUpcaseLength; }

    // Folder listings include deleted entry sets.
    std::atomic<bool> parseDeleted{true};

private:
    // The boot sector's geometry, from the sector itself or from its copy; nullopt when neither holds one.
    std::optional<exfat::Geometry> readGeometry();
    void loadRootInfo();
    void readBitmap(const exfat::DataEntry& entry);
    // Whether the chain from first holds `bytes` bytes; *why says where it ends when it does not.
    bool chainHolds(uint32_t first, uint64_t bytes, const char* what, std::string* why);
    // Logs a table that its chain does not hold or whose checksum fails.
    void checkUpcaseTable(const exfat::DataEntry& upcase);
    // Makes the root item (with addRootItem, where there is none) and gives the root its cluster.
    void applyRootItem(bool addRootItem);
    void setUpRoot(TVolumeItem& root);

    exfat::Geometry fGeometry;
    bool fMounted = false;
    int64_t fBootOfs = 0;
    // Allocation block n is cluster n + fBlockBias (2 when the heap lies too close to the volume start
    // for cluster 0 to have a place).
    int64_t fBlockBias = 0;
    uint32_t fUpcaseCluster = 0;
    uint64_t fUpcaseLength = 0;
    uint32_t fBitmapCluster = 0;
    uint64_t fBitmapLength = 0;
    std::vector<uint8_t> fBitmap;
    std::string fRootFault;

    // One sector of the table, kept for chains walked entry by entry.
    std::mutex fFatLock;
    std::vector<uint8_t> fFatWindow;
    uint64_t fFatWindowOfs = UINT64_MAX;
};

}  // namespace salvor
