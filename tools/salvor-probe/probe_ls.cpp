// ls PATH [--md5]: the tree below a folder, one tab-separated row per item, sorted by path.
// ls IMAGE [--partition N | --offset BYTES] [--fs TYPE] [--md5]: the same for a file system in an image.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "disk/disk.h"
#include "disk/disk_manager.h"
#include "engine/mounter.h"
#include "engine/os_volume.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "platform/file_access.h"
#include "tools/salvor-probe/commands.h"
#include "tools/salvor-probe/item_listing.h"

namespace salvor::probe {

namespace {

int printListing(TVolumeItem& root, bool md5, std::ostream& out, std::ostream& err) {
    ListingOptions options;
    options.md5 = md5;
    const Listing listing = listItemTree(root, options);
    for (const ListingRow& row : listing.rows) out << formatListingRow(row, md5);
    out.flush();
    for (const std::string& warning : listing.warnings) err << "ls: " << warning << "\n";
    if (listing.readErrors > 0) {
        err << "ls: " << listing.readErrors << " file(s) could not be read whole\n";
        return 1;
    }
    return out ? 0 : 1;
}

bool parseUnsigned(const std::string& text, uint64_t& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19) return false;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

bool parseFileSystem(const std::string& text, TFileSystemType& type) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (int32_t t = 0; t < kFileSystemTypeCount; ++t) {
        std::string name = kFileSystemTypeNames[static_cast<size_t>(t)];
        for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (name == lower && t != static_cast<int32_t>(TFileSystemType::None)) {
            type = static_cast<TFileSystemType>(t);
            return true;
        }
    }
    return false;
}

// The disk of "D.P" (a partition as `disks` numbers it) or "P" (a partition of the first disk).
TDisk* findPartition(TDiskManager& manager, const std::string& index) {
    uint64_t diskNo = 0;
    uint64_t partNo = 0;
    const size_t dot = index.find('.');
    if (dot == std::string::npos) {
        if (!parseUnsigned(index, partNo)) return nullptr;
    } else if (!parseUnsigned(index.substr(0, dot), diskNo) || !parseUnsigned(index.substr(dot + 1), partNo)) {
        return nullptr;
    }
    if (diskNo >= static_cast<uint64_t>(manager.getDiskCount())) return nullptr;
    TDisk* disk = manager.getDisk(static_cast<int32_t>(diskNo));
    if (!disk || partNo >= disk->getPartitionCount()) return nullptr;
    return disk->getPartition(static_cast<uint32_t>(partNo));
}

// Mounts the file system at the byte offset of the disk: the given type, or each registered type in
// the mounter's order.
std::unique_ptr<TVolume> mountAt(TDisk* disk, uint64_t offset, bool typeGiven, TFileSystemType type) {
    if (offset == 0) {
        TRecoveryMounter mounter(nullptr);
        std::unique_ptr<TVolume> volume;
        if (typeGiven)
            mounter.mountAs(disk, true, type, volume);
        else
            mounter.automount(disk, true, type, volume);
        return volume;
    }
    std::vector<TFileSystemType> types;
    if (typeGiven)
        types.push_back(type);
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

int lsImage(const std::string& image, const std::string& partition, const std::string& offsetText,
            const std::string& fsText, bool md5, std::ostream& out, std::ostream& err) {
    TFileSystemType type = TFileSystemType::None;
    const bool typeGiven = !fsText.empty();
    if (typeGiven && !parseFileSystem(fsText, type)) {
        err << "ls: unknown file system " << fsText << "\n";
        return 2;
    }
    uint64_t offset = 0;
    if (!offsetText.empty() && !parseUnsigned(offsetText, offset)) {
        err << "ls: --offset wants a byte count\n";
        return 2;
    }
    auto manager = CreateDiskManager();
    TDisk* disk = manager->addImageDisk(image, !partition.empty());
    if (!disk || disk->getLockCount() == 0) {
        err << "ls: " << image << " cannot be opened\n";
        manager->clearDisks();
        return 1;
    }
    if (!partition.empty()) {
        disk = findPartition(*manager, partition);
        if (!disk) {
            err << "ls: " << image << " has no partition " << partition << "\n";
            manager->clearDisks();
            return 1;
        }
    }
    int result = 1;
    {
        std::unique_ptr<TVolume> volume = mountAt(disk, offset, typeGiven, type);
        // Said once, whether or not anything could be listed.
        if (const std::string note = disk->endsEarlyNote(); !note.empty()) err << "ls: " << note << "\n";
        if (!volume || !volume->getRootItem())
            err << "ls: no file system found in " << image << "\n";
        else
            result = printListing(*volume->getRootItem(), md5, out, err);
    }
    manager->clearDisks();
    return result;
}

}  // namespace

int lsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string path;
    std::string partition;
    std::string offset;
    std::string fs;
    bool md5 = false;
    bool wrong = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--md5")
            md5 = true;
        else if (arg == "--partition" && hasValue)
            partition = args[++i];
        else if (arg == "--offset" && hasValue)
            offset = args[++i];
        else if (arg == "--fs" && hasValue)
            fs = args[++i];
        else if (arg.starts_with("--") || !path.empty())
            wrong = true;
        else
            path = arg;
    }
    if (wrong || path.empty() || (!partition.empty() && !offset.empty())) {
        err << "usage: salvor-probe ls PATH [--md5]\n"
               "       salvor-probe ls IMAGE [--partition N | --offset BYTES] [--fs TYPE] [--md5]\n";
        return 2;
    }
    const bool imageOptions = !partition.empty() || !offset.empty() || !fs.empty();
    if (DirectoryExistsUNC(path) && !imageOptions) {
        TOSVolume volume(path, nullptr);
        if (!volume.mount(true) || !volume.getRootItem()) {
            err << "ls: cannot open " << path << "\n";
            return 1;
        }
        return printListing(*volume.getRootItem(), md5, out, err);
    }
    if (!FileExistsUNC(path)) {
        err << "ls: " << path << " is neither a folder nor an image\n";
        return 1;
    }
    return lsImage(path, partition, offset, fs, md5, out, err);
}

}  // namespace salvor::probe
