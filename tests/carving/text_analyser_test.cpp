/*
 * Checks text recognition at two levels. The first test hands short byte strings to classifyText
 * and compares the MIME type built from the TextClass it fills in; the second runs
 * TTextStreamAnalyser over a small disk in memory and checks where it finds the end of the text.
 */
#include "carving/text_analyser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disk/memory_disk.h"

namespace salvor {
namespace {

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(TextClassifier, EncodingAndKind) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool text;
        const char* mime;
    };
    // Near misses separate the encodings: C3 A9 is a valid UTF-8 pair, a lone E9 is not but is a
    // letter in ISO-8859-1, and 82 is a control code there, so that charset stays unknown.
    const Case cases[] = {
        {"C source", bytesOf("#include <stdio.h>\nint main() { return 0; }\n"), true, "text/c"},
        {"C++ before C by word order", bytesOf("class A { virtual ~A(); };\n#include <x>\n"), true,
         "text/c++"},
        {"English", bytesOf("In the beginning\n"), true, "text/plain"},
        {"mail", bytesOf("Received: from host\nSubject: hi\n"), true, "text/mail"},
        {"HTML", bytesOf("<html lang=en><body>x</body></html>\n"), true, "text/html"},
        {"troff", bytesOf(".TH SALVOR 1\n.SH NAME\n"), true, "text/troff"},
        {"Fortran comment line", bytesOf("C     a comment\n      x = 1\n"), true, "text/fortran"},
        {"plain ASCII", bytesOf("salvor 1234\n"), true, "text/plain; charset=us-ascii"},
        {"UTF-8", bytesOf("caf\xC3\xA9 ok\n"), true, "text/plain; charset=utf-8"},
        {"UTF-16 with mark", {0xFF, 0xFE, 'h', 0, 'i', 0, '\n', 0}, true, "text/plain; charset=utf-16"},
        {"ISO-8859", bytesOf("caf\xE9 ok\n"), true, "text/plain; charset=iso-8859-1"},
        {"extended ASCII", bytesOf("caf\x82 ok\n"), true, "text/plain; charset=unknown"},
        {"EBCDIC",
         {0xC8, 0x85, 0x93, 0x93, 0x96, 0x40, 0xA6, 0x96, 0x99, 0x93, 0x84, 0x15},
         true,
         "text/plain; charset=ebcdic"},
        {"binary", {0x00, 0x01, 0x02, 0x03, 0xFF, 0x10}, false, ""},
        {"a broken UTF-8 sequence and control bytes", {'a', 0xC3, 0x28, 0x01, 0x02}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextClass cls;
        EXPECT_EQ(classifyText(c.bytes, cls), c.text);
        // The class is looked at only for text; for binary input the test asks for nothing but the
        // false result.
        if (c.text) {
            EXPECT_EQ(cls.mimeType(), c.mime);
        }
    }
}

TEST(TextClassifier, TheAnalyserFollowsTheTextBlockByBlock) {
    std::string text;
    while (text.size() < 3 * 512) text += "salvor carving text line\n";
    // The loop stops at 62 lines of 25 bytes, 1550 in all; cutting to 1536 makes the text fill
    // exactly three blocks of 512, the last line broken off.
    text.resize(3 * 512);
    std::vector<uint8_t> bytes(1024, 0);
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.resize(bytes.size() + 1024, 0x01);  // not text
    TMemoryDisk disk(bytes);
    // Each layer holds a pointer to the one before, so the disk must outlive the cache and the
    // cache the streams. Declaring them in this order ensures it.
    TCachedDisk cache(&disk, 4 * 65536, 65536);
    TDiskDataStream raw(&cache);
    TComfortDataStream stream(&raw);
    TTextStreamAnalyser analyser;
    ASSERT_TRUE(stream.seek(TDataStream::kFromStart, 1024));
    TAnalyseResult result;
    ASSERT_TRUE(analyser.analyseStream(stream, result));
    EXPECT_EQ(result.mimeType, "text/plain; charset=us-ascii");
    // The end is the last text byte: 1024 + 1536 - 1 = 2559.
    EXPECT_EQ(result.end, 1024u + 3 * 512 - 1);
    EXPECT_FALSE(result.openEnd);
    // Starting on the first block of 0x01 bytes, at 2560, must give no text at all.
    ASSERT_TRUE(stream.seek(TDataStream::kFromStart, 1024 + 3 * 512));
    EXPECT_FALSE(analyser.analyseStream(stream, result));
}

}  // namespace
}  // namespace salvor
