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
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;
};

}  // namespace salvor
