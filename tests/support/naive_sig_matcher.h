#pragma once
// The plainest reading of what TSigMatcher answers: every signature checked part by part against the
// window. Tests and the matcher's benchmark compare the real matcher with it.

#include <cstdint>
#include <span>
#include <vector>

#include "carving/sig_matcher.h"

namespace salvor::test {

struct NaiveSignature {
    uint8_t analyser = 0;
    std::vector<SignaturePart> parts;
};

class NaiveSigMatcher {
public:
    void add(uint8_t analyser, std::vector<SignaturePart> parts) {
        fSignatures.push_back({analyser, std::move(parts)});
    }

    static bool partPresent(const SignaturePart& part, std::span<const uint8_t> window) {
        if (part.bytes.empty() || uint64_t{part.offset} + part.bytes.size() > window.size()) return false;
        for (size_t i = 0; i < part.bytes.size(); ++i)
            if (window[part.offset + i] != part.bytes[i]) return false;
        return true;
    }

    static bool present(const NaiveSignature& sig, std::span<const uint8_t> window) {
        if (sig.parts.empty()) return false;
        for (const SignaturePart& part : sig.parts)
            if (!partPresent(part, window)) return false;
        return true;
    }

    AnalyserSet match(std::span<const uint8_t> window) const {
        AnalyserSet set;
        for (const NaiveSignature& sig : fSignatures)
            if (present(sig, window)) set.set(sig.analyser);
        return set;
    }

    const std::vector<NaiveSignature>& signatures() const { return fSignatures; }

private:
    std::vector<NaiveSignature> fSignatures;
};

}  // namespace salvor::test
