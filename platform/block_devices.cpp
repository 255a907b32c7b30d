/*
 * Describes the system's block devices from sysfs and tells why one of them must not be written.
 * Both public queries first take one snapshot of the mount and swap tables, then match devices
 * against it by device number, /dev path or device mapper name. The listing goes from whole disks
 * down to their partitions, which share the disk's sector sizes and bus. The write check goes the
 * other way, from one device to its partitions and whatever is stacked on them. Missing attributes
 * read as empty text, so a sparse sysfs folder gives a plainer description, not an error.
 */
#include "platform/block_devices.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>

#include "core/byte_view.h"
#include "core/format.h"
#include "core/logger.h"
#include "platform/sys_tables.h"

namespace salvor {

namespace {

// The device asked about is level 0. A holder at level 16 is still checked for mounts and swap,
// but its own partitions and holders are not looked up.
constexpr int kMaxHolderDepth = 16;
// Tested before a user is expanded, so the partitions and holders of a single device may carry the
// list past this number.
constexpr size_t kMaxUsers = 4096;
constexpr size_t kMaxSwapsBytes = 1u << 20;

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// stat follows symbolic links, as the entries in sysfs folders often are. A failure of any kind
// counts as absent.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// A name as sysfs uses it: no path separators, no "." or "..", printable. Anything else in a folder
// listing is not followed.
bool plainName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
    // Where char is signed, bytes from 0x80 up are negative, compare below the space and are
    // refused too.
    return std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c != '/' && c != 0x7F; });
}

std::string trimmed(std::string text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A missing file and a blank one both come back as an empty string; leftOut and flagOf count on
// that.
std::string attribute(const std::string& path) {
    std::string text;
    return readAttribute(path, text) ? trimmed(text) : std::string();
}

// A swap area as /proc/swaps names it: a partition's device path or a file.
struct SwapEntry {
    std::string path;
    bool isFile = false;
};

std::vector<SwapEntry> readSwaps(const std::string& path) {
    std::vector<SwapEntry> swaps;
    std::string text;
    if (!readTableFile(path, text, kMaxSwapsBytes)) return swaps;
    // With no newline at all the loop is skipped and the list stays empty.
    size_t start = text.find('\n');  // the header line
    while (start != std::string::npos && start < text.size()) {
        ++start;
        // A last line without a newline gives npos, which min turns into the text's size; start
        // then equals that size and the loop ends.
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = std::string_view(text).substr(start, end - start);
        const size_t split = line.find_first_of(" \t");
        if (split != std::string_view::npos && split > 0) {
            const size_t type = line.find_first_not_of(" \t", split);
            // The path is cut at the first blank before it is decoded: the kernel writes a space
            // in a name as \040, so decoding first would split such a path in two.
            SwapEntry e{decodeOctalEscapes(line.substr(0, split)), false};
            e.isFile = type != std::string_view::npos && line.substr(type, 4) == "file";
            swaps.push_back(std::move(e));
        }
        start = end;
    }
    return swaps;
}

struct Tables {
    std::vector<MountEntry> mounts;
    std::vector<SwapEntry> swaps;
};

Tables readTables(const SysRoot& sys) {
    Tables t;
    if (!readMountInfo(sys.mountInfo(), t.mounts))
        Logger().LogFmt(TLogLevel::Warning, "block devices: %s cannot be read; mount points are unknown",
                        sys.mountInfo());
    t.swaps = readSwaps(sys.swaps());
    return t;
}

// What a device is known by in the tables: its number, its /dev path and, for device mapper, the
// /dev/mapper name.
struct DeviceId {
    // Must stay the first member, since deviceId fills it by position with DeviceId id{name}.
    std::string name;
    dev_t dev = 0;
    std::string mapperName;

    bool namedBy(const std::string& source) const {
        if (source == "/dev/" + name) return true;
        return !mapperName.empty() && source == "/dev/mapper/" + mapperName;
    }
};

DeviceId deviceId(const std::string& dir, const std::string& name) {
    DeviceId id{name};
    readDevFile(dir + "/dev", id.dev);
    id.mapperName = attribute(dir + "/dm/name");
    if (!plainName(id.mapperName)) id.mapperName.clear();
    return id;
}

std::vector<std::string> mountPointsOf(const DeviceId& id, const Tables& t) {
    std::vector<std::string> points;
    // Number 0 means unknown and matches nothing. The source is compared as well because some file
    // systems, btrfs for one, show an anonymous device number in mountinfo.
    for (const MountEntry& m : t.mounts)
        if ((id.dev != 0 && m.dev == id.dev) || id.namedBy(m.source)) points.push_back(m.mountPoint);
    return points;
}

// The mount that holds a file: the longest mount point above it.
const MountEntry* mountHolding(const std::string& file, const Tables& t) {
    const MountEntry* best = nullptr;
    for (const MountEntry& m : t.mounts) {
        // The character after the prefix must be a slash, so /home holds /home/swap but not
        // /homes/swap.
        const std::string& p = m.mountPoint;
        const bool above =
            p == "/" || (startsWith(file, p) && file.size() > p.size() && file[p.size()] == '/');
        // On equal length the later entry wins, because a later mount on the same point hides the
        // earlier one.
        if (above && (!best || p.size() >= best->mountPoint.size())) best = &m;
    }
    return best;
}

// A swap partition is matched by its path; a swap file counts against the device whose mount holds
// the file.
bool holdsSwap(const DeviceId& id, const Tables& t) {
    for (const SwapEntry& s : t.swaps) {
        if (!s.isFile) {
            if (id.namedBy(s.path)) return true;
        } else if (const MountEntry* m = mountHolding(s.path, t)) {
            if ((id.dev != 0 && m->dev == id.dev) || id.namedBy(m->source)) return true;
        }
    }
    return false;
}

std::vector<std::string> plainNamesIn(const std::string& folder) {
    std::vector<std::string> names;
    listFolder(folder, names);
    names.erase(
        std::remove_if(names.begin(), names.end(), [](const std::string& n) { return !plainName(n); }),
        names.end());
    // Folder listings come in no set order; sorting keeps the results the same from call to call.
    std::sort(names.begin(), names.end());
    return names;
}

std::string busOf(const std::string& dir, const std::string& name) {
    if (startsWith(name, "nvme")) return "nvme";
    char resolved[PATH_MAX];
    // Entries in /sys/block are links into the device tree, and the resolved path is what names
    // the bus.
    const std::string path = ::realpath(dir.c_str(), resolved) ? std::string(resolved) : dir;
    if (path.find("/usb") != std::string::npos) return "usb";
    if (path.find("/virtio") != std::string::npos) return "virtio";
    if (path.find("/ata") != std::string::npos) return "ata";
    // Comes last because Linux also runs USB and ATA drives through its SCSI layer, so they would
    // match here too.
    if (exists(dir + "/device/scsi_device")) return "scsi";
    return {};
}

uint64_t sizeBytesOf(const std::string& dir) {
    uint64_t sectors = 0, bytes = 0;
    // sysfs counts size in 512-byte units whatever the drive's sector size: 2048 gives 1048576
    // bytes. An unreadable or overflowing size becomes 0, which keeps the device out of the
    // listing.
    if (!readNumberAttribute(dir + "/size", sectors) || !checkedMul<uint64_t>(sectors, 512, bytes)) return 0;
    return bytes;
}

// A sector size from sysfs: a power of two from 512 to 64 KiB, else 512.
uint32_t sectorSizeOf(const std::string& path) {
    uint64_t value = 0;
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 520 & 519 is
    // 512, so 520 is refused.
    if (!readNumberAttribute(path, value) || value < 512 || value > 65536 || (value & (value - 1)) != 0)
        return 512;
    return static_cast<uint32_t>(value);
}

bool flagOf(const std::string& path) {
    return attribute(path) == "1";
}

BlockDeviceInfo readDevice(const std::string& dir, const std::string& name, const Tables& t) {
    BlockDeviceInfo d;
    d.name = name;
    d.devicePath = "/dev/" + name;
    const DeviceId id = deviceId(dir, name);
    d.dev = id.dev;
    d.sizeBytes = sizeBytesOf(dir);
    d.readOnly = flagOf(dir + "/ro");
    d.mountPoints = mountPointsOf(id, t);
    // Covers the device's own mounts alone: with / on sda1, the flag is set on the partition and
    // not on sda.
    d.rootFileSystem = std::find(d.mountPoints.begin(), d.mountPoints.end(), "/") != d.mountPoints.end();
    d.swap = holdsSwap(id, t);
    for (std::string& h : plainNamesIn(dir + "/holders")) d.holders.push_back(std::move(h));
    return d;
}

BlockDeviceInfo readDisk(const std::string& dir, const std::string& name, const Tables& t) {
    BlockDeviceInfo d = readDevice(dir, name, t);
    d.removable = flagOf(dir + "/removable");
    d.logicalBlockSize = sectorSizeOf(dir + "/queue/logical_block_size");
    // If the physical size is unreadable it falls back to 512; max keeps it from dropping below a
    // logical size of 4096.
    d.physicalBlockSize = std::max(d.logicalBlockSize, sectorSizeOf(dir + "/queue/physical_block_size"));
    d.bus = busOf(dir, name);
    if (startsWith(name, "loop")) {
        d.kind = BlockDeviceKind::Loop;
        d.backingFile = attribute(dir + "/loop/backing_file");
    } else if (startsWith(name, "dm-")) {
        d.kind = BlockDeviceKind::DeviceMapper;
        d.model = attribute(dir + "/dm/name");
    } else if (startsWith(name, "md")) {
        d.kind = BlockDeviceKind::Md;
        d.model = attribute(dir + "/md/level");
    } else {
        // SCSI peripheral type 5 is a CD/DVD drive, whatever the driver named it.
        if (startsWith(name, "sr") || attribute(dir + "/device/type") == "5") d.kind = BlockDeviceKind::CdDvd;
        // A vendor alone (virtio gives its PCI number there) names no drive.
        const std::string model = attribute(dir + "/device/model");
        if (!model.empty()) d.model = trimmed(attribute(dir + "/device/vendor") + " " + model);
    }
    for (const std::string& sub : plainNamesIn(dir)) {
        const std::string subDir = dir + "/" + sub;
        // Other subfolders, such as queue and holders, have no partition file.
        if (!exists(subDir + "/partition")) continue;
        BlockDeviceInfo p = readDevice(subDir, sub, t);
        p.kind = BlockDeviceKind::Partition;
        p.parent = name;
        p.logicalBlockSize = d.logicalBlockSize;
        p.physicalBlockSize = d.physicalBlockSize;
        p.removable = d.removable;
        p.bus = d.bus;
        readNumberAttribute(subDir + "/start", p.startSector);
        if (p.sizeBytes == 0) continue;
        d.partitions.push_back(std::move(p));
    }
    // By name sda10 would come before sda2; the start sector gives the order on the disk.
    std::sort(
        d.partitions.begin(), d.partitions.end(),
        [](const BlockDeviceInfo& a, const BlockDeviceInfo& b) { return a.startSector < b.startSector; });
    return d;
}

bool leftOut(const std::string& dir, const std::string& name) {
    if (startsWith(name, "ram") || startsWith(name, "zram")) return true;
    // An unused loop device has no backing file.
    if (startsWith(name, "loop")) return attribute(dir + "/loop/backing_file").empty();
    return false;
}

}  // namespace

const char* BlockDeviceKindName(BlockDeviceKind kind) noexcept {
    switch (kind) {
    case BlockDeviceKind::Disk: return "disk";
    case BlockDeviceKind::Partition: return "partition";
    case BlockDeviceKind::CdDvd: return "cd-dvd";
    case BlockDeviceKind::Loop: return "loop";
    case BlockDeviceKind::DeviceMapper: return "dm";
    case BlockDeviceKind::Md: return "md";
    }
    return "unknown";
}

std::vector<BlockDeviceInfo> listBlockDevices(const SysRoot& sys) {
    const Tables t = readTables(sys);
    std::vector<BlockDeviceInfo> disks;
    for (const std::string& name : plainNamesIn(sys.sysBlock())) {
        const std::string dir = sys.sysBlock() + "/" + name;
        if (leftOut(dir, name)) continue;
        BlockDeviceInfo d = readDisk(dir, name, t);
        if (d.sizeBytes == 0) {
            Logger().LogFmt(TLogLevel::Debug, "%s has zero size. Not listed.", name);
            continue;
        }
        disks.push_back(std::move(d));
    }
    return disks;
}

std::string whyNotWritable(const std::string& name, const SysRoot& sys) {
    // The class folder lists partitions beside whole disks, so either can be asked about.
    const std::string dir = sys.sysClassBlock() + "/" + name;
    if (!plainName(name) || !exists(dir + "/dev"))
        return Format("%s is not a block device the system lists", name);
    const Tables t = readTables(sys);

    // The device, its partitions and what is built on any of them (device mapper, md), followed to a
    // bounded depth: writing the device writes all of them.
    struct User {
        std::string name;
        std::string dir;
    };
    std::vector<User> users{{name, dir}};
    // An md array over two partitions of one disk is reached twice but must be walked once.
    std::set<std::string> seen{name};
    std::vector<int> depth{0};
    // The list grows while it is walked, level by level; depth runs parallel to users, so both
    // must be appended together.
    for (size_t i = 0; i < users.size() && users.size() < kMaxUsers; ++i) {
        if (depth[i] >= kMaxHolderDepth) continue;
        // A copy, since add may reallocate users and leave a reference dangling.
        const User u = users[i];
        auto add = [&](const std::string& n, const std::string& d) {
            if (seen.insert(n).second) {
                users.push_back({n, d});
                depth.push_back(depth[i] + 1);
            }
        };
        for (const std::string& sub : plainNamesIn(u.dir))
            if (exists(u.dir + "/" + sub + "/partition")) add(sub, u.dir + "/" + sub);
        for (const std::string& h : plainNamesIn(u.dir + "/holders")) add(h, sys.sysClassBlock() + "/" + h);
    }

    // An ordinary mount is remembered, not returned at once: with sda1 on /boot and sda2 on /, the
    // answer must name the running system. Empty at the end means no reason was found.
    std::string mounted;
    for (const User& u : users) {
        const DeviceId id = deviceId(u.dir, u.name);
        const std::vector<std::string> points = mountPointsOf(id, t);
        const std::string who = u.name == name ? name : Format("%s holds %s, which", name, u.name);
        if (std::find(points.begin(), points.end(), "/") != points.end())
            return Format("%s holds the running system (%s is mounted at /)", name, u.name);
        if (holdsSwap(id, t))
            return Format("%s holds the running system (%s is in use as swap)", name, u.name);
        if (mounted.empty() && !points.empty()) mounted = Format("%s is mounted at %s", who, points.front());
    }
    return mounted;
}

}  // namespace salvor
