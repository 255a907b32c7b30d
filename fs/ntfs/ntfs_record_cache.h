#pragma once
// NtfsRecordCache: the parsed MFT records of one volume that were used last, a bounded number of them,
// keyed by record number and parse mode. Items keep a summary of their record and fetch the record
// here when they need more; a record handed out stays valid for its holder after the cache dropped it.
//
// Ownership: held by TNTFSVolume; shares its records with their callers. Any thread: a short lock
// around the lookup and the insert, none around the disk read.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace salvor {

class TFileRecord;

class NtfsRecordCache {
public:
    static constexpr size_t kDefaultCapacity = 256;

    explicit NtfsRecordCache(size_t capacity = kDefaultCapacity) : fCapacity(capacity == 0 ? 1 : capacity) {}
    NtfsRecordCache(const NtfsRecordCache&) = delete;
    NtfsRecordCache& operator=(const NtfsRecordCache&) = delete;

    // The record of mftNo read in mode: the cached one, else the one load makes (kept unless null).
    // load runs without the lock; an exception from it reaches the caller and nothing is kept.
    std::shared_ptr<TFileRecord> get(uint64_t mftNo, uint32_t mode,
                                     const std::function<std::unique_ptr<TFileRecord>()>& load);
    // Keeps a record read elsewhere as the one of mftNo in mode (replacing a cached one).
    std::shared_ptr<TFileRecord> put(uint64_t mftNo, uint32_t mode, std::unique_ptr<TFileRecord> record);
    // Drops the record of mftNo read in mode, when held (its holders keep it).
    void drop(uint64_t mftNo, uint32_t mode);
    // Drops every record (their holders keep theirs).
    void clear();
    size_t size() const;
    size_t capacity() const { return fCapacity; }
    // Records read because the cache did not hold them, since it was made.
    uint64_t reads() const;

private:
    struct Key {
        uint64_t mftNo;
        uint32_t mode;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const noexcept {
            return std::hash<uint64_t>()(k.mftNo * 0x9E3779B97F4A7C15ull ^ k.mode);
        }
    };
    struct Entry {
        Key key;
        std::shared_ptr<TFileRecord> record;
    };
    // Under the lock: the record becomes the newest; the oldest beyond the capacity go.
    std::shared_ptr<TFileRecord> keep(const Key& key, std::shared_ptr<TFileRecord> record);

    const size_t fCapacity;
    mutable std::mutex fLock;
    uint64_t fReads = 0;
    std::list<Entry> fEntries;  // newest first
    std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> fIndex;
};

}  // namespace salvor
