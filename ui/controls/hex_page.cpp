/*
 * Reads one page of a stream into memory and renders it as offsets, hex and characters; it also
 * searches a stream for bytes, parses typed search text and lays raw bytes out as lines. HexPage
 * takes the stream's size in setStream, and page changes go through loadPage, which clamps the
 * top, fills the buffer and marks rows that failed. The text methods work from that buffer and ask
 * cell() what a position holds. The search, parser and line layout keep no state between calls,
 * but a search moves the stream's position.
 */
#include "ui/controls/hex_page.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/utf8.h"

namespace salvor {

namespace {

// Rounds down only for values of 0 or more, which both callers pass: 37 with unit 16 gives 32, but
// -5 would give 0.
int64_t alignDown(int64_t value, int64_t unit) {
    return value - value % unit;
}

constexpr uint32_t kReplacement = 0xFFFD;

// One UTF-8 character at data[i]: its code point and length; an invalid or cut sequence is one byte of
// U+FFFD. `cut` tells that the sequence runs past the bytes given.
uint32_t decodeUtf8(const uint8_t* data, size_t count, size_t i, size_t& length, bool& cut) {
    cut = false;
    const uint8_t b = data[i];
    length = 1;
    if (b < 0x80) return b;
    size_t need = 0;
    uint32_t cp = 0;
    if ((b & 0xE0) == 0xC0)
        need = 1, cp = b & 0x1F;
    else if ((b & 0xF0) == 0xE0)
        need = 2, cp = b & 0x0F;
    else if ((b & 0xF8) == 0xF0)
        need = 3, cp = b & 0x07;
    else
        return kReplacement;
    // Tested before the continuation bytes, so a sequence that would pass the end counts as cut
    // whatever follows its first byte. length stays 1 on failure, so the caller retries one byte
    // on.
    if (i + need >= count) {
        cut = true;
        return kReplacement;
    }
    for (size_t j = 1; j <= need; ++j) {
        if ((data[i + j] & 0xC0) != 0x80) return kReplacement;
        cp = (cp << 6) | (data[i + j] & 0x3F);
    }
    // Indexed by the number of continuation bytes, kMin refuses overlong forms: C0 80 decodes to
    // 0, below 0x80. E2 82 AC passes: 2, then 0x82, then 0x20AC, which is above 0x800.
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
    length = need + 1;
    return cp;
}

bool shownAsIs(uint32_t cp) {
    return cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp < 0xA0);
}

}  // namespace

// --- page ---

void HexPage::setStream(TStream* stream) {
    // The size is taken once here and stays in use until the next setStream; reload() does not ask
    // for it again.
    fStream = stream;
    fSize = stream ? std::max<int64_t>(0, stream->getSize()) : 0;
    fTop = 0;
    loadPage(0);
}

void HexPage::setRowCount(int32_t rows) {
    fRows = std::max(1, rows);
    loadPage(fTop);
}

int64_t HexPage::maxTopOffset() const {
    // Example: 1000 bytes take 63 rows, so with 10 rows a page the last top is 63 * 16 - 160 = 848
    // and its last row starts at 992. A stream shorter than a page gives 0.
    return std::max<int64_t>(0, streamRowCount() * kHexRowBytes - pageBytes());
}

void HexPage::loadPage(int64_t offset) {
    fTop = alignDown(std::clamp<int64_t>(offset, 0, maxTopOffset()), kHexRowBytes);
    // Both buffers are sized before the early return, so the accessors can index them for an empty
    // page as well. Rows begin as readable; only the row-by-row pass below clears the flag.
    fBytes.assign(static_cast<size_t>(pageBytes()), 0);
    fRowReadable.assign(static_cast<size_t>(fRows), true);
    if (!fStream || fTop >= fSize) return;
    ++fPageReads;
    const int64_t want = std::min(fSize - fTop, pageBytes());
    int64_t got = 0;
    if (fStream->Seek(fTop, SeekOrigin::Beginning) == fTop)
        got = std::max<int64_t>(0, fStream->Read(fBytes.data(), want));
    if (got >= want) return;
    // Something failed: read the rest row by row, so that only the rows that cannot be read say so and no
    // byte of an earlier page is shown in their place.
    for (int32_t row = static_cast<int32_t>(got / kHexRowBytes); row < fRows; ++row) {
        const int64_t n = rowBytes(row);
        if (n == 0) break;
        uint8_t* dest = fBytes.data() + int64_t{row} * kHexRowBytes;
        std::memset(dest, 0, kHexRowBytes);
        const bool ok = fStream->Seek(rowOffset(row), SeekOrigin::Beginning) == rowOffset(row) &&
                        fStream->Read(dest, n) == n;
        if (!ok) {
            std::memset(dest, 0, kHexRowBytes);
            fRowReadable[static_cast<size_t>(row)] = false;
        }
    }
}

void HexPage::showOffset(int64_t offset) {
    // An offset off the page lands about mid-page rather than at its top; near either end of the
    // stream loadPage clamps the negative or too large result.
    if (offset < fTop || offset >= fTop + pageBytes()) loadPage(offset - pageBytes() / 2);
}

int64_t HexPage::clampOffset(int64_t offset) const {
    if (fSize <= 0) return -1;
    return std::clamp<int64_t>(offset, 0, fSize - 1);
}

int32_t HexPage::rowBytes(int32_t row) const {
    const int64_t at = rowOffset(row);
    if (row < 0 || row >= fRows || at >= fSize) return 0;
    return static_cast<int32_t>(std::min(kHexRowBytes, fSize - at));
}

bool HexPage::rowReadable(int32_t row) const {
    return row >= 0 && row < fRows && fRowReadable[static_cast<size_t>(row)];
}

HexCell HexPage::cell(int32_t row, int32_t k) const {
    // The end is tested first because rows past it keep their readable flag.
    if (k < 0 || k >= rowBytes(row)) return HexCell::PastEnd;
    return rowReadable(row) ? HexCell::Byte : HexCell::Unreadable;
}

uint8_t HexPage::byteAt(int32_t row, int32_t k) const {
    // 0 also stands for a cell with no byte, so use cell() or pageByte() where a real zero must be
    // told apart.
    if (cell(row, k) != HexCell::Byte) return 0;
    return fBytes[static_cast<size_t>(int64_t{row} * kHexRowBytes + k)];
}

bool HexPage::pageByte(int64_t offset, uint8_t& value) const {
    if (offset < fTop || offset >= fTop + pageBytes()) return false;
    const auto row = static_cast<int32_t>((offset - fTop) / kHexRowBytes);
    const auto k = static_cast<int32_t>((offset - fTop) % kHexRowBytes);
    if (cell(row, k) != HexCell::Byte) return false;
    value = byteAt(row, k);
    return true;
}

std::string HexPage::hexOffsetText(int32_t row) const {
    char text[32];
    std::snprintf(text, sizeof text, "%12" PRIX64 "h", static_cast<uint64_t>(rowOffset(row)));
    return text;
}

std::string HexPage::decOffsetText(int32_t row) const {
    char text[32];
    std::snprintf(text, sizeof text, "%15" PRId64 "d", rowOffset(row));
    return text;
}

std::string HexPage::hexText(int32_t row, int32_t k) const {
    switch (cell(row, k)) {
    case HexCell::PastEnd: return "##";
    case HexCell::Unreadable: return "??";
    case HexCell::Byte: break;
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const uint8_t b = byteAt(row, k);
    return {kDigits[b >> 4], kDigits[b & 15]};
}

std::string HexPage::charText(int32_t row, int32_t k) const {
    switch (cell(row, k)) {
    case HexCell::PastEnd: return "#";
    case HexCell::Unreadable: return "?";
    case HexCell::Byte: break;
    }
    const uint8_t b = byteAt(row, k);
    return std::string(1, b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.');
}

std::string HexPage::dumpText() const {
    std::string out;
    // max(fSize, 1) lets row 0 through for an empty stream, so the dump is then one line of "##"
    // cells instead of nothing. Rows wholly past the end are left out.
    for (int32_t row = 0; row < fRows && rowOffset(row) < std::max<int64_t>(fSize, 1); ++row) {
        out += hexOffsetText(row) + " " + decOffsetText(row) + " ";
        for (int32_t k = 0; k < kHexRowBytes; ++k) out += hexText(row, k) + " ";
        out += " ";
        for (int32_t k = 0; k < kHexRowBytes; ++k) out += charText(row, k);
        out += "\n";
    }
    return out;
}

int32_t HexPage::scrollValueFor(int64_t top, int32_t maximum) const {
    const int64_t maxTop = maxTopOffset();
    if (maxTop <= 0 || maximum <= 0) return 0;
    const long double ratio = static_cast<long double>(top) / static_cast<long double>(maxTop);
    return static_cast<int32_t>(std::llround(std::clamp<long double>(ratio, 0, 1) * maximum));
}

int64_t HexPage::topForScrollValue(int32_t value, int32_t maximum) const {
    const int64_t maxTop = maxTopOffset();
    if (maxTop <= 0 || maximum <= 0 || value <= 0) return 0;
    // The end is returned as it is, so that rounding cannot keep the last page out of reach.
    if (value >= maximum) return maxTop;
    // In floating point, since maxTop * value could overflow int64 on a huge stream. With maxTop
    // 848 and maximum 65535, value 32768 gives 424 and aligns to 416; scrollValueFor(416) gives
    // 32149, so the two methods are not exact inverses.
    const long double top = static_cast<long double>(maxTop) * value / maximum;
    return alignDown(static_cast<int64_t>(top), kHexRowBytes);
}

// --- search ---

SearchOutcome searchStream(TStream& stream, const std::vector<uint8_t>& pattern, int64_t from,
                           int64_t blockSize, int64_t alignment, const std::atomic<bool>& stop,
                           const std::function<void(int64_t)>& found,
                           const std::function<void(int64_t)>& progress) {
    SearchOutcome out;
    const int64_t size = std::max<int64_t>(0, stream.getSize());
    const auto len = static_cast<int64_t>(pattern.size());
    out.position = from < 0 || from >= size ? 0 : from;
    // The length limit keeps a pattern well below kSearchChunkBytes, so a full chunk can hold it
    // and the step got - len + 1 below is at least 1. A refused pattern comes back as finished
    // with nothing found.
    if (pattern.empty() || pattern.size() > kMaxSearchPatternBytes) {
        out.finished = true;
        return out;
    }
    const bool aligned = alignment >= 0 && blockSize > 0;
    std::vector<uint8_t> chunk(static_cast<size_t>(kSearchChunkBytes));
    while (!stop.load()) {
        const int64_t want = std::min(kSearchChunkBytes, size - out.position);
        if (want < len) {
            out.position = size;
            out.finished = true;
            break;
        }
        int64_t got = 0;
        if (stream.Seek(out.position, SeekOrigin::Beginning) == out.position)
            got = std::max<int64_t>(0, stream.Read(chunk.data(), want));
        if (got < len) {
            // An unreadable stretch: step over it, keeping the overlap that a match across it would need.
            out.unreadableBytes += want;
            out.position += want;
            if (progress) progress(out.position);
            continue;
        }
        // Starts in [position, position + got - len] belong to this chunk; the next chunk begins right
        // after, so each start is looked at once and matches across the border are whole in one chunk.
        const uint8_t* begin = chunk.data();
        const uint8_t* end = chunk.data() + got;
        // stop is looked at between matches and between chunks, not inside std::search. Moving on
        // by one byte finds overlapping matches: AA AA in AA AA AA is found at 0 and 1.
        for (const uint8_t* at = begin; !stop.load();) {
            at = std::search(at, end, pattern.begin(), pattern.end());
            if (at == end) break;
            const int64_t offset = out.position + (at - begin);
            if (!aligned || offset % blockSize == alignment) {
                if (found) found(offset);
            }
            ++at;
        }
        // position stays at the start of the stopped chunk, so a search continued from it goes
        // through that chunk again, including matches already reported.
        if (stop.load()) break;
        // A pattern of 4 bytes in a full chunk of 524288 moves on 524285, so the last 3 bytes are
        // read again as the possible start of a match.
        out.position += got - len + 1;
        if (got < want) {
            // A short read in the middle: what came was searched, skip what did not.
            out.unreadableBytes += want - got;
            out.position += want - got;
        }
        if (out.position + len > size) {
            out.position = size;
            out.finished = true;
        }
        if (progress) progress(out.position);
        if (out.finished) break;
    }
    return out;
}

SearchRequest parseSearchText(const std::string& text, bool hex) {
    SearchRequest request;
    if (!hex) {
        request.pattern.assign(text.begin(), text.end());
        return request;
    }
    std::string digits;
    size_t i = 0;
    // Pairs form across blanks: "4 F5 1" gives 4F 51. A wrong character clears the pattern, so the
    // part before it is not searched for by mistake.
    for (; i < text.size(); ++i) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
        if (c == ':') break;
        if (c == ' ') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            request.wrongChar = text[i];
            request.pattern.clear();
            return request;
        }
        digits += c;
        if (digits.size() % 2 == 0)
            request.pattern.push_back(
                static_cast<uint8_t>(std::stoi(digits.substr(digits.size() - 2), nullptr, 16)));
    }
    // The first ":" whose rest is a whole number gives the offset within each block.
    for (; i < text.size(); i = text.find(':', i + 1)) {
        // "4F:x:16" first tries "x:16", which is no number, then "16", which is taken. strtoll
        // saturates on overflow, so a huge number fails the INT32_MAX test.
        const std::string rest = text.substr(i + 1);
        if (rest.empty()) break;
        char* end = nullptr;
        const long long value = std::strtoll(rest.c_str(), &end, 10);
        if (end && *end == '\0' && value >= 0 && value <= INT32_MAX) {
            request.alignment = value;
            break;
        }
    }
    return request;
}

// --- text views ---

std::vector<TextLine> layoutLines(const uint8_t* data, size_t count, int64_t baseOffset, ViewMode mode,
                                  int32_t columns, size_t maxLines, bool atEnd, bool bigEndian) {
    std::vector<TextLine> lines;
    // A column count of 0 would take no bytes per line and add empty lines until maxLines.
    columns = std::max(1, columns);
    size_t i = 0;
    while (i < count && lines.size() < maxLines) {
        TextLine line;
        line.offset = baseOffset + static_cast<int64_t>(i);
        int32_t chars = 0;
        bool complete = false;
        if (mode == ViewMode::Binary || mode == ViewMode::Hex) {
            const size_t n = std::min<size_t>(static_cast<size_t>(columns), count - i);
            for (size_t j = 0; j < n; ++j) {
                const uint8_t b = data[i + j];
                line.text += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
            }
            complete = n == static_cast<size_t>(columns) || atEnd;
            i += n;
        } else if (mode == ViewMode::Text) {
            while (i < count && chars < columns) {
                if (data[i] == '\n') {
                    ++i;
                    complete = true;
                    break;
                }
                if (data[i] == '\r' && i + 1 < count && data[i + 1] == '\n') {
                    i += 2;
                    complete = true;
                    break;
                }
                size_t length = 1;
                bool cut = false;
                const uint32_t cp = decodeUtf8(data, count, i, length, cut);
                // With more data to come the next bytes may complete the sequence, so the line is
                // left incomplete; at the stream's end the byte is shown as U+FFFD.
                if (cut && !atEnd) break;
                appendUtf8(line.text, shownAsIs(cp) ? cp : '.');
                i += length;
                ++chars;
            }
            if (chars == columns) complete = true;
            if (i >= count && atEnd) complete = true;
        } else {  // UTF-16
            auto unit = [&](size_t at) -> uint32_t {
                return bigEndian ? (uint32_t{data[at]} << 8) | data[at + 1]
                                 : (uint32_t{data[at + 1]} << 8) | data[at];
            };
            while (i + 1 < count && chars < columns) {
                uint32_t cp = unit(i);
                size_t length = 2;
                if (cp == 0x0A) {
                    i += 2;
                    complete = true;
                    break;
                }
                if (cp == 0x0D && i + 3 < count && unit(i + 2) == 0x0A) {
                    i += 4;
                    complete = true;
                    break;
                }
                if (cp >= 0xD800 && cp < 0xDC00) {
                    if (i + 3 >= count && !atEnd) break;
                    const uint32_t low = i + 3 < count ? unit(i + 2) : 0;
                    if (low >= 0xDC00 && low < 0xE000) {
                        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. An unpaired half
                        // takes 2 bytes and shows as U+FFFD, and the unit after it is read on its
                        // own.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        length = 4;
                    } else {
                        cp = kReplacement;
                    }
                } else if (cp >= 0xDC00 && cp < 0xE000) {
                    cp = kReplacement;
                }
                appendUtf8(line.text, shownAsIs(cp) ? cp : '.');
                i += length;
                ++chars;
            }
            if (chars == columns) complete = true;
            // A single byte left over is skipped by setting i to count; otherwise the outer loop
            // would add empty lines until maxLines.
            if (i + 1 >= count && atEnd) {
                complete = true;
                i = count;
            }
        }
        if (!complete) break;
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace salvor
