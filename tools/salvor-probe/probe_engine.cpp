/*
 * Connects the probe's commands to the recovery engine: command-line words become scan types,
 * file-system sets and items of a tree, and what the engine reports becomes lines on an error
 * stream. A scan passes through scanInWorker, which sets the readers, the filter and the type,
 * lets runInWorker wait for the thread, and then tells what was not read or placed. All of it
 * shares one interrupt flag, set by the signal handler and handed to the engine through the
 * observer's progress answer. catchInterrupt has to be called before Ctrl-C reaches that flag.
 */
#include "tools/salvor-probe/probe_engine.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>

#include "core/data_folders.h"
#include "core/format.h"
#include "core/language.h"
#include "core/recovery_statistic.h"
#include "engine/mounter.h"
#include "engine/recovery_thread.h"
#include "engine/scan_defaults.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "engine/volume_item_list.h"
#include "tools/salvor-probe/item_listing.h"

namespace salvor::probe {

namespace {

std::atomic<bool> gInterrupted{false};

void onInterrupt(int) {
    // The first Ctrl-C only sets the flag, so the work can stop at its next progress report. A
    // second one finds the flag set and ends the process at once, without destructors or flushing.
    if (gInterrupted.exchange(true)) std::_Exit(130);
}

std::string lower(std::string s) {
    // Taken as unsigned char because std::tolower is undefined for negative values, which a plain
    // char may hold for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Without --fs the scan gets the file systems the window presets for the same source: the one found
// on a volume (with the carving only where the settings switch it on for that file system), the carving
// for a deleted-file scan of a whole disk. Where no file system is found the window adds the list of the
// media type the user picked; the probe, which has none, keeps every reader of the engine then.
void applySourceDefaults(TRecovery& engine, const TDisk& disk, TScanType type, const std::string& lead,
                         std::ostream& err) {
    TFileSystemType mounted = TFileSystemType::None;
    // Relies on the order of the enum: types from scanLostVolumes on skip the trial mount, and
    // mounted stays None for them.
    if (type < TScanType::scanLostVolumes) {
        std::unique_ptr<TVolume> volume;
        TFileSystemType found = TFileSystemType::None;
        try {
            // The volume serves only to learn the file system and is dropped at the end of this
            // block. found is copied on success alone, so whatever a failed attempt leaves in it
            // has no effect.
            if (engine.getMounter().automount(engine.getDisk(), false, found, volume)) mounted = found;
        } catch (const std::exception& e) {
            err << lead << "no file system could be mounted to choose the readers: " << e.what() << "\n";
        }
    }
    // The window lists an image with a partition table as a whole disk, one on which a file system
    // mounts as a volume.
    const bool wholeDisk =
        disk.isWholePhysicalDisk() && (disk.getPartitionCount() > 0 || mounted == TFileSystemType::None);
    const FileSystemDefaults defaults = sourceScanDefaults(configSettingReader(), type, mounted, wholeDisk);
    engine.setOption(defaults.quickScan, roQuickScan);
    uint32_t fileSystems = defaults.fileSystems;
    // Adds the engine's present set to the defaults instead of replacing it, so a source without a
    // known file system is searched with both.
    if (mounted == TFileSystemType::None) fileSystems |= engine.getFileSystems();
    engine.setFileSystems(fileSystems);
    err << lead << "file systems " << fileSystemNames(fileSystems) << "\n";
}

}  // namespace

void ProbeObserver::beginTask(std::string task) {
    fStep = std::move(task);
    // Forgets the last task's figure; a leftover 100 would keep RecoveryThreadFinished silent
    // about this one.
    fLastPercent = -1;
}

bool ProbeObserver::RecoveryProgress(double percent) {
    // A negative percentage prints nothing, but the answer below still carries a Ctrl-C to the
    // engine: false asks it to stop.
    if (percent >= 0) {
        fErr << fStep << Format(" %.1f%%\n", percent);
        fLastPercent = percent;
    }
    fErr.flush();
    return !interrupted();
}

void ProbeObserver::RecoveryThreadFinished(TRecoveryThread* thread) {
    if (fLastPercent >= 100) return;
    const bool failed = thread && !thread->getSuccess();
    // A normal end needs no line. With fStep "Scanning" and a last report of 42, a Ctrl-C gives
    // "Scanning stopped at 42.0%: cancelled"; where the thread failed as well, the cancelling is
    // what is named.
    if (!interrupted() && !failed) return;
    fErr << fStep << " stopped";
    if (fLastPercent >= 0) fErr << Format(" at %.1f%%", fLastPercent);
    fErr << (interrupted() ? ": cancelled\n" : ": an error ended it\n");
    fErr.flush();
}

TConfirmAnswer ProbeObserver::RecoveryConfirmOverwrite(const std::string& fileName) {
    fErr << "exists: " << fileName << (overwriteAnswer == kConfirmYes ? " (overwritten)\n" : " (skipped)\n");
    return overwriteAnswer;
}

void ProbeObserver::diskListChanged() {
    fErr << "the disk list changed\n";
}

void ProbeObserver::RecoveryTranslate(const std::string& key, std::string& text) {
    // The engine's texts stand in the language file under its own prefix.
    const std::string engineKey = "core_" + key;
    text = tr(engineKey);
}

void ProbeObserver::RecoveryInfoMsg(const std::string& text, int32_t) {
    fErr << text << "\n";
    // "Scanning ..." names the step that the progress reports of; "Done" ends it.
    if (!text.empty()) fStep = text;
}

int32_t ProbeObserver::RecoveryDiskFull(const std::string& path, int64_t requiredBytes) {
    // Nobody to choose another folder: the file is left out (and named at the end), and what fits of the
    // rest is still saved.
    fErr << "target full at " << path << " (" << requiredBytes << " bytes to save): left out\n";
    return kDiskFullGoOn;
}

void ProbeObserver::RecoveryCounters(const TRecoveryStatistic& s) {
    fErr << Format("found: files=%d folders=%d volumes=%d disks=%d\n", s.TotalFilesFound.load(),
                   s.TotalFoldersFound.load(), s.TotalVolumesFound.load(), s.TotalDisksFound.load());
}

void loadLanguage(int argc, const char* const* argv) {
    setProgramArgs(argc, argv);
    Language().setliffoldername("lang");
}

void catchInterrupt() {
    std::signal(SIGINT, onInterrupt);
}

bool interrupted() {
    return gInterrupted.load();
}

// Blocks until the thread has finished. The shared pointer held here keeps the thread object alive
// for the last line, even if the engine has let go of it by then. A start that gives no thread
// counts as a failure.
bool runInWorker(TRecovery& engine, const std::function<std::shared_ptr<TRecoveryThread>()>& start) {
    std::shared_ptr<TRecoveryThread> worker = start();
    if (!worker) return false;
    engine.events().waitUntil([&] { return worker->isFinished(); });
    engine.waitForActiveRecoveryThread();
    return worker->getSuccess();
}

bool tellScanUnreadable(const TRecovery& engine, const std::string& lead, std::ostream& err) {
    constexpr size_t kRangesNamed = 8;
    const uint64_t blocks = engine.getStatistic().UnreadableBlocks.load();
    if (blocks == 0) return false;
    const std::vector<TBadBlockEntry> ranges = engine.getScanUnreadableBlocks();
    err << lead << blocks << " block(s) of the disk could not be read, so what they hold was not searched";
    // Ranges include both ends: 10 to 12 and 40 to 40 print as ": blocks 10-12, 40". Of 11 ranges
    // the first 8 are named, followed by "and 3 more range(s)".
    for (size_t i = 0; i < ranges.size() && i < kRangesNamed; ++i) {
        err << (i == 0 ? ": blocks " : ", ") << ranges[i].fromBlock;
        if (ranges[i].toBlock != ranges[i].fromBlock) err << "-" << ranges[i].toBlock;
    }
    if (ranges.size() > kRangesNamed) err << " and " << ranges.size() - kRangesNamed << " more range(s)";
    if (const TCachedDisk* disk = engine.getDisk()) err << " (" << disk->getBlockSize() << " bytes each)";
    err << "\n";
    return true;
}

bool tellScanUnplaced(const TRecovery& engine, const std::string& lead, std::ostream& err) {
    const uint64_t records = engine.getStatistic().UnplacedRecords.load();
    const uint64_t unlisted = engine.getStatistic().UnlistedRecords.load();
    if (records > 0)
        err << lead << records
            << " record(s) found fit no volume found: they are listed in a volume of their own at the disk's "
               "start, where their folders and contents may be wrong\n";
    if (unlisted > 0)
        err << lead << unlisted
            << " record(s) found keep their name in records that no volume found reads: they are not listed "
               "(what such a folder holds is listed below a folder named by its record number)\n";
    return records > 0 || unlisted > 0;
}

ScanOutcome scanInWorker(TRecovery& engine, const TDisk& disk, const ScanRequest& request,
                         const std::string& lead, std::ostream& err) {
    // The carving wins over a list given with --fs, and the list over the defaults. All settings
    // are made before the thread starts.
    if (request.carve)
        engine.setFileSystems(carveFileSystems());
    else if (request.fileSystems)
        engine.setFileSystems(*request.fileSystems);
    else
        applySourceDefaults(engine, disk, request.type, lead, err);
    if (request.mime) engine.setMimeFilter(*request.mime);
    engine.setScanType(request.type);
    ScanOutcome outcome;
    outcome.finished = runInWorker(engine, [&] { return engine.startScanThread(); });
    if (!outcome.finished) err << lead << (interrupted() ? "cancelled" : "the scan did not finish") << "\n";
    // Asked for after a cancelled or failed scan too, since what was found until then may still be
    // listed.
    outcome.unreadable = tellScanUnreadable(engine, lead, err);
    outcome.unplaced = tellScanUnplaced(engine, lead, err);
    return outcome;
}

std::optional<std::string> refusedScanPlace(TScanType type, const VolumePlace& place) {
    if (type != TScanType::scanLostVolumes || !place.given()) return std::nullopt;
    return "the volumes scenario searches the whole disk; --partition and --offset are for the others";
}

std::optional<TScanType> parseScenario(const std::string& word) {
    const std::string w = lower(word);
    if (w == "deleted") return TScanType::scanDeletedFiles;
    if (w == "lost") return TScanType::scanLostFiles;
    if (w == "volumes") return TScanType::scanLostVolumes;
    // The same type as "lost": the engine sees the difference only in the file systems set, so a
    // caller also has to ask isCarveScenario.
    if (w == "carve") return TScanType::scanLostFiles;
    return std::nullopt;
}

bool isCarveScenario(const std::string& word) {
    return lower(word) == "carve";
}

std::string scanTaskKey(TScanType type, bool carve) {
    // The carving alone finds files by their content, not the lost files of a file system.
    return carve ? "core_scantype_carving" : "core_scantype_" + std::string(ScanTypeName(type));
}

uint32_t carveFileSystems() {
    return 1u << static_cast<uint32_t>(TFileSystemType::Raw);
}

// One bit per type number, names in any case, empty pieces skipped. An unknown name gives nullopt,
// while a list without names, such as ",", gives an empty set, so callers have to test for both.
std::optional<uint32_t> parseFileSystems(const std::string& list) {
    uint32_t set = 0;
    size_t start = 0;
    while (start <= list.size()) {
        // Without a further comma, find gives npos and min turns it into the length. For "fat,raw"
        // the pieces end at 3 and 7; start then becomes 8, past the length, and the loop ends.
        const size_t comma = std::min(list.find(',', start), list.size());
        const std::string name = lower(list.substr(start, comma - start));
        start = comma + 1;
        if (name.empty()) continue;
        bool known = false;
        for (int32_t t = 0; t < kFileSystemTypeCount; ++t) {
            if (lower(kFileSystemTypeNames[static_cast<size_t>(t)]) == name || (name == "ext" && t == 5)) {
                set |= 1u << static_cast<uint32_t>(t);
                known = true;
            }
        }
        if (!known) return std::nullopt;
    }
    return set;
}

// The returned text is the complaint, so nullopt means success. Without --fs the caller's
// fileSystems is left as it was.
std::optional<std::string> parseFileSystemOption(const CommandLine& line,
                                                 std::optional<uint32_t>& fileSystems) {
    if (!line.has("--fs")) return std::nullopt;
    const std::string list = line.value("--fs");
    fileSystems = parseFileSystems(list);
    if (fileSystems && *fileSystems != 0) return std::nullopt;
    // The first name that is none, for the complaint.
    std::string unknown;
    for (size_t start = 0; start <= list.size() && unknown.empty();) {
        const size_t comma = std::min(list.find(',', start), list.size());
        const std::string name = list.substr(start, comma - start);
        if (!name.empty() && !parseFileSystems(name)) unknown = name;
        start = comma + 1;
    }
    // Leaves no empty set behind, which scanInWorker would take as a choice made.
    fileSystems.reset();
    if (unknown.empty()) return "--fs wants file-system names (FAT,NTFS,ExFAT,ext,ISO,HFS,Raw)";
    return "unknown file system " + unknown + " in --fs " + list + " (FAT,NTFS,ExFAT,ext,ISO,HFS,Raw)";
}

std::string fileSystemNames(uint32_t fileSystems) {
    std::string names;
    for (int32_t t = 0; t < kFileSystemTypeCount; ++t)
        if (fileSystems & fsBit(static_cast<TFileSystemType>(t)))
            names += (names.empty() ? "" : ",") + std::string(kFileSystemTypeNames[static_cast<size_t>(t)]);
    return names;
}

// Walks down one name at a time, loading only the folders on the way. A path without names, such
// as "/", gives root itself; a name not found gives null.
TVolumeItem* findItemByPath(TVolumeItem* root, const std::string& path) {
    TVolumeItem* item = root;
    size_t start = 0;
    while (item && start < path.size()) {
        const size_t slash = std::min(path.find('/', start), path.size());
        const std::string name = path.substr(start, slash - start);
        start = slash + 1;
        if (name.empty()) continue;
        item->loadChildren();
        // A name as the listing prints it (escaped: a "/" of the name as \x2F), else as it is.
        TVolumeItem* found = nullptr;
        TVolumeItem* same = nullptr;
        for (int32_t i = 0; i < item->getChildCount(true) && !found; ++i) {
            TVolumeItem* child = item->getChild(i, true);
            if (!child) continue;
            // The printed form wins over the raw one. Typed a\tb finds the name holding a real
            // tab, even if a sibling with a literal backslash and t comes first; that sibling is
            // listed as a\\tb.
            if (escapeListingName(child->getName()) == name)
                found = child;
            else if (!same && child->getName() == name)
                same = child;
        }
        item = found ? found : same;
    }
    return item;
}

bool selectItems(std::string_view command, TVolumeItem* root, const std::vector<std::string>& paths,
                 TVolumeItemList& selection, std::ostream& err) {
    bool ok = true;
    if (paths.empty()) {
        root->loadChildren();
        for (int32_t i = 0; i < root->getChildCount(true); ++i)
            if (TVolumeItem* child = root->getChild(i, true)) selection.add(child);
    }
    for (const std::string& path : paths) {
        TVolumeItem* item = findItemByPath(root, path);
        // The root cannot be picked by a path; leaving out all paths selects its children instead.
        // A bad path is named and the others are still added, so the selection may be partly
        // filled when false is returned.
        if (!item || item == root) {
            err << command << ": " << path << ": no such item\n";
            ok = false;
            continue;
        }
        selection.add(item);
    }
    return ok;
}

}  // namespace salvor::probe
