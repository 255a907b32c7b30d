/*
 * Mounts a temporary folder of the live system as a TOSVolume and checks what is listed, what can
 * be read and what must stay out of reach: link targets, special files and other mounts. The
 * fixture builds the tree and a second folder outside it; most tests then mount with mounted(),
 * which lists to a given depth, and look items up by path in the map from items(). The items in
 * that map belong to the volume, so the volume has to stay alive while the map is used. Some tests
 * change the tree after listing, to see that reading goes by what is there now. The last one works
 * in a child process with its own mount namespace and reports by exit code.
 */
#include "engine/os_volume.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/mounter.h"
#include "platform/temp_folder.h"
#include "support/fake_disk.h"

namespace salvor {
namespace {

using test::readFile;
using test::TempFolder;
using test::writeFile;

constexpr uint32_t kReportTime = 981173106;  // 2001-02-03 04:05:06 UTC

std::string binaryContent(size_t size) {
    std::string s(size, '\0');
    // The first term alone repeats every 256 bytes; the second shifts the pattern by one every
    // 251, so data read from a wrong offset shows. Byte 0 is 0, while byte 256 is (33536 + 1) &
    // 0xFF = 1.
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return s;
}

void setTime(const std::string& path, uint32_t unixSeconds) {
    // The first entry is the access time, the second the modification time. With
    // AT_SYMLINK_NOFOLLOW a link would get the time itself, not its target.
    const timespec times[2] = {{unixSeconds, 0}, {unixSeconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void makeSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path has a fixed size and must also hold the closing zero, hence "less than" and the
    // copy of size() + 1 bytes.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Binding is what creates the socket's entry in the folder. The entry stays after the
    // descriptor is closed.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    ::close(fd);
}

int openDescriptorCount() {
    int n = 0;
    // The iterator's own descriptor for /proc/self/fd is counted too. As this happens on every
    // call, differences between two counts are still right.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Every item below root by its path from the root ("docs/report.txt").
void collect(TVolumeItem* folder, const std::string& prefix, std::map<std::string, TOSVolumeItem*>& out) {
    // Walks with a stack of its own instead of recursion. The order of visits does not matter,
    // because the result is a map sorted by path. Nothing is loaded here: only children already
    // listed are found.
    std::vector<std::pair<TVolumeItem*, std::string>> stack{{folder, prefix}};
    while (!stack.empty()) {
        // A copy, not a reference: pop_back destroys the element on the next line.
        auto [item, path] = stack.back();
        stack.pop_back();
        for (int32_t i = 0; i < item->getChildCount(true); ++i) {
            auto* child = dynamic_cast<TOSVolumeItem*>(item->getChild(i, true));
            if (!child) continue;
            const std::string childPath = path + child->getName();
            out[childPath] = child;
            stack.push_back({child, childPath + "/"});
        }
    }
}

// Reads up to count bytes and cuts out down to what came back, so a short read shows in its size.
// A negative offset wraps when cast: -1 becomes the largest 64-bit value, far past the end of a
// file.
int32_t readAt(TVolumeItem* item, std::string& out, int32_t count, int64_t offset) {
    out.assign(static_cast<size_t>(std::max(count, 0)), '\0');
    const auto n = static_cast<int32_t>(item->readFileAt({reinterpret_cast<uint8_t*>(out.data()), out.size()},
                                                         static_cast<uint64_t>(offset)));
    out.resize(static_cast<size_t>(n));
    return n;
}

// A tree with every kind of entry a live folder can hold, and a folder outside it that links point to.
class OSVolumeTree : public ::testing::Test {
protected:
    // Folders are made before what goes into them. The file sizes follow from the texts, so
    // "quarterly report" is 16 bytes, a number later tests rely on.
    void SetUp() override {
        ::mkdir((tree / "docs").c_str(), 0755);
        ::mkdir((tree / "docs/deep").c_str(), 0755);
        ::mkdir((tree / "docs/deep/a").c_str(), 0755);
        writeFile(tree / "docs/report.txt", "quarterly report");
        writeFile(tree / "docs/deep/a/data.bin", binaryContent(70000));
        writeFile(tree / "name with spaces.txt", "spaces");
        writeFile(tree / "ünïcödé ✓.txt", "utf-8");
        writeFile(tree / "empty", "");
        writeFile(outside / "secret.txt", "outside the tree");
        // Has the same name as docs/report.txt, so that a read led astray through a swapped folder
        // would find a file and return the wrong text.
        writeFile(outside / "report.txt", "not the report");
        ASSERT_EQ(::symlink((outside / "secret.txt").c_str(), (tree / "link-to-file").c_str()), 0);
        ASSERT_EQ(::symlink(outside.path().c_str(), (tree / "link-to-dir").c_str()), 0);
        // The two links point at each other, and docs/up below points back to the tree itself. A
        // walk that followed links would fail on the first pair and go round in circles through
        // the other.
        ASSERT_EQ(::symlink("loop2", (tree / "loop1").c_str()), 0);
        ASSERT_EQ(::symlink("loop1", (tree / "loop2").c_str()), 0);
        ASSERT_EQ(::symlink("..", (tree / "docs/up").c_str()), 0);
        ASSERT_EQ(::mkfifo((tree / "fifo").c_str(), 0644), 0);
        makeSocket(tree / "sock");
        setTime(tree / "docs/report.txt", kReportTime);
    }

    // A mounted volume over the tree, listed depth levels down.
    std::unique_ptr<TOSVolume> mounted(int32_t depth) {
        // These are EXPECTs because ASSERT returns without a value and cannot be used in a
        // function that returns one. That is why the root is tested again before use.
        auto volume = std::make_unique<TOSVolume>(tree.path(), nullptr);
        EXPECT_TRUE(volume->mount(true));
        EXPECT_NE(volume->getRootItem(), nullptr);
        if (volume->getRootItem()) {
            EXPECT_TRUE(volume->getRootItem()->addChildren(depth));
        }
        return volume;
    }

    std::map<std::string, TOSVolumeItem*> items(TOSVolume& volume) {
        std::map<std::string, TOSVolumeItem*> all;
        collect(volume.getRootItem(), "", all);
        return all;
    }

    TempFolder tree;
    TempFolder outside;
};

TEST_F(OSVolumeTree, MountsAFolderAndRefusesAnythingElse) {
    struct Case {
        std::string path;
        bool mounts;
    };
    // The path is accepted with or without a closing slash, and getFolderPath() ends in one either
    // way. The last case, "empty", exists but is a file, so it does not mount.
    const Case cases[] = {{tree.path(), true}, {tree.path() + "/", true}, {tree / "docs", true},
                          {"", false},         {tree / "missing", false}, {tree / "empty", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TOSVolume volume(c.path, nullptr);
        EXPECT_EQ(volume.getKindCode(), kKindOS);
        EXPECT_EQ(volume.mount(true), c.mounts);
        EXPECT_EQ(volume.hasFlag(TVolume::flag_mountSuccess), c.mounts);
        if (c.path.empty()) {
            EXPECT_EQ(volume.getRootItem(), nullptr);
        }
        if (!c.mounts) continue;
        auto* root = dynamic_cast<TOSVolumeItem*>(volume.getRootItem());
        ASSERT_NE(root, nullptr);
        EXPECT_TRUE(root->isContainer());
        EXPECT_EQ(root->getKindCode(), kKindOS);
        EXPECT_EQ(volume.getFolderPath().back(), '/');
        EXPECT_EQ(root->getSystemPath(), volume.getFolderPath());
    }
}

TEST_F(OSVolumeTree, ListsEveryEntryAsWhatItIsWithoutFollowingLinks) {
    // The tree is only a few levels deep, so 100 never cuts the listing short; what is missing
    // from it was not followed.
    auto volume = mounted(100);
    const auto all = items(*volume);
    // Only regular files report a size. A link shows 0, not the length of its target path or the
    // size of the file behind it.
    struct Expect {
        const char* path;
        OSEntryType type;
        int64_t size;
    };
    const Expect expected[] = {
        {"docs", OSEntryType::Directory, 0},
        {"docs/deep", OSEntryType::Directory, 0},
        {"docs/deep/a", OSEntryType::Directory, 0},
        {"docs/deep/a/data.bin", OSEntryType::Regular, 70000},
        {"docs/report.txt", OSEntryType::Regular, 16},
        {"docs/up", OSEntryType::Symlink, 0},
        {"empty", OSEntryType::Regular, 0},
        {"fifo", OSEntryType::Fifo, 0},
        {"link-to-dir", OSEntryType::Symlink, 0},
        {"link-to-file", OSEntryType::Symlink, 0},
        {"loop1", OSEntryType::Symlink, 0},
        {"loop2", OSEntryType::Symlink, 0},
        {"name with spaces.txt", OSEntryType::Regular, 6},
        {"sock", OSEntryType::Socket, 0},
        {"ünïcödé ✓.txt", OSEntryType::Regular, 5},
    };
    // Exactly these: nothing from behind link-to-dir or docs/up.
    ASSERT_EQ(all.size(), std::size(expected));
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.path);
        const auto it = all.find(e.path);
        ASSERT_NE(it, all.end());
        TOSVolumeItem* item = it->second;
        EXPECT_EQ(item->getEntryType(), e.type);
        EXPECT_EQ(item->isContainer(), e.type == OSEntryType::Directory);
        EXPECT_EQ(item->getSize(), e.size);
        EXPECT_EQ(item->getKindCode(), kKindOS);
        EXPECT_FALSE(item->isOtherMount());
        EXPECT_EQ(item->getSystemPath(), tree / e.path);
        // Links never gain children, whatever they point to.
        if (e.type != OSEntryType::Directory) {
            // False means the item cannot have children at all. A folder that yields nothing
            // returns true instead, as AFolderThatVanishedListsNothing shows.
            EXPECT_FALSE(item->addChildren(5));
            EXPECT_EQ(item->getChildCount(true), 0);
        }
    }
    EXPECT_EQ(all.at("docs/report.txt")->getDateModified(), kReportTime);
    EXPECT_EQ(all.at("fifo")->getAttributesText(), "FIFO");
}

// The depth counts levels below the root's own entries: 0 lists docs, 1 also lists docs/deep, and
// docs/deep/a would need 2.
TEST_F(OSVolumeTree, ListsOnlyAsDeepAsAsked) {
    {
        auto volume = mounted(0);
        const auto all = items(*volume);
        EXPECT_TRUE(all.count("docs"));
        EXPECT_FALSE(all.count("docs/deep"));
    }
    {
        auto volume = mounted(1);
        const auto all = items(*volume);
        EXPECT_TRUE(all.count("docs/deep"));
        EXPECT_FALSE(all.count("docs/deep/a"));
    }
}

TEST_F(OSVolumeTree, ReadsRegularFilesAndNothingElse) {
    auto volume = mounted(100);
    const auto all = items(*volume);
    const std::string data = binaryContent(70000);
    TOSVolumeItem* bin = all.at("docs/deep/a/data.bin");
    std::string got;
    EXPECT_EQ(readAt(bin, got, 70000, 0), 70000);
    EXPECT_EQ(got, data);
    // The read runs past the end: of 1000 bytes asked for at 69500, only 70000 - 69500 = 500
    // exist. A read starting at the end gives 0, not an error.
    EXPECT_EQ(readAt(bin, got, 1000, 69500), 500);
    EXPECT_EQ(got, data.substr(69500));
    EXPECT_EQ(readAt(bin, got, 10, 70000), 0);
    EXPECT_EQ(readAt(bin, got, 10, -1), 0);
    EXPECT_EQ(readAt(bin, got, 10, LLONG_MAX), 0);
    EXPECT_EQ(readAt(all.at("ünïcödé ✓.txt"), got, 100, 0), 5);
    EXPECT_EQ(got, "utf-8");
    // A FIFO with no writer would block a plain open for ever; links are not read through.
    for (const char* path : {"fifo", "sock", "link-to-file", "link-to-dir", "loop1", "docs", "docs/up"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(readAt(all.at(path), got, 100, 0), 0);
    }
    EXPECT_EQ(volume->getRootItem()->readFileAt({reinterpret_cast<uint8_t*>(got.data()), 1}, 0), 0u);
}

// The items were listed while everything was in order, and then the tree changes under them. A
// path checked only at listing time would now lead outside, so each open has to check again.
TEST_F(OSVolumeTree, NeverReadsThroughWhatWasSwappedInAfterListing) {
    auto volume = mounted(100);
    const auto all = items(*volume);
    // The listed file becomes a link to a file outside; the listed folder becomes a link to a folder
    // outside holding a file of the same name; a listed file becomes a FIFO.
    ASSERT_EQ(::unlink((tree / "name with spaces.txt").c_str()), 0);
    ASSERT_EQ(::symlink((outside / "secret.txt").c_str(), (tree / "name with spaces.txt").c_str()), 0);
    // After this, docs/report.txt is a valid path to the file of that name outside. The final name
    // is a regular file, so only a check of the folders on the way can stop the read.
    ASSERT_EQ(::rename((tree / "docs").c_str(), (tree / "docs.old").c_str()), 0);
    ASSERT_EQ(::symlink(outside.path().c_str(), (tree / "docs").c_str()), 0);
    ASSERT_EQ(::unlink((tree / "empty").c_str()), 0);
    ASSERT_EQ(::mkfifo((tree / "empty").c_str(), 0644), 0);
    std::string got;
    for (const char* path : {"name with spaces.txt", "docs/report.txt", "empty"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(readAt(all.at(path), got, 100, 0), 0);
        EXPECT_FALSE(all.at(path)->openHandle(0));
    }
    EXPECT_TRUE(all.at("docs")->addChildren(0));
    // The three are deep, report.txt and up, from the first listing. Listing again succeeds but
    // adds neither secret.txt nor the outside report.txt.
    EXPECT_EQ(all.at("docs")->getChildCount(true), 3);  // what it had, nothing from outside
}

TEST_F(OSVolumeTree, KeepsNoDescriptorPerItem) {
    for (int i = 0; i < 40; ++i) writeFile(tree / ("docs/f" + std::to_string(i)), std::to_string(i));
    // Taken before the mount, so that descriptors the test process already holds drop out of the
    // comparisons.
    const int before = openDescriptorCount();
    {
        auto volume = mounted(100);
        const auto all = items(*volume);
        std::string got;
        for (int i = 0; i < 40; ++i) {
            const std::string name = "docs/f" + std::to_string(i);
            // The prefix "docs/f" has 6 characters and each file holds its own number, so the
            // length is the count of digits: 1 for "docs/f7", 2 for "docs/f12".
            ASSERT_EQ(readAt(all.at(name), got, 10, 0), static_cast<int32_t>(name.size() - 6));
            EXPECT_EQ(got, std::to_string(i));
        }
        // The root and a few recently read files at most.
        EXPECT_LE(openDescriptorCount(), before + 1 + static_cast<int>(TOSVolume::kMaxOpenFiles));
        volume->forgetOpenFiles();
        // The one left is the root folder, which stays open until the volume itself goes.
        EXPECT_EQ(openDescriptorCount(), before + 1);
    }
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST_F(OSVolumeTree, AFolderThatVanishedListsNothing) {
    // Depth 0 lists docs but not what is in it, so its first real listing comes after the folder
    // has been removed. remove_all deletes the links inside without following them.
    auto volume = mounted(0);
    const auto all = items(*volume);
    std::filesystem::remove_all(tree / "docs");
    EXPECT_TRUE(all.at("docs")->addChildren(3));
    EXPECT_EQ(all.at("docs")->getChildCount(true), 0);
    EXPECT_FALSE(all.at("empty")->addChildren(0));
}

// With no volume there is no root to start from, so the folder given to the constructor takes its
// place. The rules stay the same: a link reads as nothing, even though the item claims 16 bytes.
TEST_F(OSVolumeTree, AnItemOfNoVolumeStartsAtItsOwnFolder) {
    TOSVolumeItem report("report.txt", tree / "docs", nullptr, false, 16);
    std::string got;
    EXPECT_EQ(readAt(&report, got, 100, 0), 16);
    EXPECT_EQ(got, "quarterly report");
    TOSVolumeItem link("link-to-file", tree.path(), nullptr, false, 16);
    EXPECT_EQ(readAt(&link, got, 100, 0), 0);
    TOSVolumeItem sneaky("../secret.txt", tree.path(), nullptr, false, 16);
    EXPECT_EQ(readAt(&sneaky, got, 100, 0), 0);
    TOSVolumeItem folder("docs", tree.path(), nullptr, true, 0);
    EXPECT_TRUE(folder.addChildren(0));
    // Again deep, report.txt and up: one level only, without what is inside deep.
    EXPECT_EQ(folder.getChildCount(true), 3);
}

TEST_F(OSVolumeTree, MountsADiskAtItsMountPointThroughTheMounter) {
    // The empty name matters: it makes the volume fall back to the mount point for its own name
    // and for its root's.
    test::FakeDisk disk(16, 512, "");
    disk.setMountPoint(tree.path());
    TRecoveryMounter mounter(nullptr);
    std::unique_ptr<TVolume> volume;
    ASSERT_TRUE(mounter.mountAs(&disk, true, TFileSystemType::OS, volume));
    auto* osVolume = dynamic_cast<TOSVolume*>(volume.get());
    ASSERT_NE(osVolume, nullptr);
    // A disk without a name gives the volume its mount point as name.
    EXPECT_EQ(osVolume->getName(), tree.path());
    EXPECT_EQ(osVolume->getFolderPath(), tree.path() + "/");
    EXPECT_FALSE(osVolume->isAllocationBlockUsed(0));
    ASSERT_NE(osVolume->getRootItem(), nullptr);
    EXPECT_EQ(osVolume->getRootItem()->getName(), tree.path());
    ASSERT_TRUE(osVolume->getRootItem()->addChildren(0));
    // Ten entries lie directly in the tree: docs, four regular files, four links and loops, the
    // FIFO and the socket make eleven only if docs/up is counted, which is a level deeper.
    EXPECT_EQ(items(*osVolume).size(), 10u);

    test::FakeDisk named(16, 512, "Data");
    named.setMountPoint(tree.path());
    TOSVolume byName(&named, nullptr);
    EXPECT_EQ(byName.getName(), "Data");
    // A disk with no mount point has nothing to browse.
    test::FakeDisk unmounted(16, 512, "");
    EXPECT_FALSE(mounter.mountAs(&unmounted, true, TFileSystemType::OS, volume));
}

// Runs body in a child with a mount namespace of its own, so that mounts made there vanish with it.
// The child's exit code: 0 passed, 77 mounting is not possible here, else the number of the failed check.
int inPrivateMountNamespace(const std::function<int()>& body) {
    // The fork keeps the namespace change away from the test process. The child must leave through
    // _exit, which skips destructors and exit handlers; otherwise it would run cleanup that
    // belongs to the parent.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A new namespace starts as a copy whose mounts may still be shared with the old one.
        // Making everything below "/" private keeps the mounts made here from spreading back.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(77);
        ::_exit(body());
    }
    int status = 0;
    // -1 also covers a child ended by a signal, which has no exit code, so a crash in the body
    // counts as a failure and not as a pass.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(OSVolumeTree, NeverEntersOrReadsAnotherMount) {
    ::mkdir((tree / "mnt").c_str(), 0755);
    ::mkdir((tree / "bound").c_str(), 0755);
    // The body returns numbers instead of using EXPECT, because a failure recorded in the child's
    // memory would never reach the parent.
    const int code = inPrivateMountNamespace([&]() -> int {
        if (::mount("tmpfs", (tree / "mnt").c_str(), "tmpfs", 0, "size=1m") != 0) return 77;
        // A bind mount shows a folder of the same file system, so its device number equals that of
        // the tree. Comparing device numbers would catch the tmpfs but not this one.
        if (::mount((tree / "docs").c_str(), (tree / "bound").c_str(), nullptr, MS_BIND, nullptr) != 0)
            return 77;
        const int fd = ::open((tree / "mnt/inside.txt").c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0 || ::write(fd, "x", 1) != 1) return 1;
        ::close(fd);
        TOSVolume volume(tree.path(), nullptr);
        if (!volume.mount(true) || !volume.getRootItem()->addChildren(100)) return 2;
        std::map<std::string, TOSVolumeItem*> all;
        collect(volume.getRootItem(), "", all);
        // Both are folders of another mount: listed, never entered.
        for (const char* name : {"mnt", "bound"}) {
            TOSVolumeItem* item = all.count(name) ? all.at(name) : nullptr;
            if (!item || !item->isContainer() || !item->isOtherMount()) return 3;
            // Listing such a folder succeeds with nothing added, so callers that walk the tree do
            // not see an error at a mount point.
            if (item->getChildCount(true) != 0 || !item->addChildren(1) || item->getChildCount(true) != 0)
                return 4;
            if (item->getAttributesText() != "mount point") return 5;
        }
        if (all.count("mnt/inside.txt") || all.count("bound/report.txt")) return 6;
        // Cleared first, so that a value left by an earlier call cannot pass for the EXDEV
        // expected here.
        errno = 0;
        if (volume.root().openRegularFile("mnt/inside.txt", O_RDONLY) || errno != EXDEV) return 7;
        if (volume.root().openFolder("bound") || errno != EXDEV) return 8;
        // Made by hand, since the listing never produces an item from inside the other mount.
        // Reading it must fail even though it names this volume and an existing file.
        TOSVolumeItem stray("inside.txt", tree / "mnt", &volume, false, 1);
        uint8_t c = 0;
        if (stray.readFileAt({&c, 1}, 0) != 0) return 9;
        return 0;
    });
    // A setup that cannot mount says nothing about the volume, so it skips. Other codes fail
    // below, and their number names the check in the body that went wrong.
    if (code == 77)
        GTEST_SKIP() << "mounting is not possible here (needs root and a private mount namespace)";
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace salvor
