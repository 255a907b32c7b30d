#include "tools/salvor-probe/probe_volume.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "disk/disk.h"
#include "disk/disk_manager.h"
#include "disk/partition.h"
#include "engine/item_faults.h"
#include "engine/mounter.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "tools/salvor-probe/item_listing.h"
#include "tools/salvor-probe/probe_engine.h"

namespace salvor::probe {

namespace {

// The blocks of the byte ranges, first and last of each run, sorted and merged: a range is noted each time
// it is read.
std::vector<std::pair<uint64_t, uint64_t>> blocksOf(const std::vector<UnreadableReadsScope::Range>& ranges,
                                                    uint64_t blockSize) {
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    for (const UnreadableReadsScope::Range& r : ranges)
        if (r.bytes > 0) spans.emplace_back(r.offset / blockSize, (r.offset + r.bytes - 1) / blockSize);
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<uint64_t, uint64_t>> merged;
    for (const auto& span : spans)
        if (!merged.empty() && span.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, span.second);
        else
            merged.push_back(span);
    return merged;
}

}  // namespace

std::string diskLine(const std::string& index, const TDisk& disk) {
    std::string type;
    if (const auto* partition = dynamic_cast<const TPartition*>(&disk))
        type = partition->getTypeText();
    else if (disk.isPartition())
        type = PartitionTypeName(disk.getPartType());
    else
        type = DiskTypeName(disk.getDiskType());
    return index + '\t' + std::to_string(disk.getParentBaseBlock()) + '\t' +
           std::to_string(disk.getBlockCount()) + '\t' + type + '\t' + std::to_string(disk.getBlockSize()) +
           '\t' + escapeListingText(disk.getName()) + '\n';
}

void printPartitionLines(const TDisk& disk, const std::string& diskIndex, std::ostream& out) {
    for (uint32_t p = 0; p < disk.getPartitionCount(); ++p)
        if (const TDisk* part = disk.getPartition(p))
            out << diskLine(diskIndex + "." + std::to_string(p), *part);
}

TDisk* findPartition(TDiskManager& manager, const PartitionIndex& index) {
    if (index.disk >= static_cast<uint32_t>(std::max(manager.getDiskCount(), 0))) return nullptr;
    TDisk* disk = manager.getDisk(static_cast<int32_t>(index.disk));
    if (!disk || index.partition >= disk->getPartitionCount()) return nullptr;
    return disk->getPartition(index.partition);
}

TDisk* findRaidPartition(TDiskManager& manager, TDisk& set, const PartitionIndex& index,
                         const std::string& lead, std::ostream& err) {
    // The members are listed before the set, so the set's own place in the list names it too.
    const bool theSet =
        index.disk == 0 || (index.disk < static_cast<uint32_t>(std::max(manager.getDiskCount(), 0)) &&
                            manager.getDisk(static_cast<int32_t>(index.disk)) == &set);
    if (theSet && index.partition < set.getPartitionCount())
        if (TDisk* partition = set.getPartition(index.partition)) return partition;
    err << lead << "the RAID set has no partition " << index.disk << "." << index.partition
        << ": the set is disk 0";
    if (set.getPartitionCount() == 0) {
        err << " and holds no partitions\n";
    } else {
        err << "; its partitions:\n";
        printPartitionLines(set, "0", err);
    }
    return nullptr;
}

TDisk* openCommandDisk(TDiskManager& manager, const std::string& image, const VolumePlace& place,
                       bool scanPartitions, const std::string& lead, std::ostream& err) {
    TDisk* disk = addCommandDisk(manager, image, scanPartitions || place.partition.has_value());
    if (!disk || disk->getLockCount() == 0) {
        err << lead << image << ": cannot be opened (" << whyNotOpened(image) << ")\n";
        return nullptr;
    }
    if (place.partition && isRaidImage(image))
        return findRaidPartition(manager, *disk, *place.partition, lead, err);
    if (place.partition) {
        TDisk* partition = findPartition(manager, *place.partition);
        if (!partition)
            err << lead << image << " has no partition " << place.partition->disk << "."
                << place.partition->partition << " (salvor-probe disks lists them)\n";
        return partition;
    }
    if (!place.offset || *place.offset == 0) return disk;
    const uint64_t blockSize = disk->getBlockSize();
    const uint64_t blockCount = disk->getBlockCount();
    if (blockSize == 0 || *place.offset % blockSize != 0 || *place.offset / blockSize >= blockCount) {
        err << lead << "--offset " << *place.offset << " is no block start inside " << image << " (blocks of "
            << blockSize << " bytes)\n";
        return nullptr;
    }
    const uint64_t first = *place.offset / blockSize;
    auto part =
        makeObject<TPartition>("Offset " + std::to_string(*place.offset), disk, first, blockCount - 1);
    TDisk* raw = part.get();
    return disk->addPartition(std::move(part)) ? raw : nullptr;
}

void tellNoFileSystem(const std::string& image, const VolumePlace& place,
                      const std::vector<UnreadableReadsScope::Range>& unreadable, uint64_t blockSize,
                      const std::string& lead, std::ostream& err, std::optional<uint32_t> fileSystems) {
    const bool raid = isRaidImage(image);
    err << lead << "no " << (fileSystems ? fileSystemNames(*fileSystems) + " " : std::string())
        << "file system found in " << (raid ? std::string("the RAID set") : image) << "\n";
    if (!unreadable.empty() && blockSize > 0) {
        const std::vector<std::pair<uint64_t, uint64_t>> blocks = blocksOf(unreadable, blockSize);
        uint64_t count = 0;
        for (const auto& [first, last] : blocks) count += last - first + 1;
        err << lead << count << " block(s) of the disk could not be read while a file system was looked for, "
            << "so one may be there";
        constexpr size_t kRangesNamed = 8;
        for (size_t i = 0; i < blocks.size() && i < kRangesNamed; ++i) {
            err << (i == 0 ? ": blocks " : ", ") << blocks[i].first;
            if (blocks[i].second != blocks[i].first) err << "-" << blocks[i].second;
        }
        if (blocks.size() > kRangesNamed) err << " and " << blocks.size() - kRangesNamed << " more range(s)";
        err << " (" << blockSize << " bytes each)\n";
    }
    if (!place.wholeDisk()) return;
    // The image (or the set) once more, its partition tables read, whatever the command read it with. The
    // set is disk 0 as an image is.
    auto manager = CreateDiskManager();
    const TDisk* disk = addCommandDisk(*manager, image, true);
    if (disk && disk->getLockCount() > 0 && disk->getPartitionCount() > 0) {
        err << lead << (raid ? std::string("the RAID set") : image)
            << " holds partitions; list one with --partition D.P:\n";
        printPartitionLines(*disk, "0", err);
        // The file system asked for may lie in one of them (HFS+ in an Apple partition map beside ISO 9660).
        for (uint32_t p = 0; fileSystems && p < disk->getPartitionCount(); ++p) {
            TFileSystemType type = TFileSystemType::None;
            if (TDisk* part = disk->getPartition(p); part && mountVolume(part, 0, *fileSystems, &type))
                err << lead << "partition 0." << p << " holds a file system of --fs ("
                    << FileSystemTypeName(type) << "): read it with --partition 0." << p << "\n";
        }
    }
    manager->clearDisks();
}

std::unique_ptr<TVolume> mountVolume(TDisk* disk, uint64_t offset, uint32_t fileSystems,
                                     TFileSystemType* type) {
    TFileSystemType found = TFileSystemType::None;
    if (!type) type = &found;
    *type = TFileSystemType::None;
    if (offset == 0) {
        TRecoveryMounter mounter(nullptr);
        std::unique_ptr<TVolume> volume;
        mounter.automount(disk, true, *type, volume, fileSystems);
        return volume && volume->getRootItem() ? std::move(volume) : nullptr;
    }
    for (TFileSystemType t : TRecoveryMounter::kAutomountOrder) {
        if ((fileSystems >> static_cast<uint32_t>(t) & 1u) == 0 || !IsVolumeClassRegistered(t)) continue;
        std::unique_ptr<TVolume> volume = createVolumeInstance(t, disk, nullptr);
        if (!volume) continue;
        volume->setDiskOffset(static_cast<int64_t>(offset));
        if (volume->getDiskOffset() != static_cast<int64_t>(offset)) return nullptr;
        if (volume->mount(true) && volume->getRootItem()) {
            NoteVolumeEndsEarly(*volume, t);
            *type = t;
            return volume;
        }
    }
    return nullptr;
}

namespace {

bool tellVolumeFaults(const VolumeFaults& faults, const std::string& lead, const std::string& shown,
                      std::ostream& err) {
    for (const std::string& line : volumeFaultLines(faults, shown)) err << lead << line << "\n";
    return faults.any();
}

}  // namespace

bool tellRootFaults(TVolumeItem& root, const std::string& lead, const std::string& shown, std::ostream& err) {
    return tellVolumeFaults(volumeFaultsOf(root), lead, shown, err);
}

bool tellScannedRootFaults(TRecovery& engine, const std::string& lead, const std::string& shown,
                           std::ostream& err) {
    return tellVolumeFaults(mountedVolumeFaults(engine.getVolume()), lead, shown, err);
}

}  // namespace salvor::probe
