/*
 * Exercises name handling and disk operations by calling them and comparing the result with an
 * exact expectation. Tests that touch the disk build their entries in a TempFolder, run the
 * operation, then look again through readFile, lstatOf or the library's own queries. Tables of
 * cases run in loops under SCOPED_TRACE, so a failure names the input it came from. Steps within a
 * test depend on their order: a file's mode, times or existence at one check is what the earlier
 * lines left behind.
 */
#include "core/file_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/exception.h"
#include "platform/temp_folder.h"

using namespace salvor;
using salvor::test::readFile;
using salvor::test::TempFolder;
using salvor::test::writeFile;

namespace {

// Uses lstat, so for a symlink the result describes the link and not its target. A failed call is
// recorded as a non-fatal failure and the zeroed struct is returned, so the caller's later checks
// still run.
struct stat lstatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Every entry FindFirstUNC/FindNextUNC gives for a pattern, sorted by name.
std::vector<std::pair<std::string, int32_t>> findAll(const std::string& pattern, int32_t mask) {
    std::vector<std::pair<std::string, int32_t>> found;
    TSearchRecUNC rec;
    // Any nonzero code ends the loop, so a real error and the normal end of the list both give
    // whatever was collected so far, possibly nothing. Tests that care about the code call
    // FindFirstUNC directly.
    for (int rc = FindFirstUNC(pattern, mask, rec); rc == 0; rc = FindNextUNC(rec))
        found.emplace_back(rec.name, rec.attr);
    FindCloseUNC(rec);
    // The file system promises no order for directory entries, so the result is sorted before it
    // is compared with a fixed list.
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

// Each forbidden character becomes one underscore, so nine of them give nine. The results also
// have to stay within 255 bytes and may not be empty, "." or "..", while "..." is an ordinary name
// and stays.
TEST(FileNames, SanitizeMakesOneSafeEntryName) {
    const std::string a300(300, 'a');
    // The two-byte character fills bytes 255 and 256, so a plain cut at 255 would leave half of
    // it. The expected result drops it whole and ends at 254 bytes.
    const std::string umlautAcrossTheCut = std::string(254, 'b') + "\xC3\xA4" + "tail";
    struct Case {
        std::string in, want;
    };
    // The entry with a NUL gives its length of 6 explicitly, because a std::string built from the
    // bare literal would stop at "nul".
    const Case cases[] = {
        {"photo.jpg", "photo.jpg"},
        {"a/b", "a_b"},
        {"/:?\\*<>|\"", "_________"},
        {std::string("nul\0in", 6), "nul_in"},
        {"tab\there\x7F\x1B", "tab_here__"},
        // C1 controls: U+0092 and U+009B (a terminal's CSI); U+0080 and U+00A0 (not a control) around
        // them, and a lone C2 byte or one before a byte that ends no C1 control.
        {"a\xC2\x92"
         "b\xC2\x9B"
         "31m",
         "a_b_31m"},
        {"\xC2\x80\xC2\x9F\xC2\xA0", "__\xC2\xA0"},
        {"x\xC2", "x\xC2"},
        {"\xC2\xC2\x9B", "\xC2_"},
        {"", "_"},
        {".", "_"},
        {"..", "__"},
        {"...", "..."},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"\xE6\x97\xA5\xE6\x9C\xAC \xC3\xA4.txt", "\xE6\x97\xA5\xE6\x9C\xAC \xC3\xA4.txt"},
        {a300, std::string(255, 'a')},
        {umlautAcrossTheCut, std::string(254, 'b')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(SanitizeFileName(c.in), c.want);
        EXPECT_EQ(SanitizeFileName(c.want), c.want);  // sanitizing twice changes nothing
    }
}

// Folders are dropped from the front and replaced by "...", keeping as many trailing ones as fit.
// For the 24-byte path, "/.../docs/file.txt" takes 18 bytes: too long for a limit of 15, but fine
// for 22, where adding "user/" would make 23. The limit is not absolute: a name without folders
// comes back whole even when it is longer.
TEST(FileNames, ShortenPath) {
    struct Case {
        std::string path;
        size_t max;
        std::string want;
    };
    const Case cases[] = {
        {"C:/a/bb/ccc/file.txt", 15, "C:/.../file.txt"},
        {"/home/user/docs/file.txt", 15, "/.../file.txt"},
        {"/home/user/docs/file.txt", 22, "/.../docs/file.txt"},
        {"/home/user/docs/file.txt", 24, "/home/user/docs/file.txt"},  // fits: unchanged
        {"/home/user/docs/file.txt", 26, "/home/user/docs/file.txt"},
        {"no-folders-at-all.txt", 5, "no-folders-at-all.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.max));
        EXPECT_EQ(ShortenPath(c.path, c.max), c.want);
    }
}

// The number goes before the last extension and counts up from 0. The plain name is not tried
// first: "readme" does not exist here and still becomes "readme0". A dot in a folder name or at
// the start of the file name does not begin an extension, as the out.d cases show.
TEST(FileNames, UniqueNameIsTheFirstFreeNumberedForm) {
    TempFolder dir;
    ASSERT_TRUE(CreateDirUNC(dir / "out.d"));
    writeFile(dir / "photo.jpg", "x");
    writeFile(dir / "photo0.jpg", "x");
    ASSERT_TRUE(CreateDirUNC(dir / "photo1.jpg"));                     // a folder takes the name as well
    // The link's target does not exist, so a check that followed links would call photo2.jpg free.
    // With 0, 1 and 2 taken, photo3.jpg is the expected answer.
    ASSERT_EQ(::symlink("nowhere", (dir / "photo2.jpg").c_str()), 0);  // and so does a dangling link
    // This name has 254 bytes, so one digit brings it to exactly 255 and nothing needs to be cut.
    const std::string long250 = std::string(250, 'n') + ".jpg";
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {dir / "photo.jpg", dir / "photo3.jpg"},
        {dir / "readme", dir / "readme0"},
        {dir / "out.d/readme", dir / "out.d/readme0"},
        {dir / "out.d/.bashrc", dir / "out.d/.bashrc0"},
        {dir / "archive.tar.gz", dir / "archive.tar0.gz"},
        {dir / long250, dir / (std::string(250, 'n') + "0.jpg")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        std::string name = c.in;
        ASSERT_TRUE(MakeUniqueFileName(name));
        EXPECT_EQ(name, c.want);
    }
    // A name already at the limit is cut before the number, never past 255 bytes.
    const std::string full(251, 'f');
    // 251 letters plus ".jpg" already make 255 bytes. Two digits need room, so two letters go: 249
    // + 2 + 4 = 255, with the extension intact.
    EXPECT_EQ(numberedFileName(dir / (full + ".jpg"), 12), dir / (std::string(249, 'f') + "12.jpg"));
    EXPECT_EQ(numberedFileName("readme", 7), "readme7");
}

// One input byte can become two or three bytes of UTF-8, so the output may be longer than the
// input. ASCII passes through unchanged.
TEST(FileNames, CodePage850BecomesUtf8) {
    EXPECT_EQ(ConvertOEMToAnsi("ABC 123"), "ABC 123");
    EXPECT_EQ(ConvertOEMToAnsi("\x81"), "\xC3\xBC");      // u umlaut
    EXPECT_EQ(ConvertOEMToAnsi("\xFF"), "\xC2\xA0");      // no-break space
    EXPECT_EQ(ConvertOEMToAnsi("\x9F"), "\xC6\x92");      // f hook
    EXPECT_EQ(ConvertOEMToAnsi("\xB0"), "\xE2\x96\x91");  // light shade: kept, not dropped
    EXPECT_EQ(ConvertOEMToAnsi("\xD5"), "\xC4\xB1");      // dotless i
    EXPECT_EQ(ConvertOEMToAnsi("\xF2"), "\xE2\x80\x97");  // double low line
    // A hex escape takes in as many hex digits as follow it, so an "e" straight after \xA4 would
    // become part of the number. That is why the expected literal is split in two and the input
    // spells the letter as \x65.
    EXPECT_EQ(ConvertOEMToAnsi("M\x84\x65"), "M\xC3\xA4"
                                             "e");
    EXPECT_EQ(QuoteString("a b"), "\"a b\"");
}

TEST(FileAccess, ForceDirectories) {
    TempFolder dir;
    // Written out by hand instead of with EXPECT_THROW because the message text is checked too.
    try {
        ForceDirectoriesUNC("");
        FAIL() << "no exception for the empty path";
    } catch (const EInOutError& e) {
        EXPECT_STREQ(e.what(), "Cannot create empty directory");
    }
    // One call has to create several missing levels, with a space, a UTF-8 name and a trailing
    // slash in the path.
    EXPECT_TRUE(ForceDirectoriesUNC(dir / "a/b c/\xC3\xA4/d/"));
    EXPECT_TRUE(DirectoryExistsUNC(dir / "a/b c/\xC3\xA4/d"));
    EXPECT_TRUE(ForceDirectoriesUNC(dir / "a/b c"));  // exists already
    writeFile(dir / "file", "x");
    // A regular file in the middle of the path gives false, not an exception; only the empty path
    // is expected to throw.
    EXPECT_FALSE(ForceDirectoriesUNC(dir / "file/sub"));
    // The two existence checks depend on the type: a file is not a directory, and a directory does
    // not count as a file.
    EXPECT_FALSE(DirectoryExistsUNC(dir / "file"));
    EXPECT_TRUE(FileExistsUNC(dir / "file"));
    EXPECT_FALSE(FileExistsUNC(dir / "a"));
}

TEST(FileAccess, RenameNeverReplaces) {
    TempFolder dir;
    writeFile(dir / "old.txt", "old");
    writeFile(dir / "taken.txt", "taken");
    ASSERT_TRUE(CreateDirUNC(dir / "folder"));
    EXPECT_FALSE(RenameFileUNC(dir / "old.txt", dir / "taken.txt"));
    // errno is read directly after the failed rename, before another call can overwrite it.
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(RenameFileUNC(dir / "folder", dir / "taken.txt"));
    // A refused rename must leave both sides as they were, so the source is checked as well as the
    // target.
    EXPECT_EQ(readFile(dir / "old.txt"), "old");
    EXPECT_EQ(readFile(dir / "taken.txt"), "taken");
    EXPECT_TRUE(RenameFileUNC(dir / "old.txt", dir / "new.txt"));
    EXPECT_EQ(readFile(dir / "new.txt"), "old");
    EXPECT_FALSE(FileExistsUNC(dir / "old.txt"));
    EXPECT_TRUE(RenameFileUNC(dir / "folder", dir / "folder2"));
    EXPECT_TRUE(DirectoryExistsUNC(dir / "folder2"));
}

// The tree holds the entries that are awkward for a recursive delete: a hidden file, a read-only
// file, links to a folder and a file outside, and a FIFO. Links have to be removed as links.
// Following link-to-outside would delete keep/file.txt, which the test reads back at the end.
TEST(FileAccess, DeleteDirTreeStaysInsideTheTree) {
    TempFolder dir;
    const std::string outside = dir / "outside";
    ASSERT_TRUE(ForceDirectoriesUNC(outside + "/keep"));
    writeFile(outside + "/keep/file.txt", "keep");
    const std::string tree = dir / "tree";
    ASSERT_TRUE(ForceDirectoriesUNC(tree + "/a/b/c"));
    writeFile(tree + "/a/b/c/deep.txt", "x");
    writeFile(tree + "/.hidden", "x");
    writeFile(tree + "/a/read only.txt", "x");
    ::chmod((tree + "/a/read only.txt").c_str(), 0444);
    ASSERT_EQ(::symlink(outside.c_str(), (tree + "/a/link-to-outside").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/keep/file.txt").c_str(), (tree + "/file-link").c_str()), 0);
    // Opening a FIFO can block until another process opens the other end, so the delete has to
    // remove it without opening it for reading.
    ASSERT_EQ(::mkfifo((tree + "/a/b/fifo").c_str(), 0600), 0);

    // A symlink given as the tree itself is not followed either.
    ASSERT_EQ(::symlink(outside.c_str(), (dir / "tree-link").c_str()), 0);
    // Runs before the real tree is deleted; the file checked at the end shows that the link's
    // target survived this call too.
    EXPECT_FALSE(DeleteDirTreeUNC(dir / "tree-link"));

    EXPECT_TRUE(DeleteDirTreeUNC(tree));
    EXPECT_FALSE(FileExistsByFindUNC(tree));
    EXPECT_EQ(readFile(outside + "/keep/file.txt"), "keep");
    EXPECT_FALSE(DeleteDirTreeUNC(dir / "missing"));
}

// Plain files, read-only files and symlinks are listed even with mask 0; the mask adds folders.
// The link points to a folder but is reported as faSymLink, not faDirectory. The "." and ".."
// entries do not appear, not even with faAnyFile.
TEST(FileAccess, FindListsNamesWithSpacesAndUtf8) {
    TempFolder dir;
    writeFile(dir / "my file.txt", "12345");
    writeFile(dir / "na\xC3\xAFve \xC3\xBC.TXT", "");
    writeFile(dir / "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", "");
    writeFile(dir / ".hidden", "");
    writeFile(dir / "other.dat", "");
    ::chmod((dir / "other.dat").c_str(), 0444);
    ASSERT_TRUE(CreateDirUNC(dir / "sub dir"));
    ASSERT_EQ(::symlink("sub dir", (dir / "link").c_str()), 0);

    using Found = std::vector<std::pair<std::string, int32_t>>;
    // Listed in the byte order findAll sorts by. The name starting with byte E6 comes last, since
    // it compares greater than the ASCII letters.
    const Found files = {{".hidden", faNormal},     {"link", faSymLink},
                         {"my file.txt", faNormal}, {"na\xC3\xAFve \xC3\xBC.TXT", faNormal},
                         {"other.dat", faReadOnly}, {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", faNormal}};
    EXPECT_EQ(findAll(dir / "*", 0), files);
    Found withFolders = files;
    // Index 5 is the sorted place of "sub dir", after "other.dat" and before the name starting
    // with E6.
    withFolders.insert(withFolders.begin() + 5, {"sub dir", faDirectory});
    // "*.*" has to match names without a dot as well, such as "link" and "sub dir".
    EXPECT_EQ(findAll(dir / "*.*", faDirectory), withFolders);
    EXPECT_EQ(findAll(dir / "*", faAnyFile), withFolders);

    // Matching ignores letter case: the lower-case pattern also finds the name ending in ".TXT".
    EXPECT_EQ(findAll(dir / "*.txt", 0), (Found{{"my file.txt", faNormal},
                                                {"na\xC3\xAFve \xC3\xBC.TXT", faNormal},
                                                {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", faNormal}}));
    // A "?" stands for one whole character, not one byte. Here the three of them match the first
    // character, the third character and the dot.
    EXPECT_EQ(findAll(dir / "?\xE6\x9C\xAC??txt", 0),
              (Found{{"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", faNormal}}));
    EXPECT_EQ(findAll(dir / "my*e.t?t", 0), (Found{{"my file.txt", faNormal}}));

    // Size and the DOS-packed local time (the tests run in UTC).
    struct timespec times[2] = {{0, UTIME_OMIT}, {1262401445, 0}};  // 2010-01-02 03:04:05
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "my file.txt").c_str(), times, 0), 0);
    TSearchRecUNC rec;
    ASSERT_EQ(FindFirstUNC(dir / "my file.txt", 0, rec), 0);
    EXPECT_EQ(rec.size, 5u);
    // The date sits in the high 16 bits and the time in the low 16. Seconds are stored in units of
    // two, so 05 becomes 2 and the odd second is lost.
    EXPECT_EQ(rec.time,
              static_cast<int32_t>((((2010 - 1980) << 9 | 1 << 5 | 2) << 16) | (3 << 11 | 4 << 5 | 2)));
    // A pattern without wildcards matches just that entry, and ENOENT marks the end of the list.
    EXPECT_EQ(FindNextUNC(rec), ENOENT);
    FindCloseUNC(rec);
    // Closing a search that is already closed must do no harm, and the same record is then used
    // for new searches.
    FindCloseUNC(rec);

    EXPECT_EQ(FindFirstUNC(dir / "*.none", faAnyFile, rec), ENOENT);
    // For a missing folder only a nonzero code is required, not a particular one.
    EXPECT_NE(FindFirstUNC(dir / "missing/*", faAnyFile, rec), 0);
}

TEST(FileAccess, EntryFacts) {
    TempFolder dir;
    const std::string file = dir / "f.bin";
    writeFile(file, std::string(1000, 'x'));
    EXPECT_EQ(GetFileSizeUNC(file), 1000u);
    // A folder and a missing entry both report 0, so a size of 0 does not tell whether a file
    // exists.
    EXPECT_EQ(GetFileSizeUNC(dir.path()), 0u);
    EXPECT_EQ(GetFileSizeUNC(dir / "missing"), 0u);

    struct timespec epoch[2] = {{0, 0}, {0, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), epoch, 0), 0);
    // An age of 0 is a real answer here, so existence cannot be worked out from the age.
    EXPECT_EQ(FileAgeUnixUNC(file), 0u);
    EXPECT_TRUE(FileExistsByFindUNC(file));  // a file dated 1970 still exists
    EXPECT_FALSE(FileExistsByFindUNC(dir / "missing"));
    struct timespec later[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
    EXPECT_EQ(FileAgeUnixUNC(file), 1700000000u);

    uint64_t total = 1, freeBytes = 1;
    ASSERT_TRUE(GetDiskSpaceUNC(dir.path(), total, freeBytes));
    EXPECT_GT(total, 0u);
    EXPECT_LE(freeBytes, total);
    uint64_t total2 = 0, free2 = 0;
    ASSERT_TRUE(GetDiskSpaceUNC(dir / "not/yet/made", total2, free2));  // measured at the nearest parent
    // Only the totals are compared, since other processes may change the free space between the
    // two calls.
    EXPECT_EQ(total2, total);

    EXPECT_TRUE(DeleteFileUNC(file));
    EXPECT_FALSE(DeleteFileUNC(file));
    ASSERT_TRUE(CreateDirUNC(dir / "d"));
    EXPECT_FALSE(CreateDirUNC(dir / "d"));
    // Files and folders have separate delete calls: DeleteFileUNC refuses the folder, and
    // RemoveDirUNC then removes it.
    EXPECT_FALSE(DeleteFileUNC(dir / "d"));
    EXPECT_TRUE(RemoveDirUNC(dir / "d"));
    EXPECT_EQ(GetLogicalDriveList(), std::vector<std::string>{"/"});
}

TEST(FileSetters, TimesReadBack) {
    TempFolder dir;
    const std::string file = dir / "saved.jpg";
    writeFile(file, "x");
    ASSERT_TRUE(SetFileDateUnix(file, 1262401445, 1000, 1300000000));  // modification, creation, access
    struct stat st = lstatOf(file);
    EXPECT_EQ(st.st_mtime, 1262401445);
    EXPECT_EQ(st.st_atime, 1300000000);

    // 0 means "not known": that time stays as it was instead of becoming 1970.
    ASSERT_TRUE(SetFileDateUnix(file, 0, 0, 1400000000));
    st = lstatOf(file);
    EXPECT_EQ(st.st_mtime, 1262401445);
    EXPECT_EQ(st.st_atime, 1400000000);

    // FILETIME, with its 100 ns units and times before 1970.
    const int64_t ft2001 = (978307200LL + 11644473600LL) * 10000000LL + 1234567;  // 2001-01-01 + 0.1234567 s
    const int64_t ft1960 = (-315619200LL + 11644473600LL) * 10000000LL;           // 1960-01-01
    // The order differs from SetFileDateUnix: modification is the last argument here and access
    // the one before it. The 1960 value has to come back as negative Unix seconds.
    ASSERT_TRUE(SetFileDateWIN(file, 0, ft1960, ft2001));
    st = lstatOf(file);
    EXPECT_EQ(st.st_mtim.tv_sec, 978307200);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456700);
    EXPECT_EQ(st.st_atim.tv_sec, -315619200);

    EXPECT_FALSE(SetFileDateUnix(dir / "missing", 5, 5, 5));
    // Even with no time to set, a missing file must be reported as a failure.
    EXPECT_FALSE(SetFileDateUnix(dir / "missing", 0, 0, 0));

    // A symlink gets its own times; the file it points at is not touched.
    const std::string link = dir / "link";
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    ASSERT_TRUE(SetFileDateUnix(link, 1500000000, 0, 1500000000));
    EXPECT_EQ(lstatOf(file).st_mtime, 978307200);
}

// In these cases the owner's write bit decides: modes with 0200 leave the file writable, and the
// others make it read-only. For example, 07555 has no 0200, so the write bits go, and its special
// bits are not applied.
TEST(FileSetters, ReadOnlyOnlyAndNeverSpecialBits) {
    TempFolder dir;
    const std::string file = dir / "saved.bin";
    writeFile(file, "x");
    ::chmod(file.c_str(), 0644);
    struct Case {
        uint32_t unixMode;
        bool readOnly;
    };
    const Case cases[] = {{0444, true},   {0644, false},  {0400, true},   {0200, false}, {04755, false},
                          {02755, false}, {01777, false}, {07777, false}, {07555, true}, {0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.unixMode));
        // The same file goes through all cases, so the step from 0400 to 0200 also shows that a
        // read-only file can be made writable again.
        ASSERT_TRUE(SetFileACLUnix(file, c.unixMode));
        const mode_t mode = lstatOf(file).st_mode;
        EXPECT_EQ(mode & 07000, 0u);
        if (c.readOnly)
            EXPECT_EQ(mode & 0222, 0u);
        else
            EXPECT_NE(mode & S_IWUSR, 0u);
        // The file starts as 0644, so its read bits are 0444 and must stay so, even for the modes
        // 0200 and 0.
        EXPECT_EQ(mode & 0444, 0444u & 0644u);  // read bits are never the disk's
    }

    // A file that had special bits loses them when its attributes are set.
    ::chmod(file.c_str(), 06755);
    ASSERT_TRUE(SetFileAttrWIN(file, faReadOnly));
    EXPECT_EQ(lstatOf(file).st_mode & 07222, 0u);
    ASSERT_TRUE(SetFileAttrWIN(file, faDirectory | 0x800));  // neither bit applies: not read-only
    EXPECT_NE(lstatOf(file).st_mode & S_IWUSR, 0u);
    EXPECT_EQ(FileSetAttrUNC(file, faReadOnly | faHidden), 0);
    EXPECT_EQ(lstatOf(file).st_mode & 0222, 0u);
    EXPECT_EQ(FileSetAttrUNC(file, 0), 0);
    EXPECT_NE(lstatOf(file).st_mode & S_IWUSR, 0u);
    // FileSetAttrUNC returns an error code with 0 for success, unlike the setters above, which
    // return true.
    EXPECT_EQ(FileSetAttrUNC(dir / "missing", 0), ENOENT);

    // A symlink is refused, and what it points at keeps its mode.
    const std::string link = dir / "link";
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    // The file is writable at this point, so if the call followed the link, 0444 would visibly
    // change this mode.
    const mode_t before = lstatOf(file).st_mode;
    EXPECT_FALSE(SetFileACLUnix(link, 0444));
    EXPECT_EQ(lstatOf(file).st_mode, before);
}
