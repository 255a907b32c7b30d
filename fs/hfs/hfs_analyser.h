#pragma once
// THFSAnalyser: the HFS+ part of a scan. It recognises volume headers, the primary 1024 bytes into a
// volume and the alternate 1024 bytes before its end, at the start of a scan block or 1024 bytes into it
// (disks of 2048- and 4096-byte blocks), and checks each by a test mount: the catalog must open and name
// the volume. In a lost-volume scan each volume found becomes a lost partition of the scanned disk (its
// mount reads the header that was found). In a lost-file scan it recognises catalog leaf nodes in raw
// blocks, turns their folder and file records into lost items and files them by parent id into the
// volume whose headers enclose them: a primary header opens a volume, an alternate header closes it.
//
// Made per scan by the engine (registered for TFileSystemType::HFS) and driven on the scan's worker
// thread. The volumes it makes go to the engine; lost partitions go to the scanned disk.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/analyser.h"
#include "fs/hfs/hfs_layout.h"

namespace salvor {

class THFSVolume;
class THFSVolumeItem;

class THFSAnalyser : public TAbstractAnalyser {
public:
    SALVOR_CLASS_NAME(THFSAnalyser)

    // Volumes rebuilt in one scan, and items waiting for their volume: a disk of repeated structures
    // cannot fill memory.
    static constexpr size_t kMaxVolumes = 256;
    static constexpr size_t kMaxPendingItems = 4 << 20;
    // Places an alternate header's volume may start at, tried at most (one per disk block of the last
    // allocation block).
    static constexpr uint32_t kMaxAlternateTries = 128;

    explicit THFSAnalyser(TRecovery* recovery);
    ~THFSAnalyser() override;

    void scanBegin() override;
    void scan() override;
    void scanEnd() override;
    // A lost-file scan sees the largest catalog node whole; a lost-volume scan a header 1024 bytes into
    // a block.
    int32_t getPreferredAnalyseSize() override;
    bool canSkipBlock(bool isUsed, int64_t) override { return isUsed; }

    // A volume whose header lies at the disk offset, checked by a test mount.
    struct Found {
        int64_t volumeStart = 0;
        int64_t headerOfs = 0;  // from the volume start: 1024 for a primary header
        uint64_t volumeBytes = 0;
        std::string name;
        bool primary() const { return headerOfs == static_cast<int64_t>(hfs::kHeaderOffset); }
    };
    std::optional<Found> checkVolumeHeader(ByteView header, int64_t headerDiskOfs);

private:
    void scanAt(ByteView window, int64_t diskOfs);
    void addLostPartition(const Found& f);
    void headerInLostFileScan(const Found& f);
    void openVolume(const Found& f);
    // Turns the records of a leaf into pending items; the number made.
    size_t processLeafRecords(const std::vector<hfs::Record>& records);
    // Files the pending items into the current volume's tree (discarded, logged, without one).
    void mergeItems();

    TScanType fScanType = TScanType::scanLostFiles;
    std::map<int64_t, std::optional<Found>> fHeaders;  // disk offset of a header tested -> its volume
    THFSVolume* fCurrent = nullptr;
    size_t fVolumes = 0;
    struct Pending {
        uint32_t parentId;
        std::unique_ptr<THFSVolumeItem> item;
    };
    std::vector<Pending> fPending;
    std::set<uint32_t> fFolderIds;                                    // of the folders made in this batch
    std::set<std::tuple<uint32_t, uint32_t, std::string>> fFileKeys;  // (id, parent, name) of the files
    std::map<uint32_t, THFSVolumeItem*> fFolders;                     // folder id -> item, per volume
};

}  // namespace salvor
