#pragma once
// Checked access to bytes read from a disk. ByteView is a non-owning view with little- and big-endian
// getters at absolute offsets; a read past the end gives 0 and sets a sticky failure flag, so a parser
// reads a whole structure and checks ok() once. Bounds are tested as `ofs <= size && len <= size - ofs`,
// which cannot overflow. The checked arithmetic helpers are for values taken from a disk.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace salvor {

class ByteView {
public:
    ByteView() = default;
    ByteView(const void* data, size_t size)
        : fData(static_cast<const uint8_t*>(data)), fSize(data ? size : 0) {}
    ByteView(std::span<const uint8_t> s) : ByteView(s.data(), s.size()) {}
    ByteView(const std::vector<uint8_t>& v) : ByteView(v.data(), v.size()) {}
    explicit ByteView(std::string_view s) : ByteView(s.data(), s.size()) {}

    size_t size() const { return fSize; }
    const uint8_t* data() const { return fData; }
    bool empty() const { return fSize == 0; }
    // False once any read went past the end.
    bool ok() const { return !fFailed; }
    void resetFailure() const { fFailed = false; }

    bool has(uint64_t ofs, uint64_t len) const { return ofs <= fSize && len <= fSize - ofs; }

    // A view of [ofs, ofs + len); an out-of-range request gives an empty view and sets the failure flag.
    ByteView sub(uint64_t ofs, uint64_t len) const {
        if (!has(ofs, len)) {
            fFailed = true;
            return {};
        }
        return ByteView(fData + ofs, static_cast<size_t>(len));
    }
    ByteView from(uint64_t ofs) const { return ofs <= fSize ? sub(ofs, fSize - ofs) : sub(ofs, 0); }

    uint8_t u8(uint64_t ofs) const { return has(ofs, 1) ? fData[ofs] : fail<uint8_t>(); }
    uint16_t le16(uint64_t ofs) const { return get<uint16_t, false>(ofs); }
    uint32_t le24(uint64_t ofs) const {
        return has(ofs, 3)
                   ? uint32_t(fData[ofs]) | uint32_t(fData[ofs + 1]) << 8 | uint32_t(fData[ofs + 2]) << 16
                   : fail<uint32_t>();
    }
    uint32_t le32(uint64_t ofs) const { return get<uint32_t, false>(ofs); }
    uint64_t le48(uint64_t ofs) const {
        return has(ofs, 6) ? uint64_t(le32(ofs)) | uint64_t(le16(ofs + 4)) << 32 : fail<uint64_t>();
    }
    uint64_t le64(uint64_t ofs) const { return get<uint64_t, false>(ofs); }
    uint16_t be16(uint64_t ofs) const { return get<uint16_t, true>(ofs); }
    uint32_t be32(uint64_t ofs) const { return get<uint32_t, true>(ofs); }
    uint64_t be64(uint64_t ofs) const { return get<uint64_t, true>(ofs); }
    int8_t s8(uint64_t ofs) const { return static_cast<int8_t>(u8(ofs)); }
    int16_t sle16(uint64_t ofs) const { return static_cast<int16_t>(le16(ofs)); }
    int32_t sle32(uint64_t ofs) const { return static_cast<int32_t>(le32(ofs)); }
    int64_t sle64(uint64_t ofs) const { return static_cast<int64_t>(le64(ofs)); }

    // The bytes as text, as they stand (no NUL handling).
    std::string_view text(uint64_t ofs, uint64_t len) const {
        ByteView v = sub(ofs, len);
        return std::string_view(reinterpret_cast<const char*>(v.fData), v.fSize);
    }
    bool equals(uint64_t ofs, std::string_view bytes) const {
        return has(ofs, bytes.size()) && std::memcmp(fData + ofs, bytes.data(), bytes.size()) == 0;
    }
    // Copies len bytes to dst; false (and dst untouched) when they are not all there.
    bool copyTo(uint64_t ofs, void* dst, uint64_t len) const {
        if (!has(ofs, len)) {
            fFailed = true;
            return false;
        }
        if (len) std::memcpy(dst, fData + ofs, static_cast<size_t>(len));
        return true;
    }

private:
    template <class T> T fail() const {
        fFailed = true;
        return T{};
    }
    template <class T, bool BigEndian> T get(uint64_t ofs) const {
        if (!has(ofs, sizeof(T))) return fail<T>();
        T v = 0;
        for (size_t k = 0; k < sizeof(T); ++k) {
            const size_t shift = BigEndian ? (sizeof(T) - 1 - k) * 8 : k * 8;
            v |= static_cast<T>(static_cast<T>(fData[ofs + k]) << shift);
        }
        return v;
    }

    const uint8_t* fData = nullptr;
    size_t fSize = 0;
    mutable bool fFailed = false;
};

// Little-endian stores into a caller's buffer, for structures the program writes (partition tables, fixups).
inline void putLE16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void putLE32(uint8_t* p, uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = uint8_t(v >> (8 * k));
}
inline void putLE64(uint8_t* p, uint64_t v) {
    for (int k = 0; k < 8; ++k) p[k] = uint8_t(v >> (8 * k));
}
inline void putBE16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void putBE32(uint8_t* p, uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = uint8_t(v >> (8 * (3 - k)));
}

// Arithmetic on values from a disk: false on overflow, result untouched.
template <class T> bool checkedAdd(T a, T b, T& out) {
    T r;
    if (__builtin_add_overflow(a, b, &r)) return false;
    out = r;
    return true;
}
template <class T> bool checkedMul(T a, T b, T& out) {
    T r;
    if (__builtin_mul_overflow(a, b, &r)) return false;
    out = r;
    return true;
}
// Ceiling division; den must be non-zero.
constexpr uint64_t ceilDiv(uint64_t num, uint64_t den) {
    return num / den + (num % den != 0);
}
// True when [start, start + len) lies inside [0, limit).
constexpr bool rangeInside(uint64_t start, uint64_t len, uint64_t limit) {
    return start <= limit && len <= limit - start;
}

}  // namespace salvor
