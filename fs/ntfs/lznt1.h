#pragma once
// LZNT1, the compression of NTFS compression units: a unit is a series of chunks, each giving up to
// 4096 bytes of output, stored either as they are or as LZ77 tokens.
//
// No state: any thread may call it.

#include <cstdint>

#include "core/byte_view.h"

namespace salvor {

// Decompresses one compression unit from source into destination (destinationSize bytes). Reads at most
// the first min(source.size(), wanted) bytes of the source and writes nothing outside the destination.
// written counts the bytes produced. True when the stream ended with a zero header or wanted bytes were
// produced; false on a malformed stream, with the bytes produced so far left in the destination (the
// caller decides what the rest holds). Failures are logged at DEBUG as "DecompressBufLZ77: Error N".
bool DecompressBufLZ77(ByteView source, uint8_t* destination, uint32_t wanted, uint32_t& written,
                       uint32_t destinationSize);

}  // namespace salvor
