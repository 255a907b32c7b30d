/*
 * Decodes ISO 9660 volume descriptors and directory records from bytes already in memory, and
 * builds display names from their identifiers. A descriptor must pass the signature test before
 * its fields are copied out and checked; a record must pass its length tests before its fields are
 * read. Extents and data lengths are stored in both byte orders, and the two copies must agree,
 * which also weeds out chance data when TISOAnalyser tries scanned sectors as directories. No
 * state is kept between calls, and a refusal is an empty optional or false.
 */
#include "fs/iso/iso_layout.h"

#include <algorithm>

#include "core/engine_utils.h"
#include "core/format.h"

namespace salvor::iso {

namespace {

// The text is built before the null test, so a caller that passes no why still pays for the
// formatting.
void say(std::string* why, std::string text) {
    if (why) *why = std::move(text);
}

void appendLatin1(std::string& out, uint8_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else {
        // Latin-1 codes equal the first 256 Unicode code points, so two UTF-8 bytes are enough:
        // 0xE9 becomes 0xC3 0xA9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The unsigned cast keeps UTF-8 bytes from 0x80 up from comparing as negative and being cut off as
// blanks.
std::string trimRight(std::string s) {
    while (!s.empty() && static_cast<uint8_t>(s.back()) <= 32) s.pop_back();
    return s;
}

}  // namespace

bool looksJoliet(ByteView id) {
    if (id.size() < 2 || id.size() % 2 != 0) return false;
    // The high byte comes first in each unit, hence the step of 2 from byte 0. A wide name with no
    // zero high byte at all is taken as 8-bit.
    for (uint64_t k = 0; k < id.size(); k += 2)
        if (id.u8(k) == 0) return true;
    return false;
}

int Descriptor::jolietLevel() const {
    if (type != kTypeSupplementary || escape[0] != 0x25 || escape[1] != 0x2F) return 0;
    switch (escape[2]) {
    case 0x40: return 1;
    case 0x43: return 2;
    case 0x45: return 3;
    default: return 0;
    }
}

// --- descriptors ---

std::optional<Descriptor> parseDescriptorHeader(ByteView sector) {
    if (!sector.has(0, kSectorSize) || !sector.equals(1, "CD001")) return std::nullopt;
    Descriptor d;
    d.type = sector.u8(0);
    d.version = sector.u8(6);
    return d;
}

std::optional<Descriptor> parseVolumeDescriptor(ByteView sector, std::string* why) {
    // Success means 2048 bytes are present, so the fixed offsets below, up to 881, lie inside the
    // sector. The type is stored but not tested here.
    auto d = parseDescriptorHeader(sector);
    if (!d) {
        say(why, "no volume descriptor");
        return std::nullopt;
    }
    sector.copyTo(8, d->systemId.data(), d->systemId.size());
    sector.copyTo(40, d->volumeId.data(), d->volumeId.size());
    d->volumeSpaceSize = sector.le32(80);
    sector.copyTo(88, d->escape.data(), d->escape.size());
    d->volumeSetSize = sector.le16(120);
    d->volumeSequence = sector.le16(124);
    d->logicalBlockSize = sector.le16(128);
    d->pathTableSize = sector.le32(132);
    d->pathTableSizeBE = sector.be32(136);
    d->pathTableL = sector.le32(140);
    d->pathTableLOptional = sector.le32(144);
    d->pathTableM = sector.be32(148);
    d->pathTableMOptional = sector.be32(152);
    sector.copyTo(kRootRecordOfs, d->rootRecord.data(), d->rootRecord.size());
    d->fileStructureVersion = sector.u8(881);
    if (d->logicalBlockSize != 512 && d->logicalBlockSize != 1024 && d->logicalBlockSize != 2048) {
        say(why, Format("logical block size %d", d->logicalBlockSize));
        return std::nullopt;
    }
    if (d->volumeSpaceSize == 0) {
        say(why, "no volume space");
        return std::nullopt;
    }
    // The volume needs the root's extent and data length, which lie at fixed places of the record
    // whatever its length byte says: some writers give that byte another value than the 34 the record
    // has here, and other readers list such a disc.
    const ByteView root(d->rootRecord.data(), d->rootRecord.size());
    // parseDirRecord uses the same offsets but would refuse a length byte of 0, below 34 or above
    // this 34-byte view, so the fields are compared directly.
    if (root.le32(2) != root.be32(6)) {
        say(why, Format("root directory record: extent %u differs from its big-endian copy %u", root.le32(2),
                        root.be32(6)));
        return std::nullopt;
    }
    if (root.le32(10) != root.be32(14)) {
        say(why, Format("root directory record: data length %u differs from its big-endian copy %u",
                        root.le32(10), root.be32(14)));
        return std::nullopt;
    }
    if ((root.u8(25) & kFlagDirectory) == 0) {
        say(why, "root directory record: no directory flag");
        return std::nullopt;
    }
    return d;
}

std::string volumeName(const Descriptor& d) {
    if (d.jolietLevel() > 0)
        return trimRight(WideBufToStr(d.volumeId.data(), d.volumeId.size() / 2, d.volumeId.size(), true));
    std::string name;
    for (uint8_t c : d.volumeId) appendLatin1(name, c);
    return trimRight(name);
}

// --- directory records ---

std::optional<DirRecord> parseDirRecord(ByteView at, std::string* why) {
    const uint8_t length = at.u8(0);
    if (length == 0) return std::nullopt;
    if (length < kRecordFixedSize + 1) {
        say(why, Format("record length %d", length));
        return std::nullopt;
    }
    // Past this test at least 34 bytes are in the view, which covers every fixed field read below.
    if (length > at.size()) {
        say(why, Format("record of %d bytes crosses the end of its sector", length));
        return std::nullopt;
    }
    DirRecord r;
    r.length = length;
    const uint8_t idLength = at.u8(32);
    // With 33 fixed bytes, a record of 34 holds an identifier of one byte at most; two bytes need
    // a record of 35.
    if (idLength == 0 || kRecordFixedSize + idLength > length) {
        say(why, Format("identifier of %d bytes in a record of %d", idLength, length));
        return std::nullopt;
    }
    r.extent = at.le32(2);
    r.dataLength = at.le32(10);
    if (r.extent != at.be32(6)) {
        say(why, Format("extent %u differs from its big-endian copy %u", r.extent, at.be32(6)));
        return std::nullopt;
    }
    if (r.dataLength != at.be32(14)) {
        say(why, Format("data length %u differs from its big-endian copy %u", r.dataLength, at.be32(14)));
        return std::nullopt;
    }
    at.copyTo(18, r.date.data(), r.date.size());
    r.flags = at.u8(25);
    r.interleaveUnit = at.u8(26);
    r.interleaveGap = at.u8(27);
    r.identifier = at.sub(kRecordFixedSize, idLength);
    return r;
}

std::string recordName(const DirRecord& r, NameCode code) {
    const ByteView id = r.identifier;
    const bool wide = code == NameCode::Joliet || (code == NameCode::Guess && looksJoliet(id));
    std::string name;
    if (wide) {
        name = WideBufToStr(id.data(), id.size() / 2, id.size(), true);
    } else {
        for (uint64_t k = 0; k < id.size(); ++k) {
            const uint8_t c = id.u8(k);
            // The "." record's identifier is a single 0 byte, so its name comes out empty.
            if (c == 0) break;
            appendLatin1(name, c);
        }
    }
    // The first ';' ends the name, so "A;B;1" gives "A". Without a ';' the name stays whole, a
    // trailing '.' included.
    const size_t semicolon = name.find(';');
    if (semicolon != std::string::npos) {
        name.erase(semicolon);
        // An 8-bit file name always carries the "." before its (possibly empty) extension.
        if (!wide && !r.isDirectory() && name.size() > 1 && name.back() == '.') name.pop_back();
    }
    return name;
}

bool isDirectoryStart(ByteView buffer, uint32_t& parentExtent, uint32_t& selfExtent, uint32_t* selfLength) {
    const auto self = parseDirRecord(buffer, nullptr);
    // The ".." record starts right where "." ends, so bytes must remain after the first record.
    if (!self || !self->isDirectory() || !self->isSelf() || self->length >= buffer.size()) return false;
    const auto parent = parseDirRecord(buffer.from(self->length), nullptr);
    if (!parent || !parent->isDirectory() || !parent->isParent()) return false;
    // Outputs are written only once both records pass, so they keep their old values on false. The
    // scan derives a volume's start from this extent: extent 20 found at disk byte 40960 gives
    // 40960 - 20 * 2048 = 0.
    selfExtent = self->extent;
    parentExtent = parent->extent;
    if (selfLength) *selfLength = self->dataLength;
    return true;
}

}  // namespace salvor::iso
