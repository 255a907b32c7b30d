#include "tools/salvor-probe/probe_volume.h"

#include <algorithm>
#include <vector>

#include "disk/disk.h"
#include "disk/disk_manager.h"
#include "disk/partition.h"
#include "engine/mounter.h"
#include "engine/volume_item.h"
#include "tools/salvor-probe/item_listing.h"

namespace salvor::probe {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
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

std::optional<TFileSystemType> parseFileSystemName(const std::string& text) {
    // "EXT2/3" holds a slash; "ext" names it on a command line.
    if (lower(text) == "ext") return TFileSystemType::EXT2_3;
    for (int32_t t = 0; t < kFileSystemTypeCount; ++t) {
        const auto type = static_cast<TFileSystemType>(t);
        if (type != TFileSystemType::None &&
            lower(kFileSystemTypeNames[static_cast<size_t>(t)]) == lower(text))
            return type;
    }
    return std::nullopt;
}

std::unique_ptr<TVolume> mountVolume(TDisk* disk, uint64_t offset, std::optional<TFileSystemType> type) {
    if (offset == 0) {
        TRecoveryMounter mounter(nullptr);
        std::unique_ptr<TVolume> volume;
        TFileSystemType found = TFileSystemType::None;
        if (type)
            mounter.mountAs(disk, true, *type, volume);
        else
            mounter.automount(disk, true, found, volume);
        return volume && volume->getRootItem() ? std::move(volume) : nullptr;
    }
    std::vector<TFileSystemType> types;
    if (type)
        types.push_back(*type);
    else
        types.assign(TRecoveryMounter::kAutomountOrder.begin(), TRecoveryMounter::kAutomountOrder.end());
    for (TFileSystemType t : types) {
        if (!IsVolumeClassRegistered(t)) continue;
        std::unique_ptr<TVolume> volume = createVolumeInstance(t, disk, nullptr);
        if (!volume) continue;
        volume->setDiskOffset(static_cast<int64_t>(offset));
        if (volume->getDiskOffset() != static_cast<int64_t>(offset)) return nullptr;
        if (volume->mount(true) && volume->getRootItem()) {
            NoteVolumeEndsEarly(*volume, t);
            return volume;
        }
    }
    return nullptr;
}

bool tellRootFaults(TVolumeItem& root, const std::string& lead, const std::string& shown, std::ostream& err) {
    // What the mount went on without comes first: it often says why the root cannot be read.
    const TVolume* volume = root.getVolume();
    const bool passedOver = volume && !volume->getMountFaults().empty();
    if (passedOver)
        for (const std::string& fault : volume->getMountFaults())
            err << lead << "the volume in " << shown << ": " << fault << "\n";
    root.loadChildren();
    const std::string what = lead + "the root folder of the volume in " + shown;
    if (root.listingFailed()) {
        err << what << " cannot be read"
            << (root.hasUnreadableData() ? ": sectors of it are unreadable\n" : "\n");
        return true;
    }
    // What could be listed is worked on, but an unreadable or damaged root is never a whole one.
    if (root.listingDamaged()) err << what << " is damaged: only the entries that could be read are listed\n";
    if (root.hasUnreadableData()) err << what << " cannot be read whole: sectors of it are unreadable\n";
    return passedOver || root.listingDamaged() || root.hasUnreadableData();
}

bool tellVolumeRootFaults(TDisk* disk, const std::string& lead, const std::string& shown, std::ostream& err) {
    const std::unique_ptr<TVolume> volume = disk ? mountVolume(disk, 0, std::nullopt) : nullptr;
    return volume && tellRootFaults(*volume->getRootItem(), lead, shown, err);
}

}  // namespace salvor::probe
