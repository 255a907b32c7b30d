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
    const int64_t maxSize = getMaxStreamSize();
    if (maxSize <= 0) return result.start;
    uint64_t byMaxSize = 0;
    if (!checkedAdd(result.start, static_cast<uint64_t>(maxSize), byMaxSize)) return diskSize;
    return std::min(diskSize, byMaxSize);
}

TJPEGStreamAnalyser::Walk TJPEGStreamAnalyser::walkToScanData(TComfortDataStream& stream, uint64_t bound) {
    // Every step reads four bytes, so the walk ends at the bound at the latest.
    for (;;) {
        const uint64_t at = stream.getPosition();
        if (at >= bound || bound - at < 4) return Walk::Bound;
        const uint32_t value = stream.readDWord();
        if (stream.getPosition() != at + 4) return Walk::Stopped;  // the disk's end
        if (value >> 24 != 0xFF) return Walk::Stopped;
        const uint32_t length = value & 0xFFFF;
        if ((value >> 16 & 0xFF) == kSosCode) {
            log(TLogLevel::Debug, "SOS marker found at %d", at);
            return Walk::ScanData;
        }
        if (length == 0) return Walk::Stopped;
        // The length counts its own two bytes. A skip that fails leaves the next read where it is.
        if (length > 2) stream.seek(TDataStream::kFromCurrent, length - 2);
    }
}

void TJPEGStreamAnalyser::walkOn(TComfortDataStream& stream, TAnalyseResult& result, bool mpo) {
    // The segments are walked in the bytes the scan has read, as the end search: a walk that reaches
    // them goes on where it stopped as the scan reads on.
    const uint64_t bound = searchBound(result, stream.getSize());
    const uint64_t limit = result.readLimit > 0 ? std::min(bound, result.readLimit) : bound;
    switch (walkToScanData(stream, limit)) {
    case Walk::Bound: {
        const uint64_t at = stream.getPosition();
        if (limit < bound && at < bound && bound - at >= 4) {
            result.searchFrom = at;
            result.searchNeeds = 4;
            result.searchRound = mpo ? kWalkSecond : kWalkFirst;
        }
        return;
    }
    case Walk::Stopped:
        // A first picture without scan data has no end to search; a stereo file's second picture
        // is searched on from where its walk stopped.
        if (!mpo) return;
        break;
    case Walk::ScanData: break;
    }
    searchEnd(stream, result, stream.getPosition(), mpo, 0);
}

std::span<const uint8_t> TJPEGStreamAnalyser::endMarker() const {
    return kEoiMarker;
}

bool TJPEGStreamAnalyser::findStreamEnd(TComfortDataStream& stream, TAnalyseResult& result) {
    result.searchFrom = 0;
    const uint64_t bound = searchBound(result, stream.getSize());
    if (result.start >= bound ||
        !stream.seek(TDataStream::kFromStart, static_cast<int64_t>(result.start + 2)))
        return false;
    BigEndianScope bigEndian(stream);
    walkOn(stream, result, false);
    return false;
}

void TJPEGStreamAnalyser::endMarkerFound(TComfortDataStream& stream, TAnalyseResult& result, uint64_t at) {
    const int32_t round = result.searchRound;
    result.searchFrom = 0;
    result.searchNeeds = 0;
    BigEndianScope bigEndian(stream);
    if (round == kWalkFirst || round == kWalkSecond) {
        // The walk goes on at the segment it stopped before.
        if (stream.seek(TDataStream::kFromStart, static_cast<int64_t>(at)))
            walkOn(stream, result, round == kWalkSecond);
        return;
    }
    searchEnd(stream, result, at, round != 0, at);
}

void TJPEGStreamAnalyser::searchEnd(TComfortDataStream& stream, TAnalyseResult& result, uint64_t from,
                                    bool mpo, uint64_t eoiAt) {
    // The end marker is searched as far as the largest stream reaches from the start, but
    // only in the bytes the scan has read: past them, the scan's own reads go on with the search.
    const uint64_t bound = searchBound(result, stream.getSize());
    const uint64_t limit = result.readLimit > 0 ? std::min(bound, result.readLimit) : bound;
    for (;;) {
        uint64_t eoi = eoiAt;
        eoiAt = 0;
        if (eoi == 0) {
            const bool found = from < limit &&
                               stream.seek(TDataStream::kFromStart, static_cast<int64_t>(from)) &&
                               stream.search(kEoiMarker, static_cast<int64_t>(limit - from));
            if (!found) {
                if (limit < bound) {
                    // The marker may begin in the last byte read.
                    result.searchFrom = std::max(from, limit - 1);
                    result.searchNeeds = 0;
                    result.searchRound = mpo ? 1 : 0;
                } else {
                    log(TLogLevel::Warning, "EOI marker not found, wrong JPEG format, exiting");
                }
                return;
            }
            eoi = stream.getPosition();
        }
        log(TLogLevel::Debug, "EOI marker found at %d", eoi);
        result.end = eoi + 1;
        result.endFound = true;
        if (mpo) {
            result.mimeType = "image/mpo";
            return;
        }
        // A stereo file's second picture follows closely; one at a sector start is a file of its own.
        const uint64_t after = eoi + 2;
        if (after >= bound || !stream.seek(TDataStream::kFromStart, static_cast<int64_t>(after)) ||
            !stream.search(kSoiMarker, std::min<int64_t>(kMpoGap, static_cast<int64_t>(bound - after))))
            return;
        const uint64_t second = stream.getPosition();
        if (second % 512 == 0) return;
        log(TLogLevel::Debug, "MPO 3D jpeg file start found at %d", second - 3);
        mpo = true;
        // Walk the second picture's own segments from behind its SOI; the end search goes on where the
        // walk stopped.
        if (stream.seek(TDataStream::kFromStart, static_cast<int64_t>(second + 2)))
            walkOn(stream, result, true);
        return;
    }
}

}  // namespace salvor
