/*
 * Expands a format string into text, taking values from a list of tagged arguments instead of C
 * varargs, so each conversion can check the kind it was given. FormatArgs walks the string once,
 * copying literal text and parsing each specifier in the order index, flags, width, precision,
 * length letters, type. The position in the string and the index of the next argument are shared
 * by its small lambdas, so the order in which they are called decides which argument goes where.
 * Each conversion builds an unpadded field, and the padding step at the end of the loop applies
 * the width. Malformed specifiers and unsuitable arguments raise EConvertError.
 */
#include "core/format.h"

#include "core/utf8.h"

#include <cmath>
#include <cstdio>

namespace salvor {
namespace {

// The noreturn mark on these three helpers lets branches that call them end without a value, as
// takeCount and the type switch do.
[[noreturn]] void invalidSpecifier(char c) {
    throw EConvertError(std::string("Invalid format specifier : \"") + c + "\"");
}
[[noreturn]] void missingArgument(std::string_view format) {
    throw EConvertError("Missing argument in format \"" + std::string(format) + "\"");
}
[[noreturn]] void incompatible(std::string_view format) {
    throw EConvertError("Format \"" + std::string(format) + "\" invalid or incompatible with argument");
}

// Widths and precisions beyond this are refused: no format needs them, and a format from a file
// must not make us allocate gigabytes.
constexpr int64_t kMaxWidth = 4096;

// Digits are produced from the lowest up and then read backwards. The do loop runs once even for
// 0, which gives "0", and 64 characters would hold a 64-bit value even in base 2.
std::string digits(uint64_t v, unsigned base) {
    static const char kDigits[] = "0123456789ABCDEF";
    char buf[64];
    int n = 0;
    do {
        buf[n++] = kDigits[v % base];
        v /= base;
    } while (v);
    return std::string(std::make_reverse_iterator(buf + n), std::make_reverse_iterator(buf));
}

std::string groupThousands(const std::string& fixed) {
    // fixed is "[-]digits[.digits]"
    size_t start = (!fixed.empty() && fixed[0] == '-') ? 1 : 0;
    size_t dot = fixed.find('.');
    if (dot == std::string::npos) dot = fixed.size();
    std::string intPart = fixed.substr(start, dot - start), out;
    for (size_t k = 0; k < intPart.size(); ++k) {
        // A comma goes in wherever a multiple of three digits remains: "-1234567.89" has seven
        // integer digits, so commas fall before the second and fifth, giving "-1,234,567.89". The
        // sign is kept out of the count, otherwise "-123" would become "-,123".
        if (k && (intPart.size() - k) % 3 == 0) out += ',';
        out += intPart[k];
    }
    return fixed.substr(0, start) + out + fixed.substr(dot);
}

std::string formatFloat(double v, char type, int precision) {
    if (std::isnan(v)) return "Nan";
    if (std::isinf(v)) return v < 0 ? "-Inf" : "+Inf";
    char conv = 'f';
    switch (type) {
    case 'e': conv = 'e'; break;
    case 'E': conv = 'E'; break;
    case 'g': conv = 'g'; break;
    case 'G': conv = 'G'; break;
    default: conv = 'f'; break;
    }
    // A negative precision means none was given, or that "*" supplied a negative one. The fixed
    // forms then use 2 decimals, so 3.14159 becomes "3.14".
    if (precision < 0) precision = (conv == 'f') ? 2 : (conv == 'g' || conv == 'G') ? 15 : 6;
    // The specifier is built here from checked parts, never from the caller's text.
    const char spec[] = {'%', '.', '*', conv, 0};
    // The first call only measures. The second needs one byte more for the terminator, which the
    // resize then drops.
    int n = std::snprintf(nullptr, 0, spec, precision, v);
    if (n < 0) throw EConvertError("float conversion failed");
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), spec, precision, v);
    out.resize(static_cast<size_t>(n));
    if (type == 'n' || type == 'N' || type == 'm' || type == 'M') out = groupThousands(out);
    return out;
}

// Cut a text to at most maxBytes without splitting a UTF-8 sequence.
std::string_view cutUtf8(std::string_view s, size_t maxBytes) {
    if (s.size() <= maxBytes) return s;
    // Backs up while the first byte left out is a continuation byte. With "abcé" (five bytes) and
    // a limit of 4, byte 4 is the second half of "é", so the cut moves to 3 and yields "abc".
    size_t n = maxBytes;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

}  // namespace

std::string FormatArgs(std::string_view format, std::span<const FormatArg> args) {
    std::string out;
    out.reserve(format.size() + 16 * args.size());
    size_t next = 0;  // index of the next argument
    size_t pos = 0;
    const size_t len = format.size();

    // Taking an argument advances the index, so "%*.*f" consumes width, precision and value in
    // that order.
    auto takeArg = [&]() -> const FormatArg& {
        if (next >= args.size()) missingArgument(format);
        return args[next++];
    };
    auto takeCount = [&]() -> int64_t {
        const FormatArg& a = takeArg();
        if (a.kind == FormatArg::Kind::Signed) return a.i;
        // Large unsigned counts are clamped to one past the limit: they cannot turn negative in
        // the conversion, and the later range check still refuses them.
        if (a.kind == FormatArg::Kind::Unsigned)
            return a.u > static_cast<uint64_t>(kMaxWidth) ? kMaxWidth + 1 : static_cast<int64_t>(a.u);
        incompatible(format);
    };
    auto readNumber = [&](int64_t& value) {
        value = 0;
        while (pos < len && format[pos] >= '0' && format[pos] <= '9') {
            value = value * 10 + (format[pos] - '0');
            // Checking after every digit keeps the value small, so a long run of digits cannot
            // overflow.
            if (value > kMaxWidth) incompatible(format);
            ++pos;
        }
    };

    while (pos < len) {
        const size_t pct = format.find('%', pos);
        if (pct == std::string_view::npos) {
            out.append(format.substr(pos));
            break;
        }
        out.append(format.substr(pos, pct - pos));
        pos = pct + 1;
        if (pos >= len) invalidSpecifier('%');
        if (format[pos] == '%') {
            out += '%';
            ++pos;
            continue;
        }

        // index ("%1:s"): digits followed by a colon
        {
            // Scans with its own position, because the digits may be a width: in "%10d" no colon
            // follows, pos stays put and they are read again below.
            size_t p = pos;
            int64_t idx = 0;
            while (p < len && format[p] >= '0' && format[p] <= '9' && idx <= kMaxWidth)
                idx = idx * 10 + (format[p++] - '0');
            if (p > pos && p < len && format[p] == ':') {
                if (idx < 0 || static_cast<uint64_t>(idx) >= args.size()) missingArgument(format);
                // Later specifiers continue from here: after "%1:s" a plain "%s" takes argument 2,
                // and "%0:s" used twice repeats the first argument.
                next = static_cast<size_t>(idx);
                pos = p + 1;
            }
        }
        // Flags may come in any order and repeat; "#" is accepted without effect. A leading 0 is
        // consumed here, so "%05d" is the zero flag followed by width 5.
        bool left = false, zero = false, plus = false, space = false;
        for (; pos < len; ++pos) {
            const char c = format[pos];
            if (c == '-')
                left = true;
            else if (c == '0')
                zero = true;
            else if (c == '+')
                plus = true;
            else if (c == ' ')
                space = true;
            else if (c == '#') {
            } else
                break;
        }
        int64_t width = -1, precision = -1;
        if (pos < len && format[pos] == '*') {
            width = takeCount();
            ++pos;
            // As in C, a negative "*" width means left alignment: -8 becomes width 8 padded on the
            // right.
            if (width < 0) {
                left = true;
                width = -width;
            }
        } else if (pos < len && format[pos] >= '1' && format[pos] <= '9') {
            readNumber(width);
        }
        if (pos < len && format[pos] == '.') {
            ++pos;
            if (pos < len && format[pos] == '*') {
                precision = takeCount();
                ++pos;
            } else {
                // With no digits after the dot the result is 0, so "%.f" prints no decimals
                // instead of the default two.
                readNumber(precision);
            }
        }
        // Counts taken through "*" have not met the limit yet, so it is applied here before
        // anything is padded.
        if (width > kMaxWidth || precision > kMaxWidth) incompatible(format);
        // Length letters are skipped because the argument carries its own kind and value.
        while (pos < len && (format[pos] == 'h' || format[pos] == 'l' || format[pos] == 'z' ||
                             format[pos] == 'j' || format[pos] == 'L' || format[pos] == 'q'))
            ++pos;
        if (pos >= len) invalidSpecifier('%');
        const char type = format[pos++];

        std::string field;
        bool numeric = false;
        switch (type) {
        case 'd':
        case 'D':
        case 'i':
        case 'I':
        case 'u':
        case 'U':
        case 'x':
        case 'X':
        case 'o':
        case 'O': {
            const FormatArg& a = takeArg();
            bool negative = false;
            uint64_t mag = 0;
            // Folding the case makes "%x" and "%X" the same; both print capital hex digits.
            const char t = static_cast<char>(type | 0x20);
            if (a.kind == FormatArg::Kind::Signed) {
                if (t == 'd' || t == 'i') {
                    negative = a.i < 0;
                    // Negating in unsigned arithmetic also works for the lowest 64-bit value,
                    // whose magnitude 2^63 does not fit the signed type.
                    mag = negative ? (~static_cast<uint64_t>(a.i) + 1) : static_cast<uint64_t>(a.i);
                } else {
                    mag = static_cast<uint64_t>(a.i);  // two's complement, as the 64-bit value is stored
                }
            } else if (a.kind == FormatArg::Kind::Unsigned) {
                mag = a.u;
            } else if (a.kind == FormatArg::Kind::Pointer && (t == 'x')) {
                mag = reinterpret_cast<uintptr_t>(a.p);
            } else {
                incompatible(format);
            }
            const unsigned base = (t == 'x') ? 16 : (t == 'o') ? 8 : 10;
            std::string d = digits(mag, base);
            // Precision is a minimum number of digits, not counting the sign: "%.5d" with -42
            // gives "-00042".
            if (precision >= 0 && static_cast<int64_t>(d.size()) < precision)
                d.insert(0, static_cast<size_t>(precision) - d.size(), '0');
            field = (negative                            ? "-"
                     : (plus && (t == 'd' || t == 'i'))  ? "+"
                     : (space && (t == 'd' || t == 'i')) ? " "
                                                         : "") +
                    d;
            numeric = precision < 0;  // C: an explicit precision turns the zero flag off
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'n':
        case 'N':
        case 'm':
        case 'M': {
            const FormatArg& a = takeArg();
            double v = 0;
            if (a.kind == FormatArg::Kind::Float)
                v = a.f;
            else if (a.kind == FormatArg::Kind::Signed)
                v = static_cast<double>(a.i);
            else if (a.kind == FormatArg::Kind::Unsigned)
                v = static_cast<double>(a.u);
            else
                incompatible(format);
            const char t = (type == 'F') ? 'f' : (type == 'N' || type == 'M') ? 'n' : type;
            field = formatFloat(v, t, static_cast<int>(precision));
            if (plus && v >= 0) field.insert(field.begin(), '+');
            // Infinities and NaN are padded with spaces even under the zero flag, so no zeros end
            // up in front of "Nan".
            numeric = std::isfinite(v);
            break;
        }
        case 's':
        case 'S': {
            const FormatArg& a = takeArg();
            if (a.kind != FormatArg::Kind::Text) incompatible(format);
            field = std::string(precision >= 0 ? cutUtf8(a.s, static_cast<size_t>(precision)) : a.s);
            break;
        }
        case 'c':
        case 'C': {
            const FormatArg& a = takeArg();
            if (a.kind == FormatArg::Kind::Text)
                field = std::string(a.s.substr(0, 1));
            else if (a.kind == FormatArg::Kind::Signed && a.i >= 0)
                appendUtf8(field, static_cast<uint32_t>(std::min<int64_t>(a.i, 0x10FFFF + 1)));
            else if (a.kind == FormatArg::Kind::Unsigned)
                appendUtf8(field, static_cast<uint32_t>(std::min<uint64_t>(a.u, 0x10FFFF + 1)));
            else
                incompatible(format);
            break;
        }
        case 'p':
        case 'P': {
            const FormatArg& a = takeArg();
            uint64_t v = 0;
            if (a.kind == FormatArg::Kind::Pointer)
                v = reinterpret_cast<uintptr_t>(a.p);
            else if (a.kind == FormatArg::Kind::Unsigned)
                v = a.u;
            else if (a.kind == FormatArg::Kind::Signed)
                v = static_cast<uint64_t>(a.i);
            else
                incompatible(format);
            field = digits(v, 16);
            // Pads to a fixed 16 digits, so 0x1F prints as "000000000000001F".
            field.insert(0, 16 - std::min<size_t>(16, field.size()), '0');
            break;
        }
        default: invalidSpecifier(type);
        }

        // Width is a minimum counted in bytes; a longer field is never cut. Left alignment wins
        // over the zero flag.
        if (width > 0 && static_cast<int64_t>(field.size()) < width) {
            const size_t pad = static_cast<size_t>(width) - field.size();
            if (left) {
                field.append(pad, ' ');
            } else if (zero && numeric) {
                // Zeros go after the sign: "%08.2f" with -3.14159 has the five-byte field "-3.14",
                // and three zeros make it "-0003.14".
                const size_t signLen =
                    (!field.empty() && (field[0] == '-' || field[0] == '+' || field[0] == ' ')) ? 1 : 0;
                field.insert(signLen, pad, '0');
            } else {
                field.insert(0, pad, ' ');
            }
        }
        out += field;
    }
    return out;
}

}  // namespace salvor
