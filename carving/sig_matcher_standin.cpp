// A weak stand-in for the signature matcher's registration, so that the formats link while the matcher
// is built apart. The matcher's own definition replaces it wherever both are linked (the engine archive
// is always linked whole); delete this file once they are.
#include "carving/sig_matcher.h"

namespace salvor {

[[gnu::weak]] bool TSigMatcher::addSignature(uint8_t analyserIndex, std::span<const uint8_t>,
                                             uint32_t offset) {
    Logger().LogFmt(TLogLevel::Error,
                    "TSigMatcher > no matcher linked: signature of analyser %d at %d refused", analyserIndex,
                    offset);
    return false;
}

}  // namespace salvor
