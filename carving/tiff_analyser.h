#pragma once
// TTiffStreamAnalyser: TIFF pictures and the camera raw formats built on TIFF. The first directory and
// the directories it points to are walked for the image data's end (a minimum end), the camera's maker and
// model (which pick the raw type) and the picture's dimensions (which tell whether the end is believable).

#include <string>

#include "carving/stream_analyser.h"

namespace salvor {

class TTiffStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TTiffStreamAnalyser)

    static constexpr uint32_t kMaxEntries = 5000;  // of one directory, and of all directories of a file
    static constexpr int kMaxLevel = 5;
    static constexpr uint32_t kMaxStripOffsets = 65536;  // strip offsets read of one directory

    TTiffStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;

private:
    struct Walk;
    void walkDirectory(Walk& walk, int level, uint32_t offset, uint16_t parentTag);
    std::string readText(Walk& walk, uint64_t offset, uint32_t count, uint32_t limit);
};

}  // namespace salvor
