/*
 * Checks how the first 512 bytes of an NTFS volume become a geometry, at two levels. The free
 * functions in ntfs recognise a sector, parse it, derive sizes strictly and fill in defaults,
 * while TNTFSParams wraps them: it is given a disk, then the sector, and only then calculates.
 * Real images are compared with what fsstat and ntfsinfo print, and damaged copies of one image
 * with a table of expected numbers. A synthetic sector serves the recognition test, and parameters
 * set by hand cover the arithmetic that needs no image.
 */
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
    // Fields not set below stay zero, so a test that starts to depend on another field has to set
    // it here.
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
    // The low byte is signed when negative: 0xF6 is -10, so a record takes 2^10 = 1024 bytes. The
    // 0x01 at 0x44 is positive and counts clusters instead: 1 * 8 * 512 = 4096 bytes.
    pokeLE(b, 0x40, 0xF6, 4);
    pokeLE(b, 0x44, 0x01, 4);
    b[0x1FE] = 0x55;
    b[0x1FF] = 0xAA;
    return b;
}

}  // namespace

// Compares text with text: each number is formatted the way fsstat prints it, so a changed label
// or unit in its output fails here too.
TEST(NtfsBootSector, GeometryOfRealVolumesMatchesTheSleuthKit) {
    for (const char* name :
         {"geom_c512.img", "geom_c1024.img", "geom_c4096.img", "geom_c65536.img", "geom_s4096.img"}) {
        SCOPED_TRACE(name);
        SALVOR_NTFS_IMAGE(path, name);
        SALVOR_ORACLE(fsstat, "fsstat", "-f", "ntfs", path);
        TImageDisk disk(path);
        // 512 bytes are enough even for the image with 4096-byte sectors, since the fields and the
        // 0x55AA mark lie within them.
        const auto sector = readFile(path, 0, 512);
        ASSERT_TRUE(ntfs::IsNTFSBootSector(ByteView(sector)));

        TNTFSParams params(&disk);
        params.setBootSector(ByteView(sector));
        // True means that the strict reading was accepted; a repaired geometry would return false
        // and could still match some of the values below.
        EXPECT_TRUE(params.CalcParamsFromBootB());
        EXPECT_EQ(std::to_string(params.BytesPerClus), valueAfter(fsstat, "Cluster Size:"));
        EXPECT_EQ(std::to_string(params.BytesPerSectorBPB), valueAfter(fsstat, "Sector Size:"));
        // fsstat puts the unit after these two sizes, but not after the cluster and sector sizes.
        EXPECT_EQ(std::to_string(params.BytesPerFileRecord) + " bytes",
                  valueAfter(fsstat, "Size of MFT Entries:"));
        EXPECT_EQ(std::to_string(params.BytesPerIndexBlock) + " bytes",
                  valueAfter(fsstat, "Size of Index Records:"));
        EXPECT_EQ(std::to_string(params.MetaMftStartLcn), valueAfter(fsstat, "First Cluster of MFT:"));
        EXPECT_EQ(std::to_string(params.MetaMftMirrorStartLcn),
                  valueAfter(fsstat, "First Cluster of MFT Mirror:"));
        // fsstat names the first and last cluster, so a count of 4095 has to read "0 - 4094".
        EXPECT_EQ("0 - " + std::to_string(params.CountOfClusters - 1),
                  valueAfter(fsstat, "Total Cluster Range:"));
        EXPECT_EQ("0 - " + std::to_string(params.TotalBytes / params.BytesPerSectorBPB - 1),
                  valueAfter(fsstat, "Total Sector Range:"));

        // The backup is the volume's last sector, the one the total-sectors count leaves out.
        const int64_t backup = params.backupBootSectorOffsetFor(0);
        // In a 16 MiB image with 512-byte sectors the backup starts at 32767 * 512 = 16776704, and
        // one more sector reaches the image's end at 16777216.
        ASSERT_EQ(static_cast<uint64_t>(backup) + params.BytesPerSectorBPB, disk.getSize());
        EXPECT_EQ(readFile(path, static_cast<uint64_t>(backup), 512), sector);
    }
}

// Clusters above 64 KiB, which The Sleuth Kit cannot open: the geometry as ntfsinfo of ntfs-3g reads it.
TEST(NtfsBootSector, GeometryOfLargeClusterVolumesMatchesNtfsinfo) {
    for (const char* name : {"geom_c128k.img", "geom_c2m.img"}) {
        SCOPED_TRACE(name);
        SALVOR_NTFS_IMAGE(path, name);
        SALVOR_ORACLE(info, "ntfsinfo", "-m", path);
        TImageDisk disk(path);
        const auto sector = readFile(path, 0, 512);
        ASSERT_TRUE(ntfs::IsNTFSBootSector(ByteView(sector)));
        TNTFSParams params(&disk);
        params.setBootSector(ByteView(sector));
        EXPECT_TRUE(params.CalcParamsFromBootB());
        EXPECT_EQ(std::to_string(params.BytesPerClus), valueAfter(info, "Cluster Size:"));
        // Guards the fixture: an image made with smaller clusters would agree with ntfsinfo and
        // yet leave the large sizes untested.
        EXPECT_GT(params.BytesPerClus, 65536u);
        EXPECT_EQ(std::to_string(params.BytesPerSectorBPB), valueAfter(info, "Sector Size:"));
        EXPECT_EQ(std::to_string(params.BytesPerFileRecord), valueAfter(info, "MFT Record Size:"));
        EXPECT_EQ(std::to_string(params.BytesPerIndexBlock), valueAfter(info, "Index Block Size:"));
        EXPECT_EQ(std::to_string(params.CountOfClusters), valueAfter(info, "Volume Size in Clusters:"));
        EXPECT_EQ(std::to_string(params.MetaMftStartLcn),
                  valueAfter(info, "LCN of Data Attribute for FILE_MFT:"));
        EXPECT_EQ(std::to_string(params.MetaMftMirrorStartLcn),
                  valueAfter(info, "LCN of Data Attribute for File_MFTMirr:"));
        // A record smaller than a cluster still needs one cluster read; plain integer division
        // would give 0.
        EXPECT_EQ(params.ClusPerFileRecordMinOneClus, 1u);
    }
}

TEST(NtfsBootSector, SectorsPerClusterByte) {
    struct Case {
        uint8_t value;
        uint32_t sectors;
    };
    // Powers of two up to 128 are plain counts, 0x80 included although its top bit is set. From
    // 0xF4 up the byte is a negative exponent: 0xF4 is -12, giving 2^12 = 4096 sectors, and 0xFF
    // is -1, giving 2. A result of 0 means the byte is refused, as for 3 and 0x81, which are no
    // powers of two, and for 0xF3, which would give 8192.
    const Case cases[] = {{1, 1},    {8, 8},       {128, 128},  {0, 0},      {3, 0},    {0x81, 0},
                          {0xF3, 0}, {0xF4, 4096}, {0xF7, 512}, {0xF8, 256}, {0xFE, 4}, {0xFF, 2}};
    // The cast makes a failure print a number; a uint8_t would be streamed as a character.
    for (const Case& c : cases) EXPECT_EQ(ntfs::sectorsPerClusterFrom(c.value), c.sectors) << int(c.value);
}

// One broken field per row of a real mkntfs boot sector (4 KiB clusters, 4095 of them, $MFT at cluster 4,
// its mirror at 2047): the strict reading refuses it and says why, the repair gives a geometry, and
// CalcParamsFromBootB takes the strict one when there is one, else the repaired one with a log line.
TEST(NtfsBootSector, DamageTableStrictAndRepaired) {
    SALVOR_NTFS_IMAGE(path, "geom_c4096.img");
    const std::vector<uint8_t> intact = readFile(path, 0, 512);
    ASSERT_EQ(intact.size(), 512u);
    TImageDisk disk(path);
    const ntfs::DiskFacts facts{512, disk.getSize()};
    // The table relies on this size: 16 MiB are 32768 sectors or 4096 clusters, which is what the
    // rows with an unusable sector count fall back to, one cluster more than the intact 4095.
    ASSERT_EQ(facts.size, 16u << 20);
    struct Case {
        const char* what;
        size_t ofs;
        uint64_t value;
        // Number of bytes written at ofs; 0 leaves the sector as it is.
        int width;
        const char* refusal;  // nullptr: accepted as it stands
        // The geometry expected after the repair, which for an accepted row is also the strict
        // one.
        uint32_t clus, record, index;
        uint64_t count, mft, mirror;
        const char* logLine;  // the correction logged, nullptr for none
    };
    // Some rows follow from the intact count of 32767 sectors. 0xF8 means 256 sectors per cluster,
    // so 32767 / 256 leaves 127 clusters; mirror cluster 2047 then lies outside and takes the
    // $MFT's 4. Clusters run from 0 to 4094, so $MFT at 4095 is the first bad value and takes the
    // mirror's 2047. A count of 2^55 sectors times 512 is 2^64, which wraps to 0 in 64 bits.
    const Case cases[] = {
        {"intact", 0, 0, 0, nullptr, 4096, 1024, 4096, 4095, 4, 2047, nullptr},
        {"no bytes per sector", 0x0B, 0, 2, "bytes per sector", 4096, 1024, 4096, 4095, 4, 2047,
         "BytesPerSectorBPB corrected: 512"},
        {"1536 bytes per sector", 0x0B, 1536, 2, "bytes per sector", 4096, 1024, 4096, 4095, 4, 2047,
         "BytesPerSectorBPB corrected: 512"},
        {"8 KiB sectors", 0x0B, 8192, 2, "bytes per sector", 4096, 1024, 4096, 4095, 4, 2047,
         "BytesPerSectorBPB corrected: 512"},
        {"3 sectors per cluster", 0x0D, 3, 1, "sectors per cluster", 4096, 1024, 4096, 4095, 4, 2047,
         "SectorsPerCluster corrected: 8"},
        {"sectors per cluster 0xF3", 0x0D, 0xF3, 1, "sectors per cluster", 4096, 1024, 4096, 4095, 4, 2047,
         "SectorsPerCluster corrected: 8"},
        // The index block of one cluster becomes one of 128 KiB, past the limit; the mirror lies past the
        // end.
        {"128 KiB clusters", 0x0D, 0xF8, 1, "index block size", 131072, 1024, 4096, 127, 4, 4,
         "MetaMftMirrorStartLcn 2047 outside the volume; corrected: 4"},
        {"2 MiB clusters", 0x0D, 0xF4, 1, "index block size", 2097152, 1024, 4096, 7, 4, 4,
         "BytesPerIndexBlock corrected: 4096"},
        {"record of 0 clusters", 0x40, 0, 4, "file record size", 4096, 1024, 4096, 4095, 4, 2047,
         "BytesPerFileRecord corrected: 1024"},
        {"record of 2 clusters", 0x40, 0x02, 4, nullptr, 4096, 8192, 4096, 4095, 4, 2047, nullptr},
        {"record of 100 clusters", 0x40, 100, 4, "file record size", 4096, 1024, 4096, 4095, 4, 2047,
         "BytesPerFileRecord corrected: 1024"},
        {"record 2^12", 0x40, 0xF4, 4, nullptr, 4096, 4096, 4096, 4095, 4, 2047, nullptr},
        {"record 2^13 takes the default", 0x40, 0xF3, 4, nullptr, 4096, 1024, 4096, 4095, 4, 2047, nullptr},
        {"record 2^8", 0x40, 0xF8, 4, "file record size", 4096, 1024, 4096, 4095, 4, 2047,
         "BytesPerFileRecord corrected: 1024"},
        {"record, sign-extended byte", 0x40, 0xFFFFFFF6, 4, nullptr, 4096, 1024, 4096, 4095, 4, 2047,
         nullptr},
        {"record 2^31", 0x40, 0xFFFFFFE1, 4, "file record size", 4096, 1024, 4096, 4095, 4, 2047,
         "BytesPerFileRecord corrected: 1024"},
        {"index block of 0 clusters", 0x44, 0, 4, "index block size", 4096, 1024, 4096, 4095, 4, 2047,
         "BytesPerIndexBlock corrected: 4096"},
        {"index block 2^16", 0x44, 0xF0, 4, nullptr, 4096, 1024, 65536, 4095, 4, 2047, nullptr},
        {"no total sectors", 0x28, 0, 8, "total sectors", 4096, 1024, 4096, 4096, 4, 2047,
         "lTotalSectors<=0; corrected to disk.size div BytesPerSectorBPB=32768"},
        {"total bytes past 2^63", 0x28, 0x0080000000000000ull, 8, "total sectors", 4096, 1024, 4096, 4096, 4,
         2047, "lTotalSectors<=0; corrected to disk.size div BytesPerSectorBPB=32768"},
        {"less than one cluster", 0x28, 7, 8, "total sectors", 4096, 1024, 4096, 4096, 4, 2047,
         "lTotalSectors<=0; corrected to disk.size div BytesPerSectorBPB=32768"},
        {"$MFT past the end", 0x30, 4095, 8, "$MFT cluster", 4096, 1024, 4096, 4095, 2047, 2047,
         "MetaMftStartLcn 4095 outside the volume; corrected: 2047"},
        {"$MFT at 2^64 - 1", 0x30, UINT64_MAX, 8, "$MFT cluster", 4096, 1024, 4096, 4095, 2047, 2047,
         "outside the volume; corrected: 2047"},
        {"$MFTMirr past the end", 0x38, 1ull << 40, 8, "$MFTMirr cluster", 4096, 1024, 4096, 4095, 4, 4,
         "MetaMftMirrorStartLcn 1099511627776 outside the volume; corrected: 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each row keeps damage from adding up.
        auto b = intact;
        if (c.width) pokeLE(b, c.ofs, c.value, c.width);
        const auto boot = ntfs::parseBootSector(ByteView(b));
        // Parsing only picks the fields apart and has to succeed for every row; judging the values
        // is left to derive.
        ASSERT_TRUE(boot);

        std::string why;
        const auto strict = ntfs::derive(*boot, &why);
        EXPECT_EQ(strict.has_value(), c.refusal == nullptr) << why;
        if (c.refusal) {
            EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
        }
        // The repair must always end in a geometry that derive accepts, whichever field was
        // broken.
        const auto repaired = ntfs::derive(ntfs::withDefaults(*boot, facts));
        ASSERT_TRUE(repaired);
        if (strict) {
            EXPECT_EQ(ntfs::withDefaults(*boot, facts).totalSectors,
                      boot->totalSectors);  // nothing to repair
            EXPECT_EQ(repaired->bytesPerCluster, strict->bytesPerCluster);
        }
        EXPECT_EQ(repaired->bytesPerCluster, c.clus);
        EXPECT_EQ(repaired->bytesPerFileRecord, c.record);
        EXPECT_EQ(repaired->bytesPerIndexBlock, c.index);
        EXPECT_EQ(repaired->clusterCount, c.count);
        EXPECT_EQ(repaired->mftLcn, c.mft);
        EXPECT_EQ(repaired->mftMirrLcn, c.mirror);

        TNTFSParams params(&disk);
        params.setBootSector(ByteView(b));
        // Must exist before the calculation, whose log lines are checked below.
        LogCapture log;
        EXPECT_EQ(params.CalcParamsFromBootB(), c.refusal == nullptr);
        EXPECT_EQ(params.bootSectorValid(), c.refusal == nullptr);
        EXPECT_EQ(log.has(TLogLevel::Error, "CalcParamsFromBootB: boot sector seems to be invalid!"),
                  c.refusal != nullptr);
        if (c.logLine) {
            EXPECT_TRUE(log.has(TLogLevel::Error, c.logLine)) << log.all();
        }
        // The class has to arrive at the same numbers as the free functions above, so the two
        // paths cannot drift apart.
        EXPECT_EQ(params.BytesPerClus, c.clus);
        EXPECT_EQ(params.BytesPerFileRecord, c.record);
        EXPECT_EQ(params.BytesPerIndexBlock, c.index);
        EXPECT_EQ(params.CountOfClusters, c.count);
        EXPECT_EQ(params.CountOfClusters, params.TotalBytes / params.BytesPerClus);
        EXPECT_EQ(params.MetaMftStartLcn, c.mft);
        EXPECT_EQ(params.MetaMftMirrorStartLcn, c.mirror);
        // Holds even for the row claiming 2^55 sectors: later reads sized by TotalBytes stay
        // within the disk.
        EXPECT_LE(params.TotalBytes, disk.getSize());
    }
}

TEST(NtfsBootSector, RecognisesOnlyNtfsBootSectors) {
    const auto good = standardBootSector(1000);
    // 1000 sectors make only 125 clusters, so the mirror at cluster 1000 lies outside the volume.
    // Recognition accepts the sector all the same; cluster positions are for derive to judge.
    EXPECT_TRUE(ntfs::IsNTFSBootSector(ByteView(good)));
    struct Case {
        const char* what;
        size_t ofs;
        uint64_t value;
        int width;
    };
    // The first row overwrites the four spaces after "NTFS" at offsets 7 to 10, so the padding
    // counts as part of the name.
    const Case cases[] = {{"OEM NTFS and NULs", 7, 0, 4},
                          {"jump 0xE9", 0, 0xE9, 1},
                          {"no 0x55AA", 0x1FE, 0, 2},
                          {"256 bytes per sector", 0x0B, 256, 2},
                          {"1536 bytes per sector", 0x0B, 1536, 2},
                          {"16 KiB sectors", 0x0B, 16384, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = good;
        pokeLE(b, c.ofs, c.value, c.width);
        EXPECT_FALSE(ntfs::IsNTFSBootSector(ByteView(b)));
    }
    // One byte short, the view no longer holds the final 0xAA, and it must be refused by its
    // length.
    EXPECT_FALSE(ntfs::IsNTFSBootSector(ByteView(good.data(), 511)));
}

TEST(NtfsBootSector, MetaFileNames) {
    // Letter case does not matter, but the whole name has to match: "$tx" below is only the start
    // of a known name and is rejected.
    for (const char* name : {"$MFT", "$mftmirr", "$TxfLog", "$txf", "$TXF_DATA", ".", "$Bitmap", "$UpCase"})
        EXPECT_TRUE(IsMetaFileName(name)) << name;
    for (const char* name : {"", "MFT", "$foo", "..", "$tx", "mft$"})
        EXPECT_FALSE(IsMetaFileName(name)) << name;
}

TEST(NtfsBootSector, PreparedParametersAndSmallHelpers) {
    TNTFSParams params(nullptr);
    // The arguments are record size, index block size, cluster size and total bytes. Both zeros
    // become 4096, and 2^30 / 4096 gives the 262144 clusters.
    params.PrepareParams(1024, 0, 0, uint64_t{1} << 30);
    EXPECT_EQ(params.BytesPerClus, 4096u);
    EXPECT_EQ(params.BytesPerIndexBlock, 4096u);
    EXPECT_EQ(params.CountOfClusters, 262144u);
    EXPECT_EQ(params.ClusPerFileRecordMinOneClus, 1u);
    params.PrepareParams(4096, 4096, 1024, 1 << 20);
    // Here the record is the larger one: 4096 / 1024 = 4 clusters.
    EXPECT_EQ(params.ClusPerFileRecordMinOneClus, 4u);
    // Clusters up to 2 MiB, as a boot sector may give them; not a power of two, or larger, is 4 KiB.
    params.PrepareParams(1024, 4096, 2097152, 48 << 20);
    EXPECT_EQ(params.BytesPerClus, 2097152u);
    EXPECT_EQ(params.CountOfClusters, 24u);
    for (const uint32_t bad : {4194304u, 12288u}) {
        params.PrepareParams(1024, 4096, bad, 48 << 20);
        EXPECT_EQ(params.BytesPerClus, 4096u) << bad;
    }

    const uint8_t buf[64] = {};
    // 56 + 16 = 72 runs past the 64 bytes, while 48 + 16 = 64 below ends exactly at the end and is
    // allowed.
    EXPECT_FALSE(IsBlockInside(buf + 56, buf, 16, sizeof buf));
    EXPECT_TRUE(IsBlockInside(buf + 48, buf, 16, sizeof buf));
    // Adding this length to the address would wrap round, so a check comparing only end addresses
    // could wrongly pass.
    EXPECT_FALSE(IsBlockInside(buf, buf, UINT64_MAX, sizeof buf));
    EXPECT_FALSE(IsBlockInside(nullptr, buf, 1, sizeof buf));
}
