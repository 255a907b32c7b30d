#pragma once
// TOLE2StreamAnalyser: compound documents (structured storage: older Word, Excel, PowerPoint, Publisher
// and Ichitaro files, installer databases). The size follows from the highest sector the file allocation
// table uses, for 512- and 4096-byte sectors and with the FAT sectors the header cannot list (DIFAT); the
// kind from the stream names found in the file.

#include "carving/stream_analyser.h"

namespace salvor {

class TOLE2StreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TOLE2StreamAnalyser)

    // More FAT sectors than this are not believed (a 512-byte-sector file of 8 GiB has 131072 of them).
    static constexpr uint32_t kMaxFatSectors = 1u << 17;

    TOLE2StreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;

private:
    // The file's size from its FAT, 0 when the header or the FAT does not give one.
    uint64_t sizeFromFat(TComfortDataStream& stream, uint64_t start, uint64_t bound);
    // The kind's MIME type from the stream names in the first size bytes, nullptr when none is found.
    const char* kindOf(TComfortDataStream& stream, uint64_t start, uint64_t size);
};

}  // namespace salvor
