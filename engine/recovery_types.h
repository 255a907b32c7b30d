#pragma once
// The vocabulary the engine and every file-system reader share: scan types, file-system types with
// their names, the engine's option bits and the kind codes of items and volumes.

#include <array>
#include <cstdint>

namespace salvor {

// The scenario of a scan; the wizard's scenario tiles use the same numbers.
enum class TScanType : int32_t {
    scanBrowse = 0,
    scanDeletedFiles = 1,
    scanLostFiles = 2,
    scanLostVolumes = 3,
    scanWipe = 4,
    scanDiskDiags = 5,
    scanDiskTools = 6,
};
inline constexpr std::array<const char*, 7> kScanTypeNames = {
    "scanBrowse", "scanDeletedFiles", "scanLostFiles", "scanLostVolumes",
    "scanWipe",   "scanDiskDiags",    "scanDiskTools"};
// "?" for a value outside the table.
const char* ScanTypeName(TScanType type) noexcept;

// A range of disk blocks, inclusive: of the quick-scan list, and of what an analyser wants to see.
struct TScanRange {
    int64_t firstBlock = 0;
    int64_t lastBlock = 0;
    bool operator==(const TScanRange&) const = default;
};

// The file system of a volume or an analyser. The engine's file-system set has bit n for value n.
enum class TFileSystemType : int32_t {
    FAT = 0,
    HFS = 1,
    ISO = 2,
    UDF = 3,
    NTFS = 4,
    EXT2_3 = 5,
    Raw = 6,
    Foo = 7,
    XFS = 8,
    Reiser = 9,
    OS = 10,
    ExFAT = 11,
    None = 12,
};
inline constexpr int32_t kFileSystemTypeCount = 13;
inline constexpr std::array<const char*, kFileSystemTypeCount> kFileSystemTypeNames = {
    "FAT", "HFS", "ISO", "UDF", "NTFS", "EXT2/3", "Raw", "Foo", "XFS", "Reiser", "OS", "ExFAT", "None"};
// "?" for a value outside the table.
const char* FileSystemTypeName(TFileSystemType type) noexcept;
// A set of file systems holds bit n for TFileSystemType n; this one holds them all.
inline constexpr uint32_t kEveryFileSystem = ~uint32_t{0};

// The engine's 64-bit option set: a plain mask of these bits.
using TRecoveryOptions = uint64_t;
enum TRecoveryOption : uint64_t {
    roQuickScan = 0x1,
    roDetDelInLostFileScan = 0x2,
    roAutoRemoveEmptyFolders = 0x4,
    roAutoRename = 0x8,
    roCheckDiskFullOnSave = 0x10,
    roIgnoreAllErrors = 0x20,
    roAutoOverwrite = 0x40,
    roAutoBlockOffsetDetection = 0x80,
    roUseOverallSize = 0x100,
    roMaxLostFileSize = 0x200,
    roMinLostFileSize = 0x400,
    roFastSkipBadBlocks = 0x800,
    roAutoAddBadBlocks = 0x1000,
    roAutoSkipBadBlocks = 0x2000,
    roCheckDiskFreeImageCreation = 0x4000,
    roCheckDiskFreeImageRestore = 0x8000,
    roTextAnalyser = 0x10000,
    roTextAnalyserTypeFilter = 0x20000,
    roFuzzySearch = 0x40000,
    roAutoConcatBrokenVideoStreams = 0x80000,
    roOnlyRootItemsLostFileScan = 0x100000,
    roDisableFATReverseLookupTable = 0x400000,
    roUseSigMatcherInRawAnalyser = 0x800000,
};
inline constexpr bool hasOption(TRecoveryOptions options, TRecoveryOption option) noexcept {
    return (options & option) != 0;
}

// Kind codes of items and volumes: a numbering of their own, not that of TFileSystemType.
inline constexpr int32_t kKindBase = 0;   // TVolumeItem, TVolume, exFAT
inline constexpr int32_t kKindDummy = 1;  // TDummyVolumeItem
inline constexpr int32_t kKindFAT = 2;
inline constexpr int32_t kKindHFS = 3;
inline constexpr int32_t kKindISO = 4;
inline constexpr int32_t kKindNTFS = 6;  // only NTFS items made virtually; NTFS volumes
inline constexpr int32_t kKindEXT2 = 7;
inline constexpr int32_t kKindRaw = 8;  // carved files
inline constexpr int32_t kKindOS = 9;   // operating-system volume and items

}  // namespace salvor
