#pragma once
// TexFATAnalyser: the exFAT part of a scan. In a lost-volume scan it adds every exFAT volume whose boot
// sector (or, where that is gone, its copy at sector 12) mounts as a lost partition of the scanned disk.
// In a deleted-file scan it lists the deleted files and folders of the exFAT volumes on the disk (the
// mounted one, else those whose boot sectors it meets) under their volumes, with the live folders that
// lead to them.
//
// Made per scan by the engine (registered for TFileSystemType::ExFAT) and driven on the scan's worker
// thread. The volumes it builds go to the engine; lost partitions go to the scanned disk.

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "engine/analyser.h"
#include "engine/recovery_types.h"
#include "fs/exfat/exfat_layout.h"

namespace salvor {

class TExFATVolume;

class TexFATAnalyser : public TAbstractAnalyser {
public:
    SALVOR_CLASS_NAME(TexFATAnalyser)

    // A deleted-file scan lists at most this many folders of one volume, this deep.
    static constexpr size_t kMaxFolders = 1 << 20;
    static constexpr size_t kMaxDepth = 64;

    explicit TexFATAnalyser(TRecovery* recovery);
    ~TexFATAnalyser() override;

    void scanBegin() override;
    void scan() override;
    // Runs of blocks, each block as scan() takes it.
    bool takesBlockRuns() const override { return true; }
    void scanBlocks(const ScanBlockRun& run) override;
    void scanEnd() override;
    // The cluster size of the engine's analysed volume; one boot sector at least.
    int32_t getPreferredAnalyseSize() override;
    bool canSkipBlock(bool isUsed, int64_t allocBlock) override;
    // None at all for a deleted-file scan of a mounted exFAT volume: its folders tell everything.
    std::optional<std::vector<TScanRange>> getWantedRanges() override;

    // The boot-sector check on a buffer of at least 512 bytes.
    bool isExFATBootSector(ByteView buffer);

private:
    // Where the volume whose boot sector (or its copy) was met at diskOfs begins; -1 for the copy of a
    // boot sector that stands at its own place, or a sector that mounts nowhere.
    int64_t placeBootSector(ByteView sector, int64_t diskOfs);
    // A volume at the disk offset, mounted with its root item; nullptr when it does not mount.
    std::unique_ptr<TExFATVolume> mountAt(int64_t diskOfs);
    // One scan block: its window, the block's size and where it lies.
    void scanAt(ByteView window, uint32_t blockSize, int64_t diskOfs);
    void scanLostVolume(ByteView window, int64_t diskOfs);
    void addDeletedTree(int64_t start);
    bool readDisk(int64_t diskOfs, void* buffer, uint32_t size);

    TScanType fScanType = TScanType::scanDeletedFiles;
    // Volume starts met so far (deleted-file scan: to list; lost-volume scan: added or refused).
    std::set<int64_t> fStarts;
    bool fMountedOnly = false;
};

}  // namespace salvor
