#pragma once
// TQTStreamAnalyser: files of QuickTime and ISO base media boxes (MOV, MP4, 3GPP, Flash MP4 variants,
// Motion JPEG 2000, JPEG 2000 pictures). The top-level boxes are stepped over from the scan position; the
// major brand of "ftyp" picks the type; the file ends behind the last box that could be stepped over.

#include <map>
#include <string>

#include "carving/stream_analyser.h"

namespace salvor {

class TQTStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TQTStreamAnalyser)

    // A walk gives up after this many top-level boxes.
    static constexpr uint32_t kMaxBoxes = 1u << 20;

    TQTStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;

private:
    std::map<std::string, std::string> fBrands;  // lower-case major brand -> MIME type
};

}  // namespace salvor
