#include "engine/volume_item.h"

#include <algorithm>
#include <condition_variable>
#include <unordered_set>
#include <utility>

#include "core/file_access.h"
#include "disk/disk.h"
#include "disk/unreadable_reads.h"
#include "engine/item_faults.h"
#include "engine/item_pool.h"
#include "engine/recovery_params.h"
#include "engine/save_items.h"
#include "engine/volume.h"
#include "platform/target_folder.h"

namespace salvor {

namespace {

std::atomic<int64_t> gVolumeItemFrees{0};

std::string addressText(const void* p) {
    return Format("%.16X", reinterpret_cast<uintptr_t>(p));
}

template <class T> int32_t compareValues(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Only a to z are folded; every other byte, UTF-8 included, compares by value.
int32_t compareNamesNoCase(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        auto ca = static_cast<uint8_t>(a[i]);
        auto cb = static_cast<uint8_t>(b[i]);
        if (ca >= 'a' && ca <= 'z') ca = static_cast<uint8_t>(ca - 32);
        if (cb >= 'a' && cb <= 'z') cb = static_cast<uint8_t>(cb - 32);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return compareValues(a.size(), b.size());
}

// A name that, joined into a path for the operating system, would address something else.
bool isUnsafePathComponent(const std::string& name) {
    return name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
           name.find('\0') != std::string::npos;
}

}  // namespace

const char* const TVolumeItem::kFlagNames[kFlagCount] = {"DELETED",         "LOST",
                                                         "KEEPENCRYPTED",   "ISENCRYPTED",
                                                         "CONTAINER",       "ADDEDTOGUI",
                                                         "PROCESSED",       "NOADDCHILDREN",
                                                         "SKIPFOREACH",     "WIPED",
                                                         "IS_FS_ROOT",      "CHECKED",
                                                         "CHECKEDMIXED",    "FAT_HIGHCLUSRECONSTRUCTED",
                                                         "EXFAT_CONTIGUOUS"};

std::recursive_mutex& TVolumeItem::treeLock() {
    static std::recursive_mutex lock;
    return lock;
}

namespace {

// The reads of the listing that runs innermost on the thread (loadChildren).
thread_local UnreadableReadsScope* tInnermostListing = nullptr;

struct InnermostListing {
    UnreadableReadsScope* outer;
    explicit InnermostListing(UnreadableReadsScope& scope)
        : outer(std::exchange(tInnermostListing, &scope)) {}
    ~InnermostListing() { tInnermostListing = outer; }
    InnermostListing(const InnermostListing&) = delete;
    InnermostListing& operator=(const InnermostListing&) = delete;
};

// Guards every item's fListing; taken after the tree lock where both are held.
std::mutex& listingLock() {
    static std::mutex lock;
    return lock;
}
// Told whenever a listing by loadChildren ends.
std::condition_variable& listingEnded() {
    static std::condition_variable ended;
    return ended;
}

}  // namespace

int64_t TVolumeItem::volumeItemFrees() {
    return gVolumeItemFrees.load(std::memory_order_relaxed);
}

TVolumeItem::TVolumeItem(std::string name, TVolume* volume, bool isContainer)
    : fFlags(isContainer ? CONTAINER : 0), fVolume(volume), fName(std::move(name)) {}

// A listing holds one item per file: the base stays this small (on the 64-bit systems built for).
static_assert(sizeof(void*) != 8 || sizeof(TVolumeItem) <= 88, "TVolumeItem grew");

void* TVolumeItem::operator new(size_t bytes) {
    static_assert(alignof(TVolumeItem) <= ItemPool::kSlotAlign);
    return ItemPool::allocate(bytes);
}

void TVolumeItem::operator delete(TVolumeItem* p, std::destroying_delete_t) {
    destroyObject(p, &ItemPool::release);
}

void TVolumeItem::operator delete(void* p) noexcept {
    ItemPool::release(p);
}

TVolumeItem::~TVolumeItem() {
    if (Logger().wouldLog(TLogLevel::Debug))
        log(TLogLevel::Debug, "destroy volumeitem (%s, %s)", fName, addressText(this));
    if (fLinkedAsRoot && fVolume) {
        log(TLogLevel::Debug, "Destroy rootitem (%s, %s, volumeItemFrees=%d)", fName, addressText(this),
            volumeItemFrees());
        fVolume->rootItemDestroyed(this);
    }
    // Each item hands its children to this list before it goes, so no destructor runs inside another.
    std::vector<std::unique_ptr<TVolumeItem>> doomed;
    takeChildren(doomed);
    while (!doomed.empty()) {
        std::unique_ptr<TVolumeItem> item = std::move(doomed.back());
        doomed.pop_back();
        item->takeChildren(doomed);
        item.reset();
    }
    gVolumeItemFrees.fetch_add(1, std::memory_order_relaxed);
}

void TVolumeItem::takeChildren(std::vector<std::unique_ptr<TVolumeItem>>& doomed) {
    if (fExtras) fExtras->references.clear();
    TManagedVector<TVolumeItem>* children = ownedChildrenIfAny();
    if (!children) return;
    while (!children->isEmpty()) {
        std::unique_ptr<TVolumeItem> child = children->pop();
        if (child) doomed.push_back(std::move(child));
    }
}

// --- virtual queries ---

void TVolumeItem::setParent(TVolumeItem* parent) {
    fParent = parent;
    if (parent) {
        const int64_t id = parent->getDBID();
        if (id != 0 || fExtras) extras().dbParentId = id;
    } else if (fVolume && fVolume->getRootItem() && !fLinkedAsRoot) {
        log(TLogLevel::Error, "setParent - parent=NULL!");
    }
}

int64_t TVolumeItem::getID() {
    return 0;
}
int64_t TVolumeItem::getParentID() {
    return fParent ? fParent->getID() : 0;
}
int64_t TVolumeItem::getFSRefOffset() {
    return 0;
}
int64_t TVolumeItem::getFSChainStart() {
    return 0;
}
int64_t TVolumeItem::getFirstDataBlock() {
    return 0;
}
int64_t TVolumeItem::getFirstDataCluster() {
    return 0;
}
uint32_t TVolumeItem::getDateModified() {
    return 0;
}
uint32_t TVolumeItem::getDateCreated() {
    return 0;
}
uint32_t TVolumeItem::getDateLastWrite() {
    return 0;
}
uint32_t TVolumeItem::getDateLastAccess() {
    return 0;
}
std::string TVolumeItem::getForkADSInfo() {
    return {};
}
std::string TVolumeItem::getAttributesText() {
    return {};
}

std::string TVolumeItem::getSpecialFileKind() {
    return {};
}

std::string TVolumeItem::flagsToString() {
    std::string text;
    const uint32_t flags = getFlags();
    for (int bit = 0; bit < kFlagCount; ++bit) {
        if (flags & (1u << bit)) {
            text += kFlagNames[bit];
            text += ", ";
        }
    }
    if (text.size() > 2) text.resize(text.size() - 2);
    return text;
}

int64_t TVolumeItem::getSize() {
    const int64_t cached = getCachedSize();
    return cached >= 0 ? cached : getFileSize();
}

bool TVolumeItem::PreSave(const std::string&, SaveTarget*) {
    return true;
}
// The item's own times, for readers that restore none of their own: a reader's PostSave sets those it
// reads itself, once. Set through the save's folder, so that the name cannot lead anywhere else meanwhile.
void TVolumeItem::PostSave(const std::string& destPath, SaveTarget* save) {
    const uint32_t modified = getDateModified();
    const uint32_t accessed = getDateLastAccess();
    if (modified == 0 && accessed == 0) return;
    if (save)
        save->folder().setFileDateUnix(save->fileName(), modified, 0, accessed);
    else
        SetFileDateUnix(destPath, modified, 0, accessed);
}

int32_t TVolumeItem::wipe(TWipeParams& params) {
    params.result = TWipeParams::kResultNotWiped;
    if (params.cancelled) return params.result;
    log(TLogLevel::Info, "wiping item with OS methods: %s (class=%s; isContainer=%d; fStatus=%d)",
        getFullPath(), className(), isContainer() ? 1 : 0, getFlags());
    if (fVolume && fVolume->hasFlag(TVolume::flag_fsreconstructed)) {
        log(TLogLevel::Error, "Cannot wipe files from reconstructed volumes with OS methods.");
    } else if (isDeleted() || isLost()) {
        log(TLogLevel::Error, "Cannot wipe deleted or lost item with OS methods.");
    }
    params.currentItem = this;
    return params.result;
}

// --- fields ---

void TVolumeItem::setName(std::string name) {
    std::scoped_lock lock(treeLock());
    fName = std::move(name);
}

void TVolumeItem::setVolume(TVolume* volume) {
    fVolume = volume;
    const int64_t id = volume ? volume->getDBID() : 0;
    if (id != 0 || fExtras) extras().dbVolumeId = id;
}

void TVolumeItem::setFlag(uint32_t mask, bool on) {
    if (on)
        fFlags.fetch_or(mask, std::memory_order_relaxed);
    else
        fFlags.fetch_and(~mask, std::memory_order_relaxed);
}

void TVolumeItem::setContainer(bool on) {
    setFlag(CONTAINER, on);
    std::scoped_lock lock(treeLock());
    fCachedFolderCount = -1;
    // The parent's folder children change with this item's kind.
    if (fParent) fParent->fCachedFolderCount = -1;
}

// --- tree ---

TManagedVector<TVolumeItem>& TVolumeItem::ownedChildren() {
    Extras& e = extras();
    if (!e.children) e.children = std::make_unique<TManagedVector<TVolumeItem>>(8);
    return *e.children;
}

TVolumeItem::Extras& TVolumeItem::extras() {
    std::scoped_lock lock(treeLock());
    if (!fExtras) fExtras = std::make_unique<Extras>();
    return *fExtras;
}

void TVolumeItem::reserveChildren(size_t more) {
    TManagedVector<TVolumeItem>& children = ownedChildren();
    const uint64_t wanted = uint64_t{children.count()} + more;
    if (wanted > children.capacity() && wanted <= UINT32_MAX)
        children.setCapacity(static_cast<uint32_t>(wanted));
}

bool TVolumeItem::isInParentChain(const TVolumeItem* item) const {
    for (const TVolumeItem* p = this; p; p = p->fParent)
        if (p == item) return true;
    return false;
}

bool TVolumeItem::addChild(std::unique_ptr<TVolumeItem>&& child) {
    if (!child) {
        log(TLogLevel::Error, "addChild child=NULL!");
        return false;
    }
    std::scoped_lock lock(treeLock());
    // An ancestor always has a child (the next item down the chain), so a child without children can
    // only be this item itself; the walk up is needed only for a subtree, which keeps building a deep
    // chain linear.
    TVolumeItem* raw = child.get();
    if (raw == this || (raw->childCount() > 0 && isInParentChain(raw))) {
        log(TLogLevel::Error, "addChild isInParentChain!");
        return false;
    }
    if (!fOwnsChildren) {
        log(TLogLevel::Error, "addChild: %s lists references only", fName);
        return false;
    }
    raw->setParent(this);
    const uint32_t index = ownedChildren().add(std::move(child));
    raw->fIndexInParent = static_cast<int32_t>(index);
    fChildrenModified = true;
    fAppliedSortKey = 0;
    return true;
}

bool TVolumeItem::addReference(TVolumeItem* item) {
    if (!item) return false;
    std::scoped_lock lock(treeLock());
    if (fOwnsChildren || item == this) return false;
    extras().references.push_back(item);
    fChildrenModified = true;
    fAppliedSortKey = 0;
    return true;
}

TVolumeItem* TVolumeItem::findOrAddFolder(const std::string& name) {
    std::scoped_lock lock(treeLock());
    for (uint32_t i = 0; i < childCount(); ++i) {
        TVolumeItem* child = childAt(i);
        if (child && child->fName == name) return child;
    }
    return addNewChild<TDummyVolumeItem>(name, fVolume, true);
}

bool TVolumeItem::removeChild(TVolumeItem* item) {
    std::unique_ptr<TVolumeItem> doomed;
    {
        std::scoped_lock lock(treeLock());
        if (!item) return false;
        if (!fOwnsChildren) {
            if (!fExtras) return false;
            std::vector<TVolumeItem*>& references = fExtras->references;
            auto it = std::find(references.begin(), references.end(), item);
            if (it == references.end()) return false;
            references.erase(it);
            fChildrenModified = true;
            return true;
        }
        uint32_t index = 0;
        TManagedVector<TVolumeItem>* children = ownedChildrenIfAny();
        if (!children || !children->indexOf(item, index)) return false;
        doomed = children->remove(index);
        fChildrenModified = true;
    }
    // Freed outside the lock: a large subtree takes a while.
    doomed.reset();
    return true;
}

std::unique_ptr<TVolumeItem> TVolumeItem::releaseChild(TVolumeItem* item) {
    std::scoped_lock lock(treeLock());
    uint32_t index = 0;
    TManagedVector<TVolumeItem>* children = ownedChildrenIfAny();
    if (!item || !fOwnsChildren || !children || !children->indexOf(item, index)) return nullptr;
    std::unique_ptr<TVolumeItem> taken = children->remove(index);
    fChildrenModified = true;
    taken->fParent = nullptr;
    taken->fIndexInParent = -1;
    return taken;
}

void TVolumeItem::refreshFolderIndex() {
    if (fCachedFolderCount != -1 && !fChildrenModified) return;
    if (fExtras) fExtras->folders.clear();
    for (uint32_t i = 0; i < childCount(); ++i) {
        TVolumeItem* child = childAt(i);
        if (child && child->isContainer()) extras().folders.push_back(child);
    }
    fCachedFolderCount = fExtras ? static_cast<int32_t>(fExtras->folders.size()) : 0;
    fChildrenModified = false;
}

int32_t TVolumeItem::getChildCount(bool allItems) {
    std::scoped_lock lock(treeLock());
    if (allItems) return static_cast<int32_t>(childCount());
    refreshFolderIndex();
    return fCachedFolderCount;
}

TVolumeItem* TVolumeItem::getChild(int32_t index, bool allItems) {
    if (index < 0) return nullptr;
    std::scoped_lock lock(treeLock());
    const auto i = static_cast<uint32_t>(index);
    if (allItems) return i < childCount() ? childAt(i) : nullptr;
    refreshFolderIndex();
    return fExtras && i < fExtras->folders.size() ? fExtras->folders[i] : nullptr;
}

void TVolumeItem::clearChildren() {
    std::vector<std::unique_ptr<TVolumeItem>> doomed;
    {
        std::scoped_lock lock(treeLock());
        takeChildren(doomed);
        fChildrenModified = true;
        if (fExtras) fExtras->folders.clear();
        fCachedFolderCount = -1;
        fAppliedSortKey = 0;
        fChildrenLoaded = false;
    }
}

void TVolumeItem::setOwnsChildren(bool owns) {
    if (owns == fOwnsChildren) return;
    clearChildren();
    std::scoped_lock lock(treeLock());
    fOwnsChildren = owns;
    fCachedFolderCount = -1;
}

bool TVolumeItem::loadChildren(ListingUnderWay other) {
    bool mine = false;
    {
        std::scoped_lock lock(treeLock());
        if (!fChildrenLoaded && childCount() == 0) {
            // Marked first: a reader that cannot list the folder is not asked again on every look, and a
            // second caller does not list it again while the first one reads.
            fChildrenLoaded = true;
            std::scoped_lock listing(listingLock());
            fListing = true;
            mine = true;
        }
    }
    if (!mine) {
        // Another thread may be listing the folder right now: its children are there once it is done,
        // and a walk that went on before (a save, a report) would find the folder empty.
        if (other == ListingUnderWay::Return) return false;
        std::unique_lock listing(listingLock());
        listingEnded().wait(listing, [this] { return !fListing; });
        return false;
    }
    struct EndListing {
        TVolumeItem& item;
        ~EndListing() {
            {
                std::scoped_lock listing(listingLock());
                item.fListing = false;
            }
            listingEnded().notify_all();
        }
    } end{*this};
    setState(kListingDamaged, false);
    {
        std::scoped_lock lock(treeLock());
        if (fExtras) {
            fExtras->listingDamagedWhy.clear();
            fExtras->unreadableListing.clear();
        }
    }
    UnreadableReadsScope unreadable;
    // The children, and what they list in turn, go to the volume's pool: freed with the volume's items,
    // not mixed with other volumes'.
    ItemPoolScope pool(fVolume ? &fVolume->itemPool() : nullptr);
    bool listed = false;
    {
        // A subfolder listed while this folder is (to prune it when empty) tells of its own sectors.
        const InnermostListing innermost(unreadable);
        listed = addChildren(0);
    }
    if (UnreadableReadsScope* outer = tInnermostListing) outer->forget(unreadable);
    setState(kListingFailed,
             !listed && isContainer() && !hasFlag(NOADDCHILDREN) && !hasState(kReachedBefore));
    if (unreadable.any()) {
        // What the reader lists may be short of what is there.
        markUnreadable();
        // The listing reads the volume's disk; the bytes are given on the disk the user knows (a
        // partition's byte 0 is not the disk's).
        const TDisk* disk = fVolume ? fVolume->getDisk() : nullptr;
        std::vector<UnreadableReadsScope::Range> ranges = unreadable.ranges();
        for (UnreadableReadsScope::Range& r : ranges)
            if (disk) r.offset = disk->outermostByte(r.offset);
        {
            std::scoped_lock lock(treeLock());
            extras().unreadableListing = ranges;
        }
        if (!QuietListingScope::active())
            log(TLogLevel::Error, "folder %s: %d byte(s) of its listing could not be read: %s", getName(),
                unreadable.bytes(), unreadableBytesText(ranges, ranges.size()));
    }
    return true;
}

std::string TVolumeItem::listingDamagedWhy() const {
    std::scoped_lock lock(treeLock());
    return fExtras ? fExtras->listingDamagedWhy : std::string();
}

std::vector<UnreadableReadsScope::Range> TVolumeItem::unreadableListingRanges() const {
    std::scoped_lock lock(treeLock());
    return fExtras ? fExtras->unreadableListing : std::vector<UnreadableReadsScope::Range>();
}

void TVolumeItem::markListingDamaged(std::string why) {
    setState(kListingDamaged, true);
    if (why.empty()) return;
    std::scoped_lock lock(treeLock());
    extras().listingDamagedWhy = std::move(why);
}

// --- folders reached from several entries ---

namespace {

// Whether the folder that lists the entry, or one above it, is the folder the entry leads to. The root of
// a volume claims nothing: it is found here.
bool leadsToParent(const TVolumeItem& entry, uint64_t key) {
    for (const TVolumeItem* p = entry.getParent(); p; p = p->getParent())
        if (p->getVolume() == entry.getVolume() && p->folderKey() == key) return true;
    return false;
}

}  // namespace

void TVolumeItem::claimFolderOf(TVolumeItem* child) {
    TVolume* volume = child ? child->fVolume : nullptr;
    if (!volume || !child->isContainer()) return;
    const uint64_t key = child->folderKey();
    if (key == 0) return;
    if (leadsToParent(*child, key)) {
        child->markFoundInsideItself();
        return;
    }
    // A deleted entry, or one a scan found, claims as it is listed; a remnant of a live folder is known
    // now.
    if (child->isDeleted() || child->isLost()) {
        if (child->isDeleted() && child->leadsToLiveFolder()) child->setState(kReachedBefore, true);
        return;
    }
    const FolderClaims::Entry entry{folderKey(), this,  static_cast<uint32_t>(child->fIndexInParent),
                                    child,       false, child->fName};
    if (volume->folderClaims().claim(key, entry) == FolderClaims::Outcome::Walks)
        child->setState(kClaimed, true);
    else
        child->markSecondEntry(key);
}

void TVolumeItem::markSecondEntry(uint64_t key) {
    if (leadsToParent(*this, key)) {
        markFoundInsideItself();
        return;
    }
    setState(kReachedBefore, true);
    if (!isDeleted()) setState(kListingDamaged, true);
}

bool TVolumeItem::listedElsewhere() {
    const uint64_t key = folderKey();
    if (key == 0 || !fVolume) return false;
    if (!reachedBefore() && leadsToParent(*this, key)) markFoundInsideItself();
    if (!reachedBefore() && hasState(kClaimed)) {
        // A live entry took the folder over from this deleted one after it claimed it.
        if (!fVolume->folderClaims().walkedBy(key, this)) markSecondEntry(key);
    } else if (!reachedBefore() && (isDeleted() || isLost()) && fParent) {
        const FolderClaims::Entry entry{
            fParent->folderKey(), fParent, static_cast<uint32_t>(fIndexInParent), this, true, fName};
        if (fVolume->folderClaims().claim(key, entry) == FolderClaims::Outcome::Walks)
            setState(kClaimed, true);
        else
            markSecondEntry(key);
    }
    if (!reachedBefore()) return false;
    if (foundInsideItself()) {
        markFoundInsideItself();
        log(TLogLevel::Warning, "folder %s (%d) is one of its own parents: not listed", getName(), key);
        return true;
    }
    if (!isDeleted()) setState(kListingDamaged, true);
    log(isDeleted() ? TLogLevel::Info : TLogLevel::Warning,
        "folder %s (%d) is also reached from %s: listed there, not here", getName(), key, alsoReachedFrom());
    return true;
}

std::string TVolumeItem::alsoReachedFrom() const {
    const uint64_t key = folderKey();
    return key != 0 && fVolume ? fVolume->folderClaims().pathOf(key) : std::string();
}

std::string TVolumeItem::alsoReachedFrom(std::string_view shownAt,
                                         const std::function<std::string(std::string_view)>& shown) const {
    const uint64_t key = folderKey();
    std::string from = key != 0 && fVolume ? fVolume->folderClaims().pathOf(key, shown) : std::string();
    if (from.empty()) return from;
    // One name of shownAt per level from this entry up to its volume's root.
    size_t cut = shownAt.size();
    for (const TVolumeItem* p = this; p && cut > 0 && !p->fLinkedAsRoot && !p->hasFlag(IS_FS_ROOT);
         p = p->fParent) {
        const size_t slash = shownAt.rfind('/', cut - 1);
        cut = slash == std::string_view::npos ? 0 : slash;
    }
    if (cut == 0) return from;
    return std::string(shownAt.substr(0, cut)) + "/" + from;
}

std::vector<TVolumeItem*> TVolumeItem::snapshotChildren() {
    std::scoped_lock lock(treeLock());
    std::vector<TVolumeItem*> children;
    children.reserve(childCount());
    for (uint32_t i = 0; i < childCount(); ++i)
        if (TVolumeItem* child = childAt(i)) children.push_back(child);
    return children;
}

void TVolumeItem::removeChildren(const std::vector<TVolumeItem*>& doomed) {
    if (doomed.empty()) return;
    const std::unordered_set<TVolumeItem*> set(doomed.begin(), doomed.end());
    std::scoped_lock lock(treeLock());
    if (!fOwnsChildren) {
        if (fExtras)
            std::erase_if(fExtras->references, [&](TVolumeItem* item) { return set.count(item) != 0; });
        fChildrenModified = true;
        return;
    }
    TManagedVector<TVolumeItem>* children = ownedChildrenIfAny();
    if (!children) return;
    for (uint32_t i = 0; i < children->count(); ++i)
        if (set.count(children->get(i))) children->freeItem(i);
    children->pack();
    fChildrenModified = true;
}

// --- paths ---

namespace {

// The items from this one up to the first volume root, IS_FS_ROOT item or parentless item, topmost last.
std::vector<TVolumeItem*> pathItems(TVolumeItem* item) {
    std::vector<TVolumeItem*> chain;
    for (TVolumeItem* p = item; p; p = p->getParent()) {
        chain.push_back(p);
        if (p->hasFlag(TVolumeItem::IS_FS_ROOT)) break;
    }
    return chain;
}

void appendComponent(std::string& path, const std::string& component) {
    if (path.empty() || path.back() != '/') path += '/';
    path += component;
}

}  // namespace

std::string TVolumeItem::getFullPath() {
    std::scoped_lock lock(treeLock());
    const std::vector<TVolumeItem*> chain = pathItems(this);
    std::string path;
    for (size_t i = chain.size(); i-- > 0;) {
        TVolumeItem* p = chain[i];
        const bool volumeRoot = p->fLinkedAsRoot && p->fVolume;
        const std::string component = volumeRoot ? p->fVolume->getMountPoint() : p->fName;
        if (i == chain.size() - 1)
            path = component;
        else
            appendComponent(path, component);
    }
    return path;
}

bool TVolumeItem::getOSPath(std::string& path) {
    path.clear();
    std::scoped_lock lock(treeLock());
    const std::vector<TVolumeItem*> chain = pathItems(this);
    TVolumeItem* top = chain.back();
    // Only a path that starts at a volume's mount point names something on a live file system.
    if (!top->fLinkedAsRoot || !top->fVolume) return false;
    std::string result = top->fVolume->getMountPoint();
    if (result.empty()) return false;
    for (size_t i = chain.size() - 1; i-- > 0;) {
        if (isUnsafePathComponent(chain[i]->fName)) return false;
        appendComponent(result, chain[i]->fName);
    }
    path = std::move(result);
    return true;
}

// --- order ---

int32_t TVolumeItem::compareItems(TVolumeItem* other, bool byDate, bool bySize, bool byId) {
    if (!other) return 0;
    int64_t dateWeight = byDate ? 1 : 0;
    int64_t idWeight = byId ? 10 : 0;
    int64_t sizeWeight = bySize ? 100 : 0;
    int64_t nameWeight = 1000;
    if (fVolume) {
        switch (fVolume->getSortKey()) {
        case 1: nameWeight = 10000; break;
        case 2: sizeWeight = 10000; break;
        case 3: dateWeight = 10000; break;
        case 4: idWeight = 10000; break;
        default: break;
        }
    }
    const bool thisFolder = isContainer();
    const bool otherFolder = other->isContainer();
    int64_t sum = 0;
    if (dateWeight > 0) sum += dateWeight * compareValues(getDateModified(), other->getDateModified());
    if (idWeight > 0) sum += idWeight * compareValues(getID(), other->getID());
    if (sizeWeight > 0 && !thisFolder && !otherFolder)
        sum += sizeWeight * compareValues(getSize(), other->getSize());
    sum += nameWeight * compareNamesNoCase(fName, other->fName);
    if (otherFolder && !thisFolder) sum += 100000;
    if (thisFolder && !otherFolder) sum -= 100000;
    return compareValues<int64_t>(sum, 0);
}

void TVolumeItem::sortChildren() {
    std::scoped_lock lock(treeLock());
    const int32_t key = fVolume ? fVolume->getSortKey() : 1;
    const int32_t order = fVolume ? fVolume->getSortOrder() : 0;
    if (key == fAppliedSortKey && order == fAppliedSortOrder) return;
    fAppliedSortKey = static_cast<int8_t>(key);
    fAppliedSortOrder = static_cast<int8_t>(order);
    if (order != 0 && order != 1) return;
    const uint32_t count = childCount();
    if (count > kLoggedSortCount) log(TLogLevel::Info, "sortChildren (%d)", count);
    // compareItems orders lexicographically by its weights, so it is a strict weak order and the
    // standard sort can use it; items that compare equal keep their order. Folders come first in both
    // orders: only the order within folders and within files turns round.
    const bool ascending = order == 0;
    auto less = [ascending](TVolumeItem* a, TVolumeItem* b) {
        const bool aFolder = a->isContainer();
        if (aFolder != b->isContainer()) return aFolder;
        const int32_t c = a->compareItems(b);
        return ascending ? c < 0 : c > 0;
    };
    if (fOwnsChildren) {
        if (TManagedVector<TVolumeItem>* children = ownedChildrenIfAny())
            children->sort([&](TVolumeItem* item, TVolumeItem* pivot) { return !less(item, pivot); });
    } else {
        if (fExtras) std::stable_sort(fExtras->references.begin(), fExtras->references.end(), less);
    }
    fChildrenModified = true;
    if (count > kLoggedSortCount) log(TLogLevel::Info, "sortChildren done");
}

// --- walks ---

bool TVolumeItem::forEach(const Visitor& visitor, SkipMarked skip, Recursive recursive, int32_t depth,
                          bool& hit) {
    const bool skipMarked = skip == SkipMarked::Yes;
    if (!isContainer() || (skipMarked && hasFlag(SKIPFOREACH))) return true;
    if (depth > kMaxForEachDepth) return false;
    const bool loadedHere = loadChildren();
    hit = false;
    bool result = true;
    for (TVolumeItem* child : snapshotChildren()) {
        if (!result) break;
        if (skipMarked && child->hasFlag(SKIPFOREACH)) continue;
        bool childHit = false;
        bool stop = false;
        visitor(child, stop, childHit);
        if (stop) result = false;
        if (result && recursive == Recursive::Yes) {
            bool subHit = false;
            if (!child->forEach(visitor, skip, recursive, depth + 1, subHit)) result = false;
            if (subHit) childHit = true;
        }
        if (childHit) hit = true;
    }
    // A folder is either fully listed or not listed: one that this visit listed for nothing is
    // emptied again (listed anew on its next use), one with a hit keeps every child.
    if (loadedHere && !hit) clearChildren();
    return result;
}

void TVolumeItem::pruneIfAsked() {
    const TScanParams* params = fVolume ? fVolume->getScanParams() : nullptr;
    if (params && params->hasOption(roAutoRemoveEmptyFolders))
        removeEmptyFolders(Recursive::No, 0, LoadChildren::Yes);
}

void TVolumeItem::removeEmptyFolders(Recursive recursive, int32_t depth, LoadChildren load) {
    // A folder that lists other folders' items (the search results) prunes none of them.
    if (!isContainer() || depth > kMaxPruneDepth || !fOwnsChildren) return;
    TScanParams* params = fVolume ? fVolume->getScanParams() : nullptr;
    if (params && !params->hasOption(roAutoRemoveEmptyFolders)) return;
    std::vector<TVolumeItem*> doomed;
    for (TVolumeItem* child : snapshotChildren()) {
        if (params && params->OnCheckCancel && params->OnCheckCancel(this, *params)) break;
        if (!child->isContainer() || child == this) continue;
        if (load == LoadChildren::Yes) child->loadChildren();
        if (recursive == Recursive::Yes) child->removeEmptyFolders(Recursive::Yes, depth + 1, load);
        // A folder whose listing failed or was cut short is not known to be empty: it stays, flagged.
        if (child->getChildCount(true) == 0 && !itemFaultsOf(*child).any()) doomed.push_back(child);
    }
    removeChildren(doomed);
}

void TVolumeItem::renameDuplicateChildren(Recursive recursive, LoadChildren load) {
    std::vector<TVolumeItem*> folders{this};
    while (!folders.empty()) {
        TVolumeItem* folder = folders.back();
        folders.pop_back();
        // Items listed by reference keep the names they have in their own folders.
        if (!folder->fOwnsChildren) continue;
        if (load == LoadChildren::Yes) folder->loadChildren();
        TScanParams* params = nullptr;
        if (folder->fVolume) {
            params = folder->fVolume->getScanParams();
            folder->fVolume->setSortKey(1);
            folder->sortChildren();
        }
        const std::vector<TVolumeItem*> children = folder->snapshotChildren();
        int32_t n = 1;
        for (size_t j = 0; j + 1 < children.size(); ++j) {
            if (params && params->OnCheckCancel && params->OnCheckCancel(folder, *params)) return;
            std::scoped_lock lock(treeLock());
            if (children[j]->compareItems(children[j + 1]) != 0) {
                n = 1;
                continue;
            }
            std::string name = children[j]->fName;
            const std::string suffix = Format("_%.4d", n);
            const size_t dot = name.rfind('.');
            if (dot == std::string::npos)
                name += suffix;
            else
                name.insert(dot, suffix);
            // The entry on the disk keeps the name (the first one, where names are changed again): a
            // wipe finds the item's own entry by it.
            TVolumeItem* child = children[j];
            if (!child->fExtras || child->fExtras->entryName.empty())
                child->extras().entryName = child->fName;
            child->fName = std::move(name);
            ++n;
        }
        if (recursive == Recursive::No) break;
        // Pushed last to first so that the folders are handled in their order, depth first.
        for (size_t i = children.size(); i-- > 0;)
            if (children[i]->isContainer()) folders.push_back(children[i]);
    }
}

void TVolumeItem::calcOverallSize(TCalcOverAllSizeParams& params) {
    params.currentItem = this;
    params.currentName = fName;
    if (!isContainer()) {
        params.itemBegin(this);
        params.fileCount += 1;
        params.overallSize += getSize();
        params.progress(this);
        params.itemDone(this);
        return;
    }
    // One frame per folder being summed; a frame whose child folder is summed below waits for it and
    // then asks the cancel query, as the level would after summing that child.
    struct Frame {
        TVolumeItem* folder;
        std::vector<TVolumeItem*> children;
        size_t next = 0;
    };
    auto enter = [](TVolumeItem* folder, TCalcOverAllSizeParams& p) {
        p.currentItem = folder;
        p.currentName = folder->fName;
        folder->loadChildren();
        return Frame{folder, folder->snapshotChildren()};
    };
    // After a child was summed: false when the level is cancelled.
    auto afterChild = [](Frame& f, TCalcOverAllSizeParams& p) {
        if (p.checkCancel(f.folder)) return false;
        p.progress(f.folder);
        p.itemDone(f.folder);
        return true;
    };
    std::vector<Frame> stack;
    stack.push_back(enter(this, params));
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= top.children.size()) {  // done or cancelled
            stack.pop_back();
            if (!stack.empty() && !afterChild(stack.back(), params)) stack.back().next = SIZE_MAX;
            continue;
        }
        TVolumeItem* child = top.children[top.next++];
        params.itemBegin(top.folder);
        if (params.recursive && child->isContainer()) {
            params.folderCount += 1;
            stack.push_back(enter(child, params));
            continue;
        }
        params.fileCount += 1;
        params.overallSize += child->getSize();
        if (!afterChild(top, params)) top.next = SIZE_MAX;
    }
}

int64_t TVolumeItem::countDescendants() const {
    std::scoped_lock lock(treeLock());
    int64_t count = 0;
    std::vector<const TVolumeItem*> pending{this};
    while (!pending.empty()) {
        const TVolumeItem* item = pending.back();
        pending.pop_back();
        if (!item->fOwnsChildren) {  // items of other folders, counted there
            count += item->fExtras ? static_cast<int64_t>(item->fExtras->references.size()) : 0;
            continue;
        }
        for (uint32_t i = 0; i < item->childCount(); ++i) {
            if (const TVolumeItem* child = item->childAt(i)) {
                ++count;
                pending.push_back(child);
            }
        }
    }
    return count;
}

// --- TDummyVolumeItem ---

TDummyVolumeItem::TDummyVolumeItem(std::string name, TVolume* volume, bool isContainer)
    : TVolumeItem(std::move(name), volume, isContainer) {
    setKindCode(kKindDummy);
}

}  // namespace salvor
