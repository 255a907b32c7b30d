#pragma once
// A minimal NTFS volume for the record tests: a disk (an image file, or bytes in memory that a test may
// damage), the geometry from its boot sector, and record 0 as $MFT. What the NTFS volume class does on
// top (bitmaps, root item) is not here.

#include <memory>
#include <string>
#include <vector>

#include "core/base_object.h"
#include "disk/image_disk.h"
#include "disk/memory_disk.h"
#include "fs/ntfs/ntfs_boot_sector.h"
#include "fs/ntfs/ntfs_index.h"
#include "fs/ntfs/ntfs_record.h"
#include <cstring>

namespace salvor::ntfstest {

class TestNtfsVolume : public TBaseObject, public NtfsVolumeContext {
public:
    SALVOR_CLASS_NAME(TestNtfsVolume)

    // The volume in an image file.
    explicit TestNtfsVolume(const std::string& imagePath) : fDisk(std::make_unique<TImageDisk>(imagePath)) {
        init();
    }
    // The volume in these bytes (a copy of an image a test may have changed).
    explicit TestNtfsVolume(std::vector<uint8_t> bytes)
        : fDisk(std::make_unique<TMemoryDisk>(std::move(bytes))) {
        init();
    }
    ~TestNtfsVolume() override {
        fMft.reset();
        fDisk->teardown();
    }

    TDisk* ntfsDisk() const override { return fDisk.get(); }
    uint64_t ntfsDiskOffset() const override { return 0; }
    const TNTFSParams& ntfsParams() const override { return *fParams; }
    const TBaseObject& ntfsLogObject() const override { return *this; }
    TFileRecord* mftRecord() const override { return fMft.get(); }
    ByteView clusterBitmap() const override { return ByteView(fBitmap); }

    TNTFSParams& params() { return *fParams; }
    bool bootSectorValid() const { return fBootValid; }
    // Loads record 0; false when it is not a usable $MFT.
    bool loadMft() {
        fMft.reset();
        auto mft = TFileRecord::CreateFromMFTNo(this, 0, TFileRecord::kModeSystemRecord);
        if (!mft->isValid()) return false;
        fMft = std::move(mft);
        return true;
    }
    // Reads $Bitmap's data as the cluster bitmap.
    bool loadBitmap() {
        auto rec = TFileRecord::CreateFromMFTNo(this, ntfs::kMftNoBitmap, TFileRecord::kModeSystemRecord);
        const uint64_t size = rec->getDataSize();
        if (!rec->isValid() || size == 0 || size > (64u << 20)) return false;
        fBitmap.assign(size, 0);
        uint64_t ofs = 0;
        uint32_t got = 0;
        return rec->readData(ofs, std::span(fBitmap).first(static_cast<size_t>(size)), got, Decompress::No);
    }
    // Reads a whole stream of a record (the unnamed data, or a named stream).
    static bool readAll(TFileRecord& rec, std::vector<uint8_t>& out, const std::string& stream = "") {
        TAttribute* a = stream.empty() ? rec.data() : nullptr;
        if (!stream.empty()) {
            const auto it = rec.namedStreams().find(stream);
            if (it == rec.namedStreams().end()) return false;
            a = it->second;
        }
        if (!a) return false;
        rec.setDataOverride(stream.empty() ? nullptr : a);
        out.assign(a->getDataSize(), 0);
        uint64_t ofs = 0;
        bool ok = true;
        constexpr uint32_t kChunk = 1 << 20;
        while (ok && ofs < out.size()) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kChunk, out.size() - ofs));
            uint32_t got = 0;
            ok = rec.readData(ofs, std::span(out).subspan(ofs, n), got, Decompress::Yes);
        }
        rec.setDataOverride(nullptr);
        return ok;
    }

private:
    void init() {
        fParams = std::make_unique<TNTFSParams>(fDisk.get());
        std::vector<uint8_t> sector(512);
        fDisk->read(sector, 0);
        fParams->setBootSector(ByteView(sector));
        fBootValid = fParams->CalcParamsFromBootB();
        loadMft();
    }

    std::unique_ptr<TDisk> fDisk;
    std::unique_ptr<TNTFSParams> fParams;
    std::unique_ptr<TFileRecord> fMft;
    std::vector<uint8_t> fBitmap;
    bool fBootValid = false;
};

}  // namespace salvor::ntfstest
