#pragma once
// The file systems and the quick-scan switch a scan starts with when nobody names them: what the source
// suggests (the file system found on it, Raw on a whole physical disk) with the settings' switches. The
// window's scenario page adds its media type's list to these; the probe takes them as they are. Pure
// but for the settings reader; any thread whose reader may be called there.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/recovery_types.h"

namespace salvor {

// Reads a setting: (section, key, default) -> value as text.
using SettingReader =
    std::function<std::string(std::string_view section, std::string_view key, const std::string& def)>;

// The program's settings store; the default while there is none.
SettingReader configSettingReader();

// A switch of the settings: "1", "TRUE", "YES", "ON" and "0", "FALSE", "NO", "OFF" in any letter case; def
// for anything else and without a reader.
bool readSettingSwitch(const SettingReader& reader, std::string_view section, std::string_view key, bool def);

// The bit of a file-system type in a file-system set.
constexpr uint32_t fsBit(TFileSystemType type) {
    return uint32_t{1} << static_cast<int32_t>(type);
}

struct FileSystemDefaults {
    uint32_t fileSystems = 0;
    bool quickScan = false;
};

// The defaults the source gives the scenario. mounted is the file system found on the source (None when
// nothing mounts or when it was not tried); wholeDisk tells a whole physical disk, a partitioned image
// included, from a volume. A deleted-file scan of a volume runs its own file system alone unless
// [deletedScanFS_activateRAW] "WIN_activateRAW_<name>" adds the carving; on a whole disk it carves.
FileSystemDefaults sourceScanDefaults(const SettingReader& reader, TScanType scenario,
                                      TFileSystemType mounted, bool wholeDisk);

}  // namespace salvor
