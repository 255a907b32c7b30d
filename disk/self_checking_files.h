#pragma once
// Files whose format checks itself: PNG (a CRC on every chunk), JPEG (markers and segment lengths, and in
// the compressed data every 0xFF escaped or a restart marker in sequence), GIF (blocks and sub-blocks down
// to the trailer), ZIP (each entry's CRC, and its header where the one before ends). Read in the wrong
// order, as a wrong RAID layout reads a file that crosses a stripe boundary, such a file breaks its own
// rules within a few bytes of the wrong join; data of a kind that does not check itself (text, noise)
// prove nothing. Pure functions over bytes; any thread.

#include <cstdint>
#include <span>
#include <string_view>

namespace salvor {

enum class FileProof {
    none,    // no self-checking format, or too little of it to say
    sound,   // every rule of the format holds over the bytes given
    broken,  // a rule of the format fails: the bytes are not the file as it was written
};

// What a file's name says of its bytes, by its extension (without the dot, in any case): one of the
// formats above, or text; `any` for every other name.
enum class NamedFormat { any, selfChecking, text };
NamedFormat formatNamedBy(std::string_view extension);

// Whether bytes are text: control characters other than tab, line and page breaks are rare (a log's
// escape sequences), as they are not in noise, compressed data or parity.
bool isText(std::span<const uint8_t> data);

// Whether the first bytes of a file begin one of these formats.
bool isSelfCheckingFormat(std::span<const uint8_t> head);

// The bytes that the proofs of a series (one count of a RAID layout's structures) may inflate, ZIP's
// deflated entries being the only data inflated: a crafted archive of entries of zeros declares a
// thousand times its own size. An entry is inflated only where what is left holds it and one byte more
// (which tells data that inflate to more than they declare); else it is followed by its header only, as
// one that inflates to more than 16 MiB always is.
struct InflateBudget {
    uint64_t left = 0;
    uint64_t used = 0;  // inflated so far
};

// data: the first bytes of a file of fileSize bytes; when it holds the whole file, the format must also
// end where a file of its kind ends (PNG's IEND, JPEG's EOI, GIF's trailer, ZIP's central directory).
// budget: shared with the other proofs of a series; without one, a budget of 16 MiB for this file alone.
FileProof proveFileFormat(std::span<const uint8_t> data, uint64_t fileSize, InflateBudget* budget = nullptr);

}  // namespace salvor
