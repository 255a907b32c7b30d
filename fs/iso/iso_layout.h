#pragma once
// ISO 9660 on-disk layout: the volume descriptors at sectors 16 and on, and the directory records of a
// folder, with their pure parse functions. Everything here works on a checked byte view and refuses a
// damaged field with its reason; nothing reads a disk.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/byte_view.h"

namespace salvor::iso {

// Descriptors are 2048-byte sectors whatever the block size of the disk the volume lies on.
constexpr uint32_t kSectorSize = 2048;
constexpr uint32_t kFirstDescriptorSector = 16;
// The descriptor set is looked for no further than this sector.
constexpr uint32_t kLastDescriptorSector = 99;

constexpr uint8_t kTypeBootRecord = 0;
constexpr uint8_t kTypePrimary = 1;
constexpr uint8_t kTypeSupplementary = 2;
constexpr uint8_t kTypeTerminator = 255;

constexpr uint32_t kRootRecordOfs = 156;
constexpr uint32_t kRootRecordSize = 34;
// The fixed part of a directory record before its identifier.
constexpr uint32_t kRecordFixedSize = 33;

constexpr uint8_t kFlagHidden = 0x01;
constexpr uint8_t kFlagDirectory = 0x02;
// Set on every record of a file but its last when the file's data lies in several extents.
constexpr uint8_t kFlagMultiExtent = 0x80;

// The fields of a primary or supplementary descriptor the reader uses.
struct Descriptor {
    uint8_t type = 0;
    uint8_t version = 0;
    std::array<uint8_t, 32> systemId{};
    std::array<uint8_t, 32> volumeId{};
    uint32_t volumeSpaceSize = 0;  // logical blocks
    std::array<uint8_t, 3> escape{};
    uint16_t volumeSetSize = 0;
    uint16_t volumeSequence = 0;
    uint16_t logicalBlockSize = 0;
    uint32_t pathTableSize = 0;
    uint32_t pathTableSizeBE = 0;
    uint32_t pathTableL = 0;
    uint32_t pathTableLOptional = 0;
    uint32_t pathTableM = 0;  // from the big-endian fields
    uint32_t pathTableMOptional = 0;
    std::array<uint8_t, kRootRecordSize> rootRecord{};
    uint8_t fileStructureVersion = 0;

    // 1, 2 or 3 for a supplementary descriptor whose escape sequence announces Joliet; 0 otherwise.
    int jolietLevel() const;
};

// Any sector that carries "CD001" at byte 1: its type and version. Empty for a sector that is none.
std::optional<Descriptor> parseDescriptorHeader(ByteView sector);
// A primary or supplementary descriptor with the fields above; refused (with why) when its logical block
// size is not 512, 1024 or 2048, when it gives no volume space, or when its root record's extent or data
// length differs from its big-endian copy or the record has no directory flag (its length byte is not
// looked at).
std::optional<Descriptor> parseVolumeDescriptor(ByteView sector, std::string* why);

// The name a descriptor gives its volume: the 8-bit identifier, or for a Joliet descriptor the 16 UCS-2
// characters; trailing blanks and control characters removed.
std::string volumeName(const Descriptor& d);

// One directory record.
struct DirRecord {
    uint8_t length = 0;
    uint32_t extent = 0;      // logical block of the data
    uint32_t dataLength = 0;  // bytes
    std::array<uint8_t, 7> date{};
    uint8_t flags = 0;
    uint8_t interleaveUnit = 0;
    uint8_t interleaveGap = 0;
    ByteView identifier;  // valid while the buffer it was parsed from is

    bool isDirectory() const { return (flags & kFlagDirectory) != 0; }
    // The "." (0) and ".." (1) records that open every directory.
    bool isSelf() const { return identifier.size() == 1 && identifier.u8(0) == 0; }
    bool isParent() const { return identifier.size() == 1 && identifier.u8(0) == 1; }
};

// The record at the start of the view (the view ends where the record's sector ends). Refused when its
// length is below the fixed part plus a one-byte identifier or runs past the view, when its identifier
// does not fit the record, or when the two copies of its extent or of its data length differ.
// A length byte of 0 is no record (the rest of the sector is padding): empty, why left alone.
std::optional<DirRecord> parseDirRecord(ByteView at, std::string* why);

// Whether an identifier reads as UCS-2: an even length and a 0 high byte in some unit (the ";1" suffix, an
// extension or any Latin letter has one; the d-characters of an 8-bit name never include 0).
bool looksJoliet(ByteView identifier);

// How the identifiers of a tree are coded: 8-bit (primary tree), UCS-2 big-endian (Joliet tree), or, for
// a directory found without its volume, guessed per record.
enum class NameCode { Narrow, Joliet, Guess };
// The record's file name: decoded, the ";version" suffix cut, and of an 8-bit name without extension
// the trailing "." cut as well ("README.;1" is "README"). 8-bit bytes above 127 are taken as Latin-1.
std::string recordName(const DirRecord& r, NameCode code);

// True when the buffer begins with a directory's "." and ".." records; selfExtent gets the "." extent
// (the directory's own), parentExtent the ".." one, selfLength the directory's data length.
bool isDirectoryStart(ByteView buffer, uint32_t& parentExtent, uint32_t& selfExtent,
                      uint32_t* selfLength = nullptr);

}  // namespace salvor::iso
