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
    fByParent.insert(reinterpret_cast<uint64_t>(record), static_cast<int64_t>(parentMftNo & ntfs::kMftNoMask));
    fBaseRecords.push_back(record);
}

void NtfsRecordPool::addByOwn(TFileRecord* record, uint64_t mftNo) {
    if (record) fByOwn.insert(reinterpret_cast<uint64_t>(record), static_cast<int64_t>(mftNo & ntfs::kMftNoMask));
}

void NtfsRecordPool::addExtension(TFileRecord* record, uint64_t baseMftNo) {
    if (record)
        fExtensions.insert(reinterpret_cast<uint64_t>(record), static_cast<int64_t>(baseMftNo & ntfs::kMftNoMask));
}

std::vector<TFileRecord*> NtfsRecordPool::lookup(const THashTable64& table, uint64_t key) {
    std::vector<TFileRecord*> out;
    for (uint64_t v : table.findAll(static_cast<int64_t>(key & ntfs::kMftNoMask)))
        out.push_back(reinterpret_cast<TFileRecord*>(v));
    return out;
}

}  // namespace salvor
