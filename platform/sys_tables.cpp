/*
 * Turns the text the kernel exposes in sysfs and procfs into strings, numbers and device ids. File
 * reads go through readTableFile, which caps the bytes taken; attribute readers narrow that to one
 * line and hand it to the parsers, while readMountInfo splits the whole table and parses it line
 * by line. Results come back through reference parameters, and they are to be used only after a
 * true return, since a failed call may leave old or partial contents. No state is kept between
 * calls.
 */
#include "platform/sys_tables.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "core/format.h"
#include "core/unique_fd.h"

namespace salvor {

// O_NONBLOCK keeps the open from hanging if the path turns out to be a FIFO without a writer. A
// failed open returns before text is cleared, and *cut is set only on success.
bool readTableFile(const std::string& path, std::string& text, size_t maxBytes, bool* cut) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return false;
    text.clear();
    char buffer[4096];
    while (text.size() < maxBytes) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        // Reads may be short, so the last one can carry more than the room left; the min keeps
        // text from passing maxBytes.
        text.append(buffer, std::min(static_cast<size_t>(n), maxBytes - text.size()));
    }
    if (cut) *cut = text.size() >= maxBytes;
    return true;
}

bool readAttribute(const std::string& path, std::string& text) {
    if (!readTableFile(path, text, 8192)) return false;
    // The min matters when there is no line break: erase(npos) would throw, while erase(size())
    // removes nothing.
    text.erase(std::min(text.find('\n'), text.size()));
    return true;
}

bool readNumberAttribute(const std::string& path, uint64_t& value) {
    std::string text;
    if (!readAttribute(path, text)) return false;
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end test rejects trailing characters: "12x" returns false even though value has already
    // become 12.
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool listFolder(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir) return false;
    while (const dirent* e = ::readdir(dir.get())) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (names.size() >= kMaxFolderEntries) break;
        names.emplace_back(e->d_name);
    }
    return true;
}

bool parseUnsigned(std::string_view text, unsigned& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Splits at the first colon, so "8:1" gives makedev(8, 1) and "8:1:2" fails on the leftover ":2".
// dev is written only on success.
bool parseDevText(std::string_view text, dev_t& dev) {
    const size_t colon = text.find(':');
    unsigned maj = 0, min = 0;
    if (colon == std::string_view::npos || !parseUnsigned(text.substr(0, colon), maj) ||
        !parseUnsigned(text.substr(colon + 1), min))
        return false;
    dev = makedev(maj, min);
    return true;
}

bool readDevFile(const std::string& path, dev_t& dev) {
    std::string text;
    return readAttribute(path, text) && parseDevText(text, dev);
}

std::string devText(dev_t dev) {
    return Format("%u:%u", major(dev), minor(dev));
}

std::string decodeOctalEscapes(std::string_view field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // A first digit of at most 3 keeps the value within a byte: "\377" is 255, and "\040" is 4
        // * 8 = 32, a space.
        if (field[i] == '\\' && field.size() - i >= 4 && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::optional<MountEntry> parseMountInfoLine(std::string_view line) {
    // ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - FSTYPE SOURCE SUPEROPTIONS
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (start < line.size() && fields.size() < 64) {
        if (line[start] == ' ') {
            ++start;
            continue;
        }
        const size_t end = std::min(line.find(' ', start), line.size());
        fields.push_back(line.substr(start, end - start));
        start = end;
    }
    // Six fixed fields come first, so a "-" among them is not taken for the separator. With one
    // optional field it sits at index 7, the type at 8 and the source at 9.
    size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    MountEntry entry;
    if (separator + 2 >= fields.size() || !parseDevText(fields[2], entry.dev)) return std::nullopt;
    // Decoding comes after the split, or a decoded space in a mount point would break the field in
    // two.
    entry.mountPoint = decodeOctalEscapes(fields[4]);
    entry.fsType = decodeOctalEscapes(fields[separator + 1]);
    entry.source = decodeOctalEscapes(fields[separator + 2]);
    return entry;
}

bool readMountInfo(const std::string& path, std::vector<MountEntry>& entries, bool* cut) {
    entries.clear();
    std::string text;
    if (!readTableFile(path, text, kMaxMountInfoBytes, cut)) return false;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        if (std::optional<MountEntry> entry =
                parseMountInfoLine(std::string_view(text).substr(start, end - start)))
            entries.push_back(std::move(*entry));
        start = end + 1;
    }
    return true;
}

}  // namespace salvor
