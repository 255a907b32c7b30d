#pragma once
// TNTFSVolume: an NTFS file system on a disk. Mounts from the boot sector (or, when that is unreadable,
// the backup in the volume's last sector) and $MFT; keeps $MFT, the cluster bitmap and the bad-cluster
// stream; its root item is record 5. Records and attributes reach the disk and the geometry through
// the NtfsVolumeContext it implements.
//
// Ownership: the volume owns $MFT, the $BadClus record, the bitmaps, the geometry, the cache of the
// records its items read last and the summaries of the records listings read in runs. The disk is not
// owned (see TVolume). Mounted and read by one thread at a time.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/volume.h"
#include "fs/ntfs/ntfs_boot_sector.h"
#include "fs/ntfs/ntfs_record.h"
#include "fs/ntfs/ntfs_record_cache.h"
#include "fs/ntfs/ntfs_record_summaries.h"

namespace salvor {

class NtfsRecordPool;

class TNTFSVolume : public TVolume, public NtfsVolumeContext {
public:
    SALVOR_CLASS_NAME(TNTFSVolume)

    // NTFS-only volume flags.
    static constexpr uint32_t flag_keepVolume = 0x20000;
    static constexpr uint32_t flag_fromRecordPool = 0x40000;

    // Largest cluster bitmap read into memory (one bit per cluster: 2^32 clusters).
    static constexpr uint64_t kMaxClusterBitmapBytes = uint64_t{1} << 29;
    // Largest $MFT bitmap read into memory (one bit per record: 2^32 records, the format's limit).
    static constexpr uint64_t kMaxMFTBitmapBytes = uint64_t{1} << 29;

    TNTFSVolume(TDisk* disk, TScanParams* scanParams);
    ~TNTFSVolume() override;

    void setAllocBlockSize(int32_t size) override;
    bool isAllocationBlockUsed(int64_t cluster) override;
    bool mount(bool addRootItem) override { return mountFS(addRootItem); }
    std::unique_ptr<TVolumeItem> makeRootItem() override;
    int64_t getTotalAllocBlocks() override;
    uint64_t getVolumeBytes() override;
    // Boot sector, backup boot sector, the $MFT runs and the data of the other system files that keep the
    // volume; always false, as the base.
    bool getMetadataRanges(TRangeCollection& ranges) override;

    bool mountFS(bool addRootItem);
    bool CreateMFTandVolumeInfo();
    void unmount();
    void ReadClusBitmap();
    void ReadBadClus();
    void FreeClusBitmapAndBadClusRecord();
    void MapMFTToCollection(TRangeCollection* ranges);
    void MapSystemFilesToCollection(TRangeCollection& ranges);
    // Where the clusters of $MFT's data lie on the disk: a run of it (from VCN vcn on, bytes long) at the
    // disk offset, over every extent, in VCN order. Runs whose place does not fit 64 bits are left out.
    // Worked out once per $MFT record, by one thread while the others wait; listings and scans ask from
    // their own threads.
    struct MftDiskRun {
        uint64_t vcn = 0;
        uint64_t diskOffset = 0;
        uint64_t bytes = 0;
    };
    // The runs as worked out, shared: a $MFT read anew gets a list of its own and never changes this one
    // under a thread that walks it.
    class MftDiskRunList {
    public:
        MftDiskRunList() = default;
        explicit MftDiskRunList(std::shared_ptr<const std::vector<MftDiskRun>> runs)
            : fRuns(std::move(runs)) {}
        std::vector<MftDiskRun>::const_iterator begin() const { return runs().begin(); }
        std::vector<MftDiskRun>::const_iterator end() const { return runs().end(); }
        size_t size() const { return runs().size(); }
        bool empty() const { return runs().empty(); }
        const MftDiskRun& operator[](size_t i) const { return runs()[i]; }

    private:
        const std::vector<MftDiskRun>& runs() const {
            static const std::vector<MftDiskRun> kNone;
            return fRuns ? *fRuns : kNone;
        }
        std::shared_ptr<const std::vector<MftDiskRun>> fRuns;
    };
    MftDiskRunList mftDiskRuns();
    // True when the record lies inside the volume (or its place is unknown).
    bool containsRecord(const TFileRecord& record) const;

    // Reads the bitmap of $MFT (which records are in use) into MFTBitmap and sets MFTEntriesCount; true
    // at once when it is loaded. False (logged, MFTBitmap empty) when there is no $MFT or no bitmap,
    // when it cannot be read whole, or when $MFT holds more records than the bitmap has bits.
    bool LoadMFTBitmap();
    void FreeMFTBitmap();
    bool hasMFTBitmap() const { return !MFTBitmap.empty(); }
    // Whether the record number's bit is set. Raises EBadIndex for a number past the bitmap's bytes.
    bool isMFTEntryUsed(uint64_t mftNo) const;

    // The $MFT bitmap: MFTBitmapSz bytes read from the attribute (empty when not loaded).
    std::vector<uint8_t> MFTBitmap;
    int64_t MFTBitmapSz = 0;
    int64_t MFTbitmapszAlloc = 0;
    int64_t MFTEntriesCount = 0;

    TNTFSParams& params() { return *fParams; }
    TFileRecord* getMFT() const { return fMFT.get(); }
    TAttribute* getBadClusAttr() const { return fBadClusAttr; }
    int64_t getClusBitmapSize() const { return fClusBitmapSize; }
    // The records the volume's items read last (emptied by unmount).
    NtfsRecordCache& recordCache() { return fRecordCache; }
    // What listings need of the records, read from $MFT in long runs (emptied by unmount).
    NtfsRecordSummaries& recordSummaries() { return fRecordSummaries; }

    // --- NtfsVolumeContext ---
    TDisk* ntfsDisk() const override { return getDisk(); }
    uint64_t ntfsDiskOffset() const override { return static_cast<uint64_t>(getDiskOffset()); }
    const TNTFSParams& ntfsParams() const override { return *fParams; }
    // Known once a boot sector gave the geometry, or the scan rebuilt it, or the volume mounted.
    bool ntfsClusterSizeKnown() const override {
        return hasFlag(flag_bsondisk) || hasFlag(flag_bsrebuilt) || hasFlag(flag_mountSuccess);
    }
    const TBaseObject& ntfsLogObject() const override { return *this; }
    TFileRecord* mftRecord() const override { return fMFT.get(); }
    ByteView clusterBitmap() const override { return ByteView(fClusBitmap); }
    // Folder records kept from the runs of $MFT that listings read.
    bool heldMftRecord(uint64_t mftNo, std::span<uint8_t> out, int64_t& diskOffset) override {
        return fRecordSummaries.heldRecord(mftNo, out, diskOffset);
    }

    // --- volumes rebuilt by the lost-file scan (ntfs_item_pool.cpp) ---
    // The scan's records; shared by every volume rebuilt from one scan, freed with the last of them.
    void setRecordPool(std::shared_ptr<NtfsRecordPool> pool);
    NtfsRecordPool* recordPool() const { return fRecordPool.get(); }
    TFileRecord* pooledBaseRecord(uint64_t mftNo) override;
    std::vector<TFileRecord*> pooledExtensionRecords(uint64_t baseMftNo) override;

private:
    // Reads a boot sector at the disk offset into the geometry; true when it is a sound NTFS one.
    bool readBootSectorAt(int64_t diskOffset);
    // The runs of mft's data, worked out (under fMftDiskRunsLock).
    void fillMftDiskRuns(TFileRecord* mft, std::vector<MftDiskRun>& out);

    std::unique_ptr<TFileRecord> fBadClusRecord;
    TAttribute* fBadClusAttr = nullptr;
    std::vector<uint8_t> fClusBitmap;
    int64_t fClusBitmapSize = 0;
    std::unique_ptr<TFileRecord> fMFT;
    std::mutex fMftDiskRunsLock;  // the two below, and the one working them out
    std::shared_ptr<const std::vector<MftDiskRun>> fMftDiskRuns;
    const TFileRecord* fMftDiskRunsOf = nullptr;  // the $MFT record they were worked out from
    std::unique_ptr<TNTFSParams> fParams;
    std::shared_ptr<NtfsRecordPool> fRecordPool;
    NtfsRecordCache fRecordCache;
    NtfsRecordSummaries fRecordSummaries{*this};
};

}  // namespace salvor
