#pragma once
// Readers of the kernel's tables: sysfs attributes and folders, "MAJOR:MINOR" device numbers and the
// lines of /proc/self/mountinfo. Everything read here is bounded (a sysfs attribute, a folder listing and
// the mount table have caps), so a strange or hostile tree cannot make a reader take unbounded memory.
// Plain functions, any thread.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace salvor {

inline constexpr size_t kMaxFolderEntries = 4096;
inline constexpr size_t kMaxMountInfoBytes = 16u << 20;

// A file of a kernel table, at most maxBytes of it (*cut tells whether there was more).
bool readTableFile(const std::string& path, std::string& text, size_t maxBytes, bool* cut = nullptr);
// The first line of a sysfs attribute (at most 8 KiB), without its line break.
bool readAttribute(const std::string& path, std::string& text);
// A sysfs attribute as a whole decimal number; false for anything else.
bool readNumberAttribute(const std::string& path, uint64_t& value);
// The names in a folder (not "." and ".."), at most kMaxFolderEntries; false when it cannot be read.
bool listFolder(const std::string& path, std::vector<std::string>& names);

bool parseUnsigned(std::string_view text, unsigned& value);
// "MAJOR:MINOR" as sysfs and mountinfo write it.
bool parseDevText(std::string_view text, dev_t& dev);
bool readDevFile(const std::string& path, dev_t& dev);
std::string devText(dev_t dev);

// The field with each backslash and three octal digits (how /proc/self/mountinfo and /proc/swaps write a
// space, tab, line break or backslash in a name) turned back into the byte.
std::string decodeOctalEscapes(std::string_view field);

// One line of mountinfo, its octal escapes ("\040" for a space ...) decoded.
struct MountEntry {
    dev_t dev = 0;  // the file system's device number: st_dev of every file on it
    std::string mountPoint;
    std::string fsType;
    std::string source;
};

// nullopt for a line that is not a mountinfo line.
std::optional<MountEntry> parseMountInfoLine(std::string_view line);
// Every line of a mountinfo file that parses; false when the file cannot be read (*cut: it was longer
// than kMaxMountInfoBytes and the rest was not read).
bool readMountInfo(const std::string& path, std::vector<MountEntry>& entries, bool* cut = nullptr);

}  // namespace salvor
