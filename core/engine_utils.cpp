/*
 * Formats sizes, buffers and error codes as text, converts UTF-16 to UTF-8, allocates page-aligned
 * memory, waits while events are processed, steps through permutations and walks folder trees.
 * Most functions depend only on their arguments and on the system services of engine_os. The
 * exception is the pair of hooks, shared under one mutex: a setter stores a callback, and the
 * waits or the modifier key query copy it under the lock and call it after unlocking. Both
 * wide-text converters feed one decoder through a function that fetches a single unit.
 */
#include "core/engine_utils.h"
#include "core/utf8.h"

#include <fnmatch.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/engine_os.h"
#include "core/format.h"
#include "core/language.h"
#include "core/stop_watch.h"

namespace salvor {

// --- texts and buffers ---

std::string FormatSize(uint64_t bytes) {
    static const char* const kUnits[] = {"B", "K", "M", "G", "T"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Stops at T, so larger values just grow in front of it. The unit is chosen before rounding:
    // 1536 gives "1.50K", but 1048575 gives "1024.00K" because 1023.999 is still below the limit.
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    return Format("%.2f%s", value, kUnits[unit]);
}

std::string FormatSizeOfTotal(int64_t part, int64_t total) {
    // A total of zero or less becomes 1 to avoid dividing by zero, and a negative part counts as
    // 0. A part above the total is not capped and shows more than 100 %. In English, 512 of 2048
    // reads "512.00B of 2.00K (25.00 %)".
    if (total <= 0) total = 1;
    if (part < 0) part = 0;
    const double percent = static_cast<double>(part) / static_cast<double>(total) * 100.0;
    const std::string partText = FormatSize(static_cast<uint64_t>(part));
    const std::string totalText = FormatSize(static_cast<uint64_t>(total));
    constexpr std::string_view kKey = "other_x_of_y";
    // The language text may place the sizes as "%s" or as "{0}" and "{1}"; without one, the English text.
    const std::string sizes =
        tr(kKey) == kKey ? Format("%s of %s", partText, totalText) : trFmt(kKey, partText, totalText);
    return sizes + Format(" (%.2f %%)", percent);
}

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";
void appendHexByte(std::string& out, uint8_t b) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0x0F];
}
}  // namespace

std::string FormatHexDump(const void* buffer, size_t length) {
    if (length == 0 || !buffer) return std::string();
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    std::string out = Format("Len: %d Bytes\r\n", length);
    out.reserve(out.size() + (length + 15) / 16 * 78);
    std::string chars;
    for (size_t i = 0; i < length; ++i) {
        const size_t column = i % 16;
        if (column == 0) {
            out += Format("%.4x : ", i);
            chars.clear();
        }
        appendHexByte(out, bytes[i]);
        out += ' ';
        chars += (bytes[i] >= 32 && bytes[i] <= 127) ? static_cast<char>(bytes[i]) : '.';
        // The gap after the eighth byte goes into both the hex and the character column.
        if (column == 7) {
            out += ' ';
            chars += ' ';
        }
        if (column == 15) {
            out += ": ";
            out += chars;
            out += "\r\n";
        }
    }
    // Pads a short last row so its character column lines up with the full rows. With 3 bytes
    // used, 13 missing bytes take 39 spaces, plus one for the middle gap, which a row of 8 or more
    // already has.
    const size_t used = length % 16;
    if (used != 0) {
        out.append((16 - used) * 3, ' ');
        if (used < 8) out += ' ';
        out += ": ";
        out += chars;
        out += "\r\n";
    }
    return out;
}

// Works on bytes, so a line feed becomes "#10" and a two-byte UTF-8 character becomes two numbers.
// A "#" in the input is kept as it is, so the result cannot be turned back unambiguously.
std::string EscapeNonPrintable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<uint8_t>(c);
        if (b >= 32 && b <= 126)
            out += c;
        else {
            out += '#';
            out += std::to_string(b);
        }
    }
    return out;
}

// Only bytes below 32 change; those of multi-byte UTF-8 characters are 128 or higher and stay
// intact.
std::string ReplaceControlChars(std::string_view text, char replacement) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<uint8_t>(c) < 32) c = replacement;
    return out;
}

// Changes the destination in place; applying the same source again restores it. Both buffers must
// hold at least length bytes.
void XorBuffers(void* destination, const void* source, size_t length) {
    auto* d = static_cast<uint8_t*>(destination);
    const auto* s = static_cast<const uint8_t*>(source);
    for (size_t i = 0; i < length; ++i) d[i] ^= s[i];
}

const uint8_t* MemSearch(const void* buffer, size_t bufferLength, const void* pattern, size_t patternLength) {
    // An empty pattern counts as not found, whereas memmem itself would report a match at the
    // start.
    if (!buffer || !pattern || bufferLength == 0 || patternLength == 0) return nullptr;
    return static_cast<const uint8_t*>(memmem(buffer, bufferLength, pattern, patternLength));
}

bool IsFilledWith(const void* buffer, size_t length, uint8_t value) {
    if (!buffer || length == 0) return false;
    const auto* b = static_cast<const uint8_t*>(buffer);
    // Compares the buffer with itself shifted by one byte: if the first byte has the value and
    // each byte equals its successor, all do. For length 1 the comparison covers zero bytes and
    // succeeds.
    return b[0] == value && std::memcmp(b, b + 1, length - 1) == 0;
}

namespace {

// UTF-16 to UTF-8 up to the first NUL unless it is kept; unit(i) gives the i-th unit for i below count.
template <class UnitAt> std::string utf16ToUtf8(size_t count, WideNul nul, UnitAt unit) {
    constexpr uint32_t kReplacement = 0xFFFD;
    std::string out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t u = unit(i);
        if (u == 0 && nul == WideNul::ends) break;
        if (u >= 0xD800 && u <= 0xDBFF) {
            // A high surrogate in the last place sees 0 here, which is no low surrogate, so it
            // becomes the replacement character. A unit that does not complete the pair is not
            // consumed and is decoded on the next round.
            const uint32_t next = i + 1 < count ? unit(i + 1) : 0;
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // Each surrogate carries 10 bits: D83D DE00 gives 10000 + (3D << 10) + 200 =
                // 1F600, all in hex.
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
                ++i;
            } else {
                appendUtf8(out, kReplacement);
            }
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            appendUtf8(out, kReplacement);
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

}  // namespace

std::string WideBufToStr(const void* buffer, size_t charCount, size_t byteLimit, bool bigEndian,
                         WideNul nul) {
    if (!buffer) return std::string();
    const auto* b = static_cast<const uint8_t*>(buffer);
    // The smaller limit wins and an odd last byte is ignored: 10 characters with a limit of 7
    // bytes read 3 units. Units are put together from single bytes, so the buffer needs no
    // alignment.
    const size_t count = std::min(charCount, byteLimit / 2);
    return utf16ToUtf8(count, nul, [b, bigEndian](size_t i) -> uint32_t {
        const uint32_t lo = b[2 * i], hi = b[2 * i + 1];
        return bigEndian ? (lo << 8) | hi : (hi << 8) | lo;
    });
}

std::string WideStrToStr(std::u16string_view wide, bool bigEndian, WideNul nul) {
    return utf16ToUtf8(wide.size(), nul, [wide, bigEndian](size_t i) -> uint32_t {
        const uint32_t u = wide[i];
        // The units are already loaded as numbers, so big-endian text needs its two bytes swapped:
        // 0x4100 becomes 0x0041.
        return bigEndian ? ((u & 0xFF) << 8) | (u >> 8) : u;
    });
}

// Cuts the first token off the front, so repeated calls walk through a list: "a;b;c" gives "a" and
// leaves "b;c". Without a delimiter the whole text is the token. "a" and "a;" both leave an empty
// text, so a trailing empty token cannot be told apart.
void SplitFirstToken(std::string& text, char delimiter, std::string& token) {
    const size_t at = text.find(delimiter);
    if (at == std::string::npos) {
        token = std::move(text);
        text.clear();
        return;
    }
    token = text.substr(0, at);
    text.erase(0, at + 1);
}

std::string FormatSystemError(int errorCode) {
    std::string text = errnoText(errorCode);
    if (text.empty()) text = Format("Unknown error %d", errorCode);
    if (text.size() > 255) text.resize(255);
    return text;
}

// --- memory, waits and others ---

void* AllocPagesUnzeroed(size_t size) {
    if (size == 0) return nullptr;
    const size_t page = systemPageSize();
    // Keeps the rounding below from wrapping around to a small block. aligned_alloc is given a
    // multiple of the page size: with 4096-byte pages, 4097 bytes take 8192.
    if (size > SIZE_MAX - (page - 1)) return nullptr;
    return std::aligned_alloc(page, (size + page - 1) / page * page);
}

void* AllocLargePagesUnzeroed(size_t size) {
    if (size == 0 || size > SIZE_MAX - (kLargePageBytes - 1)) return nullptr;
    const size_t rounded = (size + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
    void* p = std::aligned_alloc(kLargePageBytes, rounded);
    // Only a hint to the kernel: if it is refused, the block is still usable with ordinary pages,
    // so the result is ignored.
    if (p) ::madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

void* AllocPages(size_t size) {
    void* p = AllocPagesUnzeroed(size);
    // Clears the whole rounded block, so the tail beyond the requested size is zero too.
    if (p) std::memset(p, 0, (size + systemPageSize() - 1) / systemPageSize() * systemPageSize());
    return p;
}

// Fits all the allocators above, since each gets its memory from aligned_alloc. Null is allowed.
void FreePages(void* address) {
    std::free(address);
}

// The page file figures are those of swap space. The outputs are overwritten even when the result
// is false.
bool GetMemoryStatus(uint64_t& totalPhysical, uint64_t& freePhysical, uint64_t& totalPageFile,
                     uint64_t& freePageFile) {
    SystemMemory m;
    const bool ok = readSystemMemory(m);
    totalPhysical = m.totalPhysical;
    freePhysical = m.freePhysical;
    totalPageFile = m.totalSwap;
    freePageFile = m.freeSwap;
    return ok;
}

namespace {
std::mutex gHookMutex;
ProcessEventsHook gProcessEvents;
ModifierKeyHook gModifierKey;

// The longest sleep between two rounds of event processing: short enough to keep a window responsive.
constexpr int64_t kWaitSliceMicroseconds = 5000;
}  // namespace

void SetProcessEventsHook(ProcessEventsHook hook) {
    std::scoped_lock lock(gHookMutex);
    gProcessEvents = std::move(hook);
}

namespace {
void waitMicroseconds(int64_t microseconds) {
    const SteadyClock& clock = defaultSteadyClock();
    const int64_t deadline = clock.nowMicroseconds() + microseconds;
    for (;;) {
        ProcessEventsHook hook;
        {
            std::scoped_lock lock(gHookMutex);
            hook = gProcessEvents;
        }
        // Called without the lock, so the hook may replace itself or start another wait without
        // deadlock. It runs at least once, even for a wait of 0, and a slow hook can push the
        // return past the deadline.
        if (hook) hook();
        const int64_t now = clock.nowMicroseconds();
        if (now >= deadline) return;
        clock.sleepMicroseconds(std::min(deadline - now, kWaitSliceMicroseconds));
    }
}
}  // namespace

void WaitMilliseconds(uint32_t milliseconds) {
    waitMicroseconds(int64_t{milliseconds} * 1000);
}

void WaitSeconds(uint32_t seconds) {
    waitMicroseconds(int64_t{seconds} * 1000000);
}

void SetModifierKeyHook(ModifierKeyHook hook) {
    std::scoped_lock lock(gHookMutex);
    gModifierKey = std::move(hook);
}

bool IsModifierKeyDown(bool control) {
    ModifierKeyHook hook;
    {
        std::scoped_lock lock(gHookMutex);
        hook = gModifierKey;
    }
    return hook ? hook(control) : false;
}

uint64_t Factorial(unsigned n) {
    // 20! is the largest factorial that fits in 64 bits; beyond it the maximum value stands for
    // overflow.
    if (n > 20) return UINT64_MAX;
    uint64_t f = 1;
    for (unsigned i = 2; i <= n; ++i) f *= i;
    return f;
}

// Steps to the next permutation in place; a length of 0 means the whole span, and members past the
// length stay untouched. Anything but a permutation of 0 to length - 1 is left unchanged. For
// three members: 0 1 2, then 1 0 2, 2 0 1, 0 2 1.
void NextDiskOrder(std::span<int> order, size_t length) {
    if (length == 0) length = order.size();
    if (length > order.size() || length < 2) return;
    const std::span<int> o = order.first(length);
    const int n = static_cast<int>(length);
    std::vector<bool> seen(length, false);
    for (const int v : o) {
        if (v < 0 || v >= n || seen[static_cast<size_t>(v)]) return;
        seen[static_cast<size_t>(v)] = true;
    }
    // Each position's digit is the rank of its member among those not placed before it; position 0 is
    // the lowest digit (radix n), so the first member changes on every step. Counting up by one through
    // this mixed-radix number visits every order once.
    std::vector<int> remaining(length);
    for (int i = 0; i < n; ++i) remaining[static_cast<size_t>(i)] = i;
    std::vector<int> digit(length);
    for (size_t p = 0; p < length; ++p) {
        const auto it = std::find(remaining.begin(), remaining.end(), o[p]);
        digit[p] = static_cast<int>(it - remaining.begin());
        remaining.erase(it);
    }
    for (size_t p = 0; p < length; ++p) {
        // Position p has n - p possible digits. For 2 0 1 the digits are 2 0 0: the first reaches
        // 3 and wraps to 0, the second becomes 1, and 0 1 0 decodes to 0 2 1.
        if (++digit[p] < n - static_cast<int>(p)) break;
        digit[p] = 0;  // carry; after the last order all digits wrap to the identity
    }
    // The encoding loop removed every member, so the list is empty here and is refilled in
    // ascending order for decoding.
    for (int i = 0; i < n; ++i) remaining.push_back(i);
    for (size_t p = 0; p < length; ++p) {
        o[p] = remaining[static_cast<size_t>(digit[p])];
        remaining.erase(remaining.begin() + digit[p]);
    }
}

namespace {

bool matchesMask(const std::string& name, const std::string& mask) {
    // "*.*" also accepts names without a dot, which fnmatch would refuse.
    if (mask == "*.*" || mask == "*") return true;
    return fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
}

void findFiles(std::vector<std::string>& list, const std::string& folder, const std::string& mask,
               bool includeFolders, bool entriesAfterSubfolders, int depth) {
    std::vector<FolderEntry> entries;
    // Only the starting folder may be a symbolic link. A folder that cannot be read completely is
    // skipped with its whole subtree, and the caller is not told.
    if (!listFolder(folder, depth == 0, entries)) return;
    const std::string prefix = (!folder.empty() && folder.back() == '/') ? folder : folder + "/";
    std::vector<std::string> own;
    for (const FolderEntry& e : entries) {
        if (!matchesMask(e.name, mask)) continue;
        // Files with a leading dot are listed, but such folders are neither listed nor entered. A
        // link to a folder counts as a file here, so the walk cannot loop through links.
        if (!e.isFolder || (includeFolders && e.name[0] != '.')) own.push_back(prefix + e.name);
    }
    if (!entriesAfterSubfolders) list.insert(list.end(), own.begin(), own.end());
    if (depth < kMaxFolderDepth) {
        // The mask does not limit the descent: subfolders are searched even when their own names
        // do not match.
        for (const FolderEntry& e : entries)
            if (e.isFolder && e.name[0] != '.')
                findFiles(list, prefix + e.name, mask, includeFolders, entriesAfterSubfolders, depth + 1);
    }
    if (entriesAfterSubfolders) list.insert(list.end(), own.begin(), own.end());
}

}  // namespace

void FindFilesRecursive(std::vector<std::string>& list, const std::string& folder, const std::string& mask,
                        bool includeFolders, bool entriesAfterSubfolders) {
    findFiles(list, folder, mask, includeFolders, entriesAfterSubfolders, 0);
}

bool LoadFileToStream(const std::string& path, std::string& stream) {
    stream.clear();
    const bool ok = readRegularFile(path, stream);
    // Drops a UTF-8 byte order mark. After a failed read, the part already read stays in the
    // stream.
    if (stream.size() >= 3 && stream.compare(0, 3, "\xEF\xBB\xBF") == 0) stream.erase(0, 3);
    return ok;
}

}  // namespace salvor
