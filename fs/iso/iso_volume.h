#pragma once
// ISO 9660 (with Joliet names when a Joliet descriptor announces them): TISOVolume mounts a volume from
// its descriptor set; TISOVolumeItem is one file or folder, found through its directory record, whose
// data lies in one extent (or several, for a file of 4 GiB and more); parseDir turns one directory's
// records into items.
//
// Made by the mounter (registered for TFileSystemType::ISO) or by the ISO scan. Mounted by one thread;
// afterwards any thread may read through it. Read-only: nothing here writes to the disk.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/volume.h"
#include "engine/volume_item.h"
#include "fs/iso/iso_layout.h"

namespace salvor {

class TISOVolumeItem;

class TISOVolume : public TVolume {
public:
    SALVOR_CLASS_NAME(TISOVolume)

    TISOVolume(TDisk* disk, TScanParams* scanParams);
    ~TISOVolume() override;

    // --- mount ---
    bool mount(bool addRootItem) override;
    std::unique_ptr<TVolumeItem> makeRootItem() override;

    // --- allocation ---
    // The volume has no allocation map: every block counts as used.
    bool isAllocationBlockUsed(int64_t) override { return true; }
    uint64_t getVolumeBytes() override;
    // The descriptors, the path tables and the root directory, in disk blocks.
    bool getMetadataRanges(TRangeCollection& ranges) override;

    // --- geometry ---
    uint32_t blockSize() const { return fBlockSize; }
    // Sets the logical block size of a volume the scan found without descriptors (512, 1024, 2048).
    void setBlockSize(uint32_t size);
    bool isJoliet() const { return fJoliet; }
    iso::NameCode nameCode() const { return fNameCode; }
    void setNameCode(iso::NameCode code) { fNameCode = code; }
    int64_t getVolumeSpaceSize() const { return fVolumeSpaceSize; }
    // Where the descriptors were read (volume byte): the disk's file-system offset when the volume starts
    // at the disk's start (a later session; a partition found as one), else 0.
    uint64_t getSessionOffset() const { return fSessionOfs; }
    // The descriptors are read at this volume byte whatever the disk says (the scan's test mounts: 0 for a
    // volume that counts its extents from its own start, the session's start for a later session mounted
    // at the disc's start).
    void setSessionOffset(uint64_t ofs) { fFixedSessionOfs = static_cast<int64_t>(ofs); }
    int64_t getPrimaryDescriptorOffset() const { return fPrimaryOfs; }
    int64_t getSupplementaryDescriptorOffset() const { return fSupplementaryOfs; }
    uint32_t getRootExtent() const { return fRootExtent; }
    uint32_t getRootLength() const { return fRootLength; }
    // The root of the 8-bit tree, which a Joliet volume holds beside its Joliet tree.
    uint32_t getPrimaryRootExtent() const { return fPrimaryRootExtent; }
    // The descriptor read last.
    const iso::Descriptor& descriptor() const { return fDescriptor; }
    // The 2048 bytes of the primary descriptor as read; empty when the volume has none.
    const std::vector<uint8_t>& primaryDescriptorBytes() const { return fPrimaryBytes; }

    // The lost-file scan gathers the directories of every session that counts its extents from the
    // volume's start, while the descriptors read say the volume space of one of them: its extents are
    // bounded by the disk alone.
    void setBoundByDiskOnly(bool on) { fBoundByDiskOnly = on; }
    // Whether a record's data (extent and length) lies inside the volume (its volume space when known and
    // binding, and the disk). No data (length 0) lies anywhere.
    bool holdsExtent(uint64_t extent, uint64_t length) const;
    // The bytes from the extent to the volume's end (its volume space when known and binding, else the
    // disk's end);
    // 0 when the extent begins past the disk's end.
    uint64_t bytesHeldFrom(uint64_t extent) const;
    // Fills out with the bytes at byte offset within the data that begins at the extent; false on a
    // failed read.
    bool readExtent(uint64_t extent, std::span<uint8_t> out, uint64_t offset);

private:
    bool mountSteps(bool addRootItem);
    // The logical block after the volume space (it counts from the session's start).
    uint64_t volumeSpaceEnd() const;
    // Why the Joliet tree whose root directory lies there cannot be read: outside the volume, unreadable,
    // or not opening with its own "." record. Empty when it can be read.
    std::string jolietRootFault(uint32_t extent, uint32_t length);
    void logDescriptor(const iso::Descriptor& d, int64_t sector);

    iso::Descriptor fDescriptor;
    iso::Descriptor fPrimary;
    std::vector<uint8_t> fPrimaryBytes;
    int64_t fVolumeSpaceSize = 0;
    int64_t fPrimaryOfs = -1;
    int64_t fSupplementaryOfs = -1;
    uint64_t fDescriptorsEnd = 0;  // volume byte after the last descriptor read (the system area before)
    // Volume byte where the descriptor set lies: 0, or the start of a later session of a multi-session
    // disc, whose extents count from the disc's start (the volume's) and whose volume space from there.
    uint64_t fSessionOfs = 0;
    int64_t fFixedSessionOfs = -1;  // -1: the disk's file-system offset at the disk's start
    bool fBoundByDiskOnly = false;
    bool fJoliet = false;
    iso::NameCode fNameCode = iso::NameCode::Narrow;
    uint32_t fBlockSize = iso::kSectorSize;
    uint32_t fRootExtent = 0;
    uint32_t fRootLength = 0;
    uint32_t fPrimaryRootExtent = 0;
};

class TISOVolumeItem : public TVolumeItem {
public:
    SALVOR_CLASS_NAME(TISOVolumeItem)

    // One piece of a file's data: length bytes from the extent.
    struct Extent {
        uint32_t extent = 0;
        uint32_t length = 0;
    };

    // Largest directory that is read (a directory of 65,535 records of 255 bytes fits).
    static constexpr uint32_t kMaxDirBytes = 16u << 20;
    // Extents of one file (a multi-extent file of 4 TiB is far beyond any disc).
    static constexpr size_t kMaxExtents = 1024;

    TISOVolumeItem(std::string name, TVolume* volume, uint32_t extent, uint32_t dataLength, bool isFolder);
    ~TISOVolumeItem() override;
    // The root folder of the volume, named after it.
    static std::unique_ptr<TISOVolumeItem> CreateRoot(TISOVolume* volume, uint32_t extent, uint32_t length);

    int64_t getID() override { return fExtent; }
    uint64_t folderKey() const override { return fExtent; }
    uint32_t getDateModified() override { return fRecorded; }
    int64_t getFileSize() override;
    // A record's data length ran past the volume's end: the item holds what lies before it.
    bool isDataCut() override { return fSizeCut; }
    // The records' data lengths.
    int64_t getDeclaredSize() override { return getFileSize() + static_cast<int64_t>(fBytesCut); }
    // Its size was cut, or its record could not be read whole.
    bool isDamaged() override { return fSizeCut || fRecordReadInPart; }
    const char* damagedSaveKey() override;
    std::string flagsToString() override;
    size_t readFileAt(std::span<uint8_t> out, uint64_t offset) override;
    bool addChildren(int32_t depth) override;
    // Gives the saved file the recording time as its modification time.
    void PostSave(const std::string& destPath, SaveTarget* save = nullptr) override;

    uint32_t getExtent() const { return fExtent; }
    uint32_t getDataLength() const { return fDataLength; }
    void setRecorded(uint32_t unixTime) { fRecorded = unixTime; }
    // Adds a further piece of a multi-extent file; false when the file has too many already.
    bool appendExtent(uint32_t extent, uint32_t length);
    // Its record claimed `beyond` bytes more than the volume holds.
    void setSizeCut(uint64_t beyond) {
        fSizeCut = true;
        fBytesCut += beyond;
    }
    // Bytes of its record after the fixed part could not be read: its name may be cut.
    void setRecordReadInPart() { fRecordReadInPart = true; }
    const std::vector<Extent>& extents() const { return fExtents; }

private:
    TISOVolume* isoVolume() const;

    uint32_t fExtent;
    uint32_t fDataLength;
    uint32_t fRecorded = 0;
    bool fSizeCut = false;
    bool fRecordReadInPart = false;
    uint64_t fBytesCut = 0;
    std::vector<Extent> fExtents;
};

namespace iso {
// How far parseDir reads when no data length is given. With or without one, it stops at the first sector
// that opens another directory or holds no record.
constexpr uint32_t kMaxUnsizedDirBytes = 1u << 20;
}  // namespace iso

// What parseDir saw of a directory's own shape: whether its first sector opens with the "." and ".."
// records every directory starts with (and the extent its "." names), how many records it refused as
// no directory record, and how many it could not read.
struct IsoDirFacts {
    bool opensAsDirectory = false;
    bool startUnread = false;  // its first bytes could not be read: whether it opens so is not known
    uint32_t selfExtent = 0;
    uint32_t refused = 0;
    uint32_t unread = 0;  // records that lay over bytes that could not be read, not listed
};

// Appends to items one new item (without a volume) per record of the directory whose data begins at the
// extent of the volume; size 0 means the size is not known. Records with a damaged field are logged and
// skipped with the rest of their sector; the pieces of a multi-extent file become one item. Bytes the disk
// could not read cost the records that lie in them: the listing goes on after them, a record whose name
// or system use area lies in them is flagged damaged, one whose fixed part does is not listed. False when
// the directory's first sector cannot be read. *facts (when given) says what it saw.
bool parseDir(TISOVolume& volume, std::vector<std::unique_ptr<TISOVolumeItem>>& items, uint32_t size,
              uint32_t extent, IsoDirFacts* facts = nullptr);

}  // namespace salvor
