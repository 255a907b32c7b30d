#include "fs/ntfs/ntfs_record_summaries.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "core/byte_view.h"
#include "core/time_stamp.h"
#include "disk/disk.h"
#include "disk/unreadable_reads.h"
#include "fs/ntfs/ntfs_boot_sector.h"
#include "fs/ntfs/ntfs_record.h"
#include "fs/ntfs/ntfs_volume.h"

namespace salvor {

namespace {

// Bytes are tracked as delivered or not in sectors of this size: every run, record and disk block of a
// volume starts at a multiple of it.
constexpr uint64_t kSector = 512;

// Records are parsed for their summary only: no index, no attribute list followed (a record with one
// is read by itself later), and refusals are logged when the record is read for its own sake.
constexpr uint32_t kSummaryMode =
    TFileRecord::kModeAttributes | TFileRecord::kModeExtension | TFileRecord::kModeQuiet;

}  // namespace

bool NtfsRecordSummaries::ensureLayout(const std::vector<Run>& diskRuns) {
    if (fLayoutTried) return fLayoutGood;
    fLayoutTried = true;
    TFileRecord* mft = fVolume.mftRecord();
    TAttribute* data = mft ? mft->data() : nullptr;
    const TNTFSParams& params = fVolume.ntfsParams();
    const uint64_t c = params.BytesPerClus;
    fRecordBytes = params.BytesPerFileRecord;
    if (!data || data->isResident() || c == 0 || fRecordBytes == 0 || fRecordBytes % kSector != 0)
        return false;
    uint64_t clusterBytes = 0;
    if (!checkedMul<uint64_t>(params.CountOfClusters, c, clusterBytes) ||
        !checkedAdd(clusterBytes, fVolume.ntfsDiskOffset(), fVolumeEndByte))
        return false;
    // What the runs can hold on this disk bounds the window table: a $MFT whose sizes claim more than
    // the disk has (a damaged or forged record) never makes it larger than the disk's own bytes would.
    uint64_t limit = fVolumeEndByte;
    if (const TDisk* disk = fVolume.ntfsDisk()) {
        uint64_t diskBytes = 0;
        if (checkedMul<uint64_t>(disk->getBlockCount(), disk->getBlockSize(), diskBytes))
            limit = std::min(limit, diskBytes);
    }
    uint64_t mapped = 0;
    for (const Run& run : diskRuns) {
        fRuns.push_back(run);
        if (run.diskOffset < limit) {
            const uint64_t here = std::min(run.bytes, limit - run.diskOffset);
            mapped = here > limit - mapped ? limit : mapped + here;
        }
    }
    std::sort(fRuns.begin(), fRuns.end(),
              [](const Run& a, const Run& b) { return a.mftOffset < b.mftOffset; });
    fRecordCount = std::min({data->getDataSize(), data->getInitializedSize(), mapped}) / fRecordBytes;
    fWindowRecords = std::clamp<uint64_t>(fWindowBytes / fRecordBytes, 1, kMaxWindowRecords);
    fReadRecords = std::clamp<uint64_t>(fReadBytes / fRecordBytes, 1, fWindowRecords);
    fWindows.resize(static_cast<size_t>((fRecordCount + fWindowRecords - 1) / fWindowRecords));
    fLayoutGood = !fRuns.empty() && fRecordCount > 0;
    return fLayoutGood;
}

void NtfsRecordSummaries::prefetch(std::vector<uint64_t> mftNos) {
    if (mftNos.empty()) return;
    // The runs with their place in $MFT's data (mftOffset).
    std::vector<Run> diskRuns;
    bool tried = false;
    {
        std::scoped_lock lock(fLock);
        if (fLayoutTried && !fLayoutGood) return;
        tried = fLayoutTried;
    }
    if (!tried) {
        const uint64_t c = fVolume.ntfsParams().BytesPerClus;
        for (const TNTFSVolume::MftDiskRun& run : fVolume.mftDiskRuns()) {
            uint64_t at = 0;
            if (checkedMul<uint64_t>(run.vcn, c, at)) diskRuns.push_back({at, run.diskOffset, run.bytes});
        }
    }
    std::vector<uint64_t> toRead;
    Layout layout;
    {
        std::scoped_lock lock(fLock);
        // Cleared since: the records are read by themselves this time.
        if (tried && !fLayoutTried) return;
        if (!ensureLayout(diskRuns)) return;
        std::sort(mftNos.begin(), mftNos.end());
        mftNos.erase(std::unique(mftNos.begin(), mftNos.end()), mftNos.end());
        for (size_t i = 0; i < mftNos.size();) {
            if (mftNos[i] >= fRecordCount) break;
            const uint64_t w = mftNos[i] / fWindowRecords;
            size_t j = i;
            while (j < mftNos.size() && mftNos[j] < fRecordCount && mftNos[j] / fWindowRecords == w) ++j;
            Window& window = fWindows[static_cast<size_t>(w)];
            // The last window may hold fewer records than make one worth reading.
            const uint64_t worth = std::min<uint64_t>(
                kRecordsWorthAWindow, std::min(fWindowRecords, fRecordCount - w * fWindowRecords));
            if (!window.read && !window.loading) {
                window.asked += static_cast<uint32_t>(std::min<size_t>(j - i, kRecordsWorthAWindow));
                if (window.asked >= worth) {
                    window.loading = true;
                    toRead.push_back(w);
                }
            }
            i = j;
        }
        if (toRead.empty()) return;
        layout = {fRecordBytes, fWindowRecords, fReadRecords, fRecordCount, fVolumeEndByte, fRuns, fClears};
    }
    // One buffer for every window of the request, kept for the next request: a window's worth of fresh
    // pages on every folder listed would cost a page fault each.
    std::vector<uint8_t> buffer;
    {
        std::scoped_lock lock(fLock);
        buffer.swap(fSpareBuffer);
    }
    struct KeepBuffer {
        NtfsRecordSummaries& self;
        std::vector<uint8_t>& buffer;
        ~KeepBuffer() {
            std::scoped_lock lock(self.fLock);
            if (self.fSpareBuffer.capacity() < buffer.capacity()) self.fSpareBuffer.swap(buffer);
        }
    } keep{*this, buffer};
    for (const uint64_t w : toRead) {
        WindowContent content;
        try {
            content = readWindow(layout, w, buffer);
        } catch (const std::exception& e) {
            // Its records are read one by one, as without the window.
            fVolume.logException(e, "reading a window of $MFT: %s at address: %p");
            content = {};
        }
        std::scoped_lock lock(fLock);
        if (fClears != layout.clears) return;  // cleared meanwhile: the content is of another layout
        Window& window = fWindows[static_cast<size_t>(w)];
        window.summaries = std::move(content.summaries);
        window.summaries.shrink_to_fit();
        window.untaken = static_cast<uint32_t>(window.summaries.size());
        for (auto& [mftNo, held] : content.folders) {
            if (fHeldBytes + held.bytes.size() > kMaxHeldFolderBytes) break;
            fHeldBytes += held.bytes.size();
            fFolders.insert_or_assign(mftNo, std::move(held));
        }
        window.loading = false;
        window.read = true;
        ++fWindowsRead;
    }
}

NtfsRecordSummaries::WindowContent NtfsRecordSummaries::readWindow(const Layout& layout, uint64_t w,
                                                                   std::vector<uint8_t>& buffer) const {
    WindowContent content;
    if (!fVolume.ntfsDisk()) return content;
    const uint64_t firstRecord = w * layout.windowRecords;
    const uint64_t records = std::min(layout.windowRecords, layout.recordCount - firstRecord);
    for (uint64_t done = 0; done < records; done += layout.readRecords)
        readPiece(layout, firstRecord + done, std::min(layout.readRecords, records - done), buffer, content);
    fVolume.log(TLogLevel::Debug, "$MFT records %d to %d read at once: %d summed up", firstRecord,
                firstRecord + records - 1, static_cast<uint64_t>(content.summaries.size()));
    return content;
}

void NtfsRecordSummaries::readPiece(const Layout& layout, uint64_t firstRecord, uint64_t records,
                                    std::vector<uint8_t>& buffer, WindowContent& content) const {
    TDisk* disk = fVolume.ntfsDisk();
    const uint64_t recordBytes = layout.recordBytes;
    const uint64_t windowFirst = firstRecord / layout.windowRecords * layout.windowRecords;
    const uint64_t start = firstRecord * recordBytes;
    const uint64_t bytes = records * recordBytes;
    // Only delivered sectors are looked at below, so bytes a read left alone need no clearing.
    if (buffer.size() < bytes) buffer.resize(static_cast<size_t>(bytes));
    std::vector<uint8_t> delivered(static_cast<size_t>(bytes / kSector), 0);  // per sector of the piece
    std::vector<int64_t> recordOfs(static_cast<size_t>(records), -1);
    {
        // A block that cannot be read costs the records in it; they are read (and their blocks noted as
        // unreadable) by themselves when a listing asks for them.
        const UnreadableReadsScope isolated(UnreadableReadsScope::Nesting::Isolated);
        for (const Run& run : layout.runs) {
            const uint64_t from = std::max(start, run.mftOffset);
            const uint64_t to = std::min(start + bytes, run.mftOffset + run.bytes);
            if (from >= to) continue;
            const uint64_t diskOfs = run.diskOffset + (from - run.mftOffset);
            const uint64_t n = to - from;
            // A run outside the volume is never read, as for a single record.
            if (diskOfs > layout.volumeEndByte || n > layout.volumeEndByte - diskOfs) continue;
            ReadStatus status;
            uint8_t* out = buffer.data() + (from - start);
            if (!disk->read({out, static_cast<size_t>(n)}, diskOfs, status)) continue;
            std::fill(delivered.begin() + static_cast<ptrdiff_t>((from - start) / kSector),
                      delivered.begin() + static_cast<ptrdiff_t>((to - start + kSector - 1) / kSector), 1);
            const uint64_t blockSize = disk->getBlockSize();
            for (const BlockSpan& s : status.zeroFilled) {
                const uint64_t zeroFrom = std::max(s.first * blockSize, diskOfs);
                const uint64_t zeroTo = std::min((s.last + 1) * blockSize, diskOfs + n);
                if (zeroFrom >= zeroTo) continue;
                const uint64_t rel = from - start + (zeroFrom - diskOfs);
                std::fill(delivered.begin() + static_cast<ptrdiff_t>(rel / kSector),
                          delivered.begin() +
                              static_cast<ptrdiff_t>((rel + zeroTo - zeroFrom + kSector - 1) / kSector),
                          0);
            }
            const uint64_t firstHere = (from - start + recordBytes - 1) / recordBytes;
            for (uint64_t r = firstHere; r * recordBytes < to - start; ++r)
                recordOfs[static_cast<size_t>(r)] =
                    static_cast<int64_t>(diskOfs + (start + r * recordBytes - from));
        }
    }

    const uint64_t sectorsPerRecord = recordBytes / kSector;
    auto* volume = &fVolume;
    for (uint64_t r = 0; r < records; ++r) {
        const uint64_t mftNo = firstRecord + r;
        const auto firstSector = delivered.begin() + static_cast<ptrdiff_t>(r * sectorsPerRecord);
        if (mftNo == ntfs::kMftNoMft || recordOfs[static_cast<size_t>(r)] < 0 ||
            !std::all_of(firstSector, firstSector + static_cast<ptrdiff_t>(sectorsPerRecord),
                         [](uint8_t d) { return d != 0; }))
            continue;
        const ByteView raw(buffer.data() + r * recordBytes, recordBytes);
        // The header's flags and base reference lie in the first sector, before its fixed-up end.
        if (!raw.equals(0, "FILE")) continue;
        const uint16_t flags = raw.le16(0x16);
        if (!(flags & ntfs::kRecordInUse) || (raw.le64(0x20) & ntfs::kMftNoMask) != 0) continue;
        const int64_t diskOfs = recordOfs[static_cast<size_t>(r)];
        if (flags & ntfs::kRecordIsFolder)
            content.folders.push_back(
                {mftNo, {std::vector<uint8_t>(raw.data(), raw.data() + raw.size()), diskOfs}});
        auto rec = makeObject<TFileRecord>(volume);
        if (!rec->loadFromMFTBytes(mftNo, raw, diskOfs, kSummaryMode) || rec->isDamaged() ||
            rec->attributeList() || rec->AttributeError != 0)
            continue;
        const TAttribute* data = rec->data();
        if (data && data->isSizeCut()) continue;
        Kept s;
        s.index = static_cast<uint16_t>(mftNo - windowFirst) & 0x7FFF;
        s.dataSize = rec->getDataSize();
        s.modified = FileTimeToUnix(rec->getModificationTime());
        s.created = FileTimeToUnix(rec->getCreationTime());
        s.changed = FileTimeToUnix(rec->getMFTChangeTime());
        s.accessed = FileTimeToUnix(rec->getAccessTime());
        s.fileAttributes = rec->getFileAttributes();
        s.sequenceNumber = raw.le16(0x10);
        content.summaries.push_back(s);
    }
}

bool NtfsRecordSummaries::locate(uint64_t mftNo, size_t& window, size_t& entry) const {
    if (!fLayoutGood || mftNo >= fRecordCount) return false;
    window = static_cast<size_t>(mftNo / fWindowRecords);
    const Window& w = fWindows[window];
    if (!w.read) return false;
    const auto index = static_cast<uint32_t>(mftNo % fWindowRecords);
    const auto it = std::lower_bound(w.summaries.begin(), w.summaries.end(), index,
                                     [](const Kept& k, uint32_t i) { return k.index < i; });
    if (it == w.summaries.end() || it->index != index) return false;
    entry = static_cast<size_t>(it - w.summaries.begin());
    return true;
}

NtfsRecordSummary NtfsRecordSummaries::summaryOf(uint64_t mftNo, const Kept& kept) const {
    NtfsRecordSummary s;
    s.diskOffset = diskOffsetOf(mftNo);
    s.dataSize = kept.dataSize;
    s.modified = kept.modified;
    s.created = kept.created;
    s.changed = kept.changed;
    s.accessed = kept.accessed;
    s.fileAttributes = kept.fileAttributes;
    s.sequenceNumber = kept.sequenceNumber;
    return s;
}

std::optional<NtfsRecordSummary> NtfsRecordSummaries::find(uint64_t mftNo) const {
    std::scoped_lock lock(fLock);
    size_t w = 0, entry = 0;
    if (!locate(mftNo, w, entry)) return std::nullopt;
    return summaryOf(mftNo, fWindows[w].summaries[entry]);
}

std::optional<NtfsRecordSummary> NtfsRecordSummaries::take(uint64_t mftNo) {
    std::scoped_lock lock(fLock);
    size_t w = 0, entry = 0;
    if (!locate(mftNo, w, entry)) return std::nullopt;
    Window& window = fWindows[w];
    Kept& k = window.summaries[entry];
    const NtfsRecordSummary s = summaryOf(mftNo, k);
    // A record listed twice (a hard link) is taken twice; it counts once.
    if (!k.taken) {
        k.taken = 1;
        if (--window.untaken == 0) {
            // Every item of it holds its summary: the window is read again only when asked for anew.
            std::vector<Kept>().swap(window.summaries);  // its memory too
            window.read = false;
            window.asked = 0;
        }
    }
    return s;
}

int64_t NtfsRecordSummaries::diskOffsetOf(uint64_t mftNo) const {
    const uint64_t at = mftNo * fRecordBytes;
    auto it = std::upper_bound(fRuns.begin(), fRuns.end(), at,
                               [](uint64_t a, const Run& run) { return a < run.mftOffset; });
    if (it == fRuns.begin()) return -1;
    --it;
    if (at - it->mftOffset >= it->bytes) return -1;
    return static_cast<int64_t>(it->diskOffset + (at - it->mftOffset));
}

bool NtfsRecordSummaries::heldRecord(uint64_t mftNo, std::span<uint8_t> out, int64_t& diskOffset) {
    std::scoped_lock lock(fLock);
    const auto it = fFolders.find(mftNo);
    if (it == fFolders.end() || it->second.bytes.size() != out.size()) return false;
    std::memcpy(out.data(), it->second.bytes.data(), out.size());
    diskOffset = it->second.diskOffset;
    fHeldBytes -= it->second.bytes.size();
    fFolders.erase(it);
    return true;
}

void NtfsRecordSummaries::clear() {
    std::scoped_lock lock(fLock);
    fLayoutTried = false;
    fLayoutGood = false;
    fRuns.clear();
    fWindows.clear();
    fFolders.clear();
    fHeldBytes = 0;
    fRecordCount = 0;
    fWindowsRead = 0;
    ++fClears;
}

uint64_t NtfsRecordSummaries::windowsRead() const {
    std::scoped_lock lock(fLock);
    return fWindowsRead;
}

}  // namespace salvor
