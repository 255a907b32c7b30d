#pragma once
// Reads of the settings store for the windows; each gives the default while there is no store.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/language.h"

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

// The copyright line of the About box and of every report's footer: "about_copyright" with the year and
// the company of the settings (the brand's company when none is set).
inline std::string copyrightLine() {
    return trFmt("about_copyright", settingText("about", "year", "") + " " +
                                        settingText("about", "company", branding().companyName));
}

}  // namespace salvor
