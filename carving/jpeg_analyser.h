#pragma once
// TJPEGStreamAnalyser: JPEG pictures and the two-picture stereo files (MPO). The start is decided at once
// (FF D8 FF, open end); the end only when the file is closed: the marker segments are walked to the start
// of the scan data, then the end-of-image marker is searched.

#include "carving/stream_analyser.h"

namespace salvor {

class TJPEGStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TJPEGStreamAnalyser)

    TJPEGStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    bool findStreamEnd(TComfortDataStream& stream, TAnalyseResult& result) override;
    std::span<const uint8_t> endMarker() const override;
    void endMarkerFound(TComfortDataStream& stream, TAnalyseResult& result, uint64_t at) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;

private:
    // Where the walk and the end searches stop (exclusive): the disk's end and the maximum stream size.
    uint64_t searchBound(const TAnalyseResult& result, uint64_t diskSize) const;
    // Walks the marker segments from the position up to the start of the scan data (sos: the marker's
    // offset). False when the walk stops elsewhere: a byte that is no marker, a zero length, the bound.
    bool walkToScanData(TComfortDataStream& stream, uint64_t bound, uint64_t& sos);
    // Searches the end-of-image marker from the position from (or takes the one at eoiAt when not 0), then
    // a stereo file's second picture behind it; mpo: that picture is the one searched. Reading no further
    // than result.readLimit: there it leaves result.searchFrom.
    void searchEnd(TComfortDataStream& stream, TAnalyseResult& result, uint64_t from, bool mpo,
                   uint64_t eoiAt);
};

}  // namespace salvor
