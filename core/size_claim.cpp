/*
 * Cuts a claimed size down to its smallest bound and remembers which bound did it.
 */
#include "core/size_claim.h"

namespace salvor {

SizeClaim claimedSize(uint64_t claimed, std::span<const SizeBound> bounds) {
    SizeClaim c{claimed, claimed, nullptr};
    for (const SizeBound& b : bounds) {
        // An equal bound cuts nothing: a claim of 100 with bounds 100, 80, 80 keeps 80 and names
        // the first 80.
        if (b.bytes >= c.kept) continue;
        c.kept = b.bytes;
        c.cutBy = b.what;
    }
    return c;
}

}  // namespace salvor
