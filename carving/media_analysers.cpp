/*
 * Works out where seven media formats end, given the place of their first bytes, by following the
 * lengths the files carry themselves. Each analyser registers byte patterns with the matcher; its
 * analyseStream takes the stream's position as the file's start, so the stream must stand there,
 * and checks the head again. Most then step from unit to unit below a bound computed once per
 * call, while the Flash file takes its end from its header alone. The last byte, inclusive, goes
 * to detect, or 0 with the open-end flag where the data gives no end.
 */
#include "carving/media_analysers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "carving/sig_matcher.h"
#include "carving/stream_walk.h"

namespace salvor {

using carve::asBytes;
using carve::be16;
using carve::be32;
using carve::detect;
using carve::le32;
using carve::le64;

namespace {

using namespace std::string_view_literals;
using Guid = std::array<uint8_t, 16>;

// These objects are not read again here. Their initialisers do the work while the namespace-scope
// objects are set up, so removing one as unused would drop its analyser's registration.
const StreamAnalyserRegistrar kMpegRegistered = analyserRegistrar<TMPEGStreamAnalyser>("TMPEGStreamAnalyser");
const StreamAnalyserRegistrar kM2tsRegistered = analyserRegistrar<TM2TSStreamAnalyser>("TM2TSStreamAnalyser");
const StreamAnalyserRegistrar kAsfRegistered = analyserRegistrar<TASFStreamAnalyser>("TASFStreamAnalyser");
const StreamAnalyserRegistrar kFlvRegistered = analyserRegistrar<TFLVStreamAnalyser>("TFLVStreamAnalyser");
const StreamAnalyserRegistrar kSwfRegistered = analyserRegistrar<TSWFStreamAnalyser>("TSWFStreamAnalyser");
const StreamAnalyserRegistrar kRmRegistered = analyserRegistrar<TRMStreamAnalyser>("TRMStreamAnalyser");
const StreamAnalyserRegistrar kMxfRegistered = analyserRegistrar<TMXFStreamAnalyser>("TMXFStreamAnalyser");

// Reads three bytes, so the caller must have checked the span's size. The result is at most
// 0xFFFFFF, which lets the FLV walk add 11 to it in 32 bits without overflow.
uint32_t beU24(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}

// Serves both as the signature and as the pattern searched for behind damaged data; analyseStream
// compares the same four bytes as the number 0x000001BA.
constexpr std::array<uint8_t, 4> kPackStart = {0x00, 0x00, 0x01, 0xBA};

}  // namespace

// --- MPEG program streams ---

TMPEGStreamAnalyser::TMPEGStreamAnalyser() {
    addMimeEntry("video/mpeg", "mpg", "ico_video", "MPEG-1/2 stream");
}

void TMPEGStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    matcher.addSignature(analyserIndex, kPackStart, 0);
}

// Walks packs and packets by their start codes, with pos at the next byte to explain. Damaged data
// does not end the walk at once: a pack start within the resync window continues the same file,
// and the bytes skipped stay part of it.
bool TMPEGStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    const uint64_t bound = streamWalkBound(stream, *this, start);
    std::span<const uint8_t> first = streamBytesAt(stream, start, 4, bound);
    if (first.size() != 4 || be32(first.data()) != 0x000001BA) return false;
    const int64_t resync =
        (getOptions() & roAutoConcatBrokenVideoStreams) != 0 ? kJoinResyncWindow : kResyncWindow;
    uint64_t pos = start;
    uint64_t end = 0;
    // Every step moves forward: a pack by its header, a packet by its length field and more, a search
    // to a later pack start.
    for (;;) {
        const std::span<const uint8_t> c = streamBytesAt(stream, pos, 4, bound);
        // Fewer than four bytes give code 0, which matches no branch below, so the walk falls
        // through to its last exit.
        const uint32_t code = c.size() == 4 ? be32(c.data()) : 0;
        if (code == 0x000001BA) {
            std::span<const uint8_t> pack = streamBytesAt(stream, pos, 14, bound);
            // Near the bound the 14 bytes of an MPEG-2 header may be missing where the 12 of an
            // MPEG-1 header still fit. Five bytes reach the one whose high bits tell them apart:
            // 0010 for MPEG-1, 01 for MPEG-2.
            if (pack.size() != 14) pack = streamBytesAt(stream, pos, 5, bound);
            if (pack.size() >= 5 && (pack[4] & 0xF0) == 0x20 && bound - pos >= 12) {
                pos += 12;  // MPEG-1 pack header
                continue;
            }
            // The low three bits of byte 13 count the stuffing: 0xFB gives 3, so the next code is
            // expected at pos + 17.
            if (pack.size() == 14 && (pack[4] & 0xC0) == 0x40) {
                // MPEG-2 pack header and its stuffing bytes.
                pos += 14 + (pack[13] & 0x07);
                continue;
            }
            // The bits fit neither version: the file ends with the four bytes of this start code.
            end = pos + 3;
            break;
        }
        if (code == 0x000001B9) {
            end = pos + 3;
            break;
        }
        if (c.size() == 4 && code >> 8 == 1) {
            // Packets up to the next pack header or end code.
            bool ok = true;
            uint32_t next = code;
            // When the loop ends with ok still set, the outer loop reads the code at pos afresh,
            // so a pack header, an end code and damaged data each take their own branch there.
            while (next >> 8 == 1 && next != 0x000001BA && next != 0x000001B9) {
                const std::span<const uint8_t> len = streamBytesAt(stream, pos + 4, 2, bound);
                if (len.size() != 2) {
                    ok = false;
                    break;
                }
                // The length counts what follows it, so 4 bytes of code and 2 of length are added:
                // 2028 moves pos by 2034. This may carry pos past the bound; the next read then
                // falls short, and with bound 10000 and pos 10500 the file ends at 9999.
                pos += 6 + be16(len.data());
                const std::span<const uint8_t> n = streamBytesAt(stream, pos, 4, bound);
                if (n.size() != 4) {
                    ok = false;
                    break;
                }
                next = be32(n.data());
            }
            if (ok) continue;
            // The data ran out inside a packet: the file ends with what was walked before it.
        }
        // No start code: look for the next pack header close behind.
        const uint64_t from = pos + 1;
        // c is still the code read at the top of this pass, but pos may have moved since, even
        // past the bound. Testing from against bound first keeps bound - from from wrapping, and
        // starting at pos + 1 makes sure a search moves forward.
        if (c.size() == 4 && from < bound &&
            stream.seek(TDataStream::kFromStart, static_cast<int64_t>(from)) &&
            stream.search(kPackStart, std::min<int64_t>(resync, static_cast<int64_t>(bound - from)))) {
            pos = stream.getPosition();
            continue;
        }
        // A packet cut off by the bound ends the file there.
        end = std::min(pos, bound) - 1;
        break;
    }
    detect(result, this, "video/mpeg", start, end, false);
    return true;
}

// --- M2TS ---

TM2TSStreamAnalyser::TM2TSStreamAnalyser() {
    addMimeEntry("video/m2ts", "m2ts", "ico_video", "AVCHD video container (M2TS)");
}

void TM2TSStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    // Each 192-byte packet has four bytes ahead of its 188-byte transport packet, so the sync byte
    // 0x47 stands at offset 4, not at the file's start.
    matcher.addSignature(analyserIndex, asBytes("\x47\x40"sv), 4);
}

// Accepts a start only with an "HDMV" tag, at one of three offsets or else anywhere in the first
// four packets, as the two signature bytes alone prove little. The end is then counted in whole
// packets.
bool TM2TSStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    constexpr uint64_t kPacket = 192;
    constexpr uint64_t kHeadPackets = 4;
    const uint64_t start = stream.getPosition();
    const uint64_t bound = streamWalkBound(stream, *this, start);
    const std::span<const uint8_t> sync = streamBytesAt(stream, start + 4, 2, bound);
    if (sync.size() != 2 || sync[0] != 0x47 || sync[1] != 0x40) return false;
    bool registered = false;
    // All three offsets lie in the second packet: 215 - 192 is 23 and 232 - 192 is 40. A hit skips
    // the check of the first four packets.
    for (const uint64_t at : {215u, 232u, 221u}) {
        const std::span<const uint8_t> tag = streamBytesAt(stream, start + at, 4, bound);
        if (tag.size() == 4 && std::memcmp(tag.data(), "HDMV", 4) == 0) {
            registered = true;
            break;
        }
    }
    if (!registered) {
        // Muxers that put other tables first carry the registration in one of the first packets; then
        // those packets must all be transport packets.
        bool packets = true;
        for (uint64_t k = 0; k < kHeadPackets && packets; ++k) {
            const std::span<const uint8_t> s = streamBytesAt(stream, start + k * kPacket + 4, 1, bound);
            packets = s.size() == 1 && s[0] == 0x47;
        }
        // The search covers 4 * 192 = 768 bytes and begins at the stream's position, hence the
        // seek. Data that failed the sync test is not searched.
        registered = packets && stream.seek(TDataStream::kFromStart, static_cast<int64_t>(start)) &&
                     stream.search(asBytes("HDMV"sv), static_cast<int64_t>(kHeadPackets * kPacket));
    }
    if (!registered) return false;
    log(TLogLevel::Debug, "beginning m2ts stream check at %lld", start);
    uint64_t q = start + kPacket;
    // Both ways to accept a start have read bytes behind start + 192, so q begins below bound and
    // the subtraction cannot wrap. A partial last packet is left out: with start 0 and bound 1000,
    // q stops at 960 and the end is 959.
    while (bound - q >= kPacket) {
        const std::span<const uint8_t> h = streamBytesAt(stream, q, 5, bound);
        // A packet whose first four bytes are all zero ends the file even if 0x47 follows them.
        if (h.size() != 5 || be32(h.data()) == 0 || h[4] != 0x47) break;
        q += kPacket;
    }
    log(TLogLevel::Debug, "m2ts stream end at %lld", q - 1);
    detect(result, this, "video/m2ts", start, q - 1, true);
    return true;
}

// --- ASF ---

namespace {

constexpr Guid kAsfHeader = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                             0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kAsfOtherHeader = {0xD1, 0x29, 0xE2, 0xD6, 0xDA, 0x35, 0xD1, 0x11,
                                  0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE};
constexpr Guid kAsfData = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                           0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
// The objects accepted behind the data object, in any order and number; the first other GUID ends
// the file.
constexpr std::array<Guid, 4> kAsfIndexes = {{
    {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11, 0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB},
    {0xD3, 0x29, 0xE2, 0xD6, 0xDA, 0x35, 0xD1, 0x11, 0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE},
    {0xF8, 0x03, 0xB1, 0xFE, 0xAD, 0x12, 0x64, 0x4C, 0x84, 0x0F, 0x2A, 0x1D, 0x2F, 0x7A, 0xD4, 0x8C},
    {0xD0, 0x3F, 0xB7, 0x3C, 0x4A, 0x0C, 0x03, 0x48, 0x95, 0x3D, 0xED, 0xF7, 0xB6, 0x22, 0x8F, 0x0C},
}};

// Steps over the object at pos: its GUID into guid, true when its size (more than its 24 header bytes)
// fits below bound.
bool asfObject(TComfortDataStream& stream, uint64_t& pos, uint64_t bound, Guid& guid) {
    const std::span<const uint8_t> h = streamBytesAt(stream, pos, 24, bound);
    if (h.size() != 24) return false;
    // guid is overwritten before the size is checked, so when the result is false only pos is sure
    // to be unchanged.
    std::memcpy(guid.data(), h.data(), 16);
    const uint64_t size = le64(h.data() + 16);
    // The 24 bytes just read lie below bound, so bound - pos cannot wrap. Comparing the size with
    // the room left, instead of adding it to pos, keeps a huge size from overflowing.
    if (size <= 24 || size > bound - pos) return false;
    pos += size;
    return true;
}

}  // namespace

TASFStreamAnalyser::TASFStreamAnalyser() {
    addMimeEntry("video/x-ms-asf", "asf", "ico_audio", "Microsoft ASF streaming container format");
}

void TASFStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    matcher.addSignature(analyserIndex, kAsfHeader, 0);
    matcher.addSignature(analyserIndex, kAsfOtherHeader, 0);
}

bool TASFStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    const uint64_t bound = streamWalkBound(stream, *this, start);
    const std::span<const uint8_t> head = streamBytesAt(stream, start, 16, bound);
    if (head.size() != 16 || (std::memcmp(head.data(), kAsfHeader.data(), 16) != 0 &&
                              std::memcmp(head.data(), kAsfOtherHeader.data(), 16) != 0))
        return false;
    uint64_t pos = start;
    Guid guid{};
    // The header's GUID was compared above, so the first call only steps over that object; the
    // second must leave the data object's GUID in guid.
    if (!asfObject(stream, pos, bound, guid) || !asfObject(stream, pos, bound, guid) || guid != kAsfData)
        return false;
    // end trails pos because asfObject moves pos over an object before its GUID is compared. From
    // start 0, a header of 5000 bytes, data of 1000000 and an index of 3000 give end 1008000, so
    // the last byte is 1007999 even if an unlisted object follows.
    uint64_t end = pos;
    // Each object is more than 24 bytes long.
    while (asfObject(stream, pos, bound, guid) &&
           std::find(kAsfIndexes.begin(), kAsfIndexes.end(), guid) != kAsfIndexes.end())
        end = pos;
    detect(result, this, "video/x-ms-asf", start, end - 1, false);
    return true;
}

// --- FLV ---

TFLVStreamAnalyser::TFLVStreamAnalyser() {
    addMimeEntry("video/x-flv", "flv", "ico_video", "Flash video");
}

void TFLVStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    matcher.addSignature(analyserIndex, asBytes("FLV"sv), 0);
}

// The nine header bytes suffice for a detection; the tags only supply the end. If no tag passes,
// or the header size reaches past the bound, end stays 0 and the file is reported open.
bool TFLVStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    const uint64_t bound = streamWalkBound(stream, *this, start);
    const std::span<const uint8_t> head = streamBytesAt(stream, start, 9, bound);
    if (head.size() != 9 || std::memcmp(head.data(), "FLV", 3) != 0 || head[3] > 10 || head[4] > 8)
        return false;
    const uint32_t headerSize = be32(head.data() + 5);
    uint64_t end = 0;
    if (headerSize <= bound - start) {
        uint64_t pos = start + headerSize + 4;  // behind the first previous-tag size
        // A tag is at least its 11 header bytes and the 4 of its size behind it.
        for (;;) {
            const std::span<const uint8_t> tag = streamBytesAt(stream, pos, 11, bound);
            // Only audio (8), video (9) and script (18) tags with a stream ID of zero go on.
            if (tag.size() != 11 || (tag[0] != 8 && tag[0] != 9 && tag[0] != 18) ||
                beU24(tag.data() + 8) != 0)
                break;
            const uint32_t dataSize = beU24(tag.data() + 1);
            const uint64_t sizeAt = pos + 11 + dataSize;
            const std::span<const uint8_t> previous = streamBytesAt(stream, sizeAt, 4, bound);
            // A tag counts only if its size is repeated behind it: dataSize 1000 puts sizeAt at
            // pos + 1011, where 1011 must stand, and the next tag at pos + 1015. end moves after
            // this check, so a cut or damaged tag stays outside the file.
            if (previous.size() != 4 || be32(previous.data()) != dataSize + 11) break;
            pos = sizeAt + 4;
            end = pos - 1;
        }
    }
    detect(result, this, "video/x-flv", start, end, end == 0);
    log(TLogLevel::Debug, "mimeType: video/x-flv");
    return true;
}

// --- SWF ---

TSWFStreamAnalyser::TSWFStreamAnalyser() {
    addMimeEntry("video/x-swf", "swf", "ico_photoicon", "Flash file");
}

void TSWFStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    matcher.addSignature(analyserIndex, asBytes("FWS"sv), 0);
    matcher.addSignature(analyserIndex, asBytes("CWS"sv), 0);
}

bool TSWFStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    const std::span<const uint8_t> head = streamBytesAt(stream, start, 8, stream.getSize());
    if (head.size() != 8 || (head[0] != 'F' && head[0] != 'C') || head[1] != 'W' || head[2] != 'S' ||
        head[3] > 20)
        return false;
    const uint32_t length = le32(head.data() + 4);
    // A compressed file gives the length it has unpacked; a length shorter than the header gives none.
    const bool closed = head[0] == 'F' && length >= 8;
    // The length includes the header: start 1000 and length 5000 give 5999 as the last byte.
    // Requiring at least 8 also keeps a zero length from yielding start - 1.
    detect(result, this, "video/x-swf", start, closed ? start + length - 1 : 0, !closed);
    log(TLogLevel::Debug, "mimeType: video/x-swf");
    return true;
}

// --- RealAudio and RealMedia ---

TRMStreamAnalyser::TRMStreamAnalyser() {
    addMimeEntry("audio/x-rm", "rm", "ico_audio", "Realmedia audio");
}

void TRMStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    matcher.addSignature(analyserIndex, asBytes(".RMF"sv), 0);
    // The sv suffix keeps the zero byte and the version behind it; as a plain C string the pattern
    // would end before them.
    matcher.addSignature(analyserIndex, asBytes(".ra\xFD\x00\x03"sv), 0);
    matcher.addSignature(analyserIndex, asBytes(".ra\xFD\x00\x04"sv), 0);
}

// Three layouts fill the same two values, headerLength and dataSize, whose sum is the file's
// length. A dataSize left at 0 means that no end was found.
bool TRMStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    const uint64_t bound = streamWalkBound(stream, *this, start);
    const std::span<const uint8_t> head = streamBytesAt(stream, start, 22, bound);
    // 18 bytes cover the .RMF header and the version 4 test; the version 3 size field reaches byte
    // 21 and so needs all 22.
    if (head.size() < 18) return false;
    uint64_t headerLength = 0;
    uint64_t dataSize = 0;
    if (std::memcmp(head.data(), ".ra\xFD\x00\x03", 6) == 0) {
        if (head.size() != 22) return false;
        // The field does not count the 8 bytes up to its own end: 92 means a header of 100 bytes,
        // and with a data size of 8000 the last byte is start + 8099.
        headerLength = be16(head.data() + 6) + 8u;
        dataSize = be32(head.data() + 18);
    } else if (std::memcmp(head.data(), ".ra\xFD\x00\x04", 6) == 0) {
        // Neither value is set in this branch, so a version 4 file is reported with an open end.
        if (be16(head.data() + 6) != 0 || std::memcmp(head.data() + 8, ".ra4", 4) != 0) return false;
    } else if (std::memcmp(head.data(), ".RMF", 4) == 0) {
        const uint32_t size = be32(head.data() + 4);
        if (size != 16 && size != 18) return false;
        headerLength = size;
        uint64_t pos = start + size;
        // A chunk is at least its id, size and version: every step moves on.
        for (;;) {
            const std::span<const uint8_t> chunk = streamBytesAt(stream, pos, 8, bound);
            if (chunk.size() != 8) break;
            const std::string_view id(reinterpret_cast<const char*>(chunk.data()), 4);
            if (id != "PROP"sv && id != "MDPR"sv && id != "CONT"sv && id != "DATA"sv && id != "INDX"sv) break;
            const uint32_t z = be32(chunk.data() + 4);
            // A chunk that does not fit stops the walk before it is added, so dataSize holds whole
            // chunks only. An 18-byte header with chunks of 50, 200 and 10000 bytes gives 10250
            // and the last byte start + 10267.
            if (z < 10 || z > bound - pos) break;
            dataSize += z;
            pos += z;
        }
    } else {
        return false;
    }
    // The version 3 size comes straight from the header and is first compared with the bound here;
    // if it reaches too far, the end is left open, not cut to the bound.
    const bool closed = dataSize != 0 && headerLength + dataSize <= bound - start;
    detect(result, this, "audio/x-rm", start, closed ? start + headerLength + dataSize - 1 : 0, !closed);
    log(TLogLevel::Debug, "mimeType: audio/x-rm");
    return true;
}

// --- MXF ---

namespace {

constexpr std::array<uint8_t, 4> kKlvKeyStart = {0x06, 0x0E, 0x2B, 0x34};
constexpr std::array<uint8_t, 11> kPartitionPack = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05,
                                                    0x01, 0x01, 0x0D, 0x01, 0x02};

}  // namespace

TMXFStreamAnalyser::TMXFStreamAnalyser() {
    addMimeEntry("video/mxf", "mxf", "ico_video", "MXF format generic container");
}

void TMXFStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    matcher.addSignature(analyserIndex, kPartitionPack, 0);
}

// Steps over packets of key, length and value. The first key must match the 11-byte partition
// pack, later ones only the four-byte key start. A misfit ends the file behind the last whole
// packet, or rejects it if there was none.
bool TMXFStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    const uint64_t bound = streamWalkBound(stream, *this, start);
    uint64_t pos = start;
    uint64_t packets = 0;
    // A packet is at least its 16-byte key and a length byte: every step moves on.
    for (;;) {
        const std::span<const uint8_t> key = streamBytesAt(stream, pos, 17, bound);
        if (key.size() != 17 || std::memcmp(key.data(), kKlvKeyStart.data(), 4) != 0) {
            if (packets > 0) log(TLogLevel::Debug, "KeyStart fail (ofs %d)", pos - start);
            break;
        }
        if (packets == 0) {
            if (std::memcmp(key.data(), kPartitionPack.data(), kPartitionPack.size()) != 0) break;
            log(TLogLevel::Debug, "Found MXF");
        }
        // BER length: short form below 0x80, else 1 to 8 bytes of length follow.
        const uint8_t n = key[16];
        uint64_t length = 0;
        uint64_t lengthBytes = 0;
        if (n < 0x80) {
            length = n;
        } else {
            // For example 0x83 followed by 00 10 00 means three length bytes and a length of 4096;
            // head is then 20 and the next key is expected at pos + 4116.
            lengthBytes = n & 0x7F;
            const std::span<const uint8_t> ber =
                streamBytesAt(stream, pos + 17, static_cast<uint32_t>(lengthBytes), bound);
            // 0x80 announces no length bytes and so gives no length; more than 8 would not fit the
            // 64-bit value.
            if (lengthBytes == 0 || lengthBytes > 8 || ber.size() != lengthBytes) {
                log(TLogLevel::Debug, "Size parsing fail (ofs %d)", pos - start);
                break;
            }
            for (const uint8_t b : ber) length = length << 8 | b;
        }
        const uint64_t head = 17 + lengthBytes;
        // The first test keeps the subtraction in the second from wrapping. Adding length to pos
        // before this check could overflow, as eight length bytes can hold any 64-bit value.
        if (bound - pos < head || length > bound - pos - head) {
            log(TLogLevel::Debug, "Seek fail (size %d)", length);
            break;
        }
        pos += head + length;
        ++packets;
    }
    if (packets == 0) return false;
    log(TLogLevel::Debug, "DONE!");
    detect(result, this, "video/mxf", start, pos - 1, false);
    return true;
}

}  // namespace salvor
