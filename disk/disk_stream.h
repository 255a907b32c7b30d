#pragma once
// TDiskStream: a read-only stream over a disk, for code that reads through streams (hashing, copying,
// viewers). It holds one counted opening of the disk for its life and does not own the disk, which must
// outlive it. One thread at a time.

#include <cstdint>

#include "core/stream.h"
#include "disk/disk.h"

namespace salvor {

class TDiskStream : public TStream {
public:
    explicit TDiskStream(TDisk* disk);
    ~TDiskStream() override;

    // Reads at the position, cut at the disk's end. A read that fails moves nothing and returns 0 like
    // the end does; lastReadFailed() tells the two apart. Reads larger than the disk's byte-read limit
    // are done in pieces.
    int64_t Read(void* buffer, int64_t count) override;
    // Writes nothing.
    int64_t Write(const void* buffer, int64_t count) override;
    // Any position may be set; reads before the start or past the end give 0 bytes.
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    // The size is the disk's.
    bool SetSize(int64_t sizeBytes) override;
    int64_t getSize() override;

    bool lastReadFailed() const { return fLastReadFailed; }

private:
    TDisk* fDisk;
    bool fOpened = false;
    int64_t fPosition = 0;
    bool fLastReadFailed = false;
};

}  // namespace salvor
