/*
 * Finds how far plain text runs from the stream's current position and reports that range with a
 * MIME type. analyseStream takes the stream in blocks of 512 bytes and has classifyText judge each
 * one; the run goes on while TextClass::mimeType returns the same string. classifyText settles the
 * encoding first, turning the bytes into characters on the way, and then passes these to
 * findSubtype, which looks for telling words. Between blocks only that string and the position are
 * carried over. With the type filter option set, the finished range must also contain a filter
 * word.
 */
#include "carving/text_analyser.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "carving/stream_walk.h"

namespace salvor {

using carve::detect;

namespace {

using namespace std::string_view_literals;

// Nothing refers to this object by name; initialising it is what calls analyserRegistrar for the
// class.
const StreamAnalyserRegistrar kRegistered = analyserRegistrar<TTextStreamAnalyser>("TTextStreamAnalyser");

// Caps the work for callers that pass a large buffer. analyseStream stays far below it with its
// blocks of 512 bytes.
constexpr size_t kMaxClassified = 65536;

enum ByteClass : uint8_t { kNotText, kText, kIsoText, kExtendedText };

// Built at compile time, one class per byte value. 0x41 is kText, 0xE9 is kIsoText, 0x92 is
// kExtendedText, and 0x00, 0x0B and 0x7F stay kNotText.
constexpr std::array<ByteClass, 256> kByteClasses = [] {
    std::array<ByteClass, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        ByteClass k = kNotText;
        // Must be tested before the ranges below it: 0x85 would otherwise fall under "0x80 and up"
        // and become kExtendedText. It is the next-line control, which is also what the EBCDIC
        // line end 0x15 turns into through kEbcdic.
        if ((c >= 0x07 && c <= 0x0A) || c == 0x0C || c == 0x0D || c == 0x1B || (c >= 0x20 && c <= 0x7E) ||
            c == 0x85)
            k = kText;
        else if (c >= 0xA0)
            k = kIsoText;
        else if (c >= 0x80)
            k = kExtendedText;
        classes[static_cast<size_t>(c)] = k;
    }
    return classes;
}();

// EBCDIC to ISO-8859-1.
constexpr std::array<uint8_t, 256> kEbcdic = {
    0x00, 0x01, 0x02, 0x03, 0x9C, 0x09, 0x86, 0x7F, 0x97, 0x8D, 0x8E, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,  //
    0x10, 0x11, 0x12, 0x13, 0x9D, 0x85, 0x08, 0x87, 0x18, 0x19, 0x92, 0x8F, 0x1C, 0x1D, 0x1E, 0x1F,  //
    0x80, 0x81, 0x82, 0x83, 0x84, 0x0A, 0x17, 0x1B, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x05, 0x06, 0x07,  //
    0x90, 0x91, 0x16, 0x93, 0x94, 0x95, 0x96, 0x04, 0x98, 0x99, 0x9A, 0x9B, 0x14, 0x15, 0x9E, 0x1A,  //
    0x20, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xD5, 0x2E, 0x3C, 0x28, 0x2B, 0x7C,  //
    0x26, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0x21, 0x24, 0x2A, 0x29, 0x3B, 0x7E,  //
    0x2D, 0x2F, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xCB, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,  //
    0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xC1, 0xC2, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,  //
    0xC3, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9,  //
    0xCA, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0x5E, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0,  //
    0xD1, 0xE5, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xD2, 0xD3, 0xD4, 0x5B, 0xD6, 0xD7,  //
    0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0x5D, 0xE6, 0xE7,  //
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED,  //
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xEE, 0xEF, 0xF0, 0xF1, 0xF2, 0xF3,  //
    0x5C, 0x9F, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9,  //
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

struct Subtype {
    const char* description;
    const char* mime;
};
// Keyword::kind is an index into this array, so a new row belongs at the end; one put in the
// middle would shift the meaning of every later kind.
constexpr Subtype kSubtypes[] = {
    {"C program", "text/c"},
    {"C++ program", "text/c++"},
    {"FORTRAN program", "text/fortran"},
    {"make commands", "text/makefile"},
    {"PL/1 program", "text/pl1"},
    {"assembler program", "text/asm"},
    {"English", "text/plain"},
    {"Pascal program", "text/pascal"},
    {"mail", "text/mail"},
    {"news", "text/news"},
    {"Java program", "text/java"},
    {"HTML document", "text/html"},
    {"BCPL program", "text/bcpl"},
    {"M4 macro language pre-processor", "text/m4"},
    {"PO (gettext message catalogue)", "text/po"},
};

struct Keyword {
    std::string_view word;
    int kind;
};
// A word counts only when it equals a whole run of non-blank characters, so "class" is found in
// "class Foo" but not in "subclass". As no word is listed twice, the order of the rows does not
// affect the result; the first listed word in the text decides.
constexpr Keyword kKeywords[] = {
    {"msgid"sv, 14},
    {"dnl"sv, 13},
    {"import"sv, 10},
    {"\\\"libhdr\\\""sv, 12},
    {"\\\"LIBHDR\\\""sv, 12},
    {"//"sv, 1},
    {"template"sv, 1},
    {"virtual"sv, 1},
    {"class"sv, 1},
    {"public:"sv, 1},
    {"private:"sv, 1},
    {"{*"sv, 0},
    {"#include"sv, 0},
    {"char"sv, 0},
    {"The"sv, 6},
    {"the"sv, 6},
    {"double"sv, 0},
    {"extern"sv, 0},
    {"float"sv, 0},
    {"struct"sv, 0},
    {"union"sv, 0},
    {"CFLAGS"sv, 3},
    {"LDFLAGS"sv, 3},
    {"all:"sv, 3},
    {".PRECIOUS"sv, 3},
    {"subroutine"sv, 2},
    {"function"sv, 2},
    {"block"sv, 2},
    {"common"sv, 2},
    {"dimension"sv, 2},
    {"integer"sv, 2},
    {"data"sv, 2},
    {".ascii"sv, 5},
    {".asciiz"sv, 5},
    {".byte"sv, 5},
    {".even"sv, 5},
    {".globl"sv, 5},
    {".text"sv, 5},
    {"clr"sv, 5},
    {"(input,"sv, 7},
    {"dcl"sv, 4},
    {"Received:"sv, 8},
    {">From"sv, 8},
    {"Return-Path:"sv, 8},
    {"Cc:"sv, 8},
    {"Newsgroups:"sv, 9},
    {"Path:"sv, 9},
    {"Organization:"sv, 9},
    {"href="sv, 11},
    {"HREF="sv, 11},
    {"<body"sv, 11},
    {"<BODY"sv, 11},
    {"<html"sv, 11},
    {"<HTML"sv, 11},
};

bool isWhite(uint32_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20 || c == 0x85;
}
// The range check comes first because decoded characters can exceed 255, the table's last index.
bool isText(uint32_t c) {
    return c < 256 && kByteClasses[c] == kText;
}
bool isAlnum(uint32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// UTF-8 into code points; false on an invalid byte or without any character of two or more bytes.
bool decodeUtf8(std::span<const uint8_t> b, std::vector<uint32_t>& out) {
    // Stays false when only ASCII was decoded, for instance for "abc" followed by a lone 0xC3 at
    // the very end. The function then returns false and classifyText goes on to the one-byte
    // encodings.
    bool multi = false;
    size_t i = 0;
    while (i < b.size()) {
        const uint8_t c = b[i];
        if (c < 0x80) {
            // Control bytes such as 0x00 are valid UTF-8 but no text, so they fail the whole
            // input.
            if (!isText(c)) return false;
            out.push_back(c);
            ++i;
            continue;
        }
        int follow = 0;
        uint32_t cp = 0;
        // The high bits of the first byte give the number of following bytes, and its low bits
        // start the code point. Forms of five and six bytes are accepted too. Example: E2 82 AC
        // has two followers, and 0x02, 0x02 and 0x2C joined in steps of six bits make 0x20AC.
        if ((c & 0xE0) == 0xC0) {
            follow = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            follow = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            follow = 3;
            cp = c & 0x07;
        } else if ((c & 0xFC) == 0xF8) {
            follow = 4;
            cp = c & 0x03;
        } else if ((c & 0xFE) == 0xFC) {
            follow = 5;
            cp = c & 0x01;
        } else {
            return false;  // a following byte, FE or FF
        }
        // Input can end inside a character, as blocks are cut at fixed sizes. In 512 bytes, a
        // three-byte character starting at 510 gives 510 + 2 >= 512 and is dropped without
        // failing; one starting at 509 still fits.
        if (i + static_cast<size_t>(follow) >= b.size()) break;  // cut off by the end
        for (int k = 1; k <= follow; ++k) {
            const uint8_t f = b[i + static_cast<size_t>(k)];
            if ((f & 0xC0) != 0x80) return false;
            cp = cp << 6 | (f & 0x3F);
        }
        out.push_back(cp);
        multi = true;
        i += static_cast<size_t>(follow) + 1;
    }
    return multi;
}

// Tries three tests in turn and stops at the first hit: a troff request at the start, a Fortran
// comment at the start, then the keywords. Without a hit the subtype fields stay empty, as
// classifyText reset them, and mimeType falls back to the charset.
void findSubtype(std::span<const uint8_t> raw, const std::vector<uint32_t>& chars, TextClass& out) {
    auto set = [&out](const char* description, const char* mime) {
        out.description = description;
        out.subtypeMime = mime;
    };
    if (!chars.empty() && chars[0] == '.') {
        size_t i = 1;
        while (i < chars.size() && isWhite(chars[i])) ++i;
        // After the dot and optional blanks comes either the comment mark \" or a request of
        // exactly two letters or digits and a blank. ".TH NAME" passes; ".text" does not and goes
        // on to the keywords. The index checks keep short inputs from being read past their end.
        if ((i + 1 < chars.size() && chars[i] == '\\' && chars[i + 1] == '"') ||
            (i + 2 < chars.size() && isAlnum(chars[i]) && isAlnum(chars[i + 1]) && isWhite(chars[i + 2]))) {
            set("troff or preprocessor input", "text/troff");
            return;
        }
    }
    // A "c" or "C" alone in the first column marks a comment line in fixed-form Fortran. Only the
    // first two bytes are looked at.
    if (raw.size() >= 2 && (raw[0] == 'c' || raw[0] == 'C') && isWhite(raw[1])) {
        set("fortran program", "text/fortran");
        return;
    }
    size_t i = 0;
    while (i < chars.size()) {
        while (i < chars.size() && isWhite(chars[i])) ++i;
        const size_t from = i;
        while (i < chars.size() && !isWhite(chars[i])) ++i;
        // No characters were consumed, so only blanks were left and the input is exhausted.
        if (i == from) break;
        for (const Keyword& k : kKeywords) {
            // Comparing lengths first also keeps std::equal from running past the token's end.
            if (k.word.size() != i - from) continue;
            if (std::equal(k.word.begin(), k.word.end(), chars.begin() + static_cast<ptrdiff_t>(from),
                           [](char a, uint32_t b) { return static_cast<uint8_t>(a) == b; })) {
                set(kSubtypes[k.kind].description, kSubtypes[k.kind].mime);
                return;
            }
        }
    }
}

}  // namespace

// analyseStream compares these strings to decide whether a run goes on. A subtype hides the
// charset: an ASCII block and a UTF-8 block that both look like C are both "text/c" and stay in
// one run.
std::string TextClass::mimeType() const {
    if (!subtypeMime.empty()) return subtypeMime;
    return charset.empty() ? "text/plain" : "text/plain; charset=" + charset;
}

// Returns true for empty input, since a test over no bytes succeeds and the result is ASCII.
bool classifyText(std::span<const uint8_t> bytes, TextClass& out) {
    out = TextClass{};
    // Trailing zeros are dropped so that the zero-filled rest of a text's last block does not
    // disqualify it. One byte is kept: a block of zeros alone shrinks to a single 0x00, which
    // fails every encoding and gives false.
    size_t n = std::min(bytes.size(), kMaxClassified);
    while (n > 1 && bytes[n - 1] == 0) --n;
    const std::span<const uint8_t> b = bytes.first(n);
    std::vector<uint32_t> chars;
    chars.reserve(n);
    auto all = [&b](auto pred) { return std::all_of(b.begin(), b.end(), pred); };
    auto set = [&out](const char* encoding, const char* charset, const char* kind) {
        out.encoding = encoding;
        out.charset = charset;
        out.kind = kind;
    };
    // The order of the tests matters. Each one-byte class accepts everything the one before it
    // does, so testing ISO-8859 or extended ASCII earlier would take plain ASCII and UTF-8 as
    // well.
    if (all([](uint8_t c) { return kByteClasses[c] == kText; })) {
        set("ASCII", "us-ascii", "text");
        chars.assign(b.begin(), b.end());
    } else if (decodeUtf8(b, chars)) {
        set("UTF-8 Unicode", "utf-8", "text");
    } else {
        // decodeUtf8 may have stored characters before it met the invalid byte.
        chars.clear();
        bool utf16 = false;
        if (b.size() >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
            const bool little = b[0] == 0xFF;
            utf16 = true;
            // A last byte without a partner is ignored. That also covers the zero trimming above:
            // FF FE 41 00 42 00 arrives as five bytes, yields 0x0041, and leaves the 42 out.
            for (size_t i = 2; i + 1 < b.size(); i += 2) {
                const uint32_t unit = little ? static_cast<uint32_t>(b[i] | b[i + 1] << 8)
                                             : static_cast<uint32_t>(b[i] << 8 | b[i + 1]);
                // 0xFFFE is a byte-order mark read in the wrong order, and a unit below 128 must
                // be a text character. Either failure sends the input on to the one-byte
                // encodings; units from 128 up are taken as they are.
                if (unit == 0xFFFE || (unit < 128 && !isText(unit))) {
                    utf16 = false;
                    break;
                }
                chars.push_back(unit);
            }
            if (utf16)
                set(little ? "Little-endian UTF-16 Unicode" : "Big-endian UTF-16 Unicode", "utf-16",
                    "character data");
        }
        if (!utf16) {
            // Starts again from the raw bytes, which removes units left by a failed UTF-16 attempt
            // and keeps every value below 256, as the kEbcdic lookup needs.
            chars.assign(b.begin(), b.end());
            if (all([](uint8_t c) { return kByteClasses[c] == kText || kByteClasses[c] == kIsoText; })) {
                set("ISO-8859", "iso-8859-1", "text");
            } else if (all([](uint8_t c) { return kByteClasses[c] != kNotText; })) {
                set("Non-ISO extended-ASCII", "unknown", "text");
            } else {
                // Translates in place, so that both the class tests and the keyword search see
                // Latin characters. Bytes C1 40 15 become "A", a blank and 0x85, all of them
                // kText, although the raw 0x15 ruled out the earlier encodings.
                for (uint32_t& c : chars) c = kEbcdic[c];
                if (std::all_of(chars.begin(), chars.end(),
                                [](uint32_t c) { return kByteClasses[c] == kText; }))
                    set("EBCDIC", "ebcdic", "character data");
                else if (std::all_of(chars.begin(), chars.end(), [](uint32_t c) {
                             return kByteClasses[c] == kText || kByteClasses[c] == kIsoText;
                         }))
                    set("International EBCDIC", "ebcdic", "character data");
                else
                    return false;
            }
        }
    }
    findSubtype(b, chars, out);
    return true;
}

// The types are spelled as TextClass::mimeType builds them, including the "; charset=" part.
TTextStreamAnalyser::TTextStreamAnalyser() {
    addMimeEntry("text/plain; charset=us-ascii", "txt", "ico_photoicon", "ASCII text");
    addMimeEntry("text/plain; charset=utf-8", "txt", "ico_photoicon", "UTF-8 text");
    addMimeEntry("text/plain; charset=utf-16", "txt", "ico_photoicon", "UTF-16 text");
    addMimeEntry("text/plain; charset=iso-8859-1", "txt", "ico_photoicon", "ISO-8859-1 text");
    addMimeEntry("text/plain; charset=unknown", "txt", "ico_photoicon", "Unkown text");
    addMimeEntry("text/plain; charset=ebcdic", "txt", "ico_photoicon", "EBCDIC text");
    addMimeEntry("text/c", "c", "photoicon.gif", "C code");
    addMimeEntry("text/c++", "cpp", "ico_photoicon", "C++ code");
    addMimeEntry("text/fortran", "for", "ico_photoicon", "Fortran code");
    addMimeEntry("text/makefile", "", "ico_photoicon", "Makefile code");
    addMimeEntry("text/pl1", "pl1", "ico_photoicon", "PL1 code");
    addMimeEntry("text/asm", "asm", "ico_photoicon", "ASM code");
    addMimeEntry("text/plain", "txt", "ico_photoicon", "Plain text");
    addMimeEntry("text/mail", "txt", "ico_photoicon", "Mail text");
    addMimeEntry("text/news", "txt", "ico_photoicon", "News text");
    addMimeEntry("text/java", "java", "ico_photoicon", "Java code");
    addMimeEntry("text/html", "html", "ico_photoicon", "HTML code");
    addMimeEntry("text/bcpl", "bcpl", "ico_photoicon", "BCPL code");
    addMimeEntry("text/m4", "m4", "ico_photoicon", "M4 code");
    addMimeEntry("text/po", "po", "ico_photoicon", "PO code");
    addMimeEntry("text/troff", "t", "ico_photoicon", "TROFF code");
}

bool TTextStreamAnalyser::analyseStream(TComfortDataStream& stream, TAnalyseResult& result) {
    const uint64_t start = stream.getPosition();
    // Fixed once for the whole run, so the largest stream size counts from the text's start and
    // not from each block.
    const uint64_t bound = streamWalkBound(stream, *this, start);
    std::string mime;
    uint64_t pos = start;
    // Block by block while the class stays the same, up to the bound.
    while (bound - pos >= kBlockSize) {
        const std::span<const uint8_t> block = streamBytesAt(stream, pos, kBlockSize, bound);
        TextClass cls;
        // A block of another size means the read failed. This and a block that is no text end the
        // run but keep what was gathered before.
        if (block.size() != kBlockSize || !classifyText(block, cls)) break;
        const std::string blockMime = cls.mimeType();
        // The first block sets the type; a later one must match it exactly, charset or subtype
        // included. The differing block is not part of the range.
        if (!mime.empty() && blockMime != mime) break;
        mime = blockMime;
        pos += kBlockSize;
    }
    if (mime.empty()) return false;
    // The end is inclusive and lies on a block boundary: two blocks from position 0 give 1023. A
    // remainder shorter than a block is left out. The type being set proves that at least one
    // block was added, so pos is past start.
    const uint64_t end = pos - 1;
    if ((getOptions() & roTextAnalyserTypeFilter) != 0 && !hasFilterWord(stream, start, end)) return false;
    detect(result, this, mime.c_str(), start, end, false);
    return true;
}

// Both ends are inclusive. Without filter words the answer is false, so the option with an empty
// list rejects every text.
bool TTextStreamAnalyser::hasFilterWord(TComfortDataStream& stream, uint64_t start, uint64_t end) {
    constexpr uint64_t kPiece = 2048;
    for (uint64_t at = start; at <= end; at += kPiece) {
        // The last piece is only as long as what remains: for 0 to 2559 the pieces are 2048 and
        // 512 bytes.
        const auto count = static_cast<uint32_t>(std::min(kPiece, end - at + 1));
        const std::span<const uint8_t> piece = streamBytesAt(stream, at, count, end + 1);
        const std::string_view text(reinterpret_cast<const char*>(piece.data()), piece.size());
        // Words are compared byte for byte, so case counts. Empty words are skipped because find
        // would report them at once in any piece.
        for (const std::string& word : fFilterWords)
            if (!word.empty() && text.find(word) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace salvor
