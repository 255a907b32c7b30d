/*
 * Represents a file or folder of an HFS+ volume, built from its catalog record. Sizes, damage
 * tests and reads of both forks go through lookUpFork(), which works out a fork's extents and
 * believable size on first use and keeps the answer in fForks, where several threads may ask for
 * it. Folders fill themselves from the volume's catalog in addChildren(). After a file is saved,
 * PostSave() adds the resource fork, the dates and the read-only attribute. setRecordRead() has to
 * come before the first fork lookup, because a cached answer is not worked out again.
 */
#include "fs/hfs/hfs_item.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/file_access.h"
#include "core/format.h"
#include "core/logger.h"
#include "core/time_stamp.h"
#include "engine/recovery_params.h"
#include "engine/save_hook_place.h"
#include "engine/save_items.h"
#include "fs/hfs/hfs_volume.h"
#include "platform/target_folder.h"

namespace salvor {

namespace {

constexpr int32_t kReadOnlyAttribute = 0x1;

}  // namespace

THFSVolumeItem::THFSVolumeItem(std::string name, bool isFolder, uint32_t id, TVolume* volume)
    : TVolumeItem(std::move(name), volume, isFolder), fId(id) {
    setKindCode(kKindHFS);
    fRecord.type = isFolder ? hfs::kFolderRecord : hfs::kFileRecord;
    fRecord.id = id;
}

// Markers told apart by address, not by content. kEmptyFork can be read like an ordinary Fork, but
// kInlineFork means "take size and extents from the catalog record", so its own fields must not be
// used.
const THFSVolumeItem::Fork THFSVolumeItem::kEmptyFork{};
const THFSVolumeItem::Fork THFSVolumeItem::kInlineFork{};

THFSVolumeItem::~THFSVolumeItem() {
    // The two markers are static objects shared by many items, so they are left out; a fork never
    // looked up is null, which delete accepts.
    for (std::atomic<const Fork*>& f : fForks)
        if (const Fork* fork = f.load(); fork != &kEmptyFork && fork != &kInlineFork) delete fork;
}

std::unique_ptr<THFSVolumeItem> THFSVolumeItem::CreateRoot(const std::string& name, TVolume* volume) {
    auto root = makeObject<THFSVolumeItem>(name, true, hfs::kRootFolderId, volume);
    root->setVolume(volume);
    return root;
}

std::unique_ptr<THFSVolumeItem> THFSVolumeItem::fromRecord(std::string name, const hfs::CatalogRecord& record,
                                                           TVolume* volume) {
    auto item = makeObject<THFSVolumeItem>(std::move(name), record.isFolder(), record.id, volume);
    item->fRecord = record;
    item->setVolume(volume);
    return item;
}

uint32_t THFSVolumeItem::unixTime(uint32_t hfsSeconds) {
    // Catalog dates count in UTC (only the volume header's creation date is local time).
    return HFSTimeToUnix(hfsSeconds);
}

// Null without a volume and also when the volume is of another type, so callers test the result.
THFSVolume* THFSVolumeItem::hfsVolume() const {
    return dynamic_cast<THFSVolume*>(getVolume());
}

std::string THFSVolumeItem::getForkADSInfo() {
    std::string text;
    if (isContainer()) return text;
    // Shows the size that can be read, not the claimed one; a fork cut to nothing is left out.
    if (const uint64_t size = forkSize(hfs::kDataFork).kept) text = Format("Data fork (%d bytes)", size);
    if (const uint64_t size = forkSize(hfs::kResourceFork).kept)
        text += (text.empty() ? "" : ", ") + Format("Resource fork (%d bytes)", size);
    return text;
}

std::string THFSVolumeItem::getAttributesText() {
    return hfs::catalogFlagsText(fRecord.flags);
}

// --- read ---

const THFSVolumeItem::Fork* THFSVolumeItem::lookUpFork(uint8_t forkType) {
    const bool data = forkType == hfs::kDataFork;
    std::atomic<const Fork*>& cached = fForks[data ? 0 : 1];
    // The acquire pairs with the release in the exchange below, so a thread that sees the pointer
    // also sees the finished Fork behind it.
    if (const Fork* known = cached.load(std::memory_order_acquire)) return known;
    const hfs::ForkData& record = forkRecord(forkType);
    Fork f;
    THFSVolume* v = hfsVolume();
    if (!v || isContainer()) {
        // Without a volume there is nothing to measure the claim against, so the record's size is
        // taken without limits; a folder on a volume counts as 0.
        f.size = claimedSize(v ? 0 : record.logicalSize, {});
    } else {
        try {
            // Outside::Keep leaves in the extents that lie beyond the volume, so that extentsFit()
            // below can report them as damage.
            if (record.logicalSize != 0)
                f.extents = v->forkExtents(fId, forkType, record, THFSVolume::Outside::Keep);
        } catch (const std::exception& e) {
            logCaught(e);  // nothing of the fork can be reached
            f.extents = {};
        }
        // HFS+ has no sparse files: every byte of a fork lies in its allocation blocks.
        f.size =
            claimedSize(record.logicalSize, {{boundBytes(f.extents.blocks, v->header().blockSize), "extents"},
                                             {v->getVolumeBytes(), "volume size"}});
        if (f.size.isCut())
            log(TLogLevel::Warning, "%s (id %d) is damaged: %s fork size %d beyond its %s: %d kept",
                getName(), fId, data ? "data" : "resource", f.size.claimed, f.size.cutBy, f.size.kept);
        f.leavesVolume = !hfs::extentsFit(f.extents, v->header().totalBlocks);
        if (f.leavesVolume)
            log(TLogLevel::Warning, "%s (id %d) is damaged: an extent of its %s fork leaves the volume",
                getName(), fId, data ? "data" : "resource");
    }
    // A plain empty fork needs no object of its own. One that claimed bytes but lost them is not
    // empty here, so that its damage stays known.
    const bool empty = f.extents.extents.empty() && f.extents.blocks == 0 && f.size.claimed == 0 &&
                       f.size.kept == 0 && f.size.cutBy == nullptr;
    // The volume's extents start with the record's own and only add overflow ones or cut where one leaves
    // the volume: as many as the record holds means the same ones.
    bool inline_ = false;
    // A sound fork described completely by its catalog record is not copied to the heap; the
    // marker sends readers back to the record. Cut or straying forks need their own Fork to carry
    // those facts.
    if (v && !isContainer() && !empty && !f.size.isCut() && !f.leavesVolume) {
        const hfs::ExtentList own = hfs::firstExtents(record);
        inline_ = f.extents.extents.size() == own.extents.size() && f.extents.blocks == own.blocks;
    }
    const Fork* made = empty ? &kEmptyFork : inline_ ? &kInlineFork : new Fork(std::move(f));
    // Two threads may look the fork up at once: the first to store it wins, the other drops its copy.
    const Fork* expected = nullptr;
    // Needs the strong form: there is no retry loop, and a spurious failure would leave expected
    // null and return it. After a real failure expected holds the winner's pointer.
    if (cached.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
    if (made != &kEmptyFork && made != &kInlineFork) delete made;
    return expected;
}

SizeClaim THFSVolumeItem::forkSize(uint8_t forkType) {
    const Fork* f = lookUpFork(forkType);
    // The inline marker is chosen only for forks that are not cut, so the claimed and kept sizes
    // are both the record's.
    if (f != &kInlineFork) return f->size;
    const uint64_t size = forkRecord(forkType).logicalSize;
    return {size, size, nullptr};
}

int64_t THFSVolumeItem::getFileSize() {
    if (isContainer()) return 0;
    // Sizes on disk are unsigned 64-bit values; the clamp keeps a huge one from turning negative
    // in the cast.
    return static_cast<int64_t>(std::min<uint64_t>(forkSize(hfs::kDataFork).kept, INT64_MAX));
}

int64_t THFSVolumeItem::getResourceForkSize() {
    if (isContainer()) return 0;
    return static_cast<int64_t>(std::min<uint64_t>(forkSize(hfs::kResourceFork).kept, INT64_MAX));
}

bool THFSVolumeItem::isDataCut() {
    return !isContainer() && forkSize(hfs::kDataFork).isCut();
}

int64_t THFSVolumeItem::getDeclaredSize() {
    if (isContainer()) return 0;
    return static_cast<int64_t>(std::min<uint64_t>(forkSize(hfs::kDataFork).claimed, INT64_MAX));
}

// Looks up both forks of a file, which may read the catalog volume on the first call. The answer
// can change from false to true later, once a read meets a gap and sets fReadPastDisk.
bool THFSVolumeItem::isDamaged() {
    if (fRead == hfs::RecordRead::InPart) return true;
    if (isContainer()) return false;
    for (const uint8_t type : {hfs::kDataFork, hfs::kResourceFork}) {
        const Fork* f = lookUpFork(type);
        if (f != &kInlineFork && (f->size.isCut() || f->leavesVolume)) return true;
    }
    return fReadPastDisk.load(std::memory_order_relaxed);
}

// Call it before a size or read request: lookUpFork() would otherwise have cached the forks that
// are wiped here. addChildren() does so right after making the child.
void THFSVolumeItem::setRecordRead(hfs::RecordRead read) {
    fRead = read;
    if (read != hfs::RecordRead::Unread) return;
    // What its forks say is zeros by failure, or lies beside what is: none of it is taken for a size.
    fRecord.dataFork = {};
    fRecord.resourceFork = {};
    markUnreadable();
}

const char* THFSVolumeItem::damagedSaveKey() {
    return fRead == hfs::RecordRead::InPart ? "save_failEntryReadInPart" : TVolumeItem::damagedSaveKey();
}

std::string THFSVolumeItem::flagsToString() {
    std::string text = TVolumeItem::flagsToString();
    if (isDamaged()) text += text.empty() ? "Damaged" : ", Damaged";
    return text;
}

size_t THFSVolumeItem::readFileAt(std::span<uint8_t> out, uint64_t offset) {
    return readForkAt(hfs::kDataFork, out, offset);
}

size_t THFSVolumeItem::readResourceForkAt(std::span<uint8_t> out, uint64_t offset) {
    return readForkAt(hfs::kResourceFork, out, offset);
}

// Returns the number of bytes delivered, which may be fewer than asked for, and 0 for a folder, an
// empty buffer, an offset at or behind the end, or an exception. Callers therefore have to go by
// the count.
size_t THFSVolumeItem::readForkAt(uint8_t forkType, std::span<uint8_t> out, uint64_t offset) {
    if (isContainer() || out.empty()) return 0;
    const bool data = forkType == hfs::kDataFork;
    try {
        THFSVolume* v = hfsVolume();
        if (!v) {
            log(TLogLevel::Warning, "hfs read error: no volume for file %d", fId);
            return 0;
        }
        const Fork* f = lookUpFork(forkType);
        const uint64_t kept = f == &kInlineFork ? forkRecord(forkType).logicalSize : f->size.kept;
        // Also keeps the subtraction below from wrapping. With 8192 bytes kept, a 4096-byte
        // request at 8000 is shortened to 192.
        if (offset >= kept) return 0;
        const uint64_t n = std::min<uint64_t>(out.size(), kept - offset);
        const std::span<uint8_t> part = out.first(static_cast<size_t>(n));
        // A piece outside the volume or past the disk's end costs its own bytes: zeros, named as
        // unreadable ones are.
        bool metGap = false;
        // For the inline marker the extents are rebuilt from the record on each read; otherwise
        // the cached list, which includes overflow extents, is used.
        const uint64_t got = f == &kInlineFork
                                 ? v->readFork(hfs::firstExtents(forkRecord(forkType)), part, offset,
                                               THFSVolume::Gap::Zeros, &metGap)
                                 : v->readFork(f->extents, part, offset, THFSVolume::Gap::Zeros, &metGap);
        // Stays set for the life of the item and makes isDamaged() true. Relaxed order is enough
        // because the flag guards no other data.
        if (metGap) fReadPastDisk.store(true, std::memory_order_relaxed);
        if (got < n)
            log(TLogLevel::Warning, "file %d: %s fork read %d of %d bytes at %d", fId,
                data ? "data" : "resource", got, n, offset);
        return static_cast<size_t>(got);
    } catch (const std::exception& e) {
        logCaught(e);
        return 0;
    }
}

// Returns true when the folder's children are already there, so it is not listed twice. False
// covers files, folders barred by NOADDCHILDREN, and folders whose entries cannot be known, which
// is different from an empty folder.
bool THFSVolumeItem::addChildren(int32_t depth) {
    if (!isContainer() || hasFlag(NOADDCHILDREN)) return false;
    if (getChildCount(true) > 0) return true;
    THFSVolume* v = hfsVolume();
    if (!v || !v->hasCatalog()) return false;
    if (fRead == hfs::RecordRead::Unread) {
        log(TLogLevel::Warning, "folder %s: its catalog record could not be read: its entries are not known",
            getName());
        return false;
    }
    try {
        // A folder record whose id another record gives as well (a damaged catalog) is listed once.
        if (listedElsewhere()) return false;
        // Children are gathered here and handed over at the end, so an exception or a false root
        // leaves the folder without a half-filled list.
        std::vector<std::unique_ptr<THFSVolumeItem>> children;
        THFSVolume::FolderFacts facts;
        const bool whole = v->listFolder(
            fId,
            [&](std::string&& name, const hfs::CatalogRecord& record, hfs::RecordRead read) {
                // A record that gives this folder's own id (or a parent's) is listed: its own listing
                // finds itself among its parents and names the damage.
                auto child = fromRecord(std::move(name), record, v);
                child->setRecordRead(read);
                // Entries of a deleted or lost folder take over whichever of the two flags it has.
                if (isDeleted() || isLost()) child->setFlag(getFlags() & (DELETED | LOST), true);
                children.push_back(std::move(child));
            },
            &facts);
        const bool live = !isDeleted() && !isLost();
        if (live && hasFlag(IS_FS_ROOT) && !facts.threadSeen && children.empty()) {
            // The catalog holds a thread record for every folder: a root without one and without
            // children is no root (wrong RAID parameters, a damaged catalog), never an empty volume.
            log(TLogLevel::Warning,
                "the root folder (id %d) has no thread record and no children in the catalog: it cannot be "
                "read",
                fId);
            return false;
        }
        // A catalog that broke off at bytes the disk could not read is no damaged one: those bytes are
        // noted against the listing, which says so.
        if (live && ((!whole && !facts.brokeOnUnread) || facts.badKeys > 0)) {
            log(TLogLevel::Warning,
                "folder %s (id %d) is damaged: %s%d of its catalog keys cannot be read; %d entries kept",
                getName(), fId, std::string(whole ? "" : "the catalog breaks off; "), facts.badKeys,
                children.size());
            markListingDamaged();
        }
        return adoptChildren(std::move(children), depth);
    } catch (const std::exception& e) {
        logCaught(e);
        return false;
    }
}

// The order matters for files: the resource fork is written first, since writing it later could
// change the dates just set or be refused by a read-only file. The attribute comes last for the
// same reason. A folder gets its dates and nothing else.
void THFSVolumeItem::PostSave(const std::string& destPath, SaveTarget* save) {
    if (isContainer()) {
        SetFileDateUnix(destPath, getDateModified(), getDateCreated(), getDateLastAccess());
        return;
    }
    log(TLogLevel::Debug, "THFSVolumeItem.PostSave");
    const std::optional<HookPlace> place = hookPlaceFor(destPath, save);
    if (!place) {
        log(TLogLevel::Error, "PostSave: the folder of %s cannot be opened", destPath);
        return;
    }
    if (getResourceForkSize() != 0) writeResourceFork(destPath, save);
    try {
        const TargetFolder& folder = place->folder();
        if (!folder.setFileDateUnix(place->fileName, getDateModified(), getDateCreated(),
                                    getDateLastAccess()))
            log(TLogLevel::Warning, "PostSave: times of %s not set", destPath);
        // The locked flag of the catalog record becomes the read-only attribute of the saved file.
        // A failure is logged and does not undo the save.
        if ((fRecord.flags & hfs::kFlagLocked) && !folder.setFileAttrWIN(place->fileName, kReadOnlyAttribute))
            log(TLogLevel::Warning, "PostSave: %s not made read-only", destPath);
    } catch (const std::exception& e) {
        logCaught(e);
    }
}

// Copies the fork in pieces of at most kForkChunkBytes into a stream named "rsrc" beside the saved
// file, replacing an existing one. Failures after the place is found are logged and, if the save
// is known, noted there, so that the missing stream is reported instead of ending the save.
void THFSVolumeItem::writeResourceFork(const std::string& destPath, SaveTarget* save) {
    const std::optional<HookPlace> place = hookPlaceFor(destPath, save);
    if (!place) return;
    const auto size = static_cast<uint64_t>(getResourceForkSize());
    const std::string shown = TargetFolder::streamFileName(place->fileName, "rsrc");
    log(TLogLevel::Debug, "resource fork size: %d", size);
    try {
        UniqueFd file =
            place->folder().createStreamFile(place->fileName, "rsrc", TargetFolder::Existing::Replace);
        if (!file) {
            log(TLogLevel::Warning, "error writing resource file %s: %s", shown,
                std::string(std::strerror(errno)));
            if (place->save) place->save->addStreamNotSaved("rsrc");
            return;
        }
        std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(size, kForkChunkBytes)));
        uint64_t offset = 0;
        bool written = true;
        while (offset < size && written) {
            const auto want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - offset));
            const size_t got = readResourceForkAt({buffer.data(), want}, offset);
            // Nothing more can be read. The loop ends with offset short of size, which the test
            // below reports as incomplete.
            if (got == 0) break;
            written = writeAllTo(file.get(), buffer.data(), got);
            // Counts bytes read, also when writing them failed, so offset alone does not prove
            // success and written is tested with it.
            offset += got;
        }
        // Closed by hand because some write errors show up only at close; release() gives up the
        // descriptor first, so that UniqueFd does not close it again.
        if (::close(file.release()) != 0) written = false;
        if (!written || offset < size) {
            log(TLogLevel::Error, "resource fork %s incomplete: %d of %d bytes", shown, offset, size);
            if (place->save) place->save->addStreamNotSaved("rsrc");
        }
    } catch (const std::exception& e) {
        logCaught(e);
        if (place->save) place->save->addStreamNotSaved("rsrc");
    }
}

}  // namespace salvor
