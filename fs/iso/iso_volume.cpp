#include "fs/iso/iso_volume.h"

#include <algorithm>
#include <cstdint>
#include <exception>

#include "core/block_range.h"
#include "core/engine_utils.h"
#include "core/file_access.h"
#include "core/format.h"
#include "disk/disk.h"
#include "disk/partition_table_layout.h"
#include "disk/unreadable_reads.h"
#include "engine/mounter.h"
#include "engine/recovery_params.h"

namespace salvor {

namespace {

const VolumeClassRegistrar kRegistrar(TFileSystemType::ISO, volumeFactoryOf<TISOVolume>());

// Reads larger than this are split: the disk layer takes at most a few MiB per call.
constexpr uint32_t kReadChunk = 1u << 20;

uint64_t sectorsOf(uint64_t bytes, uint32_t blockSize) {
    return bytes / blockSize + (bytes % blockSize != 0 ? 1 : 0);
}

// A supplementary descriptor whose escape sequence announces Joliet names, whatever its other fields.
bool announcesJoliet(ByteView sector) {
    iso::Descriptor d;
    d.type = sector.u8(0);
    sector.copyTo(88, d.escape.data(), d.escape.size());
    return d.jolietLevel() > 0;
}

}  // namespace

TISOVolume::TISOVolume(TDisk* disk, TScanParams* scanParams) : TVolume(disk, scanParams) {
    setKindCode(kKindISO);
    setAllocBlockSize(static_cast<int32_t>(iso::kSectorSize));
}

TISOVolume::~TISOVolume() = default;

void TISOVolume::setBlockSize(uint32_t size) {
    if (size != 512 && size != 1024 && size != 2048) return;
    fBlockSize = size;
    setAllocBlockSize(static_cast<int32_t>(size));
}

// --- mount ---

bool TISOVolume::mount(bool addRootItem) {
    log(TLogLevel::Debug, "mount");
    bool result = false;
    try {
        result = mountSteps(addRootItem);
    } catch (const std::exception& e) {
        logCaught(e);
    }
    setFlag(flag_mountSuccess, result);
    setFlag(flag_bsondisk, result);
    return result;
}

void TISOVolume::logDescriptor(const iso::Descriptor& d, int64_t sector) {
    if (!Logger().wouldLog(TLogLevel::Debug)) return;
    log(TLogLevel::Debug, "-------------prim/suppl descriptor data-----------------------------------");
    log(TLogLevel::Debug, "system id: %s", FormatHexDump(d.systemId.data(), d.systemId.size()));
    log(TLogLevel::Debug, "volume id: %s", FormatHexDump(d.volumeId.data(), d.volumeId.size()));
    log(TLogLevel::Debug, "volume space size (blocks): %d", d.volumeSpaceSize);
    log(TLogLevel::Debug, "volume set size (count): %d", d.volumeSetSize);
    log(TLogLevel::Debug, "volume sequence number (index): %d", d.volumeSequence);
    log(TLogLevel::Debug, "logical block size (bytes): %d", d.logicalBlockSize);
    log(TLogLevel::Debug, "path table size (bytes): %d", d.pathTableSize);
    log(TLogLevel::Debug, "location of occurrence of type L path table (block): %d", d.pathTableL);
    log(TLogLevel::Debug, "location of optional occurrence of type L path table (block): %d",
        d.pathTableLOptional);
    log(TLogLevel::Debug, "location of occurrence of type M path table (block): %d", d.pathTableM);
    log(TLogLevel::Debug, "location of optional occurrence of type M path table (block): %d",
        d.pathTableMOptional);
    log(TLogLevel::Debug, "root directory record: %s",
        FormatHexDump(d.rootRecord.data(), d.rootRecord.size()));
    log(TLogLevel::Debug, "file structure version: %d", d.fileStructureVersion);
    log(TLogLevel::Debug, "descriptor sector: %d", sector);
}

bool TISOVolume::mountSteps(bool addRootItem) {
    TDisk* disk = getDisk();
    if (!disk || disk->getBlockSize() == 0) {
        log(TLogLevel::Error, "mount: no disk");
        return false;
    }
    bool foundPrimary = false;
    bool sawDescriptor = false;
    fDescriptorsEnd = 0;
    fSessionOfs = fFixedSessionOfs >= 0  ? static_cast<uint64_t>(fFixedSessionOfs)
                  : getDiskOffset() == 0 ? disk->getFileSystemOffset()
                                         : 0;
    if (fSessionOfs % iso::kSectorSize != 0 || fSessionOfs >= disk->getSize()) fSessionOfs = 0;
    if (fSessionOfs != 0) log(TLogLevel::Info, "ISO session at %d", fSessionOfs);
    clearMountFaults();
    // Why the Joliet tree met last was not taken; the primary tree is read in its place.
    std::string jolietFault;
    std::vector<uint8_t> sector(iso::kSectorSize);
    for (uint32_t s = iso::kFirstDescriptorSector; s <= iso::kLastDescriptorSector; ++s) {
        const int64_t ofs = static_cast<int64_t>(fSessionOfs) + int64_t{s} * iso::kSectorSize;
        UnreadableBytes bad;
        {
            const UnreadableReadsScope unreadable;
            if (!read({sector.data(), sector.size()}, ofs)) {
                log(foundPrimary ? TLogLevel::Warning : TLogLevel::Debug,
                    "error reading ISO volume descriptor");
                break;
            }
            bad = UnreadableBytes::within(unreadable, static_cast<uint64_t>(getDiskOffset() + ofs),
                                          sector.size());
        }
        // After the primary descriptor, one that could not be read may be the Joliet one, whose tree names
        // the files in full: said as a Joliet tree that cannot be read, and the set is read on past it.
        // (Zeros by failure in its bytes this reader does not use cost nothing.)
        if (foundPrimary && bad.touches(0, iso::kRootRecordOfs + iso::kRootRecordSize)) {
            log(TLogLevel::Warning, "volume descriptor at block %d could not be read", s);
            fDescriptorsEnd = static_cast<uint64_t>(ofs) + iso::kSectorSize;
            if (jolietFault.empty())
                jolietFault =
                    Format("the volume descriptor at block %u, which may be its descriptor, cannot be "
                           "read (sectors of it are unreadable)",
                           s);
            continue;
        }
        const ByteView v(sector);
        const auto header = iso::parseDescriptorHeader(v);
        if (!header) {
            // Sector 16 decides whether this is an ISO volume at all; a set without terminator ends here.
            if (!foundPrimary) log(TLogLevel::Debug, "block %d: not an ISO volume!", s);
            break;
        }
        sawDescriptor = true;
        fDescriptorsEnd = static_cast<uint64_t>(ofs) + iso::kSectorSize;
        log(TLogLevel::Debug, "ISO volume descriptor at block %d - type=%d, version=%d", s, header->type,
            header->version);
        if (header->type == iso::kTypeTerminator) break;
        if (header->type != iso::kTypePrimary && header->type != iso::kTypeSupplementary) continue;
        // Supplementary: only a Joliet one gives a tree this reader can name; an enhanced (ISO 9660:1999)
        // or other one is passed over, and so is one met before the primary descriptor.
        const bool joliet = header->type == iso::kTypeSupplementary && announcesJoliet(v);
        if (header->type == iso::kTypeSupplementary && (!joliet || !foundPrimary || fJoliet)) continue;
        std::string why;
        const auto d = iso::parseVolumeDescriptor(v, &why);
        if (!d) {
            log(TLogLevel::Warning, "volume descriptor at block %d refused: %s", s, why);
            if (joliet) jolietFault = Format("its descriptor at block %u is damaged (%s)", s, why);
            continue;
        }
        const ByteView root(d->rootRecord.data(), d->rootRecord.size());
        if (header->type == iso::kTypePrimary) {
            // A second primary descriptor (some multi-session writers leave one) does not replace the first.
            if (foundPrimary) continue;
            logDescriptor(*d, s);
            log(TLogLevel::Debug, "this is a primary volume desriptor");
            foundPrimary = true;
            fPrimary = *d;
            fPrimaryBytes = sector;
            fDescriptor = *d;
            fPrimaryOfs = ofs;
            fVolumeSpaceSize = d->volumeSpaceSize;
            fBlockSize = d->logicalBlockSize;
            fRootExtent = fPrimaryRootExtent = root.le32(2);
            fRootLength = root.le32(10);
            setName(iso::volumeName(*d));
            setLabel(getName());
            continue;
        }
        if (d->logicalBlockSize != fBlockSize) {
            log(TLogLevel::Warning, "Joliet descriptor at block %d: block size %d differs from %d", s,
                d->logicalBlockSize, fBlockSize);
            jolietFault = Format("its descriptor at block %u gives a block size of %u, the volume's is %u", s,
                                 d->logicalBlockSize, fBlockSize);
            continue;
        }
        // The primary tree holds the same files: a Joliet root that cannot be read must not hide them.
        if (std::string fault = jolietRootFault(root.le32(2), root.le32(10)); !fault.empty()) {
            jolietFault = std::move(fault);
            continue;
        }
        logDescriptor(*d, s);
        log(TLogLevel::Debug, "this is a supplementary volume desriptor");
        log(TLogLevel::Debug, "UCS-2, Level: %d", d->jolietLevel());
        fDescriptor = *d;
        fSupplementaryOfs = ofs;
        fJoliet = true;
        fNameCode = iso::NameCode::Joliet;
        fRootExtent = root.le32(2);
        fRootLength = root.le32(10);
        const std::string name = iso::volumeName(*d);
        if (!name.empty()) {
            setName(name);
            setLabel(name);
        }
    }
    if (!foundPrimary) {
        log(sawDescriptor ? TLogLevel::Warning : TLogLevel::Debug, "no primary descriptor found");
        return false;
    }
    // A directory holds at least its "." and ".." records, whatever its length says.
    if (!holdsExtent(fRootExtent, std::max<uint32_t>(fRootLength, 1))) {
        log(TLogLevel::Warning, "root directory at block %u (%u bytes) lies outside the volume", fRootExtent,
            fRootLength);
        return false;
    }
    if (!fJoliet && !jolietFault.empty())
        noteMountFault("the Joliet tree cannot be read: " + jolietFault +
                       "; the files are read from the primary tree, under its short names");
    log(TLogLevel::Debug, "root block: %d", fRootExtent);
    log(TLogLevel::Debug, "root size:  %d", fRootLength);
    log(TLogLevel::Debug, "volume name: %s", getName());
    setAllocBlockSize(static_cast<int32_t>(fBlockSize));
    if (addRootItem && !setRootItem(makeRootItem())) return false;
    return true;
}

std::unique_ptr<TVolumeItem> TISOVolume::makeRootItem() {
    auto root = TISOVolumeItem::CreateRoot(this, fRootExtent, fRootLength);
    return std::unique_ptr<TVolumeItem>(root.release());
}

std::string TISOVolume::jolietRootFault(uint32_t extent, uint32_t length) {
    if (!holdsExtent(extent, std::max<uint32_t>(length, 1)))
        return Format("its root folder at block %u (%u bytes) lies outside the volume", extent, length);
    // Read as its listing reads it: a failing disk gives zeros for sectors it cannot read.
    const UnreadableReadsScope unreadable;
    std::vector<std::unique_ptr<TISOVolumeItem>> items;
    IsoDirFacts facts;
    const bool read = parseDir(*this, items, length, extent, &facts);
    if (!read) return Format("its root folder at block %u cannot be read", extent);
    if (unreadable.any()) return Format("sectors of its root folder at block %u are unreadable", extent);
    if (!facts.opensAsDirectory || facts.selfExtent != extent)
        return Format("its root folder at block %u does not open with its own records", extent);
    return {};
}

uint64_t TISOVolume::getVolumeBytes() {
    return fSessionOfs + static_cast<uint64_t>(fVolumeSpaceSize) * fBlockSize;
}

uint64_t TISOVolume::volumeSpaceEnd() const {
    return fSessionOfs / fBlockSize + static_cast<uint64_t>(fVolumeSpaceSize);
}

bool TISOVolume::holdsExtent(uint64_t extent, uint64_t length) const {
    // No data, nothing to read: writers put the extent of an empty file or a symbolic link anywhere (0,
    // the volume's end, past it).
    if (length == 0) return true;
    const uint64_t end = extent + sectorsOf(length, fBlockSize);
    if (fVolumeSpaceSize > 0 && !fBoundByDiskOnly && end > volumeSpaceEnd()) return false;
    // An image cut short still gives what it holds: only data that begins past the disk's end is refused.
    const TDisk* disk = getDisk();
    const uint64_t diskBytes = disk ? disk->getSize() : 0;
    const uint64_t start = static_cast<uint64_t>(getDiskOffset());
    return start < diskBytes && extent < (diskBytes - start) / fBlockSize;
}

uint64_t TISOVolume::bytesHeldFrom(uint64_t extent) const {
    const TDisk* disk = getDisk();
    const uint64_t diskBytes = disk ? disk->getSize() : 0;
    const uint64_t start = static_cast<uint64_t>(getDiskOffset());
    if (start >= diskBytes || extent >= (diskBytes - start) / fBlockSize) return 0;
    // As holdsExtent: an image cut short is read to its volume space, the part past its end failing.
    const uint64_t end =
        fVolumeSpaceSize > 0 && !fBoundByDiskOnly ? volumeSpaceEnd() * fBlockSize : diskBytes - start;
    const uint64_t from = extent * fBlockSize;
    return from < end ? end - from : 0;
}

bool TISOVolume::readExtent(uint64_t extent, std::span<uint8_t> dest, uint64_t offset) {
    const uint64_t at = extent * fBlockSize + offset;
    if (at > static_cast<uint64_t>(INT64_MAX)) return false;
    uint8_t* out = dest.data();
    for (uint64_t done = 0; done < dest.size();) {
        const uint64_t part = std::min<uint64_t>(dest.size() - done, kReadChunk);
        if (!read({out + done, static_cast<size_t>(part)}, at + done)) return false;
        done += part;
    }
    return true;
}

bool TISOVolume::getMetadataRanges(TRangeCollection& ranges) {
    TDisk* disk = getDisk();
    const uint64_t diskBlock = disk ? disk->getBlockSize() : 0;
    if (diskBlock == 0) return false;
    const uint64_t base = static_cast<uint64_t>(getDiskOffset());
    // Byte range [ofs, ofs + bytes) of the volume as disk blocks.
    auto add = [&](uint64_t ofs, uint64_t bytes) {
        if (bytes == 0) return;
        ranges.add(this, static_cast<int64_t>((base + ofs) / diskBlock),
                   static_cast<int64_t>((base + ofs + bytes - 1) / diskBlock));
    };
    auto addBlocks = [&](uint32_t extent, uint64_t bytes) {
        if (extent != 0) add(uint64_t{extent} * fBlockSize, std::max<uint64_t>(bytes, 1));
    };
    // The system area and the descriptor set up to its terminator.
    add(fSessionOfs, fDescriptorsEnd - std::min(fDescriptorsEnd, fSessionOfs));
    if (fPrimaryOfs >= 0) {
        add(static_cast<uint64_t>(fPrimaryOfs), iso::kSectorSize);
        addBlocks(fPrimary.pathTableL, fPrimary.pathTableSize);
        addBlocks(fPrimary.pathTableLOptional, fPrimary.pathTableSize);
        addBlocks(fPrimary.pathTableM, fPrimary.pathTableSizeBE);
        addBlocks(fPrimary.pathTableMOptional, fPrimary.pathTableSizeBE);
        addBlocks(fPrimaryRootExtent,
                  ByteView(fPrimary.rootRecord.data(), fPrimary.rootRecord.size()).le32(10));
    }
    if (fSupplementaryOfs >= 0) {
        // The Joliet descriptor keeps path tables of its own names.
        add(static_cast<uint64_t>(fSupplementaryOfs), iso::kSectorSize);
        addBlocks(fDescriptor.pathTableL, fDescriptor.pathTableSize);
        addBlocks(fDescriptor.pathTableLOptional, fDescriptor.pathTableSize);
        addBlocks(fDescriptor.pathTableM, fDescriptor.pathTableSizeBE);
        addBlocks(fDescriptor.pathTableMOptional, fDescriptor.pathTableSizeBE);
        addBlocks(fRootExtent, fRootLength);
    }
    return false;
}

// --- list ---

namespace {

// The first byte at or after from that could not be read; SIZE_MAX when none.
size_t firstUnreadable(const UnreadableBytes& bad, size_t from) {
    for (const UnreadableBytes::Span& span : bad.spans())
        if (span.offset + span.bytes > from) return std::max(span.offset, from);
    return SIZE_MAX;
}

// Whether the record at pos, all of it read, checks out as one a writer put there: a sound record whose
// both-endian volume sequence number agrees too, followed by the end of the sector, by bytes that could
// not be read, by zero padding to the end, or by the fixed part of another sound record.
bool recordChecksOut(ByteView s, const UnreadableBytes& bad, size_t pos) {
    const auto r = iso::parseDirRecord(s.from(pos), nullptr);
    if (!r || bad.touches(pos, r->length) || s.le16(pos + 28) != s.be16(pos + 30)) return false;
    const size_t next = pos + r->length;
    if (next >= s.size() || bad.touches(next, 1)) return true;
    if (s.u8(next) == 0) {
        for (size_t k = next; k < s.size(); k = bad.readableFrom(k + 1))
            if (!bad.touches(k, 1) && s.u8(k) != 0) return false;
        return true;
    }
    const auto after = iso::parseDirRecord(s.from(next), nullptr);
    return after && !bad.touches(next, iso::kRecordFixedSize);
}

// Where the listing of a sector goes on after bytes it could not read: the first record from `from` on
// that checks out; the sector's end when none does. Records lie at any byte: every one is tried.
size_t nextRecordFrom(ByteView s, const UnreadableBytes& bad, size_t from) {
    for (size_t pos = from; pos + iso::kRecordFixedSize < s.size(); ++pos) {
        if (bad.touches(pos, 1)) {
            pos = bad.readableFrom(pos) - 1;
            continue;
        }
        if (recordChecksOut(s, bad, pos)) return pos;
    }
    return s.size();
}

// Builds the items of one directory, joining the pieces of multi-extent files.
class DirLister {
public:
    DirLister(TISOVolume& volume, std::vector<std::unique_ptr<TISOVolumeItem>>& items)
        : fVolume(volume), fItems(items) {}

    // Takes the records of one sector, of which the bytes in bad are zeros by failure; false when the
    // sector holds no record at all.
    bool sector(ByteView s, uint64_t sectorNo, const UnreadableBytes& bad) {
        bool any = false;
        for (uint64_t pos = 0; pos < s.size();) {
            if (bad.touches(pos, 1)) {
                // Where the next record begins was lost with these bytes: the listing goes on at the first
                // record after them that checks out.
                const size_t from = bad.readableFrom(pos);
                const size_t next = nextRecordFrom(s, bad, from);
                fVolume.log(
                    TLogLevel::Warning,
                    "ISO directory sector %d: bytes %d-%d could not be read and the records there are "
                    "lost; the listing goes on at byte %d",
                    sectorNo, pos, from - 1, next);
                pos = next;
                continue;
            }
            // A length byte of 0 that was read is the padding after a sector's last record.
            if (s.u8(pos) == 0) break;
            if (bad.touches(pos, iso::kRecordFixedSize)) {
                // Its extent, size or flags are zeros by failure: what it names is not known. Its length byte
                // was read and says where the next record begins.
                const uint8_t length = s.u8(pos);
                fVolume.log(
                    TLogLevel::Warning,
                    "ISO directory sector %d, byte %d: the record there could not be read; not listed",
                    sectorNo, pos);
                ++fUnread;
                pos = length > iso::kRecordFixedSize && pos + length <= s.size()
                          ? pos + length
                          : nextRecordFrom(s, bad, bad.readableFrom(firstUnreadable(bad, pos)));
                continue;
            }
            std::string why;
            const auto r = iso::parseDirRecord(s.from(pos), &why);
            if (!r) {
                if (!why.empty()) {
                    fVolume.log(TLogLevel::Warning,
                                "ISO directory sector %d, byte %d: %s; rest of sector skipped", sectorNo, pos,
                                why);
                    ++fRefused;
                }
                break;
            }
            any = true;
            // A name that could not be read whole ends where the zeros begin.
            iso::DirRecord named = *r;
            const size_t idFrom = pos + iso::kRecordFixedSize;
            const size_t firstBad = firstUnreadable(bad, idFrom);
            const bool idCut = firstBad < idFrom + r->identifier.size();
            if (idCut) named.identifier = r->identifier.sub(0, firstBad - idFrom);
            take(named, bad.touches(pos, r->length), idCut, sectorNo, pos);
            pos += r->length;
        }
        return any;
    }

    void finish() { closePending(); }
    uint32_t refused() const { return fRefused; }
    uint32_t unread() const { return fUnread; }

private:
    // readInPart: bytes after its fixed part (its identifier, its system use area) are zeros by failure;
    // idCut: its identifier is cut before them.
    void take(const iso::DirRecord& r, bool readInPart, bool idCut, uint64_t sectorNo, uint64_t pos) {
        if (!idCut && (r.isSelf() || r.isParent())) return;
        std::string name = iso::recordName(r, fVolume.nameCode());
        fVolume.log(TLogLevel::Debug, "ISO parseDir name: %s, len: %d", name, name.size());
        if (readInPart) {
            if (name.empty()) {
                fVolume.log(
                    TLogLevel::Warning,
                    "ISO directory sector %d, byte %d: the name of the record there could not be read; "
                    "not listed",
                    sectorNo, pos);
                ++fUnread;
                return;
            }
            // Where its data lie is known; its name may be cut where the zeros begin.
            fVolume.log(
                TLogLevel::Warning,
                "%s (block %u) is damaged: its record at directory sector %d, byte %d could not be read "
                "whole; its name may be cut",
                name, r.extent, sectorNo, pos);
        }
        uint32_t length = r.dataLength;
        bool cut = false;
        // A folder outside the volume is listed all the same: its own listing says it cannot be read.
        if (!r.isDirectory() && !fVolume.holdsExtent(r.extent, r.dataLength)) {
            // A file keeps what lies inside: a damaged length must not hide the data before the end.
            length = static_cast<uint32_t>(std::min<uint64_t>(r.dataLength, fVolume.bytesHeldFrom(r.extent)));
            cut = true;
            fVolume.log(TLogLevel::Warning,
                        "%s (block %u) is damaged: size %u beyond the volume's end: %u kept", name, r.extent,
                        r.dataLength, length);
        }
        if (fPending && !r.isDirectory() && name == fPending->getName()) {
            // The next piece of a multi-extent file.
            if (!fPending->appendExtent(r.extent, length))
                fVolume.log(TLogLevel::Warning, "%s: too many extents; the rest is not read", name);
            if (cut) fPending->setSizeCut(r.dataLength - length);
            if (readInPart) fPending->setRecordReadInPart();
            if (!(r.flags & iso::kFlagMultiExtent)) closePending();
            return;
        }
        closePending();
        auto item =
            std::make_unique<TISOVolumeItem>(std::move(name), nullptr, r.extent, length, r.isDirectory());
        if (cut) item->setSizeCut(r.dataLength - length);
        if (readInPart) item->setRecordReadInPart();
        item->setRecorded(ISODirRecordDateToUnixTime(ByteView(r.date.data(), r.date.size())));
        if (!r.isDirectory() && (r.flags & iso::kFlagMultiExtent)) {
            fPending = std::move(item);
            return;
        }
        fItems.push_back(std::move(item));
    }

    void closePending() {
        if (fPending) fItems.push_back(std::move(fPending));
    }

    TISOVolume& fVolume;
    std::vector<std::unique_ptr<TISOVolumeItem>>& fItems;
    std::unique_ptr<TISOVolumeItem> fPending;
    uint32_t fRefused = 0;
    uint32_t fUnread = 0;
};

}  // namespace

bool parseDir(TISOVolume& volume, std::vector<std::unique_ptr<TISOVolumeItem>>& items, uint32_t size,
              uint32_t extent, IsoDirFacts* facts) {
    const uint32_t blockSize = volume.blockSize();
    const bool sized = size != 0;
    const uint64_t limit = sized ? std::min(size, TISOVolumeItem::kMaxDirBytes) : iso::kMaxUnsizedDirBytes;
    if (sized && size > TISOVolumeItem::kMaxDirBytes)
        volume.log(TLogLevel::Warning, "ISO directory at block %u claims %u bytes; the first %u are read",
                   extent, size, TISOVolumeItem::kMaxDirBytes);
    std::vector<uint8_t> buffer(blockSize);
    DirLister lister(volume, items);
    for (uint64_t done = 0, n = 0; done < limit; done += blockSize, ++n) {
        // A failing disk gives zeros for the sectors it cannot read: the lister is told which bytes those
        // are, so that it takes them for neither padding nor records.
        UnreadableBytes bad;
        {
            const UnreadableReadsScope unreadable;
            if (!volume.readExtent(extent + n, {buffer.data(), blockSize}, 0)) {
                volume.log(n == 0 ? TLogLevel::Error : TLogLevel::Warning,
                           "ISO parseDir - error reading ISO directory!");
                if (n == 0) return false;
                break;
            }
            bad = UnreadableBytes::within(
                unreadable, static_cast<uint64_t>(volume.getDiskOffset()) + (extent + n) * blockSize,
                blockSize);
        }
        const ByteView s(buffer);
        uint32_t parentExtent = 0, selfExtent = 0;
        const bool opens = iso::isDirectoryStart(s, parentExtent, selfExtent);
        if (n == 0 && facts) {
            facts->opensAsDirectory = opens;
            facts->selfExtent = opens ? selfExtent : 0;
            // Its "." and ".." records were not read: whether it opens with them is not known.
            facts->startUnread = !opens && bad.touches(0, 2 * (iso::kRecordFixedSize + 1));
        }
        // Records never cross a sector and each sector of a directory holds at least one: a sector that
        // holds none, or that opens another directory, lies past this one whatever its length claims. A
        // sector of it that could not be read whole may hold none that could be read: the ones after it
        // are read all the same.
        if (n > 0 && opens) break;
        const uint64_t sectorBytes = std::min<uint64_t>(blockSize, limit - done);
        const UnreadableBytes sectorBad = bad.slice(0, static_cast<size_t>(sectorBytes));
        if (!lister.sector(s.sub(0, sectorBytes), extent + n, sectorBad) && !(sized && sectorBad.any()))
            break;
    }
    lister.finish();
    if (facts) {
        facts->refused = lister.refused();
        facts->unread = lister.unread();
    }
    return true;
}

// --- items ---

TISOVolumeItem::TISOVolumeItem(std::string name, TVolume* volume, uint32_t extent, uint32_t dataLength,
                               bool isFolder)
    : TVolumeItem(std::move(name), volume, isFolder), fExtent(extent), fDataLength(dataLength) {
    setKindCode(kKindISO);
    fExtents.push_back({extent, dataLength});
}

TISOVolumeItem::~TISOVolumeItem() = default;

std::unique_ptr<TISOVolumeItem> TISOVolumeItem::CreateRoot(TISOVolume* volume, uint32_t extent,
                                                           uint32_t length) {
    return makeObject<TISOVolumeItem>(volume ? volume->getName() : std::string(), volume, extent, length,
                                      true);
}

TISOVolume* TISOVolumeItem::isoVolume() const {
    return dynamic_cast<TISOVolume*>(getVolume());
}

bool TISOVolumeItem::appendExtent(uint32_t extent, uint32_t length) {
    if (fExtents.size() >= kMaxExtents) return false;
    fExtents.push_back({extent, length});
    return true;
}

int64_t TISOVolumeItem::getFileSize() {
    if (isContainer()) return 0;
    int64_t size = 0;
    for (const Extent& e : fExtents) size += e.length;
    return size;
}

std::string TISOVolumeItem::flagsToString() {
    std::string text = TVolumeItem::flagsToString();
    if (isDamaged()) text += text.empty() ? "Damaged" : ", Damaged";
    return text;
}

const char* TISOVolumeItem::damagedSaveKey() {
    return fRecordReadInPart ? "save_failEntryReadInPart" : TVolumeItem::damagedSaveKey();
}

size_t TISOVolumeItem::readFileAt(std::span<uint8_t> dest, uint64_t offset) {
    if (isContainer() || dest.empty() || offset > static_cast<uint64_t>(INT64_MAX)) return 0;
    TISOVolume* volume = isoVolume();
    if (!volume) return 0;
    try {
        uint8_t* out = dest.data();
        uint64_t done = 0;
        uint64_t pieceStart = 0;
        const uint64_t want = dest.size();
        for (const Extent& e : fExtents) {
            const uint64_t at = offset + done;
            const uint64_t pieceEnd = pieceStart + e.length;
            if (at < pieceEnd) {
                const uint64_t n = std::min(want - done, pieceEnd - at);
                if (!volume->readExtent(e.extent, {out + done, static_cast<size_t>(n)}, at - pieceStart))
                    break;
                done += n;
                if (done == want) break;
            }
            pieceStart = pieceEnd;
        }
        return static_cast<size_t>(done);
    } catch (const std::exception& e) {
        logCaught(e);
        return 0;
    }
}

bool TISOVolumeItem::addChildren(int32_t depth) {
    if (!isContainer() || hasFlag(NOADDCHILDREN)) return false;
    TISOVolume* volume = isoVolume();
    if (!volume) return false;
    try {
        // A disc deletes nothing: a record whose folder lies outside it or names a folder above it is
        // damage, in a scan's finds as well. A directory holds at least its "." and ".." records, whatever
        // its length says.
        if (!volume->holdsExtent(fExtent, std::max<uint32_t>(fDataLength, 1))) {
            log(TLogLevel::Warning,
                "folder %s at block %u (%u bytes) lies outside the volume: it cannot be read", getName(),
                fExtent, fDataLength);
            markListingDamaged();
            return false;
        }
        // A directory record that names a directory another record names as well (one of its own parents
        // would make the tree endless) is listed once.
        if (listedElsewhere()) return false;
        std::vector<std::unique_ptr<TISOVolumeItem>> children;
        IsoDirFacts facts;
        if (!parseDir(*volume, children, fDataLength, fExtent, &facts)) return false;
        // What a live folder's listing saw of damage: a listing of a scan's finds shows what was left.
        const bool live = !isDeleted() && !isLost();
        if (live && hasFlag(IS_FS_ROOT) && !facts.opensAsDirectory && children.empty()) {
            // Every directory opens with its "." and ".." records: without them and without a record
            // this is no root (wrong RAID parameters, a wrong volume start), never an empty disc.
            log(TLogLevel::Warning,
                "the root folder at block %u does not open with its own records and holds none: it cannot be "
                "read",
                fExtent);
            return false;
        }
        if (live && ((!facts.opensAsDirectory && !facts.startUnread) || facts.refused > 0)) {
            log(TLogLevel::Warning,
                "folder %s at block %u is damaged: %s%d of its records are no directory's; %d entries kept",
                getName(), fExtent,
                std::string(facts.opensAsDirectory ? "" : "it does not open with its own records; "),
                facts.refused, children.size());
            markListingDamaged();
        }
        for (auto& child : children) child->setVolume(volume);
        const std::vector<TISOVolumeItem*> added = attachChildren(std::move(children));
        if (depth > 0)
            for (TISOVolumeItem* child : added)
                if (child->isContainer()) child->addChildren(depth - 1);
        return true;
    } catch (const std::exception& e) {
        logCaught(e);
        return false;
    }
}

void TISOVolumeItem::PostSave(const std::string& destPath, SaveTarget*) {
    if (fRecorded != 0) SetFileDateUnix(destPath, fRecorded, 0, fRecorded);
}

}  // namespace salvor
