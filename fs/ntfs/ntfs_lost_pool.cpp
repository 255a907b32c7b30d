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
    if (!record || isFull()) return nullptr;
    record->setFlag(TFileRecord::kFlagPooled, true);
    fRecords.push_back(std::move(record));
    return fRecords.back().get();
}

void NtfsRecordPool::addByParent(TFileRecord* record, uint64_t parentMftNo) {
    if (!record) return;
    fByParent[parentMftNo & ntfs::kMftNoMask].push_back(record);
    fBaseRecords.push_back(record);
    ++fCountByParent;
}

void NtfsRecordPool::addByOwn(TFileRecord* record, uint64_t mftNo) {
    if (!record) return;
    auto& list = fByOwn[mftNo & ntfs::kMftNoMask];
    if (list.size() >= kMaxPerNumber) return;
    list.push_back(record);
    ++fCountByOwn;
}

void NtfsRecordPool::addExtension(TFileRecord* record, uint64_t baseMftNo) {
    if (!record) return;
    auto& list = fExtensions[baseMftNo & ntfs::kMftNoMask];
    if (list.size() < kMaxPerNumber) list.push_back(record);
}

std::vector<TFileRecord*> NtfsRecordPool::lookup(const Table& table, uint64_t key) {
    const auto it = table.find(key & ntfs::kMftNoMask);
    return it == table.end() ? std::vector<TFileRecord*>{} : it->second;
}

}  // namespace salvor
