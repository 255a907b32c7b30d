#pragma once
// What the probe's commands share about disks and volumes: the line `disks` prints for a disk or a
// partition, finding a partition by its "D.P" index, and mounting the file system at a place of a disk.

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "disk/unreadable_reads.h"
#include "engine/volume.h"
#include "tools/salvor-probe/probe_options.h"

namespace salvor {
class TDisk;
class TDiskManager;
class TRecovery;
class TVolumeItem;
}  // namespace salvor

namespace salvor::probe {

// index \t first-block \t block-count \t type \t block-size \t name, ending with a line feed. A disk's type
// is its disk type ("Unknown", "CD_DVD"), a partition's its type text ("FAT", "0xCD", a GUID).
std::string diskLine(const std::string& index, const TDisk& disk);

// The lines of the disk's partitions, indexed "D.P" after the disk's index D.
void printPartitionLines(const TDisk& disk, const std::string& diskIndex, std::ostream& out);

// The partition at the index; nullptr when the manager has no such disk or the disk no such partition.
TDisk* findPartition(TDiskManager& manager, const PartitionIndex& index);

// The partition of the RAID set of `raid ... --` at the index: the set is disk 0, as the one image of a
// command is; the index the set has after its members (a set of two members is disk 2) names it too.
// nullptr after saying on err, led by lead, how the set is numbered and which partitions it holds.
TDisk* findRaidPartition(TDiskManager& manager, TDisk& set, const PartitionIndex& index,
                         const std::string& lead, std::ostream& err);

// The image name under which a command run by `raid ... --` finds the RAID set.
inline constexpr const char* kRaidImage = "raid:set";
// Said where a volume of a RAID set was found but its root folder is not (or not all) there.
inline constexpr const char* kRaidLayoutHint =
    "the layout of the RAID set may be wrong: check the stripe size, the order of the members and the "
    "first sector of each member";
bool isRaidImage(const std::string& image);
// Why the set of `raid` could not be opened as the command's image.
std::string raidOpenFailure();
// The disk a command reads as its image: the image file, or inside `raid ... --` the RAID set, whose
// members are listed before it. nullptr when it cannot be listed or assembled.
TDisk* addCommandDisk(TDiskManager& manager, const std::string& image, bool scanPartitions);

// The disk a command reads at the place in the image, which it adds to the manager as addCommandDisk does
// (scanPartitions: its partition tables are read; always so for --partition): the image's disk, one of its
// partitions, or the part of it from the offset on (a partition made for the command, owned by the image's
// disk). nullptr after the complaint on err, each line led by lead ("save: "): the image cannot be opened,
// has no such partition, or the offset is no block start inside it.
TDisk* openCommandDisk(TDiskManager& manager, const std::string& image, const VolumePlace& place,
                       bool scanPartitions, const std::string& lead, std::ostream& err);

// Said where no file system mounts at the place in the image: "no file system found in SHOWN" (with
// --fs: "no HFS file system found ..."); the blocks that could not be read while one was looked for (the
// ranges an UnreadableReadsScope open around the mount noted, of a disk of blockSize-byte blocks), which
// may have held one; and where the place is the whole disk of an image (or the RAID set of `raid`) that
// holds partitions, those partitions as disks lists them, with --fs also those that hold one of its file
// systems.
void tellNoFileSystem(const std::string& image, const VolumePlace& place,
                      const std::vector<UnreadableReadsScope::Range>& unreadable, uint64_t blockSize,
                      const std::string& lead, std::ostream& err,
                      std::optional<uint32_t> fileSystems = std::nullopt);

// Mounts the file system at the byte offset of the disk: each registered type of the set (bit n for
// TFileSystemType n; every one by default) in the mounter's order. nullptr when none mounts; the type that
// did in *type.
std::unique_ptr<TVolume> mountVolume(TDisk* disk, uint64_t offset, uint32_t fileSystems = kEveryFileSystem,
                                     TFileSystemType* type = nullptr);

// What every command that reads a volume's tree says of its root folder, on err, each line led by `lead`
// ("save: ") and naming the volume in `shown`: the structures the mount went on without (the volume's
// mount faults), a root of which no valid entry came (the boot record was there, the root was not: wrong
// RAID parameters, a missing member or a damaged volume, never an empty volume), a root listed in part, a
// root whose sectors could not all be read. Lists the root first. Whether there was any of them, which
// makes the exit code 1.
bool tellRootFaults(TVolumeItem& root, const std::string& lead, const std::string& shown, std::ostream& err);
// The same for the root of the volume a scan of the engine's disk started from (a deleted-file scan goes
// down from it), whose root is not in the scan's tree: made anew on the mount the scan read, never a
// second mount. Nothing is said where no file system mounted.
bool tellScannedRootFaults(TRecovery& engine, const std::string& lead, const std::string& shown,
                           std::ostream& err);

}  // namespace salvor::probe
