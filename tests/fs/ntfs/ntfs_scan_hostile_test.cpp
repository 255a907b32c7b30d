// The NTFS scans over input that is not what it claims: 256 MiB of random bytes with forged boot sectors
// in it, and volumes whose FILE records and INDX blocks were damaged at random. The scans end, the tree
// they build can be read, and nothing runs past a buffer (the suite runs under the sanitizers).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "disk/image_disk.h"
#include "fs/ntfs/ntfs_scan_support.h"
#include "fs/ntfs/ntfs_volume.h"

namespace salvor {
namespace {

constexpr uint64_t kRandomBytes = uint64_t{256} << 20;

// Reads at most 1 MiB of every file below the root: a damaged record may claim any size.
void readTree(TVolumeItem* root) {
    if (!root) return;
    std::vector<uint8_t> buffer(65536);
    ntfstest::forEachBelow(root, [&](TVolumeItem* item, const std::string&) {
        item->getAttributesText();
        item->getDateModified();
        if (item->isContainer()) return;
        for (uint64_t done = 0; done < (1 << 20);) {
            const size_t n = item->readFileAt(buffer, done);
            if (n == 0) break;
            done += n;
        }
    });
}

// The random image, made once per build tree: real bytes (no holes), with forged NTFS boot sectors
// whose geometry fields are random.
std::string randomImage() {
    const std::string path = ntfstest::ntfsImageFolder() + "/random256-v2.img";
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) == kRandomBytes) return path;
    ::mkdir(ntfstest::ntfsImageFolder().c_str(), 0755);
    const std::string tmp = path + ".tmp";
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(256);
    std::vector<uint64_t> chunk(1 << 17);
    for (uint64_t done = 0; done < kRandomBytes; done += chunk.size() * 8) {
        for (uint64_t& v : chunk) v = random();
        if (done % (uint64_t{8} << 20) == 0) {
            // A boot sector every 8 MiB: signature, jump and OEM id right, everything else random.
            auto* sector = reinterpret_cast<uint8_t*>(chunk.data()) + 4096;
            sector[0] = 0xEB;
            std::copy_n("NTFS    ", 8, sector + 3);
            sector[0x0B] = 0x00;
            sector[0x0C] = static_cast<uint8_t>(2 << (random() % 3));  // 512, 1024 or 2048 bytes per sector
            // Sizes and places that fit the disk, so that mounts are tried, at the sector and before it.
            const uint64_t sectors = random() % (kRandomBytes / 512);
            const uint64_t mftLcn = random() % 65536;
            for (int k = 0; k < 8; ++k) {
                sector[0x28 + k] = static_cast<uint8_t>(sectors >> (8 * k));
                sector[0x30 + k] = static_cast<uint8_t>(mftLcn >> (8 * k));
            }
            sector[510] = 0x55;
            sector[511] = 0xAA;
        }
        out.write(reinterpret_cast<const char*>(chunk.data()),
                  static_cast<std::streamsize>(chunk.size() * 8));
    }
    out.close();
    ::rename(tmp.c_str(), path.c_str());
    return path;
}

TEST(NtfsScanHostile, RandomBytesEndEveryScan) {
    const std::string image = randomImage();
    for (TScanType type : {TScanType::scanDeletedFiles, TScanType::scanLostVolumes}) {
        SCOPED_TRACE(static_cast<int>(type));
        ntfstest::ImageScan scan(image);
        EXPECT_TRUE(scan.run(type));
        readTree(scan.root());
        EXPECT_EQ(scan.disk().getPartitionCount(), 0u);
    }
}

// A copy of the volume with every record from 16 on and every index block damaged at random places,
// and its $MFT bitmap cleared from 16 on, so that the deleted-file scan reads every damaged record.
std::vector<uint8_t> damagedCopy(const std::string& image, uint64_t seed) {
    std::vector<uint8_t> bytes = ntfstest::fileBytes(image);
    std::mt19937_64 random(seed);
    auto damage = [&](uint64_t ofs, uint64_t size, int count) {
        for (int k = 0; k < count; ++k) {
            const uint64_t at = ofs + random() % size;
            bytes[at] = random() % 3 == 0 ? 0xFF : static_cast<uint8_t>(random());
        }
    };
    uint64_t bitmapOfs = 0, bitmapSize = 0;
    uint32_t recordSize = 1024;
    int64_t records = 0;
    {
        TImageDisk disk(image);
        auto volume = makeObject<TNTFSVolume>(&disk, nullptr);
        if (volume->mount(false) && volume->LoadMFTBitmap()) {
            recordSize = volume->params().BytesPerFileRecord;
            records = volume->MFTEntriesCount;
            TAttribute* bitmap = volume->getMFT()->FindAttribute(0xB0, 0, 0, "", false);
            if (bitmap && !bitmap->isResident() && !bitmap->runs().empty()) {
                bitmapOfs = static_cast<uint64_t>(bitmap->runs()[0].lcn) * volume->params().BytesPerClus;
                bitmapSize = volume->MFTBitmapSz;
            }
        }
        volume.reset();
        disk.teardown();
    }
    if (bitmapOfs != 0 && bitmapSize >= 2) {
        bytes[bitmapOfs] = 0xFF;
        bytes[bitmapOfs + 1] = 0xFF;
        std::fill_n(bytes.begin() + static_cast<int64_t>(bitmapOfs + 2), bitmapSize - 2, 0);
    }
    for (int64_t n = 16; n < records; ++n)
        damage(ntfstest::recordOffset(bytes, n, recordSize), recordSize, 12);
    for (uint64_t ofs = 0; ofs + 4096 <= bytes.size(); ofs += 4096)
        if (std::equal(bytes.begin() + static_cast<int64_t>(ofs),
                       bytes.begin() + static_cast<int64_t>(ofs + 4), "INDX"))
            damage(ofs, 4096, 24);
    return bytes;
}

TEST(NtfsScanHostile, DamagedRecordsAndIndexBlocksEndEveryScan) {
    std::string whyNot;
    std::string image = ntfstest::ntfsImage("folder.img", &whyNot);  // 2,000 records and many index blocks
    if (image.empty()) image = ntfstest::ntfsImage("geom_c1024.img", &whyNot);
    if (image.empty()) GTEST_SKIP() << whyNot;
    for (uint64_t seed : {1, 2, 3}) {
        SCOPED_TRACE(seed);
        test::TempFolder folder;
        const std::string path = folder / "damaged.img";
        ntfstest::writeBytes(path, damagedCopy(image, seed));
        for (TScanType type : {TScanType::scanDeletedFiles, TScanType::scanLostVolumes}) {
            SCOPED_TRACE(static_cast<int>(type));
            ntfstest::ImageScan scan(path);
            EXPECT_TRUE(scan.run(type));
            readTree(scan.root());
        }
    }
}

}  // namespace
}  // namespace salvor
