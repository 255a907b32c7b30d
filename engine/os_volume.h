#pragma once
// The operating-system volume: a folder of the running system (the mount point of a disk, or any folder
// given by its path) browsed and read through the system's own file API instead of its on-disk
// structures. The wipe scenario opens disks this way.
//
// The walk stays inside the file system it starts in and never goes through a symbolic link: links,
// FIFOs, sockets and device nodes are listed as what they are and are never opened for their data; a
// folder on which another file system is mounted is listed but not entered. Every entry is reached from
// the folder's own descriptor one name at a time, so a link swapped into the path meanwhile cannot lead
// the walk elsewhere.
//
// Ownership: the volume owns its root descriptor and a few descriptors of recently read files; the items
// hold none. Threads: items may be read from several threads at once (the descriptor cache is locked);
// the tree is listed by one thread at a time.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/unique_fd.h"
#include "engine/volume.h"
#include "engine/volume_item.h"

namespace salvor {

// What an entry of a folder is, as the system reports it without following a link.
enum class OSEntryType { Unknown, Regular, Directory, Symlink, Fifo, Socket, CharDevice, BlockDevice };

// A folder of the running system as the start of walks: its descriptor and the file system it lies in.
// Everything below it is opened relative to it, one name at a time, without following a link and without
// leaving its mount.
class OSFolderRoot {
public:
    // Opens the folder. The path itself is the caller's choice, so links on the way to it are followed.
    // False (errno set) when it cannot be opened as a folder.
    bool open(const std::string& path);
    bool isOpen() const { return fFd.valid(); }
    int fd() const { return fFd.get(); }

    // The folder at relPath ("" for the root itself, names joined by "/") opened for listing; an invalid
    // descriptor (errno set) when a name on the way is a link, not a folder, or on another mount.
    UniqueFd openFolder(std::string_view relPath) const;
    // The regular file at relPath opened with the access flags (O_RDONLY, O_WRONLY or O_RDWR); anything
    // but a regular file of this mount is refused before it is opened, and a FIFO swapped in meanwhile
    // cannot block the open.
    UniqueFd openRegularFile(std::string_view relPath, int accessFlags) const;

    // True when an entry with this device and mount id lies in the root's file system (mountId 0 when
    // the system does not report it).
    bool sameMount(dev_t device, uint64_t mountId) const;

private:
    // The folder holding the last name of relPath, and that name; invalid descriptor on failure.
    UniqueFd openParent(std::string_view relPath, std::string& lastName) const;

    UniqueFd fFd;
    dev_t fDevice = 0;
    uint64_t fMountId = 0;
};

class TOSVolumeItem;

class TOSVolume : public TVolume {
public:
    SALVOR_CLASS_NAME(TOSVolume)

    // Descriptors of files read lately, kept so that a run of small reads does not open the file each time.
    static constexpr size_t kMaxOpenFiles = 4;

    // Browses the mount point of the disk.
    TOSVolume(TDisk* disk, TScanParams* scanParams);
    // Browses a folder given by its path; no disk.
    TOSVolume(std::string folderPath, TScanParams* scanParams);

    // Opens the folder; with addRootItem makes the root item. True when the folder can be browsed.
    bool mount(bool addRootItem) override;
    // Nothing is scanned here: every block counts as free.
    bool isAllocationBlockUsed(int64_t) override { return false; }

    // The folder browsed, ending in "/" (as given until mount).
    const std::string& getFolderPath() const { return fFolderPath; }
    // The root opened by mount (not open before).
    const OSFolderRoot& root() const { return fRoot; }

    // A descriptor of the regular file at relPath for reading, from the cache or newly opened; null
    // (errno set) when it cannot be opened. The caller may read through it while other threads use
    // the cache.
    std::shared_ptr<const UniqueFd> openForReading(const std::string& relPath);
    // Closes the cached descriptors (before files are written, renamed or removed).
    void forgetOpenFiles();

private:
    struct OpenFile {
        std::string relPath;
        // Shared with readers on other threads, so that dropping it from the cache never closes a
        // descriptor that is being read.
        std::shared_ptr<const UniqueFd> fd;
    };

    std::string fFolderPath;
    OSFolderRoot fRoot;
    std::mutex fOpenFilesLock;
    std::vector<OpenFile> fOpenFiles;  // most recently used last
};

class TOSVolumeItem : public TVolumeItem {
public:
    SALVOR_CLASS_NAME(TOSVolumeItem)

    // Listing deeper than this below the folder asked is cut (logged): a walk never has to end by
    // itself when a file system is mounted into itself and the mount cannot be told apart.
    static constexpr int32_t kMaxListDepth = 1024;

    // folderPath is the folder holding the item (for the root item, the folder browsed); "/" is added
    // when missing. The item's system path is folderPath followed by name.
    TOSVolumeItem(std::string name, std::string folderPath, TVolume* volume, bool isContainer, int64_t size);

    int64_t getID() override { return 0; }
    uint32_t getDateModified() override { return fDateModified; }
    int64_t getFileSize() override { return fSize; }
    // Reads a regular file through the system; 0 for folders, links, FIFOs, devices and on any failure.
    size_t readFileAt(std::span<uint8_t> out, uint64_t offset) override;
    // Lists the folder (and with depth above 0 the new subfolders, depth levels down). False for a
    // file; true for a folder whatever the listing met.
    bool addChildren(int32_t depth) override;
    // Overwriting live files is not done by this item: nothing is touched and the result is 20.
    int32_t wipe(TWipeParams& params) override;
    // The entry type for anything but a regular file or folder, and "mount point" for a folder of
    // another file system.
    std::string getAttributesText() override;
    // What getAttributesText says, for anything but a folder and a regular file.
    std::string getSpecialFileKind() override;

    void setDateModified(uint32_t unixSeconds) { fDateModified = unixSeconds; }
    const std::string& getFolderPath() const { return fFolderPath; }
    // folderPath followed by the name; the folder path itself for a volume's root item.
    std::string getSystemPath() const;
    OSEntryType getEntryType() const { return fEntryType; }
    void setEntryType(OSEntryType type) { fEntryType = type; }
    // True for a folder (or a file) on which another file system is mounted: it is never entered or read.
    bool isOtherMount() const { return fOtherMount; }
    void setOtherMount(bool on) { fOtherMount = on; }

    // A new descriptor of the item's regular file: mode 0 for reading, 1 for writing. The caller owns
    // it; nothing stays open in the item. Invalid (logged) when the file cannot be opened.
    UniqueFd openHandle(int32_t mode);

private:
    // Where the item lies: the root to walk from and the path below it. The root is the volume's when
    // the item belongs to a mounted operating-system volume, else the item's own folder, opened here.
    bool locate(OSFolderRoot& ownRoot, const OSFolderRoot*& root, std::string& relPath);
    // Lists this one folder; the subfolders added are appended to added.
    void listFolder(std::vector<TOSVolumeItem*>& added);

    uint32_t fDateModified = 0;
    int64_t fSize = 0;
    std::string fFolderPath;
    OSEntryType fEntryType = OSEntryType::Unknown;
    bool fOtherMount = false;
};

// One letter per entry type, as find and fls print them: r d l p s c b, "-" when not known.
const char* OSEntryTypeLetter(OSEntryType type) noexcept;

}  // namespace salvor
