/*
 * Mounts an exFAT volume and answers the engine's questions about it: which clusters are used,
 * which bytes belong to the file system, and where the data of a file or folder lies. Mounting
 * turns the boot sector or its copy into a geometry, and the rest computes its offsets from that.
 * The root folder then gives the label, the allocation bitmap and the up-case table. Reads of
 * file-system data go through one path: a first cluster becomes a list of cluster runs, by way of
 * the allocation table unless the data is contiguous, and the runs are then read piece by piece.
 */
#include "fs/exfat/exfat_volume.h"

#include <algorithm>

#include "core/block_range.h"
#include "core/format.h"
#include "disk/disk.h"
#include "disk/unreadable_reads.h"
#include "engine/mounter.h"
#include "fs/exfat/exfat_item.h"
#include "fs/fat/fat_table.h"

namespace salvor {

using exfat::Chain;
using exfat::ClusterRun;

namespace {

// Constructing this static object ties the exFAT type to a factory for this class, so the class
// needs no call by name from here.
const VolumeClassRegistrar kRegistrar(TFileSystemType::ExFAT, volumeFactoryOf<TExFATVolume>());

}  // namespace

TExFATVolume::TExFATVolume(TDisk* disk, TScanParams* scanParams) : TVolume(disk, scanParams) {
    setKindCode(kKindBase);
}

TExFATVolume::~TExFATVolume() = default;

// --- mount ---

std::optional<exfat::Geometry> TExFATVolume::readGeometry() {
    uint8_t raw[exfat::kBootSectorSize];
    std::string why;
    // A boot sector that cannot be read is treated like a damaged one: control goes on to the
    // copies below.
    if (read(raw, 0)) {
        const auto b = exfat::readBootSector(ByteView(raw, sizeof raw));
        const auto g = exfat::derive(*b, &why);
        if (g) return g;
        if (!why.empty()) log(TLogLevel::Warning, "boot sector at byte %d refused: %s", getDiskOffset(), why);
        // Another file system's boot sector: a stale exFAT copy behind it belongs to what was there before.
        if (!b->hasName() && b->signature == 0x55AA) return std::nullopt;
    }
    // The copy at sector 12 stands for a damaged boot sector; the sector size is not known yet, so the
    // copy must give the size it was found with.
    for (uint32_t shift = 9; shift <= 12; ++shift) {
        // The places tried are bytes 6144, 12288, 24576 and 49152, which is sector 12 for sectors
        // of 512 to 4096 bytes.
        const int64_t at = int64_t{exfat::kBackupBootSector} << shift;
        if (!read(raw, at)) continue;
        const auto b = exfat::readBootSector(ByteView(raw, sizeof raw));
        // A copy found at byte 12288 must state shift 10. Without this test a sector met at the
        // wrong step would give a geometry with the wrong sector size.
        if (!b->hasName() || b->bytesPerSectorShift != shift) continue;
        const auto g = exfat::derive(*b, &why);
        if (!g) {
            log(TLogLevel::Warning, "boot sector copy at volume byte %d refused: %s", at, why);
            continue;
        }
        log(TLogLevel::Warning, "boot sector at byte %d is not usable; its copy at volume byte %d is used",
            getDiskOffset(), at);
        // Mount sets this to 0 beforehand, so a value other than 0 means that the geometry came
        // from the copy.
        fBootOfs = at;
        return g;
    }
    return std::nullopt;
}

// Everything kept from an earlier mount of the same object is cleared before the geometry is read.
// The order after that matters: fGeometry must be set before loadRootInfo, which reads clusters
// through it, and fMounted before applyRootItem, because makeRootItem gives nothing while it is
// false. An exception at any step leaves the volume unmounted and both flags false.
bool TExFATVolume::mount(bool addRootItem) {
    TVolume::mount(addRootItem);
    bool result = false;
    try {
        fMounted = false;
        fBootOfs = 0;
        fBitmap.clear();
        fBitmapCluster = fUpcaseCluster = 0;
        fBitmapLength = fUpcaseLength = 0;
        fRootFault.clear();
        if (const auto g = readGeometry()) {
            fGeometry = *g;
            fMounted = true;
            setAllocBlockSize(static_cast<int32_t>(g->clusterSize));
            // The engine counts allocation blocks from where cluster 0 would lie.
            const uint64_t twoClusters = uint64_t{2} * g->clusterSize;
            // With bias 0 a block number equals its cluster number: for 32 KiB clusters and a heap
            // at 1 MiB, block 0 starts at byte 983040 and block 2 is cluster 2. If fewer than two
            // clusters lie in front of the heap, that start would be negative, so block 0 is
            // cluster 2 itself and the bias of 2 is added back on lookup.
            fBlockBias = g->heapOfs >= twoClusters ? 0 : 2;
            setFirstAllocBlockOfs(static_cast<int64_t>(fBlockBias ? g->heapOfs : g->heapOfs - twoClusters));
            log(TLogLevel::Info, "exFAT: sector %d, cluster %d bytes, %u clusters, heap at %d, root at %u",
                g->sectorSize, g->clusterSize, g->clusterCount, g->heapOfs, g->rootCluster);
            // This name is a fallback, so it is set before loadRootInfo, which replaces it when
            // the root holds a label that is not empty.
            setName(Format("%d - %s", getDiskOffset(), getDisk() ? getDisk()->getName() : std::string()));
            loadRootInfo();
            applyRootItem(addRootItem);
            result = true;
        }
    } catch (const std::exception& e) {
        logCaught(e);
        fMounted = false;
    }
    setFlag(flag_bsondisk, result);
    setFlag(flag_mountSuccess, result);
    return result;
}

// Takes the label, bitmap and up-case table from the root folder. Nothing found here makes the
// mount fail: a problem is logged, and the first one is kept in fRootFault, with the bitmap's
// going before the up-case table's.
void TExFATVolume::loadRootInfo() {
    const FolderBytes root = readFolder(fGeometry.rootCluster, Chain::Follow, 0);
    const exfat::FolderEntries entries = exfat::parseFolder(ByteView(root.bytes), false, root.unreadable);
    if (entries.label && !entries.label->empty()) {
        setName(*entries.label);
        setLabel(*entries.label);
    }
    // With two tables each has its bitmap; bit 0 of the entry's flags says which.
    const uint8_t active = fGeometry.secondActive ? 1 : 0;
    // Points into entries, so it must not be used after that object is gone. With a single table
    // the first bitmap entry is taken whatever its flag says.
    const exfat::DataEntry* bitmap = nullptr;
    for (const exfat::DataEntry& b : entries.bitmaps)
        if ((b.flags & 1) == active || fGeometry.fatCount == 1) {
            bitmap = &b;
            break;
        }
    // Every exFAT root holds both entries, and random bytes (a wiped root, wrong RAID parameters) seldom
    // give one that fits the volume: without them the root is not this volume's root.
    std::string why;
    if (!bitmap) {
        fRootFault = "it holds no allocation bitmap";
        log(TLogLevel::Warning, "exFAT root folder holds no allocation bitmap: every cluster counts as free");
    } else if (!exfat::bitmapEntryFits(*bitmap, fGeometry, &why) ||
               !chainHolds(bitmap->firstCluster, ceilDiv(fGeometry.clusterCount, 8), "allocation bitmap",
                           &why)) {
        fRootFault = why;
        log(TLogLevel::Warning, "exFAT root folder: %s; every cluster counts as free", why);
    } else {
        readBitmap(*bitmap);
    }
    if (!entries.upcase) {
        // An earlier bitmap fault is not overwritten.
        if (fRootFault.empty()) fRootFault = "it holds no up-case table";
        log(TLogLevel::Warning, "exFAT root folder holds no up-case table");
    } else if (!exfat::upcaseEntryFits(*entries.upcase, fGeometry, &why)) {
        if (fRootFault.empty()) fRootFault = why;
        log(TLogLevel::Warning, "exFAT root folder: %s", why);
    } else {
        // Stored before the checksum is tried, so getMetadataRanges covers the table even if its
        // content turns out damaged.
        fUpcaseCluster = entries.upcase->firstCluster;
        fUpcaseLength = entries.upcase->length;
        checkUpcaseTable(*entries.upcase);
    }
}

// Counts the clusters that dataRuns yields for this length and compares them with the number
// needed. With 4096-byte clusters, 10000 bytes need 3; a chain that ends after 2 is reported as
// ending after 8192 of its 10000 bytes. A longer chain passes, since dataRuns stops once it has
// enough.
bool TExFATVolume::chainHolds(uint32_t first, uint64_t bytes, const char* what, std::string* why) {
    uint64_t clusters = 0;
    for (const ClusterRun& r : dataRuns(first, bytes, Chain::Follow)) clusters += r.count;
    if (clusters >= ceilDiv(bytes, fGeometry.clusterSize)) return true;
    *why = Format("%s's cluster chain from %u ends after %d of its %d bytes", what, first,
                  clusters * fGeometry.clusterSize, bytes);
    return false;
}

// Only logs: neither a short chain nor a wrong checksum sets fRootFault. Call it after
// upcaseEntryFits, which limits the length and with it the buffer allocated below.
void TExFATVolume::checkUpcaseTable(const exfat::DataEntry& upcase) {
    std::string why;
    if (!chainHolds(upcase.firstCluster, upcase.length, "up-case table", &why)) {
        log(TLogLevel::Warning, "exFAT root folder: %s; its checksum is not checked", why);
        return;
    }
    const std::vector<ClusterRun> runs = dataRuns(upcase.firstCluster, upcase.length, Chain::Follow);
    // Sectors of the table that cannot be read leave its checksum unknown.
    UnreadableReadsScope unreadable(UnreadableReadsScope::Nesting::Isolated);
    std::vector<uint8_t> table(upcase.length);
    uint64_t done = 0;
    // A read can succeed with zeros in place of failed sectors, so the result alone is not enough;
    // the scope must also have noted nothing.
    if (!readRuns(runs, table, 0, &done) || unreadable.any()) {
        log(TLogLevel::Warning,
            "up-case table at cluster %u cannot be read whole: its checksum is not checked",
            upcase.firstCluster);
        return;
    }
    const uint32_t sum = exfat::tableChecksum(ByteView(table));
    if (sum != upcase.checksum)
        log(TLogLevel::Warning, "exFAT root folder: up-case table checksum 0x%x, not 0x%x", sum,
            upcase.checksum);
}

// Loads the bits that isClusterUsed looks up. On any early return fBitmap stays empty, and every
// cluster then counts as free.
void TExFATVolume::readBitmap(const exfat::DataEntry& entry) {
    // Kept even if the bits cannot be loaded, because getMetadataRanges needs only the place and
    // the length.
    fBitmapCluster = entry.firstCluster;
    fBitmapLength = entry.length;
    log(TLogLevel::Info, "Reading exFAT bitmap at cluster=%d, bitmapSize=%d into memory", entry.firstCluster,
        entry.length);
    if (entry.length >= kMaxBitmapBytes) {
        log(TLogLevel::Error, "BitmapSize > 256MB => error => exiting!");
        return;
    }
    // One bit for each cluster: what lies beyond is not looked at.
    const uint64_t bytes = std::min<uint64_t>(entry.length, ceilDiv(fGeometry.clusterCount, 8));
    const std::vector<ClusterRun> runs = dataRuns(entry.firstCluster, bytes, Chain::Follow);
    std::vector<uint8_t> bitmap(bytes);
    uint64_t done = 0;
    if (bytes == 0 || !readRuns(runs, bitmap, 0, &done)) {
        log(TLogLevel::Error, "Error reading bitmap");
        return;
    }
    // Handed over only when read whole, so a partly filled bitmap is never consulted.
    fBitmap = std::move(bitmap);
}

void TExFATVolume::applyRootItem(bool addRootItem) {
    if (addRootItem && !getRootItem()) setRootItem(makeRootItem());
    // Runs for a root item that already existed as well, so that it gets the root cluster of the
    // present mount. For one just made it repeats what makeRootItem did, which changes nothing.
    if (TVolumeItem* root = getRootItem()) setUpRoot(*root);
}

std::unique_ptr<TVolumeItem> TExFATVolume::makeRootItem() {
    if (!fMounted) return nullptr;
    std::unique_ptr<TVolumeItem> root(makeObject<TExFATVolumeItem>("Root", this, true));
    setUpRoot(*root);
    return root;
}

void TExFATVolume::setUpRoot(TVolumeItem& root) {
    root.setFlag(TVolumeItem::IS_FS_ROOT, true);
    // An item of another class gets only the root flag.
    if (auto* exRoot = dynamic_cast<TExFATVolumeItem*>(&root)) exRoot->setRootCluster(fGeometry.rootCluster);
}

// --- allocation ---

bool TExFATVolume::isClusterUsed(uint32_t cluster) const {
    if (!isValidCluster(cluster)) return false;
    // Bit 0 of byte 0 stands for cluster 2, lowest bit first: cluster 13 is bit 11, so byte 1, bit
    // 3. A cluster beyond the loaded bytes counts as free.
    const uint64_t bit = cluster - exfat::kFirstCluster;
    return bit / 8 < fBitmap.size() && (fBitmap[bit / 8] >> (bit % 8) & 1) != 0;
}

bool TExFATVolume::isAllocationBlockUsed(int64_t block) {
    if (block < 0) return false;
    // Capping keeps a huge block number from wrapping round to a real cluster in the cast;
    // UINT32_MAX is no valid cluster and gives false.
    return isClusterUsed(static_cast<uint32_t>(std::min<int64_t>(block + fBlockBias, UINT32_MAX)));
}

int64_t TExFATVolume::getTotalAllocBlocks() {
    // With bias 0 the two block numbers in front of cluster 2 are counted too, so that the last
    // block is still the last cluster.
    return fMounted ? int64_t{fGeometry.clusterCount} + 2 - fBlockBias : 0;
}

uint64_t TExFATVolume::getVolumeBytes() {
    return fMounted ? fGeometry.volumeBytes : 0;
}

bool TExFATVolume::getMetadataRanges(TRangeCollection& ranges) {
    TDisk* disk = getDisk();
    if (!fMounted || !disk || disk->getBlockSize() == 0) return false;
    const int64_t blockSize = static_cast<int64_t>(disk->getBlockSize());
    // Turns a byte range of the volume into an inclusive range of disk blocks, widened to whole
    // blocks. With 512-byte blocks and the volume at byte 1048576, 12288 bytes from offset 0
    // become blocks 2048 to 2071. An empty range is dropped first, as its last block could come
    // before its first.
    auto add = [&](uint64_t ofs, uint64_t bytes) {
        if (bytes == 0) return;
        const int64_t first = getDiskOffset() + static_cast<int64_t>(ofs);
        ranges.add(this, first / blockSize, (first + static_cast<int64_t>(bytes) - 1) / blockSize);
    };
    // The boot region and its copy: 12 sectors each; and everything else in front of the cluster heap
    // (the tables and the alignment space around them) is the file system's own.
    add(0, uint64_t{2} * exfat::kBackupBootSector * fGeometry.sectorSize);
    add(0, fGeometry.heapOfs);
    // fatOfs names the active table. If that is the second, the first lies one table length before
    // it, and the range must start there to cover both.
    const uint64_t firstFat = fGeometry.fatOfs - (fGeometry.secondActive ? fGeometry.fatBytes : 0);
    add(firstFat, fGeometry.fatBytes * fGeometry.fatCount);
    // The bitmap and the up-case table lie in the heap like files; the sizes come from the root folder's
    // entries, so the chains are cut at the heap's end.
    for (const auto& [first, length] :
         {std::pair{fBitmapCluster, fBitmapLength}, std::pair{fUpcaseCluster, fUpcaseLength}}) {
        if (!isValidCluster(first) || length == 0) continue;
        // The length comes from the disk, so it is held to the size of the heap before the chain
        // is followed.
        const uint64_t bytes =
            std::min<uint64_t>(length, uint64_t{fGeometry.clusterCount} * fGeometry.clusterSize);
        for (const ClusterRun& run : dataRuns(first, bytes, Chain::Follow))
            add(fGeometry.heapOfs + uint64_t{run.first - exfat::kFirstCluster} * fGeometry.clusterSize,
                uint64_t{run.count} * fGeometry.clusterSize);
    }
    return false;
}

// --- chains ---

uint32_t TExFATVolume::getFATEntry(uint32_t cluster) {
    if (!isValidCluster(cluster)) {
        log(TLogLevel::Debug, "Wrong parameter aCluster=%d", cluster);
        return exfat::kEndOfChain;
    }
    const uint64_t at = fatEntryOffset(cluster);
    const uint64_t windowBytes = fGeometry.sectorSize;
    // For an entry at byte 70000 and 512-byte sectors the window starts at 69632 and the entry is
    // at 368 in it.
    const uint64_t windowOfs = at / windowBytes * windowBytes;
    // Held until the value has been taken out, since another thread could otherwise refill the
    // window in between.
    std::scoped_lock lock(fFatLock);
    if (windowOfs != fFatWindowOfs) {
        fFatWindow.resize(windowBytes);
        // Marks the window as empty before the read, so that a failed read does not leave its old
        // offset standing over changed bytes.
        fFatWindowOfs = UINT64_MAX;
        if (!read({fFatWindow.data(), windowBytes}, windowOfs)) {
            log(TLogLevel::Warning, "allocation table at volume byte %d cannot be read", windowOfs);
            return exfat::kEndOfChain;
        }
        fFatWindowOfs = windowOfs;
    }
    return ByteView(fFatWindow).le32(at - windowOfs);
}

// Lists the clusters of some data as runs, taking no more than the byte count needs. An invalid
// first cluster or zero bytes gives an empty list. broken, if given, is set only when the chain
// loops or points outside the heap; a chain that merely ends early leaves it false, so compare the
// cluster count where that matters.
std::vector<ClusterRun> TExFATVolume::dataRuns(uint32_t first, uint64_t bytes, Chain chain, bool* broken) {
    std::vector<ClusterRun> runs;
    if (broken) *broken = false;
    if (!isValidCluster(first) || bytes == 0) return runs;
    const uint64_t toEnd = uint64_t{fGeometry.lastCluster()} - first + 1;
    const uint64_t needed = std::min(ceilDiv(bytes, fGeometry.clusterSize), toEnd);
    // The table is not consulted here: 10000 bytes from cluster 5 in 4096-byte clusters are the
    // single run {5, 3}.
    if (chain == Chain::Contiguous) {
        runs.push_back({first, static_cast<uint32_t>(needed)});
        return runs;
    }
    ClusterRunSet visited;
    uint32_t c = first;
    for (uint64_t n = 0; n < needed; ++n) {
        // Without this test a looping chain would add the same clusters again until the needed
        // count was reached.
        if (!visited.insert(c)) {
            log(TLogLevel::Warning, "cluster chain from %u loops back to cluster %u", first, c);
            if (broken) *broken = true;
            break;
        }
        // Neighbours are joined into one run: the chain 5, 6, 7, 20 becomes {5, 3} and {20, 1}.
        if (!runs.empty() && runs.back().first + runs.back().count == c)
            ++runs.back().count;
        else
            runs.push_back({c, 1});
        // Leaves before the last needed cluster's entry is looked up, so a damaged value there
        // does not mark the chain broken.
        if (n + 1 == needed) break;
        const uint32_t next = getFATEntry(c);
        // Must come before the test below, which would also match this value and carry on past the
        // end.
        if (next == exfat::kEndOfChain) break;
        if (isValidCluster(next)) {
            c = next;
        } else if (next < exfat::kFirstCluster || next >= exfat::kBadCluster) {
            // A free, reserved or bad entry: the data is taken to go on right after.
            if (!isValidCluster(uint64_t{c} + 1)) break;
            ++c;
        } else {
            log(TLogLevel::Warning, "cluster chain from %u leaves the heap at cluster %u (entry %u)", first,
                c, next);
            if (broken) *broken = true;
            break;
        }
    }
    return runs;
}

// Fills dest from the data position offset, counted from the first run's first byte. *done tells
// how many bytes arrived, also after a failure; the result is false if a read fails or the runs
// end before dest is full. With 4096-byte clusters, runs {10, 2} and {50, 1}, offset 5000 and 6000
// bytes, 3192 bytes come from the first run and 2808 from cluster 50.
bool TExFATVolume::readRuns(const std::vector<ClusterRun>& runs, std::span<uint8_t> dest, uint64_t offset,
                            uint64_t* done) {
    uint8_t* out = dest.data();
    const uint64_t count = dest.size();
    *done = 0;
    const uint64_t cs = fGeometry.clusterSize;
    uint64_t runStart = 0;  // data offset of the run's first byte
    for (const ClusterRun& run : runs) {
        if (*done == count) break;
        const uint64_t runBytes = uint64_t{run.count} * cs;
        const uint64_t want = offset + *done;
        // The run lies wholly before the wanted position; it is skipped, but its length still
        // counts.
        if (want >= runStart + runBytes) {
            runStart += runBytes;
            continue;
        }
        const auto base = fGeometry.clusterOffset(run.first);
        if (!base) return false;
        uint64_t inRun = want - runStart;
        uint64_t left = std::min(count - *done, runBytes - inRun);
        while (left > 0) {
            const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(left, kMaxReadBytes));
            if (!read({out + *done, piece}, *base + inRun)) return false;
            *done += piece;
            inRun += piece;
            left -= piece;
        }
        runStart += runBytes;
    }
    return *done == count;
}

// --- folders ---

TExFATVolume::FolderBytes TExFATVolume::readFolder(uint32_t first, Chain chain, uint64_t limitBytes) {
    FolderBytes folder;
    const uint64_t cs = fGeometry.clusterSize;
    if (!isValidCluster(first) || cs == 0) return folder;
    const uint64_t limit = std::min(limitBytes ? limitBytes : exfat::kMaxFolderBytes, exfat::kMaxFolderBytes);
    // Cluster by cluster: a folder ends at its end mark, long before the limit as a rule.
    for (const ClusterRun& run : dataRuns(first, limit, chain, &folder.chainBroken)) {
        for (uint32_t k = 0; k < run.count; ++k) {
            const uint32_t c = run.first + k;
            const size_t at = folder.bytes.size();
            folder.bytes.resize(at + cs);
            uint64_t done = 0;
            // Sectors that fail come back as zeros; a scope around this one read tells which bytes they are.
            const UnreadableReadsScope unreadable;
            if (!readRuns({{c, 1}}, {folder.bytes.data() + at, static_cast<size_t>(cs)}, 0, &done)) {
                log(TLogLevel::Warning, "folder cluster %u cannot be read", c);
                // Takes the failed cluster's space off again, so that bytes and clusters stay in
                // step.
                folder.bytes.resize(at);
                return folder;
            }
            UnreadableBytes lost;
            if (const auto base = fGeometry.clusterOffset(c); base && unreadable.any()) {
                // The cluster's place is given from the start of the disk, hence the volume's own
                // offset is added. The resulting positions count from the cluster's start; append
                // shifts them by at to fit the whole folder.
                lost = UnreadableBytes::within(unreadable, static_cast<uint64_t>(getDiskOffset()) + *base,
                                               static_cast<size_t>(cs));
                folder.unreadable.append(lost, at);
            }
            folder.clusters.push_back(c);
            // The unreadable bytes are passed along because their zeros would otherwise look like
            // an end mark and cut the folder short.
            if (exfat::holdsEndMark(ByteView(folder.bytes.data() + at, cs), lost)) return folder;
        }
    }
    return folder;
}

// Maps a position in the folder's bytes back to a volume offset: with 4096-byte clusters, position
// 5000 is byte 904 of the folder's second cluster. Positions past the clusters read give -1.
int64_t TExFATVolume::folderByteOffset(const FolderBytes& folder, uint64_t at) const {
    const uint64_t cs = fGeometry.clusterSize;
    if (cs == 0 || at / cs >= folder.clusters.size()) return -1;
    const auto base = fGeometry.clusterOffset(folder.clusters[at / cs]);
    return base ? static_cast<int64_t>(*base + at % cs) : -1;
}

}  // namespace salvor
