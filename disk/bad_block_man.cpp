/*
 * Keeps a sorted list of inclusive block ranges, answers whether a block is listed and how far a
 * read may go, and turns the list into text and back. Both add and loadFromFile go through
 * addUnlocked, which folds neighbours together and so keeps the order that the binary search in
 * isBadBlock and clipRun relies on. The mutex is not recursive, so the helpers named Unlocked
 * expect the caller to hold it. File reading and writing happen outside the lock, so a slow file
 * does not hold up threads that look up blocks.
 */
#include "disk/bad_block_man.h"

#include <algorithm>
#include <charconv>

#include "core/file_access.h"
#include "core/text_reader_writer.h"

namespace salvor {

namespace {

// First entry whose toBlock is at least block (the only entry that can hold it).
template <class Entries> auto firstEndingAtOrAfter(Entries& entries, int64_t block) {
    // Searching by toBlock is valid because the ranges are sorted by fromBlock and disjoint, so
    // their ends ascend too.
    return std::lower_bound(entries.begin(), entries.end(), block,
                            [](const TBadBlockEntry& e, int64_t b) { return e.toBlock < b; });
}

// A signed decimal number after optional blanks; at most 22 characters of it, as the list file's reader
// always took.
bool parseNumber(std::string_view& text, int64_t& value) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t end = i;
    // The sign counts towards the 22 characters, which leaves 21 for digits after a minus.
    if (end < text.size() && text[end] == '-') ++end;
    while (end < text.size() && end - i < 22 && text[end] >= '0' && text[end] <= '9') ++end;
    const auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + end, value);
    // An empty range, a lone minus and a value beyond int64_t all fail here, with text not yet
    // advanced.
    if (ec != std::errc() || ptr != text.data() + end) return false;
    text.remove_prefix(end);
    return true;
}

}  // namespace

TBadBlockMan::TBadBlockMan(TDisk* owner) : fOwner(owner) {}

int32_t TBadBlockMan::getCount() const {
    std::scoped_lock lock(fLock);
    return static_cast<int32_t>(fEntries.size());
}

std::optional<TBadBlockEntry> TBadBlockMan::getEntry(int32_t index) const {
    std::scoped_lock lock(fLock);
    // The list may have shrunk since the caller asked for the count, so the index is checked under
    // the same lock as the access.
    if (index < 0 || static_cast<size_t>(index) >= fEntries.size()) return std::nullopt;
    return fEntries[static_cast<size_t>(index)];
}

std::vector<TBadBlockEntry> TBadBlockMan::entries() const {
    std::scoped_lock lock(fLock);
    return fEntries;
}

void TBadBlockMan::add(int64_t fromBlock, int64_t toBlock) {
    std::scoped_lock lock(fLock);
    addUnlocked(fromBlock, toBlock);
}

// Every entry that overlaps the new range or touches it is folded into one.
void TBadBlockMan::addUnlocked(int64_t fromBlock, int64_t toBlock) {
    if (fromBlock > toBlock || fromBlock < 0) return;
    // Searching from one block earlier also finds a range that ends right before the new one. With
    // 10-12 and 20-25 listed, adding 13-19 searches from 12, takes in both entries and leaves
    // 10-25.
    const int64_t touchFrom = fromBlock == 0 ? 0 : fromBlock - 1;
    auto first = firstEndingAtOrAfter(fEntries, touchFrom);
    auto last = first;
    TBadBlockEntry merged{fromBlock, toBlock};
    // The INT64_MAX test comes first because toBlock + 1 would overflow there; with that end, each
    // later entry is folded in.
    while (last != fEntries.end() && (toBlock == INT64_MAX || last->fromBlock <= toBlock + 1)) {
        merged.fromBlock = std::min(merged.fromBlock, last->fromBlock);
        merged.toBlock = std::max(merged.toBlock, last->toBlock);
        ++last;
    }
    if (first == last) {
        fEntries.insert(first, merged);
        return;
    }
    *first = merged;
    fEntries.erase(first + 1, last);
}

void TBadBlockMan::remove(int64_t fromBlock, int64_t toBlock) {
    std::scoped_lock lock(fLock);
    const auto it = std::find(fEntries.begin(), fEntries.end(), TBadBlockEntry{fromBlock, toBlock});
    if (it != fEntries.end()) fEntries.erase(it);
}

void TBadBlockMan::clear() {
    std::scoped_lock lock(fLock);
    fEntries.clear();
}

void TBadBlockMan::sort() {}

bool TBadBlockMan::isBadBlock(int64_t block) const {
    std::scoped_lock lock(fLock);
    const auto it = firstEndingAtOrAfter(fEntries, block);
    // With 10-12 and 20-25 listed, block 15 finds 20-25, which begins after it, so 15 is not bad.
    return it != fEntries.end() && it->fromBlock <= block;
}

bool TBadBlockMan::clipRun(int64_t currentBlock, int64_t& plannedLast, int64_t requestLast) const {
    std::scoped_lock lock(fLock);
    const auto it = firstEndingAtOrAfter(fEntries, currentBlock);
    if (it == fEntries.end()) return true;
    if (it->fromBlock <= currentBlock) {
        // This may move plannedLast forward as well as back: the bad piece runs to the end of its
        // range even past the planned end, but not past the request.
        plannedLast = std::min(it->toBlock, requestLast);
        return false;
    }
    // The first listed range after currentBlock ends the clean piece.
    if (it->fromBlock <= plannedLast) plannedLast = std::max<int64_t>(it->fromBlock - 1, 0);
    return true;
}

std::string TBadBlockMan::textUnlocked() const {
    std::string text = std::string(kFileTitle) + "\r\n" + kFileColumns + "\r\n";
    for (const TBadBlockEntry& e : fEntries) text += Format("%d;%d;", e.fromBlock, e.toBlock) + "\r\n";
    return text;
}

std::string TBadBlockMan::exportToText() const {
    std::scoped_lock lock(fLock);
    // Unlike this text, a saved file has its two header lines even when the list is empty.
    return fEntries.empty() ? std::string() : textUnlocked();
}

bool TBadBlockMan::saveToFile(const std::string& fileName) const {
    std::string text;
    {
        std::scoped_lock lock(fLock);
        text = textUnlocked();
    }
    TTextReaderWriter writer(fileName, fmCreate);
    if (writer.creationError()) {
        log(TLogLevel::Error, "Could not create file %s", fileName);
        return false;
    }
    try {
        writer.Write(text);
        return true;
    } catch (const std::exception& e) {
        logCaught(e);
        return false;
    }
}

bool TBadBlockMan::loadFromFile(const std::string& fileName) {
    TTextReaderWriter reader(fileName, fmOpenRead);
    if (reader.creationError()) {
        log(TLogLevel::Error, "Could not open file %s", fileName);
        return false;
    }
    // Rows are gathered here first, so a read error midway leaves the current list untouched.
    std::vector<std::pair<int64_t, int64_t>> rows;
    try {
        std::string line;
        // The title and the column line, whatever they hold.
        for (int k = 0; k < 2 && !reader.Eof(); ++k) reader.ReadLn(line);
        uint64_t lineNo = 2;
        while (!reader.Eof()) {
            reader.ReadLn(line);
            ++lineNo;
            std::string_view rest(line);
            if (rest.find_first_not_of(" \t\r") == std::string_view::npos) continue;
            int64_t from = 0, to = 0;
            bool ok = parseNumber(rest, from) && !rest.empty();
            if (ok) {
                // Whichever single character follows the first number is dropped; text after the
                // second number is ignored.
                rest.remove_prefix(1);  // the separator
                ok = parseNumber(rest, to);
            }
            if (!ok || from < 0 || from > to) {
                log(TLogLevel::Warning, "bad block list %s: line %d skipped", fileName, lineNo);
                continue;
            }
            // Only valid rows count towards the limit, and the rows gathered so far are still
            // loaded.
            if (rows.size() >= kMaxLoadedRows) {
                log(TLogLevel::Warning, "bad block list %s: more than %d rows, the rest is ignored", fileName,
                    kMaxLoadedRows);
                break;
            }
            rows.emplace_back(from, to);
        }
    } catch (const std::exception& e) {
        logCaught(e);
        return false;
    }
    // One lock spans the clearing and the refilling, so no other thread sees a half-loaded list.
    // The rows may come in any order or overlap, since addUnlocked sorts and merges them.
    std::scoped_lock lock(fLock);
    fEntries.clear();
    for (const auto& [from, to] : rows) addUnlocked(from, to);
    return true;
}

}  // namespace salvor
