#include "engine/recovery_types.h"

namespace salvor {

const char* ScanTypeName(TScanType type) noexcept {
    const auto i = static_cast<uint32_t>(type);
    return i < kScanTypeNames.size() ? kScanTypeNames[i] : "?";
}

const char* FileSystemTypeName(TFileSystemType type) noexcept {
    const auto i = static_cast<uint32_t>(type);
    return i < kFileSystemTypeNames.size() ? kFileSystemTypeNames[i] : "?";
}

}  // namespace salvor
