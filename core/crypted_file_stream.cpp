/*
 * Puts a one-byte-key cipher between callers and a plain file stream: bytes are deciphered in the
 * caller's buffer after a read and enciphered in a private copy before a write. The key is set at
 * construction and serves both directions. Since each byte is transformed without regard to its
 * position, reads and writes may start and stop at any offset.
 */
#include "core/crypted_file_stream.h"

#include <algorithm>
#include <vector>

#ifndef SALVOR_SETTINGS_KEY
#define SALVOR_SETTINGS_KEY 0x5C
#endif

namespace salvor {

uint8_t builtInSettingsKey() {
    return static_cast<uint8_t>(SALVOR_SETTINGS_KEY);
}

// With key 0x01, 0x41 rotated left by three gives 0x0A and becomes 0x0B; decipherSettingsBytes
// undoes the XOR first, then rotates back.
void encipherSettingsBytes(void* buf, size_t count, uint8_t key) {
    auto* p = static_cast<uint8_t*>(buf);
    for (size_t i = 0; i < count; ++i) p[i] = encipherSettingsByte(p[i], key);
}

void decipherSettingsBytes(void* buf, size_t count, uint8_t key) {
    auto* p = static_cast<uint8_t*>(buf);
    for (size_t i = 0; i < count; ++i) p[i] = decipherSettingsByte(p[i], key);
}

TCryptedFileStream::TCryptedFileStream(const std::string& fileName, uint16_t mode)
    : TFileStreamUNC(fileName, mode), fKey(builtInSettingsKey()) {}

TCryptedFileStream::TCryptedFileStream(const std::string& fileName, uint8_t key, uint16_t mode)
    : TFileStreamUNC(fileName, mode), fKey(key) {}

TCryptedFileStream::TCryptedFileStream(UniqueFd fd, const std::string& fileName, uint8_t key)
    : TFileStreamUNC(std::move(fd), fileName), fKey(key) {}

int64_t TCryptedFileStream::Read(void* buffer, int64_t count) {
    const int64_t n = TFileStreamUNC::Read(buffer, count);
    if (n > 0) decipherSettingsBytes(buffer, static_cast<size_t>(n), fKey);
    return n;
}

int64_t TCryptedFileStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    // Enciphered in pieces, so that a large write needs no copy of its own size.
    constexpr int64_t kChunk = 64 * 1024;
    std::vector<uint8_t> copy(static_cast<size_t>(std::min(count, kChunk)));
    const auto* src = static_cast<const uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const int64_t n = std::min(count - done, kChunk);
        std::copy(src + done, src + done + n, copy.begin());
        encipherSettingsBytes(copy.data(), static_cast<size_t>(n), fKey);
        const int64_t written = TFileStreamUNC::Write(copy.data(), n);
        // A short piece still counts, so the result tells how many bytes went out before the loop
        // stopped; an error in the first piece gives 0.
        if (written > 0) done += written;
        if (written != n) break;
    }
    return done;
}

}  // namespace salvor
