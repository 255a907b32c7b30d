// The lost-file scan, end part: numbers for records that carry none, volumes rebuilt from index blocks,
// every found record placed into exactly one volume (below its real folder, or a made-up "MFT %d" one),
// and the volumes that hold something handed to the engine.

#include <algorithm>
#include <exception>
#include <map>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "core/format.h"
#include "core/recovery_statistic.h"
#include "disk/disk.h"
#include "engine/analyser.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "fs/ntfs/ntfs_index.h"
#include "fs/ntfs/ntfs_item.h"
#include "fs/ntfs/ntfs_lost_files.h"
#include "fs/ntfs/ntfs_lost_state.h"

namespace salvor {

using namespace ntfslost;

namespace {

// Set on records that an original volume's own tree shows; they go into no rebuilt volume.
constexpr uint16_t kFlagShownByMft = 0x1000;
// The first piece of memory of the tables the end builds per volume (later pieces grow from it).
constexpr size_t kEndTablesFirstBytes = size_t{1} << 20;

bool isAssigned(const TFileRecord& r) {
    return (r.getFlags() & (kFlagAssigned | kFlagShownByMft)) != 0;
}
bool isMadeUp(const TFileRecord& r) {
    return (r.getFlags() & TFileRecord::kFlagPlaceholder) != 0;
}

void assign(TFileRecord& r, TNTFSVolume& v) {
    r.setVolume(&v);
    r.setFlag(kFlagAssigned, true);
}

// The parent number as stored (0 when the record has no file name); getParentMFTNo turns 0 into 5.
uint64_t storedParent(const TFileRecord& r) {
    return r.fileName() ? (r.fileName()->getParentReference() & ntfs::kMftNoMask) : 0;
}

// The record lies in the volume and, when its attributes tell, was written with its cluster size.
bool fitsVolume(TFileRecord& r, TNTFSVolume& v) {
    if (r.Ofs < 0 || !v.containsRecord(r)) return false;
    const uint32_t c = recordClusterSize(r);
    return c == 0 || c == v.params().BytesPerClus;
}

TAttribute* indexAllocation(TFileRecord& r) {
    for (const auto& a : r.attributes())
        if (a->getType() == ntfs::kAttrIndexAllocation && a->getName() == "$I30" && !a->isResident())
            return a.get();
    return nullptr;
}

// Whether an index entry names the record: by number and name, or by its $FILE_NAME copy.
bool entryNames(const TDirectoryEntry& e, TFileRecord& r) {
    if (r.MFTNo != 0 && e.getMFTNo() == r.MFTNo && e.getName() == r.getFileName()) return true;
    return e.matchesRecord(r);
}

}  // namespace

void NtfsLostFileScan::end() {
    if (!fState) return;
    State& s = *fState;
    try {
        scanTail();
        auto counts = [&] {
            Logger().LogFmt(TLogLevel::Info,
                            "FindLostFilesEnd: reconstructedVolumes.size=%d; indexPoolMFTNo.count=%d, "
                            "recordPoolPMFTNo.count=%d, recordPoolSMFTNo.count=%d",
                            s.volumes.size(), s.indexBlocks.size(), s.pool->countByParent(),
                            s.pool->countByOwn());
        };
        counts();
        if (s.pool->countByParent() == 0 && s.compacts.empty() && s.namedBehindList.empty()) {
            Logger().LogFmt(
                TLogLevel::Info,
                "FindLostFilesEnd: recordPoolPMFTNo.Count=0. There are no NTFS structures to reconstruct!");
        } else {
            fRecovery->fireProgressEvent(true, -1);
            nameRecordsBehindLists(true);
            numbersFromMfts();
            numbersFromIndexes();
            fRecovery->fireProgressEvent(20);
            reconstructFromIndexBlocks();
            counts();
            fRecovery->fireProgressEvent(40);
            prepareVolumes();
            nameRecordsBehindLists(false);
            assignRecords();
            keepListedRecords();
        }
        handOver();
    } catch (const std::exception& e) {
        salvor::logException(e, "FindLostFilesEnd: EXCEPTION  occured: %s at address: %p");
    }
    Logger().LogFmt(TLogLevel::Debug, "FindLostFilesEnd: freeing memory");
    // Records left outside every kept volume point at volumes freed now; nothing reaches them any more
    // but their owner, the pool, which the kept volumes share.
    std::unordered_set<const NtfsVolumeContext*> kept;
    for (size_t k = 0; k < fRecovery->getVolumeCount(); ++k)
        if (auto* v = dynamic_cast<TNTFSVolume*>(fRecovery->getVolumeAt(k))) kept.insert(v);
    for (const auto& r : s.pool->records())
        if (!kept.count(r->getVolume())) r->setVolume(nullptr);
    fState.reset();
}

// Records whose name lies behind their attribute list: the list is read through a volume that holds the
// record (first only a mounted one whose MFT keeps it under its number, later any), and the record is
// filed by its folder like the others.
void NtfsLostFileScan::nameRecordsBehindLists(bool mountedOnly) {
    State& s = *fState;
    std::vector<TFileRecord*> left;
    for (TFileRecord* r : s.namedBehindList) {
        for (State::Found& f : s.volumes) {
            TNTFSVolume* v = f.volume;
            if (!v || r->fileName() || !v->containsRecord(*r)) continue;
            uint64_t number = 0;
            if (mountedOnly && (!v->hasFlag(TVolume::flag_fsoriginal) || !numberInMft(*v, r->Ofs, number) ||
                                number != r->MFTNo))
                continue;
            r->setVolume(v);
            r->resolveViaAttributeList();
        }
        if (!r->fileName() || (r->fileName()->getParentReference() & ntfs::kMftNoMask) == 0) {
            left.push_back(r);
            continue;
        }
        // An index root found through the list comes unparsed; its entries name the folder's files.
        if (TAttributeIndexRoot* root = r->indexRoot(); root && root->entries().empty()) root->loadIndex(1);
        if (r->MFTNo != ntfs::kMftNoRoot) s.pool->addByParent(r, r->getParentMFTNo());
    }
    if (!mountedOnly && !left.empty()) {
        fRecovery->getStatistic().UnlistedRecords += left.size();
        Logger().LogFmt(
            TLogLevel::Warning,
            "NTFS lost-file scan: %d record(s) keep their name in extension records that no volume "
            "found reads; they are not listed",
            left.size());
    }
    s.namedBehindList = std::move(left);
}

// Records inside a volume that kept its $MFT get their number from where they lie in its runs.
void NtfsLostFileScan::numbersFromMfts() {
    State& s = *fState;
    int64_t done = 0;
    for (State::Found& f : s.volumes) {
        TNTFSVolume* v = f.volume;
        if (!v || !v->getMFT()) continue;
        const bool original = v->hasFlag(TVolume::flag_fsoriginal);
        std::unordered_set<TFileRecord*> inUse;
        std::vector<std::pair<TFileRecord*, uint64_t>> listed;
        for (TFileRecord* r : std::vector<TFileRecord*>(s.pool->baseRecords())) {
            if (r->Ofs < 0 || !v->containsRecord(*r)) continue;
            if (r->MFTNo != 0 && !original) continue;
            uint64_t number = 0;
            if (!numberInMft(*v, r->Ofs, number)) continue;
            if (r->MFTNo == 0) {
                r->MFTNo = number;
                s.pool->addByOwn(r, r->MFTNo);
                ++done;
            }
            if (original && r->header() && (r->header()->flags & ntfs::kRecordInUse)) {
                inUse.insert(r);
                if (r->MFTNo == number) listed.emplace_back(r, r->MFTNo);
            }
        }
        if (original) markShownByMft(*v, inUse);
        if (!listed.empty()) s.listedByMft.emplace_back(v, std::move(listed));
    }
    Logger().LogFmt(TLogLevel::Info,
                    "FindLostFilesEnd.ReassignRecordMFTNoByMFT: done; %d records numbered by MFTs.", done);
    poolUnshownCompacts();
}

// A record in use in the MFT of a volume that lists its own tree is shown there already, when every
// folder above it is in use in that MFT too and names it in its index; the others (below a folder whose
// record is gone, or left out of their folder's index) are not. The same holds for the records kept in
// compact form.
void NtfsLostFileScan::markShownByMft(TNTFSVolume& volume, const std::unordered_set<TFileRecord*>& inUse) {
    State& s = *fState;
    // The tables below live as long as this call and only grow: they take their memory in large pieces.
    std::pmr::monotonic_buffer_resource memory(kEndTablesFirstBytes);
    std::pmr::unordered_map<TFileRecord*, bool> shown(&memory);
    shown.reserve(inUse.size());
    // Per folder record: the numbers its index names, unless the index cannot be told (a large index
    // none of whose blocks the scan found in this volume).
    std::pmr::unordered_map<TFileRecord*, std::optional<std::pmr::unordered_set<uint64_t>>> namedBy(&memory);
    const int64_t volumeStart = volume.getDiskOffset();
    const uint64_t volumeBytes = volume.params().TotalBytes;
    auto indexNames = [&](TFileRecord* folder, uint64_t number) {
        auto [it, added] = namedBy.try_emplace(folder);
        if (added) {
            TAttributeIndexRoot* root = folder->indexRoot();
            std::pmr::unordered_set<uint64_t> numbers(&memory);
            if (root)
                for (const auto& e : root->entries())
                    if (e) numbers.insert(e->getMFTNo());
            bool blocksSeen = false;
            if (auto found = s.indexByFolder.find(folder->MFTNo); found != s.indexByFolder.end())
                for (const TRcvdIndxBlk* b : found->second) {
                    const int64_t ofs = b->getDiskOffset();
                    if (ofs < volumeStart || static_cast<uint64_t>(ofs - volumeStart) >= volumeBytes)
                        continue;
                    blocksSeen = true;
                    for (const TDirectoryEntry& e : b->entries()) numbers.insert(e.getMFTNo());
                }
            if (root && (!root->isLargeIndex() || blocksSeen)) it->second = std::move(numbers);
        }
        return !it->second || it->second->count(number) > 0;
    };
    // The folder in use in this MFT under the number, not on the path walked; null when none.
    auto folderInUse = [&](uint64_t number, const std::unordered_set<const TFileRecord*>& onPath) {
        for (TFileRecord* p : s.pool->byOwn(number))
            if (inUse.count(p) && !onPath.count(p)) return p;
        return static_cast<TFileRecord*>(nullptr);
    };
    auto walk = [&](TFileRecord* r) {
        std::vector<TFileRecord*> path;
        std::unordered_set<const TFileRecord*> onPath;
        bool result = false;
        for (TFileRecord* cur = r; path.size() < static_cast<size_t>(kMaxLinkDepth);) {
            if (auto it = shown.find(cur); it != shown.end()) {
                result = it->second;
                break;
            }
            path.push_back(cur);
            onPath.insert(cur);
            const uint64_t parent = storedParent(*cur);
            TFileRecord* next = folderInUse(parent, onPath);
            if (next && !indexNames(next, cur->MFTNo)) break;
            if (parent == ntfs::kMftNoRoot) {
                result = true;
                break;
            }
            if (!next) break;
            cur = next;
        }
        for (TFileRecord* x : path) shown[x] = result;
        return result;
    };
    for (TFileRecord* r : inUse) walk(r);
    for (const auto& [r, yes] : shown)
        if (yes) r->setFlag(kFlagShownByMft, true);
    s.compacts.forEach([&](State::Compact& c) {
        if (c.volume != &volume) return;
        TFileRecord* folder = folderInUse(c.parentMftNo, {});
        if (folder && !indexNames(folder, c.mftNo)) return;
        if (c.parentMftNo == ntfs::kMftNoRoot) {
            c.shown = true;
        } else if (folder) {
            c.shown = walk(folder);
        }
    });
}

// Records kept in compact form that their volume's tree does not show are read again, in disk order,
// and pooled whole like any other: the end places them into a rebuilt volume.
void NtfsLostFileScan::poolUnshownCompacts() {
    State& s = *fState;
    std::vector<const State::Compact*> again;
    s.compacts.forEach([&](const State::Compact& c) {
        if (!c.shown) again.push_back(&c);
    });
    std::sort(again.begin(), again.end(),
              [](const State::Compact* a, const State::Compact* b) { return a->found.ofs < b->found.ofs; });
    int64_t pooled = 0;
    for (const State::Compact* c : again)
        if (poolAgain(c->found.ofs, c->recordBytes, c->mftNo)) ++pooled;
    Logger().LogFmt(
        TLogLevel::Info,
        "FindLostFilesEnd: %d records kept in compact form, %d of them not in their volume's tree "
        "and read again (%d pooled)",
        s.compacts.size(), again.size(), pooled);
}

// The record of that number at the disk offset, read again and pooled whole; null when it cannot be read
// or is no valid record with a name.
TFileRecord* NtfsLostFileScan::poolAgain(int64_t ofs, uint32_t recordBytes, uint64_t mftNo) {
    State& s = *fState;
    uint64_t end = 0;
    if (ofs < 0 || recordBytes < 512 || recordBytes > ntfs::kMaxFileRecordBytes ||
        !checkedAdd<uint64_t>(static_cast<uint64_t>(ofs), recordBytes, end) || end > s.diskSize ||
        s.pool->isFull())
        return nullptr;
    std::vector<uint8_t> bytes(recordBytes);
    if (!s.disk->read({bytes.data(), recordBytes}, static_cast<uint64_t>(ofs))) return nullptr;
    std::unique_ptr<TRcvdRecord> rec = TRcvdRecord::CreateFromMem(
        ByteView(bytes), s.templateVolume.get(), ofs,
        TFileRecord::kModeAttributes | TFileRecord::kModeParseIndexRoot | TFileRecord::kModeQuiet);
    if (!rec || !rec->isValid() || !rec->fileName()) return nullptr;
    rec->MFTNo = mftNo;
    const uint64_t parent = rec->getParentMFTNo();
    TFileRecord* kept = s.pool->adopt(std::move(rec));
    if (!kept) return nullptr;
    s.pool->addByOwn(kept, kept->MFTNo);
    s.pool->addByParent(kept, parent);
    return kept;
}

// The records a mounted volume's own tree shows were parsed by the scan already: the volume's items
// answer from what is kept of them instead of reading them again. Folders keep their whole record (their
// index is listed from it), and so do records that extension records belong to; of the other files only
// the compact form stays, and their parsed records are freed.
void NtfsLostFileScan::keepListedRecords() {
    State& s = *fState;
    std::unordered_set<const TFileRecord*> gone;
    // The mounted volumes are in the engine's tree, which views read under its lock.
    std::unique_lock lock(TVolumeItem::treeLock());
    std::unordered_map<const TNTFSVolume*, size_t> expected;
    for (const auto& [v, listed] : s.listedByMft) expected[v] += listed.size();
    s.compacts.forEach([&](const State::Compact& c) { expected[c.volume] += c.shown ? 1 : 0; });
    for (const auto& [v, n] : expected) s.pool->reserveFound(v, n);
    for (auto& [v, listed] : s.listedByMft) {
        v->setRecordPool(s.pool);
        for (const auto& [r, mftNo] : listed) {
            if (!(r->getFlags() & kFlagShownByMft) || (r->getFlags() & kFlagAssigned) || gone.count(r) ||
                s.pool->found(v, mftNo))
                continue;
            const bool whole = r->indexRoot() || r->attributeList() || !s.pool->extensions(mftNo).empty();
            // Through its volume, whose geometry its attribute list is read with.
            if (whole) r->setVolume(v);
            NtfsFoundRecord f = compactForm(*r);
            if (whole) {
                f.record = r;
                indexFromFoundBlocks(*r, *v);
            } else {
                gone.insert(r);
            }
            s.pool->addFound(v, mftNo, f);
        }
    }
    s.compacts.forEach([&](const State::Compact& c) {
        if (!c.shown || s.pool->found(c.volume, c.mftNo)) return;
        c.volume->setRecordPool(s.pool);
        s.pool->addFound(c.volume, c.mftNo, c.found);
    });
    lock.unlock();
    std::unordered_map<int64_t, std::span<const uint8_t>>().swap(s.rawIndexBlocks);
    s.rawIndexChunks.clear();
    s.bodyChunk.reset();
    s.compacts.clear();
    s.pool->release(gone);
    Logger().LogFmt(TLogLevel::Info,
                    "FindLostFilesEnd: %d records kept for the listing of mounted volumes, %d of them freed",
                    s.pool->foundCount(), gone.size());
}

// A folder's index blocks, as the scan found them: when every block of its $INDEX_ALLOCATION is among
// them, the allocation gets them as its body, so that listing the folder reads nothing. Otherwise the
// listing reads the index as usual.
void NtfsLostFileScan::indexFromFoundBlocks(TFileRecord& folder, TNTFSVolume& volume) {
    State& s = *fState;
    TAttributeIndexRoot* ir = folder.indexRoot();
    auto* alloc = dynamic_cast<TAttributeIndexAllocation*>(indexAllocation(folder));
    if (!ir || !ir->isLargeIndex() || !alloc || alloc->hasBody() || s.rawIndexBlocks.empty()) return;
    const uint64_t c = volume.params().BytesPerClus;
    const uint64_t blockBytes = ir->header().bytesPerIndexBlock;
    const uint64_t size = alloc->getAllocatedSize();
    if (c == 0 || blockBytes < 512 || blockBytes % c != 0 || size == 0 || size % blockBytes != 0 ||
        size > TAttributeIndexAllocation::kMaxBodyBytes || alloc->getLowVCN() != 0)
        return;
    // Blocks the index's $BITMAP marks free are never walked: they may be missing (zeros stand in).
    ByteView inUse;
    for (const auto& a : folder.attributes())
        if (a->getType() == ntfs::kAttrBitmap && a->getName() == "$I30" && a->isResident())
            inUse = a->value();
    // Every block in use must be among the found ones before the body is made.
    std::vector<std::pair<uint64_t, std::unordered_map<int64_t, std::span<const uint8_t>>::iterator>> parts;
    for (uint64_t at = 0; at < size; at += blockBytes) {
        const uint64_t block = at / blockBytes;
        if (!inUse.empty() && (block / 8 >= inUse.size() || !(inUse.u8(block / 8) & (1u << (block % 8)))))
            continue;
        int64_t lcn = 0, runStart = 0;
        uint64_t left = 0;
        uint32_t runIndex = 0;
        uint64_t ofs = 0;
        if (!alloc->lookupVCN(at / c, lcn, left, runStart, runIndex) || lcn < 0 || left < blockBytes / c ||
            !checkedMul<uint64_t>(static_cast<uint64_t>(lcn), c, ofs) ||
            !checkedAdd<uint64_t>(ofs, static_cast<uint64_t>(volume.getDiskOffset()), ofs) ||
            ofs > static_cast<uint64_t>(INT64_MAX))
            return;
        const auto it = s.rawIndexBlocks.find(static_cast<int64_t>(ofs));
        if (it == s.rawIndexBlocks.end() || it->second.size() != blockBytes) return;
        parts.emplace_back(at, it);
    }
    // The body goes into a piece of memory shared with other folders' bodies; each byte is written
    // once: the found blocks, and zeros only where a free block is missing.
    const auto n = static_cast<size_t>(size);
    std::shared_ptr<uint8_t[]> memory;
    uint8_t* body = nullptr;
    if (n > kBodyChunkBytes / 8) {
        memory = std::make_shared_for_overwrite<uint8_t[]>(n);
        body = memory.get();
    } else {
        if (!s.bodyChunk || kBodyChunkBytes - s.bodyChunkUsed < n) {
            s.bodyChunk = std::make_shared_for_overwrite<uint8_t[]>(kBodyChunkBytes);
            s.bodyChunkUsed = 0;
        }
        memory = s.bodyChunk;
        body = s.bodyChunk.get() + s.bodyChunkUsed;
        s.bodyChunkUsed += n;
    }
    size_t filled = 0;
    for (const auto& [at, it] : parts) {
        std::fill(body + filled, body + at, uint8_t{0});
        std::copy(it->second.begin(), it->second.end(), body + at);
        filled = static_cast<size_t>(at) + it->second.size();
    }
    std::fill(body + filled, body + n, uint8_t{0});
    // Each block belongs to one folder (a damaged run list may name a block twice: erased by its key).
    std::vector<int64_t> keys;
    for (const auto& part : parts) keys.push_back(part.second->first);
    for (const int64_t key : keys) s.rawIndexBlocks.erase(key);
    alloc->setBody(std::move(memory), std::span<uint8_t>(body, n));
}

// Records without a number (older NTFS versions) get it from an index entry of their folder.
void NtfsLostFileScan::numbersFromIndexes() {
    State& s = *fState;
    const std::vector<TFileRecord*> records(s.pool->baseRecords());
    Logger().LogFmt(TLogLevel::Info, "FindLostFilesEnd.ReassignRecordMFTNo: processing %d records.",
                    records.size());
    int64_t done = 0;
    for (TFileRecord* r : records) {
        if (r->MFTNo != 0 || !r->fileName()) continue;
        const uint64_t parent = r->getParentMFTNo();
        const TDirectoryEntry* found = nullptr;
        if (auto it = s.indexByFolder.find(parent); it != s.indexByFolder.end()) {
            for (size_t b = 0; b < it->second.size() && b < kMaxCandidates && !found; ++b) {
                int index = -1;
                found = it->second[b]->findEntryForRecord(r, index);
            }
        }
        if (!found) {
            for (TFileRecord* p : s.pool->byOwn(parent)) {
                if (!p->indexRoot()) continue;
                for (const auto& e : p->indexRoot()->entries())
                    if (e && e->matchesRecord(*r)) {
                        found = e.get();
                        break;
                    }
                if (found) break;
            }
        }
        if (found && found->getMFTNo() != 0) {
            r->MFTNo = found->getMFTNo();
            s.pool->addByOwn(r, r->MFTNo);
            ++done;
        }
    }
    Logger().LogFmt(
        TLogLevel::Info,
        "FindLostFilesEnd.ReassignRecordMFTNo: done; %d record MFTNos assigned. RecordPoolSMFTNo.count=%d, "
        "RecordPoolPMFT.count=%d",
        done, s.pool->countByOwn(), s.pool->countByParent());
}

// A folder's first index block (VCN 0) lies at the first cluster of its $INDEX_ALLOCATION: with the
// cluster size, that gives where the volume starts, wherever on the disk that is.
void NtfsLostFileScan::reconstructFromIndexBlocks() {
    State& s = *fState;
    Logger().LogFmt(TLogLevel::Info,
                    "FindLostFilesEnd.ReconstructVolumes: processing %d indexBlocks from indexpool.",
                    s.indexBlocks.size());
    int64_t rebuilt = 0;
    std::vector<uint8_t> sector(512);
    for (size_t k = 0; k < s.indexBlocks.size(); ++k) {
        const TRcvdIndxBlk& blk = s.indexBlocks.at(k);
        if (blk.getVCN() != 0 || blk.getParentMFTNo() == 0) continue;
        bool accepted = false;
        const std::vector<TFileRecord*> folders = s.pool->byOwn(blk.getParentMFTNo());
        for (size_t n = 0; n < folders.size() && n < kMaxCandidates && !accepted; ++n) {
            TFileRecord* folder = folders[n];
            TAttributeIndexRoot* ir = folder->indexRoot();
            TAttribute* alloc = indexAllocation(*folder);
            if (!ir || !ir->isLargeIndex() || !alloc || alloc->runs().empty()) continue;
            const int64_t lcn = alloc->getFirstLCN();
            if (lcn < 0) continue;
            const uint32_t indexBytes =
                ir->header().bytesPerIndexBlock ? ir->header().bytesPerIndexBlock : 4096;
            std::vector<uint32_t> sizes;
            if (const uint32_t c = recordClusterSize(*folder)) sizes.push_back(c);
            const uint32_t perBlock = ir->header().clustersPerIndexBlock;
            if (perBlock > 0 && perBlock < 128 && isValidClusterSize(indexBytes / perBlock))
                sizes.push_back(indexBytes / perBlock);
            for (uint32_t c = kMaxClusterSize; c >= kMinClusterSize; c /= 2) sizes.push_back(c);
            std::vector<uint32_t> tried;
            for (uint32_t c : sizes) {
                if (std::find(tried.begin(), tried.end(), c) != tried.end()) continue;
                tried.push_back(c);
                uint64_t before = 0;
                if (!checkedMul<uint64_t>(static_cast<uint64_t>(lcn), c, before) ||
                    before > static_cast<uint64_t>(blk.getDiskOffset()))
                    continue;
                const int64_t ofs = blk.getDiskOffset() - static_cast<int64_t>(before);
                Logger().LogFmt(
                    TLogLevel::Debug,
                    "FindLostFilesEnd.ReconstructVolumes: probing diskoffset=%d, idxBlk.Ofs=%d, lcn=%d, "
                    "bytesPerClus=%d.",
                    ofs, blk.getDiskOffset(), lcn, c);
                if (ofs % 512 != 0 || folder->Ofs <= ofs || static_cast<uint64_t>(ofs) >= s.diskSize)
                    continue;
                // The folder's other index blocks must be where its runs say, with this cluster size.
                bool good = true;
                const uint64_t blocks = c ? alloc->getAllocatedSize() / std::max<uint32_t>(indexBytes, 1) : 0;
                for (uint64_t b = 1; b < std::min<uint64_t>(blocks, 4) && good; ++b) {
                    const uint64_t vcn = b * indexBytes / c;
                    int64_t at = 0, runStart = 0;
                    uint64_t left = 0;
                    uint32_t runIndex = 0;
                    if (!alloc->lookupVCN(vcn, at, left, runStart, runIndex) || at < 0) continue;
                    const uint64_t pos = static_cast<uint64_t>(ofs) + static_cast<uint64_t>(at) * c;
                    if (++s.probeReads > kMaxProbeReads) {
                        Logger().LogFmtThrottled(
                            TLogLevel::Warning, 10,
                            "FindLostFilesEnd.ReconstructVolumes: %d test reads done; no more",
                            kMaxProbeReads);
                        return;
                    }
                    good = pos + 512 <= s.diskSize && s.disk->read({sector.data(), 512}, pos) &&
                           std::equal(sector.begin(), sector.begin() + 4, "INDX");
                }
                if (!good) {
                    Logger().LogFmt(TLogLevel::Debug,
                                    "FindLostFilesEnd.ReconstructVolumes: error: testrecord at ofs=%d with "
                                    "bytesPerClus=%d could not be read.",
                                    folder->Ofs, c);
                    continue;
                }
                accepted = true;
                if (findVolumeAt(ofs, c)) break;
                if (!canAddVolume()) return;
                auto vol = makeObject<TNTFSVolume>(s.disk, s.scanParams);
                vol->setName(Format("NTFS FS rebuilt at block %d", ofs / static_cast<int64_t>(s.blockSize)));
                const uint32_t recordBytes = folder->header() ? folder->header()->bytesAllocated : 1024;
                vol->params().PrepareParams(recordBytes, indexBytes, c,
                                            s.diskSize - static_cast<uint64_t>(ofs));
                vol->setAllocBlockSize(static_cast<int32_t>(c));
                vol->setDiskOffset(ofs);
                vol->params().volumeOffset = ofs;
                vol->setFlag(TVolume::flag_fsreconstructed, true);
                Logger().LogFmt(
                    TLogLevel::Info,
                    "FindLostFilesEnd.ReconstructVolumes: new volume will be added to reconstructedList");
                vol->params().OutputValuesToLog();
                if (fAnalyser) fAnalyser->fireFound(vol.get());
                State::Found found;
                found.volume = vol.get();
                found.owned = std::move(vol);
                s.volumes.push_back(std::move(found));
                ++rebuilt;
                break;
            }
        }
    }
    Logger().LogFmt(TLogLevel::Info, "ReconstructVolumes: %d volumes reconstructed by indexblocks/records",
                    rebuilt);
}

void NtfsLostFileScan::addPreparedVolume(std::unique_ptr<TNTFSVolume> vol) {
    State& s = *fState;
    vol->setRecordPool(s.pool);
    if (!vol->getRootItem()) {
        std::string name = vol->getName();
        if (name.empty())
            name = Format("NTFS at block %d", vol->getDiskOffset() / static_cast<int64_t>(s.blockSize));
        vol->setRootItem(TNTFSVolumeItem::CreatePoolRoot(vol.get(), name));
    }
    State::Found found;
    found.volume = vol.get();
    found.owned = std::move(vol);
    s.volumes.push_back(std::move(found));
}

// Rebuilt volumes get the pool and a root; a volume whose tree comes from its own MFT gets a companion
// at the same place for the records its MFT no longer lists.
void NtfsLostFileScan::prepareVolumes() {
    State& s = *fState;
    Logger().LogFmt(TLogLevel::Info, "---- PrepareVolumes ----");
    Logger().LogFmt(TLogLevel::Info, "Preparing %d volume(s)", s.volumes.size());
    int64_t copies = 0;
    const size_t count = s.volumes.size();
    for (size_t k = 0; k < count; ++k) {
        TNTFSVolume* v = s.volumes[k].volume;
        if (!v->hasFlag(TVolume::flag_fsoriginal)) {
            v->setRecordPool(s.pool);
            // A mounted volume whose root lists nothing (its root record is gone or empty) gets a root
            // that lists what the pool holds for folder 5.
            if (v->getRootItem() && v->hasFlag(TVolume::flag_rootEmpty)) {
                std::unique_ptr<TVolumeItem> old = v->takeRootItem();
                v->unlinkRootItem();
                old.reset();
            }
            if (!v->getRootItem()) {
                std::string name = v->getName();
                if (name.empty())
                    name = Format("NTFS at block %d", v->getDiskOffset() / static_cast<int64_t>(s.blockSize));
                v->setRootItem(TNTFSVolumeItem::CreatePoolRoot(v, name));
            }
            continue;
        }
        if (!canAddVolume()) break;
        auto copy = makeObject<TNTFSVolume>(s.disk, s.scanParams);
        copy->setName(
            Format("NTFS lost at block %d", v->getDiskOffset() / static_cast<int64_t>(s.blockSize)));
        const TNTFSParams& p = v->params();
        copy->params().PrepareParams(p.BytesPerFileRecord, p.BytesPerIndexBlock, p.BytesPerClus,
                                     p.TotalBytes);
        copy->setAllocBlockSize(static_cast<int32_t>(p.BytesPerClus));
        copy->setDiskOffset(v->getDiskOffset());
        copy->params().volumeOffset = v->getDiskOffset();
        addPreparedVolume(std::move(copy));
        ++copies;
    }
    Logger().LogFmt(TLogLevel::Info, "---- PrepareVolumes done. %d volume copy/ies created ----", copies);
}

TNTFSVolume* NtfsLostFileScan::siblingWithClusterSize(TNTFSVolume& near, uint32_t bytesPerClus) {
    State& s = *fState;
    for (State::Found& f : s.volumes)
        if (!f.volume->hasFlag(TVolume::flag_fsoriginal) &&
            f.volume->getDiskOffset() == near.getDiskOffset() &&
            f.volume->params().BytesPerClus == bytesPerClus)
            return f.volume;
    if (!canAddVolume()) return nullptr;
    auto vol = makeObject<TNTFSVolume>(s.disk, s.scanParams);
    vol->setName(near.getName() + Format(" BytesPerClus %d", bytesPerClus));
    const TNTFSParams& p = near.params();
    vol->params().PrepareParams(p.BytesPerFileRecord, p.BytesPerIndexBlock, bytesPerClus, p.TotalBytes);
    vol->setAllocBlockSize(static_cast<int32_t>(bytesPerClus));
    vol->setDiskOffset(near.getDiskOffset());
    vol->params().volumeOffset = near.getDiskOffset();
    TNTFSVolume* raw = vol.get();
    addPreparedVolume(std::move(vol));
    return raw;
}

// The volume a record goes to: of those that hold it, the nearest start written with its cluster size.
// When only others hold it (a volume formatted again over an older one), a companion at the nearest
// one's place with the record's cluster size.
TNTFSVolume* NtfsLostFileScan::chooseVolume(TFileRecord& rec) {
    State& s = *fState;
    TNTFSVolume* fit = nullptr;
    TNTFSVolume* any = nullptr;
    const uint32_t c = recordClusterSize(rec);
    // Where its folder went already, when that volume may hold it.
    for (TFileRecord* p : s.pool->byOwn(rec.getParentMFTNo()))
        if ((p->getFlags() & kFlagAssigned) && !isMadeUp(*p))
            if (auto* v = dynamic_cast<TNTFSVolume*>(p->getVolume()); v && fitsVolume(rec, *v)) return v;
    for (State::Found& f : s.volumes) {
        TNTFSVolume* v = f.volume;
        if (v->hasFlag(TVolume::flag_fsoriginal) || rec.Ofs < 0 || !v->containsRecord(rec)) continue;
        if (!any || v->getDiskOffset() > any->getDiskOffset()) any = v;
        if ((c == 0 || c == v->params().BytesPerClus) && (!fit || v->getDiskOffset() > fit->getDiskOffset()))
            fit = v;
    }
    if (fit) return fit;
    if (any && c != 0) return siblingWithClusterSize(*any, c);
    return nullptr;
}

// Whether the folder is the record's by the MFT itself: a volume mounted at vol's place, with its cluster
// size, keeps both where its $MFT puts their numbers, and the record's reference to its folder carries the
// folder's sequence number (one short of it when the folder was deleted since). A folder's index may leave
// the record out (a file its index does not name, a deleted file whose entry was taken out of it); within one
// MFT the reference is the folder's all the same.
bool NtfsLostFileScan::folderByMft(TFileRecord& folder, TFileRecord& rec, TNTFSVolume& vol) {
    State& s = *fState;
    if (!rec.fileName() || !folder.header() || folder.MFTNo == 0 || rec.MFTNo == 0) return false;
    const uint64_t reference = rec.fileName()->getParentReference();
    const auto sequence = static_cast<uint16_t>(reference >> 48);
    const bool inUse = (folder.header()->flags & ntfs::kRecordInUse) != 0;
    if ((reference & ntfs::kMftNoMask) != folder.MFTNo || sequence == 0 ||
        !ntfs::sequenceStillNames(folder.header()->sequenceNumber, inUse, sequence))
        return false;
    for (const State::Found& f : s.volumes) {
        TNTFSVolume* v = f.volume;
        if (!v || !v->hasFlag(TVolume::flag_fsoriginal) || v->getDiskOffset() != vol.getDiskOffset() ||
            v->params().BytesPerClus != vol.params().BytesPerClus)
            continue;
        uint64_t recordNo = 0, folderNo = 0;
        if (numberInMft(*v, rec.Ofs, recordNo) && recordNo == rec.MFTNo &&
            numberInMft(*v, folder.Ofs, folderNo) && folderNo == folder.MFTNo)
            return true;
    }
    return false;
}

// The record's folder chain, upwards while each folder is found, lies in the volume and its index
// names the one below (or the MFT says the folder is its, folderByMft); all of it goes into the volume. A
// folder that its mounted volume's own tree shows stays there: a copy of it stands for it in the volume
// rebuilt at that place. Where the chain breaks, the top goes below a made-up folder.
void NtfsLostFileScan::linkUpwards(TFileRecord& rec, TNTFSVolume& vol) {
    State& s = *fState;
    std::vector<TFileRecord*> chain{&rec};
    std::unordered_set<const TFileRecord*> seen{&rec};
    std::unordered_set<uint64_t> numbers{rec.MFTNo};
    TFileRecord* cur = &rec;
    bool broken = false;
    auto indexNames = [&](TFileRecord& folder, TFileRecord& child) {
        TAttributeIndexRoot* ir = folder.indexRoot();
        if (!ir) return false;
        auto names = [&] {
            if (child.MFTNo != 0)
                if (const TDirectoryEntry* e = ir->findEntryByMFTNo(child.MFTNo); e && entryNames(*e, child))
                    return true;
            for (const auto& e : ir->entries())
                if (e && entryNames(*e, child)) return true;
            return false;
        };
        if (names()) return true;
        // Index blocks the scan found for the folder, inside this volume.
        if (auto it = s.indexByFolder.find(folder.MFTNo); it != s.indexByFolder.end())
            for (TRcvdIndxBlk* blk : it->second) {
                if (blk->getDiskOffset() <= vol.getDiskOffset() ||
                    static_cast<uint64_t>(blk->getDiskOffset() - vol.getDiskOffset()) >
                        vol.params().TotalBytes)
                    continue;
                for (const TDirectoryEntry& e : blk->entries())
                    if (entryNames(e, child)) return true;
            }
        // The rest of a large index, read once through this volume's geometry.
        if (!ir->isLargeIndex()) return false;
        auto loaded = s.indexLoadedWith.find(&folder);
        if (loaded != s.indexLoadedWith.end()) {
            if (loaded->second != &vol) return false;
        } else {
            TAttribute* alloc = indexAllocation(folder);
            const uint64_t bytes = alloc ? alloc->getAllocatedSize() : 0;
            if (bytes > kMaxIndexBytesLoaded - std::min(s.indexBytesLoaded, kMaxIndexBytesLoaded))
                return false;
            s.indexBytesLoaded += bytes;
            NtfsVolumeContext* old = folder.getVolume();
            folder.setVolume(&vol);
            folder.loadDirectoryIndex();
            s.indexLoadedWith[&folder] = &vol;
            if (!isAssigned(folder)) folder.setVolume(old);
        }
        return names();
    };
    for (int depth = 0;; ++depth) {
        if (cur->MFTNo == ntfs::kMftNoRoot) break;
        const uint64_t parentNo = storedParent(*cur);
        if (parentNo == 0 || depth >= kMaxLinkDepth) {
            broken = true;
            break;
        }
        TFileRecord* parent = nullptr;
        TFileRecord* shown = nullptr;
        for (TFileRecord* p : s.pool->byOwn(parentNo)) {
            if (seen.count(p) || isMadeUp(*p) || p->isExtension() || !p->indexRoot()) continue;
            if (p->getFlags() & kFlagShownByMft) {
                if (!shown && folderByMft(*p, *cur, vol)) shown = p;
                continue;
            }
            const bool here = isAssigned(*p) ? p->getVolume() == &vol : fitsVolume(*p, vol);
            if (!here || !(folderByMft(*p, *cur, vol) || indexNames(*p, *cur))) continue;
            parent = p;
            break;
        }
        // The volume's root stands for folder 5; a number met on the way up already would go round.
        if (!parent && shown && parentNo != ntfs::kMftNoRoot && !numbers.count(parentNo)) {
            const uint32_t bytes = shown->header() ? shown->header()->bytesAllocated : 0;
            parent = poolAgain(shown->Ofs, bytes, parentNo);
            if (parent && !parent->indexRoot()) parent = nullptr;
        }
        if (!parent) {
            broken = true;
            break;
        }
        if (isAssigned(*parent)) break;
        chain.push_back(parent);
        seen.insert(parent);
        numbers.insert(parentNo);
        cur = parent;
    }
    for (TFileRecord* r : chain) {
        assign(*r, vol);
        // An index read through another volume's geometry while testing is read again through this one.
        if (auto it = s.indexLoadedWith.find(r); it != s.indexLoadedWith.end() && it->second != &vol) {
            r->loadDirectoryIndex();
            it->second = &vol;
        }
    }
    if (broken) {
        const uint64_t parentNo = cur->getParentMFTNo();
        // The volume's root stands for folder 5 whether its record was found or not.
        if (parentNo != ntfs::kMftNoRoot && parentNo != 0) {
            if (TFileRecord* up = madeUpParent(parentNo, vol, *cur); up && isMadeUp(*up))
                cur->setFlag(kFlagBelowMadeUp, true);
        }
    }
    vol.setFlag(TVolume::flag_addToGUI | TNTFSVolume::flag_keepVolume | TNTFSVolume::flag_fromRecordPool,
                true);
}

TFileRecord* NtfsLostFileScan::madeUpParent(uint64_t parentMftNo, TNTFSVolume& vol,
                                            const TFileRecord& child) {
    State& s = *fState;
    // A record that is a file now holds no children: below it the child would be listed nowhere. One that
    // is another folder now (its sequence number is not the one the child names) is not the child's.
    auto stillItsFolder = [&](const TFileRecord& p) {
        const auto& h = p.header();
        return p.indexRoot() &&
               (!h || ntfs::sequenceStillNames(h->sequenceNumber, (h->flags & ntfs::kRecordInUse) != 0,
                                               child.getParentSequence()));
    };
    for (TFileRecord* p : s.pool->byOwn(parentMftNo))
        if (isAssigned(*p) && p->getVolume() == &vol && !p->isExtension() &&
            (isMadeUp(*p) || stillItsFolder(*p)))
            return p;
    try {
        auto made = makeObject<TRcvdRecord>(&vol);
        made->setFlag(TFileRecord::kFlagValid | kFlagAssigned | TFileRecord::kFlagPlaceholder, true);
        made->MFTNo = parentMftNo;
        TFileRecord* raw = s.pool->adopt(std::move(made));
        if (!raw) return nullptr;
        s.pool->addByOwn(raw, parentMftNo);
        s.pool->addByParent(raw, ntfs::kMftNoRoot);
        return raw;
    } catch (const std::exception& e) {
        salvor::logException(e, "made-up folder MFT %2:d: EXCEPTION occured: %0:s", parentMftNo);
        return nullptr;
    }
}

void NtfsLostFileScan::assignRecords() {
    State& s = *fState;
    Logger().LogFmt(TLogLevel::Info, "---- AssignItemsToReconstructedVolumes ----");
    // Records whose attributes tell their cluster size first: they pick the volume, and their folders
    // go with them; the others then follow their folders.
    std::vector<TFileRecord*> records(s.pool->baseRecords());
    std::stable_partition(records.begin(), records.end(),
                          [](TFileRecord* r) { return recordClusterSize(*r) != 0; });
    Logger().LogFmt(TLogLevel::Info, "Assigning %d items to volumes", records.size());
    int64_t placed = 0;
    std::vector<TFileRecord*> unplaced;
    for (size_t k = 0; k < records.size(); ++k) {
        TFileRecord* r = records[k];
        if (k % 1024 == 0) fRecovery->fireProgressEvent(40 + 60.0 * static_cast<double>(k) / records.size());
        if (isAssigned(*r) || isMadeUp(*r)) continue;
        try {
            TNTFSVolume* v = chooseVolume(*r);
            if (!v) {
                unplaced.push_back(r);
                continue;
            }
            linkUpwards(*r, *v);
            ++placed;
        } catch (const std::exception& e) {
            salvor::logException(e, "AssignItems: EXCEPTION occured: %s at address: %p; MFTNo=%d", r->MFTNo);
        }
    }
    Logger().LogFmt(TLogLevel::Info, "%d items placed.", placed);
    if (!unplaced.empty()) placeWithoutVolume(unplaced);
    Logger().LogFmt(TLogLevel::Info, "---- AssignItemsToReconstructedVolumes done----");
}

// Records that no volume found or rebuilt fits (nothing on the disk told where theirs starts) are listed
// all the same: in a volume of their own at the disk's start, one per cluster size they were written with,
// and the scan counts them, so that the user learns that their folders and contents rest on a guess.
void NtfsLostFileScan::placeWithoutVolume(const std::vector<TFileRecord*>& found) {
    State& s = *fState;
    // A record placed since as the folder of another went into a volume found after all.
    std::vector<TFileRecord*> records;
    for (TFileRecord* r : found)
        if (!isAssigned(*r)) records.push_back(r);
    if (records.empty()) return;
    // Records that do not tell their cluster size go with the size most others tell, else 4 KiB (the
    // size formatting tools choose for all but the largest volumes).
    std::map<uint32_t, size_t> told;
    for (TFileRecord* r : records)
        if (const uint32_t c = recordClusterSize(*r)) ++told[c];
    uint32_t usual = 4096;
    size_t most = 0;
    for (const auto& [c, n] : told)
        if (n > most) {
            usual = c;
            most = n;
        }
    std::map<uint32_t, TNTFSVolume*> volumes;
    for (TFileRecord* r : records) {
        if (isAssigned(*r)) continue;  // placed as the folder of one before it
        const uint32_t own = recordClusterSize(*r);
        const uint32_t c = own ? own : usual;
        TNTFSVolume*& v = volumes[c];
        try {
            if (!v) {
                auto vol = makeObject<TNTFSVolume>(s.disk, s.scanParams);
                vol->setName(c == usual ? std::string("NTFS records without a volume")
                                        : Format("NTFS records without a volume BytesPerClus %d", c));
                const uint32_t recordBytes =
                    r->header() && r->header()->bytesAllocated ? r->header()->bytesAllocated : 1024;
                vol->params().PrepareParams(recordBytes, 4096, c, s.diskSize);
                vol->setAllocBlockSize(static_cast<int32_t>(c));
                vol->setDiskOffset(0);
                vol->params().volumeOffset = 0;
                v = vol.get();
                addPreparedVolume(std::move(vol));
            }
            linkUpwards(*r, *v);
        } catch (const std::exception& e) {
            salvor::logException(e, "AssignItems: EXCEPTION occured: %s at address: %p; MFTNo=%d", r->MFTNo);
        }
    }
    fRecovery->getStatistic().UnplacedRecords += records.size();
    Logger().LogFmt(
        TLogLevel::Warning,
        "NTFS lost-file scan: %d record(s) fit no volume found; they are listed in %d volume(s) of "
        "their own at the disk's start",
        records.size(), volumes.size());
}

// Volumes that hold something go to the engine; the others are freed with the scan's state.
void NtfsLostFileScan::handOver() {
    State& s = *fState;
    for (State::Found& f : s.volumes) {
        TNTFSVolume* v = f.volume;
        Logger().LogFmt(TLogLevel::Info,
                        "FindLostFilesEnd: volume \"%s\", diskOffset=%d, condition=0x%x, BytesPerClus=%d",
                        v->getName(), v->getDiskOffset(), v->getFlags(), v->params().BytesPerClus);
        if (!f.owned) continue;  // given to the engine during the scan
        TVolumeItem* root = v->getRootItem();
        if (root && !v->hasFlag(TVolume::flag_fsoriginal) && !v->hasFlag(TVolume::flag_addedToGUI)) {
            if (root->getChildCount(true) == 0) root->addChildren(0);
            if (root->getChildCount(true) == 0) {
                Logger().LogFmt(TLogLevel::Info, "FindLostFilesEnd: volume \"%s\" at diskofs=%d is empty",
                                v->getName(), v->getDiskOffset());
                v->setFlag(TNTFSVolume::flag_keepVolume, false);
            }
        }
        if (v->hasFlag(TNTFSVolume::flag_keepVolume) && v->hasFlag(TVolume::flag_addToGUI)) {
            Logger().LogFmt(TLogLevel::Info, "FindLostFilesEnd: adding volume \"%s\" to GUI", v->getName());
            v->setFlag(TVolume::flag_addedToGUI, true);
            fRecovery->addVolume(TFileSystemType::NTFS, std::move(f.owned));
        } else {
            Logger().LogFmt(TLogLevel::Info, "FindLostFilesEnd: freeing volume \"%s\"", v->getName());
            f.owned.reset();
            f.volume = nullptr;
        }
    }
    fRecovery->fireRecoveryItemsFound(fRecovery->getRootItem());
}

}  // namespace salvor
