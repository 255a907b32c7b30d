#pragma once
// TEXT2Volume: an EXT2 or EXT3 file system (the journal is not replayed; EXT3 is read like EXT2). Mounts
// from any copy of the superblock: the volume reads the superblock at its superblock offset (1024 by
// default, or the disk's file-system offset hint) and the group descriptors kept after that copy, so a
// volume whose first superblock is gone can be read from a backup. It answers which blocks are in use
// from the block bitmaps. TEXT2Inode is one inode read from the volume, with its block map.
//
// Made by the mounter (registered for TFileSystemType::EXT2_3) or by the EXT2/3 scan. Mounted by one
// thread; afterwards any thread may read through it. Inodes are made per use and belong to the caller.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base_object.h"
#include "core/size_claim.h"
#include "engine/volume.h"
#include "fs/ext/ext_layout.h"

namespace salvor {

class TEXT2Volume;

class TEXT2Inode : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TEXT2Inode)

    TEXT2Inode(TEXT2Volume* volume, uint32_t number, const ext::Inode& inode, ByteView raw);

    uint32_t getNumber() const { return fNumber; }
    const ext::Inode& inode() const { return fInode; }
    // The inode's size checked against what its block map can address and the volume: a file larger
    // than the volume must have data mapped that far (a sparse file), else its size is cut there.
    // Worked out on first use.
    const SizeClaim& sizeClaim();
    TEXT2Volume* getVolume() const { return fVolume; }

    // What the block map holds for a logical block of the file.
    enum class BlockAt { Data, Hole, Broken };
    // The volume block of the logical block index (block set for Data). Broken: a pointer outside the
    // volume (block set to it), an indirect block that cannot be read (block set to 0), or an index beyond
    // the triple indirect block.
    BlockAt blockAt(uint64_t index, uint32_t& block);
    // The block that holds the byte at offset; false for a hole or a broken map.
    bool getBlockByOfs(uint32_t& block, uint64_t offset);
    // What a read does at a block of the file that lies nowhere it can be read: a broken map (a pointer
    // outside the volume, an indirect block that cannot be read) or a block past the disk's end. Zeros:
    // the block reads as zeros, noted in the thread's UnreadableReadsScope as unreadable sectors are, and
    // the blocks after it are read, their pointers being known. Stop: the read ends before it.
    enum class Gap { Zeros, Stop };
    // Reads up to out.size() bytes at offset, never past the kept size. Holes read as zeros, and so do
    // sectors the disk could not read (noted in the thread's UnreadableReadsScope); a gap is read as gap
    // says, and a block the disk gives nothing for ends the read: the bytes before it are the result.
    uint64_t readData(std::span<uint8_t> out, uint64_t offset, Gap gap = Gap::Zeros);
    // Whether a read met a gap (and gave zeros for it).
    bool metGap() const { return fMetGap; }
    // Whether a pointer of the inode itself, among those its size needs, lies outside the volume: the
    // map is broken without reading a block of it.
    bool inodePointsOutside();
    // Every volume block the map gives the first dataBlocks logical blocks, in map order: the data blocks
    // and the indirect blocks above them. Holes and pointers outside the volume are passed over; an
    // indirect block that cannot be read ends its part of the map.
    void forEachMappedBlock(uint64_t dataBlocks, const std::function<void(uint32_t block)>& each);

private:
    // The pointers of indirect block `block` at depth 0 to 2 of the walk, kept one block per depth.
    const std::vector<uint32_t>* pointers(int depth, uint32_t block);
    // The number of logical blocks up to the last one the map gives data for; nullopt when finding it
    // would take too many reads.
    std::optional<uint64_t> mappedBlocks();

    TEXT2Volume* fVolume;
    uint32_t fNumber;
    ext::Inode fInode;
    uint8_t fRaw[ext::kInodeBytes] = {};
    struct PointerBlock {
        uint32_t block = 0;
        std::vector<uint32_t> entries;
    };
    PointerBlock fCache[3];
    std::optional<SizeClaim> fClaim;
    bool fMetGap = false;
};

class TEXT2Volume : public TVolume {
public:
    SALVOR_CLASS_NAME(TEXT2Volume)

    // Bitmaps of this many groups stay in memory; the scan asks group after group.
    static constexpr size_t kMaxCachedBitmaps = 64;

    TEXT2Volume(TDisk* disk, TScanParams* scanParams);
    ~TEXT2Volume() override;

    // --- mount ---
    bool mount(bool addRootItem) override;
    std::unique_ptr<TVolumeItem> makeRootItem() override;
    // Reads and checks the superblock at the superblock offset and loads the descriptors that follow
    // that copy. False (logged) when it is not an EXT2/3 superblock or the volume cannot be read.
    bool readSuperblock();
    int64_t getSuperblockOffset() const { return fSuperblockOfs; }
    void setSuperblockOffset(int64_t ofs) { fSuperblockOfs = ofs; }
    // Set by readSuperblock; the reason of the last refusal ("" when the bytes were no superblock).
    const ext::Geometry& geometry() const { return fGeometry; }
    // The superblock the geometry was derived from.
    const ext::Superblock& superblock() const { return fSuperblock; }
    const std::string& refusal() const { return fRefusal; }
    uint32_t getBlockGroupNo() const { return fGeometry.groupNumber; }

    // --- allocation ---
    bool isAllocationBlockUsed(int64_t block) override;
    int64_t getTotalAllocBlocks() override { return static_cast<int64_t>(fGeometry.blockCount); }
    uint64_t getVolumeBytes() override { return fGeometry.volumeBytes(); }
    // The superblock copies, the descriptor tables and the blocks reserved after them, the bitmaps and
    // inode tables of every group, and the journal's blocks.
    bool getMetadataRanges(TRangeCollection& ranges) override;

    // --- inodes ---
    // How an inode is read: Alone reads (at most) the table block that holds it; InRun reads the run of
    // the table around it and keeps it for the inodes that follow, for a caller that asks for many
    // inodes in rising order (a folder's entries).
    enum class InodeRead { Alone, InRun };
    // Inode n (1 to the inodes count) of a group whose descriptor fits the volume; nullptr otherwise or
    // when it cannot be read. Sectors of it that the disk hands back as zeros are noted in the calling
    // thread's UnreadableReadsScope on every read of it, kept runs or not: a caller that opens one
    // knows an inode of zeros from an empty one.
    std::unique_ptr<TEXT2Inode> getInode(uint32_t n, InodeRead how = InodeRead::Alone);
    // The volume offset of the table run that holds inode n (inodes of one run share it); UINT64_MAX when
    // getInode would not read it. A caller reads InRun where several of its inodes share a run.
    uint64_t inodeRunOf(uint32_t n) const;
    bool isValidBlock(uint64_t block) const { return block != 0 && block < fGeometry.blockCount; }
    // Whether the volume's block lies (whole) past the end of its disk: a volume that claims more blocks
    // than its image holds.
    bool liesPastDisk(uint64_t block) const;
    // Fills out with the bytes at a volume offset, in pieces the disk layer takes.
    bool readBytes(std::span<uint8_t> out, uint64_t offset);
    // Reads as readBytes, and where a read of several blocks meets sectors that cannot be read, reads
    // them again block by block: a block the disk hands back as zeros (noted in the thread's
    // UnreadableReadsScope) costs only itself, and only its zeros are noted. The bytes read up to the
    // first block the disk gave nothing for, not even zeros (one past its end).
    uint64_t readBytesPastUnreadable(std::span<uint8_t> out, uint64_t offset);

private:
    bool loadDescriptors();
    void dumpDescriptors() const;
    // The block bitmap of group g, read on first use; nullptr when the group has none readable.
    std::shared_ptr<const std::vector<uint8_t>> blockBitmap(uint32_t g);
    // Copies the kInodeBytes of inode `index` of group g's table (a group whose descriptor fits) through
    // the runs of the table kept, else through the table block last read alone; false when they cannot
    // be read.
    bool readInodeBytes(uint8_t* raw, uint32_t g, uint32_t index, InodeRead how);

    int64_t fSuperblockOfs = static_cast<int64_t>(ext::kSuperblockOffset);
    ext::Superblock fSuperblock;
    ext::Geometry fGeometry;
    std::string fRefusal;
    std::vector<ext::GroupDescriptor> fDescriptors;
    std::vector<bool> fDescriptorFits;

    // The bitmaps live in shared pointers so that a caller keeps the one it uses while another thread
    // clears the cache.
    std::mutex fBitmapLock;
    std::map<uint32_t, std::shared_ptr<const std::vector<uint8_t>>> fBitmaps;

    // Inode tables are read in runs of kInodeRunBytes (less at a table's end), each at once, and the
    // last kInodeRunsKept runs are kept: the inodes of a folder's entries mostly lie side by side, and
    // those of a folder's subfolders near them, so that a listing reads each part of a table once, in
    // long reads. A run that cannot be read whole is read block by block; the inodes of a block that
    // fails or comes back with zeros are read on their own.
    static constexpr uint32_t kInodeRunBytes = 256 * 1024;
    static constexpr size_t kInodeRunsKept = 8;
    struct InodeRun {
        uint64_t at = UINT64_MAX;  // its volume offset, UINT64_MAX for none
        uint64_t lastUse = 0;
        std::vector<uint8_t> bytes;
        std::vector<bool> blockRead;  // empty when the run was read whole
    };
    std::mutex fInodeLock;  // guards the runs and the block below
    std::vector<InodeRun> fInodeRuns;
    uint64_t fInodeRunUses = 0;
    // The table block last read for an inode read alone.
    std::vector<uint8_t> fInodeBlock;
    uint64_t fInodeBlockAt = UINT64_MAX;     // the volume offset of fInodeBlock, UINT64_MAX for none
    uint64_t fInodeBlockBadAt = UINT64_MAX;  // the last table block that could not be read whole
};

}  // namespace salvor
