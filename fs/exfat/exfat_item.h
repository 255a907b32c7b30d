#pragma once
// TExFATVolumeItem: a file or folder of an exFAT volume, made from its entry set. Lists a folder's entry
// sets as children, reads file data through its TExFATVolume (bytes past the valid data length read as
// zeros), and gives the saved file its times back.
//
// Items belong to their parent item (or the volume, for the root); their volume outlives them. Any thread
// may read an item; its clusters are worked out once, under the item's own lock.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/volume_item.h"
#include "fs/exfat/exfat_layout.h"
#include "fs/exfat/exfat_volume.h"

namespace salvor {

class TExFATVolumeItem : public TVolumeItem {
public:
    SALVOR_CLASS_NAME(TExFATVolumeItem)

    TExFATVolumeItem(std::string name, TVolume* volume, bool isFolder);
    ~TExFATVolumeItem() override;

    // The item for an entry set; entryOfs is the file entry's byte offset on the disk (-1: not known).
    static std::unique_ptr<TExFATVolumeItem> fromEntrySet(const exfat::EntrySet& set, TVolume* volume,
                                                          int64_t entryOfs);

    int64_t getID() override { return fFirstCluster; }
    uint64_t folderKey() const override { return fFirstCluster; }
    // Byte offset on the disk of the item's file entry; 0 when not known.
    int64_t getFSRefOffset() override { return fEntryOfs > 0 ? fEntryOfs : 0; }
    // Byte offset on the disk of the first cluster's table entry; 0 for data without a chain.
    int64_t getFSChainStart() override;
    int64_t getFirstDataBlock() override;
    int64_t getFirstDataCluster() override { return fFirstCluster; }
    uint32_t getDateModified() override { return fModified; }
    uint32_t getDateCreated() override { return fCreated; }
    uint32_t getDateLastWrite() override { return fModified; }
    uint32_t getDateLastAccess() override { return fAccessed; }
    std::string getAttributesText() override;
    // The data length kept within what the item's clusters hold and the volume; a cut marks the item
    // damaged (logged once). A file whose first cluster lies outside the heap keeps its data length: none
    // of it can be read.
    int64_t getFileSize() override;
    bool isDataCut() override;
    // The set's data length.
    int64_t getDeclaredSize() override;
    // Also true for an entry set whose checksum failed or of which entries could not be read, and for a
    // file whose first cluster lies outside the heap.
    bool isDamaged() override;
    const char* damagedSaveKey() override;
    const char* dataNotFoundKey() override;
    std::string flagsToString() override;
    size_t readFileAt(std::span<uint8_t> out, uint64_t offset) override;
    bool addChildren(int32_t depth) override;
    // Sets the modification and access times of the saved file.
    void PostSave(const std::string& destPath, SaveTarget* save = nullptr) override;

    uint32_t getFirstCluster() const { return fFirstCluster; }
    uint64_t getDataLength() const { return fDataLength; }
    uint64_t getValidLength() const { return fValidLength; }
    uint16_t getAttributes() const { return fAttributes; }
    uint16_t getNameHash() const { return fNameHash; }
    // The root folder: its cluster, its chain followed, no length.
    void setRootCluster(uint32_t cluster);

private:
    TExFATVolume* exVolume() const;
    exfat::Chain chain() const {
        return hasFlag(EXFAT_CONTIGUOUS) ? exfat::Chain::Contiguous : exfat::Chain::Follow;
    }
    // Works out the clusters once (under fRunsLock).
    void loadRuns();

    int64_t fEntryOfs = -1;
    uint32_t fFirstCluster = 0;
    uint32_t fModified = 0;
    uint32_t fCreated = 0;
    uint32_t fAccessed = 0;
    uint16_t fNameHash = 0;
    uint16_t fAttributes = 0;
    uint64_t fDataLength = 0;
    uint64_t fValidLength = 0;
    bool fChecksumFailed = false;
    bool fPartUnreadable = false;

    std::mutex fRunsLock;
    bool fRunsLoaded = false;
    std::vector<exfat::ClusterRun> fRuns;
    uint64_t fKeptSize = 0;
    bool fSizeCut = false;
    bool fFirstClusterOutside = false;
};

}  // namespace salvor
