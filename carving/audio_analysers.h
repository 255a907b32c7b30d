#pragma once
// Audio streams without an overall size, measured by walking their units:
//   TOGGStreamAnalyser  Ogg pages; the end is the last page's, closed when that page ends its stream.
//   TMP3StreamAnalyser  MPEG audio frames (versions 1, 2 and 2.5, layers I to III) after an optional
//                       ID3v2 tag, with a trailing ID3v1 tag; at least 100 frames.
//   TAACStreamAnalyser  ADTS frames of AAC audio (either MPEG version, with or without CRC).
// Every walk stops at the disk's end and at the largest file the scan carves.

#include <cstdint>
#include <span>

#include "carving/stream_analyser.h"

namespace salvor {

// One MPEG audio frame header, decoded.
struct MpegAudioFrame {
    int version = 0;  // 0 MPEG 2.5, 2 MPEG 2, 3 MPEG 1
    int layer = 0;    // 1 Layer III, 2 Layer II, 3 Layer I (as coded)
    bool crcProtected = false;
    int bitrateIndex = 0;
    int sampleRateIndex = 0;
    int emphasis = 0;
    int bitrate = 0;  // kbit/s
    int sampleRate = 0;
    int padding = 0;
    int channelMode = 0;
    uint32_t length = 0;  // bytes of the whole frame
};

// The bit rate in kbit/s of a version (as coded), layer (as coded) and bitrate index; 0 for the free
// format and the invalid codes.
int mpegAudioBitrate(int version, int layer, int bitrateIndex);
// The sample rate in Hz of a version (as coded) and sample-rate index; 0 for the invalid codes.
int mpegAudioSampleRate(int version, int sampleRateIndex);
// Decodes four header bytes; false when they are no valid frame header (or the frame is below 32 bytes).
bool parseMpegAudioFrame(std::span<const uint8_t, 4> header, MpegAudioFrame& frame);

class TOGGStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TOGGStreamAnalyser)

    TOGGStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;
};

class TMP3StreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TMP3StreamAnalyser)

    static constexpr int kMinFrames = 100;

    TMP3StreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;
};

class TAACStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TAACStreamAnalyser)

    TAACStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;
};

// The bytes an ID3v2 tag that starts at pos takes ("ID3", major version 3 or 4, revision, flags and a
// size in four 7-bit bytes); 0 when there is none there or it does not fit below bound.
uint64_t id3v2TagLength(TComfortDataStream& stream, uint64_t pos, uint64_t bound);

}  // namespace salvor
