#pragma once
// The full signature set of the carving scan as test data: the header signatures the format analysers
// register (in registration order, under their analyser indexes 0-35) followed by the built-in rows of
// the table-driven analyser (index 36). Matcher tests and the matcher's benchmark run on it.

#include <string>
#include <vector>

#include "carving/bulk_signatures.h"
#include "carving/sig_matcher.h"
#include "tests/support/naive_sig_matcher.h"

namespace salvor::test {

inline std::vector<uint8_t> sigBytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline const std::vector<NaiveSignature>& formatSignatures() {
    using B = std::vector<uint8_t>;
    auto one = [](uint8_t analyser, B bytes, uint32_t offset = 0) {
        return NaiveSignature{analyser, {SignaturePart{std::move(bytes), offset}}};
    };
    auto two = [](uint8_t analyser, B first, uint32_t offset1, B second, uint32_t offset2) {
        return NaiveSignature{
            analyser, {SignaturePart{std::move(first), offset1}, SignaturePart{std::move(second), offset2}}};
    };
    static const std::vector<NaiveSignature> set = {
        one(0, {0xFF, 0xD8, 0xFF}),        // JPEG
        one(1, {0x47, 0x40}, 4),           // M2TS
        one(2, {0xD0, 0xCF, 0x11, 0xE0}),  // OLE2
        one(3, sigBytes("RIFF")),
        one(3, sigBytes("RIFX")),  // RIFF
        one(4, {'I', 'D', '3', 3}),
        one(4, {'I', 'D', '3', 4}),
        one(4, {0xFF}),                                      // MP3
        one(5, {'P', 'K', 3, 4}),                            // ZIP
        two(6, sigBytes("II"), 0, sigBytes("HEAPCCDR"), 6),  // CRW
        two(6, sigBytes("MM"), 0, sigBytes("HEAPCCDR"), 6),  //
        one(7, sigBytes("MM")),
        one(7, sigBytes("II")),                // TIFF
        one(8, sigBytes("FUJIFILMCCD-RAW ")),  // RAF
        one(9, sigBytes("ftyp"), 4),
        one(9, sigBytes("mdat"), 4),
        one(9, sigBytes("moov"), 4),
        one(9, sigBytes("skip"), 4),
        one(9, sigBytes("jP  "), 4),        // QuickTime
        one(10, sigBytes("FOVb")),          // X3F
        one(11, {0x00, 0x00, 0x01, 0xBA}),  // MPEG
        one(12, {'O', 'g', 'g', 'S', 0}),   // OGG
        one(14,
            {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}),
        one(14,
            {0xD1, 0x29, 0xE2, 0xD6, 0xDA, 0x35, 0xD1, 0x11, 0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE}),
        one(15, {0x1F, 0x8B, 0x08}),                             // GZ
        one(16, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}),  // PNG
        one(17, sigBytes("GIF87a")),
        one(17, sigBytes("GIF89a")),                      // GIF
        one(18, sigBytes("!<arch>\n")),                   // AR
        one(19, {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00}),  // RAR
        one(20, {0x8E, 0xAD, 0xE8}, 96),                  // RPM
        one(21, sigBytes("FWS")),
        one(21, sigBytes("CWS")),  // SWF
        one(22, sigBytes("FLV")),  // FLV
        one(23, sigBytes(".RMF")),
        one(23, {'.', 'r', 'a', 0xFD, 0, 3}),
        one(23, {'.', 'r', 'a', 0xFD, 0, 4}),
        one(24, sigBytes("{\\rtf")),                            // RTF
        one(25, {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0}),  // PSD
        one(26, sigBytes("BM")),                                // BMP
        two(27, {0, 'M', 'R', 'M'}, 0, {0, 'P', 'R', 'D'}, 8),  // MRW
        one(28, {0xFE, 0x01}),                                  // MySQL
        one(29, sigBytes("-lh"), 2),                            // LHA
        one(30, sigBytes("AC10")),                              // DWG
        one(31, sigBytes("!BDN")),                              // PST
        one(32, {0, 0, 1, 0}),
        one(32, {0, 0, 2, 0}),  // ICO
        one(33, sigBytes(std::string("\0\1\0\0Standard Jet DB", 19))),
        one(33, sigBytes(std::string("\0\1\0\0Standard ACE DB", 19))),                // MDB
        one(34, {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02}),  // MXF
        one(35, sigBytes("FORM")),
        one(35, sigBytes("LIST")),
        one(35, sigBytes("CAT ")),  // IFF
    };
    return set;
}

inline constexpr uint8_t kBulkAnalyser = 36;

// The built-in rows as signatures of one analyser (the raw scan's view) or of their row numbers (the
// table-driven analyser's own view).
inline std::vector<NaiveSignature> builtInRowSignatures(bool byRow) {
    std::vector<NaiveSignature> rows;
    const auto table = builtInSignatures();
    for (size_t i = 0; i < table.size(); ++i) {
        const BuiltInSignature& row = table[i];
        NaiveSignature sig{static_cast<uint8_t>(byRow ? i : kBulkAnalyser), {}};
        sig.parts.push_back({sigBytes(std::string(row.signature1)), row.offset1});
        if (row.offset2 != kNoSecondOffset)
            sig.parts.push_back({sigBytes(std::string(row.signature2)), row.offset2});
        rows.push_back(std::move(sig));
    }
    return rows;
}

// The 252 signatures of the carving scan, added to both matchers (the real one is linked).
inline void addScanSignatures(TSigMatcher& matcher, NaiveSigMatcher& naive) {
    std::vector<NaiveSignature> all = formatSignatures();
    for (NaiveSignature& row : builtInRowSignatures(false)) all.push_back(std::move(row));
    for (const NaiveSignature& sig : all) {
        matcher.addSignatureParts(sig.analyser, sig.parts);
        naive.add(sig.analyser, sig.parts);
    }
    matcher.link();
}

}  // namespace salvor::test
