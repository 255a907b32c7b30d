#pragma once
// Whether a save target lies on anything that writes a recovery's source. The source is an image file
// or a block device. What writes it: the file itself under any name (links, bind mounts of its folder),
// every loop device over it, device-mapper and RAID devices stacked over those, their partitions, and
// every file system mounted from any of them, by the kernel or through FUSE. For a block device also the
// devices its own data lies on (its whole disk, its members), as a target on those overlaps it.
//
// Reads /sys, /proc/self/mountinfo and /dev (SystemTables); a table that cannot be read is logged as a
// WARNING and the check falls back to comparing files and device numbers. Plain functions; each call
// reads the tables afresh and keeps nothing.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/sys_tables.h"

namespace salvor {

// Where the system's tables are read.
struct SystemTables {
    std::string sysBlock = "/sys/block";         // one folder per disk: loop devices, their backing files
    std::string sysDevBlock = "/sys/dev/block";  // "MAJOR:MINOR" links: partitions, holders, slaves
    std::string mountInfo = "/proc/self/mountinfo";
    std::string devFolder = "/dev";  // loop device nodes, asked by ioctl
};

// Why saving below target would write the source at sourcePath; empty when it would not (also when the
// source is neither a file nor a block device, or cannot be found: then there is nothing to protect).
// Logs at INFO what the source was followed to.
std::string whyTargetWritesSource(const std::string& target, const std::string& sourcePath,
                                  const SystemTables& tables = {});

// Why a tool that writes every block of the file or block device at path (wipe, copy, restore, refresh)
// would write under a device in use; empty when nothing is. In use: a file system is mounted from the
// path itself or from a device stacked over it (a loop device over the file, a partition, a device-mapper
// or RAID device over those), or such a device is held by another one. The same tables as above.
std::string whyTargetInUse(const std::string& path, const SystemTables& tables = {});

}  // namespace salvor
