/*
 * Implements file and folder services on POSIX calls, with attributes, search records and
 * 100-nanosecond file times translated to and from what Linux stores. Opens go through one helper
 * that accepts regular files only, and listings keep their state in the caller's search record
 * between calls. The metadata setters end in two functions that work relative to a directory
 * descriptor. Failures are reported in several ways: a negative handle with errno set, false, an
 * errno value as the result, or an exception, so a caller must check which one applies.
 */
#include "core/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "core/exception.h"
#include "core/utf8.h"

namespace salvor {

namespace {

constexpr mode_t kNewFilePerms = 0666;  // narrowed by the umask
constexpr mode_t kNewFolderPerms = 0777;
constexpr size_t kMaxNameBytes = 255;
constexpr uint32_t kMaxUniqueTries = 1000000;
// Each level of DeleteDirTreeUNC holds one open descriptor, so this also bounds how many the walk
// uses.
constexpr size_t kMaxTreeDepth = 256;
// FILETIME of 1970-01-01 00:00:00 UTC.
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000;
// One FILETIME unit is 100 nanoseconds.
constexpr int64_t kFileTimeUnitsPerSecond = 10000000;

// ELOOP is also what open() gives for a symlink under O_NOFOLLOW, so the check before the open and
// the open itself report a link alike.
int errnoForNonRegular(mode_t mode) {
    if (S_ISLNK(mode)) return ELOOP;
    if (S_ISDIR(mode)) return EISDIR;
    return EINVAL;
}

// Opens a regular file and nothing else: a symlink in the last component is not followed, and a FIFO,
// device or socket is refused before the open where it can be seen and again after it (the open itself
// runs with O_NONBLOCK, so that a FIFO put there meanwhile cannot block it).
int openRegular(const std::string& path, int flags, mode_t perms = kNewFilePerms) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = errnoForNonRegular(st.st_mode);
        return -1;
    }
    // An O_PATH open does not touch the file's content and its descriptor refuses F_SETFL, so the
    // O_NONBLOCK steps are left out for it.
    const bool pathOnly = (flags & O_PATH) != 0;
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | (pathOnly ? 0 : O_NONBLOCK), perms);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    const int statRc = ::fstat(fd, &st);
    if (statRc != 0 || !S_ISREG(st.st_mode)) {
        // Saved before close(), which may overwrite errno; the caller reads the reason from there.
        const int err = statRc != 0 ? errno : errnoForNonRegular(st.st_mode);
        ::close(fd);
        errno = err;
        return -1;
    }
    if (!pathOnly) {
        // O_NONBLOCK was wanted for the open alone; the caller gets a descriptor with ordinary
        // blocking behaviour.
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0) {
            const int err = errno;
            ::close(fd);
            errno = err;
            return -1;
        }
    }
    return fd;
}

// Only the low four bits choose the access; higher bits are ignored. A value other than the three
// named ones gives an O_PATH descriptor, which identifies the file but can neither read nor write
// it.
int accessFlags(uint16_t mode) {
    switch (mode & 0x0F) {
    case fmOpenRead: return O_RDONLY;
    case fmOpenWrite: return O_WRONLY;
    case fmOpenReadWrite: return O_RDWR;
    default: return O_PATH;
    }
}

// At most maxBytes of text, cut before a UTF-8 sequence that would not fit whole.
std::string_view cutUtf8(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // With "aé" (3 bytes) and maxBytes 2, text[2] is a continuation byte, so end steps back to 1
    // and "a" is left. Reading text[end] is in range because the text is longer than maxBytes.
    size_t end = maxBytes;
    // Step back over continuation bytes to the lead byte of the sequence that was split.
    for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++i) --end;
    if ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end = maxBytes;  // not UTF-8 there
    return text.substr(0, end);
}

// Counts the bytes that start a character, which for valid UTF-8 is the number of code points.
size_t utf8Length(std::string_view text) {
    size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// Code page 850, bytes 0x80 to 0xFF, as Unicode.
constexpr uint16_t kCp850[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C,
    0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580, 0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6,
    0x00A7, 0x00F7, 0x00B8, 0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// Looks at the entry itself, so a dangling symlink exists. A failure other than ENOENT also counts
// as existing: a name that cannot be examined is not taken as free.
bool entryExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// "*" any run of characters, "?" one character (a whole UTF-8 sequence); ASCII letters in either case.
bool matchesMask(std::string_view name, std::string_view mask) {
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    auto charLen = [&](size_t at) {
        size_t len = 1;
        while (at + len < name.size() && (static_cast<unsigned char>(name[at + len]) & 0xC0) == 0x80) ++len;
        return len;
    };
    // Greedy match that remembers only the last "*". For "aab" against "*ab" the first "a"
    // matches, the second fails against "b", so the star takes one more character and matching
    // restarts at the second "a", which succeeds.
    size_t n = 0, m = 0;
    size_t starMask = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            starMask = m++;
            starName = n;
        } else if (m < mask.size() && mask[m] == '?') {
            n += charLen(n);
            ++m;
        } else if (m < mask.size() && fold(mask[m]) == fold(name[n])) {
            ++n;
            ++m;
        } else if (starMask != std::string_view::npos) {
            m = starMask + 1;
            // The star grows by a whole UTF-8 sequence, so a following "?" never starts in the
            // middle of one.
            starName += charLen(starName);
            n = starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    // The name is used up, so whatever is left of the mask may only have been stars.
    return m == mask.size();
}

// A file counts as read-only when nobody has a write bit. Links are left out of that test because
// their own mode bits mean nothing on Linux. faNormal appears only when no other attribute is set.
int32_t attributesOf(const struct stat& st) {
    int32_t attr = 0;
    if (S_ISDIR(st.st_mode)) attr |= faDirectory;
    if (S_ISLNK(st.st_mode))
        attr |= faSymLink;
    else if ((st.st_mode & 0222) == 0)
        attr |= faReadOnly;
    return attr != 0 ? attr : faNormal;
}

int32_t dosDateTime(time_t t) {
    struct tm tm;
    if (!::localtime_r(&t, &tm)) return 0;
    const int year = tm.tm_year + 1900;
    // The year has seven bits counted from 1980, which ends at 2107; 0 stands for a time that does
    // not fit.
    if (year < 1980 || year > 2107) return 0;
    // 2024-03-15 10:20:30 local time gives date (44 << 9) | (3 << 5) | 15 = 22639 and time (10 <<
    // 11) | (20 << 5) | 15 = 21135. Seconds are stored halved, so an odd second is lost. From 2044
    // on the top bit is set and the returned value is negative.
    const uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    const uint32_t time = static_cast<uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    return static_cast<int32_t>((date << 16) | time);
}

// Fills rec from the next entry of its folder that matches and is not excluded.
int findMatching(TSearchRecUNC& rec) {
    if (!rec.findHandle) return EBADF;
    DIR* dir = rec.findHandle.get();
    for (;;) {
        // readdir() returns null both at the end and on an error; only an errno cleared beforehand
        // tells them apart. The end of the folder is reported as ENOENT.
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) return errno != 0 ? errno : ENOENT;
        const std::string_view name(e->d_name);
        if (name == "." || name == ".." || !matchesMask(name, rec.findMask)) continue;
        struct stat st;
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        const int32_t attr = attributesOf(st);
        if (attr & rec.excludeAttr) continue;
        rec.attr = attr;
        rec.name = std::string(name);
        rec.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
        rec.time = dosDateTime(st.st_mtime);
        return 0;
    }
}

timespec fileTimeToTimespec(int64_t fileTime) {
    // UTIME_OMIT makes utimensat() leave that time unchanged. It is the answer for 0 and for a
    // value whose distance from 1970 overflows.
    timespec ts{0, UTIME_OMIT};
    int64_t units = 0;
    if (fileTime == 0 || __builtin_sub_overflow(fileTime, kFileTimeUnixEpoch, &units)) return ts;
    int64_t seconds = units / kFileTimeUnitsPerSecond;
    int64_t rest = units % kFileTimeUnitsPerSecond;
    // Division truncates towards zero, but tv_nsec must not be negative. One unit before 1970
    // gives seconds 0 and rest -1, corrected to second -1 and 9999999 units, which is 999999900
    // ns.
    if (rest < 0) {
        --seconds;
        rest += kFileTimeUnitsPerSecond;
    }
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>(rest * 100);
    return ts;
}

// Runs a setter, turning anything it raises into the setter's own failure.
template <class F> bool guardedSetter(const char* what, F&& body) {
    try {
        return body();
    } catch (...) {
        // A false from the body passes through unchanged; only a throw ends here. When one setter
        // calls another, the outer one's name replaces the inner one's in the message.
        throw Exception(std::string(what) + " - Exception");
    }
}

}  // namespace

// --- paths and names ---

std::string MakeLongPath(const std::string& path) {
    return path;
}

std::vector<std::string> GetLogicalDriveList() {
    return {"/"};
}

bool GetDiskSpaceUNC(const std::string& path, uint64_t& totalBytes, uint64_t& freeBytes) {
    totalBytes = 0;
    freeBytes = 0;
    std::string at = path.empty() ? "." : path;
    struct statvfs vfs;
    while (::statvfs(at.c_str(), &vfs) != 0) {
        // Climbs to the nearest existing parent, so a target folder that is not made yet still
        // gets an answer: with only "/a" present, "/a/b/c" is tried as "/a/b/c", "/a/b" and "/a".
        // A relative path ends at ".". Errors other than a missing entry stop the search.
        if (errno != ENOENT || at == "/" || at == ".") return false;
        while (at.size() > 1 && at.back() == '/') at.pop_back();
        const size_t slash = at.rfind('/');
        at = slash == std::string::npos ? "." : slash == 0 ? "/" : at.substr(0, slash);
    }
    totalBytes = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    // f_bavail leaves out the blocks reserved for the superuser, so this can be less than the
    // space that is physically free.
    freeBytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    return true;
}

std::string SanitizeFileName(std::string_view name) {
    // Cutting first is enough: each replacement writes one byte for one or two, so the result
    // cannot grow past the limit again.
    const std::string_view cut = cutUtf8(name, kMaxNameBytes);
    // Reserved in the file names of other systems too, so saved trees can be copied to such disks.
    constexpr std::string_view kReserved = "/:?\\*<>|\"";
    std::string out;
    out.reserve(cut.size());
    for (size_t i = 0; i < cut.size(); ++i) {
        const char c = cut[i];
        const auto u = static_cast<unsigned char>(c);
        if (isC1ControlAt(cut, i)) {  // two bytes, one "_" as for a C0 control
            out += '_';
            ++i;
        } else {
            out += u < 0x20 || u == 0x7F || kReserved.find(c) != std::string_view::npos ? '_' : c;
        }
    }
    // An empty name cannot be created, and "." and ".." would mean the folder itself and its
    // parent.
    if (out.empty() || out == ".") return "_";
    if (out == "..") return "__";
    return out;
}

std::string ShortenPath(const std::string& path, size_t maxLength) {
    const size_t length = utf8Length(path);
    if (length <= maxLength) return path;
    // Keeps the text up to the first slash and drops whole folders after it until the result fits.
    // A slash at the very end is not considered.
    size_t headEnd = std::string::npos, tailStart = 0, cut = 0;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        if (path[i] != '/') continue;
        if (headEnd == std::string::npos) {
            headEnd = i;
            continue;
        }
        tailStart = i;
        cut = utf8Length(std::string_view(path).substr(headEnd, i - headEnd)) + 1;
        // The shortened text has length - cut + 5 characters. "/home/user/docs/file.txt" has 24;
        // for a maximum of 20, the slash before "user" gives cut 6, too little, and the one before
        // "docs" gives 11, so "/.../docs/file.txt" with 18 results. If no slash suffices, the last
        // one is used and the result may stay longer than the maximum.
        if (maxLength + cut >= length + 5) break;
    }
    // With fewer than two usable slashes there is no folder to drop.
    if (cut == 0) return path;
    return path.substr(0, headEnd + 1) + "..." + path.substr(tailStart);
}

std::string numberedFileName(const std::string& name, uint32_t n) {
    const size_t slash = name.rfind('/');
    const size_t fileStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = name.rfind('.');
    // A dot in a folder name or at the start of the file name begins no extension: ".profile" with
    // 0 becomes ".profile0", while "a/report.txt" with 3 becomes "a/report3.txt".
    if (dot == std::string::npos || dot <= fileStart) dot = name.size();
    const std::string number = std::to_string(n);
    std::string_view stem = std::string_view(name).substr(fileStart, dot - fileStart);
    std::string_view ext = std::string_view(name).substr(dot);
    // The number is kept whole, the extension comes next and the stem gets what remains. With a
    // 4-byte extension and a one-digit number the stem may have 250 bytes.
    ext = cutUtf8(ext, kMaxNameBytes - number.size());
    stem = cutUtf8(stem, kMaxNameBytes - number.size() - ext.size());
    std::string out = name.substr(0, fileStart);
    out.append(stem).append(number).append(ext);
    return out;
}

// Every candidate is built from the name as passed in, so numbers do not pile up. The first one
// already carries 0, so "a.txt" becomes "a0.txt" even when "a.txt" is free. On false the name is
// unchanged.
bool MakeUniqueFileName(std::string& name) {
    for (uint32_t n = 0; n < kMaxUniqueTries; ++n) {
        std::string candidate = numberedFileName(name, n);
        if (!entryExists(candidate)) {
            name = std::move(candidate);
            return true;
        }
    }
    return false;
}

// ASCII passes through and upper bytes go through the table: 0x82 is entry 2, U+00E9, written as
// two UTF-8 bytes.
std::string ConvertOEMToAnsi(std::string_view oemText) {
    std::string out;
    out.reserve(oemText.size() * 2);
    for (char c : oemText) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80)
            out.push_back(c);
        else
            appendUtf8(out, kCp850[u - 0x80]);
    }
    return out;
}

std::string QuoteString(const std::string& text) {
    return "\"" + text + "\"";
}

// --- files and folders ---

bool FileExistsUNC(const std::string& path) {
    struct stat st;
    // Does not follow links, so a symlink counts as a file even if it points to a folder or to
    // nothing.
    return ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Follows links, unlike FileExistsUNC; for a symlink to a folder both return true.
bool DirectoryExistsUNC(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

THandle FileOpenUNC(const std::string& path, uint16_t mode) {
    return openRegular(path, accessFlags(mode));
}

// Empties an existing regular file. A symlink, folder or device at the path is refused and left as
// it is.
THandle FileCreateUNC(const std::string& path) {
    return openRegular(path, O_RDWR | O_CREAT | O_TRUNC);
}

THandle FileCreateUNC(const std::string& path, uint16_t) {
    return FileCreateUNC(path);
}

THandle FileCreateWriteThroughUNC(const std::string& path) {
    // With O_DSYNC each write returns only after the system has passed the data on to the storage
    // device.
    return openRegular(path, O_RDWR | O_CREAT | O_TRUNC | O_DSYNC);
}

void FileCloseUNC(THandle handle) {
    // A failed open's negative handle may be passed here without harm.
    if (handle >= 0) ::close(handle);
}

uint32_t FileAgeUnixUNC(const std::string& path) {
    struct stat st;
    // 0 stands for a failure and for times before 1970; unixToFileTimeOrZero likewise treats 0 as
    // no time.
    if (::lstat(path.c_str(), &st) != 0 || st.st_mtime < 0) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(st.st_mtime));
}

bool FileExistsByFindUNC(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

uint64_t GetFileSizeUNC(const std::string& path) {
    struct stat st;
    // A missing entry, a folder and a link all give 0, the same as an empty file.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<uint64_t>(st.st_size);
}

bool DeleteFileUNC(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool RenameFileUNC(const std::string& oldPath, const std::string& newPath) {
    if (::renameat2(AT_FDCWD, oldPath.c_str(), AT_FDCWD, newPath.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Only these two codes mean that the no-replace rename is unsupported. Any other, such as
    // EEXIST for a taken name, is the real answer and must not reach the plain rename, which would
    // replace the target.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system that cannot rename without replacing: look first (a narrow race is left).
    if (entryExists(newPath)) {
        errno = EEXIST;
        return false;
    }
    return ::rename(oldPath.c_str(), newPath.c_str()) == 0;
}

bool CreateDirUNC(const std::string& path) {
    return ::mkdir(path.c_str(), kNewFolderPerms) == 0;
}

bool RemoveDirUNC(const std::string& path) {
    return ::rmdir(path.c_str()) == 0;
}

bool DeleteDirTreeUNC(const std::string& path) {
    // A symlink given as the root is refused, not emptied through its target.
    const int rootFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (rootFd < 0) return false;
    // On success the DIR stream owns the descriptor and closedir() closes it; only after a failure
    // must it be closed here.
    DIR* root = ::fdopendir(rootFd);
    if (!root) {
        ::close(rootFd);
        return false;
    }
    // Depth-first with an explicit stack; every folder is opened relative to its parent without
    // following a symlink, so a link planted in the tree cannot lead the walk outside it.
    struct Frame {
        std::unique_ptr<DIR, DirCloser> dir;
        std::string nameInParent;
    };
    std::vector<Frame> stack;
    stack.push_back({std::unique_ptr<DIR, DirCloser>(root), ""});
    // A failure is remembered but does not stop the walk, so as much as possible is deleted before
    // false is returned.
    bool ok = true;
    while (!stack.empty()) {
        DIR* dir = stack.back().dir.get();
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            if (errno != 0) ok = false;
            // The folder is used up. Its name must be taken out before the pop destroys the frame;
            // then the new top of the stack is its parent, from which it is removed. The root has
            // no parent frame and is removed by path at the end.
            const std::string name = std::move(stack.back().nameInParent);
            stack.pop_back();
            if (!stack.empty() &&
                ::unlinkat(::dirfd(stack.back().dir.get()), name.c_str(), AT_REMOVEDIR) != 0)
                ok = false;
            continue;
        }
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        struct stat st;
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that vanished meanwhile is gone, which is what was wanted.
            if (errno != ENOENT) ok = false;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (::unlinkat(::dirfd(dir), e->d_name, 0) != 0) ok = false;
            continue;
        }
        // A folder at this depth stays, so its parents are not empty and cannot be removed either.
        if (stack.size() >= kMaxTreeDepth) {
            ok = false;
            continue;
        }
        const int fd = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR* sub = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (!sub) {
            if (fd >= 0) ::close(fd);
            ok = false;
            continue;
        }
        stack.push_back({std::unique_ptr<DIR, DirCloser>(sub), std::string(name)});
    }
    return ok && RemoveDirUNC(path);
}

bool ForceDirectoriesUNC(const std::string& path) {
    // Only an empty path throws; other failures return false.
    if (path.empty()) throw EInOutError("Cannot create empty directory");
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (DirectoryExistsUNC(folder)) return true;
    // Parents first, from the top; a part that exists as something else than a folder ends it.
    for (size_t i = 1; i <= folder.size(); ++i) {
        // A part ends at each slash and at the end of the path. "/a//b" yields "/a" at i = 2,
        // skips i = 3 and yields "/a//b" at i = 5. Starting at 1 leaves out the root.
        if (i < folder.size() && folder[i] != '/') continue;
        if (folder[i - 1] == '/') continue;  // "//" in the path
        const std::string part = folder.substr(0, i);
        if (DirectoryExistsUNC(part)) continue;
        // EEXIST with a folder there means another process made it between the check and the call,
        // which is fine.
        if (!CreateDirUNC(part) && !(errno == EEXIST && DirectoryExistsUNC(part))) return false;
    }
    return true;
}

// Returns 0 or an errno value. Attributes other than faReadOnly are ignored, and without that bit
// the entry is made writable.
int FileSetAttrUNC(const std::string& path, int32_t attributes) {
    return setReadOnlyAt(AT_FDCWD, path, (attributes & faReadOnly) != 0);
}

// --- listing a folder ---

void DirCloser::operator()(DIR* dir) const noexcept {
    if (dir) ::closedir(dir);
}

int FindFirstUNC(const std::string& pattern, int32_t attributeMask, TSearchRecUNC& rec) {
    // Lets a record be reused without leaking the folder of its previous search.
    FindCloseUNC(rec);
    // Turns the attributes asked for into those that disqualify an entry, among bits 1 to 4 only:
    // a mask of 0 excludes on 0x1E, a mask of 0x10 on 0x0E. Other bits never exclude anything.
    rec.excludeAttr = ~attributeMask & 0x1E;
    const size_t slash = pattern.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : pattern.substr(0, slash);
    rec.findMask = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    // Taken literally, "*.*" would miss names without a dot.
    if (rec.findMask == "*.*") rec.findMask = "*";
    if (rec.findMask.empty()) return ENOENT;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    rec.findHandle.reset(dir);
    const int rc = findMatching(rec);
    // Without a first match the folder is closed at once, so a later FindNextUNC returns EBADF.
    if (rc != 0) FindCloseUNC(rec);
    return rc;
}

// Continues with the mask and exclusions FindFirstUNC left in the record. The folder stays open
// even after the last entry, until FindCloseUNC or a new search.
int FindNextUNC(TSearchRecUNC& rec) {
    return findMatching(rec);
}

void FindCloseUNC(TSearchRecUNC& rec) {
    rec.findHandle.reset();
}

// --- metadata of saved files ---

int64_t unixToFileTimeOrZero(uint32_t unixSeconds) {
    // 0 means "not known" and must stay 0, so that the setters leave that time alone instead of
    // writing 1970. A value of 1 becomes 116444736010000000.
    if (unixSeconds == 0) return 0;
    return (static_cast<int64_t>(unixSeconds) * kFileTimeUnitsPerSecond) + kFileTimeUnixEpoch;
}

int setFileTimesAt(int dirFd, const std::string& name, int64_t lastAccess, int64_t lastWrite) {
    // utimensat() expects the access time first and the modification time second. If just one is
    // given, the other keeps its value.
    const timespec times[2] = {fileTimeToTimespec(lastAccess), fileTimeToTimespec(lastWrite)};
    if (times[0].tv_nsec == UTIME_OMIT && times[1].tv_nsec == UTIME_OMIT) {
        // Nothing to set; still tell whether the entry is there.
        struct stat st;
        return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    }
    return ::utimensat(dirFd, name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int setReadOnlyAt(int dirFd, const std::string& name, bool readOnly) {
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    // Linux has no changeable mode for a symlink, and following it would alter its target.
    if (S_ISLNK(st.st_mode)) return EOPNOTSUPP;
    // Only permission bits are ever written: setuid, setgid and sticky are dropped.
    mode_t mode = st.st_mode & 0777;
    // Read-only clears every write bit, but writable sets the owner's only: 0664 becomes 0444 and
    // then 0644, not 0664 again.
    mode = readOnly ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
    // Most saved files keep the mode they were made with: no change, no call.
    if ((st.st_mode & 07777) == mode) return 0;
    return ::fchmodat(dirFd, name.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

bool SetFileDateWIN(const std::string& path, int64_t creation, int64_t lastAccess, int64_t lastWrite) {
    (void)creation;  // cannot be set here
    return guardedSetter("SetFileDateWIN",
                         [&] { return setFileTimesAt(AT_FDCWD, path, lastAccess, lastWrite) == 0; });
}

bool SetFileDateUnix(const std::string& path, uint32_t modification, uint32_t creation, uint32_t access) {
    return guardedSetter("SetFileDateUnix", [&] {
        // The order differs between the two functions: here modification comes first, there it
        // goes last.
        return SetFileDateWIN(path, unixToFileTimeOrZero(creation), unixToFileTimeOrZero(access),
                              unixToFileTimeOrZero(modification));
    });
}

bool SetFileAttrWIN(const std::string& path, int32_t attributes) {
    return guardedSetter("SetFileAttrWIN", [&] {
        // Only the read-only attribute has an effect. A missing entry or a symlink gives false.
        return setReadOnlyAt(AT_FDCWD, path, (attributes & 0x31A7 & faReadOnly) != 0) == 0;
    });
}

// Of the Unix mode only the owner's write bit counts: 0644 makes the file writable, 0555
// read-only. The other bits are not carried over.
bool SetFileACLUnix(const std::string& path, uint32_t unixMode) {
    return guardedSetter("SetFileACLUnix",
                         [&] { return setReadOnlyAt(AT_FDCWD, path, (unixMode & 0200) == 0) == 0; });
}

}  // namespace salvor
