#include "fs/ext/ext_item.h"

#include <algorithm>

#include "core/file_access.h"
#include "core/format.h"
#include "core/logger.h"
#include "disk/unreadable_reads.h"
#include "engine/recovery_params.h"
#include "fs/ext/ext_volume.h"

namespace salvor {

TEXT2VolumeItem::TEXT2VolumeItem(std::string name, uint32_t inode, bool isFolder, TVolume* volume,
                                 KindFrom kindFrom)
    : TVolumeItem(std::move(name), volume, isFolder), fInode(inode) {
    setKindCode(kKindEXT2);
    takeInode(TEXT2Volume::InodeRead::Alone, kindFrom);
}

TEXT2VolumeItem::TEXT2VolumeItem(std::string name, uint32_t inode, bool isFolder, TVolume* volume, InodeLater)
    : TVolumeItem(std::move(name), volume, isFolder), fInode(inode) {
    setKindCode(kKindEXT2);
}

void TEXT2VolumeItem::takeInode(TEXT2Volume::InodeRead how, KindFrom kindFrom) {
    try {
        TEXT2Volume* v = extVolume();
        std::unique_ptr<TEXT2Inode> node;
        {
            // The inode's own sectors, not the folder that names it: the folder's blocks were read.
            const UnreadableReadsScope zeros(UnreadableReadsScope::Nesting::Isolated);
            node = v ? v->getInode(fInode, how) : nullptr;
            if (zeros.any()) {
                // Zeros in place of the inode are no empty file: its size, kind and data are not known.
                fEntryUnreadable = true;
                markUnreadable();
                log(TLogLevel::Error, "%s: its inode %d could not be read (first at disk byte %d)", getName(),
                    fInode, zeros.ranges().front().offset);
                return;
            }
        }
        if (!node) return;
        const ext::Inode& n = node->inode();
        fHasInode = true;
        fUid = n.uid;
        fGid = n.gid;
        fMode = n.mode;
        fModified = n.modifyTime;
        fAccessed = n.accessTime;
        fChanged = n.changeTime;
        // The entry's type byte can lie or be missing; the inode's mode says what it is.
        if (kindFrom == KindFrom::Inode && n.type() != 0) setContainer(n.isDirectory());
        if (isContainer()) return;
        const SizeClaim& c = node->sizeClaim();
        fSize = static_cast<int64_t>(std::min<uint64_t>(c.kept, INT64_MAX));
        if (c.isCut() && getSpecialFileKind().empty()) {
            fSizeCut = true;
            log(TLogLevel::Warning, "%s (inode %d) is damaged: size %d beyond its %s: %d kept", getName(),
                fInode, c.claimed, c.cutBy, c.kept);
        }
        if (getSpecialFileKind().empty() && node->inodePointsOutside()) {
            fMapBroken = true;
            log(TLogLevel::Warning, "%s (inode %d) is damaged: its inode points outside the volume",
                getName(), fInode);
        }
    } catch (const std::exception& e) {
        logCaught(e);
    }
}

TEXT2VolumeItem::~TEXT2VolumeItem() = default;

TEXT2Volume* TEXT2VolumeItem::extVolume() const {
    return dynamic_cast<TEXT2Volume*>(getVolume());
}

int64_t TEXT2VolumeItem::getFirstDataBlock() {
    TEXT2Volume* v = extVolume();
    if (isContainer() || !v) return 0;
    const auto node = v->getInode(fInode);
    uint32_t block = 0;
    return node && node->getBlockByOfs(block, 0) ? block : 0;
}

bool TEXT2VolumeItem::leadsToLiveFolder() {
    TEXT2Volume* v = extVolume();
    if (!v || !isContainer() || !fHasInode) return false;
    const auto node = v->getInode(fInode);
    if (!node) return false;
    const ext::Inode& in = node->inode();
    uint32_t block = 0;
    return in.isDirectory() && in.linkCount > 0 && in.deleteTime == 0 && node->getBlockByOfs(block, 0) &&
           v->isAllocationBlockUsed(block);
}

int64_t TEXT2VolumeItem::getFileSize() {
    return isContainer() || !getSpecialFileKind().empty() ? 0 : fSize;
}

int64_t TEXT2VolumeItem::getDeclaredSize() {
    TEXT2Volume* v = extVolume();
    if (!fSizeCut || !v) return getFileSize();
    try {
        if (const auto node = v->getInode(fInode))
            return static_cast<int64_t>(std::min<uint64_t>(node->sizeClaim().claimed, INT64_MAX));
    } catch (const std::exception& e) {
        logCaught(e);
    }
    return getFileSize();
}

std::string TEXT2VolumeItem::flagsToString() {
    std::string text = TVolumeItem::flagsToString();
    if (isDamaged()) text += text.empty() ? "Damaged" : ", Damaged";
    return text;
}

const char* TEXT2VolumeItem::damagedSaveKey() {
    return fNameCut && !fSizeCut && !fMapBroken.load(std::memory_order_relaxed)
               ? "save_failNameCut"
               : TVolumeItem::damagedSaveKey();
}

std::string TEXT2VolumeItem::getSpecialFileKind() {
    switch (fMode & ext::kModeTypeMask) {
    case ext::kModeSocket: return "socket";
    case ext::kModeBlockDevice: return "block device";
    case ext::kModeCharDevice: return "character device";
    case ext::kModeFifo: return "fifo";
    default: return {};
    }
}

std::string TEXT2VolumeItem::getAttributesText() {
    std::vector<std::string> parts = {Format("UID=%d GID=%d", fUid, fGid), Format("(ACL=%d)", fMode)};
    switch (fMode & ext::kModeTypeMask) {
    case ext::kModeSocket: parts.push_back("socket"); break;
    case ext::kModeSymlink: parts.push_back("symbolic link"); break;
    case ext::kModeRegular: parts.push_back("regular file"); break;
    case ext::kModeBlockDevice: parts.push_back("block device"); break;
    case ext::kModeDirectory: parts.push_back("directory"); break;
    case ext::kModeCharDevice: parts.push_back("character device"); break;
    case ext::kModeFifo: parts.push_back("fifo"); break;
    default: break;
    }
    if (fMode & 0x800) parts.push_back("user id set");
    if (fMode & 0x400) parts.push_back("group id set");
    if (fMode & 0x200) parts.push_back("sticky bit set");
    const char* const kWho[] = {"user may: ", "group may: ", "other may: "};
    for (int k = 0; k < 3; ++k) {
        const uint32_t bits = fMode >> (6 - 3 * k) & 7;
        if (!bits) continue;
        parts.push_back(kWho[k]);
        if (bits & 4) parts.push_back("read");
        if (bits & 2) parts.push_back("write");
        if (bits & 1) parts.push_back("execute");
    }
    std::string text;
    for (const std::string& p : parts) text += (text.empty() ? "" : ", ") + p;
    return text;
}

size_t TEXT2VolumeItem::readFileAt(std::span<uint8_t> out, uint64_t offset) {
    if (isContainer() || out.empty()) return 0;
    try {
        TEXT2Volume* v = extVolume();
        const auto node = v ? v->getInode(fInode) : nullptr;
        // Never past the size the item gives (0 for an entry that is no file, whatever its inode holds).
        const int64_t size = getFileSize();
        if (!node || size <= 0 || offset >= static_cast<uint64_t>(size)) return 0;
        const uint64_t count = std::min<uint64_t>(out.size(), static_cast<uint64_t>(size) - offset);
        const uint64_t got = node->readData(out.first(static_cast<size_t>(count)), offset);
        if (node->metGap()) fMapBroken = true;
        return static_cast<size_t>(got);
    } catch (const std::exception& e) {
        logCaught(e);
        return 0;
    }
}

namespace {

// The end of the first unreadable span that touches [from, from + bytes); from when none does.
size_t pastUnreadable(const UnreadableBytes& bad, size_t from, size_t bytes) {
    for (const UnreadableBytes::Span& s : bad.spans())
        if (s.offset < from + bytes && s.offset + s.bytes > from) return s.offset + s.bytes;
    return from;
}

// The first unreadable byte from `from` on; SIZE_MAX when there is none.
size_t firstUnreadable(const UnreadableBytes& bad, size_t from) {
    for (const UnreadableBytes::Span& s : bad.spans())
        if (s.offset + s.bytes > from) return std::max(s.offset, from);
    return SIZE_MAX;
}

// Whether a record of a directory block can stand at ofs: it fits the block, its header and name were
// read, it names an inode of the volume by a name that a folder can hold and a known file type.
std::optional<ext::DirEntry> plausibleEntry(ByteView block, const UnreadableBytes& bad, size_t ofs,
                                            uint32_t inodesCount) {
    auto e = ext::readDirEntry(block, ofs);
    if (!e || bad.touches(ofs, 8 + size_t{e->nameLength}) || e->inode > inodesCount || e->fileType > 7)
        return std::nullopt;
    if (e->inode != 0 &&
        (e->rawName.empty() || e->rawName.find_first_of(std::string_view("/\0", 2)) != std::string::npos))
        return std::nullopt;
    return e;
}

// Where the records of a block go on after unreadable bytes: the first offset from `from` on (records
// stand at multiples of 4) of an entry whose records lead, one after the other, to the block's end or to
// unreadable bytes, as a block's records do; the block's size when there is none. Names and the slack
// after them are no chain of records that ends exactly there, so they are passed over.
size_t nextEntryAfter(ByteView block, const UnreadableBytes& bad, size_t from, uint32_t inodesCount) {
    const size_t size = block.size();
    from = (from + 3) / 4 * 4;
    if (from >= size) return size;
    // leads[k]: the records from from + 4k on lead to the end; worked out from the end back.
    std::vector<uint8_t> leads((size - from) / 4 + 1, 0);
    auto leadsFrom = [&](size_t ofs) {
        return ofs >= size || bad.touches(ofs, 8) || leads[(ofs - from) / 4];
    };
    for (size_t k = leads.size(); k-- > 0;) {
        const size_t ofs = from + 4 * k;
        if (ofs >= size) {
            leads[k] = 1;
            continue;
        }
        const auto e = plausibleEntry(block, bad, ofs, inodesCount);
        leads[k] = e && leadsFrom(ofs + e->recordLength) ? 1 : 0;
    }
    for (size_t k = 0; k + 1 < leads.size(); ++k) {
        // An empty record holds no entry to resume at.
        if (leads[k] && block.le32(from + 4 * k) != 0) return from + 4 * k;
    }
    return size;
}

// Whether the inode an entry names was freed (no link left, or a deletion time): the entry is a deleted
// one's remnant. An inode that cannot be read tells nothing.
bool isDeletedRemnant(TEXT2Volume& volume, uint32_t inode) {
    // Isolated: the inode's sectors are not the folder's; the entry's item reads them again and says so.
    const UnreadableReadsScope zeros(UnreadableReadsScope::Nesting::Isolated);
    const auto node = volume.getInode(inode);
    if (!node || zeros.any()) return false;
    const ext::Inode& n = node->inode();
    return n.linkCount == 0 || n.deleteTime != 0;
}

}  // namespace

std::vector<std::unique_ptr<TEXT2VolumeItem>> TEXT2VolumeItem::readDirEntries(TEXT2Inode& dir,
                                                                              bool* isDirectory,
                                                                              uint32_t* damagedOut,
                                                                              uint32_t* hiddenOut) {
    bool firstBlockRead = false;
    bool unused = false;
    bool& directory = isDirectory ? *isDirectory : unused;
    directory = false;
    uint32_t damagedUnused = 0;
    uint32_t& damaged = damagedOut ? *damagedOut : damagedUnused;
    damaged = 0;
    uint32_t hiddenUnused = 0;
    uint32_t& hidden = hiddenOut ? *hiddenOut : hiddenUnused;
    hidden = 0;
    TEXT2Volume* v = dir.getVolume();
    const ext::Inode& n = dir.inode();
    const uint32_t blockSize = v->geometry().blockSize;
    const uint32_t inodesCount = v->geometry().inodesCount;
    const uint64_t size = std::min<uint64_t>(n.size, kMaxDirBytes);
    if (n.size > size)
        dir.log(TLogLevel::Warning, "directory inode %d claims %d bytes; only %d are read", dir.getNumber(),
                n.size, size);
    // The items in the order their entries stand; their inodes are read afterwards, in rising order.
    std::vector<std::unique_ptr<TEXT2VolumeItem>> items;
    // Read in pieces of several blocks: blocks that follow each other on the disk come in one read.
    const uint64_t pieceBytes = std::max<uint64_t>(blockSize, kDirPieceBytes - kDirPieceBytes % blockSize);
    std::vector<uint8_t> piece;
    // Walks the entries of one whole block, whose bad bytes are zeros the disk gave for sectors it could
    // not read; false when the rest of the folder cannot be trusted.
    auto walkBlock = [&](ByteView view, uint64_t at, const UnreadableBytes& bad) {
        if (!firstBlockRead) {
            firstBlockRead = true;
            // The first block must begin with "." and "..": else this is no directory's data. Where they
            // could not be read, the inode, which says it is a folder, is taken at its word.
            const auto e = ext::readDirEntry(view, 0);
            if (!bad.touches(0, 12) && (!e || e->rawName != ".")) return false;
            directory = true;
        }
        // Past unreadable bytes the walk may resume inside the slack of a record it could not read, where
        // entries deleted since still stand whole.
        bool pastLost = false;
        for (size_t ofs = 0; ofs < blockSize;) {
            if (bad.touches(ofs, 8)) {
                // The record here could not be read, nor perhaps those after it: the entries in the
                // unreadable bytes are lost, and the walk goes on at the first record past them.
                const size_t next = nextEntryAfter(view, bad, pastUnreadable(bad, ofs, 8), inodesCount);
                dir.log(TLogLevel::Warning,
                        "directory inode %d: bytes %d-%d could not be read: the entries there are lost",
                        dir.getNumber(), at + ofs, at + next - 1);
                ++hidden;
                ofs = next;
                pastLost = true;
                continue;
            }
            // Every block inside the size is filled with records to its end: a record length of 0 (a
            // block of zeros, a hole) is no directory's, and nothing after it can be trusted.
            if (view.le16(ofs + 4) == 0 && blockSize != 65536) {
                dir.log(TLogLevel::Warning,
                        "directory inode %d: record of length 0 at byte %d; the rest is lost",
                        dir.getNumber(), at + ofs);
                ++damaged;
                return false;
            }
            const auto e = ext::readDirEntry(view, ofs);
            if (!e) {
                dir.log(TLogLevel::Warning,
                        "directory inode %d: damaged entry at byte %d; the rest of its block "
                        "is skipped",
                        dir.getNumber(), at + ofs);
                return ++damaged < kMaxDamagedDirBlocks;
            }
            const size_t entryOfs = ofs;
            ofs += e->recordLength;
            if (e->inode == 0 || e->rawName.empty() || e->rawName == "." || e->rawName == "..") continue;
            if (e->inode > inodesCount) {
                dir.log(TLogLevel::Warning, "directory inode %d names inode %d, beyond the volume's %d",
                        dir.getNumber(), e->inode, inodesCount);
                ++damaged;
                continue;
            }
            if (pastLost && isDeletedRemnant(*v, e->inode)) {
                dir.log(TLogLevel::Info,
                        "directory inode %d: the entry at byte %d after unreadable bytes names inode %d, "
                        "which is free: a deleted entry, not listed",
                        dir.getNumber(), at + entryOfs, e->inode);
                continue;
            }
            // A name that runs into unreadable bytes holds zeros that are none of its own: the entry is
            // listed by what was read of it (by its inode when nothing was), flagged damaged.
            const size_t nameOfs = entryOfs + 8;
            const bool nameCut = bad.touches(nameOfs, e->nameLength);
            std::string name = ext::nameToUtf8(e->rawName);
            if (nameCut) {
                const size_t kept = firstUnreadable(bad, nameOfs) - nameOfs;
                name = kept > 0 ? ext::nameToUtf8(std::string_view(e->rawName).substr(0, kept))
                                : Format("inode %d", e->inode);
                dir.log(TLogLevel::Warning,
                        "directory inode %d: the name of the entry at byte %d (inode %d) could not be read "
                        "whole: listed as %s, damaged",
                        dir.getNumber(), at + entryOfs, e->inode, name);
            }
            items.push_back(std::unique_ptr<TEXT2VolumeItem>(
                new TEXT2VolumeItem(std::move(name), e->inode, e->fileType == 2, v, InodeLater{})));
            items.back()->fNameCut = nameCut;
            items.back()->logCreated();
        }
        return true;
    };
    // The volume block of the folder's block at byte at, as a byte of the volume's disk: where the reads
    // note the zeros of its unreadable sectors. UINT64_MAX when the block is not known.
    const uint64_t diskStart = static_cast<uint64_t>(std::max<int64_t>(v->getDiskOffset(), 0));
    auto diskByteOf = [&](uint64_t at) {
        uint32_t block = 0;
        return dir.blockAt(at / blockSize, block) == TEXT2Inode::BlockAt::Data
                   ? diskStart + uint64_t{block} * blockSize
                   : UINT64_MAX;
    };
    bool goOn = true;
    for (uint64_t at = 0; goOn && at < size;) {
        piece.resize(
            static_cast<size_t>(std::min(pieceBytes, size - at + blockSize - 1) / blockSize * blockSize));
        // Directories are whole blocks; a short read is a broken map or a block the disk gave nothing
        // for. Sectors the disk could not read come back as zeros, which the scope names.
        uint64_t got = 0;
        bool zeros = false;
        std::vector<UnreadableReadsScope::Range> noted;
        {
            // Shared: the folder's listing is flagged through the scopes around this one.
            const UnreadableReadsScope scope;
            got = dir.readData(piece, at, TEXT2Inode::Gap::Stop);
            zeros = scope.any();
            // The scope keeps the first of its ranges: past them, each block is read again on its own.
            if (zeros && scope.ranges().size() < UnreadableReadsScope::kMaxRanges) noted = scope.ranges();
        }
        for (uint64_t b = 0; goOn && b + blockSize <= got; b += blockSize) {
            UnreadableBytes bad;
            if (zeros) {
                const uint64_t diskByte = diskByteOf(at + b);
                bool inNoted = noted.empty();
                for (const UnreadableReadsScope::Range& r : noted)
                    inNoted = inNoted || (r.offset < diskByte + blockSize && r.offset + r.bytes > diskByte);
                if (inNoted && diskByte != UINT64_MAX) {
                    // Isolated: the zeros were noted once, by the read of the piece.
                    const UnreadableReadsScope scope(UnreadableReadsScope::Nesting::Isolated);
                    const std::span<uint8_t> one(piece.data() + b, blockSize);
                    if (dir.readData(one, at + b, TEXT2Inode::Gap::Stop) == blockSize)
                        bad = UnreadableBytes::within(scope, diskByte, blockSize);
                }
            }
            goOn = walkBlock(ByteView(piece).sub(b, blockSize), at + b, bad);
        }
        if (!goOn) break;
        if (got >= piece.size()) {
            at += piece.size();
            continue;
        }
        // A block the read gave nothing for costs its own entries; the blocks after it are read.
        const uint64_t failed = at + got / blockSize * blockSize;
        if (!firstBlockRead) break;
        dir.log(TLogLevel::Warning,
                "directory inode %d: block at byte %d cannot be read; its entries are lost", dir.getNumber(),
                failed);
        goOn = ++damaged < kMaxDamagedDirBlocks;
        at = failed + blockSize;
    }

    // Read in rising order, the inodes come in long runs of their tables, each part once. A run is read
    // where enough of the entries lie in it; the inodes of entries scattered over the tables (the
    // subfolders of a folder, each beside its own files) are read alone, so that the runs kept are
    // those the listing of the subfolders needs.
    std::vector<uint32_t> order(items.size());
    for (uint32_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return items[a]->fInode < items[b]->fInode; });
    for (size_t first = 0; first < order.size();) {
        const uint64_t run = v->inodeRunOf(items[order[first]]->fInode);
        size_t end = first + 1;
        while (end < order.size() && v->inodeRunOf(items[order[end]]->fInode) == run) ++end;
        const auto how = run != UINT64_MAX && end - first >= kMinEntriesForRun
                             ? TEXT2Volume::InodeRead::InRun
                             : TEXT2Volume::InodeRead::Alone;
        for (; first < end; ++first) items[order[first]]->takeInode(how, KindFrom::Inode);
    }
    return items;
}

bool TEXT2VolumeItem::addChildren(int32_t depth) {
    if (!isContainer() || hasFlag(NOADDCHILDREN)) return false;
    if (getChildCount(true) > 0) return true;
    TEXT2Volume* v = extVolume();
    if (!v) return false;
    try {
        // A folder linked from a second entry (a hard-linked directory) is listed once, where first met.
        if (listedElsewhere()) return false;
        if (fEntryUnreadable) {
            log(TLogLevel::Warning, "folder %s: its inode %d could not be read: its entries are not known",
                getName(), fInode);
            return false;
        }
        std::unique_ptr<TEXT2Inode> node;
        {
            const UnreadableReadsScope zeros;  // shared: the listing's scope notes them too
            node = v->getInode(fInode);
            if (zeros.any()) {
                log(TLogLevel::Warning,
                    "folder %s: its inode %d could not be read: its entries are not known", getName(),
                    fInode);
                return false;
            }
        }
        if (!node) return getParent() != nullptr;  // a volume whose root cannot be read has no tree
        const bool root = getParent() == nullptr;
        if (root && !node->inode().isDirectory()) {
            // Read through wrong RAID parameters or damaged: the root is a folder on every EXT volume.
            log(TLogLevel::Warning,
                "the root folder (inode %d) has the mode %x of no folder: it cannot be read", fInode,
                node->inode().mode);
            return false;
        }
        bool isDirectory = false;
        uint32_t damaged = 0;
        uint32_t hidden = 0;
        std::vector<std::unique_ptr<TEXT2VolumeItem>> children =
            readDirEntries(*node, &isDirectory, &damaged, &hidden);
        if (!isDirectory && root) {
            log(TLogLevel::Warning, "the root folder (inode %d) holds no folder's entries: it cannot be read",
                fInode);
            return false;
        }
        if (damaged > 0) {
            log(TLogLevel::Warning,
                "folder %s (inode %d) is damaged: %d of its records are no folder's; %d entries kept",
                getName(), fInode, damaged, children.size());
            markListingDamaged();
        }
        if (hidden > 0) {
            log(TLogLevel::Warning,
                "folder %s (inode %d) is damaged: unreadable sectors of it hid entries in %d place(s); %d "
                "entries kept",
                getName(), fInode, hidden, children.size());
            markListingDamaged();
        }
        for (auto& child : children) {
            child->setVolume(v);
            if (isDeleted() || isLost()) child->setFlag(getFlags() & (DELETED | LOST), true);
        }
        return adoptChildren(std::move(children), depth);
    } catch (const std::exception& e) {
        logCaught(e);
        return false;
    }
}

void TEXT2VolumeItem::PostSave(const std::string& destPath, SaveTarget*) {
    log(TLogLevel::Debug, "TEXT2VolumeItem.PostSave");
    Logger().EnterSection();
    SetFileDateUnix(destPath, fModified, fChanged, fAccessed);
    if (fHasInode) SetFileACLUnix(destPath, fMode);
    Logger().LeaveSection();
    log(TLogLevel::Debug, "TEXT2VolumeItem.PostSave: done");
}

}  // namespace salvor
