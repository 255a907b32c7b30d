#include "fs/fat/fat_item.h"

#include <algorithm>
#include <cstring>

#include "core/engine_utils.h"
#include "core/file_access.h"
#include "core/format.h"
#include "core/size_claim.h"
#include "core/time_stamp.h"
#include "disk/disk.h"
#include "engine/recovery_params.h"
#include "fs/fat/fat_volume.h"

namespace salvor {

using fat::classifyFATEntry;

// --- directory parser ---

TFATDirParser::TFATDirParser(TVolume* volume, uint32_t bytesPerRead, uint64_t cluster, int64_t offset,
                             bool parseDeleted_, bool followChain, uint64_t limitBytes, AtChainBreak atBreak)
    : parseDeleted(parseDeleted_), fFollowChain(followChain), fVolume(volume),
      // Whole entries, and never more than one read of the disk layer.
      fBytesPerRead(std::clamp<uint32_t>(bytesPerRead, fat::kDirEntrySize, kMaxReadBytes) & ~uint32_t{31}),
      fLimitBytes(limitBytes ? limitBytes : kMaxDirBytes), fAtBreak(atBreak) {
    log(TLogLevel::Debug, "FATDirParser cluster=%d, ofs=%d", cluster, offset);
    fOwnCluster = static_cast<uint32_t>(cluster);
    fBuffer.resize(fBytesPerRead);
    if (readCluster(offset, cluster)) getRecords();
}

TFATDirParser::~TFATDirParser() = default;

TFATVolume* TFATDirParser::fatVolume() const {
    return dynamic_cast<TFATVolume*>(fVolume);
}

bool TFATDirParser::readCluster(int64_t offset, uint64_t cluster) {
    std::fill(fBuffer.begin(), fBuffer.end(), 0);
    fUnreadable = {};
    fCluster = cluster;
    fLastReadOffset = offset;
    // Sectors that fail come back as zeros; a scope around this one read tells which bytes they are.
    const UnreadableReadsScope unreadable;
    if (cluster != 0) {
        TFATVolume* fv = fatVolume();
        if (!fv) return false;
        int64_t at = 0;
        if (!fv->clusterOffset(cluster, at) || !fv->readFileAt(fBuffer, 0, true, cluster, 0, 0)) {
            log(TLogLevel::Error, "error reading directory cluster %d", cluster);
            return false;
        }
        fLastReadOffset = at;
    } else {
        // A folder read by offset (the FAT12/16 root area, a block found by the scan) ends at its limit.
        const uint64_t left = fLimitBytes > fBytesRead ? fLimitBytes - fBytesRead : 0;
        const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(fBuffer.size(), left) & ~uint64_t{31});
        if (size == 0) return false;
        if (!fVolume || !fVolume->read({fBuffer.data(), size}, offset)) {
            log(TLogLevel::Warning, "error reading directory at ofs %d", offset);
            return false;
        }
        fBuffer.resize(size);
    }
    if (unreadable.any()) {
        fUnreadable = UnreadableBytes::within(
            unreadable, static_cast<uint64_t>(fVolume->getDiskOffset() + fLastReadOffset), fBuffer.size());
    }
    fBytesRead += fBuffer.size();
    return true;
}

void TFATDirParser::getRecords() {
    log(TLogLevel::Debug, "getRecords");
    fRecords.clear();
    fPendingName.clear();
    fPendingChecksum = 0;
    fPendingCut = false;
    TFATVolume* fv = fatVolume();
    // Cluster numbers up to the volume's last cluster are data; without a FAT volume the disk's size in
    // reads bounds them.
    if (fv && fv->getCountOfClusters() != 0)
        fClusterLimit = uint64_t{fv->lastCluster()} + 1;
    else if (fVolume && fVolume->getDisk())
        fClusterLimit = fBytesPerRead ? fVolume->getDisk()->getSize() / fBytesPerRead
                                      : fVolume->getDisk()->getBlockCount();
    else
        fClusterLimit = 0;

    ClusterRunSet visited;
    if (fCluster != 0) visited.insert(static_cast<uint32_t>(fCluster));
    for (;;) {
        if (!parseBuffer() || !fFollowChain) break;
        if (fCluster == 0) {
            if (!readCluster(fLastReadOffset + static_cast<int64_t>(fBuffer.size()), 0)) break;
            continue;
        }
        if (!fv || !fv->getFAT()) break;
        // Past a break the folder is taken to go on in the clusters that follow, as a file's data is.
        uint64_t next = fCluster + 1;
        if (fBrokenAfter == 0) {
            bool unreadable = false;
            const uint32_t value = fv->getFAT()->getEntry(static_cast<uint32_t>(fCluster), &unreadable);
            fChainValue = value;
            if (unreadable) {
                // Where the folder goes on is not known: what was read is kept, and the listing is not whole.
                fChainUnreadable = true;
                log(TLogLevel::Error,
                    "folder at cluster %u: the FAT entry of its cluster %d could not be read; "
                    "the entries after it are not listed",
                    fOwnCluster, fCluster);
                break;
            }
            const TFATEntryClass k = classifyFATEntry(fv->getFatType(), value);
            if (k == fecEOF) break;
            if (k == fecUsed) {
                if (!fv->isValidCluster(value)) {
                    log(TLogLevel::Warning, "folder chain leaves the volume at cluster %d (entry %u)",
                        fCluster, value);
                    break;
                }
                next = value;
            } else {
                // A free or bad-marked entry where the chain should go on or end: the chain broke here.
                if (fAtBreak == AtChainBreak::Stop) break;
                fBrokenAfter = static_cast<uint32_t>(fCluster);
                log(TLogLevel::Error,
                    "folder at cluster %u: its cluster chain breaks after cluster %u (%s entry); the "
                    "clusters that follow are read as the folder's while they hold folder entries",
                    fOwnCluster, fBrokenAfter, std::string(k == fecFree ? "a free" : "a bad-marked"));
            }
        }
        if (!fv->isValidCluster(next)) break;  // the volume ends here
        if (!visited.insert(static_cast<uint32_t>(next))) {
            if (fBrokenAfter == 0)
                log(TLogLevel::Error, "folder chain loops back to cluster %u at cluster %d", next, fCluster);
            break;
        }
        if (fBytesRead >= fLimitBytes) {
            log(TLogLevel::Warning, "folder at cluster %u goes on past %d bytes; the rest is not read",
                fOwnCluster, fLimitBytes);
            break;
        }
        if (!readCluster(0, next)) break;
        if (fBrokenAfter != 0) {
            if (!holdsFolderEntries()) {
                log(TLogLevel::Info,
                    "folder at cluster %u: cluster %u holds no folder's entries; the folder is taken to end "
                    "before it",
                    fOwnCluster, next);
                break;
            }
            ++fClustersPastBreak;
        }
    }
}

bool TFATDirParser::isValidEntry(ByteView e) const {
    TFATVolume* fv = fatVolume();
    const uint8_t attributes = e.u8(11);
    const bool folder = (attributes & fat::kAttrDirectory) != 0;
    const bool inUse = !fat::isDeletedEntry(e);
    // A volume label may hold any characters (a space inside or first, lower case) and names no data.
    const bool label = (attributes & (fat::kAttrVolume | fat::kAttrDirectory)) == fat::kAttrVolume;
    // A live entry that passes every other test names a file or folder of this volume whose first
    // cluster is damaged: it is listed, and its item says that its data cannot be found.
    const bool clusterOk = fat::isClusterBelow(e, fClusterLimit) ||
                           (inUse && fv && fv->getCountOfClusters() != 0 && fat::entryCluster(e) != 0);
    return label ? fat::entryCluster(e) == 0 && e.le32(28) == 0
                 : !(folder && e.le32(28) != 0) && fat::checkDosTimes(e) == 0 && clusterOk &&
                       fat::isValidShortName(e);
}

bool TFATDirParser::holdsFolderEntries() const {
    const ByteView buf(fBuffer);
    uint32_t entries = 0;
    for (size_t at = 0; at + fat::kDirEntrySize <= fBuffer.size(); at += fat::kDirEntrySize) {
        if (fUnreadable.touches(at, fat::kDirEntrySize)) continue;
        const ByteView e = buf.sub(at, fat::kDirEntrySize);
        if (e.u8(0) == fat::kEntryEnd) break;
        const bool inUse = !fat::isDeletedEntry(e);
        const bool valid =
            fat::hasValidAttributes(e) &&
            (fat::isLongNameEntry(e) ? e.le16(26) == 0 && fat::isValidLFNEntry(e) : isValidEntry(e));
        if (!valid) {
            // Deleted entries that fail the tests are passed over in a folder too.
            if (inUse) return false;
            continue;
        }
        // Another folder's first cluster: its entries, not this folder's.
        if (at == 0 && fat::isDotEntry(e)) return false;
        ++entries;
    }
    return entries > 0;
}

bool TFATDirParser::parseBuffer() {
    TFATVolume* fv = fatVolume();
    const ByteView buf(fBuffer);
    const size_t count = fBuffer.size() / fat::kDirEntrySize;
    for (size_t i = 0; i < count; ++i) {
        fEntryOfs = static_cast<int32_t>(i * fat::kDirEntrySize);
        if (fUnreadable.touches(i * fat::kDirEntrySize, fat::kDirEntrySize)) {
            // Zeros by failure are neither the end mark nor an entry. What stood there is lost: an entry of
            // its own, or parts of the long name of the entry that follows.
            ++fUnreadableEntries;
            fPendingName.clear();
            fPendingChecksum = 0;
            fPendingCut = true;
            continue;
        }
        const ByteView e = buf.sub(i * fat::kDirEntrySize, fat::kDirEntrySize);
        const uint8_t first = e.u8(0);
        if (first == fat::kEntryEnd) return false;
        const bool inUse = !fat::isDeletedEntry(e);
        if (!fat::hasValidAttributes(e)) {
            if (inUse) ++fBadEntries;
            continue;
        }
        const uint8_t attributes = e.u8(11);
        if (fat::isLongNameEntry(e)) {
            if (e.le16(26) == 0 && fat::isValidLFNEntry(e)) {
                if (first & 0x40) {
                    // The last part of a name opens its entries; a deleted part has lost its sequence
                    // number to the deletion mark.
                    if (first != fat::kEntryDeleted) {
                        fPendingName.clear();
                        fPendingCut = false;
                    }
                    fPendingChecksum = e.u8(13);
                }
                fPendingName.insert(0, fat::lfnPartUnits(e));
            }
            continue;
        }
        const bool folder = (attributes & fat::kAttrDirectory) != 0;
        const bool valid = isValidEntry(e);
        if (!valid && inUse) ++fBadEntries;
        // "." and ".." are a folder's first two entries; the same names further on are entries of their
        // own (their long name, where they have one, tells what they were), never the folder's links.
        const bool linkPlace = fBytesRead <= fBuffer.size() && i < 2;
        if (valid) {
            if (linkPlace && fat::isDotEntry(e)) {
                fOwnCluster = fat::entryCluster(e);
            } else if (linkPlace && fat::isDotDotEntry(e)) {
                fParentCluster = fat::entryCluster(e);
                fParentSeen = true;
            } else {
                const bool deleted = fat::isDeletedEntry(e);
                if (!deleted || parseDeleted) {
                    std::string name = fat::shortNameToText(e, true);
                    // A deletion changes byte 0 and so the checksum: a deleted entry takes its long name
                    // without the test. The long-name entries that follow unreadable ones may hold only
                    // the name's first characters: the short name is the one known whole.
                    if (!fPendingCut && !fPendingName.empty() &&
                        (fat::lfnChecksum(e) == fPendingChecksum || deleted))
                        name = WideStrToStr(fPendingName, false);
                    if (attributes & fat::kAttrVolume) {
                        fVolumeLabel = fat::shortNameToText(e, false);
                    } else {
                        auto record = makeObject<TFATDirRecord>();
                        record->index = static_cast<int32_t>(fRecords.size());
                        e.copyTo(0, record->entry.data(), fat::kDirEntrySize);
                        auto item = makeObject<TFATVolumeItem>(name, fv, folder);
                        item->setAttributes(attributes);
                        if (deleted) item->setFlag(TVolumeItem::DELETED, true);
                        item->setFirstCluster(fat::entryCluster(e));
                        item->setDirCluster(fOwnCluster);
                        item->setParentCluster(fParentCluster);
                        item->setEntryOffset(static_cast<uint32_t>(fEntryOfs));
                        item->setEntryVolOfs(fLastReadOffset + fEntryOfs);
                        item->setSize(e.le32(28));
                        item->setTimes(DosDateTimeToUnix(e.le16(24), e.le16(22)),
                                       DosDateTimeToUnix(e.le16(16), e.le16(14)),
                                       DosDateTimeToUnix(e.le16(18), 12 << 11));
                        if (fPendingCut) {
                            ++fNamesLost;
                            item->setEntryFault(TFATVolumeItem::EntryFault::nameUnreadable);
                        } else if (fBrokenAfter != 0) {
                            item->setEntryFault(TFATVolumeItem::EntryFault::pastBrokenChain);
                        }
                        item->reconstructHighCluster();
                        record->item = std::move(item);
                        fRecords.push_back(std::move(record));
                    }
                }
            }
        }
        fPendingName.clear();
        fPendingChecksum = 0;
        fPendingCut = false;
    }
    return true;
}

// --- item ---

TFATVolumeItem::TFATVolumeItem(std::string name, TVolume* volume, bool isFolder)
    : TVolumeItem(std::move(name), volume, isFolder) {
    setKindCode(kKindFAT);
}

TFATVolumeItem::~TFATVolumeItem() = default;

TFATVolume* TFATVolumeItem::fatVolume() const {
    return dynamic_cast<TFATVolume*>(getVolume());
}

int64_t TFATVolumeItem::getFSRefOffset() {
    TFATVolume* fv = fatVolume();
    if (!fv || fEntryVolOfs < 0) return 0;
    return fv->getDiskOffset() + fEntryVolOfs;
}

int64_t TFATVolumeItem::getFSChainStart() {
    TFATVolume* fv = fatVolume();
    TFAT* table = fv ? fv->getFAT() : nullptr;
    if (!table || table->getUseFat() == 0 || fFirstCluster == 0) return 0;
    uint64_t pos = 0;
    if (!fat::fatEntryPosition(table->getFatType(), fFirstCluster, pos)) return 0;
    return static_cast<int64_t>(pos) + table->getFatOfs() +
           int64_t{table->getUseFat() - 1} * table->getFatSize() + fv->getDiskOffset();
}

int64_t TFATVolumeItem::getFirstDataBlock() {
    TFATVolume* fv = fatVolume();
    if (!fv || !fv->getDisk() || fv->getDisk()->getBlockSize() == 0) return 0;
    const int64_t blockSize = static_cast<int64_t>(fv->getDisk()->getBlockSize());
    if (fFirstCluster < 2) return fDataOfs / blockSize;
    int64_t ofs = 0;
    return fv->clusterOffset(fFirstCluster, ofs) ? ofs / blockSize : 0;
}

std::string TFATVolumeItem::getAttributesText() {
    std::string text = Format("(%d) ", fAttributes);
    if ((fAttributes & fat::kAttrLongName) == fat::kAttrLongName) return text + ", Long filename";
    static const char* const kNames[] = {"Read only", "Hidden", "System", "Volume", "SubDir", "Archive"};
    for (int bit = 0; bit < 6; ++bit)
        if (fAttributes & (1u << bit)) text += std::string(", ") + kNames[bit];
    return text;
}

TFATVolumeItem::KeptSize TFATVolumeItem::keptSize() {
    TFATVolume* fv = fatVolume();
    // Without a FAT volume nothing is read at all; folders have no size.
    if (!fv || isContainer() || fSize <= 0) return {std::max<int64_t>(fSize, 0)};
    std::scoped_lock lock(fv->itemSizeLock());
    const bool guess = TFAT::readsByGuess(getFlags());
    if (fSizeChecked && fSizeCheckedOn == fv && fSizeCheckedByGuess == guess)
        return {fKeptSize, fSizeCut, fChainGuessed, fFirstClusterOutside};
    fSizeChecked = true;
    fSizeCheckedOn = fv;
    fSizeCheckedByGuess = guess;
    fKeptSize = fSize;
    fSizeCut = false;
    fFirstClusterOutside = false;
    fChainGuessed = ChainGuess::Why::none;
    const uint64_t cs = fv->clusterSize();
    if (cs == 0) return {fKeptSize};
    // Cluster 0 is "no data"; any other number outside the volume names data that cannot be found. The
    // entry still says what the file was and how large: it is listed with that size, and nothing of it
    // is read.
    if (fFirstCluster != 0 && fv->getCountOfClusters() != 0 && !fv->isValidCluster(fFirstCluster)) {
        fFirstClusterOutside = true;
        log(TLogLevel::Error,
            "%s is damaged: its entry gives %d bytes from cluster %u, outside the volume (clusters 2 to %u); "
            "none of its data can be found",
            getName(), fSize, fFirstCluster, fv->lastCluster());
        return {fKeptSize, false, fChainGuessed, true};
    }
    const uint64_t claimed = static_cast<uint64_t>(fSize);
    ChainGuess guessed;
    const uint64_t clusters = fv->readableClusters(fFirstCluster, ceilDiv(claimed, cs), getFlags(), &guessed);
    fChainGuessed = guessed.why;
    if (guessed.why == ChainGuess::Why::unreadableEntry)
        log(TLogLevel::Error,
            "%s (first cluster %u) is damaged: entries of its cluster chain could not be read in any copy of "
            "the FAT; its data are taken to go on in the clusters that follow",
            getName(), fFirstCluster);
    else if (guessed.why == ChainGuess::Why::brokenLink)
        log(TLogLevel::Error,
            "%s (first cluster %u) is damaged: its cluster chain runs into a free or bad-marked FAT entry at "
            "cluster %u before its size is reached; its data are taken to go on in the clusters that follow",
            getName(), fFirstCluster, guessed.at);
    const SizeClaim c = claimedSize(
        claimed, {{boundBytes(clusters, cs), guess ? "clusters to the volume's end" : "cluster chain"},
                  {fv->sizeBytes(), "volume size"}});
    if (c.isCut()) {
        fKeptSize = static_cast<int64_t>(c.kept);
        fSizeCut = true;
        log(TLogLevel::Warning, "%s (first cluster %u) is damaged: size %d beyond its %s: %d kept", getName(),
            fFirstCluster, c.claimed, c.cutBy, c.kept);
    }
    return {fKeptSize, fSizeCut, fChainGuessed, false};
}

int64_t TFATVolumeItem::getFileSize() {
    return keptSize().bytes;
}

bool TFATVolumeItem::isDataCut() {
    return keptSize().cut;
}

bool TFATVolumeItem::isDamaged() {
    if (fEntryFault != EntryFault::none) return true;
    const KeptSize kept = keptSize();
    return kept.cut || kept.chainGuessed != ChainGuess::Why::none || kept.outside;
}

const char* TFATVolumeItem::damagedSaveKey() {
    switch (fEntryFault) {
    case EntryFault::pastBrokenChain: return "save_failPastBrokenChain";
    case EntryFault::nameUnreadable: return "save_failNameUnreadable";
    case EntryFault::none: break;
    }
    switch (keptSize().chainGuessed) {
    case ChainGuess::Why::unreadableEntry: return "save_failChainGuessed";
    case ChainGuess::Why::brokenLink: return "save_failChainBroken";
    case ChainGuess::Why::none: break;
    }
    return TVolumeItem::damagedSaveKey();
}

const char* TFATVolumeItem::dataNotFoundKey() {
    return keptSize().outside ? "save_failFirstClusterOutside" : nullptr;
}

std::string TFATVolumeItem::flagsToString() {
    std::string text = TVolumeItem::flagsToString();
    if (isDamaged()) text += text.empty() ? "Damaged" : ", Damaged";
    return text;
}

size_t TFATVolumeItem::readFileAt(std::span<uint8_t> out, uint64_t offset) {
    const int64_t size = getFileSize();
    if (isContainer() || out.empty() || size <= 0 || offset >= static_cast<uint64_t>(size)) return 0;
    TFATVolume* fv = fatVolume();
    if (!fv) return 0;
    const uint64_t wanted = std::min<uint64_t>(out.size(), static_cast<uint64_t>(size) - offset);
    uint64_t done = 0;
    // A failure part way still hands over what was read before it: a partial file beats none.
    fv->readFileAt(out.first(static_cast<size_t>(wanted)), offset, true, fFirstCluster, fDateCreated,
                   getFlags(), &done);
    return static_cast<size_t>(done);
}

namespace {

// Whether the table marks a cluster other than the root's first one in use, looking at the first 65,536.
bool tableHoldsData(TFATVolume& fv, uint32_t rootCluster) {
    constexpr uint64_t kLooked = 65536;
    for (uint64_t c = 2; c < 2 + kLooked && fv.isValidCluster(c); ++c)
        if (c != rootCluster && fv.isAllocationBlockUsed(static_cast<int64_t>(c))) return true;
    return false;
}

}  // namespace

bool TFATVolumeItem::ownsEntriesOf(const TFATDirParser& parser) const {
    // "." names the folder's own cluster, ".." its parent's (0 for the root on every FAT type).
    if (parser.getOwnCluster() != fFirstCluster) return false;
    if (!parser.hasParentEntry()) return true;
    const auto* parent = dynamic_cast<const TFATVolumeItem*>(getParent());
    if (!parent) return true;
    const uint32_t expected = parent->hasFlag(IS_FS_ROOT) ? 0 : parent->fFirstCluster;
    return parser.getParentCluster() == expected;
}

bool TFATVolumeItem::addChildren(int32_t depth) {
    log(TLogLevel::Debug,
        "================== TFATVolumeItem.addChildren: %s (dataCluster=%d, dataOfs=%d) "
        "=========================",
        getName(), fFirstCluster, fDataOfs);
    // Folders the scan put together hold what it linked into them.
    if (!isContainer() || hasFlag(NOADDCHILDREN)) return false;
    TFATVolume* fv = fatVolume();
    if (!fv) return false;
    try {
        uint64_t limit = 0;
        if (fFirstCluster < 2) {
            // Only the FAT12/16 root lives outside the clusters; any other folder without a cluster has
            // nothing to list (its offset would be the boot sector).
            if (!(hasFlag(IS_FS_ROOT) && fDataOfs > 0 && fv->getRootDirSize() > 0)) {
                log(TLogLevel::Debug, "folder %s names no cluster: nothing to list", getName());
                return false;
            }
            limit = fv->getRootDirSize();
        } else if (!fv->isValidCluster(fFirstCluster)) {
            log(TLogLevel::Warning, "folder %s starts at cluster %u, outside the volume", getName(),
                fFirstCluster);
            return false;
        }
        // A deleted folder is asked once its cluster is known to hold its own entries (below).
        const bool deleted = isDeleted() && !hasFlag(IS_FS_ROOT);
        if (!deleted && listedElsewhere()) return false;
        // A deleted folder's clusters were freed: what stands there now may be another's, which is neither
        // its listing nor damage of the volume.
        if (deleted && fFirstCluster >= 2 && fv->isAllocationBlockUsed(fFirstCluster)) {
            log(TLogLevel::Info,
                "deleted folder %s: its cluster %u is in use again by another file or folder; nothing of it "
                "is listed",
                getName(), fFirstCluster);
            return false;
        }
        // A deleted folder's chain was freed with it: its first cluster is all that is known to be its own.
        TFATDirParser parser(
            fv, fv->clusterSize(), fFirstCluster, fDataOfs, fv->parseDeleted.load(), true, limit,
            deleted ? TFATDirParser::AtChainBreak::Stop : TFATDirParser::AtChainBreak::ReadOn);
        if (deleted && !ownsEntriesOf(parser)) {
            log(TLogLevel::Info,
                "deleted folder %s: the entries at cluster %u are those of the folder at cluster %u "
                "(parent %u); nothing of it is listed",
                getName(), fFirstCluster, parser.getOwnCluster(), parser.getParentCluster());
            return false;
        }
        if (deleted && listedElsewhere()) return false;
        std::vector<std::unique_ptr<TFATVolumeItem>> children;
        for (auto& record : parser.records()) {
            std::unique_ptr<TFATVolumeItem> child = std::move(record->item);
            if (!child) continue;
            child->setVolume(fv);
            // What a deleted folder held went with it, whatever its entries still say.
            if (deleted) child->setFlag(DELETED, true);
            child->setParentCluster(fFirstCluster);
            child->reconstructHighCluster();
            log(TLogLevel::Debug, "adding child...%s , cluster=%d", child->getName(),
                child->getFirstCluster());
            children.push_back(std::move(child));
        }
        if (children.empty() && hasFlag(IS_FS_ROOT) && parser.badEntries() == 0 &&
            tableHoldsData(*fv, fFirstCluster)) {
            // Every cluster in use belongs to a file or folder reached from the root: a root that reads
            // as empty beside them is not the root (read through wrong RAID parameters, or wiped).
            log(TLogLevel::Warning, "the root folder reads as empty while the FAT marks clusters in use: it "
                                    "cannot be read");
            return false;
        }
        if (parser.badEntries() > 0 && deleted) {
            // Freed clusters are reused: a deleted folder read back in part is no damage of the volume.
            log(TLogLevel::Info, "deleted folder %s: %d of its entries are no folder's; %d entries kept",
                getName(), parser.badEntries(), children.size());
        } else if (parser.badEntries() > 0) {
            if (children.empty() && hasFlag(IS_FS_ROOT)) {
                // Nothing but entries that fail the tests: this is no folder's data (wrong RAID
                // parameters, a wrong volume start), which is not the same as an empty root.
                log(TLogLevel::Warning,
                    "the root folder holds %d entries that are no folder's and none that "
                    "is: it cannot be read",
                    parser.badEntries());
                return false;
            }
            log(TLogLevel::Warning,
                "folder %s is damaged: %d of its entries are no folder's; %d entries kept", getName(),
                parser.badEntries(), children.size());
            markListingDamaged();
        }
        // A deleted folder's chain is gone anyway: only a live one loses entries where its chain broke off.
        if (parser.chainUnreadable() && !deleted) markUnreadable();
        if (parser.chainBrokenAfter() != 0) {
            log(TLogLevel::Error,
                "folder %s is damaged: its cluster chain breaks after cluster %u; %d cluster(s) that follow "
                "were read as its own, and the entries listed from them are flagged damaged",
                getName(), parser.chainBrokenAfter(), parser.clustersPastBreak());
            markListingDamaged(
                Format("its cluster chain breaks after cluster %d", parser.chainBrokenAfter()));
        }
        if (parser.unreadableEntries() > 0)
            log(TLogLevel::Error,
                "folder %s: %d of its entries lie in bytes that could not be read and are not listed; %d "
                "entries after them are listed under their short names",
                getName(), parser.unreadableEntries(), parser.namesLost());
        adoptChildren(std::move(children), depth);
        log(TLogLevel::Debug, "================== TFATVolumeItem.addChildren done =========================");
        return true;
    } catch (const std::exception& e) {
        logCaught(e);
        return false;
    }
}

void TFATVolumeItem::PostSave(const std::string& destPath, SaveTarget*) {
    log(TLogLevel::Debug, "TFATVolumeItem.PostSave");
    Logger().EnterSection();
    SetFileDateUnix(destPath, fDateModified, fDateCreated, fDateLastAccess);
    SetFileAttrWIN(destPath, fAttributes);
    Logger().LeaveSection();
    log(TLogLevel::Debug, "TFATVolumeItem.PostSave: done");
}

void TFATVolumeItem::reconstructHighCluster() {
    if (hasFlag(FAT_HIGHCLUSRECONSTRUCTED)) return;
    TFATVolume* fv = fatVolume();
    if (!fv || fv->getFatType() != TFatType::FAT32 || !isDeleted() || fFirstCluster > 0xFFFF ||
        fv->getCountOfClusters() <= 0xFFFF)
        return;
    const uint32_t low = fFirstCluster;
    // Cluster 0 is "no data": there is no high word to find.
    if (low != 0) {
        bool found = false;
        if (isContainer()) {
            const uint32_t last = fv->lastCluster();
            for (uint32_t h = 0; h <= 0xFFFF; ++h) {
                const uint64_t candidate = uint64_t{h} << 16 | low;
                if (candidate > last) break;
                uint32_t parent = 0;
                if (fv->isDirAtClus(static_cast<uint32_t>(candidate), parent)) {
                    setFirstCluster(static_cast<uint32_t>(candidate));
                    found = true;
                    break;
                }
            }
        }
        if (!found) setFirstCluster(low | (fDirCluster & 0xFFFF0000u));
    }
    setFlag(FAT_HIGHCLUSRECONSTRUCTED, true);
}

// --- wipe ---

int32_t TFATVolumeItem::wipe(TWipeParams& p) {
    if (!isDeleted() && !isLost()) return TVolumeItem::wipe(p);
    if (p.cancelled) return p.result;
    p.result = TWipeParams::kResultNotWiped;
    p.currentItem = this;
    p.currentName = getFullPath();
    p.itemBegin(this);
    TFATVolume* fv = fatVolume();
    bool cancelled = false;
    bool own = fv != nullptr;
    if (own && isContainer()) {
        log(TLogLevel::Info, "wiping deleted or lost FAT folder: %s", p.currentName);
        loadChildren();
        std::vector<TVolumeItem*> children;
        for (int32_t i = 0; i < getChildCount(true); ++i) children.push_back(getChild(i, true));
        for (TVolumeItem* child : children) {
            if (child->wipe(p) == 0) removeChild(child);
            if (p.checkCancel(this)) {
                cancelled = true;
                break;
            }
        }
        p.currentItem = this;
        own = !cancelled && getChildCount(true) == 0;
        p.result = own ? 0 : 20;
    }
    // A file's entry goes only after its data: an entry cleared over data still there would say "wiped".
    if (own && !isContainer() && !wipeData(p, *fv)) own = false;
    if (own) wipeOwnEntries(p, *fv);
    p.currentItem = this;
    p.checkCancel(this);
    p.progress(this);
    p.itemDone(this);
    return p.result;
}

bool TFATVolumeItem::wipeData(TWipeParams& p, TFATVolume& volume) {
    if (getFileSize() <= 0) return true;
    if (!p.buffer || p.bufferSize <= 0) {
        log(TLogLevel::Error, "Wipe error: no fill buffer");
        return false;
    }
    if (!volume.getFAT()) {
        // Without a table nothing tells which clusters are free: another file's data may lie there.
        log(TLogLevel::Error, "Wipe error: %s: no FAT to tell free clusters, data not wiped", getName());
        return false;
    }
    const std::vector<uint32_t> clusters =
        volume.dataClusters(fFirstCluster, static_cast<uint64_t>(getFileSize()), fDateCreated, getFlags());
    const auto* fill = static_cast<const uint8_t*>(p.buffer);
    const uint64_t cs = volume.clusterSize();
    uint64_t skipped = 0;
    for (size_t i = 0; i < clusters.size();) {
        // Clusters in use belong to a live file now: what this file had there is gone already.
        if (volume.isAllocationBlockUsed(clusters[i])) {
            ++skipped;
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < clusters.size() && clusters[j] == clusters[j - 1] + 1 &&
               !volume.isAllocationBlockUsed(clusters[j]))
            ++j;
        int64_t at = 0;
        volume.clusterOffset(clusters[i], at);
        if (!volume.overwrite(at, (j - i) * cs, fill, static_cast<size_t>(p.bufferSize), &p.cancelled)) {
            if (!p.cancelled) {
                log(TLogLevel::Error, "Wipe error: Could not write data of %s at cluster %u", getName(),
                    clusters[i]);
                p.result = TWipeParams::kResultWriteFailed;
            }
            return false;
        }
        i = j;
    }
    log(TLogLevel::Info, "FAT data wipe: %s, clusters=%d, in use and left alone=%d", getName(),
        clusters.size(), skipped);
    return true;
}

bool TFATVolumeItem::wipeOwnEntries(TWipeParams& p, TFATVolume& volume) {
    TDisk* disk = volume.getDisk();
    const int64_t ref = getFSRefOffset();
    if (!disk || disk->getBlockSize() == 0 || ref <= 0) return false;
    const uint64_t blockSize = disk->getBlockSize();
    uint64_t block = static_cast<uint64_t>(ref) / blockSize;
    uint64_t inBlock = static_cast<uint64_t>(ref) % blockSize;
    // The long-name entries before the short one may lie in the block before.
    if (block > 0) {
        --block;
        inBlock += blockSize;
    }
    std::vector<uint8_t> blocks(3 * blockSize);
    if (!disk->readBlocks(blocks, block)) return false;
    const int32_t cleared = wipeEntries(blocks.data(), blocks.size(), inBlock);
    if (cleared == 0) return false;
    log(TLogLevel::Info, "FAT entry wipe: blk=%d, blkOfs=%d, FAT entriesWiped=%d", block, inBlock, cleared);
    if (!disk->writeBlocks(3, blocks.data(), block)) {
        log(TLogLevel::Error, "Wipe error: Could not write FAT entries to disk");
        p.result = TWipeParams::kResultWriteFailed;
        return false;
    }
    log(TLogLevel::Info, "Wipe success: entries written to disk.");
    p.result = 0;
    setFlag(WIPED, true);
    p.bytesDone += getFileSize();
    p.itemsDone += 1;
    return true;
}

int32_t TFATVolumeItem::wipeEntries(uint8_t* buffer, size_t bufferSize, size_t entryOffset) {
    if (!buffer || entryOffset > bufferSize || bufferSize - entryOffset < fat::kDirEntrySize) return 0;
    const ByteView e(buffer + entryOffset, fat::kDirEntrySize);
    if (!fat::hasValidAttributes(e) || fat::isLongNameEntry(e) || !fat::isValidShortName(e) ||
        !fat::isDeletedEntry(e) || fat::isDotEntry(e) || fat::isDotDotEntry(e))
        return 0;
    // Walking back: the long-name parts come first part first.
    std::u16string longName;
    std::vector<size_t> parts;
    for (size_t at = entryOffset; at >= fat::kDirEntrySize;) {
        at -= fat::kDirEntrySize;
        const ByteView part(buffer + at, fat::kDirEntrySize);
        if (!fat::isLongNameEntry(part) || !fat::isDeletedEntry(part)) break;
        longName += fat::lfnPartUnits(part);
        parts.push_back(at);
    }
    // The name the entry gives, not one a listing changed to tell duplicates apart.
    const std::string& name = getEntryName();
    const bool mine =
        parts.empty() ? fat::shortNameToText(e, true) == name : WideStrToStr(longName, false) == name;
    if (!mine) return 0;
    parts.push_back(entryOffset);
    // Byte 0 keeps the deletion mark.
    for (size_t at : parts) std::memset(buffer + at + 1, 0, fat::kDirEntrySize - 1);
    return static_cast<int32_t>(parts.size());
}

}  // namespace salvor
