#pragma once
// TSigMatcher: which formats could start a file in a window of data. Every format registers the byte
// strings its files carry at fixed offsets from their start (signatures, each of one or more parts);
// match gives the set of analyser indexes with at least one signature whose every part is present.
//
// The raw analyser holds one for all formats (window kRawWindow); the table-driven analyser holds its own
// (window kBulkWindow), where the "analyser index" of a signature is its row number. At most
// kMaxSignatures signatures: one more is refused, never wrapped onto another's id. A part that would end
// beyond the window is refused when it is added. Built once (add..., link), then read-only: match may
// run on any thread and allocates nothing.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/base_object.h"

namespace salvor {

using AnalyserSet = std::bitset<256>;

struct SignaturePart {
    std::vector<uint8_t> bytes;
    uint32_t offset = 0;
};

class TSigMatcher : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TSigMatcher)

    static constexpr int kMaxSignatures = 256;
    static constexpr size_t kMaxParts = 16;
    static constexpr uint32_t kRawWindow = 600;
    static constexpr uint32_t kBulkWindow = 1024;

    explicit TSigMatcher(uint32_t windowSize = kRawWindow);
    ~TSigMatcher() override;

    // A one-part signature. False (logged at ERROR) when refused: the matcher is full, the part is empty
    // or ends beyond the window, or link() has run. Identical parts of one signature count once.
    bool addSignature(uint8_t analyserIndex, std::span<const uint8_t> bytes, uint32_t offset);
    // A signature that matches when every part does. Refused as a whole like addSignature, and when it
    // has no part or more than kMaxParts.
    bool addSignatureParts(uint8_t analyserIndex, std::span<const SignaturePart> parts);
    // Once after the last signature, before the first match.
    void link();
    // The analysers with a signature all of whose parts lie in the window and match. A window shorter
    // than windowSize() is allowed: parts beyond its end do not match. An empty window gives the empty set.
    void match(std::span<const uint8_t> window, AnalyserSet& analysers) const;
    AnalyserSet match(std::span<const uint8_t> window) const {
        AnalyserSet set;
        match(window, set);
        return set;
    }

    int getSignatureCount() const { return fSignatureCount; }
    uint32_t getWindowSize() const { return fWindowSize; }
    // Distinct offsets at which some part starts (ascending).
    std::vector<uint32_t> getOffsets() const;

private:
    struct Impl;
    std::unique_ptr<Impl> fImpl;
    uint32_t fWindowSize;
    int fSignatureCount = 0;
    bool fLinked = false;
};

}  // namespace salvor
