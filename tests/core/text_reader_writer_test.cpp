/*
 * Reads and writes lines, numbers and single bytes over memory streams and real files. The reader
 * tests feed it fixed bytes and check both the values and where the stream stands afterwards. The
 * writer tests create, reopen and read back a file, then check how failures show: a file that
 * cannot be opened sets creationError, a short write throws.
 */
#include "core/text_reader_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/file_access.h"
#include "platform/temp_folder.h"

using namespace salvor;
using salvor::test::readFile;
using salvor::test::TempFolder;
using salvor::test::writeFile;

namespace {

// One result of ReadLn: the text and whether a line end followed it. The flag tells a final "c"
// without a line end from a complete line "c".
struct Line {
    std::string text;
    bool ended;
    bool operator==(const Line&) const = default;
};

// The stream reads straight from the caller's bytes. The loop asks Eof rather than trusting
// ReadLn's result, because a last line without a line end returns false and still carries text.
std::vector<Line> readLines(const std::string& bytes) {
    TCustomMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
    TTextReaderWriter reader(stream);
    std::vector<Line> lines;
    while (!reader.Eof()) {
        Line line;
        line.ended = reader.ReadLn(line.text);
        lines.push_back(line);
    }
    return lines;
}

// GoogleTest finds this by the argument's namespace, so it has to stay in the same one as the type
// it prints.
void PrintTo(const Line& l, std::ostream* os) {
    *os << '"' << l.text << "\" " << l.ended;
}

}  // namespace

TEST(TextReader, LineEnds) {
    // The cases take 1024 bytes as the buffer size. After 1023 characters a CR fills the last
    // place and its LF comes with the next fill; 1024 characters fill the buffer alone.
    const std::string k1023(1023, 'k');
    const std::string k1024(1024, 'k');
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<Line> lines;
    };
    const Case cases[] = {
        {"CR LF, LF, none", "a\r\nb\nc", {{"a", true}, {"b", true}, {"c", false}}},
        {"lone CR is text", "x\ry\n", {{"x\ry", true}}},
        {"empty lines", "\n\r\n\n", {{"", true}, {"", true}, {"", true}}},
        {"CR LF across the buffer edge", k1023 + "\r\nz", {{k1023, true}, {"z", false}}},
        {"LF after a full buffer", k1024 + "\nz\n", {{k1024, true}, {"z", true}}},
        {"CR at the buffer edge, no LF", k1023 + "\rz\r\n", {{k1023 + "\rz", true}}},
        {"CR at the very end", "a\r", {{"a\r", false}}},
        {"long line", std::string(5000, 'q') + "\r\n", {{std::string(5000, 'q'), true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readLines(c.bytes), c.lines);
    }
}

TEST(TextReader, NumbersAndBytes) {
    const std::string bytes = "  -12;x;1000;1007;\r\n99999999999999999999999;E5";
    TCustomMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
    TTextReaderWriter r(stream);
    EXPECT_EQ(r.ReadInt64(), -12);
    EXPECT_EQ(stream.getPosition(), 5);  // at the semicolon
    EXPECT_EQ(r.ReadByte(), ';');
    // Nothing is consumed when no number starts here: the position stays at 6. A caller must step
    // over "x" and its semicolon itself, as the two ReadByte calls below do, or it would never get
    // on.
    EXPECT_EQ(r.ReadInt64(), 0);  // no number at "x"
    EXPECT_EQ(stream.getPosition(), 6);
    EXPECT_FALSE(r.SkipLineEnd());
    EXPECT_EQ(stream.getPosition(), 6);
    r.ReadByte();
    r.ReadByte();
    EXPECT_EQ(r.ReadInt64(), 1000);
    r.ReadByte();
    EXPECT_EQ(r.ReadInt64(), 1007);
    std::string rest;
    EXPECT_TRUE(r.ReadLn(rest));
    EXPECT_EQ(rest, ";");
    EXPECT_EQ(r.ReadInt64(), 0);  // 23 digits: at most 22 are taken, and they do not fit 64 bits
    std::string text;
    // The failed read above did use up its 22 digits, so one of the 23 is left.
    r.ReadNumberText(22, text);
    EXPECT_EQ(text, "9");
    EXPECT_EQ(r.ReadByte(), ';');
    EXPECT_EQ(r.ReadInt64(), 0);  // "E5" is number text but no integer
    EXPECT_TRUE(r.Eof());
    EXPECT_EQ(r.ReadByte(), 0);
}

TEST(TextWriter, CreatesAppendsAndReadsBack) {
    TempFolder dir;
    const std::string path = dir / "salvor_log.txt";
    {
        TTextReaderWriter w(path, fmOpenReadWrite | fmShareDenyNone);
        EXPECT_TRUE(w.creationError());  // open-only mode on a missing file
    }
    {
        TTextReaderWriter w(path, fmCreateAccess | fmShareDenyNone);
        ASSERT_FALSE(w.creationError());
        w.WriteLn("first");
        EXPECT_EQ(w.Write("sec"), 3);
        w.Write("ond");
        w.WriteLineEnd();
        EXPECT_TRUE(w.Flush());
    }
    {
        TTextReaderWriter w(path, fmOpenReadWrite | fmShareDenyNone);
        ASSERT_FALSE(w.creationError());
        w.SeekToEnd();
        w.WriteLn("third \xC3\xA4");
    }
    // Line ends are written as CR LF, and Write adds none, so "sec" and "ond" form one line.
    EXPECT_EQ(readFile(path), "first\r\nsecond\r\nthird \xC3\xA4\r\n");

    TTextReaderWriter r(path, fmOpenRead);
    ASSERT_FALSE(r.creationError());
    std::string line;
    std::vector<std::string> lines;
    while (!r.Eof() && r.ReadLn(line)) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "third \xC3\xA4"}));

    EXPECT_TRUE(TTextReaderWriter(dir / "missing.txt", fmOpenRead).creationError());
    EXPECT_TRUE(TTextReaderWriter(dir / "no/folder.txt", fmCreateAccess).creationError());
}

TEST(TextWriter, ShortWriteRaises) {
    const char data[1] = {0};
    TCustomMemoryStream readOnly(data, 1);
    TTextReaderWriter w(readOnly);
    EXPECT_THROW(w.WriteLn("x"), EWriteError);
    EXPECT_TRUE(w.Flush());  // nothing to hand to a medium
}

// A log file name can come from the command line of a program running as root.
TEST(TextWriter, NeverWritesThroughASymlinkOrIntoAnotherKindOfFile) {
    TempFolder dir;
    const std::string victim = dir / "passwd";
    writeFile(victim, "root:x:0:0\n");
    const std::string link = dir / "salvor_log.txt";
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    const std::string fifo = dir / "fifo.txt";
    // A plain read-only open of a FIFO without a writer blocks, so a missing check could hang this
    // test rather than fail it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {link, fifo, std::string("/dev/null")}) {
        for (uint16_t mode : {uint16_t(fmCreateAccess | fmShareDenyNone),
                              uint16_t(fmOpenReadWrite | fmShareDenyNone), fmCreate, fmOpenRead}) {
            SCOPED_TRACE(path + " mode " + std::to_string(mode));
            EXPECT_TRUE(TTextReaderWriter(path, mode).creationError());
        }
    }
    // A create mode that followed the link would have emptied the target even if it reported an
    // error afterwards, so the contents are compared as well.
    EXPECT_EQ(readFile(victim), "root:x:0:0\n");
}
