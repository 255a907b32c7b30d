/*
 * Flattens the disk manager's list into rows for two trees, and turns a row's ID back into a disk.
 * Both builders push a disk's row directly before the rows of its partitions; a row holds only a
 * depth, so that order is what ties a partition to its disk. The save side filters harder than the
 * source side, and a target folder is tested separately in saveTargetRefusal. Nothing is kept
 * between calls: each one walks the manager's list as it is then.
 */
#include "ui/disk_rows.h"

#include <sys/stat.h>

#include <string_view>

#include "core/language.h"
#include "core/logger.h"
#include "disk/disk.h"
#include "disk/disk_manager.h"
#include "disk/image_disk.h"
#include "disk/linux_disk.h"
#include "ui/wizard_flow.h"

namespace salvor {

namespace {

int32_t pictureOfType(const TDisk& disk) {
    switch (disk.getDiskType()) {
    case TDiskType::Removable: return kPictureRemovable;
    case TDiskType::CD_DVD: return kPictureCD;
    default: return kPictureHardDisk;
    }
}

// The depth stays at its default 0. Only the source tree asks for the lost look, because saveRows
// drops lost disks before it gets here.
DiskRow diskRow(const TDisk& disk, bool sourceTree) {
    DiskRow row;
    row.kind = DiskRowKind::Disk;
    row.id = disk.getID();
    row.name = disk.getName();
    row.size = disk.getTotalBytes();
    if (sourceTree && disk.isLost()) {
        row.typeKey = "vol_lostvolume";
        row.picture = kPictureLost;
    } else {
        row.typeKey = disk.isWholePhysicalDisk() ? "vol_disk" : "vol_volume";
        row.picture = pictureOfType(disk);
    }
    return row;
}

DiskRow partitionRow(const TDisk& partition) {
    DiskRow row;
    row.kind = DiskRowKind::Partition;
    row.id = partition.getID();
    row.name = partition.getName();
    row.size = partition.getSize();
    row.typeKey = "vol_volume";
    row.picture = partition.isLost() ? kPictureLost : kPictureVolume;
    row.depth = 1;
    return row;
}

// The nearest folder of path that exists (a save folder is made only when saving begins).
bool statNearest(std::string path, struct stat& st) {
    // With only /mnt/usb present, /mnt/usb/new/sub is tried first, then /mnt/usb/new, then
    // /mnt/usb, which fills st. The bound ends the walk if even "/" fails, since "/" is its own
    // parent here.
    for (int depth = 0; depth < 256 && !path.empty(); ++depth) {
        if (::stat(path.c_str(), &st) == 0) return true;
        const size_t slash = path.find_last_of('/');
        // A relative path has run out of parents, so the current directory stands for the folder
        // it would be made in.
        if (slash == std::string::npos) return ::stat(".", &st) == 0;
        // A slash at index 0 must leave "/": the empty substring would end the loop before the
        // root was tried.
        path = slash == 0 ? std::string("/") : path.substr(0, slash);
    }
    return false;
}

}  // namespace

std::vector<DiskRow> sourceRows(const TDiskManager& manager, const SourceTreeInputs& in) {
    std::vector<DiskRow> rows;
    // The note does not replace the list: whatever the manager does hold is still listed below it.
    if (!in.machineDisksReadable) {
        DiskRow note;
        note.kind = DiskRowKind::Note;
        note.name = tr("wiz_volume_noadmin");
        note.picture = kPictureNote;
        rows.push_back(note);
    }
    for (int32_t i = 0; i < manager.getDiskCount(); ++i) {
        const TDisk* disk = manager.getDisk(i);
        if (!disk || !mediaAdmitsDiskType(in.media, disk->getDiskType())) continue;
        if (disk->getDiskType() == TDiskType::Fixed) {
            Logger().LogFmt(TLogLevel::Debug, "showFixed=%d", in.showFixed ? 1 : 0);
            // Skipping the disk skips its partitions too, so no partition row is left without its
            // parent.
            if (!in.showFixed) continue;
        }
        rows.push_back(diskRow(*disk, true));
        // A partition that the disk's table lists and the system has a device for is listed once, as
        // that device: it carries the mount points and the device the system reads.
        for (uint32_t p = 0; p < disk->getPartitionCount(); ++p)
            if (const TDisk* partition = disk->getPartition(p);
                partition && !systemDeviceOfTablePartition(*disk, *partition))
                rows.push_back(partitionRow(*partition));
    }
    // Folders depend on neither the media tile nor showFixed, and their path serves as the ID.
    for (const std::string& folder : in.folders) {
        DiskRow row;
        row.kind = DiskRowKind::Folder;
        row.id = folder;
        row.name = folder;
        row.typeKey = "vol_folder";
        row.picture = kPictureFolder;
        rows.push_back(row);
    }
    return rows;
}

bool excludedFromSaving(const TDisk& disk) {
    if (disk.isLost() || dynamic_cast<const TImageDisk*>(&disk)) return true;
    // These kinds are matched by exact name, so a renamed or derived kind has to be added here,
    // whereas the cast above also catches classes derived from TImageDisk.
    const std::string_view kind = disk.diskKindName();
    return kind == "TRaidDisk" || kind == "TRAIDSimulatorDisk" || kind == "TFileSystemSimDisk";
}

std::vector<DiskRow> saveRows(const TDiskManager& manager, const std::string& sourceId, bool showFixed,
                              const SavePathCheck& pathSafe) {
    std::vector<DiskRow> rows;
    for (int32_t i = 0; i < manager.getDiskCount(); ++i) {
        const TDisk* disk = manager.getDisk(i);
        // A source that is a whole disk takes its partitions out with it. A source that is a
        // partition is dropped in the inner loop, and its sibling partitions stay candidates.
        if (!disk || disk->getID() == sourceId || excludedFromSaving(*disk)) continue;
        if (disk->getDiskType() == TDiskType::Fixed && !showFixed) continue;
        const size_t diskRowIndex = rows.size();
        rows.push_back(diskRow(*disk, false));
        size_t accepted = 0;
        for (uint32_t p = 0; p < disk->getPartitionCount(); ++p) {
            const TDisk* partition = disk->getPartition(p);
            if (!partition || excludedFromSaving(*partition) || partition->getID() == sourceId) continue;
            const std::string mountPoint = partition->getMountPoint();
            if (mountPoint.empty() || partition->getDevicePath().empty()) continue;
            // The check runs only when a source is chosen and a check was given; otherwise the
            // mount point is accepted.
            if (!sourceId.empty() && pathSafe && !pathSafe(mountPoint)) continue;
            rows.push_back(partitionRow(*partition));
            ++accepted;
        }
        // A whole disk is only the parent of its volumes: without one it goes again.
        if (disk->isWholePhysicalDisk() && accepted == 0) rows.resize(diskRowIndex);
    }
    return rows;
}

// The pointer refers to a disk the manager frees on its next scan, so use it at once and keep the
// ID instead.
TDisk* findDiskOrPartition(const TDiskManager& manager, const std::string& id) {
    if (id.empty()) return nullptr;
    for (int32_t i = 0; i < manager.getDiskCount(); ++i) {
        TDisk* disk = manager.getDisk(i);
        if (!disk) continue;
        if (disk->getID() == id) return disk;
        if (TDisk* partition = disk->findPartitionByID(id)) return partition;
    }
    return nullptr;
}

std::string parentIdOf(const TDiskManager& manager, const std::string& id) {
    if (id.empty()) return {};
    for (int32_t i = 0; i < manager.getDiskCount(); ++i) {
        const TDisk* disk = manager.getDisk(i);
        // The ID comparison keeps a disk from being given as its own parent.
        if (disk && disk->getID() != id && disk->findPartitionByID(id)) return disk->getID();
    }
    return {};
}

std::string saveTargetRefusal(const std::string& target, const std::string& sourcePath, bool sourceIsFolder,
                              const SystemTables& tables) {
    if (target.empty() || sourcePath.empty()) return {};
    bool refused = false;
    if (sourceIsFolder) {
        struct stat source {};
        struct stat dest {};
        // Device numbers are compared only after both lookups have filled their structs. A target
        // not made yet is judged by its nearest existing folder, whose file system it would join.
        refused =
            statNearest(sourcePath, source) && statNearest(target, dest) && source.st_dev == dest.st_dev;
        if (refused)
            Logger().LogFmt(TLogLevel::Info, "save target %s lies in the file system of the folder %s",
                            target, sourcePath);
    } else {
        // The detailed reason goes to the log only; the caller gets the same translated warning
        // for both kinds of source.
        const std::string why = whyTargetWritesSource(target, sourcePath, tables);
        if (!why.empty()) {
            Logger().LogFmt(TLogLevel::Info, "save target refused: %s", why);
            refused = true;
        }
    }
    return refused ? tr("other_cannotsavetovolume") : std::string();
}

}  // namespace salvor
