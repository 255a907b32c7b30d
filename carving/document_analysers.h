#pragma once
// Mail stores, databases, drawings and texts:
//   TPSTStreamAnalyser    personal and offline mail stores (size from the header).
//   TMDBStreamAnalyser    Jet and ACE databases: pages of the header's page size up to one that is no
//                         database page (a new database header, a page of zeros).
//   TRTFStreamAnalyser    RTF documents up to the brace that closes the first.
//   TDWGStreamAnalyser    AutoCAD drawings (R13 to 2000 by their section locators, 2004 and 2010 by their
//                         coded file header).
//   TMySQLStreamAnalyser  MySQL table definitions (.frm).

#include <array>
#include <cstdint>

#include "carving/stream_analyser.h"

namespace salvor {

class TPSTStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TPSTStreamAnalyser)

    TPSTStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;
};

class TMDBStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TMDBStreamAnalyser)

    TMDBStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;
};

class TRTFStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TRTFStreamAnalyser)

    TRTFStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;
};

class TDWGStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TDWGStreamAnalyser)

    TDWGStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;

    // The bytes the 108-byte file header block of the 2004 and later drawings is XOR-coded with.
    static const std::array<uint8_t, 108>& headerMask();
};

class TMySQLStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TMySQLStreamAnalyser)

    TMySQLStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;
};

}  // namespace salvor
