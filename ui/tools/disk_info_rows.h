#pragma once
// What the disk information window shows of one disk, apart from the window: rows of a language key and
// a value text. The disk's own rows and those of its kind, the file system found on it, then each
// partition with the file system found on it. The file systems are mounted through a mounter only to read
// their values and are freed again at once. Texts that come from the disk (names, labels, identifiers)
// are made safe for display: no control character reaches the table or the copied text.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/recovery_types.h"

namespace salvor {

class TDisk;
class TRecoveryMounter;
class TVolume;

struct InfoRow {
    std::string key;  // the language key of the property; empty for an empty row
    std::string value;
    bool operator==(const InfoRow&) const = default;
};

// The rows of the disk itself and of its kind (device, image file, RAID set); no disk read.
std::vector<InfoRow> diskOwnRows(const TDisk& disk);

// The rows of a mounted volume: the rows every volume has, then those of its kind. type is what the
// mounter reported.
std::vector<InfoRow> volumeRows(TVolume& volume, TFileSystemType type);

// Mounts the file system on the disk and gives its rows; none when nothing mounts. The volume is freed
// before this returns; a failure while the rows are made is logged and gives the rows made so far.
std::vector<InfoRow> mountedVolumeRows(TDisk& disk, TRecoveryMounter& mounter);

// Every row of the window for the disk: its own rows, its volume's rows and an empty row; then, when it
// has partitions, their count and per partition its rows, its volume's rows and an empty row; at the end
// the unused rows of the table (two, or one after a partition list). stop is asked between the mounts
// (the rows made so far are given when it says true); progress gets the mounts done and their total.
std::vector<InfoRow> diskInfoRows(TDisk& disk, TRecoveryMounter& mounter,
                                  const std::function<bool()>& stop = {},
                                  const std::function<void(int done, int total)>& progress = {});

// The table as text: the header line of the disk's name, an empty line, then one line per row, title row
// first ("property: value"; an empty row gives an empty line); CR LF line ends.
std::string diskInfoText(const std::string& diskName, const std::vector<InfoRow>& rows);

// A 17-byte descriptor date and time of an ISO 9660 volume ("YYYYMMDDHHMMSScc" and the zone in
// quarter hours) as Unix seconds; 0 for an unset or malformed date.
uint32_t IsoDescriptorDateToUnix(const uint8_t* date);

// A text from a disk as shown: each byte below 32 and 127 as "#" and its decimal code.
std::string displayText(std::string_view text);

}  // namespace salvor
