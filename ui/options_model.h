#pragma once
// The user's options apart from the options dialog: every value of its pages, read from the settings
// (section "optionsform"), checked, written back and applied to the engine as option bits and
// parameters. Each value's default is the engine's current state, so a missing key changes nothing.
// GUI thread (the settings store and the engine's parameter objects are touched only there).

#include <array>
#include <cstdint>
#include <string>

#include "engine/recovery_types.h"

namespace salvor {

class TConfig;
class TRecovery;

inline constexpr const char* kOptionsSection = "optionsform";

// The file-type filters of the file-types page, by index; the last one is the user's own expression.
inline constexpr int32_t kMimeFilterCount = 8;
inline constexpr int32_t kMimeFilterCustom = 7;
inline constexpr std::array<const char*, kMimeFilterCount> kMimeFilterCaptionKeys = {
    "opt_filetypesfilter_all",   "opt_filetypesfilter_images", "opt_filetypesfilter_videos",
    "opt_filetypesfilter_audio", "opt_filetypesfilter_apps",   "opt_filetypesfilter_office",
    "opt_filetypesfilter_text",  "opt_filetypesfilter_custom"};
// The expression of the filter at index; "*" (every type) for an index outside the list.
std::string mimeFilterExpression(int32_t index, const std::string& customFilter);

// The skip-used modes as the scan parameters number them, stored by their names.
inline constexpr std::array<const char*, 3> kSkipUsedModeNames = {"yes", "no", "auto"};
// The wipe methods, by TWipeParams' numbers.
inline constexpr std::array<const char*, 3> kWipeMethodKeys = {
    "core_wipe_methodzerowrite", "core_wipe_methodrandomNumbers", "core_wipe_methodtogglebits"};

// The burst sizes offered: 512 bytes times 2^i, i = 0 .. 15 (512 bytes to 16 MiB).
inline constexpr int32_t kBurstSizeCount = 16;
inline constexpr int64_t burstSizeAt(int32_t index) {
    return int64_t{512} << index;
}
inline constexpr int64_t kDefaultBurstSize = 8388608;
// The index of the offered size, -1 when the size is not offered.
int32_t burstSizeIndex(int64_t sizeBytes);
// "%d kB" of the size / 1024 from 1024 bytes on, else "%d bytes".
std::string burstSizeLabel(int64_t sizeBytes);

// The lost-file size fields take 0 .. 2^60 bytes.
inline constexpr int64_t kMaxLostFileSizeLimit = int64_t{1} << 60;
// The size menu of the two size fields: "1MB" .. "512MB" (2^20 .. 2^29) and "1GB" .. "64GB" (2^30 ..
// 2^36).
struct SizeMenuEntry {
    const char* caption;
    int64_t sizeBytes;
};
inline constexpr int32_t kSizeMenuCount = 17;
std::array<SizeMenuEntry, kSizeMenuCount> sizeMenuEntries();

// The pages of the dialog in the order of the tree, with their visibility switches.
enum class OptionsPage : int32_t {
    FileTypes,
    ScanRegion,
    ScanOptions,
    AdvScanOptions,
    WipeOptions,
    BadBlockManager,
    Logging,
    View
};
inline constexpr int32_t kOptionsPageCount = 8;
struct OptionsPageSpec {
    OptionsPage page;
    const char* name;       // the page's object name
    const char* switchKey;  // [optionsform] switch
    bool switchDefault;
    const char* captionKey;  // its tree entry
    const char* groupKey;    // its tree group
    const char* helpTopic;   // its section of the help page
};
extern const std::array<OptionsPageSpec, kOptionsPageCount> kOptionsPages;
// Whether the page's switch shows it (the settings store, else the default).
bool optionsPageVisible(OptionsPage page);

// Every value of the dialog. The option bits are kept as the engine's mask (only the bits of
// kOptionBitKeys count).
struct OptionsValues {
    int32_t mimeFilterIndex = 0;
    std::string customMimeFilter;
    int32_t scanRegionStart = 0;  // percent
    int32_t scanRegionStop = 100;
    TRecoveryOptions bits = 0;
    bool expertMode = false;
    int32_t skipUsedMode = 1;
    int64_t scanBurstSize = kDefaultBurstSize;
    int64_t maxLostFileSize = 0;
    int64_t minLostFileSize = 0;
    int32_t wipeMethod = 2;
    bool createWipeReport = false;
    int32_t logLevel = 4;  // TLogLevel

    bool bit(TRecoveryOption option) const { return hasOption(bits, option); }
    void setBit(TRecoveryOption option, bool on) {
        bits = on ? (bits | option) : (bits & ~TRecoveryOptions{option});
    }
    bool operator==(const OptionsValues&) const = default;
};

// The option bits and their keys. readOnly: read from the settings and applied, never written (no
// control of the dialog changes them). The block-offset key is written with another spelling than it
// is read with; keys compare without regard to case, so both name one entry.
struct OptionBitKey {
    TRecoveryOption bit;
    const char* key;
    bool readOnly;
};
inline constexpr std::array<OptionBitKey, 14> kOptionBitKeys = {{
    {roAutoAddBadBlocks, "autoAddBadBlocks", false},
    {roAutoSkipBadBlocks, "autoSkipBadBlocks", false},
    {roFastSkipBadBlocks, "fastSkipBadBlocks", false},
    {roAutoRemoveEmptyFolders, "autoRemoveEmptyFolders", false},
    {roAutoRename, "autoRename", false},
    {roDetDelInLostFileScan, "detDelInLostFileScan", false},
    {roOnlyRootItemsLostFileScan, "onlyRootItemsLostFileScan", false},
    {roIgnoreAllErrors, "ignoreAllErrors", false},
    {roAutoBlockOffsetDetection, "autoblockOffsetDetection", false},
    {roAutoConcatBrokenVideoStreams, "autoConcatBrokenVideoStreams", false},
    {roCheckDiskFreeImageRestore, "CheckDiskFreeImageRestore", true},
    {roCheckDiskFreeImageCreation, "CheckDiskFreeImageCreation", true},
    {roDisableFATReverseLookupTable, "DisableFATReverseLookupTable", true},
    {roUseSigMatcherInRawAnalyser, "UseSigMatcherInRawAnalyser", true},
}};

// The values the engine holds now (and the logger's level): the defaults of every key. Emptying
// folders defaults to on.
OptionsValues engineOptionValues(TRecovery& recovery);
// The values of the settings, each missing or unusable one (an unknown skip-used name, a burst size
// not offered, a number out of its range) left at the default's value.
OptionsValues loadOptionValues(const TConfig& config, const OptionsValues& defaults);
// Why the values cannot be taken (a translated text naming the value and its range); empty when they can.
std::string validateOptionValues(const OptionsValues& values);
// Writes every value but the log level (which has no key) into the user layer; false when the store
// could not save a value.
bool saveOptionValues(TConfig& config, const OptionsValues& values);
// Sets the engine's MIME filter, scan range, option bits, skip-used mode, lost-file size limits, burst
// size, wipe method and report flag, and the logger's level.
void applyOptionValues(const OptionsValues& values, TRecovery& recovery);

}  // namespace salvor
