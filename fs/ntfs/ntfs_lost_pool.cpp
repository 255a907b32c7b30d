/*
 * Owns parsed FILE records and files plain pointers to them in hash tables keyed by MFT number. A
 * record is adopted first and filed afterwards, under its parent's, its own or its base record's
 * number. Releasing records purges those tables before the memory goes. Details for mounted
 * volumes sit in a separate table per volume, which release leaves alone.
 */
#include "fs/ntfs/ntfs_lost_pool.h"

#include "fs/ntfs/ntfs_record.h"

namespace salvor {

NtfsRecordPool::~NtfsRecordPool() {
    Logger().LogFmt(TLogLevel::Info, "FreeRecordPool: entered");
    fBaseRecords.clear();
    fRecords.clear();
    Logger().LogFmt(TLogLevel::Info, "FreeRecordPool: done");
}

TFileRecord* NtfsRecordPool::adopt(std::unique_ptr<TFileRecord> record) {
    // On a full pool the by-value argument frees the record on return, so the caller's raw
    // pointers to it dangle.
    if (!record || isFull()) return nullptr;
    record->setFlag(TFileRecord::kFlagPooled, true);
    fRecords.push_back(std::move(record));
    return fRecords.back().get();
}

void NtfsRecordPool::addByParent(TFileRecord* record, uint64_t parentMftNo) {
    if (!record) return;
    // The mask drops the sequence number in the top 16 bits of a reference: 0x0003000000000005
    // files under 5.
    fByParent[parentMftNo & ntfs::kMftNoMask].push_back(record);
    fBaseRecords.push_back(record);
    ++fCountByParent;
}

void NtfsRecordPool::addByOwn(TFileRecord* record, uint64_t mftNo) {
    if (!record) return;
    auto& list = fByOwn[mftNo & ntfs::kMftNoMask];
    // A record over the limit stays owned by the pool and in its other lists; only this lookup
    // misses it, and the count leaves it out.
    if (list.size() >= kMaxPerNumber) return;
    list.push_back(record);
    ++fCountByOwn;
}

void NtfsRecordPool::addExtension(TFileRecord* record, uint64_t baseMftNo) {
    if (!record) return;
    auto& list = fExtensions[baseMftNo & ntfs::kMftNoMask];
    if (list.size() < kMaxPerNumber) list.push_back(record);
}

void NtfsRecordPool::release(const std::unordered_set<const TFileRecord*>& gone) {
    if (gone.empty()) return;
    auto isGone = [&](const TFileRecord* r) { return gone.count(r) != 0; };
    // Matching compares addresses only. The filing counts are not lowered here, so they tell how
    // many were filed, not how many remain.
    for (Table* table : {&fByParent, &fByOwn, &fExtensions})
        for (auto it = table->begin(); it != table->end();) {
            std::erase_if(it->second, isGone);
            it = it->second.empty() ? table->erase(it) : std::next(it);
        }
    std::erase_if(fBaseRecords, isGone);
    std::erase_if(fRecords, [&](const std::unique_ptr<TFileRecord>& r) { return isGone(r.get()); });
    fRecords.shrink_to_fit();
    fBaseRecords.shrink_to_fit();
}

void NtfsRecordPool::addFound(const NtfsVolumeContext* volume, uint64_t mftNo, const NtfsFoundRecord& found) {
    // A second call for the same number overwrites the first, so callers that want the first kept
    // ask found() beforehand.
    fFound[volume][mftNo & ntfs::kMftNoMask] = found;
}

void NtfsRecordPool::reserveFound(const NtfsVolumeContext* volume, size_t n) {
    if (n > 0) fFound[volume].reserve(n);
}

const NtfsFoundRecord* NtfsRecordPool::found(const NtfsVolumeContext* volume, uint64_t mftNo) const {
    const auto v = fFound.find(volume);
    if (v == fFound.end()) return nullptr;
    const auto it = v->second.find(mftNo & ntfs::kMftNoMask);
    return it == v->second.end() ? nullptr : &it->second;
}

size_t NtfsRecordPool::foundCount() const {
    size_t n = 0;
    for (const auto& [volume, table] : fFound) n += table.size();
    return n;
}

std::vector<TFileRecord*> NtfsRecordPool::lookup(const Table& table, uint64_t key) {
    const auto it = table.find(key & ntfs::kMftNoMask);
    return it == table.end() ? std::vector<TFileRecord*>{} : it->second;
}

}  // namespace salvor
