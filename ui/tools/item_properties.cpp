/*
 * Turns a found item and its volume into table rows and into a text report, and writes a corrected
 * value back into them. Nothing is cached here, so the rows have to be asked for again after a
 * correction. The language key of a row also steers the way back: isEditableProperty picks the
 * rows that may change, and applyPropertyEdit parses the text, checks it and calls the setter. A
 * value is checked completely before a setter runs, so a refusal leaves the item and the volume as
 * they were.
 */
#include "ui/tools/item_properties.h"

#include <charconv>

#include "core/engine_utils.h"
#include "core/format.h"
#include "core/language.h"
#include "core/time_stamp.h"
#include "disk/disk.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "fs/fat/fat_item.h"
#include "fs/fat/fat_layout.h"
#include "fs/fat/fat_table.h"
#include "fs/fat/fat_volume.h"
#include "fs/ntfs/ntfs_volume.h"

namespace salvor {

namespace {

std::string number(int64_t value) {
    return std::to_string(value);
}

// Shows half of a cluster number in decimal and hex: cluster 0x51234 gives "5 / 0x5" for the high
// half and "4660 / 0x1234" for the low one.
std::string halfText(uint64_t half) {
    return Format("%d / 0x%x", half, half);
}

std::string dashes() {
    return std::string(40, '-');
}

// Takes a decimal number with blanks or tabs around it: " 4096 " gives 4096. Blank text, trailing
// characters as in "12x", a leading "+" and a number too large for 64 bits all fail. The value
// counts only when the answer is true, since "12x" has already written 12 into it.
bool parseNumber(const std::string& text, int64_t& value) {
    size_t from = text.find_first_not_of(" \t");
    size_t to = text.find_last_not_of(" \t");
    if (from == std::string::npos) return false;
    const char* first = text.data() + from;
    const char* last = text.data() + to + 1;
    const auto [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last;
}

// Allocation blocks of every file system the program reads: a power of two from 512 bytes to 32 MiB.
constexpr int64_t kLeastAllocBlock = 512;
// The upper limit, 33554432, fits 32 bits, which the cast before setAllocBlockSize relies on.
constexpr int64_t kLargestAllocBlock = int64_t{32} << 20;

}  // namespace

// The order of the pushes is the order of the table. Each key has to stay unique, because the
// window finds a row again by its key.
std::vector<PropertyRow> itemPropertyRows(TVolumeItem& item) {
    std::vector<PropertyRow> rows;
    const int64_t size = item.getSize();
    const uint64_t cluster = static_cast<uint64_t>(item.getFirstDataCluster());
    rows.push_back({"prop_itemname", item.getName()});
    // FormatSize gets an unsigned number, so a negative size is raised to 0 there instead of
    // wrapping to a huge one; the plain number in front still shows it as it is.
    rows.push_back(
        {"prop_itemsize",
         number(size) + " (" + FormatSize(static_cast<uint64_t>(std::max<int64_t>(size, 0))) + ")"});
    rows.push_back({"prop_itemId", number(item.getID())});
    rows.push_back({"prop_itemParentId", number(item.getParentID())});
    rows.push_back({"prop_itemFSRefOffset", number(item.getFSRefOffset())});
    rows.push_back({"prop_itemFSChainStart", number(item.getFSChainStart())});
    rows.push_back({"prop_itemClass", item.className()});
    rows.push_back({"prop_dateCreated", UnixTimeToText(item.getDateCreated())});
    rows.push_back({"prop_DateModified", UnixTimeToText(item.getDateModified())});
    rows.push_back({"prop_DateLastWrite", UnixTimeToText(item.getDateLastWrite())});
    rows.push_back({"prop_DateLastAccess", UnixTimeToText(item.getDateLastAccess())});
    rows.push_back({"prop_firstdatablock", number(item.getFirstDataBlock())});
    rows.push_back({"prop_firstdataCluster", number(static_cast<int64_t>(cluster))});
    rows.push_back({"prop_firstdataClusterhigh", halfText(cluster >> 16)});
    rows.push_back({"prop_firstdataClusterLow", halfText(cluster & 0xFFFF)});
    rows.push_back({"prop_itemStatus", item.flagsToString()});
    rows.push_back({"prop_DBID", number(item.getDBID())});
    rows.push_back({"prop_DBParentID", number(item.getDBParentID())});
    rows.push_back({"prop_MimeType", item.getMimeType()});
    rows.push_back({"prop_ForkADSInfo", item.getForkADSInfo()});
    rows.push_back({"prop_attributes", item.getAttributesText()});
    // These three stay without a value because counting a folder can take long; showCount in the
    // window looks them up by these keys.
    rows.push_back({"prop_overallsize", {}});
    rows.push_back({"prop_file_count", {}});
    rows.push_back({"prop_folder_count", {}});
    rows.push_back({{}, {}});
    TVolume* volume = item.getVolume();
    // An item without a volume ends with the empty row.
    if (!volume) return rows;
    const TDisk* disk = volume->getDisk();
    // The block size is a divisor below, so a missing disk or a size of 0 falls back to 512. With
    // 512, a volume at byte 1048576 starts at block 2048.
    const int64_t blockSize = disk && disk->getBlockSize() > 0 ? disk->getBlockSize() : 512;
    rows.push_back({"prop_volClass", volume->className()});
    rows.push_back({"prop_VolName", volume->getName()});
    rows.push_back({"prop_VolDiskOfs", number(volume->getDiskOffset())});
    rows.push_back({"prop_volClusSize", number(volume->getAllocBlockSize())});
    rows.push_back({"prop_volTotalCluster", number(volume->getTotalAllocBlocks())});
    rows.push_back({"prop_volBlkDiskOfs", number(volume->getDiskOffset() / blockSize)});
    rows.push_back({"prop_volStatus", volume->flagsToString()});
    rows.push_back({"prop_volPhysicalBlockOfs", number(disk ? disk->getPhysicalBlockOfs() : 0)});
    rows.push_back({"prop_volDBID", number(volume->getDBID())});
    if (auto* ntfs = dynamic_cast<TNTFSVolume*>(volume)) {
        rows.push_back({"prop_volBytesPerFileRec", number(ntfs->ntfsParams().BytesPerFileRecord)});
        rows.push_back({"prop_volBytesPerIndxBlk", number(ntfs->ntfsParams().BytesPerIndexBlock)});
    }
    // The number of the FAT in use is read from the table object, so a FAT volume that has none
    // gets neither of these rows.
    if (auto* fat = dynamic_cast<TFATVolume*>(volume); fat && fat->getFAT()) {
        rows.push_back({"prop_fattype", FatTypeName(fat->getFatType())});
        rows.push_back({"prop_fat_usefatno", number(fat->getFAT()->getUseFat())});
    }
    return rows;
}

std::string itemPropertyReport(TVolumeItem& item) {
    const int64_t size = item.getSize();
    std::string text = "\r\n" + dashes();
    // Each line brings its CR LF in front, so the report starts with a line break and ends right
    // after the closing dashes without one.
    const auto line = [&text](const std::string& l) { text += "\r\n" + l; };
    line(Format("Item properties of %s, size: %d bytes (%s):", item.getName(), size,
                FormatSize(static_cast<uint64_t>(std::max<int64_t>(size, 0)))));
    line(Format("ID=%d, Parent ID=%d, Database ID=%d, Database Parent ID=%d", item.getID(),
                item.getParentID(), item.getDBID(), item.getDBParentID()));
    line(Format("Filsystem entry offset=%d, Classname=%s", item.getFSRefOffset(),
                std::string(item.className())));
    line(Format("Creation date: %s, Modification date: %s", UnixTimeToText(item.getDateCreated()),
                UnixTimeToText(item.getDateModified())));
    line(Format("Date of last write operation: %s, Date of last access: %s",
                UnixTimeToText(item.getDateLastWrite()), UnixTimeToText(item.getDateLastAccess())));
    line(Format("First data block=%d", item.getFirstDataBlock()));
    line(Format("Mime type: %s; Status=%s", item.getMimeType(), item.flagsToString()));
    line(Format("File Attributes: %s", item.getAttributesText()));
    line(Format("Forks / Alternative Data Streams: %s", item.getForkADSInfo()));
    // The volume's lines are left out when the item has none; a volume without a disk reports a
    // shift of 0.
    if (TVolume* volume = item.getVolume()) {
        line(Format("This item is located on volume: %s", volume->getName()));
        line(Format("Volume class: %s, volume disk offset=%d, byte offset/shifting=%d",
                    std::string(volume->className()), volume->getDiskOffset(),
                    static_cast<int64_t>(volume->getDisk() ? volume->getDisk()->getPhysicalBlockOfs() : 0)));
        line(Format("Allocation block size=%d, Allocation block count=%d", volume->getAllocBlockSize(),
                    volume->getTotalAllocBlocks()));
        line(Format("Volume status: %s", volume->flagsToString()));
    }
    text += "\r\n" + dashes();
    return text;
}

// A key added here needs its own branch in applyPropertyEdit, whose last branch takes whatever is
// left as the disk offset.
bool isEditableProperty(const std::string& key) {
    return key == "prop_firstdataClusterhigh" || key == "prop_volClusSize" || key == "prop_VolDiskOfs";
}

PropertyEdit applyPropertyEdit(TVolumeItem& item, const std::string& key, const std::string& text) {
    PropertyEdit edit;
    // Answers neither applied nor refused, so a caller that shows refusals has to test the key
    // itself first.
    if (!isEditableProperty(key)) return edit;
    int64_t value = 0;
    if (!parseNumber(text, value)) {
        edit.refusal = trFmt("prop_notanumber", text);
        return edit;
    }
    TVolume* volume = item.getVolume();
    if (key == "prop_firstdataClusterhigh") {
        auto* fatItem = dynamic_cast<TFATVolumeItem*>(&item);
        auto* fat = dynamic_cast<TFATVolume*>(volume);
        // Only the item has to be of the FAT kind. This case comes before the test for a volume,
        // so an item without one can still be corrected, with nothing but the 12-bit range to
        // check against.
        if (!fatItem) {
            edit.refusal = tr("prop_onlyfatcluster");
            return edit;
        }
        // The low half is kept from the present cluster. With a low half of 0x0010, entering 2
        // gives 0x20010, which is cluster 131088.
        const uint64_t low = static_cast<uint64_t>(item.getFirstDataCluster()) & 0xFFFF;
        // FAT32 cluster numbers have 28 bits: 12 of them in the high half.
        const uint64_t cluster =
            value >= 0 && value <= 0x0FFF ? (static_cast<uint64_t>(value) << 16) + low : 0;
        // A value out of range was turned into 0 above, so this one test refuses it together with
        // a true result of 0, as from entering 0 over a low half of 0. Entering 0 over a low half
        // of 5 gives cluster 5, which goes on to the volume's own check.
        if (cluster == 0 || (fat && !fat->isValidCluster(cluster))) {
            edit.refusal = trFmt("prop_clusteroutofrange", value);
            return edit;
        }
        fatItem->setFirstDataCluster(static_cast<uint32_t>(cluster));
    } else if (!volume) {
        edit.refusal = tr("prop_novolume");
        return edit;
    } else if (key == "prop_volClusSize") {
        // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 6144 &
        // 6143 is 4096 and is refused. The range test keeps out 0, which would pass the bit test.
        if (value < kLeastAllocBlock || value > kLargestAllocBlock || (value & (value - 1)) != 0) {
            edit.refusal = trFmt("prop_clustersizeoutofrange", value);
            return edit;
        }
        volume->setAllocBlockSize(static_cast<int32_t>(value));
    } else {
        const TDisk* disk = volume->getDisk();
        // The sign is tested before the cast, which would make a negative value huge. An offset
        // equal to the disk's size is already refused, as the last byte lies one below it. Without
        // a disk there is no upper limit.
        if (value < 0 || (disk && static_cast<uint64_t>(value) >= disk->getSize())) {
            edit.refusal =
                trFmt("prop_diskofsoutofrange", value, static_cast<int64_t>(disk ? disk->getSize() : 0));
            return edit;
        }
        volume->setDiskOffset(value);
    }
    edit.applied = true;
    return edit;
}

}  // namespace salvor
