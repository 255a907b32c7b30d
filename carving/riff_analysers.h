#pragma once
// The chunk containers.
//   TRIFFStreamAnalyser  RIFF (little-endian) and RIFX (big-endian): AVI, WAV, MIDI, Corel, animated
//                        cursors, palettes, Macromedia and Shockwave files. The header gives the size;
//                        a walk over the chunks checks that they fit it. When one does not, the file ends
//                        at least behind the last chunk header that passed (a minimum end).
//   TIFFStreamAnalyser   big-endian FORM, LIST and CAT containers holding AIFF sound or ILBM pictures;
//                        the size comes from the header alone.

#include <array>

#include "carving/stream_analyser.h"

namespace salvor {

class TRIFFStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TRIFFStreamAnalyser)

    TRIFFStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    // The end is decided at detection.
    bool findStreamEnd(TComfortDataStream&, TAnalyseResult&) override { return true; }
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;

    // The MIME type a RIFF form type gives.
    static const char* mimeForFormType(const std::array<uint8_t, 4>& formType);
    // A chunk identifier: letters, digits and blanks, not beginning with a blank ("fmt ", "00dc").
    static bool isChunkId(const uint8_t* id);
};

class TIFFStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TIFFStreamAnalyser)

    TIFFStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;
};

}  // namespace salvor
