// save SOURCE --to DIR [--scenario S] [--partition D.P | --offset BYTES] [--fs LIST]
// [--overwrite skip|rename|overwrite] [PATH...]: saves a selection through the engine's save, in its
// worker, as the program does. SOURCE is an image (the whole disk, one partition or the volume from an
// offset on; browsed, or scanned with --scenario as scan scans it) or a folder (read through the
// operating-system volume). Without PATHs everything found or listed is saved; a PATH names an item below
// the root ("docs/a.txt").

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file_access.h"
#include "core/language.h"
#include "disk/disk_manager.h"
#include "disk/unreadable_reads.h"
#include "engine/os_volume.h"
#include "engine/recovery.h"
#include "engine/recovery_params.h"
#include "engine/volume_item.h"
#include "engine/volume_item_list.h"
#include "tools/salvor-probe/commands.h"
#include "tools/salvor-probe/probe_engine.h"
#include "tools/salvor-probe/probe_options.h"
#include "tools/salvor-probe/probe_volume.h"

namespace salvor::probe {

namespace {

// The path with links and ".." resolved, also for a path not made yet.
std::string realPath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path resolved =
        std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    return ec ? std::string() : resolved.string();
}

bool inside(const std::string& path, const std::string& folder) {
    if (path.empty() || folder.empty()) return false;
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              (folder == "/" || path[folder.size()] == '/'));
}

// Failures named one by one, so that the errors counted are the lines that name them; past this many
// (a disk that fails all over), the rest are counted in a line of their own.
constexpr size_t kNamedFailures = 100000;

constexpr KnownOption kSaveOptions[] = {{"--to", true},        {"--scenario", true},  {"--fs", true},
                                        {"--overwrite", true}, {"--partition", true}, {"--offset", true}};

}  // namespace

int saveCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::optional<CommandLine> line = parseCommandLine("save", args, kSaveOptions, err);
    if (!line) return 2;
    if (line->positional.empty()) return refuseArguments("save", "no image or folder given", err);
    if (!line->has("--to")) return refuseArguments("save", "--to DIR is missing", err);
    const std::string source = line->positional.front();
    const std::vector<std::string> paths(line->positional.begin() + 1, line->positional.end());
    const std::string target = line->value("--to");
    const std::string scenario = line->value("--scenario");
    const std::string overwrite = line->has("--overwrite") ? line->value("--overwrite") : "rename";
    const std::optional<TScanType> type = scenario.empty() ? std::nullopt : parseScenario(scenario);
    const bool carve = isCarveScenario(scenario);
    if (target.empty()) return refuseArguments("save", "--to wants a folder", err);
    if (line->has("--scenario") && !type)
        return refuseArguments("save", "unknown scenario " + scenario + " (deleted, lost, volumes or carve)",
                               err);
    if (carve && line->has("--fs"))
        return refuseArguments("save", "carve saves what the carving finds; --fs is for the other scenarios",
                               err);
    std::optional<uint32_t> fileSystems;
    if (const std::optional<std::string> why = parseFileSystemOption(*line, fileSystems))
        return refuseArguments("save", *why, err);
    if (overwrite != "skip" && overwrite != "rename" && overwrite != "overwrite")
        return refuseArguments("save", "--overwrite wants skip, rename or overwrite, not " + overwrite, err);
    VolumePlace place;
    if (const std::optional<std::string> why = parseVolumePlace(*line, place))
        return refuseArguments("save", *why, err);
    if (const std::optional<std::string> why = type ? refusedScanPlace(*type, place) : std::nullopt)
        return refuseArguments("save", *why, err);
    const bool fromFolder = DirectoryExistsUNC(source);
    if (fromFolder && type) {
        return refuseArguments("save", "a folder is read as it is; --scenario is for images", err);
    }
    if (fromFolder && place.given())
        return refuseArguments("save", "a folder is read as it is; --partition and --offset are for images",
                               err);
    if (fromFolder && fileSystems) return refuseArguments("save", kFolderHasNoFileSystems, err);
    // Saving a folder into itself would list what it saves, again and again.
    if (fromFolder && inside(realPath(target), realPath(source))) {
        err << "save: " << target << " lies inside " << source << "\n";
        return 2;
    }
    auto manager = CreateDiskManager();
    int result = 0;
    {
        TRecovery engine;
        ProbeObserver observer(err, type ? tr(scanTaskKey(*type, carve)) : tr("other_savingfiles"));
        engine.setObserver(&observer);
        catchInterrupt();
        std::unique_ptr<TOSVolume> folderVolume;
        TVolumeItem* root = nullptr;
        TDisk* disk = nullptr;
        // Blocks the scan went over could not be read, or records it found fit no volume: one error of the
        // save.
        bool scanFault = false;
        if (fromFolder) {
            folderVolume = std::make_unique<TOSVolume>(source, &engine.getScanParams());
            if (folderVolume->mount(true)) root = folderVolume->getRootItem();
        } else {
            disk = openCommandDisk(*manager, source, place, manager->scanPartitionTables, "save: ", err);
            if (!disk) return 1;
            if (!engine.setDisk(disk)) {
                err << "save: " << source << ": cannot be opened (" << whyNotOpened(source) << ")\n";
                return 1;
            }
            if (!engine.isSavingPathSafe(target)) {
                err << "save: " << target << ": " << tr("other_cannotsavetovolume") << "\n";
                return 2;
            }
            if (type) {
                ScanRequest request{*type, carve, fileSystems, std::nullopt};
                const ScanOutcome scan = scanInWorker(engine, *disk, request, "save: ", err);
                if (!scan.finished) return 1;
                scanFault = scan.unreadable || scan.unplaced;
            } else {
                const UnreadableReadsScope looked;
                engine.openDiskAsVolume(true, fileSystems.value_or(kEveryFileSystem));
                if (!engine.getRootItem()) {
                    tellNoFileSystem(source, place, looked.ranges(), disk->getBlockSize(), "save: ", err,
                                     fileSystems);
                    return 1;
                }
            }
            root = engine.getRootItem();
        }
        if (!root) {
            err << "save: nothing to save in " << source << "\n";
            return 1;
        }
        // Made only now: a source that cannot be read, or a target on it, leaves nothing behind.
        if (!ForceDirectoriesUNC(target)) {
            err << "save: cannot make " << target << "\n";
            return 1;
        }

        TVolumeItemList selection;
        if (!selectItems("save", root, paths, selection, err)) result = 1;
        // Everything is saved only where the root could be read whole: a root that could not is one
        // error of the save (a scan's tree holds no such root; a deleted-file scan's volume has one).
        const bool rootFault =
            paths.empty() && (type ? *type == TScanType::scanDeletedFiles && !carve &&
                                         tellScannedRootFaults(engine, "save: ", source, err)
                                   : tellRootFaults(*root, "save: ", source, err));
        if (rootFault || scanFault) result = 1;

        engine.setSavePath(target);
        engine.setOption(overwrite == "rename", roAutoRename);
        engine.setOption(overwrite == "overwrite", roAutoOverwrite);
        observer.overwriteAnswer = overwrite == "overwrite" ? kConfirmYes : kConfirmNo;
        observer.beginTask(tr("other_savingfiles"));
        // Everything of the live volume: a deleted item's damage is a note. An item named, or a scan's finds,
        // count it as any other.
        engine.getSaveParams().deletedDamageIsNote = paths.empty() && !type;
        engine.getSaveParams().namedFailures = kNamedFailures;
        if (!runInWorker(engine, [&] { return engine.startSaveThread(selection); })) result = 1;
        // Files count when written whole; each failure is named before the summary (a folder that could not
        // be made with the files it held).
        const TSaveParams& saved = engine.getSaveParams();
        int64_t named = 0;
        for (const TSaveParams::Failure& f : saved.failures) {
            err << (f.damaged ? "damaged: " : "not saved: ") << f.path << ": " << f.reason << "\n";
            named += std::max<int64_t>(f.files, 1);
        }
        if (saved.errorCount > named)
            err << "save: " << saved.errorCount - named << " more error(s), not named here\n";
        for (const TSaveParams::Failure& f : saved.deletedDamaged)
            err << "note: deleted item " << f.path << ": " << f.reason << "\n";
        if (saved.deletedDamagedCount > static_cast<int64_t>(saved.deletedDamaged.size()))
            err << "save: note: "
                << saved.deletedDamagedCount - static_cast<int64_t>(saved.deletedDamaged.size())
                << " more deleted item(s) damaged, not named here\n";
        err << "saved: " << saved.filesSaved << " file(s), " << saved.bytesSaved << " bytes, "
            << saved.errorCount + (rootFault ? 1 : 0) + (scanFault ? 1 : 0) << " error(s)";
        if (saved.damagedCount > 0) err << ", " << saved.damagedCount << " saved damaged";
        if (saved.efsBackupCount > 0) err << ", " << saved.efsBackupCount << " saved as EFS backup";
        if (saved.streamsNotSaved > 0) err << ", " << saved.streamsNotSaved << " stream(s) not saved";
        if (saved.skippedCount > 0) err << ", " << saved.skippedCount << " special file(s) skipped";
        if (saved.deletedDamagedCount > 0)
            err << ", " << saved.deletedDamagedCount
                << " deleted item(s) damaged, written as found (their clusters are free to be reused: no "
                   "error)";
        err << (interrupted() ? ", cancelled" : "") << "\n";
        engine.setDisk(nullptr);
    }
    manager->clearDisks();
    out.flush();
    return result;
}

}  // namespace salvor::probe
