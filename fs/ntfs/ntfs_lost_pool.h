#pragma once
// NtfsRecordPool: the FILE records a lost-file scan found, and the only owner of them. Looked up by
// the parent's MFT number, by the record's own MFT number, and (extension records) by the base record's
// number, each in constant time however many records share a key. Lookups hand out copies of the
// matching pointers, so a caller may add records while it walks.
//
// Made by the scan; afterwards shared by every volume rebuilt from it (a volume's items and records
// refer into it), so it lives as long as the last of them. Used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <vector>

#include <unordered_map>
#include <unordered_set>

namespace salvor {

class TFileRecord;
class NtfsVolumeContext;

namespace ntfslost {
// Record flags of the reconstruction, beside TFileRecord's own: placed into a rebuilt volume, and
// placed below a made-up folder ("MFT %d") because its real folder was not found.
constexpr uint16_t kFlagAssigned = 0x0040;
constexpr uint16_t kFlagBelowMadeUp = 0x0200;
}  // namespace ntfslost

// What the listing of a mounted volume needs of a record the scan found where that volume's MFT keeps
// it: its items answer from this without reading the record again. A folder keeps its whole record
// (its index is listed from it); a file keeps only this.
struct NtfsFoundRecord {
    int64_t ofs = -1;  // the record's byte offset on the disk
    uint64_t dataSize = 0;
    int64_t creationTime = 0;  // FILETIMEs as the record gives them
    int64_t modificationTime = 0;
    int64_t mftChangeTime = 0;
    int64_t accessTime = 0;
    uint32_t fileAttributes = 0;
    bool damaged = false;
    // The record's sizes claimed more data than it holds: dataSize is the part kept.
    bool dataCut = false;
    uint64_t claimedDataSize = 0;
    TFileRecord* record = nullptr;  // kept whole (folders); owned by the pool
};

class NtfsRecordPool {
public:
    // Records kept at most: a disk of millions of records must not take all memory.
    static constexpr size_t kMaxRecords = size_t{1} << 20;
    // Records filed under one own number (or as extensions of one base record) at most: a real disk has
    // a few stale copies of a record, a hostile one could make every lookup of the number a long walk.
    static constexpr size_t kMaxPerNumber = 256;
    // The first piece of memory of the found records' table (later pieces grow from it).
    static constexpr size_t kFoundFirstBytes = size_t{1} << 20;

    NtfsRecordPool() = default;
    ~NtfsRecordPool();
    NtfsRecordPool(const NtfsRecordPool&) = delete;
    NtfsRecordPool& operator=(const NtfsRecordPool&) = delete;

    // Takes the record over; null (the record freed) when the pool is full.
    TFileRecord* adopt(std::unique_ptr<TFileRecord> record);
    bool isFull() const { return fRecords.size() >= kMaxRecords; }
    size_t size() const { return fRecords.size(); }

    void addByParent(TFileRecord* record, uint64_t parentMftNo);
    void addByOwn(TFileRecord* record, uint64_t mftNo);
    void addExtension(TFileRecord* record, uint64_t baseMftNo);

    std::vector<TFileRecord*> byParent(uint64_t parentMftNo) const { return lookup(fByParent, parentMftNo); }
    std::vector<TFileRecord*> byOwn(uint64_t mftNo) const { return lookup(fByOwn, mftNo); }
    std::vector<TFileRecord*> extensions(uint64_t baseMftNo) const { return lookup(fExtensions, baseMftNo); }
    // Every base record filed by its parent, in filing order.
    const std::vector<TFileRecord*>& baseRecords() const { return fBaseRecords; }
    const std::vector<std::unique_ptr<TFileRecord>>& records() const { return fRecords; }
    // Frees the records and takes them out of every lookup.
    void release(const std::unordered_set<const TFileRecord*>& gone);
    // The record the scan found under that number where the volume's own MFT keeps it; null when none.
    void addFound(const NtfsVolumeContext* volume, uint64_t mftNo, const NtfsFoundRecord& found);
    const NtfsFoundRecord* found(const NtfsVolumeContext* volume, uint64_t mftNo) const;
    // Room for n found records of the volume, made at once (the table's memory is not given back before
    // the pool's, so it is not grown step by step).
    void reserveFound(const NtfsVolumeContext* volume, size_t n);
    size_t foundCount() const;
    uint64_t countByParent() const { return fCountByParent; }
    uint64_t countByOwn() const { return fCountByOwn; }

private:
    using Table = std::unordered_map<uint64_t, std::vector<TFileRecord*>>;
    static std::vector<TFileRecord*> lookup(const Table& table, uint64_t key);

    std::vector<std::unique_ptr<TFileRecord>> fRecords;
    std::vector<TFileRecord*> fBaseRecords;
    Table fByParent;
    Table fByOwn;
    Table fExtensions;
    // What addFound keeps (a record is never taken out of it) is in large pieces of this, not a piece
    // per record.
    std::pmr::monotonic_buffer_resource fFoundMemory{kFoundFirstBytes};
    std::pmr::unordered_map<const NtfsVolumeContext*, std::pmr::unordered_map<uint64_t, NtfsFoundRecord>>
        fFound{&fFoundMemory};
    uint64_t fCountByParent = 0;
    uint64_t fCountByOwn = 0;
};

}  // namespace salvor
