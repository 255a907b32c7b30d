#pragma once
// The rows of the wizard's two disk trees as plain data: the source tree (disks admitted by the media
// tile, their partitions, folders the user added, and a note when the machine's disks cannot be read)
// and the save-destination tree (mounted volumes that may receive saved files). Rows carry a disk's
// ID, never the disk: the manager frees its disks on every scan, and a row is looked up again by ID
// when it is used. Also the check of a save folder against the source. No Qt.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/source_check.h"

namespace salvor {

class TDisk;
class TDiskManager;

enum class DiskRowKind { Disk, Partition, Folder, Note };

// Indexes of the rows' pictures.
enum DiskRowPicture : int32_t {
    kPictureVolume = 0,
    kPictureHardDisk = 1,
    kPictureLost = 2,
    kPictureCD = 3,
    kPictureRemovable = 4,
    kPictureFolder = 5,
    kPictureNote = 6,
};

struct DiskRow {
    DiskRowKind kind = DiskRowKind::Disk;
    std::string id;       // the disk's ID, the folder's path; empty for a note
    std::string name;     // column 0 (for a note: its text)
    std::string typeKey;  // language key of column 1
    uint64_t size = 0;    // column 2 (not for folders and notes)
    int32_t picture = kPictureHardDisk;
    int32_t depth = 0;  // 0: top level, 1: a partition below its disk
    bool operator==(const DiskRow&) const = default;
};

struct SourceTreeInputs {
    int32_t media = 0;
    bool showFixed = true;
    std::vector<std::string> folders;  // folders opened as volumes
    bool machineDisksReadable = true;  // false: a note tells why the machine's disks are missing
};

std::vector<DiskRow> sourceRows(const TDiskManager& manager, const SourceTreeInputs& in);

// Whether saving into a mount point leaves the source alone.
using SavePathCheck = std::function<bool(const std::string& mountPoint)>;

// sourceId: the chosen source (disk or partition ID, or a folder path); "" for none.
std::vector<DiskRow> saveRows(const TDiskManager& manager, const std::string& sourceId, bool showFixed,
                              const SavePathCheck& pathSafe);

// Image disks, RAID sets, simulation disks and lost disks never receive saved files.
bool excludedFromSaving(const TDisk& disk);

// The ID of the disk whose partition has the ID; "" for a disk of the list or an unknown ID.
std::string parentIdOf(const TDiskManager& manager, const std::string& id);

// The disk or partition with the ID; nullptr when the manager no longer lists it.
TDisk* findDiskOrPartition(const TDiskManager& manager, const std::string& id);

// Why saving into target is refused for a source (its device node or image file, or a folder opened
// as a volume): the warning shown to the user, or "" when the target is safe. Decided by device
// numbers and files, never by path text; a folder source refuses every target in its file system.
std::string saveTargetRefusal(const std::string& target, const std::string& sourcePath, bool sourceIsFolder,
                              const SystemTables& tables = {});

}  // namespace salvor
