#pragma once
// NTFS boot sector and volume geometry. The layout and its pure parse functions live in salvor::ntfs;
// TNTFSParams is the geometry a volume carries: taken from its boot sector and corrected where that is
// implausible, or set directly for a volume rebuilt without a boot sector.
//
// Owned by its volume (or a scan); used on the volume's threads, never changed while reads run.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base_object.h"
#include "core/byte_view.h"

namespace salvor {

class TDisk;

namespace ntfs {

constexpr size_t kBootSectorSize = 512;
// Geometry limits. Records and index blocks of any real volume are at most 4 KiB; 64 KiB bounds what a
// boot sector can ask us to allocate per record or block. Clusters are at most 2 MiB on any NTFS.
constexpr uint32_t kMaxFileRecordBytes = 0x10000;
constexpr uint32_t kMaxIndexBlockBytes = 0x10000;
constexpr uint32_t kMaxBytesPerCluster = 0x200000;
constexpr uint32_t kMinBytesPerSector = 256;
constexpr uint32_t kMaxBytesPerSector = 4096;

// A cluster size any NTFS can have: a power of two of 256 bytes to 2 MiB.
constexpr bool isClusterSize(uint64_t bytes) {
    return bytes >= kMinBytesPerSector && bytes <= kMaxBytesPerCluster && (bytes & (bytes - 1)) == 0;
}

// The boot sector fields as stored, nothing checked but the length.
struct BootSector {
    uint8_t jump = 0;
    std::string oemId;  // 8 bytes at 0x03, cut at the first NUL
    uint16_t bytesPerSector = 0;
    uint8_t sectorsPerCluster = 0;
    uint64_t totalSectors = 0;
    uint64_t mftLcn = 0;
    uint64_t mftMirrLcn = 0;
    uint32_t clustersPerFileRecord = 0;  // 0x40 as 32 bits: a signed byte and the three bytes after it
    uint32_t clustersPerIndexBlock = 0;  // 0x44 likewise
    uint64_t serialNumber = 0;
    uint16_t signature = 0;  // 0xAA55 on a boot sector
};

std::optional<BootSector> parseBootSector(ByteView v, std::string* why = nullptr);

// The scan's boot-sector test: 0x55AA, jump 0xEB, 512 to 8192 bytes per sector (a power of two) and the
// OEM id "NTFS    ". Sectors per cluster and total sectors are not looked at.
bool IsNTFSBootSector(ByteView sector);

// Sectors per cluster as the byte at 0x0D codes them: 1 to 128 as they stand (a power of two), 0xF4 to
// 0xFF as 2^(256 - v) sectors (clusters above 64 KiB, up to 4096 sectors). 0 for any other value.
uint32_t sectorsPerClusterFrom(uint8_t value);

// The geometry a boot sector gives, every size checked.
struct Geometry {
    uint32_t bytesPerSector = 0;
    uint32_t bytesPerCluster = 0;
    uint32_t bytesPerFileRecord = 0;
    uint32_t bytesPerIndexBlock = 0;
    uint64_t totalSectors = 0;
    uint64_t totalBytes = 0;
    uint64_t clusterCount = 0;
    uint64_t mftLcn = 0;
    uint64_t mftMirrLcn = 0;
};

// The strict reading: the geometry, or nothing with the first field that is refused in *why. Sectors of
// 256 to 4096 bytes (a power of two); clusters of at most 2 MiB; records and index blocks a power of two
// of 512 bytes to 64 KiB; at least one cluster, at most 2^63 bytes; $MFT and $MFTMirr inside the volume.
std::optional<Geometry> derive(const BootSector& in, std::string* why = nullptr);

// What the disk under a volume tells: the stand-ins of the repair.
struct DiskFacts {
    uint32_t blockSize = 512;
    uint64_t size = 0;
};

// The repair: each field derive refuses replaced by a default (the disk's block size, or 512, for the
// sector size; 8 sectors per cluster; 1 KiB records; 4 KiB index blocks; the disk's size, and at least
// one cluster, for the total; $MFT and $MFTMirr stand in for each other, cluster 0 when both lie
// outside). derive(withDefaults(in, disk)) always gives a geometry.
BootSector withDefaults(const BootSector& in, const DiskFacts& disk);

// The size coded in the clusters-per-record or clusters-per-index-block field: below 128 a count of
// clusters; otherwise 2^(256 - v) bytes for 256 - v up to maxLog2, a default beyond. 0 when the
// product overflows 32 bits.
uint32_t sizeFromClustersField(uint32_t value, uint32_t bytesPerCluster, uint32_t maxLog2,
                               uint32_t defaultSize);

}  // namespace ntfs

// True for "." and for the names of the NTFS metafiles ("$MFT", "$Bitmap" ... and any "$Txf..."), in
// any letter case.
bool IsMetaFileName(std::string_view name);

// True when [block, block + blockSize) lies within [buffer, buffer + bufferSize); false for null
// pointers and for sums that overflow the address range.
bool IsBlockInside(const void* block, const void* buffer, uint64_t blockSize, uint64_t bufferSize);

// Times of file-name attributes and index entries are kept as the raw FILETIME.
constexpr int64_t FileTimeToInt64(int64_t fileTime) {
    return fileTime;
}

// Texts of the raw EFS backup written beside a saved encrypted file (UTF-16LE on disk).
inline constexpr std::u16string_view kEfsRobs = u"ROBS";
inline constexpr std::u16string_view kEfsNtfs = u"NTFS";
inline constexpr std::u16string_view kEfsGure = u"GURE";
inline constexpr std::u16string_view kEfsCryptProvider = u"Microsoft Base Cryptographic Provider";
inline constexpr std::u16string_view kEfsDataStreamName = u"::$DATA";
inline constexpr std::string_view kEfsFileSuffix = ".$efs";

// The geometry of one NTFS volume.
class TNTFSParams : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TNTFSParams)

    // Defaults from the disk (its block size and size; 4 KiB clusters, 1 KiB records, 4 KiB index
    // blocks). The disk is not owned and may be null (parameters of a bare record buffer).
    explicit TNTFSParams(TDisk* disk);

    // Takes the boot sector (its first 512 bytes) as the source of the next CalcParamsFromBootB.
    void setBootSector(ByteView sector);
    const std::array<uint8_t, ntfs::kBootSectorSize>& bootSector() const { return fBootSector; }

    // Computes the geometry from the boot sector copy: the strict reading when it passes (true), else
    // the repaired one, each replaced field logged (false). Never raises.
    bool CalcParamsFromBootB();
    // The geometry of a volume without boot sector (a rebuilt one, or a changed allocation block size).
    void PrepareParams(uint32_t bytesPerFileRecord, uint32_t bytesPerIndexBlock, uint32_t bytesPerClus,
                       uint64_t totalBytes);
    void OutputValuesToLog() const;

    TDisk* disk() const { return fDisk; }
    bool bootSectorValid() const { return fBootSectorValid; }
    // Where the backup boot sector of a volume at volumeOffset lies: its last sector, the one just past
    // the total-sectors count of the boot sector (which leaves that sector out). -1 while the volume
    // offset is unknown or the sum overflows.
    int64_t backupBootSectorOffsetFor(int64_t volumeOffset) const;

    uint32_t BytesPerFileRecord = 1024;
    uint32_t ClusPerFileRecordMinOneClus = 1;
    uint32_t BytesPerIndexBlock = 4096;
    uint32_t BytesPerClus = 4096;
    uint16_t BytesPerSectorBPB = 512;
    uint64_t TotalBytes = 0;
    uint64_t CountOfClusters = 0;
    uint64_t MetaMftStartLcn = 0;
    uint64_t MetaMftMirrorStartLcn = 0;
    // Byte offsets on the disk of the volume's boot sector and of its backup (the volume's last
    // sector); -1 until the volume sets them.
    int64_t volumeOffset = -1;
    int64_t backupBootSectorOffset = -1;

private:
    void logCorrections(const ntfs::BootSector& in, const ntfs::BootSector& repaired) const;

    std::array<uint8_t, ntfs::kBootSectorSize> fBootSector{};
    TDisk* fDisk;
    bool fBootSectorValid = false;
};

}  // namespace salvor
