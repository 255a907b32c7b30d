// The archive analysers on damaged and hostile structures: walks that must move forward and stop, a
// central directory of another archive, names that pick the office types, member walks that stop at the
// first malformed member, and package headers whose sizes the end is built from.

#include "carving/archive_analysers.h"

#include <gtest/gtest.h>

#include <string>

#include "carve_rig.h"

namespace salvor::test {
namespace {

// A ZIP of stored empty entries with the names given: local headers, central directory, end record.
Bytes zipOf(const std::vector<std::string>& names) {
    Bytes zip;
    std::vector<uint32_t> offsets;
    for (const std::string& name : names) {
        offsets.push_back(static_cast<uint32_t>(zip.size()));
        Bytes h(30, 0);
        putLE32(h, 0, 0x04034B50);
        putLE16(h, 26, static_cast<uint16_t>(name.size()));
        zip.insert(zip.end(), h.begin(), h.end());
        zip.insert(zip.end(), name.begin(), name.end());
    }
    const auto cd = static_cast<uint32_t>(zip.size());
    for (size_t k = 0; k < names.size(); ++k) {
        Bytes h(46, 0);
        putLE32(h, 0, 0x02014B50);
        putLE16(h, 28, static_cast<uint16_t>(names[k].size()));
        putLE32(h, 42, offsets[k]);
        zip.insert(zip.end(), h.begin(), h.end());
        zip.insert(zip.end(), names[k].begin(), names[k].end());
    }
    Bytes end(22, 0);
    putLE32(end, 0, 0x06054B50);
    putLE16(end, 8, static_cast<uint16_t>(names.size()));
    putLE16(end, 10, static_cast<uint16_t>(names.size()));
    putLE32(end, 12, static_cast<uint32_t>(zip.size()) - cd);
    putLE32(end, 16, cd);
    zip.insert(zip.end(), end.begin(), end.end());
    return zip;
}

TEST(ArchiveAnalysers, ZipEntryNamesPickTheOfficeTypeTheLastOneWins) {
    struct Case {
        std::vector<std::string> names;
        const char* mime;
    };
    const Case cases[] = {
        {{"[Content_Types].xml", "word/document.xml"}, "application/zip-msword"},
        {{"Word/Document.XML"}, "application/zip-msword"},
        {{"word/document.xml", "xl/workbook.xml"}, "application/zip-msexcel"},
        {{"ppt/presentation.xml"}, "application/zip-mspowerpoint"},
        {{"content/riffData.cdr"}, "image/cdr"},
        {{"word/document.xml.bak", "mimetype"}, "application/zip-compressed"},
    };
    for (const Case& c : cases) {
        const Bytes zip = zipOf(c.names);
        CarveDisk disk(placed(zip, 512, 8192));
        TZipStreamAnalyser analyser;
        TAnalyseResult result;
        ASSERT_TRUE(disk.analyse(analyser, 512, result));
        EXPECT_EQ(result.mimeType, c.mime) << c.names.back();
        EXPECT_EQ(result.end, 512 + zip.size() - 1);
    }
}

TEST(ArchiveAnalysers, AnotherArchivesDirectoryIsNotTaken) {
    // A: local headers whose directory was lost (zeros follow); B, further on, is whole. A's walk ends
    // at its last local header; B's directory does not point back at A.
    const Bytes whole = zipOf({"a.txt", "b.txt"});
    Bytes a = zipOf({"a.txt", "b.txt"});
    a.resize(2 * 35);  // the two local headers only
    Bytes disk = placed(a, 0, 65536);
    std::copy(whole.begin(), whole.end(), disk.begin() + 32768);
    CarveDisk rig(disk);
    TZipStreamAnalyser analyser;
    TAnalyseResult result;
    ASSERT_TRUE(rig.analyse(analyser, 0, result));
    EXPECT_EQ(result.end, a.size() - 1);
    ASSERT_TRUE(rig.analyse(analyser, 32768, result));
    EXPECT_EQ(result.end, 32768 + whole.size() - 1);
    // A local header whose entry cannot fit on the disk (the junk decoy) is no ZIP, nor is one that fits
    // and names no compression method; a junk header after real ones ends the walk.
    Bytes junk(1024, 0x11);
    putLE32(junk, 0, 0x04034B50);
    CarveDisk junkDisk(placed(junk, 0, 65536));
    EXPECT_FALSE(junkDisk.analyse(analyser, 0, result));
    putLE32(junk, 18, 100);
    putLE32(junk, 26, 0);
    CarveDisk fittingJunk(placed(junk, 0, 65536));
    EXPECT_FALSE(fittingJunk.analyse(analyser, 0, result));
    Bytes walked = a;
    walked.insert(walked.end(), junk.begin(), junk.end());
    CarveDisk walkedDisk(placed(walked, 0, 65536));
    ASSERT_TRUE(walkedDisk.analyse(analyser, 0, result));
    EXPECT_EQ(result.end, a.size() - 1);
}

// A RAR 4 marker and archive header, then the blocks given as (type, flags, size).
Bytes rarOf(const std::vector<std::tuple<uint8_t, uint16_t, uint16_t>>& blocks) {
    Bytes rar = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00, 0, 0, 0x73, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0};
    for (const auto& [type, flags, size] : blocks) {
        const size_t at = rar.size();
        rar.resize(at + std::max<size_t>(size, 7), 0);
        rar[at + 2] = type;
        putLE16(rar, at + 3, flags);
        putLE16(rar, at + 5, size);
    }
    return rar;
}

TEST(ArchiveAnalysers, RarBlocksMustMoveForward) {
    struct Case {
        const char* what;
        std::vector<std::tuple<uint8_t, uint16_t, uint16_t>> blocks;
        bool closed;
    };
    const Case cases[] = {
        {"a file block and the end block", {{0x74, 0, 40}, {0x7B, 0, 7}}, true},
        {"a block of size 0 (would be read again forever)", {{0x74, 0, 0}, {0x7B, 0, 7}}, false},
        {"a block shorter than its header", {{0x75, 0, 6}, {0x7B, 0, 7}}, false},
        {"an unknown block type", {{0x74, 0, 40}, {0x20, 0, 7}, {0x7B, 0, 7}}, false},
        {"no end block", {{0x74, 0, 40}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes rar = rarOf(c.blocks);
        CarveDisk disk(placed(rar, 1024, 8192));
        TRARStreamAnalyser analyser;
        TAnalyseResult result;
        ASSERT_TRUE(disk.analyse(analyser, 1024, result));
        EXPECT_EQ(result.end, c.closed ? 1024 + rar.size() - 1 : 0u);
    }
    // Added data (bit 15) counts into the step; a marker with a zero archive header is refused.
    Bytes added = rarOf({{0x74, 0x8000, 11}, {0x7B, 0, 7}});
    putLE32(added, 20 + 7, 100);
    added.insert(added.begin() + 20 + 11, 100, 0x77);
    CarveDisk disk(placed(added, 0, 8192));
    TRARStreamAnalyser analyser;
    TAnalyseResult result;
    ASSERT_TRUE(disk.analyse(analyser, 0, result));
    EXPECT_EQ(result.end, added.size() - 1);
    Bytes decoy(1024, 0);
    std::copy_n("Rar!\x1A\x07\x00", 7, decoy.begin());
    CarveDisk decoyDisk(placed(decoy, 0, 8192));
    EXPECT_FALSE(decoyDisk.analyse(analyser, 0, result));
}

TEST(ArchiveAnalysers, ArMembersStopAtTheFirstMalformedOne) {
    auto member = [](const std::string& name, const std::string& size, size_t bytes) {
        std::string h = name + std::string(16 - name.size(), ' ') + std::string(32, '0') + size +
                        std::string(10 - size.size(), ' ') + "`\n";
        Bytes b(h.begin(), h.end());
        b.resize(b.size() + bytes + (bytes & 1), '\n');
        return b;
    };
    struct Case {
        const char* what;
        std::vector<Bytes> members;
        size_t walked;  // members inside the end
        const char* mime;
    };
    const Case cases[] = {
        {"blanks around the digits",
         {member("a.o", " 12", 12), member("b.o", "3", 3)},
         2,
         "application/x-ar"},
        {"a letter after the digits",
         {member("a.o", "12", 12), member("b.o", "3x", 3)},
         1,
         "application/x-ar"},
        {"debian-binary first",
         {member("debian-binary", "4", 4), member("control.tar.gz", "2", 2)},
         2,
         "application/x-deb"},
        {"debian-binary later",
         {member("a.o", "2", 2), member("debian-binary", "4", 4)},
         2,
         "application/x-ar"},
        {"a symbol table first", {member("/", "4", 4)}, 1, "application/x-lib"},
        {"a size past the disk", {member("a.o", "9999999999", 0)}, 0, "application/x-ar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes ar = {'!', '<', 'a', 'r', 'c', 'h', '>', '\n'};
        size_t end = ar.size();
        for (size_t k = 0; k < c.members.size(); ++k) {
            ar.insert(ar.end(), c.members[k].begin(), c.members[k].end());
            if (k < c.walked) end = ar.size();
        }
        CarveDisk disk(placed(ar, 512, 8192));
        TARStreamAnalyser analyser;
        TAnalyseResult result;
        ASSERT_TRUE(disk.analyse(analyser, 512, result));
        EXPECT_EQ(result.mimeType, c.mime);
        EXPECT_EQ(result.end, c.walked ? 512 + end - 1 : 0u);
    }
}

TEST(ArchiveAnalysers, RpmEndsBehindThePaddedSignatureHeader) {
    const Bytes rpm = carvingSample("formats1", "synthetic_padded.rpm");
    ASSERT_GT(rpm.size(), 200u);
    TRPMStreamAnalyser analyser;
    TAnalyseResult result;
    // The signature header's data store is 5 bytes: 3 bytes of padding lie before the main header.
    CarveDisk disk(placed(rpm, 4096, 16384));
    ASSERT_TRUE(disk.analyse(analyser, 4096, result));
    EXPECT_EQ(result.end, 4096 + rpm.size() - 1);
    // An index of more than 100,000 entries is not read: still an RPM, with an open end.
    Bytes flood = rpm;
    putBE32(flood, 104, 100001);
    CarveDisk floodDisk(placed(flood, 0, 16384));
    ASSERT_TRUE(floodDisk.analyse(analyser, 0, result));
    EXPECT_EQ(result.end, 0u);
    // A size tag that reaches past the disk leaves the end open as well.
    Bytes huge = rpm;
    putBE32(huge, 112 + 32, 0x7FFFFFF0);
    CarveDisk hugeDisk(placed(huge, 0, 16384));
    ASSERT_TRUE(hugeDisk.analyse(analyser, 0, result));
    EXPECT_EQ(result.end, 0u);
}

TEST(ArchiveAnalysers, LhaAndGzipHeaders) {
    // Level 0 and 1 headers keep their size in one byte and a checksum in the next: a checksum byte
    // must not count into the size (the sample's members have checksums of every value).
    const Bytes lha = carvingSample("formats1", "synthetic_levels.lzh");
    ASSERT_GT(lha.size(), 100u);
    TLHAStreamAnalyser lhaAnalyser;
    TAnalyseResult result;
    CarveDisk disk(placed(lha, 512, 8192));
    ASSERT_TRUE(disk.analyse(lhaAnalyser, 512, result));
    EXPECT_EQ(result.end, 512 + lha.size() - 1);
    Bytes badMethod = lha;
    badMethod[5] = 'x';
    CarveDisk badDisk(placed(badMethod, 512, 8192));
    EXPECT_FALSE(badDisk.analyse(lhaAnalyser, 512, result));

    struct Case {
        Bytes header;
        bool found;
    };
    const Case cases[] = {
        {{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3}, true},
        {{0x1F, 0x8B, 8, 32, 0, 0, 0, 0, 0, 3}, false},     // flags of 32 and above
        {{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 17}, false},     // an operating system above 16
        {{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 255}, true},     // unknown system
        {{0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 3, 'a'}, true},  // a name (the zeros end it)
    };
    TGZStreamAnalyser gz;
    for (const Case& c : cases) {
        CarveDisk gzDisk(placed(c.header, 512, 8192));
        result.clear();
        EXPECT_EQ(gzDisk.analyse(gz, 512, result), c.found) << int(c.header[3]) << " " << int(c.header[9]);
        if (c.found) {
            EXPECT_EQ(result.end, 0u);
        }
    }
}

}  // namespace
}  // namespace salvor::test
