#include "fs/exfat/exfat_analyser.h"

#include <algorithm>

#include "core/format.h"
#include "disk/disk.h"
#include "disk/partition.h"
#include "engine/mounter.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "fs/exfat/exfat_item.h"
#include "fs/exfat/exfat_volume.h"
#include "fs/lost_partition.h"

namespace salvor {

namespace {

const AnalyserClassRegistrar kRegistrar(TFileSystemType::ExFAT, analyserFactoryOf<TexFATAnalyser>());

std::vector<TVolumeItem*> childrenOf(TVolumeItem* folder) {
    std::vector<TVolumeItem*> children;
    for (int32_t i = 0; i < folder->getChildCount(true); ++i) children.push_back(folder->getChild(i, true));
    return children;
}

}  // namespace

TexFATAnalyser::TexFATAnalyser(TRecovery* recovery) : TAbstractAnalyser(recovery) {}

TexFATAnalyser::~TexFATAnalyser() = default;

bool TexFATAnalyser::isExFATBootSector(ByteView buffer) {
    if (!exfat::looksLikeBootSector(buffer)) return false;
    std::string why;
    if (exfat::derive(*exfat::readBootSector(buffer), &why)) return true;
    log(TLogLevel::Debug, "exFAT boot sector refused: %s", why);
    return false;
}

int32_t TexFATAnalyser::getPreferredAnalyseSize() {
    TVolume* volume = owner() ? owner()->getVolume() : nullptr;
    const int32_t size = volume ? volume->getAllocBlockSize() : 0;
    return std::max<int32_t>(size, static_cast<int32_t>(exfat::kBootSectorSize));
}

bool TexFATAnalyser::canSkipBlock(bool, int64_t) {
    return false;
}

std::optional<std::vector<TScanRange>> TexFATAnalyser::getWantedRanges() {
    if (fMountedOnly || fScanType == TScanType::scanLostFiles) return std::vector<TScanRange>{};
    return std::nullopt;
}

bool TexFATAnalyser::readDisk(int64_t diskOfs, void* buffer, uint32_t size) {
    TDisk* disk = owner()->getDisk();
    if (!disk || diskOfs < 0) return false;
    const uint64_t at = static_cast<uint64_t>(diskOfs);
    if (at > disk->getSize() || size > disk->getSize() - at) return false;
    return disk->read({static_cast<uint8_t*>(buffer), size}, at);
}

std::unique_ptr<TExFATVolume> TexFATAnalyser::mountAt(int64_t diskOfs) {
    TDisk* disk = owner()->getDisk();
    if (!disk || diskOfs < 0 || static_cast<uint64_t>(diskOfs) >= disk->getSize()) return nullptr;
    auto volume = makeObject<TExFATVolume>(disk, &owner()->getScanParams());
    volume->setDiskOffset(diskOfs);
    if (volume->getDiskOffset() != diskOfs || !volume->mount(true)) return nullptr;
    return volume;
}

// --- scan hooks ---

void TexFATAnalyser::scanBegin() {
    TRecovery& r = *owner();
    fScanType = r.getScanType();
    fStarts.clear();
    fMountedOnly = false;
    // The mounted volume's own folders hold its deleted entry sets: no block of the disk is needed.
    auto* mounted = dynamic_cast<TExFATVolume*>(r.getVolume());
    if (fScanType == TScanType::scanDeletedFiles && mounted && mounted->hasFlag(TVolume::flag_mountSuccess)) {
        fMountedOnly = true;
        fStarts.insert(mounted->getDiskOffset());
    }
}

void TexFATAnalyser::scan() {
    TRecovery& r = *owner();
    scanAt(r.getScanWindow(), r.getScanEngineBlockSize(), r.getScanDiskOfs());
}

void TexFATAnalyser::scanBlocks(const ScanBlockRun& run) {
    for (uint32_t i = 0; i < run.count; ++i) scanAt(run.blockWindow(i), run.blockBytes, run.diskOfs(i));
}

void TexFATAnalyser::scanAt(ByteView window, uint32_t blockSize, int64_t diskOfs) {
    try {
        if (window.size() < exfat::kBootSectorSize || window.size() < blockSize) {
            log(TLogLevel::Debug, "buf too small! nothing to do!");
            return;
        }
        if (fMountedOnly || !exfat::looksLikeBootSector(window)) return;
        if (fScanType == TScanType::scanLostVolumes) {
            scanLostVolume(window, diskOfs);
        } else if (fScanType == TScanType::scanDeletedFiles) {
            const int64_t start = placeBootSector(window, diskOfs);
            if (start >= 0) fStarts.insert(start);
        }
    } catch (const std::exception& e) {
        logCaught(e);
    }
}

void TexFATAnalyser::scanEnd() {
    try {
        if (fScanType == TScanType::scanDeletedFiles)
            for (int64_t start : fStarts) addDeletedTree(start);
    } catch (const std::exception& e) {
        logCaught(e);
    }
    fStarts.clear();
}

// --- lost volumes ---

int64_t TexFATAnalyser::placeBootSector(ByteView sector, int64_t diskOfs) {
    const auto b = exfat::readBootSector(sector);
    if (!b || !isExFATBootSector(sector)) return -1;
    const int64_t copyDistance = int64_t{exfat::kBackupBootSector} << b->bytesPerSectorShift;
    uint8_t raw[exfat::kBootSectorSize];
    auto sameAt = [&](int64_t ofs) {
        if (!readDisk(ofs, raw, sizeof raw)) return false;
        const ByteView other(raw, sizeof raw);
        return exfat::looksLikeBootSector(other) && exfat::sameVolume(*exfat::readBootSector(other), *b);
    };
    // The copy of a boot sector that stands at its own place adds nothing.
    if (diskOfs >= copyDistance && sameAt(diskOfs - copyDistance)) {
        log(TLogLevel::Debug, "exFAT boot sector copy at %d belongs to the boot sector before it", diskOfs);
        return -1;
    }
    if (sameAt(diskOfs + copyDistance)) return diskOfs;
    // One of the two is gone: this is the boot sector of a volume that starts here, or the copy of one
    // that starts 12 sectors before. The start whose root folder is sound is the one.
    for (const int64_t start : {diskOfs, diskOfs - copyDistance}) {
        if (start < 0) continue;
        std::unique_ptr<TExFATVolume> volume = mountAt(start);
        if (volume && volume->rootIsSound()) {
            if (start != diskOfs)
                log(TLogLevel::Info, "exFAT boot sector copy at %d stands for a damaged boot sector at %d",
                    diskOfs, start);
            return start;
        }
    }
    return -1;
}

void TexFATAnalyser::scanLostVolume(ByteView window, int64_t diskOfs) {
    const int64_t start = placeBootSector(window, diskOfs);
    if (start < 0 || fStarts.count(start)) return;
    fStarts.insert(start);
    TRecovery& r = *owner();
    TDisk* disk = r.getDisk();
    if (!disk) return;
    const uint64_t blockSize = std::max<uint64_t>(disk->getBlockSize(), 1);
    if (static_cast<uint64_t>(start) % blockSize != 0) return;
    const uint64_t firstBlock = static_cast<uint64_t>(start) / blockSize;
    // A volume that a listed partition holds is not lost.
    if (listsPartitionAt(*disk, firstBlock)) {
        log(TLogLevel::Debug, "exFAT boot sector at %d starts a listed partition", start);
        return;
    }
    std::unique_ptr<TExFATVolume> volume = mountAt(start);
    if (!volume) return;
    // The volume's own length, in the disk's blocks, inside the disk.
    const uint64_t blocks =
        std::min<uint64_t>(ceilDiv(volume->getVolumeBytes(), blockSize), disk->getBlockCount() - firstBlock);
    if (blocks == 0) return;
    auto partition = makeObject<TPartition>(volume->getName(), disk->getFilteredDisk(), firstBlock,
                                            firstBlock + blocks - 1);
    listLostPartition(*this, *disk, std::move(partition), firstBlock);
}

// --- deleted files ---

void TexFATAnalyser::addDeletedTree(int64_t start) {
    TRecovery& r = *owner();
    std::unique_ptr<TExFATVolume> volume = mountAt(start);
    if (!volume || !volume->getRootItem()) return;
    volume->parseDeleted = true;
    log(TLogLevel::Info, "exFAT volume %s at %d: listing its deleted entries", volume->getName(), start);
    // Every folder, live or deleted, in the order listed: parents before their children.
    struct Folder {
        TVolumeItem* item;
        size_t depth;
        bool inDeleted;  // the folder or one above it is deleted
    };
    std::vector<Folder> folders = {{volume->getRootItem(), 0, false}};
    for (size_t i = 0; i < folders.size() && !stopped(); ++i) {
        const Folder f = folders[i];
        f.item->loadChildren();
        if (f.depth + 1 >= kMaxDepth) continue;
        for (TVolumeItem* child : childrenOf(f.item))
            if (child->isContainer() && folders.size() < kMaxFolders)
                folders.push_back({child, f.depth + 1, f.inDeleted || child->isDeleted()});
    }
    // Children before parents: live files go, and live folders left without anything deleted below. A
    // deleted folder keeps all it holds: deleting a folder need not mark the entries inside it. A live
    // folder that could not be read whole stays, so that the results say where deleted entries may be
    // missing.
    auto readWhole = [](TVolumeItem* folder) {
        return !folder->hasUnreadableData() && !folder->listingDamaged();
    };
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        if (it->inDeleted) continue;
        for (TVolumeItem* child : childrenOf(it->item))
            if (!child->isDeleted() &&
                (!child->isContainer() || (child->getChildCount(true) == 0 && readWhole(child))))
                it->item->removeChild(child);
    }
    TExFATVolume* v = volume.get();
    r.addVolume(TFileSystemType::ExFAT, std::move(volume));
    if (v->getRootItem()) r.fireRecoveryItemsFound(v->getRootItem());
}

}  // namespace salvor
