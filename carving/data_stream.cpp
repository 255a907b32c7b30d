#include "carving/data_stream.h"

#include <algorithm>
#include <cstring>

#include "core/byte_view.h"
#include "core/logger.h"

namespace salvor {

namespace {

// The streams' lines go to the process logger as they are, without the class prefix of TBaseObject::log.
template <class... Args> void streamLog(TLogLevel level, std::string_view format, const Args&... args) {
    Logger().LogFmt(level, format, args...);
}

// getData takes a signed count; below 0 is "zero or negative", above 32 bits is cut to a count that the
// parameter check refuses just as well.
uint32_t accessCount(int64_t count) {
    if (count < 0) return 0;
    return static_cast<uint32_t>(std::min<int64_t>(count, UINT32_MAX));
}

}  // namespace

// --- TDataStream ---

uint32_t TDataStream::Read(int64_t count, uint8_t* dest) {
    if (static_cast<uint64_t>(count) > kMaxAccess) {
        streamLog(TLogLevel::Error, "TDataStream.Read error: parameter mismatch (cnt=%d)", count);
        return 0;
    }
    if (count == 0) {
        streamLog(TLogLevel::Error, "TDataStream.Read error reading: count is negative or zero!");
        return 0;
    }
    if (!dest) {
        streamLog(TLogLevel::Error, "TDataStream.Read error: parameter mismatch (cnt=%d)", count);
        return 0;
    }
    const uint64_t size = getSize();
    const uint64_t position = getPosition();
    const uint64_t left = position < size ? size - position : 0;
    if (left < static_cast<uint64_t>(count)) {
        streamLog(TLogLevel::Error, "TDataStream.Read error: cannot read after stream end");
        count = static_cast<int64_t>(left);
        if (count == 0) return 0;
    }
    if (OnRead) OnRead(this, static_cast<uint32_t>(count), position);
    return readImpl(static_cast<uint32_t>(count), dest);
}

std::span<const uint8_t> TDataStream::getData(int64_t count) {
    const uint32_t n = accessCount(count);
    if (OnRead) OnRead(this, n, getPosition());
    return getDataImpl(n);
}

// --- TDiskDataStream ---

TDiskDataStream::TDiskDataStream(TCachedDisk* disk) : fDisk(disk) {
    refreshSize();
}

TDiskDataStream::~TDiskDataStream() = default;

void TDiskDataStream::refreshSize() {
    uint64_t size = 0;
    if (fDisk && !checkedMul(fDisk->getBlockCount(), fDisk->getBlockSize(), size)) size = 0;
    fSize = size;
    const uint64_t blockSize = fDisk ? fDisk->getBlockSize() : 0;
    if (!fDisk || !checkedMul<uint64_t>(fDisk->blocksPerRead(), blockSize, fLineBytes)) fLineBytes = 0;
}

uint32_t TDiskDataStream::getBlockSize() {
    return fDisk ? static_cast<uint32_t>(fDisk->getBlockSize()) : 0;
}

uint64_t TDiskDataStream::getSize() {
    return fSize;
}

bool TDiskDataStream::open(int) {
    // The scanned disk is only ever read.
    if (!fDisk || !fDisk->open(false)) return false;
    refreshSize();
    return true;
}

void TDiskDataStream::close() {
    dropLent();
    if (fDisk) fDisk->close();
}

bool TDiskDataStream::seek(int origin, int64_t offset) {
    uint64_t target = 0;
    switch (origin) {
    case kFromStart: target = static_cast<uint64_t>(offset); break;
    case kFromCurrent: target = fPosition + static_cast<uint64_t>(offset); break;
    case kFromEnd: target = fSize - static_cast<uint64_t>(offset); break;
    default: return false;
    }
    // A position before 0 wraps to a large value and fails here with one past the end.
    if (target >= fSize) {
        streamLog(TLogLevel::Error, ">>>>>> ComfortDataStream error seeking");
        return false;
    }
    fPosition = target;
    return true;
}

void TDiskDataStream::dropLent() {
    fWindow.release();
    fLentData = nullptr;
    fLentStart = 0;
    fLentEnd = 0;
}

bool TDiskDataStream::fetch(uint32_t count) {
    // A small access borrows the rest of its cache line, so that the accesses after it are answered
    // from the bytes lent here without asking the cache again.
    uint64_t want = count;
    if (count < kLendAhead && fLineBytes > 0) {
        const uint64_t lineLeft = fLineBytes - fPosition % fLineBytes;
        want = std::max<uint64_t>(count, std::min({lineLeft, fSize - fPosition, uint64_t{kMaxReadBytes}}));
    }
    if (!fDisk || !fDisk->getOfsData(static_cast<uint32_t>(want), fWindow, fPosition)) {
        dropLent();
        return false;
    }
    fLentData = fWindow.data();
    fLentStart = fWindow.offset();
    fLentEnd = fLentStart + fWindow.size();
    return true;
}

uint32_t TDiskDataStream::readImpl(uint32_t count, uint8_t* dest) {
    if (count > kMaxAccess) {
        streamLog(TLogLevel::Error, "TDiskDataStream.Read error: parameter mismatch (cnt=%d)", count);
        return 0;
    }
    if (count == 0) {
        streamLog(TLogLevel::Error, "TDiskDataStream.Read error reading: count is negative or zero!");
        return 0;
    }
    const uint64_t left = fPosition < fSize ? fSize - fPosition : 0;
    if (left < count) {
        streamLog(TLogLevel::Error, "TDiskDataStream.Read error: cannot read after file end");
        count = static_cast<uint32_t>(left);
        if (count == 0) return 0;
    }
    const uint8_t* bytes = lent(count);
    if (!bytes) {
        if (!fetch(count)) return 0;
        bytes = fLentData;
    }
    std::memcpy(dest, bytes, count);
    fPosition += count;
    return count;
}

std::span<const uint8_t> TDiskDataStream::getDataImpl(uint32_t count) {
    if (count > kMaxAccess) {
        streamLog(TLogLevel::Error, "TDiskDataStream.getData error: parameter mismatch (cnt=%d)", count);
        return {};
    }
    if (count == 0) {
        streamLog(TLogLevel::Error, "TDiskDataStream.getData error reading: count is negative or zero!");
        return {};
    }
    if (fPosition >= fSize || count > fSize - fPosition) {
        streamLog(TLogLevel::Error, "TDiskDataStream.getData error: cannot read after file end");
        return {};
    }
    const uint8_t* bytes = lent(count);
    if (!bytes) {
        if (!fetch(count)) return {};
        bytes = fLentData;
    }
    fPosition += count;
    return {bytes, count};
}

// --- TComfortDataStream ---

TComfortDataStream::TComfortDataStream(TDataStream* stream)
    : fStream(stream), fDiskStream(dynamic_cast<TDiskDataStream*>(stream)) {
    fStack.reserve(16);
}

uint32_t TComfortDataStream::readImpl(uint32_t count, uint8_t* dest) {
    return readImplOf(*fStream, count, dest);
}

std::span<const uint8_t> TComfortDataStream::getDataImpl(uint32_t count) {
    return getDataImplOf(*fStream, count);
}

std::span<const uint8_t> TComfortDataStream::wrappedData(uint32_t count) {
    return fDiskStream ? fDiskStream->getDataInline(count) : fStream->getData(count);
}

uint8_t TComfortDataStream::readByteSlow() {
    const auto bytes = wrappedData(1);
    return bytes.empty() ? 0 : bytes[0];
}

uint16_t TComfortDataStream::readWord() {
    const uint8_t* p = fDiskStream ? fDiskStream->takeLent(2) : nullptr;
    const uint16_t a = p ? p[0] : readByte();
    const uint16_t b = p ? p[1] : readByte();
    return static_cast<uint16_t>(fLittleEndian ? (b << 8) | a : (a << 8) | b);
}

uint32_t TComfortDataStream::readDWord() {
    uint8_t b[4];
    if (const uint8_t* p = fDiskStream ? fDiskStream->takeLent(4) : nullptr) {
        std::memcpy(b, p, 4);
    } else {
        for (uint8_t& x : b) x = readByte();
    }
    if (fLittleEndian)
        return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    return uint32_t{b[3]} | uint32_t{b[2]} << 8 | uint32_t{b[1]} << 16 | uint32_t{b[0]} << 24;
}

uint64_t TComfortDataStream::readQWord() {
    const uint64_t first = readDWord();
    const uint64_t second = readDWord();
    return fLittleEndian ? (second << 32) | first : (first << 32) | second;
}

uint64_t TComfortDataStream::readValue(int width) {
    switch (width) {
    case 1: return readByte();
    case 2: return readWord();
    case 4: return readDWord();
    case 8: return readQWord();
    default: return 0;
    }
}

uint64_t TComfortDataStream::readPaddedValue(int width) {
    switch (width) {
    case 1: {
        const uint8_t value = readByte();
        readByte();
        readWord();
        return value;
    }
    case 2: {
        const uint16_t value = readWord();
        readWord();
        return value;
    }
    case 4: return readDWord();
    default: return 0;
    }
}

std::string TComfortDataStream::readString(int64_t length) {
    if (length == 0) return {};
    if (length < 0 || length > kMaxAccess) {
        Read(length, nullptr);  // refused, with the parameter line
        return {};
    }
    std::string text(static_cast<size_t>(length), '\0');
    if (Read(length, reinterpret_cast<uint8_t*>(text.data())) != static_cast<uint32_t>(length)) return {};
    return text;
}

bool TComfortDataStream::compareBytes(std::span<const uint8_t> bytes) {
    for (const uint8_t expected : bytes) {
        // A byte that cannot be had (the disk's end) differs from every byte, zero included.
        const auto got = wrappedData(1);
        if (got.empty() || got[0] != expected) return false;
    }
    return true;
}

bool TComfortDataStream::compareString(std::string_view text) {
    return compareBytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// Short patterns are found by their last byte, which the library finds with wide loads: end markers such
// as FF D9 end in a byte that is rare in the data they end, while their first byte (FF) is common in it.
const uint8_t* findPattern(std::span<const uint8_t> bytes, std::span<const uint8_t> pattern) {
    const size_t m = pattern.size();
    if (m == 0 || bytes.size() < m) return nullptr;
    if (m > 16) return static_cast<const uint8_t*>(memmem(bytes.data(), bytes.size(), pattern.data(), m));
    const uint8_t last = pattern[m - 1];
    const uint8_t* p = bytes.data() + (m - 1);
    const uint8_t* const end = bytes.data() + bytes.size();
    while (p < end) {
        p = static_cast<const uint8_t*>(std::memchr(p, last, static_cast<size_t>(end - p)));
        if (!p) return nullptr;
        const uint8_t* first = p - (m - 1);
        if (std::memcmp(first, pattern.data(), m - 1) == 0) return first;
        ++p;
    }
    return nullptr;
}

bool TComfortDataStream::search(std::span<const uint8_t> pattern, int64_t limit) {
    const size_t m = pattern.size();
    if (m == 0 || m > kMaxPattern || limit <= 0) return false;
    const uint64_t start = getPosition();
    const uint64_t size = getSize();
    if (start >= size) return false;
    // The searched range ends at the limit or at the disk's end, whichever comes first: the end of the
    // disk is no error here, every end-marker search of the last file on a disk reaches it.
    const uint64_t end = start + std::min<uint64_t>(static_cast<uint64_t>(limit), size - start);
    uint64_t pos = start;
    while (pos < end) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kSearchChunk, end - pos));
        if (getPosition() != pos && !seek(kFromStart, static_cast<int64_t>(pos))) return false;
        const auto bytes = wrappedData(n);
        if (bytes.empty()) return false;
        if (n >= m) {
            // Every start in the chunk is tried, so a match that begins inside a partial one is found.
            if (const uint8_t* hit = findPattern(bytes, pattern)) {
                const auto at = static_cast<uint64_t>(hit - bytes.data());
                return seek(kFromStart, static_cast<int64_t>(pos + at));
            }
        }
        if (pos + n >= end) break;
        // The next chunk starts early enough to hold a match that straddles the two.
        pos += n - (m - 1);
    }
    return false;
}

void TComfortDataStream::push() {
    const uint64_t position = getPosition();
    fStack.push_back(position);
    // The text has a backslash and an "n" where a line break was meant; kept so that logs compare.
    streamLog(TLogLevel::Debug, "push: %d\\n", position);
}

void TComfortDataStream::pop() {
    if (fStack.empty()) {
        streamLog(TLogLevel::Error, ">>>>> ERROR: stack is empty!\\n");
        return;
    }
    const uint64_t top = fStack.back();
    fStack.pop_back();
    streamLog(TLogLevel::Debug, "top: %d", top);
    streamLog(TLogLevel::Debug, "pop");
    seek(kFromStart, static_cast<int64_t>(top));
}

}  // namespace salvor
