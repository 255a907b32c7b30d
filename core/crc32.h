#pragma once

#include <cstddef>
#include <cstdint>

namespace salvor {

// The CRC-32 of ZIP, PNG and GPT (zlib's), over a buffer of any length.
uint32_t crc32Of(const uint8_t* data, size_t size);

}  // namespace salvor
