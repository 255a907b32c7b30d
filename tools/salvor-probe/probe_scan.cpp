// scan IMAGE --scenario deleted|lost|volumes|carve [--partition D.P | --offset BYTES] [--fs LIST]
// [--files] [--mime EXPR] [--md5]: runs the engine's scan of the image (or of one of its partitions) in
// its worker, as the program does, and lists what it found as ls lists a tree. carve is the lost-file scan
// with the carving alone: its files are listed as "<category>/<minor type>/<block>.<ext>".

#include <memory>
#include <string>
#include <vector>

#include "core/language.h"
#include "disk/disk_manager.h"
#include "engine/recovery.h"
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
    ScanRequest request;
    VolumePlace place;
    bool files = false;
    bool md5 = false;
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
    ScanRequest& r = o.request;
    r.type = *type;
    r.carve = isCarveScenario(line->value("--scenario"));
    if (r.carve && line->has("--fs"))
        return refuse("carve scans with the carving alone; --fs is for the others");
    if (r.carve) r.fileSystems = carveFileSystems();
    if (line->has("--mime")) r.mime = line->value("--mime");
    if (const std::optional<std::string> why = parseVolumePlace(*line, o.place)) return refuse(*why);
    if (const std::optional<std::string> why = parseFileSystemOption(*line, r.fileSystems))
        return refuse(*why);
    o.files = line->has("--files");
    o.md5 = line->has("--md5");
    if (const std::optional<std::string> why = refusedScanPlace(r.type, o.place)) return refuse(*why);
    if (o.files && r.type != TScanType::scanLostVolumes)
        return refuse("--files lists the volumes that the volumes scenario finds");
    const uint32_t raw = carveFileSystems();
    if (r.mime && (!r.fileSystems || (*r.fileSystems & raw) == 0))
        return refuse("--mime picks the types the carving looks for: with carve, or --fs holding Raw");
    return o;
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
        std::unique_ptr<TVolume> volume =
            mountVolume(part, 0, o.request.fileSystems.value_or(kEveryFileSystem));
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

int runScan(TDisk* disk, const ScanOptions& o, std::ostream& out, std::ostream& err) {
    int result = 0;
    TRecovery engine;
    const std::string task = tr(scanTaskKey(o.request.type, o.request.carve));
    err << task << "\n";
    ProbeObserver observer(err, task);
    engine.setObserver(&observer);
    catchInterrupt();
    if (!engine.setDisk(disk)) {
        err << "scan: " << o.image << ": cannot be opened\n";
        engine.setDisk(nullptr);
        return 1;
    }
    const ScanOutcome scan = scanInWorker(engine, *disk, o.request, "scan: ", err);
    if (!scan.finished || scan.unreadable || scan.unplaced) result = 1;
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
    if (o.request.type == TScanType::scanLostVolumes && printLostVolumes(*disk, o, out, err) != 0) result = 1;
    // Deleted files are looked for in the volume's folders, from its root down.
    if (o.request.type == TScanType::scanDeletedFiles && !o.request.carve &&
        tellScannedRootFaults(engine, "scan: ", o.image, err))
        result = 1;
    engine.setDisk(nullptr);
    return result;
}

}  // namespace

int scanCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::optional<ScanOptions> o = parseScanOptions(args, err);
    if (!o) return 2;
    auto manager = CreateDiskManager();
    int result = 1;
    if (TDisk* disk =
            openCommandDisk(*manager, o->image, o->place, manager->scanPartitionTables, "scan: ", err))
        result = runScan(disk, *o, out, err);
    manager->clearDisks();
    out.flush();
    return result;
}

}  // namespace salvor::probe
