#pragma once
// Reads of the settings store for the windows; each gives the default while there is no store.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/config.h"

namespace salvor {

inline bool settingBool(std::string_view section, std::string_view key, bool def) {
    const TConfig* cfg = Config();
    return cfg ? cfg->readBool(section, key, def) : def;
}
inline int64_t settingInt64(std::string_view section, std::string_view key, int64_t def) {
    const TConfig* cfg = Config();
    return cfg ? cfg->ReadInt64(section, key, def) : def;
}
inline std::string settingText(std::string_view section, std::string_view key, const std::string& def) {
    const TConfig* cfg = Config();
    return cfg ? cfg->ReadValue(section, key, def) : def;
}

}  // namespace salvor
