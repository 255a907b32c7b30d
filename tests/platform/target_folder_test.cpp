/*
 * Runs TargetFolder against real directories and checks what reaches the disk: where files land,
 * which errno a refusal leaves, and what happens to links, modes and times. Each test opens its
 * own TargetFolder inside a fresh TempFolder, so the names taken earlier in a test decide the
 * numbers given later in it. saveText writes through the descriptor that TargetFolder returns, and
 * entriesOf or readFile then looks at the result by path.
 */
#include "platform/target_folder.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/file_access.h"
#include "core/file_stream.h"
#include "platform/temp_folder.h"

using namespace salvor;
using salvor::test::readFile;
using salvor::test::TempFolder;
using salvor::test::writeFile;

namespace {

// A folder that cannot be opened gives the same empty list as an empty one. Sorting by bytes makes
// the result independent of readdir order.
std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Saves as a save does: under the name, or under a numbered form when the name is taken.
void saveText(const TargetFolder& folder, const std::string& name, const std::string& text) {
    // createFile takes the raw name, so the cleaned form is worked out here for pathOf;
    // createUniqueFile overwrites it when a number is added.
    std::string savedAs = SanitizeFileName(name);
    UniqueFd fd = folder.createFile(name, TargetFolder::Existing::Fail);
    if (!fd && errno == EEXIST) fd = folder.createUniqueFile(name, savedAs);
    ASSERT_TRUE(fd) << name;
    TFileStreamUNC stream(std::move(fd), folder.pathOf(savedAs));
    stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

}  // namespace

// Names from a scanned disk are hostile: none of them may lead a save out of the target folder.
TEST(TargetFolder, HostileNamesLandInside) {
    TempFolder dir;
    auto target = TargetFolder::open(dir / "target/recovered", true);
    ASSERT_TRUE(target);
    const std::string name300(300, 'n');
    // Order matters: "." takes "_" first, so the empty name, which also cleans to "_", ends up as
    // "_0".
    for (const std::string name : {"..", ".", "a/b", "", "../../escape", "/etc/passwd", "x\n\x01y"})
        saveText(*target, name, "data");
    saveText(*target, name300, "data");

    EXPECT_EQ(entriesOf(target->path()),
              (std::vector<std::string>{".._.._escape", "_", "_0", "__", "_etc_passwd", "a_b",
                                        std::string(255, 'n'), "x__y"}));
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"target"});
    EXPECT_EQ(entriesOf(dir / "target"), std::vector<std::string>{"recovered"});

    // Folders from the disk too; ".." as a folder name becomes "__", already a file here.
    EXPECT_FALSE(target->subfolder(".."));
    // The slash is replaced rather than split on, so this is one folder called "sub_..", and "."
    // inside it becomes "_".
    auto sub = target->subfolder("sub/..");
    ASSERT_TRUE(sub);
    auto up = sub->subfolder(".");
    ASSERT_TRUE(up);
    saveText(*up, "..", "deep");
    EXPECT_EQ(readFile(target->path() + "/sub_../_/__"), "deep");
    EXPECT_EQ(up->pathOf(".."), target->path() + "/sub_../_/__");
}

TEST(TargetFolder, PlantedSymlinksAreNotFollowed) {
    TempFolder dir;
    const std::string secret = dir / "secret.txt";
    writeFile(secret, "secret");
    ASSERT_TRUE(CreateDirUNC(dir / "elsewhere"));
    auto target = TargetFolder::open(dir / "target", true);
    ASSERT_TRUE(target);
    ASSERT_EQ(::symlink(secret.c_str(), target->pathOf("victim.txt").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), target->pathOf("sub").c_str()), 0);

    EXPECT_FALSE(target->createFile("victim.txt", TargetFolder::Existing::Fail));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(target->subfolder("sub"));
    EXPECT_FALSE(target->subfolder("sub", false));
    EXPECT_FALSE(target->setFileACLUnix("victim.txt", 0444));
    // Succeeds because the link itself is stamped; the st_mtime check on the secret below proves
    // the time did not pass through.
    EXPECT_TRUE(target->setFileDateUnix("victim.txt", 1000000000, 0, 1000000000));  // the link's own times

    // Replacing removes the link; the new file is a plain file in the folder.
    UniqueFd fd = target->createFile("victim.txt", TargetFolder::Existing::Replace);
    ASSERT_TRUE(fd);
    ASSERT_EQ(::write(fd.get(), "new", 3), 3);
    struct stat st;
    // lstat, since stat would follow a surviving link and report a regular file anyway.
    ASSERT_EQ(::lstat(target->pathOf("victim.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(readFile(secret), "secret");
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_NE(st.st_mtime, 1000000000);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
    EXPECT_TRUE(entriesOf(dir / "elsewhere").empty());

    // A folder is never replaced by a file.
    auto real = target->subfolder("real");
    ASSERT_TRUE(real);
    EXPECT_FALSE(target->createFile("real", TargetFolder::Existing::Replace));
    EXPECT_TRUE(target->folderExists("real"));
}

TEST(TargetFolder, UniqueNamesAndRenamesNeverReplace) {
    TempFolder dir;
    auto target = TargetFolder::open(dir.path(), false);
    ASSERT_TRUE(target);
    saveText(*target, "photo.jpg", "original");
    std::string first, second;
    UniqueFd a = target->createUniqueFile("photo.jpg", first);
    UniqueFd b = target->createUniqueFile("photo.jpg", second);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(first, "photo0.jpg");
    EXPECT_EQ(second, "photo1.jpg");
    std::string odd;
    // Nothing here is called "__", yet the result is "__0": createUniqueFile goes straight to
    // numbered forms, which is why saveText tries createFile first.
    EXPECT_TRUE(target->createUniqueFile("..", odd));
    EXPECT_EQ(odd, "__0");

    // The refused rename must leave both files as they were; the next rename still finds
    // photo0.jpg.
    EXPECT_FALSE(target->rename("photo0.jpg", "photo.jpg"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(readFile(dir / "photo.jpg"), "original");
    EXPECT_TRUE(target->rename("photo0.jpg", "renamed.jpg"));
    EXPECT_TRUE(target->fileExists("renamed.jpg"));
    EXPECT_FALSE(target->fileExists("photo0.jpg"));
    EXPECT_TRUE(target->deleteFile("renamed.jpg"));
    EXPECT_FALSE(target->deleteFile("renamed.jpg"));

    ASSERT_TRUE(target->setFileDateUnix("photo.jpg", 1262401445, 5, 0));
    // The mode asks for setuid as well as read. The mask 07222 covers the special and write bits,
    // so a kept setuid bit would show as 04000.
    ASSERT_TRUE(target->setFileACLUnix("photo.jpg", 04444));
    struct stat st;
    ASSERT_EQ(::lstat((dir / "photo.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1262401445);
    EXPECT_EQ(st.st_mode & 07222, 0u);

    uint64_t total = 0, freeBytes = 0;
    EXPECT_TRUE(target->getDiskSpace(total, freeBytes));
    EXPECT_GT(total, 0u);
    EXPECT_FALSE(TargetFolder::open(dir / "missing", false));
}

// Recovered trees can be deeper than a path the system takes in one call.
TEST(TargetFolder, TreesDeeperThanThePathLimit) {
    TempFolder dir;
    auto folder = TargetFolder::open(dir.path(), false);
    ASSERT_TRUE(folder);
    std::string path = dir.path();
    // Each folder is opened from the one above, never by its full path. Ten names of 201 bytes,
    // fifteen of 202 and 25 slashes add 5065 bytes to the start, past the 4096 checked below,
    // while each single name stays under 255.
    for (int level = 0; level < 25; ++level) {
        const std::string name = std::to_string(level) + std::string(200, 'd');
        folder = folder->subfolder(name);
        ASSERT_TRUE(folder) << level;
        path += "/" + name;
    }
    EXPECT_GT(path.size(), 4096u);
    saveText(*folder, "bottom.txt", "deep");
    EXPECT_TRUE(folder->fileExists("bottom.txt"));
    EXPECT_TRUE(DeleteDirTreeUNC(dir / ("0" + std::string(200, 'd'))));
}
