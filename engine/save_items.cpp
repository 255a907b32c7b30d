#include "engine/save_items.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "core/language.h"
#include "engine/recovery.h"
#include "engine/recovery_observer.h"
#include "engine/recovery_params.h"
#include "engine/volume_item.h"
#include "engine/volume_item_list.h"
#include "platform/file_access.h"
#include "platform/target_folder.h"

namespace salvor {

namespace {

// The file whose hooks run on this thread (saves run on one worker each).
thread_local SaveTarget* tCurrentSaveTarget = nullptr;

// Offers a file to its item's hooks for as long as it lives.
class HookScope {
public:
    explicit HookScope(SaveTarget& target) : fPrevious(tCurrentSaveTarget) { tCurrentSaveTarget = &target; }
    ~HookScope() { tCurrentSaveTarget = fPrevious; }
    HookScope(const HookScope&) = delete;
    HookScope& operator=(const HookScope&) = delete;

private:
    SaveTarget* fPrevious;
};

// Folders deeper than this below the target are not made: each level holds a descriptor open.
constexpr size_t kMaxSaveDepth = 400;
constexpr uint32_t kMaxUniqueNames = 1000000;
constexpr int64_t kMiB = 1048576;

// Check results after a write failure.
constexpr int32_t kCheckCancel = 0;
constexpr int32_t kCheckGiveUp = 1;
constexpr int32_t kCheckRetry = 2;

// Writes all n bytes; the number written (fewer after a failure, errno set).
int64_t writeAll(int fd, const uint8_t* data, int64_t n) {
    int64_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, data + done, static_cast<size_t>(n - done));
        if (w < 0) {
            if (errno == EINTR) continue;
            return done;
        }
        if (w == 0) {
            errno = ENOSPC;
            return done;
        }
        done += w;
    }
    return done;
}

bool isSpaceError(int error) {
    return error == ENOSPC || error == EDQUOT;
}

class ItemSaver {
public:
    explicit ItemSaver(TSaveParams& params) : p(params) {}

    // saveItem for one selected item: a file, or a folder with its subtree.
    bool save(TVolumeItem* item);

private:
    struct Level {
        TVolumeItem* folder;
        std::string name;  // sanitized, as made in its parent
        std::optional<TargetFolder> dir;
        int32_t next = 0;
    };

    bool openRoot();
    TargetFolder& currentFolder() { return fStack.empty() ? *fRoot : *fStack.back().dir; }
    // Makes the folder for the item in the current folder, loads its children and enters it.
    bool enterFolder(TVolumeItem* item);
    // After a child of the level was saved: the cancel query and progress; false once cancelled.
    bool afterChild(TVolumeItem* folder);
    bool saveFile(TVolumeItem* item);
    // Reopens the target from the parameters' destination (changed by the disk-full question) and
    // makes the current folders there again.
    bool rebase();
    int32_t checkDiskFull(TVolumeItem* item, TargetFolder& folder, int64_t size, int writeError);
    // Counts, logs and shows what the hooks reported beyond a plain save; false when the file failed.
    bool reportOutcome(TVolumeItem* item, const SaveTarget& target);
    std::string firstFreeName(const TargetFolder& folder, const std::string& name);

    TSaveParams& p;
    std::optional<TargetFolder> fRoot;
    std::string fRootPath;
    std::vector<Level> fStack;
};

bool ItemSaver::openRoot() {
    if (fRoot && fRootPath == p.destination) return true;
    fRoot = TargetFolder::open(p.destination, true);
    fRootPath = p.destination;
    if (!fRoot) {
        p.log(TLogLevel::Error, "error creating dir: %s", p.destination);
        return false;
    }
    return true;
}

bool ItemSaver::save(TVolumeItem* item) {
    if (!openRoot()) {
        ++p.errorCount;
        return false;
    }
    fStack.clear();
    if (!item->isContainer()) {
        try {
            return saveFile(item);
        } catch (const std::exception& e) {
            ++p.errorCount;
            item->logCaught(e);
            return false;
        }
    }
    bool ok = true;
    try {
        if (!enterFolder(item)) return false;
    } catch (const std::exception& e) {
        ++p.errorCount;
        item->logCaught(e);
        return false;
    }
    // One level per folder being saved, so that a deep tree costs no stack.
    while (!fStack.empty()) {
        Level& top = fStack.back();
        TVolumeItem* child = top.next < top.folder->getChildCount(true) ? top.folder->getChild(top.next++, true) : nullptr;
        if (!child) {
            if (top.next < top.folder->getChildCount(true)) continue;  // an empty slot
            fStack.pop_back();
            if (!fStack.empty() && !afterChild(fStack.back().folder)) break;
            continue;
        }
        TVolumeItem* folder = top.folder;
        try {
            if (child->isContainer()) {
                if (fStack.size() >= kMaxSaveDepth) {
                    ++p.errorCount;
                    child->log(TLogLevel::Error, "saveItem: %s lies more than %d folders deep; not saved",
                               child->getName(), kMaxSaveDepth);
                } else if (enterFolder(child)) {
                    continue;  // its children come first; afterChild follows when it is done
                }
            } else if (!saveFile(child)) {
                ok = false;
            }
        } catch (const std::exception& e) {
            ++p.errorCount;
            child->logCaught(e);
            ok = false;
        }
        if (!afterChild(folder)) break;
    }
    fStack.clear();
    return ok && !p.cancelled;
}

bool ItemSaver::enterFolder(TVolumeItem* item) {
    const std::string name = SanitizeFileName(item->getName());
    item->log(TLogLevel::Info, "saveItem: %s", name);
    item->log(TLogLevel::Debug, "isContainer");
    TargetFolder& parent = currentFolder();
    const std::string target = parent.pathOf(name);
    p.currentItem = item;
    p.currentName = target;
    if (!parent.folderExists(name)) item->log(TLogLevel::Info, "creating dir: %s", target);
    std::optional<TargetFolder> dir = parent.subfolder(name, true);
    if (!dir) {
        item->log(TLogLevel::Error, "error creating dir: %s", target);
        ++p.errorCount;
        return false;
    }
    fStack.push_back(Level{item, name, std::move(dir), 0});
    item->loadChildren();
    return true;
}

bool ItemSaver::afterChild(TVolumeItem* folder) {
    if (!p.cancelled) {
        p.checkCancel(folder);
        p.progress(folder);
    }
    return !p.cancelled;
}

bool ItemSaver::rebase() {
    fRoot.reset();
    if (!openRoot()) return false;
    TargetFolder* parent = &*fRoot;
    for (Level& level : fStack) {
        if (!parent->folderExists(level.name))
            level.folder->log(TLogLevel::Info, "creating dir: %s", parent->pathOf(level.name));
        level.dir = parent->subfolder(level.name, true);
        if (!level.dir) {
            level.folder->log(TLogLevel::Error, "error creating dir: %s", parent->pathOf(level.name));
            return false;
        }
        parent = &*level.dir;
    }
    return true;
}

std::string ItemSaver::firstFreeName(const TargetFolder& folder, const std::string& name) {
    for (uint32_t n = 0; n < kMaxUniqueNames; ++n) {
        std::string candidate = numberedFileName(name, n);
        if (!folder.fileExists(candidate) && !folder.folderExists(candidate)) return candidate;
    }
    return name;
}

int32_t ItemSaver::checkDiskFull(TVolumeItem* item, TargetFolder& folder, int64_t size, int writeError) {
    uint64_t totalBytes = 0, freeBytes = 0;
    folder.getDiskSpace(totalBytes, freeBytes);
    const bool full = isSpaceError(writeError) || freeBytes < static_cast<uint64_t>(std::max<int64_t>(size, 0));
    if (!full) return kCheckGiveUp;
    item->log(TLogLevel::Info, "Not enough space: itemSize=%d MB; freeSpace=%d MB; totalSpace=%d MB", size / kMiB,
              freeBytes / kMiB, totalBytes / kMiB);
    if (!p.OnDiskFull) return kCheckCancel;
    return p.OnDiskFull(item, p) == kDiskFullGoOn ? kCheckRetry : kCheckCancel;
}

bool ItemSaver::saveFile(TVolumeItem* item) {
    const std::string name = SanitizeFileName(item->getName());
    item->log(TLogLevel::Info, "saveItem: %s", name);
    bool ok = true;
    int64_t countedBytes = 0;  // of this file in bytesDone; taken back before a retry elsewhere
    for (bool retry = true; retry;) {
        retry = false;
        TargetFolder& folder = currentFolder();
        std::string fileName = name;
        std::string target = folder.pathOf(fileName);
        p.currentItem = item;
        p.currentName = target;
        item->log(TLogLevel::Info, "file: %s", target);
        p.itemBegin(item);
        enum class Mode { New, Replace, Unique } mode = Mode::New;
        if (folder.fileExists(fileName) || folder.folderExists(fileName)) {
            item->log(TLogLevel::Debug, "file exists; AutoRenameFiles=%d, AutoOverwriteFiles=%d",
                      p.hasOption(roAutoRename) ? 1 : 0, p.hasOption(roAutoOverwrite) ? 1 : 0);
            if (p.hasOption(roAutoRename)) {
                mode = Mode::Unique;
                fileName = firstFreeName(folder, name);
                target = folder.pathOf(fileName);
                p.currentName = target;
                item->log(TLogLevel::Debug, "file auto-renamed to %s", target);
            } else {
                const TConfirmAnswer answer = p.OnConfirmOverwrite ? p.OnConfirmOverwrite(item, p) : kConfirmNo;
                if (answer == kConfirmCancel) {
                    item->log(TLogLevel::Debug, "overwrite- canceled by user");
                    p.cancelled = true;
                    return false;
                }
                if (answer != kConfirmYes && answer != kConfirmYesToAll) {
                    item->log(TLogLevel::Debug, "file skipped by user");
                    return true;
                }
                item->log(TLogLevel::Debug, "Overwrite confirmed");
                mode = Mode::Replace;
            }
        }
        const int64_t size = item->getSize();
        int64_t remaining = size;
        item->log(TLogLevel::Debug, "Saving now, file size=%d", size);
        SaveTarget hookTarget(folder, fileName);
        bool allowed;
        {
            HookScope scope(hookTarget);
            allowed = item->PreSave(target);
        }
        item->log(TLogLevel::Debug, "PreSave result: %d (1=save main data allowed)", allowed ? 1 : 0);
        bool writeFailed = false;
        int writeError = 0;
        int64_t bytesRead = 0, bytesWritten = 0;
        bool notWritten = false;
        bool shortRead = false;
        bool created = false;
        if (!allowed) {
            remaining = 0;
            p.bytesDone += size;
            countedBytes += size;
            afterChild(item);
        } else {
            UniqueFd file = folder.createFile(fileName, mode == Mode::Replace ? TargetFolder::Existing::Replace
                                                                               : TargetFolder::Existing::Fail);
            if (!file && mode == Mode::Unique && errno == EEXIST) {
                // Someone took the free name meanwhile: take the next one as the file is made.
                file = folder.createUniqueFile(name, fileName);
                hookTarget.setFileName(fileName);
                target = folder.pathOf(fileName);
                p.currentName = target;
            }
            if (!file) {
                if (isSpaceError(errno)) {
                    writeFailed = true;
                    writeError = errno;
                } else {
                    item->log(TLogLevel::Error, "Error creating file %s. Wrong path/filename or diskfull.", target);
                    notWritten = true;
                }
            } else {
                created = true;
                item->log(TLogLevel::Debug, "TotalBytesProcessed=%d; item size=%d", p.bytesDone, size);
                auto* buffer = static_cast<uint8_t*>(p.buffer);
                int64_t offset = 0;
                for (;;) {
                    const auto chunk = static_cast<int32_t>(std::min<int64_t>(p.bufferSize, std::max<int64_t>(remaining, 0)));
                    const int32_t n = std::min(item->readFileAt(buffer, chunk, offset), chunk);
                    if (n >= 1) {
                        const int64_t w = writeAll(file.get(), buffer, n);
                        if (w < n) {
                            writeFailed = true;
                            writeError = errno;
                            bytesRead = n;
                            bytesWritten = w;
                            break;
                        }
                        offset += n;
                        remaining -= n;
                        p.bytesDone += n;
                        countedBytes += n;
                    }
                    afterChild(item);
                    if (n < 1 || remaining <= 0 || p.cancelled) {
                        shortRead = n < 1 && remaining > 0 && !p.cancelled;
                        break;
                    }
                }
                item->log(TLogLevel::Debug, "Closing file");
                // Some file systems report a full disk only when the file is closed.
                if (::close(file.release()) != 0 && !writeFailed) {
                    writeFailed = true;
                    writeError = errno;
                }
            }
        }
        p.itemsDone += 1;
        if (writeFailed) {
            int32_t check = checkDiskFull(item, folder, size, writeError);
            item->log(TLogLevel::Error,
                      "Write error occured saving file %s. Ofs=%d/%d. bytesRead=%d, byteswritten=%d. DiskFull checking: dfRes=%d",
                      target, size - remaining, size, bytesRead, bytesWritten, check);
            const bool keptFolder = check == kCheckRetry && p.destination == fRootPath;
            if (check == kCheckCancel) {
                item->log(TLogLevel::Info, "DoCheckDiskFull user result=cancel");
                p.cancelled = true;
                return false;
            }
            if (check == kCheckRetry && created) {
                // The part written fills the full folder: it goes, so that the rest of the selection finds
                // room there, or because the whole file is saved elsewhere now.
                folder.deleteFile(fileName);
            }
            if (keptFolder) {
                // The answer kept the full folder: trying again there would only fail the same way.
                item->log(TLogLevel::Error, "%s is given up: the target folder stays full", target);
                check = kCheckGiveUp;
            }
            if (check == kCheckGiveUp) {
                ++p.errorCount;
                ok = false;
            } else {
                if (!rebase()) {
                    ++p.errorCount;
                    return false;
                }
                p.bytesDone -= countedBytes;
                countedBytes = 0;
                p.itemsDone -= 1;
                retry = true;
                continue;
            }
        }
        if (notWritten) {
            ++p.errorCount;
            ok = false;
        }
        if (shortRead) {
            item->log(TLogLevel::Error, "Read error saving file %s: no data at %d of %d bytes; the file is incomplete",
                      target, size - remaining, size);
            ++p.errorCount;
            ok = false;
        }
        // Only a file whose every byte was handled is finished by its reader.
        if (!p.cancelled && !writeFailed && !notWritten && remaining <= 0) {
            // The item's own times, for readers that restore none; PostSave may set better ones. Set
            // through the folder, so that the name cannot lead anywhere else meanwhile.
            if (created && (item->getDateModified() != 0 || item->getDateLastAccess() != 0))
                folder.setFileDateUnix(fileName, item->getDateModified(), 0, item->getDateLastAccess());
            item->log(TLogLevel::Debug, "PostSave");
            HookScope scope(hookTarget);
            item->PostSave(target);
        }
        if (!reportOutcome(item, hookTarget)) ok = false;
    }
    return ok && !p.cancelled;
}

bool ItemSaver::reportOutcome(TVolumeItem* item, const SaveTarget& target) {
    bool ok = true;
    p.itemStatus.clear();
    switch (target.outcome()) {
    case SaveTarget::Outcome::Saved:
        break;
    case SaveTarget::Outcome::SavedAsEfsBackup:
        ++p.efsBackupCount;
        item->log(TLogLevel::Warning,
                  "saveItem: %s saved as EFS backup %s: the file is encrypted, and the backup can be turned into it "
                  "only by the EFS import of Windows",
                  target.path(), target.folder().pathOf(target.backupName()));
        p.itemStatus = trFmt("save_savedAsEfsBackup", target.path());
        break;
    case SaveTarget::Outcome::Failed:
        ++p.errorCount;
        ok = false;
        item->log(TLogLevel::Error, "saveItem: %s could not be saved", target.path());
        p.itemStatus = trFmt("save_notSaved", target.path());
        break;
    }
    for (const std::string& stream : target.streamsNotSaved()) {
        ++p.streamsNotSaved;
        item->log(TLogLevel::Warning, "saveItem: stream %s of %s not saved", stream, target.path());
        if (p.itemStatus.empty()) p.itemStatus = trFmt("save_streamNotSaved", stream, target.path());
    }
    if (!p.itemStatus.empty()) p.itemDone(item);
    p.itemStatus.clear();
    return ok;
}

}  // namespace

SaveTarget* currentSaveTarget() { return tCurrentSaveTarget; }

std::string SaveTarget::path() const { return fFolder.pathOf(fFileName); }

void SaveTarget::setSavedAsEfsBackup(std::string backupName) {
    fOutcome = Outcome::SavedAsEfsBackup;
    fBackupName = std::move(backupName);
}

bool saveItem(TVolumeItem* item, TSaveParams& params) {
    if (!item) return false;
    ItemSaver saver(params);
    return saver.save(item);
}

void saveItems(const TVolumeItemList& list, TSaveParams& params) {
    ItemSaver saver(params);
    for (TVolumeItem* item : list) {
        if (params.cancelled) break;
        if (!item) continue;
        try {
            saver.save(item);
        } catch (const std::exception& e) {
            ++params.errorCount;
            item->logCaught(e);
        }
    }
}

// --- the engine's save operation ---

bool TRecovery::doSave(const TVolumeItemList& list) {
    const std::string savePath = getSavePath();
    log(TLogLevel::Info, "doSave %d selected item(s) to %s", list.count(), savePath);
    FOverwriteAnswer = 0;
    fireProgressEvent(false, -1);

    TCalcOverAllSizeParams& totals = *calcOverAllSizeParams;
    totals.options = getOptions();
    totals.Reset();
    // Without the sum the totals stay empty, so that the progress shows no percentage rather than one
    // measured against an earlier operation.
    if (isOptionSet(roUseOverallSize)) {
        FCancelled = false;
        totals.recursive = true;
        TVolumeItemList selection = list;  // summing does not change the selection
        selection.calcOverallSize(totals);
        if (totals.cancelled) {
            log(TLogLevel::Info, "saving done: cancelOperation=%d", 1);
            return false;
        }
        uint64_t totalBytes = 0, freeBytes = 0;
        GetDiskSpaceUNC(savePath, totalBytes, freeBytes);
        log(TLogLevel::Info,
            "overallSize = %d MB; overAllCount=%d files; freeSpace=%d MB; totalSpace=%d MB; CheckDiskFullOnSave=%d",
            totals.overallSize / kMiB, totals.fileCount, freeBytes / kMiB, totalBytes / kMiB,
            isOptionSet(roCheckDiskFullOnSave) ? 1 : 0);
        if (isOptionSet(roCheckDiskFullOnSave)) {
            GetDiskSpaceUNC(savePath, totalBytes, freeBytes);
            if (totals.overallSize > 0 && static_cast<uint64_t>(totals.overallSize) > freeBytes) {
                log(TLogLevel::Error, "no enough disk space for saving files (freespace=%d, overAllSize=%d)!", freeBytes,
                    totals.overallSize);
                return false;
            }
        }
    }

    TSaveParams& params = *saveParams;
    params.Reset();
    params.destination = savePath;
    params.options = getOptions();
    params.OnItemBegin = [this](TVolumeItem*, TGeneralParams& p) { fireRecoveryStatusMsg(p.currentName); };
    params.OnItemDone = [this, &params](TVolumeItem*, TGeneralParams&) {
        fireRecoveryStatusMsg(params.itemStatus.empty() ? params.currentName : params.itemStatus);
    };
    FCancelled = false;
    FStopWatch.start();

    saveItems(list, params);

    fItemsDone = params.itemsDone;
    fBytesDone = params.bytesDone;
    log(TLogLevel::Info, "saving done: cancelOperation=%d", params.cancelled ? 1 : 0);
    if (params.errorCount > 0) log(TLogLevel::Error, "saving done with %d error(s)", params.errorCount);
    if (params.efsBackupCount > 0)
        log(TLogLevel::Warning, "saving done: %d encrypted file(s) saved as EFS backup only", params.efsBackupCount);
    if (params.streamsNotSaved > 0)
        log(TLogLevel::Warning, "saving done: %d alternate data stream(s) not saved", params.streamsNotSaved);
    return !params.cancelled && params.errorCount == 0;
}

}  // namespace salvor
