#pragma once
// The toolkit-free half of the byte viewers: one page of a 64-bit stream as rows of 16 bytes (HexPage),
// the chunked pattern search over a stream, the parsing of a typed search text, and the line layout of
// the text, binary and UTF-16 views. The stream is never held whole: a page is read when it is shown.
// Everything here runs on the thread that owns the stream.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/stream.h"

namespace salvor {

constexpr int64_t kHexRowBytes = 16;
// The search reads this much at a time; a pattern may be at most half of it.
constexpr int64_t kSearchChunkBytes = 512 * 1024;
constexpr size_t kMaxSearchPatternBytes = 64 * 1024;

enum class HexCell { Byte, PastEnd, Unreadable };

class HexPage {
public:
    // The stream is not owned; nullptr empties the page. Shows offset 0.
    void setStream(TStream* stream);
    TStream* stream() const { return fStream; }
    int64_t streamSize() const { return fSize; }

    // Rows shown per page (at least 1); the page at the current top is read again.
    void setRowCount(int32_t rows);
    int32_t rowCount() const { return fRows; }
    int64_t pageBytes() const { return int64_t{fRows} * kHexRowBytes; }
    int64_t topOffset() const { return fTop; }
    // The top of the last page, whose last row holds the stream's last byte.
    int64_t maxTopOffset() const;
    // Rows the whole stream takes; the last one may be partial.
    int64_t streamRowCount() const { return (fSize + kHexRowBytes - 1) / kHexRowBytes; }

    // Reads the page whose top is the offset, clamped to 0..maxTopOffset() and rounded down to a row.
    void loadPage(int64_t offset);
    void reload() { loadPage(fTop); }
    // Loads the page holding the offset unless it is shown already.
    void showOffset(int64_t offset);
    // The offset within the stream nearest to the given one; -1 for an empty stream.
    int64_t clampOffset(int64_t offset) const;

    int64_t rowOffset(int32_t row) const { return fTop + int64_t{row} * kHexRowBytes; }
    // Bytes of the stream in the row: 16, fewer in the last row, 0 past the end.
    int32_t rowBytes(int32_t row) const;
    bool rowReadable(int32_t row) const;
    HexCell cell(int32_t row, int32_t k) const;
    uint8_t byteAt(int32_t row, int32_t k) const;
    // The byte at a stream offset when it is on the page and was read.
    bool pageByte(int64_t offset, uint8_t& value) const;

    std::string hexOffsetText(int32_t row) const;        // "        1000h"
    std::string decOffsetText(int32_t row) const;        // "           4096d"
    std::string hexText(int32_t row, int32_t k) const;   // "4F", "##" past the end, "??" unreadable
    std::string charText(int32_t row, int32_t k) const;  // printable ASCII, "." for others
    // The page as lines of text: offsets, hex and characters.
    std::string dumpText() const;

    // The scroll bar's int range stands for the tops 0..maxTopOffset().
    int32_t scrollValueFor(int64_t top, int32_t maximum) const;
    int64_t topForScrollValue(int32_t value, int32_t maximum) const;

    // How many times a page was read from the stream.
    uint64_t pageReads() const { return fPageReads; }

private:
    TStream* fStream = nullptr;
    int64_t fSize = 0;
    int32_t fRows = 1;
    int64_t fTop = 0;
    std::vector<uint8_t> fBytes;
    std::vector<bool> fRowReadable;
    uint64_t fPageReads = 0;
};

// --- search ---

struct SearchOutcome {
    int64_t position = 0;         // where a continued search goes on
    bool finished = false;        // the data ran out
    int64_t unreadableBytes = 0;  // skipped because the stream could not read them
};

// Finds every occurrence of the pattern at or after `from`, each reported once, overlapping ones
// included. With an alignment of 0 or more (and a block size above 0) an occurrence counts only where it
// starts at that offset within a block. `found` gets each start offset, `progress` the position after
// each chunk; both run on the calling thread. Stops at the end or as soon as `stop` is set.
SearchOutcome searchStream(TStream& stream, const std::vector<uint8_t>& pattern, int64_t from,
                           int64_t blockSize, int64_t alignment, const std::atomic<bool>& stop,
                           const std::function<void(int64_t offset)>& found,
                           const std::function<void(int64_t position)>& progress);

struct SearchRequest {
    std::vector<uint8_t> pattern;
    int64_t alignment = -1;  // -1: any offset
    char wrongChar = 0;      // a hex text holding something else than hex digits, blanks and ":"
};

// A typed search text. Hex: digits in pairs, blanks skipped, a trailing odd digit ignored, and ":n" after
// the digits gives the offset within each block. Text: the UTF-8 bytes as they stand, every character
// included; its offset within a block comes only from the separate field.
SearchRequest parseSearchText(const std::string& text, bool hex);

// --- text views ---

enum class ViewMode { Text = 0, Binary = 1, Hex = 2, Unicode = 3 };

struct TextLine {
    int64_t offset = 0;  // stream offset of the line's first byte
    std::string text;    // UTF-8, control characters shown as "."
};

// Lays out the bytes read at baseOffset as lines of at most `columns` characters. Text: UTF-8 split at
// LF (a CR before it dropped), invalid bytes shown as U+FFFD. Unicode: UTF-16 (little-endian unless
// bigEndian) split at U+000A. Binary: `columns` bytes a line. A line cut by the end of the bytes is
// kept only when atEnd says the stream ends there.
std::vector<TextLine> layoutLines(const uint8_t* data, size_t count, int64_t baseOffset, ViewMode mode,
                                  int32_t columns, size_t maxLines, bool atEnd, bool bigEndian = false);

}  // namespace salvor
