#include "fs/hfs/hfs_volume.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "core/block_range.h"
#include "core/format.h"
#include "disk/disk.h"
#include "disk/unreadable_reads.h"
#include "engine/mounter.h"
#include "fs/hfs/hfs_item.h"

namespace salvor {

namespace {

const VolumeClassRegistrar kRegistrar(TFileSystemType::HFS, volumeFactoryOf<THFSVolume>());

}  // namespace

THFSVolume::THFSVolume(TDisk* disk, TScanParams* scanParams) : TVolume(disk, scanParams) {
    setKindCode(kKindHFS);
    if (disk && disk->getBlockSize() > 0) setAllocBlockSize(static_cast<int32_t>(disk->getBlockSize()));
}

THFSVolume::~THFSVolume() = default;

// --- mount ---

bool THFSVolume::mount(bool addRootItem) {
    TVolume::mount(addRootItem);
    bool result = false;
    try {
        log(TLogLevel::Debug, "mount");
        if (const TDisk* disk = getDisk(); disk && disk->getFileSystemOffset() != 0) {
            // A partition the scan found at an alternate header says where that header lies.
            fHeaderOfs = static_cast<int64_t>(disk->getFileSystemOffset());
            log(TLogLevel::Info, "volume header offset from the partition: %d", fHeaderOfs);
        }
        if (readHeader()) {
            if (fCatalog.open)
                findVolumeName();
            else
                setName(Format("HFS+ %d", getDiskOffset()));
            if (addRootItem && !getRootItem()) setRootItem(makeRootItem());
            result = true;
        }
    } catch (const std::exception& e) {
        logCaught(e);
    }
    setFlag(flag_bsondisk, result);
    setFlag(flag_mountSuccess, result);
    return result;
}

std::unique_ptr<TVolumeItem> THFSVolume::makeRootItem() {
    return std::unique_ptr<TVolumeItem>(THFSVolumeItem::CreateRoot(getName(), this));
}

bool THFSVolume::readHeader() {
    fExtents = {};
    fCatalog = {};
    fAllocation = {};
    fBitmapReadable = false;
    fNameFound = false;
    clearMountFaults();
    {
        std::scoped_lock lock(fBitmapLock);
        fBitmapPages.clear();
    }
    uint8_t raw[hfs::kHeaderSize];
    if (fHeaderOfs < 0 || !read(raw, fHeaderOfs)) {
        log(TLogLevel::Debug, "cannot read the volume header at %d", fHeaderOfs);
        return false;
    }
    const hfs::MasterDirectoryBlock mdb = hfs::readMasterDirectoryBlock(ByteView(raw, sizeof raw));
    if (mdb.signature == hfs::kSigHfs) {
        const auto embedded = mdb.embeddedOffset();
        if (!embedded) {
            // A plain HFS volume: its catalog is of another format, which this reader does not read.
            log(TLogLevel::Info, "plain HFS volume at disk byte %d: not read", getDiskOffset());
            return false;
        }
        const int64_t at = getDiskOffset() + static_cast<int64_t>(*embedded);
        log(TLogLevel::Info, "HFS wrapper: embedded HFS+ volume at offset %d", *embedded);
        setDiskOffset(at);
        if (getDiskOffset() != at || !read(raw, fHeaderOfs)) {
            log(TLogLevel::Warning, "the embedded HFS+ volume at disk byte %d cannot be read", at);
            return false;
        }
    }
    fHeader = hfs::readVolumeHeader(ByteView(raw, sizeof raw));
    if (!hfs::isHfsPlusSignature(fHeader.signature)) {
        log(TLogLevel::Debug, "not an HFS volume (diskOfs=%d, volumeHeaderOfs=%d, sig=%02x,%02x)",
            getDiskOffset(), fHeaderOfs, raw[0], raw[1]);
        return false;
    }
    std::string why;
    if (!hfs::checkVolumeHeader(fHeader, &why)) {
        log(TLogLevel::Warning, "HFS+ volume header at disk byte %d refused: %s",
            getDiskOffset() + fHeaderOfs, why);
        return false;
    }
    setAllocBlockSize(static_cast<int32_t>(fHeader.blockSize));
    setFirstAllocBlockOfs(0);
    log(TLogLevel::Info,
        "HFS+ volume at disk byte %d: signature %04X, %d files, %d folders, %d blocks of %d bytes",
        getDiskOffset(), fHeader.signature, fHeader.fileCount, fHeader.folderCount, fHeader.totalBlocks,
        fHeader.blockSize);
    // Without the extents overflow file only files of more than eight fragments are cut short.
    if (fHeader.extentsFile.logicalSize != 0 &&
        !openTree(fExtents, "ExtentsOverflowFile", hfs::kExtentsFileId, fHeader.extentsFile))
        log(TLogLevel::Warning,
            "no extents overflow file: fragmented files read only their first eight extents");
    // Without the catalog no folder can be listed, but the header read and checked is a volume all the
    // same: it mounts, says why, and its root cannot be read (never an empty volume, nor no volume).
    if (std::string fault;
        !openTree(fCatalog, "CatalogFile", hfs::kCatalogFileId, fHeader.catalogFile, &fault))
        noteMountFault("the catalog file cannot be read (" + fault + "): no folder or file can be listed");
    fAllocation = forkExtents(hfs::kAllocationFileId, hfs::kDataFork, fHeader.allocationFile);
    fBitmapBytes = std::min<uint64_t>(fHeader.allocationFile.logicalSize, ceilDiv(fHeader.totalBlocks, 8));
    fBitmapReadable = fBitmapBytes > 0 && bitmapPage(0) != nullptr;
    if (!fBitmapReadable)
        log(TLogLevel::Warning, "the allocation file cannot be read: no block counts as used");
    return true;
}

bool THFSVolume::openTree(Tree& tree, const char* name, uint32_t fileId, const hfs::ForkData& fork,
                          std::string* why) {
    tree = {};
    tree.name = name;
    tree.fileId = fileId;
    auto refuse = [&](std::string reason) {
        log(TLogLevel::Warning, "%s: %s", name, reason);
        if (why) *why = std::move(reason);
        return false;
    };
    // The extents file maps itself with its eight extents alone; the catalog may continue in it.
    tree.extents =
        fileId == hfs::kExtentsFileId ? hfs::firstExtents(fork) : forkExtents(fileId, hfs::kDataFork, fork);
    if (!hfs::extentsFit(tree.extents, fHeader.totalBlocks)) return refuse("its extents leave the volume");
    uint8_t first[hfs::kNodeDescriptorSize + 106];
    {
        // A failing disk gives zeros for what it cannot read: that is no damaged header.
        const UnreadableReadsScope unreadable;
        const uint64_t got = readFork(tree.extents, first, 0);
        if (unreadable.any()) return refuse("sectors of its header node are unreadable");
        if (got != sizeof first) return refuse("its header node cannot be read");
    }
    std::string reason;
    const auto header = hfs::readBTreeHeader(ByteView(first, sizeof first), &reason);
    if (!header) return refuse("its header node is damaged: " + reason);
    tree.header = *header;
    // Nodes past the fork are never read: the node count is bounded by what the extents hold.
    const uint64_t nodesMapped = tree.extents.blocks * fHeader.blockSize / header->nodeSize;
    if (nodesMapped < tree.header.totalNodes) {
        log(TLogLevel::Warning, "%s: %d nodes, of which its extents hold %d", name, tree.header.totalNodes,
            nodesMapped);
        tree.header.totalNodes = static_cast<uint32_t>(nodesMapped);
    }
    log(TLogLevel::Debug, "%s: node size %d, %d nodes, depth %d, root %d", name, tree.header.nodeSize,
        tree.header.totalNodes, tree.header.depth, tree.header.rootNode);
    tree.open = true;
    return true;
}

void THFSVolume::findVolumeName() {
    // The root folder's thread record names it: the volume name.
    const uint32_t root = hfs::kRootFolderId;
    std::optional<hfs::CatalogKey> thread;
    search(
        fCatalog,
        [&](ByteView key) {
            const auto k = hfs::readCatalogKey(key);
            return k && (k->parentId < root || (k->parentId == root && !k->hasName));
        },
        [&](const LeafRecord& leaf) {
            const hfs::Record& r = leaf.record;
            // A record that could not be read whole gives no name: the volume goes without one.
            if (r.lost || r.keyUnread.touches(0, 6)) return true;
            const auto k = hfs::readCatalogKey(r.key);
            if (!k || k->parentId < root) return true;
            if (k->parentId == root && !k->hasName && !r.dataUnread.any())
                thread = hfs::readThreadRecord(r.data);
            return false;
        });
    if (thread && !thread->name.empty()) {
        setName(thread->name);
        setLabel(thread->name);
        fNameFound = true;
        log(TLogLevel::Info, "volume name: %s", thread->name);
    } else {
        log(TLogLevel::Warning, "the root folder's thread record is missing: the volume has no name");
        setName(Format("HFS+ %d", getDiskOffset()));
    }
}

// --- B-trees ---

std::optional<std::vector<uint8_t>> THFSVolume::readNode(const Tree& tree, uint32_t n,
                                                         UnreadableBytes* unread) {
    if (n >= tree.header.totalNodes) {
        log(TLogLevel::Warning, "%s: node %d is beyond its %d nodes", tree.name, n, tree.header.totalNodes);
        return std::nullopt;
    }
    if (unread) *unread = {};
    std::vector<uint8_t> node(tree.header.nodeSize);
    const uint64_t first = uint64_t{n} * tree.header.nodeSize;
    // Isolated: a sector of a node that holds nothing a caller needs (free space between the records and
    // their offsets) costs nothing; the caller notes what it lost.
    const UnreadableReadsScope zeros(UnreadableReadsScope::Nesting::Isolated);
    if (readFork(tree.extents, node, first) != node.size()) {
        log(TLogLevel::Warning, "%s: node %d cannot be read", tree.name, n);
        return std::nullopt;
    }
    if (unread) {
        // The node may lie in several extents: each piece's bytes are looked up where it lies.
        const uint64_t diskOfs = static_cast<uint64_t>(std::max<int64_t>(getDiskOffset(), 0));
        for (size_t at = 0; at < node.size();) {
            const auto m = hfs::mapForkOffset(tree.extents, fHeader.blockSize, first + at);
            if (!m || m->length == 0) break;
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(node.size() - at, m->length));
            unread->append(UnreadableBytes::within(zeros, diskOfs + m->volumeOfs, piece), at);
            at += piece;
        }
    }
    return node;
}

std::vector<UnreadableReadsScope::Range> THFSVolume::diskRangesOf(const Tree& tree, uint32_t n,
                                                                  const UnreadableBytes& unread, size_t from,
                                                                  size_t bytes) {
    std::vector<UnreadableReadsScope::Range> ranges;
    const uint64_t diskOfs = static_cast<uint64_t>(std::max<int64_t>(getDiskOffset(), 0));
    const uint64_t first = uint64_t{n} * tree.header.nodeSize;
    const UnreadableBytes part = unread.slice(from, bytes);
    for (const UnreadableBytes::Span& span : part.spans()) {
        for (uint64_t at = from + span.offset, end = at + span.bytes; at < end;) {
            const auto m = hfs::mapForkOffset(tree.extents, fHeader.blockSize, first + at);
            if (!m || m->length == 0) break;
            const uint64_t piece = std::min(end - at, m->length);
            ranges.push_back({diskOfs + m->volumeOfs, piece});
            at += piece;
        }
    }
    return ranges;
}

void THFSVolume::noteUnread(const std::vector<UnreadableReadsScope::Range>& ranges) {
    for (const UnreadableReadsScope::Range& r : ranges)
        UnreadableReadsScope::note(r.offset, r.bytes, getDisk());
}

bool THFSVolume::readNodeRecords(const Tree& tree, uint32_t n, int8_t kind, std::vector<uint8_t>& buffer,
                                 std::vector<hfs::Record>& records, hfs::NodeDescriptor& descriptor,
                                 UnreadableBytes& unread) {
    auto node = readNode(tree, n, &unread);
    if (!node) return false;
    buffer = std::move(*node);
    if (unread.touches(0, hfs::kNodeDescriptorSize)) {
        log(TLogLevel::Warning, "%s: the descriptor of node %d could not be read", tree.name, n);
        return false;
    }
    descriptor = hfs::readNodeDescriptor(ByteView(buffer));
    if (descriptor.kind != kind) {
        log(TLogLevel::Warning, "%s: node %d is of kind %d, not %d", tree.name, n, descriptor.kind, kind);
        return false;
    }
    std::string why;
    auto list = hfs::readRecords(ByteView(buffer), tree.header, &why, unread);
    if (!list) {
        log(TLogLevel::Warning, "%s: node %d refused: %s", tree.name, n, why);
        return false;
    }
    records = std::move(*list);
    return true;
}

bool THFSVolume::search(const Tree& tree, const std::function<bool(ByteView key)>& notAfter,
                        const std::function<bool(const LeafRecord&)>& visit, bool* brokeOnUnread) {
    if (brokeOnUnread) *brokeOnUnread = false;
    if (!tree.open || tree.header.depth == 0) return tree.open;  // an empty tree
    std::vector<uint8_t> buffer;
    std::vector<hfs::Record> records;
    hfs::NodeDescriptor d;
    UnreadableBytes unread;
    uint32_t node = tree.header.rootNode;
    // A node the walk cannot go through for bytes the disk could not read (its descriptor, the record that
    // leads on): what lies below or after it is lost to them.
    auto lostAt = [&](uint32_t n) {
        noteUnread(diskRangesOf(tree, n, unread, 0, tree.header.nodeSize));
        if (brokeOnUnread) *brokeOnUnread = true;
        return false;
    };
    auto refusedAt = [&](uint32_t n) {
        return unread.touches(0, hfs::kNodeDescriptorSize) ? lostAt(n) : false;
    };
    // Down the index levels: each step goes one level lower, so the walk ends after depth steps.
    for (uint32_t height = tree.header.depth; height > 1; --height) {
        if (!readNodeRecords(tree, node, hfs::kIndexNode, buffer, records, d, unread)) return refusedAt(node);
        if (d.height != height || records.empty()) {
            log(TLogLevel::Warning, "%s: index node %d has height %d and %d records where %d was expected",
                tree.name, node, d.height, records.size(), height);
            return false;
        }
        // The last record read whose key sorts at or before the search key; else the first one read. Records
        // that could not be read are passed over: going down left of where the key lies costs only steps
        // along the leaves, but a record before the first one read may be where it lies.
        size_t pick = records.size();
        for (size_t i = 0; i < records.size(); ++i) {
            if (records[i].touchesUnread()) continue;
            if (pick == records.size()) {
                pick = i;
                continue;
            }
            if (!notAfter(records[i].key)) break;
            pick = i;
        }
        if (pick == records.size() || (pick > 0 && !notAfter(records[pick].key))) {
            log(TLogLevel::Warning, "%s: index node %d: the record that leads to the key could not be read",
                tree.name, node);
            return lostAt(node);
        }
        const auto child = hfs::indexChild(records[pick]);
        if (!child) {
            log(TLogLevel::Warning, "%s: index node %d: record %d names no child", tree.name, node, pick);
            return false;
        }
        node = *child;
    }
    // Along the leaves: each at most once.
    std::set<uint32_t> seen;
    const std::vector<UnreadableReadsScope::Range> none;
    while (node != 0) {
        if (!seen.insert(node).second || seen.size() > tree.header.totalNodes) {
            log(TLogLevel::Warning, "%s: the leaves link back to node %d", tree.name, node);
            return false;
        }
        if (!readNodeRecords(tree, node, hfs::kLeafNode, buffer, records, d, unread)) return refusedAt(node);
        for (const hfs::Record& r : records) {
            if (!r.touchesUnread()) {
                if (!visit({r, none})) return true;
                continue;
            }
            const std::vector<UnreadableReadsScope::Range> lost =
                diskRangesOf(tree, node, unread, r.nodeOfs, r.nodeBytes);
            if (!visit({r, lost})) return true;
        }
        node = d.forward;
    }
    return true;
}

// --- forks ---

hfs::ExtentList THFSVolume::forkExtents(uint32_t fileId, uint8_t forkType, const hfs::ForkData& fork,
                                        Outside outside) {
    hfs::ExtentList list = hfs::firstExtents(fork);
    const uint64_t blockSize = fHeader.blockSize ? fHeader.blockSize : 1;
    const uint64_t wanted = std::max<uint64_t>(fork.totalBlocks, ceilDiv(fork.logicalSize, blockSize));
    if (list.blocks < wanted && fExtents.open && list.extents.size() == 8) {
        // The overflow records of this fork, in the order of their start blocks: each must continue where
        // the extents before it end.
        bool broken = false;
        const bool complete = search(
            fExtents,
            [&](ByteView key) {
                const auto k = hfs::readExtentKey(key);
                return k &&
                       (k->fileId < fileId || (k->fileId == fileId && k->forkType < forkType) ||
                        (k->fileId == fileId && k->forkType == forkType && k->startBlock <= list.blocks));
            },
            [&](const LeafRecord& leaf) {
                const hfs::Record& r = leaf.record;
                // A record whose key could not be read may be of any fork: one of this fork's missing
                // where it lay breaks the run of start blocks below.
                if (r.lost || r.keyUnread.any()) return true;
                const auto k = hfs::readExtentKey(r.key);
                if (!k) return !(broken = true);
                if (k->fileId < fileId || (k->fileId == fileId && k->forkType < forkType)) return true;
                if (k->fileId != fileId || k->forkType != forkType) return false;
                if (k->startBlock < list.blocks) return true;
                if (k->startBlock > list.blocks || r.dataUnread.any()) return !(broken = true);
                // The record holds eight extent descriptors (no sizes in front).
                bool added = false;
                for (size_t i = 0; i < 8 && r.data.has(8 * i, 8); ++i) {
                    const hfs::Extent e{r.data.be32(8 * i), r.data.be32(8 * i + 4)};
                    if (e.count == 0) break;
                    list.add(e);
                    added = true;
                }
                return added && list.blocks < wanted && list.extents.size() < kMaxForkExtents;
            });
        if (broken || !complete)
            log(TLogLevel::Warning, "file %d: its extents overflow records break off after %d blocks", fileId,
                list.blocks);
    }
    for (size_t i = 0; i < list.extents.size(); ++i) {
        const hfs::Extent& e = list.extents[i];
        if (uint64_t{e.start} + e.count > fHeader.totalBlocks) {
            log(TLogLevel::Warning, "file %d: extent %d (%d+%d) leaves the volume%s", fileId, i, e.start,
                e.count, std::string(outside == Outside::Keep ? "" : "; the fork ends before it"));
            if (outside == Outside::Keep) continue;
            hfs::ExtentList cut;
            for (size_t k = 0; k < i; ++k) cut.add(list.extents[k]);
            return cut;
        }
    }
    if (list.blocks < wanted)
        log(TLogLevel::Debug, "file %d: its extents map %d of %d blocks", fileId, list.blocks, wanted);
    return list;
}

uint64_t THFSVolume::readFork(const hfs::ExtentList& extents, std::span<uint8_t> dest, uint64_t offset,
                              Gap gap, bool* metGap) {
    uint8_t* out = dest.data();
    const uint64_t count = dest.size();
    // The volume bytes that lie on the disk: the volume's, cut at the disk's end.
    const TDisk* disk = getDisk();
    const uint64_t diskBytes = disk ? disk->getSize() : 0;
    const uint64_t start = static_cast<uint64_t>(std::max<int64_t>(getDiskOffset(), 0));
    const uint64_t readable = std::min(getVolumeBytes(), diskBytes > start ? diskBytes - start : 0);
    uint64_t done = 0;
    while (done < count) {
        const auto at = hfs::mapForkOffset(extents, fHeader.blockSize, offset + done);
        if (!at || at->length == 0) break;
        uint64_t piece = std::min<uint64_t>({count - done, at->length, kMaxReadBytes});
        if (gap == Gap::Zeros && at->volumeOfs + piece > readable) {
            if (at->volumeOfs >= readable) {
                // Its extent names blocks nowhere on the disk; the extents after it say where they lie.
                const uint64_t n = std::min(count - done, at->length);
                log(TLogLevel::Warning,
                    "fork bytes %d-%d lie at volume byte %d, outside the volume or past the disk's end: read "
                    "as zeros",
                    offset + done, offset + done + n - 1, at->volumeOfs);
                std::memset(out + done, 0, n);
                UnreadableReadsScope::note(start + at->volumeOfs, n);
                if (metGap) *metGap = true;
                done += n;
                continue;
            }
            piece = readable - at->volumeOfs;
        }
        if (at->volumeOfs > static_cast<uint64_t>(INT64_MAX) - piece ||
            !read({out + done, piece}, at->volumeOfs)) {
            log(TLogLevel::Warning, "cannot read %d bytes at volume byte %d", piece, at->volumeOfs);
            break;
        }
        done += piece;
    }
    return done;
}

// --- catalog ---

bool THFSVolume::listFolder(uint32_t folderId, std::vector<Entry>& entries) {
    return listFolder(folderId,
                      [&](std::string&& name, const hfs::CatalogRecord& record, hfs::RecordRead read) {
                          entries.push_back({std::move(name), record, read});
                      });
}

bool THFSVolume::listFolder(uint32_t folderId, const EachEntry& each, FolderFacts* facts) {
    FolderFacts unused;
    FolderFacts& seen = facts ? *facts : unused;
    seen = {};
    size_t count = 0;
    bool tooMany = false;
    // Records whose parent is not known (their key could not be read), met after the last parent read: they
    // are this folder's when they lie between a parent at or before it and one at or after it.
    uint32_t lastParent = 0;
    std::vector<UnreadableReadsScope::Range> unknown;
    uint32_t unknownRecords = 0;
    auto settle = [&](uint32_t nextParent) {
        if (unknownRecords > 0 && lastParent <= folderId && nextParent >= folderId) {
            log(TLogLevel::Warning, "folder %d: %d catalog record(s) that may be its own could not be read",
                folderId, unknownRecords);
            seen.unreadRecords += unknownRecords;
            noteUnread(unknown);
        }
        unknown.clear();
        unknownRecords = 0;
    };
    // A record of this folder that could not be read: what it held is lost to those bytes.
    auto lose = [&](const LeafRecord& leaf, const std::string& name) {
        log(TLogLevel::Warning, "folder %d: the catalog record of %s could not be read; not listed", folderId,
            name);
        ++seen.unreadRecords;
        noteUnread(leaf.unread);
    };
    bool brokeOnUnread = false;
    const bool whole = search(
        fCatalog,
        [&](ByteView key) {
            const auto k = hfs::readCatalogKey(key);
            return k && (k->parentId < folderId || (k->parentId == folderId && !k->hasName));
        },
        [&](const LeafRecord& leaf) {
            const hfs::Record& r = leaf.record;
            if (r.lost || r.keyUnread.touches(0, 6)) {
                ++unknownRecords;
                unknown.insert(unknown.end(), leaf.unread.begin(), leaf.unread.end());
                return true;
            }
            auto k = hfs::readCatalogKey(r.key, r.keyUnread);
            if (!k) {
                log(TLogLevel::Warning, "folder %d: a catalog key cannot be read", folderId);
                ++seen.badKeys;
                return true;
            }
            settle(k->parentId);
            lastParent = k->parentId;
            if (k->parentId < folderId) return true;
            if (k->parentId > folderId) return false;
            if (!k->hasName) {  // the folder's own thread record
                seen.threadSeen = true;
                return true;
            }
            // A name that could not be read whole is cut where the zeros begin.
            if (r.keyUnread.any() && k->name.empty()) {
                lose(leaf, "a child");
                return true;
            }
            if (r.dataUnread.touches(0, 2)) {  // its type is not known
                lose(leaf, k->name);
                return true;
            }
            auto rec = hfs::readCatalogRecord(r.data);
            if (!rec) return true;  // a thread of another kind or a record cut short
            hfs::RecordRead read = hfs::judgeCatalogRecord(*rec, r.dataUnread);
            if (read == hfs::RecordRead::Whole && r.keyUnread.any()) read = hfs::RecordRead::InPart;
            if (read != hfs::RecordRead::Whole)
                log(TLogLevel::Warning, "folder %d: the catalog record of %s could not be read %s", folderId,
                    k->name,
                    std::string(read == hfs::RecordRead::InPart ? "whole"
                                                                : "where it says where its data lie"));
            if (count >= kMaxFolderEntries) return !(tooMany = true);
            ++count;
            each(std::move(k->name), *rec, read);
            return true;
        },
        &brokeOnUnread);
    // The walk ended at the last leaf, or broke off: what could not be read after the last parent may be
    // this folder's.
    settle(UINT32_MAX);
    seen.brokeOnUnread = brokeOnUnread;
    if (tooMany) log(TLogLevel::Warning, "folder %d: listing ends after %d entries", folderId, count);
    if (!whole)
        log(TLogLevel::Warning, "folder %d: the catalog breaks off after %d entries", folderId, count);
    return whole;
}

// --- allocation ---

std::shared_ptr<const std::vector<uint8_t>> THFSVolume::bitmapPage(uint64_t page) {
    {
        std::scoped_lock lock(fBitmapLock);
        if (const auto it = fBitmapPages.find(page); it != fBitmapPages.end()) return it->second;
    }
    const uint64_t start = page * kBitmapPageBytes;
    if (start >= fBitmapBytes) return nullptr;
    auto bits =
        std::make_shared<std::vector<uint8_t>>(std::min<uint64_t>(kBitmapPageBytes, fBitmapBytes - start));
    if (readFork(fAllocation, *bits, start) != bits->size()) {
        log(TLogLevel::Warning, "the allocation file cannot be read at byte %d", start);
        return nullptr;
    }
    std::scoped_lock lock(fBitmapLock);
    if (fBitmapPages.size() >= kMaxCachedPages) fBitmapPages.clear();
    fBitmapPages[page] = bits;
    return bits;
}

bool THFSVolume::getMetadataRanges(TRangeCollection& ranges) {
    TDisk* disk = getDisk();
    if (!fCatalog.open || !disk || disk->getBlockSize() == 0) return false;
    const uint64_t diskBlock = disk->getBlockSize();
    const uint64_t base = static_cast<uint64_t>(std::max<int64_t>(0, getDiskOffset()));
    const uint64_t volumeBytes = getVolumeBytes();  // below 2^32 blocks of 64 KiB: fits
    TRangeBatch batch;
    auto add = [&](uint64_t ofs, uint64_t bytes) {
        if (bytes == 0 || ofs >= volumeBytes) return;
        bytes = std::min(bytes, volumeBytes - ofs);
        batch.add(static_cast<int64_t>((base + ofs) / diskBlock),
                  static_cast<int64_t>((base + ofs + bytes - 1) / diskBlock));
    };
    // The boot blocks and the header; the header's copy 1024 bytes before the end and the last 512 bytes.
    add(0, hfs::kHeaderOffset + hfs::kHeaderSize);
    if (volumeBytes >= hfs::kHeaderOffset) add(volumeBytes - hfs::kHeaderOffset, hfs::kHeaderOffset);
    auto addFork = [&](const hfs::ExtentList& list) {
        for (const hfs::Extent& e : list.extents)
            if (e.count != 0 && e.start < fHeader.totalBlocks)
                add(uint64_t{e.start} * fHeader.blockSize,
                    std::min<uint64_t>(e.count, fHeader.totalBlocks - e.start) * fHeader.blockSize);
    };
    addFork(fAllocation);
    addFork(fExtents.extents);
    addFork(fCatalog.extents);
    if (fHeader.attributesFile.logicalSize != 0)
        addFork(forkExtents(hfs::kAttributesFileId, hfs::kDataFork, fHeader.attributesFile));
    if (fHeader.startupFile.logicalSize != 0)
        addFork(forkExtents(hfs::kStartupFileId, hfs::kDataFork, fHeader.startupFile));
    batch.addTo(ranges, this);
    return true;
}

bool THFSVolume::isAllocationBlockUsed(int64_t block) {
    if (!fBitmapReadable || block < 0 || static_cast<uint64_t>(block) >= fHeader.totalBlocks) return false;
    const uint64_t byte = static_cast<uint64_t>(block) / 8;
    const auto bits = bitmapPage(byte / kBitmapPageBytes);
    if (!bits || byte % kBitmapPageBytes >= bits->size()) return false;
    // The most significant bit stands for the first block of each byte.
    return ((*bits)[byte % kBitmapPageBytes] >> (7 - block % 8) & 1) != 0;
}

}  // namespace salvor
