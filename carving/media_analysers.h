#pragma once
// Video and audio containers and streams:
//   TMPEGStreamAnalyser  MPEG-1 and MPEG-2 program streams: packs and packets up to the end code.
//   TM2TSStreamAnalyser  BDAV transport streams (192-byte packets with a time stamp, "HDMV" registration).
//   TASFStreamAnalyser   ASF/WMV: header object, data object and the index objects behind it.
//   TFLVStreamAnalyser   Flash video tags.
//   TSWFStreamAnalyser   Flash files (the uncompressed ones carry their length).
//   TRMStreamAnalyser    RealAudio 3 and 4 and RealMedia files.
//   TMXFStreamAnalyser   MXF: KLV packets from the header partition pack on.
// Every walk stops at the disk's end and at the largest file the scan carves, and moves forward at each
// step.

#include <cstdint>

#include "carving/stream_analyser.h"

namespace salvor {

class TMPEGStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TMPEGStreamAnalyser)

    // How far the walk looks for the next pack header behind data that is no start code.
    static constexpr int64_t kResyncWindow = 32;
    // The same when broken streams are joined (the engine's option).
    static constexpr int64_t kJoinResyncWindow = 65536;

    TMPEGStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    bool findStreamEnd(TComfortDataStream&, TAnalyseResult&) override { return true; }
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;
};

class TM2TSStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TM2TSStreamAnalyser)

    TM2TSStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;
};

class TASFStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TASFStreamAnalyser)

    TASFStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;
};

class TFLVStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TFLVStreamAnalyser)

    TFLVStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;
};

class TSWFStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TSWFStreamAnalyser)

    TSWFStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;
};

class TRMStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TRMStreamAnalyser)

    TRMStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;
};

class TMXFStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TMXFStreamAnalyser)

    TMXFStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;
};

}  // namespace salvor
