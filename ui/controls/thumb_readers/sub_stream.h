#pragma once
// A window into a stream from a start offset on: a picture embedded inside an item reads as a picture of
// its own. The base stream is not owned.

#include <cstdint>

#include "core/stream.h"

namespace salvor {

class TSubStream : public TStream {
public:
    TSubStream(TStream& base, int64_t start) : fBase(base), fStart(start) {}

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    // From the beginning adds the start offset; the position given back is the base's minus the start.
    int64_t Seek(int64_t offset, SeekOrigin origin) override;

private:
    TStream& fBase;
    int64_t fStart;
};

}  // namespace salvor
