/*
 * Puts one set of position rules under streams of different backing: a read-only view over memory
 * it does not own, and a growable stream over a vector. The growable stream reuses the view's Read
 * and Seek, so after each resize its vector must be handed to setPointer again. Seek accepts
 * positions outside the data, and Read and Write deal with them.
 */
#include "core/stream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace salvor {

bool TStream::SetSize(int64_t) {
    return false;
}

int64_t TStream::getSize() {
    const int64_t position = Seek(0, SeekOrigin::Current);
    const int64_t size = Seek(0, SeekOrigin::End);
    Seek(position, SeekOrigin::Beginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    if (count > 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count > 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

// --- memory over a caller's buffer ---

void TCustomMemoryStream::setPointer(const void* memory, int64_t sizeBytes) {
    fMemory = static_cast<const uint8_t*>(memory);
    fSize = memory ? std::max<int64_t>(sizeBytes, 0) : 0;
}

int64_t TCustomMemoryStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || fPosition < 0 || fPosition >= fSize) return 0;
    const int64_t n = std::min(count, fSize - fPosition);
    std::memcpy(buffer, fMemory + fPosition, static_cast<size_t>(n));
    fPosition += n;
    return n;
}

int64_t TCustomMemoryStream::Write(const void*, int64_t) {
    return 0;
}

int64_t TCustomMemoryStream::Seek(int64_t offset, SeekOrigin origin) {
    int64_t base = 0;
    switch (origin) {
    case SeekOrigin::Beginning: base = 0; break;
    case SeekOrigin::Current: base = fPosition; break;
    case SeekOrigin::End: base = fSize; break;
    }
    int64_t target = 0;
    // On overflow the position stays as it was. Other targets are stored unchecked, even negative
    // ones, where Read gives 0.
    if (__builtin_add_overflow(base, offset, &target)) return -1;
    fPosition = target;
    return fPosition;
}

// --- owned, growable memory ---

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0 || fPosition < 0) return 0;
    int64_t end = 0;
    if (__builtin_add_overflow(fPosition, count, &end)) return 0;
    // Growing comes before the copy because it may move the bytes. A position past the end leaves
    // a zero-filled gap: size 4, position 10 and 3 bytes give size 13 with bytes 4 to 9 zero.
    if (end > fSize && !SetSize(end)) return 0;
    std::memcpy(fBytes.data() + fPosition, buffer, static_cast<size_t>(count));
    fPosition = end;
    return count;
}

bool TMemoryStream::SetSize(int64_t sizeBytes) {
    if (sizeBytes < 0) return false;
    try {
        fBytes.resize(static_cast<size_t>(sizeBytes));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Out of memory");
    } catch (const std::length_error&) {
        throw EOutOfMemory("Out of memory");
    }
    // resize may have moved the storage, which would leave fMemory dangling.
    setPointer(fBytes.data(), sizeBytes);
    if (fPosition > fSize) fPosition = fSize;
    return true;
}

void TMemoryStream::Clear() {
    fBytes.clear();
    fBytes.shrink_to_fit();
    setPointer(nullptr, 0);
    fPosition = 0;
}

}  // namespace salvor
