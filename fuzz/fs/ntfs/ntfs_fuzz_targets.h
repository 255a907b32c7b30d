#pragma once
// The NTFS fuzz targets: a disk over the input's bytes, a volume context over it with a geometry the
// input chooses (so that run lists, attribute lists and index blocks in the input lead to real reads of
// the input), and the body of each target. The targets in this folder call these bodies; the corpus test
// (tests/fs/ntfs) runs them over inputs that once broke a parser.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/base_object.h"
#include "disk/memory_disk.h"
#include "fs/ntfs/ntfs_boot_sector.h"
#include "fs/ntfs/ntfs_efs.h"
#include "fs/ntfs/ntfs_index.h"
#include "fs/ntfs/ntfs_record.h"

namespace salvor::fuzz {

class FuzzVolume : public TBaseObject, public NtfsVolumeContext {
public:
    SALVOR_CLASS_NAME(FuzzVolume)

    // The disk holds the bytes; clusters of 512 << clusterShift, records of recordSize bytes, $MFT at
    // mftLcn; the volume claims clusterCount clusters (more than the disk may hold, to reach its end).
    FuzzVolume(const uint8_t* data, size_t size, uint32_t clusterShift, uint32_t recordSize,
               uint64_t clusterCount, uint64_t mftLcn)
        : fDisk(std::vector<uint8_t>(data, data + size), (size + 511) / 512 + 1, 512, "fuzz"),
          fParams(&fDisk) {
        fParams.PrepareParams(recordSize, 4096, 512u << clusterShift, clusterCount * (512u << clusterShift));
        fParams.MetaMftStartLcn = mftLcn;
        fBitmap.assign(std::min<size_t>(size, 4096), 0);
        if (size) std::memcpy(fBitmap.data(), data, fBitmap.size());
    }
    ~FuzzVolume() override { fMft.reset(); }

    TDisk* ntfsDisk() const override { return const_cast<TMemoryDisk*>(&fDisk); }
    uint64_t ntfsDiskOffset() const override { return 0; }
    const TNTFSParams& ntfsParams() const override { return fParams; }
    const TBaseObject& ntfsLogObject() const override { return *this; }
    TFileRecord* mftRecord() const override { return fMft.get(); }
    ByteView clusterBitmap() const override { return ByteView(fBitmap); }

    void setMft(std::unique_ptr<TFileRecord> mft) { fMft = std::move(mft); }

private:
    TMemoryDisk fDisk;
    TNTFSParams fParams;
    std::unique_ptr<TFileRecord> fMft;
    std::vector<uint8_t> fBitmap;
};

// Reads a stream of a record in pieces, at most limit bytes, through every path the item code uses.
inline void readStream(TFileRecord& rec, TAttribute* stream, uint64_t limit) {
    rec.setDataOverride(stream);
    TAttribute* a = stream ? stream : rec.data();
    if (!a) return;
    const uint64_t size = std::min<uint64_t>(a->getDataSize(), limit);
    std::vector<uint8_t> buf(70000);
    for (uint64_t ofs = 0; ofs < size;) {
        const uint64_t before = ofs;
        uint32_t got = 0;
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(buf.size() - 7, size - ofs));
        rec.readData(ofs, std::span(buf).subspan(7, n), got, Decompress::Yes);
        if (got > n) __builtin_trap();
        if (ofs == before) ofs += n;  // a failed piece: go on after it
    }
    a->ReadNonResidentBody(std::span(buf).first(3000), 1, ReadLimit::AllocatedSize, Decompress::No);
    a->getFirstLCN();
    rec.setDataOverride(nullptr);
}

// A geometry a volume can be read with: sizes powers of two within their limits, $MFT and its mirror
// inside the volume, and the counts agreeing.
inline bool usableGeometry(const ntfs::Geometry& g) {
    auto powerOfTwoIn = [](uint64_t v, uint64_t lo, uint64_t hi) {
        return v >= lo && v <= hi && (v & (v - 1)) == 0;
    };
    return powerOfTwoIn(g.bytesPerSector, ntfs::kMinBytesPerSector, ntfs::kMaxBytesPerSector) &&
           powerOfTwoIn(g.bytesPerCluster, g.bytesPerSector, ntfs::kMaxBytesPerCluster) &&
           powerOfTwoIn(g.bytesPerFileRecord, 512, ntfs::kMaxFileRecordBytes) &&
           powerOfTwoIn(g.bytesPerIndexBlock, 512, ntfs::kMaxIndexBlockBytes) && g.clusterCount > 0 &&
           g.totalBytes / g.bytesPerSector == g.totalSectors &&
           g.totalBytes / g.bytesPerCluster == g.clusterCount && g.totalBytes <= uint64_t{INT64_MAX} &&
           g.mftLcn < g.clusterCount && g.mftMirrLcn < g.clusterCount;
}

// boot_sector_fuzz: the boot-sector test and the geometry. The strict reading gives a usable geometry or
// none; the repair always gives one, for any disk under the sector (the first bytes past the sector
// choose the disk's block size and size).
inline int fuzzBootSector(const uint8_t* data, size_t size) {
    const ByteView v(data, size);
    ntfs::IsNTFSBootSector(v);
    const auto boot = ntfs::parseBootSector(v);
    if (boot) {
        ntfs::DiskFacts disk;
        if (size >= ntfs::kBootSectorSize + 12) {
            disk.blockSize = v.le32(ntfs::kBootSectorSize);
            disk.size = v.le64(ntfs::kBootSectorSize + 4);
        }
        if (const auto strict = ntfs::derive(*boot); strict && !usableGeometry(*strict)) __builtin_trap();
        const auto repaired = ntfs::derive(ntfs::withDefaults(*boot, disk));
        if (!repaired || !usableGeometry(*repaired)) __builtin_trap();
    }
    TNTFSParams params(nullptr);
    params.setBootSector(v);
    params.CalcParamsFromBootB();
    if (params.BytesPerClus == 0 || params.BytesPerClus > ntfs::kMaxBytesPerCluster) __builtin_trap();
    if (params.BytesPerFileRecord == 0 || params.BytesPerFileRecord > ntfs::kMaxFileRecordBytes)
        __builtin_trap();
    if (params.BytesPerIndexBlock == 0 || params.BytesPerIndexBlock > ntfs::kMaxIndexBlockBytes)
        __builtin_trap();
    if (params.CountOfClusters != params.TotalBytes / params.BytesPerClus) __builtin_trap();
    params.backupBootSectorOffsetFor(static_cast<int64_t>(size));
    return 0;
}

// file_record_fuzz: records, their streams, attribute lists, folder indexes and raw EFS backups over a
// disk of the input.
inline int fuzzFileRecord(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint32_t clusterShift = data[0] & 7;
    const uint32_t recordSize = (data[0] & 8) ? 4096 : 1024;
    const uint8_t mftLcn = data[1];
    const uint8_t* disk = data + 2;
    const size_t diskSize = size - 2;

    auto bare =
        TFileRecord::CreateFromMem(ByteView(disk, diskSize), nullptr, -1, TFileRecord::kModeBaseRecord);
    bare->getFileName();

    FuzzVolume vol(disk, diskSize, clusterShift, recordSize, diskSize / (512u << clusterShift) + 2, mftLcn);
    auto mft = TFileRecord::CreateFromMFTNo(&vol, 0, TFileRecord::kModeSystemRecord);
    if (mft->data()) vol.setMft(std::move(mft));
    for (const uint64_t n : {0, 1, 2, 3, 64, 65, 66}) {
        auto rec = TFileRecord::CreateFromMFTNo(&vol, n, TFileRecord::kModeBaseRecord);
        rec->getFileName();
        rec->getParentMFTNo();
        rec->getCreationTime();
        rec->getDataSize();
        readStream(*rec, nullptr, 1 << 20);
        for (const auto& [name, stream] : rec->namedStreams()) readStream(*rec, stream, 1 << 20);
        // The raw EFS backup reads the $EFS value and the data as stored (kept small: a sparse allocation
        // of any size is a legal, if slow, thing to back up).
        if (rec->getAllocatedDataSize() <= (1u << 20))
            writeEfsBackup(
                *rec, [](const uint8_t*, size_t) { return true; }, "fuzz");
        rec->classifyDataClusters();
        rec->loadDirectoryIndex();
        if (TAttributeIndexRoot* root = rec->indexRoot()) {
            int index = -1;
            root->findEntryForRecord(rec.get(), index);
        }
        rec->FindAttribute(ntfs::kAttrData, 1, 5, "", true);
    }
    return 0;
}

// indx_block_fuzz: INDX block fixups and entries, and the bytes as an index root.
inline int fuzzIndxBlock(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t blockSize = std::min<size_t>(512u << (data[0] & 7), size - 1);
    std::vector<uint8_t> block(data + 1, data + 1 + blockSize);
    ntfs::applyFixups(block);
    const ByteView v(block);
    if (const auto h = ntfs::parseIndexBlockHeader(v)) {
        uint64_t ofs = uint64_t{ntfs::kIndexBlockNodeOffset} + h->firstEntryOffset;
        for (int k = 0; k < 100000; ++k) {
            const auto e = ntfs::parseIndexEntry(v, ofs);
            if (!e || e->isLast()) break;
            if (e->length < 0x10) __builtin_trap();
            ofs += e->length;
        }
    }

    // The bytes as a resident $INDEX_ROOT "$I30" of a record without a volume.
    std::vector<uint8_t> attr(0x20, 0);
    attr[0] = 0x90;
    attr[9] = 4;
    attr[0x0A] = 0x18;
    const char16_t name[] = u"$I30";
    std::memcpy(attr.data() + 0x18, name, 8);
    attr[0x14] = 0x20;
    const uint32_t valueLength = static_cast<uint32_t>(size - 1);
    putLE32(attr.data() + 0x10, valueLength);
    attr.insert(attr.end(), data + 1, data + size);
    putLE32(attr.data() + 4, static_cast<uint32_t>(attr.size()));
    TFileRecord record(nullptr);
    TAttributeIndexRoot root(ByteView(attr), 0, &record);
    root.loadIndex(3);
    root.isIndexComplete();
    return 0;
}

}  // namespace salvor::fuzz
