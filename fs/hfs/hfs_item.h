#pragma once
// THFSVolumeItem: one folder or file of an HFS+ catalog, named by its catalog node id. A file carries its
// data fork and its resource fork; their full extent lists (with the extents overflow records) are looked
// up on the first read or size asked. A fork's size is kept within what its extents map and the volume
// holds: a larger one is cut there and marks the item damaged. A saved file gets its content modification,
// creation and access times, the read-only attribute when it is locked, and its resource fork beside it as
// "name:rsrc".
//
// Items belong to their parent item; their volume outlives them. Reads may come from several threads.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/size_claim.h"
#include "engine/volume_item.h"
#include "fs/hfs/hfs_layout.h"

namespace salvor {

class THFSVolume;
class TVolume;

class THFSVolumeItem : public TVolumeItem {
public:
    SALVOR_CLASS_NAME(THFSVolumeItem)

    // Resource forks are copied in pieces of this size.
    static constexpr uint32_t kForkChunkBytes = 1 << 20;

    THFSVolumeItem(std::string name, bool isFolder, uint32_t id, TVolume* volume);
    ~THFSVolumeItem() override;
    // The root folder (id 2).
    static std::unique_ptr<THFSVolumeItem> CreateRoot(const std::string& name, TVolume* volume);
    // An item for a catalog record: folder or file, with dates, flags and forks.
    static std::unique_ptr<THFSVolumeItem> fromRecord(std::string name, const hfs::CatalogRecord& record,
                                                      TVolume* volume);

    int64_t getID() override { return fId; }
    uint64_t folderKey() const override { return fId; }
    uint32_t getDateModified() override { return unixTime(fRecord.contentModDate); }
    uint32_t getDateCreated() override { return unixTime(fRecord.createDate); }
    uint32_t getDateLastWrite() override { return unixTime(fRecord.contentModDate); }
    uint32_t getDateLastAccess() override { return unixTime(fRecord.accessDate); }
    // The attribute modification date (of the catalog record itself).
    uint32_t getDateAttributesModified() { return unixTime(fRecord.attributeModDate); }
    std::string getForkADSInfo() override;
    std::string getAttributesText() override;
    int64_t getFileSize() override;
    int64_t getResourceForkSize();
    // The data fork claims more than its extents map or the volume holds.
    bool isDataCut() override;
    // The data fork's size in the catalog record.
    int64_t getDeclaredSize() override;
    // Either fork was cut, has an extent outside the volume, or was read past the disk's end.
    bool isDamaged() override;
    // Its catalog record was read in part (RecordRead::InPart).
    const char* damagedSaveKey() override;
    // A file whose catalog record could not be read where it says where its data lie.
    bool isEntryUnreadable() override { return fRead == hfs::RecordRead::Unread && !isContainer(); }
    // How much of its catalog record could be read: an item whose record was read in part is damaged; one
    // whose record gives no id or data fork is marked unreadable, and a folder of those is not listed.
    void setRecordRead(hfs::RecordRead read);
    // "Damaged" after the flags when the item is damaged.
    std::string flagsToString() override;
    size_t readFileAt(std::span<uint8_t> out, uint64_t offset) override;
    size_t readResourceForkAt(std::span<uint8_t> out, uint64_t offset);
    bool addChildren(int32_t depth) override;
    void PostSave(const std::string& destPath, SaveTarget* save = nullptr) override;

    uint32_t getCatalogId() const { return fId; }
    const hfs::CatalogRecord& record() const { return fRecord; }

private:
    static uint32_t unixTime(uint32_t hfsSeconds);
    THFSVolume* hfsVolume() const;
    // A fork's extents and its size kept within them, looked up once.
    struct Fork {
        hfs::ExtentList extents;
        SizeClaim size;
        bool leavesVolume = false;  // an extent of it lies outside the volume: it reads as zeros
    };
    static const Fork kEmptyFork;
    // Stands for a fork whose record's own eight extents map it whole and hold its size: most files. Its
    // extents are rebuilt from the record on each read (no I/O), so such an item keeps no Fork of its own.
    static const Fork kInlineFork;
    const Fork* lookUpFork(uint8_t forkType);
    const hfs::ForkData& forkRecord(uint8_t forkType) const {
        return forkType == hfs::kDataFork ? fRecord.dataFork : fRecord.resourceFork;
    }
    SizeClaim forkSize(uint8_t forkType);
    size_t readForkAt(uint8_t forkType, std::span<uint8_t> out, uint64_t offset);
    void writeResourceFork(const std::string& destPath, SaveTarget* save);

    uint32_t fId;
    hfs::CatalogRecord fRecord;
    // Data and resource fork, looked up on first use and never changed once set; an empty fork (most
    // resource forks) points to kEmptyFork, one mapped by the record alone to kInlineFork.
    std::atomic<const Fork*> fForks[2] = {nullptr, nullptr};
    // A read gave zeros for a piece of a fork past the disk's end.
    std::atomic<bool> fReadPastDisk{false};
    hfs::RecordRead fRead = hfs::RecordRead::Whole;
};

}  // namespace salvor
