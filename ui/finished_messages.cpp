#include "ui/finished_messages.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "core/engine_utils.h"
#include "core/language.h"
#include "engine/disk_tools.h"
#include "engine/recovery.h"
#include "engine/recovery_thread.h"

namespace salvor {

namespace {

enum class TextKind {
    Count,           // a format with the one count
    Plain,           // the text alone
    SuccessOrError,  // the key + "_success" or "_error"
    Scan             // "other_" + the scan type's name in lower case + "_finishedmsg"
};

struct WorkerKind {
    const char* threadClass;
    const char* switchKey;  // nullptr: built from the scan type
    const char* textKey;
    TextKind text;
    bool toVolumePage;  // the worker changed a disk: its list is read again on the volume page
    bool copyModeOff;
    // A whole-disk tool: what its target holds where the source could not be read (a format with the
    // fill pattern when fillNamed); nullptr for other workers.
    const char* unreadableKey = nullptr;
    bool fillNamed = false;
};

constexpr WorkerKind kWorkerKinds[] = {
    {"TSaveRecoveryThread", "show_SaveThread_FinishedMsg", "other_savethread_finishedmsg", TextKind::Count,
     false, false},
    {"TCreateFolderReportRecoveryThread", "show_CreateFolderReportThread_FinishedMsg",
     "other_CreateFolderReportThread_finishedmsg", TextKind::Plain, false, false},
    {"TWipeRecoveryThread", "show_WipeThread_FinishedMsg", "other_wipeThread_finishedmsg", TextKind::Count,
     false, false},
    {"TWipeDiskRecoveryThread", "show_WipeDiskThread_FinishedMsg", "other_wipediskThread_finishedmsg",
     TextKind::Count, true, false},
    {"TScanRecoveryThread", nullptr, nullptr, TextKind::Scan, false, false},
    {"TCreateImageFileRecoveryThread", "show_CreateImageThread_FinishedMsg",
     "other_CreateImageThread_finishedmsg", TextKind::SuccessOrError, false, false,
     "other_CreateImageThread_unreadablefill", true},
    {"TRestoreImageFileRecoveryThread", "show_RestoreImageThread_FinishedMsg",
     "other_RestoreImageThread_finishedmsg", TextKind::SuccessOrError, true, false,
     "other_RestoreImageThread_unreadablefill", true},
    {"TCopyDiskRecoveryThread", "show_CopyDiskThread_FinishedMsg", "other_CopyDiskThread_finishedmsg",
     TextKind::SuccessOrError, true, true, "other_CopyDiskThread_unreadablefill", true},
    {"TCleanupDiskRecoveryThread", "show_CleanupDiskThread_FinishedMsg",
     "other_CleanupDiskThread_finishedmsg", TextKind::SuccessOrError, false, false},
    {"TRefreshDiskRecoveryThread", "show_RefreshDiskThread_FinishedMsg",
     "other_RefreshDiskThread_finishedmsg", TextKind::SuccessOrError, false, false,
     "other_RefreshDiskThread_unreadablekept", false},
};

const WorkerKind* findKind(std::string_view threadClass) {
    for (const WorkerKind& k : kWorkerKinds)
        if (threadClass == k.threadClass) return &k;
    return nullptr;
}

std::string scanName(TScanType scanType) {
    std::string name = ScanTypeName(scanType);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

void addSentence(std::string& text, const std::string& sentence) {
    if (sentence.empty()) return;
    if (!text.empty()) text += "\n";
    text += sentence;
}

// What a volume lacks: the key's sentence, then each fault on a line of its own.
void addVolumeFaults(std::string& text, const char* key, const std::vector<std::string>& faults) {
    addSentence(text, tr(key));
    for (const std::string& fault : faults) addSentence(text, trFmt("other_finishedmsg_volumefault", fault));
}

uint64_t blocksIn(const std::vector<BlockSpan>& spans) {
    uint64_t blocks = 0;
    for (const BlockSpan& span : spans) blocks += span.count();
    return blocks;
}

// What a whole-disk tool could not read or write: how many blocks, which, what the target holds there,
// and where the ranges beyond those named are. What the target holds is said only of a tool that went
// through: one that stopped may not have written those blocks at all.
void addBlockSentences(std::string& text, const WorkerKind& kind, const FinishedInput& in) {
    const int64_t blockSize = static_cast<int64_t>(in.toolBlockSize);
    if (!in.unreadableRanges.empty()) {
        addSentence(text,
                    trFmt("other_disktool_unreadable", static_cast<int64_t>(blocksIn(in.unreadableRanges)),
                          blockSize, blockRangesText(in.unreadableRanges)));
        if (in.toolCompleted)
            addSentence(text, kind.fillNamed ? trFmt(kind.unreadableKey, std::string(kUnreadableFill))
                                             : tr(kind.unreadableKey));
    }
    if (!in.unwritableRanges.empty())
        addSentence(text,
                    trFmt("other_disktool_unwritable", static_cast<int64_t>(blocksIn(in.unwritableRanges)),
                          blockSize, blockRangesText(in.unwritableRanges)));
    const bool more = in.unreadableRanges.size() > kRangesShown || in.unwritableRanges.size() > kRangesShown;
    if (more && !in.logFile.empty())
        addSentence(text,
                    trFmt("other_finishedmsg_logfile", in.logFile,
                          static_cast<uint64_t>(in.unreadableRanges.size() + in.unwritableRanges.size())));
}

// The box's main text and what the engine counted besides.
FinishedBox finishedBox(const WorkerKind& kind, const FinishedInput& in) {
    FinishedBox box;
    const bool failed = !in.success && !in.cancelled;
    // A scan that could not read all it went over found what it could: a warning, not an error. So did a
    // scan of a volume that could not be read whole.
    const bool unreadable = kind.text == TextKind::Scan && in.unreadableBlocks > 0;
    const bool volumeFaults = kind.text == TextKind::Scan && !in.volumeFaults.empty();
    // So did one whose records could not all be placed or listed.
    const bool records = kind.text == TextKind::Scan && (in.unplacedRecords > 0 || in.unlistedRecords > 0);
    const bool warn = failed || unreadable || volumeFaults || records;
    box.captionKey = warn ? "gui_Warning" : "gui_Information";
    box.kind = warn ? QuestionKind::Warning : QuestionKind::Information;
    switch (kind.text) {
    case TextKind::Count:
        box.textKey = kind.textKey;
        box.text = trFmt(box.textKey, in.resultCount);
        break;
    case TextKind::Plain:
        box.textKey = kind.textKey;
        box.text = tr(box.textKey);
        break;
    case TextKind::SuccessOrError: {
        // A disk tool that went through over unreadable blocks did its work, all but what it could not read.
        const bool passedOver = kind.unreadableKey && !in.success && !in.cancelled && in.toolCompleted &&
                                !in.unreadableRanges.empty();
        box.textKey = std::string(kind.textKey) + (in.success   ? "_success"
                                                   : passedOver ? "_unreadable"
                                                                : "_error");
        box.text = tr(box.textKey);
        break;
    }
    case TextKind::Scan:
        box.textKey = "other_" + scanName(in.scanType) + "_finishedmsg";
        box.text = tr(box.textKey);
        break;
    }
    if (kind.text == TextKind::Scan) {
        if (in.scanType == TScanType::scanLostVolumes)
            addSentence(box.text, trFmt("other_finishedmsg_volumesfound", in.volumesFound));
        else
            addSentence(box.text, trFmt("other_finishedmsg_filesfound", in.filesFound, in.foldersFound));
        if (volumeFaults) addVolumeFaults(box.text, "other_finishedmsg_volumefaults", in.volumeFaults);
        if (in.unplacedRecords > 0)
            addSentence(box.text, trFmt("other_finishedmsg_unplaced", in.unplacedRecords));
        if (in.unlistedRecords > 0)
            addSentence(box.text, trFmt("other_finishedmsg_unlisted", in.unlistedRecords));
        if (unreadable) {
            addSentence(box.text, trFmt("other_finishedmsg_unreadable", in.unreadableBlocks));
            if (!in.logFile.empty())
                addSentence(box.text, trFmt("other_finishedmsg_logfile", in.logFile, in.unreadableBlocks));
        }
    }
    const bool save = std::string_view(kind.threadClass) == "TSaveRecoveryThread";
    // The folder a save's files are named below: the one folder written into, else the destination;
    // none when files went into several folders (they are named by their whole paths then).
    const std::string base = !save                    ? std::string()
                             : in.folders.size() == 1 ? in.folders.front().path
                             : in.folders.empty()     ? in.destination
                                                      : std::string();
    const int64_t damaged = std::clamp<int64_t>(in.damaged, 0, std::max<int64_t>(in.errorCount, 0));
    const int64_t written = in.resultCount + damaged + in.efsBackups;
    if (save) {
        // What is in the folder first, then where it is: a damaged file and an EFS backup are there too.
        if (damaged > 0) addSentence(box.text, trFmt("other_savethread_damaged", damaged));
        if (in.efsBackups > 0) addSentence(box.text, trFmt("other_savethread_efsbackups", in.efsBackups));
        if (in.folders.size() > 1) {
            addSentence(box.text, tr("other_savethread_finishedmsg_folders"));
            for (const FinishedInput::WrittenFolder& f : in.folders)
                addSentence(box.text, trFmt("other_savethread_folderfiles", f.path, f.files));
        } else if (written > 0 && !base.empty()) {
            addSentence(box.text, trFmt(written == 1 ? "other_savethread_finishedmsg_folder1"
                                                     : "other_savethread_finishedmsg_folder",
                                        base));
        }
    }
    if (std::string_view(kind.threadClass) == "TCreateFolderReportRecoveryThread" && !in.reportFile.empty())
        addSentence(box.text,
                    trFmt(in.reportIntoScanReport ? "other_CreateFolderReportThread_finishedmsg_log"
                                                  : "other_CreateFolderReportThread_finishedmsg_file",
                          in.reportFile));
    if (kind.unreadableKey) addBlockSentences(box.text, kind, in);
    // A failed image says what it left: a partial image is worth keeping when the disk is failing.
    if (std::string_view(kind.threadClass) == "TCreateImageFileRecoveryThread" && !in.success &&
        !in.toolCompleted) {
        if (in.partialImage.empty())
            addSentence(box.text, tr("other_CreateImageThread_nofile"));
        else
            addSentence(box.text, trFmt("other_CreateImageThread_partial", in.partialImage,
                                        FormatSize(static_cast<uint64_t>(in.resultCount)), in.resultCount,
                                        FormatSize(static_cast<uint64_t>(in.diskBytes))));
    }
    if (in.errorCount > 0) {
        if (save) {
            // The folder is named once, by the sentence above or here; a file inside it by its path below
            // it (one outside it was to go into another folder).
            // A file written damaged is in the folder, but never among the files saved whole.
            const int64_t notSaved = in.errorCount - damaged;
            if (notSaved > 0 && (written > 0 || base.empty()))
                addSentence(box.text, trFmt("other_savethread_notsaved", notSaved));
            else if (notSaved > 0)
                addSentence(box.text, trFmt("other_savethread_notsavedinto", base, notSaved));
            const std::string inside = base + "/";
            size_t shown = 0;
            int64_t filesShown = 0;
            for (; shown < in.failures.size() && shown < kFailuresShown; ++shown) {
                const FinishedInput::Failure& f = in.failures[shown];
                filesShown += std::max<int64_t>(f.files, 1);
                const bool below = !base.empty() && f.path.size() > inside.size() &&
                                   f.path.compare(0, inside.size(), inside) == 0;
                addSentence(box.text, trFmt("other_savethread_failure",
                                            below ? f.path.substr(inside.size()) : f.path, f.reason));
            }
            if (in.errorCount > filesShown)
                addSentence(box.text, trFmt("other_savethread_morefailures", in.errorCount - filesShown));
        } else {
            addSentence(box.text, trFmt("other_finishedmsg_errors", in.errorCount));
        }
        if (!in.logFile.empty())
            addSentence(box.text, trFmt("other_finishedmsg_logfile", in.logFile, in.errorCount));
    }
    if (in.cancelled)
        addSentence(box.text, tr("other_finishedmsg_cancelled"));
    else if (failed && kind.text != TextKind::SuccessOrError && in.errorCount == 0)
        addSentence(box.text, tr("other_finishedmsg_incomplete"));
    return box;
}

}  // namespace

std::string blockRangesText(const std::vector<BlockSpan>& spans) {
    std::string text;
    for (size_t i = 0; i < spans.size() && i < kRangesShown; ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(spans[i].first);
        if (spans[i].last != spans[i].first) text += "-" + std::to_string(spans[i].last);
    }
    if (spans.size() > kRangesShown) text += ", ...";
    return text;
}

void addDiskToolOutcome(FinishedInput& in, const TRecovery& engine, const TRecoveryThread& thread) {
    if (dynamic_cast<const TWipeDiskRecoveryThread*>(&thread)) {
        in.resultCount = engine.getBytesDone();
        return;
    }
    const auto* image = dynamic_cast<const TCreateImageFileRecoveryThread*>(&thread);
    // Only one worker runs at a time: the engine's last disk tool is this worker's.
    const DiskToolOperation* tool = engine.getLastDiskTool();
    if (!tool || !(image || dynamic_cast<const TRestoreImageFileRecoveryThread*>(&thread) ||
                   dynamic_cast<const TCopyDiskRecoveryThread*>(&thread) ||
                   dynamic_cast<const TRefreshDiskRecoveryThread*>(&thread)))
        return;
    in.unreadableRanges = tool->badBlocks();
    in.unwritableRanges = tool->unwritableBlocks();
    in.toolBlockSize = tool->listBlockSize();
    in.toolCompleted = tool->completed();
    if (image) {
        in.resultCount = engine.getBytesDone();
        in.diskBytes = static_cast<int64_t>(image->diskBytes());
        struct stat st {};
        if (!in.success && !in.toolCompleted && ::lstat(image->imageFile().c_str(), &st) == 0 &&
            S_ISREG(st.st_mode))
            in.partialImage = image->imageFile();
    }
}

std::optional<FinishedBox> browsedVolumeBox(const std::vector<std::string>& faults) {
    if (faults.empty()) return std::nullopt;
    FinishedBox box{"gui_Warning", "other_browse_volumefaults", {}, QuestionKind::Warning};
    addVolumeFaults(box.text, box.textKey.c_str(), faults);
    return box;
}

std::string finishedSwitchKey(const std::string& threadClass, TScanType scanType) {
    const WorkerKind* kind = findKind(threadClass);
    if (!kind) return {};
    if (kind->switchKey) return kind->switchKey;
    return "show_" + scanName(scanType) + "_finishedmsg";
}

FinishedOutcome finishedMessages(const FinishedInput& in,
                                 const std::function<bool(const std::string& key)>& switchOn) {
    FinishedOutcome out;
    const WorkerKind* kind = findKind(in.threadClass);
    if (!kind) return out;  // a search or a tool's own operation says nothing here
    const bool scan = kind->text == TextKind::Scan;
    out.scanExists = scan;
    if (scan)
        out.header =
            in.scanType == TScanType::scanLostVolumes ? FinishedHeader::Volumes : FinishedHeader::FoundFiles;
    if (scan && !in.unopenedSource.empty()) {
        // Not an end to look at results after: an error, whatever the switch of the finished box says.
        if (!in.suppressed)
            out.boxes.push_back({"gui_Error", "other_scan_sourcenotopened",
                                 trFmt("other_scan_sourcenotopened", in.unopenedSource),
                                 QuestionKind::Error});
        return out;
    }
    if (!in.suppressed) {
        if (!switchOn || switchOn(finishedSwitchKey(in.threadClass, in.scanType)))
            out.boxes.push_back(finishedBox(*kind, in));
        out.toVolumePage = kind->toVolumePage;
        out.refreshDiskList = kind->toVolumePage;
        out.copyModeOff = kind->copyModeOff;
    }
    // The counter starts again with each scan, so it tells of this scan only.
    if (scan && in.fatalErrors != 0)
        out.boxes.push_back(
            {"gui_Error", "other_errorduringscan", tr("other_errorduringscan"), QuestionKind::Error});
    return out;
}

}  // namespace salvor
