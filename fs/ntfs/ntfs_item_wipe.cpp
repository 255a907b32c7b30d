// TNTFSVolumeItem: items without record, and the wipe of deleted and lost items, which overwrites the
// clusters of their data that no file uses now and then their MFT records on the disk.

#include <cstring>
#include <exception>
#include <set>
#include <vector>

#include "disk/disk.h"
#include "engine/recovery_params.h"
#include "fs/ntfs/ntfs_item.h"
#include "fs/ntfs/ntfs_volume.h"

namespace salvor {

namespace {

// Records up to this number are the file system's own ($MFT ... $Extend and the reserved ones).
constexpr uint64_t kLastSystemRecord = 17;
// Extents of $MFT's data followed when placing a disk offset in it.
constexpr int kMaxMftExtents = 1024;

// The MFT entry whose bytes start at the disk offset, by the runs of the volume's $MFT; -1 when the
// offset lies outside them.
int64_t mftEntryAt(TNTFSVolume& volume, int64_t diskOfs) {
    TFileRecord* mft = volume.getMFT();
    TAttribute* ext = mft ? mft->data() : nullptr;
    const uint64_t clus = volume.params().BytesPerClus;
    const uint64_t recordSize = volume.params().BytesPerFileRecord;
    if (!ext || clus == 0 || recordSize == 0 || diskOfs < volume.getDiskOffset()) return -1;
    const uint64_t volOfs = static_cast<uint64_t>(diskOfs - volume.getDiskOffset());
    for (int step = 0; ext && step < kMaxMftExtents; ++step) {
        for (const ntfs::Run& run : ext->runs()) {
            if (run.sparse()) continue;
            const uint64_t start = static_cast<uint64_t>(run.lcn) * clus;
            if (volOfs < start || volOfs - start >= run.length * clus) continue;
            return static_cast<int64_t>((run.vcn * clus + (volOfs - start)) / recordSize);
        }
        TAttribute* next = mft->FindAttribute(ntfs::kAttrData, 0, ext->getHighVCN() + 1, "", false);
        ext = next != ext ? next : nullptr;
    }
    return -1;
}

}  // namespace

std::unique_ptr<TNTFSVolumeItem> TNTFSVolumeItem::CreateVirtual(TNTFSVolume* volume, uint64_t mftNo,
                                                                uint64_t parentMftNo, bool isContainer,
                                                                std::string name) {
    auto item = makeObject<TNTFSVolumeItem>(std::move(name), volume, isContainer);
    item->fMFTFileNo = mftNo;
    item->fParentMFTNo = parentMftNo;
    // Its number may be a record's that is something else now: it never loads one.
    item->fRecTried = true;
    item->fVirtual = true;
    return item;
}

int32_t TNTFSVolumeItem::wipe(TWipeParams& params) {
    return wipeAt(params, 0);
}

int32_t TNTFSVolumeItem::wipeAt(TWipeParams& params, int32_t level) {
    // Nothing was wiped: the callers stop before the next item once the flag is set.
    if (params.cancelled) return TWipeParams::kResultNotWiped;
    // A live file is not this code's to touch; the base refuses what the system cannot wipe itself.
    if (!isDeleted() && !isLost()) return TVolumeItem::wipe(params);

    params.result = TWipeParams::kResultNotWiped;
    params.currentItem = this;
    params.currentName = getFullPath();
    params.itemBegin(this);
    try {
        if (isContainer()) {
            log(TLogLevel::Info, "Wipe: wiping deleted or lost NTFS folder: %s", params.currentName);
            if (level >= kMaxWipeDepth) {
                log(TLogLevel::Error, "Wipe: %s is more than %d folders deep; it is left as it is.",
                    params.currentName, kMaxWipeDepth);
            } else {
                if (getChildCount(true) == 0) addChildren(0);
                std::vector<TVolumeItem*> children;
                for (int32_t i = 0; i < getChildCount(true); ++i)
                    if (TVolumeItem* c = getChild(i, true)) children.push_back(c);
                std::vector<TVolumeItem*> wiped;
                for (TVolumeItem* child : children) {
                    auto* ntfsChild = dynamic_cast<TNTFSVolumeItem*>(child);
                    const int32_t r = ntfsChild ? ntfsChild->wipeAt(params, level + 1) : child->wipe(params);
                    if (r == 0) wiped.push_back(child);
                    if (params.checkCancel(this)) break;
                }
                for (TVolumeItem* child : wiped) removeChild(child);
                params.result = TWipeParams::kResultNotWiped;
                if (!params.cancelled && getChildCount(true) == 0) {
                    if (fVirtual) {
                        // A folder of the scan's own making: nothing of it is on the disk.
                        params.result = 0;
                        setFlag(WIPED, true);
                    } else {
                        wipeRecord(params);
                    }
                }
            }
        } else {
            wipeRecord(params);
        }
    } catch (const std::exception& e) {
        logException(e, "Wipe: EXCEPTION occured: %s at address: %p");
        params.result = TWipeParams::kResultNotWiped;
    }
    params.currentItem = this;
    params.checkCancel(this);
    params.progress(this);
    params.itemDone(this);
    return params.result;
}

void TNTFSVolumeItem::wipeRecord(TWipeParams& params) {
    log(TLogLevel::Info, "Wipe: wiping of deleted or lost NTFS file record %s; isContainer=%d",
        params.currentName, isContainer() ? 1 : 0);
    const std::shared_ptr<TFileRecord> rec = record();
    TNTFSVolume* volume = ntfsVolume();
    if (!rec || !rec->isValid() || !volume || !rec->header()) {
        logMsg(TLogLevel::Error, "Wipe: MFT record not found. Cannot wipe this item.");
        return;
    }
    TDisk* disk = volume->getDisk();
    const auto diskSize = static_cast<int64_t>(disk->getSize());
    if (rec->Ofs <= 0 || rec->Ofs >= diskSize) {
        log(TLogLevel::Error, "Wipe: rec.Ofs=%d, <= 0 or >= vol.disk.size=%d. Cannot wipe this item.",
            rec->Ofs, diskSize);
        return;
    }
    if (!volume->LoadMFTBitmap()) {
        logMsg(TLogLevel::Error, "Wipe: Error loading MFT Bitmap");
        return;
    }
    const uint64_t mftNo = rec->MFTNo;
    if (mftNo <= kLastSystemRecord) {
        log(TLogLevel::Error, "Wipe: Error MFTNo=%d <= 17. Cannot wipe MFT system record.", mftNo);
        return;
    }
    // Numbers past the bitmap belong to no entry of the current $MFT.
    const uint64_t bitmapBits = uint64_t{volume->MFTBitmap.size()} * 8;
    if (mftNo < bitmapBits && volume->isMFTEntryUsed(mftNo)) {
        log(TLogLevel::Error, "Wipe: MFTNo=%d is used by the current MFT. Wiping this item is not allowed!",
            mftNo);
        return;
    }
    // The number of a lost record comes from guesswork: the place decides. A record inside the current
    // $MFT is that entry, whatever number it was given.
    const int64_t entry = mftEntryAt(*volume, rec->Ofs);
    if (entry >= 0 && (static_cast<uint64_t>(entry) <= kLastSystemRecord ||
                       (static_cast<uint64_t>(entry) < bitmapBits &&
                        volume->isMFTEntryUsed(static_cast<uint64_t>(entry))))) {
        log(TLogLevel::Error, "Wipe: MFTNo=%d is used by the current MFT. Wiping this item is not allowed!",
            entry);
        return;
    }
    log(TLogLevel::Info,
        "Wipe: rec.Ofs=%d is DELETED/LOST; rec.BytesAllocatedOnDisk=%d; rec.MFTNo=%d; "
        "volume.MFTEntriesCount=%d",
        rec->Ofs, rec->BytesAllocatedOnDisk, mftNo, volume->MFTEntriesCount);
    if (rec->BytesAllocatedOnDisk == 0) return;
    // The whole record goes, not only its bytes in use: what follows them is an older state of it.
    const uint32_t size = volume->params().BytesPerFileRecord;
    if (params.bufferSize < 0 || static_cast<uint32_t>(params.bufferSize) < size || !params.buffer) {
        logMsg(TLogLevel::Error, "Wipe: aWipeParams.WorkingBufSize < fRec.BytesAllocatedOnDisk");
        return;
    }
    if (rec->header()->bytesAllocated != size) {
        logMsg(TLogLevel::Error, "Wipe: vol.ntfsparams.BytesPerFileRecord <> rec.BytesAllocatedOnDisk");
        return;
    }

    const uint64_t blockSize = disk->getBlockSize();
    const auto ofs = static_cast<uint64_t>(rec->Ofs);
    const uint64_t firstBlock = ofs / blockSize;
    const uint64_t blocks = (ofs + size + blockSize - 1) / blockSize - firstBlock;
    const int64_t last = rec->Ofs + size - 1;
    std::vector<uint8_t> bytes(static_cast<size_t>(blocks * blockSize));
    ReadStatus status;
    const bool read = disk->readBlocks(bytes, firstBlock, status);
    // Only over the record it read: the disk may have changed since (a live volume), or the blocks
    // around the record may not be readable, whose bytes would be written back as zeros.
    const ByteView onDisk(bytes.data() + (ofs - firstBlock * blockSize), size);
    const auto header = ntfs::parseFileRecordHeader(onDisk, size);
    const bool same = header && header->bytesAllocated == size &&
                      (!header->mftNumber || *header->mftNumber == mftNo) &&
                      (!isDeleted() || (header->flags & ntfs::kRecordInUse) == 0);
    if (!read || status.skipped() || !same) {
        log(TLogLevel::Error,
            "Wipe: the bytes at rec.Ofs=%d are not MFT record %d any more. Cannot wipe this item.", rec->Ofs,
            mftNo);
        return;
    }
    // The data first: a record wiped over data still there would say "wiped".
    if (!isContainer() && !wipeDataRuns(params, *rec, *volume)) return;
    const int64_t fileSize = isContainer() ? 0 : getSize();
    std::memcpy(bytes.data() + (ofs - firstBlock * blockSize), params.buffer, size);
    if (disk->writeBlocks(static_cast<uint32_t>(blocks), bytes.data(), firstBlock)) {
        log(TLogLevel::Info, "Wipe: ofs %d to %d successfully wiped", rec->Ofs, last);
        params.result = 0;
        setFlag(WIPED, true);
        if (!isContainer()) {
            params.bytesDone += fileSize;
            params.itemsDone += 1;
        }
    } else {
        log(TLogLevel::Error, "Wipe: Error wiping ofs %d to %d on volume \"%s\"", rec->Ofs, last,
            volume->getName());
        params.result = TWipeParams::kResultWriteFailed;
    }
}

bool TNTFSVolumeItem::wipeDataRuns(TWipeParams& params, TFileRecord& rec, TNTFSVolume& volume) {
    TAttribute* ext = rec.data();
    if (!ext || ext->isResident()) return true;  // resident data goes with the record
    TDisk* disk = volume.getDisk();
    const uint64_t clus = volume.params().BytesPerClus;
    const uint64_t clusters = volume.params().CountOfClusters;
    const uint64_t blockSize = disk ? disk->getBlockSize() : 0;
    if (!disk || blockSize == 0 || clus == 0 || clus % blockSize != 0 || volume.getDiskOffset() < 0 ||
        static_cast<uint64_t>(volume.getDiskOffset()) % blockSize != 0 || !params.buffer ||
        static_cast<uint64_t>(params.bufferSize) < clus) {
        log(TLogLevel::Error, "Wipe: the data of %s cannot be overwritten here", params.currentName);
        return false;
    }
    const uint64_t clustersPerWrite = static_cast<uint64_t>(params.bufferSize) / clus;
    const uint64_t firstVolumeBlock = static_cast<uint64_t>(volume.getDiskOffset()) / blockSize;
    uint64_t written = 0;
    uint64_t skipped = 0;
    // Writes the clusters [from, to) of the volume.
    auto overwrite = [&](uint64_t from, uint64_t to) {
        while (from < to && !params.cancelled) {
            const uint64_t n = std::min(clustersPerWrite, to - from);
            if (!disk->writeBlocks(static_cast<uint32_t>(n * clus / blockSize), params.buffer,
                                   firstVolumeBlock + from * clus / blockSize))
                return false;
            written += n;
            from += n;
        }
        return true;
    };
    std::set<TAttribute*> seen;
    for (int step = 0; ext && step < kMaxMftExtents && seen.insert(ext).second; ++step) {
        for (const ntfs::Run& run : ext->runs()) {
            if (run.sparse()) continue;
            const auto lcn = static_cast<uint64_t>(run.lcn);
            // Runs of a deleted record are old data: one reaching past the volume is not followed.
            if (lcn >= clusters || run.length > clusters - lcn) {
                log(TLogLevel::Warning, "Wipe: a data run of %s lies outside the volume; left alone",
                    params.currentName);
                continue;
            }
            uint64_t start = lcn;
            for (uint64_t c = lcn; c <= lcn + run.length; ++c) {
                // Clusters in use belong to a live file now: what this file had there is gone already.
                const bool end =
                    c == lcn + run.length || volume.isAllocationBlockUsed(static_cast<int64_t>(c));
                if (!end) continue;
                if (!overwrite(start, c)) {
                    log(TLogLevel::Error, "Wipe: Error writing the data of %s at cluster %d",
                        params.currentName, start);
                    params.result = TWipeParams::kResultWriteFailed;
                    return false;
                }
                if (c < lcn + run.length) ++skipped;
                start = c + 1;
            }
        }
        TAttribute* next = rec.FindAttribute(ntfs::kAttrData, 0, ext->getHighVCN() + 1, "", false);
        ext = next != ext ? next : nullptr;
    }
    log(TLogLevel::Info, "Wipe: data of %s: %d clusters overwritten, %d in use and left alone",
        params.currentName, written, skipped);
    return !params.cancelled;
}

}  // namespace salvor
