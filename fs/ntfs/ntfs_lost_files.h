#pragma once
// NtfsLostFileScan: the lost-file part of the NTFS analyser. During the scan it collects boot sectors,
// FILE records and INDX blocks from the windows it is shown; at the end it rebuilds volumes from them,
// places every collected record into one of them and hands the volumes that hold items to the engine.
//
// Owned by TNTFSAnalyser for one scan; runs on the scan's worker thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/byte_view.h"

namespace salvor {

class TRecovery;
class TAbstractAnalyser;
struct ScanBlockRun;
class TFileRecord;
class TNTFSVolume;
class TRcvdRecord;

class NtfsLostFileScan {
public:
    // The analyser is the sender of the found events.
    NtfsLostFileScan(TRecovery* recovery, TAbstractAnalyser* analyser);
    ~NtfsLostFileScan();
    NtfsLostFileScan(const NtfsLostFileScan&) = delete;
    NtfsLostFileScan& operator=(const NtfsLostFileScan&) = delete;

    // Creates the pools and the template volume; false when the scan cannot run (the analyser then
    // cancels itself for this scan).
    bool begin();
    // One scan block: the engine's current window (TRecovery::getScanWindow and the scan position).
    void scan();
    // The blocks of a run, each as scan() takes it.
    void scanRun(const ScanBlockRun& run);
    // Rebuilds the volumes, hands the kept ones to the engine and frees the rest.
    void end();

private:
    struct State;

    // --- collecting (ntfs_lost_files.cpp) ---
    void scanBlock(ByteView window, uint64_t blockBytes, int64_t base, int64_t diskBlock);
    void scanTail();
    bool detectIndexBlocks(ByteView window, uint64_t blockBytes, int64_t base);
    void keepIndexBlock(ByteView block, int64_t diskOfs);
    bool detectFileRecords(ByteView window, uint64_t blockBytes, int64_t base);
    void handleFileRecord(ByteView bytes, int64_t diskOfs);
    void poolRecord(std::unique_ptr<TRcvdRecord> rec);
    bool keepCompact(TRcvdRecord& rec);
    void poolUnshownCompacts();
    bool systemFileSequence(TRcvdRecord& rec, const std::string& name);
    void rebuildFromSystemFiles(TRcvdRecord& root);
    void detectBootSectors(ByteView window, uint64_t blockBytes, int64_t base);
    void keepMountedVolume(std::unique_ptr<TNTFSVolume> vol, uint64_t serial);
    bool canAddVolume();
    TNTFSVolume* findVolumeAt(int64_t diskOffset, uint32_t bytesPerClus, uint64_t* serial = nullptr);

    // --- the end (ntfs_lost_rebuild.cpp) ---
    void nameRecordsBehindLists(bool mountedOnly);
    void numbersFromMfts();
    void markShownByMft(TNTFSVolume& volume, const std::unordered_set<TFileRecord*>& inUse);
    void numbersFromIndexes();
    void reconstructFromIndexBlocks();
    void prepareVolumes();
    void assignRecords();
    void placeWithoutVolume(const std::vector<TFileRecord*>& found);
    void keepListedRecords();
    void indexFromFoundBlocks(TFileRecord& folder, TNTFSVolume& volume);
    TNTFSVolume* chooseVolume(TFileRecord& rec);
    TNTFSVolume* siblingWithClusterSize(TNTFSVolume& near, uint32_t bytesPerClus);
    void linkUpwards(TFileRecord& rec, TNTFSVolume& vol);
    bool folderByMft(TFileRecord& folder, TFileRecord& rec, TNTFSVolume& vol);
    TFileRecord* poolAgain(int64_t ofs, uint32_t recordBytes, uint64_t mftNo);
    // The folder below which a record goes whose folder the walk up did not find: the volume's record of
    // that number when it is still the folder the record names, else a made-up "MFT n" one.
    TFileRecord* madeUpParent(uint64_t parentMftNo, TNTFSVolume& vol, const TFileRecord& child);
    void handOver();
    void addPreparedVolume(std::unique_ptr<TNTFSVolume> vol);

    TRecovery* fRecovery;
    TAbstractAnalyser* fAnalyser;
    std::unique_ptr<State> fState;
};

}  // namespace salvor
