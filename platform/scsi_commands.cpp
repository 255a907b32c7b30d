/*
 * Builds SCSI command blocks and decodes the answers; it works on bytes alone and sends nothing
 * itself. An ATA command is first described as an AtaCommand, then wrapped by one of the two
 * pass-through builders. The parsers read through a ByteView, check the length before fixed
 * fields, and return nullopt for an answer they cannot use; those with a why argument leave a
 * short reason there through refuse. SCSI numbers are big-endian, while the words of ATA sectors
 * are little-endian.
 */
#include "platform/scsi_commands.h"

#include <algorithm>
#include <bit>

#include "core/byte_view.h"

namespace salvor::scsi {

namespace {

// The reason is written only on refusal, and a null why is allowed for callers that do not need
// it.
template <class T> std::optional<T> refuse(std::string* why, const char* reason) {
    if (why) *why = reason;
    return std::nullopt;
}

// Text fields of INQUIRY: ASCII, padded with blanks.
std::string asciiField(ByteView v, size_t ofs, size_t len) {
    // The text ends where the answer ends, so a field that did not arrive comes out empty and a
    // cut one short.
    std::string text;
    for (size_t i = 0; i < len && v.has(ofs + i, 1); ++i) {
        const uint8_t c = v.u8(ofs + i);
        text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    const size_t first = text.find_first_not_of(' ');
    // Without this return an all-blank field would call substr with npos, which throws.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The block must already be at least ofs + 4 bytes long; nothing here makes it grow.
void putBe32(Cdb& c, size_t ofs, uint32_t v) {
    c[ofs] = static_cast<uint8_t>(v >> 24);
    c[ofs + 1] = static_cast<uint8_t>(v >> 16);
    c[ofs + 2] = static_cast<uint8_t>(v >> 8);
    c[ofs + 3] = static_cast<uint8_t>(v);
}

// The byte of ATA PASS-THROUGH that says how data moves: in from the device, counted in sectors of the
// count field. A non-data command moves nothing.
uint8_t transferByte(const AtaCommand& c) {
    // 0x0E sets bit 3 (from the device) and bit 2 (count in blocks), and the low two bits, value
    // 2, name the sector count field as the place of the length.
    return c.protocol == kAtaProtocolPioIn ? 0x0E : 0x00;
}

// The sum wraps at 8 bits, so 0xFF and 0x01 give zero. An empty view also passes, so callers check
// the length first.
bool sumsToZero(ByteView v) {
    uint8_t sum = 0;
    for (size_t i = 0; i < v.size(); ++i) sum = static_cast<uint8_t>(sum + v.u8(i));
    return sum == 0;
}

}  // namespace

// The length is a single byte here, so an answer is at most 255 bytes.
Cdb inquiryCdb(uint8_t allocationLength) {
    return {0x12, 0, 0, 0, allocationLength, 0};
}

Cdb readCapacity10Cdb() {
    return Cdb{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

Cdb readCapacity16Cdb(uint32_t allocationLength) {
    Cdb c(16, 0);
    c[0] = 0x9E;
    c[1] = 0x10;  // service action READ CAPACITY(16)
    putBe32(c, 10, allocationLength);
    return c;
}

Cdb readTocCdb(uint8_t format, uint8_t track, uint16_t allocationLength) {
    return {0x43,
            0,
            static_cast<uint8_t>(format & 0x0F),
            0,
            0,
            0,
            track,
            static_cast<uint8_t>(allocationLength >> 8),
            static_cast<uint8_t>(allocationLength),
            0};
}

Cdb read10Cdb(uint32_t lba, uint16_t blocks) {
    Cdb c(10, 0);
    c[0] = 0x28;
    putBe32(c, 2, lba);
    c[7] = static_cast<uint8_t>(blocks >> 8);
    c[8] = static_cast<uint8_t>(blocks);
    return c;
}

Cdb write10Cdb(uint32_t lba, uint16_t blocks) {
    // WRITE(10) lays out its fields as READ(10) does, so any change to read10Cdb changes writes
    // too.
    Cdb c = read10Cdb(lba, blocks);
    c[0] = 0x2A;
    return c;
}

// The SMART commands share command 0xB0 and the signature 0x4F, 0xC2 in LBA mid and high, without
// which a drive rejects them; the features byte selects the operation.
AtaCommand smartReadDataCommand() {
    return {kAtaProtocolPioIn, 0xD0, 1, 1, 0x4F, 0xC2, 0xA0, 0xB0};
}
AtaCommand smartReadThresholdsCommand() {
    return {kAtaProtocolPioIn, 0xD1, 1, 1, 0x4F, 0xC2, 0xA0, 0xB0};
}
AtaCommand smartEnableCommand() {
    return {kAtaProtocolNonData, 0xD8, 1, 1, 0x4F, 0xC2, 0xA0, 0xB0};
}
AtaCommand identifyCommand(bool atapi) {
    return {kAtaProtocolPioIn, 0, 1, 1, 0, 0, 0xA0, static_cast<uint8_t>(atapi ? 0xA1 : 0xEC)};
}

// Bytes 3, 5, 7, 9 and 11 are the high halves of 48-bit registers. They stay 0, as does bit 0 of
// byte 1, which would announce them; the protocol starts at bit 1, hence the shift.
Cdb ataPassThrough16Cdb(const AtaCommand& c) {
    Cdb b(16, 0);
    b[0] = 0x85;
    b[1] = static_cast<uint8_t>(c.protocol << 1);
    b[2] = transferByte(c);
    b[4] = c.features;
    b[6] = c.sectorCount;
    b[8] = c.lbaLow;
    b[10] = c.lbaMid;
    b[12] = c.lbaHigh;
    b[13] = c.device;
    b[14] = c.command;
    return b;
}

// The short form has no room for high halves, so the registers follow each other directly. Its
// opcode 0xA1 is a SCSI one, unrelated to the ATA command 0xA1 in identifyCommand.
Cdb ataPassThrough12Cdb(const AtaCommand& c) {
    Cdb b(12, 0);
    b[0] = 0xA1;
    b[1] = static_cast<uint8_t>(c.protocol << 1);
    b[2] = transferByte(c);
    b[3] = c.features;
    b[4] = c.sectorCount;
    b[5] = c.lbaLow;
    b[6] = c.lbaMid;
    b[7] = c.lbaHigh;
    b[8] = c.device;
    b[9] = c.command;
    return b;
}

std::optional<SenseData> parseSense(std::span<const uint8_t> bytes) {
    const ByteView v(bytes);
    if (v.size() < 8) return std::nullopt;
    SenseData s;
    // Bit 7 is a separate flag in fixed-format sense and would spoil the comparisons below.
    s.responseCode = v.u8(0) & 0x7F;
    // Only the bytes the device says it sent count: 8 + the additional length, cut to what arrived.
    const size_t length = std::min<size_t>(v.size(), 8 + size_t{v.u8(7)});
    if (s.responseCode == 0x70 || s.responseCode == 0x71) {
        s.senseKey = v.u8(2) & 0x0F;
        // Bytes 12 and 13 count only when the additional length is at least 6, as 8 + 6 = 14;
        // otherwise the sense key is returned without them.
        if (length >= 14) {
            s.asc = v.u8(12);
            s.ascq = v.u8(13);
        }
        return s;
    }
    if (s.responseCode != 0x72 && s.responseCode != 0x73) return std::nullopt;
    s.senseKey = v.u8(1) & 0x0F;
    s.asc = v.u8(2);
    s.ascq = v.u8(3);
    // Descriptors: type, additional length, body; each must lie inside what was sent.
    for (size_t ofs = 8; ofs + 2 <= length;) {
        // The two header bytes are included, so the size is at least 2 and the loop always
        // advances.
        const size_t size = 2 + size_t{v.u8(ofs + 1)};
        if (size > length - ofs) break;
        // Type 0x09 returns the ATA registers; its status is the last of 14 bytes, hence the size
        // test.
        if (v.u8(ofs) == 0x09 && size >= 14) {
            s.hasAtaStatus = true;
            s.ataError = v.u8(ofs + 3);
            s.ataStatus = v.u8(ofs + 13);
        }
        ofs += size;
    }
    return s;
}

const char* senseKeyName(uint8_t key) noexcept {
    static constexpr const char* kNames[16] = {
        "NO SENSE",       "RECOVERED ERROR", "NOT READY",      "MEDIUM ERROR",
        "HARDWARE ERROR", "ILLEGAL REQUEST", "UNIT ATTENTION", "DATA PROTECT",
        "BLANK CHECK",    "VENDOR SPECIFIC", "COPY ABORTED",   "ABORTED COMMAND",
        "EQUAL",          "VOLUME OVERFLOW", "MISCOMPARE",     "COMPLETED"};
    return kNames[key & 0x0F];
}

std::optional<InquiryData> parseInquiry(std::span<const uint8_t> bytes, std::string* why) {
    const ByteView all(bytes);
    if (all.size() < 5) return refuse<InquiryData>(why, "short answer");
    // Byte 4 counts the bytes after itself: 31 gives 36 in all, which ends exactly with the
    // revision field at 32 to 35.
    const ByteView v = all.sub(0, std::min<size_t>(all.size(), 5 + size_t{all.u8(4)}));
    InquiryData d;
    d.peripheralType = v.u8(0) & 0x1F;
    d.removable = (v.u8(1) & 0x80) != 0;
    d.vendor = asciiField(v, 8, 8);
    d.product = asciiField(v, 16, 16);
    d.revision = asciiField(v, 32, 4);
    return d;
}

namespace {

// Sizes such as 0 and 520 fail, so an accepted capacity never has a block size of zero.
bool plausibleBlockSize(uint32_t size) {
    return size >= 512 && size <= 65536 && std::has_single_bit(size);
}

}  // namespace

std::optional<Capacity> parseReadCapacity10(std::span<const uint8_t> bytes, std::string* why) {
    const ByteView v(bytes);
    if (v.size() < 8) return refuse<Capacity>(why, "short answer");
    const uint32_t last = v.be32(0);
    Capacity c;
    c.blockSize = c.physicalBlockSize = v.be32(4);
    // This value says that the count does not fit. It is tested before the block size, so that
    // this reason is the one reported.
    if (last == 0xFFFFFFFF) return refuse<Capacity>(why, "too large for READ CAPACITY(10)");
    if (!plausibleBlockSize(c.blockSize)) return refuse<Capacity>(why, "block size");
    // The device gives the address of the last block, not the count: 999 means 1000 blocks.
    c.blockCount = uint64_t{last} + 1;
    return c;
}

std::optional<Capacity> parseReadCapacity16(std::span<const uint8_t> bytes, std::string* why) {
    const ByteView v(bytes);
    if (v.size() < 14) return refuse<Capacity>(why, "short answer");
    const uint64_t last = v.be64(0);
    Capacity c;
    c.blockSize = v.be32(8);
    if (!plausibleBlockSize(c.blockSize)) return refuse<Capacity>(why, "block size");
    // Adding one to this value would wrap the count to 0.
    if (last == UINT64_MAX) return refuse<Capacity>(why, "block count");
    c.blockCount = last + 1;
    uint64_t bytesTotal = 0;
    // The product is only a test: an accepted capacity has a size in bytes that fits 64 bits.
    if (!checkedMul<uint64_t>(c.blockCount, c.blockSize, bytesTotal)) return refuse<Capacity>(why, "size");
    // Logical blocks per physical block as a power of two; 2^16 blocks of 64 KiB would pass 32 bits.
    const uint32_t exponent = v.u8(13) & 0x0F;
    // 512-byte blocks with exponent 3 give 4096. The largest shift, 65536 << 7, is 8388608; a
    // higher exponent falls back to the logical size.
    c.physicalBlockSize = exponent <= 7 ? c.blockSize << exponent : c.blockSize;
    return c;
}

std::optional<Toc> parseToc(std::span<const uint8_t> bytes, std::string* why) {
    const ByteView all(bytes);
    if (all.size() < 4) return refuse<Toc>(why, "short answer");
    // The length leaves out its own two bytes, so 2 is the least that covers both track numbers
    // and the view below adds 2.
    const size_t dataLength = all.be16(0);
    if (dataLength < 2) return refuse<Toc>(why, "data length");
    // What the header claims, cut to what arrived; a descriptor that did not arrive whole is not read.
    const ByteView v = all.sub(0, std::min<size_t>(all.size(), 2 + dataLength));
    Toc t;
    t.firstTrack = v.u8(2);
    t.lastTrack = v.u8(3);
    // Every whole descriptor is kept, including a lead-out entry (number 0xAA), so the list can
    // hold more than the tracks from first to last.
    for (size_t ofs = 4; v.has(ofs, 8); ofs += 8) {
        TocTrack track;
        track.control = v.u8(ofs + 1) & 0x0F;
        track.number = v.u8(ofs + 2);
        track.startLba = v.be32(ofs + 4);
        t.tracks.push_back(track);
    }
    if (t.tracks.empty()) return refuse<Toc>(why, "no track");
    return t;
}

std::optional<SessionInfo> parseSessionInfo(std::span<const uint8_t> bytes, std::string* why) {
    const ByteView v(bytes);
    if (v.size() < 12) return refuse<SessionInfo>(why, "short answer");
    // 12 bytes less the two of the length field itself.
    if (v.be16(0) < 10) return refuse<SessionInfo>(why, "data length");
    SessionInfo s;
    s.firstSession = v.u8(2);
    s.lastSession = v.u8(3);
    s.firstTrackOfLastSession = v.u8(6);
    s.lastSessionStartLba = v.be32(8);
    if (s.firstSession > s.lastSession) return refuse<SessionInfo>(why, "session numbers");
    return s;
}

// ATA text keeps the first character of each word in its high byte, so the pairs are swapped:
// stored "BADC" reads "ABCD". Zero bytes become blanks, so that padding with them is trimmed too.
std::string identifyText(std::span<const uint8_t> sector, size_t ofs, size_t len) {
    const ByteView v(sector);
    std::string text;
    for (size_t i = 0; i < len; i += 2) {
        if (!v.has(ofs + i, 2)) break;
        for (const uint8_t c : {v.u8(ofs + i + 1), v.u8(ofs + i)})
            text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : (c == 0 ? ' ' : '?');
    }
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::optional<IdentifyData> parseIdentify(std::span<const uint8_t> bytes, std::string* why) {
    const ByteView v(bytes);
    if (v.size() < kAtaSectorBytes) return refuse<IdentifyData>(why, "short answer");
    const ByteView s = v.sub(0, kAtaSectorBytes);
    // 0xA5 in byte 510 says that byte 511 holds a checksum; a sector without this mark is accepted
    // unchecked.
    if (s.u8(510) == 0xA5 && !sumsToZero(s)) return refuse<IdentifyData>(why, "integrity word");
    bool allZero = true;
    for (size_t i = 0; i < kAtaSectorBytes && allZero; ++i) allZero = s.u8(i) == 0;
    if (allZero) return refuse<IdentifyData>(why, "empty sector");
    IdentifyData d;
    d.serial = identifyText(bytes, 20, 20);
    d.firmware = identifyText(bytes, 46, 8);
    d.model = identifyText(bytes, 54, 40);
    // A word lies at twice its number: words 1, 3 and 6 are at bytes 2, 6 and 12.
    d.cylinders = s.le16(2);
    d.heads = s.le16(6);
    d.sectorsPerTrack = s.le16(12);
    // Words 82 and 85 hold nothing when they read 0 or 0xFFFF (older drives).
    const uint16_t w82 = s.le16(164), w85 = s.le16(170);
    const bool valid = w82 != 0 && w82 != 0xFFFF;
    d.smartSupported = valid && (w82 & 1) != 0;
    d.smartEnabled = valid && w85 != 0xFFFF && (w85 & 1) != 0;
    return d;
}

// Thresholds are optional: with a short or empty sector the attributes keep their default
// threshold. A wrong attribute checksum does not refuse the data but is reported in checksumOk.
std::optional<SmartData> parseSmartData(std::span<const uint8_t> attributes,
                                        std::span<const uint8_t> thresholds, std::string* why) {
    const ByteView a(attributes);
    if (a.size() < kAtaSectorBytes) return refuse<SmartData>(why, "short attribute sector");
    const ByteView sector = a.sub(0, kAtaSectorBytes);
    const ByteView t(thresholds);
    const bool haveThresholds = t.size() >= kAtaSectorBytes;
    SmartData d;
    d.revision = sector.le16(0);
    d.checksumOk = sumsToZero(sector);
    for (size_t slot = 0; slot < kSmartAttributeSlots; ++slot) {
        const size_t ofs = 2 + slot * 12;
        SmartAttribute attr;
        attr.id = sector.u8(ofs);
        // An id of 0 marks an unused slot; used ones may follow, so the loop goes on.
        if (attr.id == 0) continue;
        attr.flags = sector.le16(ofs + 1);
        attr.current = sector.u8(ofs + 3);
        attr.worst = sector.u8(ofs + 4);
        attr.raw = sector.le48(ofs + 5);
        // Thresholds are found by id: a drive need not keep both lists in the same order.
        if (haveThresholds)
            for (size_t ts = 0; ts < kSmartAttributeSlots; ++ts)
                if (t.u8(2 + ts * 12) == attr.id) {
                    attr.threshold = t.u8(2 + ts * 12 + 1);
                    break;
                }
        d.attributes.push_back(attr);
    }
    return d;
}

}  // namespace salvor::scsi
