#pragma once
// TFAT: one mounted volume's allocation table. It reads entries through a two-block window, follows
// cluster chains for live files and, for deleted and lost files whose chains are gone, guesses that the
// data lies in the clusters that follow the first one, jumping over the ranges of older live files when
// the volume's reverse table is handed in.
//
// Owned by its TFATVolume. Any thread may call it: the windows and the walk state are kept under the
// table's own lock.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "core/base_object.h"
#include "fs/fat/fat_layout.h"

namespace salvor {

class TFATVolume;
class TRangeCollection;

// A set of cluster numbers kept as runs, so that a long, mostly contiguous chain costs a few entries.
class ClusterRunSet {
public:
    // False when the cluster was in the set already.
    bool insert(uint32_t cluster);
    bool contains(uint32_t cluster) const;
    void clear() { fRuns.clear(); }
    size_t runCount() const { return fRuns.size(); }

private:
    std::map<uint32_t, uint32_t> fRuns;  // first cluster -> last cluster, disjoint and not touching
};

// The reverse table keeps in each range's data the creation time of the live item that owns the clusters,
// not the item: folders freed from the tree later leave nothing dangling behind.
inline void* reverseTableData(uint32_t creationTime) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(creationTime));
}
inline uint32_t reverseTableTime(const void* data) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
}

// Where a live file's chain was left for the guess that its data go on in the clusters that follow: at an
// entry that no copy of the table could give, or at a free or bad-marked entry that a chain never holds
// before its end (a free entry of the first cluster aside: the table then holds no chain of the file at
// all). at is the cluster whose entry it was.
struct ChainGuess {
    enum class Why : uint8_t { none, unreadableEntry, brokenLink };
    Why why = Why::none;
    uint32_t at = 0;
    explicit operator bool() const { return why != Why::none; }
};

class TFAT : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TFAT)

    // The volume is not owned and outlives the table. offset and size are bytes from the volume start;
    // a size of 0 means "not known" (a table found by the scan), in which case only the volume's cluster
    // count bounds the entries read.
    TFAT(TFATVolume* volume, TFatType type, int64_t offset, int64_t size, int32_t count);
    ~TFAT() override;

    // The entry of a cluster; 0 for a cluster the table does not hold and when no copy of the table could
    // be read there (*unreadable, when given, then says so). With useFat 0 the cluster that follows.
    uint32_t getEntry(uint32_t cluster, bool* unreadable = nullptr);

    // The cluster that holds byte position of the file starting at firstCluster. Live files follow the
    // chain; deleted and lost ones (flags) are read as contiguous from their first cluster, skipping the
    // ranges of reverseTable (may be null) that belong to items created before ownerTime. False when the
    // position lies past the chain's end, when the chain leaves the volume or loops (logged).
    bool getClusterAt(uint32_t& cluster, uint32_t ownerTime, uint64_t firstCluster, uint64_t position,
                      uint32_t itemFlags, const TRangeCollection* reverseTable = nullptr);
    // How many clusters the live file starting at firstCluster can read, at most maxCount: the clusters
    // getClusterAt reaches along its chain (up to its end mark, a loop, or an entry leaving the volume;
    // from a free entry on the rest of the volume, as reads go on there). *guessed, when given, says
    // whether and where the clusters counted left the chain for the guess: past an entry no copy of the
    // table could give, or past a free or bad-marked entry.
    uint64_t chainLength(uint64_t firstCluster, uint64_t maxCount, ChainGuess* guessed = nullptr);
    // How many clusters from firstCluster on lie one after the other in the file (at most maxCount, and
    // never past the volume's last cluster); gives the value of the last entry read, or the cluster after
    // a skipped range.
    uint32_t getContiguousRun(uint64_t& count, uint32_t ownerTime, uint64_t firstCluster, uint64_t maxCount,
                              uint32_t itemFlags, const TRangeCollection* reverseTable = nullptr);

    // Logs the table's description and its first 20 entries.
    void dump();

    TFatType getFatType() const { return fFatType; }
    int64_t getFatOfs() const { return fFatOfs; }
    int64_t getFatSize() const { return fFatSize; }
    int32_t getFatCount() const { return fFatCount; }
    int32_t getUseFat() const { return fUseFat; }
    // 0 reads no table at all; otherwise the copy (from 1) that is read.
    void setUseFat(int32_t copy);

    // The largest cluster whose entry lies inside the table (UINT32_MAX when the size is not known).
    uint32_t lastEntryCluster() const;

    // Whether the flags make an item read by the contiguous guess rather than by its chain.
    static bool readsByGuess(uint32_t itemFlags);

private:
    // The walk of the last getClusterAt, continued by the next call on the same file.
    struct Walk {
        bool valid = false;
        uint32_t first = 0;
        uint32_t ownerTime = 0;
        bool guessFlags = false;
        const TRangeCollection* reverseTable = nullptr;
        bool chainMode = false;
        uint64_t index = 0;  // clusters counted so far
        uint32_t cluster = 0;
        ChainGuess guessed;  // where the chain went on by the guess, and why
        ClusterRunSet visited;
    };

    // Two blocks of one copy of the table, so that a FAT12 entry across a block border is whole.
    struct Window {
        int64_t block = -1;        // the first block held; -1 for none
        uint32_t bytes = 0;        // valid bytes
        uint8_t zeroFilled = 0;    // bit i: block i came back as zeros in place of unreadable sectors
        int64_t failedBlock = -1;  // the last block whose read failed (logged once)
        std::vector<uint8_t> data;
    };

    uint32_t entryLocked(uint32_t cluster, bool* unreadable = nullptr);
    // The entry's bytes from one copy (from 1) into value; false when they could not be read there.
    bool readEntryFrom(int32_t copy, uint64_t pos, uint32_t cluster, uint32_t& value);
    // Loads copy's window w with the table's blocks from block on; false when the read failed.
    bool loadWindow(Window& w, int32_t copy, int64_t block, bool oneBlockWillDo);
    // Starts a walk of the file at firstCluster.
    void beginWalk(Walk& w, uint64_t firstCluster, uint32_t ownerTime, bool guess,
                   const TRangeCollection* reverseTable);
    // Moves the walk one cluster on; false when the file has no further cluster (logged when its chain
    // is broken).
    bool stepWalk(Walk& w, uint32_t last);
    // The first cluster from cluster on that no file older than the walked one holds (the guess's
    // clusters); past last when older files hold all of them.
    uint64_t passOlderFiles(const Walk& w, uint64_t cluster, uint32_t last);
    // The range of the reverse table holding the cluster when it belongs to an item older than ownerTime.
    bool olderOwnerRange(const TRangeCollection* reverseTable, uint32_t cluster, uint32_t ownerTime,
                         uint64_t& lastInRange) const;

    std::mutex fLock;
    std::atomic<int32_t> fUseFat{1};
    std::vector<Window> fWindows;  // one for each copy
    TFATVolume* fVolume;
    TFatType fFatType;
    int64_t fFatOfs;
    int64_t fFatSize;
    int32_t fFatCount;
    uint32_t fBlockSize;
    bool fPastTableLogged = false;
    int64_t fLastUnreadableLogged = -1;  // the block of the last entry logged as unreadable in every copy
    Walk fWalk;
};

}  // namespace salvor
