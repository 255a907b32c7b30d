#include "fs/exfat/exfat_layout.h"

#include <algorithm>
#include <cstring>

#include "core/engine_utils.h"
#include "core/format.h"
#include "core/time_stamp.h"

namespace salvor::exfat {

namespace {

constexpr uint8_t kName[8] = {'E', 'X', 'F', 'A', 'T', ' ', ' ', ' '};

bool refuse(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    return false;
}

}  // namespace

// --- boot sector ---

bool BootSector::hasName() const {
    return std::memcmp(name, kName, sizeof kName) == 0;
}

std::optional<BootSector> readBootSector(ByteView v) {
    if (v.size() < kBootSectorSize) return std::nullopt;
    BootSector b;
    v.copyTo(3, b.name, sizeof b.name);
    b.partitionOffset = v.le64(64);
    b.volumeLength = v.le64(72);
    b.fatOffset = v.le32(80);
    b.fatLength = v.le32(84);
    b.heapOffset = v.le32(88);
    b.clusterCount = v.le32(92);
    b.rootCluster = v.le32(96);
    b.serial = v.le32(100);
    b.revisionMinor = v.u8(104);
    b.revisionMajor = v.u8(105);
    b.volumeFlags = v.le16(106);
    b.bytesPerSectorShift = v.u8(108);
    b.sectorsPerClusterShift = v.u8(109);
    b.fatCount = v.u8(110);
    b.signature = v.be16(510);
    return b;
}

bool looksLikeBootSector(ByteView v) {
    return v.size() >= kBootSectorSize && std::memcmp(v.data() + 3, kName, sizeof kName) == 0 &&
           v.be16(510) == 0x55AA;
}

bool sameVolume(const BootSector& a, const BootSector& b) {
    return a.volumeLength == b.volumeLength && a.fatOffset == b.fatOffset && a.fatLength == b.fatLength &&
           a.heapOffset == b.heapOffset && a.clusterCount == b.clusterCount &&
           a.rootCluster == b.rootCluster && a.serial == b.serial &&
           a.bytesPerSectorShift == b.bytesPerSectorShift &&
           a.sectorsPerClusterShift == b.sectorsPerClusterShift && a.fatCount == b.fatCount;
}

std::optional<uint64_t> Geometry::clusterOffset(uint64_t c) const {
    if (!isValidCluster(c)) return std::nullopt;
    // derive keeps the heap's end inside the volume, whose bytes fit in 64 bits.
    return heapOfs + (c - kFirstCluster) * clusterSize;
}

std::optional<Geometry> derive(const BootSector& b, std::string* why) {
    if (why) why->clear();
    if (!b.hasName()) return std::nullopt;
    auto no = [&](std::string text) -> std::optional<Geometry> {
        refuse(why, std::move(text));
        return std::nullopt;
    };
    if (b.signature != 0x55AA) return no(Format("wrong signature (<>0x55AA): 0x%x", b.signature));
    if (b.revisionMajor != 1) return no(Format("unsupported version major %d", b.revisionMajor));
    if (b.revisionMinor != 0) return no(Format("unsupported version minor %d", b.revisionMinor));
    if (b.fatCount != 1 && b.fatCount != 2) return no(Format("%d allocation tables", b.fatCount));
    // Sectors of 512 to 4096 bytes, clusters of at most 32 MiB.
    if (b.bytesPerSectorShift < 9 || b.bytesPerSectorShift > 12)
        return no(Format("bytes-per-sector shift %d", b.bytesPerSectorShift));
    if (b.sectorsPerClusterShift > 25 - b.bytesPerSectorShift)
        return no(Format("sectors-per-cluster shift %d", b.sectorsPerClusterShift));
    Geometry g;
    g.sectorSize = uint32_t{1} << b.bytesPerSectorShift;
    g.clusterSize = g.sectorSize << b.sectorsPerClusterShift;
    // No disk holds 2^52 sectors: the bound keeps every byte offset of the volume in int64.
    if (b.volumeLength == 0 || b.volumeLength >= uint64_t{1} << 50)
        return no(Format("volume length %u sectors", b.volumeLength));
    g.volumeBytes = b.volumeLength << b.bytesPerSectorShift;
    if (b.clusterCount == 0 || b.clusterCount > kMaxClusterCount)
        return no(Format("cluster count %u", b.clusterCount));
    // The table's first 24 sectors are the boot region and its copy.
    if (b.fatOffset < 24) return no(Format("allocation table at sector %u", b.fatOffset));
    const uint64_t entriesBytes = (uint64_t{b.clusterCount} + 2) * 4;
    if (uint64_t{b.fatLength} << b.bytesPerSectorShift < entriesBytes)
        return no(Format("allocation table of %u sectors for %u clusters", b.fatLength, b.clusterCount));
    const uint64_t fatsEnd = uint64_t{b.fatOffset} + uint64_t{b.fatCount} * b.fatLength;
    if (fatsEnd > b.heapOffset)
        return no(
            Format("cluster heap at sector %u inside the allocation tables (to %u)", b.heapOffset, fatsEnd));
    const uint64_t heapEnd = uint64_t{b.heapOffset} + (uint64_t{b.clusterCount} << b.sectorsPerClusterShift);
    if (heapEnd > b.volumeLength)
        return no(Format("cluster heap ends at sector %u, past the volume's %u", heapEnd, b.volumeLength));
    if (b.rootCluster < kFirstCluster || b.rootCluster > uint64_t{b.clusterCount} + 1)
        return no(Format("root folder at cluster %u", b.rootCluster));
    g.fatBytes = uint64_t{b.fatLength} << b.bytesPerSectorShift;
    g.fatCount = b.fatCount;
    // The flag names the second table only where there is one.
    g.secondActive = (b.volumeFlags & kVolumeSecondFatActive) != 0 && b.fatCount == 2;
    g.fatOfs = (uint64_t{b.fatOffset} << b.bytesPerSectorShift) + (g.secondActive ? g.fatBytes : 0);
    g.heapOfs = uint64_t{b.heapOffset} << b.bytesPerSectorShift;
    g.clusterCount = b.clusterCount;
    g.rootCluster = b.rootCluster;
    g.serial = b.serial;
    return g;
}

// --- root metadata ---

bool bitmapEntryFits(const DataEntry& bitmap, const Geometry& g, std::string* why) {
    const uint64_t needed = ceilDiv(g.clusterCount, 8);
    if (!g.isValidCluster(bitmap.firstCluster))
        return refuse(why, Format("allocation bitmap at cluster %u, outside the heap", bitmap.firstCluster));
    // One bit for each cluster, no fewer; a length past the clusters those bits take is no bitmap's (a
    // huge one would leave every cluster counted free).
    if (bitmap.length < needed || bitmap.length > ceilDiv(needed, g.clusterSize) * g.clusterSize)
        return refuse(why,
                      Format("allocation bitmap of %u bytes for %u clusters", bitmap.length, g.clusterCount));
    return true;
}

bool upcaseEntryFits(const DataEntry& upcase, const Geometry& g, std::string* why) {
    if (!g.isValidCluster(upcase.firstCluster))
        return refuse(why, Format("up-case table at cluster %u, outside the heap", upcase.firstCluster));
    // The clusters from the first to the heap's end must hold it.
    const uint64_t room = (uint64_t{g.lastCluster()} - upcase.firstCluster + 1) * g.clusterSize;
    if (upcase.length == 0 || upcase.length > kMaxUpcaseBytes || upcase.length > room)
        return refuse(why,
                      Format("up-case table of %u bytes at cluster %u", upcase.length, upcase.firstCluster));
    return true;
}

uint32_t tableChecksum(ByteView table) {
    uint32_t sum = 0;
    const uint8_t* p = table.data();
    for (uint64_t i = 0; i < table.size(); ++i) sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + p[i];
    return sum;
}

// --- folder entries ---

bool holdsEndMark(ByteView bytes, const UnreadableBytes& unreadable) {
    for (uint64_t at = 0; at + kEntrySize <= bytes.size(); at += kEntrySize)
        if (bytes.u8(at) == kTypeEnd && !unreadable.touches(static_cast<size_t>(at), kEntrySize)) return true;
    return false;
}

uint16_t entrySetChecksum(ByteView set) {
    uint16_t sum = 0;
    for (size_t i = 0; i < set.size(); ++i) {
        if (i == 2 || i == 3) continue;
        sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set.data()[i]);
    }
    return sum;
}

uint32_t entryTime(uint32_t timestamp, uint8_t tenMs, uint8_t utcOffset) {
    const auto date = static_cast<uint16_t>(timestamp >> 16);
    const auto time = static_cast<uint16_t>(timestamp & 0xFFFF);
    if (date == 0) return 0;
    int64_t t = 0;
    if (utcOffset & 0x80) {
        t = DosDateTimeToUnixNoBias(date, time);
        if (t == 0) return 0;
        const int steps = (utcOffset & 0x40) ? int(utcOffset & 0x7F) - 128 : int(utcOffset & 0x7F);
        t -= int64_t{steps} * 900;
    } else {
        t = DosDateTimeToUnix(date, time);
        if (t == 0) return 0;
    }
    // The increment holds the odd second (0 to 199 hundredths).
    if (tenMs >= 100 && tenMs < 200) ++t;
    return t > 0 && t <= int64_t{UINT32_MAX} ? static_cast<uint32_t>(t) : 0;
}

namespace {

// The file entry's own fields.
void readFileEntry(ByteView e, EntrySet& s) {
    s.attributes = e.le16(4);
    s.created = entryTime(e.le32(8), e.u8(20), e.u8(22));
    s.modified = entryTime(e.le32(12), e.u8(21), e.u8(23));
    s.accessed = entryTime(e.le32(16), 0, e.u8(24));
}

void readStreamEntry(ByteView e, EntrySet& s) {
    s.flags = e.u8(1);
    s.nameLength = e.u8(3);
    s.nameHash = e.le16(4);
    s.validLength = e.le64(8);
    s.firstCluster = e.le32(20);
    s.dataLength = e.le64(24);
}

// The name from the name entries that follow the stream entry: nameLength units, a NUL among them part of
// the name; without a length (0), up to the first NUL. The characters of entries that could not be read
// are "_".
std::string nameOf(ByteView nameEntries, size_t nameLength, const UnreadableBytes& unreadable = {}) {
    std::u16string units;
    const size_t count = nameEntries.size() / kEntrySize;
    for (size_t n = 0; n < count; ++n) {
        const bool lost = unreadable.touches(n * kEntrySize, kEntrySize);
        for (size_t k = 0; k < 15; ++k)
            units.push_back(lost ? u'_'
                                 : static_cast<char16_t>(nameEntries.le16(n * kEntrySize + 2 + 2 * k)));
    }
    if (nameLength == 0) return WideStrToStr(units, false);
    if (units.size() > nameLength) units.resize(nameLength);
    return WideStrToStr(units, false, WideNul::kept);
}

// A live set at the start of rest, whose unreadable bytes (zeros by failure) are `unreadable`; the number
// of entries it takes, 0 when it is refused (*why says why; *lost, when its stream entry could not be
// read). A failed checksum does not refuse it: *checksumWhy then says which sums differ.
size_t takeLiveSet(ByteView rest, const UnreadableBytes& unreadable, EntrySet& s, std::string* why,
                   std::string* checksumWhy, bool* lost) {
    const uint8_t secondary = rest.u8(1);
    // A stream entry and 1 to 17 name entries; other secondary entries may follow the names.
    if (secondary < 2 || secondary > 18) return refuse(why, Format("secondary count %d", secondary)), 0;
    const size_t entries = size_t{secondary} + 1;
    if (!rest.has(0, entries * kEntrySize)) return refuse(why, "set cut by the folder's end"), 0;
    // Without its stream entry a set names no data: nothing of it is known for sure.
    if (unreadable.touches(kEntrySize, kEntrySize)) {
        *lost = true;
        return 0;
    }
    const ByteView set = rest.sub(0, entries * kEntrySize);
    if (set.u8(kEntrySize) != kTypeStream) return refuse(why, "no stream entry"), 0;
    readFileEntry(set, s);
    readStreamEntry(set.sub(kEntrySize, kEntrySize), s);
    const size_t nameEntries = (size_t{s.nameLength} + 14) / 15;
    if (s.nameLength == 0 || nameEntries > entries - 2)
        return refuse(why, Format("name of %d characters in %d entries", s.nameLength, entries - 2)), 0;
    const UnreadableBytes names = unreadable.slice(2 * kEntrySize, nameEntries * kEntrySize);
    for (size_t n = 0; n < nameEntries; ++n)
        if (set.u8((2 + n) * kEntrySize) != kTypeName && !names.touches(n * kEntrySize, kEntrySize))
            return refuse(why, "name entry missing"), 0;
    s.name = nameOf(set.sub(2 * kEntrySize, nameEntries * kEntrySize), s.nameLength, names);
    // The sum over bytes that are zeros by failure says nothing: the set is damaged for what it lost.
    if (unreadable.touches(0, entries * kEntrySize)) {
        s.partUnreadable = true;
        return entries;
    }
    // One changed byte (a name character, a time) fails the checksum, while the stream entry still tells
    // where the data is: the set is kept, damaged.
    if (entrySetChecksum(set) != set.le16(2)) {
        s.checksumFailed = true;
        if (checksumWhy) *checksumWhy = Format("checksum 0x%x, not 0x%x", set.le16(2), entrySetChecksum(set));
    }
    return entries;
}

// A deleted set at the start of rest: its entries that are still deleted file-set entries. The number of
// entries taken (at least the file entry); s.name stays empty without a stream entry.
size_t takeDeletedSet(ByteView rest, const UnreadableBytes& unreadable, EntrySet& s, bool& hasStream) {
    const size_t secondary = rest.u8(1);
    readFileEntry(rest, s);
    size_t taken = 1;
    hasStream = false;
    if (secondary >= 1 && rest.has(kEntrySize, kEntrySize) && !unreadable.touches(kEntrySize, kEntrySize) &&
        rest.u8(kEntrySize) == (kTypeStream & 0x7F)) {
        readStreamEntry(rest.sub(kEntrySize, kEntrySize), s);
        hasStream = true;
        taken = 2;
        while (taken <= secondary && rest.has(taken * kEntrySize, kEntrySize) &&
               !unreadable.touches(taken * kEntrySize, kEntrySize) &&
               rest.u8(taken * kEntrySize) == (kTypeName & 0x7F))
            ++taken;
        s.name = nameOf(rest.sub(2 * kEntrySize, (taken - 2) * kEntrySize), s.nameLength);
        // The name's next entry could not be read: what the name had there is lost.
        s.partUnreadable = taken <= secondary && unreadable.touches(taken * kEntrySize, kEntrySize);
    }
    s.deleted = true;
    return taken;
}

}  // namespace

FolderEntries parseFolder(ByteView bytes, bool withDeleted, const UnreadableBytes& unreadable) {
    FolderEntries out;
    const uint64_t count = bytes.size() / kEntrySize;
    for (uint64_t i = 0; i < count;) {
        const ByteView rest = bytes.sub(i * kEntrySize, (count - i) * kEntrySize);
        const UnreadableBytes restUnreadable =
            unreadable.slice(static_cast<size_t>(i * kEntrySize), static_cast<size_t>(rest.size()));
        if (restUnreadable.touches(0, kEntrySize)) {
            // Zeros by failure: neither the end mark nor an entry. The secondary entries of a set whose
            // file entry was here are passed over as strays.
            ++out.unreadableEntries;
            ++i;
            continue;
        }
        const uint8_t type = rest.u8(0);
        size_t step = 1;
        switch (type) {
        case kTypeEnd: out.ended = true; return out;
        case kTypeBitmap:
        case kTypeUpcase: {
            DataEntry d{rest.u8(1), rest.le32(20), rest.le64(24), rest.le32(4)};
            if (type == kTypeBitmap)
                out.bitmaps.push_back(d);
            else if (!out.upcase)
                out.upcase = d;
            break;
        }
        case kTypeLabel: {
            const size_t chars = std::min<size_t>(rest.u8(1), 11);
            out.label = WideBufToStr(rest.data() + 2, chars, 22, false);
            break;
        }
        case kTypeFile:
        case kTypeFile & 0x7F: {
            if (out.sets.size() >= kMaxFolderSets) {
                out.cut = true;
                return out;
            }
            EntrySet s;
            s.offset = i * kEntrySize;
            if (type == kTypeFile) {
                std::string why;
                std::string checksumWhy;
                bool lost = false;
                const size_t taken = takeLiveSet(rest, restUnreadable, s, &why, &checksumWhy, &lost);
                if (taken == 0 && lost) {
                    ++out.unreadableSets;
                    break;
                }
                if (taken == 0) {
                    if (out.refused++ == 0) {
                        out.refusedAt = s.offset;
                        out.refusedWhy = why;
                    }
                    break;
                }
                for (size_t k = 0; s.partUnreadable && k < taken; ++k)
                    if (restUnreadable.touches(k * kEntrySize, kEntrySize)) ++out.unreadableEntries;
                if (s.checksumFailed && out.checksumsFailed++ == 0) {
                    out.checksumFailedAt = s.offset;
                    out.checksumFailedWhy = checksumWhy;
                }
                step = taken;
                out.sets.push_back(std::move(s));
            } else {
                bool hasStream = false;
                step = takeDeletedSet(rest, restUnreadable, s, hasStream);
                if (withDeleted && hasStream) out.sets.push_back(std::move(s));
            }
            break;
        }
        default:
            // Stray secondary entries, deleted ones of other types, GUID, padding and vendor entries.
            break;
        }
        i += step;
    }
    return out;
}

}  // namespace salvor::exfat
