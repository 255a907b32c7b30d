/*
 * Derives the preset options of a source scan, quick scan and file systems, from configuration
 * switches. Values come through the SettingReader passed in, and configSettingReader supplies the
 * one backed by Config(). Text that is no recognised switch falls back to the caller's default.
 */
#include "engine/scan_defaults.h"

#include "core/config.h"

namespace salvor {

namespace {

std::string upperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

}  // namespace

SettingReader configSettingReader() {
    return [](std::string_view section, std::string_view key, const std::string& def) {
        // Looked up at each read, so a reader built before the configuration exists picks it up
        // later.
        const TConfig* cfg = Config();
        return cfg ? cfg->ReadValue(section, key, def) : def;
    };
}

bool readSettingSwitch(const SettingReader& reader, std::string_view section, std::string_view key,
                       bool def) {
    if (!reader) return def;
    const std::string v = upperAscii(reader(section, key, def ? "1" : "0"));
    if (v == "1" || v == "TRUE" || v == "YES" || v == "ON") return true;
    if (v == "0" || v == "FALSE" || v == "NO" || v == "OFF") return false;
    return def;
}

FileSystemDefaults sourceScanDefaults(const SettingReader& reader, TScanType scenario,
                                      TFileSystemType mounted, bool wholeDisk) {
    FileSystemDefaults out;
    out.quickScan = readSettingSwitch(reader, "quickscan", "default", false);
    const bool deletedScan = scenario == TScanType::scanDeletedFiles;
    // Relies on the enum's order: scenarios from scanLostVolumes on add no file systems here.
    if (scenario < TScanType::scanLostVolumes) {
        if (mounted != TFileSystemType::None && static_cast<int32_t>(mounted) >= 0 &&
            static_cast<int32_t>(mounted) < kFileSystemTypeCount) {
            out.fileSystems |= fsBit(mounted);
            const std::string key = std::string("WIN_activateRAW_") + FileSystemTypeName(mounted);
            if (readSettingSwitch(reader,
                                  deletedScan ? "deletedScanFS_activateRAW" : "otherScanFS_activateRAW", key,
                                  false))
                out.fileSystems |= fsBit(TFileSystemType::Raw);
        }
        // A deleted-file scan of a whole disk gets Raw whatever the setting or mounted type.
        if (deletedScan && wholeDisk) out.fileSystems |= fsBit(TFileSystemType::Raw);
    }
    // Replaces the general default instead of falling back to it: with that on and this key
    // absent, quickScan ends false.
    if (scenario == TScanType::scanLostVolumes)
        out.quickScan = readSettingSwitch(reader, "quickscan", "scanLostVolumes_QuickScanDefault", false);
    return out;
}

}  // namespace salvor
