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
    // Walks the marker segments from the position up to the start of the scan data (left behind its
    // marker), or stops: at a byte that is no marker, a zero length, the disk's end (Stopped), or before a
    // marker that the bound cuts (Bound: left at that marker).
    enum class Walk { ScanData, Stopped, Bound };
    Walk walkToScanData(TComfortDataStream& stream, uint64_t bound);
    // Walks the segments from the position within the bytes the scan has read (result.readLimit), then
    // searches the end marker; a walk cut there leaves result.searchFrom at the next segment.
    // mpo: the segments are a stereo file's second picture's.
    void walkOn(TComfortDataStream& stream, TAnalyseResult& result, bool mpo);
    // The states of a search left with searchFrom (result.searchRound): the end marker of the first
    // picture (0) or of a stereo file's second one (1); the segment walk of either.
    static constexpr int32_t kWalkFirst = 2;
    static constexpr int32_t kWalkSecond = 3;
    // Searches the end-of-image marker from the position from (or takes the one at eoiAt when not 0), then
    // a stereo file's second picture behind it; mpo: that picture is the one searched. Reading no further
    // than result.readLimit: there it leaves result.searchFrom.
    void searchEnd(TComfortDataStream& stream, TAnalyseResult& result, uint64_t from, bool mpo,
                   uint64_t eoiAt);
};

}  // namespace salvor
