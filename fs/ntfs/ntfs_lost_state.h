#pragma once
// What the lost-file scan keeps between its blocks and its end: the pools of found records and index
// blocks, the volumes found or rebuilt so far, the $MFT ranges of mounted volumes and the state of the
// system-file sequence. Private to ntfs_lost_*.cpp.

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/block_range.h"
#include "fs/ntfs/ntfs_lost_chunks.h"
#include "fs/ntfs/ntfs_lost_files.h"
#include "fs/ntfs/ntfs_lost_pool.h"
#include "fs/ntfs/ntfs_rcvd.h"
#include "fs/ntfs/ntfs_volume.h"

namespace salvor {

class TDisk;
class TScanParams;

namespace ntfslost {

// Index blocks kept at most (each holds a folder's worth of entries).
constexpr size_t kMaxIndexBlocks = size_t{1} << 17;
// Bytes of INDX blocks inside mounted volumes kept as found, for the folders' listing, at most.
constexpr uint64_t kMaxRawIndexBytes = uint64_t{256} << 20;
// Chunk sizes of what the scan keeps (about a mebibyte each, the raw index bytes 4 MiB): the heap grows
// a chunk at a time, not a structure at a time.
constexpr size_t kIndexBlocksPerChunk = 8192;
constexpr size_t kIndexEntriesPerChunk = 8192;
constexpr size_t kRawIndexBytesPerChunk = size_t{4} << 20;
constexpr size_t kCompactsPerChunk = 8192;
// The index bodies the end assembles for folders kept whole share pieces of this size (a larger body
// has its own).
constexpr size_t kBodyChunkBytes = size_t{1} << 20;
// Volumes found or rebuilt at most.
constexpr size_t kMaxVolumes = 64;
// Folder levels followed upwards from a record.
constexpr int kMaxLinkDepth = 200;
// What the end may read to test and place records: folder indexes loaded through a rebuilt volume, and
// the sectors read to test a volume rebuilt from an index block.
constexpr uint64_t kMaxIndexBytesLoaded = uint64_t{1} << 30;
constexpr uint64_t kMaxProbeReads = 65536;
// Folder records and index blocks looked at per record or block found.
constexpr size_t kMaxCandidates = 64;
// $MFT records (with their $MFTMirr record) kept to tell the cluster size from.
constexpr size_t kMaxMftSightings = 64;
// Cluster sizes a volume is tried with.
constexpr uint32_t kMinClusterSize = 512;
constexpr uint32_t kMaxClusterSize = 65536;

// The MFT number the volume's own $MFT gives the record at the disk offset (where its runs put that
// byte, on a record boundary); false when its runs do not hold the offset.
bool numberInMft(TNTFSVolume& volume, int64_t diskOffset, uint64_t& mftNo);

// What a listing needs of the record (its whole record not set).
NtfsFoundRecord compactForm(TFileRecord& record);

// The cluster size a record's non-resident attributes were allocated with (allocated bytes over the
// clusters they span); 0 when the record has none, or they disagree.
uint32_t recordClusterSize(TFileRecord& record);
bool isValidClusterSize(uint64_t size);

}  // namespace ntfslost

struct NtfsLostFileScan::State {
    // A file record found where a mounted volume's MFT keeps it, in use: kept in compact form only. The
    // end tells whether the volume's tree shows it; one that it does not show is read again and pooled.
    struct Compact {
        TNTFSVolume* volume = nullptr;
        uint64_t mftNo = 0;
        uint64_t parentMftNo = 0;  // as stored
        uint32_t recordBytes = 0;
        bool shown = false;
        NtfsFoundRecord found;
    };

    // One volume found or rebuilt. Volumes handed to the engine during the scan belong to it; the
    // others are owned here until the end hands them over or frees them.
    struct Found {
        std::unique_ptr<TNTFSVolume> owned;
        TNTFSVolume* volume = nullptr;
        uint64_t serialNumber = 0;  // of its boot sector; 0 when rebuilt without one
    };

    TDisk* disk = nullptr;
    TScanParams* scanParams = nullptr;
    uint64_t diskSize = 0;
    uint64_t blockSize = 512;
    bool quickScan = false;
    bool onlyRootItems = false;
    uint64_t scannedTo = 0;  // byte offset after the last scan block looked at

    std::shared_ptr<NtfsRecordPool> pool;
    // The index blocks kept, and their entries (each block's next to each other). A candidate is read
    // into entryScratch and kept only when valid.
    ntfslost::NtfsChunks<TRcvdIndxBlk> indexBlocks{ntfslost::kIndexBlocksPerChunk};
    ntfslost::NtfsChunks<TDirectoryEntry> indexEntries{ntfslost::kIndexEntriesPerChunk};
    std::vector<TDirectoryEntry> entryScratch;
    std::unordered_map<uint64_t, std::vector<TRcvdIndxBlk*>> indexByFolder;
    // Records are parsed in its context before their volume is known: the geometry that cuts nothing.
    std::unique_ptr<TNTFSVolume> templateVolume;
    std::vector<Found> volumes;
    TRangeCollection knownMftRanges;
    std::vector<uint8_t> scratch;
    // Folder records whose whole index was loaded, and through which volume.
    std::unordered_map<TFileRecord*, TNTFSVolume*> indexLoadedWith;
    ntfslost::NtfsChunks<Compact> compacts{ntfslost::kCompactsPerChunk};
    // INDX blocks found inside mounted volumes, as on the disk, by disk offset: the listing of a folder
    // kept whole takes its index from them instead of reading it again. The bytes are in rawIndexChunks.
    std::unordered_map<int64_t, std::span<const uint8_t>> rawIndexBlocks;
    ntfslost::NtfsChunks<uint8_t> rawIndexChunks{ntfslost::kRawIndexBytesPerChunk};
    uint64_t rawIndexBytes = 0;
    // The piece of memory the next assembled index body goes into, and how much of it is taken.
    std::shared_ptr<uint8_t[]> bodyChunk;
    size_t bodyChunkUsed = 0;
    // Base records whose $FILE_NAME lies in an extension record behind their attribute list, filed by
    // their own number only: the end reads their list through a volume and files them by their folder.
    std::vector<TFileRecord*> namedBehindList;
    // Per mounted volume: the records found where its MFT keeps them, in use, with their number.
    std::vector<std::pair<TNTFSVolume*, std::vector<std::pair<TFileRecord*, uint64_t>>>> listedByMft;
    uint64_t indexBytesLoaded = 0;
    uint64_t probeReads = 0;
    bool recordCapLogged = false;
    bool blockCapLogged = false;

    // The system-file sequence: consecutive records with metafile names, as mkntfs and the file system
    // lay out records 0 to 11.
    int32_t sysIndex = 0;
    int64_t mftRecordOfs = 0;
    int64_t mftStartLcn = 0;
    uint32_t mftClusterSize = 0;  // from $MFT's own data attribute
    int64_t mirrRecordOfs = 0;
    int64_t mirrStartLcn = 0;
    // The $MFT records met in a sequence, with the first clusters of $MFT's and $MFTMirr's data that the
    // sequence names: the table's own record and its copy in $MFTMirr name the same clusters and lie
    // (mft - mirror) clusters apart, which gives the cluster size wherever the mirror lies.
    struct MftSighting {
        int64_t recordOfs = 0;
        int64_t mftLcn = 0;
        int64_t mirrLcn = 0;
    };
    std::vector<MftSighting> mftSightings;  // the latest kMaxMftSightings

    void resetSequence() {
        sysIndex = 0;
        mftRecordOfs = mftStartLcn = mirrRecordOfs = mirrStartLcn = 0;
        mftClusterSize = 0;
    }
};

}  // namespace salvor
