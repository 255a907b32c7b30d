/*
 * Drives TFileStreamUNC through creating, opening, resizing and taking over a descriptor, and
 * checks the outcome on disk. Streams live in inner blocks so that they are destroyed before
 * readFile looks at the file. Failures to open or create are expected as exceptions from the
 * constructor, while the FileCreate functions report them through kInvalidHandle.
 */
#include "core/file_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/temp_folder.h"

using namespace salvor;
using salvor::test::readFile;
using salvor::test::TempFolder;
using salvor::test::writeFile;

TEST(FileStream, CreateWriteResizeRead) {
    TempFolder dir;
    const std::string path = dir / "data.bin";
    {
        TFileStreamUNC s(path, fmCreate);
        EXPECT_EQ(s.fileName(), path);
        EXPECT_EQ(s.Write("0123456789", 10), 10);
        EXPECT_EQ(s.getSize(), 10);
        EXPECT_TRUE(s.SetSize(4));
        // The write left the position at 10; cutting the file to 4 bytes has to bring it back to
        // the new end.
        EXPECT_EQ(s.getPosition(), 4);
        EXPECT_TRUE(s.SetSize(6));  // grows with zeros
        EXPECT_EQ(s.Seek(-6, SeekOrigin::End), 0);
        char buf[8];
        // Asks for 8 bytes with 6 left: a short read returns the count it got and does not throw.
        EXPECT_EQ(s.Read(buf, 8), 6);
        // The length is given explicitly because the two zero bytes would otherwise end the string
        // at "0123".
        EXPECT_EQ(std::string(buf, 6), std::string("0123\0\0", 6));
    }
    EXPECT_EQ(readFile(path), std::string("0123\0\0", 6));

    // An existing file opened for reading cannot be written; access part 3 truncates.
    {
        TFileStreamUNC s(path, fmOpenRead | fmShareDenyNone);
        // A refused write shows up as a count of 0, not as an exception.
        EXPECT_EQ(s.Write("x", 1), 0);
    }
    { TFileStreamUNC s(path, fmCreateAccess | fmShareDenyNone); }
    EXPECT_EQ(readFile(path), "");
}

TEST(FileStream, FailuresRaiseNamingTheFile) {
    TempFolder dir;
    const std::string missing = dir / "missing.txt";
    // The type depends on the mode: fmOpenRead gives EFOpenError, and fmCreate below gives
    // EFCreateError. The text is searched, not compared whole, so the message may say more than
    // this.
    try {
        TFileStreamUNC s(missing, fmOpenRead);
        FAIL() << "opened a missing file";
    } catch (const EFOpenError& e) {
        EXPECT_NE(std::string(e.what()).find("Unable to open file \"" + missing + "\""), std::string::npos);
        EXPECT_STREQ(e.className(), "EFOpenError");
    }
    const std::string noFolder = dir / "no/such/file.txt";
    try {
        TFileStreamUNC s(noFolder, fmCreate);
        FAIL() << "created a file in a missing folder";
    } catch (const EFCreateError& e) {
        EXPECT_NE(std::string(e.what()).find("Unable to create file \"" + noFolder + "\""),
                  std::string::npos);
    }
}

// The program may run as root: a path given to it must not lead it to write through a symlink or
// into a device, and a FIFO must not hang it.
TEST(FileStream, OpensRegularFilesOnly) {
    TempFolder dir;
    const std::string victim = dir / "victim.txt";
    writeFile(victim, "keep me");
    const std::string link = dir / "link.txt";
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    const std::string fifo = dir / "fifo";
    // Nothing holds the other end, so an ordinary blocking open for reading or writing alone would
    // wait forever.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    const uint16_t modes[] = {fmCreate, fmCreateAccess | fmShareDenyNone, fmOpenReadWrite | fmShareDenyNone,
                              fmOpenRead, fmOpenWrite};
    for (const std::string& path : {link, fifo, dir.path(), std::string("/dev/null")}) {
        for (uint16_t mode : modes) {
            SCOPED_TRACE(path + " mode " + std::to_string(mode));
            // EXPECT_THROW also accepts derived types, so one check covers both the creating and
            // the opening modes.
            EXPECT_THROW(TFileStreamUNC(path, mode), EStreamError);
        }
        EXPECT_EQ(FileCreateUNC(path), kInvalidHandle);
        EXPECT_EQ(FileCreateWriteThroughUNC(path), kInvalidHandle);
    }
    // Some of these modes truncate, so a followed link would have emptied the victim. The link
    // itself must also survive and not be replaced by a new file.
    EXPECT_EQ(readFile(victim), "keep me");
    struct stat st;
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(FileStream, TakesOverADescriptor) {
    TempFolder dir;
    const std::string path = dir / "fd.txt";
    UniqueFd fd(FileCreateUNC(path));
    ASSERT_TRUE(fd);
    {
        TFileStreamUNC s(std::move(fd), "fd.txt");
        // Ownership has moved into the stream, so fd must be empty; otherwise both would close the
        // same descriptor.
        EXPECT_FALSE(fd);
        s.WriteBuffer("abc", 3);
    }
    EXPECT_EQ(readFile(path), "abc");
    // An empty descriptor is refused at construction, so no stream exists without an open file
    // behind it.
    EXPECT_THROW(TFileStreamUNC(UniqueFd(), "none"), EFOpenError);
}
