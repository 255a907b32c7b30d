#pragma once
// Small services shared by the engine, the disk layer and the windows: size texts, the log's hex dump,
// buffer helpers, UTF-16 names from disks, member orders of the RAID probe, waits that keep the window
// alive, file listing and loading, memory figures. All functions are stateless and thread-safe unless
// said otherwise.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace salvor {

// --- texts and buffers ---

// "1.50K": the count divided by 1024 while it is at least 1024, at most four times (B K M G T).
std::string FormatSize(uint64_t bytes);
// "512.00M of 2.00G (25.00 %)". A total of 0 or less counts as 1, a negative part as 0.
std::string FormatSizeOfTotal(int64_t part, int64_t total);
// The log's dump of a buffer: a length line, then 16 bytes a line in hexadecimal and as characters.
std::string FormatHexDump(const void* buffer, size_t length);
// Each byte outside 32..126 written as "#" and its decimal code ("\t" -> "#9").
std::string EscapeNonPrintable(std::string_view text);
// Each byte below 32 replaced by the given character.
std::string ReplaceControlChars(std::string_view text, char replacement);

void XorBuffers(void* destination, const void* source, size_t length);
// The first occurrence of the pattern in the buffer; nullptr when absent or when an argument is null
// or empty.
const uint8_t* MemSearch(const void* buffer, size_t bufferLength, const void* pattern, size_t patternLength);
// True when the length is above 0 and every byte equals the value.
bool IsFilledWith(const void* buffer, size_t length, uint8_t value);

// What a NUL unit of UTF-16 text is: the end of a name that pads a field of fixed size (a FAT long-name
// slot, a label), or a character of a name whose length is stored beside it (exFAT, NTFS, HFS+). Such a
// character stays a NUL byte of the UTF-8 name, as a NUL byte of an EXT name does: listings print it
// escaped and the file-name sanitizer replaces it, so the name is neither cut nor made empty.
enum class WideNul { ends, kept };

// UTF-8 text of UTF-16 units read from a buffer (little-endian, or big-endian with the flag), up to
// the first NUL unit (unless kept), charCount units or byteLimit bytes, whichever comes first. The buffer
// need not be aligned. Unpaired surrogates become U+FFFD.
std::string WideBufToStr(const void* buffer, size_t charCount, size_t byteLimit, bool bigEndian,
                         WideNul nul = WideNul::ends);
// The same over a UTF-16 text in memory; with the flag each unit has its bytes swapped first.
std::string WideStrToStr(std::u16string_view wide, bool bigEndian, WideNul nul = WideNul::ends);

// token := the text before the first delimiter; the token and the delimiter leave the text. Without a
// delimiter the whole text becomes the token.
void SplitFirstToken(std::string& text, char delimiter, std::string& token);

// Index of the first element equal to the text (exact, case-sensitive), else defaultIndex.
template <class Range> int IndexOfString(const Range& list, std::string_view text, int defaultIndex) {
    int index = 0;
    for (const auto& element : list) {
        if (std::string_view(element) == text) return index;
        ++index;
    }
    return defaultIndex;
}
inline int IndexOfString(std::initializer_list<std::string_view> list, std::string_view text,
                         int defaultIndex) {
    return IndexOfString<std::initializer_list<std::string_view>>(list, text, defaultIndex);
}

// The name of an enum value numbered from 0 in its table of names; "?" for a value past the table.
template <class Enum, size_t N>
const char* enumName(const std::array<const char*, N>& names, Enum value) noexcept {
    const auto i = static_cast<size_t>(value);
    return i < N ? names[i] : "?";
}

// The system's message for an errno value, at most 255 bytes.
std::string FormatSystemError(int errorCode);

// --- memory, waits and others ---

// Page-aligned, zero-filled memory for unbuffered I/O (read cache, RAID buffers, disk wipe). nullptr
// for a size of 0 or when the system refuses. Free with FreePages.
void* AllocPages(size_t size);
// AllocPages without the zeros: for a buffer that is always filled before it is read (a disk pass's).
void* AllocPagesUnzeroed(size_t size);
// A large page of the system's memory (x86-64, arm64 with 4 KiB pages).
constexpr size_t kLargePageBytes = size_t{2} << 20;
// AllocPagesUnzeroed aligned to a large page, whole large pages, marked for large pages: all of it can be
// large pages where the system gives them on request, a few faults per buffer instead of hundreds (memory
// aligned to a small page leaves its ends to small pages). For the buffers of whole-disk passes.
void* AllocLargePagesUnzeroed(size_t size);
void FreePages(void* address);

// Owns size bytes from AllocPages; empty (data() nullptr) when the system refused them.
class PageBuffer {
public:
    explicit PageBuffer(size_t size)
        : fData(static_cast<uint8_t*>(AllocPages(size))), fSize(fData ? size : 0) {}
    // A buffer whose bytes are not zeroed first.
    enum class Unzeroed { yes };
    PageBuffer(size_t size, Unzeroed)
        : fData(static_cast<uint8_t*>(AllocPagesUnzeroed(size))), fSize(fData ? size : 0) {}
    // A buffer from AllocLargePagesUnzeroed.
    enum class LargePages { yes };
    PageBuffer(size_t size, LargePages)
        : fData(static_cast<uint8_t*>(AllocLargePagesUnzeroed(size))), fSize(fData ? size : 0) {}
    ~PageBuffer() { FreePages(fData); }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    uint8_t* data() const { return fData; }
    size_t size() const { return fSize; }
    // The first bytes of the buffer (at most its size).
    std::span<uint8_t> first(size_t bytes) const { return {fData, bytes < fSize ? bytes : fSize}; }

private:
    uint8_t* fData;
    size_t fSize;
};

// Total and free physical memory and swap in bytes; false (and zeros) when they cannot be read.
bool GetMemoryStatus(uint64_t& totalPhysical, uint64_t& freePhysical, uint64_t& totalPageFile,
                     uint64_t& freePageFile);

// The GUI installs a hook that processes its pending events; the waits call it on every round. Without
// one the waits only sleep. Call from the GUI thread.
using ProcessEventsHook = std::function<void()>;
void SetProcessEventsHook(ProcessEventsHook hook);
// Returns after the given time on the default steady clock, keeping the window alive meanwhile; sleeps a
// few milliseconds between rounds. GUI thread only.
void WaitMilliseconds(uint32_t milliseconds);
void WaitSeconds(uint32_t seconds);

// The GUI installs the key-state query; without one no key is down.
using ModifierKeyHook = std::function<bool(bool control)>;
void SetModifierKeyHook(ModifierKeyHook hook);
// With control set: whether Ctrl is held; else whether Shift is held.
bool IsModifierKeyDown(bool control);

// n!, with 0! = 1; saturates at UINT64_MAX above 20!.
uint64_t Factorial(unsigned n);
// Steps a member order (a permutation of 0 .. length-1) to the next one. Starting from the identity,
// n! steps visit every order once and come back to the identity; for three members the sequence is
// 0-1-2, 1-0-2, 2-0-1, 0-2-1, 1-2-0, 2-1-0. A length of 0 means the whole array; an array that is not
// such a permutation, or a length beyond it, is left as it is.
void NextDiskOrder(std::span<int> order, size_t length = 0);

// Appends to the list the entries of a folder and its subfolders that match the mask (shell wildcards in
// any letter case; "*.*" matches every name): files always, folders whose name does not begin with "." when
// includeFolders is set, each as folder + "/" + name. A folder's own entries come before those of its
// subfolders, or after them with entriesAfterSubfolders. Subfolders are visited in the order the file
// system gives them; symbolic links are never followed into; nesting is limited to kMaxFolderDepth.
inline constexpr int kMaxFolderDepth = 256;
void FindFilesRecursive(std::vector<std::string>& list, const std::string& folder, const std::string& mask,
                        bool includeFolders, bool entriesAfterSubfolders);

// Replaces stream with the content of a regular file, a leading UTF-8 byte-order mark left out. The
// file is not opened through a symbolic link. false on a failure; what was read so far stays.
bool LoadFileToStream(const std::string& path, std::string& stream);

}  // namespace salvor
