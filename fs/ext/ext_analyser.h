#pragma once
// TEXT2Analyser: the EXT2/3 part of a scan. It recognises superblocks, the primary and its copies, at the
// start of a scan block. In a lost-volume scan each volume found becomes a lost partition of the scanned
// disk whose mount reads the copy that was found; in a lost-file scan each volume found gets a tree
// rebuilt from all its directory inodes, with entries whose folder is not reachable below
// "OrphanedFolders"; in a deleted-file scan of a mounted EXT2/3 volume the inodes whose first block is
// free again are listed once, at the first scan call.
//
// Made per scan by the engine (registered for TFileSystemType::EXT2_3) and driven on the scan's worker
// thread. The volumes it makes go to the engine; lost partitions go to the scanned disk.

#include <cstdint>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "engine/analyser.h"
#include "fs/ext/ext_layout.h"

namespace salvor {

class TEXT2Volume;
class TVolumeItem;

class TEXT2Analyser : public TAbstractAnalyser {
public:
    SALVOR_CLASS_NAME(TEXT2Analyser)

    // Volumes rebuilt in one scan; a disk of repeated superblocks cannot fill memory.
    static constexpr size_t kMaxVolumes = 256;

    explicit TEXT2Analyser(TRecovery* recovery);
    ~TEXT2Analyser() override;

    void scanBegin() override;
    void scan() override;
    void scanEnd() override;
    // A superblock is 1024 bytes.
    int32_t getPreferredAnalyseSize() override;
    bool canSkipBlock(bool isUsed, int64_t) override { return isUsed; }
    // The deleted-file scan reads inodes, not blocks: it wants the first block alone.
    std::optional<std::vector<TScanRange>> getWantedRanges() override;

    // A superblock copy at the start of the window whose volume (start, geometry, the copy's offset in
    // it) checks out on the engine's disk.
    struct Found {
        int64_t volumeStart = 0;
        int64_t superblockOfs = 0;
        ext::Geometry geometry;
    };
    std::optional<Found> checkSuperblockAt(ByteView window, int64_t diskOfs);

    // Lists every directory inode of the volume and files the entries under their folders below root;
    // entries whose folder is not reached go to "OrphanedFolders/inode N".
    void recovertree(TEXT2Volume& volume, TVolumeItem* root);
    // Adds below root an "inode N" item for every inode whose first block is no longer in use.
    void recoverdeleted(TEXT2Volume& volume, TVolumeItem* root);

private:
    void addLostPartition(const Found& f);
    void rebuildVolume(const Found& f);
    // Progress without a percentage; false when the user cancelled.
    bool goOn(const char* what, uint32_t n, uint32_t count);

    TScanType fScanType = TScanType::scanDeletedFiles;
    bool fDeletedDone = false;
    // (start, block count, block size) of the volumes seen.
    std::set<std::tuple<int64_t, uint64_t, uint32_t>> fSeen;
};

}  // namespace salvor
