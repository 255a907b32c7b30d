#pragma once
// What the window says when a worker has ended and what it does next: the boxes (caption, text, kind)
// and the page changes, decided from the worker's kind and what the engine counted. Plain data without
// Qt; the main window shows the boxes through its question interface and applies the rest.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "disk/disk.h"
#include "engine/recovery_types.h"
#include "ui/dialogs.h"

namespace salvor {

// The worker that ended and the engine's counts for it.
struct FinishedInput {
    std::string threadClass;  // the worker's className(): "TSaveRecoveryThread" ...
    bool success = false;
    bool cancelled = false;  // the user stopped it
    TScanType scanType = TScanType::scanDeletedFiles;
    // Files saved whole, or items wiped; for a disk wipe the bytes overwritten, for an image the bytes
    // written to its file.
    int64_t resultCount = 0;
    int64_t errorCount = 0;  // files and folders of a save or wipe that went wrong
    // The first of them, with why (a save names them), and how many files each kept out.
    struct Failure {
        std::string path;
        std::string reason;
        int64_t files = 1;
    };
    std::vector<Failure> failures;
    int64_t damaged = 0;      // of errorCount, files a save wrote with zeros for what could not be read
    int64_t efsBackups = 0;   // encrypted files a save could write only as their raw EFS backup
    int64_t fatalErrors = 0;  // the engine's fatal error counter (reset when a scan starts)
    // What a scan found (the engine's statistic, cleared when a scan starts).
    int64_t filesFound = 0;
    int64_t foldersFound = 0;
    int64_t volumesFound = 0;
    int64_t unreadableBlocks = 0;  // blocks of the disk the scan could not read
    int64_t unplacedRecords = 0;   // records found that fit no volume found (listed in one of their own)
    int64_t unlistedRecords = 0;   // records found that could not be listed for want of their name
    // A scan whose source could not be opened: the disk's name (nothing of it was searched).
    std::string unopenedSource;
    // What the volume a deleted-file scan went down from lacks, in sentences (volumeFaultLines).
    std::vector<std::string> volumeFaults;
    std::string destination;  // the folder a save wrote into
    // The folders a save wrote files into (saved whole, damaged or as EFS backup), with how many went
    // into each; empty when only destination is known.
    struct WrittenFolder {
        std::string path;
        int64_t files = 0;
    };
    std::vector<WrittenFolder> folders;
    // An image that failed or was cancelled: the partial image file left (empty when none is), and the
    // bytes of the disk it images (resultCount holds the bytes written).
    std::string partialImage;
    int64_t diskBytes = 0;
    // A whole-disk tool (image, restore, copy, refresh): the blocks it could not read (of the source
    // disk, or of a restore's image file) and those a restore could not write, ascending, in blocks of
    // toolBlockSize bytes. toolCompleted: it went through the whole disk, the target holding every block
    // (the unreadable ones filled), though success is false while blocks are listed.
    std::vector<BlockSpan> unreadableRanges;
    std::vector<BlockSpan> unwritableRanges;
    uint64_t toolBlockSize = 0;
    bool toolCompleted = false;
    std::string logFile;  // the log file that names every error; empty when there is none
    // Where a folder report went: its file, or the log file when it went into the scan report.
    std::string reportFile;
    bool reportIntoScanReport = false;
    // Save-and-open shows what it saved instead of a box (and the page stays).
    bool suppressed = false;
};

struct FinishedBox {
    std::string captionKey;
    std::string textKey;  // the text's main key
    std::string text;     // translated, with the counts
    QuestionKind kind = QuestionKind::Information;
};

enum class FinishedHeader { Unchanged, Volumes, FoundFiles };

struct FinishedOutcome {
    std::vector<FinishedBox> boxes;  // in the order to show
    bool toVolumePage = false;       // the disk changed: back to the volume page
    bool refreshDiskList = false;    // and its list read again
    bool copyModeOff = false;        // the disk-copy choice is forgotten
    bool scanExists = false;         // a scan left results (a later scan asks before replacing them)
    FinishedHeader header = FinishedHeader::Unchanged;
};

// The [main] switch that shows a worker's box ("show_SaveThread_FinishedMsg",
// "show_scandeletedfiles_finishedmsg"); empty for a worker without a box.
std::string finishedSwitchKey(const std::string& threadClass, TScanType scanType);

// The failures a save's box names one by one; the rest are counted.
inline constexpr size_t kFailuresShown = 5;
// The ranges of blocks a disk tool's box names; "..." stands for the rest, which the log names.
inline constexpr size_t kRangesShown = 8;
// "4096-4103, 20000-20099": the first kRangesShown ranges, then "...".
std::string blockRangesText(const std::vector<BlockSpan>& spans);

class TRecovery;
class TRecoveryThread;

// Fills in what a disk tool's worker left: the bytes a disk wipe overwrote, the bytes an image wrote and,
// when it stopped short, the partial image file it left (looked up on the file system); the blocks image,
// restore, copy and refresh could not read or write, and whether they went through. Other workers:
// nothing.
void addDiskToolOutcome(FinishedInput& in, const TRecovery& engine, const TRecoveryThread& thread);

// The box the window shows when it opens a volume to browse (no scan's finished message follows) whose
// mount passed over what it could not read: the lines of volumeFaultLines. None when there are none.
std::optional<FinishedBox> browsedVolumeBox(const std::vector<std::string>& faults);

// switchOn answers whether a [main] switch is on (the window: the setting, default true).
FinishedOutcome finishedMessages(const FinishedInput& in,
                                 const std::function<bool(const std::string& key)>& switchOn);

}  // namespace salvor
