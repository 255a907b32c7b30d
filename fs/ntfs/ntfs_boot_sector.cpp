/*
 * Turns a 512-byte NTFS boot sector into the sizes and positions the rest of the program
 * calculates with. The sector passes through three steps: parseBootSector copies the raw fields
 * without judging them, derive checks them and works out a Geometry or refuses, and withDefaults
 * replaces the fields derive would refuse so that a second derive can succeed. TNTFSParams holds
 * the sector bytes and the resulting sizes: setBootSector has to come before CalcParamsFromBootB,
 * which runs those steps, while PrepareParams fills the sizes from the caller's figures instead.
 * Two free helpers stand apart from this path, one recognising metadata file names and one testing
 * whether a block lies inside a buffer.
 */
#include "fs/ntfs/ntfs_boot_sector.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <limits>
#include <stdexcept>

#include "disk/disk.h"

namespace salvor {

namespace ntfs {

// Only the length can make this fail. Zero or absurd field values come back as stored, because
// withDefaults needs the raw fields of a damaged sector to see which of them can be kept.
std::optional<BootSector> parseBootSector(ByteView v, std::string* why) {
    if (v.size() < kBootSectorSize) {
        if (why) *why = "short read";
        return std::nullopt;
    }
    BootSector b;
    b.jump = v.u8(0x00);
    std::string_view oem = v.text(0x03, 8);
    // Cut at the first NUL. Trailing spaces stay, and IsNTFSBootSector counts on that when it
    // compares all eight characters.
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

// Answers whether a sector looks like NTFS at all, from its signature, jump byte, sector size and
// OEM id. derive looks at neither the signature, the jump nor the OEM id, so a sector can fail
// here and still give a usable geometry.
bool IsNTFSBootSector(ByteView sector) {
    const auto b = parseBootSector(sector);
    if (!b || b->signature != 0xAA55 || b->jump != 0xEB) return false;
    if (!std::has_single_bit(b->bytesPerSector) || b->bytesPerSector < 512 || b->bytesPerSector > 8192)
        return false;
    // The four trailing spaces are part of the id: "NTFS" padded with NULs would be cut to four
    // characters and not match.
    return b->oemId == "NTFS    ";
}

// Decodes the field that gives the size of a file record or index block. Below 128 it is a count
// of clusters: 2 with 4096-byte clusters gives 8192. From 128 to 256 it is read as a negative log2
// in one byte: 0xF6 is 246, 256 - 246 = 10, so 1024 bytes. The result is not checked as a block
// size; callers put it through isBlockSize.
uint32_t sizeFromClustersField(uint32_t value, uint32_t bytesPerCluster, uint32_t maxLog2,
                               uint32_t defaultSize) {
    if (value < 128) {
        uint32_t bytes = 0;
        // An overflowing product becomes 0, as does a count of 0, and isBlockSize refuses 0.
        return checkedMul(value, bytesPerCluster, bytes) ? bytes : 0;
    }
    // The byte is a negative log2 of the size; 256 - v as a 32-bit difference.
    const int64_t d = 256 - static_cast<int64_t>(value);
    // Covers a value sign-extended to 32 bits: 0xFFFFFFF6 leaves d at 266 - 2^32, whose remainder
    // modulo 32 is 10, again 1024 bytes. Adding 32 before the second modulo is needed because the
    // remainder of a negative d is not positive in C++. maxLog2 is not applied here, so the result
    // can reach 2^31.
    if (value > 256) {
        // The bytes after the signed byte are not zero: the shift keeps only the low five bits of d.
        const uint32_t shift = static_cast<uint32_t>(((d % 32) + 32) % 32);
        return uint32_t{1} << shift;
    }
    if (d >= 0 && d <= static_cast<int64_t>(maxLog2)) return uint32_t{1} << d;
    return defaultSize;
}

// Returns the sectors in a cluster, or 0 for a byte that encodes none. Up to 128 the byte is the
// count itself and must be a power of two; from 0xF4 on it is a negative log2, so 0xF8 gives 2^8 =
// 256 sectors and 0xF4 gives 4096.
uint32_t sectorsPerClusterFrom(uint8_t value) {
    if (value >= 0xF4) return uint32_t{1} << (256 - value);
    return value <= 128 && std::has_single_bit(value) ? value : 0;
}

namespace {

bool isSectorSize(uint64_t bytes) {
    return std::has_single_bit(bytes) && bytes >= kMinBytesPerSector && bytes <= kMaxBytesPerSector;
}

// Records and index blocks: whole 512-byte fixup strides, a power of two, at most maxBytes.
bool isBlockSize(uint64_t bytes, uint32_t maxBytes) {
    return std::has_single_bit(bytes) && bytes >= 512 && bytes <= maxBytes;
}

// 12 limits the one-byte log2 form to 4096-byte records; a larger exponent gives 1024.
uint32_t recordBytesOf(const BootSector& b, uint32_t bytesPerCluster) {
    return sizeFromClustersField(b.clustersPerFileRecord, bytesPerCluster, 12, 1024);
}

uint32_t indexBlockBytesOf(const BootSector& b, uint32_t bytesPerCluster) {
    return sizeFromClustersField(b.clustersPerIndexBlock, bytesPerCluster, 16, 4096);
}

// The volume's bytes, 0 when the product overflows or passes what a signed offset can hold.
uint64_t volumeBytesOf(uint64_t totalSectors, uint32_t bytesPerSector) {
    uint64_t bytes = 0;
    // Both limits matter: 2^55 sectors of 512 bytes overflow 64 bits, while 2^54 of them fit but
    // make 2^63, one more than a signed offset can hold.
    if (!checkedMul<uint64_t>(totalSectors, bytesPerSector, bytes) ||
        bytes > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return 0;
    return bytes;
}

std::optional<Geometry> refused(std::string* why, const char* reason) {
    if (why) *why = reason;
    return std::nullopt;
}

}  // namespace

// The checks run in dependency order: the sector size gives the cluster size, that gives the
// record and block sizes and the cluster count, and the count bounds both LCNs. The first failure
// ends the work, so why names one reason even when several fields are bad.
std::optional<Geometry> derive(const BootSector& in, std::string* why) {
    Geometry g;
    g.bytesPerSector = in.bytesPerSector;
    if (!isSectorSize(g.bytesPerSector))
        return refused(why, "bytes per sector not a power of two of 256 to 4096");
    const uint32_t sectorsPerCluster = sectorsPerClusterFrom(in.sectorsPerCluster);
    if (sectorsPerCluster == 0) return refused(why, "sectors per cluster neither 1 to 128 nor 0xF4 to 0xFF");
    g.bytesPerCluster = sectorsPerCluster * g.bytesPerSector;  // at most 4096 * 4096
    if (!isClusterSize(g.bytesPerCluster)) return refused(why, "cluster above 2 MiB");
    g.bytesPerFileRecord = recordBytesOf(in, g.bytesPerCluster);
    if (!isBlockSize(g.bytesPerFileRecord, kMaxFileRecordBytes)) return refused(why, "file record size");
    g.bytesPerIndexBlock = indexBlockBytesOf(in, g.bytesPerCluster);
    if (!isBlockSize(g.bytesPerIndexBlock, kMaxIndexBlockBytes)) return refused(why, "index block size");
    g.totalSectors = in.totalSectors;
    g.totalBytes = volumeBytesOf(g.totalSectors, g.bytesPerSector);
    // The division drops a partial cluster at the end: 2047 sectors at 8 per cluster give 255
    // clusters. The 0 that volumeBytesOf returns for an overflow also ends up as a count of 0,
    // which is why one refusal covers both cases.
    g.clusterCount = g.totalBytes / g.bytesPerCluster;
    if (g.clusterCount == 0) return refused(why, "total sectors: not one cluster, or beyond 2^63 bytes");
    g.mftLcn = in.mftLcn;
    if (g.mftLcn >= g.clusterCount) return refused(why, "$MFT cluster outside the volume");
    g.mftMirrLcn = in.mftMirrLcn;
    if (g.mftMirrLcn >= g.clusterCount) return refused(why, "$MFTMirr cluster outside the volume");
    return g;
}

// Repairs in the same order as derive checks, each step using the values already repaired before
// it. A field that passes keeps its stored encoding, so logCorrections can find the replaced ones
// by comparing the two structures.
BootSector withDefaults(const BootSector& in, const DiskFacts& disk) {
    BootSector out = in;
    if (!isSectorSize(out.bytesPerSector))
        out.bytesPerSector = static_cast<uint16_t>(isSectorSize(disk.blockSize) ? disk.blockSize : 512);
    const uint32_t sectorBytes = out.bytesPerSector;
    uint32_t sectorsPerCluster = sectorsPerClusterFrom(out.sectorsPerCluster);
    if (sectorsPerCluster == 0 || !isClusterSize(uint64_t{sectorsPerCluster} * sectorBytes)) {
        out.sectorsPerCluster = 8;
        sectorsPerCluster = 8;
    }
    const uint32_t clusterBytes = sectorsPerCluster * sectorBytes;
    // The replacements are in the field's own encoding: 0xF6 stands for 1024 bytes here and 0xF4
    // for 4096 bytes below, whatever the cluster size.
    if (!isBlockSize(recordBytesOf(out, clusterBytes), kMaxFileRecordBytes)) out.clustersPerFileRecord = 0xF6;
    if (!isBlockSize(indexBlockBytesOf(out, clusterBytes), kMaxIndexBlockBytes))
        out.clustersPerIndexBlock = 0xF4;
    // Also true for a count whose bytes overflow, since volumeBytesOf gives 0 for it. The lower
    // bound of sectorsPerCluster keeps at least one cluster even when the disk size is 0, so LCN 0
    // is inside the volume for the fallback below.
    if (volumeBytesOf(out.totalSectors, sectorBytes) < clusterBytes) {
        const uint64_t diskBytes = std::min<uint64_t>(disk.size, std::numeric_limits<int64_t>::max());
        out.totalSectors = std::max<uint64_t>(diskBytes / sectorBytes, sectorsPerCluster);
    }
    // The mirror's first record is a copy of $MFT's own: either place leads to the table.
    const uint64_t clusters = volumeBytesOf(out.totalSectors, sectorBytes) / clusterBytes;
    // Both tests use the stored LCNs, so neither replacement can influence the other. With both
    // outside, both become 0.
    const bool mftInside = in.mftLcn < clusters, mirrorInside = in.mftMirrLcn < clusters;
    if (!mftInside) out.mftLcn = mirrorInside ? in.mftMirrLcn : 0;
    if (!mirrorInside) out.mftMirrLcn = mftInside ? in.mftLcn : 0;
    return out;
}

}  // namespace ntfs

namespace {

constexpr std::string_view kMetaFileNames[] = {"$mft",     "$mftmirr",   "$logfile", "$volume",  "$attrdef",
                                               ".",        "$bitmap",    "$boot",    "$badclus", "$secure",
                                               "$upcase",  "$extend",    "$quota",   "$objid",   "$reparse",
                                               "$usnjrnl", "$rmmetadata"};

std::string asciiLower(std::string_view s) {
    std::string r(s);
    // The cast to unsigned char is required: std::tolower is undefined for the negative values a
    // plain char can take with UTF-8 bytes.
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

}  // namespace

// Compares without regard to ASCII case and, apart from the "$txf" prefix, needs the whole name to
// match. So "$MFT" and "." are metadata names, but ".config" and "$MFT2" are not.
bool IsMetaFileName(std::string_view name) {
    if (name.empty() || (name[0] != '$' && name[0] != '.')) return false;
    const std::string lower = asciiLower(name);
    if (lower.compare(0, 4, "$txf") == 0) return true;
    return std::find(std::begin(kMetaFileNames), std::end(kMetaFileNames), lower) != std::end(kMetaFileNames);
}

// The addresses are compared as integers, because ordering pointers into unrelated objects has no
// defined result in C++. A block ending exactly at the buffer's end counts as inside, and so does
// an empty block there.
bool IsBlockInside(const void* block, const void* buffer, uint64_t blockSize, uint64_t bufferSize) {
    if (!block || !buffer) return false;
    const auto b = reinterpret_cast<uintptr_t>(block);
    const auto a = reinterpret_cast<uintptr_t>(buffer);
    uint64_t blockEnd = 0, bufferEnd = 0;
    if (!checkedAdd<uint64_t>(b, blockSize, blockEnd) || !checkedAdd<uint64_t>(a, bufferSize, bufferEnd))
        return false;
    // Matters where pointers are narrower than 64 bits: there the sums above cannot overflow
    // uint64_t but can still pass the end of the address space.
    if (blockEnd > std::numeric_limits<uintptr_t>::max() || bufferEnd > std::numeric_limits<uintptr_t>::max())
        return false;
    return b >= a && blockEnd <= bufferEnd;
}

// --- TNTFSParams ---

TNTFSParams::TNTFSParams(TDisk* disk) : fDisk(disk) {
    if (disk) {
        // Capped because the member has 16 bits; a plain cast would turn a block size of 65536
        // into 0.
        BytesPerSectorBPB = static_cast<uint16_t>(std::min<uint64_t>(disk->getBlockSize(), 0xFFFF));
        TotalBytes = disk->getSize();
    } else {
        TotalBytes = 0;
    }
    // A provisional count from the disk's size and the initial cluster size; CalcParamsFromBootB
    // and PrepareParams both replace it.
    CountOfClusters = TotalBytes / BytesPerClus;
}

// Keeps a copy, so the caller's buffer may go away afterwards. Bytes beyond a short sector stay
// zero rather than left over from an earlier one. The sizes do not change until
// CalcParamsFromBootB runs.
void TNTFSParams::setBootSector(ByteView sector) {
    fBootSector.fill(0);
    sector.copyTo(0, fBootSector.data(), std::min<uint64_t>(sector.size(), fBootSector.size()));
}

// Logs, in the words of the repair, each field the repair replaced.
void TNTFSParams::logCorrections(const ntfs::BootSector& in, const ntfs::BootSector& repaired) const {
    if (repaired.bytesPerSector != in.bytesPerSector)
        log(TLogLevel::Error, "CalcParamsFromBootB: BytesPerSectorBPB corrected: %d",
            repaired.bytesPerSector);
    if (repaired.sectorsPerCluster != in.sectorsPerCluster)
        log(TLogLevel::Error, "CalcParamsFromBootB: SectorsPerCluster corrected: %d",
            ntfs::sectorsPerClusterFrom(repaired.sectorsPerCluster));
    // Needed because the two size fields are encoded: the lines below log bytes, such as 1024,
    // instead of the stored 0xF6.
    const auto geometry = ntfs::derive(repaired);
    if (!geometry) return;
    if (repaired.clustersPerFileRecord != in.clustersPerFileRecord)
        log(TLogLevel::Error, "CalcParamsFromBootB: BytesPerFileRecord corrected: %d",
            geometry->bytesPerFileRecord);
    if (repaired.clustersPerIndexBlock != in.clustersPerIndexBlock)
        log(TLogLevel::Error, "CalcParamsFromBootB: BytesPerIndexBlock corrected: %d",
            geometry->bytesPerIndexBlock);
    if (repaired.totalSectors != in.totalSectors)
        log(TLogLevel::Error,
            "CalcParamsFromBootB: error: lTotalSectors<=0; corrected to disk.size div BytesPerSectorBPB=%d",
            repaired.totalSectors);
    if (repaired.mftLcn != in.mftLcn)
        log(TLogLevel::Error, "CalcParamsFromBootB: MetaMftStartLcn %d outside the volume; corrected: %d",
            in.mftLcn, repaired.mftLcn);
    if (repaired.mftMirrLcn != in.mftMirrLcn)
        log(TLogLevel::Error,
            "CalcParamsFromBootB: MetaMftMirrorStartLcn %d outside the volume; corrected: %d", in.mftMirrLcn,
            repaired.mftMirrLcn);
}

// The result tells whether the stored sector was accepted as it is, not whether the sizes were
// set: after a successful repair it is false, yet the members hold the repaired geometry.
// fBootSectorValid keeps the same answer.
bool TNTFSParams::CalcParamsFromBootB() {
    const std::string diskName = fDisk ? fDisk->getName() : std::string();
    ntfs::DiskFacts disk;
    if (fDisk) {
        // A block size above 65535 becomes 0xFFFF, which is no power of two, so withDefaults falls
        // back to 512 if it needs a sector size.
        disk.blockSize = static_cast<uint32_t>(std::min<uint64_t>(fDisk->getBlockSize(), 0xFFFF));
        disk.size = fDisk->getSize();
    }
    log(TLogLevel::Debug, "CalcParamsFromBootB: entered for NTFS volume %s, TotalBytes=%d --------------",
        diskName, TotalBytes);
    bool valid = false;
    try {
        // Dereferenced without a test, which relies on fBootSector holding at least
        // kBootSectorSize bytes; a shorter view is the one input parseBootSector refuses.
        const ntfs::BootSector boot =
            *ntfs::parseBootSector(ByteView(fBootSector.data(), fBootSector.size()));
        std::string why;
        std::optional<ntfs::Geometry> g = ntfs::derive(boot, &why);
        valid = g.has_value();
        if (!valid) {
            log(TLogLevel::Warning, "CalcParamsFromBootB: boot sector refused: %s", why);
            const ntfs::BootSector repaired = ntfs::withDefaults(boot, disk);
            logCorrections(boot, repaired);
            g = ntfs::derive(repaired, &why);
            if (!g) throw std::logic_error("repaired boot sector refused: " + why);
        }
        BytesPerSectorBPB = static_cast<uint16_t>(g->bytesPerSector);
        BytesPerClus = g->bytesPerCluster;
        BytesPerFileRecord = g->bytesPerFileRecord;
        log(TLogLevel::Debug, "CalcParamsFromBootB: BytesPerFileRecord= %d (typ. 1024)", BytesPerFileRecord);
        BytesPerIndexBlock = g->bytesPerIndexBlock;
        log(TLogLevel::Debug, "CalcParamsFromBootB: BytesPerIndexBlock= %d (typ. 4096)", BytesPerIndexBlock);
        TotalBytes = g->totalBytes;
        // A difference is only logged, and the boot sector's figure stays in use. NTFS does not
        // count the sector of its backup boot sector, so a partition is normally a little larger
        // than this. Without a disk, disk.size is 0 and the line is logged too.
        if (TotalBytes != disk.size)
            log(TLogLevel::Warning,
                "CalcParamsFromBootB: warning: TotalSectors*BytesPerSector <> volume.disk.size: %d<>%d",
                TotalBytes, disk.size);
        // Records are often smaller than a cluster: 1024 / 4096 is 0, raised to 1, while 1024-byte
        // records on 512-byte clusters take 2.
        ClusPerFileRecordMinOneClus = std::max<uint32_t>(1, BytesPerFileRecord / BytesPerClus);
        CountOfClusters = g->clusterCount;
        log(TLogLevel::Debug,
            "CalcParamsFromBootB: ClusPerFileRecordMinOneClus=%d; totalBytes=%d, totalSectors=%d, "
            "countOfClusters=%d",
            ClusPerFileRecordMinOneClus, TotalBytes, g->totalSectors, CountOfClusters);
        MetaMftStartLcn = g->mftLcn;
        MetaMftMirrorStartLcn = g->mftMirrLcn;
        log(TLogLevel::Debug, "CalcParamsFromBootB: MetaMftStartLcn=%d; MetaMftMirrorStartLcn=%d",
            MetaMftStartLcn, MetaMftMirrorStartLcn);

        if (!valid)
            log(TLogLevel::Error, "CalcParamsFromBootB: boot sector seems to be invalid!");
        else
            OutputValuesToLog();
    } catch (const std::exception& e) {
        logException(e, "CalcParamsFromBootB: BLOCK1-EXCEPTION occured: %s at address: %p");
        // An exception may come after valid was set to true, so it is taken back here. Members
        // assigned before the exception keep their new values.
        valid = false;
    }
    fBootSectorValid = valid;
    log(TLogLevel::Debug, "CalcParamsFromBootB: done");
    return valid;
}

// Sets the sizes without a boot sector, replacing each impossible one with a common default
// instead of failing. BytesPerSectorBPB, the stored sector and fBootSectorValid are left as they
// were.
void TNTFSParams::PrepareParams(uint32_t bytesPerFileRecord, uint32_t bytesPerIndexBlock,
                                uint32_t bytesPerClus, uint64_t totalBytes) {
    // Any cluster size a boot sector may give (up to 2 MiB), and a power of two: the lost-file scan
    // passes what it found in records, the volume what its allocation block became.
    if (!ntfs::isClusterSize(bytesPerClus)) {
        log(TLogLevel::Debug, "Prepareparams: aBytesPerClus=%d is wrong. Correcting to 4096.", bytesPerClus);
        bytesPerClus = 4096;
    }
    BytesPerClus = bytesPerClus;
    BytesPerIndexBlock = bytesPerIndexBlock;
    // Any multiple of 512 up to the maximum is accepted, a looser rule than the power of two that
    // derive demands.
    if (BytesPerIndexBlock == 0 || BytesPerIndexBlock % 512 != 0 ||
        BytesPerIndexBlock > ntfs::kMaxIndexBlockBytes) {
        BytesPerIndexBlock = 4096;
        log(TLogLevel::Debug, "PrepareParams: BytesPerIndexBlock=0 corrected to BytesPerIndexBlock=%d",
            BytesPerIndexBlock);
    }
    // Callers pass sizes they found on the disk or their own defaults; an impossible one would only size
    // record buffers, so it falls back to the common size.
    if (bytesPerFileRecord == 0 || bytesPerFileRecord % 512 != 0 ||
        bytesPerFileRecord > ntfs::kMaxFileRecordBytes)
        bytesPerFileRecord = 1024;
    BytesPerFileRecord = bytesPerFileRecord;
    ClusPerFileRecordMinOneClus = std::max<uint32_t>(1, BytesPerFileRecord / BytesPerClus);
    // The arguments carry no position for the table, so LCNs from an earlier boot sector are
    // cleared rather than kept beside sizes they do not belong to.
    MetaMftStartLcn = 0;
    MetaMftMirrorStartLcn = 0;
    TotalBytes = totalBytes;
    CountOfClusters = TotalBytes / BytesPerClus;
}

void TNTFSParams::OutputValuesToLog() const {
    log(TLogLevel::Debug, "OutputValuesToLog: BytesPerSectorBPB=%d, BytesPerClus=%d", BytesPerSectorBPB,
        BytesPerClus);
    log(TLogLevel::Debug, "OutputValuesToLog: BytesPerIndexBlock=%d, BytesPerFileRecord=%d",
        BytesPerIndexBlock, BytesPerFileRecord);
    log(TLogLevel::Debug, "OutputValuesToLog: ClusPerFileRecordMinOneClus=%d", ClusPerFileRecordMinOneClus);
    log(TLogLevel::Debug, "OutputValuesToLog: MetaMftStartLcn=%d, MetaMftMirrorStartLcn=%d", MetaMftStartLcn,
        MetaMftMirrorStartLcn);
    log(TLogLevel::Debug, "OutputValuesToLog: TotalBytes=%d, CountOfClusters=%d", TotalBytes,
        CountOfClusters);
}

// NTFS keeps its backup boot sector right after the last sector it counts, so the offset is the
// volume's start plus TotalBytes: a volume at 1048576 with 2047 sectors of 512 bytes gives
// 2096640. A negative start or a sum beyond int64_t gives -1. TotalBytes should come from a boot
// sector here, since a disk's full size can already include the backup.
int64_t TNTFSParams::backupBootSectorOffsetFor(int64_t volumeOffset) const {
    if (volumeOffset < 0 || TotalBytes > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return -1;
    int64_t ofs = 0;
    if (!checkedAdd<int64_t>(volumeOffset, static_cast<int64_t>(TotalBytes), ofs)) return -1;
    return ofs;
}

}  // namespace salvor
