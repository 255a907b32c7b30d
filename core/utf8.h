#pragma once
// UTF-8 encoding of one code point; surrogates and values past U+10FFFF become U+FFFD. The C1 control
// characters in UTF-8 text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace salvor {

inline void appendUtf8(std::string& out, uint32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Whether the UTF-8 of a C1 control character (U+0080-U+009F: C2 80 to C2 9F) starts at text[i]. They act
// on a terminal as the C0 ones do (U+009B starts a control sequence as ESC [ does): a name from a disk is
// kept from one as from a C0 control.
inline bool isC1ControlAt(std::string_view text, size_t i) {
    return i + 1 < text.size() && static_cast<unsigned char>(text[i]) == 0xC2 &&
           static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

// The text with every C0, DEL and C1 control shown as "?" (one for the two bytes of a C1 control): a name
// from a disk that goes into a report line or onto a terminal can neither break the line nor drive it.
inline std::string controlsShownAsQuestionMarks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto u = static_cast<unsigned char>(text[i]);
        if (isC1ControlAt(text, i)) {
            out += '?';
            ++i;
        } else {
            out += u < 0x20 || u == 0x7F ? '?' : text[i];
        }
    }
    return out;
}

}  // namespace salvor
