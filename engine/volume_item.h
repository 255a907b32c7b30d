#pragma once
// TVolumeItem: one node of the tree of found or browsed files and folders. Each reader derives its own
// item class and answers the virtual queries; the tree operations here work on any item.
//
// Ownership: an item owns its children; a volume's root item is owned by whoever took it from the volume
// (normally the engine). Back links (parent, volume) are not owned. The memory of an item comes from an
// ItemPool (engine/item_pool.h): the volume's while one of its folders is listed, else the shared one;
// it is freed, as any object's, when its owner frees the item.
//
// Threads: one worker changes a tree while the GUI reads it through the models. Every change of a
// children vector (add, remove, clear, sort, loading on demand) happens under the engine-wide tree lock
// (treeLock(), recursive); readers of the tree hold it around their reads. No lock is held while a
// visitor, a cancel query or another callback runs, so a callback may wait for the GUI. A reader's
// addChildren runs without the lock (loadChildren calls it after its locked check): it reads the disk
// into a local list and attaches that in one short locked section (attachChildren), so that a view
// never waits for a folder being listed on a slow or failing disk. The folder being listed stays alive
// meanwhile: the tree is freed only by its owner, after the worker and the views are done with it.
//
// Trees can be very deep (a corrupt file system can link a chain of any length): no operation here
// recurses as deep as the tree; the visit and the pruning keep their depth limits, everything else walks
// with an explicit stack, and destruction frees descendants iteratively.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "core/base_object.h"
#include "core/containers.h"
#include "core/thread_scope.h"
#include "disk/unreadable_reads.h"
#include "engine/recovery_types.h"

namespace salvor {

class SaveTarget;
class TVolume;
class TWipeParams;
class TCalcOverAllSizeParams;

// Switches of the tree walks: whether a walk goes down into the subfolders, whether it lists a folder
// whose children were never listed (a disk read) before looking at them, whether it passes over the
// items marked SKIPFOREACH.
enum class Recursive { No, Yes };
enum class LoadChildren { No, Yes };
enum class SkipMarked { No, Yes };

class TVolumeItem : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TVolumeItem)

    // --- flags (bits 0 to 14) ---
    static constexpr uint32_t DELETED = 0x1;
    static constexpr uint32_t LOST = 0x2;
    static constexpr uint32_t KEEPENCRYPTED = 0x4;
    static constexpr uint32_t ISENCRYPTED = 0x8;
    static constexpr uint32_t CONTAINER = 0x10;
    static constexpr uint32_t ADDEDTOGUI = 0x20;
    static constexpr uint32_t PROCESSED = 0x40;
    static constexpr uint32_t NOADDCHILDREN = 0x80;
    static constexpr uint32_t SKIPFOREACH = 0x100;
    static constexpr uint32_t WIPED = 0x200;
    static constexpr uint32_t IS_FS_ROOT = 0x400;
    static constexpr uint32_t CHECKED = 0x800;
    static constexpr uint32_t CHECKEDMIXED = 0x1000;
    static constexpr uint32_t FAT_HIGHCLUSRECONSTRUCTED = 0x2000;
    static constexpr uint32_t EXFAT_CONTIGUOUS = 0x4000;
    static constexpr int kFlagCount = 15;
    static const char* const kFlagNames[kFlagCount];
    // What getMimeType gives for an item without one.
    static inline const std::string kNoMimeType;

    // Limits of the visit and of the pruning: deeper levels are left alone.
    static constexpr int32_t kMaxForEachDepth = 32;
    static constexpr int32_t kMaxPruneDepth = 50;
    // Folders with more children than this log their sorting.
    static constexpr uint32_t kLoggedSortCount = 10000;

    // visitor(child, stop, hit): set stop to end the whole visit, hit when the child matched.
    using Visitor = std::function<void(TVolumeItem* child, bool& stop, bool& hit)>;

    TVolumeItem(std::string name, TVolume* volume, bool isContainer);
    ~TVolumeItem() override;
    TVolumeItem(const TVolumeItem&) = delete;
    TVolumeItem& operator=(const TVolumeItem&) = delete;

    // Items live in pools (see the file comment); deleting one goes back to its pool.
    static void* operator new(size_t bytes);
    static void operator delete(TVolumeItem* p, std::destroying_delete_t);
    // Used when a constructor raises inside a new-expression.
    static void operator delete(void* p) noexcept;

    // The engine-wide lock around every change and every outside read of item trees.
    static std::recursive_mutex& treeLock();
    // Items destroyed in this process so far.
    static int64_t volumeItemFrees();

    // --- virtual queries; readers override what their file system knows ---
    // Stores the parent link and copies the parent's DB id.
    virtual void setParent(TVolumeItem* parent);
    // File-system id (MFT record, inode, first cluster ...).
    virtual int64_t getID();
    virtual int64_t getParentID();
    // Byte offset on the disk of the item's file-system record.
    virtual int64_t getFSRefOffset();
    virtual int64_t getFSChainStart();
    virtual int64_t getFirstDataBlock();
    virtual int64_t getFirstDataCluster();
    // Times as Unix seconds, 0 = not available.
    virtual uint32_t getDateModified();
    virtual uint32_t getDateCreated();
    virtual uint32_t getDateLastWrite();
    virtual uint32_t getDateLastAccess();
    // The names of the set flags, bit 0 first, joined by ", ".
    virtual std::string flagsToString();
    virtual std::string getForkADSInfo();
    virtual std::string getAttributesText();
    // The cached size when it is 0 or more, else getFileSize.
    virtual int64_t getSize();
    virtual int64_t getFileSize() = 0;
    // True when a size the item read from disk claims more data than its structures hold (a damaged
    // record or entry): getFileSize and readFileAt give only the part that fits, and a save counts the
    // item as an error although that part is written.
    virtual bool isDataCut() { return false; }
    // The size the item's own record or entry gives, before any cut: above getFileSize where isDataCut.
    virtual int64_t getDeclaredSize() { return getFileSize(); }
    // True when the reader found the item's own structures damaged (a record that failed its check, a
    // size cut to what its structures hold): what is saved of it may be incomplete.
    virtual bool isDamaged() { return isDataCut(); }
    // The language key of what a save says of an item it saved damaged (isDamaged): why it is damaged.
    virtual const char* damagedSaveKey() { return "save_failDamagedEntry"; }
    // True when the item's own record or entry (not its data) came back from the disk as zeros in place
    // of sectors that could not be read: neither its size nor where its data lie is known, and a save
    // writes nothing for it.
    virtual bool isEntryUnreadable() { return false; }
    // The language key of why none of the item's data can be found although its entry gives a size (its
    // first cluster lies outside the volume); nullptr for every other item. Such an item is flagged
    // damaged, and a save writes nothing for it.
    virtual const char* dataNotFoundKey() { return nullptr; }
    // True when the item's size is a guess, not read from the disk: a file found by its content whose
    // end was not found runs to the next file found or the disk's end, and what is saved of it may hold
    // bytes of other files or noise after its own.
    virtual bool isSizeEstimated() { return false; }
    // Some of the item's data or listing came back from the disk as zeros in place of sectors that could
    // not be read (found by a save, a digest or a listing of the item). Any thread.
    void markUnreadable() { setState(kUnreadable, true); }
    bool hasUnreadableData() const { return hasState(kUnreadable); }
    // Copies the data at the byte offset into out, up to out.size() bytes; the number copied (0 at the
    // end, on failure and for folders). A reader may copy less than there is; the caller reads on.
    virtual size_t readFileAt(std::span<uint8_t> out, uint64_t offset) = 0;
    // For an entry that is neither a folder nor a file with data (a FIFO, a socket, a device node, a
    // symbolic link), what it is, in words; empty for every other item. Such entries are never saved.
    virtual std::string getSpecialFileKind();
    // Lists the children from the file system and adds them with addChild; with depth above 0 every new
    // child loads its own with depth - 1. False when nothing can be listed.
    virtual bool addChildren(int32_t depth) = 0;
    // Before the data is written to destPath: true = write it through readFileAt, false = the reader
    // has written the file itself. save is the file of the save in progress (its folder, its outcome),
    // nullptr when the hook is called outside a save.
    virtual bool PreSave(const std::string& destPath, SaveTarget* save = nullptr);
    // After the file was written and closed: times, attributes, streams. Here: the item's modification
    // and access times, where it has them.
    virtual void PostSave(const std::string& destPath, SaveTarget* save = nullptr);
    // Overwrites the item's data on the live volume; the result code (also left in params.result).
    virtual int32_t wipe(TWipeParams& params);

    // --- fields ---
    const std::string& getName() const { return fName; }
    // The name as the item's own entry on the disk gives it: getName() before renameDuplicateChildren
    // gave it a suffix. What a reader compares with the entry it finds on the disk.
    const std::string& getEntryName() const {
        return fExtras && !fExtras->entryName.empty() ? fExtras->entryName : fName;
    }
    // Under the tree lock: the GUI may be reading the name.
    void setName(std::string name);
    TVolume* getVolume() const { return fVolume; }
    // Stores the volume link and copies the volume's DB id (0 without a volume).
    void setVolume(TVolume* volume);
    TVolumeItem* getParent() const { return fParent; }
    int32_t getKindCode() const { return fKindCode; }
    // Kept apart (most items have none): 0 when not set.
    int64_t getDBID() const { return fExtras ? fExtras->dbId : 0; }
    void setDBID(int64_t id) {
        if (id != 0 || fExtras) extras().dbId = id;
    }
    int64_t getDBParentID() const { return fExtras ? fExtras->dbParentId : 0; }
    int64_t getDBVolumeID() const { return fExtras ? fExtras->dbVolumeId : 0; }
    // -1 when not set.
    int64_t getCachedSize() const { return fExtras ? fExtras->cachedSize : -1; }
    void setCachedSize(int64_t size) {
        if (size >= 0 || fExtras) extras().cachedSize = size;
    }
    const std::string& getMimeType() const {
        return fExtras && !fExtras->mimeType.empty() ? fExtras->mimeType : kNoMimeType;
    }
    void setMimeType(std::string mimeType) {
        if (!mimeType.empty() || fExtras) extras().mimeType = std::move(mimeType);
    }
    int32_t getIndexInParent() const { return fIndexInParent; }
    int32_t getAppliedSortKey() const { return fAppliedSortKey; }
    int32_t getAppliedSortOrder() const { return fAppliedSortOrder; }

    uint32_t getFlags() const { return fFlags.load(std::memory_order_relaxed); }
    bool hasFlag(uint32_t mask) const { return (getFlags() & mask) != 0; }
    void setFlag(uint32_t mask, bool on);
    bool isContainer() const { return hasFlag(CONTAINER); }
    bool isDeleted() const { return hasFlag(DELETED); }
    bool isLost() const { return hasFlag(LOST); }
    bool isChecked() const { return hasFlag(CHECKED); }
    bool isCheckedMixed() const { return hasFlag(CHECKEDMIXED); }
    void setChecked(bool on) { setFlag(CHECKED, on); }
    void setCheckedMixed(bool on) { setFlag(CHECKEDMIXED, on); }
    // Also forgets the folder counts that depend on it.
    void setContainer(bool on);
    // True when the volume links this item as its root.
    bool isVolumeRoot() const { return fLinkedAsRoot; }

    // --- tree ---
    // Takes the child: refuses (false, the caller keeps it) a null child and a child that is this item
    // or one of its ancestors. Sets the child's parent and index in parent and marks the children
    // unsorted. Does not set the child's volume.
    bool addChild(std::unique_ptr<TVolumeItem>&& child);
    // The same for a pointer to a derived item: a refused child stays with the caller's pointer (a
    // converted temporary would free it on the way out).
    template <class T>
        requires(std::is_base_of_v<TVolumeItem, T> && !std::is_same_v<T, TVolumeItem>)
    bool addChild(std::unique_ptr<T>&& child) {
        std::unique_ptr<TVolumeItem> base(child.release());
        if (addChild(std::move(base))) return true;
        child.reset(static_cast<T*>(base.release()));
        return false;
    }
    // Adds the children a reader listed without the tree lock, in one short locked section, each as
    // addChild does. Gives the children taken, in order; the refused ones are freed outside the lock.
    template <class T>
        requires std::is_base_of_v<TVolumeItem, T> std::vector<T*>
        attachChildren(std::vector<std::unique_ptr<T>>&& children) {
            std::vector<T*> taken;
            taken.reserve(children.size());
            {
                std::scoped_lock lock(treeLock());
                if (fOwnsChildren) reserveChildren(children.size());
                for (std::unique_ptr<T>& child : children) {
                    T* raw = child.get();
                    if (addChild(std::move(child))) taken.push_back(raw);
                }
            }
            children.clear();
            for (T* child : taken) claimFolderOf(child);
            return taken;
        }
    // The end of a reader's listing of this folder: attaches the children read, lists them `depth` more
    // levels down and, when the scan asks for it, prunes the empty folders left. True.
    template <class T>
        requires std::is_base_of_v<TVolumeItem, T>
    bool adoptChildren(std::vector<std::unique_ptr<T>>&& children, int32_t depth) {
        const std::vector<T*> added = attachChildren(std::move(children));
        if (depth > 0)
            for (T* child : added) child->addChildren(depth - 1);
        if (depth >= 0) pruneIfAsked();
        return true;
    }
    // Adds a new item of type T made from args; the item, or nullptr when it was refused.
    template <class T, class... Args> T* addNewChild(Args&&... args) {
        auto child = makeObject<T>(std::forward<Args>(args)...);
        T* raw = child.get();
        return addChild(std::move(child)) ? raw : nullptr;
    }
    // True when item is this item or one of its ancestors.
    bool isInParentChain(const TVolumeItem* item) const;
    // The first child (file or folder) named exactly name, or a new TDummyVolumeItem folder.
    TVolumeItem* findOrAddFolder(const std::string& name);
    // Removes and frees the child; false when it is not a child.
    bool removeChild(TVolumeItem* item);
    // Removes the child and hands it over (parent link cleared); nullptr when it is not a child.
    std::unique_ptr<TVolumeItem> releaseChild(TVolumeItem* item);
    // All children, or only the folder children.
    int32_t getChildCount(bool allItems);
    // With allItems the child at index; otherwise the index-th folder child. nullptr when out of range.
    TVolumeItem* getChild(int32_t index, bool allItems);
    // Frees every child (a folder that does not own its children only forgets them); the children
    // count as not loaded again.
    void clearChildren();
    // A folder that does not own its children (the search results) lists items of other folders
    // through addReference; it never changes their parent. Switching empties the folder.
    void setOwnsChildren(bool owns);
    bool ownsChildren() const { return fOwnsChildren; }
    // Lists an item owned elsewhere in a folder that does not own its children; false otherwise. The
    // owner of the item's tree clears this folder before it frees items listed here.
    bool addReference(TVolumeItem* item);

    // Loads the children on demand: calls addChildren(0) once when the item has none and has not been
    // listed yet. True when it listed now. An empty folder is not listed again until clearChildren. While
    // another thread lists the folder, a walk that goes on into its children waits until it is done
    // (never holding the tree lock); a view returns at once and shows what there is.
    enum class ListingUnderWay { Wait, Return };
    bool loadChildren(ListingUnderWay other = ListingUnderWay::Wait);
    bool childrenLoaded() const { return fChildrenLoaded; }
    // The last listing by loadChildren failed: the reader could not read the folder at all (its data
    // is no folder's, or could not be read), which is not the same as an empty folder. A folder walked
    // from another entry is not listed here, and has not failed (a live one's listing counts as damaged).
    bool listingFailed() const { return hasState(kListingFailed); }
    // The last listing kept the entries it could read and stopped at or skipped entries that are no
    // folder's (the folder is damaged, or read through wrong RAID parameters): what is listed is not all.
    bool listingDamaged() const { return hasState(kListingDamaged); }
    // Why the reader found the last listing damaged, where it said ("its cluster chain breaks after
    // cluster 123"); empty otherwise.
    std::string listingDamagedWhy() const;
    // The byte ranges that the last listing could not read, in bytes of the image or device the volume lies
    // on (TDisk::outermostByte), in the order read; the first UnreadableReadsScope::kMaxRanges of them.
    std::vector<UnreadableReadsScope::Range> unreadableListingRanges() const;
    // This entry leads to one of its own parent folders (a damaged file system linked a folder into its
    // own subtree): it is not walked, so that the tree stays finite.
    bool foundInsideItself() const { return hasState(kInsideItself); }
    // This entry leads to a folder that another entry walks (see engine/folder_claims.h): it is listed
    // but not walked. A live one counts as damaged, and its listing as damaged too: what it held before
    // its link was bent is lost. A deleted one may name a folder made since in its place, which is no
    // damage of the volume.
    bool reachedBefore() const { return hasState(kReachedBefore); }
    // Where the folder this entry leads to is walked from: the names from the volume's root, joined by
    // "/"; empty when that is not known (a deleted entry of a folder in use again, not reached yet).
    std::string alsoReachedFrom() const;
    // The same put below the path of this entry's volume root, given the path at which this entry is
    // shown (names joined by "/", as a listing or a save shows them), each name of the folder's path
    // shown as `shown` gives it (when given), as the listing or the save shows the names of shownAt.
    std::string alsoReachedFrom(std::string_view shownAt,
                                const std::function<std::string(std::string_view)>& shown = {}) const;
    // The reader's identity of the folder an entry leads to (inode, first cluster, catalog id, record,
    // extent); 0 for files and for readers that link each folder from one entry only.
    virtual uint64_t folderKey() const { return 0; }
    // A deleted entry whose folder is in use again (its inode or first cluster belongs to a live
    // folder now): only a live entry walks that folder.
    virtual bool leadsToLiveFolder() { return false; }

    // The volume's mount point and the folder names from the volume root, joined by "/".
    std::string getFullPath();
    // As getFullPath, for paths handed to the operating system: false (path empty) when a name on the
    // way is empty, ".", ".." or holds "/" or NUL, so that no name read from a disk can lead elsewhere.
    bool getOSPath(std::string& path);

    // -1, 0 or 1: folders first, then the volume's sort criterion, then the name (a to z folded), then
    // the criteria asked for.
    int32_t compareItems(TVolumeItem* other, bool byDate = false, bool bySize = false, bool byId = false);
    // Sorts the children by the volume's sort key and order, unless they are in that order already;
    // folders before files in either order.
    void sortChildren();

    // Calls visitor for the children (and with recursive their subtrees, at most kMaxForEachDepth deep).
    // False when the visit was stopped. A folder this visit had to list and in which nothing was hit
    // goes back to not loaded, so an unloaded tree is not held in memory; a folder with a hit keeps all
    // its children.
    bool forEach(const Visitor& visitor, SkipMarked skip, Recursive recursive, int32_t depth, bool& hit);
    // Removes empty folders below this one (with the volume's scan parameters only when
    // roAutoRemoveEmptyFolders is set); at most kMaxPruneDepth levels.
    void removeEmptyFolders(Recursive recursive, int32_t depth, LoadChildren load);
    // Prunes this folder's empty sub-folders (one level) when the scan's options say so.
    void pruneIfAsked();
    // Gives children with the same name (folded a to z; folders and files apart) the suffixes _0001 ...
    // Both leave the items of a folder that does not own its children alone.
    void renameDuplicateChildren(Recursive recursive, LoadChildren load);

    // Sums the item (and with recursive parameters its subtree) into the parameters' totals.
    void calcOverallSize(TCalcOverAllSizeParams& params);

    // The number of items below this one (not loading anything).
    int64_t countDescendants() const;

protected:
    // Said by addChildren when it kept the good entries of a folder that holds damaged ones; why, where
    // the reader can tell, is what the user is told of it.
    void markListingDamaged(std::string why = {});
    // Said by addChildren before it reads anything: true when this entry leads to a folder walked from
    // another entry (a parent of its own, or an entry met before it). Such a folder is not listed again,
    // which is no failed listing (the entries it leads to are listed there). Logs why. A deleted entry
    // claims its folder here: a reader that can tell that a deleted folder's data are no longer its own
    // asks after that check, so that a remnant it does not list takes the folder from no other entry.
    bool listedElsewhere();
    // As listedElsewhere finds it: this folder is one of its own parents.
    void markFoundInsideItself() {
        setState(kInsideItself | kReachedBefore, true);
        if (!isDeleted()) setState(kListingDamaged, true);
    }
    void setKindCode(int32_t code) { fKindCode = static_cast<int8_t>(code); }

private:
    friend class TVolume;

    // Under the tree lock: the children, or nullptr for an empty slot.
    TVolumeItem* childAt(uint32_t index) const {
        return fOwnsChildren ? fExtras->children->get(index) : fExtras->references[index];
    }
    uint32_t childCount() const {
        if (!fOwnsChildren) return fExtras ? static_cast<uint32_t>(fExtras->references.size()) : 0;
        const TManagedVector<TVolumeItem>* children = ownedChildrenIfAny();
        return children ? children->count() : 0;
    }
    TManagedVector<TVolumeItem>* ownedChildrenIfAny() const {
        return fExtras ? fExtras->children.get() : nullptr;
    }
    // The owned children's vector, made on the first add (most items are files and never need one).
    TManagedVector<TVolumeItem>& ownedChildren();
    // Under the tree lock: room for `more` children beyond those held, made at once (a listing knows how
    // many it adds; doubling would leave up to half the slots unused).
    void reserveChildren(size_t more);
    // What only some items need, made on first use under the tree lock (files never do): the owned
    // children, the items listed by a folder that does not own its children, the folder children in
    // order, a MIME type, a cached size, the DB ids.
    struct Extras {
        std::unique_ptr<TManagedVector<TVolumeItem>> children;
        std::vector<TVolumeItem*> references;
        std::vector<TVolumeItem*> folders;
        std::string mimeType;
        std::string entryName;  // set where the name was changed to tell duplicates apart
        std::string listingDamagedWhy;
        std::vector<UnreadableReadsScope::Range> unreadableListing;
        int64_t cachedSize = -1;
        int64_t dbId = 0;
        int64_t dbParentId = 0;
        int64_t dbVolumeId = 0;
    };
    Extras& extras();
    // Called for each child a listing attached: a live folder child claims its folder, or is marked as a
    // second entry; a deleted one is marked where another entry walks its folder for sure.
    void claimFolderOf(TVolumeItem* child);
    // Marks this entry as leading to a folder another entry walks (of its own parents, when it is one).
    void markSecondEntry(uint64_t key);
    // Moves every owned descendant out of this item into doomed (destruction without recursion).
    void takeChildren(std::vector<std::unique_ptr<TVolumeItem>>& doomed);
    // A copy of the child pointers, taken under the tree lock.
    std::vector<TVolumeItem*> snapshotChildren();
    // Rebuilds the folder-children index when the children changed.
    void refreshFolderIndex();
    // Frees the children whose pointers are in doomed, keeping the order of the rest.
    void removeChildren(const std::vector<TVolumeItem*>& doomed);
    void forgetFolderCountOfParent();

    // Laid out for a tree of millions of items: the first bools fill the end of the base object, the rest
    // is ordered by size with no padding, and what few items need is kept apart (fExtras).
    // Set by every change of the children; the folder index is valid while it is clear.
    bool fChildrenModified = true;
    bool fOwnsChildren = true;
    bool fChildrenLoaded = false;
    std::atomic<uint32_t> fFlags{0};
    TVolume* fVolume = nullptr;
    TVolumeItem* fParent = nullptr;
    std::string fName;
    std::unique_ptr<Extras> fExtras;
    int32_t fIndexInParent = -1;
    int32_t fCachedFolderCount = -1;
    // Kind codes and sort keys are small numbers.
    int8_t fKindCode = kKindBase;
    int8_t fAppliedSortKey = 0;
    int8_t fAppliedSortOrder = 0;
    bool fLinkedAsRoot = false;
    // loadChildren's addChildren is running (guarded by the listing lock, not the tree lock).
    bool fListing = false;
    // What the listings and reads found, in one byte so that items stay small; any thread.
    static constexpr uint8_t kListingFailed = 0x1;
    static constexpr uint8_t kListingDamaged = 0x2;
    static constexpr uint8_t kInsideItself = 0x4;  // a parent is this folder
    static constexpr uint8_t kUnreadable = 0x8;
    static constexpr uint8_t kClaimed = 0x10;        // claimed its folder (attached, or listed when deleted)
    static constexpr uint8_t kReachedBefore = 0x20;  // another entry walks its folder
    mutable std::atomic<uint8_t> fState{0};
    bool hasState(uint8_t bit) const { return fState.load(std::memory_order_relaxed) & bit; }
    void setState(uint8_t bit, bool on) const {
        if (on)
            fState.fetch_or(bit, std::memory_order_relaxed);
        else
            fState.fetch_and(static_cast<uint8_t>(~bit), std::memory_order_relaxed);
    }
};

// While one lives on a thread, the folders that thread lists say nothing in the log of what of their
// listing could not be read (they are still marked): a listing made only to check a volume, whose
// folders the results list, and tell of, themselves.
class QuietListingScope : public ThreadScope<QuietListingScope> {};

// An item without data: volume roots made by createRootItem, folders made by findOrAddFolder, the MIME
// folders of the carving. Its children exist only as added.
class TDummyVolumeItem : public TVolumeItem {
public:
    SALVOR_CLASS_NAME(TDummyVolumeItem)
    TDummyVolumeItem(std::string name, TVolume* volume, bool isContainer);

    int64_t getID() override { return 0; }
    uint32_t getDateModified() override { return 0; }
    int64_t getFileSize() override { return 0; }
    size_t readFileAt(std::span<uint8_t>, uint64_t) override { return 0; }
    // What it holds was added by the scan that made it: there is nothing to list, and nothing failed (an
    // empty one is not a folder that could not be read).
    bool addChildren(int32_t) override { return true; }
};

}  // namespace salvor
