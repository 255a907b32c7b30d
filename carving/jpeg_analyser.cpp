#include "carving/jpeg_analyser.h"

#include <algorithm>
#include <array>

#include "carving/carve_io.h"
#include "carving/sig_matcher.h"
#include "core/byte_view.h"

namespace salvor {

using carve::detect;

namespace {

constexpr std::array<uint8_t, 3> kSoiMarker = {0xFF, 0xD8,
                                               0xFF};  // SOI and the first byte of the next marker
constexpr std::array<uint8_t, 2> kEoiMarker = {0xFF, 0xD9};
constexpr uint8_t kSosCode = 0xDA;
// The second picture of a stereo file starts this close behind the first one's end.
constexpr int64_t kMpoGap = 256;
// How far an end search may run past the end the file was closed at: as far again as the file is long,
// at most this. A false detection inside a picture cuts it short, and its end marker still lies ahead;
// a picture start without an end marker must not make every close search the disk to its end.
constexpr uint64_t kMaxEndOverrun = 16 * 1024 * 1024;

const StreamAnalyserRegistrar kRegistered = analyserRegistrar<TJPEGStreamAnalyser>("TJPEGStreamAnalyser");

}  // namespace

TJPEGStreamAnalyser::TJPEGStreamAnalyser() {
    addMimeEntry("image/jpeg", "jpg", "ico_photoicon", "JPEG image");
    addMimeEntry("image/mpo", "mpo", "ico_photoicon", "Fuji stereo image");
}

void TJPEGStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) {
    matcher.addSignature(analyserIndex, kSoiMarker, 0);
}

bool TJPEGStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    if (!stream.compareBytes(kSoiMarker)) return false;
    detect(result, this, "image/jpeg", start, 0, true);
    return true;
}

uint64_t TJPEGStreamAnalyser::searchBound(const TAnalyseResult& result, uint64_t diskSize) const {
    uint64_t bound = diskSize;
    if (result.end >= result.start && result.end < diskSize) {
        const uint64_t closedAt = result.end + 1;
        bound = std::min(bound, closedAt + std::min(closedAt - result.start, kMaxEndOverrun));
    }
    const int64_t maxSize = getMaxStreamSize();
    if (maxSize <= 0) return result.start;
    uint64_t byMaxSize = 0;
    if (checkedAdd(result.start, static_cast<uint64_t>(maxSize), byMaxSize))
        bound = std::min(bound, byMaxSize);
    return bound;
}

bool TJPEGStreamAnalyser::walkToScanData(TComfortDataStream& stream, uint64_t bound, uint64_t& sos) {
    // Every step reads four bytes, so the walk ends at the bound at the latest.
    for (;;) {
        const uint64_t at = stream.getPosition();
        if (at >= bound || bound - at < 4) return false;
        const uint32_t value = stream.readDWord();
        if (stream.getPosition() != at + 4) return false;  // the disk's end
        if (value >> 24 != 0xFF) return false;
        const uint32_t length = value & 0xFFFF;
        if ((value >> 16 & 0xFF) == kSosCode) {
            sos = at;
            log(TLogLevel::Debug, "SOS marker found at %d", sos);
            return true;
        }
        if (length == 0) return false;
        // The length counts its own two bytes. A skip that fails leaves the next read where it is.
        if (length > 2) stream.seek(TDataStream::kFromCurrent, length - 2);
    }
}

bool TJPEGStreamAnalyser::findStreamEnd(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t bound = searchBound(result, stream.getSize());
    if (result.start >= bound ||
        !stream.seek(TDataStream::kFromStart, static_cast<int64_t>(result.start + 2)))
        return false;
    BigEndianScope bigEndian(stream);
    uint64_t sos = 0;
    bool mpo = false;
    bool more = true;
    while (more) {
        more = false;
        walkToScanData(stream, bound, sos);
        if (sos == 0) break;
        const uint64_t from = stream.getPosition();
        if (from >= bound || !stream.search(kEoiMarker, static_cast<int64_t>(bound - from))) {
            log(TLogLevel::Warning, "EOI marker not found, wrong JPEG format, exiting");
            break;
        }
        const uint64_t eoi = stream.getPosition();
        log(TLogLevel::Debug, "EOI marker found at %d", eoi);
        result.end = eoi + 1;
        result.endFound = true;
        if (mpo) {
            result.mimeType = "image/mpo";
            break;
        }
        // A stereo file's second picture follows closely; one at a sector start is a file of its own.
        const uint64_t after = eoi + 2;
        if (after >= bound || !stream.seek(TDataStream::kFromStart, static_cast<int64_t>(after)) ||
            !stream.search(kSoiMarker, std::min<int64_t>(kMpoGap, static_cast<int64_t>(bound - after))))
            break;
        const uint64_t second = stream.getPosition();
        if (second % 512 == 0) break;
        log(TLogLevel::Debug, "MPO 3D jpeg file start found at %d", second - 3);
        mpo = true;
        // Walk the second picture's own segments from behind its SOI.
        more = stream.seek(TDataStream::kFromStart, static_cast<int64_t>(second + 2));
    }
    return false;
}

}  // namespace salvor
