/*
 * Turns superblocks met during a scan into lost partitions or rebuilt folder trees, and lists
 * deleted inodes of a mounted volume. scanBegin must run first: it stores the scan type by which
 * scan chooses its path and empties fSeen. For a window that starts with a superblock,
 * checkSuperblockAt works back to the volume's start and tests it; a volume not yet in fSeen then
 * goes to addLostPartition or rebuildVolume. The deleted-file path ignores the window and runs
 * recoverdeleted once. Both inode walks report progress and learn of a cancel through goOn.
 */
#include "fs/ext/ext_analyser.h"

#include <algorithm>
#include <unordered_map>

#include "core/format.h"
#include "disk/disk.h"
#include "disk/partition.h"
#include "engine/mounter.h"
#include "engine/recovery.h"
#include "fs/ext/ext_item.h"
#include "fs/ext/ext_volume.h"
#include "fs/lost_partition.h"

namespace salvor {

namespace {

const AnalyserClassRegistrar kRegistrar(TFileSystemType::EXT2_3, analyserFactoryOf<TEXT2Analyser>());

// A superblock: the magic and the dynamic revision (1) that every volume of our time has.
StartMark extStartAt(ByteView p) {
    // Bytes 76 to 79 must be present before any field is read; that also covers the magic at 56.
    return p.has(76, 4) && p.le16(56) == 0xEF53 && p.le32(76) == 1 ? StartMark::Volume : StartMark::None;
}
const StartMatcherRegistrar kStartMatcher(TFileSystemType::EXT2_3, extStartAt);

// Inodes between two progress events and between two logged percentages.
constexpr uint32_t kProgressStep = 1024;
constexpr uint32_t kLogStep = 10000;

}  // namespace

TEXT2Analyser::TEXT2Analyser(TRecovery* recovery) : TAbstractAnalyser(recovery) {}

TEXT2Analyser::~TEXT2Analyser() = default;

// --- scan hooks ---

void TEXT2Analyser::scanBegin() {
    fScanType = owner()->getScanType();
    fDeletedDone = false;
    fSeen.clear();
}

int32_t TEXT2Analyser::getPreferredAnalyseSize() {
    return static_cast<int32_t>(ext::kSuperblockSize);
}

std::optional<std::vector<TScanRange>> TEXT2Analyser::getWantedRanges() {
    if (fScanType != TScanType::scanDeletedFiles) return std::nullopt;
    return std::vector<TScanRange>{{0, 0}};
}

void TEXT2Analyser::scan() {
    TRecovery& r = *owner();
    try {
        if (fScanType == TScanType::scanDeletedFiles) {
            if (fDeletedDone) return;
            // Set before the work starts, so a pass that throws or finds no mounted volume is not
            // tried again at the next window.
            fDeletedDone = true;
            auto* volume = dynamic_cast<TEXT2Volume*>(r.getVolume());
            if (!volume || !volume->hasFlag(TVolume::flag_mountSuccess) || !r.getRootItem()) return;
            recoverdeleted(*volume, r.getRootItem());
            r.fireRecoveryItemsFound(r.getRootItem());
            return;
        }
        const ByteView window = r.getScanWindow();
        if (window.size() < ext::kSuperblockSize) {
            log(TLogLevel::Debug, "EXT2Analyser: dunno, we need at least some data...");
            return;
        }
        // This test needs the window alone; the one below reads the disk through a test mount, so
        // it is kept for likely hits.
        if (!ext::looksLikeSuperblock(window)) return;
        const auto found = checkSuperblockAt(window, r.getScanDiskOfs());
        if (!found) return;
        const ext::Geometry& g = found->geometry;
        log(TLogLevel::Info,
            "superblock found at block %d (blockcount=%d, blockgroupno=%d, blocksize=%d, blockspergroup=%d, "
            "volofs=%d)",
            r.getScanDiskBlock(), g.blockCount, g.groupNumber, g.blockSize, g.blocksPerGroup,
            found->volumeStart);
        // Each copy leads back to the same volume start, so the primary and its copies give one
        // key and only the first found is handled. The key is inserted before the size test below:
        // the 256th volume is still rebuilt, the 257th is not.
        if (!fSeen.insert({found->volumeStart, g.blockCount, g.blockSize}).second) return;
        if (fScanType == TScanType::scanLostVolumes)
            addLostPartition(*found);
        else if (fScanType == TScanType::scanLostFiles && fSeen.size() <= kMaxVolumes)
            rebuildVolume(*found);
    } catch (const std::exception& e) {
        // An exception ends the work on this window only; the scan can go on with the next.
        logCaught(e);
    }
}

void TEXT2Analyser::scanEnd() {
    fSeen.clear();
}

// --- superblocks ---

std::optional<TEXT2Analyser::Found> TEXT2Analyser::checkSuperblockAt(ByteView window, int64_t diskOfs) {
    const auto sb = ext::readSuperblock(window);
    if (!sb || !ext::looksLikeSuperblock(window)) return std::nullopt;
    std::string why;
    const auto g = ext::derive(*sb, &why);
    if (!g) {
        log(TLogLevel::Debug, "superblock at disk byte %d refused: %s", diskOfs, why);
        return std::nullopt;
    }
    // The copy of group n lies at the start of that group's first block; the primary 1024 bytes in.
    const uint64_t inVolume = g->superblockOffset(g->groupNumber);
    TDisk* disk = owner()->getDisk();
    // A superblock that claims to lie deeper in its volume than it lies on the disk would put the
    // volume's start before byte 0.
    if (!disk || diskOfs < 0 || static_cast<uint64_t>(diskOfs) < inVolume) return std::nullopt;
    Found f;
    // With 4096-byte blocks, 32768 blocks per group and first data block 0, the copy of group 1
    // lies 134217728 bytes in. Found at disk byte 135266304, it gives a volume start of 1048576.
    f.volumeStart = diskOfs - static_cast<int64_t>(inVolume);
    f.superblockOfs = static_cast<int64_t>(inVolume);
    // The test mount reads the descriptors that follow the copy: a stray superblock in file data whose
    // tables are not where it says is passed over.
    auto volume = makeObject<TEXT2Volume>(disk, &owner()->getScanParams());
    volume->setDiskOffset(f.volumeStart);
    volume->setSuperblockOffset(f.superblockOfs);
    // The offset is read back because a volume that did not take it would be tested at another
    // place. Both offsets must be set before readSuperblock.
    if (volume->getDiskOffset() != f.volumeStart || !volume->readSuperblock()) return std::nullopt;
    f.geometry = volume->geometry();
    return f;
}

// --- lost volumes ---

void TEXT2Analyser::addLostPartition(const Found& f) {
    TRecovery& r = *owner();
    TDisk* disk = r.getDisk();
    const uint64_t blockSize = disk ? disk->getBlockSize() : 0;
    // A partition is given in whole disk blocks, so a start between two blocks cannot be
    // expressed. With 512-byte blocks, start 1048576 becomes block 2048.
    if (blockSize == 0 || static_cast<uint64_t>(f.volumeStart) % blockSize != 0) return;
    const uint64_t first = static_cast<uint64_t>(f.volumeStart) / blockSize;
    // Keeps the unsigned subtraction of first from the block count below from wrapping.
    if (first >= disk->getBlockCount()) return;
    // A volume that a listed partition holds is not lost.
    if (listsPartitionAt(*disk, first, true)) {
        log(TLogLevel::Debug, "superblock at %d belongs to a listed partition", f.volumeStart);
        return;
    }
    // The partition spans the volume's blocks and ends inside the disk (an image cut short keeps what it
    // holds).
    const uint64_t blocks =
        std::min(ceilDiv(f.geometry.volumeBytes(), blockSize), disk->getBlockCount() - first);
    // The last block is inclusive: first 2048 with 1000 blocks ends at 3047.
    auto partition = makeObject<TPartition>("EXT2", disk->getFilteredDisk(), first, first + blocks - 1);
    partition->setFileSystemOffset(static_cast<uint64_t>(f.superblockOfs));
    partition->setPartType(TPartitionType::Linux_Data);
    listLostPartition(*this, *disk, std::move(partition), first);
}

// --- lost files ---

void TEXT2Analyser::rebuildVolume(const Found& f) {
    TRecovery& r = *owner();
    auto volume = makeObject<TEXT2Volume>(r.getDisk(), &r.getScanParams());
    volume->setDiskOffset(f.volumeStart);
    volume->setSuperblockOffset(f.superblockOfs);
    if (!volume->mount(false)) return;
    TEXT2Volume* v = volume.get();
    // Ownership has moved to the engine, so v is touched only after addVolume has succeeded; the
    // order of the two tests matters.
    if (!r.addVolume(TFileSystemType::EXT2_3, std::move(volume)) || !v->getRootItem()) return;
    recovertree(*v, v->getRootItem());
    r.fireRecoveryItemsFound(r.getRootItem());
    fireFound(v);
}

// The callers count from 1 to count, so count is never 0 in the division. The event is fired only
// when n is a multiple of 1024; for other numbers the walk goes on without asking.
bool TEXT2Analyser::goOn(const char* what, uint32_t n, uint32_t count) {
    if (n % kLogStep == 0) log(TLogLevel::Info, "%s %.2f%%", what, 100.0 * n / count);
    if (n % kProgressStep != 0 || owner()->fireProgressEvent(false, -1)) return true;
    log(TLogLevel::Info, "recovertree scan canceled");
    return false;
}

void TEXT2Analyser::recovertree(TEXT2Volume& volume, TVolumeItem* root) {
    log(TLogLevel::Info, "recovertree");
    struct Entry {
        uint32_t parentInode;
        std::unique_ptr<TEXT2VolumeItem> item;
        int64_t parent = -1;  // index into entries; -1 the root; <= -2 placeholder -2 - k
    };
    // Entries refer to each other by index because the vector moves its elements as it grows, and
    // a parent may be found after its children.
    std::vector<Entry> entries;
    std::unordered_map<uint32_t, size_t> folders;  // inode -> index of the folder's item
    const uint32_t count = volume.geometry().inodesCount;
    for (uint32_t n = 1; n <= count; ++n) {
        // A cancel ends the reading only; the entries collected so far are still merged into the
        // tree.
        if (!goOn("recovertree", n, count)) break;
        const auto node = volume.getInode(n);
        if (!node || !node->inode().isDirectory()) continue;
        fireFound(node.get());
        for (auto& item : TEXT2VolumeItem::readDirEntries(*node)) {
            item->setVolume(&volume);
            // NOADDCHILDREN makes addChildren return at once, so these folders are not read from
            // disk a second time; their children come from the merge below.
            item->setFlag(TVolumeItem::LOST | TVolumeItem::NOADDCHILDREN, true);
            // Must come before push_back, while entries.size() is still the index this item will
            // get. When several entries name the same folder inode, the first keeps it and
            // receives the children.
            if (item->isContainer()) folders.try_emplace(item->getInodeNumber(), entries.size());
            fireFound(item.get());
            entries.push_back({n, std::move(item)});
        }
    }
    log(TLogLevel::Info, "merging items");
    // Parents: the folder's item, the root for inode 2, else a placeholder for the missing folder.
    std::vector<uint32_t> placeholders;
    std::unordered_map<uint32_t, size_t> placeholderOf;
    for (Entry& e : entries) {
        // The parent stays -1, which stands for the root.
        if (e.parentInode == ext::kRootInode) continue;
        if (const auto it = folders.find(e.parentInode); it != folders.end()) {
            e.parent = static_cast<int64_t>(it->second);
        } else {
            const auto [it2, added] = placeholderOf.try_emplace(e.parentInode, placeholders.size());
            if (added) placeholders.push_back(e.parentInode);
            // Placeholder 0 becomes -2 and placeholder 3 becomes -5, clear of -1 for the root; -2
            // - p turns the value back into the index.
            e.parent = -2 - static_cast<int64_t>(it2->second);
        }
    }
    // Folders that hold each other (a damaged or hard-linked tree) would never reach the root: the cycle
    // is cut by moving the item that closes it to the root.
    std::vector<uint8_t> state(entries.size(), 0);  // 0 new, 1 on the current path, 2 done
    // Follows the parents from each entry until the root, a placeholder or an entry already
    // visited. State 1 can only belong to the current path, since finished paths are set to 2, so
    // meeting it means a cycle. If A lies in B and B in A, the path is A, B and leads back to A:
    // B, the last one, moves to the root and keeps A below it. Each entry is walked once, however
    // deep the tree.
    for (size_t i = 0; i < entries.size(); ++i) {
        std::vector<size_t> path;
        int64_t at = static_cast<int64_t>(i);
        while (at >= 0 && state[static_cast<size_t>(at)] == 0) {
            state[static_cast<size_t>(at)] = 1;
            path.push_back(static_cast<size_t>(at));
            at = entries[static_cast<size_t>(at)].parent;
        }
        if (at >= 0 && state[static_cast<size_t>(at)] == 1) entries[path.back()].parent = -1;
        for (size_t k : path) state[k] = 2;
    }
    TVolumeItem* orphans = nullptr;
    std::vector<TVolumeItem*> placeholderItems;
    for (uint32_t p : placeholders) {
        // The collecting folder is made only when the first placeholder needs it.
        if (!orphans) orphans = root->findOrAddFolder(owner()->translate("OrphanedFolders"));
        // KindFrom::Caller keeps the item a folder, as given here, instead of taking its kind from
        // the inode's mode.
        auto folder = makeObject<TEXT2VolumeItem>(Format("inode %d", p), p, true, &volume,
                                                  TEXT2VolumeItem::KindFrom::Caller);
        folder->setFlag(TVolumeItem::LOST | TVolumeItem::NOADDCHILDREN, true);
        TEXT2VolumeItem* raw = folder.get();
        // One pointer is pushed per placeholder, the root where the folder could not be added, so
        // that indexes still match those stored in the entries.
        placeholderItems.push_back(orphans && orphans->addChild(std::move(folder)) ? raw : root);
    }
    // Every item gets its parent's pointer before any is handed over.
    std::vector<TVolumeItem*> parents(entries.size(), root);
    size_t orphaned = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const int64_t p = entries[i].parent;
        // Handing an item over empties its unique_ptr, so get() could return null for a parent
        // already moved. The object itself stays where it is, which keeps the collected pointers
        // usable.
        if (p >= 0) parents[i] = entries[static_cast<size_t>(p)].item.get();
        if (p <= -2) {
            parents[i] = placeholderItems[static_cast<size_t>(-2 - p)];
            ++orphaned;
        }
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        // The result is not looked at: merging runs to its end even after a cancel.
        if (i % kProgressStep == 0) owner()->fireProgressEvent(false, -1);
        // An item its parent refuses is offered to the root if the entry still owns it.
        if (!parents[i]->addChild(std::move(entries[i].item)) && entries[i].item)
            root->addChild(std::move(entries[i].item));
    }
    // Entries moved to the root to cut a cycle count as not orphaned; only those below a
    // placeholder do.
    log(TLogLevel::Info, "nonOrphanedItemCount: %d", entries.size() - orphaned);
    log(TLogLevel::Info, "orphanedItemCount:    %d", orphaned);
    log(TLogLevel::Info, "done!");
}

// --- deleted files ---

void TEXT2Analyser::recoverdeleted(TEXT2Volume& volume, TVolumeItem* root) {
    log(TLogLevel::Info, "recoverdeleted");
    const uint32_t count = volume.geometry().inodesCount;
    const uint32_t blockSize = volume.geometry().blockSize;
    for (uint32_t n = 1; n <= count; ++n) {
        if (!goOn("recoverdeleted", n, count)) break;
        const auto node = volume.getInode(n);
        if (!node) continue;
        // A fast symlink keeps its target text where block numbers would be, so block[0] means
        // nothing there. The number must be known to lie in the volume before the bitmap is asked
        // about it. Only the first block is tested: later ones may already belong to other files.
        const ext::Inode& in = node->inode();
        // A deleted inode whose map survived (EXT2) still names its first block, which is free now.
        if (in.type() == 0 || in.size == 0 || in.isFastSymlink(blockSize) || in.hasForeignData() ||
            !volume.isValidBlock(in.block[0]) || volume.isAllocationBlockUsed(in.block[0]))
            continue;
        auto item = makeObject<TEXT2VolumeItem>(Format("inode %d", n), n, in.isDirectory(), &volume);
        item->setVolume(&volume);
        // Set before addChildren, which passes the DELETED flag on to the children it lists.
        item->setFlag(TVolumeItem::DELETED, true);
        if (item->isContainer()) item->addChildren(0);
        TEXT2VolumeItem* raw = item.get();
        // Reported only once the root has taken the item; the raw pointer is kept because the move
        // empties item.
        if (root->addChild(std::move(item))) fireFound(raw);
    }
    log(TLogLevel::Info, "done!");
}

}  // namespace salvor
