/*
 * Passes reads straight to the base stream, whose position it shares, takes no writes, and shifts
 * positions by the start offset in both directions.
 */
#include "ui/controls/thumb_readers/sub_stream.h"

namespace salvor {

int64_t TSubStream::Read(void* buffer, int64_t count) {
    return fBase.Read(buffer, count);
}

int64_t TSubStream::Write(const void*, int64_t) {
    return 0;
}

int64_t TSubStream::Seek(int64_t offset, SeekOrigin origin) {
    if (origin == SeekOrigin::Beginning) offset += fStart;
    const int64_t position = fBase.Seek(offset, origin);
    return position < 0 ? position : position - fStart;
}

}  // namespace salvor
