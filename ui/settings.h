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

// The program's title, which names it where no window's caption does (the splash window): [appname]
// "apptitle", the short name when it is not set.
inline std::string applicationTitle() {
    return settingText("appname", "apptitle", branding().productNameShort);
}

// The copyright line of the About box and of every report's footer: "about_copyright" with the year and
// the company of the settings (the brand's company when none is set); empty when neither is known, and
// then left out.
inline std::string copyrightLine() {
    const std::string year = settingText("about", "year", "");
    const std::string company = settingText("about", "company", branding().companyName);
    if (year.empty() && company.empty()) return {};
    return trFmt("about_copyright", year.empty() || company.empty() ? year + company : year + " " + company);
}

}  // namespace salvor
