#pragma once
// The stream of the enciphered settings files. Its cipher only keeps the text from being read at a
// glance: the key is one byte fixed at build time (the build setting SALVOR_SETTINGS_KEY), so it
// protects nothing, and nothing secret belongs in a settings file. It works byte by byte, with no header:
// an enciphered file is exactly as long as its text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/file_stream.h"

namespace salvor {

// The key of the settings files this build reads and writes.
uint8_t builtInSettingsKey();

inline constexpr uint8_t encipherSettingsByte(uint8_t plain, uint8_t key) {
    return static_cast<uint8_t>(static_cast<uint8_t>(plain << 3 | plain >> 5) ^ key);
}
inline constexpr uint8_t decipherSettingsByte(uint8_t cipher, uint8_t key) {
    const uint8_t b = static_cast<uint8_t>(cipher ^ key);
    return static_cast<uint8_t>(b >> 3 | b << 5);
}

void encipherSettingsBytes(void* buf, size_t count, uint8_t key);
void decipherSettingsBytes(void* buf, size_t count, uint8_t key);

// A file stream that deciphers what it reads and enciphers what it writes (the caller's buffer stays as
// it is). One thread at a time, as every stream.
class TCryptedFileStream : public TFileStreamUNC {
public:
    TCryptedFileStream(const std::string& fileName, uint16_t mode);
    TCryptedFileStream(const std::string& fileName, uint8_t key, uint16_t mode);
    // Takes over a descriptor opened elsewhere (a new file made next to the one it replaces).
    TCryptedFileStream(UniqueFd fd, const std::string& fileName, uint8_t key);

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;

    uint8_t key() const { return fKey; }

private:
    uint8_t fKey;
};

}  // namespace salvor
