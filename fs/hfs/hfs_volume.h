#pragma once
// THFSVolume: an HFS+ or HFSX volume, also one embedded in an HFS wrapper. The mount reads the volume
// header at its header offset (1024 by default; the scan sets another one for an alternate header),
// opens the extents overflow and catalog B-trees and reads the allocation bitmap in pages on demand.
// Files are read through their forks: the eight extents of the catalog record, continued by the records
// of the extents overflow file.
//
// A volume whose header reads and passes its checks mounts even when its catalog cannot be opened: the
// fault is said (getMountFaults) and the root cannot be listed.
//
// Every B-tree search reads its nodes into fresh buffers, walks index nodes downwards only (height by
// height) and leaves forward with a set of the nodes seen, so a damaged or hostile tree ends a search
// instead of looping. Made by the mounter (registered for TFileSystemType::HFS) or by the HFS+ scan.
// Mounted by one thread; afterwards any thread may read through it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "disk/unreadable_reads.h"
#include "engine/volume.h"
#include "fs/hfs/hfs_layout.h"

namespace salvor {

class THFSVolume : public TVolume {
public:
    SALVOR_CLASS_NAME(THFSVolume)

    // Bitmap pages kept in memory, each kBitmapPageBytes.
    static constexpr size_t kBitmapPageBytes = 1 << 20;
    static constexpr size_t kMaxCachedPages = 32;
    // A fork is followed through at most this many extents (a file of a million fragments).
    static constexpr size_t kMaxForkExtents = 1 << 20;
    // The records one folder listing takes at most.
    static constexpr size_t kMaxFolderEntries = 4 << 20;

    THFSVolume(TDisk* disk, TScanParams* scanParams);
    ~THFSVolume() override;

    // --- mount ---
    bool mount(bool addRootItem) override;
    std::unique_ptr<TVolumeItem> makeRootItem() override;
    // The volume header's offset from the volume start: 1024, or where the scan found an alternate header.
    int64_t getHeaderOffset() const { return fHeaderOfs; }
    void setHeaderOffset(int64_t ofs) { fHeaderOfs = ofs; }
    const hfs::VolumeHeader& header() const { return fHeader; }
    bool hasCatalog() const { return fCatalog.open; }
    bool hasBitmap() const { return fBitmapReadable; }
    bool volumeNameFound() const { return fNameFound; }
    uint32_t catalogNodeSize() const { return fCatalog.open ? fCatalog.header.nodeSize : 0; }

    // --- allocation ---
    bool isAllocationBlockUsed(int64_t block) override;
    int64_t getTotalAllocBlocks() override { return fHeader.totalBlocks; }
    uint64_t getVolumeBytes() override { return uint64_t{fHeader.totalBlocks} * fHeader.blockSize; }
    // The volume header and its copy with the reserved areas around them, and the special files: the
    // allocation file, the extents overflow and catalog B-trees, the attributes and startup files.
    bool getMetadataRanges(TRangeCollection& ranges) override;

    // --- forks ---
    // What forkExtents does with an extent that leaves the volume. Cut: the list ends before it (a
    // B-tree, which must never read a node from outside). Keep: it stays, and so do the extents after it,
    // which say where they lie whatever it says (a file's, whose readFork gives zeros for it).
    enum class Outside { Cut, Keep };
    // The fork's extents: its first eight, continued by the overflow records of the file's fork in the
    // order of their start blocks. The list ends early (logged) at a missing or out-of-order record, and
    // at an extent outside the volume as outside says.
    hfs::ExtentList forkExtents(uint32_t fileId, uint8_t forkType, const hfs::ForkData& fork,
                                Outside outside = Outside::Cut);
    // What readFork does at a piece of the fork that lies outside the volume or past the disk's end. Stop:
    // the read ends before it. Zeros: it reads as zeros, noted in the thread's UnreadableReadsScope as
    // unreadable sectors are (*metGap set), and the pieces after it are read.
    enum class Gap { Stop, Zeros };
    // Reads up to out.size() bytes of a fork at offset in pieces the disk layer takes; the bytes read
    // before a failure or the end of the extents.
    uint64_t readFork(const hfs::ExtentList& extents, std::span<uint8_t> out, uint64_t offset,
                      Gap gap = Gap::Stop, bool* metGap = nullptr);

    // --- catalog ---
    struct Entry {
        std::string name;
        hfs::CatalogRecord record;
        hfs::RecordRead read = hfs::RecordRead::Whole;
    };
    // The folder and file records of the folder's children in key order. False (logged) when the
    // catalog broke off; what was read before stays in entries.
    bool listFolder(uint32_t folderId, std::vector<Entry>& entries);
    // What a listing saw of the folder itself: its thread record (every folder has one, keyed by its id
    // and no name), catalog keys of it that could not be read, records of it lost to bytes the disk could
    // not read, and whether the catalog broke off there.
    struct FolderFacts {
        bool threadSeen = false;
        uint32_t badKeys = 0;
        uint32_t unreadRecords = 0;
        bool brokeOnUnread = false;
    };
    // The same, each child's name and record handed to `each` as it is read (nothing held meanwhile),
    // with how much of its record could be read. The disk bytes of the records it lost to unreadable
    // sectors are noted in the thread's UnreadableReadsScope; unreadable bytes of the catalog that held
    // none of the folder's records are not.
    using EachEntry =
        std::function<void(std::string&& name, const hfs::CatalogRecord& record, hfs::RecordRead read)>;
    bool listFolder(uint32_t folderId, const EachEntry& each, FolderFacts* facts = nullptr);

private:
    struct Tree {
        const char* name = "";
        uint32_t fileId = 0;
        hfs::BTreeHeader header;
        hfs::ExtentList extents;
        bool open = false;
    };
    bool readHeader();
    // False (logged, *why said) when the tree's extents leave the volume or its header node cannot be read
    // or is refused.
    bool openTree(Tree& tree, const char* name, uint32_t fileId, const hfs::ForkData& fork,
                  std::string* why = nullptr);
    // Node n of the tree in a buffer of its own; nullopt (logged) when it cannot be read. Its bytes that are
    // zeros by failure go to *unread, and are not noted in the thread's scopes: a caller notes those it
    // lost something to (noteUnread).
    std::optional<std::vector<uint8_t>> readNode(const Tree& tree, uint32_t n, UnreadableBytes* unread);
    // The disk ranges of the bytes [from, from + bytes) of node n that are in unread.
    std::vector<UnreadableReadsScope::Range>
    diskRangesOf(const Tree& tree, uint32_t n, const UnreadableBytes& unread, size_t from, size_t bytes);
    void noteUnread(const std::vector<UnreadableReadsScope::Range>& ranges);
    // The records of node n when it is of the kind and height asked for; *unread gets its bytes that are
    // zeros by failure.
    bool readNodeRecords(const Tree& tree, uint32_t n, int8_t kind, std::vector<uint8_t>& buffer,
                         std::vector<hfs::Record>& records, hfs::NodeDescriptor& descriptor,
                         UnreadableBytes& unread);
    // A leaf record as search hands it on, with the disk bytes of it that are zeros by failure (none for a
    // record read whole), for a caller that finds it lost a record to note them.
    struct LeafRecord {
        const hfs::Record& record;
        const std::vector<UnreadableReadsScope::Range>& unread;
    };
    // Walks down from the root to the leaf whose records may hold the first key not sorting before the
    // search key (notAfter answers whether a key sorts at or before it), then forward along the leaves:
    // visit gets each leaf record and answers false to stop. False (logged) when the tree broke off;
    // *brokeOnUnread then says whether bytes the disk could not read broke it (noted as lost).
    bool search(const Tree& tree, const std::function<bool(ByteView key)>& notAfter,
                const std::function<bool(const LeafRecord&)>& visit, bool* brokeOnUnread = nullptr);
    void findVolumeName();
    std::shared_ptr<const std::vector<uint8_t>> bitmapPage(uint64_t page);

    int64_t fHeaderOfs = static_cast<int64_t>(hfs::kHeaderOffset);
    hfs::VolumeHeader fHeader;
    Tree fExtents;
    Tree fCatalog;
    bool fNameFound = false;
    hfs::ExtentList fAllocation;
    uint64_t fBitmapBytes = 0;
    bool fBitmapReadable = false;
    std::mutex fBitmapLock;
    std::map<uint64_t, std::shared_ptr<const std::vector<uint8_t>>> fBitmapPages;
};

}  // namespace salvor
