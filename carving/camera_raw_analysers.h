#pragma once
// Camera raw formats not built on TIFF: Canon CRW (the end is found when the file is closed, by the
// pointer that closes its CIFF heap), Fuji RAF, Minolta MRW and Sigma X3F.

#include "carving/stream_analyser.h"

namespace salvor {

class TCRWStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TCRWStreamAnalyser)

    TCRWStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    bool findStreamEnd(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;
};

class TRAFStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TRAFStreamAnalyser)

    TRAFStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;
};

class TMRWStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TMRWStreamAnalyser)

    TMRWStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;
};

class TX3FStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TX3FStreamAnalyser)

    TX3FStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;
};

}  // namespace salvor
