#include "platform/source_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <linux/major.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include "core/format.h"
#include "core/logger.h"
#include "core/unique_fd.h"
#include "platform/sys_tables.h"

namespace salvor {

namespace {

constexpr int kMaxDeviceDepth = 16;
constexpr size_t kMaxDevices = 4096;
constexpr int kMaxRounds = 16;
constexpr int kMaxPathSteps = 4096;

// A file by what it is, not by its name: the same under every link, bind mount and symlink.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
    bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

FileId fileId(const struct stat& st) {
    return {st.st_dev, st.st_ino};
}

bool statPath(const std::string& path, struct stat& st) {
    return ::stat(path.c_str(), &st) == 0;
}

bool isLoopName(std::string_view name) {
    if (name.size() <= 4 || name.substr(0, 4) != "loop") return false;
    for (const char c : name.substr(4))
        if (c < '0' || c > '9') return false;
    return true;
}

// --- block devices below a device (what its data lies on) ---

struct BlockDevice {
    dev_t dev = 0;
    dev_t wholeDisk = 0;  // the disk a partition lies on; dev itself for a disk
    bool operator<(const BlockDevice& o) const { return dev < o.dev; }
};

// The device and every block device its data lies on: a partition's disk, the members of a device-
// mapper or RAID device. A loop device's data lies in its backing file: with backingFiles, that file is
// kept there; without, the device that holds the file is followed (any write to that device may land in
// the file).
void collectDevices(const SystemTables& tables, dev_t dev, int depth, std::set<BlockDevice>& out,
                    std::set<FileId>* backingFiles) {
    if (depth > kMaxDeviceDepth || major(dev) == 0 || out.size() >= kMaxDevices) return;
    const std::string dir = tables.sysDevBlock + "/" + devText(dev);
    struct stat st;
    if (!statPath(dir, st)) return;
    BlockDevice device{dev, dev};
    if (statPath(dir + "/partition", st)) readDevFile(dir + "/../dev", device.wholeDisk);
    if (!out.insert(device).second) return;
    std::vector<std::string> slaves;
    listFolder(dir + "/slaves", slaves);
    for (const std::string& name : slaves) {
        dev_t slave = 0;
        if (readDevFile(dir + "/slaves/" + name + "/dev", slave))
            collectDevices(tables, slave, depth + 1, out, backingFiles);
    }
    std::string backing;
    if (readAttribute(dir + "/loop/backing_file", backing) && !backing.empty() && statPath(backing, st)) {
        if (backingFiles)
            backingFiles->insert(fileId(st));
        else
            collectDevices(tables, st.st_dev, depth + 1, out, nullptr);
    }
}

// Two block devices share blocks when they are the same, or one is a partition of the other.
bool overlap(const BlockDevice& a, const BlockDevice& b) {
    if (a.dev == b.dev) return true;
    if (a.wholeDisk != a.dev && a.wholeDisk == b.dev) return true;
    if (b.wholeDisk != b.dev && b.wholeDisk == a.dev) return true;
    return false;
}

// --- what writes the source (stacked over it, mounted from it) ---

struct LoopDevice {
    std::string name;
    dev_t dev = 0;
    std::optional<FileId> backingFile;   // the file sysfs names, found by stat
    std::optional<dev_t> backingDevice;  // a loop over a block device
    std::optional<FileId> statusFile;    // what the loop driver itself says it reads
};

struct Mount {
    MountEntry entry;
    std::optional<FileId> sourceFile;  // the source field, found by stat
    std::optional<dev_t> sourceDevice;
    bool writesSource = false;
};

// Every loop device, as sysfs lists it and as /dev holds it. The backing file comes from sysfs by
// name and from the driver by device and inode: a renamed or replaced backing file misleads the first.
std::vector<LoopDevice> findLoopDevices(const SystemTables& tables) {
    std::set<std::string> names;
    std::vector<std::string> listed;
    listFolder(tables.sysBlock, listed);
    for (const std::string& n : listed)
        if (isLoopName(n)) names.insert(n);
    listFolder(tables.devFolder, listed);
    for (const std::string& n : listed)
        if (isLoopName(n)) names.insert(n);

    std::vector<LoopDevice> loops;
    for (const std::string& name : names) {
        LoopDevice loop;
        loop.name = name;
        const std::string sysDir = tables.sysBlock + "/" + name;
        readDevFile(sysDir + "/dev", loop.dev);
        std::string backing;
        struct stat st;
        if (readAttribute(sysDir + "/loop/backing_file", backing) && !backing.empty() &&
            statPath(backing, st)) {
            loop.backingFile = fileId(st);
            if (S_ISBLK(st.st_mode)) loop.backingDevice = st.st_rdev;
        }
        UniqueFd fd(::open((tables.devFolder + "/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (fd && ::fstat(fd.get(), &st) == 0 && S_ISBLK(st.st_mode) && major(st.st_rdev) == LOOP_MAJOR) {
            if (loop.dev == 0) loop.dev = st.st_rdev;
            loop_info64 info{};
            if (st.st_rdev == loop.dev && ::ioctl(fd.get(), LOOP_GET_STATUS64, &info) == 0)
                loop.statusFile =
                    FileId{static_cast<dev_t>(info.lo_device), static_cast<ino_t>(info.lo_inode)};
        }
        if (loop.dev != 0) loops.push_back(std::move(loop));
    }
    return loops;
}

// Partitions of a device and the devices held over it (device mapper, RAID).
void addStackedOver(const SystemTables& tables, dev_t dev, std::set<dev_t>& out) {
    const std::string dir = tables.sysDevBlock + "/" + devText(dev);
    std::vector<std::string> names;
    struct stat st;
    dev_t found = 0;
    listFolder(dir, names);
    for (const std::string& n : names)
        if (statPath(dir + "/" + n + "/partition", st) && readDevFile(dir + "/" + n + "/dev", found))
            out.insert(found);
    listFolder(dir + "/holders", names);
    for (const std::string& n : names)
        if (readDevFile(dir + "/holders/" + n + "/dev", found)) out.insert(found);
}

std::vector<Mount> readMounts(const SystemTables& tables) {
    std::vector<Mount> mounts;
    std::vector<MountEntry> entries;
    bool cut = false;
    if (!readMountInfo(tables.mountInfo, entries, &cut)) {
        Logger().LogFmt(TLogLevel::Warning,
                        "isSavingPathSafe: %s cannot be read (%s); mounts of the source are not followed",
                        tables.mountInfo, std::string(std::strerror(errno)));
        return mounts;
    }
    if (cut)
        Logger().LogFmt(TLogLevel::Warning,
                        "isSavingPathSafe: %s is longer than %d bytes; the rest is not read",
                        tables.mountInfo, kMaxMountInfoBytes);
    for (MountEntry& entry : entries) {
        Mount mount{std::move(entry)};
        struct stat st;
        // A FUSE driver names the file or device it reads in the source field; so does the kernel,
        // whose device number of the mount may be an anonymous one (btrfs) rather than the device's.
        if (!mount.entry.source.empty() && mount.entry.source[0] == '/' && statPath(mount.entry.source, st)) {
            mount.sourceFile = fileId(st);
            if (S_ISBLK(st.st_mode)) mount.sourceDevice = st.st_rdev;
        }
        mounts.push_back(std::move(mount));
    }
    return mounts;
}

// Everything whose writes reach the source.
struct Writers {
    std::set<FileId> files;  // the source file or device node, and the files a source device reads
    bool sourceIsDevice = false;
    std::set<BlockDevice> sourceStack;  // a source device and the devices its data lies on
    std::set<dev_t> devices;            // block devices
    std::set<dev_t> fileSystems;        // st_dev of the file systems mounted from the source or those devices
    std::vector<Mount> mounts;

    bool writtenThrough(const FileId& f) const {
        return files.count(f) > 0 || devices.count(f.dev) > 0 || fileSystems.count(f.dev) > 0;
    }
};

Writers followSource(const struct stat& sourceStat, const SystemTables& tables) {
    Writers w;
    w.files.insert(fileId(sourceStat));
    w.sourceIsDevice = S_ISBLK(sourceStat.st_mode);
    std::vector<std::string> probe;
    const bool sysfs = listFolder(tables.sysDevBlock, probe);
    if (!sysfs)
        Logger().LogFmt(TLogLevel::Warning,
                        "isSavingPathSafe: %s cannot be read (%s); partitions and devices stacked over the "
                        "source are not followed",
                        tables.sysDevBlock, std::string(std::strerror(errno)));
    if (w.sourceIsDevice) {
        w.devices.insert(sourceStat.st_rdev);
        // A source loop device reads its backing file: that file is the source too, under any name.
        collectDevices(tables, sourceStat.st_rdev, 0, w.sourceStack, &w.files);
    }
    const std::vector<LoopDevice> loops = findLoopDevices(tables);
    w.mounts = readMounts(tables);

    // Each round adds what lies over what was found so far (a loop over a file inside a mount of the
    // source, a device mapper over such a loop ...), until nothing new turns up.
    for (int round = 0; round < kMaxRounds; ++round) {
        const size_t before = w.devices.size() + w.fileSystems.size();
        for (const LoopDevice& loop : loops)
            if ((loop.backingFile && w.writtenThrough(*loop.backingFile)) ||
                (loop.statusFile && w.writtenThrough(*loop.statusFile)) ||
                (loop.backingDevice && w.devices.count(*loop.backingDevice)))
                w.devices.insert(loop.dev);
        if (sysfs) {
            const std::set<dev_t> found = w.devices;
            for (const dev_t dev : found) addStackedOver(tables, dev, w.devices);
        }
        for (Mount& m : w.mounts) {
            if (w.devices.count(m.entry.dev) || (m.sourceFile && w.writtenThrough(*m.sourceFile)) ||
                (m.sourceDevice && w.devices.count(*m.sourceDevice))) {
                m.writesSource = true;
                w.fileSystems.insert(m.entry.dev);
            }
        }
        if (w.devices.size() + w.fileSystems.size() == before) break;
        if (w.devices.size() > kMaxDevices) {
            Logger().LogFmt(TLogLevel::Warning,
                            "isSavingPathSafe: more than %d devices over the source; not followed further",
                            kMaxDevices);
            break;
        }
    }
    return w;
}

void logWriters(const std::string& sourcePath, const Writers& w) {
    std::string devices;
    for (const dev_t dev : w.devices) devices += (devices.empty() ? "" : ", ") + devText(dev);
    Logger().LogFmt(TLogLevel::Info, "isSavingPathSafe: source %s, devices that write it: %s", sourcePath,
                    devices.empty() ? std::string("none") : devices);
    for (const Mount& m : w.mounts)
        if (m.writesSource)
            Logger().LogFmt(TLogLevel::Info, "isSavingPathSafe: the source is mounted at %s (%s of %s, %s)",
                            m.entry.mountPoint, m.entry.fsType, m.entry.source, devText(m.entry.dev));
}

// --- where the target lies ---

// The target's nearest existing folder (or file), its symlinks resolved; nullopt with *why set for a
// path that leads through a dangling link (where it leads cannot be told).
std::optional<std::string> nearestExisting(const std::string& target, struct stat& st, std::string* why) {
    std::string path = target;
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) {
            *why = "the current folder cannot be found";
            return std::nullopt;
        }
        path = std::string(cwd) + "/" + path;
    }
    for (int step = 0; step < kMaxPathSteps; ++step) {
        if (statPath(path, st)) {
            char resolved[PATH_MAX];
            return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
        }
        struct stat link;
        if (::lstat(path.c_str(), &link) == 0) {
            *why = path + " is a link that leads nowhere";
            return std::nullopt;
        }
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        const size_t slash = path.find_last_of('/');
        if (slash == std::string::npos || path == "/") break;
        path.erase(slash == 0 ? 1 : slash);
    }
    *why = target + " has no existing folder above it";
    return std::nullopt;
}

std::string whyPlaceWritesSource(const std::string& target, const std::string& sourcePath, const Writers& w,
                                 const SystemTables& tables) {
    std::string why;
    struct stat st;
    const std::optional<std::string> place = nearestExisting(target, st, &why);
    if (!place) return why;
    if (w.files.count(fileId(st)))
        return Format("%s is the source %s, or the file it reads", *place, sourcePath);
    if (S_ISBLK(st.st_mode) && w.devices.count(st.st_rdev))
        return Format("%s is device %s, which writes the source", *place, devText(st.st_rdev));
    for (const Mount& m : w.mounts)
        if (m.writesSource && m.entry.dev == st.st_dev)
            return Format("%s lies on %s, where the source is mounted (%s of %s)", *place, m.entry.mountPoint,
                          m.entry.fsType, m.entry.source);
    if (w.devices.count(st.st_dev) || w.fileSystems.count(st.st_dev))
        return Format("%s lies on device %s, which writes the source", *place, devText(st.st_dev));

    // A target on the device the source's data lies on, or on a partition of it, overlaps the source
    // although nothing is stacked over the source itself.
    if (w.sourceIsDevice) {
        std::set<BlockDevice> dest;
        collectDevices(tables, st.st_dev, 0, dest, nullptr);
        for (const BlockDevice& s : w.sourceStack)
            for (const BlockDevice& d : dest)
                if (overlap(s, d))
                    return Format("%s lies on device %s, which shares blocks with the source (%s)", *place,
                                  devText(d.dev), devText(s.dev));
    }
    return {};
}

}  // namespace

std::string whyTargetInUse(const std::string& path, const SystemTables& tables) {
    struct stat st;
    if (path.empty() || !statPath(path, st) || (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))) return {};
    const Writers w = followSource(st, tables);
    for (const Mount& m : w.mounts)
        if (m.writesSource)
            return Format("%s is in use: %s is mounted at %s (%s)", path, m.entry.source, m.entry.mountPoint,
                          m.entry.fsType);
    for (const dev_t dev : w.devices) {
        std::vector<std::string> holders;
        if (listFolder(tables.sysDevBlock + "/" + devText(dev) + "/holders", holders) && !holders.empty())
            return Format("%s is in use: device %s is held by %s", path, devText(dev), holders.front());
    }
    return {};
}

std::string whyTargetWritesSource(const std::string& target, const std::string& sourcePath,
                                  const SystemTables& tables) {
    struct stat sourceStat;
    if (sourcePath.empty() || !statPath(sourcePath, sourceStat) ||
        (!S_ISREG(sourceStat.st_mode) && !S_ISBLK(sourceStat.st_mode)))
        return {};
    const Writers w = followSource(sourceStat, tables);
    logWriters(sourcePath, w);
    // Folders are made one by one along the path as written, and ".." after a folder just made leads
    // back out of it: both the path as written and the path it comes to must be clear.
    std::string why = whyPlaceWritesSource(target, sourcePath, w, tables);
    if (why.empty()) {
        std::error_code ec;
        const std::filesystem::path normal =
            std::filesystem::weakly_canonical(std::filesystem::absolute(target, ec), ec);
        if (!ec && normal.string() != target)
            why = whyPlaceWritesSource(normal.string(), sourcePath, w, tables);
    }
    return why;
}

}  // namespace salvor
