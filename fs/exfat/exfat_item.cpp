/*
 * Turns parsed exFAT entry sets into file and folder items, then works out where their data lies,
 * reads it and lists folders. fromEntrySet copies the set's fields into an item. The size, damage
 * and read methods all go through loadRuns, which finds the clusters on first use and keeps the
 * result under fRunsLock. addChildren reads a folder's clusters through the volume, has
 * parseFolder split them into sets and makes each set a child, so a tree grows from the root whose
 * cluster setRootCluster gave.
 */
#include "fs/exfat/exfat_item.h"

#include <algorithm>

#include "core/file_access.h"
#include "core/format.h"
#include "core/size_claim.h"
#include "disk/disk.h"
#include "engine/recovery_params.h"

namespace salvor {

TExFATVolumeItem::TExFATVolumeItem(std::string name, TVolume* volume, bool isFolder)
    : TVolumeItem(std::move(name), volume, isFolder) {
    setKindCode(kKindBase);
}

TExFATVolumeItem::~TExFATVolumeItem() = default;

// A nameless set is called after its place on the disk: one at byte 4608 becomes "_1200".
std::unique_ptr<TExFATVolumeItem> TExFATVolumeItem::fromEntrySet(const exfat::EntrySet& set, TVolume* volume,
                                                                 int64_t entryOfs) {
    // A deleted set whose name entries are gone still gives its data.
    std::string name = set.name.empty() ? Format("_%x", entryOfs) : set.name;
    auto item = makeObject<TExFATVolumeItem>(std::move(name), volume, set.isFolder());
    item->fEntryOfs = entryOfs;
    item->fFirstCluster = set.firstCluster;
    item->fModified = set.modified;
    item->fCreated = set.created;
    item->fAccessed = set.accessed;
    item->fNameHash = set.nameHash;
    item->fAttributes = set.attributes;
    item->fDataLength = set.dataLength;
    // The valid length is held to the data length, so a set claiming 9000 valid bytes of 5000 gets
    // 5000.
    item->fValidLength = std::min(set.validLength, set.dataLength);
    item->fChecksumFailed = set.checksumFailed;
    item->fPartUnreadable = set.partUnreadable;
    item->setFlag(EXFAT_CONTIGUOUS, set.contiguous());
    item->setFlag(DELETED, set.deleted);
    return item;
}

// Clearing the contiguous flag makes chain() follow the allocation table, and dropping fRunsLoaded
// makes the next loadRuns start afresh instead of keeping runs of an earlier cluster.
void TExFATVolumeItem::setRootCluster(uint32_t cluster) {
    std::scoped_lock lock(fRunsLock);
    fFirstCluster = cluster;
    fDataLength = 0;
    fRunsLoaded = false;
    setFlag(EXFAT_CONTIGUOUS, false);
}

// Null when the item has no volume or one of another type; callers test for it before use.
TExFATVolume* TExFATVolumeItem::exVolume() const {
    return dynamic_cast<TExFATVolume*>(getVolume());
}

// Contiguous data is not described by the allocation table, so it has no entry to point at and
// gives 0, as does a first cluster outside the heap.
int64_t TExFATVolumeItem::getFSChainStart() {
    TExFATVolume* v = exVolume();
    if (!v || hasFlag(EXFAT_CONTIGUOUS) || !v->isValidCluster(fFirstCluster)) return 0;
    return v->getDiskOffset() + static_cast<int64_t>(v->fatEntryOffset(fFirstCluster));
}

// The result counts disk blocks, not volume sectors. With the volume at byte 1048576, its heap
// 2097152 bytes in, 32768-byte clusters and 512-byte blocks, cluster 5 lies at 1048576 + 2097152 +
// 3 * 32768 = 3244032, which is block 6336.
int64_t TExFATVolumeItem::getFirstDataBlock() {
    TExFATVolume* v = exVolume();
    if (!v || !v->getDisk() || v->getDisk()->getBlockSize() == 0) return 0;
    const auto ofs = v->geometry().clusterOffset(fFirstCluster);
    if (!ofs || !v->isValidCluster(fFirstCluster)) return 0;
    return (v->getDiskOffset() + static_cast<int64_t>(*ofs)) /
           static_cast<int64_t>(v->getDisk()->getBlockSize());
}

std::string TExFATVolumeItem::getAttributesText() {
    std::string text = Format("(%d) ", fAttributes);
    static const char* const kNames[] = {"Read only", "Hidden", "System", "Volume", "SubDir", "Archive"};
    for (int bit = 0; bit < 6; ++bit)
        if (fAttributes & (1u << bit)) text += std::string(", ") + kNames[bit];
    return text;
}

// --- read ---

void TExFATVolumeItem::loadRuns() {
    // The caller must hold fRunsLock. The mutex is not recursive, so nothing called from here may
    // come back through getFileSize, isDamaged or another method that takes it.
    if (fRunsLoaded) return;
    fRunsLoaded = true;
    fRuns.clear();
    fKeptSize = 0;
    fSizeCut = false;
    fFirstClusterOutside = false;
    TExFATVolume* v = exVolume();
    if (!v || isContainer() || fDataLength == 0) return;
    // Cluster 0 is "no data"; any other number outside the heap names data that cannot be found. The set
    // still says what the file was and how large: it is listed with that length, and nothing is read.
    if (fFirstCluster != 0 && !v->isValidCluster(fFirstCluster)) {
        fFirstClusterOutside = true;
        // The full length stays as the size, so isDataCut is false for such a file;
        // fFirstClusterOutside alone marks it damaged and stops readFileAt.
        fKeptSize = fDataLength;
        log(TLogLevel::Error,
            "%s is damaged: its entry set gives %d bytes from cluster %u, outside the heap (clusters 2 to "
            "%u); "
            "none of its data can be found",
            getName(), fDataLength, fFirstCluster, v->geometry().lastCluster());
        return;
    }
    fRuns = v->dataRuns(fFirstCluster, fDataLength, chain());
    uint64_t clusters = 0;
    for (const exfat::ClusterRun& r : fRuns) clusters += r.count;
    // The size is held to what the runs found can hold. A length of 100000 whose chain ends after
    // three clusters of 32768 bytes keeps 98304 and counts as cut.
    const SizeClaim c = claimedSize(
        fDataLength, {{boundBytes(clusters, v->clusterSize()),
                       hasFlag(EXFAT_CONTIGUOUS) ? "clusters to the heap's end" : "cluster chain"},
                      {v->getVolumeBytes(), "volume size"}});
    fKeptSize = c.kept;
    if (c.isCut()) {
        fSizeCut = true;
        log(TLogLevel::Warning, "%s (first cluster %u) is damaged: size %d beyond its %s: %d kept", getName(),
            fFirstCluster, c.claimed, c.cutBy, c.kept);
    }
}

int64_t TExFATVolumeItem::getFileSize() {
    std::scoped_lock lock(fRunsLock);
    loadRuns();
    return static_cast<int64_t>(fKeptSize);
}

bool TExFATVolumeItem::isDataCut() {
    std::scoped_lock lock(fRunsLock);
    loadRuns();
    return fSizeCut;
}

int64_t TExFATVolumeItem::getDeclaredSize() {
    // Taken straight from the set, without the clusters, so it needs no lock. The cap keeps a
    // length above INT64_MAX from turning negative in the cast.
    return isContainer() ? 0 : static_cast<int64_t>(std::min<uint64_t>(fDataLength, INT64_MAX));
}

bool TExFATVolumeItem::isDamaged() {
    // These two flags are set when the item is made, so they answer without working out the
    // clusters.
    if (fChecksumFailed || fPartUnreadable) return true;
    std::scoped_lock lock(fRunsLock);
    loadRuns();
    return fSizeCut || fFirstClusterOutside;
}

const char* TExFATVolumeItem::damagedSaveKey() {
    return fPartUnreadable ? "save_failSetUnreadable" : TVolumeItem::damagedSaveKey();
}

const char* TExFATVolumeItem::dataNotFoundKey() {
    std::scoped_lock lock(fRunsLock);
    loadRuns();
    return fFirstClusterOutside ? "save_failFirstClusterOutside" : nullptr;
}

std::string TExFATVolumeItem::flagsToString() {
    std::string text = TVolumeItem::flagsToString();
    if (isDamaged()) text += text.empty() ? "Damaged" : ", Damaged";
    return text;
}

size_t TExFATVolumeItem::readFileAt(std::span<uint8_t> dest, uint64_t offset) {
    TExFATVolume* v = exVolume();
    if (!v || isContainer() || dest.empty()) return 0;
    std::scoped_lock lock(fRunsLock);
    loadRuns();
    const uint64_t at = offset;
    // Stopping at the kept size also keeps the subtraction below from wrapping around.
    if (at >= fKeptSize || fFirstClusterOutside) return 0;
    // With 8000 bytes kept and 5000 valid, a read of 4096 at offset 4096 wants 3904 bytes: 904
    // come from the clusters and 3000 are filled with zeros.
    const uint64_t wanted = std::min<uint64_t>(dest.size(), fKeptSize - at);
    uint8_t* out = dest.data();
    // Past the valid data length the file holds zeros, whatever its clusters hold.
    const uint64_t valid = at < fValidLength ? std::min(wanted, fValidLength - at) : 0;
    uint64_t done = 0;
    if (valid > 0 && !v->readRuns(fRuns, dest.first(static_cast<size_t>(valid)), at, &done)) {
        log(TLogLevel::Warning, "%s: read error at offset %d", getName(), at + done);
        // A failure part way still hands over what was read before it.
        return static_cast<size_t>(done);
    }
    std::fill(out + valid, out + wanted, 0);
    return static_cast<size_t>(wanted);
}

// --- list ---

bool TExFATVolumeItem::addChildren(int32_t depth) {
    if (!isContainer() || hasFlag(NOADDCHILDREN)) return false;
    TExFATVolume* v = exVolume();
    if (!v || !v->isValidCluster(fFirstCluster)) return false;
    try {
        if (listedElsewhere()) return false;
        // The root has no length; every other folder's length bounds it.
        const uint64_t limit = hasFlag(IS_FS_ROOT) ? 0 : std::max<uint64_t>(fDataLength, 1);
        // A limit of 0 means unbounded here, so a folder whose set gives length 0 passes 1 instead
        // and is not read like the root.
        const TExFATVolume::FolderBytes folder = v->readFolder(fFirstCluster, chain(), limit);
        // The unreadable ranges go along because failed bytes are zeros, and a zero type byte
        // would otherwise pass for the end mark and hide the entries after it.
        const exfat::FolderEntries entries =
            exfat::parseFolder(ByteView(folder.bytes), v->parseDeleted.load(), folder.unreadable);
        if (hasFlag(IS_FS_ROOT) && !v->rootIsSound()) {
            // Every exFAT root holds a bitmap and an up-case table that fit the volume: without them this
            // is no root (wrong RAID parameters, a wiped or unreadable root), never an empty volume.
            log(TLogLevel::Warning, "the root folder: %s: it cannot be read", v->rootFault());
            return false;
        }
        if (folder.chainBroken && !isDeleted()) {
            // What lies after the break is not read: the listing may be short.
            log(TLogLevel::Warning, "folder %s: its cluster chain from %u is broken; %d bytes of it listed",
                getName(), fFirstCluster, folder.bytes.size());
            markListingDamaged();
        }
        if (entries.refused > 0) {
            log(TLogLevel::Warning, "folder %s: %d entry sets refused, the first at folder byte %d: %s",
                getName(), entries.refused, entries.refusedAt, entries.refusedWhy);
            // Live sets of a live folder that are no set's: what is listed is not all it holds. A deleted
            // folder's clusters may hold anything since.
            if (!isDeleted()) markListingDamaged();
        }
        // These sets are still among the children, each marked damaged itself, so the listing is
        // not marked.
        if (entries.checksumsFailed > 0)
            log(TLogLevel::Warning,
                "folder %s: %d entry sets listed as damaged, the first at folder byte %d: %s", getName(),
                entries.checksumsFailed, entries.checksumFailedAt, entries.checksumFailedWhy);
        if (entries.unreadableEntries > 0)
            log(TLogLevel::Error,
                "folder %s: %d of its entries lie in bytes that could not be read; %d entry sets left "
                "out for it, and the sets that lost entries there are listed as damaged",
                getName(), entries.unreadableEntries, entries.unreadableSets);
        if (entries.cut)
            log(TLogLevel::Warning, "folder %s holds more than %d entry sets; the rest is not listed",
                getName(), exfat::kMaxFolderSets);
        std::vector<std::unique_ptr<TExFATVolumeItem>> children;
        children.reserve(entries.sets.size());
        for (const exfat::EntrySet& set : entries.sets) {
            // set.offset counts within the folder's joined bytes, whose clusters may be scattered,
            // so it is mapped to a volume offset before the volume's own start is added. An
            // unknown place stays -1, which getFSRefOffset reports as 0.
            const int64_t at = v->folderByteOffset(folder, set.offset);
            children.push_back(fromEntrySet(set, v, at < 0 ? -1 : v->getDiskOffset() + at));
        }
        return adoptChildren(std::move(children), depth);
    } catch (const std::exception& e) {
        logCaught(e);
        return false;
    }
}

// The times are the Unix seconds entryTime made; 0 stands for a missing or unusable date.
void TExFATVolumeItem::PostSave(const std::string& destPath, SaveTarget*) {
    SetFileDateUnix(destPath, fModified, fCreated, fAccessed);
}

}  // namespace salvor
