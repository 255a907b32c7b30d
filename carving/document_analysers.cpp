/*
 * Recognises Outlook stores, Access databases, RTF text, AutoCAD drawings and MySQL table
 * definitions at the stream's current position and works out how long each one is. Every analyser
 * gives the matcher the fixed bytes its format starts with, and its analyseStream tests those
 * bytes again together with stricter fields. The length comes from a header field (PST, newer
 * DWG), from a table of sections (older DWG), from walking pages or braces (Access, RTF) or from
 * summing field counts (MySQL). Results are written through the local detect as the last step
 * before success, so an analyser that answers false leaves the result untouched.
 */
#include "carving/document_analysers.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "carving/sig_matcher.h"
#include "carving/stream_walk.h"

namespace salvor {

using carve::asBytes;
using carve::le16;
using carve::le32;
using carve::le64;

namespace {

using namespace std::string_view_literals;

const StreamAnalyserRegistrar kPstRegistered = analyserRegistrar<TPSTStreamAnalyser>("TPSTStreamAnalyser");
const StreamAnalyserRegistrar kMdbRegistered = analyserRegistrar<TMDBStreamAnalyser>("TMDBStreamAnalyser");
const StreamAnalyserRegistrar kRtfRegistered = analyserRegistrar<TRTFStreamAnalyser>("TRTFStreamAnalyser");
const StreamAnalyserRegistrar kDwgRegistered = analyserRegistrar<TDWGStreamAnalyser>("TDWGStreamAnalyser");
const StreamAnalyserRegistrar kMySqlRegistered =
    analyserRegistrar<TMySQLStreamAnalyser>("TMySQLStreamAnalyser");

// Takes a size where carve::detect takes an end, and stores the end inclusively: start 1000 with
// size 100 gives end 1099. Size 0 means the length is unknown and gives an open end, so callers
// pass 0 on purpose.
void detect(TAnalyseResult& result, TStreamAnalyser* analyser, const char* mime, uint64_t start,
            uint64_t size) {
    result.mimeType = mime;
    result.start = start;
    result.end = size != 0 ? start + size - 1 : 0;
    result.openEnd = size == 0;
    result.analyser = analyser;
}

}  // namespace

// --- PST and OST ---

TPSTStreamAnalyser::TPSTStreamAnalyser() {
    addMimeEntry("application/pst", "pst", "ico_video", "Outlook file");
    addMimeEntry("application/ost", "ost", "ico_video", "Outlook file");
}

void TPSTStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    matcher.addSignature(analyserIndex, asBytes("!BDN"sv), 0);
}

// The signature alone is shared by both file kinds; the byte at 9 separates PST ('M') from OST
// ('O'). The size is taken from the header without visiting the data, and a stored size of 0
// becomes an open end.
bool TPSTStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    // 192 bytes reach exactly to the end of the 64-bit size at 184, the last field used. The limit
    // here is the disk's end, as nothing is walked.
    const std::span<const uint8_t> h = streamBytesAt(stream, start, 192, stream.getSize());
    if (h.size() != 192 || std::memcmp(h.data(), "!BDN", 4) != 0 || h[8] != 'S' ||
        (h[9] != 'M' && h[9] != 'O'))
        return false;
    uint64_t size = 0;
    // The byte at 10 decides where the size lies and how wide it is, so an unknown value has to be
    // refused: reading the wrong field would give a meaningless length.
    if (h[10] == 14)
        size = le32(h.data() + 168);
    else if (h[10] == 23)
        size = le64(h.data() + 184);  // the Unicode format keeps a 64-bit size
    else
        return false;
    detect(result, this, h[9] == 'M' ? "application/pst" : "application/ost", start, size);
    return true;
}

// --- MDB and ACCDB ---

TMDBStreamAnalyser::TMDBStreamAnalyser() {
    addMimeEntry("application/mdb", "mdb", "ico_audio", "Microsoft MDB Access database");
    addMimeEntry("application/accdb", "accdb", "ico_audio", "Microsoft Access database ACCDB");
}

void TMDBStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    // The sv suffix keeps the length of the literal. Taken as a plain C string, the signature
    // would end at its leading zero byte and be empty.
    matcher.addSignature(analyserIndex, asBytes("\x00\x01\x00\x00Standard Jet DB"sv), 0);
    matcher.addSignature(analyserIndex, asBytes("\x00\x01\x00\x00Standard ACE DB"sv), 0);
}

// Counts pages from the header on until one does not look like a database page. A header and three
// good pages of 4096 bytes give 4 * 4096 = 16384 bytes.
bool TMDBStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    const uint64_t bound = streamWalkBound(stream, *this, start);
    const std::span<const uint8_t> h = streamBytesAt(stream, start, 0x15, bound);
    if (h.size() != 0x15 || std::memcmp(h.data(), "\x00\x01\x00\x00Standard ", 13) != 0) return false;
    const std::string_view engine(reinterpret_cast<const char*>(h.data() + 13), 6);
    if (engine != "Jet DB"sv && engine != "ACE DB"sv) return false;
    // Jet 3 files use 2048-byte pages, later versions 4096.
    const uint32_t pageSize = h[0x14] == 0 ? 2048 : 4096;
    log(TLogLevel::Debug, "<START>");
    // Starts at 1 for the header page, which the walk skips because its type 0 would stop it at
    // once.
    uint64_t pages = 1;
    // Every page moves on by the page size; the bound ends the walk.
    for (uint64_t pos = start + pageSize; bound - pos >= pageSize && pos > start; pos += pageSize) {
        const std::span<const uint8_t> page = streamBytesAt(stream, pos, pageSize, bound);
        if (page.size() != pageSize) break;
        const uint8_t a = page[0];
        const uint8_t b = page[1];
        log(TLogLevel::Debug2, "< page - ID1=%d, ID2=%d >", a, b);
        // Only the header page has type 0: a new database header, a page of zeros or the zeros in front of
        // the next file end the database.
        if (a == 0 || a >= 10 || b >= 2) break;
        ++pages;
    }
    // A database whose first page does not fit below the bound is refused; without this test the
    // initial count of 1 would still report a full page.
    if (bound - start < pageSize) return false;
    detect(result, this, engine == "Jet DB"sv ? "application/mdb" : "application/accdb", start,
           pages * pageSize);
    return true;
}

// --- RTF ---

TRTFStreamAnalyser::TRTFStreamAnalyser() {
    addMimeEntry("document/rtf", "rtf", "ico_word", "RTF text");
}

void TRTFStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    matcher.addSignature(analyserIndex, asBytes("{\\rtf"sv), 0);
}

// Finds the end by brace depth: the file ends at the brace that closes the one it began with.
// Reaching the bound with groups still open is a failure, not an open end.
bool TRTFStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    constexpr uint32_t kPiece = 65536;
    const uint64_t start = stream.getPosition();
    const uint64_t bound = streamWalkBound(stream, *this, start);
    const std::span<const uint8_t> h = streamBytesAt(stream, start, 5, bound);
    if (h.size() != 5 || std::memcmp(h.data(), "{\\rtf", 5) != 0) return false;
    // The opening brace is part of the five bytes already checked, so the depth starts at 1. Depth
    // and escape flag live outside the piece loop, so a backslash that ends one piece still covers
    // the first byte of the next.
    int64_t depth = 1;
    bool escaped = false;
    // Byte by byte up to the bound; a backslash takes the byte behind it out of the count.
    for (uint64_t pos = start + 5; pos < bound;) {
        const auto count = static_cast<uint32_t>(std::min<uint64_t>(kPiece, bound - pos));
        const std::span<const uint8_t> piece = streamBytesAt(stream, pos, count, bound);
        if (piece.size() != count) return false;
        for (uint32_t k = 0; k < count; ++k) {
            const uint8_t c = piece[k];
            // A zero or a byte from 0x80 up rejects the whole candidate, even inside an escape, as
            // this test comes before the escape handling.
            if (c == 0 || c >= 0x80) return false;
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}' && --depth == 0) {
                detect(result, this, "document/rtf", start, pos + k - start + 1);
                log(TLogLevel::Debug, "mimeType: document/rtf");
                return true;
            }
        }
        pos += count;
    }
    return false;
}

// --- DWG ---

TDWGStreamAnalyser::TDWGStreamAnalyser() {
    addMimeEntry("application/x-dwg", "dwg", "ico_bmp", "AutoCAD DWG");
}

void TDWGStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    matcher.addSignature(analyserIndex, asBytes("AC10"sv), 0);
}

// Built once, on the first call. The first step gives 0x29E2C0, so the first mask byte is 0x29.
// The seed must stay an unsigned 32-bit value, because the sequence relies on wrapping.
const std::array<uint8_t, 108>& TDWGStreamAnalyser::headerMask() {
    // The published file header description: a linear congruential sequence seeded with 1, one byte of
    // each step's bits 16 to 23.
    static const std::array<uint8_t, 108> kMask = [] {
        std::array<uint8_t, 108> mask{};
        uint32_t seed = 1;
        for (uint8_t& b : mask) {
            seed = seed * 0x343FDu + 0x269EC3u;
            b = static_cast<uint8_t>(seed >> 16);
        }
        return mask;
    }();
    return kMask;
}

// The two digits after AC10 choose how the size is found. Versions 12, 14 and 15 use the section
// table, 18 and 24 the masked header block; 06, 09 and 21 are reported with an open end.
bool TDWGStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    constexpr std::array<uint8_t, 16> kSentinel = {0x95, 0xA0, 0x4E, 0x28, 0x99, 0x82, 0x1A, 0xE5,
                                                   0x5E, 0x41, 0xE0, 0x5F, 0x9D, 0x3A, 0x4D, 0x00};
    const uint64_t start = stream.getPosition();
    const uint64_t bound = streamWalkBound(stream, *this, start);
    const std::span<const uint8_t> h = streamBytesAt(stream, start, 6, bound);
    if (h.size() != 6 || std::memcmp(h.data(), "AC10", 4) != 0) return false;
    static constexpr std::string_view kVersions[] = {"06"sv, "09"sv, "12"sv, "14"sv,
                                                     "15"sv, "18"sv, "21"sv, "24"sv};
    const std::string_view version(reinterpret_cast<const char*>(h.data() + 4), 2);
    const auto found = std::find(std::begin(kVersions), std::end(kVersions), version);
    if (found == std::end(kVersions)) return false;
    // Codes are list positions counted from 1, so "12" is 3 and "24" is 8. Inserting a version in
    // the list shifts the ranges tested below.
    const int code = static_cast<int>(found - std::begin(kVersions)) + 1;
    uint64_t size = 0;
    if (code >= 3 && code <= 5) {
        const std::span<const uint8_t> n = streamBytesAt(stream, start + 21, 4, bound);
        if (n.size() != 4) return false;
        const uint32_t records = le32(n.data());
        if (records > 100000) return false;
        // Nine bytes per record, then 2 bytes that are skipped and the 16-byte sentinel: 5 records
        // need 63 bytes.
        const uint32_t tail = records * 9 + 18;
        const std::span<const uint8_t> body = streamBytesAt(stream, start + 25, tail, bound);
        if (body.size() != tail) return false;
        for (uint32_t k = 0; k < records; ++k) {
            const uint8_t* r = body.data() + 9 * k;
            // Each record holds a start at byte 1 and a length at byte 5, and the furthest end
            // becomes the size: 100 + 50 and 400 + 200 give 600. Widening before the addition
            // keeps the sum from wrapping at 32 bits.
            size = std::max<uint64_t>(size, static_cast<uint64_t>(le32(r + 1)) + le32(r + 5));
        }
        if (std::memcmp(body.data() + 9 * records + 2, kSentinel.data(), kSentinel.size()) != 0) return false;
    } else if (code == 6 || code == 8) {
        const std::span<const uint8_t> head = streamBytesAt(stream, start, 236, bound);
        if (head.size() != 236 || le32(head.data() + 40) != 0x80) return false;
        std::array<uint8_t, 108> block{};
        // XOR with the mask restores the plain block: a stored 0x68 becomes 0x68 ^ 0x29 = 0x41,
        // the 'A' expected first.
        for (size_t k = 0; k < block.size(); ++k) block[k] = head[128 + k] ^ headerMask()[k];
        if (std::memcmp(block.data(), "AcFssFcAJMB\0", 12) != 0 || le32(&block[12]) != 0 ||
            le32(&block[16]) != 0x6C || le32(&block[20]) != 4 || le32(&block[68]) != 0x20 ||
            le32(&block[72]) != 0x80 || le32(&block[76]) != 0x40)
            return false;
        const uint64_t second = le64(&block[52]);
        // The file ends with a second block of 108 bytes at this offset. An offset outside the
        // bound is not used, and the drawing is then reported with an open end.
        size = second < bound - start ? second + 108 : 0;
    }
    detect(result, this, "application/x-dwg", start, size);
    log(TLogLevel::Debug, "mimeType: application/x-dwg");
    return true;
}

// --- MySQL table definitions ---

TMySQLStreamAnalyser::TMySQLStreamAnalyser() {
    addMimeEntry("application/x-mysql-frm", "frm", "ico_access", "MySQL form");
    addMimeEntry("application/x-mysql", "myd", "ico_access", "MySQL DB");
}

void TMySQLStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    matcher.addSignature(analyserIndex, asBytes("\xFE\x01"sv), 0);
}

// The signature is only two bytes long, so the fixed header bytes, the engine name and the screen
// section must all agree before anything is reported.
bool TMySQLStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    const uint64_t bound = streamWalkBound(stream, *this, start);
    const std::span<const uint8_t> view = streamBytesAt(stream, start, 64, bound);
    if (view.size() != 64 || view[0] != 0xFE || view[1] != 0x01) return false;
    // The header is copied because bytes lent by the stream stay valid only until its next access,
    // and more reads follow.
    std::array<uint8_t, 64> h{};
    std::copy(view.begin(), view.end(), h.begin());
    log(TLogLevel::Debug, "MySQL forms file found!");
    const uint32_t ioSize = le16(&h[6]);
    const uint32_t recLength = le16(&h[16]);
    const uint32_t keyLength = le32(&h[47]);
    log(TLogLevel::Debug, "MySQL Form Version   = %d", h[2]);
    log(TLogLevel::Debug, "MySQL io_size        = %d", ioSize);
    if (h[4] != 3 || h[5] != 0 || h[26] != 0 || h[27] != 2 || h[32] != 0 || h[33] != 5 || h[39] != 0 ||
        le32(&h[41]) != 0 || le16(&h[45]) != 0)
        return false;
    // The sum runs in 64 bits because start comes first. With 4096, 512 and 100 in the three
    // fields the name lies at 4096 + 512 + 100 + 4 = 4712 from the start.
    const uint64_t enginePos = start + ioSize + keyLength + recLength + 4;
    const std::span<const uint8_t> engine = streamBytesAt(stream, enginePos, 6, bound);
    if (engine.size() != 6) return false;
    const std::string_view name(reinterpret_cast<const char*>(engine.data()), 6);
    log(TLogLevel::Debug, "MySQL Database Driver= %s", std::string(name));
    if (name != "MyISAM"sv && name != "InnoDB"sv) return false;
    const std::span<const uint8_t> screen = streamBytesAt(stream, start + 2ull * ioSize + 256, 20, bound);
    if (screen.size() != 20 || le16(screen.data()) != 1) return false;
    const uint32_t fields = le16(screen.data() + 2);
    const uint32_t extra = le16(screen.data() + 18);
    uint64_t pos = start + 2ull * ioSize + 338;
    uint64_t names = 0;
    // At most 65535 fields, each moving on by at least 3 bytes.
    for (uint32_t f = 0; f < fields; ++f) {
        const std::span<const uint8_t> y = streamBytesAt(stream, pos, 1, bound);
        if (y.size() != 1) return false;
        // The lengths are summed as well as stepped over, because the size formula below counts
        // them a second time.
        names += y[0];
        pos += y[0] + 3u;
    }
    // Each read checks only a length byte, so the step over the last field could end past the
    // bound unnoticed.
    if (pos > bound) return false;
    // With an ioSize of 4096, two fields of lengths 3 and 5 and an extra of 20, pos ends 8544
    // bytes from the start and the size is 8544 + 34 + 8 + 20 = 8606.
    const uint64_t size = (pos - start) + 17ull * fields + names + extra;
    detect(result, this, "application/x-mysql-frm", start, size);
    return true;
}

}  // namespace salvor
