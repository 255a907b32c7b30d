// Feeds mountinfo lines to their parser: any text is a line or refused, never a crash, and the decoded
// fields are never longer than the line they came from.
//
// Seeds: the lines of /proc/self/mountinfo, one per file.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/source_check.h"

using namespace salvor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (const auto entry = parseMountInfoLine(line)) {
        if (entry->mountPoint.size() + entry->fsType.size() + entry->source.size() > size) __builtin_trap();
    }
    return 0;
}
