#include "engine/save_items.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "core/file_access.h"
#include "core/language.h"
#include "disk/cached_disk.h"
#include "disk/unreadable_reads.h"
#include "engine/item_faults.h"
#include "engine/recovery_observer.h"
#include "engine/recovery_params.h"
#include "engine/volume_item.h"
#include "engine/volume_item_list.h"
#include "engine/volume_models.h"
#include "platform/target_folder.h"

namespace salvor {

namespace {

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

// The system's words for an error number.
std::string systemError(int error) {
    return std::generic_category().message(error);
}

// The files a save of the item would have written: the item itself, or the files below a folder.
int64_t filesOf(TVolumeItem* item) {
    if (!item->isContainer()) return 1;
    TCalcOverAllSizeParams totals;
    totals.recursive = true;
    item->calcOverallSize(totals);
    return totals.fileCount;
}

// Unreadable parts of a file are found to this many bytes (a sector).
constexpr uint64_t kUnreadableGrain = 512;
// Ranges of a file named in its failure; the log has them all.
constexpr size_t kUnreadableRangesShown = 4;

// A range of a file's bytes, end exclusive.
struct FileRange {
    uint64_t from = 0;
    uint64_t to = 0;
};

// "1024-2047, 8192-8703": inclusive byte offsets, at most limit ranges and "..." for the rest.
std::string rangesText(const std::vector<FileRange>& ranges, size_t limit) {
    std::string text;
    for (size_t i = 0; i < ranges.size() && i < limit; ++i) {
        if (!text.empty()) text += ", ";
        text += Format("%d-%d", ranges[i].from, ranges[i].to - 1);
    }
    if (ranges.size() > limit) text += ", ...";
    return text;
}

// The item is deleted, or lies in a deleted folder: what its clusters held may have been overwritten since.
bool isDeletedRemnant(TVolumeItem* item) {
    for (int depth = 0; item && depth < 4096; ++depth, item = item->getParent())
        if (item->isDeleted()) return true;
    return false;
}

// Why a folder was not made, and with it the files it would have held.
std::string folderFailure(const std::string& reason, int64_t files) {
    return files > 0 ? trFmt("save_failFolderFiles", reason, files) : reason;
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

    // Makes the target folder; when it cannot be made, the item is counted as not saved.
    bool openRoot(TVolumeItem* item);
    // The name of the folder made for a folder item: a found volume's as the views show it.
    std::string folderName(TVolumeItem* item) const;
    TargetFolder& currentFolder() { return fStack.empty() ? *fRoot : *fStack.back().dir; }
    // Makes the folder for the item in the current folder, loads its children and enters it.
    bool enterFolder(TVolumeItem* item);
    // Names and counts a folder whose listing could not be made, or not whole, or whose own entry is
    // damaged (its files may be missing).
    void reportFolderListing(TVolumeItem* folder, const std::string& target);
    // After a child of the level was saved: the cancel query and progress; false once cancelled.
    bool afterChild(TVolumeItem* folder);
    // One try at saving a file into the current folder.
    struct FileAttempt {
        TargetFolder& folder;
        std::string baseName;  // sanitized, before any renaming
        std::string fileName;
        std::string target;  // the path shown and logged
        enum class Mode { New, Replace, Unique } mode = Mode::New;
        int64_t size = 0;
        int64_t remaining = 0;
        bool created = false;
        bool writeFailed = false;
        int writeError = 0;
        int64_t bytesRead = 0;
        int64_t bytesWritten = 0;
        bool notWritten = false;
        int createError = 0;
        bool shortRead = false;
        // Written, but not sound: with zeros where the disk could not be read, or with a structure that
        // failed its check. In the folder, never among the files saved.
        bool savedDamaged = false;
        // A deleted item's damage, said as a note (deletedDamageIsNote): written, neither saved nor an error.
        bool deletedDamaged = false;
        // Bytes of the file that the disk gave as zeros in place of unreadable sectors (written so).
        std::vector<FileRange> unreadable;
        uint64_t unreadableBytes = 0;
    };
    enum class NameChoice { Go, Skip, Cancel };
    enum class AfterFailure { Retry, GiveUp, Stop };

    bool saveFile(TVolumeItem* item);
    // Where the file goes when its name is taken: renamed, replaced (asked), skipped or cancelled.
    NameChoice chooseName(TVolumeItem* item, FileAttempt& a);
    void writeFile(TVolumeItem* item, FileAttempt& a, SaveTarget& hookTarget, int64_t& countedBytes);
    void copyData(TVolumeItem* item, FileAttempt& a, int fd, int64_t& countedBytes);
    // Which bytes of the file's range [offset, offset + bytes) the disk could not give, to
    // kUnreadableGrain bytes: the parts are read again (the disk's bad-block list answers the bad blocks
    // found by the first read without asking the device again). Uses the save's buffer.
    void findUnreadable(TVolumeItem* item, FileAttempt& a, uint64_t offset, uint64_t bytes);
    // Counts, logs and names a file written with unreadable parts; false when it has any.
    bool reportUnreadable(TVolumeItem* item, const FileAttempt& a);
    AfterFailure afterWriteFailure(TVolumeItem* item, FileAttempt& a, int64_t& countedBytes);
    // A file the save was cancelled in: its part goes (under the file's name it would pass for the file),
    // its bytes leave the progress, and it is named as not saved.
    void dropCancelledFile(TVolumeItem* item, FileAttempt& a, int64_t& countedBytes);
    bool finishFile(TVolumeItem* item, FileAttempt& a, SaveTarget& hookTarget);
    // Reopens the target from the parameters' destination (changed by the disk-full question) and
    // makes the current folders there again; when it cannot, the file being saved is not saved.
    bool rebase(TVolumeItem* item);
    int32_t checkDiskFull(TVolumeItem* item, TargetFolder& folder, int64_t size, int writeError);
    // Counts, logs and shows what the hooks reported beyond a plain save; false when the file failed.
    bool reportOutcome(TVolumeItem* item, const SaveTarget& target);
    std::string firstFreeName(const TargetFolder& folder, const std::string& name);
    // An exception while the item was saved: counted and named like any other failure.
    void failOnException(TVolumeItem* item, const std::exception& e);

    TSaveParams& p;
    std::optional<TargetFolder> fRoot;  // made (or its failure counted) by openRoot
    std::string fRootPath;
    std::vector<Level> fStack;
};

bool ItemSaver::openRoot(TVolumeItem* item) {
    if (fRoot && fRootPath == p.destination) return true;
    fRoot = TargetFolder::open(p.destination, true);
    fRootPath = p.destination;
    if (!fRoot) {
        const int error = errno;
        p.log(TLogLevel::Error, "error creating dir: %s", p.destination);
        const int64_t files = filesOf(item);
        p.addFailure(p.destination, folderFailure(trFmt("save_failCreate", systemError(error)), files),
                     files);
        return false;
    }
    return true;
}

std::string ItemSaver::folderName(TVolumeItem* item) const {
    return SanitizeFileName(p.shownNames ? shownItemName(p.shownNames, *item) : item->getName());
}

bool ItemSaver::save(TVolumeItem* item) {
    if (!openRoot(item)) return false;
    fStack.clear();
    if (!item->isContainer()) {
        try {
            return saveFile(item);
        } catch (const std::exception& e) {
            failOnException(item, e);
            return false;
        }
    }
    bool ok = true;
    try {
        if (!enterFolder(item)) return false;
    } catch (const std::exception& e) {
        failOnException(item, e);
        return false;
    }
    // One level per folder being saved, so that a deep tree costs no stack.
    while (!fStack.empty()) {
        Level& top = fStack.back();
        TVolumeItem* child =
            top.next < top.folder->getChildCount(true) ? top.folder->getChild(top.next++, true) : nullptr;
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
                    const int64_t files = filesOf(child);
                    p.addFailure(currentFolder().pathOf(folderName(child)),
                                 folderFailure(trFmt("save_failTooDeep", kMaxSaveDepth), files), files);
                    child->log(TLogLevel::Error, "saveItem: %s lies more than %d folders deep; not saved",
                               child->getName(), kMaxSaveDepth);
                } else if (enterFolder(child)) {
                    continue;  // its children come first; afterChild follows when it is done
                }
            } else if (!saveFile(child)) {
                ok = false;
            }
        } catch (const std::exception& e) {
            failOnException(child, e);
            ok = false;
        }
        if (!afterChild(folder)) break;
    }
    fStack.clear();
    return ok && !p.cancelled;
}

bool ItemSaver::enterFolder(TVolumeItem* item) {
    const std::string name = folderName(item);
    item->log(TLogLevel::Info, "saveItem: %s", name);
    item->log(TLogLevel::Debug, "isContainer");
    TargetFolder& parent = currentFolder();
    const std::string target = parent.pathOf(name);
    p.currentItem = item;
    p.currentName = target;
    if (!parent.folderExists(name)) item->log(TLogLevel::Info, "creating dir: %s", target);
    std::optional<TargetFolder> dir = parent.subfolder(name, true);
    if (!dir) {
        const int error = errno;
        item->log(TLogLevel::Error, "error creating dir: %s", target);
        const int64_t files = filesOf(item);
        p.addFailure(target, folderFailure(trFmt("save_failCreate", systemError(error)), files), files);
        return false;
    }
    fStack.push_back(Level{item, name, std::move(dir), 0});
    item->loadChildren();
    reportFolderListing(item, target);
    return true;
}

void ItemSaver::reportFolderListing(TVolumeItem* folder, const std::string& target) {
    // The folder is made and what could be listed of it is saved, but files it holds are missing
    // whatever the reason: it is named once, by the first reason, and counted as one failure. A deleted
    // folder's clusters may hold other data now: that nothing of it could be listed is no failure.
    const char* reason = folder->listingFailed() && !folder->isDeleted() ? "save_failFolderUnread"
                         : folder->hasUnreadableData()                   ? "save_failFolderUnreadable"
                         : folder->listingDamaged() && folder->foundInsideItself()
                             ? "save_failFolderInsideItself"
                         : folder->listingDamaged() && folder->reachedBefore() ? "save_failFolderAlsoReached"
                         : folder->listingDamaged()                            ? "save_failFolderDamaged"
                         : folder->isDamaged()                                 ? "save_failFolderEntryDamaged"
                                                                               : nullptr;
    if (!reason) return;
    if (std::string_view(reason) == "save_failFolderEntryDamaged" && p.deletedDamageIsNote &&
        isDeletedRemnant(folder)) {
        folder->log(TLogLevel::Warning, "saveItem: deleted folder %s is damaged; its clusters may be reused",
                    target);
        p.addDeletedDamaged(target, tr(reason));
        return;
    }
    folder->log(TLogLevel::Error, "saveItem: the listing of %s is not whole (%s); files in it are not saved",
                target, std::string(reason));
    if (std::string_view(reason) == "save_failFolderAlsoReached") {
        // Named where this save puts the entry that walks the folder, by the names it makes.
        const std::string& to = p.destination;
        const bool below =
            target.size() > to.size() && target.compare(0, to.size(), to) == 0 && target[to.size()] == '/';
        const std::string from =
            folder->alsoReachedFrom(below ? target.substr(to.size() + 1) : target,
                                    [](std::string_view name) { return SanitizeFileName(name); });
        p.addFailure(target, trFmt(reason, below ? to + "/" + from : from));
        return;
    }
    // Where the disk failed and why the reader found the folder damaged, as the probe's listing says.
    const ItemFaults faults = itemFaultsOf(*folder);
    if (std::string_view(reason) == "save_failFolderUnreadable" && !faults.unreadableAt.empty()) {
        p.addFailure(target, trFmt("save_failFolderUnreadableAt", faults.unreadableAt));
        return;
    }
    if (std::string_view(reason) == "save_failFolderDamaged" && !faults.damagedWhy.empty()) {
        p.addFailure(target, trFmt("save_failFolderDamagedWhy", faults.damagedWhy));
        return;
    }
    p.addFailure(target, tr(reason));
}

bool ItemSaver::afterChild(TVolumeItem* folder) {
    if (!p.cancelled) {
        p.checkCancel(folder);
        p.progress(folder);
    }
    return !p.cancelled;
}

bool ItemSaver::rebase(TVolumeItem* item) {
    fRoot.reset();
    if (!openRoot(item)) return false;
    TargetFolder* parent = &*fRoot;
    for (Level& level : fStack) {
        if (!parent->folderExists(level.name))
            level.folder->log(TLogLevel::Info, "creating dir: %s", parent->pathOf(level.name));
        level.dir = parent->subfolder(level.name, true);
        if (!level.dir) {
            const int error = errno;
            level.folder->log(TLogLevel::Error, "error creating dir: %s", parent->pathOf(level.name));
            p.addFailure(parent->pathOf(level.name), trFmt("save_failCreate", systemError(error)));
            return false;
        }
        parent = &*level.dir;
    }
    return true;
}

void ItemSaver::failOnException(TVolumeItem* item, const std::exception& e) {
    const std::string path =
        p.currentItem == item && !p.currentName.empty() ? p.currentName : item->getName();
    p.addFailure(path, trFmt("save_failError", e.what()));
    item->logCaught(e);
}

std::string ItemSaver::firstFreeName(const TargetFolder& folder, const std::string& name) {
    for (uint32_t n = 0; n < kMaxUniqueNames; ++n) {
        std::string candidate = numberedFileName(name, n);
        if (!folder.entryExists(candidate)) return candidate;
    }
    return name;
}

int32_t ItemSaver::checkDiskFull(TVolumeItem* item, TargetFolder& folder, int64_t size, int writeError) {
    uint64_t totalBytes = 0, freeBytes = 0;
    folder.getDiskSpace(totalBytes, freeBytes);
    const bool full =
        isSpaceError(writeError) || freeBytes < static_cast<uint64_t>(std::max<int64_t>(size, 0));
    if (!full) return kCheckGiveUp;
    item->log(TLogLevel::Info, "Not enough space: itemSize=%d MB; freeSpace=%d MB; totalSpace=%d MB",
              size / kMiB, freeBytes / kMiB, totalBytes / kMiB);
    if (!p.OnDiskFull) return kCheckCancel;
    return p.OnDiskFull(item, p) == kDiskFullGoOn ? kCheckRetry : kCheckCancel;
}

bool ItemSaver::saveFile(TVolumeItem* item) {
    const std::string name = SanitizeFileName(item->getName());
    item->log(TLogLevel::Info, "saveItem: %s", name);
    // Opening a FIFO would wait for a writer, and a device or a socket holds no file to copy: such an
    // entry is left out, never opened and never counted as saved.
    if (const std::string kind = item->getSpecialFileKind(); !kind.empty()) {
        ++p.skippedCount;
        item->log(TLogLevel::Warning, "saveItem: %s is a %s, not a file with data; skipped",
                  currentFolder().pathOf(name), kind);
        return true;
    }
    if (item->isEntryUnreadable()) {
        // Neither its size nor where its data lie is known: an empty file would pass for it.
        const std::string target = currentFolder().pathOf(name);
        item->log(TLogLevel::Error, "saveItem: %s not saved: its record could not be read", target);
        p.addFailure(target, tr("save_failEntryUnreadable"));
        p.itemsDone += 1;
        return false;
    }
    if (const char* why = item->dataNotFoundKey()) {
        // Where its data lie is not known: an empty file, or one of other data, would pass for it. A
        // deleted one's entry may well be stale: where the caller asks, that is said as a note.
        const std::string target = currentFolder().pathOf(name);
        p.itemsDone += 1;
        if (p.deletedDamageIsNote && isDeletedRemnant(item)) {
            item->log(TLogLevel::Warning,
                      "saveItem: deleted item %s not saved: none of its data can be found", target);
            p.addDeletedDamaged(target, tr(why));
            return true;
        }
        item->log(TLogLevel::Error, "saveItem: %s not saved: none of its data can be found", target);
        p.addFailure(target, tr(why));
        return false;
    }
    int64_t countedBytes = 0;  // of this file in bytesDone; taken back before a retry elsewhere
    for (;;) {
        FileAttempt a{currentFolder(), name, name};
        a.target = a.folder.pathOf(a.fileName);
        p.currentItem = item;
        p.currentName = a.target;
        item->log(TLogLevel::Info, "file: %s", a.target);
        p.itemBegin(item);
        const NameChoice choice = chooseName(item, a);
        if (choice == NameChoice::Cancel) return false;
        if (choice == NameChoice::Skip) return true;
        SaveTarget hookTarget(a.folder, a.fileName);
        writeFile(item, a, hookTarget, countedBytes);
        bool ok = true;
        if (a.writeFailed) {
            const AfterFailure next = afterWriteFailure(item, a, countedBytes);
            if (next == AfterFailure::Stop) return false;
            if (next == AfterFailure::Retry) continue;
            ok = false;
        }
        if (p.cancelled && a.remaining > 0 && !a.writeFailed && !a.notWritten) {
            dropCancelledFile(item, a, countedBytes);
            return false;
        }
        // Counted once the file is done, so that the progress shown with a question counts the files
        // before it.
        p.itemsDone += 1;
        if (!finishFile(item, a, hookTarget)) ok = false;
        // Whole: every byte written, by the save or by the reader. An encrypted file of which only the raw
        // backup could be written is not (counted apart), but it is in the folder, as a damaged file is.
        if (ok && !a.deletedDamaged && a.remaining <= 0 &&
            hookTarget.outcome() == SaveTarget::Outcome::Saved) {
            ++p.filesSaved;
            p.bytesSaved += a.size;
            p.addWritten(fRootPath);
        } else if (a.savedDamaged || a.deletedDamaged ||
                   (ok && hookTarget.outcome() == SaveTarget::Outcome::SavedAsEfsBackup)) {
            p.addWritten(fRootPath);
        }
        return ok && !p.cancelled;
    }
}

ItemSaver::NameChoice ItemSaver::chooseName(TVolumeItem* item, FileAttempt& a) {
    if (!a.folder.entryExists(a.fileName)) return NameChoice::Go;
    item->log(TLogLevel::Debug, "file exists; AutoRenameFiles=%d, AutoOverwriteFiles=%d",
              p.hasOption(roAutoRename) ? 1 : 0, p.hasOption(roAutoOverwrite) ? 1 : 0);
    if (p.hasOption(roAutoRename)) {
        a.mode = FileAttempt::Mode::Unique;
        a.fileName = firstFreeName(a.folder, a.baseName);
        a.target = a.folder.pathOf(a.fileName);
        p.currentName = a.target;
        item->log(TLogLevel::Debug, "file auto-renamed to %s", a.target);
        return NameChoice::Go;
    }
    const TConfirmAnswer answer = p.OnConfirmOverwrite ? p.OnConfirmOverwrite(item, p) : kConfirmNo;
    if (answer == kConfirmCancel) {
        item->log(TLogLevel::Debug, "overwrite- canceled by user");
        p.cancelled = true;
        return NameChoice::Cancel;
    }
    if (answer != kConfirmYes && answer != kConfirmYesToAll) {
        item->log(TLogLevel::Debug, "file skipped by user");
        return NameChoice::Skip;
    }
    item->log(TLogLevel::Debug, "Overwrite confirmed");
    a.mode = FileAttempt::Mode::Replace;
    return NameChoice::Go;
}

// PreSave, then the file made and filled through readFileAt unless the reader wrote it itself.
void ItemSaver::writeFile(TVolumeItem* item, FileAttempt& a, SaveTarget& hookTarget, int64_t& countedBytes) {
    a.size = item->getSize();
    a.remaining = a.size;
    item->log(TLogLevel::Debug, "Saving now, file size=%d", a.size);
    const bool allowed = item->PreSave(a.target, &hookTarget);
    item->log(TLogLevel::Debug, "PreSave result: %d (1=save main data allowed)", allowed ? 1 : 0);
    if (!allowed) {
        a.remaining = 0;
        p.bytesDone += a.size;
        countedBytes += a.size;
        afterChild(item);
        return;
    }
    UniqueFd file =
        a.folder.createFile(a.fileName, a.mode == FileAttempt::Mode::Replace ? TargetFolder::Existing::Replace
                                                                             : TargetFolder::Existing::Fail);
    if (!file && a.mode == FileAttempt::Mode::Unique && errno == EEXIST) {
        // Someone took the free name meanwhile: take the next one as the file is made.
        file = a.folder.createUniqueFile(a.baseName, a.fileName);
        hookTarget.setFileName(a.fileName);
        a.target = a.folder.pathOf(a.fileName);
        p.currentName = a.target;
    }
    if (!file) {
        if (isSpaceError(errno)) {
            a.writeFailed = true;
            a.writeError = errno;
        } else {
            a.createError = errno;
            item->log(TLogLevel::Error, "Error creating file %s. Wrong path/filename or diskfull.", a.target);
            a.notWritten = true;
        }
        return;
    }
    a.created = true;
    item->log(TLogLevel::Debug, "TotalBytesProcessed=%d; item size=%d", p.bytesDone, a.size);
    copyData(item, a, file.get(), countedBytes);
    item->log(TLogLevel::Debug, "Closing file");
    // Some file systems report a full disk only when the file is closed.
    if (::close(file.release()) != 0 && !a.writeFailed) {
        a.writeFailed = true;
        a.writeError = errno;
    }
}

void ItemSaver::copyData(TVolumeItem* item, FileAttempt& a, int fd, int64_t& countedBytes) {
    // The content is read once: it should not push out the cached records and folders.
    ReadOnceScope readOnce;
    auto* buffer = static_cast<uint8_t*>(p.buffer);
    int64_t offset = 0;
    for (;;) {
        const auto chunk =
            static_cast<int32_t>(std::min<int64_t>(p.bufferSize, std::max<int64_t>(a.remaining, 0)));
        UnreadableReadsScope unreadable;
        const auto n = static_cast<int32_t>(std::min<size_t>(
            item->readFileAt({buffer, static_cast<size_t>(chunk)}, static_cast<uint64_t>(offset)),
            static_cast<size_t>(chunk)));
        if (n >= 1) {
            const int64_t w = writeAll(fd, buffer, n);
            if (w < n) {
                a.writeFailed = true;
                a.writeError = errno;
                a.bytesRead = n;
                a.bytesWritten = w;
                return;
            }
            // The zeros are written (a recovery goes on), but where they stand is found and told.
            if (unreadable.any())
                findUnreadable(item, a, static_cast<uint64_t>(offset), static_cast<uint64_t>(n));
            offset += n;
            a.remaining -= n;
            p.bytesDone += n;
            countedBytes += n;
        }
        afterChild(item);
        if (n < 1 || a.remaining <= 0 || p.cancelled) {
            a.shortRead = n < 1 && a.remaining > 0 && !p.cancelled;
            return;
        }
    }
}

void ItemSaver::findUnreadable(TVolumeItem* item, FileAttempt& a, uint64_t offset, uint64_t bytes) {
    auto* buffer = static_cast<uint8_t*>(p.buffer);
    struct Part {
        uint64_t from, bytes;
    };
    std::vector<Part> todo{{offset, bytes}};
    std::vector<FileRange> found;
    while (!todo.empty()) {
        const Part part = todo.back();
        todo.pop_back();
        UnreadableReadsScope unreadable;
        for (uint64_t done = 0; done < part.bytes;) {
            const size_t got =
                item->readFileAt({buffer, static_cast<size_t>(part.bytes - done)}, part.from + done);
            if (got == 0) break;
            done += got;
        }
        if (!unreadable.any()) continue;
        if (part.bytes <= kUnreadableGrain) {
            found.push_back({part.from, part.from + part.bytes});
            continue;
        }
        // Halves on grain boundaries; the upper one first on the stack, so that ranges come out in order.
        const uint64_t half = (part.bytes / 2 + kUnreadableGrain - 1) / kUnreadableGrain * kUnreadableGrain;
        todo.push_back({part.from + half, part.bytes - half});
        todo.push_back({part.from, half});
    }
    for (const FileRange& r : found) {
        a.unreadableBytes += r.to - r.from;
        if (!a.unreadable.empty() && a.unreadable.back().to == r.from)
            a.unreadable.back().to = r.to;
        else
            a.unreadable.push_back(r);
    }
}

bool ItemSaver::reportUnreadable(TVolumeItem* item, const FileAttempt& a) {
    if (a.unreadableBytes == 0) return true;
    item->markUnreadable();
    const std::string all = rangesText(a.unreadable, a.unreadable.size());
    item->log(TLogLevel::Error,
              "Read error saving file %s: %d of its %d bytes could not be read and were written as zeros "
              "(bytes %s)",
              a.target, a.unreadableBytes, a.size, all);
    item->log(TLogLevel::Report, "saved damaged: %s: unreadable bytes %s", a.target, all);
    p.addDamaged(a.target, trFmt("save_failUnreadable", a.unreadableBytes, a.size,
                                 rangesText(a.unreadable, kUnreadableRangesShown)));
    return false;
}

// A write that failed: the disk-full question decides between giving the file up, saving it again
// (elsewhere, when the answer changed the destination) and stopping the save.
ItemSaver::AfterFailure ItemSaver::afterWriteFailure(TVolumeItem* item, FileAttempt& a,
                                                     int64_t& countedBytes) {
    int32_t check = checkDiskFull(item, a.folder, a.size, a.writeError);
    item->log(TLogLevel::Error,
              "Write error occured saving file %s. Ofs=%d/%d. bytesRead=%d, byteswritten=%d. DiskFull "
              "checking: dfRes=%d",
              a.target, a.size - a.remaining, a.size, a.bytesRead, a.bytesWritten, check);
    const bool keptFolder = check == kCheckRetry && p.destination == fRootPath;
    if (check == kCheckCancel) {
        item->log(TLogLevel::Info, "DoCheckDiskFull user result=cancel");
        p.cancelled = true;
        dropCancelledFile(item, a, countedBytes);
        return AfterFailure::Stop;
    }
    if (check == kCheckRetry && a.created) {
        // The part written fills the full folder: it goes, so that the rest of the selection finds
        // room there, or because the whole file is saved elsewhere now; the progress counts it no more.
        a.folder.deleteFile(a.fileName);
        p.bytesDone -= countedBytes;
        countedBytes = 0;
    }
    if (keptFolder) {
        // The answer kept the full folder: trying again there would only fail the same way.
        item->log(TLogLevel::Error, "%s is given up: the target folder stays full", a.target);
        check = kCheckGiveUp;
    }
    if (check == kCheckGiveUp) {
        p.addFailure(a.target, keptFolder ? tr("save_failFull")
                                          : trFmt("save_failWrite", a.size - a.remaining + a.bytesWritten,
                                                  systemError(a.writeError)));
        return AfterFailure::GiveUp;
    }
    if (!rebase(item)) return AfterFailure::Stop;
    return AfterFailure::Retry;
}

void ItemSaver::dropCancelledFile(TVolumeItem* item, FileAttempt& a, int64_t& countedBytes) {
    const int64_t written = a.size - a.remaining + a.bytesWritten;
    if (a.created && !a.folder.deleteFile(a.fileName)) {
        const int error = errno;
        item->log(TLogLevel::Error, "saveItem: the part of %s (%d bytes) could not be removed: %s", a.target,
                  written, systemError(error));
        p.addFailure(a.target, trFmt("save_failCancelledKept", written));
        return;
    }
    if (a.created)
        item->log(TLogLevel::Warning,
                  "saveItem: %s removed: the save was cancelled when %d of its %d bytes "
                  "were written",
                  a.target, written, a.size);
    p.bytesDone -= countedBytes;
    countedBytes = 0;
    p.addFailure(a.target, tr("save_failCancelled"));
}

// Counts what went wrong and lets the reader finish a file whose every byte was handled; false when the
// file is not whole.
bool ItemSaver::finishFile(TVolumeItem* item, FileAttempt& a, SaveTarget& hookTarget) {
    bool ok = true;
    const bool written = !a.notWritten && !a.writeFailed && !p.cancelled;
    // A deleted file's clusters are free to be reused: where the caller asks, what they no longer hold is
    // said as a note. The file stays out of the files saved.
    const bool note = written && p.deletedDamageIsNote && isDeletedRemnant(item);
    // Where the item is damaged, what is said of it: as a note, a file saved damaged or one not saved.
    auto damaged = [&](std::string reason, bool whole) {
        if (note) {
            p.addDeletedDamaged(a.target, std::move(reason));
            a.deletedDamaged = true;
            return;
        }
        if (whole) {
            p.addDamaged(a.target, std::move(reason));
            a.savedDamaged = true;
        } else {
            p.addFailure(a.target, std::move(reason));
        }
        ok = false;
    };
    if (a.notWritten) {
        p.addFailure(a.target, trFmt("save_failCreate", systemError(a.createError)));
        ok = false;
    }
    if (a.shortRead) {
        item->log(TLogLevel::Error,
                  "Read error saving file %s: no data at %d of %d bytes; the file is incomplete", a.target,
                  a.size - a.remaining, a.size);
        p.addFailure(a.target, trFmt("save_failRead", a.size - a.remaining, a.size));
        ok = false;
    } else if (written && item->isDataCut()) {
        // The part that fits is worth having, but the file is not whole: never a plain "saved". Said with
        // the size the item declares; where that is no more than was written, another of its sizes was
        // cut, and the file is there, damaged.
        const int64_t kept = a.size - a.remaining;
        const int64_t declared = item->getDeclaredSize();
        item->log(
            note ? TLogLevel::Warning : TLogLevel::Error,
            "saveItem: %s is damaged: only the %d bytes its structures hold were saved (it declares %d)",
            a.target, kept, declared);
        if (declared > kept)
            damaged(trFmt("save_failDamaged", declared, kept), false);
        else
            damaged(tr("save_failDamagedEntry"), true);
    } else if (!a.notWritten && !a.writeFailed && !reportUnreadable(item, a)) {
        a.savedDamaged = true;
        ok = false;
    } else if (written && item->isDamaged()) {
        // Written as its structures give it, which may be wrong or short: kept, but never a plain "saved".
        item->log(note ? TLogLevel::Warning : TLogLevel::Error,
                  "saveItem: %s saved damaged: a structure of it failed its check", a.target);
        if (!note)
            item->log(TLogLevel::Report, "saved damaged: %s: a structure of it failed its check", a.target);
        damaged(tr(item->damagedSaveKey()), true);
    }
    if (!p.cancelled && !a.writeFailed && !a.notWritten && a.remaining <= 0) {
        // Times, attributes and streams: the reader's, or the item's own times (TVolumeItem::PostSave).
        item->log(TLogLevel::Debug, "PostSave");
        item->PostSave(a.target, &hookTarget);
    }
    if (!reportOutcome(item, hookTarget)) ok = false;
    return ok;
}

bool ItemSaver::reportOutcome(TVolumeItem* item, const SaveTarget& target) {
    bool ok = true;
    p.itemStatus.clear();
    switch (target.outcome()) {
    case SaveTarget::Outcome::Saved: break;
    case SaveTarget::Outcome::SavedAsEfsBackup:
        ++p.efsBackupCount;
        item->log(TLogLevel::Warning,
                  "saveItem: %s saved as EFS backup %s: the file is encrypted, and the backup can be turned "
                  "into it "
                  "only by the EFS import of Windows",
                  target.path(), target.folder().pathOf(target.backupName()));
        p.itemStatus = trFmt("save_savedAsEfsBackup", target.path());
        break;
    case SaveTarget::Outcome::Failed:
        p.addFailure(target.path(), tr("save_failReader"));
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

std::string SaveTarget::path() const {
    return fFolder.pathOf(fFileName);
}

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
            params.addFailure(item->getName(), trFmt("save_failError", e.what()));
            item->logCaught(e);
        }
    }
}

// --- the save operation ---

bool SaveOperation::sumSelection(OperationContext& context) {
    OperationCounters& counters = context.counters();
    TCalcOverAllSizeParams& totals = fTotals;
    totals.options = fOptions;
    totals.Reset();
    // Without the sum the totals stay empty, so that the progress shows no percentage rather than one
    // measured against an earlier operation.
    if (!hasOption(fOptions, roUseOverallSize)) return true;
    counters.cancelled = false;
    totals.recursive = true;
    TVolumeItemList selection = fItems;  // summing does not change the selection
    selection.calcOverallSize(totals);
    if (totals.cancelled) {
        log(TLogLevel::Info, "saving done: cancelOperation=%d", 1);
        return false;
    }
    uint64_t totalBytes = 0, freeBytes = 0;
    GetDiskSpaceUNC(fDestination, totalBytes, freeBytes);
    const bool checkFull = hasOption(fOptions, roCheckDiskFullOnSave);
    log(TLogLevel::Info,
        "overallSize = %d MB; overAllCount=%d files; freeSpace=%d MB; totalSpace=%d MB; "
        "CheckDiskFullOnSave=%d",
        totals.overallSize / kMiB, totals.fileCount, freeBytes / kMiB, totalBytes / kMiB, checkFull ? 1 : 0);
    if (checkFull) {
        GetDiskSpaceUNC(fDestination, totalBytes, freeBytes);
        if (totals.overallSize > 0 && static_cast<uint64_t>(totals.overallSize) > freeBytes) {
            log(TLogLevel::Error, "no enough disk space for saving files (freespace=%d, overAllSize=%d)!",
                freeBytes, totals.overallSize);
            return false;
        }
    }
    return true;
}

bool SaveOperation::run(OperationContext& context) {
    log(TLogLevel::Info, "doSave %d selected item(s) to %s", fItems.count(), fDestination);
    OperationCounters& counters = context.counters();
    // The counts are this save's from the start, also when it ends before the first file.
    counters.reset();
    TSaveParams& params = fParams;
    params.Reset();
    params.destination = fDestination;
    context.progress(false, -1);
    if (!sumSelection(context)) return false;

    counters.itemsTotal = fTotals.fileCount;
    counters.bytesTotal = fTotals.overallSize;
    params.Reset();
    params.destination = fDestination;
    params.options = fOptions;
    // Posted: a save of many small files would otherwise wait for the window once per file.
    params.OnItemBegin = [&context](TVolumeItem*, TGeneralParams& p) { context.postStatus(p.currentName); };
    params.OnItemDone = [&context, &params](TVolumeItem*, TGeneralParams&) {
        context.postStatus(params.itemStatus.empty() ? params.currentName : params.itemStatus);
    };
    counters.cancelled = false;
    // With the totals known the bar turns from the moving stripe into a percentage at once, not at the
    // first progress point that passes the throttle (a short save would never show one).
    if ((counters.itemsTotal > 0 || counters.bytesTotal > 0) && !context.progress(true, 0)) {
        counters.cancelled = true;
        params.cancelled = true;
    }

    saveItems(fItems, params);

    counters.itemsDone = params.itemsDone;
    counters.bytesDone = params.bytesDone;
    // Files that failed do not stop a save: it went through the selection unless it was cancelled. The
    // last figure comes with the last counts; a save without the totals shows no figure at all.
    const bool hasFigures = counters.itemsTotal > 0 || counters.bytesTotal > 0;
    if (!params.cancelled && hasFigures) context.progressDone();
    logOutcome();
    return !params.cancelled && params.errorCount == 0;
}

void SaveOperation::logOutcome() const {
    const TSaveParams& params = fParams;
    log(TLogLevel::Info, "saving done: cancelOperation=%d", params.cancelled ? 1 : 0);
    if (params.errorCount > 0)
        log(TLogLevel::Error, "saving into %s done with %d error(s)", fDestination, params.errorCount);
    if (params.efsBackupCount > 0)
        log(TLogLevel::Warning, "saving done: %d encrypted file(s) saved as EFS backup only",
            params.efsBackupCount);
    if (params.streamsNotSaved > 0)
        log(TLogLevel::Warning, "saving done: %d alternate data stream(s) not saved", params.streamsNotSaved);
    if (params.skippedCount > 0)
        log(TLogLevel::Warning, "saving done: %d special file(s) skipped", params.skippedCount);
}

}  // namespace salvor
