// scan IMAGE --scenario deleted|lost|volumes|carve [--partition D.P | --offset BYTES] [--fs LIST]
// [--files] [--mime EXPR] [--md5]: runs the engine's scan of the image (or of one of its partitions) in
// its worker, as the program does, and lists what it found as ls lists a tree. carve is the lost-file scan
// with the carving alone: its files are listed as "<category>/<minor type>/<block>.<ext>".

#include <memory>
#include <string>
#include <vector>

#include "core/data_folders.h"
#include "core/language.h"
#include "disk/disk_manager.h"
#include "disk/partition.h"
#include "engine/mounter.h"
#include "engine/recovery.h"
#include "engine/scan_defaults.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "tools/salvor-probe/commands.h"
#include "tools/salvor-probe/item_listing.h"
#include "tools/salvor-probe/probe_engine.h"
#include "tools/salvor-probe/probe_options.h"
#include "tools/salvor-probe/probe_volume.h"

namespace salvor::probe {

namespace {

struct ScanOptions {
    std::string image;
    TScanType type = TScanType::scanDeletedFiles;
    bool carve = false;
    std::optional<PartitionIndex> partition;
    std::optional<uint64_t> offset;
    std::optional<uint32_t> fileSystems;
    bool files = false;
    bool md5 = false;
    std::optional<std::string> mime;
};

constexpr KnownOption kScanOptions[] = {{"--scenario", true}, {"--partition", true}, {"--offset", true},
                                        {"--fs", true},       {"--files", false},    {"--md5", false},
                                        {"--mime", true}};

// The options, or nullopt after the complaint; nothing is opened.
std::optional<ScanOptions> parseScanOptions(const std::vector<std::string>& args, std::ostream& err) {
    const std::optional<CommandLine> line = parseCommandLine("scan", args, kScanOptions, err);
    if (!line) return std::nullopt;
    ScanOptions o;
    auto refuse = [&](const std::string& what) {
        refuseArguments("scan", what, err);
        return std::nullopt;
    };
    if (line->positional.empty()) return refuse("no image given");
    if (line->positional.size() > 1) return refuse("one image only, not also " + line->positional[1]);
    o.image = line->positional.front();
    if (!line->has("--scenario")) return refuse("--scenario deleted|lost|volumes|carve is missing");
    const std::optional<TScanType> type = parseScenario(line->value("--scenario"));
    if (!type)
        return refuse("unknown scenario " + line->value("--scenario") + " (deleted, lost, volumes or carve)");
    o.type = *type;
    o.carve = isCarveScenario(line->value("--scenario"));
    if (o.carve && line->has("--fs"))
        return refuse("carve scans with the carving alone; --fs is for the others");
    if (o.carve) o.fileSystems = carveFileSystems();
    if (line->has("--mime")) o.mime = line->value("--mime");
    if (const std::optional<std::string> why = parseVolumePlace(*line, o.partition, o.offset))
        return refuse(*why);
    if (line->has("--fs")) {
        o.fileSystems = parseFileSystems(line->value("--fs"));
        if (!o.fileSystems) return refuse("unknown file system in " + line->value("--fs"));
    }
    o.files = line->has("--files");
    o.md5 = line->has("--md5");
    const bool volumes = o.type == TScanType::scanLostVolumes;
    if (volumes && (o.partition || o.offset))
        return refuse(
            "the volumes scenario searches the whole disk; --partition and --offset are for the others");
    if (o.files && !volumes) return refuse("--files lists the volumes that the volumes scenario finds");
    const uint32_t raw = carveFileSystems();
    if (o.mime && (!o.fileSystems || (*o.fileSystems & raw) == 0))
        return refuse("--mime picks the types the carving looks for: with carve, or --fs holding Raw");
    return o;
}

// The disk to scan: the image's, one of its partitions, or the part of it from a byte offset on (a
// partition made for the scan). nullptr after the complaint.
TDisk* diskToScan(TDiskManager& manager, TDisk* image, const ScanOptions& o, std::ostream& err) {
    if (o.partition) {
        TDisk* partition = findPartition(manager, *o.partition);
        if (!partition)
            err << "scan: " << o.image << " has no partition " << o.partition->disk << "."
                << o.partition->partition << " (salvor-probe disks lists them)\n";
        return partition;
    }
    if (!o.offset || *o.offset == 0) return image;
    const uint64_t blockSize = image->getBlockSize();
    const uint64_t blockCount = image->getBlockCount();
    if (blockSize == 0 || *o.offset % blockSize != 0 || *o.offset / blockSize >= blockCount) {
        err << "scan: --offset " << *o.offset << " is no block start inside " << o.image << " (blocks of "
            << blockSize << " bytes)\n";
        return nullptr;
    }
    const uint64_t first = *o.offset / blockSize;
    auto part = makeObject<TPartition>("Offset " + std::to_string(*o.offset), image, first, blockCount - 1);
    TDisk* raw = part.get();
    return image->addPartition(std::move(part)) ? raw : nullptr;
}

void printRows(const Listing& listing, const std::string& prefix, bool md5, std::ostream& out) {
    for (ListingRow row : listing.rows) {
        row.path = prefix + row.path;
        out << formatListingRow(row, md5);
    }
}

// The lost-volume scan adds what it found to the disk's partitions, not to the tree: one line for each,
// and with --files the tree of each that mounts, its paths under "lost@FIRST-BLOCK/".
int printLostVolumes(const TDisk& disk, const ScanOptions& o, std::ostream& out, std::ostream& err) {
    int result = 0;
    for (uint32_t p = 0; p < disk.getPartitionCount(); ++p) {
        TDisk* part = disk.getPartition(p);
        if (!part || !part->isLost()) continue;
        out << diskLine("lost", *part);
        if (!o.files) continue;
        const std::string prefix = "lost@" + std::to_string(part->getParentBaseBlock()) + "/";
        std::unique_ptr<TVolume> volume = mountVolume(part, 0, std::nullopt);
        if (!volume) {
            err << "scan: the volume found at block " << part->getParentBaseBlock() << " does not mount\n";
            result = 1;
            continue;
        }
        ListingOptions options;
        options.md5 = o.md5;
        const Listing listing = listItemTree(*volume->getRootItem(), options);
        printRows(listing, prefix, o.md5, out);
        for (const std::string& warning : listing.warnings)
            err << "scan: " << prefix << ": " << warning << "\n";
        if (tellListingFaults(listing, "scan: " + prefix + ": ", DeletedDamage::Failure, err)) result = 1;
    }
    return result;
}

// Without --fs the scan gets the file systems the window presets for the same source: the one found
// on a volume (with the carving only where the settings switch it on for that file system), the carving
// for a deleted-file scan of a whole disk. Where no file system is found the window adds the list of the
// media type the user picked; the probe, which has none, keeps every reader of the engine then.
void applySourceDefaults(TRecovery& engine, const TDisk& disk, TScanType type, std::ostream& err) {
    TFileSystemType mounted = TFileSystemType::None;
    if (type < TScanType::scanLostVolumes) {
        std::unique_ptr<TVolume> volume;
        TFileSystemType found = TFileSystemType::None;
        try {
            if (engine.getMounter().automount(engine.getDisk(), false, found, volume)) mounted = found;
        } catch (const std::exception& e) {
            err << "scan: no file system could be mounted to choose the readers: " << e.what() << "\n";
        }
    }
    // The window lists an image with a partition table as a whole disk, one on which a file system
    // mounts as a volume.
    const bool wholeDisk =
        disk.isWholePhysicalDisk() && (disk.getPartitionCount() > 0 || mounted == TFileSystemType::None);
    const FileSystemDefaults defaults = sourceScanDefaults(configSettingReader(), type, mounted, wholeDisk);
    engine.setOption(defaults.quickScan, roQuickScan);
    uint32_t fileSystems = defaults.fileSystems;
    if (mounted == TFileSystemType::None) fileSystems |= engine.getFileSystems();
    engine.setFileSystems(fileSystems);
    std::string names;
    for (int32_t t = 0; t < kFileSystemTypeCount; ++t)
        if (fileSystems & fsBit(static_cast<TFileSystemType>(t)))
            names += (names.empty() ? "" : ",") + std::string(kFileSystemTypeNames[t]);
    err << "scan: file systems " << names << "\n";
}

int runScan(TDisk* disk, const ScanOptions& o, std::ostream& out, std::ostream& err) {
    int result = 0;
    TRecovery engine;
    const std::string task = tr(scanTaskKey(o.type, o.carve));
    err << task << "\n";
    ProbeObserver observer(err, task);
    engine.setObserver(&observer);
    catchInterrupt();
    if (!engine.setDisk(disk)) {
        err << "scan: " << o.image << ": cannot be opened\n";
        engine.setDisk(nullptr);
        return 1;
    }
    if (o.fileSystems)
        engine.setFileSystems(*o.fileSystems);
    else
        applySourceDefaults(engine, *disk, o.type, err);
    if (o.mime) engine.setMimeFilter(*o.mime);
    engine.setScanType(o.type);
    if (!runInWorker(engine, [&] { return engine.startScanThread(); })) {
        err << "scan: " << (interrupted() ? "cancelled" : "the scan did not finish") << "\n";
        result = 1;
    }
    if (TVolumeItem* root = engine.getRootItem()) {
        ListingOptions options;
        options.md5 = o.md5;
        const Listing listing = listItemTree(*root, options);
        printRows(listing, "", o.md5, out);
        for (const std::string& warning : listing.warnings) err << "scan: " << warning << "\n";
        if (listing.sizeEstimated > 0)
            err << "scan: " << listing.sizeEstimated
                << " file(s) found by their content have no end found; their sizes (flagged SizeEstimated) "
                   "run to the next file found, the disk's end or the largest lost-file size\n";
        if (tellListingFaults(listing, "scan: ", DeletedDamage::Failure, err)) result = 1;
    }
    if (tellScanUnreadable(engine, "scan: ", err)) result = 1;
    if (o.type == TScanType::scanLostVolumes && printLostVolumes(*disk, o, out, err) != 0) result = 1;
    // Deleted files are looked for in the volume's folders, from its root down.
    if (o.type == TScanType::scanDeletedFiles && !o.carve &&
        tellVolumeRootFaults(disk, "scan: ", o.image, err))
        result = 1;
    engine.setDisk(nullptr);
    return result;
}

}  // namespace

int scanCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::optional<ScanOptions> o = parseScanOptions(args, err);
    if (!o) return 2;
    auto manager = CreateDiskManager();
    TDisk* image = addCommandDisk(*manager, o->image, manager->scanPartitionTables);
    int result = 1;
    if (!image || image->getLockCount() == 0)
        err << "scan: " << o->image << ": cannot be opened (" << whyNotOpened(o->image) << ")\n";
    else if (TDisk* disk = diskToScan(*manager, image, *o, err))
        result = runScan(disk, *o, out, err);
    manager->clearDisks();
    deletePrivateTempDir();
    out.flush();
    return result;
}

}  // namespace salvor::probe
