#pragma once
// The parameter objects of the long operations: option copy, progress/cancel/item callbacks, counters,
// and the settings of the size calculation, the save, the wipe and the scan. The engine owns one of
// each for its whole life; an operation resets it, installs the engine's handlers and hands it down to
// the items. Used by the one worker that runs the operation; the callbacks pass events on to the GUI.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base_object.h"
#include "engine/recovery_types.h"

namespace salvor {

class TVolumeItem;
class VolumeModelHost;
class TStream;
class TTextReaderWriter;
class TGeneralParams;

class TGeneralParams : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TGeneralParams)

    // (item, params): the item being handled and the parameters it is handled with.
    using ItemEvent = std::function<void(TVolumeItem* item, TGeneralParams& params)>;
    // True cancels; the caller stores the answer in cancelled.
    using CancelQuery = std::function<bool(TVolumeItem* item, TGeneralParams& params)>;

    explicit TGeneralParams(TRecoveryOptions options = 0);

    // Clears cancelled, the current item and name and the two counters; keeps the callbacks and options.
    virtual void Reset();

    bool hasOption(TRecoveryOption option) const { return (options & option) != 0; }

    // Helpers that call a callback when one is installed. checkCancel stores the answer in cancelled
    // and gives cancelled (which stays as it is without a query).
    void progress(TVolumeItem* item);
    bool checkCancel(TVolumeItem* item);
    void itemBegin(TVolumeItem* item);
    void itemDone(TVolumeItem* item);

    bool cancelled = false;
    ItemEvent OnProgress;
    CancelQuery OnCheckCancel;
    ItemEvent OnItemBegin;
    ItemEvent OnItemDone;
    TRecoveryOptions options = 0;
    TVolumeItem* currentItem = nullptr;  // not owned
    std::string currentName;
    int64_t bytesDone = 0;
    int64_t itemsDone = 0;
};

// The totals of a selection (files, folders, bytes).
class TCalcOverAllSizeParams : public TGeneralParams {
public:
    SALVOR_CLASS_NAME(TCalcOverAllSizeParams)
    explicit TCalcOverAllSizeParams(TRecoveryOptions options = 0);
    void Reset() override;

    // With it folders are summed through their whole subtree; without it a folder counts as one folder
    // and its own getSize.
    bool recursive = true;
    int64_t overallSize = 0;
    int64_t fileCount = 0;
    int64_t folderCount = 0;
};

class TSaveParams : public TGeneralParams {
public:
    SALVOR_CLASS_NAME(TSaveParams)
    // 0 = go on (the destination may have been changed), anything else = cancel.
    using DiskFullQuery = std::function<int32_t(TVolumeItem* item, TSaveParams& params)>;
    // 1 yes, 2 no, 3 cancel, 4 yes to all, 5 no to all.
    using OverwriteQuery = std::function<int32_t(TVolumeItem* item, TSaveParams& params)>;

    TSaveParams(void* buffer, int32_t bufferSize, TRecoveryOptions options = 0);
    void Reset() override;

    // A file or folder that could not be saved, and why in the user's words; files is how many files
    // it kept from the target (a folder that could not be made, the files below it).
    struct Failure {
        std::string path;
        std::string reason;
        int64_t files = 1;
        bool damaged = false;  // written, with zeros where the disk could not be read
    };
    // The failures named one by one unless the caller asks for more; the rest are only counted.
    static constexpr size_t kMaxNamedFailures = 20;

    // Counts its files into errorCount and names the failure while there is room.
    void addFailure(std::string path, std::string reason, int64_t files = 1);
    // A file written with zeros in place of what could not be read: a failure that is counted in
    // damagedCount too.
    void addDamaged(std::string path, std::string reason);
    // A deleted item whose damage is a note (deletedDamageIsNote): counted in deletedDamagedCount,
    // named while there is room.
    void addDeletedDamaged(std::string path, std::string reason);

    std::string destination;
    void* buffer = nullptr;  // the engine's working buffer, not owned
    int32_t bufferSize = 0;
    // Files that could not be saved (or not whole), with an empty folder that could not be made as one;
    // the first of the failures named in failures.
    int64_t errorCount = 0;
    std::vector<Failure> failures;
    // Of errorCount, the files written with zeros in place of data the disk could not give: they are
    // there, damaged, and named in failures with the unreadable byte ranges.
    int64_t damagedCount = 0;
    // Files written whole (by the save or by their reader) and their bytes. A file that failed, one
    // skipped at the user's word and one cut short by a cancel are not among them; itemsDone counts
    // every file handled.
    int64_t filesSaved = 0;
    int64_t bytesSaved = 0;
    // The folders files were written into (saved whole or damaged), in the order the save first wrote into
    // them, with how many went into each: more than one when the disk-full question chose another folder.
    struct WrittenFolder {
        std::string folder;
        int64_t files = 0;
    };
    std::vector<WrittenFolder> writtenFolders;
    // Counts a file written into folder.
    void addWritten(const std::string& folder);
    // Files saved only as their raw EFS backup, and alternate data streams that could not be saved
    // beside their file (neither counts as an error: the file's data is there).
    int32_t efsBackupCount = 0;
    int32_t streamsNotSaved = 0;
    // Entries left out because they hold no data to save: FIFOs, sockets, device nodes, symbolic links
    // (neither saved nor an error).
    int32_t skippedCount = 0;
    // Set by the caller and kept over Reset: a deleted item (or one in a deleted folder) flagged Damaged
    // is a note, not an error. A deleted file's clusters are free to be reused, so a save of a live
    // volume's whole tree passes over what they no longer hold; a save of a scan's finds, or of an item
    // the user named, counts its damage as any other.
    bool deletedDamageIsNote = false;
    // Set by the caller and kept over Reset: how many failures (and deleted items' notes) are named in
    // failures (deletedDamaged). A box shows the first few; a caller that names every one asks for more.
    size_t namedFailures = kMaxNamedFailures;
    // Such items: written as far as they go (a folder with what it lists), neither saved whole nor
    // errors; the first of them named in deletedDamaged.
    int64_t deletedDamagedCount = 0;
    std::vector<Failure> deletedDamaged;
    // What the status line shows when a file is done, when it ended other than plainly saved.
    std::string itemStatus;
    // Names a found volume's folder as the result views show it (by the volume's label or place), so
    // that its saved folder has the name the user saw; none: every folder by its item's name. Not owned.
    VolumeModelHost* shownNames = nullptr;
    DiskFullQuery OnDiskFull;
    OverwriteQuery OnConfirmOverwrite;
};

class TWipeParams : public TGeneralParams {
public:
    SALVOR_CLASS_NAME(TWipeParams)
    static constexpr int32_t kMethodZeros = 0;
    static constexpr int32_t kMethodRandom = 1;
    static constexpr int32_t kMethodToggleBits = 2;
    // What result holds after an item's wipe: 0 wiped, or one of these.
    static constexpr int32_t kResultWriteFailed = 3;
    static constexpr int32_t kResultNotWiped = 20;

    TWipeParams(void* buffer, int32_t bufferSize, TRecoveryOptions options = 0);
    void Reset() override;

    // Fills bufferSize bytes of the buffer by the method: 0 zeros, 1 random bytes, 2 0xAA; any other
    // method leaves the buffer as it is. Nothing without a buffer.
    void fillBuffer();

    bool createReport = false;
    TStream* reportStream = nullptr;            // supplied and freed by the caller
    std::string reportTimeStamp;                // "MM-DD-YYYY hh-nn-ss" of the start
    TTextReaderWriter* reportWriter = nullptr;  // alive only while the report is written; not owned
    std::string reportHeader;
    std::string reportFooter;
    int32_t method = kMethodToggleBits;
    int64_t foldersWithErrors = 0;
    int64_t foldersWiped = 0;
    int64_t filesWithErrors = 0;
    int64_t filesWiped = 0;
    void* buffer = nullptr;  // the engine's working buffer, not owned
    int32_t bufferSize = 0;
    int32_t result = 0;  // the result code of the last item's wipe
};

class TScanParams : public TGeneralParams {
public:
    SALVOR_CLASS_NAME(TScanParams)
    explicit TScanParams(TRecoveryOptions options = 0);

    // Logs the range and stores both percentages; start not below stop means the whole disk.
    void setScanRange(uint8_t start, uint8_t stop);
    // True when the percentages select a part of the disk (start below stop).
    bool hasScanRange() const { return startPercent < stopPercent; }

    // 0 skip the allocation blocks the mounted volume uses, 1 never skip them, 2 skip them in a
    // deleted-file scan only.
    int32_t skipUsedMode = 1;
    int64_t MaxLostFileSize = 0x7FFFFFFF;
    int64_t MinLostFileSize = 0;
    uint8_t startPercent = 0;
    uint8_t stopPercent = 0;
    // The step of the image, copy, refresh and disk-wipe operations.
    int32_t ScanBurstSize = 0x800000;
};

}  // namespace salvor
