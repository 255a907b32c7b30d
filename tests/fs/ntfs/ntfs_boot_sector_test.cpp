#include "fs/ntfs/ntfs_boot_sector.h"

#include <gtest/gtest.h>

#include "disk/image_disk.h"
#include "fs/ntfs/ntfs_fixtures.h"
#include "support/fake_disk.h"

using namespace salvor;
using namespace salvor::ntfstest;

namespace {

// A standard boot sector: 512-byte sectors, 8 per cluster, 1 KiB records, 4 KiB index blocks.
std::vector<uint8_t> standardBootSector(uint64_t totalSectors) {
    std::vector<uint8_t> b(512, 0);
    b[0] = 0xEB;
    b[1] = 0x52;
    b[2] = 0x90;
    std::memcpy(&b[3], "NTFS    ", 8);
    pokeLE(b, 0x0B, 512, 2);
    b[0x0D] = 8;
    pokeLE(b, 0x28, totalSectors, 8);
    pokeLE(b, 0x30, 4, 8);
    pokeLE(b, 0x38, 1000, 8);
    pokeLE(b, 0x40, 0xF6, 4);
    pokeLE(b, 0x44, 0x01, 4);
    b[0x1FE] = 0x55;
    b[0x1FF] = 0xAA;
    return b;
}

}  // namespace

TEST(NtfsBootSector, GeometryOfRealVolumesMatchesTheSleuthKit) {
    for (const char* name : {"geom_c512.img", "geom_c1024.img", "geom_c4096.img", "geom_c65536.img", "geom_s4096.img"}) {
        SCOPED_TRACE(name);
        SALVOR_NTFS_IMAGE(path, name);
        SALVOR_ORACLE(fsstat, "fsstat", "-f", "ntfs", path);
        TImageDisk disk(path);
        const auto sector = readFile(path, 0, 512);
        ASSERT_TRUE(ntfs::IsNTFSBootSector(ByteView(sector)));

        TNTFSParams params(&disk);
        params.setBootSector(ByteView(sector));
        EXPECT_TRUE(params.CalcParamsFromBootB());
        EXPECT_EQ(std::to_string(params.BytesPerClus), valueAfter(fsstat, "Cluster Size:"));
        EXPECT_EQ(std::to_string(params.BytesPerSectorBPB), valueAfter(fsstat, "Sector Size:"));
        EXPECT_EQ(std::to_string(params.BytesPerFileRecord) + " bytes", valueAfter(fsstat, "Size of MFT Entries:"));
        EXPECT_EQ(std::to_string(params.BytesPerIndexBlock) + " bytes", valueAfter(fsstat, "Size of Index Records:"));
        EXPECT_EQ(std::to_string(params.MetaMftStartLcn), valueAfter(fsstat, "First Cluster of MFT:"));
        EXPECT_EQ(std::to_string(params.MetaMftMirrorStartLcn), valueAfter(fsstat, "First Cluster of MFT Mirror:"));
        EXPECT_EQ("0 - " + std::to_string(params.CountOfClusters - 1), valueAfter(fsstat, "Total Cluster Range:"));
        EXPECT_EQ("0 - " + std::to_string(params.TotalBytes / params.BytesPerSectorBPB - 1),
                  valueAfter(fsstat, "Total Sector Range:"));

        // The backup is the volume's last sector, the one the total-sectors count leaves out.
        const int64_t backup = params.backupBootSectorOffsetFor(0);
        ASSERT_EQ(static_cast<uint64_t>(backup) + params.BytesPerSectorBPB, disk.getSize());
        EXPECT_EQ(readFile(path, static_cast<uint64_t>(backup), 512), sector);
    }
}

TEST(NtfsBootSector, CorrectsImplausibleFields) {
    test::FakeDisk disk(4096);  // 2 MiB of 512-byte blocks
    struct Case {
        const char* what;
        size_t ofs;
        uint32_t value;
        int width;
        bool valid;
        uint32_t clus, record, index;
    };
    const Case cases[] = {
        {"standard", 0, 0xEB, 1, true, 4096, 1024, 4096},
        {"no bytes per sector", 0x0B, 0, 2, false, 4096, 1024, 4096},
        {"3 sectors per cluster", 0x0D, 3, 1, false, 4096, 1024, 4096},
        {"record of 2 clusters", 0x40, 0x02, 4, true, 4096, 8192, 4096},
        {"record of 0 clusters", 0x40, 0x00, 4, false, 4096, 1024, 4096},
        {"record 2^12", 0x40, 0xF4, 4, true, 4096, 4096, 4096},
        {"record 2^13 takes the default", 0x40, 0xF3, 4, true, 4096, 1024, 4096},
        {"record, sign-extended byte", 0x40, 0xFFFFFFF6, 4, true, 4096, 1024, 4096},
        {"record 2^31", 0x40, 0xFFFFFFE1, 4, false, 4096, 1024, 4096},
        {"record of 100 clusters", 0x40, 100, 4, false, 4096, 1024, 4096},
        {"index block 2^16", 0x44, 0xF0, 4, true, 4096, 1024, 65536},
        {"index block of 0 clusters", 0x44, 0x00, 4, false, 4096, 1024, 4096},
        {"no total sectors", 0x28, 0, 8, false, 4096, 1024, 4096},
        {"total bytes past 2^63", 0x28, 0, 0, false, 4096, 1024, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = standardBootSector(4095);
        if (c.width) pokeLE(b, c.ofs, c.value, c.width);
        if (std::string(c.what) == "total bytes past 2^63") pokeLE(b, 0x28, 0x0080000000000000ull, 8);
        if (std::string(c.what) == "3 sectors per cluster") pokeLE(b, 0x0B, 0, 2);  // the edge case in full
        TNTFSParams params(&disk);
        params.setBootSector(ByteView(b));
        LogCapture log;
        EXPECT_EQ(params.CalcParamsFromBootB(), c.valid);
        EXPECT_EQ(log.has(TLogLevel::Error, "CalcParamsFromBootB: boot sector seems to be invalid!"), !c.valid);
        EXPECT_FALSE(log.has(TLogLevel::Warning, "Badly formatted")) << log.all();
        EXPECT_EQ(params.BytesPerClus, c.clus);
        EXPECT_EQ(params.BytesPerFileRecord, c.record);
        EXPECT_EQ(params.BytesPerIndexBlock, c.index);
        EXPECT_EQ(params.CountOfClusters, params.TotalBytes / params.BytesPerClus);
        EXPECT_LE(params.TotalBytes, disk.getSize());
    }
}

TEST(NtfsBootSector, RecognisesOnlyNtfsBootSectors) {
    const auto good = standardBootSector(1000);
    EXPECT_TRUE(ntfs::IsNTFSBootSector(ByteView(good)));
    struct Case {
        const char* what;
        size_t ofs;
        uint64_t value;
        int width;
    };
    const Case cases[] = {{"OEM NTFS and NULs", 7, 0, 4}, {"jump 0xE9", 0, 0xE9, 1},   {"no 0x55AA", 0x1FE, 0, 2},
                          {"256 bytes per sector", 0x0B, 256, 2}, {"1536 bytes per sector", 0x0B, 1536, 2},
                          {"16 KiB sectors", 0x0B, 16384, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = good;
        pokeLE(b, c.ofs, c.value, c.width);
        EXPECT_FALSE(ntfs::IsNTFSBootSector(ByteView(b)));
    }
    EXPECT_FALSE(ntfs::IsNTFSBootSector(ByteView(good.data(), 511)));
}

TEST(NtfsBootSector, MetaFileNames) {
    for (const char* name : {"$MFT", "$mftmirr", "$TxfLog", "$txf", "$TXF_DATA", ".", "$Bitmap", "$UpCase"})
        EXPECT_TRUE(IsMetaFileName(name)) << name;
    for (const char* name : {"", "MFT", "$foo", "..", "$tx", "mft$"}) EXPECT_FALSE(IsMetaFileName(name)) << name;
}

TEST(NtfsBootSector, PreparedParametersAndSmallHelpers) {
    TNTFSParams params(nullptr);
    params.PrepareParams(1024, 0, 0, uint64_t{1} << 30);
    EXPECT_EQ(params.BytesPerClus, 4096u);
    EXPECT_EQ(params.BytesPerIndexBlock, 4096u);
    EXPECT_EQ(params.CountOfClusters, 262144u);
    EXPECT_EQ(params.ClusPerFileRecordMinOneClus, 1u);
    params.PrepareParams(4096, 4096, 1024, 1 << 20);
    EXPECT_EQ(params.ClusPerFileRecordMinOneClus, 4u);

    const uint8_t buf[64] = {};
    EXPECT_FALSE(IsBlockInside(buf + 56, buf, 16, sizeof buf));
    EXPECT_TRUE(IsBlockInside(buf + 48, buf, 16, sizeof buf));
    EXPECT_FALSE(IsBlockInside(buf, buf, UINT64_MAX, sizeof buf));
    EXPECT_FALSE(IsBlockInside(nullptr, buf, 1, sizeof buf));
}
