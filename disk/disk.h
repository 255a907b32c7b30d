#pragma once
// TDisk: the abstract block device every reader reads from. Whole devices, image files, partitions,
// RAID sets and the read cache are kinds of it. The base does what is the same for every kind: counted
// open and close, range checks, translation of physical sectors into logical blocks, skipping and
// marking of bad blocks, the partition list and the test write. A kind supplies the four device
// operations (openImpl, closeImpl, readBlocksImpl, writeBlocksImpl).
//
// A disk may filter another disk (getFilteredDisk): then its queries and commands are answered by the
// filtered disk. The read cache is such a filter.
//
// Ownership: a disk owns its partitions, its bad-block list and its table ranges. Before a disk is
// destroyed its owner calls teardown(), which closes the partitions and the device through the counted
// close; destructors never make a virtual call.
//
// Threads: every public operation may be called from several threads at once. The open count and the
// device handle are guarded by a per-disk lock (reads share it, open and close take it alone); the
// partition list has its own lock; the bad-block list locks itself. No buffer is shared between calls:
// the translation buffer belongs to the calling thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/base_object.h"
#include "core/block_range.h"
#include "core/thread_scope.h"

namespace salvor {

class TBadBlockMan;

enum class TDiskType : uint32_t { Unknown = 0, Removable = 1, CD_DVD = 2, Fixed = 3 };
inline constexpr std::array<const char*, 4> kDiskTypeNames = {"Unknown", "Removable", "CD_DVD", "Fixed"};
// The name of a disk type; "Unknown" for a value outside the table.
const char* DiskTypeName(TDiskType type) noexcept;

enum class TPartitionType : uint32_t {
    Unknown = 0,
    Other = 1,
    Linux_Data = 2,
    Linux_Swap = 3,
    Linux_RAID = 4,
    Linux_LVM = 5,
    FAT = 6,
    NTFS = 7,
    Apple_HFS = 8,
    Apple_RAID = 9,
    Win_Reserved = 10,
    Win_Basic_Data = 11,
    Win_LVM_Meta = 12,
    Win_LVM_Data = 13,
};
inline constexpr std::array<const char*, 14> kPartitionTypeNames = {
    "Unknown", "Other",     "Linux_Data", "Linux_Swap",   "Linux_RAID",     "Linux_LVM",    "FAT",
    "NTFS",    "Apple_HFS", "Apple_RAID", "Win_Reserved", "Win_Basic_Data", "Win_LVM_Meta", "Win_LVM_Data"};
// The name of a partition type; "Unknown" for a value outside the table.
const char* PartitionTypeName(TPartitionType type) noexcept;

// An inclusive range of block numbers.
struct BlockSpan {
    uint64_t first = 0;
    uint64_t last = 0;
    uint64_t count() const { return last - first + 1; }
    bool operator==(const BlockSpan&) const = default;
};

// What a read could not deliver. The blocks in zeroFilled hold zeros in place of disk data: known bad
// blocks that were skipped, blocks whose read failed, and blocks left unread after a read gave up. The
// spans are ascending, disjoint and merged where they touch.
struct ReadStatus {
    std::vector<BlockSpan> zeroFilled;
    uint64_t zeroFilledBlocks = 0;
    // The read stopped trying after too many failures; the rest of the request holds zeros.
    bool gaveUp = false;
    // A read of several blocks inside a RunReadScope failed: nothing of it was narrowed down or listed
    // but its first runDoneBlocks, which hold what the disk gave (zeroFilled lists the blocks among them
    // that were skipped as listed bad). runFailedAt: the device failed at the block after those, which
    // is known only where it delivers the bytes before a failure (else the failure is anywhere after).
    bool runFailed = false;
    bool runFailedAt = false;
    uint64_t runDoneBlocks = 0;

    bool skipped() const { return zeroFilledBlocks != 0; }
    // Appends a span above every span held so far.
    void addZeroFilled(uint64_t firstBlock, uint64_t count);
    // Appends the blocks of spans (ascending, as zeroFilled holds them) that lie in [firstBlock, end).
    void addZeroFilledWithin(const std::vector<BlockSpan>& spans, uint64_t firstBlock, uint64_t end);
    void clear();
};

// Block reads of a disk never ask for more than this through the translation path, and byte reads
// never ask for more than this at once.
inline constexpr uint32_t kMaxTranslatedBlocks = 0x4000;
inline constexpr uint32_t kTranslationBufBytes = 0x800000;
inline constexpr uint32_t kMaxReadBytes = 0x800000;
// FErrorFreeBlocks at and above which a request is read in one piece.
inline constexpr uint32_t kErrorFreeBlocksFull = 100;

class TDisk : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TDisk)

    TDisk();
    ~TDisk() override;
    TDisk(const TDisk&) = delete;
    TDisk& operator=(const TDisk&) = delete;

    // --- identity and geometry ---
    // "Disk_%s_%s_%d_%d_%d" (device path, name, block count, block size, physical block size), or the
    // filtered disk's ID.
    virtual std::string getID() const;
    virtual uint64_t getBlockSize() const;
    virtual uint64_t getBlockCount() const;
    uint64_t getSize() const;
    // The bytes past the last whole block: an image file whose length is no multiple of the block size
    // ends in a partial block that no block number reaches. The whole-disk tools move them with readTail
    // and writeTail; everything else sees the whole blocks only. Forwarded by a filter.
    uint64_t getTailBytes() const;
    // Every byte of the disk: the whole blocks and the tail.
    uint64_t getTotalBytes() const { return getSize() + getTailBytes(); }
    // The kind's name for the disk information window (see GetDiskClassName).
    virtual const char* diskKindName() const noexcept { return "TDisk"; }

    // Sets this disk's own block size from the device's physical block size (never forwarded). A raw CD
    // sector of 2352 bytes gives 2048-byte blocks at byte 16 of each sector. 0 is refused.
    void setBlockSize(uint32_t physicalSize);
    void setBlockCount(uint64_t count);
    uint32_t getBlockSizeLog2() const { return fBlockSizeLog2; }
    uint32_t getBlockSizeMask() const { return fBlockSizeMask; }
    uint32_t getPhysicalBlockSize() const { return fPhysicalBlockSize; }
    uint32_t getPhysicalBlockOfs() const { return fPhysicalBlockOfs.load(std::memory_order_relaxed); }
    // Byte offset of each logical block inside its physical block (the scan's block-offset detection).
    // Refused (false, logged) when it does not lie inside one physical block.
    bool setPhysicalBlockOfs(uint32_t ofs);

    // --- open and close (counted; forwarded by a filter) ---
    // A read-only open of a disk open writable only counts; a writable open of a disk open read-only
    // closes the device and opens it writable, keeping the count of the earlier openings.
    bool open(bool writable);
    // One close per successful open; the device closes when the count reaches 0.
    void close();
    int32_t getLockCount() const;
    bool isWritable() const;

    // Closes the partitions and the device through the counted close, as often as they are open, and
    // empties the partition list. The owner calls it before destroying the disk; no virtual call may run
    // from a destructor.
    void teardown();

    // --- reading and writing ---
    // Fills out with the logical blocks from firstBlock on; out holds a whole number of blocks. Blocks
    // that cannot be read come back as zeros and are listed in status. False when out is not a whole
    // number of blocks, the range leaves the disk or the disk is not open (out untouched), or when the
    // read gave up (out filled, status.gaveUp).
    bool readBlocks(std::span<uint8_t> out, uint64_t firstBlock);
    bool readBlocks(std::span<uint8_t> out, uint64_t firstBlock, ReadStatus& status);
    // Fills out (at most 8 MiB) with the bytes at a byte offset; false for a range off the disk or a
    // failed read.
    bool read(std::span<uint8_t> out, uint64_t offset);
    bool read(std::span<uint8_t> out, uint64_t offset, ReadStatus& status);
    // The same by one read of the whole blocks the bytes lie in (into a buffer of the thread's), the bytes
    // copied out: a part of a file that starts or ends inside a block is read as its own blocks, as whole
    // blocks are read (a cache reads them around its lines for a ReadOnceScope), not through the cache
    // line around them. Zeros in place of unreadable blocks are noted for the bytes asked for alone.
    bool readByBlocks(std::span<uint8_t> out, uint64_t offset);
    // The device's sector, where it is smaller than a block of this disk (an ISO image's 2048-byte blocks
    // lie in a file on a disk of 512-byte sectors); 0 where a block is the least the device reads. A read
    // that hands back zeros for a block reads that block again sector by sector (readSectors): only the
    // sectors that fail stay zeros, and only they are noted. Forwarded by a filter and by a range of a
    // parent disk.
    uint32_t getSectorBytes() const;
    // Reads whole sectors (getSectorBytes) at a byte offset of this disk straight from the device, past the
    // cache and the bad-block list; false when the device fails them. A sector that failed once is not
    // read again (a failing drive is not hammered): false at once.
    bool readSectors(std::span<uint8_t> out, uint64_t offset);
    // Writes count blocks. Refused while a read simulation switch is on. A closed disk is opened writable
    // for the write and closed again; a disk open read-only is reopened writable.
    bool writeBlocks(uint32_t count, const void* buffer, uint64_t firstBlock);
    // Reads or writes the whole tail (the span holds getTailBytes() bytes); false when there is no tail,
    // the span has another size or the transfer failed (a device error). Writing is refused while a read
    // simulation switch is on; a disk open read-only is reopened writable for it, as for writeBlocks.
    bool readTail(std::span<uint8_t> out);
    bool writeTail(std::span<const uint8_t> in);
    // Writing by byte offset is not provided: false, nothing changes.
    virtual bool write(uint32_t size, const void* buffer, uint64_t offset);
    // Ends a series of writes.
    void finishWriteOperation();
    // A whole-disk pass (image, copy, refresh, surface scan) reads each block once: while it runs, reads
    // bypass the system's file cache where the file allows it, so that a read-ahead window that fails
    // around one bad sector does not fail the blocks that can be read, and the cache is not filled with
    // what is not read again. Counted: every true is undone by one false. Block devices are read so at
    // all times. Forwarded by a filter and by a range of a parent disk.
    virtual void setUncachedReads(bool on);
    // Proves that the disk can be written by reading its last block and writing the same bytes back.
    // A block that cannot be read is never written. On success the disk stays open (one more writable
    // opening) for the operation that follows.
    bool PerformTestWrite();

    // --- partitions (forwarded by a filter) ---
    // Reads the partition tables and fills the partition list (through ScanPartitionTable).
    virtual bool scanPartitionTable();
    uint32_t getPartitionCount() const;
    // The partition at the index; nullptr outside the list.
    TDisk* getPartition(uint32_t index) const;
    TDisk* findPartitionByID(const std::string& id) const;
    // Takes the partition; false (and the partition is torn down and freed) when one with the same ID is
    // listed already.
    bool addPartition(std::unique_ptr<TDisk> partition);
    void clearPartitionList();
    // Empties the partition list and hands its partitions over, open or not, to be freed once nothing
    // holds them (the owner tears each down first).
    std::vector<std::unique_ptr<TDisk>> takePartitionList();
    // By first block, ascending; entries that are not partitions keep their places.
    void sortPartitionList();
    // A copy of the block ranges that hold partition tables.
    TRangeCollection getPartitionTableRanges() const;
    void setPartitionTableRanges(const TRangeCollection& ranges);

    // True for a kind that is a block range of a parent disk.
    virtual bool isPartition() const { return false; }
    // The disk this one is a block range of, and where on it this one starts (bytes); nullptr for a disk
    // that is no such range.
    virtual TDisk* containingDisk(uint64_t& firstByte) const {
        firstByte = 0;
        return nullptr;
    }

    // A volume or partition on this disk that claims bytes up to claimedEnd (exclusive, a byte offset of
    // this disk) past the end of the image or device it lies on: warned about once per image, the first
    // such note kept for the user. what names the claimant ("partition \"Part00\"", "the NTFS volume").
    // True when the claim runs past the end.
    bool noteEndsEarly(const std::string& what, uint64_t claimedStart, uint64_t claimedEnd);
    // The note of an image that ends early (of the image this disk lies on); empty when there is none.
    std::string endsEarlyNote() const;
    // The byte of the image or device this disk lies on (through filters and partitions) where this disk's
    // byte `offset` lies: what a message gives the user, who knows the disk, not the partition. offset
    // itself where that cannot be told.
    uint64_t outermostByte(uint64_t offset) const;

    virtual void dump();

    // --- attributes (forwarded by a filter unless said otherwise) ---
    uint64_t getErrorCounter() const;
    void incErrorCounter(uint64_t amount = 1);
    bool isLost() const;
    void setLost(bool lost);
    bool isWholePhysicalDisk() const;
    void setWholePhysicalDisk(bool whole);
    TDiskType getDiskType() const;
    void setDiskType(TDiskType type);
    std::string getDevicePath() const;
    void setDevicePath(const std::string& path);
    std::string getMountPoint() const;
    void setMountPoint(const std::string& mountPoint);
    std::string getName() const;
    void setName(const std::string& name);
    uint64_t getFileSystemOffset() const;
    void setFileSystemOffset(uint64_t offset);
    // This disk's own fields (never forwarded).
    std::string getInterface() const { return fInterface; }
    void setInterface(const std::string& text) { fInterface = text; }
    uint64_t getParentBaseBlock() const { return fParentBaseBlock; }
    void setParentBaseBlock(uint64_t block) { fParentBaseBlock = block; }
    TPartitionType getPartType() const { return fPartType; }
    void setPartType(TPartitionType type) { fPartType = type; }
    bool getIsFilteredDisk() const { return fIsFilteredDisk; }

    // The innermost disk of the filter chain (this disk when it filters none).
    TDisk* getFilteredDisk();
    const TDisk* getFilteredDisk() const;
    // The disk this one filters directly; nullptr for a disk that filters none.
    TDisk* filteredDisk() const { return fFilteredDisk; }

    // The bad-block list of this disk (a filter's own list is never used: reads go to the filtered disk).
    TBadBlockMan& badBlockMan() const { return *fBadBlockMan; }
    bool AutoAddBadBlocks() const { return fAutoAddBadBlocks.load(std::memory_order_relaxed); }
    void setAutoAddBadBlocks(bool on) { fAutoAddBadBlocks.store(on, std::memory_order_relaxed); }
    bool AutoSkipBadBlocks() const { return fAutoSkipBadBlocks.load(std::memory_order_relaxed); }
    void setAutoSkipBadBlocks(bool on) { fAutoSkipBadBlocks.store(on, std::memory_order_relaxed); }
    bool FastBadBlockSkipping() const { return fFastBadBlockSkipping.load(std::memory_order_relaxed); }
    void setFastBadBlockSkipping(bool on) { fFastBadBlockSkipping.store(on, std::memory_order_relaxed); }
    // Blocks read without a failure since the last failure, at most 100.
    uint32_t getErrorFreeBlocks() const { return fErrorFreeBlocks.load(std::memory_order_relaxed); }

protected:
    // Makes this disk a filter over disk, which it does not own.
    void setFilteredDisk(TDisk* disk);
    // Makes this disk a filter over disk, which it owns and frees (no kind of the disk layer does this).
    void setFilteredDisk(std::unique_ptr<TDisk> disk);

    // --- device operations of a kind; called with the disk's device lock held ---
    virtual bool openImpl(bool writable) = 0;
    virtual void closeImpl() = 0;
    // Read or write physical blocks at firstBlock (the same numbers as logical blocks); out holds a whole
    // number of physical blocks (deviceBlockBytes each).
    virtual bool readBlocksImpl(std::span<uint8_t> out, uint64_t firstBlock) = 0;
    virtual bool writeBlocksImpl(uint32_t count, const void* buffer, uint64_t firstBlock) = 0;
    virtual void finishWriteOperationImpl() {}
    // The device's own sector where it is smaller than the block (0 where it is not), and the read of
    // whole such sectors at a byte offset of the device; called with the device lock held.
    virtual uint32_t deviceSectorBytes() const { return 0; }
    virtual bool readSectorsImpl(std::span<uint8_t>, uint64_t) { return false; }
    // The tail's device transfers; a kind without a tail has none.
    virtual bool readTailImpl(std::span<uint8_t>) { return false; }
    virtual bool writeTailImpl(std::span<const uint8_t>) { return false; }
    // Set by a kind when it learns its size (never forwarded).
    void setTailBytes(uint64_t bytes) { fTailBytes.store(bytes, std::memory_order_relaxed); }

    // The bodies behind readBlocks, read and writeBlocks, for kinds that read differently (partition,
    // cache). out of doReadBlocks holds a whole number of logical blocks.
    virtual bool doReadBlocks(std::span<uint8_t> out, uint64_t firstBlock, ReadStatus& status);
    virtual bool doRead(std::span<uint8_t> out, uint64_t offset, ReadStatus& status);
    virtual bool doWriteBlocks(uint32_t count, const void* buffer, uint64_t firstBlock);

    // Range check, device read under the shared device lock, and the test simulations.
    bool readBlocksImplCaller(std::span<uint8_t> out, uint64_t firstBlock);
    // The size of the blocks the device operations count: the physical block size, or the logical one
    // when no physical size is set.
    uint64_t deviceBlockBytes() const { return fPhysicalBlockSize ? fPhysicalBlockSize : fBlockSize; }
    // The device write under the shared device lock, with its range check.
    bool writeBlocksImplCaller(uint32_t count, const void* buffer, uint64_t firstBlock);

    // Set by a kind's openImpl: the mode of the current opening.
    void setWritableMode(bool writable) { fWritable = writable; }
    // The open count as the counted open sees it; a kind that opens in its constructor sets it to 1.
    // Only from the constructor or from a device operation (the device lock is held then).
    void setLockCountUnlocked(int32_t count) { fLockCount = count; }
    int32_t lockCountUnlocked() const { return fLockCount; }
    // The device lock held exclusively: no open, close, read or write runs meanwhile.
    std::unique_lock<std::shared_mutex> lockDevice() const { return std::unique_lock(fDeviceLock); }

    // Partition and cache reach the device operations of the disk they sit on.
    friend class TPartition;
    friend class TCachedDisk;

private:
    bool openUnlocked(bool writable);
    void closeUnlocked();
    // Makes the disk writable for one write: a closed disk is opened for it alone (wasOpen false: close it
    // after the write), one open read-only is reopened writable and keeps its count.
    bool openForOneWrite(bool& wasOpen);
    bool needsTranslation() const;
    bool readPiece(uint64_t first, uint64_t count, uint8_t* dest);
    bool translatedRead(uint64_t first, uint64_t count, uint8_t* dest);

    TDisk* fFilteredDisk = nullptr;
    bool fIsFilteredDisk = false;
    std::unique_ptr<TDisk> fOwnedFilteredDisk;

    mutable std::mutex fAttrLock;  // the texts below
    std::string fDevicePath;
    std::string fMountPoint;
    std::string fName;
    std::string fInterface;
    std::string fEndsEarlyNote;

    uint64_t fParentBaseBlock = 0;
    uint64_t fBlockSize = 512;
    uint32_t fBlockSizeLog2 = 9;
    uint32_t fBlockSizeMask = 511;
    std::atomic<uint64_t> fBlockCount{0};
    std::atomic<uint64_t> fTailBytes{0};
    std::atomic<TDiskType> fDiskType{TDiskType::Unknown};
    std::atomic<bool> fLost{false};
    std::atomic<bool> fWholePhysicalDisk{true};
    std::atomic<uint64_t> fErrorCounter{0};
    std::atomic<uint64_t> fFileSystemOffset{0};
    // Changed by the scan's block-offset detection while other threads (the cache's read-ahead) may read.
    std::atomic<uint32_t> fPhysicalBlockOfs{0};
    uint32_t fPhysicalBlockSize = 0;
    TPartitionType fPartType = TPartitionType::Unknown;

    // Open count and mode; exclusive for open and close, shared around device reads and writes.
    mutable std::shared_mutex fDeviceLock;
    int32_t fLockCount = 0;
    bool fWritable = false;

    mutable std::mutex fPartitionsLock;
    std::vector<std::unique_ptr<TDisk>> fPartitions;
    TRangeCollection fPartitionTableRanges;  // under fPartitionsLock

    std::unique_ptr<TBadBlockMan> fBadBlockMan;
    // Sectors (byte offset / sector size) that readSectors found unreadable, at most kMaxBadSectors.
    static constexpr size_t kMaxBadSectors = 1 << 16;
    std::mutex fBadSectorsLock;
    std::unordered_set<uint64_t> fBadSectors;
    std::atomic<uint32_t> fErrorFreeBlocks{kErrorFreeBlocksFull};
    std::atomic<bool> fAutoAddBadBlocks{true};
    std::atomic<bool> fAutoSkipBadBlocks{true};
    std::atomic<bool> fFastBadBlockSkipping{false};
};

// Uncached reads of a disk (setUncachedReads) for the scope's life.
class UncachedReadsScope {
public:
    explicit UncachedReadsScope(TDisk* disk) : fDisk(disk) {
        if (fDisk) fDisk->setUncachedReads(true);
    }
    ~UncachedReadsScope() {
        if (fDisk) fDisk->setUncachedReads(false);
    }
    UncachedReadsScope(const UncachedReadsScope&) = delete;
    UncachedReadsScope& operator=(const UncachedReadsScope&) = delete;

private:
    TDisk* fDisk;
};

// While one lives on a thread, a read or write by that thread that fails on a disk below `disk` (a
// partition's reads and writes go to its parent) counts in disk's error counter too, so that the disk the
// user chose counts what failed under it. Scopes nest.
class ErrorTallyScope {
public:
    explicit ErrorTallyScope(TDisk& disk);
    ~ErrorTallyScope();
    ErrorTallyScope(const ErrorTallyScope&) = delete;
    ErrorTallyScope& operator=(const ErrorTallyScope&) = delete;

private:
    friend class TDisk;
    TDisk& fDisk;
    ErrorTallyScope* fOuter;
};

// While one lives on a thread, a read of several blocks by that thread is tried as a whole: where it
// fails, readBlocks gives false with status.runFailed at once, lists nothing and adds nothing to the
// bad-block list, so that a whole-disk pass can go on past the failure and narrow it down later. Blocks
// listed bad are still skipped (zero-filled and listed in status), and a read of one block is read as
// always. Scopes nest.
class RunReadScope : public ThreadScope<RunReadScope> {};

// While one lives on a thread, a read of several blocks by that thread is only a try, with another way to
// read the same blocks behind it: it is read as inside a RunReadScope, and a run that fails also leaves
// the disk as it found it (its count of blocks read without error stays), so that the reads that follow
// read as they would have without the try. It reaches through the disks that pass a read on (a partition
// to its parent), not the reads a device makes of other disks for its own (a RAID set of its members):
// those read as always. Scopes nest.
class RunTryScope : public ThreadScope<RunTryScope> {};

// "TDisk", "TCachedDisk", "TImageDisk", "TRaidDisk", "TFileSystemSimDisk", "TSparseDisk" or
// "TRAIDSimulatorDisk" by the most specific kind; "Unknown type" for no disk.
std::string GetDiskClassName(const TDisk* disk);

// --- test switches of the disk layer ---
// "-SIMREADERRORS" turns every successful device read past block 0 into a failure; "-SIMCORRUPTDISK"
// overwrites one hundred bytes of each such read with 0xFF. They change only what is read: while one is
// on, every write to a disk is refused.
// Reads the switches from the command line (argv[0] is the program), compared after ASCII upper-casing.
void InitDiskModule(int argc, const char* const* argv);
void SetSimulateReadErrors(bool on);
void SetSimulateCorruptDisk(bool on);
bool SimulateReadErrors();
bool SimulateCorruptDisk();
bool DiskSimulationActive();

}  // namespace salvor
