/*
 * Recognises archive formats at a given stream position and works out how far the file found there
 * reaches. The constructors name the types a class can report, registerSignatures tells the
 * matcher which bytes to look for and how far behind the file's start they lie, and analyseStream
 * takes the stream's current position as that start. Except for gzip, an analyser then steps from
 * header to header below the limit given by walkBound. The result goes out through detect, with
 * the end given as the position of the last byte; an end of 0 stands for an end that was not
 * found. Sizes come from the data itself, so a step is checked before it is believed.
 */
#include "carving/archive_analysers.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "carving/carve_io.h"
#include "carving/sig_matcher.h"

namespace salvor {

using carve::be32;
using carve::detect;
using carve::le16;
using carve::le32;
using carve::le64;
using carve::readAt;
using carve::walkBound;

namespace {

// The values are the signatures as le32 reads them: the bytes 50 4B 03 04 on the disk become
// 0x04034B50.
constexpr uint32_t kLocalHeader = 0x04034B50;
constexpr uint32_t kCentralHeader = 0x02014B50;
constexpr uint32_t kEndRecord = 0x06054B50;
constexpr uint32_t kZip64EndRecord = 0x06064B50;
constexpr uint32_t kZip64Locator = 0x07064B50;
constexpr uint32_t kDataDescriptor = 0x08074B50;

// The compression methods a ZIP entry may name: the format's own (0 to 20) and those from 93 on (zstd,
// MP3, XZ, JPEG, WavPack, PPMd, AES). A local header naming another is junk after a "PK" signature.
bool knownZipMethod(uint16_t method) {
    return method <= 20 || (method >= 93 && method <= 99);
}

// Nothing below reads these constants. They exist for what their initialisers do, so they must not
// be removed as unused.
const StreamAnalyserRegistrar kZip = analyserRegistrar<TZipStreamAnalyser>("TZipStreamAnalyser");
const StreamAnalyserRegistrar kRar = analyserRegistrar<TRARStreamAnalyser>("TRARStreamAnalyser");
const StreamAnalyserRegistrar kGz = analyserRegistrar<TGZStreamAnalyser>("TGZStreamAnalyser");
const StreamAnalyserRegistrar kLha = analyserRegistrar<TLHAStreamAnalyser>("TLHAStreamAnalyser");
const StreamAnalyserRegistrar kAr = analyserRegistrar<TARStreamAnalyser>("TARStreamAnalyser");
const StreamAnalyserRegistrar kRpm = analyserRegistrar<TRPMStreamAnalyser>("TRPMStreamAnalyser");

}  // namespace

// --- ZIP ---

TZipStreamAnalyser::TZipStreamAnalyser() {
    // The type strings are repeated in walkDirectory's table and in analyseStream, so a change
    // here needs the same change there.
    addMimeEntry("application/zip-compressed", "zip", "ico_zip", "ZIP archive");
    addMimeEntry("application/zip-msword", "docx", "ico_word", "Word file");
    addMimeEntry("application/zip-msexcel", "xlsx", "ico_excel", "Excel file");
    addMimeEntry("application/zip-mspowerpoint", "pptx", "ico_pwrpoint", "Powerpoint file");
    addMimeEntry("image/cdr", "cdr", "ico_bmp", "Corel file");
}

void TZipStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    // These are the bytes of kLocalHeader in disk order. An archive is therefore found by its
    // first entry, not by its directory.
    static constexpr std::array<uint8_t, 4> kPk = {'P', 'K', 3, 4};
    matcher.addSignature(analyserIndex, kPk, 0);
}

// Steps over the entries by their own lengths until something other than a directory header comes
// up. The caller must preset mime, as it is written only when a known name turns up. Only the 46
// fixed bytes of an entry are checked against bound, so the position returned can lie beyond it
// and the caller has to compare.
uint64_t TZipStreamAnalyser::walkDirectory(TComfortDataStream& stream, uint64_t cd, uint64_t bound,
                                           const char*& mime) {
    struct Kind {
        const char* name;
        const char* mime;
    };
    static constexpr Kind kKinds[] = {{"word/document.xml", "application/zip-msword"},
                                      {"ppt/presentation.xml", "application/zip-mspowerpoint"},
                                      {"xl/workbook.xml", "application/zip-msexcel"},
                                      {"content/riffdata.cdr", "image/cdr"}};
    uint64_t at = cd;
    for (uint32_t k = 0; k < kMaxEntries; ++k) {
        uint8_t h[46];
        // The test of at against bound comes first because the values are unsigned: bound - at
        // would wrap to a huge number otherwise.
        if (at >= bound || bound - at < 46 || !readAt(stream, at, h, 46) || le32(h) != kCentralHeader) break;
        const uint16_t nameLength = le16(h + 28);
        // The limit is the size of the name buffer. The longest name in the table has 20
        // characters, so a longer entry name cannot match and is not read.
        if (nameLength > 0 && nameLength <= 32) {
            char name[32];
            if (readAt(stream, at + 46, reinterpret_cast<uint8_t*>(name), nameLength)) {
                std::string lower(name, nameLength);
                // The cast to unsigned char is needed because tolower is undefined for negative
                // values, which bytes from 0x80 on would be where char is signed.
                for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                for (const Kind& kind : kKinds)
                    if (lower == kind.name) mime = kind.mime;
            }
        }
        // Name, extra field and comment follow the fixed part. An entry for "word/document.xml"
        // (17 characters) without the other two takes 46 + 17 = 63 bytes.
        at += 46 + static_cast<uint64_t>(nameLength) + le16(h + 30) + le16(h + 32);
    }
    // When not even one entry was read, the position has not moved, and 0 tells the caller that
    // there is no directory here.
    return at == cd ? 0 : at;
}

// Looks for the end in three stages: the local headers are walked, the central directory is walked
// from where they end or from where a search finds one, and the end record behind it closes the
// file. Once the first header has passed its checks the method returns true, even if no end can be
// given.
bool TZipStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    const uint64_t bound = walkBound(*this, stream, start);
    uint8_t h[30];
    if (!readAt(stream, start, h, 30) || le32(h) != kLocalHeader) return false;
    // A first header whose entry does not fit the disk, or that names no compression method, is no ZIP
    // file: its sizes would hide the files after it from the scan.
    if (30 + static_cast<uint64_t>(le16(h + 26)) + le16(h + 28) + le32(h + 18) > bound - start) return false;
    if (!knownZipMethod(le16(h + 8))) return false;
    log(TLogLevel::Debug, "zip found");

    // The local headers in a row, up to the central directory when every entry says its size.
    uint64_t at = start;
    // Set only when the walk arrives exactly at a central header. Only then is the directory known
    // to belong to the entries before it.
    bool walkComplete = false;
    for (uint32_t k = 0; k < kMaxEntries; ++k) {
        if (at >= bound || bound - at < 30 || !readAt(stream, at, h, 30)) break;
        if (le32(h) == kCentralHeader) {
            walkComplete = true;
            break;
        }
        if (le32(h) != kLocalHeader || !knownZipMethod(le16(h + 8))) break;
        const uint16_t flags = le16(h + 6);
        const uint32_t packed = le32(h + 18);
        if ((flags & 8) && packed == 0) break;  // streamed: its size is only in the descriptor behind it
        // A name of 8 bytes, no extra field and 100 packed bytes put the next header at + 138. The
        // sum starts with the 64-bit at, so a large packed size does not wrap.
        uint64_t next = at + 30 + le16(h + 26) + le16(h + 28) + packed;
        if (flags & 8) {
            uint8_t descriptor[4];
            // The descriptor's signature is optional: with it the descriptor takes 16 bytes,
            // without it 12. A failed read counts as 12, and the check against bound follows.
            next += readAt(stream, next, descriptor, 4) && le32(descriptor) == kDataDescriptor ? 16 : 12;
        }
        // An entry reaching over the bound is not counted. at stays behind the last whole entry,
        // which the search and the fallback for the end both rely on.
        if (next > bound) break;
        at = next;
    }

    // 0 can stand for "no directory" because a real one lies behind at least one local header.
    uint64_t cd = walkComplete ? at : 0;
    bool searched = false;
    if (cd == 0) {
        static constexpr std::array<uint8_t, 4> kCd = {'P', 'K', 1, 2};
        // Skips the signature at which the walk stopped. If the first entry at 1000 is a streamed
        // one, at is still 1000 and the search begins at 1004.
        const uint64_t from = at + 4;
        if (from < bound && stream.seek(TDataStream::kFromStart, static_cast<int64_t>(from)) &&
            stream.search(kCd, static_cast<int64_t>(bound - from))) {
            // A successful search leaves the stream on the match, so its position is that of the
            // directory's first header.
            cd = stream.getPosition();
            searched = true;
            log(TLogLevel::Debug, "central dir signature found");
        }
    }
    const char* mime = "application/zip-compressed";
    // The type read from the directory is kept apart until the directory is accepted. Otherwise a
    // later Word file could give its type to this archive.
    const char* directoryMime = mime;
    uint64_t end = 0;
    const uint64_t entriesEnd = cd ? walkDirectory(stream, cd, bound, directoryMime) : 0;
    if (entriesEnd != 0) {
        // The end record, with the ZIP64 record and locator before it in large archives.
        uint64_t record = entriesEnd;
        uint8_t r[22];
        // The first 12 bytes are the signature and a 64-bit length that counts what follows them.
        // A length of 44 therefore means a record of 56 bytes.
        if (readAt(stream, record, r, 12) && le32(r) == kZip64EndRecord) {
            const uint64_t length = le64(r + 4);
            // length is compared on its own first, since a huge value could wrap the sum in the
            // second test and pass it.
            if (length < bound && record + 12 + length + 20 < bound) {
                record += 12 + length;
                if (readAt(stream, record, r, 4) && le32(r) == kZip64Locator) record += 20;
            }
        }
        // r holds a full end record only when this is true, so the fields at 16 and 20 may be read
        // only then.
        const bool hasRecord =
            record < bound && bound - record >= 22 && readAt(stream, record, r, 22) && le32(r) == kEndRecord;
        // A directory found by searching may belong to a later archive: only one whose end record
        // points back at it is this file's.
        const bool ours = hasRecord ? (le32(r + 16) == 0xFFFFFFFFu || le32(r + 16) == cd - start) : !searched;
        // The record gives the directory's offset from the start of the archive: with start at
        // 1000 and the directory at 5000 it must say 4000. 0xFFFFFFFF means that the offset is
        // kept in the ZIP64 record, and it is accepted without a comparison. With no end record, a
        // directory reached by the walk still counts, but one found by searching does not.
        if (ours) {
            mime = directoryMime;
            // The archive comment follows the 22 bytes. A record at 6000 with a comment of 10
            // bytes ends at 6032, which makes 6031 the last byte.
            const uint64_t recordEnd = hasRecord ? record + 22 + le16(r + 20) : entriesEnd;
            // If the comment would reach over the bound, end stays 0 and the walked headers decide
            // below, while the type from the directory is kept.
            if (recordEnd <= bound) end = recordEnd - 1;
        }
    }
    // Without a directory of its own the local headers walked give the size.
    if (end == 0 && at > start) end = at - 1;
    detect(result, this, mime, start, end, false);
    return true;
}

// --- RAR ---

TRARStreamAnalyser::TRARStreamAnalyser() {
    addMimeEntry("archive/rar", "rar", "ico_zip", "RAR archive");
}

void TRARStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    static constexpr std::array<uint8_t, 7> kRar = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    matcher.addSignature(analyserIndex, kRar, 0);
}

bool TRARStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    uint8_t h[14];
    // The archive header follows the 7 marker bytes: a 2-byte checksum, then its type at 9, which
    // must be 0x73, the flags at 10 and its size at 12.
    if (!readAt(stream, start, h, 14) || std::memcmp(h, "Rar!\x1A\x07\x00", 7) != 0 || h[9] != 0x73)
        return false;
    const uint16_t headerSize = le16(h + 12);
    // Every block header is at least 7 bytes long, and every step must move forward by that much.
    if (headerSize < 7) return false;
    const uint64_t bound = walkBound(*this, stream, start);
    // An archive header of 13 bytes puts the first block at start + 20.
    uint64_t at = start + 7 + headerSize;
    // Only the end-of-archive block sets this. A walk that stops for another reason leaves it at
    // 0, and the archive is still reported.
    uint64_t end = 0;
    for (uint32_t k = 0; k < kMaxBlocks; ++k) {
        uint8_t b[11];
        if (at >= bound || !readAt(stream, at, b, 7)) break;
        const uint8_t type = b[2];
        const uint16_t flags = le16(b + 3);
        const uint16_t size = le16(b + 5);
        if (size < 7) {
            log(TLogLevel::Warning, "RAR block at %d is shorter than a block header", at);
            break;
        }
        uint64_t added = 0;
        // This flag says that data follows the header, with its 32-bit length right behind the 7
        // common bytes. A header of 32 bytes with 1000 bytes of data puts the next block at +
        // 1032.
        if (flags & 0x8000) {
            if (!readAt(stream, at, b, 11)) break;
            added = le32(b + 7);
        }
        const uint64_t next = at + size + added;
        if (type == 0x7B) {
            if (next <= bound) end = next - 1;
            break;
        }
        // Types 0x74 to 0x7A are stepped over. Another type means that the walk has left the
        // archive, so it stops without an end.
        if (type < 0x74 || type > 0x7A) break;
        at = next;
    }
    detect(result, this, "archive/rar", start, end, false);
    log(TLogLevel::Debug, "mimeType: %s", result.mimeType);
    return true;
}

// --- gzip ---

TGZStreamAnalyser::TGZStreamAnalyser() {
    addMimeEntry("application/x-gzip", "gz", "ico_zip", "GZIP archive");
}

void TGZStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    static constexpr std::array<uint8_t, 3> kGz = {0x1F, 0x8B, 0x08};
    matcher.addSignature(analyserIndex, kGz, 0);
}

bool TGZStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    uint8_t h[10];
    if (!readAt(stream, start, h, 10) || h[0] != 0x1F || h[1] != 0x8B || h[2] != 8) return false;
    const uint8_t flags = h[3];
    // The upper three flag bits are reserved and must be zero. Byte 9 names the operating system,
    // where 255 stands for unknown; the check keeps out chance matches of the short signature.
    if (flags >= 32 || (h[9] != 255 && h[9] > 16)) return false;
    // The optional parts must be there to read (a name or comment ends within 64 KiB).
    uint64_t at = start + 10;
    // The optional parts have a fixed order: extra field, name, comment, header checksum. The
    // extra field starts with its own length, so 6 bytes of it move at by 8.
    if (flags & 4) {
        uint8_t length[2];
        if (!readAt(stream, at, length, 2)) return false;
        at += 2 + le16(length);
    }
    // Flag 8 is the name and flag 16 the comment, in the order they are stored. Both end with a
    // zero byte, and at moves behind it: "a.txt" at start + 10 has its zero at start + 15, so at
    // becomes start + 16.
    for (const uint8_t flag : {uint8_t{8}, uint8_t{16}}) {
        if (!(flags & flag)) continue;
        static constexpr std::array<uint8_t, 1> kZero = {0};
        if (at >= stream.getSize() || !stream.seek(TDataStream::kFromStart, static_cast<int64_t>(at)) ||
            !stream.search(kZero, 65536))
            return false;
        at = stream.getPosition() + 1;
    }
    if (flags & 2) at += 2;
    // At least one byte must be left behind the header for the compressed data.
    if (at >= stream.getSize()) return false;
    detect(result, this, "application/x-gzip", start, 0, false);
    log(TLogLevel::Debug, "mimeType: %s", result.mimeType);
    return true;
}

// --- LHA ---

TLHAStreamAnalyser::TLHAStreamAnalyser() {
    addMimeEntry("archive/lha", "lha", "ico_zip", "LHA archive");
}

void TLHAStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    static constexpr std::array<uint8_t, 3> kLh = {'-', 'l', 'h'};
    // The method text is the third byte of a member's header, so the file begins two bytes before
    // the match.
    matcher.addSignature(analyserIndex, kLh, 2);
}

bool TLHAStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    const uint64_t bound = walkBound(*this, stream, start);
    uint64_t at = start;
    uint64_t end = 0;
    for (uint32_t k = 0; k < kMaxMembers; ++k) {
        // 21 bytes reach up to the header level at 20. The full 28 are read only for level 3,
        // which keeps its header size at 24.
        uint8_t h[28];
        if (at >= bound) break;
        if (k > 0) {
            // The archive closes with a zero byte where the next header would begin.
            uint8_t closing = 0xFF;
            // The closing zero belongs to the archive, so end is its own position and not the one
            // before it. Without it, end stays at the last whole member.
            if (readAt(stream, at, &closing, 1) && closing == 0) end = at;
            if (closing == 0) break;
        }
        if (!readAt(stream, at, h, 21)) break;
        const uint8_t method = h[5];
        if (std::memcmp(h + 2, "-lh", 3) != 0 || !((method >= '0' && method <= '7') || method == 'd') ||
            h[6] != '-')
            break;
        const uint32_t packed = le32(h + 7);
        const uint8_t level = h[20];
        // The bytes of the member's header before the packed data.
        uint64_t header = 0;
        if (level == 0 || level == 1) {
            // The first byte leaves out itself and the checksum behind it, hence the 2: a value of
            // 25 means 27 bytes. Extended headers of level 1 are already counted in the packed
            // size.
            header = 2 + static_cast<uint64_t>(h[0]);
        } else if (level == 2) {
            // Level 2 stores the size of the whole header in its first two bytes, so nothing is
            // added.
            header = le16(h);
        } else if (level == 3 && readAt(stream, at, h, 28)) {
            header = le32(h + 24);
        }
        // Also catches an unknown level and a failed level 3 read, both of which leave header at
        // 0. It makes sure that the walk moves forward.
        if (header < 21) break;
        const uint64_t next = at + header + packed;
        if (next > bound) break;
        // Moved on after every whole member, so an archive that is cut off ends behind the last
        // member that fits.
        end = next - 1;
        at = next;
    }
    if (end == 0) return false;  // not even the first member could be read
    detect(result, this, "archive/lha", start, end, false);
    log(TLogLevel::Debug, "mimeType: %s", result.mimeType);
    return true;
}

// --- ar ---

TARStreamAnalyser::TARStreamAnalyser() {
    addMimeEntry("application/x-ar", "ar", "ico_bmp", "TAR archive");
    addMimeEntry("application/x-deb", "deb", "ico_bmp", "TAR debian software package");
    addMimeEntry("application/x-lib", "lib", "ico_bmp", "TAR lib archive");
}

void TARStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    static constexpr std::array<uint8_t, 8> kArch = {'!', '<', 'a', 'r', 'c', 'h', '>', 0x0A};
    matcher.addSignature(analyserIndex, kArch, 0);
}

bool TARStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    uint8_t magic[8];
    if (!readAt(stream, start, magic, 8) || std::memcmp(magic, "!<arch>\n", 8) != 0) return false;
    const char* mime = "application/x-ar";
    const uint64_t bound = walkBound(*this, stream, start);
    uint64_t at = start + 8;
    uint64_t end = 0;
    for (uint32_t member = 0; member < kMaxMembers; ++member) {
        uint8_t h[60];
        if (at >= bound || bound - at < 60 || !readAt(stream, at, h, 60)) break;
        // Names are padded with blanks to 16 bytes, and the comparison includes the padding. A
        // name that merely begins with "/" is therefore not taken for a library's symbol table.
        if (member == 0) {
            if (std::memcmp(h, "/               ", 16) == 0) mime = "application/x-lib";
            if (std::memcmp(h, "debian-binary   ", 16) == 0) mime = "application/x-deb";
        }
        // The decimal size, blanks (and control bytes) around it allowed, then "`" and a line feed.
        std::string field(reinterpret_cast<const char*>(h + 48), 10);
        // The set begins with a zero byte, so its length must be given; as a plain C string it
        // would be empty.
        const size_t first = field.find_first_not_of(std::string("\0 \t\r\n\v\f", 7));
        const size_t last = field.find_last_not_of(std::string("\0 \t\r\n\v\f", 7));
        if (first == std::string::npos || h[58] != '`' || h[59] != '\n') break;
        uint64_t size = 0;
        bool digits = true;
        // A blank between digits, as in "12 3", is not trimmed and ends the walk.
        for (size_t c = first; c <= last; ++c) {
            if (field[c] < '0' || field[c] > '9')
                digits = false;
            else
                size = size * 10 + static_cast<uint64_t>(field[c] - '0');  // ten digits: no overflow
        }
        if (!digits) break;
        // Members begin at even offsets. A size of 13 is rounded up to 14, so the next header is
        // 60 + 14 = 74 bytes on.
        size += size & 1;
        const uint64_t next = at + 60 + size;
        if (next > bound) break;
        end = next - 1;
        at = next;
    }
    detect(result, this, mime, start, end, false);
    log(TLogLevel::Debug, "mimeType: %s", result.mimeType);
    return true;
}

// --- RPM ---

TRPMStreamAnalyser::TRPMStreamAnalyser() {
    addMimeEntry("application/x-rpm", "rpm", "ico_bmp", "RPM archive");
}

void TRPMStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    static constexpr std::array<uint8_t, 3> kHeaderMagic = {0x8E, 0xAD, 0xE8};
    // The match is on the signature header behind the 96-byte lead. The lead's own magic is
    // checked in analyseStream.
    matcher.addSignature(analyserIndex, kHeaderMagic, 96);
}

bool TRPMStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    // Room for the lead (96 bytes) and the fixed part of the signature header (16 bytes), so that
    // both can be addressed by their offsets in the file.
    uint8_t lead[112];
    if (!readAt(stream, start, lead, 96) || be32(lead) != 0xEDABEEDBu || lead[4] > 10 || lead[5] > 10)
        return false;
    const uint64_t bound = walkBound(*this, stream, start);
    uint64_t end = 0;
    // The signature header: magic, version, reserved, entry count, data size, then the index.
    if (readAt(stream, start + 96, lead + 96, 16) && lead[96] == 0x8E && lead[97] == 0xAD &&
        lead[98] == 0xE8) {
        const uint32_t count = be32(lead + 104);
        const uint32_t dataSize = be32(lead + 108);
        const uint64_t index = start + 112;
        // Index entries take 16 bytes each. With 7 of them, the data begins at start + 112 + 112 =
        // start + 224.
        const uint64_t data = index + 16 * static_cast<uint64_t>(count);
        // The entry count is capped because it comes from the disk and sets how many reads the
        // loop below makes.
        if (count <= kMaxIndexEntries && data + dataSize <= bound) {
            uint64_t total = 0;
            bool found = false;
            for (uint32_t k = 0; k < count; ++k) {
                uint8_t entry[16];
                if (!readAt(stream, index + 16 * static_cast<uint64_t>(k), entry, 16)) break;
                const uint32_t tag = be32(entry);
                const uint32_t offset = be32(entry + 8);
                // 1000: header and payload in 32 bits; 270: the same in 64 bits.
                uint8_t value[8];
                // The offset is compared before it is subtracted, so that the unsigned difference
                // cannot wrap. The loop goes on after a match, so the last size tag read counts.
                if (tag == 1000 && offset <= dataSize && dataSize - offset >= 4 &&
                    readAt(stream, data + offset, value, 4)) {
                    total = be32(value);
                    found = true;
                } else if (tag == 270 && offset <= dataSize && dataSize - offset >= 8 &&
                           readAt(stream, data + offset, value, 8)) {
                    total = carve::be64(value);
                    found = true;
                }
            }
            // The main header begins at the next multiple of eight behind the signature header.
            const uint64_t header = start + ((data + dataSize - start + 7) & ~uint64_t{7});
            // std::min makes the room left 0 when the header would begin behind the bound, so the
            // subtraction cannot wrap and no size passes.
            if (found && total > 0 && total <= bound - std::min(bound, header)) end = header + total - 1;
        }
    }
    // Reported even without a usable size tag. The lead's magic is enough to name the type, and
    // end is then 0.
    detect(result, this, "application/x-rpm", start, end, false);
    log(TLogLevel::Debug, "mimeType: %s", result.mimeType);
    return true;
}

}  // namespace salvor
