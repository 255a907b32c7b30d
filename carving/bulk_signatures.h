#pragma once
// The built-in rows of the table-driven analyser: MIME type, extension and one or two byte strings at
// fixed offsets. Generated from tests/data/carving/builtin_signatures.csv by scripts/signature_table.py.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace salvor {

struct BuiltInSignature {
    const char* mimeType;
    const char* extension;  // without the dot; may be empty
    uint16_t offset1;
    std::string_view signature1;
    uint16_t offset2;  // kNoSecondOffset: one part only
    std::string_view signature2;
};

constexpr uint16_t kNoSecondOffset = 0xFFFF;
constexpr size_t kBuiltInSignatureCount = 199;

// In table order: the row number is the position.
std::span<const BuiltInSignature> builtInSignatures();

}  // namespace salvor
