/*
 * Feeds TSigMatcher sets of byte signatures and checks which analysers it names for a window of
 * bytes. Signatures go in through addSignature or addSignatureParts, link() closes the set, and
 * match() returns the numbers of the analysers that have at least one signature with all its parts
 * in place. Hand-written cases come first. The later tests load the same signatures into
 * NaiveSigMatcher as well and require equal answers on windows from seeded generators, so the
 * naive matcher defines what is right.
 */
#include "carving/sig_matcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/captured_log.h"
#include "support/carving_signatures.h"
#include "support/naive_sig_matcher.h"

namespace salvor {
namespace {

std::vector<uint8_t> bytesOf(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Copies the pieces in list order, so a later piece wins where two overlap. Each piece must end
// within size, since the copy itself does not check.
std::vector<uint8_t> windowWith(std::initializer_list<std::pair<uint32_t, std::vector<uint8_t>>> pieces,
                                size_t size = TSigMatcher::kRawWindow, uint8_t filler = 0x5A) {
    std::vector<uint8_t> window(size, filler);
    for (const auto& [offset, bytes] : pieces) std::copy(bytes.begin(), bytes.end(), window.begin() + offset);
    return window;
}

AnalyserSet setOf(std::initializer_list<int> indexes) {
    AnalyserSet set;
    for (int i : indexes) set.set(static_cast<size_t>(i));
    return set;
}

TEST(TSigMatcher, AnswersForPrefixesPartsAndOffsets) {
    TSigMatcher m;
    // FORM and LIST both belong to analyser 35, and either one is enough to report it, unlike the
    // parts of one signature, which must all match.
    ASSERT_TRUE(m.addSignature(35, bytesOf("FORM"), 0));
    ASSERT_TRUE(m.addSignature(35, bytesOf("LIST"), 0));
    // The second part starts right behind the 15 characters of "%!PS-Adobe-3.0 ", so the version
    // text at offsets 10 to 14 is free to differ.
    const SignaturePart eps[] = {{bytesOf("%!PS-Adobe"), 0}, {bytesOf("EPSF"), 15}};
    ASSERT_TRUE(m.addSignatureParts(36, eps));
    // The explicit length 6 keeps the trailing zero byte, which a plain C string would lose.
    ASSERT_TRUE(m.addSignature(36, bytesOf(std::string("ustar\0", 6)), 257));
    ASSERT_TRUE(m.addSignature(4, std::vector<uint8_t>{0xFF}, 0));
    ASSERT_TRUE(m.addSignature(0, std::vector<uint8_t>{0xFF, 0xD8, 0xFF}, 0));
    m.link();
    // Signatures are counted, not analysers or parts: FORM, LIST, the two-part EPS, ustar, FF and
    // FF D8 FF make 6.
    EXPECT_EQ(m.getSignatureCount(), 6);
    EXPECT_EQ(m.getOffsets(), (std::vector<uint32_t>{0, 15, 257}));

    struct Case {
        const char* what;
        std::vector<uint8_t> window;
        AnalyserSet expected;
    };
    const Case cases[] = {
        {"LIST", windowWith({{0, bytesOf("LIST")}}), setOf({35})},
        {"LIS!", windowWith({{0, {0x4C, 0x49, 0x53, 0x21}}}), setOf({})},
        {"both parts of EPS", windowWith({{0, bytesOf("%!PS-Adobe-3.0 EPSF")}}), setOf({36})},
        {"only the first part of EPS", windowWith({{0, bytesOf("%!PS-Adobe-2.0 xxxx")}}), setOf({})},
        {"only the second part of EPS", windowWith({{15, bytesOf("EPSF")}}), setOf({})},
        {"ustar at 257", windowWith({{257, bytesOf(std::string("ustar\0", 6))}}), setOf({36})},
        // The tar signature found behind a long start of the EPS prefix that breaks off late.
        {"ustar behind a long partial prefix",
         windowWith({{0, bytesOf("%!PS-Adob!")}, {257, bytesOf(std::string("ustar\0", 6))}}), setOf({36})},
        {"FF D8 FF and its prefix FF", windowWith({{0, {0xFF, 0xD8, 0xFF}}}), setOf({0, 4})},
        {"FF D8 00", windowWith({{0, {0xFF, 0xD8, 0x00}}}), setOf({4})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(m.match(c.window), c.expected);
    }
    EXPECT_EQ(m.match(std::span<const uint8_t>()), AnalyserSet());
}

// Takes ever shorter prefixes of one window that holds both signatures. ABCD covers offsets 10 to
// 13 and so needs 14 bytes; Z at 20 needs 21. With 20 bytes analyser 2 drops out although XY still
// matches, and with 13 ABCD is cut and analyser 1 goes too.
TEST(TSigMatcher, MatchesOnlyPartsThatLieWhollyInAShortWindow) {
    TSigMatcher m;
    ASSERT_TRUE(m.addSignature(1, bytesOf("ABCD"), 10));
    const SignaturePart two[] = {{bytesOf("XY"), 0}, {bytesOf("Z"), 20}};
    ASSERT_TRUE(m.addSignatureParts(2, two));
    m.link();
    const auto full = windowWith({{0, bytesOf("XY")}, {10, bytesOf("ABCD")}, {20, bytesOf("Z")}}, 64);
    const std::span<const uint8_t> all(full);
    EXPECT_EQ(m.match(all), setOf({1, 2}));
    EXPECT_EQ(m.match(all.first(21)), setOf({1, 2}));
    EXPECT_EQ(m.match(all.first(20)), setOf({1}));
    EXPECT_EQ(m.match(all.first(14)), setOf({1}));
    EXPECT_EQ(m.match(all.first(13)), setOf({}));
    EXPECT_EQ(m.match(all.first(1)), setOf({}));
}

TEST(TSigMatcher, RefusesWhatItCannotHoldAndSaysWhy) {
    test::CapturedLog log;
    TSigMatcher m(100);
    const std::vector<uint8_t> four{1, 2, 3, 4};
    EXPECT_TRUE(m.addSignature(1, four, 96));  // ends exactly at the window's end
    EXPECT_FALSE(m.addSignature(1, four, 97));
    // In 32 bits 0xFFFFFFFF + 4 comes to 3, which would pass a comparison with the window size of
    // 100.
    EXPECT_FALSE(m.addSignature(1, four, 0xFFFFFFFF));  // no wrap of offset + length
    EXPECT_FALSE(m.addSignature(1, std::vector<uint8_t>{}, 0));
    EXPECT_FALSE(m.addSignatureParts(1, std::span<const SignaturePart>()));
    // One part out of bounds refuses the whole signature: 99 + 4 is past 100, and the valid first
    // part is not kept on its own.
    const SignaturePart oneBad[] = {{four, 0}, {four, 99}};
    EXPECT_FALSE(m.addSignatureParts(1, oneBad));
    std::vector<SignaturePart> many(TSigMatcher::kMaxParts + 1, SignaturePart{four, 0});
    EXPECT_FALSE(m.addSignatureParts(1, many));
    many.pop_back();
    EXPECT_TRUE(m.addSignatureParts(2, many));  // identical parts count once
    EXPECT_EQ(m.getSignatureCount(), 2);
    EXPECT_EQ(log.count(TLogLevel::Error, "refused"), 6);

    // Two signatures are in already, so i from 2 to 255 adds 254 more and fills the matcher. Each
    // looks for its own number at offset 50, which lets one byte of the window pick the analyser.
    for (int i = 2; i < TSigMatcher::kMaxSignatures; ++i)
        ASSERT_TRUE(
            m.addSignature(static_cast<uint8_t>(i), std::vector<uint8_t>{static_cast<uint8_t>(i)}, 50));
    EXPECT_EQ(m.getSignatureCount(), 256);
    EXPECT_FALSE(m.addSignature(7, four, 0));
    EXPECT_EQ(m.getSignatureCount(), 256);
    EXPECT_TRUE(log.has(TLogLevel::Error, "holds 256 signatures"));
    m.link();

    std::vector<uint8_t> window(100, 0);
    window[50] = 255;
    EXPECT_EQ(m.match(window), setOf({255}));
    std::copy(four.begin(), four.end(), window.begin());
    // No signature looks for zero at offset 50, so the single-byte ones are all silent now.
    // Analyser 2 matches by its repeated part at offset 0; analyser 1 wants the same four bytes at
    // 96 and stays out.
    window[50] = 0;
    EXPECT_EQ(m.match(window), setOf({2}));

    TSigMatcher linked;
    linked.link();
    EXPECT_FALSE(linked.addSignature(1, four, 0));
}

// --- differential tests against the part-by-part reading ---

// Random signature sets built to collide: few offsets, a small alphabet, shared prefixes.
class RandomSets {
public:
    explicit RandomSets(uint32_t seed) : fRng(seed) {}

    // Gives 0 to n - 1, both included, so n must be at least 1.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(fRng); }

    // One draw in eight is any byte value; the rest come from four values, so that unrelated
    // signatures often share prefixes and windows often come close to a match.
    uint8_t byte() {
        static constexpr uint8_t kAlphabet[] = {0x00, 0x01, 0xFF, 'A'};
        return below(8) == 0 ? static_cast<uint8_t>(below(256)) : kAlphabet[below(4)];
    }

    // Gives both matchers the same signatures and links the one under test. ASSERT_TRUE leaves by
    // a plain return, so the function has to be void.
    void makeSet(uint32_t window, TSigMatcher& matcher, test::NaiveSigMatcher& naive) {
        std::vector<uint32_t> offsets;
        const int offsetCount = 1 + below(8);
        // Offsets stay at or below window - 17 and parts have at most 16 bytes, so each part ends
        // inside the window and no signature should be refused.
        for (int i = 0; i < offsetCount; ++i)
            offsets.push_back(static_cast<uint32_t>(below(int(window) - 16)));
        offsets.push_back(0);
        const int count = 1 + below(TSigMatcher::kMaxSignatures);
        for (int s = 0; s < count; ++s) {
            // A third of the draws pick 1 to 3 parts, the rest a single one. Parts may overlap
            // with different bytes; such a signature can match no window, and both matchers must
            // say so.
            std::vector<SignaturePart> parts(1 + (below(3) == 0 ? below(3) : 0));
            for (SignaturePart& part : parts) {
                part.offset = offsets[static_cast<size_t>(below(int(offsets.size())))];
                part.bytes.resize(static_cast<size_t>(1 + below(below(4) == 0 ? 16 : 4)));
                for (uint8_t& b : part.bytes) b = byte();
            }
            const auto analyser = static_cast<uint8_t>(below(64));
            ASSERT_TRUE(matcher.addSignatureParts(analyser, parts));
            naive.add(analyser, parts);
        }
        matcher.link();
    }

    // Random bytes, planted signatures, or the long start of a signature that breaks off at its last byte;
    // sometimes shorter than the matcher's window.
    std::vector<uint8_t> makeWindow(uint32_t window, const std::vector<test::NaiveSignature>& sigs) {
        std::vector<uint8_t> w(window);
        for (uint8_t& b : w) b = byte();
        // One kind holds for the whole window: 0 cuts it short, 1 leaves the planted signatures
        // whole, 2 spoils the last byte of each planted part.
        const int kind = below(3);
        for (int k = below(4); k >= 0; --k) {
            const test::NaiveSignature& sig = sigs[static_cast<size_t>(below(int(sigs.size())))];
            for (const SignaturePart& part : sig.parts) {
                std::copy(part.bytes.begin(), part.bytes.end(), w.begin() + part.offset);
                // XOR with 1 to 255 is sure to change the byte; XOR with 0 would leave the part
                // intact.
                if (kind == 2) w[part.offset + part.bytes.size() - 1] ^= static_cast<uint8_t>(1 + below(255));
            }
        }
        // The cut comes after the planting, which needs the full size for its copies. Any length
        // from 0 to the whole window can result.
        if (kind == 0) w.resize(static_cast<size_t>(below(int(window) + 1)));
        return w;
    }

private:
    std::mt19937 fRng;
};

TEST(TSigMatcher, AgreesWithThePartByPartReadingOnRandomSets) {
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        RandomSets random(seed);
        const uint32_t window = seed % 2 ? TSigMatcher::kRawWindow : TSigMatcher::kBulkWindow;
        TSigMatcher matcher(window);
        test::NaiveSigMatcher naive;
        random.makeSet(window, matcher, naive);
        for (int i = 0; i < 400; ++i) {
            const auto w = random.makeWindow(window, naive.signatures());
            const AnalyserSet expected = naive.match(w);
            ASSERT_EQ(matcher.match(w), expected) << "window " << i << " of " << w.size() << " bytes";
        }
    }
}

// --- the signature set of the carving scan ---

TEST(TSigMatcher, HoldsTheScanSignaturesAndFindsEachAlone) {
    TSigMatcher matcher;
    test::NaiveSigMatcher naive;
    test::addScanSignatures(matcher, naive);
    EXPECT_EQ(matcher.getSignatureCount(), 252);
    EXPECT_EQ(matcher.getOffsets(),
              (std::vector<uint32_t>{0,  2,  4,  5,  6,  8,   9,   11,  15,  20,  24,  32, 34,
                                     60, 64, 74, 78, 96, 132, 199, 257, 369, 512, 524, 528}));
    for (size_t i = 0; i < naive.signatures().size(); ++i) {
        const test::NaiveSignature& sig = naive.signatures()[i];
        SCOPED_TRACE("signature " + std::to_string(i));
        std::vector<uint8_t> window(TSigMatcher::kRawWindow, 0x5A);
        for (const SignaturePart& part : sig.parts)
            std::copy(part.bytes.begin(), part.bytes.end(), window.begin() + part.offset);
        const AnalyserSet found = matcher.match(window);
        EXPECT_TRUE(found.test(sig.analyser));
        // Other signatures may match as well, such as one that is a prefix of this one, so the
        // whole set is compared with the naive answer.
        EXPECT_EQ(found, naive.match(window));
    }
}

// Windows like a disk's: random, zero, 0xFF and text blocks, with signatures planted at every offset the
// set uses, and windows that open with the long start of one signature before breaking off.
class ScanWindows {
public:
    explicit ScanWindows(uint32_t seed) : fRng(seed) {}
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(fRng); }

    std::vector<uint8_t> make(size_t size, const std::vector<test::NaiveSignature>& sigs) {
        std::vector<uint8_t> w(size);
        switch (below(4)) {
        case 0:
            for (uint8_t& b : w) b = static_cast<uint8_t>(below(256));
            break;
        case 1: std::fill(w.begin(), w.end(), 0); break;
        case 2: std::fill(w.begin(), w.end(), 0xFF); break;
        default: {
            static const char* kWords[] = {"the ",  "Microsoft ", "%!PS-Adobe ", "From ",
                                           "data ", "<html> ",    "\r\n"};
            size_t at = 0;
            while (at < w.size()) {
                const std::string word = kWords[below(7)];
                for (size_t k = 0; k < word.size() && at < w.size(); ++k)
                    w[at++] = static_cast<uint8_t>(word[k]);
            }
        }
        }
        // Plants up to two whole signatures, then in half of the windows a broken one. Each may
        // overwrite an earlier one, so what was planted does not settle the answer; the naive
        // matcher does.
        for (int k = below(3); k > 0; --k)
            plant(w, sigs[static_cast<size_t>(below(int(sigs.size())))], false);
        if (below(2) == 0) plant(w, sigs[static_cast<size_t>(below(int(sigs.size())))], true);
        return w;
    }

private:
    // A broken signature keeps all but its last part's last byte, which is changed.
    void plant(std::vector<uint8_t>& w, const test::NaiveSignature& sig, bool broken) {
        for (const SignaturePart& part : sig.parts) {
            // A part that does not fit ends the planting, while the parts already written stay and
            // form an incomplete signature.
            if (part.offset + part.bytes.size() > w.size()) return;
            std::copy(part.bytes.begin(), part.bytes.end(), w.begin() + part.offset);
        }
        if (broken) {
            const SignaturePart& last = sig.parts.back();
            w[last.offset + last.bytes.size() - 1] ^= static_cast<uint8_t>(1 + below(255));
        }
    }
    std::mt19937 fRng;
};

TEST(TSigMatcher, AgreesWithThePartByPartReadingOnTheScanSet) {
    TSigMatcher scan;
    test::NaiveSigMatcher scanNaive;
    test::addScanSignatures(scan, scanNaive);
    // The table-driven analyser's own matcher: row numbers as analysers, a window of 1024 bytes.
    TSigMatcher rows(TSigMatcher::kBulkWindow);
    test::NaiveSigMatcher rowsNaive;
    for (const test::NaiveSignature& sig : test::builtInRowSignatures(true)) {
        ASSERT_TRUE(rows.addSignatureParts(sig.analyser, sig.parts));
        rowsNaive.add(sig.analyser, sig.parts);
    }
    rows.link();

    // Long partial starts of one signature followed by another signature further on.
    auto tar =
        windowWith({{0, bytesOf("Microsoft Visual Studio")}, {257, bytesOf(std::string("ustar\0", 6))}});
    EXPECT_EQ(scan.match(tar), setOf({test::kBulkAnalyser}));
    auto palm =
        windowWith({{0, bytesOf("SCC = This is a Sour")}, {60, bytesOf("DATA")}}, TSigMatcher::kBulkWindow);
    // In this matcher 174 is a row number, not an analyser of the scan.
    EXPECT_EQ(rows.match(palm), setOf({174}));

    // One generator serves both sets in turn. The fixed seed makes a failing window repeatable
    // with the same standard library.
    ScanWindows windows(20261214);
    for (int i = 0; i < 20000; ++i) {
        const auto w = windows.make(TSigMatcher::kRawWindow, scanNaive.signatures());
        ASSERT_EQ(scan.match(w), scanNaive.match(w)) << "scan window " << i;
        const auto r = windows.make(TSigMatcher::kBulkWindow, rowsNaive.signatures());
        ASSERT_EQ(rows.match(r), rowsNaive.match(r)) << "row window " << i;
    }
}

}  // namespace
}  // namespace salvor
