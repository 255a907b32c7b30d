#pragma once
// TVolume: one file system on a disk: where it starts, its allocation block size, its root item and its
// state flags. Every reader derives its volume class and mounts it from the on-disk structures; data is
// read through read(), which turns volume offsets into disk offsets.
//
// Ownership: the disk and the scan parameters are not owned and must outlive the volume. The root item
// a reader makes while mounting belongs to the volume until someone takes it (takeRootItem); the volume
// frees a root it still holds. When the mounter hands over the opening of the disk that a successful
// mount keeps (adoptDiskOpening), the volume closes the disk once when it is destroyed.
//
// Threads: mounted and read by the engine's worker; read() may be called from several threads when the
// disk allows it.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/base_object.h"
#include "engine/folder_claims.h"
#include "engine/item_pool.h"
#include "engine/recovery_types.h"

namespace salvor {

class TDisk;
class TScanParams;
class TVolumeItem;
class TRangeCollection;

class TVolume : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TVolume)

    // --- flags (bits 0 to 10) ---
    static constexpr uint32_t flag_bsrebuilt = 0x1;
    static constexpr uint32_t flag_mountSuccess = 0x2;
    static constexpr uint32_t flag_bsondisk = 0x4;
    static constexpr uint32_t flag_notyetmounted = 0x8;
    static constexpr uint32_t flag_rootEmpty = 0x10;
    static constexpr uint32_t flag_fsoriginal = 0x20;
    static constexpr uint32_t flag_addToGUI = 0x40;
    static constexpr uint32_t flag_addedToGUI = 0x80;
    static constexpr uint32_t flag_fsreconstructed = 0x100;
    static constexpr uint32_t flag_bsvalid = 0x200;
    static constexpr uint32_t flag_bsInvalid = 0x400;
    static constexpr int kFlagCount = 11;
    static const char* const kFlagNames[kFlagCount];

    TVolume(TDisk* disk, TScanParams* scanParams);
    ~TVolume() override;
    TVolume(const TVolume&) = delete;
    TVolume& operator=(const TVolume&) = delete;

    // --- virtual operations ---
    virtual void setAllocBlockSize(int32_t size);
    virtual int32_t getAllocBlockSize();
    // Fills out with the bytes at the volume-relative offset. The offset is added to the volume's disk
    // offset modulo 2^64, so a wrapped negative distance reaches the disk before the volume's start.
    // False without logging when the range ends past the disk's end; false when the disk read fails.
    virtual bool read(std::span<uint8_t> out, uint64_t offset);
    // Whether the allocation block is in use (the scan lets analysers skip used blocks).
    virtual bool isAllocationBlockUsed(int64_t block) = 0;
    // Reads the file system's structures; with addRootItem makes the root item. The base clears
    // flag_mountSuccess and gives false.
    virtual bool mount(bool addRootItem);
    // A root item of the mounted file system made as mount(true) makes it, from what the mount read (no
    // second mount), for the caller to keep: the volume neither holds nor links it (a scan's tree has taken
    // the volume's root). nullptr where the kind makes none (the base); call it only after a mount that
    // succeeded.
    virtual std::unique_ptr<TVolumeItem> makeRootItem();
    // "(" + flags in decimal + "), " and the names of the set flags through the language table.
    virtual std::string flagsToString();
    virtual int64_t getTotalAllocBlocks();
    // The size the mounted file system gives itself, in bytes from its disk offset; 0 when it gives none.
    virtual uint64_t getVolumeBytes() { return 0; }
    // Adds the disk blocks of the file system's own structures; the base adds nothing (false).
    virtual bool getMetadataRanges(TRangeCollection& ranges);

    // Structures the mount found damaged or unreadable and went on without (a second tree whose root
    // cannot be read, a catalog whose header node cannot): one sentence each, for the user. The volume
    // mounted, but it cannot be read whole. Written by the mount; read afterwards by any thread.
    const std::vector<std::string>& getMountFaults() const { return fMountFaults; }

    // --- fields ---
    int64_t getDBID() const { return fDBID; }
    void setDBID(int64_t id) { fDBID = id; }
    int32_t getKindCode() const { return fKindCode; }
    TVolumeItem* getRootItem() const { return fRootItem; }
    int32_t getSortKey() const { return fSortKey; }
    void setSortKey(int32_t key) { fSortKey = key; }
    int32_t getSortOrder() const { return fSortOrder; }
    void setSortOrder(int32_t order) { fSortOrder = order; }
    int64_t getDiskOffset() const { return fDiskOffset; }
    // Refuses (logged, old value kept) a negative offset and one not below the disk's size.
    void setDiskOffset(int64_t offset);
    TDisk* getDisk() const { return fDisk; }
    const std::string& getName() const { return fName; }
    void setName(std::string name) { fName = std::move(name); }
    // The name the file system gives itself (a FAT or exFAT label, the NTFS volume name ...); empty when
    // it gives none, whatever name the volume was given in its place.
    const std::string& getLabel() const { return fLabel; }
    void setLabel(std::string label) { fLabel = std::move(label); }
    bool getUseMarkerBitmap() const { return fUseMarkerBitmap; }
    void setUseMarkerBitmap(bool on) { fUseMarkerBitmap = on; }
    // One bit per disk block, least significant bit first; read() marks the block a read began at.
    const std::vector<uint8_t>& getMarkerBitmap() const { return fMarkerBitmap; }
    void setMarkerBitmap(std::vector<uint8_t> bitmap) { fMarkerBitmap = std::move(bitmap); }
    int64_t getFirstAllocBlockOfs() const { return fFirstAllocBlockOfs; }
    void setFirstAllocBlockOfs(int64_t ofs) { fFirstAllocBlockOfs = ofs; }
    uint32_t getFlags() const { return fFlags; }
    bool hasFlag(uint32_t mask) const { return (fFlags & mask) != 0; }
    void setFlag(uint32_t mask, bool on);
    TScanParams* getScanParams() const { return fScanParams; }
    // The mount point of the innermost disk ("" without disk or mount point).
    std::string getMountPoint() const;

    // --- root item ---
    // Links an item owned elsewhere as the root and sets its IS_FS_ROOT. Refused (logged) while a root
    // is linked.
    bool setRootItem(TVolumeItem* item);
    // The same for an item the volume keeps until takeRootItem; on refusal the caller keeps it.
    bool setRootItem(std::unique_ptr<TVolumeItem>&& item);
    // Unlinks a previous root, makes a TDummyVolumeItem folder with this name, links it (the volume
    // holds it until takeRootItem) and gives it.
    TVolumeItem* createRootItem(const std::string& name);
    // Hands over the root item the volume holds (nullptr when it holds none); the link stays.
    std::unique_ptr<TVolumeItem> takeRootItem();
    // Unlinks the root item (its volume link is cleared; it is not freed).
    void unlinkRootItem();

    // The pool the items listed from this volume take their memory from (made on first use). Items
    // keep it alive after the volume is gone.
    ItemPool& itemPool() { return fItemPool.pool(); }
    // Which entry each folder of the volume is walked from (see engine/folder_claims.h).
    FolderClaims& folderClaims() { return fFolderClaims; }

    // The volume takes over one opening of its disk and closes it when it is destroyed.
    void adoptDiskOpening();
    bool ownsDiskOpening() const { return fOwnsDiskOpening; }

protected:
    void setKindCode(int32_t code) { fKindCode = code; }
    // Said by a mount of what it passed over (logged as a warning as well); a mount starts with none.
    void noteMountFault(std::string text);
    void clearMountFaults() { fMountFaults.clear(); }
    // Links an item owned elsewhere as the root without touching its flags.
    void linkRootItem(TVolumeItem* item);

private:
    friend class TVolumeItem;
    // Called by a linked root item that is being destroyed.
    void rootItemDestroyed(TVolumeItem* item);

    ItemPoolOwner fItemPool;
    FolderClaims fFolderClaims;
    int64_t fDBID = 0;
    int32_t fKindCode = kKindBase;
    TVolumeItem* fRootItem = nullptr;
    int32_t fSortKey = 1;
    int32_t fSortOrder = 0;
    int64_t fDiskOffset = 0;
    TDisk* fDisk;
    std::string fName = "Unknown";
    std::string fLabel;
    bool fUseMarkerBitmap = false;
    std::vector<uint8_t> fMarkerBitmap;
    int64_t fFirstAllocBlockOfs = 0;
    int32_t fAllocBlockSize = 512;
    uint32_t fFlags = flag_notyetmounted;
    TScanParams* fScanParams;
    std::vector<std::string> fMountFaults;

    // Roots the volume made or was given and nobody took yet; a replaced one stays here, alive, until
    // the volume goes.
    std::vector<std::unique_ptr<TVolumeItem>> fOwnedRoots;
    bool fOwnsDiskOpening = false;
};

}  // namespace salvor
