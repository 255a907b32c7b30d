#include "engine/volume_item_stream.h"

#include <algorithm>

#include "engine/volume_item.h"

namespace salvor {

namespace {

// Some readers serve at most 2 GiB a call; larger reads go in pieces of this size.
constexpr int64_t kMaxPieceBytes = int64_t{1} << 30;

}  // namespace

int64_t TVolumeItemStream::Read(void* buffer, int64_t count) {
    if (!fItem || !buffer || count <= 0) return 0;
    const int64_t size = fItem->getSize();
    if (fPosition < 0 || fPosition >= size) return 0;
    const int64_t wanted = std::min(count, size - fPosition);
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < wanted) {
        const auto piece = static_cast<size_t>(std::min(wanted - done, kMaxPieceBytes));
        const size_t got = fItem->readFileAt({out + done, piece}, static_cast<uint64_t>(fPosition));
        // A reader that claims more than it was asked for is not believed beyond the request.
        if (got == 0) break;
        const auto taken = static_cast<int64_t>(std::min(got, piece));
        done += taken;
        fPosition += taken;
        if (static_cast<size_t>(taken) < piece) break;
    }
    return done;
}

int64_t TVolumeItemStream::Write(const void*, int64_t) {
    return 0;
}

int64_t TVolumeItemStream::Seek(int64_t offset, SeekOrigin origin) {
    int64_t base = 0;
    switch (origin) {
    case SeekOrigin::Beginning: base = 0; break;
    case SeekOrigin::Current: base = fPosition; break;
    case SeekOrigin::End: base = getSize(); break;
    default: return -1;
    }
    int64_t position = 0;
    if (__builtin_add_overflow(base, offset, &position)) return -1;
    fPosition = position;
    return fPosition;
}

bool TVolumeItemStream::SetSize(int64_t) {
    return false;
}

int64_t TVolumeItemStream::getSize() {
    return fItem ? fItem->getSize() : 0;
}

}  // namespace salvor
