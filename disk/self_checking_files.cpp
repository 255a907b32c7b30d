#include "disk/self_checking_files.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/crc32.h"

namespace salvor {

namespace {

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Where the bytes given end before the format does: a whole file that ends there is broken; of a file
// read in part, what was read holds, when anything of the format's body was read at all.
FileProof endOfBytes(bool whole, bool anyBody) {
    if (whole) return FileProof::broken;
    return anyBody ? FileProof::sound : FileProof::none;
}

// Chunks of length, type, data and a CRC over type and data, from the signature to IEND.
FileProof provePng(const uint8_t* d, size_t n, bool whole) {
    size_t at = 8;
    bool any = false;
    for (;;) {
        if (n - at < 12) return endOfBytes(whole, any);
        const uint32_t length = be32(d + at);
        if (length > 0x7FFFFFFFu) return FileProof::broken;
        for (size_t i = 4; i < 8; ++i) {
            const uint8_t c = d[at + i];
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return FileProof::broken;
        }
        if (length > n - at - 12) return endOfBytes(whole, any);
        if (crc32Of(d + at + 4, length + 4) != be32(d + at + 8 + length)) return FileProof::broken;
        any = true;
        const bool end = std::memcmp(d + at + 4, "IEND", 4) == 0;
        at += 12 + size_t{length};
        if (end) return FileProof::sound;
    }
}

// Segments from SOI to EOI; after each SOS, compressed data in which a 0xFF is followed by 0x00 (an
// escaped byte), by a restart marker of the next number, or starts the next marker.
FileProof proveJpeg(const uint8_t* d, size_t n, bool whole) {
    size_t at = 2;
    bool any = false;
    for (;;) {
        if (at >= n) return endOfBytes(whole, any);
        if (d[at] != 0xFF) return FileProof::broken;
        while (at < n && d[at] == 0xFF) ++at;  // fill bytes before a marker
        if (at >= n) return endOfBytes(whole, any);
        const uint8_t marker = d[at++];
        if (marker == 0xD9) return any ? FileProof::sound : FileProof::none;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // markers without a length
        if (marker < 0xC0 || marker == 0xD8) return FileProof::broken;
        if (n - at < 2) return endOfBytes(whole, any);
        const size_t length = size_t{d[at]} << 8 | d[at + 1];
        if (length < 2) return FileProof::broken;
        if (length > n - at) return endOfBytes(whole, any);
        at += length;
        any = true;
        if (marker != 0xDA) continue;
        uint8_t restart = 0;
        for (;;) {
            const void* ff = at < n ? std::memchr(d + at, 0xFF, n - at) : nullptr;
            if (!ff) return endOfBytes(whole, any);
            at = static_cast<size_t>(static_cast<const uint8_t*>(ff) - d);
            if (at + 1 >= n) return endOfBytes(whole, any);
            const uint8_t next = d[at + 1];
            if (next == 0x00) {
                at += 2;
            } else if (next >= 0xD0 && next <= 0xD7) {
                if (next != 0xD0 + restart) return FileProof::broken;
                restart = (restart + 1) & 7;
                at += 2;
            } else if (next == 0xFF) {
                ++at;
            } else {
                break;  // the next marker
            }
        }
    }
}

// The screen descriptor and its colour table, then extensions and images (each a chain of sub-blocks
// that ends with an empty one) up to the trailer.
FileProof proveGif(const uint8_t* d, size_t n, bool whole) {
    size_t at = 13;
    if (d[10] & 0x80) at += size_t{3} << ((d[10] & 7) + 1);
    bool any = false;
    for (;;) {
        if (at >= n) return endOfBytes(whole, any);
        const uint8_t introducer = d[at++];
        if (introducer == 0x3B) return FileProof::sound;
        if (introducer == 0x21) {
            if (at >= n) return endOfBytes(whole, any);
            ++at;  // the label
        } else if (introducer == 0x2C) {
            if (n - at < 10) return endOfBytes(whole, any);
            const uint8_t packed = d[at + 8];
            at += 9;
            if (packed & 0x80) at += size_t{3} << ((packed & 7) + 1);
            if (at >= n) return endOfBytes(whole, any);
            const uint8_t codeSize = d[at++];
            if (codeSize < 1 || codeSize > 11) return FileProof::broken;
        } else {
            return FileProof::broken;
        }
        for (;;) {
            if (at >= n) return endOfBytes(whole, any);
            const uint8_t size = d[at++];
            if (size == 0) break;
            at += size;
        }
        any = true;
    }
}

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Entries that inflate to more, or to more than the budget has left, are followed by their headers only:
// the check must stay quick.
constexpr uint32_t kMaxInflatedBytes = 16 << 20;

// Whether deflated data inflate to `size` bytes whose CRC is crc. Inflates size + 1 bytes at most (one
// more tells data that inflate to more than they declare); what it inflates is taken off the budget.
bool inflatesTo(const uint8_t* data, size_t length, uint32_t size, uint32_t crc, InflateBudget& budget) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    std::vector<uint8_t> out(64 << 10);
    uLong sum = crc32(0L, Z_NULL, 0);
    uint64_t total = 0;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(length);
    int status = Z_OK;
    while (status == Z_OK && total <= size) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(std::min<uint64_t>(out.size(), uint64_t{size} + 1 - total));
        const uInt room = z.avail_out;
        status = inflate(&z, Z_NO_FLUSH);
        const size_t produced = room - z.avail_out;
        sum = crc32(sum, out.data(), static_cast<uInt>(produced));
        total += produced;
        if (status == Z_BUF_ERROR && produced == 0) break;  // the input ended before the stream did
    }
    inflateEnd(&z);
    budget.left -= std::min(budget.left, total);
    budget.used += total;
    return status == Z_STREAM_END && total == size && static_cast<uint32_t>(sum) == crc;
}

// Local entries, each header followed by its data (stored: their CRC; deflated: the CRC of what they
// inflate to), one after the other up to the central directory.
FileProof proveZip(const uint8_t* d, size_t n, bool whole, InflateBudget& budget) {
    size_t at = 0;
    bool any = false;
    for (;;) {
        if (n - at < 4) return endOfBytes(whole, any);
        const uint32_t signature = le32(d + at);
        if (signature == 0x02014b50 || signature == 0x06054b50)
            return any ? FileProof::sound : FileProof::none;
        if (signature != 0x04034b50) return FileProof::broken;
        if (n - at < 30) return endOfBytes(whole, any);
        const uint16_t flags = le16(d + at + 6), method = le16(d + at + 8);
        const uint32_t crc = le32(d + at + 14), packed = le32(d + at + 18), size = le32(d + at + 22);
        const size_t header = 30 + size_t{le16(d + at + 26)} + le16(d + at + 28);
        // Sizes that follow the data, or that need the 64-bit fields: the entries cannot be followed on.
        if ((flags & 8) || packed == 0xFFFFFFFFu || size == 0xFFFFFFFFu)
            return any ? FileProof::sound : FileProof::none;
        if (header > n - at || packed > n - at - header) return endOfBytes(whole, any);
        const uint8_t* data = d + at + header;
        if (!(flags & 1)) {  // an encrypted entry's CRC is over what it decrypts to
            if (method == 0 && (packed != size || crc32Of(data, packed) != crc)) return FileProof::broken;
            if (method == 8 && size <= kMaxInflatedBytes && size < budget.left &&
                !inflatesTo(data, packed, size, crc, budget))
                return FileProof::broken;
        }
        any = true;
        at += header + packed;
    }
}

enum class Kind { none, png, jpeg, gif, zip };

Kind kindOf(const uint8_t* d, size_t n) {
    static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (n >= 8 && std::memcmp(d, kPng, 8) == 0) return Kind::png;
    if (n >= 4 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return Kind::jpeg;
    if (n >= 13 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0)) return Kind::gif;
    if (n >= 4 && std::memcmp(d, "PK\3\4", 4) == 0) return Kind::zip;
    return Kind::none;
}

}  // namespace

NamedFormat formatNamedBy(std::string_view extension) {
    std::string lower(extension);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static constexpr std::string_view kSelfChecking[] = {"jpg",  "jpe",  "jpeg", "png", "gif", "zip", "docx",
                                                         "xlsx", "pptx", "odt",  "ods", "odp", "jar", "epub"};
    static constexpr std::string_view kText[] = {"txt", "csv", "log",  "htm", "html",
                                                 "xml", "md",  "json", "ini", "cfg"};
    if (std::find(std::begin(kSelfChecking), std::end(kSelfChecking), lower) != std::end(kSelfChecking))
        return NamedFormat::selfChecking;
    if (std::find(std::begin(kText), std::end(kText), lower) != std::end(kText)) return NamedFormat::text;
    return NamedFormat::any;
}

bool isText(std::span<const uint8_t> data) {
    size_t controls = 0;
    for (const uint8_t b : data)
        if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f') || b == 0x7F) ++controls;
    return !data.empty() && controls * 100 <= data.size();
}

bool isSelfCheckingFormat(std::span<const uint8_t> head) {
    return kindOf(head.data(), head.size()) != Kind::none;
}

FileProof proveFileFormat(std::span<const uint8_t> data, uint64_t fileSize, InflateBudget* budget) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(data.size(), fileSize));
    const bool whole = data.size() >= fileSize;
    const uint8_t* d = data.data();
    switch (kindOf(d, n)) {
    case Kind::png: return provePng(d, n, whole);
    case Kind::jpeg: return proveJpeg(d, n, whole);
    case Kind::gif: return proveGif(d, n, whole);
    case Kind::zip: {
        InflateBudget own{uint64_t{kMaxInflatedBytes} + 1};
        return proveZip(d, n, whole, budget ? *budget : own);
    }
    case Kind::none: break;
    }
    return FileProof::none;
}

}  // namespace salvor
