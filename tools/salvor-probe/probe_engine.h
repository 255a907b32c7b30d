#pragma once
// What the probe's commands that run the engine share: a headless observer that answers the engine's
// questions from the command line and reports to standard error, running an operation in the engine's
// worker with this thread as the GUI thread, the scan that every command runs alike, and the command-line
// words for scenarios and file systems.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/language.h"
#include "engine/recovery.h"
#include "engine/recovery_observer.h"
#include "tools/salvor-probe/probe_options.h"

namespace salvor::probe {

// Everything it writes is for a person: the engine's texts come through the translation table (the
// engine's keys under "core_"), progress lines read "<what runs> 42.0%". An operation that went through
// its work ends on a "100.0%" line (the engine's last figure); one that stopped short ends on
// "<what runs> stopped at 42.0%: <why>".
class ProbeObserver : public IRecoveryObserver {
public:
    // task: the translated name of the operation, shown in progress lines until the engine names its step.
    ProbeObserver(std::ostream& err, std::string task) : fErr(err), fStep(std::move(task)) {}

    // The answer to every overwrite question.
    TConfirmAnswer overwriteAnswer = kConfirmNo;

    // The next operation of the same engine: its name for the progress lines; the figures of the one
    // before are forgotten.
    void beginTask(std::string task);

    bool RecoveryProgress(double percent) override;
    void RecoveryLogMsg(TLogLevel, const std::string&) override {}
    void RecoveryThreadFinished(TRecoveryThread* thread) override;
    void RecoveryStatusMsg(const std::string&) override {}
    TConfirmAnswer RecoveryConfirmOverwrite(const std::string& fileName) override;
    void diskListChanged() override;
    void RecoverySearchItemsFound(TVolumeItem*) override {}
    void RecoveryTranslate(const std::string& key, std::string& text) override;
    void RecoveryInfoMsg(const std::string& text, int32_t value) override;
    int32_t RecoveryDiskFull(const std::string& path, int64_t requiredBytes) override;
    void RecoveryCounters(const TRecoveryStatistic& statistic) override;

private:
    std::ostream& fErr;
    std::string fStep;
    double fLastPercent = -1;  // the last figure printed, -1 before the first
};

// Loads the language texts (lang/en.lif beside the program or in the source tree; -lang CODE picks
// another language) for the whole run.
void loadLanguage(int argc, const char* const* argv);

// Ctrl-C cancels the running operation at its next progress event (a second one ends the probe).
void catchInterrupt();
bool interrupted();

// Starts the operation's worker and serves its events here until it has finished; its success flag.
bool runInWorker(TRecovery& engine, const std::function<std::shared_ptr<TRecoveryThread>()>& start);

// Names on err (after lead) the blocks of the disk that the engine's last scan could not read, counted
// as its statistic counts them; whether there were any, which makes the exit code 1.
bool tellScanUnreadable(const TRecovery& engine, const std::string& lead, std::ostream& err);
// The records the scan found that fit no volume it found, listed in volumes of their own whose place is a
// guess, and those it could not list for want of their name; whether there were any, which makes the exit
// code 1.
bool tellScanUnplaced(const TRecovery& engine, const std::string& lead, std::ostream& err);

// What a command asks a scan for.
struct ScanRequest {
    TScanType type = TScanType::scanDeletedFiles;
    bool carve = false;                   // the lost-file scan with the carving alone
    std::optional<uint32_t> fileSystems;  // --fs; without it (and but for carve) the source's defaults
    std::optional<std::string> mime;      // the types the carving looks for
};

// How a scan went: whether it ran to its end, whether blocks it went over could not be read, and whether
// records it found fit no volume or could not be listed (tellScanUnplaced).
struct ScanOutcome {
    bool finished = false;
    bool unreadable = false;
    bool unplaced = false;
};

// The one scan of every command that scans (scan, save, report, search, wipe), as the program runs it in
// its worker, of the engine's disk (set by the caller; disk is the one it was given): the file systems
// asked for, or those the window presets for the source, named on err. A scan that did not finish and the
// blocks it could not read (tellScanUnreadable) are said on err, each line led by lead ("save: ").
ScanOutcome scanInWorker(TRecovery& engine, const TDisk& disk, const ScanRequest& request,
                         const std::string& lead, std::ostream& err);

// The complaint where a scan of the scenario cannot read at the place: the lost-volume scan searches the
// whole disk.
std::optional<std::string> refusedScanPlace(TScanType type, const VolumePlace& place);

// "deleted", "lost", "volumes", and "carve": the lost-file scan with the carving alone.
std::optional<TScanType> parseScenario(const std::string& word);
bool isCarveScenario(const std::string& word);
// The language key of what a scan of the scenario does ("Scanning for deleted files").
std::string scanTaskKey(TScanType type, bool carve);
// The file-system set of the carve scenario.
uint32_t carveFileSystems();
// A comma-separated list of file-system names ("FAT,NTFS,EXT2/3,Raw"; any letter case; "ext" for
// EXT2/3) as the engine's set; nullopt for an unknown name.
std::optional<uint32_t> parseFileSystems(const std::string& list);
// --fs LIST, one option for every command that takes it: the file systems the command reads the image
// with. The volume at the place is mounted only as one of them (a browse: ls, and save, report and search
// without --scenario) and a scan searches with their readers alone. Leaves fileSystems empty where the
// option is not given; the complaint (for refuseArguments) for an unknown name or an empty list.
std::optional<std::string> parseFileSystemOption(const CommandLine& line,
                                                 std::optional<uint32_t>& fileSystems);
// Said where --fs comes with a folder.
inline constexpr const char* kFolderHasNoFileSystems = "a folder is read as it is; --fs is for images";
// The names of the set's file systems, joined by commas ("FAT,NTFS").
std::string fileSystemNames(uint32_t fileSystems);

// The item at a path of names below root ("docs/a.txt"), each as a listing prints it (a "/" of the name
// as \x2F, controls escaped) or as it is; nullptr when a name is not there.
TVolumeItem* findItemByPath(TVolumeItem* root, const std::string& path);
// Adds the items at the paths below root, or root's children when no path is given, to the selection;
// false when a path is unknown (each such path is named on err after the command's name).
bool selectItems(std::string_view command, TVolumeItem* root, const std::vector<std::string>& paths,
                 TVolumeItemList& selection, std::ostream& err);

}  // namespace salvor::probe
