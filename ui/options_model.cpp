/*
 * Carries one OptionsValues record between the engine, the settings store and the dialog. The
 * usual path starts with engineOptionValues, whose snapshot serves as the defaults for
 * loadOptionValues; validateOptionValues then judges edited values before saveOptionValues and
 * applyOptionValues pass them on. Loading replaces unusable entries quietly, whereas validation
 * reports the first one it meets. The functions keep no state of their own and share only the
 * global settings store and logger.
 */
#include "ui/options_model.h"

#include <algorithm>
#include <cctype>

#include "carving/mime_types.h"
#include "core/config.h"
#include "core/engine_utils.h"
#include "core/format.h"
#include "core/language.h"
#include "core/logger.h"
#include "engine/recovery.h"
#include "engine/recovery_params.h"

namespace salvor {

// Indexed by the numeric value of OptionsPage, so the rows must stay in the enum's order; a row
// out of place would give a page another page's switch. Only the wipe page is hidden when its
// switch has no stored value.
const std::array<OptionsPageSpec, kOptionsPageCount> kOptionsPages = {{
    {OptionsPage::FileTypes, "TabSheetFileTypes", "TabSheetFileTypesVisible", true, "opt_filetypes",
     "opt_recovery", "options-file-types"},
    {OptionsPage::ScanRegion, "TabSheetScanRegion", "TabSheetScanRegionVisible", true, "opt_scanregion",
     "opt_recovery", "options-scan-region"},
    {OptionsPage::ScanOptions, "TabSheetScanOptions", "TabSheetScanOptionsVisible", true, "opt_scanoptions",
     "opt_recovery", "options-scan-options"},
    {OptionsPage::AdvScanOptions, "TabSheetAdvScanOptions", "TabSheetAdvScanOptionsVisible", true,
     "opt_advscanoptions", "opt_recovery", "options-advanced"},
    {OptionsPage::WipeOptions, "TabSheetWipeOptions", "TabSheetWipeOptionsVisible", false, "opt_wipeoptions",
     "opt_recovery", "options-wipe"},
    {OptionsPage::BadBlockManager, "TabSheetBadBlockManager", "TabSheetBadBlockManagerVisible", true,
     "opt_badblockmanage", "opt_recovery", "options-bad-blocks"},
    {OptionsPage::Logging, "TabSheetLogging", "TabSheetLoggingVisible", true, "opt_logging", "opt_general",
     "options-logging"},
    {OptionsPage::View, "TabSheetViewOpt", "TabSheetViewOptVisible", true, "opt_view", "opt_general",
     "options-view"},
}};

bool optionsPageVisible(OptionsPage page) {
    // The page value is used as an index unchecked, so it must be one of the enum's members.
    const OptionsPageSpec& spec = kOptionsPages[static_cast<size_t>(page)];
    const TConfig* cfg = Config();
    return cfg ? cfg->readBool(kOptionsSection, spec.switchKey, spec.switchDefault) : spec.switchDefault;
}

// Index 0 has no case of its own and reaches "*" through the default branch. The custom expression
// is handed back unparsed.
std::string mimeFilterExpression(int32_t index, const std::string& customFilter) {
    switch (index) {
    case 1: return "image/*";
    case 2: return "video/*";
    case 3: return "audio/*";
    case 4: return "application/*";
    case 5: return "(application/msword)|(application/msexcel)|(application/mspowerpoint)";
    case 6: return "text/*";
    case kMimeFilterCustom: return customFilter;
    default: return "*";
    }
}

// Only an exact match counts: 8388608 is 512 << 14 and gives 14, while 1000000 lies between two
// offered sizes and gives -1. Other functions here use the -1 as their test for an unusable burst
// size.
int32_t burstSizeIndex(int64_t sizeBytes) {
    for (int32_t i = 0; i < kBurstSizeCount; ++i)
        if (burstSizeAt(i) == sizeBytes) return i;
    return -1;
}

std::string burstSizeLabel(int64_t sizeBytes) {
    // The division drops any remainder: 512 gives "512 bytes", 8388608 gives "8192 kB", and 1536
    // would give "1 kB".
    return sizeBytes >= 1024 ? Format("%d kB", sizeBytes / 1024) : Format("%d bytes", sizeBytes);
}

std::array<SizeMenuEntry, kSizeMenuCount> sizeMenuEntries() {
    static const char* const kCaptions[kSizeMenuCount] = {"1MB",  "2MB",   "4MB",   "8MB",   "16MB", "32MB",
                                                          "64MB", "128MB", "256MB", "512MB", "1GB",  "2GB",
                                                          "4GB",  "8GB",   "16GB",  "32GB",  "64GB"};
    std::array<SizeMenuEntry, kSizeMenuCount> entries{};
    // Captions and sizes are paired by position: i = 0 gives 2^20 for "1MB", i = 10 gives 2^30 for
    // "1GB", i = 16 gives 2^36 for "64GB". The 64-bit one is needed because the upper shifts don't
    // fit a 32-bit int.
    for (int32_t i = 0; i < kSizeMenuCount; ++i) entries[i] = {kCaptions[i], int64_t{1} << (20 + i)};
    return entries;
}

// The file-type filter, its custom expression and the expert mode are not read from the engine and
// keep the defaults of OptionsValues.
OptionsValues engineOptionValues(TRecovery& recovery) {
    OptionsValues v;
    const TScanParams& scan = recovery.getScanParams();
    v.scanRegionStart = scan.startPercent;
    v.scanRegionStop = scan.stopPercent;
    // Without a range the whole disk is scanned: the region from 0 to 100 %.
    if (!scan.hasScanRange()) {
        v.scanRegionStart = 0;
        v.scanRegionStop = 100;
    }
    for (const OptionBitKey& k : kOptionBitKeys) v.setBit(k.bit, recovery.isOptionSet(k.bit));
    // Must follow the loop, which has just copied the engine's own state of this bit.
    v.setBit(roAutoRemoveEmptyFolders, true);
    v.skipUsedMode = scan.skipUsedMode;
    // The offered default is used here, not the burst size the scan parameters hold now.
    v.scanBurstSize = kDefaultBurstSize;
    v.maxLostFileSize = scan.MaxLostFileSize;
    v.minLostFileSize = scan.MinLostFileSize;
    v.wipeMethod = recovery.getWipeParams().method;
    v.createWipeReport = recovery.getWipeParams().createReport;
    // The level has no settings key, so this value passes through loadOptionValues unchanged.
    v.logLevel = static_cast<int32_t>(Logger().level());
    return v;
}

namespace {

// Both ends belong to the range.
bool inRange(int64_t value, int64_t low, int64_t high) {
    return value >= low && value <= high;
}

// The unsigned char parameter matters: std::tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The custom expression's parse failure; empty when it parses.
std::string mimeExpressionError(const std::string& expression) {
    try {
        // Built only to see whether its constructor throws; the matcher itself is discarded.
        TExprWildcardMimeMatcher matcher(expression);
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace

OptionsValues loadOptionValues(const TConfig& config, const OptionsValues& defaults) {
    const char* s = kOptionsSection;
    OptionsValues v = defaults;
    // An out-of-range number is replaced by the default, not clamped: a stored start of 150
    // becomes the default start, not 100. The test runs on 64 bits, before callers narrow the
    // result to int32_t.
    auto readInt = [&](const char* key, int64_t def, int64_t low, int64_t high) {
        const int64_t value = config.ReadInt64(s, key, def);
        return inRange(value, low, high) ? value : def;
    };
    v.mimeFilterIndex = static_cast<int32_t>(readInt("defaultMimeTypesFilter", 0, 0, kMimeFilterCount - 1));
    v.customMimeFilter = config.ReadValue(s, "customMimeTypesFilter", "");
    v.scanRegionStart =
        static_cast<int32_t>(readInt("scanRegionStartPercent", defaults.scanRegionStart, 0, 100));
    v.scanRegionStop =
        static_cast<int32_t>(readInt("scanRegionStopPercent", defaults.scanRegionStop, 0, 100));
    // A start not below the stop has always meant the whole disk.
    if (v.scanRegionStart >= v.scanRegionStop) {
        // Checked after both ends are read, since each can be valid alone: 80 and 20 pass readInt,
        // then become 0 and 100.
        v.scanRegionStart = 0;
        v.scanRegionStop = 100;
    }
    for (const OptionBitKey& k : kOptionBitKeys)
        v.setBit(k.bit, config.readBool(s, k.key, defaults.bit(k.bit)));
    v.expertMode = config.readBool(s, "expertMode", false);
    // The comparison ignores case, so "Auto" selects mode 2. A name that matches none leaves the
    // default's mode in place.
    const std::string skipUsed = lower(config.ReadValue(s, "skipUsedAllocBlocks", ""));
    for (size_t i = 0; i < kSkipUsedModeNames.size(); ++i)
        if (skipUsed == kSkipUsedModeNames[i]) v.skipUsedMode = static_cast<int32_t>(i);
    const int64_t burst = config.ReadInt64(s, "scanBurstSize", kDefaultBurstSize);
    if (burstSizeIndex(burst) >= 0) v.scanBurstSize = burst;
    // The two limits are checked separately, so a minimum above the maximum gets through loading;
    // validateOptionValues is where the pair is compared.
    v.maxLostFileSize = readInt("MaxLostFileSize", defaults.maxLostFileSize, 0, kMaxLostFileSizeLimit);
    v.minLostFileSize = readInt("MinLostFileSize", defaults.minLostFileSize, 0, kMaxLostFileSizeLimit);
    v.wipeMethod = static_cast<int32_t>(readInt("wipeMethod", defaults.wipeMethod, 0, 2));
    v.createWipeReport = config.readBool(s, "createWipeReport", defaults.createWipeReport);
    Logger().Log(TLogLevel::Info, "TOptionsForm.LoadOptionsFromConfig: DONE");
    return v;
}

std::string validateOptionValues(const OptionsValues& v) {
    if (!inRange(v.mimeFilterIndex, 0, kMimeFilterCount - 1)) return tr("opt_invalid_filetypes");
    // The custom expression is parsed only while it is the chosen filter, so an unparsable one
    // does not block OK when another filter is selected.
    if (v.mimeFilterIndex == kMimeFilterCustom) {
        if (v.customMimeFilter.empty()) return tr("opt_invalid_nofiletypes");
        const std::string why = mimeExpressionError(v.customMimeFilter);
        if (!why.empty()) return trFmt("opt_invalid_customfilter", why);
    }
    // The start must be strictly below the stop: 50 to 50 is refused here, although loading turns
    // the same pair into the whole disk.
    if (!inRange(v.scanRegionStart, 0, 100) || !inRange(v.scanRegionStop, 0, 100) ||
        v.scanRegionStart >= v.scanRegionStop)
        return trFmt("opt_invalid_scanregion", v.scanRegionStart, v.scanRegionStop);
    if (!inRange(v.skipUsedMode, 0, 2)) return tr("opt_invalid_skipused");
    if (burstSizeIndex(v.scanBurstSize) < 0) return trFmt("opt_invalid_burstsize", v.scanBurstSize);
    for (int64_t size : {v.maxLostFileSize, v.minLostFileSize})
        if (!inRange(size, 0, kMaxLostFileSizeLimit))
            return trFmt("opt_invalid_lostfilesize", size, kMaxLostFileSizeLimit);
    // Equal limits are accepted. Both sizes are already known to be non-negative, so the casts to
    // unsigned keep their values.
    if (v.minLostFileSize > v.maxLostFileSize)
        return trFmt("opt_invalid_minabovemax", FormatSize(static_cast<uint64_t>(v.minLostFileSize)),
                     FormatSize(static_cast<uint64_t>(v.maxLostFileSize)));
    if (!inRange(v.wipeMethod, 0, 2)) return tr("opt_invalid_wipemethod");
    if (!inRange(v.logLevel, 0, 6)) return tr("opt_invalid_loglevel");
    return {};
}

bool saveOptionValues(TConfig& config, const OptionsValues& v) {
    Logger().Log(TLogLevel::Info, "TOptionsForm.SaveOptionsToConfig");
    const char* s = kOptionsSection;
    bool ok = config.WriteInt64(s, "defaultMimeTypesFilter", v.mimeFilterIndex);
    // The &= keeps evaluating its right side, so one failed write does not stop the later ones;
    // the result is false if any of them failed.
    ok &= config.WriteValue(s, "customMimeTypesFilter", v.customMimeFilter);
    // The region is written too, so that it is the one the next start offers.
    ok &= config.WriteInt64(s, "scanRegionStartPercent", v.scanRegionStart);
    ok &= config.WriteInt64(s, "scanRegionStopPercent", v.scanRegionStop);
    for (const OptionBitKey& k : kOptionBitKeys)
        if (!k.readOnly) ok &= config.WriteValue(s, k.key, v.bit(k.bit));
    ok &= config.WriteValue(s, "expertMode", v.expertMode);
    // Guards the array index below. A mode outside the range leaves the stored entry as it was and
    // does not count as a failure.
    if (inRange(v.skipUsedMode, 0, 2))
        ok &= config.WriteValue(s, "skipUsedAllocBlocks",
                                kSkipUsedModeNames[static_cast<size_t>(v.skipUsedMode)]);
    ok &= config.WriteInt64(s, "scanBurstSize", v.scanBurstSize);
    ok &= config.WriteInt64(s, "MaxLostFileSize", v.maxLostFileSize);
    ok &= config.WriteInt64(s, "MinLostFileSize", v.minLostFileSize);
    if (inRange(v.wipeMethod, 0, 2)) ok &= config.WriteInt64(s, "wipeMethod", v.wipeMethod);
    ok &= config.WriteValue(s, "createWipeReport", v.createWipeReport);
    Logger().Log(TLogLevel::Info, "TOptionsForm.SaveOptionsToConfig: DONE");
    return ok;
}

// Does not depend on prior validation for most values: a filter index outside the list becomes
// "*", an unknown burst size becomes the default, and other out-of-range numbers leave the current
// setting alone.
void applyOptionValues(const OptionsValues& v, TRecovery& recovery) {
    recovery.setMimeFilter(mimeFilterExpression(v.mimeFilterIndex, v.customMimeFilter));
    TScanParams& scan = recovery.getScanParams();
    // Checked before narrowing, because uint8_t would wrap: 300 would turn into 44. The order of
    // start and stop is not tested here.
    if (inRange(v.scanRegionStart, 0, 100) && inRange(v.scanRegionStop, 0, 100))
        scan.setScanRange(static_cast<uint8_t>(v.scanRegionStart), static_cast<uint8_t>(v.scanRegionStop));
    // Includes the read-only bits, which saveOptionValues skips. Every listed bit is set or
    // cleared, so the engine ends up with exactly the record's state for them.
    for (const OptionBitKey& k : kOptionBitKeys) recovery.setOption(v.bit(k.bit), k.bit);
    if (inRange(v.skipUsedMode, 0, 2)) scan.skipUsedMode = v.skipUsedMode;
    if (inRange(v.logLevel, 0, 6)) Logger().SetLevel(static_cast<TLogLevel>(v.logLevel));
    // The two size limits are copied without a range check, so they rely on loading or validation
    // having bounded them.
    scan.MaxLostFileSize = v.maxLostFileSize;
    scan.MinLostFileSize = v.minLostFileSize;
    // The burst is also the step of the disk wipe; the wipe of items works in the engine's own buffer,
    // whose size a burst must not change.
    scan.ScanBurstSize =
        static_cast<int32_t>(burstSizeIndex(v.scanBurstSize) >= 0 ? v.scanBurstSize : kDefaultBurstSize);
    TWipeParams& wipe = recovery.getWipeParams();
    if (inRange(v.wipeMethod, 0, 2)) wipe.method = v.wipeMethod;
    wipe.createReport = v.createWipeReport;
    Logger().Log(TLogLevel::Info, "TOptionsForm.ApplyOptionsToEngine: done");
}

}  // namespace salvor
