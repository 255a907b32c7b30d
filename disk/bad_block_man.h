#pragma once
// TBadBlockMan: the block ranges of one disk that could not be read. Block reads add the blocks that
// fail and skip the listed ones; the options dialog edits, loads and saves the list; the scan report
// includes it. The list is kept sorted by first block with ranges merged where they overlap or touch,
// so that lookups can search it.
//
// Owned by its disk. Threads: every operation locks the list, so the reading threads and the GUI may
// use it at once.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base_object.h"

namespace salvor {

class TDisk;

// An inclusive range of bad blocks.
struct TBadBlockEntry {
    int64_t fromBlock = 0;
    int64_t toBlock = 0;
    bool operator==(const TBadBlockEntry&) const = default;
};

class TBadBlockMan : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TBadBlockMan)

    // The bad-block list file: its two header lines, then one "%d;%d;" line per range, CR LF each.
    static constexpr const char* kFileTitle = "Harvelstrand - MOSKALINDVAR v5.0 - bad block list";
    static constexpr const char* kFileColumns = "fromBlock;toBlock;";
    // A loaded file gives at most this many rows.
    static constexpr uint32_t kMaxLoadedRows = 1000000;

    explicit TBadBlockMan(TDisk* owner);

    int32_t getCount() const;
    // A copy of the entry at the index; none outside the list.
    std::optional<TBadBlockEntry> getEntry(int32_t index) const;
    std::vector<TBadBlockEntry> entries() const;
    TDisk* owner() const { return fOwner; }

    // Adds fromBlock..toBlock, merged with every range it overlaps or touches; nothing for a reversed or
    // negative range.
    void add(int64_t fromBlock, int64_t toBlock);
    // Removes the entry that is exactly fromBlock..toBlock; nothing when there is none.
    void remove(int64_t fromBlock, int64_t toBlock);
    void clear();
    // The list is always sorted; kept for the dialog's sort button.
    void sort();

    bool isBadBlock(int64_t block) const;
    // Plans the next piece of a read that is at currentBlock, planned to end at plannedLast, in a request
    // that ends at requestLast. False when currentBlock is listed: the piece currentBlock..plannedLast
    // (plannedLast := the end of that range, at most requestLast) is known bad. True otherwise, with
    // plannedLast moved back before the first listed range that begins within the piece.
    bool clipRun(int64_t currentBlock, int64_t& plannedLast, int64_t requestLast) const;

    // The file text, or an empty text for an empty list.
    std::string exportToText() const;
    // Writes the file (replacing it); logs at ERROR when it cannot be created. True when written.
    bool saveToFile(const std::string& fileName) const;
    // Replaces the list by the file's rows; leaves it as it was when the file cannot be opened.
    // Rows that are not two numbers, or that are reversed or negative, are logged and skipped.
    bool loadFromFile(const std::string& fileName);

private:
    void addUnlocked(int64_t fromBlock, int64_t toBlock);
    std::string textUnlocked() const;

    TDisk* fOwner;
    mutable std::mutex fLock;
    std::vector<TBadBlockEntry> fEntries;  // sorted by fromBlock, disjoint, not touching
};

}  // namespace salvor
