/*
 * Describes a disk as a flat list of key and value rows, and turns such a list into text.
 * diskInfoRows drives the work: it takes the disk's own rows from diskOwnRows, then calls
 * mountedVolumeRows for the disk and for each partition in turn. That function mounts a file
 * system and hands it to volumeRows, which picks one of the add...Rows helpers by the volume's
 * class. The helpers append to the caller's vector, so the order of the calls is the order on
 * screen. Rows hold plain strings and untranslated keys, so they stay valid after the volume they
 * describe is gone.
 */
#include "ui/tools/disk_info_rows.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "core/byte_view.h"
#include "core/engine_utils.h"
#include "core/language.h"
#include "core/logger.h"
#include "core/time_stamp.h"
#include "disk/bad_block_man.h"
#include "disk/disk.h"
#include "disk/image_disk.h"
#include "disk/linux_disk.h"
#include "disk/partition.h"
#include "disk/raid_disk.h"
#include "engine/mounter.h"
#include "engine/volume.h"
#include "fs/ext/ext_volume.h"
#include "fs/fat/fat_layout.h"
#include "fs/fat/fat_table.h"
#include "fs/fat/fat_volume.h"
#include "fs/hfs/hfs_volume.h"
#include "fs/iso/iso_volume.h"
#include "fs/ntfs/ntfs_volume.h"

namespace salvor {

namespace {

std::string flag(bool on) {
    return on ? "1" : "0";
}

std::string num(uint64_t value) {
    return std::to_string(value);
}

std::string snum(int64_t value) {
    return std::to_string(value);
}

// A text field of a descriptor with all its bytes: padding blanks stay, a NUL shows as a blank, any other
// byte outside 32..126 as "#" and its code.
std::string fieldText(const std::vector<uint8_t>& bytes, size_t at, size_t length) {
    // The loop ends at the field's end or at the end of the bytes, whichever comes first, so a
    // short buffer gives a shorter text and a start past the end gives an empty one. The bytes 65,
    // 0, 233 come out as "A #233".
    std::string text;
    for (size_t i = at; i < at + length && i < bytes.size(); ++i) {
        const uint8_t c = bytes[i];
        if (c == 0)
            text += ' ';
        else if (c < 32 || c > 126)
            text += "#" + std::to_string(c);
        else
            text += static_cast<char>(c);
    }
    return text;
}

void addFatRows(TFATVolume& fat, std::vector<InfoRow>& rows) {
    rows.push_back({"diskinfo_FATBlockCount", num(fat.getBlockCount())});
    rows.push_back({"diskinfo_FATClusterCount", num(fat.getCountOfClusters())});
    rows.push_back({"diskinfo_FATRootDirSize", num(fat.getRootDirSize())});
    rows.push_back({"diskinfo_FATRootDirCluster", num(fat.getRootDirCluster())});
    rows.push_back({"diskinfo_FATRootDirOfs", snum(fat.getRootDirOfs())});
    rows.push_back({"diskinfo_FATDataOfs", snum(fat.getVolDataOfs())});
    rows.push_back({"diskinfo_FATType", FatTypeName(fat.getFatType())});
    // A volume may have no FAT object; the row is still written then, with 0, so that the row is
    // present for every FAT volume.
    rows.push_back({"diskinfo_FATUseNo", snum(fat.getFAT() ? fat.getFAT()->getUseFat() : 0)});
    rows.push_back({"diskinfo_FATenableReverseLookupTable", flag(fat.hasReverseLookupTable())});
}

void addNtfsRows(TNTFSVolume& ntfs, std::vector<InfoRow>& rows) {
    const TNTFSParams& p = ntfs.ntfsParams();
    // Clusters listed in $BadClus are passed over when the volume found that list.
    rows.push_back({"diskinfo_NTFSSkipBadMarkedClus", flag(ntfs.getBadClusAttr() != nullptr)});
    rows.push_back({"diskinfo_NTFSclusbitmapsize", snum(ntfs.getClusBitmapSize())});
    rows.push_back({"diskinfo_NTFSBootSeecValid", flag(p.bootSectorValid())});
    rows.push_back({"diskinfo_NTFSBytesPerClus", num(p.BytesPerClus)});
    rows.push_back({"diskinfo_NTFSBytesPerFileRecord", num(p.BytesPerFileRecord)});
    rows.push_back({"diskinfo_NTFSBytesPerIndexBlock", num(p.BytesPerIndexBlock)});
    rows.push_back({"diskinfo_NTFSMetaMftStartLcn", snum(static_cast<int64_t>(p.MetaMftStartLcn))});
    rows.push_back(
        {"diskinfo_NTFSMetaMftMirrorStartLcn", snum(static_cast<int64_t>(p.MetaMftMirrorStartLcn))});
    rows.push_back({"diskinfo_NTFSCountOfClusters", snum(static_cast<int64_t>(p.CountOfClusters))});
    const TDisk* disk = ntfs.getDisk();
    // The fallback to 512 keeps the division below from a null disk or a block size of zero. With
    // 1048576 total bytes, a disk of 4096-byte blocks shows 256 sectors, and one without a usable
    // block size shows 2048.
    const uint64_t blockSize = disk && disk->getBlockSize() > 0 ? disk->getBlockSize() : 512;
    rows.push_back({"diskinfo_NTFSTotalSectors", snum(static_cast<int64_t>(p.TotalBytes / blockSize))});
}

void addHfsRows(THFSVolume& hfs, std::vector<InfoRow>& rows) {
    rows.push_back({"diskinfo_HFSVolumeNameFound", flag(hfs.volumeNameFound())});
    rows.push_back({"diskinfo_HFSAllocBlockCount", num(hfs.header().totalBlocks)});
    // The reader follows folders without recursion: it has no depth counter to show.
    rows.push_back({"diskinfo_HFSRFARecursiveCounter", "0"});
    rows.push_back({"diskinfo_HFSRecCatFileNodeSize", num(hfs.catalogNodeSize())});
    rows.push_back({"diskinfo_HFSAllocFileContentsSize", num(hfs.header().allocationFile.logicalSize)});
    rows.push_back({"diskinfo_HFSVolumeHeaderOfs", num(static_cast<uint64_t>(hfs.getHeaderOffset()))});
}

void addExtRows(TEXT2Volume& ext, std::vector<InfoRow>& rows) {
    const ext::Geometry& g = ext.geometry();
    const ext::Superblock& sb = ext.superblock();
    rows.push_back({"diskinfo_EXT2superblockofs", num(static_cast<uint64_t>(ext.getSuperblockOffset()))});
    // Just the low 16 bits are shown here, the width the superblock has for its group number.
    // Group 65537 would give 1 in this row, while the last row of this function shows the number
    // in full.
    rows.push_back({"diskinfo_EXT2blockgroupno", num(g.groupNumber & 0xFFFF)});
    rows.push_back({"diskinfo_EXT2SparseSuper", flag(g.sparseSuper)});
    rows.push_back({"diskinfo_EXT2RevMajor", num(sb.majorRevision)});
    rows.push_back({"diskinfo_EXT2RevMinor", num(sb.minorRevision)});
    rows.push_back({"diskinfo_EXT2blockcount", num(g.blockCount)});
    rows.push_back({"diskinfo_EXT2INodesPerGroup", num(g.inodesPerGroup)});
    rows.push_back({"diskinfo_EXT2BlocksPerGroup", num(g.blocksPerGroup)});
    rows.push_back({"diskinfo_EXT2BlockGroups", num(g.groupCount)});
    rows.push_back({"diskinfo_EXT2INodeSize", num(g.inodeSize)});
    rows.push_back({"diskinfo_EXT2InodesCount", num(g.inodesCount)});
    // The descriptors read are those that follow the superblock copy used.
    rows.push_back({"diskinfo_EXT2useBlockGroupNoForDescriptors", num(g.groupNumber)});
}

void addIsoRows(TISOVolume& iso, std::vector<InfoRow>& rows) {
    const std::vector<uint8_t>& d = iso.primaryDescriptorBytes();
    // This one check covers the fixed offsets used below, the highest of which is 1041. The plain
    // indexing and the date pointers have no bounds check of their own, so it must stay ahead of
    // them. A missing or short descriptor gives no ISO rows at all.
    if (d.size() < iso::kSectorSize) return;
    const ByteView v(d);
    const auto text = [&](const char* key, size_t at, size_t length) {
        rows.push_back({key, fieldText(d, at, length)});
    };
    // Reads 17 bytes from the offset on. The four dates lie back to back: 813, 830, 847 and 864,
    // the last ending at 880, just before the version byte at 881. A date that is unset or
    // malformed reaches UnixTimeToText as 0.
    const auto date = [&](const char* key, size_t at) {
        rows.push_back({key, UnixTimeToText(IsoDescriptorDateToUnix(d.data() + at))});
    };
    rows.push_back({"diskinfo_ISOVD_typ", num(d[0])});
    text("diskinfo_ISOstd_id", 1, 5);
    rows.push_back({"diskinfo_ISOvd_vers", num(d[6])});
    text("diskinfo_ISOsys_id", 8, 32);
    text("diskinfo_ISOvol_id", 40, 32);
    // ISO 9660 stores these numbers twice, low byte first and then high byte first, so reading the
    // first copy is enough. That is why a 32-bit field takes 8 bytes (132 to 139, with the next at
    // 140) and a 16-bit one takes 4 (120, 124, 128). The two path table locations at 140 and 144
    // are single values, stored low byte first.
    rows.push_back({"diskinfo_ISOvol_spc_size", num(v.le32(80))});
    rows.push_back({"diskinfo_ISOvol_set_size", num(v.le16(120))});
    rows.push_back({"diskinfo_ISOvol_seq_nr", num(v.le16(124))});
    rows.push_back({"diskinfo_ISOlog_blc_size", num(v.le16(128))});
    rows.push_back({"diskinfo_ISOpth_tb_size", num(v.le32(132))});
    rows.push_back({"diskinfo_ISOtyp_path_tb", num(v.le32(140))});
    rows.push_back({"diskinfo_ISOopt_path_tb", num(v.le32(144))});
    text("diskinfo_ISOvol_set_id", 190, 128);
    text("diskinfo_ISOpubl_id", 318, 128);
    text("diskinfo_ISOdata_prep_id", 446, 128);
    text("diskinfo_ISOappl_id", 574, 128);
    text("diskinfo_ISOc_file_id", 702, 37);
    text("diskinfo_ISOabstr_file_id", 739, 37);
    text("diskinfo_ISObibl_file_id", 776, 37);
    date("diskinfo_ISOvol_creat_datime", 813);
    date("diskinfo_ISOvol_mod_datime", 830);
    date("diskinfo_ISOvol_expi_datime", 847);
    date("diskinfo_ISOvol_eff_datime", 864);
    rows.push_back({"diskinfo_ISOfile_struct_ver", num(d[881])});
    // The XA fields lie inside the descriptor's application area. They are shown without a test of
    // the signature, so on a disc without XA data these three rows show whatever bytes are there.
    text("diskinfo_ISOxa_sign", 1024, 8);
    rows.push_back({"diskinfo_ISOxa_flags", num(v.le16(1032))});
    text("diskinfo_ISOstartup_dir", 1034, 8);
}

void addRaidRows(const TRAIDDisk& raid, std::vector<InfoRow>& rows) {
    // Comes before the test for an empty set, so a set whose parameters name no disks still shows
    // its product ID, and nothing else of its kind.
    rows.push_back({"diskinfo_RaidProductID", displayText(raid.productID())});
    const TRAIDParameters& p = raid.parameters();
    if (p.diskCount() == 0) return;
    // Limits the loop, and so the indexes given to diskAt and getFirstSector, to kMaxRAIDDisks.
    // The row with the number of disks shows the count as stored, without this limit.
    const uint32_t count = std::min<uint32_t>(p.diskCount(), kMaxRAIDDisks);
    std::string order, firstSectors;
    for (uint32_t i = 0; i < count; ++i) {
        // A separator follows each entry, the last one too: the disks 0, 2, 1 give "0, 2, 1, ".
        // Both lists are built in the same pass, so their entries match by position.
        order += std::to_string(p.diskAt(i)) + ", ";
        firstSectors += std::to_string(static_cast<int64_t>(p.getFirstSector(i))) + ", ";
    }
    rows.push_back({"diskinfo_RaidType", RAIDTypeName(p.type())});
    rows.push_back({"diskinfo_RaidNumOfRotDisks", num(p.diskCount())});
    rows.push_back({"diskinfo_RaidRotationTranslation", order});
    rows.push_back({"diskinfo_RaidStripeSectors", num(static_cast<uint64_t>(p.stripeSectors()))});
    rows.push_back({"diskinfo_RaidParityRotation", ParityRotationName(p.parityRotation())});
    rows.push_back({"diskinfo_RaidFirstSectors", firstSectors});
}

}  // namespace

std::string displayText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Where char is signed, a byte of 128 or more would be negative and count as below 32.
        // Through the unsigned type such bytes pass unchanged, which keeps UTF-8 names readable,
        // unlike in fieldText. A line feed between A and B gives "A#10B".
        const auto c = static_cast<uint8_t>(ch);
        if (c < 32 || c == 127)
            out += "#" + std::to_string(c);
        else
            out += ch;
    }
    return out;
}

// The caller must give 17 readable bytes, as no length is passed. Sixteen digits are read into
// seven fields, the ranges are checked, and the result is moved to UTC by the zone byte.
uint32_t IsoDescriptorDateToUnix(const uint8_t* date) {
    int fields[7] = {};  // year, month, day, hour, minute, second, hundredths
    static constexpr int kWidths[7] = {4, 2, 2, 2, 2, 2, 2};
    const uint8_t* p = date;
    for (int f = 0; f < 7; ++f) {
        for (int i = 0; i < kWidths[f]; ++i, ++p) {
            // The first byte that is no digit ends the work with 0, so a field filled with blanks
            // or NULs counts as unset. The hundredths must be digits as well, though their value
            // is not used afterwards.
            if (*p < '0' || *p > '9') return 0;
            // Builds the number digit by digit: "2024" goes through 2, 20, 202 and 2024.
            fields[f] = fields[f] * 10 + (*p - '0');
        }
    }
    const int year = fields[0], month = fields[1], day = fields[2];
    // A date of sixteen "0" characters passes the digit test and is caught here by its year of 0.
    // The day is compared with 31 whatever the month is.
    if (year == 0 || month < 1 || month > 12 || day < 1 || day > 31 || fields[3] > 23 || fields[4] > 59 ||
        fields[5] > 59)
        return 0;
    // Note the order of the arguments: day, month and year, then second, minute and hour, the
    // reverse of their order in the fields. A result of 0 is taken as no date.
    const uint32_t utc = EncodeUnixTime(day, month, year, fields[5], fields[4], fields[3]);
    if (utc == 0) return 0;
    // The zone: signed quarter hours east of UTC, -48 to 52.
    const int zone = static_cast<int8_t>(date[16]);
    if (zone < -48 || zone > 52) return utc;
    // East of UTC the local time is ahead, so the offset is taken away: 12:00 with zone 4 loses
    // 3600 seconds and gives 11:00 UTC, while zone -20 adds 18000. The sum is made in 64 bits so
    // that a result below zero or above 32 bits is seen and becomes 0 instead of wrapping round.
    const int64_t seconds = int64_t{utc} - int64_t{zone} * 15 * 60;
    return seconds > 0 && seconds <= UINT32_MAX ? static_cast<uint32_t>(seconds) : 0;
}

std::vector<InfoRow> diskOwnRows(const TDisk& disk) {
    std::vector<InfoRow> rows;
    rows.push_back({"diskinfo_name", displayText(disk.getName())});
    rows.push_back({"diskinfo_id", displayText(disk.getID())});
    rows.push_back({"diskinfo_disktype", DiskTypeName(disk.getDiskType())});
    rows.push_back({"diskinfo_parttype", PartitionTypeName(disk.getPartType())});
    rows.push_back({"diskinfo_disksize", FormatSize(disk.getSize())});
    rows.push_back({"diskinfo_diskbytesize", num(disk.getSize())});
    rows.push_back({"diskinfo_blockcount", num(disk.getBlockCount())});
    rows.push_back({"diskinfo_blocksize", num(disk.getBlockSize())});
    rows.push_back({"diskinfo_ParentBaseBlock", num(disk.getParentBaseBlock())});
    rows.push_back({"diskinfo_physicalblockofs", num(disk.getPhysicalBlockOfs())});
    rows.push_back({"diskinfo_physicalblocksize", num(disk.getPhysicalBlockSize())});
    rows.push_back({"diskinfo_devicepath", displayText(disk.getDevicePath())});
    rows.push_back({"diskinfo_mountpoint", displayText(disk.getMountPoint())});
    rows.push_back({"diskinfo_interface", displayText(disk.getInterface())});
    rows.push_back({"diskinfo_isfilteredDisk", flag(disk.getIsFilteredDisk())});
    if (disk.getIsFilteredDisk())
        rows.push_back({"diskinfo_FilteredDiskType", GetDiskClassName(disk.getFilteredDisk())});
    rows.push_back({"diskinfo_lockcount", snum(disk.getLockCount())});
    rows.push_back({"diskinfo_lost", flag(disk.isLost())});
    rows.push_back({"diskinfo_iswholePhysicalDisk", flag(disk.isWholePhysicalDisk())});
    rows.push_back({"diskinfo_errorcounter", num(disk.getErrorCounter())});
    rows.push_back({"diskinfo_filesystemoffset", num(disk.getFileSystemOffset())});
    rows.push_back({"diskinfo_AutoAddBadBlocks", flag(disk.AutoAddBadBlocks())});
    rows.push_back({"diskinfo_AutoSkipBadBlocks", flag(disk.AutoSkipBadBlocks())});
    rows.push_back({"diskinfo_FastBadBlockSkipping", flag(disk.FastBadBlockSkipping())});
    // The row appears just when there are bad blocks; a count of 0 adds none.
    if (const int32_t bad = disk.badBlockMan().getCount(); bad > 0)
        rows.push_back({"diskinfo_badblockcount", snum(bad)});

    // The kind is judged by the disk that getFilteredDisk gives, not by the one passed in, so a
    // filter over a device or an image still gets the rows of what lies below it. If that is null
    // or of another class, the casts all fail and no rows of a kind follow.
    const TDisk* kind = disk.getFilteredDisk();
    if (const auto* device = dynamic_cast<const TLinuxDisk*>(kind)) {
        const std::string mountPoint = device->getMountPoint();
        rows.push_back({"diskinfo_UseIOCTLscsi", flag(device->UseIOCTLscsi)});
        rows.push_back({"diskinfo_Mounted", flag(!mountPoint.empty())});
        // The system volume is recognized by its mount point alone, which has to be exactly "/".
        rows.push_back({"diskinfo_IsSystemVolume", flag(mountPoint == "/")});
    } else if (const auto* image = dynamic_cast<const TImageDisk*>(kind)) {
        rows.push_back({"diskinfo_imagefilename", displayText(image->imageFileName())});
    } else if (const auto* raid = dynamic_cast<const TRAIDDisk*>(kind)) {
        addRaidRows(*raid, rows);
    }
    return rows;
}

// The type is just shown as text; which helper runs depends on the object's class. A volume of a
// class not listed in the chain gets the common rows alone. A new file system therefore needs its
// own branch here.
std::vector<InfoRow> volumeRows(TVolume& volume, TFileSystemType type) {
    std::vector<InfoRow> rows;
    rows.push_back({"diskinfo_volumename", displayText(volume.getName())});
    rows.push_back({"diskinfo_volumefs", FileSystemTypeName(type)});
    if (const TDisk* disk = volume.getDisk())
        rows.push_back({"diskinfo_volumedisk", displayText(disk->getName())});
    rows.push_back({"diskinfo_volumeallocblocksize", snum(volume.getAllocBlockSize())});
    rows.push_back({"diskinfo_volumeDiskOffset", snum(volume.getDiskOffset())});
    rows.push_back({"diskinfo_volumeFirstAllocBlockOfs", snum(volume.getFirstAllocBlockOfs())});
    rows.push_back({"diskinfo_volumeUseMarkerBitmap", flag(volume.getUseMarkerBitmap())});
    if (auto* fat = dynamic_cast<TFATVolume*>(&volume))
        addFatRows(*fat, rows);
    else if (auto* ntfs = dynamic_cast<TNTFSVolume*>(&volume))
        addNtfsRows(*ntfs, rows);
    else if (auto* hfs = dynamic_cast<THFSVolume*>(&volume))
        addHfsRows(*hfs, rows);
    else if (auto* ext = dynamic_cast<TEXT2Volume*>(&volume))
        addExtRows(*ext, rows);
    else if (auto* iso = dynamic_cast<TISOVolume*>(&volume))
        addIsoRows(*iso, rows);
    return rows;
}

// The mounted volume belongs to a local pointer, so it is freed on every way out, also when an
// exception is thrown. The rows hold copies of its values and can outlive it.
std::vector<InfoRow> mountedVolumeRows(TDisk& disk, TRecoveryMounter& mounter) {
    Logger().Log(TLogLevel::Info, "TFormDiskInfo.ShowVolumeInfo");
    Logger().LogFmt(TLogLevel::Info, "TFormDiskInfo.aDisk: %s", displayText(disk.getName()));
    TFileSystemType type = TFileSystemType::None;
    std::unique_ptr<TVolume> volume;
    try {
        // Both the result and the pointer are tested, since the volume is dereferenced below. A
        // disk without a known file system is an ordinary case and gives an empty list.
        if (!mounter.automount(&disk, false, type, volume) || !volume) return {};
        Logger().LogFmt(TLogLevel::Info, "TFormDiskInfo.aDisk: %s successfully mounted",
                        displayText(disk.getName()));
        return volumeRows(*volume, type);
    } catch (const std::exception& e) {
        // The exception ends here, so a file system that fails to mount or to give its values does
        // not keep diskInfoRows from going on to the next partition.
        logException(e, "TFormDiskInfo.ShowVolumeInfo: %s at %p");
        return {};
    }
}

std::vector<InfoRow> diskInfoRows(TDisk& disk, TRecoveryMounter& mounter, const std::function<bool()>& stop,
                                  const std::function<void(int done, int total)>& progress) {
    // Calling an empty std::function throws, so a caller that passes no stop function is answered
    // with false here.
    const auto stopped = [&stop] { return stop && stop(); };
    std::vector<InfoRow> rows = diskOwnRows(disk);
    const uint32_t partitions = disk.getPartitionCount();
    // Counts mounts, not partitions: the disk itself is tried first, then each partition. Three
    // partitions make a total of 4, and progress runs from 0 to 4.
    const int total = static_cast<int>(partitions) + 1;
    const auto append = [&rows](std::vector<InfoRow> more) {
        rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    };
    if (progress) progress(0, total);
    // Stopping is looked at just between mounts, so a stop asked for during a mount takes effect
    // once that mount is over. The list then ends without the empty closing rows.
    if (stopped()) return rows;
    append(mountedVolumeRows(disk, mounter));
    rows.push_back({});
    if (progress) progress(1, total);
    if (partitions > 0) {
        rows.push_back({"diskinfo_numberofPartitions", num(partitions)});
        for (uint32_t i = 0; i < partitions; ++i) {
            if (stopped()) return rows;
            TDisk* part = disk.getPartition(i);
            // A missing partition ends the list; the row with the number of partitions, written
            // before, keeps the full count.
            if (!part) break;
            rows.push_back({"diskinfo_partitionNo", num(i)});
            rows.push_back({"diskinfo_name", displayText(part->getName())});
            rows.push_back({"diskinfo_id", displayText(part->getID())});
            rows.push_back({"diskinfo_parentBaseBlock", num(part->getParentBaseBlock())});
            if (const auto* p = dynamic_cast<const TPartition*>(part)) {
                rows.push_back({"diskinfo_FirstBlock", num(p->firstBlock())});
                rows.push_back({"diskinfo_LastBlock", num(p->lastBlock())});
            }
            append(mountedVolumeRows(*part, mounter));
            rows.push_back({});
            // At index i the disk and i + 1 partitions are done, hence i + 2. The first partition
            // reports 2, and the last reports the total.
            if (progress) progress(static_cast<int>(i) + 2, total);
        }
    }
    // The table is laid out for the disk's own rows and two more: those left unused stay at its end.
    rows.push_back({});
    if (partitions == 0) rows.push_back({});
    return rows;
}

std::string diskInfoText(const std::string& diskName, const std::vector<InfoRow>& rows) {
    try {
        std::string text = trFmt("diskinfo_dumpheader", displayText(diskName)) + "\r\n\r\n";
        text += tr("diskinfo_columnproperty") + ": " + tr("diskinfo_columnvalue") + "\r\n";
        for (const InfoRow& row : rows) {
            // A row without a key gets no colon, so an empty row becomes a bare line end and parts
            // the blocks in the text as it does in the table.
            if (!row.key.empty()) text += tr(row.key) + ": ";
            text += row.value + "\r\n";
        }
        return text;
    } catch (const std::exception& e) {
        // A failure while the text is built gives an empty text, not the part already made.
        logException(e, "TFormDiskInfo: the table as text: %s at %p");
        return {};
    }
}

}  // namespace salvor
