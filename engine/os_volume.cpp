/*
 * Presents a folder tree of the running Linux system as a volume whose items can be listed and
 * read. Access starts from a descriptor held by OSFolderRoot and goes down one path component at a
 * time, refusing links and other mounts on the way. An item first calls locate to turn its path
 * into a root and a relative path, then opens through that root; listing, reading and openHandle
 * share this route. Reads within a mounted volume also share a small, locked list of open files,
 * which mount empties before it changes the root. The volume class registers itself for
 * TFileSystemType::OS.
 */
#include "engine/os_volume.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "core/engine_utils.h"
#include "core/file_access.h"
#include "disk/disk.h"
#include "engine/mounter.h"
#include "engine/recovery_params.h"

namespace salvor {

namespace {

// A request only: the kernel reports in stx_mask what it really filled in, which statEntry checks
// for the mount id.
constexpr unsigned kStatxWanted =
    STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_MNT_ID;

// What the walks need to know of an entry. Device and inode together identify a file, which
// openRegularFile uses to notice a swap; device and mount id tell whether a walk has left its
// mount.
struct EntryStat {
    mode_t mode = 0;
    dev_t device = 0;
    uint64_t inode = 0;
    uint64_t mountId = 0;  // 0: not reported
    int64_t size = 0;
    int64_t mtime = 0;
};

// Looks at name in dirFd without following a link or triggering an automount; name "" looks at dirFd.
bool statEntry(int dirFd, const char* name, EntryStat& out) {
    struct statx stx;
    // Without AT_EMPTY_PATH an empty name fails with ENOENT instead of describing dirFd itself.
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name ? 0 : AT_EMPTY_PATH);
    if (::statx(dirFd, name, flags, kStatxWanted, &stx) != 0) return false;
    out.mode = stx.stx_mode;
    out.device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    out.inode = stx.stx_ino;
    out.mountId = (stx.stx_mask & STATX_MNT_ID) ? stx.stx_mnt_id : 0;
    // Clamped, since a size above the signed maximum would turn negative in the cast.
    out.size = static_cast<int64_t>(std::min<uint64_t>(stx.stx_size, std::numeric_limits<int64_t>::max()));
    out.mtime = stx.stx_mtime.tv_sec;
    return true;
}

OSEntryType entryTypeOf(mode_t mode) {
    // The mask strips the permission bits: octal 0100644 becomes 0100000, which is S_IFREG.
    switch (mode & S_IFMT) {
    case S_IFREG: return OSEntryType::Regular;
    case S_IFDIR: return OSEntryType::Directory;
    case S_IFLNK: return OSEntryType::Symlink;
    case S_IFIFO: return OSEntryType::Fifo;
    case S_IFSOCK: return OSEntryType::Socket;
    case S_IFCHR: return OSEntryType::CharDevice;
    case S_IFBLK: return OSEntryType::BlockDevice;
    default: return OSEntryType::Unknown;
    }
}

// Unix seconds that fit the item's 32-bit date; 0 (not available) for anything outside.
uint32_t unixDate(int64_t seconds) {
    // 4294967295 is the last second kept; 4294967296 gives 0 rather than wrapping round to a date
    // in 1970. The epoch itself also counts as not available.
    if (seconds <= 0 || seconds > std::numeric_limits<uint32_t>::max()) return 0;
    return static_cast<uint32_t>(seconds);
}

// A name that stays inside the folder it names an entry of.
bool isPlainName(std::string_view name) {
    // A slash would lead through further folders, and a NUL would cut the name short in the system
    // call, so that a different entry would be opened than the one checked.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// O_NOFOLLOW guards only the last component of a path, so callers pass a single name or "." and
// never a longer path. An open interrupted by a signal is repeated.
int openAt(int dirFd, const char* name, int flags) {
    int fd;
    do {
        fd = ::openat(dirFd, name, flags | O_CLOEXEC | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The same refusal wherever an entry is not what a walk may use.
UniqueFd refuse(int err) {
    // With errno set and an empty descriptor returned, a refusal looks to the caller just like a
    // failed system call.
    errno = err;
    return UniqueFd();
}

}  // namespace

// The letters follow the first column of ls -l, except that a regular file is "r" here and "-"
// stands for an unknown type.
const char* OSEntryTypeLetter(OSEntryType type) noexcept {
    switch (type) {
    case OSEntryType::Regular: return "r";
    case OSEntryType::Directory: return "d";
    case OSEntryType::Symlink: return "l";
    case OSEntryType::Fifo: return "p";
    case OSEntryType::Socket: return "s";
    case OSEntryType::CharDevice: return "c";
    case OSEntryType::BlockDevice: return "b";
    default: return "-";
    }
}

// --- the root of walks ---

bool OSFolderRoot::open(const std::string& path) {
    // Reset first, so that a failed open leaves the root closed instead of still pointing at the
    // former folder. Device and mount id are set only together with a new descriptor.
    fFd.reset();
    // The starting path itself may lead through symbolic links, as O_NOFOLLOW is not given here;
    // the refusal of links begins below the root.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EntryStat st;
    if (!fd || !statEntry(fd.get(), "", st)) return false;
    fDevice = st.device;
    fMountId = st.mountId;
    fFd = std::move(fd);
    return true;
}

// An id of 0 on either side means unknown, and the device alone decides. With a root on device 8:1
// and mount id 30, an entry on 8:1 with id 0 passes, one with id 31 does not, and one on 8:2 fails
// whatever its id.
bool OSFolderRoot::sameMount(dev_t device, uint64_t mountId) const {
    // The mount id also tells apart a bind mount of the same file system, which the device cannot.
    return device == fDevice && (mountId == 0 || fMountId == 0 || mountId == fMountId);
}

// Opens every component but the last, which is left unopened and unchecked for the caller. For
// "a/b/c" it opens a, then b from a, and returns b with lastName "c". An empty path, a doubled
// slash or a trailing slash yields an empty component and fails with EINVAL.
UniqueFd OSFolderRoot::openParent(std::string_view relPath, std::string& lastName) const {
    if (!fFd) return refuse(EBADF);
    // Opening "." gives the loop a descriptor of its own to replace at each level, while fFd stays
    // open for later walks.
    UniqueFd current(openAt(fFd.get(), ".", O_PATH | O_DIRECTORY));
    if (!current) return UniqueFd();
    for (;;) {
        const size_t slash = relPath.find('/');
        const std::string_view name = relPath.substr(0, slash);
        if (!isPlainName(name)) return refuse(EINVAL);
        if (slash == std::string_view::npos) {
            lastName.assign(name);
            return current;
        }
        // A string_view is not NUL-terminated, and here it is followed by the rest of the path, so
        // the name is copied for the system call.
        const std::string component(name);
        // O_PATH with O_NOFOLLOW would open a link itself; O_DIRECTORY then refuses it.
        UniqueFd next(openAt(current.get(), component.c_str(), O_PATH | O_DIRECTORY));
        if (!next) return UniqueFd();
        EntryStat st;
        if (!statEntry(next.get(), "", st)) return UniqueFd();
        if (!S_ISDIR(st.mode)) return refuse(ENOTDIR);
        // Checked at each level, so a walk cannot pass through a mount point and come out in
        // another file system.
        if (!sameMount(st.device, st.mountId)) return refuse(EXDEV);
        current = std::move(next);
        relPath.remove_prefix(slash + 1);
    }
}

UniqueFd OSFolderRoot::openFolder(std::string_view relPath) const {
    if (!fFd) return refuse(EBADF);
    // The folder is opened anew rather than duplicated: a duplicate would share its read position,
    // and two listings of the root would disturb each other.
    if (relPath.empty()) return UniqueFd(openAt(fFd.get(), ".", O_RDONLY | O_DIRECTORY));
    std::string name;
    UniqueFd parent = openParent(relPath, name);
    if (!parent) return UniqueFd();
    UniqueFd fd(openAt(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK));
    if (!fd) return UniqueFd();
    EntryStat st;
    if (!statEntry(fd.get(), "", st)) return UniqueFd();
    // openParent did not look at the last component, so the mount check is made for it here.
    if (!sameMount(st.device, st.mountId)) return refuse(EXDEV);
    return fd;
}

UniqueFd OSFolderRoot::openRegularFile(std::string_view relPath, int accessFlags) const {
    std::string name;
    UniqueFd parent = openParent(relPath, name);
    if (!parent) return UniqueFd();
    // Looked at before the open, so that a device node, whose open alone can act on the device, is never
    // opened at all.
    EntryStat before;
    if (!statEntry(parent.get(), name.c_str(), before)) return UniqueFd();
    if (S_ISLNK(before.mode)) return refuse(ELOOP);
    if (S_ISDIR(before.mode)) return refuse(EISDIR);
    if (!S_ISREG(before.mode)) return refuse(EINVAL);
    if (!sameMount(before.device, before.mountId)) return refuse(EXDEV);
    // O_NONBLOCK: a FIFO put in its place meanwhile opens at once instead of waiting for a writer.
    UniqueFd fd(openAt(parent.get(), name.c_str(), (accessFlags & O_ACCMODE) | O_NONBLOCK | O_NOCTTY));
    if (!fd) return UniqueFd();
    EntryStat after;
    if (!statEntry(fd.get(), "", after)) return UniqueFd();
    // The name could have been given to another file between the look and the open. Only the same
    // device and inode prove that the opened file is the one examined; otherwise EAGAIN is set.
    if (!S_ISREG(after.mode) || after.device != before.device || after.inode != before.inode)
        return refuse(EAGAIN);
    // O_NONBLOCK was needed for the open alone. Only that bit is cleared, so the caller gets a
    // descriptor with its other status flags unchanged.
    const int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) < 0) return UniqueFd();
    return fd;
}

// --- volume ---

TOSVolume::TOSVolume(TDisk* disk, TScanParams* scanParams) : TVolume(disk, scanParams) {
    setKindCode(kKindOS);
    try {
        std::string name = disk ? disk->getName() : std::string();
        // A disk without a name is called after its mount point: "/mnt/data/" becomes "/mnt/data",
        // while "/" keeps its only character.
        if (name.empty()) {
            name = getMountPoint();
            if (name.size() > 1 && name.back() == '/') name.pop_back();
        }
        setName(name);
    } catch (const std::exception& e) {
        logException(e, "TOSVolume.Create: EXCEPTION occured: %s at address: %p");
    }
}

// No disk is given to the base class, so mount takes the path from fFolderPath instead of asking
// for a mount point.
TOSVolume::TOSVolume(std::string folderPath, TScanParams* scanParams)
    : TVolume(nullptr, scanParams), fFolderPath(std::move(folderPath)) {
    setKindCode(kKindOS);
    std::string name = fFolderPath;
    if (name.size() > 1 && name.back() == '/') name.pop_back();
    setName(name);
}

bool TOSVolume::mount(bool addRootItem) {
    bool result = TVolume::mount(addRootItem);
    log(TLogLevel::Info, "TOSVolume::mount entered");
    try {
        std::string path = getDisk() ? getMountPoint() : fFolderPath;
        // The closing slash matters to locate, which compares prefixes: "/mnt/a/" does not match
        // "/mnt/ab/", whereas "/mnt/a" would.
        if (!path.empty() && path.back() != '/') path += '/';
        log(TLogLevel::Info, "diskPath=%s", path);
        if (!path.empty()) {
            // The open files are filed under relative paths, and under a new root the same path
            // can mean another file.
            forgetOpenFiles();
            fFolderPath = path;
            result = fRoot.open(path);
            // The root item is made even when the folder could not be opened; it then has no date,
            // and the result still reports the failure.
            if (addRootItem) {
                auto root = makeObject<TOSVolumeItem>(getName(), path, this, true, 0);
                root->setEntryType(OSEntryType::Directory);
                EntryStat st;
                if (result && statEntry(fRoot.fd(), "", st)) root->setDateModified(unixDate(st.mtime));
                setRootItem(std::move(root));
            }
        }
    } catch (const std::exception& e) {
        logException(e, "TOSVolume.mount: EXCEPTION occured: %s at address: %p");
        result = false;
    }
    setFlag(flag_mountSuccess, result);
    log(TLogLevel::Debug, "TOSVolume::mount done, result=%d (1=success)", result ? 1 : 0);
    return result;
}

std::shared_ptr<const UniqueFd> TOSVolume::openForReading(const std::string& relPath) {
    {
        std::scoped_lock lock(fOpenFilesLock);
        const auto it = std::find_if(fOpenFiles.begin(), fOpenFiles.end(),
                                     [&](const OpenFile& f) { return f.relPath == relPath; });
        if (it != fOpenFiles.end()) {
            // The list runs from least to most recently used. A hit moves to the back: [a, b, c]
            // becomes [b, c, a] when a is asked for.
            std::rotate(it, it + 1, fOpenFiles.end());
            return fOpenFiles.back().fd;
        }
    }
    // Opened without the lock, so a slow open does not hold up readers of files already in the
    // list.
    UniqueFd fd = fRoot.openRegularFile(relPath, O_RDONLY);
    if (!fd) return nullptr;
    auto shared = std::make_shared<const UniqueFd>(std::move(fd));
    std::scoped_lock lock(fOpenFilesLock);
    // The front entry is the one unused for longest. Dropping it does not close the file under a
    // reader, whose shared_ptr keeps the descriptor alive until the read ends.
    if (fOpenFiles.size() >= kMaxOpenFiles) fOpenFiles.erase(fOpenFiles.begin());
    fOpenFiles.push_back({relPath, shared});
    return shared;
}

void TOSVolume::forgetOpenFiles() {
    std::scoped_lock lock(fOpenFilesLock);
    fOpenFiles.clear();
}

// --- item ---

TOSVolumeItem::TOSVolumeItem(std::string name, std::string folderPath, TVolume* volume, bool isContainer,
                             int64_t size)
    : TVolumeItem(std::move(name), volume, isContainer), fSize(size), fFolderPath(std::move(folderPath)) {
    setKindCode(kKindOS);
    if (fFolderPath.empty() || fFolderPath.back() != '/') fFolderPath += '/';
}

std::string TOSVolumeItem::getSystemPath() const {
    // The root's name is a label for the volume and not part of the path, so its folder path
    // stands alone. For others the closing slash added in the constructor makes "/mnt/a/" and "b"
    // into "/mnt/a/b".
    return isVolumeRoot() ? fFolderPath : fFolderPath + getName();
}

// Root may end up pointing at ownRoot, so the caller must keep ownRoot alive as long as it uses
// root. The outputs count only when the answer is true.
bool TOSVolumeItem::locate(OSFolderRoot& ownRoot, const OSFolderRoot*& root, std::string& relPath) {
    auto* volume = dynamic_cast<TOSVolume*>(getVolume());
    if (volume && volume->root().isOpen()) {
        const std::string& top = volume->getFolderPath();
        if (isVolumeRoot()) {
            root = &volume->root();
            relPath.clear();
            return true;
        }
        if (fFolderPath.compare(0, top.size(), top) == 0) {
            root = &volume->root();
            // With top "/mnt/" and folder "/mnt/docs/", the item "a.txt" gets the relative path
            // "docs/a.txt".
            relPath = fFolderPath.substr(top.size()) + getName();
            return isPlainName(getName());
        }
    }
    // An item of no mounted operating-system volume: its own folder is the start.
    if (!ownRoot.open(fFolderPath)) return false;
    root = &ownRoot;
    relPath = isVolumeRoot() ? std::string() : getName();
    // An empty path means the root folder itself, so it is accepted for the volume root but not
    // for an item with an empty name.
    return relPath.empty() ? isVolumeRoot() : isPlainName(relPath);
}

size_t TOSVolumeItem::readFileAt(std::span<uint8_t> dest, uint64_t offset) {
    if (isContainer() || dest.empty() || offset > static_cast<uint64_t>(INT64_MAX) || fOtherMount) return 0;
    // Unknown is let through because openRegularFile looks at the real type itself.
    if (fEntryType != OSEntryType::Regular && fEntryType != OSEntryType::Unknown) return 0;
    try {
        std::shared_ptr<const UniqueFd> fd;
        OSFolderRoot ownRoot;
        const OSFolderRoot* root = nullptr;
        std::string relPath;
        if (locate(ownRoot, root, relPath) && !relPath.empty()) {
            auto* volume = dynamic_cast<TOSVolume*>(getVolume());
            // Only files under the volume's own root go through its shared list; a file reached
            // through ownRoot is opened for this one read.
            if (volume && root == &volume->root())
                fd = volume->openForReading(relPath);
            else if (UniqueFd own = root->openRegularFile(relPath, O_RDONLY))
                fd = std::make_shared<const UniqueFd>(std::move(own));
        }
        if (!fd) {
            log(TLogLevel::Error, "TOSVolumeItem.AutoOpenHandle: error creating handle for %s",
                getSystemPath());
            return 0;
        }
        // pread takes an off_t: keep offset + count within it.
        const uint64_t room = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - offset;
        // With an offset 10 below the signed maximum and room for 100 bytes in dest, only 10 are
        // asked for.
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(dest.size(), room));
        uint8_t* out = dest.data();
        size_t done = 0;
        // pread may deliver less than asked, so the loop goes on until the end of the file, an
        // error or a full buffer. The bytes read before an error still count. It takes its own
        // offset, so readers sharing a descriptor do not disturb each other.
        while (done < wanted) {
            const ssize_t n =
                ::pread(fd->get(), out + done, wanted - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                log(TLogLevel::Warning, "read of %s at byte %d failed: %s", getSystemPath(), offset + done,
                    FormatSystemError(errno));
                break;
            }
            if (n == 0) break;
            done += static_cast<size_t>(n);
        }
        return done;
    } catch (const std::exception& e) {
        logCaught(e);
        return 0;
    }
}

// Depth counts the levels below this folder's own children: 0 lists this folder alone, 1 lists its
// subfolders too.
bool TOSVolumeItem::addChildren(int32_t depth) {
    if (!isContainer()) return false;
    // Breadth first with an explicit list: a deep tree costs memory for its items, never stack.
    struct Pending {
        TOSVolumeItem* item;
        int32_t depth;
        int32_t level;
    };
    std::vector<Pending> work{{this, depth, 0}};
    std::vector<TOSVolumeItem*> added;
    bool cutLogged = false;
    for (size_t next = 0; next < work.size(); ++next) {
        // A copy, because push_back below can move the vector's storage and would leave a
        // reference dangling; the loop uses an index for the same reason.
        const Pending p = work[next];
        added.clear();
        p.item->listFolder(added);
        if (p.depth <= 0 || added.empty()) continue;
        // A folder at kMaxListDepth is still listed itself, but its subfolders are not queued,
        // however large the requested depth. The warning appears once per call.
        if (p.level >= kMaxListDepth) {
            if (!cutLogged)
                log(TLogLevel::Warning, "folders deeper than %d levels below %s were not listed",
                    kMaxListDepth, getSystemPath());
            cutLogged = true;
            continue;
        }
        for (TOSVolumeItem* child : added) work.push_back({child, p.depth - 1, p.level + 1});
    }
    return true;
}

// Adds the entries of one folder as children and appends to added only the subfolders that a walk
// may enter.
void TOSVolumeItem::listFolder(std::vector<TOSVolumeItem*>& added) {
    log(TLogLevel::Debug, "====== TOSVolumeItem.addChildren called for: %s ", getName());
    try {
        OSFolderRoot ownRoot;
        const OSFolderRoot* root = nullptr;
        std::string relPath;
        if (fOtherMount) {
            log(TLogLevel::Info, "%s belongs to another file system and is not entered", getSystemPath());
        } else if (locate(ownRoot, root, relPath)) {
            UniqueFd dirFd = root->openFolder(relPath);
            std::unique_ptr<DIR, DirCloser> dir(dirFd ? ::fdopendir(dirFd.get()) : nullptr);
            if (dir) {
                // After a successful fdopendir the stream owns the descriptor, so dirFd must let
                // go or it would be closed twice. When fdopendir fails, dirFd still closes it.
                dirFd.release();
                const std::string folder = isVolumeRoot() ? fFolderPath : getSystemPath() + "/";
                for (;;) {
                    // readdir returns null both at the end and on an error; only an errno cleared
                    // beforehand tells them apart.
                    errno = 0;
                    const dirent* e = ::readdir(dir.get());
                    if (!e) {
                        if (errno != 0)
                            log(TLogLevel::Warning, "listing of %s stopped: %s", folder,
                                FormatSystemError(errno));
                        break;
                    }
                    const std::string_view name(e->d_name);
                    if (name == "." || name == "..") continue;
                    EntryStat st;
                    if (!statEntry(::dirfd(dir.get()), e->d_name, st)) continue;  // gone meanwhile
                    const OSEntryType type = entryTypeOf(st.mode);
                    const bool folderEntry = type == OSEntryType::Directory;
                    const int64_t size = type == OSEntryType::Regular ? st.size : 0;
                    auto child =
                        makeObject<TOSVolumeItem>(std::string(name), folder, getVolume(), folderEntry, size);
                    child->fDateModified = unixDate(st.mtime);
                    child->fEntryType = type;
                    // An entry on another mount is still shown, but it is marked so that it is
                    // neither listed nor read.
                    child->fOtherMount = !root->sameMount(st.device, st.mountId);
                    TOSVolumeItem* raw = child.get();
                    // The child has been moved away, so raw is used only after addChild has
                    // accepted it.
                    if (!addChild(std::move(child))) continue;
                    log(TLogLevel::Debug, "TOSVolumeItem.addChildren: item %s added", name);
                    if (folderEntry && !raw->fOtherMount) added.push_back(raw);
                }
            }
        }
    } catch (const std::exception& e) {
        logException(e, "TOSVolumeItem.addChildren: EXCEPTION occured: %s at address: %p");
    }
    log(TLogLevel::Debug, "====== TOSVolumeItem.addChildren done");
}

int32_t TOSVolumeItem::wipe(TWipeParams& params) {
    log(TLogLevel::Error, "TOSVolumeItem.wipe: overwriting %s through the system is not available",
        getSystemPath());
    // Nothing is written to the file; the outcome goes both into params and back to the caller.
    params.result = TWipeParams::kResultNotWiped;
    return params.result;
}

std::string TOSVolumeItem::getAttributesText() {
    // Tested first, so a mount point is named as such whatever its type. Ordinary files and
    // folders get an empty text.
    if (fOtherMount) return "mount point";
    switch (fEntryType) {
    case OSEntryType::Symlink: return "symbolic link";
    case OSEntryType::Fifo: return "FIFO";
    case OSEntryType::Socket: return "socket";
    case OSEntryType::CharDevice: return "character device";
    case OSEntryType::BlockDevice: return "block device";
    default: return "";
    }
}

std::string TOSVolumeItem::getSpecialFileKind() {
    return isContainer() ? std::string() : getAttributesText();
}

UniqueFd TOSVolumeItem::openHandle(int32_t mode) {
    UniqueFd fd;
    try {
        OSFolderRoot ownRoot;
        const OSFolderRoot* root = nullptr;
        std::string relPath;
        // Mode 1 opens for writing only, any other value for reading only. The descriptor is
        // opened afresh and not taken from the volume's list, so it belongs to the caller alone.
        if (!fOtherMount && locate(ownRoot, root, relPath) && !relPath.empty())
            fd = root->openRegularFile(relPath, mode == 1 ? O_WRONLY : O_RDONLY);
    } catch (const std::exception& e) {
        logCaught(e);
    }
    if (!fd)
        log(TLogLevel::Error, "TOSVolumeItem.AutoOpenHandle: error creating handle for %s", getSystemPath());
    return fd;
}

namespace {

// Mounting a disk as the operating system's own file system: browse its mount point.
std::unique_ptr<TVolume> makeOSVolume(TDisk* disk, TScanParams* scanParams) {
    return makeObject<TOSVolume>(disk, scanParams);
}

// Runs during static initialisation. OS is not in kAutomountOrder, so automount never tries this
// class; it has to be asked for by type, as with mountAs.
const VolumeClassRegistrar kOSVolumeRegistrar(TFileSystemType::OS, makeOSVolume);

}  // namespace

}  // namespace salvor
