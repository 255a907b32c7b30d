#pragma once
// TBulkStreamAnalyser: the formats known by nothing more than a few bytes at fixed offsets, one table row
// each (TFileSignature): the built-in rows, then rows read from the external signature file. Asked last
// of all formats; reports the first row in table order whose signature matches, with an open end.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "carving/sig_matcher.h"
#include "carving/stream_analyser.h"
#include "core/base_object.h"

namespace salvor {

class TStream;

// One signature row: a first part and an optional second part at fixed offsets.
class TFileSignature : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TFileSignature)

    static constexpr uint16_t kNoSecondPart = 0xFFFF;
    // Flags bit 0: the row belongs in the external signature file (only such rows are written).
    static constexpr uint16_t kExternal = 1;

    TFileSignature() = default;
    TFileSignature(std::string mimeType, std::string extension, std::vector<uint8_t> signature1,
                   uint16_t offset1, std::vector<uint8_t> signature2 = {}, uint16_t offset2 = kNoSecondPart);

    // Writes the record when it is marked external; otherwise nothing.
    void SaveToStream(TStream& stream) const;
    // Reads one record. False when the first byte is not the sync byte 0xCC (that byte is consumed) or a
    // field is out of bounds (logged); raises the stream's read error when the file ends inside a record.
    bool LoadFromStream(TStream& stream);
    // "       ofs <offset>: <bytes>", printable bytes as characters, others as "#x" and two hex digits.
    static std::string printable(const std::vector<uint8_t>& signature, uint16_t offset);

    bool hasSecondPart() const { return offset2 != kNoSecondPart; }

    std::string extension;
    std::string mimeType;
    std::vector<uint8_t> signature1;
    uint16_t offset1 = 0;
    std::vector<uint8_t> signature2;
    uint16_t offset2 = kNoSecondPart;
    uint16_t flags = 0;
};

class TBulkStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TBulkStreamAnalyser)

    // The external signature file is read here, once (an empty name: built-in rows only).
    explicit TBulkStreamAnalyser(std::string extSigFileName);
    ~TBulkStreamAnalyser() override;

    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    // Every row's signature under analyserIndex; at most as many rows as the matcher still takes.
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserIndex) override;

    // The lowest row whose signature lies in the window; -1 when none does.
    int matchRow(std::span<const uint8_t> window) const;

    const std::vector<std::unique_ptr<TFileSignature>>& rows() const { return fRows; }
    static constexpr int kBuiltInRows = 199;

private:
    bool addSignatureRow(std::unique_ptr<TFileSignature> row);
    bool LoadExtFileSignatures();

    std::vector<std::unique_ptr<TFileSignature>> fRows;
    TSigMatcher fMatcher{TSigMatcher::kBulkWindow};
    std::string fExtSigFileName;
};

}  // namespace salvor
