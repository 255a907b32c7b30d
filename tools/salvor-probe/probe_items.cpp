// The probe's commands over found items: wipe (deleted items that a scan found, overwritten on the
// image), report (the folder report as HTML or text) and search (by name, exactly or approximately).

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/file_access.h"
#include "core/stream.h"
#include "core/text_reader_writer.h"
#include "disk/disk_manager.h"
#include "disk/unreadable_reads.h"
#include "engine/os_volume.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "engine/volume_item_list.h"
#include "tools/salvor-probe/commands.h"
#include "tools/salvor-probe/item_listing.h"
#include "tools/salvor-probe/probe_engine.h"
#include "tools/salvor-probe/probe_options.h"
#include "tools/salvor-probe/probe_volume.h"

namespace salvor::probe {

namespace {

// The tree of an image (browsed, or scanned in the scenario) or of a folder, in one engine.
class ItemSource {
public:
    explicit ItemSource(std::ostream& err) : fObserver(err, "scan") { fEngine.setObserver(&fObserver); }
    ~ItemSource() {
        fEngine.setDisk(nullptr);
        fFolder.reset();
        if (fManager) fManager->clearDisks();
    }
    ItemSource(const ItemSource&) = delete;
    ItemSource& operator=(const ItemSource&) = delete;

    // The root of what source holds at the place (a folder where neither a place nor a scenario is
    // given), read with the file systems of --fs; nullptr with the complaint written.
    TVolumeItem* open(std::string_view command, const std::string& source, const VolumePlace& place,
                      std::optional<TScanType> scenario, std::optional<uint32_t> fileSystems,
                      std::ostream& err) {
        const std::string lead = std::string(command) + ": ";
        if (DirectoryExistsUNC(source) && !scenario && !place.given()) {
            if (fileSystems) {
                refuseArguments(command, kFolderHasNoFileSystems, err);
                fArgumentsRefused = true;
                return nullptr;
            }
            fFolder = std::make_unique<TOSVolume>(source, &fEngine.getScanParams());
            if (fFolder->mount(true) && fFolder->getRootItem()) return fFolder->getRootItem();
            err << lead << "cannot open " << source << "\n";
            return nullptr;
        }
        fManager = CreateDiskManager();
        TDisk* disk = openCommandDisk(*fManager, source, place, fManager->scanPartitionTables, lead, err);
        if (!disk) return nullptr;
        if (!fEngine.setDisk(disk)) {
            err << lead << source << ": cannot be opened (" << whyNotOpened(source) << ")\n";
            return nullptr;
        }
        if (scenario) {
            fObserver.beginTask(tr(scanTaskKey(*scenario, false)));
            ScanRequest request;
            request.type = *scenario;
            request.fileSystems = fileSystems;
            const ScanOutcome scan = scanInWorker(fEngine, *disk, request, lead, err);
            if (!scan.finished) return nullptr;
            fScanUnreadable = scan.unreadable || scan.unplaced;
            if (fEngine.getRootItem()) return fEngine.getRootItem();
            err << lead << "the scan of " << source << " gave no results\n";
            return nullptr;
        }
        const UnreadableReadsScope looked;
        fEngine.openDiskAsVolume(true, fileSystems.value_or(kEveryFileSystem));
        if (fEngine.getRootItem()) return fEngine.getRootItem();
        tellNoFileSystem(source, place, looked.ranges(), disk->getBlockSize(), lead, err, fileSystems);
        return nullptr;
    }
    // Whether open refused its arguments (exit code 2) rather than the source.
    bool argumentsRefused() const { return fArgumentsRefused; }
    // Whether the scan of open could not read blocks it went over, or found records that fit no volume
    // (named on err then).
    bool scanUnreadable() const { return fScanUnreadable; }
    TRecovery& engine() { return fEngine; }
    ProbeObserver& observer() { return fObserver; }

    // Says what tellRootFaults says of the root the command works from: the root of the tree browsed,
    // or for a deleted-file scan the root of the volume the scan started from. Whether anything was said.
    bool tellRoot(TVolumeItem& root, const std::string& lead, const std::string& source,
                  std::optional<TScanType> scenario, std::ostream& err) {
        if (!scenario) return tellRootFaults(root, lead, source, err);
        return *scenario == TScanType::scanDeletedFiles && tellScannedRootFaults(fEngine, lead, source, err);
    }

private:
    TRecovery fEngine;
    bool fScanUnreadable = false;
    bool fArgumentsRefused = false;
    ProbeObserver fObserver;
    std::unique_ptr<TDiskManager> fManager;
    std::unique_ptr<TOSVolume> fFolder;
};

// The path of the item below root as a listing prints it.
std::string pathBelow(TVolumeItem* item, TVolumeItem* root) {
    std::vector<std::string_view> names;
    for (int depth = 0; item && item != root && depth < 4096; ++depth) {
        names.push_back(item->getName());
        item = item->getParent();
    }
    std::reverse(names.begin(), names.end());
    return listingPath(names);
}

std::string streamText(const TMemoryStream& stream) {
    return std::string(stream.bytes().begin(), stream.bytes().end());
}

constexpr KnownOption kWipeOptions[] = {{"--scenario", true}, {"--yes", false}};
constexpr KnownOption kReportOptions[] = {{"--html", false}, {"--text", false}, {"--scenario", true},
                                          {"--title", true}, {"--fs", true},    {"--partition", true},
                                          {"--offset", true}};
constexpr KnownOption kSearchOptions[] = {{"--name", true}, {"--fuzzy", false},    {"--scenario", true},
                                          {"--fs", true},   {"--partition", true}, {"--offset", true}};

std::optional<std::optional<TScanType>> scenarioOf(std::string_view command, const CommandLine& line,
                                                   std::ostream& err) {
    if (!line.has("--scenario")) return std::optional<TScanType>();
    const std::optional<TScanType> type = parseScenario(line.value("--scenario"));
    if (!type || isCarveScenario(line.value("--scenario"))) {
        refuseArguments(command,
                        "unknown scenario " + line.value("--scenario") + " (deleted, lost or volumes)", err);
        return std::nullopt;
    }
    return type;
}

// --partition or --offset, checked against the scenario; nullopt after the complaint.
std::optional<VolumePlace> placeOf(std::string_view command, const CommandLine& line,
                                   std::optional<TScanType> scenario, std::ostream& err) {
    VolumePlace place;
    std::optional<std::string> why = parseVolumePlace(line, place);
    if (!why && scenario) why = refusedScanPlace(*scenario, place);
    if (!why) return place;
    refuseArguments(command, *why, err);
    return std::nullopt;
}

// --fs, as every command reads it; nullopt after the complaint.
std::optional<std::optional<uint32_t>> fileSystemsOf(std::string_view command, const CommandLine& line,
                                                     std::ostream& err) {
    std::optional<uint32_t> fileSystems;
    if (const std::optional<std::string> why = parseFileSystemOption(line, fileSystems)) {
        refuseArguments(command, *why, err);
        return std::nullopt;
    }
    return fileSystems;
}

// Over a scan's finds a deleted item's damage counts; over the live volume it is a note.
DeletedDamage deletedDamageOf(std::optional<TScanType> scenario) {
    return scenario ? DeletedDamage::Failure : DeletedDamage::Note;
}

}  // namespace

int wipeCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::optional<CommandLine> line = parseCommandLine("wipe", args, kWipeOptions, err);
    if (!line) return 2;
    if (line->positional.size() < 2) return refuseArguments("wipe", "an image and the items to wipe", err);
    if (line->value("--scenario") != "deleted")
        return refuseArguments("wipe", "--scenario deleted: the items are deleted ones a scan finds", err);
    const std::string image = line->positional.front();
    const std::vector<std::string> paths(line->positional.begin() + 1, line->positional.end());
    if (!line->has("--yes"))
        return refuseArguments(
            "wipe", "this overwrites the data and entries of the items in " + image + "; add --yes to go on",
            err);
    ItemSource source(err);
    TVolumeItem* root =
        source.open("wipe", image, VolumePlace{}, TScanType::scanDeletedFiles, std::nullopt, err);
    if (!root) return 1;
    TVolumeItemList selection;
    bool ok = selectItems("wipe", root, paths, selection, err);
    TRecovery& engine = source.engine();
    TMemoryStream report;
    TWipeParams& params = engine.getWipeParams();
    params.createReport = true;
    params.reportStream = &report;
    params.reportHeader = "Wipe report: " + image;
    source.observer().beginTask(tr("other_wipingfiles"));
    ok = runInWorker(engine, [&] { return engine.startWipeThread(selection); }) && ok;
    params.reportStream = nullptr;
    out << streamText(report);
    return ok && !source.scanUnreadable() ? 0 : 1;
}

int reportCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::optional<CommandLine> line = parseCommandLine("report", args, kReportOptions, err);
    if (!line) return 2;
    if (line->positional.empty()) return refuseArguments("report", "no image or folder given", err);
    if (line->has("--html") == line->has("--text")) return refuseArguments("report", "--html or --text", err);
    const auto scenario = scenarioOf("report", *line, err);
    if (!scenario) return 2;
    const std::optional<VolumePlace> place = placeOf("report", *line, *scenario, err);
    if (!place) return 2;
    const auto fileSystems = fileSystemsOf("report", *line, err);
    if (!fileSystems) return 2;
    const std::string sourcePath = line->positional.front();
    const std::vector<std::string> paths(line->positional.begin() + 1, line->positional.end());
    ItemSource source(err);
    TVolumeItem* root = source.open("report", sourcePath, *place, *scenario, *fileSystems, err);
    if (!root) return source.argumentsRefused() ? 2 : 1;
    bool ok = !source.scanUnreadable();
    TVolumeItemList selection;
    if (!selectItems("report", root, paths, selection, err)) ok = false;
    TRecovery& engine = source.engine();
    TMemoryStream stream;
    TTextReaderWriter writer(stream);
    const std::string title = line->has("--title") ? line->value("--title") : "Folder report: " + sourcePath;
    const bool html = line->has("--html");
    source.observer().beginTask(tr("other_addingtoreport"));
    ok = runInWorker(
             engine,
             [&] { return engine.startCreateFolderReportThread(selection, &writer, title, "", html); }) &&
         ok;
    out << streamText(stream);
    // What the report went through, as ls says it: a folder it could not read whole is not whole in it.
    if (paths.empty() && source.tellRoot(*root, "report: ", sourcePath, *scenario, err)) ok = false;
    if (tellTreeFaults(*root, false, "report: ", deletedDamageOf(*scenario), err)) ok = false;
    return ok ? 0 : 1;
}

int searchCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::optional<CommandLine> line = parseCommandLine("search", args, kSearchOptions, err);
    if (!line) return 2;
    if (line->positional.size() != 1) return refuseArguments("search", "one image or folder", err);
    if (!line->has("--name")) return refuseArguments("search", "--name TEXT is missing", err);
    const auto scenario = scenarioOf("search", *line, err);
    if (!scenario) return 2;
    const std::optional<VolumePlace> place = placeOf("search", *line, *scenario, err);
    if (!place) return 2;
    const auto fileSystems = fileSystemsOf("search", *line, err);
    if (!fileSystems) return 2;
    ItemSource source(err);
    TVolumeItem* root = source.open("search", line->positional.front(), *place, *scenario, *fileSystems, err);
    if (!root) return source.argumentsRefused() ? 2 : 1;
    TRecovery& engine = source.engine();
    if (root != engine.getRootItem())
        return refuseArguments("search", "search reads images, not folders", err);
    // The search goes through every folder: what could not be read of them may hold names it misses. They
    // are listed first, and stay listed for the search.
    bool whole = !source.scanUnreadable();
    if (source.tellRoot(*root, "search: ", line->positional.front(), *scenario, err)) whole = false;
    if (tellTreeFaults(*root, true, "search: ", deletedDamageOf(*scenario), err)) whole = false;
    engine.setOption(line->has("--fuzzy"), roFuzzySearch);
    const std::string pattern = line->value("--name");
    source.observer().beginTask(tr("other_searchingitems"));
    if (!runInWorker(engine, [&] { return engine.startSearchItemsThread(pattern); })) return 1;
    TVolumeItem* results = engine.searchResultsFolder();
    std::vector<std::string> hits;
    for (int32_t i = 0; results && i < results->getChildCount(true); ++i)
        if (TVolumeItem* hit = results->getChild(i, true))
            hits.push_back(pathBelow(hit, engine.getRootItem()));
    std::sort(hits.begin(), hits.end());
    for (const std::string& hit : hits) out << hit << '\n';
    return whole ? 0 : 1;
}

}  // namespace salvor::probe
