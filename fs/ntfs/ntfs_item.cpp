#include "fs/ntfs/ntfs_item.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <vector>

#include "core/file_access.h"
#include "core/time_stamp.h"
#include "disk/disk.h"
#include "disk/unreadable_reads.h"
#include "engine/save_hook_place.h"
#include "engine/save_items.h"
#include "fs/ntfs/ntfs_efs.h"
#include "fs/ntfs/ntfs_lost_pool.h"
#include "fs/ntfs/ntfs_volume.h"
#include "platform/target_folder.h"

namespace salvor {

namespace {

struct AttributeName {
    uint32_t bit;
    const char* name;
};
constexpr AttributeName kAttributeNames[] = {
    {0x1, "Read only"},      {0x2, "Hidden"},       {0x4, "System"},      {0x20, "Archive"},
    {0x40, "Device"},        {0x80, "Normal"},      {0x100, "Temporary"}, {0x200, "SparseFile"},
    {0x400, "ReparsePoint"}, {0x800, "Compressed"}, {0x1000, "Offline"},  {0x2000, "NotContentIndexed"},
    {0x4000, "Encrypted"},   {0x10000000, "SubDir"}};

// Streams are copied in pieces of this size.
constexpr uint32_t kStreamChunkBytes = 0x10000;

// Clears a record's data override however the stream copy ends.
class DataOverride {
public:
    DataOverride(TFileRecord& rec, TAttribute* stream) : fRec(rec) { fRec.setDataOverride(stream); }
    ~DataOverride() { fRec.setDataOverride(nullptr); }
    DataOverride(const DataOverride&) = delete;
    DataOverride& operator=(const DataOverride&) = delete;

private:
    TFileRecord& fRec;
};

}  // namespace

TNTFSVolumeItem::TNTFSVolumeItem(std::string name, TNTFSVolume* volume, bool isContainer)
    : TVolumeItem(std::move(name), volume, isContainer) {
    setKindCode(kKindNTFS);
}

TNTFSVolume* TNTFSVolumeItem::ntfsVolume() const {
    return static_cast<TNTFSVolume*>(getVolume());
}

TNTFSVolumeItem::~TNTFSVolumeItem() = default;

std::unique_ptr<TNTFSVolumeItem> TNTFSVolumeItem::CreateFromMFTNo(TNTFSVolume* volume, uint64_t mftNo,
                                                                  uint32_t mode) {
    std::unique_ptr<TFileRecord> rec;
    try {
        rec = TFileRecord::CreateFromMFTNo(volume, mftNo, mode);
    } catch (const std::exception& e) {
        volume->logException(e, "CreateFromMFTNo: EXCEPTION occured: %s at address: %p");
    }
    const bool valid = rec && rec->isValid();
    const bool folder = valid && (rec->getFileAttributes() & ntfs::kFileAttrIndexPresent) != 0;
    auto item = makeObject<TNTFSVolumeItem>(valid ? rec->getFileName() : std::string(), volume,
                                            folder || mftNo == ntfs::kMftNoRoot);
    item->fRecTried = true;
    if (rec) item->summarize(*rec);
    if (valid) {
        item->fMFTFileNo = mftNo;
        item->fParentMFTNo = rec->getParentMFTNo();
        item->fParentSequence = rec->getParentSequence();
        if (const auto& h = rec->header()) {
            item->fRecordSequence = h->sequenceNumber;
            item->fRecordInUse = (h->flags & ntfs::kRecordInUse) != 0;
        }
        // Parse modes are small bit sets; the item reads its record again in the same one.
        item->fMode = static_cast<uint16_t>(mode);
        item->fFromCache = mode <= 0xFFFF;
        if (item->fFromCache) volume->recordCache().put(mftNo, mode, std::move(rec));
    }
    // An unreadable record stays unread: the item has no number to read it by again.
    return item;
}

std::unique_ptr<TNTFSVolumeItem> TNTFSVolumeItem::CreateFromDirEntry(const TDirectoryEntry& entry,
                                                                     TNTFSVolume* volume) {
    const ntfs::FileNameValue& key = entry.key();
    auto item = makeObject<TNTFSVolumeItem>(key.name, volume,
                                            (key.fileAttributes & ntfs::kFileAttrIndexPresent) != 0);
    item->fHasEntry = true;
    item->fAttributes = key.fileAttributes;
    item->fModified = FileTimeToUnix(key.modificationTime);
    item->fCreated = FileTimeToUnix(key.creationTime);
    item->fChanged = FileTimeToUnix(key.mftChangeTime);
    item->fAccessed = FileTimeToUnix(key.accessTime);
    item->fMFTFileNo = entry.getFileReference() & ntfs::kMftNoMask;
    item->fEntrySequence = static_cast<uint16_t>(entry.getFileReference() >> 48);
    item->fParentMFTNo = key.parentReference & ntfs::kMftNoMask;
    return item;
}

std::shared_ptr<TFileRecord> TNTFSVolumeItem::record() {
    if (!ntfsVolume()) return nullptr;
    if (!fRecTried) {
        fRecTried = true;
        const NtfsFoundRecord* found = foundRecord();
        if (isPoolMode())
            fPoolRec = loadPoolRecord();
        else if (found && found->record)
            fPoolRec = found->record;  // parsed by the lost-file scan, kept by its pool
        else
            fFromCache = true;
    }
    if (fFromCache) {
        std::shared_ptr<TFileRecord> rec;
        try {
            rec = ntfsVolume()->recordCache().get(fMFTFileNo, fMode, [this] {
                // A record whose sectors could not be read is zeros, refused like any other: the item
                // says that it was unreadable, not merely empty.
                const UnreadableReadsScope unreadable;
                auto read = TFileRecord::CreateFromMFTNo(ntfsVolume(), fMFTFileNo, fMode);
                if (unreadable.any()) markUnreadable();
                return read;
            });
        } catch (...) {
            // Not tried again: each call would read the failing place anew.
            fFromCache = false;
            throw;
        }
        if (rec && !fSummarized) summarize(*rec);
        return rec;
    }
    if (fPoolRec && !fSummarized) summarize(*fPoolRec);
    // The pool owns its records: a handle that shares no ownership.
    return fPoolRec ? std::shared_ptr<TFileRecord>(std::shared_ptr<TFileRecord>(), fPoolRec) : nullptr;
}

void TNTFSVolumeItem::summarize(TFileRecord& rec) {
    fSummarized = true;
    fHasRecord = true;
    fRecordOfs = rec.Ofs;
    fRecDamaged = rec.isDamaged();
    fRecValid = rec.isValid();
    if (!fRecValid) return;
    if (const auto& h = rec.header(); h && fEntrySequence != 0)
        noteRecordOwner(h->sequenceNumber, (h->flags & ntfs::kRecordInUse) != 0);
    fDataSize = rec.getDataSize();
    if (const TAttribute* data = rec.data(); data && data->isSizeCut() && !isContainer())
        noteDataCut(data->sizeCutText(), rec.MFTNo);
    fModified = FileTimeToUnix(rec.getModificationTime());
    fCreated = FileTimeToUnix(rec.getCreationTime());
    fChanged = FileTimeToUnix(rec.getMFTChangeTime());
    fAccessed = FileTimeToUnix(rec.getAccessTime());
    const uint32_t attributes = rec.getFileAttributes();
    fRecEncrypted = (attributes & ntfs::kFileAttrEncrypted) != 0;
    if (!fHasEntry) fAttributes = attributes;
}

bool TNTFSVolumeItem::isParentOf(const TNTFSVolumeItem& child) const {
    return fMadeUp || fVirtual ||
           ntfs::sequenceStillNames(fRecordSequence, fRecordInUse, child.fParentSequence);
}

void TNTFSVolumeItem::noteRecordOwner(uint16_t sequenceNumber, bool inUse) {
    fRecOther = sequenceNumber != fEntrySequence || !inUse;
    if (fRecOther)
        log(TLogLevel::Warning,
            "%s (MFTNo %d) is damaged: its index entry names sequence number %d, the record holds %d%s",
            getName(), fMFTFileNo, fEntrySequence, sequenceNumber,
            std::string(inUse ? "" : " and is not in use"));
}

void TNTFSVolumeItem::noteDataCut(const std::string& what, uint64_t mftNo) {
    fDataCut = true;
    log(TLogLevel::Warning, "%s (MFTNo %d) is damaged: %s", getName(), mftNo, what);
}

bool TNTFSVolumeItem::ensureSummary() {
    if (!fSummarized && ntfsVolume()) {
        if (const NtfsFoundRecord* found = foundRecord())
            summarize(*found);
        else if (std::optional<NtfsRecordSummary> s = summaryFromRuns())
            summarize(*s);
        else if (!record())  // without a record there is nothing more to learn: the summary stays as made
            fSummarized = true;
    }
    return fHasRecord;
}

std::optional<NtfsRecordSummary> TNTFSVolumeItem::summaryFromRuns() {
    if (fVirtual || fRecTried || fMFTFileNo == 0 || isPoolMode()) return std::nullopt;
    return ntfsVolume()->recordSummaries().take(fMFTFileNo);
}

// A record read with the other records of its stretch of $MFT: it was sound, in use and a base record.
void TNTFSVolumeItem::summarize(const NtfsRecordSummary& s) {
    fSummarized = true;
    fHasRecord = true;
    fRecValid = true;
    fRecordOfs = s.diskOffset;
    if (fEntrySequence != 0) noteRecordOwner(s.sequenceNumber, true);  // only records in use are summed up
    fDataSize = s.dataSize;
    fModified = s.modified;
    fCreated = s.created;
    fChanged = s.changed;
    fAccessed = s.accessed;
    fRecEncrypted = (s.fileAttributes & ntfs::kFileAttrEncrypted) != 0;
    if (!fHasEntry) fAttributes = s.fileAttributes;
}

// What a lost-file scan kept of the record: the record itself is not read for it.
void TNTFSVolumeItem::summarize(const NtfsFoundRecord& found) {
    fSummarized = true;
    fHasRecord = true;
    fRecordOfs = found.ofs;
    fRecDamaged = found.damaged;
    fRecValid = true;
    fDataSize = found.dataSize;
    if (found.dataCut && !isContainer())
        noteDataCut(Format("data size %d claimed, %d kept", found.claimedDataSize, found.dataSize),
                    fMFTFileNo);
    fModified = FileTimeToUnix(found.modificationTime);
    fCreated = FileTimeToUnix(found.creationTime);
    fChanged = FileTimeToUnix(found.mftChangeTime);
    fAccessed = FileTimeToUnix(found.accessTime);
    fRecEncrypted = (found.fileAttributes & ntfs::kFileAttrEncrypted) != 0;
    if (!fHasEntry) fAttributes = found.fileAttributes;
}

int64_t TNTFSVolumeItem::getFSRefOffset() {
    return ensureSummary() ? fRecordOfs : 0;
}

int64_t TNTFSVolumeItem::getFSChainStart() {
    const std::shared_ptr<TFileRecord> rec = record();
    if (!rec || !rec->isValid()) return 0;
    const TAttribute* attr = isContainer() ? static_cast<const TAttribute*>(rec->indexRoot()) : rec->data();
    if (!attr) return 0;
    return rec->Ofs + (attr->isResident() ? attr->getValuePos() : attr->getRunListPos());
}

int64_t TNTFSVolumeItem::getFirstDataBlock() {
    if (isContainer()) return 0;
    const std::shared_ptr<TFileRecord> rec = record();
    if (!rec || !rec->isValid() || !ntfsVolume()) return 0;
    TAttribute* data = rec->data();
    if (!data) return 0;
    const auto blockSize = static_cast<int64_t>(ntfsVolume()->getDisk()->getBlockSize());
    if (blockSize <= 0) return 0;
    if (data->isResident()) return rec->Ofs / blockSize;
    const int64_t lcn = data->getFirstLCN();
    if (lcn < 0) return 0;
    return lcn * static_cast<int64_t>(ntfsVolume()->params().BytesPerClus) / blockSize;
}

// Times: the record's (its $STANDARD_INFORMATION, kept up to date) when it can be read, else the
// $FILE_NAME copy of the index entry, which the file system updates only now and then.
uint32_t TNTFSVolumeItem::getDateModified() {
    ensureSummary();
    return fModified;
}

uint32_t TNTFSVolumeItem::getDateCreated() {
    ensureSummary();
    return fCreated;
}

uint32_t TNTFSVolumeItem::getDateLastWrite() {
    ensureSummary();
    return fChanged;
}

uint32_t TNTFSVolumeItem::getDateLastAccess() {
    ensureSummary();
    return fAccessed;
}

std::string TNTFSVolumeItem::flagsToString() {
    std::string text = TVolumeItem::flagsToString();
    if (isDamaged()) text += text.empty() ? "Damaged" : ", Damaged";
    return text;
}

uint32_t TNTFSVolumeItem::getFileAttributes() {
    if (fHasEntry) return fAttributes;
    return ensureSummary() && fRecValid ? fAttributes : 0;
}

bool TNTFSVolumeItem::isEncrypted() {
    if (getFileAttributes() & ntfs::kFileAttrEncrypted) return true;
    return ensureSummary() && fRecValid && fRecEncrypted;
}

std::string TNTFSVolumeItem::getForkADSInfo() {
    const std::shared_ptr<TFileRecord> rec = record();
    if (!rec || rec->namedStreams().empty()) return "no ADS information";
    std::string text;
    for (const auto& [name, attr] : rec->namedStreams()) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

std::string TNTFSVolumeItem::getAttributesText() {
    if (!ensureSummary()) return {};
    const uint32_t attributes = getFileAttributes();
    std::string text = Format("(%d) ", attributes);
    bool any = false;
    for (const AttributeName& a : kAttributeNames) {
        if ((attributes & a.bit) == 0) continue;
        text += a.name;
        text += ", ";
        any = true;
    }
    if (any) text.resize(text.size() - 2);
    return text;
}

// The size is the record's: an index entry's copy is updated only now and then.
int64_t TNTFSVolumeItem::getFileSize() {
    if (isContainer() || !ensureSummary() || !fRecValid) return 0;
    return fDataSize > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? 0
               : static_cast<int64_t>(fDataSize);
}

bool TNTFSVolumeItem::isDataCut() {
    return !isContainer() && ensureSummary() && fDataCut;
}

int64_t TNTFSVolumeItem::getDeclaredSize() {
    if (!isDataCut()) return getFileSize();
    uint64_t claimed = fDataSize;
    try {
        const NtfsFoundRecord* found = foundRecord();
        if (found && found->dataCut) {
            claimed = found->claimedDataSize;
        } else if (const std::shared_ptr<TFileRecord> rec = record()) {
            if (const TAttribute* data = rec->data()) claimed = data->dataClaim().claimed;
        }
    } catch (const std::exception& e) {
        logCaught(e);
    }
    return static_cast<int64_t>(std::min<uint64_t>(std::max(claimed, fDataSize), INT64_MAX));
}

bool TNTFSVolumeItem::isDamaged() {
    if (!ensureSummary()) return false;
    // A live entry that names a record of another file, or one refused, is damage the listing saw; a
    // deleted or lost item's record may have been reused since.
    const bool live = !isDeleted() && !isLost();
    const bool entryWrong = live && fHasEntry && (fRecOther || (!fRecValid && !hasUnreadableData()));
    return fRecDamaged || fDataCut || entryWrong;
}

bool TNTFSVolumeItem::isEntryUnreadable() {
    // A record that was not read whole is zeros where it could not be read, refused like any other; without
    // a valid record the item has no data to read, so the unreadable sectors were its record's.
    if (isContainer() || fVirtual) return false;
    ensureSummary();
    return !fRecValid && hasUnreadableData();
}

size_t TNTFSVolumeItem::readFileAt(std::span<uint8_t> out, uint64_t offset) {
    if (isContainer() || out.empty() || offset > static_cast<uint64_t>(INT64_MAX)) return 0;
    const std::shared_ptr<TFileRecord> rec = record();
    if (!rec || !rec->isValid()) return 0;
    uint64_t ofs = offset;
    uint32_t got = 0;
    // The record's reads count in 32 bits; a larger request is served in part and read on by the caller.
    // Runs past the end of a disk cut short cost their own bytes: the runs after them are read.
    rec->readData(ofs, out.first(std::min<size_t>(out.size(), INT32_MAX)), got, Decompress::Yes,
                  PastDiskEnd::Zeros);
    return got;
}

// --- save ---

bool TNTFSVolumeItem::PreSave(const std::string& destPath, SaveTarget* save) {
    logMsg(TLogLevel::Debug, "PreSave");
    bool allowed = true;
    try {
        if (!isContainer() && isEncrypted()) {
            allowed = false;
            const std::optional<HookPlace> place = hookPlaceFor(destPath, save);
            const std::shared_ptr<TFileRecord> rec = record();
            const bool written =
                place && rec && rec->isValid() && SaveEncryptedTo(*rec, place->folder(), place->fileName);
            if (place && place->save) {
                if (written)
                    place->save->setSavedAsEfsBackup(efsBackupName(place->fileName));
                else
                    place->save->setFailed();
            }
        }
    } catch (const std::exception& e) {
        logException(e, "PreSave: EXCEPTION occured: %s at address: %p");
        if (save) save->setFailed();
    }
    logMsg(TLogLevel::Debug, "PreSave: done");
    return allowed;
}

void TNTFSVolumeItem::PostSave(const std::string& destPath, SaveTarget* save) {
    const std::shared_ptr<TFileRecord> rec = record();
    if (!rec || !rec->isValid()) {
        // The times of the folder's index entry, the only ones known.
        TVolumeItem::PostSave(destPath, save);
        return;
    }
    logMsg(TLogLevel::Debug, "PostSave");
    const std::optional<HookPlace> place = hookPlaceFor(destPath, save);
    if (!place) {
        log(TLogLevel::Error, "PostSave: the folder of %s cannot be opened", destPath);
        return;
    }
    if (isEncrypted()) {
        // The backup becomes the decrypted file only where the system can import it; elsewhere it stays
        // and the save reports the file as saved as EFS backup.
        const std::string backup = place->pathOf(efsBackupName(place->fileName));
        if (EfsReadRaw(backup, destPath) > 0) {
            const auto size = static_cast<int64_t>(GetFileSizeUNC(destPath));
            if (size == getFileSize()) {
                log(TLogLevel::Debug, "PostSave: %s decryption successful, deleting EFS file.", destPath);
                place->folder().deleteFile(efsBackupName(place->fileName));
            } else {
                log(TLogLevel::Warning,
                    "PostSave: %s decryption successful, but record filesize %d differs from filesystem size "
                    "%d.",
                    destPath, getFileSize(), size);
            }
            if (place->save) place->save->setSaved();
        } else if (EfsRawAvailable()) {
            log(TLogLevel::Error, "PostSave: Error decrypting EFS file %s.", backup);
        }
        logMsg(TLogLevel::Debug, "PostSave: done");
        return;
    }
    if (!rec->namedStreams().empty()) writeStreams(*rec, place->folder(), place->fileName, place->save);
    try {
        // Times and attributes of the record ($STANDARD_INFORMATION, else its file name): the copy in the
        // folder's index is updated only now and then. The creation time cannot be set here.
        const int err = setFileTimesAt(place->folder().fd(), place->fileName, rec->getAccessTime(),
                                       rec->getModificationTime());
        if (err != 0)
            log(TLogLevel::Warning, "PostSave: times of %s not set: %s", destPath,
                std::string(std::strerror(err)));
        const TAttributeStandardInformation* info = rec->standardInformation();
        const uint32_t attributes = info ? info->info().fileAttributes : rec->getFileAttributes();
        if (!place->folder().setFileAttrWIN(place->fileName, static_cast<int32_t>(attributes)))
            log(TLogLevel::Warning, "PostSave: attributes of %s not set", destPath);
    } catch (const std::exception& e) {
        logException(
            e, "PostSave: EXCEPTION in setting fileattributes/timestamp for %2:s: %0:s at address: %1:p",
            destPath);
    }
    logMsg(TLogLevel::Debug, "PostSave: done");
}

void TNTFSVolumeItem::writeStreams(TFileRecord& rec, const TargetFolder& folder, const std::string& fileName,
                                   SaveTarget* save) {
    log(TLogLevel::Info, "PostSave: writing %d ADS objects", rec.namedStreams().size());
    std::vector<uint8_t> buffer(kStreamChunkBytes);
    for (const auto& [name, stream] : rec.namedStreams()) {
        const std::string streamFile = TargetFolder::streamFileName(fileName, name);
        std::string path = folder.path();
        if (path.empty() || path.back() != '/') path.push_back('/');
        path += streamFile;
        log(TLogLevel::Info, "PostSave: writing ADS object \"%s\"", path);
        try {
            UniqueFd file = folder.createStreamFile(fileName, name, TargetFolder::Existing::Replace);
            if (!file) {
                // A target that refuses the name (a colon, or a name too long) keeps the file without it.
                log(TLogLevel::Warning, "PostSave: ADS object \"%s\" not saved: %s", path,
                    std::string(std::strerror(errno)));
                if (save) save->addStreamNotSaved(name);
                continue;
            }
            DataOverride use(rec, stream);
            const uint64_t size = stream->getDataSize();
            const bool cut = stream->isSizeCut();
            if (cut)
                log(TLogLevel::Warning, "PostSave: ADS object \"%s\" is damaged: %s", path,
                    stream->sizeCutText());
            uint64_t offset = 0;
            bool written = true;
            while (offset < size) {
                const auto count =
                    static_cast<uint32_t>(std::min<uint64_t>(kStreamChunkBytes, size - offset));
                uint32_t got = 0;
                rec.readData(offset, std::span(buffer).first(count), got, Decompress::Yes);
                if (got == 0) break;
                if (!writeAllTo(file.get(), buffer.data(), got)) {
                    written = false;
                    break;
                }
            }
            if (::close(file.release()) != 0) written = false;
            if (!written || offset < size || cut) {
                log(TLogLevel::Error, "PostSave: ADS object \"%s\" incomplete: %d of %d bytes", path, offset,
                    size);
                if (save) save->addStreamNotSaved(name);
            }
        } catch (const std::exception& e) {
            logException(e, "PostSave: EXCEPTION in writing ADS object \"%2:s\": %0:s at address: %1:p",
                         path);
            if (save) save->addStreamNotSaved(name);
        }
    }
}

bool TNTFSVolumeItem::addChildren(int32_t depth) {
    return addChildrenAt(depth, 0);
}

bool TNTFSVolumeItem::addChildrenAt(int32_t depth, int32_t level) {
    if (!isContainer() || hasFlag(NOADDCHILDREN)) return false;
    if (!ntfsVolume()) return false;
    log(TLogLevel::Debug, "addChildren called for: %s (MFTFileNo=%d)", getName(), fMFTFileNo);
    // A folder record that a second index entry names as well (a damaged index) is listed once.
    if (listedElsewhere()) return false;
    try {
        const std::shared_ptr<TFileRecord> rec = record();
        TAttributeIndexRoot* root = rec && rec->isValid() ? rec->indexRoot() : nullptr;
        if (root && !root->isIndexLoaded() && root->isIndexComplete()) rec->loadDirectoryIndex();
        root = rec && rec->isValid() ? rec->indexRoot() : nullptr;
        // What a live folder's listing saw of damage: a listing of a scan's finds shows what was left.
        const bool live = !hasFlag(LOST) && !hasFlag(DELETED) && !isPoolMode();
        // An empty folder's index names nothing; the root's names at least the system files.
        const char* unsound = !rec || !rec->isValid() ? "is no sound file record"
                              : !root                 ? "holds no index"
                              : !root->isIndexLoaded() || (hasFlag(IS_FS_ROOT) && root->keysSeen() == 0)
                                  ? "holds an index of no entries that could be read"
                                  : nullptr;
        if (live && hasFlag(IS_FS_ROOT) && unsound) {
            // The root's index names at least the system files on every NTFS volume: a root without
            // them is no root (wrong RAID parameters, a wiped or unreadable $MFT), never an empty volume.
            log(TLogLevel::Warning, "the root folder (record %d) %s: it cannot be read", fMFTFileNo,
                std::string(unsound));
            return false;
        }
        if (live && (unsound || !root->isIndexComplete() || root->isIndexDamaged())) {
            // Every folder has an index; one whose record or index blocks failed their checks, or whose
            // walk stopped at an entry that is no folder's, lists only what could be read.
            log(TLogLevel::Warning, "folder %s (record %d) is damaged: %s; %d entries kept", getName(),
                fMFTFileNo,
                std::string(unsound                  ? unsound
                            : root->isIndexDamaged() ? "index blocks failed their fixup check"
                                                     : "its index could not be read whole"),
                root && root->isIndexLoaded() ? root->entries().size() : 0);
            markListingDamaged();
        }
        if (root && root->isIndexLoaded() && !root->entries().empty()) {
            std::vector<std::unique_ptr<TNTFSVolumeItem>> children;
            for (const auto& entry : root->entries()) {
                if (!entry || !entry->isValid()) continue;
                // The short name of a file that has a long one is the same file again.
                if (entry->getNameSpace() == ntfs::kNamespaceDos) continue;
                const uint64_t mftNo = entry->getMFTNo();
                const bool folder = (entry->key().fileAttributes & ntfs::kFileAttrIndexPresent) != 0;
                // The root's index names the root itself as ".". Any other entry that names this folder
                // or one above it (a damaged or hostile index) is listed; its own listing finds that.
                if (folder && mftNo == fMFTFileNo && entry->getName() == ".") continue;
                auto child = CreateFromDirEntry(*entry, ntfsVolume());
                if (hasFlag(LOST)) child->setFlag(LOST, true);
                if (hasFlag(DELETED)) child->setFlag(DELETED, true);
                // A rebuilt volume shows only what the scan found a record of.
                if (isPoolMode() && !child->record()) continue;
                children.push_back(std::move(child));
            }
            // Their records are summed up from $MFT read in long runs, not read one by one.
            if (!isPoolMode()) {
                std::vector<uint64_t> mftNos;
                mftNos.reserve(children.size());
                for (const auto& child : children) mftNos.push_back(child->fMFTFileNo);
                ntfsVolume()->recordSummaries().prefetch(std::move(mftNos));
            }
            for (TNTFSVolumeItem* child : attachChildren(std::move(children)))
                if (depth > 0 && child->isContainer() && level < kMaxListingDepth)
                    child->addChildrenAt(depth - 1, level + 1);
        }
        // The index of a rebuilt folder may miss records the scan found below it.
        if (isPoolMode()) addPoolChildren(depth, level);
        // A folder record that a lost-file scan keeps lives as long as its volume: its entries live on
        // in the children, and a later listing parses the index again.
        if (root && fPoolRec && !isPoolMode()) root->unloadIndex();
        // A folder's record holds every entry of its index, which now live on in the children: the
        // cache keeps the records that are read again (a listing of many folders would fill it with
        // indexes); another look at the folder reads it again.
        if (fFromCache && root) ntfsVolume()->recordCache().drop(fMFTFileNo, fMode);
        renameDuplicateChildren(Recursive::No, LoadChildren::No);
        logMsg(TLogLevel::Debug, "addChildren done");
    } catch (const std::exception& e) {
        logException(e, "addChildren: EXCEPTION occured: %s at address: %p");
    }
    return true;
}

}  // namespace salvor
