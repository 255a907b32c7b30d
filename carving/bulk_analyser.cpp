/*
 * Finds files by comparing the window at the stream's position with a table of short byte
 * patterns. The constructor fills the table with the built-in rows, appends those of the external
 * file and links the analyser's own matcher. A row's index in fRows is also its id in that
 * matcher, so a match leads straight back to the row. The scan's shared matcher gets the same
 * patterns under one single id and so only preselects; analyseStream then works out which row it
 * was.
 */
#include "carving/bulk_analyser.h"

#include <algorithm>

#include "carving/bulk_signatures.h"
#include "core/byte_view.h"
#include "core/file_access.h"
#include "core/file_stream.h"
#include "core/stream.h"

namespace salvor {

namespace {

// Opens each record of the external file. After damaged data the loader looks for this value to
// find the next record.
constexpr uint8_t kSyncByte = 0xCC;
// No extension, MIME type or signature of a real format comes near this.
constexpr uint32_t kMaxFieldLength = 256;
// The scan's matcher holds the 53 header signatures of the format analysers and the 199 built-in rows;
// external rows are taken while one id of its 256 stays free.
constexpr int kFormatSignatures = 53;
// With 256 ids this leaves 256 - 53 - 199 - 1 = 3 external rows. A new built-in row or format
// signature takes one of them away.
constexpr int kMaxExternalRows =
    TSigMatcher::kMaxSignatures - kFormatSignatures - TBulkStreamAnalyser::kBuiltInRows - 1;
// The file holds a handful of records of at most about 1 KiB each.
constexpr int64_t kMaxExtFileSize = 1024 * 1024;

// Puts the value together byte by byte, lowest first, so the file format does not depend on the
// machine's byte order.
uint32_t readU32(TStream& stream) {
    uint8_t b[4];
    stream.ReadBuffer(b, 4);
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

uint16_t readU16(TStream& stream) {
    uint8_t b[2];
    stream.ReadBuffer(b, 2);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

void writeU32(TStream& stream, uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    stream.WriteBuffer(b, 4);
}

void writeU16(TStream& stream, uint16_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    stream.WriteBuffer(b, 2);
}

// A field is its 32-bit length followed by the bytes; an empty one is just four zero bytes.
// LoadFromStream reads the same layout back.
void writeField(TStream& stream, const void* data, size_t size) {
    writeU32(stream, static_cast<uint32_t>(size));
    if (size) stream.WriteBuffer(data, static_cast<int64_t>(size));
}

// The MIME type and the extension become a folder and a file name of the carved file: plain characters
// only, "major/minor" with neither part a path step.
bool plausibleMimeType(const std::string& mime) {
    const size_t slash = mime.find('/');
    if (slash == std::string::npos || mime.find('/', slash + 1) != std::string::npos) return false;
    const std::string major = mime.substr(0, slash), minor = mime.substr(slash + 1);
    if (major.empty() || minor.empty() || major == "." || major == ".." || minor == "." || minor == "..")
        return false;
    // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above
    // 0x7E. Spaces and control characters fail too.
    return std::all_of(mime.begin(), mime.end(), [](char c) { return c > 0x20 && c < 0x7F && c != '\\'; });
}

bool plausibleExtension(const std::string& ext) {
    // Single dots pass, as in "tar.gz", but ".." does not. An empty extension passes as well,
    // because all_of holds for an empty range.
    return ext.find("..") == std::string::npos && std::all_of(ext.begin(), ext.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_' || c == '+';
           });
}

bool fitsWindow(uint16_t offset, size_t length) {
    // The sum is computed as size_t, so an offset near 0xFFFF cannot wrap around to a small value
    // and slip through.
    return length > 0 && offset + length <= TSigMatcher::kRawWindow;
}

// Runs during static initialisation and files a factory under the class name. The factory's
// argument is the name of the external signature file.
const StreamAnalyserRegistrar kRegistered("TBulkStreamAnalyser", [](const std::string& extSigFileName) {
    return std::unique_ptr<TStreamAnalyser>(makeObject<TBulkStreamAnalyser>(extSigFileName));
});

constexpr const char* kDllMime = "application/x-dll";
constexpr const char* kExeMime = "application/x-exe";

// The DOS stub's text that files a program as a library is in every Windows program: the PE header's
// characteristics tell libraries (IMAGE_FILE_DLL) from programs. A header outside the window, or none,
// leaves the table's answer.
bool isPeLibrary(std::span<const uint8_t> window) {
    constexpr uint16_t kImageFileDll = 0x2000;
    const ByteView view(window);
    // The DOS header keeps the position of the PE header at 0x3C. The 24 bytes asked for are the
    // 4-byte "PE" mark and the 20-byte file header, whose last field, the characteristics, lies at
    // 4 + 18 = 22. The mark needs its explicit length of 4 because it ends in two zero bytes.
    const uint64_t peAt = view.le32(0x3C);
    if (!view.has(peAt, 24) || !view.equals(peAt, std::string_view("PE\0\0", 4))) return true;
    return (view.le16(peAt + 22) & kImageFileDll) != 0;
}

}  // namespace

// --- one row ---

TFileSignature::TFileSignature(std::string mimeType, std::string extension, std::vector<uint8_t> signature1,
                               uint16_t offset1, std::vector<uint8_t> signature2, uint16_t offset2)
    : extension(std::move(extension)), mimeType(std::move(mimeType)), signature1(std::move(signature1)),
      offset1(offset1), signature2(std::move(signature2)), offset2(offset2) {}

// Field order is part of the file format and must stay in step with LoadFromStream; the extension
// comes before the MIME type, unlike in the constructor. A record takes 1 + 4 * 4 + 3 * 2 = 23
// bytes plus the contents of its four fields.
void TFileSignature::SaveToStream(TStream& stream) const {
    if (!(flags & kExternal)) return;
    stream.WriteBuffer(&kSyncByte, 1);
    writeField(stream, extension.data(), extension.size());
    writeField(stream, mimeType.data(), mimeType.size());
    writeField(stream, signature1.data(), signature1.size());
    writeField(stream, signature2.data(), signature2.size());
    writeU16(stream, offset1);
    writeU16(stream, offset2);
    writeU16(stream, flags);
}

// Reads everything into locals and assigns the members only after all checks have passed, so a
// refused record leaves the row as it was.
bool TFileSignature::LoadFromStream(TStream& stream) {
    uint8_t sync = 0;
    stream.ReadBuffer(&sync, 1);
    if (sync != kSyncByte) return false;
    // Steps back over the sync byte just read, so that the log names the start of the record.
    const int64_t recordPos = stream.getPosition() - 1;
    std::string fields[4];
    static const char* const kNames[4] = {"extension", "MIME type", "first signature", "second signature"};
    for (int i = 0; i < 4; ++i) {
        const uint32_t length = readU32(stream);
        // Checked before the resize: a damaged length could otherwise ask for up to 4 GiB. The
        // stream then stays just behind the length, and the caller goes on from there.
        if (length > kMaxFieldLength) {
            log(TLogLevel::Warning, "record at %d refused: %s of %u bytes (at most %u)", recordPos, kNames[i],
                length, kMaxFieldLength);
            return false;
        }
        fields[i].resize(length);
        if (length) stream.ReadBuffer(fields[i].data(), length);
    }
    const uint16_t ofs1 = readU16(stream);
    const uint16_t ofs2 = readU16(stream);
    const uint16_t flagBits = readU16(stream);

    // The whole record has been consumed by now, so a refusal here leaves the stream at the next
    // record. Only the first reason that applies is logged.
    const char* why = nullptr;
    if (!plausibleMimeType(fields[1]))
        why = "the MIME type is not of the form major/minor in plain characters";
    else if (!plausibleExtension(fields[0]))
        why = "the extension holds characters other than letters, digits and . - _ +";
    else if (!fitsWindow(ofs1, fields[2].size()))
        why = "the first signature is empty or ends beyond the window";
    else if (ofs2 != kNoSecondPart && !fitsWindow(ofs2, fields[3].size()))
        why = "the second signature is empty or ends beyond the window";
    if (why) {
        log(TLogLevel::Warning, "record at %d refused: %s", recordPos, why);
        return false;
    }
    extension = fields[0];
    mimeType = fields[1];
    signature1.assign(fields[2].begin(), fields[2].end());
    offset1 = ofs1;
    offset2 = ofs2;
    // Bytes of a second part that has no offset take no part in matching.
    if (ofs2 == kNoSecondPart)
        signature2.clear();
    else
        signature2.assign(fields[3].begin(), fields[3].end());
    // Stored as read, without a check of the external bit; a row without that bit is used for
    // matching but SaveToStream skips it.
    flags = flagBits;
    return true;
}

// Builds log text only. Offset 4 with the bytes 66 00 (hex) gives "ofs 4: f#x00" after the indent;
// '~' (126) is already written as hex.
std::string TFileSignature::printable(const std::vector<uint8_t>& signature, uint16_t offset) {
    static const char* kDigits = "0123456789abcdef";
    std::string text = "       ofs " + std::to_string(offset) + ": ";
    for (uint8_t b : signature) {
        if (b >= 32 && b <= 125) {
            text += static_cast<char>(b);
        } else {
            text += "#x";
            text += kDigits[b >> 4];
            text += kDigits[b & 15];
        }
    }
    return text;
}

// --- the analyser ---

TBulkStreamAnalyser::TBulkStreamAnalyser(std::string extSigFileName)
    : fExtSigFileName(std::move(extSigFileName)) {
    // Built-in rows go in first: analyseStream tells them from external ones by a row number below
    // kBuiltInRows, and because the lowest match wins they also take precedence over external
    // rows.
    for (const BuiltInSignature& row : builtInSignatures()) {
        auto sig = std::make_unique<TFileSignature>(
            row.mimeType, row.extension, std::vector<uint8_t>(row.signature1.begin(), row.signature1.end()),
            row.offset1, std::vector<uint8_t>(row.signature2.begin(), row.signature2.end()), row.offset2);
        addSignatureRow(std::move(sig));
    }
    LoadExtFileSignatures();
    // Goes through fRows rather than the source tables, so a row that was refused gets no MIME
    // entry. Linking follows once the last row is in.
    for (const auto& row : fRows)
        addMimeEntry(row->mimeType, row->extension, "ico_photoicon", "Bulk format: " + row->extension);
    fMatcher.link();
}

TBulkStreamAnalyser::~TBulkStreamAnalyser() = default;

bool TBulkStreamAnalyser::addSignatureRow(std::unique_ptr<TFileSignature> row) {
    // The row number is the analyser index of the own matcher: at most 256 rows.
    if (fRows.size() >= static_cast<size_t>(TSigMatcher::kMaxSignatures)) {
        log(TLogLevel::Error, "signature row %s refused: %d rows are the most", row->mimeType,
            TSigMatcher::kMaxSignatures);
        return false;
    }
    // The size check above keeps the number within 0 to 255, so the cast loses nothing.
    const auto number = static_cast<uint8_t>(fRows.size());
    bool added;
    if (row->hasSecondPart()) {
        const SignaturePart parts[] = {{row->signature1, row->offset1}, {row->signature2, row->offset2}};
        added = fMatcher.addSignatureParts(number, parts);
    } else {
        added = fMatcher.addSignature(number, row->signature1, row->offset1);
    }
    // The row is kept only if the matcher took it. Storing it regardless, or storing it elsewhere
    // than at the end, would shift the indexes against the matcher's ids. A refused row is freed
    // with the pointer.
    if (added) fRows.push_back(std::move(row));
    return added;
}

// Returns false for an empty name, an oversized file or an exception. Refused records alone still
// give true, and the constructor goes on in either case with the rows it has.
bool TBulkStreamAnalyser::LoadExtFileSignatures() {
    if (fExtSigFileName.empty()) {
        Logger().Log(TLogLevel::Info,
                     "TBulkStreamAnalyser.LoadExtFileSignatures: No external signature filename defined.");
        return false;
    }
    int taken = 0, refused = 0;
    int64_t junkStart = -1, junkBytes = 0;
    // Closes a run of bytes outside any record. A run of one byte needs no summary, since its
    // first line has already been logged.
    auto endJunkRun = [&] {
        if (junkBytes > 1)
            log(TLogLevel::Error, "%d bytes without a record skipped from stream pos %d on", junkBytes,
                junkStart);
        junkStart = -1;
        junkBytes = 0;
    };
    bool ok = true;
    try {
        TFileStreamUNC file(fExtSigFileName, fmOpenRead | fmShareDenyWrite);
        const int64_t size = file.getSize();
        if (size > kMaxExtFileSize) {
            log(TLogLevel::Error, "external signature file %s refused: %d bytes (at most %d)",
                fExtSigFileName, size, kMaxExtFileSize);
            return false;
        }
        // Each pass consumes at least one byte or raises an error, so damaged content cannot keep
        // the loop going forever.
        while (file.getPosition() < size) {
            const int64_t pos = file.getPosition();
            auto row = std::make_unique<TFileSignature>();
            uint8_t first = 0;
            // Looks at one byte ahead of the record. If it is the sync byte, the position is set
            // back below, because LoadFromStream reads that byte itself.
            if (file.Read(&first, 1) == 1 && first != kSyncByte) {
                // A run of junk gets its first line and a count, not a line per byte.
                if (junkBytes++ == 0) {
                    junkStart = pos;
                    Logger().LogFmt(
                        TLogLevel::Error,
                        "TFileSignature.LoadFromStream: Sync byte $CC at stream pos %d not found.", pos + 1);
                }
                continue;
            }
            endJunkRun();
            file.setPosition(pos);
            // After a refused length the rest of that record is still ahead. It is skipped as junk
            // up to the next 0xCC, which is then tried as a record start even if it is field data.
            if (!row->LoadFromStream(file)) continue;
            // Reading continues when the quota is used up, so that the final message can give the
            // full number of refused rows.
            if (taken >= kMaxExternalRows) {
                ++refused;
                continue;
            }
            Logger().LogFmt(TLogLevel::Info,
                            "Adding external signature: %s, %s, %d, sig1: %s @ofs=%d, sig2: %s @ofs=%d",
                            row->extension, row->mimeType, row->flags,
                            TFileSignature::printable(row->signature1, row->offset1), row->offset1,
                            TFileSignature::printable(row->signature2, row->offset2), row->offset2);
            // Must come after the log call above, because the move empties the pointer.
            if (addSignatureRow(std::move(row))) ++taken;
        }
        // Junk that reaches the end of the file meets no further sync byte, so its run is closed
        // here; the handler below does the same after an error.
        endJunkRun();
    } catch (const std::exception& e) {
        endJunkRun();
        // Rows added before the error stay in the table.
        Logger().LogFmt(TLogLevel::Error,
                        "TBulkStreamAnalyser.LoadExtFileSignatures: Exception %s occured loading %s",
                        e.what(), fExtSigFileName);
        ok = false;
    }
    if (refused > 0)
        log(TLogLevel::Error,
            "%d external signature rows refused: at most %d are taken beside the built-in rows", refused,
            kMaxExternalRows);
    return ok;
}

int TBulkStreamAnalyser::matchRow(std::span<const uint8_t> window) const {
    const AnalyserSet rows = fMatcher.match(window);
    if (rows.none()) return -1;
    // Ids are row numbers, so the first set bit is the earliest row in the table.
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows.test(i)) return static_cast<int>(i);
    return -1;
}

bool TBulkStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    // Nothing is found within the last window's length before the disk's end.
    const std::span<const uint8_t> window = stream.getData(TSigMatcher::kBulkWindow);
    if (window.empty()) return false;
    const int row = matchRow(window);
    if (row < 0) return false;
    result.mimeType = fRows[static_cast<size_t>(row)]->mimeType;
    // The PE check applies to built-in rows only; an external row keeps the MIME type its record
    // gives.
    if (row < kBuiltInRows && result.mimeType == kDllMime && !isPeLibrary(window)) result.mimeType = kExeMime;
    result.start = start;
    // Zero stands for an end that is not known; openEnd tells the caller so.
    result.end = 0;
    result.openEnd = true;
    result.analyser = this;
    return true;
}

// All rows share analyserIndex, so a hit in this matcher does not say which row matched.
void TBulkStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    for (size_t i = 0; i < fRows.size(); ++i) {
        // Tested before each row because other analysers fill the same matcher. Rows left out here
        // are still in the own matcher, so analyseStream can report them if it is asked at that
        // position.
        if (matcher.getSignatureCount() >= TSigMatcher::kMaxSignatures) {
            log(TLogLevel::Error, "rows %d to %d are not preselected: the matcher is full", i,
                fRows.size() - 1);
            return;
        }
        const TFileSignature& row = *fRows[i];
        if (row.hasSecondPart()) {
            const SignaturePart parts[] = {{row.signature1, row.offset1}, {row.signature2, row.offset2}};
            matcher.addSignatureParts(analyserIndex, parts);
        } else {
            matcher.addSignature(analyserIndex, row.signature1, row.offset1);
        }
    }
}

}  // namespace salvor
