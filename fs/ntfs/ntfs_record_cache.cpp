/*
 * Keeps parsed records in a list ordered by last use, with a hash index of list iterators for
 * lookup. Each insert goes through keep(), which trims the list from its old end, and list and
 * index change together under one lock. The same record parsed in two modes takes two entries.
 */
#include "fs/ntfs/ntfs_record_cache.h"

#include "fs/ntfs/ntfs_record.h"

namespace salvor {

std::shared_ptr<TFileRecord> NtfsRecordCache::get(uint64_t mftNo, uint32_t mode,
                                                  const std::function<std::unique_ptr<TFileRecord>()>& load) {
    const Key key{mftNo, mode};
    {
        std::scoped_lock lock(fLock);
        if (auto it = fIndex.find(key); it != fIndex.end()) {
            // Splicing relinks the node without invalidating its iterator, so the index entry
            // stays right.
            fEntries.splice(fEntries.begin(), fEntries, it->second);
            return it->second->record;
        }
    }
    std::shared_ptr<TFileRecord> record = load();
    std::scoped_lock lock(fLock);
    // Also counts a load that gave null or lost the race below; one that threw never gets here.
    ++fReads;
    if (!record) return nullptr;
    // Read by another thread meanwhile: both callers share the first.
    if (auto it = fIndex.find(key); it != fIndex.end()) {
        fEntries.splice(fEntries.begin(), fEntries, it->second);
        return it->second->record;
    }
    return keep(key, std::move(record));
}

std::shared_ptr<TFileRecord> NtfsRecordCache::put(uint64_t mftNo, uint32_t mode,
                                                  std::unique_ptr<TFileRecord> record) {
    if (!record) return nullptr;
    const Key key{mftNo, mode};
    // Declared before the lock, so it is destroyed after the unlock.
    std::shared_ptr<TFileRecord> replaced;
    std::scoped_lock lock(fLock);
    if (auto it = fIndex.find(key); it != fIndex.end()) {
        replaced = std::move(it->second->record);
        fEntries.erase(it->second);
        fIndex.erase(it);
    }
    return keep(key, std::shared_ptr<TFileRecord>(std::move(record)));
}

std::shared_ptr<TFileRecord> NtfsRecordCache::keep(const Key& key, std::shared_ptr<TFileRecord> record) {
    // The key must be absent here: emplace would leave an existing index entry pointing at the
    // older node.
    fEntries.push_front({key, record});
    fIndex.emplace(key, fEntries.begin());
    // With capacity 256, the 257th entry pushes out the last one; capacity is at least 1, so the
    // new entry stays.
    while (fEntries.size() > fCapacity) {
        fIndex.erase(fEntries.back().key);
        fEntries.pop_back();
    }
    return record;
}

void NtfsRecordCache::drop(uint64_t mftNo, uint32_t mode) {
    std::shared_ptr<TFileRecord> dropped;  // freed after the lock
    std::scoped_lock lock(fLock);
    const auto it = fIndex.find(Key{mftNo, mode});
    if (it == fIndex.end()) return;
    dropped = std::move(it->second->record);
    // The list node goes first, as its iterator is read from the index entry.
    fEntries.erase(it->second);
    fIndex.erase(it);
}

void NtfsRecordCache::clear() {
    std::list<Entry> doomed;
    {
        std::scoped_lock lock(fLock);
        fIndex.clear();
        // The swap is quick; the entries are destroyed after the unlock. fReads keeps counting.
        doomed.swap(fEntries);
    }
}

uint64_t NtfsRecordCache::reads() const {
    std::scoped_lock lock(fLock);
    return fReads;
}

size_t NtfsRecordCache::size() const {
    std::scoped_lock lock(fLock);
    return fEntries.size();
}

}  // namespace salvor
