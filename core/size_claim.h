#pragma once
// A size read from disk, checked against what the structures that hold the data can hold (the clusters
// allocated to it, its run list or chain, the volume). Every reader takes the sizes it reads through
// claimedSize: the part kept is what the item lists, reads and saves, and a claim that had to be cut
// marks the item damaged. One damaged field must never make a reader deliver terabytes of zeros.
//
// Pure functions, no state; any thread.

#include <cstdint>
#include <initializer_list>
#include <span>

namespace salvor {

// One bound on a claimed size: the bytes a structure can hold, and what it is ("allocated size"), for
// the line that tells why a size was cut.
struct SizeBound {
    uint64_t bytes = 0;
    const char* what = "";
};

struct SizeClaim {
    uint64_t claimed = 0;
    uint64_t kept = 0;
    // The bound the claim was cut to (the smallest below it, the first of equals); null when it fits.
    const char* cutBy = nullptr;
    bool isCut() const { return kept < claimed; }
};

// The claim kept within every bound.
SizeClaim claimedSize(uint64_t claimed, std::span<const SizeBound> bounds);
inline SizeClaim claimedSize(uint64_t claimed, std::initializer_list<SizeBound> bounds) {
    return claimedSize(claimed, std::span<const SizeBound>(bounds.begin(), bounds.size()));
}

// count units of unitBytes each, UINT64_MAX when the product does not fit: a bound that large bounds
// nothing, which is what an unknown geometry should do.
constexpr uint64_t boundBytes(uint64_t count, uint64_t unitBytes) {
    uint64_t bytes = 0;
    return __builtin_mul_overflow(count, unitBytes, &bytes) ? UINT64_MAX : bytes;
}

}  // namespace salvor
