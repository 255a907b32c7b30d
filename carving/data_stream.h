#pragma once
// The streams the format analysers read the scanned disk through: read-only, seekable, 64-bit byte
// offsets on the disk.
//   TDataStream         the checks every access passes (at most kMaxAccess bytes at once).
//   TDiskDataStream     over the engine's read cache; a window inside one cache line is lent, not copied.
//   TComfortDataStream  a wrapper adding integer readers in a chosen byte order, comparison, a bounded
//                       search and a stack of saved positions.
// Everything here belongs to the scan thread. Nothing raises: a refusal is answered by the result (0
// bytes, an empty span, false, a zero value) and logged at ERROR.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base_object.h"
#include "core/data_block.h"
#include "disk/cached_disk.h"

namespace salvor {

class TDataStream : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TDataStream)

    // No single access hands out more bytes.
    static constexpr uint32_t kMaxAccess = 100000;

    // Seek origins.
    enum SeekOrigin : int { kFromStart = 0, kFromCurrent = 1, kFromEnd = 2 };

    // (stream, byte count, position): called before every Read and getData when set.
    using ReadNotify = std::function<void(TDataStream* stream, uint32_t count, uint64_t position)>;
    ReadNotify OnRead;

    virtual uint32_t getBlockSize() = 0;
    virtual uint64_t getSize() = 0;
    virtual uint64_t getPosition() = 0;
    virtual bool open(int mode) = 0;
    virtual void close() = 0;
    // origin kFromEnd: size - offset. The new position must lie below the size (compared unsigned).
    virtual bool seek(int origin, int64_t offset) = 0;

    // Copies up to count bytes from the position into dest and advances by what was copied. A count of
    // 0, below 0 or above kMaxAccess is refused (0); a count reaching past the end is cut to what is left.
    uint32_t Read(int64_t count, uint8_t* dest);
    // count bytes at the position, advancing by count; empty when refused or when the bytes reach past
    // the end (then the position stays). The bytes stay valid only until the next access to the stream:
    // copy what must be kept.
    std::span<const uint8_t> getData(int64_t count);

protected:
    virtual uint32_t readImpl(uint32_t count, uint8_t* dest) = 0;
    virtual std::span<const uint8_t> getDataImpl(uint32_t count) = 0;
    // A wrapper reaches the implementation of the stream it wraps past that stream's own checks.
    static uint32_t readImplOf(TDataStream& stream, uint32_t count, uint8_t* dest) {
        return stream.readImpl(count, dest);
    }
    static std::span<const uint8_t> getDataImplOf(TDataStream& stream, uint32_t count) {
        return stream.getDataImpl(count);
    }
};

class TDiskDataStream : public TDataStream {
public:
    SALVOR_CLASS_NAME(TDiskDataStream)

    // The disk is not owned and must outlive the stream.
    explicit TDiskDataStream(TCachedDisk* disk);
    ~TDiskDataStream() override;

    uint32_t getBlockSize() override;
    uint64_t getSize() override;
    uint64_t getPosition() override { return fPosition; }
    bool open(int mode) override;
    void close() override;
    bool seek(int origin, int64_t offset) override;

    // getData for a caller that knows the stream's type: the same answer, without a virtual call while
    // the bytes lie in what the stream borrowed from the cache last.
    std::span<const uint8_t> getDataInline(uint32_t count) {
        if (!OnRead && count != 0) {
            if (const uint8_t* p = lent(count)) {
                fPosition += count;
                return {p, count};
            }
        }
        return getData(count);
    }
    // The count bytes at the position when they lie in what was borrowed last (then the position
    // advances by count), else nullptr and nothing changes.
    const uint8_t* takeLent(uint32_t count) {
        const uint8_t* p = OnRead ? nullptr : lent(count);
        if (p) fPosition += count;
        return p;
    }

protected:
    uint32_t readImpl(uint32_t count, uint8_t* dest) override;
    std::span<const uint8_t> getDataImpl(uint32_t count) override;

private:
    // Accesses below this many bytes borrow the rest of their cache line at once.
    static constexpr uint32_t kLendAhead = 4096;

    const uint8_t* lent(uint32_t count) const {
        return fPosition >= fLentStart && fPosition <= fLentEnd && count <= fLentEnd - fPosition
                   ? fLentData + (fPosition - fLentStart)
                   : nullptr;
    }
    // Borrows at least count bytes at the position from the cache into fWindow.
    bool fetch(uint32_t count);
    void dropLent();
    void refreshSize();

    TCachedDisk* fDisk;
    // What was borrowed last: the bytes fLentStart..fLentEnd of the disk, at fLentData, valid while the
    // window holds them. The scanned disk is not written while a scan reads it, so they stay current.
    CacheWindow fWindow;
    const uint8_t* fLentData = nullptr;
    uint64_t fLentStart = 0;
    uint64_t fLentEnd = 0;
    uint64_t fPosition = 0;
    uint64_t fSize = 0;       // block count x block size
    uint64_t fLineBytes = 0;  // bytes of one cache line
};

class TComfortDataStream : public TDataStream {
public:
    SALVOR_CLASS_NAME(TComfortDataStream)

    // The wrapped stream is not owned. Starts little-endian.
    explicit TComfortDataStream(TDataStream* stream);

    uint32_t getBlockSize() override { return fStream->getBlockSize(); }
    uint64_t getSize() override { return fStream->getSize(); }
    uint64_t getPosition() override { return fStream->getPosition(); }
    bool open(int mode) override { return fStream->open(mode); }
    void close() override { fStream->close(); }
    bool seek(int origin, int64_t offset) override { return fStream->seek(origin, offset); }

    void setLittleEndian(bool littleEndian) { fLittleEndian = littleEndian; }
    bool isLittleEndian() const { return fLittleEndian; }

    // The integer readers take their bytes one by one; a byte that cannot be had reads as 0 and does not
    // move the position (a reader cannot tell the disk's end from a zero byte: loops must also stop on
    // the position not moving or on the size).
    uint8_t readByte() {
        if (const uint8_t* p = fDiskStream ? fDiskStream->takeLent(1) : nullptr) return *p;
        return readByteSlow();
    }
    uint16_t readWord();
    uint32_t readDWord();
    uint64_t readQWord();
    // Width 1, 2, 4 or 8; any other width reads nothing and gives 0.
    uint64_t readValue(int width);
    // A 4-byte field whose first bytes hold a value of the width (1, 2 or 4); the rest is skipped.
    uint64_t readPaddedValue(int width);
    // length bytes as text; empty when fewer could be read.
    std::string readString(int64_t length);
    // Reads the text's bytes one by one while they agree; false at the first difference (what was read
    // stays consumed). An empty text is true.
    bool compareString(std::string_view text);
    bool compareBytes(std::span<const uint8_t> bytes);
    // Looks for the pattern (1 to 1024 bytes) in the next limit bytes, or up to the disk's end when that
    // comes first (no error: an end-marker search of the last file on a disk reaches it). Found: the position
    // is on the match's first byte, true. Not found: false, the position where the last read left it. Every
    // match is found, also one that begins inside a partial match (FF FF D9 holds FF D9).
    bool search(std::span<const uint8_t> pattern, int64_t limit);
    // Saves the position / goes back to the last one saved (an empty stack logs and changes nothing).
    void push();
    void pop();
    size_t stackDepth() const { return fStack.size(); }

    static constexpr size_t kMaxPattern = 1024;

protected:
    uint32_t readImpl(uint32_t count, uint8_t* dest) override;
    std::span<const uint8_t> getDataImpl(uint32_t count) override;

private:
    // search reads the disk in steps of this many bytes.
    static constexpr uint32_t kSearchChunk = 65536;

    // getData of the wrapped stream.
    std::span<const uint8_t> wrappedData(uint32_t count);
    uint8_t readByteSlow();

    TDataStream* fStream;
    TDiskDataStream* fDiskStream;  // the wrapped stream when it is a disk stream (its fast path), else null
    bool fLittleEndian = true;
    std::vector<uint64_t> fStack;
};

// The first start of pattern (1 byte or more) in bytes, or nullptr.
const uint8_t* findPattern(std::span<const uint8_t> bytes, std::span<const uint8_t> pattern);

// Selects big-endian reads for its lifetime and little-endian again at its end, on every path out of an
// analyser (the raw analyser relies on it).
class BigEndianScope {
public:
    explicit BigEndianScope(TComfortDataStream& stream) : fStream(stream) { fStream.setLittleEndian(false); }
    ~BigEndianScope() { fStream.setLittleEndian(true); }
    BigEndianScope(const BigEndianScope&) = delete;
    BigEndianScope& operator=(const BigEndianScope&) = delete;

private:
    TComfortDataStream& fStream;
};

}  // namespace salvor
