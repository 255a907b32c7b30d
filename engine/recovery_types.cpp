/*
 * Names scan and file-system types from the header's tables, whose order must follow the enum
 * values.
 */
#include "engine/recovery_types.h"

#include "core/engine_utils.h"

namespace salvor {

const char* ScanTypeName(TScanType type) noexcept {
    return enumName(kScanTypeNames, type);
}

// Value 5 gives "EXT2/3", not the enumerator's spelling EXT2_3.
const char* FileSystemTypeName(TFileSystemType type) noexcept {
    return enumName(kFileSystemTypeNames, type);
}

}  // namespace salvor
