// ls PATH [--md5]: the tree below a folder, one tab-separated row per item, sorted by path.
// ls IMAGE [--partition D.P | --offset BYTES] [--fs LIST] [--md5]: the same for a file system in an image.

#include <memory>
#include <string>
#include <vector>

#include "core/file_access.h"
#include "disk/disk.h"
#include "disk/disk_manager.h"
#include "disk/unreadable_reads.h"
#include "engine/os_volume.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "tools/salvor-probe/commands.h"
#include "tools/salvor-probe/item_listing.h"
#include "tools/salvor-probe/probe_engine.h"
#include "tools/salvor-probe/probe_options.h"
#include "tools/salvor-probe/probe_volume.h"

namespace salvor::probe {

namespace {

struct LsOptions {
    std::string path;
    VolumePlace place;
    std::optional<uint32_t> fileSystems;
    bool md5 = false;
    bool imageOptions = false;  // --partition or --offset given
};

constexpr KnownOption kLsOptions[] = {
    {"--partition", true}, {"--offset", true}, {"--fs", true}, {"--md5", false}};

// The options, or nullopt after the complaint; nothing is opened.
std::optional<LsOptions> parseLsOptions(const std::vector<std::string>& args, std::ostream& err) {
    const std::optional<CommandLine> line = parseCommandLine("ls", args, kLsOptions, err);
    if (!line) return std::nullopt;
    LsOptions o;
    auto refuse = [&](const std::string& what) {
        refuseArguments("ls", what, err);
        return std::nullopt;
    };
    if (line->positional.empty()) return refuse("no folder or image given");
    if (line->positional.size() > 1)
        return refuse("one folder or image only, not also " + line->positional[1]);
    o.path = line->positional.front();
    o.md5 = line->has("--md5");
    if (const std::optional<std::string> why = parseVolumePlace(*line, o.place)) return refuse(*why);
    if (const std::optional<std::string> why = parseFileSystemOption(*line, o.fileSystems))
        return refuse(*why);
    if (o.fileSystems && DirectoryExistsUNC(o.path)) return refuse(kFolderHasNoFileSystems);
    o.imageOptions = line->has("--partition") || line->has("--offset");
    return o;
}

constexpr size_t kOutputBlockBytes = 64 * 1024;

// *damaged (when given) tells whether a folder below the root kept only the entries it could read, or an
// item was flagged Damaged.
int printListing(TVolumeItem& root, bool md5, std::ostream& out, std::ostream& err, bool* damaged = nullptr) {
    ListingOptions options;
    options.md5 = md5;
    // Written as the walk makes them, in blocks: the rows are never held all at once.
    std::string block;
    const Listing listing = listItemTree(root, options, [&](const ListingRow& row) {
        appendListingRow(block, row, md5);
        if (block.size() >= kOutputBlockBytes) {
            out << block;
            block.clear();
        }
    });
    out << block;
    out.flush();
    for (const std::string& warning : listing.warnings) err << "ls: " << warning << "\n";
    if (damaged)
        *damaged = !listing.failedFolders.empty() || !listing.damagedFolders.empty() ||
                   !listing.selfLinkedFolders.empty() || !listing.alsoReachedFolders.empty() ||
                   listing.damagedItems > 0;
    // ls reads the live volume: its deleted items' damage is a note.
    if (tellListingFaults(listing, "ls: ", DeletedDamage::Note, err)) return 1;
    return out ? 0 : 1;
}

int lsImage(const LsOptions& o, std::ostream& out, std::ostream& err) {
    auto manager = CreateDiskManager();
    // A volume at an offset is mounted there on the disk: the offset need not be a block start.
    TDisk* disk =
        openCommandDisk(*manager, o.path, VolumePlace{o.place.partition, std::nullopt}, false, "ls: ", err);
    if (!disk) {
        manager->clearDisks();
        return 1;
    }
    const std::string shown = isRaidImage(o.path) ? std::string("the RAID set") : o.path;
    int result = 1;
    bool found = false;
    std::vector<UnreadableReadsScope::Range> unreadable;  // met while a file system was looked for
    const uint64_t blockSize = disk->getBlockSize();
    {
        std::unique_ptr<TVolume> volume;
        {
            const UnreadableReadsScope looked;
            volume = mountVolume(disk, o.place.offset.value_or(0), o.fileSystems.value_or(kEveryFileSystem));
            unreadable = looked.ranges();
        }
        // Said once, whether or not anything could be listed.
        if (const std::string note = disk->endsEarlyNote(); !note.empty()) err << "ls: " << note << "\n";
        if (volume) {
            found = true;
            TVolumeItem& root = *volume->getRootItem();
            const bool rootFaults = tellRootFaults(root, "ls: ", shown, err);
            bool below = false;
            if (!root.listingFailed()) result = printListing(root, o.md5, out, err, &below);
            if (rootFaults) result = 1;
            // The first blocks of a set map alike under many layouts; the folders show a wrong one.
            if (isRaidImage(o.path) && (root.listingFailed() || root.listingDamaged() || below))
                err << "ls: " << kRaidLayoutHint << "\n";
        }
    }
    manager->clearDisks();
    if (!found) tellNoFileSystem(o.path, o.place, unreadable, blockSize, "ls: ", err, o.fileSystems);
    return result;
}

}  // namespace

int lsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::optional<LsOptions> o = parseLsOptions(args, err);
    if (!o) return 2;
    if (DirectoryExistsUNC(o->path) && !o->imageOptions) {
        TOSVolume volume(o->path, nullptr);
        if (!volume.mount(true) || !volume.getRootItem()) {
            err << "ls: cannot open " << o->path << "\n";
            return 1;
        }
        return printListing(*volume.getRootItem(), o->md5, out, err);
    }
    if (!FileExistsUNC(o->path) && !isRaidImage(o->path)) {
        err << "ls: " << o->path << " is neither a folder nor an image\n";
        return 1;
    }
    return lsImage(*o, out, err);
}

}  // namespace salvor::probe
