#pragma once
// TPartitionTableParser walks the partition tables of a disk - the GUID partition table, else the Apple
// partition map, else the MBR and its chain of extended boot records - and lists the partitions they
// describe, each checked against the disk, and the blocks that hold the tables. It reads through a
// function, so it runs the same over a disk, an image in memory and a fuzzer's bytes; the disk's
// scanPartitionTable turns its list into TPartition children (ScanPartitionTable, disk/partition_scan.h).
//
// One parser serves one scan on one thread.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/base_object.h"
#include "core/block_range.h"
#include "disk/partition_table_layout.h"

namespace salvor {

// One partition of a table, in blocks of the disk the table was read from.
struct PartitionRecord {
    std::string name;           // "Part00 (FAT)", or an Apple entry's own name
    const char* typeName = "";  // a partition type name: "FAT", "Linux_Data", ... or "Unknown"
    std::string typeText;       // the type name, or the on-disk type ("0xCD", a GUID) where it is "Unknown"
    uint64_t firstBlock = 0;
    uint64_t lastBlock = 0;    // inclusive; inside the disk
    uint64_t tableBlock = 0;   // the block holding the entry that describes the partition
    uint64_t tableOffset = 0;  // the byte offset of that entry's record
    uint64_t claimedBlocks =
        0;  // the length the table gives, in blocks; more than the disk holds when clipped
};

class TPartitionTableParser : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TPartitionTableParser)

    // Reads byteCount bytes at a byte offset of the disk into out; false on a failure or past its end.
    using ReadFunction = std::function<bool(uint64_t byteOfs, uint32_t byteCount, uint8_t* out)>;

    // blockSize must be a power of two from 512 up.
    TPartitionTableParser(std::string diskName, uint32_t blockSize, uint64_t blockCount, ReadFunction read);

    // Tries the three formats in turn; true unless a read raised (which the caller catches).
    bool parsePartitionTable();
    bool parseGUIDPartitionMap();
    bool parseApplePartitionMap();
    // block and firstEbrBlock in the MBR's sectors; level counts the extended boot records above.
    bool parseMBRPartitionTable(uint64_t block, uint64_t firstEbrBlock, uint32_t level);

    const std::vector<PartitionRecord>& partitions() const { return fPartitions; }
    const TRangeCollection& tableRanges() const { return fTableRanges; }

    // At most ten extended boot records are followed below the MBR.
    static constexpr uint32_t kMaxMbrLevel = 11;
    // A tree of extended boot records (each may link to four more) is cut after this many.
    static constexpr uint32_t kMaxExtendedBootRecords = 256;

private:
    bool readBytes(uint64_t byteOfs, uint32_t byteCount, std::vector<uint8_t>& out);
    void addTableBytes(uint64_t byteOfs, uint64_t byteCount);
    bool tryGUIDPartitionMap(uint32_t sectorSize);
    // A GPT header and its entry array, both checked.
    struct GptTable {
        ptable::GptHeader header;
        uint64_t arrayOfs = 0;
        std::vector<uint8_t> array;
    };
    // Reads the header in the sector at headerLba and its entry array. Refused (false, *why says what
    // failed): a header that is damaged, that is not at headerLba by its own word, whose array lies
    // outside the disk or does not match its CRC. False with *why empty: no GPT signature there.
    bool readGptTable(uint64_t headerLba, uint32_t sectorSize, GptTable& table, std::string* why);
    // True when block 0 holds an MBR with a protective (0xEE) entry: the disk was given a GPT.
    bool hasProtectiveMbr();
    void addGptPartitions(const GptTable& table, uint64_t headerLba, uint32_t sectorSize);
    bool walkMBRPartitionTable(uint64_t block, uint64_t firstEbrBlock, uint32_t level);
    // Checks the extent (in units of unitSize bytes) against the disk and records the partition. A start
    // past the disk's end or off the disk's block grid refuses it; an end past the disk's end is clipped.
    void addPartition(std::string name, const char* typeName, std::string typeText, uint64_t firstUnit,
                      uint64_t unitCount, uint32_t unitSize, uint64_t tableOffset);
    // The name "Part%.2d" with the running count, and the type unless it is unknown.
    std::string defaultName(const char* typeName) const;

    std::string fDiskName;
    uint32_t fBlockSize;
    uint64_t fBlockCount;
    ReadFunction fRead;
    // A hybrid image of an optical disc carries its MBR and GPT in 512-byte sectors for USB media.
    uint32_t fMbrSectorSize;

    std::vector<PartitionRecord> fPartitions;
    TRangeCollection fTableRanges;
    uint32_t partCount = 0;
    std::set<uint64_t> fVisitedEbrs;
};

}  // namespace salvor
