// The disk information rows of images made by mkfs tools, compared with what The Sleuth Kit (mmls,
// fsstat) and ntfs-3g (ntfsinfo) say of the same images; and the window that shows them.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTableWidget>
#include <fstream>
#include <sstream>

#include "core/settings_sandbox.h"  // tests/core
#include "core/time_stamp.h"
#include "disk/disk_manager.h"
#include "disk/image_disk.h"
#include "disk/raid_disk.h"
#include "engine/mounter.h"
#include "support/captured_log.h"
#include "support/fixture_images.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/progress_dialog.h"
#include "ui/tools/disk_info_rows.h"
#include "ui/tools/disk_info_window.h"

using namespace salvor;

namespace {

// An empty path means the image could not be had, and whyNot then holds the reason, which the
// tests give when they skip.
std::string diskInfoImage(const std::string& name, std::string* whyNot) {
    return test::fixtureImage("make_diskinfo_images.sh", test::fixtureFolder("diskinfo"), name, whyNot);
}

// A file that cannot be opened gives an empty text and no error here. The lookups below then find
// no key, so it shows up as a failed comparison in the test.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text after "key" on the first line that holds it, without the blanks around it.
std::string after(const std::string& text, const std::string& key) {
    // The key may stand anywhere in a line, and the first match in the whole text wins. A key that
    // also occurs inside an earlier, longer label would pick up that label's value.
    const size_t at = text.find(key);
    if (at == std::string::npos) return {};
    // For "Cluster Size: 2048" and a line end, the key takes 13 characters and the line end stands
    // at 18, so 18 - 0 - 13 = 5 characters are cut: " 2048". On a last line without a line end the
    // count becomes huge, and substr stops at the end of the text.
    std::string value = text.substr(at + key.size(), text.find('\n', at) - at - key.size());
    // A value of blanks only becomes empty here, since npos as the count erases all of it. The
    // next line then gets npos + 1 = 0 and erases nothing more.
    value.erase(0, value.find_first_not_of(" \t"));
    // The carriage return is in this set but not in the one above, because it can only stand at
    // the line's end.
    value.erase(value.find_last_not_of(" \t\r") + 1);
    return value;
}

// "a - b" after the key: b.
uint64_t rangeEnd(const std::string& text, const std::string& key) {
    // "0 - 20479" gives 20479. A missing key or a text without " - " gives UINT64_MAX, and the
    // callers that add 1 then compare with 0, which no real count equals.
    const std::string range = after(text, key);
    const size_t dash = range.find(" - ");
    return dash == std::string::npos ? UINT64_MAX : std::stoull(range.substr(dash + 3));
}
// stoull stops at the first character that is no digit, so "64 - 95" gives 64, and a line with a
// single number works as well. A missing key gives UINT64_MAX.
uint64_t rangeStart(const std::string& text, const std::string& key) {
    const std::string range = after(text, key);
    return range.empty() ? UINT64_MAX : std::stoull(range);
}

// Only blanks at the end go. A text of blanks only becomes empty, because find_last_not_of gives
// npos and npos + 1 is 0.
std::string trimmed(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// The rows split where each partition begins: part 0 is the disk, part i + 1 partition i.
std::vector<std::vector<InfoRow>> sections(const std::vector<InfoRow>& rows) {
    // Part 0 exists from the start, so the disk's rows have a place even when no partition
    // follows.
    std::vector<std::vector<InfoRow>> parts(1);
    for (const InfoRow& row : rows) {
        // The row that opens a part is also its first row. Nothing closes the last part, so rows
        // that come after the last partition's own, such as unused empty ones, are counted with
        // it.
        if (row.key == "diskinfo_partitionNo") parts.emplace_back();
        parts.back().push_back(row);
    }
    return parts;
}

// The first row with the key wins, so rows of several partitions must be split by sections()
// first. A missing row gives a text that names the key, which makes a failed comparison tell which
// row was absent.
std::string valueOf(const std::vector<InfoRow>& rows, const std::string& key) {
    for (const InfoRow& row : rows)
        if (row.key == key) return row.value;
    return "(no row " + key + ")";
}

// Counts the key's row itself and all after it: with 12 rows and the key at index 2 the result is
// 10. Since a found row counts at least 1, the tests also use 0 as proof that a row is absent.
size_t countFrom(const std::vector<InfoRow>& rows, const std::string& key) {
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].key == key) return rows.size() - i;
    return 0;
}

// Owns an image disk that is ready for the row functions. The name "image" set here comes back in
// the volume rows and in the header of the text form, so the expected values below depend on it.
struct OpenImage {
    explicit OpenImage(const std::string& path) : disk(std::make_unique<TImageDisk>(path)) {
        disk->setName("image");
        disk->scanPartitionTable();
    }
    // The destructor's body runs before the members go, so the disk is torn down while it is still
    // a whole object, and the unique_ptr frees it after that.
    ~OpenImage() { disk->teardown(); }
    std::unique_ptr<TImageDisk> disk;
};

}  // namespace

TEST(DiskInfoRows, PartitionsAndFileSystemsOfAnMbrDiskAsTheToolsSeeThem) {
    SALVOR_FIXTURE_IMAGE(image, diskInfoImage, "mbr.img");
    // The tools' answers lie as text files in the image's folder, one for each tool and file
    // system, and are compared with the rows of the matching partition.
    const std::string folder = test::fixtureFolder("diskinfo");
    const std::string mmls = readText(folder + "/mbr.mmls");
    const std::string fat = readText(folder + "/mbr.fsstat-fat");
    const std::string ntfs = readText(folder + "/mbr.fsstat-ntfs");
    const std::string ext = readText(folder + "/mbr.fsstat-ext");
    const std::string ntfsinfo = readText(folder + "/mbr.ntfsinfo");
    OpenImage open(image);
    // Declared after the disk, so that it is destroyed before it: locals go in reverse order, and
    // the mounter works on that disk. The other tests keep the same order.
    TRecoveryMounter mounter(nullptr);
    const std::vector<InfoRow> rows = diskInfoRows(*open.disk, mounter);
    const auto parts = sections(rows);
    // An ASSERT, since parts[1] to parts[4] are indexed below without a further check.
    ASSERT_EQ(parts.size(), 5u);

    // The disk: no file system of its own, four partitions where mmls has them.
    EXPECT_EQ(valueOf(parts[0], "diskinfo_diskbytesize"), std::to_string(50 * 1024 * 1024));
    EXPECT_EQ(valueOf(parts[0], "diskinfo_imagefilename"), image);
    EXPECT_EQ(countFrom(parts[0], "diskinfo_volumename"), 0u);
    EXPECT_EQ(valueOf(parts[0], "diskinfo_numberofPartitions"), "4");
    std::istringstream table(mmls);
    std::string line;
    // Part 0 is the disk, so the first partition in the mmls table belongs to index 1.
    size_t p = 1;
    while (std::getline(table, line)) {
        char slot[16] = {};
        unsigned long long start = 0, end = 0;
        // The first word of a line is skipped, then come the slot, the start and the end.
        // Partitions have a slot such as "000:000", with a colon at index 3; headings, and entries
        // with the slots "Meta" or "-------", have none there and are passed over. The width 15
        // leaves room for the closing NUL in slot.
        if (std::sscanf(line.c_str(), "%*s %15s %llu %llu", slot, &start, &end) != 3 || slot[3] != ':')
            continue;
        // Keeps parts[p] in range should mmls list more partitions than the rows have.
        ASSERT_LT(p, parts.size());
        // Both sides are compared as plain decimals: mmls pads its sectors with zeros, and reading
        // 0000002048 as a number and printing it again gives "2048".
        EXPECT_EQ(valueOf(parts[p], "diskinfo_FirstBlock"), std::to_string(start)) << line;
        EXPECT_EQ(valueOf(parts[p], "diskinfo_LastBlock"), std::to_string(end)) << line;
        ++p;
    }
    // Four partitions counted from 1 leave p at 5. Without this check a table with too few lines,
    // or an empty one, would pass the loop unnoticed.
    EXPECT_EQ(p, 5u);

    // Rows of each file system: name, kind, then the values the tools give.
    const std::vector<InfoRow>& f = parts[1];
    EXPECT_EQ(valueOf(f, "diskinfo_volumefs"), "FAT");
    EXPECT_EQ(valueOf(f, "diskinfo_volumename"), trimmed(after(fat, "Volume Label (Boot Sector):")));
    EXPECT_EQ(valueOf(f, "diskinfo_FATType"), after(fat, "File System Type:"));
    EXPECT_EQ(valueOf(f, "diskinfo_volumeallocblocksize"), after(fat, "Cluster Size:"));
    // fsstat gives the first and last sector, the row a count: a range of 0 - 20479 means 20480
    // sectors.
    EXPECT_EQ(valueOf(f, "diskinfo_FATBlockCount"), std::to_string(rangeEnd(fat, "Total Range:") + 1));
    // FAT numbers its data clusters from 2, so a last cluster N means N - 1 clusters: a range of 2
    // - 5105 holds 5104.
    EXPECT_EQ(valueOf(f, "diskinfo_FATClusterCount"),
              std::to_string(rangeEnd(fat, "Total Cluster Range:") - 1));
    // The tool names sectors and the row holds bytes, hence the factor 512: a root directory at
    // sector 44 starts at byte 22528. The same goes for the data area below.
    EXPECT_EQ(valueOf(f, "diskinfo_FATRootDirOfs"),
              std::to_string(rangeStart(fat, "** Root Directory:") * 512));
    EXPECT_EQ(valueOf(f, "diskinfo_FATDataOfs"), std::to_string(rangeStart(fat, "** Cluster Area:") * 512));
    EXPECT_EQ(countFrom(f, "diskinfo_FATBlockCount"), 9u + 1u);  // and the empty row

    const std::vector<InfoRow>& n = parts[2];
    EXPECT_EQ(valueOf(n, "diskinfo_volumefs"), "NTFS");
    EXPECT_EQ(valueOf(n, "diskinfo_volumename"), after(ntfs, "Volume Name:"));
    EXPECT_EQ(valueOf(n, "diskinfo_NTFSBootSeecValid"), "1");
    EXPECT_EQ(valueOf(n, "diskinfo_NTFSBytesPerClus"), after(ntfsinfo, "Cluster Size:"));
    EXPECT_EQ(valueOf(n, "diskinfo_NTFSBytesPerFileRecord"), after(ntfsinfo, "MFT Record Size:"));
    EXPECT_EQ(valueOf(n, "diskinfo_NTFSBytesPerIndexBlock"), after(ntfsinfo, "Index Block Size:"));
    EXPECT_EQ(valueOf(n, "diskinfo_NTFSMetaMftStartLcn"),
              after(ntfsinfo, "LCN of Data Attribute for FILE_MFT:"));
    EXPECT_EQ(valueOf(n, "diskinfo_NTFSMetaMftMirrorStartLcn"),
              after(ntfsinfo, "LCN of Data Attribute for File_MFTMirr:"));
    EXPECT_EQ(valueOf(n, "diskinfo_NTFSCountOfClusters"), after(ntfsinfo, "Volume Size in Clusters:"));
    // The range starts at 0, so its last sector plus one is the number of sectors.
    EXPECT_EQ(valueOf(n, "diskinfo_NTFSTotalSectors"),
              std::to_string(rangeEnd(ntfs, "Total Sector Range:") + 1));
    // Without record pools: ten rows of its own.
    EXPECT_EQ(countFrom(n, "diskinfo_NTFSSkipBadMarkedClus"), 10u + 1u);

    const std::vector<InfoRow>& e = parts[3];
    EXPECT_EQ(valueOf(e, "diskinfo_volumefs"), "EXT2/3");
    EXPECT_EQ(valueOf(e, "diskinfo_volumename"), after(ext, "Volume Name:"));
    EXPECT_EQ(valueOf(e, "diskinfo_volumeallocblocksize"), after(ext, "Block Size:"));
    EXPECT_EQ(valueOf(e, "diskinfo_EXT2superblockofs"), "1024");
    EXPECT_EQ(valueOf(e, "diskinfo_EXT2blockgroupno"), "0");
    // fsstat lists a feature by name only when the volume has it, while the row is there either
    // way with 1 or 0. The revision below is derived in the same manner from "Dynamic Structure".
    EXPECT_EQ(valueOf(e, "diskinfo_EXT2SparseSuper"),
              ext.find("Sparse Super") != std::string::npos ? "1" : "0");
    EXPECT_EQ(valueOf(e, "diskinfo_EXT2RevMajor"),
              ext.find("Dynamic Structure") != std::string::npos ? "1" : "0");
    EXPECT_EQ(valueOf(e, "diskinfo_EXT2blockcount"), std::to_string(rangeEnd(ext, "Block Range:") + 1));
    EXPECT_EQ(valueOf(e, "diskinfo_EXT2INodesPerGroup"), after(ext, "Inodes per group:"));
    EXPECT_EQ(valueOf(e, "diskinfo_EXT2BlocksPerGroup"), after(ext, "Blocks per group:"));
    EXPECT_EQ(valueOf(e, "diskinfo_EXT2BlockGroups"), after(ext, "Number of Block Groups:"));
    // The Sleuth Kit counts one inode more: its own for orphan files.
    EXPECT_EQ(valueOf(e, "diskinfo_EXT2InodesCount"), std::to_string(rangeEnd(ext, "Inode Range:") - 1));

    // The partition of zeros has no volume rows; after it the one unused row of the table.
    const std::vector<InfoRow>& z = parts[4];
    EXPECT_EQ(countFrom(z, "diskinfo_volumename"), 0u);
    // The sizes are unsigned, so with fewer than three rows the indexes below would wrap round to
    // huge values.
    ASSERT_GE(z.size(), 3u);
    EXPECT_EQ(z[z.size() - 3].key, "diskinfo_LastBlock");
    // The first empty row closes the partition, the second is the table's unused one. Both land in
    // this part because sections() puts everything after the last partition there.
    EXPECT_EQ(z[z.size() - 2], InfoRow{});
    EXPECT_EQ(z[z.size() - 1], InfoRow{});

    // As text: the header, the title row, one line per row.
    const std::string text = diskInfoText("image", rows);
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // the header and a blank line.
    EXPECT_EQ(text.rfind(trFmt("diskinfo_dumpheader", "image") + "\r\n\r\n", 0), 0u);
    size_t lines = 0;
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    // The three extra line ends are the header's, the blank line's and the title row's. The count
    // holds only as long as no value brings a line end of its own into the text.
    EXPECT_EQ(lines, rows.size() + 3);
    // The last two rows are empty and give a bare line end each; together with the line end of the
    // last filled row that makes three in a row.
    EXPECT_EQ(text.substr(text.size() - 6), "\r\n\r\n\r\n");
}

TEST(DiskInfoRows, PrimaryDescriptorOfAnIsoImageAsFsstatReadsIt) {
    SALVOR_FIXTURE_IMAGE(image, diskInfoImage, "desc.iso");
    const std::string fsstat = readText(test::fixtureFolder("diskinfo") + "/desc.fsstat");
    OpenImage open(image);
    TRecoveryMounter mounter(nullptr);
    const std::vector<InfoRow> rows = diskInfoRows(*open.disk, mounter);
    EXPECT_EQ(valueOf(rows, "diskinfo_volumefs"), "ISO");
    EXPECT_EQ(countFrom(rows, "diskinfo_partitionNo"), 0u);
    // The identifiers with all their bytes: the padding blanks stay.
    const std::string volumeId = fsstat.substr(fsstat.find("Volume Name: ") + 13, 32);
    // fsstat's text is cut by length here, not with after(), which would take away the padding
    // that this comparison is about.
    EXPECT_EQ(valueOf(rows, "diskinfo_ISOvol_id"), volumeId);
    const struct {
        const char* key;
        const char* fsstatKey;
        size_t length;
    } texts[] = {
        {"diskinfo_ISOpubl_id", "Publisher:", 128},
        {"diskinfo_ISOdata_prep_id", "Data Preparer:", 128},
        {"diskinfo_ISOappl_id", "Recording Application:", 128},
        {"diskinfo_ISOc_file_id", "Copyright:", 37},
    };
    // Two checks for each text: the size shows that the row kept the field's full length, and the
    // trimmed value is compared with fsstat's, from which after() has already cut the blanks.
    for (const auto& t : texts) {
        const std::string value = valueOf(rows, t.key);
        EXPECT_EQ(value.size(), t.length) << t.key;
        EXPECT_EQ(trimmed(value), after(fsstat, t.fsstatKey)) << t.key;
    }
    // These four identifiers are compared with fixed texts, which must agree with the ones the
    // image was made with.
    EXPECT_EQ(trimmed(valueOf(rows, "diskinfo_ISOsys_id")), "DINFO_SYSTEM");
    EXPECT_EQ(trimmed(valueOf(rows, "diskinfo_ISOvol_set_id")), "DINFO_SET");
    EXPECT_EQ(trimmed(valueOf(rows, "diskinfo_ISOabstr_file_id")), "ABST.TXT");
    EXPECT_EQ(trimmed(valueOf(rows, "diskinfo_ISObibl_file_id")), "BIBL.TXT");
    EXPECT_EQ(valueOf(rows, "diskinfo_ISOVD_typ"), "1");
    EXPECT_EQ(valueOf(rows, "diskinfo_ISOstd_id"), "CD001");
    EXPECT_EQ(valueOf(rows, "diskinfo_ISOvd_vers"), "1");
    EXPECT_EQ(valueOf(rows, "diskinfo_ISOvol_set_size"), after(fsstat, "Volume Set Size:"));
    EXPECT_EQ(valueOf(rows, "diskinfo_ISOvol_seq_nr"), after(fsstat, "Volume Set Sequence:"));
    EXPECT_EQ(valueOf(rows, "diskinfo_ISOlog_blc_size"), after(fsstat, "Block Size:"));
    // A count again, made from the number of the last block, as for the other file systems.
    EXPECT_EQ(valueOf(rows, "diskinfo_ISOvol_spc_size"),
              std::to_string(rangeEnd(fsstat, "Total Block Range:") + 1));
    // fsstat names the big-endian table, which genisoimage writes after the little-endian one.
    EXPECT_LT(std::stoull(valueOf(rows, "diskinfo_ISOtyp_path_tb")),
              rangeStart(fsstat, "Path Table Location:"));
    EXPECT_EQ(valueOf(rows, "diskinfo_ISOfile_struct_ver"), "1");
    // The image was made now: a creation date; no expiration date.
    EXPECT_NE(valueOf(rows, "diskinfo_ISOvol_creat_datime"), "N/A");
    EXPECT_EQ(valueOf(rows, "diskinfo_ISOvol_expi_datime"), "N/A");
    EXPECT_EQ(countFrom(rows, "diskinfo_ISOVD_typ"), 27u + 3u);  // the empty row and the two unused ones
}

TEST(DiskInfoRows, AnHfsPlusPartitionBesideAnIsoTreeAsFsstatReadsIt) {
    std::string whyNot;
    const std::string image =
        test::fixtureImage("make_hfs_images.sh", test::fixtureFolder("hfs"), "hfs.iso", &whyNot);
    if (image.empty()) GTEST_SKIP() << whyNot;
    OpenImage open(image);
    TRecoveryMounter mounter(nullptr);
    const auto parts = sections(diskInfoRows(*open.disk, mounter));
    // The whole image mounts as ISO 9660; one partition of its map as HFS+.
    EXPECT_EQ(valueOf(parts[0], "diskinfo_volumefs"), "ISO");
    // Points into parts, which must therefore stay unchanged until the end of the test. The whole
    // image's part is looked at too, but its first file system row says ISO, so it does not match.
    const std::vector<InfoRow>* hfs = nullptr;
    for (const auto& part : parts)
        if (valueOf(part, "diskinfo_volumefs") == "HFS") hfs = &part;
    ASSERT_NE(hfs, nullptr);
    std::string fsstat;
    // The rows themselves tell fsstat where to look: block size and first block place it on the
    // partition. A wrong FirstBlock would thus make the run fail or describe something else, so
    // this also tests those two rows.
    ASSERT_EQ(test::runProgram({"fsstat", "-b", valueOf(parts[0], "diskinfo_blocksize"), "-o",
                                valueOf(*hfs, "diskinfo_FirstBlock"), image},
                               &fsstat),
              0);
    EXPECT_EQ(valueOf(*hfs, "diskinfo_volumename"), after(fsstat, "Volume Name:"));
    EXPECT_EQ(valueOf(*hfs, "diskinfo_HFSVolumeNameFound"), "1");
    EXPECT_EQ(valueOf(*hfs, "diskinfo_volumeallocblocksize"), after(fsstat, "Allocation Block Size:"));
    EXPECT_EQ(valueOf(*hfs, "diskinfo_HFSAllocBlockCount"),
              std::to_string(rangeEnd(fsstat, "Block Range:") + 1));
    EXPECT_EQ(valueOf(*hfs, "diskinfo_HFSVolumeHeaderOfs"), "1024");
    // Six rows of its own, then the empty row.
    const size_t first = hfs->size() - countFrom(*hfs, "diskinfo_HFSVolumeNameFound");
    ASSERT_LT(first + 6, hfs->size());
    EXPECT_EQ((*hfs)[first + 5].key, "diskinfo_HFSVolumeHeaderOfs");
    EXPECT_EQ((*hfs)[first + 6], InfoRow{});
}

TEST(DiskInfoRows, AnExfatVolumeHasOnlyTheCommonRows) {
    std::string whyNot;
    const std::string image =
        test::fixtureImage("make_exfat_images.sh", test::fixtureFolder("exfat"), "c4k.img", &whyNot);
    if (image.empty()) GTEST_SKIP() << whyNot;
    OpenImage open(image);
    // Read before anything is mounted, as the value to return to: a volume that still held the
    // disk after the rows were made would leave the count higher.
    const int32_t openings = open.disk->getLockCount();
    TRecoveryMounter mounter(nullptr);
    const std::vector<InfoRow> rows = mountedVolumeRows(*open.disk, mounter);
    // Exactly the rows that every mounted volume has; a further row would mean that some were
    // added for exFAT itself.
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(valueOf(rows, "diskinfo_volumefs"), "ExFAT");
    EXPECT_EQ(valueOf(rows, "diskinfo_volumedisk"), "image");
    EXPECT_EQ(open.disk->getLockCount(), openings) << "the volume was freed";
}

TEST(DiskInfoRows, RaidRowsWithAndWithoutParameters) {
    TRAIDDisk bare("Product\nX");
    auto rows = diskOwnRows(bare);
    // The product is the last row, so without parameters none of the RAID rows follow it. The line
    // feed in the name is shown as "#10".
    EXPECT_EQ(rows.back(), (InfoRow{"diskinfo_RaidProductID", "Product#10X"}));

    TRAIDDisk raid("P");
    TRAIDParameters params(TRAIDType::RAID5, 3, 64, 128, TParityRotation::backward);
    ASSERT_TRUE(params.setDiskOrder({2, 0, 1}));
    // Only index 1 gets another first sector; the others keep the 64 given to the constructor. The
    // rows below show 2048 in second place, so that list is not rearranged by the disk order 2, 0,
    // 1. Both lists end with a comma and a blank.
    params.setFirstSector(1, 2048);
    ASSERT_TRUE(raid.setParameters(params));
    rows = diskOwnRows(raid);
    EXPECT_EQ(valueOf(rows, "diskinfo_RaidType"), "RAID5");
    EXPECT_EQ(valueOf(rows, "diskinfo_RaidNumOfRotDisks"), "3");
    EXPECT_EQ(valueOf(rows, "diskinfo_RaidRotationTranslation"), "2, 0, 1, ");
    EXPECT_EQ(valueOf(rows, "diskinfo_RaidStripeSectors"), "128");
    EXPECT_EQ(valueOf(rows, "diskinfo_RaidFirstSectors"), "64, 2048, 64, ");
}

TEST(DiskInfoRows, DescriptorDatesAndDisplayedTexts) {
    // Builds the 17 bytes of a descriptor date: 16 digits, the last two being hundredths of a
    // second, then the zone as a signed number of quarter hours. Shorter digits leave NULs behind
    // them, which one case below needs.
    const auto date = [](const std::string& digits, int8_t zone) {
        std::array<uint8_t, 17> d{};
        std::copy(digits.begin(), digits.end(), d.begin());
        d[16] = static_cast<uint8_t>(zone);
        return IsoDescriptorDateToUnix(d.data());
    };
    // The digits are local time, so the zone is subtracted: 8 quarters are two hours, which makes
    // the UTC time 7200 seconds earlier, and -4 makes it 3600 later. The 99 hundredths are
    // dropped, not rounded up. Dates that cannot be read give 0, like the date of zeros.
    const struct {
        const char* digits;
        int8_t zone;
        uint32_t unix;
    } dates[] = {
        {"2021030405060700", 0, 1614834367},
        {"2021030405060799", 8, 1614834367 - 2 * 3600},  // two hours east of UTC
        {"2021030405060700", -4, 1614834367 + 3600},
        {"0000000000000000", 0, 0},  // no date
        {"20210304050607", 0, 0},    // NULs in place of digits
        {"2021130405060700", 0, 0},  // month 13
        {"2021 30405060700", 0, 0},
    };
    for (const auto& d : dates) EXPECT_EQ(date(d.digits, d.zone), d.unix) << d.digits;

    // Control characters become "#" and their decimal code, 127 among them, while the bytes of a
    // UTF-8 character stay as they are. This keeps each row of the text form on one line.
    const struct {
        const char* in;
        const char* out;
    } texts[] = {{"plain", "plain"},
                 {"two\r\nlines", "two#13#10lines"},
                 {"tab\there", "tab#9here"},
                 {"\x7f", "#127"},
                 {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"}};
    for (const auto& t : texts) EXPECT_EQ(displayText(t.in), t.out) << t.in;
}

TEST(DiskInfoWindow, RowsAppearAfterTheReadingAndGoWithTheDisk) {
    SALVOR_FIXTURE_IMAGE(image, diskInfoImage, "mbr.img");
    OpenImage open(image);
    // Stands before the window, so that it is already listening when dumpToLog() writes.
    test::CapturedLog log;
    TFormDiskInfo window;
    // Shows the window and starts the reading without waiting for it, which is why the state in
    // between can be checked next.
    window.SetDisk(open.disk.get());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.disk(), open.disk.get());
    // Until the file systems are read: the disk's own rows, and the label says it reads.
    EXPECT_TRUE(window.reading());
    EXPECT_EQ(window.label()->text().toStdString(), tr("diskinfo_reading"));
    EXPECT_EQ(window.grid()->rowCount(), static_cast<int>(diskOwnRows(*open.disk).size()));
    // Needed before any check on file systems: until it returns the grid holds only the disk's own
    // rows.
    window.waitForRows();
    EXPECT_EQ(window.label()->text().toStdString(), tr("diskinfo_label"));
    EXPECT_FALSE(window.reading());
    const int rows = window.grid()->rowCount();
    ASSERT_EQ(rows, static_cast<int>(window.rows().size()));
    // Stops at the first such row, which is the FAT partition's, as the disk has no file system of
    // its own.
    int fsRow = -1;
    for (int r = 0; r < rows && fsRow < 0; ++r)
        if (window.rows()[static_cast<size_t>(r)].key == "diskinfo_volumefs") fsRow = r;
    ASSERT_GE(fsRow, 0);
    EXPECT_EQ(window.grid()->item(fsRow, 2)->text(), QStringLiteral("FAT"));

    QClipboard* clipboard = QApplication::clipboard();
    window.copyRow(fsRow);
    EXPECT_EQ(clipboard->text().toStdString(), tr("diskinfo_volumefs") + ": FAT");
    // A marker text: if it is still there after a copy, that copy left the clipboard alone. An
    // empty clipboard would not tell this apart from copying an empty text.
    clipboard->setText(QStringLiteral("kept"));
    window.copyRow(-1);  // no row selected
    EXPECT_EQ(clipboard->text(), QStringLiteral("kept"));
    window.copyAll();
    EXPECT_EQ(clipboard->text().toStdString(), diskInfoText("image", window.rows()));
    window.dumpToLog();
    EXPECT_TRUE(log.has(TLogLevel::Info, diskInfoText("image", window.rows())));

    // The disk goes: the table empties, and copies give nothing.
    window.forgetDisk();
    EXPECT_EQ(window.disk(), nullptr);
    EXPECT_EQ(window.grid()->rowCount(), 0);
    clipboard->setText(QStringLiteral("kept"));
    window.copyAll();
    EXPECT_EQ(clipboard->text(), QStringLiteral("kept"));
    EXPECT_TRUE(window.tableText().empty());

    // A disk that goes while it is being read: the reading stops before the disk is freed.
    {
        // Lives only in this block, so forgetDisk() has to end the reading before the closing
        // brace frees the disk.
        OpenImage other(image);
        window.SetDisk(other.disk.get());
        window.forgetDisk();
    }
    // Delivers what the stopped reading may still have posted to the window. Rows of the disk that
    // has gone would appear at this point, not earlier.
    QApplication::sendPostedEvents(&window);
    EXPECT_EQ(window.grid()->rowCount(), 0);
    EXPECT_FALSE(window.reading());
}

namespace {

// Lists one image until told it went.
class OneImageDisk : public TDiskManager {
public:
    std::string image;
    bool listed = true;
    void scanForDisks() override {
        // Each scan starts from an empty list and makes a new disk object, so a pointer from an
        // earlier scan must not be used after a refresh. With listed off, the list simply stays
        // empty.
        clearDisks();
        if (!listed) return;
        std::unique_ptr<TDisk> disk = std::make_unique<TImageDisk>(image);
        disk->setName("listed image");
        disk->scanPartitionTable();
        addDisk(disk);
    }
};

}  // namespace

TEST(DiskInfoWindow, TheMainWindowEmptiesItWhenItsDiskLeavesTheList) {
    SALVOR_FIXTURE_IMAGE(image, diskInfoImage, "mbr.img");
    test::CapturedLog log;
    // Set up before InitConfig(), so that the settings this test reads and writes are the
    // sandbox's.
    test::SettingsSandbox sandbox{"salvor"};
    ScriptedAsker asker;
    ScriptedFileDialogs files;
    InitConfig();
    Config()->WriteValue("main", "autoRefreshDevices", false);
    Language().setliffoldername("lang");
    auto manager = std::make_unique<OneImageDisk>();
    manager->image = image;
    // The window takes over the manager below, so this plain pointer is the only way left to reach
    // it, and it is good only while the window lives.
    OneImageDisk* disks = manager.get();
    auto window = std::make_unique<TForm1>(asker, files, std::move(manager));
    window->setProgressForm(new TProgressForm(window.get()));
    window->refreshDiskList();
    TDisk* disk = disks->findDiskByID(disks->getDiskCount() > 0 ? disks->getDisk(0)->getID() : "");
    ASSERT_NE(disk, nullptr);
    window->showDiskInfo(disk);
    ASSERT_NE(window->diskInfo(), nullptr);
    // The reading is finished first, so the part below tests a window with all its rows filled in,
    // not one caught halfway.
    window->diskInfo()->waitForRows();
    EXPECT_EQ(valueOf(window->diskInfo()->rows(), "diskinfo_numberofPartitions"), "4");

    disks->listed = false;
    // The disk is removed by this call, so the pointer taken above is not used again. The window
    // must have let go of it by itself, as nothing here calls forgetDisk().
    window->refreshDiskList();
    EXPECT_EQ(window->diskInfo()->disk(), nullptr);
    EXPECT_EQ(window->diskInfo()->grid()->rowCount(), 0);
    EXPECT_EQ(disks->getDiskCount(), 0);
    EXPECT_EQ(disks->retiredCount(), 0u);
}
