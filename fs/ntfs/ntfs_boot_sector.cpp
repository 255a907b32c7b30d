#include "fs/ntfs/ntfs_boot_sector.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <limits>

#include "disk/disk.h"

namespace salvor {

namespace ntfs {

std::optional<BootSector> parseBootSector(ByteView v, std::string* why) {
    if (v.size() < kBootSectorSize) {
        if (why) *why = "short read";
        return std::nullopt;
    }
    BootSector b;
    b.jump = v.u8(0x00);
    std::string_view oem = v.text(0x03, 8);
    b.oemId = std::string(oem.substr(0, std::min(oem.find('\0'), oem.size())));
    b.bytesPerSector = v.le16(0x0B);
    b.sectorsPerCluster = v.u8(0x0D);
    b.totalSectors = v.le64(0x28);
    b.mftLcn = v.le64(0x30);
    b.mftMirrLcn = v.le64(0x38);
    b.clustersPerFileRecord = v.le32(0x40);
    b.clustersPerIndexBlock = v.le32(0x44);
    b.serialNumber = v.le64(0x48);
    b.signature = v.le16(0x1FE);
    return b;
}

bool IsNTFSBootSector(ByteView sector) {
    const auto b = parseBootSector(sector);
    if (!b || b->signature != 0xAA55 || b->jump != 0xEB) return false;
    if (!std::has_single_bit(b->bytesPerSector) || b->bytesPerSector < 512 || b->bytesPerSector > 8192)
        return false;
    return b->oemId == "NTFS    ";
}

uint32_t sizeFromClustersField(uint32_t value, uint32_t bytesPerCluster, uint32_t maxLog2, uint32_t defaultSize) {
    if (value < 128) {
        uint32_t bytes = 0;
        return checkedMul(value, bytesPerCluster, bytes) ? bytes : 0;
    }
    // The byte is a negative log2 of the size; 256 - v as a 32-bit difference.
    const int64_t d = 256 - static_cast<int64_t>(value);
    if (value > 256) {
        // The bytes after the signed byte are not zero: the shift keeps only the low five bits of d.
        const uint32_t shift = static_cast<uint32_t>(((d % 32) + 32) % 32);
        return uint32_t{1} << shift;
    }
    if (d >= 0 && d <= static_cast<int64_t>(maxLog2)) return uint32_t{1} << d;
    return defaultSize;
}

}  // namespace ntfs

namespace {

constexpr std::string_view kMetaFileNames[] = {"$mft",     "$mftmirr", "$logfile", "$volume", "$attrdef", ".",
                                               "$bitmap",  "$boot",    "$badclus", "$secure", "$upcase",
                                               "$extend",  "$quota",   "$objid",   "$reparse", "$usnjrnl",
                                               "$rmmetadata"};

std::string asciiLower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

}  // namespace

bool IsMetaFileName(std::string_view name) {
    if (name.empty() || (name[0] != '$' && name[0] != '.')) return false;
    const std::string lower = asciiLower(name);
    if (lower.compare(0, 4, "$txf") == 0) return true;
    return std::find(std::begin(kMetaFileNames), std::end(kMetaFileNames), lower) != std::end(kMetaFileNames);
}

bool IsBlockInside(const void* block, const void* buffer, uint64_t blockSize, uint64_t bufferSize) {
    if (!block || !buffer) return false;
    const auto b = reinterpret_cast<uintptr_t>(block);
    const auto a = reinterpret_cast<uintptr_t>(buffer);
    uint64_t blockEnd = 0, bufferEnd = 0;
    if (!checkedAdd<uint64_t>(b, blockSize, blockEnd) || !checkedAdd<uint64_t>(a, bufferSize, bufferEnd))
        return false;
    if (blockEnd > std::numeric_limits<uintptr_t>::max() || bufferEnd > std::numeric_limits<uintptr_t>::max())
        return false;
    return b >= a && blockEnd <= bufferEnd;
}

// --- TNTFSParams ---

TNTFSParams::TNTFSParams(TDisk* disk) : fDisk(disk) {
    if (disk) {
        BytesPerSectorBPB = static_cast<uint16_t>(std::min<uint64_t>(disk->getBlockSize(), 0xFFFF));
        TotalBytes = disk->getSize();
    } else {
        TotalBytes = 0;
    }
    CountOfClusters = TotalBytes / BytesPerClus;
}

void TNTFSParams::setBootSector(ByteView sector) {
    fBootSector.fill(0);
    sector.copyTo(0, fBootSector.data(), std::min<uint64_t>(sector.size(), fBootSector.size()));
}

bool TNTFSParams::CalcParamsFromBootB() {
    const std::string diskName = fDisk ? fDisk->getName() : std::string();
    const uint64_t diskSize = fDisk ? fDisk->getSize() : 0;
    const uint32_t diskBlockSize = fDisk ? static_cast<uint32_t>(fDisk->getBlockSize()) : 512;
    log(TLogLevel::Debug, "CalcParamsFromBootB: entered for NTFS volume %s, TotalBytes=%d --------------",
        diskName, TotalBytes);
    bool valid = false;
    try {
        const ntfs::BootSector b = *ntfs::parseBootSector(ByteView(fBootSector.data(), fBootSector.size()));
        bool corrected = false;

        BytesPerSectorBPB = b.bytesPerSector;
        if (BytesPerSectorBPB == 0 || BytesPerSectorBPB % 512 != 0) {
            BytesPerSectorBPB = static_cast<uint16_t>(std::clamp<uint32_t>(diskBlockSize, 512, 0x8000));
            log(TLogLevel::Error, "CalcParamsFromBootB: BytesPerSectorBPB corrected: %d", BytesPerSectorBPB);
            corrected = true;
        }

        uint32_t sectorsPerCluster = b.sectorsPerCluster;
        // A cluster above 2 MiB exists on no NTFS; it would only size our per-read buffers.
        if (!std::has_single_bit(sectorsPerCluster) || sectorsPerCluster > 128 ||
            uint64_t{sectorsPerCluster} * BytesPerSectorBPB > ntfs::kMaxBytesPerCluster) {
            sectorsPerCluster = 8;
            log(TLogLevel::Error, "CalcParamsFromBootB: SectorsPerCluster corrected: %d", sectorsPerCluster);
            corrected = true;
        }
        BytesPerClus = BytesPerSectorBPB * sectorsPerCluster;

        BytesPerFileRecord = ntfs::sizeFromClustersField(b.clustersPerFileRecord, BytesPerClus, 12, 1024);
        log(TLogLevel::Debug, "CalcParamsFromBootB: BytesPerFileRecord= %d (typ. 1024)", BytesPerFileRecord);
        BytesPerIndexBlock = ntfs::sizeFromClustersField(b.clustersPerIndexBlock, BytesPerClus, 16, 4096);
        log(TLogLevel::Debug, "CalcParamsFromBootB: BytesPerIndexBlock= %d (typ. 4096)", BytesPerIndexBlock);

        if (BytesPerFileRecord == 0 || BytesPerFileRecord % 512 != 0 || BytesPerFileRecord > ntfs::kMaxFileRecordBytes) {
            BytesPerFileRecord = 1024;
            log(TLogLevel::Error, "CalcParamsFromBootB: BytesPerFileRecord corrected: %d", BytesPerFileRecord);
            corrected = true;
        }
        if (BytesPerIndexBlock == 0 || BytesPerIndexBlock % 512 != 0 || BytesPerIndexBlock > ntfs::kMaxIndexBlockBytes) {
            BytesPerIndexBlock = 4096;
            log(TLogLevel::Error, "CalcParamsFromBootB: BytesPerIndexBlock corrected: %d", BytesPerIndexBlock);
            corrected = true;
        }

        uint64_t totalSectors = b.totalSectors;
        uint64_t totalBytes = 0;
        if (totalSectors == 0 || !checkedMul<uint64_t>(totalSectors, BytesPerSectorBPB, totalBytes) ||
            totalBytes > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            totalSectors = diskSize / BytesPerSectorBPB;
            totalBytes = totalSectors * BytesPerSectorBPB;
            log(TLogLevel::Error,
                "CalcParamsFromBootB: error: lTotalSectors<=0; corrected to disk.size div BytesPerSectorBPB=%d",
                totalSectors);
            corrected = true;
        }
        TotalBytes = totalBytes;
        if (TotalBytes != diskSize)
            log(TLogLevel::Warning, "CalcParamsFromBootB: warning: TotalSectors*BytesPerSector <> volume.disk.size: %d<>%d",
                TotalBytes, diskSize);

        ClusPerFileRecordMinOneClus = std::max<uint32_t>(1, BytesPerFileRecord / BytesPerClus);
        CountOfClusters = TotalBytes / BytesPerClus;
        log(TLogLevel::Debug,
            "CalcParamsFromBootB: ClusPerFileRecordMinOneClus=%d; totalBytes=%d, totalSectors=%d, countOfClusters=%d",
            ClusPerFileRecordMinOneClus, TotalBytes, totalSectors, CountOfClusters);

        MetaMftStartLcn = b.mftLcn;
        MetaMftMirrorStartLcn = b.mftMirrLcn;
        log(TLogLevel::Debug, "CalcParamsFromBootB: MetaMftStartLcn=%d; MetaMftMirrorStartLcn=%d", MetaMftStartLcn,
            MetaMftMirrorStartLcn);

        valid = !corrected;
        if (!valid)
            log(TLogLevel::Error, "CalcParamsFromBootB: boot sector seems to be invalid!");
        else
            OutputValuesToLog();
    } catch (const std::exception& e) {
        log(TLogLevel::Error, "CalcParamsFromBootB: BLOCK1-EXCEPTION occured: %s at address: %p", e.what(),
            static_cast<const void*>(&e));
        valid = false;
    }
    fBootSectorValid = valid;
    log(TLogLevel::Debug, "CalcParamsFromBootB: done");
    return valid;
}

void TNTFSParams::PrepareParams(uint32_t bytesPerFileRecord, uint32_t bytesPerIndexBlock, uint32_t bytesPerClus,
                                uint64_t totalBytes) {
    if (bytesPerClus == 0 || bytesPerClus > 65536) {
        log(TLogLevel::Debug, "Prepareparams: aBytesPerClus=%d is wrong. Correcting to 4096.", bytesPerClus);
        bytesPerClus = 4096;
    }
    BytesPerClus = bytesPerClus;
    BytesPerIndexBlock = bytesPerIndexBlock;
    if (BytesPerIndexBlock == 0 || BytesPerIndexBlock % 512 != 0 || BytesPerIndexBlock > ntfs::kMaxIndexBlockBytes) {
        BytesPerIndexBlock = 4096;
        log(TLogLevel::Debug, "PrepareParams: BytesPerIndexBlock=0 corrected to BytesPerIndexBlock=%d",
            BytesPerIndexBlock);
    }
    // Callers pass sizes they found on the disk or their own defaults; an impossible one would only size
    // record buffers, so it falls back to the common size.
    if (bytesPerFileRecord == 0 || bytesPerFileRecord % 512 != 0 || bytesPerFileRecord > ntfs::kMaxFileRecordBytes)
        bytesPerFileRecord = 1024;
    BytesPerFileRecord = bytesPerFileRecord;
    ClusPerFileRecordMinOneClus = std::max<uint32_t>(1, BytesPerFileRecord / BytesPerClus);
    MetaMftStartLcn = 0;
    MetaMftMirrorStartLcn = 0;
    TotalBytes = totalBytes;
    CountOfClusters = TotalBytes / BytesPerClus;
}

void TNTFSParams::OutputValuesToLog() const {
    log(TLogLevel::Debug, "OutputValuesToLog: BytesPerSectorBPB=%d, BytesPerClus=%d", BytesPerSectorBPB, BytesPerClus);
    log(TLogLevel::Debug, "OutputValuesToLog: BytesPerIndexBlock=%d, BytesPerFileRecord=%d", BytesPerIndexBlock,
        BytesPerFileRecord);
    log(TLogLevel::Debug, "OutputValuesToLog: ClusPerFileRecordMinOneClus=%d", ClusPerFileRecordMinOneClus);
    log(TLogLevel::Debug, "OutputValuesToLog: MetaMftStartLcn=%d, MetaMftMirrorStartLcn=%d", MetaMftStartLcn,
        MetaMftMirrorStartLcn);
    log(TLogLevel::Debug, "OutputValuesToLog: TotalBytes=%d, CountOfClusters=%d", TotalBytes, CountOfClusters);
}

int64_t TNTFSParams::backupBootSectorOffsetFor(int64_t volumeOffset) const {
    if (volumeOffset < 0 || TotalBytes > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return -1;
    int64_t ofs = 0;
    if (!checkedAdd<int64_t>(volumeOffset, static_cast<int64_t>(TotalBytes), ofs)) return -1;
    return ofs;
}

}  // namespace salvor
