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

std::vector<std::unique_ptr<TEXT2VolumeItem>>
TEXT2VolumeItem::readDirEntries(TEXT2Inode& dir, bool* isDirectory, uint32_t* damagedOut) {
    bool firstBlockRead = false;
    bool unused = false;
    bool& directory = isDirectory ? *isDirectory : unused;
    directory = false;
    uint32_t damagedUnused = 0;
    uint32_t& damaged = damagedOut ? *damagedOut : damagedUnused;
    damaged = 0;
    TEXT2Volume* v = dir.getVolume();
    const ext::Inode& n = dir.inode();
    const uint32_t blockSize = v->geometry().blockSize;
    const uint64_t size = std::min<uint64_t>(n.size, kMaxDirBytes);
    if (n.size > size)
        dir.log(TLogLevel::Warning, "directory inode %d claims %d bytes; only %d are read", dir.getNumber(),
                n.size, size);
    // The items in the order their entries stand; their inodes are read afterwards, in rising order.
    std::vector<std::unique_ptr<TEXT2VolumeItem>> items;
    // Read in pieces of several blocks: blocks that follow each other on the disk come in one read.
    const uint64_t pieceBytes = std::max<uint64_t>(blockSize, kDirPieceBytes - kDirPieceBytes % blockSize);
    std::vector<uint8_t> piece;
    // Walks the entries of one whole block; false when the rest of the folder cannot be trusted.
    auto walkBlock = [&](ByteView view, uint64_t at) {
        if (!firstBlockRead) {
            firstBlockRead = true;
            // The first block must begin with "." and "..": else this is no directory's data.
            const auto e = ext::readDirEntry(view, 0);
            if (!e || e->rawName != ".") return false;
            directory = true;
        }
        for (size_t ofs = 0; ofs < blockSize;) {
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
            ofs += e->recordLength;
            if (e->inode == 0 || e->rawName.empty() || e->rawName == "." || e->rawName == "..") continue;
            if (e->inode > v->geometry().inodesCount) {
                dir.log(TLogLevel::Warning, "directory inode %d names inode %d, beyond the volume's %d",
                        dir.getNumber(), e->inode, v->geometry().inodesCount);
                ++damaged;
                continue;
            }
            items.push_back(std::unique_ptr<TEXT2VolumeItem>(new TEXT2VolumeItem(
                ext::nameToUtf8(e->rawName), e->inode, e->fileType == 2, v, InodeLater{})));
            items.back()->logCreated();
        }
        return true;
    };
    bool goOn = true;
    for (uint64_t at = 0; goOn && at < size; at += pieceBytes) {
        piece.resize(
            static_cast<size_t>(std::min(pieceBytes, size - at + blockSize - 1) / blockSize * blockSize));
        // Directories are whole blocks; a short read is a broken map or a block the disk gave nothing
        // for (unreadable sectors come back as zeros, which no record of a directory's block is).
        const uint64_t got = dir.readData(piece, at, TEXT2Inode::Gap::Stop);
        for (uint64_t b = 0; goOn && b < piece.size(); b += blockSize) {
            if (got < b + blockSize) {
                if (firstBlockRead) {
                    dir.log(TLogLevel::Warning,
                            "directory inode %d: block at byte %d cannot be read; the rest is lost",
                            dir.getNumber(), at + b);
                    ++damaged;
                }
                goOn = false;
                break;
            }
            goOn = walkBlock(ByteView(piece).sub(b, blockSize), at + b);
        }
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
        std::vector<std::unique_ptr<TEXT2VolumeItem>> children =
            readDirEntries(*node, &isDirectory, &damaged);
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
