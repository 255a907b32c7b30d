/*
 * Recognises four camera raw formats by their headers and works out where each file ends. The
 * registered signatures preselect a position, and analyseStream reads the header there again
 * before it reports anything. RAF and MRW compute the end from header fields, X3F searches for its
 * directory, and CRW reports no end at first and leaves it to findStreamEnd. Ends are the position
 * of the last byte, and 0 means unknown.
 */
#include "carving/camera_raw_analysers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "carving/carve_io.h"
#include "carving/sig_matcher.h"

namespace salvor {

using carve::be16;
using carve::be32;
using carve::detect;
using carve::le16;
using carve::le32;
using carve::readAt;
using carve::walkBound;

namespace {

// These objects exist for their constructors, which register the analysers during static
// initialisation.
const StreamAnalyserRegistrar kCrw = analyserRegistrar<TCRWStreamAnalyser>("TCRWStreamAnalyser");
const StreamAnalyserRegistrar kRaf = analyserRegistrar<TRAFStreamAnalyser>("TRAFStreamAnalyser");
const StreamAnalyserRegistrar kMrw = analyserRegistrar<TMRWStreamAnalyser>("TMRWStreamAnalyser");
const StreamAnalyserRegistrar kX3f = analyserRegistrar<TX3FStreamAnalyser>("TX3FStreamAnalyser");

// Stops at the first zero byte, so it suits plain text only; the MRW tags, which begin with a
// zero, are written as byte lists instead.
std::vector<uint8_t> bytesOf(const char* text) {
    return {text, text + std::strlen(text)};
}

// Besides the read size, this is the greatest distance findStreamEnd accepts between the root
// directory and the offset that points to it.
constexpr uint32_t kCrwBuffer = 32768;

}  // namespace

// --- CRW ---

TCRWStreamAnalyser::TCRWStreamAnalyser() {
    addMimeEntry("image/crw", "crw", "ico_bmp", "Canon RAW");
}

void TCRWStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    // One signature per byte order. Bytes 2 to 5 hold the heap offset, which varies, so the
    // pattern is split around them.
    for (const char* order : {"II", "MM"}) {
        const std::array<SignaturePart, 2> parts = {SignaturePart{bytesOf(order), 0},
                                                    SignaturePart{bytesOf("HEAPCCDR"), 6}};
        matcher.addSignatureParts(analyserIndex, parts);
    }
}

bool TCRWStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    uint8_t h[14];
    if (!readAt(stream, start, h, 14) || !((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M')) ||
        std::memcmp(h + 6, "HEAPCCDR", 8) != 0)
        return false;
    log(TLogLevel::Debug, "CRW found");
    detect(result, this, "image/crw", start, 0, false);
    return true;
}

// Looks for the 32-bit word that closes the heap and gives the root directory's offset. The return
// value is false on every path; success shows in result.endFound and result.end.
bool TCRWStreamAnalyser::findStreamEnd(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = result.start;
    uint8_t h[6];
    if (!readAt(stream, start, h, 6)) return false;
    const bool big = h[0] == 'M' && h[1] == 'M';
    if (!big && !(h[0] == 'I' && h[1] == 'I')) return false;
    auto u32 = [big](const uint8_t* p) { return big ? be32(p) : le32(p); };
    const uint64_t heap = u32(h + 2);
    // The search covers the item as closed, never past the disk's end or the largest file.
    uint64_t limit = walkBound(*this, stream, start);
    // An end below the start, such as the 0 set by analyseStream, does not narrow the search. The
    // 1 turns the last byte's position into an exclusive limit.
    if (result.end >= start && result.end < limit) limit = result.end + 1;
    std::vector<uint8_t> buffer(kCrwBuffer);
    uint64_t p = heap;
    while (p < limit - start) {
        const auto count = static_cast<uint32_t>(std::min<uint64_t>(kCrwBuffer, limit - start - p));
        if (count < 4 || !readAt(stream, start + p, buffer.data(), count)) break;
        for (uint32_t i = 0; i + 4 <= count; ++i) {
            const uint64_t at = p + i;
            // The stored offset counts from the heap's start; adding the heap offset makes it
            // relative to the file, like at.
            const uint64_t root = u32(buffer.data() + i) + heap;
            // Cheap range test that spares a disk read for nearly every candidate. The first
            // condition also keeps at - kCrwBuffer from wrapping below zero, which means that a
            // word in the first 32768 bytes is not considered.
            if (at < kCrwBuffer || root <= at - kCrwBuffer || root >= at - 4) continue;
            uint8_t entries[2];
            if (!readAt(stream, start + root, entries, 2)) continue;
            const uint32_t c = big ? be16(entries) : le16(entries);
            // A directory is a 2-byte count and 10 bytes per entry, and must end exactly where the
            // word begins. With a heap offset of 26, a word of 99974 gives root 100000; 3 entries
            // then put the word at 100000 + 2 + 30 = 100032, and the file's last byte at 100035.
            if ((c & 255) * 10 + root + 2 == at) {
                log(TLogLevel::Debug, "CIFF struc found");
                result.end = start + at + 3;
                result.endFound = true;
                return false;
            }
        }
        // A short buffer means the limit has been reached.
        if (count < kCrwBuffer) break;
        // The next buffer overlaps this one by 8 bytes; it always lies further on.
        p += count - 8;
    }
    return false;
}

// --- RAF ---

TRAFStreamAnalyser::TRAFStreamAnalyser() {
    addMimeEntry("image/x-raf", "raf", "ico_fuji", "Fuji RAW");
}

void TRAFStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    matcher.addSignature(analyserIndex, bytesOf("FUJIFILMCCD-RAW "), 0);
}

bool TRAFStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    uint8_t h[108];
    if (!readAt(stream, start, h, sizeof h) || std::memcmp(h, "FUJIFILMCCD-RAW ", 16) != 0) return false;
    // The character right after the seven compared ones; the blank used for other headers makes
    // the test for '9' below fail.
    const uint8_t model = std::memcmp(h + 16, "0201FF3", 7) == 0 ? h[23] : ' ';
    // Held in 64 bits, so neither doubling the length nor adding the offset can overflow.
    const uint64_t offset = be32(h + 100);
    uint64_t length = be32(h + 104);
    if (model == '9') length *= 2;
    uint64_t end = 0;
    // An end beyond the disk or the largest file is not believed.
    if (offset != 0 && length != 0 && offset + length <= walkBound(*this, stream, start) - start)
        end = start + offset + length - 1;
    // Reported even when the end stayed 0: the 16-byte signature is enough for a find.
    detect(result, this, "image/x-raf", start, end, false);
    log(TLogLevel::Debug, "mimeType: %s", result.mimeType);
    return true;
}

// --- MRW ---

TMRWStreamAnalyser::TMRWStreamAnalyser() {
    addMimeEntry("image/mrw", "mrw", "ico_minolta", "Minolta RAW");
}

void TMRWStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    const std::array<SignaturePart, 2> parts = {SignaturePart{{0, 'M', 'R', 'M'}, 0},
                                                SignaturePart{{0, 'P', 'R', 'D'}, 8}};
    matcher.addSignatureParts(analyserIndex, parts);
}

bool TMRWStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    // "MRM" block: tag, length; "PRD" block: tag, length, 8 version bytes, sensor height and width,
    // image height and width, data size.
    uint8_t h[33];
    if (!readAt(stream, start, h, sizeof h) || std::memcmp(h, "\0MRM", 4) != 0 ||
        std::memcmp(h + 8, "\0PRD", 4) != 0)
        return false;
    // The length does not count the block's own tag and length field, hence the 8. A stored 504
    // gives 512 and passes; 500 gives 508 and is refused.
    const uint64_t dataOffset = static_cast<uint64_t>(be32(h + 4)) + 8;
    if (dataOffset % 512 != 0) return false;
    // Sensor height times width times bits per pixel. The cast comes first because two 16-bit
    // values can overflow an int when multiplied.
    const uint64_t pixels = static_cast<uint64_t>(be16(h + 24)) * be16(h + 26) * h[32];
    // Rounds up to whole bytes: 36 bits become 43 / 8 = 5 bytes.
    const uint64_t imageBytes = (pixels + 7) / 8;
    const uint64_t size = dataOffset + imageBytes;
    const bool believable = imageBytes != 0 && size <= walkBound(*this, stream, start) - start;
    detect(result, this, "image/mrw", start, believable ? start + size - 1 : 0, false);
    log(TLogLevel::Debug, "mimeType: %s", result.mimeType);
    return true;
}

// --- X3F ---

TX3FStreamAnalyser::TX3FStreamAnalyser() {
    addMimeEntry("image/x3f", "x3f", "ico_sigma", "Sigma RAW");
}

void TX3FStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    matcher.addSignature(analyserIndex, bytesOf("FOVb"), 0);
}

bool TX3FStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    uint8_t h[8];
    if (!readAt(stream, start, h, 8) || std::memcmp(h, "FOVb", 4) != 0 || le16(h + 4) > 9 || le16(h + 6) > 9)
        return false;
    // One search window for every directory start tried: from the header to the largest file's end.
    const uint64_t bound = walkBound(*this, stream, start);
    static constexpr std::array<uint8_t, 4> kSecd = {'S', 'E', 'C', 'd'};
    // The search starts behind the 8 header bytes checked above.
    uint64_t from = start + 8;
    for (;;) {
        // The bound is tested first, as bound - from would wrap otherwise. Without a directory
        // there is no find at all, unlike RAF and MRW with an unusable size.
        if (from >= bound || !stream.seek(TDataStream::kFromStart, static_cast<int64_t>(from)) ||
            !stream.search(kSecd, static_cast<int64_t>(bound - from)))
            return false;
        const uint64_t at = stream.getPosition();
        uint8_t d[12];
        if (!readAt(stream, at, d, 12)) return false;
        // The tag can also turn up by chance in image data; the version field behind it sorts out
        // such hits.
        if (le32(d + 4) == 0x00020000) {
            // Directory header, 12 bytes per entry and a closing 4-byte pointer. A directory at
            // 1000 with 5 entries gives 1000 + 12 + 60 + 4 = 1076 bytes.
            const uint64_t size = at + 12 - start + 12 * static_cast<uint64_t>(le32(d + 8)) + 4;
            log(TLogLevel::Debug, "X3F found");
            detect(result, this, "image/x3f", start, size <= bound - start ? start + size - 1 : 0, false);
            return true;
        }
        // Moves past the rejected tag, so the same hit is not found again and the loop ends.
        from = at + 4;
    }
}

}  // namespace salvor
