#pragma once
// On-disk layout of the partition tables the program reads - the MBR with its chain of extended boot
// records, the GUID partition table and the Apple partition map - and of the ISO 9660 date fields, with
// pure parse functions over a checked byte view. Nothing here reads a disk or logs: the table walker
// (partition_table.h) does both. A refusal gives its reason, in the words the walker logs, to a caller
// who asks for it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/byte_view.h"

namespace salvor::ptable {

// --- MBR and EBR ---

constexpr size_t kMbrSize = 512;
constexpr uint64_t kMbrNullWordOfs = 444;
constexpr uint64_t kMbrEntriesOfs = 446;
constexpr uint64_t kMbrEntrySize = 16;
constexpr int kMbrEntryCount = 4;

struct MbrEntry {
    uint8_t bootIndicator = 0;
    uint8_t type = 0;
    uint32_t firstLba = 0;  // relative: to the sector itself, or for a link entry to the first EBR
    uint32_t sectorCount = 0;

    // 0x05, 0x0F and 0x85 point at the next extended boot record.
    bool isExtended() const { return type == 0x05 || type == 0x0F || type == 0x85; }
};

struct MbrSector {
    uint16_t nullWord = 0;  // at 444; 0 in a well-formed table
    std::array<MbrEntry, kMbrEntryCount> entries;
};

// Refuses a short view and a sector without 55 AA at 510.
std::optional<MbrSector> parseMbrSector(ByteView v, std::string* why = nullptr);

// The absolute start (in table sectors) of entry i of a sector at sectorLba: a data entry counts from
// the sector itself, a link to the next extended boot record from the first one (firstEbrLba, 0 in the
// MBR itself).
uint64_t mbrEntryStart(const MbrEntry& e, uint64_t sectorLba, uint64_t firstEbrLba);

// The checks every MBR and EBR sector must pass: one active entry at most, boot indicators of 0x00 or
// 0x80, and no two used entries that overlap.
bool checkMbrEntries(const MbrSector& s, uint64_t sectorLba, uint64_t firstEbrLba,
                     std::string* why = nullptr);

// "FAT", "NTFS", ... for the MBR type bytes the program knows, "Unknown" for any other.
const char* mbrTypeName(uint8_t type);

// --- GUID partition table ---

constexpr std::string_view kGptSignature = "EFI PART";
constexpr uint32_t kGptHeaderMinSize = 92;
constexpr uint32_t kGptEntryMinSize = 128;
// UEFI sizes entries as 128 << n; larger than this is no table the program has ever met.
constexpr uint32_t kGptEntryMaxSize = 4096;
// Entries past this are not looked at (the table tools write 128).
constexpr uint32_t kGptMaxEntryCount = 128;
// The whole array is read to check its CRC: this caps that read (32768 entries of 128 bytes).
constexpr uint64_t kGptMaxEntryArrayBytes = 4 * 1024 * 1024;

using Guid = std::array<uint8_t, 16>;

struct GptHeader {
    uint32_t headerSize = 0;
    uint64_t myLba = 0;
    uint64_t alternateLba = 0;
    uint64_t firstUsableLba = 0;
    uint64_t lastUsableLba = 0;
    uint64_t entryLba = 0;
    uint32_t entryCount = 0;
    uint32_t entrySize = 0;
    uint32_t entryArrayCrc = 0;

    uint64_t entryArrayBytes() const { return uint64_t{entryCount} * entrySize; }
};

// v holds the header's sector. No "EFI PART": nullopt with no reason (not a GPT). Refused with a
// reason: a header size outside 92..sector, a wrong header CRC, an entry size that is not 128 << n up
// to 4096, entries before LBA 2, an entry array above kGptMaxEntryArrayBytes.
std::optional<GptHeader> parseGptHeader(ByteView v, std::string* why = nullptr);

// True when the CRC-32 of the array (entryCount * entrySize bytes) is the header's.
bool gptEntryArrayCrcMatches(ByteView array, const GptHeader& header);

struct GptEntry {
    Guid typeGuid{};
    Guid uniqueGuid{};
    uint64_t firstLba = 0;
    uint64_t lastLba = 0;  // inclusive
    uint64_t attributes = 0;

    bool isUnused() const;  // a type GUID of zeros
};

std::optional<GptEntry> parseGptEntry(ByteView v);

// "{52414944-0000-11AA-AA11-00306543ECAC}": upper-case, the first three fields little-endian on disk.
std::string guidToText(const Guid& g);
// The partition type name of the type GUIDs the program knows (first match wins), else nullptr.
const char* gptTypeName(const Guid& g);

// --- Apple partition map ---

constexpr size_t kAppleRecordSize = 512;
constexpr uint16_t kAppleDriverSignature = 0x4552;  // "ER"
constexpr uint16_t kAppleMapSignature = 0x504D;     // "PM"
// A map describes itself in its first entry; more entries than this is a damaged count.
constexpr uint32_t kAppleMaxMapEntries = 1024;

struct AppleDriverDescriptor {
    uint32_t blockSize = 0;  // the unit of every block number in the map
    uint32_t blockCount = 0;
};

// No "ER" at byte 0: nullopt with no reason. Refused with a reason: a block size that is not a power of
// two from 512 to 4096 (the map is located and read in that unit).
std::optional<AppleDriverDescriptor> parseAppleDriverDescriptor(ByteView v, std::string* why = nullptr);

struct AppleMapEntry {
    uint32_t mapBlockCount = 0;  // entries in the map
    uint32_t firstBlock = 0;     // in the descriptor's block size
    uint32_t blockCount = 0;
    std::string name;  // up to 32 characters; control characters shown as '?'
    std::string type;
};

// Refuses (with "invalid map entry signature (XXXX)") an entry without "PM".
std::optional<AppleMapEntry> parseAppleMapEntry(ByteView v, std::string* why = nullptr);

// "Apple_HFS" and "Apple_RAID" for the entry types the program mounts, else nullptr.
const char* appleTypeName(std::string_view type);

}  // namespace salvor::ptable

namespace salvor {

// --- ISO 9660 dates ---

// 7 bytes: years since 1900, month, day, hour, minute, second, offset from GMT in 15-minute units (signed).
// Unix seconds; 0 for an invalid date or one outside the 32-bit range.
uint32_t ISODirRecordDateToUnixTime(ByteView v);
// 17 bytes: "YYYYMMDDhhmmsscc" in ASCII digits (a field that is not a number reads 0; the hundredths are
// not used), then the offset byte as above. 0 for an invalid date.
uint32_t ISOVolumeDateToUnixTime(ByteView v);

}  // namespace salvor
