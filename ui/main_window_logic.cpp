/*
 * Turns settings and version numbers into plain values without touching a window or the engine. A
 * refused cache size comes back as an empty optional, not as an error.
 */
#include "ui/main_window_logic.h"

#include "core/format.h"

namespace salvor {

std::optional<CacheOverride> cacheOverride(int64_t cacheSize, int64_t readAheadSize) {
    if (cacheSize <= 0 || readAheadSize <= 0) return std::nullopt;
    // The limit of 1073741824 bytes fits in 32 bits, so the casts below lose nothing.
    if (cacheSize > kMaxCacheSettingBytes || readAheadSize > kMaxCacheSettingBytes) return std::nullopt;
    return CacheOverride{static_cast<uint32_t>(cacheSize), static_cast<uint32_t>(readAheadSize)};
}

std::string captionText(const std::string& longName, int64_t major, int64_t minor, int64_t build,
                        int64_t revision, const std::string& diskName) {
    const std::string version = Format("%d.%d.%d.%d", major, minor, build, revision);
    std::string caption = Format("%s (%s)", longName, version);
    if (!diskName.empty()) caption += " - " + diskName;
    return caption;
}

}  // namespace salvor
