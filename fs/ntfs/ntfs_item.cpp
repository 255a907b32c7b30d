#include "fs/ntfs/ntfs_item.h"

#include <exception>
#include <limits>
#include <unordered_set>

#include "core/time_stamp.h"
#include "disk/disk.h"
#include "fs/ntfs/ntfs_volume.h"

namespace salvor {

namespace {

struct AttributeName {
    uint32_t bit;
    const char* name;
};
constexpr AttributeName kAttributeNames[] = {
    {0x1, "Read only"},    {0x2, "Hidden"},         {0x4, "System"},        {0x20, "Archive"},
    {0x40, "Device"},      {0x80, "Normal"},        {0x100, "Temporary"},   {0x200, "SparseFile"},
    {0x400, "ReparsePoint"}, {0x800, "Compressed"}, {0x1000, "Offline"},    {0x2000, "NotContentIndexed"},
    {0x4000, "Encrypted"}, {0x10000000, "SubDir"}};

}  // namespace

TNTFSVolumeItem::TNTFSVolumeItem(std::string name, TNTFSVolume* volume, bool isContainer)
    : TVolumeItem(std::move(name), volume, isContainer), fNtfsVolume(volume) {
    setKindCode(kKindNTFS);
}

TNTFSVolumeItem::~TNTFSVolumeItem() {
    try {
        fRec.reset();
    } catch (const std::exception& e) {
        log(TLogLevel::Error, "Destroy: EXCEPTION occured: %s at address: %p", e.what(),
               static_cast<const void*>(nullptr));
    }
}

std::unique_ptr<TNTFSVolumeItem> TNTFSVolumeItem::CreateFromMFTNo(TNTFSVolume* volume, uint64_t mftNo, uint32_t mode) {
    std::unique_ptr<TFileRecord> rec;
    try {
        rec = TFileRecord::CreateFromMFTNo(volume, mftNo, mode);
    } catch (const std::exception& e) {
        volume->log(TLogLevel::Error, "CreateFromMFTNo: EXCEPTION occured: %s at address: %p", e.what(),
                       static_cast<const void*>(nullptr));
    }
    const bool valid = rec && rec->isValid();
    const bool folder = valid && (rec->getFileAttributes() & ntfs::kFileAttrIndexPresent) != 0;
    auto item = makeObject<TNTFSVolumeItem>(valid ? rec->getFileName() : std::string(), volume,
                                            folder || mftNo == ntfs::kMftNoRoot);
    if (valid) {
        item->fMFTFileNo = mftNo;
        item->fParentMFTNo = rec->getParentMFTNo();
    }
    item->fRec = std::move(rec);
    item->fRecTried = true;
    return item;
}

std::unique_ptr<TNTFSVolumeItem> TNTFSVolumeItem::CreateFromDirEntry(const TDirectoryEntry& entry,
                                                                     TNTFSVolume* volume) {
    const ntfs::FileNameValue& key = entry.key();
    auto item = makeObject<TNTFSVolumeItem>(key.name, volume, (key.fileAttributes & ntfs::kFileAttrIndexPresent) != 0);
    item->fHasEntry = true;
    item->fEntry = key;
    item->fMFTFileNo = entry.getFileReference() & ntfs::kMftNoMask;
    item->fParentMFTNo = key.parentReference & ntfs::kMftNoMask;
    return item;
}

TFileRecord* TNTFSVolumeItem::record() {
    if (!fRecTried && fNtfsVolume) {
        fRecTried = true;
        if (isPoolMode())
            fPoolRec = loadPoolRecord();
        else
            fRec = TFileRecord::CreateFromMFTNo(fNtfsVolume, fMFTFileNo, TFileRecord::kModeBaseRecord);
    }
    return fRec ? fRec.get() : fPoolRec;
}

int64_t TNTFSVolumeItem::getFSRefOffset() {
    TFileRecord* rec = record();
    return rec ? rec->Ofs : 0;
}

int64_t TNTFSVolumeItem::getFSChainStart() {
    TFileRecord* rec = record();
    if (!rec || !rec->isValid()) return 0;
    const TAttribute* attr = isContainer() ? static_cast<const TAttribute*>(rec->indexRoot()) : rec->data();
    if (!attr) return 0;
    return rec->Ofs + (attr->isResident() ? attr->getValuePos() : attr->getRunListPos());
}

int64_t TNTFSVolumeItem::getFirstDataBlock() {
    if (isContainer()) return 0;
    TFileRecord* rec = record();
    if (!rec || !rec->isValid() || !fNtfsVolume) return 0;
    TAttribute* data = rec->data();
    if (!data) return 0;
    const auto blockSize = static_cast<int64_t>(fNtfsVolume->getDisk()->getBlockSize());
    if (blockSize <= 0) return 0;
    if (data->isResident()) return rec->Ofs / blockSize;
    const int64_t lcn = data->getFirstLCN();
    if (lcn < 0) return 0;
    return lcn * static_cast<int64_t>(fNtfsVolume->params().BytesPerClus) / blockSize;
}

// Times: the record's (its $STANDARD_INFORMATION, kept up to date) when it can be read, else the
// $FILE_NAME copy of the index entry, which the file system updates only now and then.
uint32_t TNTFSVolumeItem::getDateModified() {
    TFileRecord* rec = record();
    if (rec && rec->isValid()) return FileTimeToUnix(rec->getModificationTime());
    return fHasEntry ? FileTimeToUnix(fEntry.modificationTime) : 0;
}

uint32_t TNTFSVolumeItem::getDateCreated() {
    TFileRecord* rec = record();
    if (rec && rec->isValid()) return FileTimeToUnix(rec->getCreationTime());
    return fHasEntry ? FileTimeToUnix(fEntry.creationTime) : 0;
}

uint32_t TNTFSVolumeItem::getDateLastWrite() {
    TFileRecord* rec = record();
    if (rec && rec->isValid()) return FileTimeToUnix(rec->getMFTChangeTime());
    return fHasEntry ? FileTimeToUnix(fEntry.mftChangeTime) : 0;
}

uint32_t TNTFSVolumeItem::getDateLastAccess() {
    TFileRecord* rec = record();
    if (rec && rec->isValid()) return FileTimeToUnix(rec->getAccessTime());
    return fHasEntry ? FileTimeToUnix(fEntry.accessTime) : 0;
}

std::string TNTFSVolumeItem::flagsToString() {
    std::string text = TVolumeItem::flagsToString();
    TFileRecord* rec = record();
    if (rec && rec->isDamaged()) text += text.empty() ? "Damaged" : ", Damaged";
    return text;
}

uint32_t TNTFSVolumeItem::getFileAttributes() {
    if (fHasEntry) return fEntry.fileAttributes;
    TFileRecord* rec = record();
    return rec && rec->isValid() ? rec->getFileAttributes() : 0;
}

std::string TNTFSVolumeItem::getForkADSInfo() {
    TFileRecord* rec = record();
    if (!rec || rec->namedStreams().empty()) return "no ADS information";
    std::string text;
    for (const auto& [name, attr] : rec->namedStreams()) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

std::string TNTFSVolumeItem::getAttributesText() {
    if (!record()) return {};
    const uint32_t attributes = getFileAttributes();
    std::string text = "(" + std::to_string(attributes) + ") ";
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
    if (isContainer()) return 0;
    TFileRecord* rec = record();
    if (rec && rec->isValid()) {
        const uint64_t size = rec->getDataSize();
        return size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? 0 : static_cast<int64_t>(size);
    }
    return 0;
}

int32_t TNTFSVolumeItem::readFileAt(void* buffer, int32_t count, int64_t offset) {
    if (isContainer() || !buffer || count <= 0 || offset < 0) return 0;
    TFileRecord* rec = record();
    if (!rec || !rec->isValid()) return 0;
    auto ofs = static_cast<uint64_t>(offset);
    uint32_t got = 0;
    rec->readData(ofs, static_cast<uint32_t>(count), static_cast<uint8_t*>(buffer), static_cast<uint32_t>(count), got,
                  true);
    return static_cast<int32_t>(got);
}

bool TNTFSVolumeItem::addChildren(int32_t depth) { return addChildrenAt(depth, 0); }

bool TNTFSVolumeItem::addChildrenAt(int32_t depth, int32_t level) {
    if (!isContainer() || hasFlag(NOADDCHILDREN)) return false;
    if (!fNtfsVolume) return false;
    log(TLogLevel::Debug, "addChildren called for: %s (MFTFileNo=%d)", getName(), fMFTFileNo);
    try {
        TFileRecord* rec = record();
        TAttributeIndexRoot* root = rec && rec->isValid() ? rec->indexRoot() : nullptr;
        if (root && !root->isIndexLoaded() && root->isIndexComplete()) rec->loadDirectoryIndex();
        root = rec && rec->isValid() ? rec->indexRoot() : nullptr;
        if (root && root->isIndexLoaded() && !root->entries().empty()) {
            // The folders on the way here: an entry naming one of them (a damaged or hostile index)
            // would make the tree endless.
            std::unordered_set<uint64_t> onPath{fMFTFileNo};
            for (TVolumeItem* p = getParent(); p; p = p->getParent())
                if (auto* n = dynamic_cast<TNTFSVolumeItem*>(p)) onPath.insert(n->fMFTFileNo);
            for (const auto& entry : root->entries()) {
                if (!entry || !entry->isValid()) continue;
                // The short name of a file that has a long one is the same file again.
                if (entry->getNameSpace() == ntfs::kNamespaceDos) continue;
                const uint64_t mftNo = entry->getMFTNo();
                const bool folder = (entry->key().fileAttributes & ntfs::kFileAttrIndexPresent) != 0;
                if (folder && onPath.count(mftNo)) continue;
                auto child = CreateFromDirEntry(*entry, fNtfsVolume);
                if (hasFlag(LOST)) child->setFlag(LOST, true);
                if (hasFlag(DELETED)) child->setFlag(DELETED, true);
                // A rebuilt volume shows only what the scan found a record of.
                if (isPoolMode() && !child->record()) continue;
                TNTFSVolumeItem* raw = child.get();
                if (!addChild(std::move(child))) continue;
                if (depth > 0 && raw->isContainer() && level < kMaxListingDepth)
                    raw->addChildrenAt(depth - 1, level + 1);
            }
        }
        // The index of a rebuilt folder may miss records the scan found below it.
        if (isPoolMode()) addPoolChildren(depth, level);
        renameDuplicateChildren(false, false);
        logMsg(TLogLevel::Debug, "addChildren done");
    } catch (const std::exception& e) {
        log(TLogLevel::Error, "addChildren: EXCEPTION occured: %s at address: %p", e.what(),
               static_cast<const void*>(nullptr));
    }
    return true;
}

}  // namespace salvor
