#pragma once
// The program's byte streams: an abstract seekable stream (TStream) and two memory streams. File
// streams (core/file_stream.h), the item data stream and the settings cipher stream derive from
// TStream. A stream belongs to one thread at a time.

#include <cstdint>
#include <vector>

#include "core/exception.h"

namespace salvor {

// A stream operation failed: the base of the stream errors.
SALVOR_DECLARE_EXCEPTION(EStreamError, Exception);
// ReadBuffer got fewer bytes than it asked for.
SALVOR_DECLARE_EXCEPTION(EReadError, EStreamError);
// WriteBuffer wrote fewer bytes than it was given.
SALVOR_DECLARE_EXCEPTION(EWriteError, EStreamError);

enum class SeekOrigin { Beginning = 0, Current = 1, End = 2 };

class TStream {
public:
    virtual ~TStream() = default;
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    // Bytes read at the position, which moves on by as many; 0 at the end or on failure.
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Bytes written at the position, which moves on by as many; fewer than count on failure.
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // The new position, or -1 when the stream cannot seek there.
    virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
    // Sets the size; false when the stream cannot. The position is left at or before the new end.
    virtual bool SetSize(int64_t sizeBytes);
    // The size in bytes; the default asks Seek and puts the position back.
    virtual int64_t getSize();

    int64_t getPosition() { return Seek(0, SeekOrigin::Current); }
    void setPosition(int64_t position) { Seek(position, SeekOrigin::Beginning); }

    // Read and Write that raise EReadError / EWriteError when fewer bytes moved than asked.
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
};

// A stream over memory it does not own: reads and seeks, writes nothing. Any position may be set; at or
// past the end (or before the start) a read gives 0 bytes.
class TCustomMemoryStream : public TStream {
public:
    TCustomMemoryStream() = default;
    TCustomMemoryStream(const void* memory, int64_t sizeBytes) { setPointer(memory, sizeBytes); }

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t getSize() override { return fSize; }

    const uint8_t* memory() const { return fMemory; }

protected:
    void setPointer(const void* memory, int64_t sizeBytes);

    const uint8_t* fMemory = nullptr;
    int64_t fSize = 0;
    int64_t fPosition = 0;
};

// A growable stream that owns its bytes.
class TMemoryStream : public TCustomMemoryStream {
public:
    int64_t Write(const void* buffer, int64_t count) override;
    bool SetSize(int64_t sizeBytes) override;

    const std::vector<uint8_t>& bytes() const { return fBytes; }
    void Clear();

private:
    std::vector<uint8_t> fBytes;
};

}  // namespace salvor
