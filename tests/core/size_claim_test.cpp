/*
 * Checks that a claimed size is cut down to the smallest of its bounds and that the result names
 * the bound that cut it. boundBytes supplies such bounds as a product that stops at the largest
 * 64-bit value.
 */
#include "core/size_claim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace salvor {
namespace {

TEST(SizeClaim, KeepsTheClaimWithinEveryBound) {
    struct Case {
        const char* what;
        uint64_t claimed;
        std::vector<SizeBound> bounds;
        uint64_t kept;
        const char* cutBy;  // nullptr: whole
    };
    // A claim equal to a bound stays whole, so cutBy is null unless the size really shrinks.
    // Between equal bounds the first one is named.
    const Case cases[] = {
        {"no bounds", 5000, {}, 5000, nullptr},
        {"fits all", 5000, {{8192, "allocated size"}, {1 << 20, "volume size"}}, 5000, nullptr},
        {"equal to a bound", 8192, {{8192, "allocated size"}}, 8192, nullptr},
        {"one over", 8193, {{8192, "allocated size"}}, 8192, "allocated size"},
        {"far above the allocation",
         1ull << 40,
         {{8192, "allocated size"}, {1 << 24, "volume size"}},
         8192,
         "allocated size"},
        {"the smallest bound wins",
         1ull << 40,
         {{1 << 24, "volume size"}, {4096, "run list"}},
         4096,
         "run list"},
        {"the first of equals", 9000, {{4096, "run list"}, {4096, "allocated size"}}, 4096, "run list"},
        {"a bound of 0", 100, {{0, "chain"}}, 0, "chain"},
        {"the largest claim", UINT64_MAX, {{UINT64_MAX, "unknown"}}, UINT64_MAX, nullptr},
        {"a zero claim", 0, {{0, "chain"}}, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SizeClaim s = claimedSize(c.claimed, c.bounds);
        EXPECT_EQ(s.claimed, c.claimed);
        EXPECT_EQ(s.kept, c.kept);
        EXPECT_EQ(s.isCut(), c.cutBy != nullptr);
        // A null pointer cannot become a std::string, so "-" stands for it; strings also compare
        // the text rather than the addresses.
        EXPECT_EQ(std::string(s.cutBy ? s.cutBy : "-"), std::string(c.cutBy ? c.cutBy : "-"));
    }
}

TEST(SizeClaim, BoundBytesSaturates) {
    EXPECT_EQ(boundBytes(3, 4096), 12288u);
    EXPECT_EQ(boundBytes(0, 4096), 0u);
    // 2^40 * 2^30 is 2^70, too large for 64 bits.
    EXPECT_EQ(boundBytes(1ull << 40, 1ull << 30), UINT64_MAX);
    // A wrapped product would be 0 and would cut the claim to nothing; the saturated bound leaves
    // 2^62 whole.
    EXPECT_EQ(claimedSize(1ull << 62, {{boundBytes(1ull << 40, 1ull << 30), "volume size"}}).isCut(), false);
}

}  // namespace
}  // namespace salvor
