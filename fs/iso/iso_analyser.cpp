#include "fs/iso/iso_analyser.h"

#include <algorithm>
#include <exception>

#include "core/format.h"
#include "disk/disk.h"
#include "disk/partition.h"
#include "engine/mounter.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "fs/iso/iso_layout.h"
#include "fs/iso/iso_volume.h"
#include "fs/lost_partition.h"

namespace salvor {

namespace {

const AnalyserClassRegistrar kRegistrar(TFileSystemType::ISO, analyserFactoryOf<TISOAnalyser>());

constexpr int64_t kDescriptorOfs = int64_t{iso::kFirstDescriptorSector} * iso::kSectorSize;

}  // namespace

TISOAnalyser::TISOAnalyser(TRecovery* recovery) : TAbstractAnalyser(recovery) {}

TISOAnalyser::~TISOAnalyser() = default;

int32_t TISOAnalyser::getPreferredAnalyseSize() {
    TVolume* volume = owner() ? owner()->getVolume() : nullptr;
    const int32_t size = volume ? volume->getAllocBlockSize() : 0;
    return std::max<int32_t>(size, static_cast<int32_t>(iso::kSectorSize));
}

bool TISOAnalyser::canSkipBlock(bool isUsed, int64_t) {
    return isUsed;
}

// --- scan hooks ---

void TISOAnalyser::scanBegin() {
    fScanType = owner()->getScanType();
    fPartitionStarts.clear();
    fVolumes.clear();
    fLastStart = -1;
    fDirCount = 0;
}

void TISOAnalyser::scan() {
    TRecovery& r = *owner();
    try {
        const ByteView window = r.getScanWindow();
        if (window.size() < iso::kSectorSize) return;
        const int64_t diskOfs = r.getScanDiskOfs();
        if (fScanType == TScanType::scanLostVolumes)
            scanLostVolume(window, diskOfs);
        else if (fScanType == TScanType::scanLostFiles)
            scanDirectory(window, diskOfs);
    } catch (const std::exception& e) {
        logCaught(e);
    }
}

void TISOAnalyser::scanEnd() {
    try {
        if (fScanType == TScanType::scanLostFiles)
            for (auto& [start, build] : fVolumes) mergeItems(build);
    } catch (const std::exception& e) {
        logCaught(e);
    }
    fVolumes.clear();
}

// --- lost volumes ---

bool TISOAnalyser::checkPotentialVolume(ByteView window, int64_t diskOfs, int64_t& start) {
    if (window.u8(0) != iso::kTypePrimary || !window.equals(1, "CD001") || diskOfs < kDescriptorOfs)
        return false;
    TRecovery& r = *owner();
    TDisk* disk = r.getDisk();
    if (!disk) return false;
    const int64_t volumeStart = diskOfs - kDescriptorOfs;
    log(TLogLevel::Debug, "potential ISO volume at %d", volumeStart);
    // The root directory opens with its own extent in "."; where it does so counted from the volume's start,
    // the extents count from there. A later session of a multi-session disc counts from the disc's start
    // (and its volume space may count from either): it is mounted there, its descriptors read at the
    // session.
    for (const int64_t from : {volumeStart, int64_t{0}}) {
        if (from == 0 && volumeStart == 0) break;
        auto volume = makeObject<TISOVolume>(disk, &r.getScanParams());
        volume->setSessionOffset(static_cast<uint64_t>(volumeStart - from));
        volume->setDiskOffset(from);
        if (volume->getDiskOffset() != from || !volume->mount(false)) continue;
        std::vector<uint8_t> block(iso::kSectorSize);
        uint32_t parent = 0, self = 0;
        if (volume->readExtent(volume->getRootExtent(), block, 0) &&
            iso::isDirectoryStart(ByteView(block), parent, self) && self == volume->getRootExtent()) {
            if (from == volumeStart)
                log(TLogLevel::Debug, "ISO root dir seems to be correct");
            else
                log(TLogLevel::Debug, "ISO volume at %d counts its extents from the disc's start",
                    volumeStart);
            start = from;
            return true;
        }
    }
    log(TLogLevel::Warning, "ISO volume at %d: its root directory is not where its descriptor says",
        volumeStart);
    return false;
}

void TISOAnalyser::scanLostVolume(ByteView window, int64_t diskOfs) {
    if (window.u8(0) != iso::kTypePrimary || !window.equals(1, "CD001") || diskOfs < kDescriptorOfs) return;
    const int64_t volumeStart = diskOfs - kDescriptorOfs;
    if (fPartitionStarts.count(volumeStart)) return;
    fPartitionStarts.insert(volumeStart);
    TRecovery& r = *owner();
    TDisk* disk = r.getDisk();
    if (!disk) return;
    const uint64_t blockSize = std::max<uint64_t>(disk->getBlockSize(), 1);
    if (static_cast<uint64_t>(volumeStart) % blockSize != 0) return;
    const uint64_t firstBlock = static_cast<uint64_t>(volumeStart) / blockSize;
    // The volume the disk itself holds, or one a listed partition holds, is not lost.
    TVolume* analysed = r.getVolume();
    if (volumeStart == 0 && analysed && analysed->hasFlag(TVolume::flag_mountSuccess) &&
        analysed->getDiskOffset() == 0 && dynamic_cast<TISOVolume*>(analysed))
        return;
    if (listsPartitionAt(*disk, firstBlock)) {
        log(TLogLevel::Debug, "ISO volume at %d starts a listed partition", volumeStart);
        return;
    }
    int64_t start = 0;
    if (!checkPotentialVolume(window, diskOfs, start)) return;
    log(TLogLevel::Debug, "ISO volume found at %d", volumeStart);
    auto volume = makeObject<TISOVolume>(disk, &r.getScanParams());
    volume->setSessionOffset(static_cast<uint64_t>(volumeStart - start));
    volume->setDiskOffset(start);
    if (!volume->mount(false)) return;
    // A later session counts its extents from the disc's start: its partition begins there, and its
    // descriptors lie at the file-system offset. Either way the partition ends with the session's volume
    // space (counted from the session's start) and inside the disk.
    const auto partitionStart = static_cast<uint64_t>(start) / blockSize;
    const uint64_t blocks = std::min<uint64_t>(ceilDiv(volume->getVolumeBytes(), blockSize),
                                               disk->getBlockCount() - partitionStart);
    if (blocks == 0) return;
    auto partition = makeObject<TPartition>(volume->getName(), disk->getFilteredDisk(), partitionStart,
                                            partitionStart + blocks - 1);
    if (start != volumeStart) {
        log(TLogLevel::Info, "ISO volume at %d is a later session: its partition starts at block 0",
            volumeStart);
        partition->setFileSystemOffset(static_cast<uint64_t>(volumeStart - start));
    }
    listLostPartition(*this, *disk, std::move(partition), partitionStart);
}

// --- lost files ---

TISOAnalyser::VolumeBuild* TISOAnalyser::volumeAt(int64_t start) {
    auto it = fVolumes.find(start);
    if (it != fVolumes.end()) return &it->second;
    if (fVolumes.size() >= kMaxVolumes) return nullptr;
    TRecovery& r = *owner();
    TVolume* added = r.addVolume(TFileSystemType::ISO);
    auto* volume = dynamic_cast<TISOVolume*>(added);
    if (!volume) return nullptr;
    volume->setDiskOffset(start);
    // A later session of a multi-session disc counts its extents from the disc's start too: its
    // directories join this volume, whose descriptors give the first session's volume space.
    volume->setBoundByDiskOnly(true);
    // Only reads the descriptors, when they are still there, for the volume's name and root.
    if (volume->mount(false)) log(TLogLevel::Info, "ISO volume %s at %d", volume->getName(), start);
    // Both trees of a Joliet disc are read; each directory's names are decoded as they look.
    volume->setNameCode(iso::NameCode::Guess);
    VolumeBuild& build = fVolumes[start];
    build.volume = volume;
    if (r.getRootItem()) r.fireRecoveryItemsFound(r.getRootItem());
    return &build;
}

void TISOAnalyser::scanDirectory(ByteView window, int64_t diskOfs) {
    uint32_t parent = 0, self = 0, length = 0;
    if (!iso::isDirectoryStart(window, parent, self, &length)) return;
    const int64_t start = diskOfs - int64_t{self} * iso::kSectorSize;
    log(TLogLevel::Debug, "ISO dir (%d) found at %d (start=%d, parentDirBlock=%d)", self, diskOfs, start,
        parent);
    if (start < 0 || fDirCount >= kMaxDirs) return;
    if (fLastStart != start && fLastStart >= 0) {
        auto previous = fVolumes.find(fLastStart);
        if (previous != fVolumes.end()) mergeItems(previous->second);
    }
    fLastStart = start;
    VolumeBuild* build = volumeAt(start);
    if (!build) return;
    FoundDir dir;
    dir.self = self;
    dir.parent = parent;
    // Behind "." and "..": the first named record tells the tree's coding.
    uint64_t at = 0;
    for (int k = 0; k < 3; ++k) {
        const auto record = iso::parseDirRecord(window.from(at), nullptr);
        if (!record) break;
        if (k == 2) dir.jolietNames = iso::looksJoliet(record->identifier);
        at += record->length;
    }
    if (!parseDir(*build->volume, dir.items, length, self)) return;
    ++fDirCount;
    build->dirs.push_back(std::move(dir));
}

void TISOAnalyser::mergeItems(VolumeBuild& build) {
    TRecovery& r = *owner();
    TISOVolume& volume = *build.volume;
    TVolumeItem* root = volume.getRootItem();
    if (build.dirs.empty() || !root) return;
    size_t count = 0;
    for (const FoundDir& d : build.dirs) count += d.items.size();
    log(TLogLevel::Info, "merging %d items...", count);
    r.fireProgressEvent(-1);

    // The root directory names itself as its parent. The volume's own root (from its descriptor) goes to
    // the volume's root item; without it, the first root whose names read as UCS-2 (the Joliet tree names
    // more), else the first root found. Another tree's root (the 8-bit tree of a Joliet disc) and its
    // folders stay under "OrphanedFolders".
    int64_t mainRoot = -1;
    if (volume.hasFlag(TVolume::flag_mountSuccess)) mainRoot = volume.getRootExtent();
    for (const bool joliet : {true, false})
        for (const FoundDir& d : build.dirs)
            if (mainRoot < 0 && d.self == d.parent && (d.jolietNames || !joliet)) mainRoot = d.self;
    std::map<uint32_t, TVolumeItem*> folders;
    for (const FoundDir& d : build.dirs)
        for (const auto& item : d.items)
            if (item->isContainer()) folders[item->getExtent()] = item.get();

    TVolumeItem* orphans = nullptr;
    int64_t linked = 0, orphaned = 0;
    for (FoundDir& d : build.dirs) {
        for (auto& item : d.items) {
            item->setVolume(&volume);
            TISOVolumeItem* raw = item.get();
            TVolumeItem* parent = root;
            bool inOrphans = false;
            if (int64_t{d.self} != mainRoot) {
                auto it = folders.find(d.self);
                if (it == folders.end()) {
                    if (!orphans) orphans = root->findOrAddFolder(r.translate("OrphanedFolders"));
                    auto placeholder =
                        makeObject<TISOVolumeItem>(Format("Extent %d", d.self), &volume, 0, 0, true);
                    placeholder->setFlag(TVolumeItem::NOADDCHILDREN, true);
                    TISOVolumeItem* p = placeholder.get();
                    if (!orphans->addChild(std::move(placeholder))) continue;
                    it = folders.emplace(d.self, p).first;
                }
                if (it->second->isInParentChain(raw))
                    log(TLogLevel::Warning, "folder %s at block %u lies inside itself", raw->getName(),
                        raw->getExtent());
                else
                    parent = it->second;
                inOrphans = orphans && parent->getParent() == orphans;
            }
            if (!parent->addChild(std::move(item))) {
                parent = root;
                inOrphans = false;
                if (!root->addChild(std::move(item))) continue;
            }
            ++(inOrphans ? orphaned : linked);
        }
    }
    build.dirs.clear();
    log(TLogLevel::Info, "nonOrphanedItemCount: %d", linked);
    log(TLogLevel::Info, "orphanedItemCount: %d", orphaned);
    if (r.getRootItem()) r.fireRecoveryItemsFound(r.getRootItem());
    log(TLogLevel::Info, "done!");
}

}  // namespace salvor
