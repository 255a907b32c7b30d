#include "fs/fat/fat_analyser.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_set>

#include "core/format.h"
#include "disk/disk.h"
#include "disk/partition.h"
#include "engine/mounter.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "fs/fat/fat_item.h"
#include "fs/fat/fat_table.h"
#include "fs/fat/fat_volume.h"
#include "fs/lost_partition.h"

namespace salvor {

using fat::classifyFATEntry;

namespace {

const AnalyserClassRegistrar kRegistrar(TFileSystemType::FAT, analyserFactoryOf<TFATAnalyser>());

StartMark fatStartAt(ByteView p) {
    return p.u8(0) == 0xEB && p.u8(1) == 0x58 && (p.equals(3, "MSDOS") || p.equals(3, "MSWIN")) &&
                   p.le16(510) == 0xAA55
               ? StartMark::Volume
               : StartMark::None;
}
const StartMatcherRegistrar kStartMatcher(TFileSystemType::FAT, fatStartAt);

bool holdsEndMark(ByteView block) {
    for (uint64_t at = 0; at + fat::kDirEntrySize <= block.size(); at += fat::kDirEntrySize)
        if (block.u8(at) == fat::kEntryEnd) return true;
    return false;
}

// The clusters of a folder along its chain: a folder whose entry is free (deleted) is its first cluster
// alone. Bounded by the largest folder and by a visited set.
std::vector<uint32_t> folderChain(TFATVolume& volume, uint32_t first) {
    std::vector<uint32_t> chain;
    if (!volume.isValidCluster(first)) return chain;
    chain.push_back(first);
    TFAT* table = volume.getFAT();
    if (!table || volume.clusterSize() == 0) return chain;
    const uint64_t most = std::max<uint64_t>(TFATDirParser::kMaxDirBytes / volume.clusterSize(), 1);
    ClusterRunSet visited;
    visited.insert(first);
    for (uint32_t c = first; chain.size() < most;) {
        const uint32_t next = table->getEntry(c);
        if (classifyFATEntry(volume.getFatType(), next) != fecUsed || !volume.isValidCluster(next) ||
            !visited.insert(next))
            break;
        chain.push_back(next);
        c = next;
    }
    return chain;
}

// The type whose cluster numbers fit a table of that many bytes: a formatter sizes the table for the
// volume's clusters (up to a sector's worth of spare entries), and the cluster count decides the type.
// The bytes may include a FAT12/16 root area when no second copy follows the table.
// Near the FAT12/16 border (a FAT12 table in large sectors) the start pattern tells them apart.
TFatType typeFromTableSize(uint64_t bytes, ByteView start) {
    const uint64_t entries16 = bytes / 2;
    if (entries16 < 4085) return TFatType::FAT12;
    if (entries16 < 4085 + 2048 && !fat::isFATStart(start, TFatType::FAT16)) return TFatType::FAT12;
    if (entries16 <= 65525 + 32768) return TFatType::FAT16;
    return TFatType::FAT32;
}

}  // namespace

std::optional<FolderPairGeometry> pairFolderBlocks(int64_t blockA, uint32_t clusterA, int64_t blockB,
                                                   uint32_t clusterB) {
    if (clusterA < 2 || clusterB < 2 || clusterA == clusterB || blockA < 0 || blockB < 0) return std::nullopt;
    const int64_t dc = int64_t{clusterA} - int64_t{clusterB};
    const int64_t db = blockA - blockB;
    // Only an exact quotient counts: a truncated one pairs folders of different volumes.
    if (db % dc != 0) return std::nullopt;
    const int64_t per = db / dc;
    if (per < 1 || per > TFATAnalyser::kMaxBlocksPerCluster ||
        !std::has_single_bit(static_cast<uint64_t>(per)))
        return std::nullopt;
    const int64_t dataBlock = blockA - per * (int64_t{clusterA} - 2);
    if (dataBlock < 0) return std::nullopt;
    return FolderPairGeometry{per, dataBlock};
}

// One volume the scan's folders belong to: known from a boot sector, or rebuilt from folder pairs.
struct TFATAnalyser::VolumeBuild {
    std::unique_ptr<TFATVolume> owned;  // until the engine takes it
    TFATVolume* volume = nullptr;
    bool known = false;
    int64_t start = 0;      // disk byte offset of the volume (known volumes)
    int64_t end = 0;        // disk byte offset after it (known volumes)
    int64_t dataStart = 0;  // disk byte offset of cluster 2
    uint64_t clusterSize = 0;
    int64_t rootAreaStart = 0;  // FAT12/16 root folder area on the disk (known volumes)
    int64_t rootAreaEnd = 0;
    ClusterRunSet consumed;  // clusters a folder read took already
    std::vector<TFATDir*> folders;
};

TFATAnalyser::TFATAnalyser(TRecovery* recovery) : TAbstractAnalyser(recovery) {
    fFolders.reserve(16);
    fTables.reserve(16);
}

TFATAnalyser::~TFATAnalyser() {
    // The items point at the volumes: they go first.
    fFolders.clear();
    fVolumes.clear();
}

int32_t TFATAnalyser::getPreferredAnalyseSize() {
    TVolume* volume = owner() ? owner()->getVolume() : nullptr;
    const int32_t size = volume ? volume->getAllocBlockSize() : 0;
    return std::max<int32_t>(size, static_cast<int32_t>(fat::kBootSectorSize));
}

bool TFATAnalyser::canSkipBlock(bool isUsed, int64_t) {
    return isUsed;
}

bool TFATAnalyser::readDisk(int64_t diskOfs, void* buffer, uint32_t size) {
    TDisk* disk = owner()->getDisk();
    if (!disk || diskOfs < 0) return false;
    const uint64_t at = static_cast<uint64_t>(diskOfs);
    if (at > disk->getSize() || size > disk->getSize() - at) return false;
    return disk->read({static_cast<uint8_t*>(buffer), size}, at);
}

// --- scan hooks ---

void TFATAnalyser::scanBegin() {
    TRecovery& r = *owner();
    fScanType = r.getScanType();
    DefaultParseDeleted = fScanType == TScanType::scanDeletedFiles ||
                          (fScanType == TScanType::scanLostFiles && r.isOptionSet(roDetDelInLostFileScan));
    TDisk* disk = r.getDisk();
    fDiskBlockSize = disk ? std::max<uint64_t>(disk->getBlockSize(), 1) : 512;
    MaxClusterCount = disk ? disk->getBlockCount() : 0;
    TVolume* analysed = r.getVolume();
    if (analysed && analysed->getDisk() && analysed->getAllocBlockSize() > 0)
        MaxClusterCount =
            analysed->getDisk()->getSize() / static_cast<uint64_t>(analysed->getAllocBlockSize());
    fSkipUntil = 0;
    log(TLogLevel::Info, "DefaultParseDeleted=%d, MaxClusterCount=%d", DefaultParseDeleted ? 1 : 0,
        MaxClusterCount);
    if (!disk) return;
    fReader = makeObject<TFATVolume>(disk, &r.getScanParams());
    if (fScanType == TScanType::scanLostVolumes) return;
    // The mounted volume's own boot sector tells its geometry and table exactly: its folders need no
    // guess.
    auto* mounted = dynamic_cast<TFATVolume*>(analysed);
    if (mounted && mounted->hasFlag(TVolume::flag_mountSuccess)) knownVolumeAt(mounted->getDiskOffset());
}

void TFATAnalyser::scan() {
    TRecovery& r = *owner();
    scanAt(r.getScanWindow(), r.getScanEngineBlockSize(), r.getScanDiskOfs(), r.getScanDiskBlock());
}

void TFATAnalyser::scanBlocks(const ScanBlockRun& run) {
    for (uint32_t i = 0; i < run.count; ++i)
        scanAt(run.blockWindow(i), run.blockBytes, run.diskOfs(i), run.diskBlock(i));
}

void TFATAnalyser::scanAt(ByteView window, uint32_t blockSize, int64_t diskOfs, int64_t diskBlock) {
    try {
        if (window.size() < fat::kBootSectorSize || window.size() < blockSize || blockSize == 0) {
            log(TLogLevel::Debug, "buf too small! nothing to do!");
            return;
        }
        if (fScanType == TScanType::scanLostVolumes) {
            scanLostVolume(window, diskOfs, diskBlock);
            return;
        }
        if (fat::looksLikeBootSector(window)) {
            // A boot sector (or its copy) is no folder block, whether it mounts or not.
            const int64_t start = placeBootSector(window, diskOfs);
            if (start >= 0) knownVolumeAt(start);
            return;
        }
        const ByteView block = window.sub(0, blockSize);
        if (fat::looksLikeFATStart(block)) {
            // A small volume's table may hold too few links to tell its type; the start is kept all the
            // same and the type decided when a volume takes it.
            const auto detected = fat::detectFATType(block);
            const TFatType type = detected ? detected->type : TFatType::None;
            log(TLogLevel::Debug, "%s begin at block %d (ofs %d)", FatTypeName(type), diskBlock, diskOfs);
            if (fTables.size() < kMaxTables) fTables.push_back({type, diskOfs});
            return;
        }
        if (diskOfs < fSkipUntil) return;
        scanFolderBlock(block, diskOfs, diskBlock);
    } catch (const std::exception& e) {
        logCaught(e);
    }
}

void TFATAnalyser::scanEnd() {
    log(TLogLevel::Debug, "dirList size: %d", fFolders.size());
    try {
        if (fScanType == TScanType::scanLostFiles || fScanType == TScanType::scanDeletedFiles)
            buildLostVolumes();
    } catch (const std::exception& e) {
        logCaught(e);
    }
    fFolders.clear();
    // Volumes the engine did not take (a failure above) go with their items.
    fVolumes.erase(
        std::remove_if(fVolumes.begin(), fVolumes.end(), [](const auto& b) { return b->owned != nullptr; }),
        fVolumes.end());
    fReader.reset();
}

// --- lost volumes ---

bool TFATAnalyser::isFATBootSector(ByteView buffer, int64_t volumeStart,
                                   std::unique_ptr<TFATVolume>* mounted) {
    if (!fat::looksLikeBootSector(buffer)) return false;
    log(TLogLevel::Info, "potential fat boot sector at %d", volumeStart);
    TDisk* disk = owner()->getDisk();
    if (!disk || volumeStart < 0 || static_cast<uint64_t>(volumeStart) >= disk->getSize()) return false;
    auto volume = makeObject<TFATVolume>(disk, &owner()->getScanParams());
    volume->setDiskOffset(volumeStart);
    if (volume->getDiskOffset() != volumeStart || !volume->mount(false)) return false;
    if (mounted) *mounted = std::move(volume);
    return true;
}

int64_t TFATAnalyser::placeBootSector(ByteView sector, int64_t diskOfs) {
    const auto b = fat::readBootSector(sector);
    if (!b || b->sectorsPerFat16 != 0 || b->rootEntries != 0 || b->backupBootSector == 0 ||
        b->backupBootSector >= b->reservedSectors || b->bytesPerSector < 512)
        return diskOfs;
    // A FAT32 boot sector may be the copy at sector 6 of a volume that begins 6 sectors earlier.
    const int64_t back = int64_t{b->backupBootSector} * b->bytesPerSector;
    if (diskOfs < back) return diskOfs;
    const int64_t primary = diskOfs - back;
    uint8_t raw[fat::kBootSectorSize];
    if (readDisk(primary, raw, sizeof raw)) {
        const ByteView p(raw, sizeof raw);
        // The parameter block (bytes 11 to 89) of the copy equals the one of the volume's boot sector.
        if (fat::looksLikeBootSector(p) && std::memcmp(raw + 11, sector.data() + 11, 79) == 0) {
            log(TLogLevel::Debug, "boot sector copy at %d belongs to the boot sector at %d", diskOfs,
                primary);
            return -1;
        }
    }
    auto tableAt = [&](int64_t ofs) {
        uint8_t head[16];
        return readDisk(ofs, head, sizeof head) &&
               fat::isFATStart(ByteView(head, sizeof head), TFatType::FAT32);
    };
    const int64_t reserved = int64_t{b->reservedSectors} * b->bytesPerSector;
    if (!tableAt(diskOfs + reserved) && tableAt(primary + reserved)) {
        log(TLogLevel::Info, "boot sector copy at %d stands for a damaged boot sector at %d", diskOfs,
            primary);
        return primary;
    }
    return diskOfs;
}

void TFATAnalyser::scanLostVolume(ByteView window, int64_t diskOfs, int64_t) {
    if (!fat::looksLikeBootSector(window)) return;
    const int64_t start = placeBootSector(window, diskOfs);
    if (start < 0 || fPartitionStarts.count(start)) return;
    TRecovery& r = *owner();
    TDisk* disk = r.getDisk();
    if (!disk) return;
    const uint64_t blockSize = std::max<uint64_t>(disk->getBlockSize(), 1);
    if (static_cast<uint64_t>(start) % blockSize != 0) return;
    const uint64_t firstBlock = static_cast<uint64_t>(start) / blockSize;
    // A volume that a listed partition holds is not lost.
    if (listsPartitionAt(*disk, firstBlock)) {
        log(TLogLevel::Debug, "boot sector at %d starts a listed partition", start);
        fPartitionStarts.insert(start);
        return;
    }
    std::unique_ptr<TFATVolume> volume;
    if (!isFATBootSector(window, start, &volume)) return;
    fPartitionStarts.insert(start);
    // The partition spans the volume's sectors, in the disk's blocks, and ends inside the disk.
    const uint64_t blocks =
        std::min<uint64_t>(ceilDiv(volume->sizeBytes(), blockSize), disk->getBlockCount() - firstBlock);
    if (blocks == 0) return;
    auto partition = makeObject<TPartition>(volume->getName(), disk->getFilteredDisk(), firstBlock,
                                            firstBlock + blocks - 1);
    partition->setPartType(TPartitionType::FAT);
    listLostPartition(*this, *disk, std::move(partition), firstBlock);
}

// --- folders found by the scan ---

int32_t TFATAnalyser::knownVolumeAt(int64_t start) {
    for (size_t i = 0; i < fVolumes.size(); ++i)
        if (fVolumes[i]->known && fVolumes[i]->start == start) return static_cast<int32_t>(i);
    TRecovery& r = *owner();
    TDisk* disk = r.getDisk();
    if (!disk || start < 0 || static_cast<uint64_t>(start) >= disk->getSize()) return -1;
    if (fRefusedStarts.count(start) || fVolumes.size() >= kMaxVolumes) return -1;
    auto volume = makeObject<TFATVolume>(disk, &r.getScanParams());
    volume->setDiskOffset(start);
    volume->parseDeleted = DefaultParseDeleted;
    if (volume->getDiskOffset() != start || !volume->mount(true) || volume->clusterSize() == 0) {
        fRefusedStarts.insert(start);
        return -1;
    }
    auto build = std::make_unique<VolumeBuild>();
    build->known = true;
    build->volume = volume.get();
    build->start = start;
    build->end = start + static_cast<int64_t>(volume->sizeBytes());
    build->dataStart = start + volume->getVolDataOfs();
    build->clusterSize = volume->clusterSize();
    if (volume->getRootDirCluster() < 2) {
        build->rootAreaStart = start + volume->getRootDirOfs();
        build->rootAreaEnd = build->rootAreaStart + volume->getRootDirSize();
    }
    build->owned = std::move(volume);
    fVolumes.push_back(std::move(build));
    const int32_t index = static_cast<int32_t>(fVolumes.size() - 1);
    VolumeBuild& b = *fVolumes.back();
    log(TLogLevel::Info, "FAT volume %s at %d: data at %d, cluster size %d", b.volume->getName(), start,
        b.dataStart, b.clusterSize);

    // The root folder is read whole now; the scan's blocks of it are passed over.
    TFATVolume& v = *b.volume;
    const uint32_t rootCluster = v.getRootDirCluster();
    TFATDirParser parser(&v, v.clusterSize(), rootCluster, rootCluster >= 2 ? 0 : v.getRootDirOfs(),
                         DefaultParseDeleted, true, rootCluster >= 2 ? 0 : v.getRootDirSize());
    for (uint32_t c : folderChain(v, rootCluster)) b.consumed.insert(c);
    auto dir = makeObject<TFATDir>();
    dir->block = (start + (rootCluster >= 2 ? 0 : v.getRootDirOfs())) / static_cast<int64_t>(fDiskBlockSize);
    dir->diskOfs = dir->block * static_cast<int64_t>(fDiskBlockSize);
    dir->volumeIndex = index;
    dir->isRoot = true;
    for (auto& record : parser.records())
        if (record->item) dir->items.push_back(std::move(record->item));
    addFolder(std::move(dir));
    return index;
}

int32_t TFATAnalyser::knownVolumeHolding(int64_t diskOfs) const {
    for (size_t i = 0; i < fVolumes.size(); ++i) {
        const VolumeBuild& b = *fVolumes[i];
        if (b.known && diskOfs >= b.start && diskOfs < b.end) return static_cast<int32_t>(i);
    }
    return -1;
}

uint64_t TFATAnalyser::folderExtent(int64_t diskOfs, uint32_t blockSize, uint64_t limit) {
    std::vector<uint8_t> buf(blockSize);
    if (!readDisk(diskOfs, buf.data(), blockSize) || holdsEndMark(ByteView(buf))) return blockSize;
    // The folder goes on while the next block still looks like its entries and they fit: a block with dot
    // entries is the next folder, one that breaks a long name open at the edge (or begins inside one) is
    // some other folder's, anything else is no folder at all.
    uint64_t extent = blockSize;
    std::vector<uint8_t> next(blockSize);
    while (extent + blockSize <= std::min(limit, TFATDirParser::kMaxDirBytes)) {
        if (!readDisk(diskOfs + static_cast<int64_t>(extent), next.data(), blockSize)) break;
        const ByteView v(next);
        if (fat::checkDirectoryBlock(v, MaxClusterCount) != 0 || !fat::continuesFolder(ByteView(buf), v))
            break;
        extent += blockSize;
        if (holdsEndMark(v)) break;
        std::swap(buf, next);
    }
    return extent;
}

void TFATAnalyser::readFolder(VolumeBuild& b, uint32_t first, TFATDir& dir) {
    // Along the folder's chain, or where the table names none, over the clusters after it that go on with
    // its entries: those lie side by side and are read as one run.
    TFATVolume& v = *b.volume;
    const std::vector<uint32_t> clusters = folderClusters(b, first);
    const bool guessed = clusters.size() > folderChain(v, first).size();
    int64_t volOfs = 0;
    v.clusterOffset(first, volOfs);
    TFATDirParser parser(&v, v.clusterSize(), guessed ? 0 : first, guessed ? volOfs : 0, DefaultParseDeleted,
                         true, guessed ? clusters.size() * v.clusterSize() : 0);
    for (uint32_t c : clusters) b.consumed.insert(c);
    dir.ownCluster = parser.getOwnCluster();
    dir.parentCluster = parser.getParentCluster();
    for (auto& record : parser.records())
        if (record->item) dir.items.push_back(std::move(record->item));
}

std::vector<uint32_t> TFATAnalyser::folderClusters(VolumeBuild& b, uint32_t first) {
    TFATVolume& v = *b.volume;
    std::vector<uint32_t> clusters = folderChain(v, first);
    TFAT* table = v.getFAT();
    const uint64_t size = v.clusterSize();
    if (clusters.size() != 1 || size == 0 || size > TFATDirParser::kMaxDirBytes) return clusters;
    auto entryClass = [&](uint32_t c) { return classifyFATEntry(v.getFatType(), table->getEntry(c)); };
    // A folder that the table ends here is one cluster long.
    if (table && entryClass(first) == fecEOF) return clusters;
    auto readCluster = [&](uint32_t c, std::vector<uint8_t>& buf) {
        int64_t at = 0;
        return v.clusterOffset(c, at) && v.read({buf.data(), size}, at);
    };
    std::vector<uint8_t> before(size);
    std::vector<uint8_t> next(size);
    if (!readCluster(first, before)) return clusters;
    const uint64_t most = TFATDirParser::kMaxDirBytes / size;
    for (uint32_t c = first + 1; clusters.size() < most && v.isValidCluster(c) && !b.consumed.contains(c);
         ++c) {
        // A cluster the table gives to something else is not this folder's.
        if (table && entryClass(c) != fecFree) break;
        if (!readCluster(c, next) || fat::checkDirectoryBlock(ByteView(next), MaxClusterCount) != 0 ||
            !fat::continuesFolder(ByteView(before), ByteView(next)))
            break;
        clusters.push_back(c);
        std::swap(before, next);
    }
    if (clusters.size() > 1)
        log(TLogLevel::Debug, "folder at cluster %u goes on over %d clusters after it", first,
            clusters.size() - 1);
    return clusters;
}

void TFATAnalyser::addFolder(std::unique_ptr<TFATDir> dir) {
    log(TLogLevel::Debug, "currentDirCluster=%d, parentDirCluster=%d", dir->ownCluster, dir->parentCluster);
    fireFound(dir.get());
    for (const auto& item : dir->items) {
        log(TLogLevel::Debug, "child: %s , cluster=%d", item->getName(), item->getFirstCluster());
        fireFound(item.get());
    }
    if (dir->volumeIndex >= 0) fVolumes[static_cast<size_t>(dir->volumeIndex)]->folders.push_back(dir.get());
    fFolders.push_back(std::move(dir));
}

void TFATAnalyser::scanFolderBlock(ByteView block, int64_t diskOfs, int64_t diskBlock) {
    const int32_t known = knownVolumeHolding(diskOfs);
    VolumeBuild* b = known >= 0 ? fVolumes[static_cast<size_t>(known)].get() : nullptr;
    uint32_t cluster = 0;
    if (b) {
        // The tables and the root area of a known volume hold no other folder.
        if (diskOfs < b->dataStart || (diskOfs >= b->rootAreaStart && diskOfs < b->rootAreaEnd)) return;
        const uint64_t inData = static_cast<uint64_t>(diskOfs - b->dataStart);
        const uint64_t c = inData / b->clusterSize + 2;
        if (!b->volume->isValidCluster(c)) return;
        cluster = static_cast<uint32_t>(c);
        if (b->consumed.contains(cluster)) return;
    }
    const uint32_t code = fat::checkDirectoryBlock(block, MaxClusterCount);
    if (code != 0) {
        if (Logger().wouldLog(TLogLevel::Debug) && fat::startsWithDotEntries(block)) {
            log(TLogLevel::Debug, "*** no dir entries found at block: %d", diskBlock);
            Logger().LogData("*** not detected", block.data(), std::min<size_t>(block.size(), 512));
        }
        return;
    }
    log(TLogLevel::Debug, "dir at block %d", diskBlock);
    auto dir = makeObject<TFATDir>();
    dir->block = diskBlock;
    dir->diskOfs = diskOfs;
    const uint32_t blockSize = static_cast<uint32_t>(block.size());
    uint32_t dot = 0;
    uint32_t dotDot = 0;
    const bool dots = fat::getDotClusters(block, dot, dotDot);
    if (b && dots && dot == cluster && (diskOfs - b->dataStart) % static_cast<int64_t>(b->clusterSize) == 0) {
        // A folder's first cluster in a volume known from its boot sector.
        readFolder(*b, cluster, *dir);
        dir->volumeIndex = known;
    } else if (b && !dots) {
        // A later cluster of some folder (or a root cluster): read to the cluster's end; linking finds
        // the folder it goes with.
        TFATVolume& v = *b->volume;
        int64_t clusterOfs = 0;
        v.clusterOffset(cluster, clusterOfs);
        const int64_t volOfs = diskOfs - b->start;
        const uint64_t left = static_cast<uint64_t>(clusterOfs + v.clusterSize() - volOfs);
        const uint64_t extent = std::min<uint64_t>(folderExtent(diskOfs, blockSize, left), left);
        TFATDirParser parser(&v, blockSize, 0, volOfs, DefaultParseDeleted, true, extent);
        b->consumed.insert(cluster);
        dir->dataCluster = cluster;
        for (auto& record : parser.records())
            if (record->item) dir->items.push_back(std::move(record->item));
        dir->volumeIndex = known;
    } else {
        // No volume known here (or the dot entries do not fit the known one): the folder's own entries
        // tell its cluster, pairs of folders the volume.
        const uint64_t extent = folderExtent(diskOfs, blockSize);
        TFATDirParser parser(fReader.get(), blockSize, 0, diskOfs, DefaultParseDeleted, true, extent);
        fSkipUntil = diskOfs + static_cast<int64_t>(extent);
        dir->ownCluster = parser.getOwnCluster();
        dir->parentCluster = parser.getParentCluster();
        for (auto& record : parser.records())
            if (record->item) dir->items.push_back(std::move(record->item));
    }
    addFolder(std::move(dir));
}

// --- rebuild ---

int32_t TFATAnalyser::addRebuiltVolume(int64_t dataBlock, int64_t blocksPerCluster) {
    const int64_t dataStart = dataBlock * static_cast<int64_t>(fDiskBlockSize);
    const uint64_t clusterSize = static_cast<uint64_t>(blocksPerCluster) * fDiskBlockSize;
    for (size_t i = 0; i < fVolumes.size(); ++i) {
        const VolumeBuild& b = *fVolumes[i];
        if (b.dataStart == dataStart && b.clusterSize == clusterSize) return static_cast<int32_t>(i);
    }
    if (fVolumes.size() >= kMaxVolumes) return -1;
    TRecovery& r = *owner();
    log(TLogLevel::Debug, "new FAT volume - dirfirstDataBlk=%d", dataBlock);
    auto volume = makeObject<TFATVolume>(r.getDisk(), &r.getScanParams());
    volume->setFlag(TVolume::flag_fsreconstructed, true);
    volume->setVolDataOfs(dataStart);
    volume->setAllocBlockSize(static_cast<int32_t>(clusterSize));
    volume->parseDeleted = DefaultParseDeleted;
    if (!volume->mountWith(true, fat::Repair::Yes, fat::MountFrom::Geometry)) return -1;
    auto build = std::make_unique<VolumeBuild>();
    build->volume = volume.get();
    build->dataStart = dataStart;
    build->clusterSize = clusterSize;
    build->owned = std::move(volume);
    fVolumes.push_back(std::move(build));
    return static_cast<int32_t>(fVolumes.size() - 1);
}

void TFATAnalyser::assignFAT(VolumeBuild& b) {
    TFATVolume& v = *b.volume;
    const FoundTable* best = nullptr;
    for (const FoundTable& t : fTables)
        if (t.diskOfs < b.dataStart && (!best || t.diskOfs > best->diskOfs)) best = &t;
    if (!best) {
        log(TLogLevel::Error, "could not assign FAT to volume %s", v.getName());
        return;
    }
    TFatType type = best->type;
    if (type == TFatType::None) {
        // Too few links in the first block: the table up to the next start (its copy) tells more.
        int64_t next = b.dataStart;
        int64_t previous = -1;
        for (const FoundTable& t : fTables) {
            if (t.diskOfs > best->diskOfs && t.diskOfs < next) next = t.diskOfs;
            if (t.diskOfs < best->diskOfs && t.diskOfs > previous) previous = t.diskOfs;
        }
        // The last copy is followed by a FAT12/16 root area; the copy right before it is not, and the
        // copies are of one size.
        int64_t tableBytes = next - best->diskOfs;
        if (previous >= 0 && best->diskOfs - previous <= tableBytes) tableBytes = best->diskOfs - previous;
        std::vector<uint8_t> buf(static_cast<size_t>(std::clamp<int64_t>(tableBytes, 16, 0x40000)));
        const bool read = readDisk(best->diskOfs, buf.data(), static_cast<uint32_t>(buf.size()));
        const auto detected = read ? fat::detectFATType(ByteView(buf)) : std::nullopt;
        type =
            detected ? detected->type : typeFromTableSize(static_cast<uint64_t>(tableBytes), ByteView(buf));
    }
    // The cluster count decides the type: where fewer clusters than a FAT16 volume has fit between the
    // data and the disk's end, the table is FAT12 whatever its first entries look like.
    const uint64_t diskBytes = owner()->getDisk() ? owner()->getDisk()->getSize() : 0;
    if (type == TFatType::FAT16 && b.clusterSize > 0 && diskBytes > static_cast<uint64_t>(b.dataStart) &&
        (diskBytes - static_cast<uint64_t>(b.dataStart)) / b.clusterSize < 4085) {
        log(TLogLevel::Debug, "FAT at %d: at most %d clusters fit the disk, so the table is FAT12",
            best->diskOfs, (diskBytes - static_cast<uint64_t>(b.dataStart)) / b.clusterSize);
        type = TFatType::FAT12;
    }
    v.setFAT(makeObject<TFAT>(&v, type, best->diskOfs - v.getDiskOffset(), 0, 1));
    v.getFAT()->dump();
    log(TLogLevel::Info, "FAT at %d (type=%s) assigned to volume %s", best->diskOfs, FatTypeName(type),
        v.getName());
}

void TFATAnalyser::buildLostVolumes() {
    TRecovery& r = *owner();
    const int64_t diskBlocks = r.getDisk() ? static_cast<int64_t>(r.getDisk()->getBlockCount()) : 0;
    log(TLogLevel::Debug, "comparing %d items...", fFolders.size());

    // Pairs of folders with known clusters give blocks per cluster and where cluster 2 lies.
    std::vector<TFATDir*> open;
    for (auto& d : fFolders)
        if (d->volumeIndex < 0 && d->ownCluster != 0) open.push_back(d.get());
    std::vector<bool> assigned(open.size(), false);
    for (size_t i = 0; i < open.size(); ++i) {
        if (r.stopRequestedHere()) {
            log(TLogLevel::Info, "pairing stopped: the scan is being stopped");
            break;
        }
        if (assigned[i]) continue;
        size_t tries = 0;
        for (size_t j = 0; j < open.size() && tries < kMaxPairPartners; ++j) {
            if (j == i || assigned[j] || open[i]->ownCluster == open[j]->ownCluster) continue;
            ++tries;
            const auto pair =
                pairFolderBlocks(open[i]->block, open[i]->ownCluster, open[j]->block, open[j]->ownCluster);
            if (!pair || pair->dataBlock >= diskBlocks) continue;
            const int32_t index = addRebuiltVolume(pair->dataBlock, pair->blocksPerCluster);
            if (index < 0) continue;
            for (size_t k : {i, j}) {
                if (assigned[k]) continue;
                assigned[k] = true;
                open[k]->volumeIndex = index;
                fVolumes[static_cast<size_t>(index)]->folders.push_back(open[k]);
            }
        }
    }
    // A folder left without a partner joins a volume whose geometry puts its cluster at its block.
    for (size_t i = 0; i < open.size(); ++i) {
        if (assigned[i]) continue;
        for (size_t v = 0; v < fVolumes.size(); ++v) {
            VolumeBuild& b = *fVolumes[v];
            if (b.known || open[i]->ownCluster < 2) continue;
            const int64_t at = b.dataStart + static_cast<int64_t>((open[i]->ownCluster - 2) * b.clusterSize);
            if (at != open[i]->diskOfs) continue;
            open[i]->volumeIndex = static_cast<int32_t>(v);
            b.folders.push_back(open[i]);
            break;
        }
    }

    for (auto& b : fVolumes)
        if (!b->known) assignFAT(*b);

    // Folders without "." entries: a FAT12/16 root area lies right before a volume's data, anything else
    // inside a volume's data area.
    std::vector<TFATDir*> orphans;
    for (auto& d : fFolders)
        if (d->volumeIndex < 0 && d->ownCluster == 0) orphans.push_back(d.get());
    log(TLogLevel::Debug, "orphanedDirList: %d", orphans.size());
    for (size_t n = 0; n < orphans.size(); ++n) {
        TFATDir& d = *orphans[n];
        int32_t rootOf = -1;
        int32_t dataOf = -1;
        for (size_t v = 0; v < fVolumes.size(); ++v) {
            const VolumeBuild& b = *fVolumes[v];
            if (b.known) continue;
            const bool fat32 = b.volume->getFatType() == TFatType::FAT32;
            if (!fat32 && d.diskOfs < b.dataStart &&
                static_cast<uint64_t>(b.dataStart - d.diskOfs) <= kMaxRootAreaBytes &&
                (rootOf < 0 || b.dataStart < fVolumes[static_cast<size_t>(rootOf)]->dataStart))
                rootOf = static_cast<int32_t>(v);
            if (d.diskOfs >= b.dataStart &&
                (dataOf < 0 || b.dataStart > fVolumes[static_cast<size_t>(dataOf)]->dataStart))
                dataOf = static_cast<int32_t>(v);
        }
        if (rootOf >= 0) {
            d.volumeIndex = rootOf;
            d.isRoot = true;
        } else if (dataOf >= 0) {
            const VolumeBuild& b = *fVolumes[static_cast<size_t>(dataOf)];
            const uint64_t c = static_cast<uint64_t>(d.diskOfs - b.dataStart) / b.clusterSize + 2;
            if (!b.volume->isValidCluster(c)) {
                log(TLogLevel::Debug, "could not assign orphaned item index: %d", n);
                continue;
            }
            d.volumeIndex = dataOf;
            d.dataCluster = static_cast<uint32_t>(c);
        } else {
            log(TLogLevel::Debug, "could not assign orphaned item index: %d", n);
            continue;
        }
        fVolumes[static_cast<size_t>(d.volumeIndex)]->folders.push_back(&d);
    }

    for (auto& b : fVolumes) {
        log(TLogLevel::Info, "processing volume %s", b->volume->getName());
        // The engine takes the volume first: its root goes below the engine's root.
        TFATVolume* v = b->volume;
        if (b->owned) {
            r.addVolume(TFileSystemType::FAT, std::move(b->owned));
            if (v->getRootItem()) r.fireRecoveryItemsFound(v->getRootItem());
        }
        linkItems(*b);
        if (r.getRootItem()) r.fireRecoveryItemsFound(r.getRootItem());
    }
    fFolders.clear();
}

void TFATAnalyser::linkItems(VolumeBuild& b) {
    TRecovery& r = *owner();
    TFATVolume& v = *b.volume;
    TVolumeItem* root = v.getRootItem();
    if (!root) return;
    // A block without "." that holds a folder whose own ".." says 0 is a root cluster.
    std::unordered_set<uint32_t> childrenOfRoot;
    for (TFATDir* d : b.folders)
        if (d->ownCluster >= 2 && d->parentCluster == 0) childrenOfRoot.insert(d->ownCluster);
    for (TFATDir* d : b.folders) {
        if (d->isRoot || d->dataCluster == 0) continue;
        for (const auto& item : d->items)
            if (item->isContainer() && childrenOfRoot.count(item->getFirstCluster())) d->isRoot = true;
    }
    // With a table found, a rebuilt volume's folders of several clusters are read again along their
    // chains: the scan read their pieces apart, and a long name split over two clusters lost its short
    // entry's start. The pieces read apart then hold nothing more.
    if (!b.known && v.getFAT()) {
        std::map<uint32_t, TFATDir*> readWhole;
        for (TFATDir* d : b.folders) {
            const uint32_t first = d->ownCluster >= 2 ? d->ownCluster : d->isRoot ? d->dataCluster : 0;
            if (first < 2) continue;
            const std::vector<uint32_t> chain = folderChain(v, first);
            if (chain.size() < 2) continue;
            TFATDirParser parser(&v, v.clusterSize(), first, 0, DefaultParseDeleted, true);
            d->items.clear();
            for (auto& record : parser.records())
                if (record->item) d->items.push_back(std::move(record->item));
            for (uint32_t c : chain) readWhole.emplace(c, d);
        }
        for (TFATDir* d : b.folders) {
            const uint32_t at = d->ownCluster >= 2 ? d->ownCluster : d->dataCluster;
            const auto it = readWhole.find(at);
            if (it != readWhole.end() && it->second != d) d->items.clear();
        }
    }
    // Every cluster of every folder's chain, to the folder's first cluster (0 for the root).
    std::map<uint32_t, uint32_t> owner;
    for (TFATDir* d : b.folders) {
        const uint32_t first = d->ownCluster >= 2 ? d->ownCluster : d->dataCluster;
        if (first < 2 || (!d->isRoot && d->ownCluster < 2)) continue;
        for (uint32_t c : folderChain(v, first)) owner.emplace(c, d->isRoot ? 0 : first);
    }
    if (v.getRootDirCluster() >= 2)
        for (uint32_t c : folderChain(v, v.getRootDirCluster())) owner.emplace(c, 0);
    // A later cluster that no chain names follows the cluster before it, as a deleted folder's would.
    std::vector<TFATDir*> later;
    for (TFATDir* d : b.folders)
        if (!d->isRoot && d->ownCluster < 2 && d->dataCluster >= 2) later.push_back(d);
    std::sort(later.begin(), later.end(),
              [](TFATDir* x, TFATDir* y) { return x->dataCluster < y->dataCluster; });
    std::vector<std::pair<TFATVolumeItem*, uint32_t>> listed;
    std::vector<std::pair<std::unique_ptr<TFATVolumeItem>, uint32_t>> items;
    auto take = [&](TFATDir& d, uint32_t folder) {
        for (auto& item : d.items) {
            listed.emplace_back(item.get(), folder);
            items.emplace_back(std::move(item), folder);
        }
        d.items.clear();
    };
    for (TFATDir* d : later) {
        auto it = owner.find(d->dataCluster);
        if (it == owner.end()) {
            const auto before = owner.find(d->dataCluster - 1);
            const uint32_t folder = before != owner.end() ? before->second : d->dataCluster;
            it = owner.emplace(d->dataCluster, folder).first;
        }
        take(*d, it->second);
    }
    for (TFATDir* d : b.folders)
        if (d->isRoot)
            take(*d, 0);
        else if (d->ownCluster >= 2)
            take(*d, d->ownCluster);

    // Folder items by their first cluster; a live folder wins over a deleted one that named the cluster
    // before it was reused.
    std::map<uint32_t, TFATVolumeItem*> folderMap;
    for (auto& [item, folder] : items) {
        if (!item->isContainer() || item->getFirstCluster() < 2) continue;
        auto [it, added] = folderMap.emplace(item->getFirstCluster(), item.get());
        if (!added && it->second->isDeleted() && !item->isDeleted()) it->second = item.get();
    }
    dumpFolderMap(folderMap, listed);

    if (!items.empty()) {
        log(TLogLevel::Info, "linking %d items...", items.size());
        r.fireProgressEvent(-1);
    }
    TVolumeItem* orphanFolder = nullptr;
    std::unordered_set<TVolumeItem*> parents;
    int64_t linked = 0;
    int64_t orphaned = 0;
    for (auto& [item, folder] : items) {
        TFATVolumeItem* raw = item.get();
        raw->setVolume(&v);
        raw->reconstructHighCluster();
        TVolumeItem* parent = root;
        bool inOrphans = false;
        if (folder != 0) {
            auto it = folderMap.find(folder);
            if (it == folderMap.end()) {
                if (!orphanFolder) orphanFolder = root->findOrAddFolder(r.translate("OrphanedFolders"));
                auto placeholder = makeObject<TFATVolumeItem>(Format("Cluster %d", folder), &v, true);
                placeholder->setTimes(0, 0, 0);
                placeholder->setFlag(TVolumeItem::NOADDCHILDREN, true);
                TFATVolumeItem* p = placeholder.get();
                if (!orphanFolder->addChild(std::move(placeholder))) continue;
                it = folderMap.emplace(folder, p).first;
            }
            // A folder that holds itself, or one of its own parents, goes to the root instead.
            if (it->second->isInParentChain(raw))
                log(TLogLevel::Warning, "folder %s at cluster %u lies inside itself", raw->getName(),
                    raw->getFirstCluster());
            else
                parent = it->second;
            inOrphans = orphanFolder && parent->getParent() == orphanFolder;
        }
        if (!parent->addChild(std::move(item))) {
            parent = root;
            inOrphans = false;
            if (!root->addChild(std::move(item))) continue;
        }
        ++(inOrphans ? orphaned : linked);
        parents.insert(parent);
    }
    for (TVolumeItem* p : parents) p->renameDuplicateChildren(Recursive::No, LoadChildren::No);
    log(TLogLevel::Info, "nonOrphanedItemCount: %d", linked);
    log(TLogLevel::Info, "orphanedItemCount:    %d", orphaned);
    log(TLogLevel::Info, "done!");
}

void TFATAnalyser::dumpFolderMap(const std::map<uint32_t, TFATVolumeItem*>& folderMap,
                                 const std::vector<std::pair<TFATVolumeItem*, uint32_t>>& items) {
    if (!Logger().wouldLog(TLogLevel::Debug)) return;
    log(TLogLevel::Debug, "---------dumpFolderMap begin---------");
    for (const auto& [cluster, item] : folderMap)
        log(TLogLevel::Debug, "folderMap %d: %s", cluster, item->getName());
    for (const auto& [item, cluster] : items)
        log(TLogLevel::Debug, "parentList %s, cluster: %d", item->getName(), cluster);
    log(TLogLevel::Debug, "---------dumpFolderMap end---------");
}

}  // namespace salvor
