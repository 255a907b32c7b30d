#pragma once
// TEXT2VolumeItem: one file or folder of an EXT2/3 volume, named by its inode number. It copies size,
// owner, mode and times from the inode when it is made, lists a folder's entries on demand, reads file
// data through the inode's block map and gives a saved copy the inode's times and, from the owner-write
// bit, the read-only attribute.
//
// Items belong to their parent item (or to whoever took them from readDirEntries); their volume outlives
// them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/volume_item.h"
#include "fs/ext/ext_volume.h"

namespace salvor {

class TVolume;

class TEXT2VolumeItem : public TVolumeItem {
public:
    SALVOR_CLASS_NAME(TEXT2VolumeItem)

    // A folder's entries are read at most this far; 64 MiB holds about a million long names.
    static constexpr uint64_t kMaxDirBytes = uint64_t{64} << 20;
    // A directory with this many damaged blocks is garbage: its listing ends there.
    static constexpr uint32_t kMaxDamagedDirBlocks = 16;
    // A folder's blocks are read this many bytes at a time.
    static constexpr uint64_t kDirPieceBytes = 256 * 1024;
    // A folder's entries whose inodes share a run of the inode table are read through that run when they
    // are at least this many.
    static constexpr size_t kMinEntriesForRun = 8;

    // Where the folder flag comes from: the inode's mode when it can be read (else the caller's value),
    // or always the caller's (a placeholder folder that stands for a missing parent).
    enum class KindFrom { Inode, Caller };

    // Loads the inode from the volume (a TEXT2Volume) and copies its fields; without an inode the item
    // keeps empty fields.
    TEXT2VolumeItem(std::string name, uint32_t inode, bool isFolder, TVolume* volume,
                    KindFrom kindFrom = KindFrom::Inode);
    ~TEXT2VolumeItem() override;

    int64_t getID() override { return fInode; }
    uint64_t folderKey() const override { return fInode; }
    // A deleted entry whose inode is a live folder's again (in use, linked, its first block in use).
    bool leadsToLiveFolder() override;
    int64_t getFirstDataBlock() override;
    uint32_t getDateModified() override { return fModified; }
    uint32_t getDateCreated() override { return fChanged; }
    uint32_t getDateLastWrite() override { return fModified; }
    uint32_t getDateLastAccess() override { return fAccessed; }
    // "UID=1000 GID=1000, (ACL=33188), regular file, user may: , read, write, ...".
    std::string getAttributesText() override;
    int64_t getFileSize() override;
    // The inode's size claims more than its block map or the volume holds: the item is cut to that.
    bool isDataCut() override { return fSizeCut; }
    // The inode's size (read again where it was cut: the item keeps only the part kept).
    int64_t getDeclaredSize() override;
    // Cut, or its block map names blocks outside the volume or past the disk's end (seen in the inode,
    // or by a read, which gave zeros for them), or its name could not be read whole.
    bool isDamaged() override { return fSizeCut || fNameCut || fMapBroken.load(std::memory_order_relaxed); }
    const char* damagedSaveKey() override;
    std::string flagsToString() override;
    // A file whose inode came back from the disk as zeros: neither its size nor its data are known. A
    // folder whose inode did is not listed (its listing fails) and says so through its listing.
    bool isEntryUnreadable() override { return fEntryUnreadable && !isContainer(); }
    size_t readFileAt(std::span<uint8_t> out, uint64_t offset) override;
    // FIFOs, sockets and device nodes hold no data to save.
    std::string getSpecialFileKind() override;
    bool addChildren(int32_t depth) override;
    void PostSave(const std::string& destPath, SaveTarget* save = nullptr) override;

    uint32_t getInodeNumber() const { return fInode; }
    uint32_t getMode() const { return fMode; }
    bool hasInode() const { return fHasInode; }

    // One new item per entry of the directory inode, "." and ".." and entries of inode 0 left out, in the
    // order they stand. Entries are read up to the directory's size (at most kMaxDirBytes); a damaged
    // record skips the rest of its block, a block the disk gives nothing for is passed over. Sectors the
    // disk could not read cost the entries in them: the walk goes on at the first record past them, and
    // an entry whose name runs into them is listed by what was read of it, flagged damaged. *isDirectory
    // (when given) is false when the first block cannot be read or holds no directory's first entries.
    // *damaged (when given) counts the records that were no directory's (a broken record length, an inode
    // past the volume's, a block that cannot be read or holds zeros inside the directory's size): the
    // entries listed are then not all. *hidden (when given) counts the places where unreadable sectors
    // hid records: the entries listed are not all either.
    static std::vector<std::unique_ptr<TEXT2VolumeItem>> readDirEntries(TEXT2Inode& dir,
                                                                        bool* isDirectory = nullptr,
                                                                        uint32_t* damaged = nullptr,
                                                                        uint32_t* hidden = nullptr);

private:
    struct InodeLater {};
    // An item whose inode is read afterwards, through takeInode.
    TEXT2VolumeItem(std::string name, uint32_t inode, bool isFolder, TVolume* volume, InodeLater);
    // Copies the fields of the item's inode, read as `how` says; without it the fields stay empty.
    void takeInode(TEXT2Volume::InodeRead how, KindFrom kindFrom);
    TEXT2Volume* extVolume() const;

    // Largest first: a listing holds one item per file.
    int64_t fSize = 0;
    uint32_t fInode;
    uint32_t fModified = 0;
    uint32_t fAccessed = 0;
    uint32_t fChanged = 0;
    uint16_t fMode = 0;
    uint16_t fUid = 0;
    uint16_t fGid = 0;
    bool fHasInode = false;
    bool fSizeCut = false;
    bool fEntryUnreadable = false;        // set when the inode's sectors came back as zeros
    bool fNameCut = false;                // its entry's name ran into sectors of the folder that failed
    std::atomic<bool> fMapBroken{false};  // set by any thread that reads the file
};

}  // namespace salvor
