// The main window's disk tools: images made of a disk and written back onto one, a disk copied onto
// another, a disk wiped or re-read and rewritten, the free space of a mounted volume cleaned. Each works
// on the disk chosen on the volume page; every one that writes a disk asks twice, refuses a disk in use,
// the source and what it lies on, and proves it can write the disk before the worker starts.

#include <fcntl.h>
#include <unistd.h>

#include <QAction>

#include <filesystem>
#include <system_error>

#include "core/engine_utils.h"
#include "core/file_access.h"
#include "core/language.h"
#include "core/logger.h"
#include "disk/cached_disk.h"
#include "disk/disk.h"
#include "disk/disk_manager.h"
#include "engine/recovery.h"
#include "platform/source_check.h"
#include "ui/dialogs.h"
#include "ui/disk_rows.h"
#include "ui/main_window.h"
#include "ui/progress_dialog.h"
#include "ui/volume_choice.h"
#include "ui/wizard_flow.h"

namespace salvor {

// Each handler looks up the current disk itself when it runs, so the connections hold no disk and
// stay valid when the choice changes.
void TForm1::buildDiskToolActions() {
    connect(action("ActionCreateImageFile"), &QAction::triggered, this, [this] { createImageFileAction(); });
    connect(action("ActionRestoreImageFile"), &QAction::triggered, this,
            [this] { restoreImageFileAction(); });
    connect(action("ActionCopyDisk"), &QAction::triggered, this, [this] { copyDiskAction(); });
    connect(action("ActionWipeDisk"), &QAction::triggered, this, [this] { wipeDiskAction(); });
    connect(action("ActionCleanupDisk"), &QAction::triggered, this, [this] { cleanupDiskAction(); });
    connect(action("ActionRefreshDisk"), &QAction::triggered, this, [this] { refreshDiskAction(); });
}

// Leads the wizard to the same handlers as the actions, so a tool started from there passes the
// same questions and checks.
void TForm1::runWizardDiskTool() {
    Logger().LogFmt(TLogLevel::Info, "TForm1.runWizardDiskTool tool=%d", fFlow->tool());
    switch (fFlow->tool()) {
    case kToolCreateImage: createImageFileAction(); break;
    case kToolRestoreImage: restoreImageFileAction(); break;
    case kToolCopyDisk:
        // The copy needs a second disk, so it starts only when the flow reports its disks as
        // selected. A tool number without a case does nothing.
        if (fFlow->copyDiskSelected()) copyDiskAction();
        break;
    case kToolCleanUp: cleanupDiskAction(); break;
    case kToolWipeDisk: wipeDiskAction(); break;
    case kToolViewDisk: showDiskViewer(currentDisk()); break;
    case kToolRefreshDisk: refreshDiskAction(); break;
    default: break;
    }
}

// True only for an explicit Yes; whatever else the dialog returns counts as a refusal, and the
// callers then stop before touching the disk.
bool TForm1::confirmDiskTool(const std::string& text) {
    // Every tool asks before it writes over a disk: a warning, which Return answers with No.
    return fAsker.ask(salvor::tr("other_question"), text, QuestionKind::Warning,
                      {{kResultYes, salvor::tr("gui_Yes")}, {kResultNo, salvor::tr("gui_No")}}) == kResultYes;
}

// Only tells the user, with a single OK; the caller has to return by itself.
void TForm1::refuseDiskTool(const std::string& text) {
    fAsker.ask(salvor::tr("gui_Error"), text, QuestionKind::Error, {{kResultOK, salvor::tr("gui_OK")}});
}

// Source is the disk the operation reads, or null when it reads none. Disks are compared by
// pointer, so target has to be the same object as the one in the chain of containing disks.
void TForm1::releaseWrittenDisk(TDisk* target, const TDisk* source) {
    // The engine lets go of the disk it would otherwise read while it is written (its results and cache
    // belong to what is about to be overwritten); a disk it still reads is refused by the engine.
    TCachedDisk* held = fRecovery->getDisk();
    // When the held disk is the one being copied from, it is only read, so its results are kept.
    if (!held || held->filteredDisk() == source) return;
    uint64_t first = 0;
    bool written = false;
    // Walks up from the held disk: results found on a partition are given up when the whole disk
    // around it is written.
    for (const TDisk* d = held->filteredDisk(); d && !written; d = d->containingDisk(first))
        written = d == target;
    // Walks up from the target for the opposite case, a partition written inside the held disk.
    // Two partitions side by side meet in neither walk, so results from one survive writing the
    // other.
    for (const TDisk* d = target; d && !written; d = d->containingDisk(first))
        written = d == held->filteredDisk();
    if (written) useSourceDisk(nullptr);
}

// The gate before a worker that overwrites a disk. False means the user has already been told why,
// so callers just return. Source and sourceFile name what the operation reads, a disk or an image
// file, and stay null or empty when there is none. It may drop the current results, so it belongs
// after the last question.
bool TForm1::mayWriteDisk(TDisk* target, TDisk* source, const std::string& sourceFile, const char* failLog) {
    // Has to come before the refusal check, which would otherwise still find the engine holding
    // the disk.
    releaseWrittenDisk(target, source);
    // An empty reason means the target is allowed. This check precedes the test write, so a
    // refused disk is not written to at all.
    if (const std::string why = fRecovery->whyDiskTargetRefused(target, source, sourceFile); !why.empty()) {
        Logger().LogFmt(TLogLevel::Error, "%s: %s is refused: %s", failLog, target->getName(), why);
        refuseDiskTool(trFmt("other_diskinuse", target->getName(), FormatSize(target->getTotalBytes()), why));
        return false;
    }
    if (!target->PerformTestWrite()) {
        Logger().Log(TLogLevel::Error, failLog);
        refuseDiskTool(salvor::tr("other_writingOnOsDrvNotPossible"));
        return false;
    }
    // The test write leaves the disk open for the operation; the worker opens it again itself.
    target->close();
    return true;
}

// Only reads the disk, so it asks no confirmation and skips mayWriteDisk; its checks concern the
// file instead, which must be new and must not lie on the disk being imaged.
void TForm1::createImageFileAction() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionCreateImageFileExecute");
    TDisk* disk = currentDisk();
    if (!disk || !fRecovery) return;
    FileDialogRequest request;
    request.caption = salvor::tr("other_chooseimagefile");
    // A device's name can hold its backing file's path ("loop0 (/data/disk.img)"): the name given is
    // one entry of the folder the dialog shows.
    request.fileName = SanitizeFileName(disk->getName()) + ".img";
    request.filter = "Disk images (*.img *.dd);;All files (*)";
    // The remembered folder is weighed against the source's path, so that the dialog can open in a
    // folder suited to the target; the chosen path is still checked below.
    request.folder = imageTargetFolder(fFlow->imageFolder(), sourcePathOf(*disk));
    const std::string path = fFileDialogs.saveFile(request);
    if (path.empty()) return;
    // Remembered at once, so the next dialog starts there even if this path is refused below.
    fFlow->setImageFolder(folderOfFile(path));
    Logger().Log(TLogLevel::Info, "destination: " + path);
    // The engine makes only a new file: an existing one is said here instead of failing in the worker.
    std::error_code error;
    // symlink_status does not follow links, so a link pointing nowhere also counts as existing. A
    // path whose status cannot be read is not not_found either and is refused too.
    if (std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found) {
        refuseDiskTool(trFmt("other_imagefileexists", path));
        return;
    }
    // An image written onto its own source would change the disk while it is read, and overwrite
    // what is to be recovered.
    if (std::string why = whyTargetWritesSource(path, sourcePathOf(*disk)); !why.empty()) {
        Logger().LogFmt(TLogLevel::Error, "the image file %s would lie on the disk it images: %s", path, why);
        refuseDiskTool(trFmt("other_imageondisk", path, disk->getName(), why));
        return;
    }
    // The path is copied into the callback, but the disk is a plain pointer and has to stay valid
    // until the worker is done with it.
    runWithProgress("tb_createimage", salvor::tr("other_creatingimagefile"),
                    [this, disk, path] { return fRecovery->startCreateImageFileThread(disk, path); });
}

// Goes from question to file to second question, and only then to mayWriteDisk. Leaving at any
// step before that keeps the disk and the current results untouched.
void TForm1::restoreImageFileAction() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionRestoreImageFileExecute");
    TDisk* disk = currentDisk();
    if (!disk || !fRecovery) return;
    // Name and size are read once, so both questions and the log speak of the disk in the same
    // words.
    const std::string name = disk->getName();
    const std::string size = FormatSize(disk->getTotalBytes());
    Logger().LogFmt(TLogLevel::Info, "Restore to selectedDisk=%s (%s)", name, size);
    if (!confirmDiskTool(trFmt("other_confirmRestoreImage", name, size))) return;
    FileDialogRequest request;
    request.caption = salvor::tr("other_chooseRestoreImagefile");
    request.fileName = SanitizeFileName(name) + ".img";
    request.filter = "Disk images (*.img *.dd);;All files (*)";
    request.folder = imageDialogFolder(fFlow->imageFolder());
    const std::string path = fFileDialogs.openFile(request);
    if (path.empty()) return;
    fFlow->setImageFolder(folderOfFile(path));
    Logger().Log(TLogLevel::Info, "source: " + path);
    if (!confirmDiskTool(trFmt("other_closeAllApps", name, size))) return;
    Logger().Log(TLogLevel::Info,
                 "User has confirmed that all apps accessing the selected disk are closed with \"Yes\".");
    // What is read here is a file, not a disk: the image's path is passed so that the engine can
    // refuse a target the image lies on.
    if (!mayWriteDisk(disk, nullptr, path, "Restore disk image - performTestWrite failed")) return;
    runWithProgress("tb_restoreimage", salvor::tr("other_restoreimagefile"),
                    [this, disk, path] { return fRecovery->startRestoreImageFileThread(disk, path); });
}

// Reads the current disk and overwrites the one chosen as destination on the volume page; swapping
// the two in any call below would destroy the source.
void TForm1::copyDiskAction() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionCopyDiskExecute");
    TDisk* source = currentDisk();
    TDisk* dest = fChoice->destinationDisk();
    if (!fRecovery) return;
    if (!source || !dest) {
        Logger().LogFmt(TLogLevel::Error, "Disk or destdisk=nil: %d -> %d", source ? 1 : 0, dest ? 1 : 0);
        return;
    }
    Logger().LogFmt(TLogLevel::Info, "CopyDisk: %s -> %s", source->getName(), dest->getName());
    // This question shows the size of the source, the amount to copy; the next one shows the size
    // of the destination, the disk that gets overwritten.
    if (!confirmDiskTool(trFmt("other_copydiskwarning", source->getName(), dest->getName(),
                               FormatSize(source->getTotalBytes()))))
        return;
    if (!confirmDiskTool(trFmt("other_closeAllApps", dest->getName(), FormatSize(dest->getTotalBytes()))))
        return;
    Logger().Log(
        TLogLevel::Info,
        "User has confirmed that all apps accessing the selected dest. disk are closed with \"Yes\".");
    // With the source given, results held from that very disk survive the copy; results from the
    // destination are dropped.
    if (!mayWriteDisk(dest, source, {}, "Copy disk - performTestWrite failed")) return;
    Logger().Log(TLogLevel::Info, "User has confirmed copydisk security question with \"Yes\".");
    runWithProgress("op_diskcopy", salvor::tr("other_copyingdisk"),
                    [this, source, dest] { return fRecovery->startCopyDiskThread(source, dest); });
}

void TForm1::wipeDiskAction() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionWipeDiskExecute");
    TDisk* disk = currentDisk();
    if (!disk || !fRecovery) return;
    const std::string name = disk->getName();
    const std::string size = FormatSize(disk->getTotalBytes());
    Logger().LogFmt(TLogLevel::Info, "Wipe selectedDisk=%s (%s)", name, size);
    if (!confirmDiskTool(trFmt("other_wipediskwarning", name, size))) return;
    Logger().Log(TLogLevel::Info, "User has confirmed wipe security question with \"Yes\".");
    if (!confirmDiskTool(trFmt("other_closeAllApps", name, size))) return;
    Logger().Log(TLogLevel::Info,
                 "User has confirmed that all apps accessing the disk are closed with \"Yes\".");
    // Comes after both questions because it drops results held from this disk and makes a test
    // write; answering No to either leaves both alone.
    if (!mayWriteDisk(disk, nullptr, {}, "Wipe disk - performTestWrite failed")) return;
    runWithProgress(
        "tb_wipe", salvor::tr("other_wipingdisk"),
        [this, disk] { return fRecovery->startWipeDiskThread(disk); },
        [](bool) { Logger().Log(TLogLevel::Info, "wipe disk done"); });
}

// Asks one question, that programs using the disk are closed, where the wipe asks two; the disk's
// contents are re-read and written back.
void TForm1::refreshDiskAction() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionRefreshDiskExecute");
    TDisk* disk = currentDisk();
    if (!disk || !fRecovery) return;
    const std::string name = disk->getName();
    const std::string size = FormatSize(disk->getTotalBytes());
    Logger().LogFmt(TLogLevel::Info, "Refresh selectedDisk=%s (%s)", name, size);
    if (!confirmDiskTool(trFmt("other_closeAllApps", name, size))) return;
    Logger().Log(TLogLevel::Info,
                 "User has confirmed that all apps accessing the selected disk are closed with \"Yes\".");
    // The disk is written, so no source is named, and results held from it are dropped although
    // the same disk is also read.
    if (!mayWriteDisk(disk, nullptr, {}, "Refresh disk - performTestWrite failed")) return;
    runWithProgress(
        "tb_diskRefresh", salvor::tr("other_refreshingdisk"),
        [this, disk] { return fRecovery->startRefreshDiskThread(disk); },
        [](bool) { Logger().Log(TLogLevel::Info, "Refresh disk done"); });
}

// Works through files on a mounted volume and not on the raw disk, so it needs a mount point and
// does not go through mayWriteDisk: a test file takes the place of the test write, and the volume
// stays mounted.
void TForm1::cleanupDiskAction() {
    Logger().Log(TLogLevel::Info, "TForm1.ActionCleanupDiskExecute");
    TDisk* disk = currentDisk();
    if (!disk || !fRecovery) return;
    Logger().LogFmt(TLogLevel::Info, "CleanupDisk: %s", disk->getName());
    const std::string mountPoint = disk->getMountPoint();
    // A whole disk is refused even if it reports a mount point.
    if (disk->isWholePhysicalDisk() || mountPoint.empty()) {
        refuseDiskTool(salvor::tr("other_cleanupErrorDiskphys"));
        return;
    }
    // A file made and deleted again proves the volume takes the files the clean-up writes.
    const std::string testFile = (std::filesystem::path(mountPoint) / "cleanuptest.bin").string();
    Logger().LogFmt(TLogLevel::Info, "Testfile: %s", testFile);
    bool fine = false;
    {
        std::error_code error;
        // O_EXCL makes the open fail when the name is taken, by a file or by a link, so a user's
        // own file of that name is neither emptied nor deleted by the unlink below. The clean-up
        // is then refused.
        const int fd = ::open(testFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            // Evaluated left to right: the unlink has to succeed first, and only then is the name
            // looked up to see that it is really gone.
            fine =
                ::unlink(testFile.c_str()) == 0 && std::filesystem::symlink_status(testFile, error).type() ==
                                                       std::filesystem::file_type::not_found;
        }
    }
    if (!fine) {
        Logger().Log(TLogLevel::Error, "Testfile creation/deletion eror. Exiting cleanup.");
        refuseDiskTool(salvor::tr("other_cleanupErrorNoTestFileCreation"));
        return;
    }
    if (!confirmDiskTool(
            trFmt("other_cleanupdiskwarning", disk->getName(), FormatSize(disk->getTotalBytes()))))
        return;
    Logger().Log(TLogLevel::Info, "User has confirmed CleanupDisk security question with \"Yes\".");
    // Called directly because mayWriteDisk is not used here. Cleaning overwrites the free space
    // that deleted files lie in, so results held from this volume, or from the disk around it, no
    // longer hold.
    releaseWrittenDisk(disk, nullptr);
    runWithProgress("op_diskcleanup", salvor::tr("other_cleaningdisk"),
                    [this, disk] { return fRecovery->startCleanupDiskThread(disk); });
}

}  // namespace salvor
