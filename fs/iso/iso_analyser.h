#pragma once
// TISOAnalyser: the ISO 9660 part of a scan. In a lost-volume scan it adds every primary volume
// descriptor whose volume mounts as a lost partition of the scanned disk. In a lost-file scan it reads
// every directory it meets (a sector that opens with "." and ".." records), groups the directories by
// the disk offset their extents count from, and at each change of that offset and at the end files their
// items into a tree per volume, with the items of directories whose own folder was not found under
// "OrphanedFolders".
//
// Made per scan by the engine (registered for TFileSystemType::ISO) and driven on the scan's worker
// thread. The volumes it opens go to the engine; lost partitions go to the scanned disk.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "core/byte_view.h"
#include "engine/analyser.h"
#include "engine/recovery_types.h"

namespace salvor {

class TISOVolume;
class TISOVolumeItem;

class TISOAnalyser : public TAbstractAnalyser {
public:
    SALVOR_CLASS_NAME(TISOAnalyser)

    // Directories and volumes kept; a disk of repeated patterns cannot fill memory.
    static constexpr size_t kMaxDirs = 1u << 20;
    static constexpr size_t kMaxVolumes = 256;

    explicit TISOAnalyser(TRecovery* recovery);
    ~TISOAnalyser() override;

    void scanBegin() override;
    void scan() override;
    void scanEnd() override;
    // A descriptor or a directory sector is 2048 bytes, whatever the disk's block size.
    int32_t getPreferredAnalyseSize() override;
    bool canSkipBlock(bool isUsed, int64_t allocBlock) override;

    // Whether the window (which must begin with a primary descriptor at disk byte diskOfs) belongs to a
    // volume that mounts 16 sectors before it. start gets the disk byte offset its extents count from:
    // the volume's own start, or 0 when its root lies where the extents count from the disk's start
    // (a later session of a multi-session disc).
    bool checkPotentialVolume(ByteView window, int64_t diskOfs, int64_t& start);

private:
    // The items of one directory the lost-file scan read, with the extents that place it.
    struct FoundDir {
        uint32_t self = 0;
        uint32_t parent = 0;
        bool jolietNames = false;  // its first named record reads as UCS-2
        std::vector<std::unique_ptr<TISOVolumeItem>> items;
    };
    // One volume the lost-file scan opened: the directories found for it so far.
    struct VolumeBuild {
        TISOVolume* volume = nullptr;
        std::vector<FoundDir> dirs;
    };

    void scanLostVolume(ByteView window, int64_t diskOfs);
    void scanDirectory(ByteView window, int64_t diskOfs);
    VolumeBuild* volumeAt(int64_t start);
    void mergeItems(VolumeBuild& build);

    TScanType fScanType = TScanType::scanLostFiles;
    std::set<int64_t> fPartitionStarts;
    std::map<int64_t, VolumeBuild> fVolumes;
    int64_t fLastStart = -1;
    size_t fDirCount = 0;
};

}  // namespace salvor
