#pragma once
// TVolumeItemStream: the data of a found item as a read-only, seekable stream, so that code written for
// streams (picture readers, the file viewer, thumbnail decoders, checksums) can read a recovered file
// without saving it first. Every read goes through the item's readFileAt, so the stream works the same
// for every file system and for carved files.
//
// The item is not owned and must outlive the stream. A stream belongs to one thread at a time.

#include <cstdint>

#include "core/stream.h"

namespace salvor {

class TVolumeItem;

class TVolumeItemStream : public TStream {
public:
    explicit TVolumeItemStream(TVolumeItem* item) : fItem(item) {}

    // Reads from the position up to the item's size; a position at or past the end, or negative,
    // reads nothing. The position moves on by what the item actually gave.
    int64_t Read(void* buffer, int64_t count) override;
    // Writes nothing.
    int64_t Write(const void* buffer, int64_t count) override;
    // Any position is taken, before the start and past the end included; -1 (position unchanged) only
    // when the new position does not fit 64 bits.
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    // The size cannot be changed.
    bool SetSize(int64_t sizeBytes) override;
    int64_t getSize() override;

    TVolumeItem* item() const { return fItem; }

private:
    TVolumeItem* fItem;
    int64_t fPosition = 0;
};

}  // namespace salvor
