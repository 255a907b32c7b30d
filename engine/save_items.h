#pragma once
// Saving items into a target folder: the selection's items land directly in the folder, each folder
// with its whole subtree below it. Every file and folder is made inside the target through its folder
// descriptor, under a sanitized name (platform/target_folder.h): whatever names a scanned disk holds,
// nothing is written outside the target, and a symlink planted there is never written through.
//
// Runs on the save worker; questions (overwrite, disk full) and progress go through the parameters'
// callbacks, which the engine installs.

#include <string>
#include <vector>

#include "engine/operation.h"
#include "engine/recovery_types.h"
#include "engine/volume_item_list.h"

namespace salvor {

class TVolumeItem;
class TSaveParams;
class TCalcOverAllSizeParams;
class TargetFolder;

// The file a save is writing, handed to the item's PreSave and PostSave (their save argument):
// the folder it is made in, held by its descriptor, so that what a reader writes
// beside the file (streams, a raw EFS backup) is made there and never through a symlink; and what the
// save is to report about the file beyond "saved".
class SaveTarget {
public:
    enum class Outcome {
        Saved,             // the data was written (by the save or by the reader)
        SavedAsEfsBackup,  // only the raw EFS backup was written; it needs the EFS import of Windows
        Failed,            // the reader wrote the file itself and failed
    };

    SaveTarget(const TargetFolder& folder, std::string fileName)
        : fFolder(folder), fFileName(std::move(fileName)) {}

    const TargetFolder& folder() const { return fFolder; }
    // The file's name in folder (sanitized, renamed when its name was taken).
    const std::string& fileName() const { return fFileName; }
    // The file's path, for log lines and for matching a hook's destination.
    std::string path() const;

    Outcome outcome() const { return fOutcome; }
    const std::string& backupName() const { return fBackupName; }
    void setSaved() { fOutcome = Outcome::Saved; }
    // The backup's name in folder.
    void setSavedAsEfsBackup(std::string backupName);
    void setFailed() { fOutcome = Outcome::Failed; }
    // The save took another free name for the file after PreSave.
    void setFileName(std::string fileName) { fFileName = std::move(fileName); }
    // A stream of the file that could not be written beside it.
    void addStreamNotSaved(std::string streamName) { fStreamsNotSaved.push_back(std::move(streamName)); }
    const std::vector<std::string>& streamsNotSaved() const { return fStreamsNotSaved; }

private:
    const TargetFolder& fFolder;
    std::string fFileName;
    Outcome fOutcome = Outcome::Saved;
    std::string fBackupName;
    std::vector<std::string> fStreamsNotSaved;
};

// Saves the item (with its subtree) into params.destination. True unless the save was cancelled, a
// folder could not be made or the item could not be saved whole; failures are counted in
// params.errorCount.
bool saveItem(TVolumeItem* item, TSaveParams& params);
// Saves every listed item; stops before the next item once cancelled. An exception of one item is
// logged and counted, and the next item follows.
void saveItems(const TVolumeItemList& list, TSaveParams& params);

// The save of a selection as an operation: sums the selection first (roUseOverallSize), refuses a save
// the destination has no room for (roCheckDiskFullOnSave), then saves every item into the destination.
// The parameters belong to the caller (with its handlers for progress and questions installed) and
// outlive the run; they hold the outcome afterwards. True when nothing failed and nothing was cancelled.
class SaveOperation final : public Operation {
public:
    SALVOR_CLASS_NAME(SaveOperation)
    SaveOperation(const TVolumeItemList& items, std::string destination, TRecoveryOptions options,
                  TSaveParams& params, TCalcOverAllSizeParams& totals)
        : fItems(items), fDestination(std::move(destination)), fOptions(options), fParams(params),
          fTotals(totals) {}

    bool run(OperationContext& context) override;

private:
    // Sums the selection and checks the free space; false when cancelled or refused.
    bool sumSelection(OperationContext& context);
    void logOutcome() const;

    TVolumeItemList fItems;
    std::string fDestination;
    TRecoveryOptions fOptions;
    TSaveParams& fParams;
    TCalcOverAllSizeParams& fTotals;
};

}  // namespace salvor
