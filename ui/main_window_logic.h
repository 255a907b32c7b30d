#pragma once
// The parts of the main window's set-up that are plain values: read-cache sizes from the settings and
// the caption. Tested headless.

#include <cstdint>
#include <optional>
#include <string>

namespace salvor {

struct CacheOverride {
    uint32_t cacheSize;
    uint32_t readAheadSize;
    bool operator==(const CacheOverride&) const = default;
};

// The largest read cache a setting may ask for.
inline constexpr int64_t kMaxCacheSettingBytes = int64_t{1} << 30;

// Both sizes above 0 replace the engine's defaults for a disk type; a setting above
// kMaxCacheSettingBytes is refused rather than allocated.
std::optional<CacheOverride> cacheOverride(int64_t cacheSize, int64_t readAheadSize);

// "<long name> (<major.minor.build.revision>)", then " - <disk>" when a source disk is chosen.
std::string captionText(const std::string& longName, int64_t major, int64_t minor, int64_t build,
                        int64_t revision, const std::string& diskName);

}  // namespace salvor
