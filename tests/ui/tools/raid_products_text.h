#pragma once
// The program's own list of RAID products, as the RAID dialog reads it.

#include <fstream>
#include <sstream>
#include <string>

namespace salvor::test {

inline std::string raidProductsText() {
    std::ifstream in(SALVOR_SOURCE_DIR "/ui/raidproducts.ini", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace salvor::test
