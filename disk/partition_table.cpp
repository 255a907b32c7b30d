/*
 * Finds the partitions of a disk by trying three on-disk table formats in turn and turns what it
 * accepts into partition objects on that disk. ScanPartitionTable wraps the disk's read call in a
 * parser, runs the parser while the disk is open, and copies the results over once it is closed.
 * Each format's walker decodes sectors with the ptable functions, marks the table's own blocks
 * through addTableBytes and passes extents to addPartition, which converts them to disk blocks and
 * refuses or clips those that do not fit. The partition count, records, table ranges and visited
 * boot records accumulate in the parser, so each scan needs a new one.
 */
#include "disk/partition_table.h"

#include <algorithm>

#include "core/format.h"
#include "disk/disk.h"
#include "disk/partition.h"
#include "disk/partition_scan.h"
#include "disk/partition_table_layout.h"

namespace salvor {

// MBR extents on a 2048-byte disc count in 512-byte sectors, so the unit differs from the block
// size there; for a 512 or 4096-byte disk the two are the same.
TPartitionTableParser::TPartitionTableParser(std::string diskName, uint32_t blockSize, uint64_t blockCount,
                                             ReadFunction read)
    : fDiskName(std::move(diskName)), fBlockSize(blockSize), fBlockCount(blockCount), fRead(std::move(read)),
      fMbrSectorSize(blockSize == 2048 ? 512 : blockSize) {}

// The first format that claims the disk ends the search, even if every partition it lists was
// refused. The MBR walk's result is dropped: ScanPartitionTable judges success by the table ranges
// instead.
bool TPartitionTableParser::parsePartitionTable() {
    log(TLogLevel::Info, "parsePartitionTable - %s", fDiskName);
    partCount = 0;
    // GPT must come before MBR, because a GPT disk also carries a protective MBR whose 0xEE entry
    // would otherwise be listed as a partition.
    if (!parseGUIDPartitionMap() && !parseApplePartitionMap()) parseMBRPartitionTable(0, 0, 0);
    return true;
}

// Every read of the parser goes through here, so offsets taken from a damaged table are checked
// against the disk before fRead sees them. The buffer gets its full size, zero-filled, before any
// check, so it has byteCount bytes even when the result is false.
bool TPartitionTableParser::readBytes(uint64_t byteOfs, uint32_t byteCount, std::vector<uint8_t>& out) {
    out.assign(byteCount, 0);
    uint64_t end = 0, diskBytes = 0;
    // Reading up to the exact end is allowed. On a disk of 1000 blocks of 512 bytes, 512 bytes at
    // 511488 end at 512000 and pass; one byte further is refused.
    if (!checkedAdd<uint64_t>(byteOfs, byteCount, end) ||
        !checkedMul<uint64_t>(fBlockCount, fBlockSize, diskBytes) || end > diskBytes)
        return false;
    return fRead(byteOfs, byteCount, out.data());
}

// Widens a byte range to whole disk blocks, because the ranges are kept in blocks. With 2048-byte
// blocks, 512 bytes at offset 512 mark block 0, the same block as the MBR in front of them.
void TPartitionTableParser::addTableBytes(uint64_t byteOfs, uint64_t byteCount) {
    if (byteCount == 0) return;
    const uint64_t first = byteOfs / fBlockSize;
    // The last byte, not the end offset, picks the last block; otherwise a range that ends on a
    // block boundary would also claim the block after it. A count of zero would underflow here,
    // hence the early return.
    const uint64_t last = (byteOfs + byteCount - 1) / fBlockSize;
    fTableRanges.add(nullptr, static_cast<int64_t>(first), static_cast<int64_t>(last));
}

// The number is that of the next partition to be accepted: partCount moves on only when
// addPartition stores a record, so a refused entry's number goes to the next one and the names run
// without gaps.
std::string TPartitionTableParser::defaultName(const char* typeName) const {
    std::string name = Format("Part%.2d", partCount);
    if (std::string_view(typeName) != "Unknown") name += Format(" (%s)", typeName);
    return name;
}

// The single gate for all three formats. It returns nothing, so callers compare the size of
// fPartitions before and after to learn whether the extent was accepted. For example, sector 64
// with 10 sectors of 512 bytes on a 2048-byte disk starts at byte 32768, which is block 16, and
// its 5120 bytes give two whole blocks, 16 and 17.
void TPartitionTableParser::addPartition(std::string name, const char* typeName, std::string typeText,
                                         uint64_t firstUnit, uint64_t unitCount, uint32_t unitSize,
                                         uint64_t tableOffset) {
    uint64_t startByte = 0, byteCount = 0;
    if (unitCount == 0 || !checkedMul<uint64_t>(firstUnit, unitSize, startByte) ||
        !checkedMul<uint64_t>(unitCount, unitSize, byteCount)) {
        log(TLogLevel::Warning, "partition \"%s\" refused: %u sectors at sector %u of %u bytes", name,
            unitCount, firstUnit, unitSize);
        return;
    }
    // Partitions are addressed by whole disk blocks, so a start in the middle of a block has no
    // block number to record. Sector 63 of 512 bytes, at byte 32256, is refused on a 2048-byte
    // disk.
    if (startByte % fBlockSize != 0) {
        log(TLogLevel::Warning, "partition \"%s\" refused: its start at byte %u is not on a %u-byte block",
            name, startByte, fBlockSize);
        return;
    }
    const uint64_t firstBlock = startByte / fBlockSize;
    // A partial block at the end cannot be read as a block of this disk.
    uint64_t count = byteCount / fBlockSize;
    if (count == 0) {
        log(TLogLevel::Warning, "partition \"%s\" refused: %u bytes do not fill one %u-byte block", name,
            byteCount, fBlockSize);
        return;
    }
    // This must precede the clipping below, where fBlockCount - firstBlock would wrap around for a
    // start past the end.
    if (firstBlock >= fBlockCount) {
        log(TLogLevel::Warning,
            "partition \"%s\" refused: it starts at block %u, past the end of the disk (%u blocks)", name,
            firstBlock, fBlockCount);
        return;
    }
    // The length before clipping is kept so that ScanPartitionTable can tell how far the disk
    // should have reached. A partition at block 900 claiming 200 blocks on a 1000-block disk is
    // stored as 900 to 999 with 200 claimed.
    const uint64_t claimed = count;
    // Comparing with the blocks that remain avoids adding firstBlock and count, a sum that a
    // damaged table could make overflow.
    if (count > fBlockCount - firstBlock) {
        // Most often an image that stopped short of the whole disk: what it holds is still worth reading.
        // The disk warns about an image that ends early (ScanPartitionTable).
        log(TLogLevel::Info,
            "partition \"%s\" (blocks %u, %u blocks) ends past the end of the disk (%u blocks); "
            "clipped",
            name, firstBlock, count, fBlockCount);
        count = fBlockCount - firstBlock;
    }
    PartitionRecord r;
    r.name = std::move(name);
    // Only the pointer is kept, so typeName has to outlive the record; the callers pass string
    // literals from the type-name functions or "Unknown".
    r.typeName = typeName;
    r.typeText = std::move(typeText);
    r.firstBlock = firstBlock;
    r.lastBlock = firstBlock + count - 1;
    r.claimedBlocks = claimed;
    r.tableBlock = tableOffset / fBlockSize;
    r.tableOffset = tableOffset;
    // An overlap is reported but both partitions stay listed. Both ends are inclusive, so 10 to 19
    // and 19 to 30 overlap in block 19.
    for (const PartitionRecord& other : fPartitions) {
        if (r.firstBlock <= other.lastBlock && other.firstBlock <= r.lastBlock)
            log(TLogLevel::Warning, "partition \"%s\" (blocks %u to %u) overlaps \"%s\" (blocks %u to %u)",
                r.name, r.firstBlock, r.lastBlock, other.name, other.firstBlock, other.lastBlock);
    }
    // The record is moved away only now, since the overlap messages above still use its name.
    fPartitions.push_back(std::move(r));
    ++partCount;
}

// --- GUID partition table ---

bool TPartitionTableParser::parseGUIDPartitionMap() {
    log(TLogLevel::Info, "parseGUIDPartitionMap on \"%s\"", fDiskName);
    // The sector size decides where the header is sought: LBA 1 is byte 2048 on a 2048-byte disc
    // in the first try and byte 512 in the second.
    bool found = tryGUIDPartitionMap(fBlockSize);
    // On a disc image the header of a hybrid table sits in the second 512-byte sector.
    if (!found && fBlockSize != 512) found = tryGUIDPartitionMap(512);
    log(TLogLevel::Info, "parseGUIDPartitionMap on \"%s\" - done. Partitions.count=%d", fDiskName,
        fPartitions.size());
    return found;
}

// The checks run from cheap to costly: the header's own CRC, its stated position, then the entry
// array and the array's CRC. table.header is filled in last, so it is set only when everything
// held, whereas arrayOfs and array may already have changed on a refusal.
bool TPartitionTableParser::readGptTable(uint64_t headerLba, uint32_t sectorSize, GptTable& table,
                                         std::string* why) {
    // Callers tell "no GPT signature here" from "a damaged GPT" by whether this string is empty,
    // so a reason left over from an earlier call must go first.
    why->clear();
    uint64_t headerOfs = 0;
    std::vector<uint8_t> sector;
    if (!checkedMul<uint64_t>(headerLba, sectorSize, headerOfs) ||
        !readBytes(headerOfs, sectorSize, sector)) {
        *why = Format("error reading block %u", headerLba);
        return false;
    }
    const auto header = ptable::parseGptHeader(ByteView(sector), why);
    if (!header) return false;
    // A header names its own LBA, which exposes a copy lying at the wrong place, such as a backup
    // header left in the middle of a disk that has since grown.
    if (header->myLba != headerLba) {
        *why = Format("the header at LBA %u says it is at LBA %u", headerLba, header->myLba);
        return false;
    }
    // The whole array, so that its CRC can be checked; parseGptHeader capped its size.
    if (!checkedMul<uint64_t>(header->entryLba, sectorSize, table.arrayOfs) ||
        !readBytes(table.arrayOfs, static_cast<uint32_t>(header->entryArrayBytes()), table.array)) {
        *why = Format("error reading at ofs %d (%u entries at LBA %u)", table.arrayOfs, header->entryCount,
                      header->entryLba);
        return false;
    }
    if (!ptable::gptEntryArrayCrcMatches(ByteView(table.array), *header)) {
        *why = Format("the CRC of the %d entries at LBA %d does not match", header->entryCount,
                      header->entryLba);
        return false;
    }
    table.header = *header;
    return true;
}

bool TPartitionTableParser::hasProtectiveMbr() {
    std::vector<uint8_t> sector;
    if (!readBytes(0, ptable::kMbrSize, sector)) return false;
    const auto mbr = ptable::parseMbrSector(ByteView(sector));
    if (!mbr) return false;
    for (const ptable::MbrEntry& e : mbr->entries)
        if (e.type == 0xEE) return true;
    return false;
}

// Tries the primary header at LBA 1, then the backup in the last sector, counting in the given
// sector size. Partitions are added from one copy only, so none is listed twice. True means that
// one copy passed all checks, not that it listed any partition.
bool TPartitionTableParser::tryGUIDPartitionMap(uint32_t sectorSize) {
    std::vector<uint8_t> probe;
    // Separates a disk too short or unreadable at LBA 1 from one that merely has no GPT there;
    // without LBA 1 the backup is not tried either.
    if (!readBytes(sectorSize, sectorSize, probe)) {
        log(TLogLevel::Error, "parseGUIDPartitionTable - error reading block 1");
        return false;
    }
    GptTable table;
    std::string why;
    if (readGptTable(1, sectorSize, table, &why)) {
        addGptPartitions(table, 1, sectorSize);
        // The second copy, where the header says it is, holds the table too; one that does not check
        // out is none (the first copy is read, so nothing is said of it).
        GptTable backup;
        std::string backupWhy;
        // An alternate LBA of 0 or 1 would point at the MBR or back at the header just read, so it
        // is not followed.
        if (table.header.alternateLba > 1 &&
            readGptTable(table.header.alternateLba, sectorSize, backup, &backupWhy)) {
            addTableBytes(backup.header.myLba * sectorSize, sectorSize);
            addTableBytes(backup.arrayOfs, backup.header.entryArrayBytes());
        }
        return true;
    }
    // No signature in block 1: no GPT, unless the protective MBR says that there was one. Then the backup
    // is looked for quietly: a disk with no GPT at all is not worth a warning.
    const bool primaryMissing = why.empty();
    if (primaryMissing && !hasProtectiveMbr()) {
        log(TLogLevel::Info, "parseGUIDPartitionMap - no header");
        return false;
    }
    const std::string primaryFault = primaryMissing ? std::string("no header signature") : why;

    // The table's second copy: a header in the disk's last sector, its entries usually just before it.
    uint64_t diskBytes = 0;
    // More than two sectors are required so that the backup LBA is at least 2 and cannot coincide
    // with the primary header at LBA 1.
    const bool roomForBackup =
        checkedMul<uint64_t>(fBlockCount, fBlockSize, diskBytes) && diskBytes / sectorSize > 2;
    // The last sector in units of sectorSize, not of disk blocks: 1000 blocks of 2048 bytes hold
    // 4000 sectors of 512 bytes, which puts the backup at LBA 3999.
    const uint64_t backupLba = roomForBackup ? diskBytes / sectorSize - 1 : 0;
    if (!primaryMissing)
        log(TLogLevel::Warning, "parseGUIDPartitionMap - header at byte %u refused: %s", sectorSize,
            primaryFault);
    const bool backupRead = roomForBackup ? readGptTable(backupLba, sectorSize, table, &why) : false;
    // With no room for a backup nothing was read, and the string still holds the primary's fault,
    // which the message below would otherwise report as the backup's.
    if (!roomForBackup) why.clear();
    if (!backupRead) {
        if (primaryMissing && why.empty()) {
            log(TLogLevel::Info, "parseGUIDPartitionMap - no header");
        } else {
            log(TLogLevel::Warning, "parseGUIDPartitionMap - backup header at LBA %u refused: %s", backupLba,
                why.empty() ? std::string("no header signature") : why);
        }
        return false;
    }
    log(TLogLevel::Warning,
        "parseGUIDPartitionMap - primary table refused (%s): the partitions are read from the "
        "backup header at LBA %u",
        primaryFault, backupLba);
    addGptPartitions(table, backupLba, sectorSize);
    return true;
}

// Works on a table that readGptTable has accepted; headerLba is the copy actually used, so the
// blocks marked are those of that header and its array.
void TPartitionTableParser::addGptPartitions(const GptTable& table, uint64_t headerLba, uint32_t sectorSize) {
    const ptable::GptHeader& header = table.header;
    const uint64_t arrayOfs = table.arrayOfs;
    log(TLogLevel::Info, "parseGUIDPartitionMap - entryCount=%d", header.entryCount);
    addTableBytes(0, 1);  // the protective MBR
    addTableBytes(headerLba * sectorSize, sectorSize);

    // The CRC was checked over the whole array, so the count is cut only here, on a local copy,
    // and the header keeps the value from the disk.
    uint32_t count = header.entryCount;
    if (count > ptable::kGptMaxEntryCount) {
        log(TLogLevel::Error, "parseGUIDPartitionMap - entryCount > 128. Corrected to 128.");
        count = ptable::kGptMaxEntryCount;
    }
    log(TLogLevel::Info, "parseGUIDPartitionMap - entries ofs=%d (lba=%d, hdr_entsz=%d)", arrayOfs,
        header.entryLba, header.entrySize);

    const ByteView entries(table.array);
    for (uint32_t i = 0; i < count; ++i) {
        // Entries are spaced by the size in the header, which may exceed the part that is decoded;
        // a fixed stride would read the wrong bytes in a table with larger entries.
        const uint64_t inArray = uint64_t{i} * header.entrySize;
        const uint64_t ofs = arrayOfs + inArray;
        addTableBytes(ofs, ptable::kGptEntryMinSize);
        log(TLogLevel::Debug, "parseGUIDPartitionTable - entry at lba=%d", ofs / sectorSize);
        const auto e = ptable::parseGptEntry(entries.sub(inArray, ptable::kGptEntryMinSize));
        if (!e || e->isUnused()) continue;
        const std::string guid = ptable::guidToText(e->typeGuid);
        log(TLogLevel::Info, "first LBA: %d - %s", e->firstLba, guid);
        // Both LBAs are inclusive, so equal values mean one sector. A smaller last LBA would make
        // the subtraction below wrap to a huge count.
        if (e->lastLba < e->firstLba) {
            log(TLogLevel::Warning, "GPT entry %d refused: last LBA %u lies before first LBA %u", i,
                e->lastLba, e->firstLba);
            continue;
        }
        const char* known = ptable::gptTypeName(e->typeGuid);
        const char* typeName = known ? known : "Unknown";
        const size_t before = fPartitions.size();
        // lastLba - firstLba + 1 overflows only for a full 64-bit range, which addPartition refuses anyway.
        const uint64_t sectors = e->lastLba - e->firstLba + 1;
        addPartition(defaultName(typeName), typeName, known ? known : guid, e->firstLba, sectors, sectorSize,
                     ofs);
        if (fPartitions.size() > before)
            log(TLogLevel::Debug, "parseGUIDPartitionMap: adding \"%s\" at ofs=%d", fPartitions.back().name,
                ofs);
    }
}

// --- Apple partition map ---

bool TPartitionTableParser::parseApplePartitionMap() {
    log(TLogLevel::Info, "parseApplePartitionMap on \"%s\"", fDiskName);
    std::vector<uint8_t> block;
    uint32_t mapBlocks = 0;
    // All exits go through this lambda so that the closing message reports the map size and
    // partition count reached by then.
    auto done = [&](bool result) {
        log(TLogLevel::Info, "parseApplePartitionMap on \"%s\" - done. mapblocks=%d. Partitions.count=%d",
            fDiskName, mapBlocks, fPartitions.size());
        return result;
    };
    if (!readBytes(0, ptable::kAppleRecordSize, block)) {
        log(TLogLevel::Error, "parseApplePartitionMap - error reading block 0");
        return done(false);
    }
    std::string why;
    const auto ddr = ptable::parseAppleDriverDescriptor(ByteView(block), &why);
    if (!ddr) {
        // No reason given means that block 0 lacks the Apple signature, the normal case for other
        // disks; a reason means that the signature is there but the block size is unusable.
        if (why.empty())
            log(TLogLevel::Debug, "parseApplePartitionMap - no partition map (%04X)",
                ByteView(block).be16(0));
        else
            log(TLogLevel::Warning, "parseApplePartitionMap - %s", why);
        return done(false);
    }
    addTableBytes(0, 1);
    log(TLogLevel::Debug, "-----------Scanning Apple Partition Map------------");

    // Entries sit one per map block from block 1 on, and their extents count in map blocks too.
    const uint32_t unit = ddr->blockSize;
    uint32_t badInARow = 0;
    // A bad entry does not end the walk by itself once the map size is known; the run counter
    // starts again at each good entry, and the eleventh bad one in a row stops it.
    for (uint32_t j = 1;; ++j) {
        const uint64_t ofs = uint64_t{j} * unit;
        if (!readBytes(ofs, ptable::kAppleRecordSize, block)) {
            log(TLogLevel::Error, "parseApplePartitionMap - error reading block %d\\n", j);
            return done(false);
        }
        const auto entry = ptable::parseAppleMapEntry(ByteView(block), &why);
        if (entry) {
            addTableBytes(ofs, ptable::kAppleRecordSize);
            if (mapBlocks == 0) {
                // The size comes from map block 1 alone: if that entry is bad, mapBlocks stays 0
                // and the test at the end of the loop stops the walk at once.
                mapBlocks = entry->mapBlockCount;
                if (mapBlocks > ptable::kAppleMaxMapEntries) {
                    log(TLogLevel::Warning, "parseApplePartitionMap - map of %u entries cut to %u", mapBlocks,
                        ptable::kAppleMaxMapEntries);
                    mapBlocks = ptable::kAppleMaxMapEntries;
                }
            }
            // Entries of types without a name here, such as the map's own entry or free space,
            // count as map blocks but yield no partition.
            if (const char* typeName = ptable::appleTypeName(entry->type)) {
                const size_t before = fPartitions.size();
                addPartition(entry->name + Format(" (%s)", typeName), typeName, typeName, entry->firstBlock,
                             entry->blockCount, unit, ofs);
                if (fPartitions.size() > before)
                    log(TLogLevel::Debug, "parseApplePartitionMap: adding \"%s\" at ofs=%d",
                        fPartitions.back().name, ofs);
            }
            badInARow = 0;
        } else {
            log(TLogLevel::Error, "%s", why);
            ++badInARow;
        }
        // Entries occupy blocks 1 to mapBlocks inclusive. With a map of 3 blocks, j = 2 goes on
        // because 3 > 3 is false, and j = 3 stops.
        if (j + 1 > mapBlocks || badInARow > 10) break;
    }
    return done(mapBlocks != 0);
}

// --- MBR and extended boot records ---

bool TPartitionTableParser::parseMBRPartitionTable(uint64_t block, uint64_t firstEbrBlock, uint32_t level) {
    log(TLogLevel::Info, "parseMBRPartitionTable on \"%s\" (block=%d, firstEbrBlock=%d, reclevel=%d)",
        fDiskName, block, firstEbrBlock, level);
    const bool result = walkMBRPartitionTable(block, firstEbrBlock, level);
    log(TLogLevel::Info, "parseMBRPartitionTable on \"%s\" - done. Partitions.count=%d", fDiskName,
        fPartitions.size());
    return result;
}

// Reads one boot record, the MBR at block 0 or an extended one, and adds its partitions in entry
// order, descending into an extended entry where it occurs. A false result covers this record
// only; partitions found before it remain.
bool TPartitionTableParser::walkMBRPartitionTable(uint64_t block, uint64_t firstEbrBlock, uint32_t level) {
    if (level >= kMaxMbrLevel) {
        log(TLogLevel::Error, "error: max. recursion level reached while parsing MBR partition table");
        return false;
    }
    // A link that points back into the chain would list the same partitions again and again.
    if (!fVisitedEbrs.insert(block).second) {
        log(TLogLevel::Warning, "extended boot record at block %d was read before: the chain loops", block);
        return false;
    }
    // The set also holds the MBR at block 0, so that sector uses up one of the 256 places.
    if (fVisitedEbrs.size() > kMaxExtendedBootRecords) {
        log(TLogLevel::Warning, "more than %d extended boot records: the rest is not read",
            kMaxExtendedBootRecords);
        return false;
    }
    uint64_t ofs = 0;
    std::vector<uint8_t> sector;
    if (!checkedMul<uint64_t>(block, fMbrSectorSize, ofs) || !readBytes(ofs, ptable::kMbrSize, sector)) {
        log(TLogLevel::Error, "disk read error while parsing MBR partition table");
        return false;
    }
    std::string why;
    const auto mbr = ptable::parseMbrSector(ByteView(sector), &why);
    if (!mbr) {
        log(TLogLevel::Warning, "%s", why);
        return false;
    }
    if (mbr->nullWord != 0)
        log(TLogLevel::Warning, "invalid MBR partition table - nulls: %04X", mbr->nullWord);
    // Entries that contradict each other discredit the whole sector, so none of its partitions is
    // listed and its block is not marked as a table.
    if (!ptable::checkMbrEntries(*mbr, block, firstEbrBlock, &why)) {
        log(TLogLevel::Warning, "%s", why);
        return false;
    }
    addTableBytes(ofs, ptable::kMbrSize);
    log(TLogLevel::Debug, "parsing entries...");

    for (const ptable::MbrEntry& e : mbr->entries) {
        if (e.sectorCount == 0 || e.type == 0) continue;
        if (e.isExtended()) {
            const uint64_t next = ptable::mbrEntryStart(e, block, firstEbrBlock);
            // Links count from the first extended record, and the partitions in a record from that
            // record. With the first one at 1000, a link of 500 leads to 1500, and a partition at
            // 63 in that record starts at 1563. In the MBR firstEbrBlock is 0, so the entry's own
            // start becomes the base for everything below. The result is ignored, so a broken
            // chain does not cost the remaining entries.
            parseMBRPartitionTable(next, firstEbrBlock != 0 ? firstEbrBlock : e.firstLba, level + 1);
            continue;
        }
        const char* typeName = ptable::mbrTypeName(e.type);
        const std::string typeText =
            std::string_view(typeName) == "Unknown" ? Format("0x%02X", e.type) : std::string(typeName);
        const size_t before = fPartitions.size();
        addPartition(defaultName(typeName), typeName, typeText,
                     ptable::mbrEntryStart(e, block, firstEbrBlock), e.sectorCount, fMbrSectorSize, ofs);
        if (fPartitions.size() > before)
            log(TLogLevel::Debug, "parseMBRPartitionTable: adding \"%s\" at ofs=%d", fPartitions.back().name,
                ofs);
    }
    return true;
}

// --- the disk's partitions ---

namespace {

// The index of the name is cast to the enum, so kPartitionTypeNames must stay in the order of
// TPartitionType.
TPartitionType partitionTypeByName(std::string_view name) {
    for (size_t i = 0; i < kPartitionTypeNames.size(); ++i)
        if (name == kPartitionTypeNames[i]) return static_cast<TPartitionType>(i);
    return TPartitionType::Unknown;
}

}  // namespace

bool ScanPartitionTable(TDisk& target) {
    // Reading, table ranges and new partitions all concern the filtered disk, which may be another
    // object than the target.
    TDisk& disk = *target.getFilteredDisk();
    const uint64_t blockSize = disk.getBlockSize();
    // The parser divides by the block size and keeps it in 32 bits; this check makes both valid,
    // and it also refuses zero.
    if (blockSize < 512 || blockSize > 65536 || (blockSize & (blockSize - 1)) != 0) {
        disk.log(TLogLevel::Error, "partition tables not read: block size %d", blockSize);
        return false;
    }
    auto parser = makeObject<TPartitionTableParser>(disk.getName(), static_cast<uint32_t>(blockSize),
                                                    disk.getBlockCount(),
                                                    [&disk](uint64_t ofs, uint32_t n, uint8_t* out) {
                                                        return disk.read({out, n}, ofs);
                                                    });
    if (!disk.open(false)) {
        parser->log(TLogLevel::Error, "disk open error while reading partition table");
        return false;
    }
    // Closing sits in a destructor so that the disk is also closed when a read throws out of the
    // parser.
    struct Closer {
        TPartitionTableParser& parser;
        TDisk& disk;
        ~Closer() {
            parser.log(TLogLevel::Info, "parserPartitionTable - closing disk");
            disk.close();
            parser.log(TLogLevel::Info, "parserPartitionTable - done");
        }
    };
    {
        Closer closer{*parser, disk};
        parser->parsePartitionTable();
    }

    disk.setPartitionTableRanges(parser->tableRanges());
    for (const PartitionRecord& r : parser->partitions()) {
        auto partition = makeObject<TPartition>(r.name, &disk, r.firstBlock, r.lastBlock);
        partition->setPartType(partitionTypeByName(r.typeName));
        partition->setTypeText(r.typeText);
        partition->tableBlock = r.tableBlock;
        partition->tableOffset = r.tableOffset;
        uint64_t start = 0, end = 0;
        // Only a clipped partition claims more blocks than it holds. At 512 bytes a block, start
        // 900 with 200 claimed gives bytes 460800 to 563200. If the product or sum overflows, the
        // note is left out, but the partition is still added.
        if (r.claimedBlocks > r.lastBlock - r.firstBlock + 1 && checkedMul(r.firstBlock, blockSize, start) &&
            checkedMul(r.claimedBlocks, blockSize, end) && checkedAdd(start, end, end))
            disk.noteEndsEarly(Format("partition \"%s\"", r.name), start, end);
        disk.addPartition(std::move(partition));
    }
    return parser->tableRanges().count() > 0;
}

}  // namespace salvor
