#pragma once
// The program's one printf-like formatter, with the semantics of the classic Pascal Format:
//   %[index:][flags][width][.precision][length]type
//   index     "%1:s" takes argument 1; later specifiers without an index go on from there
//   flags     "-" left-aligns in the width; "0" pads numbers with zeros
//   width, precision: digits or "*" (taken from the next argument, which must be an integer)
//   length    h, l, ll, z, j, L and q are accepted and ignored: every integer is 64-bit here
//   type      d i  signed decimal (precision: minimum digits)
//             u    unsigned decimal
//             x X  hexadecimal, always in upper-case letters, as the Pascal formatter writes it
//             o    octal
//             f F  fixed point, 2 decimals unless a precision is given
//             n m  fixed point with thousands separators, 2 decimals unless a precision is given
//             e E  scientific; g G general
//             s    text (precision: at most that many bytes, never cutting a UTF-8 sequence)
//             c    one character (an integer code point or the first byte of a text)
//             p    pointer as upper-case hexadecimal, 16 digits
//   %%        a percent sign
// Arguments are checked against their specifiers: a text for %d, a number for %s, a missing argument or
// an unknown type raises EConvertError. Nothing is ever handed to C's varargs printf, so a format that
// came from a file or a setting cannot read or write memory: at worst it raises. The decimal separator is
// always ".", whatever the locale.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/exception.h"

namespace salvor {

struct FormatArg {
    enum class Kind { Signed, Unsigned, Float, Text, Pointer };
    Kind kind = Kind::Signed;
    int64_t i = 0;
    uint64_t u = 0;
    double f = 0;
    const void* p = nullptr;
    std::string_view s;
};

template <class T> FormatArg makeFormatArg(const T& v) {
    using D = std::decay_t<T>;
    FormatArg a;
    if constexpr (std::is_array_v<T> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>) {
        // A char array need not hold a NUL (a name field copied from a disk): stop at its end.
        constexpr size_t n = std::extent_v<T>;
        const char* end = std::char_traits<char>::find(v, n, '\0');
        a.kind = FormatArg::Kind::Text;
        a.s = std::string_view(v, end ? static_cast<size_t>(end - v) : n);
    } else if constexpr (std::is_same_v<D, bool>) {
        static_assert(!std::is_same_v<D, bool>, "format a bool as text or as an integer explicitly");
    } else if constexpr (std::is_same_v<D, char>) {
        a.kind = FormatArg::Kind::Text;
        a.s = std::string_view(&v, 1);
    } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
        a.kind = FormatArg::Kind::Signed;
        a.i = static_cast<int64_t>(v);
    } else if constexpr (std::is_integral_v<D>) {
        a.kind = FormatArg::Kind::Unsigned;
        a.u = static_cast<uint64_t>(v);
    } else if constexpr (std::is_floating_point_v<D>) {
        a.kind = FormatArg::Kind::Float;
        a.f = static_cast<double>(v);
    } else if constexpr (std::is_null_pointer_v<D>) {
        a.kind = FormatArg::Kind::Pointer;
    } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
        a.kind = FormatArg::Kind::Text;
        a.s = v ? std::string_view(v) : std::string_view();
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        a.kind = FormatArg::Kind::Text;
        a.s = std::string_view(v);
    } else if constexpr (std::is_pointer_v<D>) {
        a.kind = FormatArg::Kind::Pointer;
        a.p = static_cast<const void*>(v);
    } else if constexpr (std::is_enum_v<D>) {
        static_assert(!std::is_enum_v<D>, "cast an enumeration to an integer or give its name as text");
    } else {
        static_assert(std::is_floating_point_v<D>, "this type cannot be formatted");
    }
    return a;
}

// Formats with a prepared argument list; raises EConvertError on a mismatch.
std::string FormatArgs(std::string_view format, std::span<const FormatArg> args);

template <class... Args> std::string Format(std::string_view format, const Args&... args) {
    const std::array<FormatArg, sizeof...(Args)> list{makeFormatArg(args)...};
    return FormatArgs(format, std::span<const FormatArg>(list.data(), list.size()));
}

}  // namespace salvor
