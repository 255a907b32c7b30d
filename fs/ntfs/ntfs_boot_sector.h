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

// The boot sector fields as stored, nothing checked but the length.
struct BootSector {
    uint8_t jump = 0;
    std::string oemId;              // 8 bytes at 0x03, cut at the first NUL
    uint16_t bytesPerSector = 0;
    uint8_t sectorsPerCluster = 0;
    uint64_t totalSectors = 0;
    uint64_t mftLcn = 0;
    uint64_t mftMirrLcn = 0;
    uint32_t clustersPerFileRecord = 0;  // 0x40 as 32 bits: a signed byte and the three bytes after it
    uint32_t clustersPerIndexBlock = 0;  // 0x44 likewise
    uint64_t serialNumber = 0;
    uint16_t signature = 0;              // 0xAA55 on a boot sector
};

std::optional<BootSector> parseBootSector(ByteView v, std::string* why = nullptr);

// The scan's boot-sector test: 0x55AA, jump 0xEB, 512 to 8192 bytes per sector (a power of two) and the
// OEM id "NTFS    ". Sectors per cluster and total sectors are not looked at.
bool IsNTFSBootSector(ByteView sector);

// The size coded in the clusters-per-record or clusters-per-index-block field: below 128 a count of
// clusters; otherwise 2^(256 - v) bytes for 256 - v up to maxLog2, a default beyond. 0 when the
// product overflows 32 bits.
uint32_t sizeFromClustersField(uint32_t value, uint32_t bytesPerCluster, uint32_t maxLog2, uint32_t defaultSize);

}  // namespace ntfs

// True for "." and for the names of the NTFS metafiles ("$MFT", "$Bitmap" ... and any "$Txf..."), in
// any letter case.
bool IsMetaFileName(std::string_view name);

// True when [block, block + blockSize) lies within [buffer, buffer + bufferSize); false for null
// pointers and for sums that overflow the address range.
bool IsBlockInside(const void* block, const void* buffer, uint64_t blockSize, uint64_t bufferSize);

// Times of file-name attributes and index entries are kept as the raw FILETIME.
constexpr int64_t FileTimeToInt64(int64_t fileTime) { return fileTime; }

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

    // Computes the geometry from the boot sector copy, correcting implausible fields; true when nothing
    // had to be corrected. Never raises.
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
    std::array<uint8_t, ntfs::kBootSectorSize> fBootSector{};
    TDisk* fDisk;
    bool fBootSectorValid = false;
};

}  // namespace salvor
